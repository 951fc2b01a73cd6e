#include "bitstream/residual_scan.h"
#include "encoder/kernel_table.h"

namespace sorvel {

// The SSE2 and SSSE3 sets use the portable kernels until their own builds exist.
void FillScanKernels(KernelTable* t, KernelSet) {
  t->scanLumaLevels8x8 = ScanLumaLevels8x8;
  t->prepareCavlcChroma422 = PrepareCavlcChroma422;
  t->prepareCavlcLuma8x8 = PrepareCavlcLuma8x8;
  t->scanLumaLevels8x8Analysis = ScanLumaLevels8x8Analysis;
  t->prepareCavlcChroma422Analysis = PrepareCavlcChroma422Analysis;
  t->prepareCavlcLuma8x8Analysis = PrepareCavlcLuma8x8Analysis;
}

}  // namespace sorvel
