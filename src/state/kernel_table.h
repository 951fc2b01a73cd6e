// Each kernel family fills its own slots; FillKernelTableFor calls them in turn.
// `chromaFormatIdc` picks the 420 or 422 members of the chroma families.
#pragma once

#include "state/frame_encoder.h"

namespace sorvel {

void FillLumaAnalysisKernels(KernelTable* t, KernelSet set);                // 0-23, 68, 69
void FillChromaAnalysisKernels(KernelTable* t, KernelSet set, int chromaFormatIdc);  // 24-37, 64
void FillPrediction10bKernels(KernelTable* t, KernelSet set, int chromaFormatIdc);   // 38-56
void FillConvertKernels(KernelTable* t, KernelSet set);                     // 57
void FillMacroblockCoderKernels(KernelTable* t, KernelSet set);             // 58
void FillTrialQuantiseKernels(KernelTable* t, KernelSet set);               // 59
void FillScanKernels(KernelTable* t, KernelSet set);                        // 60-62, 65-67
void FillAnalysisLoadKernels(KernelTable* t, KernelSet set);                // 63

}  // namespace sorvel
