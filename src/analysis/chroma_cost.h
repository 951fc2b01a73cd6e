// Slots 24-30: transform-domain cost of one chroma predictor for both chroma
// components of a macroblock in the analysis pass, indexed by ChromaPredIndex.
//
// hadamard: the ChromaHadamardBlock of analyseChromaMacroblock (128 entries
// for 4:2:0, 256 for 4:2:2; DC 0..2040, AC -1020..1020).
// cb, cr: element [0] of each 8-bit ChromaNeighbours: [-1] corner Q,
// [0..7] row above T, [8..8+MbHeightC-1] left column L (0..255).
// The prediction's halved Hadamard coefficients P are written down from the
// neighbours (never formed as samples); cost = sum |C - P| over all blocks of
// both components, each |C - P| <= 2047, so the cost is below 2^20.
// A kernel reads only the neighbours of its mode and writes nothing.
#pragma once

#include <cstdint>

#include "analysis/chroma_kernel_list.h"
namespace sorvel {

#define SORVEL_DECLARE_SCORE_CHROMA(suffix, mode, heightC)                                              \
  int32_t ScoreChroma##suffix(const int16_t* hadamard, const uint8_t* cb, const uint8_t* cr);       \
  int32_t ScoreChroma##suffix##_Sse2(const int16_t* hadamard, const uint8_t* cb, const uint8_t* cr); \
  int32_t ScoreChroma##suffix##_Ssse3(const int16_t* hadamard, const uint8_t* cb, const uint8_t* cr);

SORVEL_CHROMA_ANALYSIS_KERNELS(SORVEL_DECLARE_SCORE_CHROMA)

#undef SORVEL_DECLARE_SCORE_CHROMA

}  // namespace sorvel
