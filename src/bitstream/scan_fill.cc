/*
 * Points the six residual scan entries of a kernel table at one implementation family: portable,
 * SSE2 or SSSE3.
 */
#include "bitstream/residual_scan.h"
#include "state/kernel_table.h"

namespace sorvel {

// Writes only these six entries; a set outside the three cases leaves the table as it was. The CPU
// is not checked here, so the caller must pass a set it can run.
void FillScanKernels(KernelTable* t, KernelSet set) {
  switch (set) {
    case KERNELS_PORTABLE:
      t->scanLumaLevels8x8 = ScanLumaLevels8x8;
      t->prepareCavlcChroma422 = PrepareCavlcChroma422;
      t->prepareCavlcLuma8x8 = PrepareCavlcLuma8x8;
      t->scanLumaLevels8x8Analysis = ScanLumaLevels8x8Analysis;
      t->prepareCavlcChroma422Analysis = PrepareCavlcChroma422Analysis;
      t->prepareCavlcLuma8x8Analysis = PrepareCavlcLuma8x8Analysis;
      break;
    case KERNELS_SSE2:
      t->scanLumaLevels8x8 = ScanLumaLevels8x8_Sse2;
      t->prepareCavlcChroma422 = PrepareCavlcChroma422_Sse2;
      t->prepareCavlcLuma8x8 = PrepareCavlcLuma8x8_Sse2;
      t->scanLumaLevels8x8Analysis = ScanLumaLevels8x8Analysis_Sse2;
      // Not interchangeable with the encode entry: for a block ending in five levels of +-1 this
      // kernel records 3 trailing ones, the encode kernel 5.
      t->prepareCavlcChroma422Analysis = PrepareCavlcChroma422Analysis_Sse2;
      t->prepareCavlcLuma8x8Analysis = PrepareCavlcLuma8x8Analysis_Sse2;
      break;
    // These kernels execute pshufb, an illegal instruction on a CPU that has only SSE2.
    case KERNELS_SSSE3:
      t->scanLumaLevels8x8 = ScanLumaLevels8x8_Ssse3;
      t->prepareCavlcChroma422 = PrepareCavlcChroma422_Ssse3;
      t->prepareCavlcLuma8x8 = PrepareCavlcLuma8x8_Ssse3;
      t->scanLumaLevels8x8Analysis = ScanLumaLevels8x8Analysis_Ssse3;
      t->prepareCavlcChroma422Analysis = PrepareCavlcChroma422Analysis_Ssse3;
      t->prepareCavlcLuma8x8Analysis = PrepareCavlcLuma8x8Analysis_Ssse3;
      break;
  }
}

}  // namespace sorvel
