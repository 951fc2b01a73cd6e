/*
 * Supplies the constants and the out-of-line steps of ConvertRgbPicture. For each stored row the
 * matrix fills full-width Cb and Cr lines, and DecimateChromaLine halves each into its plane;
 * ExtendPlanesTo1088 runs once, after the last row.
 */
#include "convert/rgb/rgb_pipeline.h"

#include <cstring>

namespace sorvel {

// BT.709 weights x 16384 (chroma rows also x 224/219), rounded.
const int32_t RGB_TO_YCBCR_COEFFS[3][4] = {
    {3483, 11718, 1183, 8192},
    {-1920, -6459, 8379, 8396800},  // 512 * 16384 + 8192
    {8379, -7611, -768, 8396800},
};

const int16_t CHROMA_DECIMATION_TAPS[32] = {
    0,   -1,  5,  4,    -9,  -8, 11, 15,  -16, -29, 20, 51, -23, -100, 26, 323,
    486, 323, 26, -100, -23, 51, 20, -29, -16, 15,  11, -8, -9,  4,    5,  -1,
};

void DecimateChromaLine(const int16_t* line, int width, uint16_t* out, int32_t lo, int32_t hi) {
  const int16_t* taps = CHROMA_DECIMATION_TAPS + 16;  // taps[d], d = -15..15
  const int half = width / 2;
  for (int k = 0; k < half; ++k) {
    const int centre = 2 * k;
    int32_t sum;
    // Output k reads samples 2k - 15 to 2k + 15. At width 1920 these stay inside the line for k =
    // 8..952; the other outputs need the index clamp below.
    if (centre >= 15 && centre + 15 <= width - 1) {
      const int16_t* x = line + centre;
      sum = taps[0] * x[0];
#pragma GCC unroll 15
      for (int d = 1; d <= 15; ++d) sum += taps[d] * (x[-d] + x[d]);  // symmetric taps
    } else {
      sum = 0;
      for (int d = -15; d <= 15; ++d) {
        int j = centre + d;
        j = j < 0 ? 0 : (j > width - 1 ? width - 1 : j);
        sum += taps[d] * line[j];
      }
    }
    // Negative taps can overshoot: 1019 under the positive taps and 4 under the negative ones
    // gives 1388, limited to hi.
    const int32_t v = (sum + 512) >> 10;
    out[k] = static_cast<uint16_t>(v < lo ? lo : (v > hi ? hi : v));
  }
}

void ExtendPlanesTo1088(uint16_t* dst, int width) {
  uint16_t* plane = dst;
  const int widths[3] = {width, width / 2, width / 2};
  for (int p = 0; p < 3; ++p) {
    const size_t rowBytes = sizeof(uint16_t) * widths[p];
    const uint16_t* last = plane + static_cast<size_t>(widths[p]) * 1079;
    for (int row = 1080; row < 1088; ++row) {
      std::memcpy(plane + static_cast<size_t>(widths[p]) * row, last, rowBytes);
    }
    // Planes are spaced by 1088 rows, so this holds only when planeHeight is 1088.
    plane += static_cast<size_t>(widths[p]) * 1088;
  }
}

}  // namespace sorvel
