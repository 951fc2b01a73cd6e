// Analysis-pass bit estimate of a 4:2:2 (CAVLC) macroblock: residual bits
// only, from the trial levels, without writing anything.
#pragma once

#include <cstdint>

#include "state/frame_encoder.h"

namespace sorvel {

// Bits counted for a macroblock whose residual exceeds PCM_THRESHOLD_CAVLC.
constexpr int32_t PCM_ESTIMATE_BITS_CAVLC = 5120;

// Adds the estimate to periodBits[period - 1] (period 1..20) and to
// periodBits[20 + gridIndex].
void EstimateMacroblockBitsCavlc(FrameEncoder* fe, int32_t gridIndex, int32_t period, int32_t periodBits[32]);

}  // namespace sorvel
