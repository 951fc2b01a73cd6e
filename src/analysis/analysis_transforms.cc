/*
 * Transforms source samples in portable code and draws activity classes from the coefficients. The
 * luma path drops each 8x8 block to 6 bits, transforms it, and classes the macroblock once all
 * four blocks are done. The chroma path transforms 4x4 blocks strip by strip, tracks the largest
 * DC of each component and turns the two maxima into one class. No state is kept between calls.
 */
#include "analysis/analysis_transforms.h"

#include <algorithm>
#include <cstdlib>

namespace sorvel {

const int8_t WALSH_8[8][8] = {
    {1, 1, 1, 1, 1, 1, 1, 1},     {1, 1, 1, 1, -1, -1, -1, -1}, {1, 1, -1, -1, -1, -1, 1, 1},
    {1, 1, -1, -1, 1, 1, -1, -1}, {1, -1, -1, 1, 1, -1, -1, 1}, {1, -1, -1, 1, -1, 1, 1, -1},
    {1, -1, 1, -1, -1, 1, -1, 1}, {1, -1, 1, -1, 1, -1, 1, -1},
};

namespace {

// The low bit is cleared in two's complement, so odd values round down, not towards zero: 5 gives
// 4, but -5 gives 6.
int32_t AcMagnitude(int16_t c) { return std::abs(static_cast<int32_t>(c) & ~1); }

}  // namespace

void TransformWalsh8x8(const int16_t s[64], int16_t out[64]) {
  int32_t t[8][8];  // t[y][h]: rows transformed
  for (int y = 0; y < 8; ++y) {
    for (int h = 0; h < 8; ++h) {
      int32_t sum = 0;
      for (int x = 0; x < 8; ++x) sum += WALSH_8[h][x] * s[8 * y + x];
      t[y][h] = sum;
    }
  }
  for (int h = 0; h < 8; ++h) {
    for (int v = 0; v < 8; ++v) {
      int32_t sum = 0;
      for (int y = 0; y < 8; ++y) sum += WALSH_8[v][y] * t[y][h];
      out[8 * h + v] = static_cast<int16_t>(sum);
    }
  }
}

void ClassifyLumaBlocks(const LumaHadamardBlock blocks[4], int32_t* detailClass, int32_t* spreadClass) {
  int32_t detail = 3;
  int32_t spread = 0;
  for (int b = 0; b < 4; ++b) {
    int32_t large = 0;
    int32_t quadrant[4] = {0, 0, 0, 0};
    for (int h = 0; h < 8; ++h) {
      for (int v = 0; v < 8; ++v) {
        const int i = 8 * h + v;
        const int32_t m = i == 0 ? 0 : AcMagnitude(blocks[b][i]);
        if (m >= 20) ++large;
        quadrant[(h >= 4 ? 2 : 0) + (v >= 4 ? 1 : 0)] += m;
      }
    }
    // At most 63 coefficients are counted, so the shift gives 0..3. Through the minimum one smooth
    // block decides for the macroblock: counts 50, 40, 35 and 10 give 0.
    detail = std::min(detail, large >> 4);
    const int32_t range = *std::max_element(quadrant, quadrant + 4) - *std::min_element(quadrant, quadrant + 4);
    // The bias puts the first step at a range of 386, as (386 + 126) >> 9 = 1, while 385 still
    // gives 0.
    spread = std::max(spread, std::clamp((range + 126) >> 9, 0, 3));
  }
  *detailClass = detail;
  *spreadClass = spread;
}

int32_t ChromaSaturationClass(int32_t dcCb, int32_t dcCr) {
  // A flat Cr block of value 145 has a halved DC of 8 * 145 = 1160 and reaches class 1; a flat Cb
  // block needs 150.
  const int32_t crClass = (dcCr >= 1160) + (dcCr >= 1240) + (dcCr >= 1320);
  const int32_t cbClass = (dcCb >= 1200) + (dcCb >= 1300) + (dcCb >= 1400);
  return std::max(crClass, cbClass);
}

int32_t AnalyseLumaMacroblock(const uint8_t* luma, int32_t* detailClass, int32_t* spreadClass,
                              LumaHadamardBlock out[4]) {
  for (int b = 0; b < 4; ++b) {
    const uint8_t* src = luma + 8 * (b / 2) * ANALYSIS_LUMA_STRIDE + 8 * (b & 1);
    int16_t s[64];
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) s[8 * y + x] = static_cast<int16_t>(src[y * ANALYSIS_LUMA_STRIDE + x] >> 2);
    TransformWalsh8x8(s, out[b]);
  }
  ClassifyLumaBlocks(out, detailClass, spreadClass);
  return 0;
}

int32_t AnalyseChromaMacroblock(const uint8_t* src, int16_t* out, int32_t is422) {
  static const int kH[4][4] = {{1, 1, 1, 1}, {1, 1, -1, -1}, {1, -1, -1, 1}, {1, -1, 1, -1}};
  const int stripsPerComponent = is422 ? 4 : 2;
  int32_t dcCb = 0, dcCr = 0;
  for (int strip = 0; strip < 2 * stripsPerComponent; ++strip) {
    const uint8_t* rows = src + strip * 4 * 8;
    int16_t* dst = out + strip * 32;
    for (int bx = 0; bx < 2; ++bx) {
      for (int u = 0; u < 4; ++u) {
        for (int v = 0; v < 4; ++v) {
          int32_t sum = 0;
          for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) sum += kH[u][r] * kH[v][c] * rows[8 * r + 4 * bx + c];
          dst[8 * u + 4 * bx + v] = static_cast<int16_t>(sum >> 1);
        }
      }
      int32_t& dc = strip < stripsPerComponent ? dcCb : dcCr;
      dc = std::max<int32_t>(dc, dst[4 * bx]);
    }
  }
  return ChromaSaturationClass(dcCb, dcCr);
}

}  // namespace sorvel
