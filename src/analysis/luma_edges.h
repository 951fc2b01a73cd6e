// Slot 68: Intra_8x8 reference sample filtering (H.264 8.3.2.2.1) of one 8x8
// luma block of the analysis pass, at 8 bits for the predictors and at 6 bits
// with the three- and two-tap lines for the mode-cost kernels.
#pragma once

#include <cstdint>

#include "state/frame_encoder.h"

namespace sorvel {

// LumaRefSamples layout (also used at 10 bits by the encode pass):
//   5, 6    L'[7] (copies for Horizontal_Up)
//   7..14   L'[7] .. L'[0]
//   15      C'
//   16..31  T'[0] .. T'[15]
//   32      T'[15] (copy for Diagonal_Down_Left)
// Entries 0..4 are not written.
//
// LumaScoreEdge layout, 6-bit values: with S[0..24] = L'[7]..L'[0], C',
// T'[0]..T'[15] filtered from the samples >> 2 and S repeated past both ends:
//   0..7    S[0..7]
//   8..15   S[9..16] (T'[0] .. T'[7])
//   16..41  entry 17 + j = (S[j-1] + 2 S[j] + S[j+1] + 2) >> 2, j = -1..24
//   48..73  entry 49 + j = (S[j] + S[j+1] + 1) >> 1, j = -1..24
// Entries 42..47 and 74..79 are not written.

// Reads block b's neighbours (left column, 16 top samples, corner) from
// analysisLuma (sample (-1,-1) of the macroblock at byte 0) and its
// availability from currentMb.lumaNeighbourFlags[b]; top-right samples that
// are not available are replaced by T[7]. Samples of unavailable sides give
// stale values that no candidate mode reads. Returns nothing.
void PrepareLumaEdges8x8(FrameEncoder* fe, int32_t block, uint8_t* edge, uint16_t* ref);
void PrepareLumaEdges8x8_Sse2(FrameEncoder* fe, int32_t block, uint8_t* edge, uint16_t* ref);
void PrepareLumaEdges8x8_Ssse3(FrameEncoder* fe, int32_t block, uint8_t* edge, uint16_t* ref);

}  // namespace sorvel
