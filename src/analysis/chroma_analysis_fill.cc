/*
 * Installs the chroma kernels of the analysis pass for one instruction set and chroma format. The
 * macro pastes format and suffix onto the function names, lists scorers and predictors in the same
 * mode order and copies both lists into the kernel table, so one index picks a matching pair. The
 * forward transform is set alongside them; its name carries no format because it takes that as an
 * argument.
 */
#include "analysis/analysis_transforms.h"
#include "analysis/chroma_cost.h"
#include "analysis/chroma_predict8b.h"
#include "state/kernel_table.h"

namespace sorvel {

// F = 420 or 422, S = the instruction-set suffix (empty for portable).
#define SORVEL_CHROMA_KERNELS(F, S)                                                                   \
  {                                                                                                   \
    static const ScoreChromaFn score[7] = {                                                           \
        ScoreChromaDc##F##S,    ScoreChromaHorizontal##F##S, ScoreChromaVertical##F##S,               \
        ScoreChromaPlane##F##S, ScoreChromaDcTop##F##S,      ScoreChromaDcLeft##F##S,                 \
        ScoreChromaDcMid##F##S};                                                                      \
    static const PredictChroma8bFn predict[7] = {                                                     \
        PredictChroma8bDc##F##S,    PredictChroma8bHorizontal##F##S, PredictChroma8bVertical##F##S,   \
        PredictChroma8bPlane##F##S, PredictChroma8bDcTop##F##S,      PredictChroma8bDcLeft##F##S,     \
        PredictChroma8bDcMid##F##S};                                                                  \
    for (int i = 0; i < 7; ++i) {                                                                     \
      t->scoreChroma[i] = score[i];                                                                   \
      t->predictChroma8b[i] = predict[i];                                                             \
    }                                                                                                 \
    t->analyseChromaMacroblock = AnalyseChromaMacroblock##S;                                          \
  }

// Any format other than 2 gets the 4:2:0 kernels, and a set outside the three cases leaves the
// table untouched.
void FillChromaAnalysisKernels(KernelTable* t, KernelSet set, int chromaFormatIdc) {
  const bool is422 = chromaFormatIdc == 2;
  switch (set) {
    case KERNELS_PORTABLE:
      // The macro expands to a braced block, so no semicolon may follow it here: one before the
      // else would detach it from its if.
      if (is422) SORVEL_CHROMA_KERNELS(422, ) else SORVEL_CHROMA_KERNELS(420, )
      break;
    case KERNELS_SSE2:
      if (is422) SORVEL_CHROMA_KERNELS(422, _Sse2) else SORVEL_CHROMA_KERNELS(420, _Sse2)
      break;
    case KERNELS_SSSE3:
      if (is422) SORVEL_CHROMA_KERNELS(422, _Ssse3) else SORVEL_CHROMA_KERNELS(420, _Ssse3)
      break;
  }
}

#undef SORVEL_CHROMA_KERNELS

}  // namespace sorvel
