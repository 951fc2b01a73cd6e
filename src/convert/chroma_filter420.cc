#include "convert/chroma_filter420.h"

#include <cassert>
#include <cstddef>

namespace sorvel {
namespace {

constexpr int32_t FIELD_FRAME_ROWS = 1080;
constexpr int32_t FRAME_ROWS = 720;

inline int32_t Centred(uint16_t s) { return int32_t(s) - 512; }

// Weights sum to 16; |x|/16 rounded to nearest, halves toward zero.
inline uint16_t RoundSixteenth(int32_t x) {
  const int32_t magnitude = ((x < 0 ? -x : x) + 7) >> 4;
  int32_t v = 512 + (x < 0 ? -magnitude : magnitude);
  v = v < 0 ? 0 : (v > 1023 ? 1023 : v);
  return uint16_t(v);
}

inline int32_t ClampRow(int32_t j, int32_t last) { return j < 0 ? 0 : (j > last ? last : j); }

// One plane: `in` has FIELD_FRAME_ROWS rows, `out` gets half as many. `out`
// may be `in` itself: output row r is stored after every column's read of
// input row r (rows 2i, 2i+1 are written while step i reads rows >= 4i-2,
// and a later step never reads below 4i+2).
void FilterFieldsPlane(const uint16_t* in, uint16_t* out, int32_t cw) {
  constexpr int32_t lastField = FIELD_FRAME_ROWS / 2 - 1;  // 539
  for (int32_t i = 0; i < FIELD_FRAME_ROWS / 4; ++i) {
    const uint16_t* t[4];
    const uint16_t* b[4];
    for (int32_t k = 0; k < 4; ++k) {
      const int32_t j = ClampRow(2 * i - 1 + k, lastField);
      t[k] = in + size_t(2 * j) * cw;
      b[k] = in + size_t(2 * j + 1) * cw;
    }
    uint16_t* top = out + size_t(2 * i) * cw;
    uint16_t* bottom = top + cw;
    for (int32_t x = 0; x < cw; ++x) {
      const int32_t sumTop = 3 * Centred(t[0][x]) + 7 * Centred(t[1][x]) + 5 * Centred(t[2][x]) + Centred(t[3][x]);
      const int32_t sumBottom = Centred(b[0][x]) + 5 * Centred(b[1][x]) + 7 * Centred(b[2][x]) + 3 * Centred(b[3][x]);
      top[x] = RoundSixteenth(sumTop);
      bottom[x] = RoundSixteenth(sumBottom);
    }
  }
}

// Same in-place argument: output row k is written while step k reads rows
// >= 2k-1 and later steps read rows >= 2k+1.
void FilterFramePlane(const uint16_t* in, uint16_t* out, int32_t cw) {
  constexpr int32_t lastRow = FRAME_ROWS - 1;
  for (int32_t k = 0; k < FRAME_ROWS / 2; ++k) {
    const uint16_t* r[4];
    for (int32_t n = 0; n < 4; ++n) r[n] = in + size_t(ClampRow(2 * k - 1 + n, lastRow)) * cw;
    uint16_t* o = out + size_t(k) * cw;
    for (int32_t x = 0; x < cw; ++x) {
      const int32_t sum = 2 * Centred(r[0][x]) + 6 * Centred(r[1][x]) + 6 * Centred(r[2][x]) + 2 * Centred(r[3][x]);
      o[x] = RoundSixteenth(sum);
    }
  }
}

}  // namespace

void DownsampleChromaFields(uint16_t* chroma, int32_t width) {
  assert(width == 1920 || width == 1440);
  const int32_t cw = width / 2;
  const size_t plane = size_t(cw) * FIELD_FRAME_ROWS;
  FilterFieldsPlane(chroma, chroma, cw);
  // Cr output goes over the second half of the Cb input, read by now.
  FilterFieldsPlane(chroma + plane, chroma + plane / 2, cw);
}

void DownsampleChromaFrame(uint16_t* chroma, int32_t width) {
  assert(width == 1280 || width == 960);
  const int32_t cw = width / 2;
  const size_t plane = size_t(cw) * FRAME_ROWS;
  FilterFramePlane(chroma, chroma, cw);
  FilterFramePlane(chroma + plane, chroma + plane / 2, cw);
}

}  // namespace sorvel
