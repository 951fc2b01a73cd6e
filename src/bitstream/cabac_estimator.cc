#include "bitstream/cabac_estimator.h"

#include "bitstream/cabac_cost.h"
#include "bitstream/cabac_residual.h"
#include "state/frame_encoder.h"

namespace sorvel {

namespace {

// Own cells of neighbourCoeffContext in the record layout of coeffContext:
// luma 8x8 blocks, Cb AC, Cr AC, Cb DC, Cr DC.
constexpr int32_t OWN_CELLS[14] = {8, 9, 16, 17, 32, 33, 40, 41, 36, 37, 44, 45, 19, 21};

// Chroma residual bits of the macroblock; counter bins start with the
// coded_block_flags: 2 DC flags, plus 8 AC flags when chroma is 2.
void EstimateChromaBitsCabac(FrameEncoder* fe, CostCounter* cost, int32_t cbp, const ChromaAcRunList* ac,
                             const ChromaDcRunList* dc) {
  CabacEncoder* ce = fe->cabacEncoder;
  const int32_t fieldMb = (fe->mbaff && fe->currentMb.fieldMb) ? 1 : 0;
  const int32_t chroma = cbp >> 4;
  cost->bins = cbp < 16 ? 0 : 2 + (chroma == 2 ? 8 : 0);
  if (cbp < 16) return;
  for (int32_t c = 0; c < 2; ++c) {
    if (LevelCount(&dc[c]) > 0) EstimateChromaDcBitsCabac(ce, fieldMb, &dc[c], cost);
  }
  if (chroma != 2) return;
  for (int32_t k = 0; k < 8; ++k) {
    if (LevelCount(&ac[k]) > 0) EstimateChromaAcBitsCabac(ce, fieldMb, &ac[k], cost);
  }
}

}  // namespace

void EstimateMacroblockBitsCabac(FrameEncoder* fe, AnalysisCostRecord* record, int32_t gridIndex,
                                 int32_t period, int32_t periodBits[32], int32_t periodBins[32]) {
  record->bins = 0;
  record->lumaWholeBits = 0;
  record->chromaWholeBits = 0;

  LevelRunList luma[4];
  ChromaDcRunList dc[2];
  ChromaAcRunList ac[8];
  const int32_t lumaMask = fe->kernelTable.scanLumaLevels8x8Analysis(fe, luma);
  const int32_t chroma = BuildChromaRunLevels(fe, dc, ac);
  const int32_t cbp = 16 * chroma + lumaMask;
  record->bins += cbp == 0 ? 7 : (cbp < 16 ? 8 : 9);

  const int32_t fieldMb = (fe->mbaff && fe->currentMb.fieldMb) ? 1 : 0;
  CostCounter cost = {0, 0, 0};
  for (int32_t b = 0; b < 4; ++b) {
    if ((lumaMask >> b) & 1) EstimateLuma8x8BitsCabac(fe->cabacEncoder, fieldMb, &luma[b], &cost);
  }
  record->lumaWholeBits += cost.wholeBits;
  record->lumaFractionCarry += cost.fractionBits;
  record->bins += cost.bins;

  CostCounter chromaCost = {0, 0, 0};
  EstimateChromaBitsCabac(fe, &chromaCost, cbp, ac, dc);
  record->chromaWholeBits += chromaCost.wholeBits;
  record->chromaFractionCarry += chromaCost.fractionBits;

  const uint32_t estimate = record->lumaWholeBits + record->chromaWholeBits + record->lumaFractionCarry / 512 +
                            record->chromaFractionCarry / 512;
  record->lumaFractionCarry %= 512;
  record->chromaFractionCarry %= 512;

  const bool pcm = estimate > PCM_THRESHOLD_ESTIMATE_CABAC;
  const int32_t bits = static_cast<int32_t>(pcm ? PCM_ESTIMATE_BITS_CABAC : estimate);
  // Bins: header and luma (record->bins) plus the chroma counter's bins,
  // chroma counted once, plus 18 for every macroblock not counted as I_PCM.
  const int32_t bins = static_cast<int32_t>(
      pcm ? PCM_ESTIMATE_BINS_CABAC : record->bins + chromaCost.bins + MB_ESTIMATE_EXTRA_BINS_CABAC);
  periodBits[period - 1] += bits;
  periodBins[period - 1] += bins;
  periodBits[20 + gridIndex] += bits;
  periodBins[20 + gridIndex] += bins;

  fe->lastMbQpDelta = fe->mbQpDelta;
  for (int32_t i = 0; i < 14; ++i) fe->currentMb.coeffContext[i] = fe->neighbourCoeffContext[OWN_CELLS[i]];
}

}  // namespace sorvel
