/*
 * Turns one macroblock's source and prediction into quantised levels. One template holds the whole
 * sequence and is instantiated with three constant kernel sets, so the exported variants differ
 * only in the kernels they call. Luma runs first at mbQp, then chroma at a QP derived from
 * currentMb.qp. The chroma DC is quantised last because the preceding chroma kernel fills its
 * array.
 */
#include "analysis/trial_quantise.h"

#include <cassert>

#include "transform/quant_tables.h"
#include "transform/transform.h"

namespace sorvel {
namespace {

// The analysis kernels of one instruction-set build.
struct TrialKernels {
  void (*forwardTransformAnalysis8x8)(int16_t out[4][64], const uint8_t* source,
                                      const uint8_t* prediction);
  void (*quantiseAnalysis8x8)(int16_t coef[4][64], int32_t per, const uint32_t* mfRow,
                              const uint32_t* offsets);
  void (*transformQuantiseChromaAnalysis)(int16_t levels[][16], const uint8_t* source,
                                          const uint8_t* prediction, int16_t* dc, int32_t per,
                                          const uint32_t* mfRow, const uint32_t* offsets,
                                          int32_t is422);
  void (*quantiseChromaDc420Analysis)(int16_t dc[8], int32_t per, uint32_t mf0, uint32_t o0);
  void (*quantiseChromaDc422Analysis)(int16_t dc[16], int32_t per, uint32_t mf0, uint32_t o0);
};

// The initialiser is positional, so its order must follow the fields of TrialKernels. The two
// chroma DC pointers have the same type, since int16_t dc[8] and dc[16] both decay to int16_t*,
// and swapping them would still compile.
#define SORVEL_TRIAL_KERNELS(suffix)                                                  \
  {                                                                                   \
    ForwardTransformAnalysis8x8##suffix, QuantiseAnalysis8x8##suffix,                 \
        TransformQuantiseChromaAnalysis##suffix, QuantiseChromaDc420Analysis##suffix, \
        QuantiseChromaDc422Analysis##suffix                                           \
  }
constexpr TrialKernels TRIAL_PORTABLE = SORVEL_TRIAL_KERNELS();
constexpr TrialKernels TRIAL_SSE2 = SORVEL_TRIAL_KERNELS(_Sse2);
constexpr TrialKernels TRIAL_SSSE3 = SORVEL_TRIAL_KERNELS(_Ssse3);
#undef SORVEL_TRIAL_KERNELS

template <const TrialKernels& K>
void TrialQuantiseMacroblockWith(FrameEncoder* fe) {
  assert(fe->mbQp >= -12 && fe->mbQp <= 51 && fe->currentMb.qp >= -12 && fe->currentMb.qp <= 51);

  // The tables are indexed from 0, so the bias of 12 maps QP -12 to index 0 and QP 51 to index 63.
  const int32_t qp = fe->mbQp + 12;
  const int32_t per = fe->qpDiv6Table[qp];
  K.forwardTransformAnalysis8x8(fe->lumaLevels, AnalysisLumaOrigin(fe),
                                &fe->analysisLumaPred[0][0]);
  // Works in place on the coefficients the transform has just left in lumaLevels, so the two calls
  // cannot change places.
  K.quantiseAnalysis8x8(fe->lumaLevels, per,
                        fe->quantTable8x8 + fe->qpMod6Table[qp] * QUANT_TABLE_8X8_ROW_WORDS,
                        fe->quantOffsets8x8 + per * 64);

  const int32_t is422 = fe->chromaFormatIdc == 2 ? 1 : 0;
  const int32_t qpc =
      ChromaQp(fe->currentMb.qp, ChromaQpIndexOffset(fe->chromaFormatIdc, fe->codedHeight)) + 12;
  const int32_t perC = fe->qpDiv6Table[qpc];
  K.transformQuantiseChromaAnalysis(
      fe->chromaAcLevels, fe->analysisChromaSource, fe->analysisChromaPred, fe->chromaDcLevels,
      perC, fe->quantTable4x4 + fe->qpMod6Table[qpc] * QUANT_TABLE_4X4_ROW_WORDS,
      fe->quantOffsets4x4 + perC * 16, is422);

  // The 4:2:2 DC at QP'c + 3, as in the encode pass.
  const int32_t qpDc = is422 ? qpc + 3 : qpc;
  const int32_t perDc = fe->qpDiv6Table[qpDc];
  // The DC kernels take a single scale and offset, the first entry of each row. With qpc 30, 4:2:2
  // picks both rows at 33 while the AC levels stay at 30.
  const uint32_t mf0 = fe->quantTable4x4[fe->qpMod6Table[qpDc] * QUANT_TABLE_4X4_ROW_WORDS];
  const uint32_t o0 = fe->quantOffsets4x4[perDc * 16];
  if (is422)
    K.quantiseChromaDc422Analysis(fe->chromaDcLevels, perDc, mf0, o0);
  else
    K.quantiseChromaDc420Analysis(fe->chromaDcLevels, perDc, mf0, o0);
}

}  // namespace

void TrialQuantiseMacroblock(FrameEncoder* fe) { TrialQuantiseMacroblockWith<TRIAL_PORTABLE>(fe); }
void TrialQuantiseMacroblock_Sse2(FrameEncoder* fe) { TrialQuantiseMacroblockWith<TRIAL_SSE2>(fe); }
void TrialQuantiseMacroblock_Ssse3(FrameEncoder* fe) {
  TrialQuantiseMacroblockWith<TRIAL_SSSE3>(fe);
}

}  // namespace sorvel
