/*
 * Prices CABAC residual data one bin at a time, estimates whole macroblocks from those prices, and
 * can code a recorded bin list arithmetically. EstimateMacroblock rearranges stored levels into
 * scan-ordered blocks, PriceBlock turns each one into bins, and the small pricing helpers add to a
 * Cost while advancing the contexts. Contexts and fraction carries live in EstimatorState and pass
 * from one macroblock to the next, so StartAnalysisSlice has to run before a slice's first
 * estimate and macroblocks must follow in coding order. The Coverage and bin list pointers may be
 * null; they record what happened and do not change a price.
 */
#include "support/cabac_model.h"

#include <cassert>
#include <cmath>
#include <cstdlib>

#include "support/h264_cabac_tables.h"
#include "support/h264_scans.h"

namespace cabac_model {
namespace {

using cabac_test::REF_INIT_MN;
using cabac_test::REF_LAST_8X8;
using cabac_test::REF_RANGE_LPS;
using cabac_test::REF_SIG_FIELD_8X8;
using cabac_test::REF_SIG_FRAME_8X8;
using cabac_test::REF_TRANS_LPS;
using cabac_test::REF_TRANS_MPS;

// Indexed by the Branch value, so the names must stand in the order of the enum.
const char* const BRANCH_NAMES[] = {
    "SIG_FLAG_ZERO",
    "SIG_FLAG_ONE_NOT_LAST",
    "SIG_FLAG_ONE_LAST",
    "LAST_LEVEL_ON_FINAL_POSITION",
    "ONLY_LEVEL_ON_FINAL_POSITION",
    "FIELD_MAPS",
    "LEVEL_ONE",
    "LEVEL_TWO",
    "LEVEL_THREE",
    "LEVEL_FOURTEEN",
    "LEVEL_FIFTEEN",
    "LEVEL_SUFFIX_LONG",
    "LEVEL_SUFFIX_K8",
    "BIN0_INC_4_SATURATED",
    "BIN0_INC_0",
    "GT1_INC_SATURATED_CAT4",
    "GT1_INC_SATURATED_CAT5",
    "GT1_INC_3_CAT3",
    "RUN_ON_MPS1",
    "RUN_ON_MPS0",
    "RUN_FLIPS_MPS",
    "RUN_REACHES_STATE_62",
    "CLOSING_BIN_LPS",
    "CLOSING_BIN_MPS",
    "CLOSING_BIN_FLIPS_MPS",
    "CLOSING_NO_SHIFT",
    "CLOSING_SHIFTS",
    "CLOSING_QUARTER_0",
    "CLOSING_QUARTER_1",
    "CLOSING_QUARTER_2",
    "CLOSING_QUARTER_3",
    "SETTLED_AT_510",
    "SIGN_NEGATIVE",
    "SIGN_POSITIVE",
    "MB_CBP_ZERO",
    "MB_LUMA_ONLY",
    "MB_CHROMA_DC_ONLY",
    "MB_CHROMA_DC_ONLY_NO_LUMA",
    "MB_CHROMA_AC",
    "MB_CHROMA_AC_NO_LUMA",
    "MB_ONE_DC_LIST_EMPTY",
    "MB_EMPTY_AC_LIST_SKIPPED",
    "MB_FIELD",
    "MB_LUMA_CARRY_WRAPS",
    "MB_CHROMA_CARRY_WRAPS",
    "MB_BOTH_CARRIES_WRAP",
    "MB_AT_THRESHOLD",
    "MB_ONE_ABOVE_THRESHOLD",
    "MB_FAR_ABOVE_THRESHOLD",
};
// This catches a missing or surplus name, but not two names in the wrong order.
static_assert(sizeof(BRANCH_NAMES) / sizeof(BRANCH_NAMES[0]) == BRANCH_COUNT, "one name per branch");

// Context slots of the library and the ctxIdx each serves (first slot, first
// ctxIdx, count). The first block is what the writers read; the last two
// entries are further mb_type contexts that only the initialisation touches.
struct SlotRange {
  // Slot slot + k serves ctxIdx + k for 0 <= k < count; with {33, 60, 4}, slot 35 serves ctxIdx
  // 62.
  int slot, ctxIdx, count;
};
// The order matters: SlotOfCtxIdx searches just the first READ_RANGES entries. The last two repeat
// or extend the mb_type contexts (ctxIdx 3 belongs to slot 0 and also to slot 14), so a lookup
// that included them would no longer be one to one.
const SlotRange SLOT_RANGES[] = {
    {0, 3, 3},      // mb_type, I slice, bin 0
    {33, 60, 4},    // mb_qp_delta
    {37, 70, 3},    // mb_field_decoding_flag
    {41, 399, 3},   // transform_size_8x8_flag
    {44, 68, 1},    // prev_intra8x8_pred_mode_flag
    {45, 69, 1},    // rem_intra8x8_pred_mode
    {46, 64, 4},    // intra_chroma_pred_mode
    {50, 73, 12},   // coded_block_pattern
    {66, 97, 4},    // coded_block_flag, chroma DC
    {70, 101, 4},   // coded_block_flag, chroma AC
    {74, 402, 15},  // significant_coeff_flag, frame: cat 5, 3, 4
    {89, 149, 3},
    {105, 152, 14},
    {119, 417, 9},  // last_significant_coeff_flag, frame
    {134, 210, 3},
    {150, 213, 14},
    {164, 426, 5},  // coeff_abs_level_minus1 bin 0: cat 5, 3, 4
    {169, 257, 5},
    {174, 266, 5},
    {179, 431, 5},  // coeff_abs_level_minus1 bins 1..13
    {184, 262, 4},
    {189, 271, 5},
    {194, 436, 15},  // significant_coeff_flag, field
    {209, 321, 3},
    {225, 324, 14},
    {239, 451, 9},  // last_significant_coeff_flag, field
    {254, 382, 3},
    {270, 385, 14},
    {4, 6, 5},
    {11, 0, 11},
};
// Must be adjusted whenever an entry is added to or removed from the part of SLOT_RANGES that the
// writers read.
constexpr int READ_RANGES = 28;

// Table 9-34 ctxIdxOffset and Table 9-40 ctxBlockCatOffset of the residual
// elements, for ctxBlockCat 3, 4 (offsets of the 0..4 group) and 5.
int SigOffset(Category cat, bool field) {
  if (cat == CAT_LUMA_8X8) return field ? 436 : 402;
  // A frame chroma DC block gets 105 + 44 = 149, which SLOT_RANGES places at slot 89.
  return (field ? 277 : 105) + (cat == CAT_CHROMA_DC ? 44 : 47);
}
int LastOffset(Category cat, bool field) {
  if (cat == CAT_LUMA_8X8) return field ? 451 : 417;
  return (field ? 338 : 166) + (cat == CAT_CHROMA_DC ? 44 : 47);
}
int AbsLevelOffset(Category cat) {
  if (cat == CAT_LUMA_8X8) return 426;
  return 227 + (cat == CAT_CHROMA_DC ? 30 : 39);
}

// 9.3.3.1.3: ctxIdxInc of significant_coeff_flag / last_significant_coeff_flag
// at levelListIdx i. 4:2:0: NumC8x8 = 1.
int SigLastInc(Category cat, bool field, bool last, int i) {
  // PriceBlock asks for positions 0..2 here, since the flags of the fourth coefficient are
  // inferred.
  if (cat == CAT_CHROMA_DC) return i < 2 ? i : 2;
  if (cat == CAT_LUMA_8X8) return last ? REF_LAST_8X8[i] : field ? REF_SIG_FIELD_8X8[i] : REF_SIG_FRAME_8X8[i];
  // Chroma AC reaches i = 13 at most, which fits the 14 contexts of its ranges.
  return i;
}

int Slot(int ctxIdx) {
  const int s = SlotOfCtxIdx(ctxIdx);
  // A ctxIdx without a slot would give index -1 and touch memory before the context array, so the
  // model stops instead.
  if (s < 0) std::abort();
  return s;
}

// A regular bin priced by its probability; the context takes its standard
// transition (9.3.3.2.1.1).
void PriceRegular(Ctx* ctx, int slot, int bin, Cost* cost, std::vector<Bin>* bins, Coverage* cov) {
  Ctx& c = ctx[slot];
  // The price has to be taken before the transition below, because it depends on the state in
  // which the bin is coded.
  const uint32_t price = BinCost(bin, c);
  // Prices are in 1/512 bit: 557 adds 1 whole bit and 45 to the fraction. The fraction sum may
  // pass 512; the macroblock estimate folds it into whole bits later.
  cost->whole += price / 512;
  cost->fraction += price % 512;
  cost->bins += 1;
  if (cov) cov->binPriced[bin][c.mps][c.state] = true;
  if (bin == c.mps) {
    c.state = REF_TRANS_MPS[c.state];
  } else {
    // The flip is decided on the old state. After the transition, an LPS at state 1 would also
    // show state 0 and flip wrongly.
    if (c.state == 0) c.mps = static_cast<uint8_t>(1 - c.mps);
    c.state = REF_TRANS_LPS[c.state];
  }
  if (bins) bins->push_back({static_cast<int16_t>(slot), static_cast<uint8_t>(bin)});
}

// A bypass bin costs exactly one bit, uses no context and is recorded with slot -1.
void PriceBypass(int bin, Cost* cost, std::vector<Bin>* bins) {
  cost->whole += 1;
  cost->bins += 1;
  if (bins) bins->push_back({-1, static_cast<uint8_t>(bin)});
}

// One regular bin on the shadow range S: the same interval split as the
// engine's, the context's transition, renormalisation; returns the shifts.
uint32_t ShadowBin(Ctx* c, int bin, uint32_t* S) {
  // S lies in 256..510 here, so bits 6 and 7 pick the quarter of the range: 510 gives 3, 270 gives
  // 0.
  const uint32_t r = REF_RANGE_LPS[c->state][(*S >> 6) & 3];
  if (bin == c->mps) {
    *S -= r;
    c->state = REF_TRANS_MPS[c->state];
  } else {
    *S = r;
    if (c->state == 0) c->mps = static_cast<uint8_t>(1 - c->mps);
    c->state = REF_TRANS_LPS[c->state];
  }
  uint32_t shifts = 0;
  // Each doubling stands for one whole bit. What the bin costs beyond that stays in the narrowed S
  // until Settle turns it into a fraction.
  while (*S < 256) {
    *S <<= 1;
    ++shifts;
  }
  return shifts;
}

// Closes a run on the shadow range by charging the part of a bit still hidden in S, then resets
// the register to 510. S = 510 costs nothing, S = 256 costs 509/512 bit.
void Settle(uint32_t S, uint32_t* shadowRange, Cost* cost, Coverage* cov) {
  const uint32_t f = RangeFractionCost(S);
  if (cov && f == 0) cov->Hit(SETTLED_AT_510);
  cost->fraction += f;
  *shadowRange = 510;
}

// Writes k ones, a zero and then k bits of remainder, where each one takes 2^k off the value. For
// 5: subtract 1, then 2, leaving 2 with k = 2, so the bins are 1 1 0 1 0. Zero gives the single
// bin 0.
void ExpGolombBins(uint32_t value, Cost* cost, std::vector<Bin>* bins, Coverage* cov) {
  uint32_t k = 0;
  while (value >= (1u << k)) {
    PriceBypass(1, cost, bins);
    value -= 1u << k;
    ++k;
  }
  PriceBypass(0, cost, bins);
  // j is unsigned, so the test comes before the decrement; k = 0 runs no iteration.
  for (uint32_t j = k; j-- > 0;) PriceBypass((value >> j) & 1, cost, bins);
  if (cov && k >= 1) cov->Hit(LEVEL_SUFFIX_LONG);
  if (cov && k >= 8) cov->Hit(LEVEL_SUFFIX_K8);
}

}  // namespace

// Both ends are included, and an empty result means that every branch in the range was hit.
std::string Coverage::Missing(Branch first, Branch last) const {
  std::string s;
  for (int b = first; b <= last; ++b) {
    if (!hits[b]) s += std::string(s.empty() ? "" : ", ") + BRANCH_NAMES[b];
  }
  return s;
}

// Searches the whole table, including the two entries used by initialisation alone. Slot 90 lies
// in {89, 149, 3} and gives 150; slot 3 lies in no range and gives -1.
int CtxIdxOfSlot(int slot) {
  for (const SlotRange& r : SLOT_RANGES) {
    if (slot >= r.slot && slot < r.slot + r.count) return r.ctxIdx + slot - r.slot;
  }
  return -1;
}

// Searches the writers' ranges, whose ctxIdx values do not overlap, so at most one entry matches.
// ctxIdx 6 gives -1 although slot 4 is initialised from it.
int SlotOfCtxIdx(int ctxIdx) {
  for (int i = 0; i < READ_RANGES; ++i) {
    const SlotRange& r = SLOT_RANGES[i];
    if (ctxIdx >= r.ctxIdx && ctxIdx < r.ctxIdx + r.count) return r.slot + ctxIdx - r.ctxIdx;
  }
  return -1;
}

void InitSlots(int qp, Ctx out[SLOT_COUNT]) {
  const int q = qp < 0 ? 0 : qp;
  for (int slot = 0; slot < SLOT_COUNT; ++slot) {
    if (slot >= 284) {
      out[slot] = {0, 0};
      continue;
    }
    const int ctxIdx = CtxIdxOfSlot(slot);
    // With these defaults an unassigned slot gets pre = 64 at every qp, hence state 0 with MPS 1.
    int m = 0, n = 64;
    if (ctxIdx >= 0) {
      m = REF_INIT_MN[ctxIdx][0];
      n = REF_INIT_MN[ctxIdx][1];
    }
    // (m * q) >> 4 with an arithmetic shift: floor division.
    const int mq = m * q;
    // Plain division would truncate negative products toward zero. For mq = -17 this gives -((17 +
    // 15) / 16) = -2, as the shift does, where -17 / 16 would give -1.
    int pre = (mq >= 0 ? mq / 16 : -((-mq + 15) / 16)) + n;
    // The clamp keeps the state within 0..62 on both sides: 1 gives 62 with MPS 0, 126 gives 62
    // with MPS 1, and 63 and 64 both give state 0.
    pre = pre < 1 ? 1 : pre > 126 ? 126 : pre;
    if (pre <= 63) {
      out[slot] = {static_cast<uint8_t>(63 - pre), 0};
    } else {
      out[slot] = {static_cast<uint8_t>(pre - 64), 1};
    }
  }
}

// Takes the LPS share of a range of 510 as the bin's probability, whatever the coder's real range
// is. At state 0 the share is 240/510, so an LPS costs 557 and an MPS 470, in 1/512 bit.
uint32_t BinCost(int bin, Ctx c) {
  const double pLps = REF_RANGE_LPS[c.state][3] / 510.0;
  const double p = bin == c.mps ? 1.0 - pLps : pLps;
  return static_cast<uint32_t>(std::lround(-512.0 * std::log2(p)));
}

uint32_t RangeFractionCost(uint32_t range) {
  // Holds for a renormalised range. ShadowBin leaves S in this state; other callers must see to it
  // themselves.
  assert(range >= 256 && range <= 511);
  const long c = std::lround(512.0 * std::log2(510.0 / range));
  // Range 511 would come out at -1, so it is raised to 0 before the conversion to unsigned.
  return static_cast<uint32_t>(c < 0 ? 0 : c);
}

// Takes a run of ones as one unit: whole bits are the shifts of a simulated range, and the rest is
// settled once at the end. Magnitude 3 (value 1) from state 0, MPS 1: the one narrows 510 to 270
// without a shift, the closing zero leaves 128, doubled to 256, so the price is 1 bit plus
// 509/512.
void PriceLevelSuffix(Ctx ctx[SLOT_COUNT], int slot, uint32_t value, uint32_t* shadowRange, Cost* cost,
                      std::vector<Bin>* bins, Coverage* cov) {
  // A lone closing bin is priced by probability and leaves shadowRange as it was, unlike the paths
  // below.
  if (value == 0) {  // magnitude 2: the prefix ends with this bin
    PriceRegular(ctx, slot, 0, cost, bins, cov);
    return;
  }
  // The one-bins of the prefix, up to bin 13, on a shadow range from 510.
  Ctx& c = ctx[slot];
  // At least 1 here, so the index u - 1 below is valid. The prefix holds no more than 13 ones on
  // this context.
  const uint32_t u = value < 13 ? value : 13;
  if (cov) {
    cov->Hit(c.mps ? RUN_ON_MPS1 : RUN_ON_MPS0);
    cov->run[c.mps][c.state][u - 1] = true;
  }
  // The run starts from 510 whatever the caller's shadowRange holds; that register is written here
  // but not read.
  uint32_t S = 510;
  for (uint32_t i = 0; i < u; ++i) {
    const uint8_t before = c.mps;
    cost->whole += ShadowBin(&c, 1, &S);
    cost->bins += 1;
    if (cov && c.mps != before) cov->Hit(RUN_FLIPS_MPS);
    if (cov && c.state == 62) cov->Hit(RUN_REACHES_STATE_62);
    if (bins) bins->push_back({static_cast<int16_t>(slot), 1});
  }
  // Magnitudes up to 14 end in a zero. From 15 on the prefix is full, so no closing bin is coded
  // and the suffix follows directly.
  if (value <= 12) {
    // The closing 0 of the truncated unary prefix, also on the shadow range.
    if (cov) {
      // Recorded before ShadowBin changes the context and S, as the branches describe the
      // situation the closing bin meets.
      cov->Hit(c.mps ? CLOSING_BIN_LPS : CLOSING_BIN_MPS);
      cov->Hit(static_cast<Branch>(CLOSING_QUARTER_0 + ((S >> 6) & 3)));
      if (c.mps && c.state == 0) cov->Hit(CLOSING_BIN_FLIPS_MPS);
    }
    const uint32_t shifts = ShadowBin(&c, 0, &S);
    if (cov) cov->Hit(shifts ? CLOSING_SHIFTS : CLOSING_NO_SHIFT);
    cost->whole += shifts;
    cost->bins += 1;
    if (bins) bins->push_back({static_cast<int16_t>(slot), 0});
    Settle(S, shadowRange, cost, cov);
  } else {
    // The bypass bins of the suffix cost a bit each whatever the range, so the run's remainder is
    // charged separately from them.
    Settle(S, shadowRange, cost, cov);
    ExpGolombBins(value - 13, cost, bins, cov);
  }
}

void PriceExpGolombSuffix(uint32_t value, uint32_t* shadowRange, Cost* cost, std::vector<Bin>* bins,
                          Coverage* cov) {
  // Here the caller's register is what gets settled, so it must hold a valid range of 256..511.
  Settle(*shadowRange, shadowRange, cost, cov);
  ExpGolombBins(value, cost, bins, cov);
}

// Prices the significance map forward and the levels backward. Chroma DC {3, 0, -1, 0} gives the
// map 1 0, 0, 1 1, then for -1 a zero and a sign, then for 3 a one, the run 1 0 and a sign: 11
// bins in all.
void PriceBlock(Ctx ctx[SLOT_COUNT], const Block& block, uint32_t* shadowRange, Cost* cost,
                std::vector<Bin>* bins, Coverage* cov) {
  const Category cat = block.cat;
  const int first = cat == CAT_CHROMA_AC ? 1 : 0;
  const int numCoeff = cat == CAT_CHROMA_DC ? 4 : cat == CAT_CHROMA_AC ? 15 : 64;
  // Chroma AC starts one position later, so list index 0 is scan position 1.
  const int16_t* coeff = block.coeff + first;  // by levelListIdx
  int lastIdx = -1, count = 0;
  for (int i = 0; i < numCoeff; ++i) {
    if (coeff[i]) lastIdx = i, ++count;
  }
  // An empty block has no map to code; its coded_block_flag is counted by the caller, which must
  // skip the block.
  if (lastIdx < 0) std::abort();
  if (cov && block.field) cov->Hit(FIELD_MAPS);

  // Significance map (7.3.5.3.3).
  const int sig = SigOffset(cat, block.field), last = LastOffset(cat, block.field);
  int i = 0;
  // The final position is left out: if no earlier level was marked last, the decoder infers that
  // this one is significant and last.
  for (; i < numCoeff - 1; ++i) {
    const int s = coeff[i] != 0;
    PriceRegular(ctx, Slot(sig + SigLastInc(cat, block.field, false, i)), s, cost, bins, cov);
    if (!s) {
      if (cov) cov->Hit(SIG_FLAG_ZERO);
      continue;
    }
    const int l = i == lastIdx;
    if (cov) cov->Hit(l ? SIG_FLAG_ONE_LAST : SIG_FLAG_ONE_NOT_LAST);
    PriceRegular(ctx, Slot(last + SigLastInc(cat, block.field, true, i)), l, cost, bins, cov);
    if (l) break;
  }
  // i gets this far only when the loop ran out without its break, which means that the last level
  // sits on the final position.
  if (cov && i == numCoeff - 1) {
    cov->Hit(LAST_LEVEL_ON_FINAL_POSITION);
    if (count == 1) cov->Hit(ONLY_LEVEL_ON_FINAL_POSITION);
  }

  // Levels in reverse scan order (9.3.3.1.3 for the increments).
  const int absOffset = AbsLevelOffset(cat);
  int numEq1 = 0, numGt1 = 0;
  for (int k = lastIdx; k >= 0; --k) {
    if (!coeff[k]) continue;
    // Widened first, so that -32768 has a representable magnitude.
    const int32_t a = std::abs(static_cast<int32_t>(coeff[k]));
    // Increments run 1, 2, 3, 4 with the number of ones seen, and drop to 0 for the rest of the
    // block after the first level above 1.
    const int inc0 = numGt1 != 0 ? 0 : (1 + numEq1 < 4 ? 1 + numEq1 : 4);
    if (cov && inc0 == 0) cov->Hit(BIN0_INC_0);
    if (cov && numGt1 == 0 && numEq1 >= 4) cov->Hit(BIN0_INC_4_SATURATED);
    PriceRegular(ctx, Slot(absOffset + inc0), a > 1, cost, bins, cov);
    if (a > 1) {
      // Chroma DC has four contexts for these bins (increments 5..8), the other categories five
      // (5..9); a larger cap would leave the block's range.
      const int cap = 4 - (cat == CAT_CHROMA_DC ? 1 : 0);
      const int inc = 5 + (numGt1 < cap ? numGt1 : cap);
      if (cov && cat == CAT_CHROMA_AC && numGt1 >= 4) cov->Hit(GT1_INC_SATURATED_CAT4);
      if (cov && cat == CAT_LUMA_8X8 && numGt1 >= 4) cov->Hit(GT1_INC_SATURATED_CAT5);
      if (cov && cat == CAT_CHROMA_DC && numGt1 == 3) cov->Hit(GT1_INC_3_CAT3);
      if (cov) {
        if (a == 2) cov->Hit(LEVEL_TWO);
        if (a == 3) cov->Hit(LEVEL_THREE);
        if (a == 14) cov->Hit(LEVEL_FOURTEEN);
        if (a == 15) cov->Hit(LEVEL_FIFTEEN);
      }
      PriceLevelSuffix(ctx, Slot(absOffset + inc), static_cast<uint32_t>(a - 2), shadowRange, cost, bins, cov);
      ++numGt1;
    } else {
      if (cov) cov->Hit(LEVEL_ONE);
      ++numEq1;
    }
    if (cov) cov->Hit(coeff[k] < 0 ? SIGN_NEGATIVE : SIGN_POSITIVE);
    PriceBypass(coeff[k] < 0, cost, bins);
  }
}

namespace {

// Emits b and then the outstanding bits as its opposite: with two outstanding, b = 1 writes 1 0 0.
// The first bit of a stream is dropped, but outstanding bits behind it are still written.
void PutBit(Engine* e, uint32_t b) {
  if (e->firstBit) {
    e->firstBit = false;
  } else {
    e->bits.push_back(static_cast<uint8_t>(b));
  }
  for (; e->outstanding > 0; --e->outstanding) e->bits.push_back(static_cast<uint8_t>(1 - b));
}

void RenormE(Engine* e) {
  while (e->range < 256) {
    if (e->low < 256) {
      PutBit(e, 0);
    } else if (e->low >= 512) {
      e->low -= 512;
      PutBit(e, 1);
    } else {
      // low lies in 256..511, where the next bit still depends on a later carry. It is counted as
      // outstanding and resolved by the next PutBit.
      e->low -= 256;
      ++e->outstanding;
    }
    e->range <<= 1;
    e->low <<= 1;
  }
}

}  // namespace

// Codes the bins from the given engine and context states and leaves both ready for the next call.
// ctx must hold the states from before the bins were priced, since the transitions are repeated
// here. Nothing is flushed, so the last bits may remain in low and outstanding.
void EncodeBins(Engine* e, Ctx ctx[SLOT_COUNT], const std::vector<Bin>& bins) {
  for (const Bin& b : bins) {
    if (b.slot < 0) {  // 9.3.4.4
      // Doubling low takes the place of halving the range, so the limits below are twice those of
      // RenormE.
      e->low <<= 1;
      if (b.value) e->low += e->range;
      if (e->low >= 1024) {
        PutBit(e, 1);
        e->low -= 1024;
      } else if (e->low < 512) {
        PutBit(e, 0);
      } else {
        e->low -= 512;
        ++e->outstanding;
      }
      continue;
    }
    Ctx& c = ctx[b.slot];  // 9.3.4.2
    const uint32_t r = REF_RANGE_LPS[c.state][(e->range >> 6) & 3];
    e->range -= r;
    if (b.value != c.mps) {
      // The LPS takes the upper part of the interval, above the reduced range.
      e->low += e->range;
      e->range = r;
      if (c.state == 0) c.mps = static_cast<uint8_t>(1 - c.mps);
      c.state = REF_TRANS_LPS[c.state];
    } else {
      c.state = REF_TRANS_MPS[c.state];
    }
    RenormE(e);
  }
}

void StartAnalysisSlice(EstimatorState* st, uint32_t firstMbAddr) {
  // The analysis contexts start from QP 26, whatever QP the slice is coded with.
  InitSlots(26, st->ctx);
  st->bins = st->lumaWholeBits = st->chromaWholeBits = 0;
  st->lumaFractionCarry = st->chromaFractionCarry = 0;
  st->lastMbQpDelta = 0;
  st->mbQp = 26;
  st->mbAddr = firstMbAddr;
}

// Prices the residual, applies the PCM limit and adds the result to two totals per array. Contexts
// advance even when PCM wins. Of the bin counts, st->bins receives the header and luma bins; the
// chroma bins go into the returned count alone.
MbEstimate EstimateMacroblock(EstimatorState* st, const MbInput& in, int32_t periodBits[32],
                              int32_t periodBins[32], Coverage* cov) {
  const bool field = in.mbaff && in.fieldMb;
  if (cov && field) cov->Hit(MB_FIELD);
  // The counters belong to one macroblock; the contexts and the two fraction carries are kept on
  // purpose.
  st->bins = st->lumaWholeBits = st->chromaWholeBits = 0;

  // Blocks in scan order.
  Block luma[4], dc[2], ac[8];
  int lumaMask = 0;
  const uint8_t* scan8 = sorvel_test::ColumnMajorScan8x8(field);
  for (int b = 0; b < 4; ++b) {
    luma[b] = {CAT_LUMA_8X8, field, {}};
    for (int k = 0; k < 64; ++k) {
      // The scan table maps a scan position to the column-major storage index.
      luma[b].coeff[k] = in.levels.luma[b][scan8[k]];
      if (luma[b].coeff[k]) lumaMask |= 1 << b;
    }
  }
  bool dcLevels[2] = {false, false}, acLevels[8] = {};
  for (int c = 0; c < 2; ++c) {
    dc[c] = {CAT_CHROMA_DC, field, {}};
    for (int k = 0; k < 4; ++k) {
      dc[c].coeff[k] = in.levels.chromaDc[4 * c + k];  // 2x2 arrangement: list index = raster
      dcLevels[c] = dcLevels[c] || dc[c].coeff[k];
    }
  }
  const uint8_t* scan4 = sorvel_test::ColumnMajorScan4x4(field);
  for (int k = 0; k < 8; ++k) {
    ac[k] = {CAT_CHROMA_AC, field, {}};
    // Position 0 is the DC, which travels in the separate DC list.
    for (int pos = 1; pos < 16; ++pos) {
      ac[k].coeff[pos] = in.levels.chromaAc[k][scan4[pos]];
      acLevels[k] = acLevels[k] || ac[k].coeff[pos];
    }
  }
  bool anyAc = false;
  for (bool a : acLevels) anyAc = anyAc || a;
  const int chroma = anyAc ? 2 : (dcLevels[0] || dcLevels[1]) ? 1 : 0;
  // Levels in luma blocks 0 and 2 with chroma DC but no AC give 16 + 5 = 21.
  const int cbp = 16 * chroma + lumaMask;
  if (cov) {
    if (cbp == 0) cov->Hit(MB_CBP_ZERO);
    if (chroma == 0 && lumaMask) cov->Hit(MB_LUMA_ONLY);
    if (chroma == 1) cov->Hit(lumaMask ? MB_CHROMA_DC_ONLY : MB_CHROMA_DC_ONLY_NO_LUMA);
    if (chroma == 2) cov->Hit(lumaMask ? MB_CHROMA_AC : MB_CHROMA_AC_NO_LUMA);
    if (chroma >= 1 && dcLevels[0] != dcLevels[1]) cov->Hit(MB_ONE_DC_LIST_EMPTY);
    if (chroma == 2) {
      for (bool a : acLevels) {
        if (!a) {
          cov->Hit(MB_EMPTY_AC_LIST_SKIPPED);
          break;
        }
      }
    }
  }

  // mb_type, transform_size_8x8_flag, four luma cbp bins, one or two chroma
  // cbp bins (mb_qp_delta and the modes are not counted).
  st->bins += cbp == 0 ? 7 : cbp < 16 ? 8 : 9;

  // PriceBlock needs a register, but its runs start from 510 by themselves, so sharing this one
  // cannot change a price.
  uint32_t unusedShadow = 510;
  Cost lumaCost = {0, 0, 0};
  for (int b = 0; b < 4; ++b) {
    if ((lumaMask >> b) & 1) PriceBlock(st->ctx, luma[b], &unusedShadow, &lumaCost, nullptr, cov);
  }
  st->lumaWholeBits += lumaCost.whole;
  st->lumaFractionCarry += lumaCost.fraction;
  st->bins += lumaCost.bins;

  // The chroma counter starts with its coded_block_flag bins.
  Cost chromaCost = {0, 0, static_cast<uint32_t>(cbp < 16 ? 0 : 2 + (chroma == 2 ? 8 : 0))};
  if (cbp >= 16) {
    for (int c = 0; c < 2; ++c) {
      if (dcLevels[c]) PriceBlock(st->ctx, dc[c], &unusedShadow, &chromaCost, nullptr, cov);
    }
  }
  if (chroma == 2) {
    for (int k = 0; k < 8; ++k) {
      if (acLevels[k]) PriceBlock(st->ctx, ac[k], &unusedShadow, &chromaCost, nullptr, cov);
    }
  }
  st->chromaWholeBits += chromaCost.whole;
  st->chromaFractionCarry += chromaCost.fraction;

  if (cov && st->lumaFractionCarry >= 512) cov->Hit(MB_LUMA_CARRY_WRAPS);
  if (cov && st->chromaFractionCarry >= 512) cov->Hit(MB_CHROMA_CARRY_WRAPS);
  if (cov && st->lumaFractionCarry >= 512 && st->chromaFractionCarry >= 512) cov->Hit(MB_BOTH_CARRIES_WRAP);
  // Luma and chroma carries are turned into whole bits separately: remainders of 300 and 300 add
  // no bit, though together they exceed 512. A luma carry of 700 adds 1 and keeps 188.
  const uint32_t E = st->lumaWholeBits + st->chromaWholeBits + st->lumaFractionCarry / 512 +
                     st->chromaFractionCarry / 512;
  st->lumaFractionCarry %= 512;
  st->chromaFractionCarry %= 512;

  MbEstimate out = {};
  out.priced = E;
  out.cbp = cbp;
  // The limit itself still counts as coded residual: 3532 is kept, 3533 becomes the fixed PCM
  // figures, while out.priced keeps E.
  const bool pcm = E > 3532;
  if (cov) {
    if (E == 3532) cov->Hit(MB_AT_THRESHOLD);
    if (E == 3533) cov->Hit(MB_ONE_ABOVE_THRESHOLD);
    if (E > 3533) cov->Hit(MB_FAR_ABOVE_THRESHOLD);
  }
  out.bits = pcm ? 3840 : static_cast<int32_t>(E);
  out.bins = pcm ? 15 : static_cast<int32_t>(st->bins + chromaCost.bins + 18);
  // Entries 0..19 collect by period, entries 20..28 by grid index, so the two groups do not
  // overlap.
  periodBits[in.period - 1] += out.bits;
  periodBins[in.period - 1] += out.bins;
  periodBits[20 + in.gridIndex] += out.bits;
  periodBins[20 + in.gridIndex] += out.bins;

  st->lastMbQpDelta = in.mbQpDelta;
  // Own cells of the neighbour grid (8 per row): luma 8x8 blocks, Cb AC, Cr
  // AC (block k of 2x2 per component at 32 + g), Cb DC, Cr DC.
  const int lumaCells[4] = {8, 9, 16, 17};
  for (int b = 0; b < 4; ++b) out.coeffContext[b] = in.grid[lumaCells[b]];
  for (int k = 0; k < 8; ++k) {
    // Maps block k to its cell: k = 6 is Cr, left column, lower row, so g = 0 + 8 + 4 = 12 and the
    // cell is 44.
    const int g = (k % 2) + 8 * ((k / 2) % 2) + 4 * (k / 4);
    out.coeffContext[4 + k] = in.grid[32 + g];
  }
  out.coeffContext[12] = in.grid[19];
  out.coeffContext[13] = in.grid[21];
  return out;
}

}  // namespace cabac_model
