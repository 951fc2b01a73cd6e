/*
 * Points the table's macroblock load entry at the portable, SSE2 or SSSE3 function for the
 * requested set; a value outside these three leaves it unchanged.
 */
#include "analysis/analysis_load.h"
#include "state/kernel_table.h"

namespace sorvel {

void FillAnalysisLoadKernels(KernelTable* t, KernelSet set) {
  switch (set) {
    case KERNELS_PORTABLE:
      t->loadMacroblockForAnalysis = LoadMacroblockForAnalysis;
      break;
    case KERNELS_SSE2:
      t->loadMacroblockForAnalysis = LoadMacroblockForAnalysis_Sse2;
      break;
    case KERNELS_SSSE3:
      t->loadMacroblockForAnalysis = LoadMacroblockForAnalysis_Ssse3;
      break;
  }
}

}  // namespace sorvel
