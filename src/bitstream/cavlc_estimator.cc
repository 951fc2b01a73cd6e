/*
 * Sums the residual bits of one macroblock from trial levels. The kernels fill a record per block
 * and report which parts are coded, the counter prices just those parts, and the total lands in
 * two buckets of periodBits.
 */
#include "bitstream/cavlc_estimator.h"

#include "bitstream/cavlc_macroblock.h"
#include "bitstream/cavlc_residual.h"

namespace sorvel {

void EstimateMacroblockBitsCavlc(FrameEncoder* fe, int32_t gridIndex, int32_t period, int32_t periodBits[32]) {
  alignas(16) CavlcBlockInfo luma[16];
  alignas(16) CavlcBlockInfo chromaAc[16];
  alignas(16) CavlcChromaDcInfo chromaDc[2];

  int32_t sum = 0;
  const int32_t lumaMask = fe->kernelTable.prepareCavlcLuma8x8Analysis(fe, luma);
  for (int32_t b = 0; b < 4; ++b) {
    if (!(lumaMask >> b & 1)) continue;
    for (int32_t i = 0; i < 4; ++i) sum += CountResidualBlockBitsCavlcOf<CAVLC_KIND_LUMA>(fe, uint32_t(b), uint32_t(i), luma[4 * b + i]);
  }
  const int32_t chroma = fe->kernelTable.prepareCavlcChroma422Analysis(fe, chromaAc, chromaDc);
  if (chroma >= 1) {
    sum += CountResidualBlockBitsCavlcOf<CAVLC_KIND_CHROMA_DC>(fe, 0, 0, chromaDc[0]);
    sum += CountResidualBlockBitsCavlcOf<CAVLC_KIND_CHROMA_DC>(fe, 0, 1, chromaDc[1]);
  }
  if (chroma == 2) {
    for (int32_t k = 0; k < 16; ++k) {
      // The two indices fold back to k in the counter: k = 9 gives outer 6, inner 1, and 4 * 6 + 1
      // - 16 = 9.
      sum += CountResidualBlockBitsCavlcOf<CAVLC_KIND_CHROMA_AC>(fe, uint32_t(4 + k / 4), uint32_t(k % 4), chromaAc[k]);
    }
  }
  // A sum of 4710 is kept; 4711 is charged as I_PCM. Header bits are not part of sum.
  const int32_t bits = sum > int32_t(PCM_THRESHOLD_CAVLC) ? PCM_ESTIMATE_BITS_CAVLC : sum;
  periodBits[period - 1] += bits;
  periodBits[20 + gridIndex] += bits;
}

}  // namespace sorvel
