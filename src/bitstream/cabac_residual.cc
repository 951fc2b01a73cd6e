#include "bitstream/cabac_residual.h"

#include <cstring>

#include "bitstream/cabac_engine.h"
#include "bitstream/cabac_engine_inline.h"
#include "bitstream/cabac_tables.h"
#include "bitstream/residual_scan.h"

namespace sorvel {

namespace {

struct ResidualCategory {
  int32_t firstPos, lastPos;      // scan positions p0..pEnd
  int32_t regionStart;            // category start inside a sig/last region
  const uint8_t* sigInc;          // by scan position
  const uint8_t* lastInc;
  int32_t bin0Slot, gt1Slot, gt1Max;
};

struct RunLevels {
  const int16_t* levels;
  const int16_t* runs;
  int32_t count;
};

ResidualCategory ChromaDcCategory() {
  return {0, 3, CTX_REGION_CHROMA_DC, CHROMA_AC_CTX_INC, CHROMA_AC_CTX_INC,
          CTX_ABS_BIN0_CHROMA_DC, CTX_ABS_GT1_CHROMA_DC, 3};
}

ResidualCategory ChromaAcCategory() {
  return {1, 15, CTX_REGION_CHROMA_AC, CHROMA_AC_CTX_INC, CHROMA_AC_CTX_INC,
          CTX_ABS_BIN0_CHROMA_AC, CTX_ABS_GT1_CHROMA_AC, 4};
}

ResidualCategory Luma8x8Category(int32_t fieldMb) {
  return {0, 63, 0, fieldMb ? SIG_CTX_INC_8X8_FIELD : SIG_CTX_INC_8X8_FRAME, LAST_CTX_INC_8X8,
          CTX_ABS_BIN0_LUMA, CTX_ABS_GT1_LUMA, 4};
}

inline int32_t Magnitude(int16_t level) { return level < 0 ? -static_cast<int32_t>(level) : level; }
inline int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }

// Visits the significance map in coding order: f(context, bin) per flag.
template <typename BinFn>
__attribute__((always_inline)) inline void WalkSignificanceMap(CabacContext* contexts, const ResidualCategory& cat,
                                                               int32_t fieldMb, const RunLevels& rl, BinFn f) {
  CabacContext* sig = contexts + (fieldMb ? CTX_SIG_FIELD : CTX_SIG_FRAME) + cat.regionStart;
  CabacContext* last = contexts + (fieldMb ? CTX_LAST_FIELD : CTX_LAST_FRAME) + cat.regionStart;
  const uint8_t* sigInc = cat.sigInc;
  const uint8_t* lastInc = cat.lastInc;
  const int32_t lastLevel = rl.count - 1;
  int32_t pos = cat.firstPos;
  for (int32_t i = 0; i < lastLevel; ++i) {
    for (int32_t z = rl.runs[i]; z > 0; --z, ++pos) f(sig + sigInc[pos], 0u);
    f(sig + sigInc[pos], 1u);
    f(last + lastInc[pos], 0u);
    ++pos;
  }
  for (int32_t z = rl.runs[lastLevel]; z > 0; --z, ++pos) f(sig + sigInc[pos], 0u);
  if (pos != cat.lastPos) {  // the last level on pEnd: its flags are inferred
    f(sig + sigInc[pos], 1u);
    f(last + lastInc[pos], 1u);
  }
}

using cabac_inline::CabacRegisters;

// The writers gather costs packed (PackCost) in a local addend.
inline uint64_t WholeBits(uint32_t n) { return static_cast<uint64_t>(n) << PACKED_COST_WHOLE_SHIFT; }
inline uint64_t FractionBits(uint32_t n) { return static_cast<uint64_t>(n) << PACKED_COST_FRACTION_SHIFT; }

template <typename E>
__attribute__((always_inline)) inline void EncodeZeroShadowInline(E& e, CabacContext* ctx, uint64_t* acc) {
  const uint32_t rLps = RANGE_TAB_LPS[ctx->pStateIdx][(e.shadowRange >> 6) & 3];
  uint32_t s = ctx->valMPS ? rLps : e.shadowRange - rLps;
  // s >= 6: the shifts that bring it to 256..510.
  const uint32_t shifts = s < 256 ? static_cast<uint32_t>(__builtin_clz(s)) - 23 : 0;
  e.shadowRange = s << shifts;
  *acc += WholeBits(shifts) + 1;
  cabac_inline::EncodeDecisionInline(e, 0, ctx);
}

// 0-th order Exp-Golomb bypass bins of value: k ones, a zero, k bits.
template <typename E>
__attribute__((always_inline)) inline uint32_t EncodeExpGolombBins(E& e, uint32_t value) {
  uint32_t k = 0;
  while (value >= (1u << k)) {
    cabac_inline::EncodeBypassInline(e, 1);
    value -= 1u << k;
    ++k;
  }
  cabac_inline::EncodeBypassInline(e, 0);
  for (uint32_t j = k; j-- > 0;) cabac_inline::EncodeBypassInline(e, (value >> j) & 1);
  return 2 * k + 1;
}

template <typename E>
__attribute__((always_inline)) inline void EncodeExpGolombSuffixInline(E& e, uint32_t value, uint64_t* acc) {
  *acc += FractionBits(RANGE_FRACTION_COST[e.shadowRange - 256]);
  e.shadowRange = 510;
  const uint32_t bins = EncodeExpGolombBins(e, value);
  *acc += WholeBits(bins) + bins;
}

template <typename E>
__attribute__((always_inline)) inline void EncodeAbsLevelInline(E& e, uint32_t value, CabacContext* ctx,
                                                                uint64_t* acc) {
  if (value == 0) {
    cabac_inline::EncodeDecisionPackedInline(e, 0, ctx, acc);
    return;
  }
  // The run of one-bins is priced by one table entry simulated from a
  // shadow range of 510; the fraction is settled once after the run.
  const uint32_t u = value < 13 ? value : 13;
  const uint32_t index = 13 * ctx->pStateIdx + u - 1;
  if (ctx->valMPS) {
    *acc += WholeBits(UNARY_RUN_COST_MPS1[index].shifts);
    e.shadowRange = UNARY_RUN_COST_MPS1[index].range;
  } else {
    *acc += WholeBits(UNARY_RUN_COST_MPS0[index].shifts);
    e.shadowRange = UNARY_RUN_COST_MPS0[index].range;
  }
  cabac_inline::EncodeOnesInline(e, u, ctx);
  *acc += u;
  if (value <= 12) {
    EncodeZeroShadowInline(e, ctx, acc);
    *acc += FractionBits(RANGE_FRACTION_COST[e.shadowRange - 256]);
    // shadowRange goes back to 510 after every settlement of its fraction
    // cost, here as after the Exp-Golomb suffix: every run is priced from 510.
    e.shadowRange = 510;
  } else {
    EncodeExpGolombSuffixInline(e, value - 13, acc);
  }
}

// The block's bins on the registers e; returns their packed cost, the sign
// bins included.
template <typename E>
__attribute__((always_inline)) inline uint64_t EncodeResidualBins(E& e, CabacContext* ctx, int32_t fieldMb,
                                                                  const ResidualCategory& cat,
                                                                  const RunLevels& rl) {
  uint64_t acc = 0;
  WalkSignificanceMap(ctx, cat, fieldMb, rl, [&](CabacContext* c, uint32_t bin) __attribute__((always_inline)) {
    cabac_inline::EncodeDecisionPackedInline(e, bin, c, &acc);
  });

  CabacContext* bin0 = ctx + cat.bin0Slot;
  CabacContext* gt1 = ctx + cat.gt1Slot;
  int32_t c1 = 1, numGt1 = 0;
  for (int32_t i = rl.count - 1; i >= 0; --i) {
    const int32_t a = Magnitude(rl.levels[i]);
    cabac_inline::EncodeDecisionPackedInline(e, a > 1, bin0 + Min(c1, 4), &acc);
    if (a == 1) {
      if (c1) c1++;
    } else {
      EncodeAbsLevelInline(e, static_cast<uint32_t>(a - 2), gt1 + Min(numGt1, cat.gt1Max), &acc);
      numGt1++;
      c1 = 0;
    }
    cabac_inline::EncodeBypassInline(e, rl.levels[i] < 0);
  }
  // The signs: one bypass bin of one bit each.
  const uint32_t signs = static_cast<uint32_t>(rl.count);
  return acc + WholeBits(signs) + signs;
}

// Blocks after the first bit of the slice data (nearly all) run on locals;
// the bin count is settled once from the block's counter.
__attribute__((always_inline)) inline uint64_t EncodeResidualOnRegisters(CabacEncoder* ce, int32_t fieldMb,
                                                                         const ResidualCategory& cat,
                                                                         const RunLevels& rl) {
  CabacRegisters r = cabac_inline::LoadRegisters(ce);
  const uint64_t packed = EncodeResidualBins(r, ce->contexts, fieldMb, cat, rl);
  cabac_inline::StoreRegisters(r, ce);
  ce->binsCoded += static_cast<uint32_t>(packed & PACKED_COST_BINS_MASK);
  return packed;
}

// The rare blocks before it, one copy for every category.
__attribute__((noinline)) uint64_t EncodeResidualOnEncoder(CabacEncoder* ce, int32_t fieldMb,
                                                           const ResidualCategory& cat, const RunLevels& rl) {
  return EncodeResidualBins(*ce, ce->contexts, fieldMb, cat, rl);  // every bin counts itself
}

__attribute__((always_inline)) inline void EncodeResidualBlock(CabacEncoder* ce, int32_t fieldMb,
                                                               const ResidualCategory& cat, const RunLevels& rl,
                                                               CostCounter* cost) {
  const uint64_t packed = __builtin_expect(ce->firstBitFlag == 0, 1)
                              ? EncodeResidualOnRegisters(ce, fieldMb, cat, rl)
                              : EncodeResidualOnEncoder(ce, fieldMb, cat, rl);
  AddPackedCost(packed, cost);
}

inline void PriceBin(CabacContext* ctx, uint32_t bin, uint64_t* acc) {
  const BinStep& e = BinStepOf(bin, *ctx);
  *acc += e.cost;
  *ctx = e.next;
}

inline uint32_t ExpGolombBins(uint32_t value) {
  // k = floor(log2(value + 1)): the prefix ones take away 2^k - 1.
  const uint32_t k = 31 - static_cast<uint32_t>(__builtin_clz(value + 1));
  return 2 * k + 1;
}

// Prices coeff_abs_level_minus1 after bin 0 (value = magnitude - 2) on a
// local shadow range, as EncodeAbsLevelCost does through the engine.
inline void PriceAbsLevel(uint32_t value, CabacContext* ctx, uint64_t* acc) {
  if (value == 0) {
    PriceBin(ctx, 0, acc);
    return;
  }
  const uint32_t u = value < 13 ? value : 13;
  uint32_t state = ctx->pStateIdx;
  uint32_t mps = ctx->valMPS;
  const uint32_t index = 13 * state + u - 1;
  uint32_t s;
  if (mps) {
    const UnaryRunCostMps1& e = UNARY_RUN_COST_MPS1[index];
    *acc += WholeBits(e.shifts);
    s = e.range;
    state = state + u < 62 ? state + u : 62;
  } else {
    const UnaryRunCostMps0& e = UNARY_RUN_COST_MPS0[index];
    *acc += WholeBits(e.shifts);
    s = e.range;
    state = e.stateAfter;
    mps = e.mpsAfter;
  }
  *acc += u;
  if (value <= 12) {
    // Closing bin 0 on the shadow range.
    const uint32_t rLps = RANGE_TAB_LPS[state][(s >> 6) & 3];
    if (mps) {
      s = rLps;
      if (state == 0) mps = 0;
      state = TRANS_IDX_LPS[state];
    } else {
      s -= rLps;
      if (state < 62) state++;
    }
    // s >= 6: the shifts that bring it to 256..510.
    const uint32_t shifts = s < 256 ? static_cast<uint32_t>(__builtin_clz(s)) - 23 : 0;
    s <<= shifts;
    *acc += WholeBits(shifts) + FractionBits(RANGE_FRACTION_COST[s - 256]) + 1;
  } else {
    const uint32_t n = ExpGolombBins(value - 13);
    *acc += FractionBits(RANGE_FRACTION_COST[s - 256]) + WholeBits(n) + n;
  }
  ctx->pStateIdx = static_cast<uint8_t>(state);
  ctx->valMPS = static_cast<uint8_t>(mps);
}

__attribute__((always_inline)) inline void PriceResidualBlock(CabacEncoder* ce, int32_t fieldMb,
                                                              const ResidualCategory& cat, const RunLevels& rl,
                                                              CostCounter* cost) {
  CabacContext* ctx = ce->contexts;
  uint64_t acc = 0;
  WalkSignificanceMap(ctx, cat, fieldMb, rl, [&](CabacContext* c, uint32_t bin) __attribute__((always_inline)) { PriceBin(c, bin, &acc); });

  CabacContext* bin0 = ctx + cat.bin0Slot;
  CabacContext* gt1 = ctx + cat.gt1Slot;
  int32_t c1 = 1, numGt1 = 0;
  for (int32_t i = rl.count - 1; i >= 0; --i) {
    const int32_t a = Magnitude(rl.levels[i]);
    PriceBin(bin0 + Min(c1, 4), a > 1, &acc);
    if (a == 1) {
      if (c1) c1++;
    } else {
      PriceAbsLevel(static_cast<uint32_t>(a - 2), gt1 + Min(numGt1, cat.gt1Max), &acc);
      numGt1++;
      c1 = 0;
    }
  }
  // The signs: one bypass bin of one bit each.
  const uint32_t signs = static_cast<uint32_t>(rl.count);
  AddPackedCost(acc + WholeBits(signs) + signs, cost);
}

RunLevels OfList(const ChromaDcRunList* list) { return {*list, *list + 4, LevelCount(list)}; }
RunLevels OfList(const ChromaAcRunList* list) { return {*list, *list + 16, LevelCount(list)}; }
RunLevels OfList(const LevelRunList* list) { return {*list, *list + 64, LevelCount(list)}; }

// Bit 15 of every 16-bit lane of levels[0..3] that is nonzero.
inline uint64_t NonzeroLanes(const int16_t* levels) {
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "levels[0] is the low lane");
  uint64_t w;
  std::memcpy(&w, levels, sizeof(w));
  constexpr uint64_t LOW15 = 0x7FFF7FFF7FFF7FFFull;
  return (((w & LOW15) + LOW15) | w) & ~LOW15;
}

// Bit i set when levels[i] != 0, i = 0..3: the multiply gathers the four
// lane bits (15, 31, 47, 63) into bits 60..63 without carries between them.
inline uint32_t NonzeroMask4(const int16_t* levels) {
  return static_cast<uint32_t>((NonzeroLanes(levels) * 0x0000200040008001ull) >> 60);
}

// The nonzero levels of a 4x4 block as 16 bits in the order of
// PermutedBit: lane k of word j (level 4j + k) lands on bit
// 8 (k >> 1) + 4 (k & 1) + 3 - j.
inline uint32_t NonzeroMask16Permuted(const int16_t* levels) {
  uint64_t c = NonzeroLanes(levels) | NonzeroLanes(levels + 4) >> 1 | NonzeroLanes(levels + 8) >> 2 |
               NonzeroLanes(levels + 12) >> 3;       // lane k: bits 12..15
  c = (c >> 12) & 0x000F000F000F000Full;             // lane k: bits 16k .. 16k + 3
  c = (c | c >> 12) & 0x000000FF000000FFull;         // lanes 0, 1 and 2, 3 side by side
  return static_cast<uint32_t>((c | c >> 24) & 0xFFFF);
}

constexpr int32_t PermutedBit(int32_t raster) {
  const int32_t j = raster >> 2, k = raster & 3;
  return 8 * (k >> 1) + 4 * (k & 1) + 3 - j;
}

// Permuted nonzero mask (one byte at a time) to scan-position mask.
struct ScanMaskTable {
  uint16_t low[256];   // bits 0..7 of the permuted mask
  uint16_t high[256];  // bits 8..15
};

constexpr ScanMaskTable MakeScanMaskTable(const uint8_t* scan) {
  ScanMaskTable t{};
  for (int32_t pos = 0; pos < 16; ++pos) {
    const int32_t b = PermutedBit(scan[pos]);
    for (int32_t m = 0; m < 256; ++m) {
      if (b < 8 && ((m >> b) & 1)) t.low[m] = static_cast<uint16_t>(t.low[m] | (1 << pos));
      if (b >= 8 && ((m >> (b - 8)) & 1)) t.high[m] = static_cast<uint16_t>(t.high[m] | (1 << pos));
    }
  }
  return t;
}

constexpr ScanMaskTable SCAN_MASK_4X4[2] = {MakeScanMaskTable(ZIGZAG_4X4_FRAME), MakeScanMaskTable(ZIGZAG_4X4_FIELD)};

}  // namespace

uint32_t EncodeExpGolombSuffixCost(CabacEncoder* ce, uint32_t value, CostCounter* cost) {
  uint64_t packed = 0;
  EncodeExpGolombSuffixInline(*ce, value, &packed);
  AddPackedCost(packed, cost);
  return 254;
}

void EncodeAbsLevelCost(CabacEncoder* ce, uint32_t value, CabacContext* ctx, CostCounter* cost) {
  uint64_t packed = 0;
  EncodeAbsLevelInline(*ce, value, ctx, &packed);
  AddPackedCost(packed, cost);
}

void EncodeChromaDcResidualCabac(CabacEncoder* ce, int32_t fieldMb, const ChromaDcRunList* list,
                                 CostCounter* cost) {
  EncodeResidualBlock(ce, fieldMb, ChromaDcCategory(), OfList(list), cost);
}

void EncodeChromaAcResidualCabac(CabacEncoder* ce, int32_t fieldMb, const ChromaAcRunList* list,
                                 CostCounter* cost) {
  EncodeResidualBlock(ce, fieldMb, ChromaAcCategory(), OfList(list), cost);
}

void EncodeLuma8x8ResidualCabac(CabacEncoder* ce, int32_t fieldMb, const LevelRunList* list,
                                CostCounter* cost) {
  EncodeResidualBlock(ce, fieldMb, Luma8x8Category(fieldMb), OfList(list), cost);
}

CodedBlock EncodeChromaDcBins(CabacRegisters r, CabacContext* contexts, int32_t fieldMb,
                              const ChromaDcRunList* list) {
  const uint64_t packed = EncodeResidualBins(r, contexts, fieldMb, ChromaDcCategory(), OfList(list));
  return {r, packed};
}

CodedBlock EncodeChromaAcBins(CabacRegisters r, CabacContext* contexts, int32_t fieldMb,
                              const ChromaAcRunList* list) {
  const uint64_t packed = EncodeResidualBins(r, contexts, fieldMb, ChromaAcCategory(), OfList(list));
  return {r, packed};
}

CodedBlock EncodeLuma8x8Bins(CabacRegisters r, CabacContext* contexts, int32_t fieldMb, const LevelRunList* list) {
  const uint64_t packed = EncodeResidualBins(r, contexts, fieldMb, Luma8x8Category(fieldMb), OfList(list));
  return {r, packed};
}

void EstimateChromaDcBitsCabac(CabacEncoder* ce, int32_t fieldMb, const ChromaDcRunList* list,
                               CostCounter* cost) {
  PriceResidualBlock(ce, fieldMb, ChromaDcCategory(), OfList(list), cost);
}

void EstimateChromaAcBitsCabac(CabacEncoder* ce, int32_t fieldMb, const ChromaAcRunList* list,
                               CostCounter* cost) {
  PriceResidualBlock(ce, fieldMb, ChromaAcCategory(), OfList(list), cost);
}

void EstimateLuma8x8BitsCabac(CabacEncoder* ce, int32_t fieldMb, const LevelRunList* list,
                              CostCounter* cost) {
  PriceResidualBlock(ce, fieldMb, Luma8x8Category(fieldMb), OfList(list), cost);
}

int32_t BuildChromaRunLevels(const FrameEncoder* fe, ChromaDcRunList dc[2], ChromaAcRunList ac[8]) {
  // A mask of the nonzero positions first (no branches on the levels), then
  // one step per level.
  int32_t anyDc = 0, anyAc = 0;
  for (int32_t c = 0; c < 2; ++c) {
    const int16_t* levels = fe->chromaDcLevels + 4 * c;
    int16_t* out = dc[c];
    uint32_t mask = NonzeroMask4(levels);
    int32_t n = 0, next = 0;  // next: the position after the previous level
    for (; mask; mask &= mask - 1, ++n) {
      const int32_t i = __builtin_ctz(mask);
      out[n] = levels[i];
      out[4 + n] = static_cast<int16_t>(i - next);
      next = i + 1;
    }
    if (n < 4) out[7] = static_cast<int16_t>(~n);
    anyDc |= n;
  }
  const int32_t field = (fe->mbaff && fe->currentMb.fieldMb) ? 1 : 0;
  const uint8_t* scan = field ? ZIGZAG_4X4_FIELD : ZIGZAG_4X4_FRAME;
  const ScanMaskTable& table = SCAN_MASK_4X4[field];
  for (int32_t k = 0; k < 8; ++k) {
    int16_t* out = ac[k];
    const int16_t* levels = fe->chromaAcLevels[k];
    const uint32_t nonzero = NonzeroMask16Permuted(levels);
    // Scan positions 1..15; the DC of position 0 is coded apart.
    uint32_t mask = (table.low[nonzero & 255] | table.high[nonzero >> 8]) & 0xFFFEu;
    int32_t n = 0, next = 1;
    for (; mask; mask &= mask - 1, ++n) {
      const int32_t pos = __builtin_ctz(mask);
      out[n] = levels[scan[pos]];
      out[16 + n] = static_cast<int16_t>(pos - next);
      next = pos + 1;
    }
    out[15] = static_cast<int16_t>(n);
    anyAc |= n;
  }
  return anyAc ? 2 : (anyDc ? 1 : 0);
}

}  // namespace sorvel
