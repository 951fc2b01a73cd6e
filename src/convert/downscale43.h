// Horizontal 3/4 down-scaler: full-width 4:2:0 staging picture to the
// encoder picture of a 1440- or 960-wide mode.
//
// source (read only): Y of W x H, then Cb and Cr of W/2 x H/2, back to back;
// W x H = 1920 x 1080 with is1080, else 1280 x 720.
// destination: Y of 3W/4 x P, then Cb and Cr of 3W/8 x P/2, back to back;
// P = 1088 with is1080 (Y rows 1080..1087 repeat row 1079, chroma rows
// 540..543 repeat row 539), else 720. Nothing is written after the Cr plane.
// Both 16-byte aligned; reads only inside the source planes.
//
// Output j of a row: phase p = j % 3, anchor c = 4(j / 3) + {0, 1, 3}[p],
// S = sum over t of DOWNSCALE_4_3_TAPS[p][t] * in(c - 10 + t), positions
// outside the row reading its edge sample. Luma: (S + 1024) >> 11 (half up);
// chroma on centred samples (s - 512): 512 + sign(S) * ((|S| + 1024) >> 11)
// (half away from zero); both clipped to 0..1023. |S| < 2^22, so 32-bit sums;
// sample x tap pairs fit the 16-bit multiply-add. Row lengths (1920, 1280,
// 960, 640) are multiples of 32 input samples, a step of 24 outputs.
#pragma once

#include <cstdint>

namespace sorvel {

// Q11, three phases of 21 taps each summing to 2048, padded to 24 with zeros.
// Phase 0 is symmetric about tap 10; phase 2 is phase 1 reversed.
extern const int16_t DOWNSCALE_4_3_TAPS[3][24];

// Portable reference (the portable kernel set and the tests).
void DownscalePictureWidth(const uint16_t* source, uint16_t* destination, int32_t is1080);

// Vector builds (streaming stores for the scaled rows).

void DownscalePictureWidth_Ssse3(const uint16_t* source, uint16_t* destination, int32_t is1080);
void DownscalePictureWidth_Sse2(const uint16_t* source, uint16_t* destination, int32_t is1080);

}  // namespace sorvel
