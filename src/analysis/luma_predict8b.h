// Slots 12-23: 8-bit Intra_8x8 luma prediction of one block for the analysis
// pass (H.264 8.3.2.2.2 to 8.3.2.2.10), indexed by Luma8x8PredIndex.
//
// ref: LumaRefSamples with 8-bit filtered samples (see luma_edges.h):
// p'[x,-1] = ref[16 + x], p'[-1,y] = ref[14 - y], p'[-1,-1] = ref[15].
// dst: the block's first byte in analysisLumaPred; 8 rows of 8 bytes written,
// 16 bytes apart; bytes 8..15 of each row are left alone. The third argument
// is ignored. Results are 0..255. The vector members load groups of eight
// entries inside ref[5..32]; their results depend on the listed entries only,
// and like the portable ones not on the copies in entries 5, 6 and 32.
#pragma once

#include <cstdint>

namespace sorvel {

#define SORVEL_DECLARE_PREDICT_LUMA8B(name)                                    \
  void name(uint8_t* dst, const uint16_t* ref, const void* unused);        \
  void name##_Sse2(uint8_t* dst, const uint16_t* ref, const void* unused); \
  void name##_Ssse3(uint8_t* dst, const uint16_t* ref, const void* unused);

SORVEL_DECLARE_PREDICT_LUMA8B(PredictLuma8bVertical8x8)        // ref 16..23
SORVEL_DECLARE_PREDICT_LUMA8B(PredictLuma8bHorizontal8x8)      // ref 7..14
SORVEL_DECLARE_PREDICT_LUMA8B(PredictLuma8bDc8x8)              // ref 7..14, 16..23
SORVEL_DECLARE_PREDICT_LUMA8B(PredictLuma8bDiagDownLeft8x8)    // ref 16..32
SORVEL_DECLARE_PREDICT_LUMA8B(PredictLuma8bDiagDownRight8x8)   // ref 7..23
SORVEL_DECLARE_PREDICT_LUMA8B(PredictLuma8bVerticalRight8x8)   // ref 8..23
SORVEL_DECLARE_PREDICT_LUMA8B(PredictLuma8bHorizontalDown8x8)  // ref 7..22
SORVEL_DECLARE_PREDICT_LUMA8B(PredictLuma8bVerticalLeft8x8)    // ref 16..28
SORVEL_DECLARE_PREDICT_LUMA8B(PredictLuma8bHorizontalUp8x8)    // ref 6..14
SORVEL_DECLARE_PREDICT_LUMA8B(PredictLuma8bDcTop8x8)           // ref 16..23
SORVEL_DECLARE_PREDICT_LUMA8B(PredictLuma8bDcLeft8x8)          // ref 7..14
SORVEL_DECLARE_PREDICT_LUMA8B(PredictLuma8bDcMid8x8)           // no reference

#undef SORVEL_DECLARE_PREDICT_LUMA8B

}  // namespace sorvel
