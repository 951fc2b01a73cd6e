// Per-macroblock set-up of the encode pass: QP and mb_qp_delta, source
// samples, chroma predictor index, Intra8x8PredMode grid, entropy neighbour
// grid and, with CABAC, the neighbour-dependent ctxIdxInc values.
#pragma once

#include <cstdint>

#include "state/frame_encoder.h"

namespace sorvel {

// Before the call: currentMb holds the macroblock's record from the analysis
// pass (neighbourMask, aboveMbAddr, leftMbAddr, leftNeighbourRows, modes,
// qpOffset, fieldMb); mbPixelX, mbPixelY and mbChromaY locate it in
// inputPicture; sliceQp is the current slice QP; the mbInfo records of the
// macroblocks coded before it in this attempt are stored.
// mbAddr is the address in coding order (MBAFF: 2 x pair + 1 for the bottom
// macroblock), sliceIndex 0..9; firstInSlice is non-zero only for the first
// macroblock of a slice (MBAFF: the top macroblock of its first pair).
void PrepareMacroblock(FrameEncoder* fe, int32_t mbAddr, int32_t sliceIndex, int32_t firstInSlice);

}  // namespace sorvel
