// Slots 0-11: transform-domain cost of one Intra_8x8 mode for one 8x8 luma
// block of the analysis pass, indexed by Luma8x8PredIndex.
//
// hadamard: the block's LumaHadamardBlock (64 int16, |X| <= 4032, entry 8h + v).
// edge: the block's LumaScoreEdge (80 uint8, 6-bit values; see luma_edges.h).
// The prediction is built from the edge at 6 bits, transformed by the same
// unnormalised Walsh-Hadamard transform, and
//   cost = sum over 64 coefficients of |(X - P) & ~1|,
// d = X - P taken as int16 (|d| <= 8064). Result 0..516096, non-negative.
// Separable modes only form their non-zero coefficients: Vertical P[h][0],
// Horizontal P[0][v], the DC modes P[0][0] = 64 dc (DcMid: 2048).
// Each kernel reads only the edge entries of its mode and writes nothing (the
// vector members load 8- or 16-byte groups inside the 80 bytes, but their
// results depend on those entries only).
#pragma once

#include <cstdint>

namespace sorvel {

#define SORVEL_DECLARE_SCORE_LUMA(name)                            \
  int32_t name(const int16_t* hadamard, const uint8_t* edge);        \
  int32_t name##_Sse2(const int16_t* hadamard, const uint8_t* edge); \
  int32_t name##_Ssse3(const int16_t* hadamard, const uint8_t* edge);

SORVEL_DECLARE_SCORE_LUMA(ScoreLumaVertical8x8)        // edge 8..15
SORVEL_DECLARE_SCORE_LUMA(ScoreLumaHorizontal8x8)      // edge 0..7
SORVEL_DECLARE_SCORE_LUMA(ScoreLumaDc8x8)              // edge 0..15
SORVEL_DECLARE_SCORE_LUMA(ScoreLumaDiagDownLeft8x8)    // edge 27..41
SORVEL_DECLARE_SCORE_LUMA(ScoreLumaDiagDownRight8x8)   // edge 18..32
SORVEL_DECLARE_SCORE_LUMA(ScoreLumaVerticalRight8x8)   // edge 19..32, 57..64
SORVEL_DECLARE_SCORE_LUMA(ScoreLumaHorizontalDown8x8)  // edge 18..31, 49..56
SORVEL_DECLARE_SCORE_LUMA(ScoreLumaVerticalLeft8x8)    // edge 27..37, 58..68
SORVEL_DECLARE_SCORE_LUMA(ScoreLumaHorizontalUp8x8)    // edge 17..23, 48..55
SORVEL_DECLARE_SCORE_LUMA(ScoreLumaDcTop8x8)           // edge 8..15
SORVEL_DECLARE_SCORE_LUMA(ScoreLumaDcLeft8x8)          // edge 0..7
SORVEL_DECLARE_SCORE_LUMA(ScoreLumaDcMid8x8)           // no edge entry

#undef SORVEL_DECLARE_SCORE_LUMA

}  // namespace sorvel
