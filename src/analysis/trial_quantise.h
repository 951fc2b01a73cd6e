// Trial quantisation of the analysis pass (kernel-table slot 59): 8-bit
// residuals transformed and quantised at the macroblock's QP, for the bit
// estimators. No dequantisation, no reconstruction.
#pragma once

#include "state/frame_encoder.h"

namespace sorvel {

// Reads mbQp (luma) and currentMb.qp (chroma), analysisLuma,
// analysisLumaPred, analysisChromaSource, analysisChromaPred and the quant
// table and offset pointers. Writes lumaLevels, chromaAcLevels and
// chromaDcLevels in the encode pass's layouts.
void TrialQuantiseMacroblock(FrameEncoder* fe);
void TrialQuantiseMacroblock_Sse2(FrameEncoder* fe);
void TrialQuantiseMacroblock_Ssse3(FrameEncoder* fe);

}  // namespace sorvel
