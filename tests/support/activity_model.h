// Test-side model of the activity classes behind the adaptive QP offset and
// a transcription of the offset table, written from their definitions and
// calling nothing of the library: the sequency-ordered 8x8 Walsh-Hadamard
// transform by its matrix, the detail and sequency-spread classes of the luma
// blocks, the chroma saturation class from the halved 4x4 Hadamard DCs.
#pragma once

#include <cstdint>

namespace sorvel_test {

// out[8h + v] = sum_y sum_x W_v[y] W_h[x] s[8y + x], W in sequency order.
void ModelWalsh8x8(const int* s, int out[64]);

// One 8x8 block of 6-bit samples (rows of 8).
struct BlockActivity {
  int large;        // AC coefficients with |c AND NOT 1| >= 20
  int quadrant[4];  // sums of |c AND NOT 1| over (h < 4, v < 4), (h < 4, v >= 4), (h >= 4, v < 4), (h >= 4, v >= 4); DC 0
  int detail;       // large >> 4
  int spread;       // clamp((max - min + 126) >> 9, 0, 3)
};
BlockActivity ModelBlockActivity(const int* s);

// The macroblock's luma classes from its 8-bit samples (rows `stride` bytes
// apart): detail the minimum and spread the maximum over the four blocks.
void ModelLumaClasses(const uint8_t* luma, int stride, int* detailClass, int* spreadClass);

// The largest halved DC of the Cb blocks and of the Cr blocks of the 8-bit
// chroma (rows of 8, Cb rows then Cr rows, 8 or 16 each), and the class.
void ModelChromaDcMaxima(const uint8_t* chroma, bool is422, int* dcCb, int* dcCr);
int ModelChromaSaturationClass(const uint8_t* chroma, bool is422);

// QP offset by [detailClass][sequencySpreadClass][chromaSaturationClass].
extern const int MODEL_QP_OFFSET[4][4][4];

}  // namespace sorvel_test
