/*
 * Installs the luma 8x8 analysis functions of one instruction set in a kernel table. The set
 * argument selects a name suffix, and one macro expands to the same assignments for each set, so
 * the table gets cost, prediction, edge preparation and macroblock analysis from a single family.
 * The processor is not tested here, so the caller must pass a set it can run.
 */
#include "analysis/analysis_transforms.h"
#include "analysis/luma_cost.h"
#include "analysis/luma_edges.h"
#include "analysis/luma_predict8b.h"
#include "state/kernel_table.h"

namespace sorvel {

// Both arrays must keep the same order, since one index selects the cost and the predictor of a
// mode: entry 9 is DcTop in both. Entries 0 to 8 follow the H.264 Intra_8x8 mode numbers, and 9 to
// 11 are the DC variants for missing neighbours. The macro expects a table pointer named t in
// scope, and its braces let the array names recur in each expansion.
#define SORVEL_LUMA_KERNELS(S)                                                                    \
  {                                                                                               \
    static const ScoreLumaFn score[12] = {                                                        \
        ScoreLumaVertical8x8##S,      ScoreLumaHorizontal8x8##S,     ScoreLumaDc8x8##S,           \
        ScoreLumaDiagDownLeft8x8##S,  ScoreLumaDiagDownRight8x8##S,  ScoreLumaVerticalRight8x8##S, \
        ScoreLumaHorizontalDown8x8##S, ScoreLumaVerticalLeft8x8##S,  ScoreLumaHorizontalUp8x8##S, \
        ScoreLumaDcTop8x8##S,         ScoreLumaDcLeft8x8##S,         ScoreLumaDcMid8x8##S};       \
    static const PredictLuma8bFn predict[12] = {                                                  \
        PredictLuma8bVertical8x8##S,       PredictLuma8bHorizontal8x8##S,                         \
        PredictLuma8bDc8x8##S,             PredictLuma8bDiagDownLeft8x8##S,                       \
        PredictLuma8bDiagDownRight8x8##S,  PredictLuma8bVerticalRight8x8##S,                      \
        PredictLuma8bHorizontalDown8x8##S, PredictLuma8bVerticalLeft8x8##S,                       \
        PredictLuma8bHorizontalUp8x8##S,   PredictLuma8bDcTop8x8##S,                              \
        PredictLuma8bDcLeft8x8##S,         PredictLuma8bDcMid8x8##S};                             \
    for (int i = 0; i < 12; ++i) {                                                                \
      t->scoreLuma[i] = score[i];                                                                 \
      t->predictLuma8b[i] = predict[i];                                                           \
    }                                                                                             \
    t->prepareLumaEdges8x8 = PrepareLumaEdges8x8##S;                                              \
    t->analyseLumaMacroblock = AnalyseLumaMacroblock##S;                                          \
  }

// A set value that matches no case leaves the table unchanged.
void FillLumaAnalysisKernels(KernelTable* t, KernelSet set) {
  switch (set) {
    case KERNELS_PORTABLE:
      // The empty argument pastes to nothing, which leaves the plain function names.
      SORVEL_LUMA_KERNELS()
      break;
    case KERNELS_SSE2:
      SORVEL_LUMA_KERNELS(_Sse2)
      break;
    case KERNELS_SSSE3:
      SORVEL_LUMA_KERNELS(_Ssse3)
      break;
  }
}

#undef SORVEL_LUMA_KERNELS

}  // namespace sorvel
