// Analysis-pass CABAC bit estimate of one trial-quantised 4:2:0 macroblock:
// residual bits priced with the cost-only twins, plus a bin count.
#pragma once

#include <cstdint>

namespace sorvel {

struct FrameEncoder;

// Owned by the analysis pass, zeroed at each of its slice starts.
struct AnalysisCostRecord {
  uint32_t bins;            // header and luma bins of the current macroblock
  uint32_t lumaWholeBits;   // whole bits of the current macroblock
  uint32_t chromaWholeBits;
  uint32_t lumaFractionCarry;    // 1/512-bit remainders carried within the slice
  uint32_t chromaFractionCarry;
};

constexpr uint32_t PCM_THRESHOLD_ESTIMATE_CABAC = 3532;
constexpr uint32_t PCM_ESTIMATE_BITS_CABAC = 3840;
constexpr uint32_t PCM_ESTIMATE_BINS_CABAC = 15;
constexpr uint32_t MB_ESTIMATE_EXTRA_BINS_CABAC = 18;

// Reads the trial levels, fieldMb and the contexts of the CabacEncoder (as
// loaded at the analysis slice start and advanced by earlier estimates; they
// keep the states the pricing gives them). Adds the bits and bins to
// entries period - 1 (period 1..20) and 20 + gridIndex of periodBits and
// periodBins; sets lastMbQpDelta and currentMb.coeffContext[0..13].
void EstimateMacroblockBitsCabac(FrameEncoder* fe, AnalysisCostRecord* record, int32_t gridIndex,
                                 int32_t period, int32_t periodBits[32], int32_t periodBins[32]);

}  // namespace sorvel
