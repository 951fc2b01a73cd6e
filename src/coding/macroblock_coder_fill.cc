/*
 * Installs the macroblock coder for the chosen instruction set in the kernel table; a value
 * outside the three cases leaves the entry unchanged.
 */
#include "coding/macroblock_coder.h"
#include "state/kernel_table.h"

namespace sorvel {

void FillMacroblockCoderKernels(KernelTable* t, KernelSet set) {
  switch (set) {
    case KERNELS_PORTABLE:
      t->encodeMacroblock = EncodeMacroblock;
      break;
    case KERNELS_SSE2:
      t->encodeMacroblock = EncodeMacroblock_Sse2;
      break;
    case KERNELS_SSSE3:
      t->encodeMacroblock = EncodeMacroblock_Ssse3;
      break;
  }
}

}  // namespace sorvel
