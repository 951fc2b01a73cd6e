/*
 * Shrinks each row of a planar 4:2:0 picture to three quarters of its width with a 21-tap filter
 * in three phases; nothing is filtered vertically. DownscalePictureWidth locates the planes and
 * hands each to ScalePlane, which picks luma or chroma rounding and then pads the plane downwards.
 * Both row scalers take their filter sums from WindowSum.
 */
#include "convert/downscale43.h"

#include <cstddef>
#include <cstring>

namespace sorvel {

alignas(16) const int16_t DOWNSCALE_4_3_TAPS[3][24] = {
    {1, 2, -10, 12, 13, -61, 74, 30, -268, 529, 1404, 529, -268, 30, 74, -61, 13, 12, -10, 2, 1, 0, 0, 0},
    {0, 3, -6, -1, 26, -46, 8, 111, -228, 123, 1282, 957, -157, -102, 120, -43, -15, 24, -9, -1, 2, 0, 0, 0},
    {2, -1, -9, 24, -15, -43, 120, -102, -157, 957, 1282, 123, -228, 111, 8, -46, 26, -1, -6, 3, 0, 0, 0, 0},
};

namespace {

constexpr int32_t TAP_COUNT = 21;
constexpr int32_t ANCHOR_OFFSET[3] = {0, 1, 3};

inline uint16_t Clip10(int32_t v) { return uint16_t(v < 0 ? 0 : (v > 1023 ? 1023 : v)); }

int32_t WindowSum(const uint16_t* in, int32_t n, int32_t j, int32_t bias) {
  const int32_t phase = j % 3;
  // Four inputs make three outputs. For j = 5 the phase is 2 and the anchor 4 + 3 = 7, so the
  // window covers positions -3..17 and the first three taps read in[0].
  const int32_t anchor = 4 * (j / 3) + ANCHOR_OFFSET[phase];
  int32_t sum = 0;
  for (int32_t t = 0; t < TAP_COUNT; ++t) {
    int32_t pos = anchor - 10 + t;
    pos = pos < 0 ? 0 : (pos > n - 1 ? n - 1 : pos);
    sum += DOWNSCALE_4_3_TAPS[phase][t] * (int32_t(in[pos]) - bias);
  }
  return sum;
}

void ScaleLumaRow(const uint16_t* in, uint16_t* out, int32_t n) {
  for (int32_t j = 0; j < n / 4 * 3; ++j) out[j] = Clip10((WindowSum(in, n, j, 0) + 1024) >> 11);
}

// S and -S round to values mirrored about 512.
void ScaleChromaRow(const uint16_t* in, uint16_t* out, int32_t n) {
  for (int32_t j = 0; j < n / 4 * 3; ++j) {
    // Rounding the magnitude keeps both signs alike: s = 1024 gives 513 and s = -1024 gives 511,
    // where a plain shift would give 512 for the latter.
    const int32_t s = WindowSum(in, n, j, 512);
    const int32_t v = ((s < 0 ? -s : s) + 1024) >> 11;
    out[j] = Clip10(512 + (s < 0 ? -v : v));
  }
}

// Scales `rows` rows of width n, then repeats the last output row until the
// plane has `paddedRows` rows.
void ScalePlane(const uint16_t* in, uint16_t* out, int32_t n, int32_t rows, int32_t paddedRows, bool chroma) {
  const size_t outWidth = size_t(n) / 4 * 3;
  for (int32_t y = 0; y < rows; ++y) {
    const uint16_t* src = in + size_t(y) * n;
    uint16_t* dst = out + size_t(y) * outWidth;
    if (chroma) {
      ScaleChromaRow(src, dst, n);
    } else {
      ScaleLumaRow(src, dst, n);
    }
  }
  // Needs rows of at least 1.
  const uint16_t* lastRow = out + size_t(rows - 1) * outWidth;
  for (int32_t y = rows; y < paddedRows; ++y) {
    std::memcpy(out + size_t(y) * outWidth, lastRow, outWidth * sizeof(uint16_t));
  }
}

}  // namespace

void DownscalePictureWidth(const uint16_t* source, uint16_t* destination, int32_t is1080) {
  const int32_t w = is1080 ? 1920 : 1280;
  const int32_t h = is1080 ? 1080 : 720;
  const int32_t paddedH = is1080 ? 1088 : 720;
  const size_t outW = size_t(w) / 4 * 3;

  const uint16_t* srcCb = source + size_t(w) * h;
  const uint16_t* srcCr = srcCb + size_t(w / 2) * (h / 2);
  // Offsets here use the padded height, unlike the source: at 1080 lines Cb starts at 1440 x 1088.
  uint16_t* dstCb = destination + outW * paddedH;
  uint16_t* dstCr = dstCb + outW / 2 * (paddedH / 2);

  ScalePlane(source, destination, w, h, paddedH, false);
  ScalePlane(srcCb, dstCb, w / 2, h / 2, paddedH / 2, true);
  ScalePlane(srcCr, dstCr, w / 2, h / 2, paddedH / 2, true);
}

}  // namespace sorvel
