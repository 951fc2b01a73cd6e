/*
 * Binds the trial quantisation slot of the kernel table to the variant for the requested set; a
 * value outside the three cases leaves the slot unchanged.
 */
#include "analysis/trial_quantise.h"
#include "state/kernel_table.h"

namespace sorvel {

void FillTrialQuantiseKernels(KernelTable* t, KernelSet set) {
  switch (set) {
    case KERNELS_PORTABLE:
      t->trialQuantiseMacroblock = TrialQuantiseMacroblock;
      break;
    case KERNELS_SSE2:
      t->trialQuantiseMacroblock = TrialQuantiseMacroblock_Sse2;
      break;
    case KERNELS_SSSE3:
      t->trialQuantiseMacroblock = TrialQuantiseMacroblock_Ssse3;
      break;
  }
}

}  // namespace sorvel
