// Intra mode decision and adaptive QP offset of one macroblock in the
// analysis pass: smallest transform-domain cost on 8-bit copies, no rate term.
#pragma once

#include <cstdint>

#include "state/frame_encoder.h"

namespace sorvel {

// Index detailClass * 16 + sequencySpreadClass * 4 + chromaSaturationClass;
// values -6..6.
extern const int32_t QP_OFFSET_TABLE[64];

// Keeps the strictly smallest cost in list order (first minimum wins a tie);
// a cost of 0 ends the scan. Returns the chosen candidate value. count is
// 1..MAX_COUNT (9, the longest luma list, by default). The scan is unrolled so that each list position has its own
// call site: in a full list position i always tries the same mode, so each
// indirect call through the kernel table keeps one target.
template <int MAX_COUNT = 9, typename CostFn>
inline uint8_t ChooseCandidate(const uint8_t* list, int count, CostFn cost) {
  int32_t best = INT32_MAX;
  uint8_t choice = list[0];
#pragma GCC unroll 16
  for (int i = 0; i < MAX_COUNT; ++i) {
    if (i >= count) break;
    const uint8_t m = list[i];
    const int32_t c = cost(m);
    if (c == 0) return m;
    // A mask select: which candidate wins is data-dependent.
    const int32_t take = -int32_t(c < best);
    choice = static_cast<uint8_t>((m & take) | (choice & ~take));
    best = (c & take) | (best & ~take);
  }
  return choice;
}

// Decides chroma mode, the four Intra8x8PredModes and qpOffset of the current
// macroblock through the kernel table. mbAddr is not used (fe->mbAddr holds
// it); sliceIndex 0..9; gridQp -12..51.
// The caller sets mbAddr, mbX, mbPixelX, mbPixelY, mbChromaY and
// currentMb.fieldMb, and has stored the earlier macroblocks' records.
// Writes currentMb.sliceId / chromaPredMode / lumaPredModes / qpOffset / qp
// (plus what loadMacroblockForAnalysis writes), mbQp, mbQpDelta = 0,
// analysisChromaPred and analysisLumaPred.
void AnalyseMacroblock(FrameEncoder* fe, int32_t mbAddr, int32_t sliceIndex, int32_t gridQp);

}  // namespace sorvel
