/*
 * Transforms and quantises the analysis pass's prediction residual into lumaLevels, chromaAcLevels
 * and chromaDcLevels. Chroma DC is quantised last, in place, on what the chroma transform left in
 * chromaDcLevels.
 */
#include "macroblock/trial_quantise.h"

#include <cassert>

#include "macroblock/quant_tables.h"
#include "macroblock/transform.h"

namespace sorvel {

void TrialQuantiseMacroblock(FrameEncoder* fe) {
  assert(fe->mbQp >= -12 && fe->mbQp <= 51 && fe->currentMb.qp >= -12 && fe->currentMb.qp <= 51);

  // QP runs from -12, so adding 12 gives a table index of 0..63.
  const int32_t qp = fe->mbQp + 12;
  const int32_t per = fe->qpDiv6Table[qp];
  ForwardTransformAnalysis8x8(fe->lumaLevels, AnalysisLumaOrigin(fe), &fe->analysisLumaPred[0][0]);
  QuantiseAnalysis8x8(fe->lumaLevels, per,
                      fe->quantTable8x8 + fe->qpMod6Table[qp] * QUANT_TABLE_8X8_ROW_WORDS,
                      fe->quantOffsets8x8 + per * 64);

  const int32_t is422 = fe->chromaFormatIdc == 2 ? 1 : 0;
  // Chroma QP derives from currentMb.qp, whereas luma above uses mbQp.
  const int32_t qpc =
      ChromaQp(fe->currentMb.qp, ChromaQpIndexOffset(fe->chromaFormatIdc, fe->codedHeight)) + 12;
  const int32_t perC = fe->qpDiv6Table[qpc];
  TransformQuantiseChromaAnalysis(
      fe->chromaAcLevels, fe->analysisChromaSource, fe->analysisChromaPred, fe->chromaDcLevels,
      perC, fe->quantTable4x4 + fe->qpMod6Table[qpc] * QUANT_TABLE_4X4_ROW_WORDS,
      fe->quantOffsets4x4 + perC * 16, is422);

  // The 4:2:2 DC at QP'c + 3, as in the encode pass.
  const int32_t qpDc = is422 ? qpc + 3 : qpc;
  // Looked up afresh because the + 3 can cross into the next group of six: 34 is 5 * 6 + 4, but 37
  // is 6 * 6 + 1.
  const int32_t perDc = fe->qpDiv6Table[qpDc];
  const uint32_t mf0 = fe->quantTable4x4[fe->qpMod6Table[qpDc] * QUANT_TABLE_4X4_ROW_WORDS];
  const uint32_t o0 = fe->quantOffsets4x4[perDc * 16];
  if (is422)
    QuantiseChromaDc422Analysis(fe->chromaDcLevels, perDc, mf0, o0);
  else
    QuantiseChromaDc420Analysis(fe->chromaDcLevels, perDc, mf0, o0);
}

// Both names forward to the one routine, so an edit there changes both.
void TrialQuantiseMacroblock_Sse2(FrameEncoder* fe) { TrialQuantiseMacroblock(fe); }
void TrialQuantiseMacroblock_Ssse3(FrameEncoder* fe) { TrialQuantiseMacroblock(fe); }

}  // namespace sorvel
