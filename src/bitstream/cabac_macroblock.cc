/*
 * Codes one macroblock as CABAC bins, prices its residual while coding, and rewrites it as raw
 * samples if the price is too high. WriteMacroblockCabac snapshots the engine, builds the
 * run-level lists and the coded block pattern, then sends header and residual through
 * WriteMacroblockBins. The same templates run on registers held in locals, where the caller must
 * add up the bins, or on the encoder itself, which counts its own. Blocks read their neighbours'
 * flags from neighbourCoeffContext and store their own there, so coding order matters. Over the
 * threshold, FallBackToPcmCabac restores the snapshot and codes I_PCM instead.
 */
#include "bitstream/cabac_macroblock.h"

#include "bitstream/cabac_cost.h"
#include "bitstream/cabac_engine.h"
#include "bitstream/cabac_engine_inline.h"
#include "bitstream/cabac_residual.h"
#include "bitstream/cabac_tables.h"
#include "state/frame_encoder.h"

namespace sorvel {

namespace {

// neighbourCoeffContext cells (8 a row) of the 4:2:0 CABAC layout.
constexpr int32_t LUMA_OWN_CELL[4] = {8, 9, 16, 17};
// Each left cell is the own cell minus 1 and each upper cell the own cell minus 8. Blocks 1 to 3
// therefore find some neighbours inside the macroblock: block 3 reads cells 16 and 9, which belong
// to blocks 2 and 1.
constexpr int32_t LUMA_LEFT_CELL[4] = {7, 8, 15, 16};
constexpr int32_t LUMA_UPPER_CELL[4] = {0, 1, 8, 9};
constexpr int32_t DC_OWN_CELL[2] = {19, 21};
constexpr int32_t DC_LEFT_CELL[2] = {18, 20};
constexpr int32_t DC_UPPER_CELL[2] = {11, 13};

// Chroma AC block k: 0..3 Cb, 4..7 Cr, each 2x2 in raster order.
inline int32_t ChromaAcCell(int32_t k) { return 32 + (k & 1) + 8 * ((k >> 1) & 1) + 4 * (k >> 2); }

using cabac_inline::CabacRegisters;

// The syntax elements on the coding registers E: the CabacEncoder itself
// (its bins count themselves), or CabacRegisters in locals for a whole
// macroblock (the caller counts the bins).
template <typename E>
SORVEL_CABAC_INLINE void IntraPredModeBins(E& e, CabacContext* contexts, int32_t rem) {
  // A negative rem codes the single "as predicted" bin. Any other value costs four bins, and
  // IntraModeBins counts on exactly these two totals.
  if (rem < 0) {
    cabac_inline::EncodeDecisionInline(e, 1, &contexts[CTX_PREV_INTRA_PRED]);
    return;
  }
  cabac_inline::EncodeDecisionInline(e, 0, &contexts[CTX_PREV_INTRA_PRED]);
  CabacContext* ctx = &contexts[CTX_REM_INTRA_PRED];
  // The three bits go out lowest first on one shared context, so rem 6 is coded as 0, 1, 1. Each
  // bin adapts the context for the next, so the order cannot change.
  cabac_inline::EncodeDecisionInline(e, rem & 1, ctx);
  cabac_inline::EncodeDecisionInline(e, (rem >> 1) & 1, ctx);
  cabac_inline::EncodeDecisionInline(e, (rem >> 2) & 1, ctx);
}

template <typename E>
SORVEL_CABAC_INLINE int32_t ChromaPredModeBins(E& e, CabacContext* contexts, uint32_t inc, int32_t mode) {
  // Truncated unary, cMax 3.
  cabac_inline::EncodeDecisionInline(e, mode > 0, &contexts[CTX_CHROMA_PRED_MODE + inc]);
  if (mode == 0) return 1;
  // The later bins share the context at offset 3, whatever inc chose for the first. Mode 2 gives
  // 1, 1, 0 and mode 3 gives 1, 1, 1; the maximum needs no closing zero, so both take three bins.
  CabacContext* ctx = &contexts[CTX_CHROMA_PRED_MODE + 3];
  cabac_inline::EncodeDecisionInline(e, mode > 1, ctx);
  if (mode == 1) return 2;
  cabac_inline::EncodeDecisionInline(e, mode > 2, ctx);
  return 3;
}

template <typename E>
SORVEL_CABAC_INLINE void CodedBlockPatternBins(E& e, CabacContext* contexts, uint8_t* grid, int32_t cbp,
                                               uint32_t incChroma0, uint32_t incChroma1) {
  // All four bits are stored before any is coded, because blocks 1 to 3 look up their context in
  // cells that this loop fills. Merging the two loops would have to keep that order.
  for (int32_t b = 0; b < 4; ++b) grid[LUMA_OWN_CELL[b]] = (cbp >> b) & 1;
  for (int32_t b = 0; b < 4; ++b) {
    // condTermFlagN = 1 when the neighbouring 8x8 block is not coded.
    const int32_t inc = (grid[LUMA_LEFT_CELL[b]] == 0) + 2 * (grid[LUMA_UPPER_CELL[b]] == 0);
    cabac_inline::EncodeDecisionInline(e, (cbp >> b) & 1, &contexts[CTX_CBP_LUMA + inc]);
  }
  // The chroma part sits above the four luma bits, so cbp > 15 means some chroma is coded. The
  // second bin tells 2 from 1: cbp 37 is chroma 2 with luma mask 5.
  cabac_inline::EncodeDecisionInline(e, cbp > 15, &contexts[CTX_CBP_CHROMA0 + incChroma0]);
  if (cbp > 15) cabac_inline::EncodeDecisionInline(e, (cbp >> 4) == 2, &contexts[CTX_CBP_CHROMA1 + incChroma1]);
}

template <typename E>
SORVEL_CABAC_INLINE int32_t MbQpDeltaBins(E& e, CabacContext* contexts, int32_t delta, int32_t previousDelta) {
  // Signed values map to 0, 1, 2, ... with positives on odd numbers: delta 3 becomes 5 and delta
  // -3 becomes 6. The result is sent in unary.
  const int32_t m = delta > 0 ? 2 * delta - 1 : -2 * delta;
  CabacContext* ctx = contexts + CTX_MB_QP_DELTA;
  cabac_inline::EncodeDecisionInline(e, m > 0, &ctx[previousDelta != 0 ? 1 : 0]);
  if (m > 0) {
    cabac_inline::EncodeDecisionInline(e, m > 1, &ctx[2]);
    if (m > 1) {
      // Two ones are already out, so m - 2 remain before the closing zero. For m = 5 the bins are
      // 1, 1, then 1, 1, 1, 0, six in all, which is the m + 1 returned. For m = 2 the run is
      // empty.
      cabac_inline::EncodeOnesInline(e, static_cast<uint32_t>(m - 2), &ctx[3]);
      cabac_inline::EncodeDecisionInline(e, 0, &ctx[3]);
    }
  }
  return m + 1;
}

// Header bins of the four Intra_8x8 modes and the chroma mode.
template <typename E>
SORVEL_CABAC_INLINE uint32_t IntraModeBins(E& e, FrameEncoder* fe, CabacContext* contexts, uint32_t incChroma) {
  uint32_t bins = 0;
  for (int32_t b = 0; b < 4; ++b) {
    // Row 0 and column 0 of the grid hold the neighbours, so the macroblock's own modes start at
    // [1][1] and serve as neighbours for its later blocks.
    const int32_t r = 1 + (b >> 1), c = 1 + (b & 1);
    const int32_t left = fe->lumaModeGrid[r][c - 1];
    const int32_t upper = fe->lumaModeGrid[r - 1][c];
    // A negative entry marks a neighbour that gives no mode, and the prediction is then 2 (DC).
    // Otherwise the smaller mode wins: left 4 and upper 1 predict 1.
    const int32_t predicted = (left < 0 || upper < 0) ? 2 : (left < upper ? left : upper);
    const int32_t mode = fe->lumaModeGrid[r][c];
    if (mode == predicted) {
      IntraPredModeBins(e, contexts, -1);
      bins += 1;
    } else {
      // The predicted mode cannot occur here, so modes above it move down by one to close the gap.
      // With 2 predicted, mode 5 is sent as 4 and mode 1 stays 1.
      IntraPredModeBins(e, contexts, mode < predicted ? mode : mode - 1);
      bins += 4;
    }
  }
  bins += static_cast<uint32_t>(ChromaPredModeBins(e, contexts, incChroma, fe->currentMb.chromaPredMode));
  return bins;
}

// Residual blocks: through the writers that manage their own registers, or
// on the caller's registers.
inline void CodeBlock(CabacEncoder& e, CabacContext*, int32_t fieldMb, const LevelRunList* l, CostCounter* cost) {
  EncodeLuma8x8ResidualCabac(&e, fieldMb, l, cost);
}
inline void CodeBlock(CabacEncoder& e, CabacContext*, int32_t fieldMb, const ChromaDcRunList* l, CostCounter* cost) {
  EncodeChromaDcResidualCabac(&e, fieldMb, l, cost);
}
inline void CodeBlock(CabacEncoder& e, CabacContext*, int32_t fieldMb, const ChromaAcRunList* l, CostCounter* cost) {
  EncodeChromaAcResidualCabac(&e, fieldMb, l, cost);
}
inline void CodeBlock(CabacRegisters& r, CabacContext* contexts, int32_t fieldMb, const LevelRunList* l,
                      CostCounter* cost) {
  // The block coder takes the registers by value and returns them advanced. Without the assignment
  // back, the next block would continue from the old engine state.
  const CodedBlock b = EncodeLuma8x8Bins(r, contexts, fieldMb, l);
  r = b.registers;
  AddPackedCost(b.packed, cost);
}
inline void CodeBlock(CabacRegisters& r, CabacContext* contexts, int32_t fieldMb, const ChromaDcRunList* l,
                      CostCounter* cost) {
  const CodedBlock b = EncodeChromaDcBins(r, contexts, fieldMb, l);
  r = b.registers;
  AddPackedCost(b.packed, cost);
}
inline void CodeBlock(CabacRegisters& r, CabacContext* contexts, int32_t fieldMb, const ChromaAcRunList* l,
                      CostCounter* cost) {
  const CodedBlock b = EncodeChromaAcBins(r, contexts, fieldMb, l);
  r = b.registers;
  AddPackedCost(b.packed, cost);
}

// What the I_NxN bins of a macroblock were.
struct MacroblockBins {
  uint32_t header;  // mb_field_decoding_flag .. mb_qp_delta
  uint32_t flags;   // coded_block_flag of the chroma blocks
  CostCounter luma, chroma;
};

// The ctxInc values of the CabacEncoder, read before any context store.
struct HeaderIncs {
  uint32_t mbType, cbpChroma0, cbpChroma1, chromaPredMode, mbField, transform8x8;
};

// The pointers refer to the caller's arrays and last only for the call. A luma list is read only
// if its lumaMask bit is set, dc only if chroma is at least 1, and ac only if chroma is 2.
struct MacroblockLists {
  const LevelRunList* luma;
  const ChromaDcRunList* dc;
  const ChromaAcRunList* ac;
  int32_t lumaMask, chroma, cbp;
};

// Emits the elements in bitstream order and returns the counts without touching the statistics.
// Apart from the engine and contexts it changes only the grid, which the caller copies to
// currentMb afterwards.
template <typename E>
SORVEL_CABAC_INLINE MacroblockBins WriteMacroblockBins(E& e, FrameEncoder* fe, CabacContext* contexts,
                                                       const HeaderIncs& inc, const MacroblockLists& lists,
                                                       bool pairTop) {
  MbInfo& mb = fe->currentMb;
  uint8_t* grid = fe->neighbourCoeffContext;
  const int32_t cbp = lists.cbp;
  MacroblockBins bins = {0, 0, {0, 0, 0}, {0, 0, 0}};
  if (pairTop) {
    cabac_inline::EncodeDecisionInline(e, mb.fieldMb ? 1u : 0u, &contexts[CTX_MB_FIELD + inc.mbField]);
    bins.header += 1;
  }
  cabac_inline::EncodeDecisionInline(e, 0, &contexts[CTX_MB_TYPE + inc.mbType]);  // I_NxN
  cabac_inline::EncodeDecisionInline(e, 1, &contexts[CTX_TRANSFORM_8X8 + inc.transform8x8]);
  bins.header += IntraModeBins(e, fe, contexts, inc.chromaPredMode);
  CodedBlockPatternBins(e, contexts, grid, cbp, inc.cbpChroma0, inc.cbpChroma1);
  bins.header += cbp > 15 ? 8 : 7;  // mb_type, transform flag, 4 luma and 1 or 2 chroma cbp bins
  // With cbp 0 no delta is sent; the caller has already set mbQpDelta to 0 to match.
  if (cbp != 0) bins.header += static_cast<uint32_t>(MbQpDeltaBins(e, contexts, fe->mbQpDelta, fe->lastMbQpDelta));

  const int32_t fieldMb = (fe->mbaff && mb.fieldMb) ? 1 : 0;
  for (int32_t b = 0; b < 4; ++b) {
    // Luma blocks send no coded_block_flag of their own: the cbp bit alone says whether the block
    // is present.
    if ((lists.lumaMask >> b) & 1) CodeBlock(e, contexts, fieldMb, &lists.luma[b], &bins.luma);
  }
  for (int32_t c = 0; c < 2; ++c) {
    int32_t coded = 0;
    if (lists.chroma >= 1) {
      coded = LevelCount(&lists.dc[c]) > 0;
      const int32_t cbfInc = grid[DC_LEFT_CELL[c]] + 2 * grid[DC_UPPER_CELL[c]];
      cabac_inline::EncodeDecisionInline(e, static_cast<uint32_t>(coded), &contexts[CTX_CBF_CHROMA_DC + cbfInc]);
      bins.flags += 1;
    }
    // The cell is written even when no flag was sent, so that a stale value cannot select a
    // context for a later block.
    grid[DC_OWN_CELL[c]] = static_cast<uint8_t>(coded);
    if (coded) CodeBlock(e, contexts, fieldMb, &lists.dc[c], &bins.chroma);
  }
  for (int32_t k = 0; k < 8; ++k) {
    const int32_t cell = ChromaAcCell(k);
    int32_t coded = 0;
    if (lists.chroma == 2) {
      coded = LevelCount(&lists.ac[k]) > 0;
      // The increment is 0 to 3. Block 3 of Cb, cell 41, reads cells 40 and 33, which blocks 2 and
      // 1 stored earlier in this loop.
      const int32_t cbfInc = grid[cell - 1] + 2 * grid[cell - 8];
      cabac_inline::EncodeDecisionInline(e, static_cast<uint32_t>(coded), &contexts[CTX_CBF_CHROMA_AC + cbfInc]);
      bins.flags += 1;
    }
    grid[cell] = static_cast<uint8_t>(coded);
    if (coded) CodeBlock(e, contexts, fieldMb, &lists.ac[k], &bins.chroma);
  }
  return bins;
}

// Steps after the rollback of a macroblock whose residual is too expensive.
void FallBackToPcmCabac(FrameEncoder* fe, const CabacEncoder& saved, uint32_t stats[2], int32_t qp) {
  *fe->cabacEncoder = saved;  // the end_of_slice_flag before it stays coded
  MbInfo& mb = fe->currentMb;
  // An I_PCM macroblock counts as having coefficients in every block when its neighbours choose
  // their contexts.
  for (int32_t i = 0; i < 14; ++i) mb.coeffContext[i] = 1;
  mb.mbType = MB_TYPE_I_PCM;
  stats[ENCODE_STATS_BITS] += PCM_BITS_CABAC;
  stats[ENCODE_STATS_BINS] += PCM_BINS_CABAC;
  // I_PCM carries no QP delta, so the QP passed in stays the base for the next macroblock.
  // Clearing lastMbQpDelta makes the next delta start on its first context.
  fe->prevMbQp = qp;
  mb.qp = static_cast<int8_t>(qp);
  fe->mbQpDelta = 0;
  mb.cbp = 0;
  mb.chromaPredMode = 0;
  mb.transform8x8Flag = 0;
  fe->lastMbQpDelta = 0;
  // Later blocks predict from these cells, and I_PCM has no modes of its own, so it stands in as
  // DC.
  fe->lumaModeGrid[1][1] = fe->lumaModeGrid[1][2] = fe->lumaModeGrid[2][1] = fe->lumaModeGrid[2][2] = 2;
  WritePcmMacroblockCabac(fe);
  for (int32_t b = 0; b < 4; ++b) mb.lumaPredModes[b] = 2;
}

}  // namespace

void EncodeMbFieldFlag(CabacEncoder* ce, int32_t flag) {
  EncodeDecision(ce, flag, &ce->contexts[CTX_MB_FIELD + ce->ctxIncMbField]);
}

void EncodeMbTypeINxN(CabacEncoder* ce) {
  EncodeDecision(ce, 0, &ce->contexts[CTX_MB_TYPE + ce->ctxIncMbType]);
}

void EncodeTransform8x8Flag(CabacEncoder* ce) {
  EncodeDecision(ce, 1, &ce->contexts[CTX_TRANSFORM_8X8 + ce->ctxIncTransform8x8]);
}

void EncodeIntraPredModeCabac(CabacEncoder* ce, int32_t rem) { IntraPredModeBins(*ce, ce->contexts, rem); }

int32_t EncodeIntraChromaPredMode(CabacEncoder* ce, int32_t mode) {
  return ChromaPredModeBins(*ce, ce->contexts, ce->ctxIncChromaPredMode, mode);
}

// The cells around the macroblock in neighbourCoeffContext must be filled beforehand, since they
// choose the luma contexts.
void EncodeCodedBlockPattern(FrameEncoder* fe, int32_t cbp) {
  CabacEncoder* ce = fe->cabacEncoder;
  CodedBlockPatternBins(*ce, ce->contexts, fe->neighbourCoeffContext, cbp, ce->ctxIncCbpChroma0,
                        ce->ctxIncCbpChroma1);
}

int32_t EncodeMbQpDelta(CabacEncoder* ce, int32_t delta, int32_t previousDelta) {
  return MbQpDeltaBins(*ce, ce->contexts, delta, previousDelta);
}

void WritePcmMacroblockCabac(FrameEncoder* fe) {
  CabacEncoder* ce = fe->cabacEncoder;
  // The rollback also removed any field flag coded in the first attempt, so the top macroblock of
  // a pair sends it again here.
  if (fe->mbaff && (fe->mbAddr & 1) == 0) EncodeMbFieldFlag(ce, fe->currentMb.fieldMb);
  // Bin 1, where I_NxN codes 0, followed by a terminate bin of 1, spells I_PCM.
  EncodeDecision(ce, 1, &ce->contexts[CTX_MB_TYPE + ce->ctxIncMbType]);
  // The flush's zero bits up to the byte boundary serve as
  // pcm_alignment_zero_bits.
  EncodeTerminate(ce, 1);
  const uint16_t* luma = LumaReconOrigin(fe);
  for (int32_t y = 0; y < 16; ++y) {
    for (int32_t x = 0; x < 16; ++x) PutPcmSampleCabac(ce, luma[y * LUMA_RECON_STRIDE + x]);
  }
  for (int32_t i = 0; i < 128; ++i) PutPcmSampleCabac(ce, fe->chromaPred[i]);  // 8 Cb rows, 8 Cr rows
  // 3840 sample bits keep the byte alignment; the engine restarts.
  ce->low = 0;
  ce->range = 510;
  ce->bitsOutstanding = 0;
  // Sends the next macroblock down the encoder's own path in WriteMacroblockCabac, because the
  // restarted engine has a first bit to drop again.
  ce->firstBitFlag = 1;
  ce->shadowRange = 510;
}

void WriteMacroblockCabac(FrameEncoder* fe, int32_t endPrevious, uint32_t stats[2], int32_t firstInSlice) {
  CabacEncoder* ce = fe->cabacEncoder;
  MbInfo& mb = fe->currentMb;
  uint8_t* grid = fe->neighbourCoeffContext;

  if (endPrevious) EncodeTerminate(ce, 0);
  // Taken after the terminate bin and before any bin of this macroblock, so a rollback undoes this
  // macroblock alone.
  const CabacEncoder saved = *ce;

  LevelRunList luma[4];
  ChromaDcRunList dc[2];
  ChromaAcRunList ac[8];
  // The levels are scanned before anything is coded, because the pattern derived from them
  // precedes the residual in the stream.
  const int32_t lumaMask = fe->kernelTable.scanLumaLevels8x8(fe, luma);
  const int32_t chroma = BuildChromaRunLevels(fe, dc, ac);
  const int32_t cbp = 16 * chroma + lumaMask;
  mb.cbp = static_cast<uint8_t>(cbp);
  // Without a residual no QP delta is sent and a decoder keeps the previous QP, so the macroblock
  // must record that one.
  if (cbp == 0) {
    fe->mbQpDelta = 0;
    fe->mbQp = fe->prevMbQp;
    mb.qp = static_cast<int8_t>(fe->prevMbQp);
  }

  const bool pairTop = fe->mbaff && (fe->mbAddr & 1) == 0;
  const HeaderIncs inc = {ce->ctxIncMbType,         ce->ctxIncCbpChroma0, ce->ctxIncCbpChroma1,
                          ce->ctxIncChromaPredMode, ce->ctxIncMbField,    ce->ctxIncTransform8x8};
  const MacroblockLists lists = {luma, dc, ac, lumaMask, chroma, cbp};
  MacroblockBins bins;
  if (__builtin_expect(ce->firstBitFlag == 0, 1)) {
    CabacRegisters r = cabac_inline::LoadRegisters(ce);
    bins = WriteMacroblockBins(r, fe, ce->contexts, inc, lists, pairTop);
    cabac_inline::StoreRegisters(r, ce);
    // Bins coded on local registers are not counted along the way, so all four groups are added
    // once here. The other branch must not do this, or they would count twice.
    ce->binsCoded += bins.header + bins.flags + bins.luma.bins + bins.chroma.bins;
  } else {
    // The first bit of the slice data (or of the data after an I_PCM) is
    // not out yet: on the encoder's own registers, which drop it.
    bins = WriteMacroblockBins(*ce, fe, ce->contexts, inc, lists, pairTop);
  }
  const CostCounter& lumaCost = bins.luma;
  const CostCounter& chromaCost = bins.chroma;
  const uint32_t headerBins = bins.header;
  const uint32_t flagBins = bins.flags;

  // Updated only after the bins are written, since coding the delta picks its context from the
  // previous value.
  fe->lastMbQpDelta = fe->mbQpDelta;
  // Only the residual is priced; header and coded_block_flag bins are not.
  const uint32_t fraction = lumaCost.fractionBits + chromaCost.fractionBits + fe->bitFractionCarry;
  // Remainders are in 1/512 bit and carry over to the next macroblock. A sum of 800 adds one whole
  // bit to the price and leaves 288.
  fe->bitFractionCarry = fraction % 512;
  const uint32_t priced = lumaCost.wholeBits + chromaCost.wholeBits + fraction / 512;

  // A price equal to the threshold still keeps the coded form. The bins are already written at
  // this point, so the fallback has to start from the snapshot.
  if (priced > PCM_THRESHOLD_CABAC) {
    const int32_t qp = firstInSlice ? fe->sliceQp : fe->mbInfo[fe->mbAddr - 1].qp;
    FallBackToPcmCabac(fe, saved, stats, qp);
    return;
  }

  // A flat 20 is added whatever the header really took, so this total is an estimate, while the
  // bin count below is exact.
  stats[ENCODE_STATS_BITS] += priced + 20;
  // The end_of_slice_flag after the macroblock counts with it, except after
  // the top macroblock of an MBAFF pair, which has none.
  stats[ENCODE_STATS_BINS] += headerBins + lumaCost.bins + chromaCost.bins + flagBins + (pairTop ? 0 : 1);
  for (int32_t b = 0; b < 4; ++b) {
    mb.lumaPredModes[b] = static_cast<uint8_t>(fe->lumaModeGrid[1 + (b >> 1)][1 + (b & 1)]);
    // Saved order is luma 0 to 3, Cb AC 4 to 7, Cr AC 8 to 11, then the two DC flags. The I_PCM
    // path returns earlier and fills all 14 itself.
    mb.coeffContext[b] = grid[LUMA_OWN_CELL[b]];
    mb.coeffContext[4 + b] = grid[ChromaAcCell(b)];
    mb.coeffContext[8 + b] = grid[ChromaAcCell(4 + b)];
  }
  mb.coeffContext[12] = grid[DC_OWN_CELL[0]];
  mb.coeffContext[13] = grid[DC_OWN_CELL[1]];
}

}  // namespace sorvel
