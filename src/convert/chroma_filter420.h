// Vertical 4:2:2 to 4:2:0 chroma filters, in place over the staging chroma area.
//
// Area: the Cb plane of width/2 columns x H rows, then the Cr plane of the
// same size, rows back to back, 16-bit samples 0..1023, 16-byte aligned.
// Afterwards the 4:2:0 Cb plane (width/2 x H/2) starts at the area, the
// 4:2:0 Cr plane follows it directly; the rest of the area keeps old samples.
//
// Each output is F(x) = 512 + sign(x) * ((|x| + 7) >> 4) of a 16-weight sum x
// of centred samples (s - 512): x lies in -8192..8176, so sums fit int16 and
// the 0..1023 clip never acts. Halves round toward 512. Rows beyond an edge
// repeat the edge row of the same field (or frame).
//
// Fields (H = 1080, width 1920 or 1440): each field filtered by itself; output
// row 2i (top field) = F(3T(2i-1) + 7T(2i) + 5T(2i+1) + T(2i+2)), output row
// 2i+1 (bottom) = F(B(2i-1) + 5B(2i) + 7B(2i+1) + 3B(2i+2)), T(j) = row 2j,
// B(j) = row 2j+1. Frame (H = 720, width 1280 or 960): output row k =
// F(2R(2k-1) + 6R(2k) + 6R(2k+1) + 2R(2k+2)).
//
// In place: output row k of Cb lands on Cb input row k, output row k of Cr on
// Cb input row H/2 + k; every input row there has been read for the last time
// when it is overwritten. Chroma widths are multiples of 16 (fields) and 32
// (frame), the strip widths of the vector builds.
#pragma once

#include <cstdint>

namespace sorvel {

// Portable reference (the portable kernel set and the tests).
void DownsampleChromaFields(uint16_t* chroma, int32_t width);
void DownsampleChromaFrame(uint16_t* chroma, int32_t width);

// Vector builds, eight columns a vector, whole rows at a time; they expect
// inputs in 0..1023 (sums in int16) and give the reference's samples.

void DownsampleChromaFields_Ssse3(uint16_t* chroma, int32_t width);
void DownsampleChromaFields_Sse2(uint16_t* chroma, int32_t width);
void DownsampleChromaFrame_Ssse3(uint16_t* chroma, int32_t width);
void DownsampleChromaFrame_Sse2(uint16_t* chroma, int32_t width);

}  // namespace sorvel
