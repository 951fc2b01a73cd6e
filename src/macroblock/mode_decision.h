// Intra mode decision and adaptive QP offset of one macroblock in the
// analysis pass: smallest transform-domain cost on 8-bit copies, no rate term.
#pragma once

#include <cstdint>

#include "encoder/frame_encoder.h"

namespace sorvel {

// Index detailClass * 16 + sequencySpreadClass * 4 + chromaSaturationClass;
// values -6..6.
extern const int32_t QP_OFFSET_TABLE[64];

// Keeps the strictly smallest cost in list order (first minimum wins a tie);
// a cost of 0 ends the scan. Returns the chosen candidate value.
template <typename CostFn>
inline uint8_t ChooseCandidate(const uint8_t* list, int count, CostFn cost) {
  int32_t best = INT32_MAX;
  uint8_t choice = list[0];
  for (int i = 0; i < count; ++i) {
    const int32_t c = cost(list[i]);
    if (c == 0) return list[i];
    // Selects rather than branches: which candidate wins is data-dependent.
    const bool better = c < best;
    choice = better ? list[i] : choice;
    best = better ? c : best;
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
