/*
 * Picks the intra modes of one macroblock by smallest transform-domain cost and derives its
 * quantiser from activity classes. Source samples are loaded first, then chroma is settled, then
 * the four luma blocks. Each decision scores its candidate list through the kernel table, writes
 * the winner's 8-bit prediction and records the mode. The class values gathered on the way index
 * the offset table at the end.
 */
#include "analysis/mode_decision.h"

#include <algorithm>

namespace sorvel {

// Detail 0 entries span -6..1 and detail 3 entries 0..6, so low detail tends to get the finer
// quantiser.
const int32_t QP_OFFSET_TABLE[64] = {
    -2, -6, -6, -6,  1, 0, -1, -2,  0, -1, -2, -3,  -1, -2, -3, -4,  // detail 0
    2,  0,  -1, -4,  5, 3, 2,  -1,  4, 2,  1,  -2,  3,  1,  0,  -3,  // detail 1
    4,  2,  1,  -2,  6, 4, 3,  1,   5, 3,  2,  -1,  4,  2,  1,  -2,  // detail 2
    6,  5,  3,  0,   6, 6, 5,  3,   6, 6,  4,  2,   6,  5,  3,  0,   // detail 3
};

void AnalyseMacroblock(FrameEncoder* fe, int32_t /*mbAddr*/, int32_t sliceIndex, int32_t gridQp) {
  MbInfo& cur = fe->currentMb;
  const KernelTable& k = fe->kernelTable;
  cur.sliceId = static_cast<uint8_t>(sliceIndex);
  k.loadMacroblockForAnalysis(fe);

  // Chroma: both components decided together.
  alignas(16) int16_t chromaHadamard[256];
  const int32_t chromaClass = k.analyseChromaMacroblock(fe->analysisChromaSource, chromaHadamard,
                                                        fe->chromaFormatIdc - 1);
  const uint8_t* cb = ChromaNeighbourOrigin(fe->analysisChromaNeighbours[0]);
  const uint8_t* cr = ChromaNeighbourOrigin(fe->analysisChromaNeighbours[1]);
  const uint8_t chroma = ChooseCandidate<4>(fe->chromaCandidates, fe->chromaCandidateCount,
                                         [&](uint8_t m) { return k.scoreChroma[m](chromaHadamard, cb, cr); });
  k.predictChroma8b[chroma](fe->analysisChromaPred, cb, cr);
  // Candidates above CHROMA_PRED_PLANE have their own score and predict kernels but are recorded
  // as plain DC.
  cur.chromaPredMode = chroma <= CHROMA_PRED_PLANE ? chroma : static_cast<uint8_t>(CHROMA_PRED_DC);

  // Luma: the four blocks are independent; their neighbours are source samples.
  alignas(16) LumaHadamardBlock lumaHadamard[4];
  int32_t detailClass = 0, spreadClass = 0;
  k.analyseLumaMacroblock(AnalysisLumaOrigin(fe), &detailClass, &spreadClass, lumaHadamard);
  for (int b = 0; b < 4; ++b) {
    alignas(16) LumaScoreEdge edge;
    alignas(16) LumaRefSamples ref;
    k.prepareLumaEdges8x8(fe, b, edge, ref);
    const uint8_t mode = ChooseCandidate<9>(fe->lumaCandidates[b], fe->lumaCandidateCount[b],
                                         [&](uint8_t m) { return k.scoreLuma[m](lumaHadamard[b], edge); });
    // Block b sits at row 8 * (b / 2), column 8 * (b & 1): b = 2 writes from row 8, column 0.
    k.predictLuma8b[mode](&fe->analysisLumaPred[8 * (b / 2)][8 * (b & 1)], ref, nullptr);
    cur.lumaPredModes[b] = mode <= LUMA_PRED_HORIZONTAL_UP ? mode : static_cast<uint8_t>(LUMA_PRED_DC);
  }

  fe->mbQpDelta = 0;
  // Only the low byte of the table entry counts, as a signed value.
  const int8_t offset = static_cast<int8_t>(QP_OFFSET_TABLE[detailClass * 16 + spreadClass * 4 + chromaClass] & 0xFF);
  cur.qpOffset = offset;
  // Classes 1, 1, 0 give index 20 and offset 5; with gridQp 48 the sum 53 clamps to 51, while
  // qpOffset stays 5.
  fe->mbQp = std::clamp(gridQp + offset, -12, 51);
  cur.qp = static_cast<int8_t>(fe->mbQp);
}

}  // namespace sorvel
