/*
 * Grades a macroblock's texture and chroma into three classes of 0..3, which index the QP offset
 * table. Luma passes from 8-bit samples through a reduction to 6 bits, the Walsh transform and the
 * per-block figures to the macroblock's classes; chroma passes from 4x4 block sums to the
 * saturation class. The functions keep no state between calls.
 */
#include "support/activity_model.h"

namespace sorvel_test {

const int MODEL_QP_OFFSET[4][4][4] = {
    {{-2, -6, -6, -6}, {1, 0, -1, -2}, {0, -1, -2, -3}, {-1, -2, -3, -4}},
    {{2, 0, -1, -4}, {5, 3, 2, -1}, {4, 2, 1, -2}, {3, 1, 0, -3}},
    {{4, 2, 1, -2}, {6, 4, 3, 1}, {5, 3, 2, -1}, {4, 2, 1, -2}},
    {{6, 5, 3, 0}, {6, 6, 5, 3}, {6, 6, 4, 2}, {6, 5, 3, 0}},
};

namespace {

// Walsh rows in sequency order, as written: + and - per sample.
const char* const WALSH[8] = {"++++++++", "++++----", "++----++", "++--++--",
                              "+--++--+", "+--+-++-", "+-+--+-+", "+-+-+-+-"};

int W(int row, int i) { return WALSH[row][i] == '+' ? 1 : -1; }

int EvenMagnitude(int c) {
  // Clearing bit 0 rounds down, not toward zero, so the sign matters: 3 gives 2, but -3 gives -4
  // and hence 4.
  const int m = c & ~1;
  return m < 0 ? -m : m;
}

}  // namespace

void ModelWalsh8x8(const int* s, int out[64]) {
  for (int h = 0; h < 8; ++h)
    for (int v = 0; v < 8; ++v) {
      int sum = 0;
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) sum += W(v, y) * W(h, x) * s[8 * y + x];
      out[8 * h + v] = sum;
    }
}

BlockActivity ModelBlockActivity(const int* s) {
  int c[64];
  ModelWalsh8x8(s, c);
  BlockActivity a = {};
  for (int h = 0; h < 8; ++h)
    for (int v = 0; v < 8; ++v) {
      // DC counts as 0, so the block's brightness enters neither the count nor the quadrant sums.
      const int m = h == 0 && v == 0 ? 0 : EvenMagnitude(c[8 * h + v]);
      if (m >= 20) ++a.large;
      a.quadrant[(h >= 4 ? 2 : 0) + (v >= 4 ? 1 : 0)] += m;
    }
  int lo = a.quadrant[0], hi = a.quadrant[0];
  for (int q : a.quadrant) {
    lo = q < lo ? q : lo;
    hi = q > hi ? q : hi;
  }
  a.detail = a.large >> 4;
  // hi >= lo, so only the upper clamp can bind. A difference of 385 gives 511 >> 9 = 0, one of 386
  // gives 1.
  const int spread = (hi - lo + 126) >> 9;
  a.spread = spread < 0 ? 0 : spread > 3 ? 3 : spread;
  return a;
}

void ModelLumaClasses(const uint8_t* luma, int stride, int* detailClass, int* spreadClass) {
  int detail = 3, spread = 0;
  for (int b = 0; b < 4; ++b) {
    int s[64];
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) s[8 * y + x] = luma[(8 * (b / 2) + y) * stride + 8 * (b % 2) + x] >> 2;
    const BlockActivity a = ModelBlockActivity(s);
    detail = a.detail < detail ? a.detail : detail;
    spread = a.spread > spread ? a.spread : spread;
  }
  *detailClass = detail;
  *spreadClass = spread;
}

void ModelChromaDcMaxima(const uint8_t* chroma, bool is422, int* dcCb, int* dcCr) {
  const int rows = is422 ? 16 : 8;
  *dcCb = *dcCr = 0;
  for (int component = 0; component < 2; ++component)
    for (int top = 0; top < rows; top += 4)
      for (int left = 0; left < 8; left += 4) {
        int sum = 0;
        for (int r = 0; r < 4; ++r)
          for (int c = 0; c < 4; ++c) sum += chroma[(component * rows + top + r) * 8 + left + c];
        int& dc = component == 0 ? *dcCb : *dcCr;
        dc = (sum >> 1) > dc ? sum >> 1 : dc;  // coefficient (0, 0) halved
      }
}

int ModelChromaSaturationClass(const uint8_t* chroma, bool is422) {
  int dcCb, dcCr;
  ModelChromaDcMaxima(chroma, is422, &dcCb, &dcCr);
  // The comparisons add as 0 or 1: 1250 passes two Cr limits and gives 2. The halved DC is 8 times
  // the block mean, so 1160 means an average of 145.
  const int cr = (dcCr >= 1160) + (dcCr >= 1240) + (dcCr >= 1320);
  const int cb = (dcCb >= 1200) + (dcCb >= 1300) + (dcCb >= 1400);
  return cr > cb ? cr : cb;
}

}  // namespace sorvel_test
