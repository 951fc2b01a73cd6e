// Bit-cost model of the CABAC writers and estimators: integer costs in whole
// bits and 1/512-bit fractions, no floating point at run time.
#pragma once

#include <cstdint>

#include "state/cabac_state.h"

namespace sorvel {

struct CostCounter {
  uint32_t wholeBits;
  uint32_t fractionBits;  // 1/512 bit; the caller folds 512 into one bit
  uint32_t bins;
};

struct BinCost {
  uint16_t whole;
  uint16_t fraction;
  uint16_t nextState;
  uint16_t nextMps;
};

struct UnaryRunCostMps1 {
  uint16_t range;   // S after the run, 256..510
  uint16_t shifts;  // renormalisation shifts of the run
};

struct UnaryRunCostMps0 {
  uint16_t range;
  uint16_t shifts;
  uint16_t stateAfter;
  uint16_t mpsAfter;
};

// max(0, round(512 log2(510 / (256 + k)))), k = range - 256.
extern const uint16_t RANGE_FRACTION_COST[256];
// Index 63 * bin + 126 * valMPS + pStateIdx: round(512 * -log2 p) with
// p = rangeTabLPS[s][3] / 510 for an LPS, 1 - that for an MPS, and the
// H.264 9.3.3.2.1 transition.
extern const BinCost BIN_COST_TABLE[252];
// Index 13 * pStateIdx + n - 1: n one-bins from S = 510 (n = 1..13).
extern const UnaryRunCostMps1 UNARY_RUN_COST_MPS1[819];
extern const UnaryRunCostMps0 UNARY_RUN_COST_MPS0[819];

inline const BinCost& BinCostOf(uint32_t bin, uint32_t valMps, uint32_t state) {
  return BIN_COST_TABLE[63 * bin + 126 * valMps + state];
}

// A cost in one addend: whole bits from bit 40, 1/512-bit fractions from bit
// 16, bins in bits 0..15. A residual block has under 3000 bins (fractions
// under 2^21), so the fields never carry into each other.
constexpr int PACKED_COST_WHOLE_SHIFT = 40;
constexpr int PACKED_COST_FRACTION_SHIFT = 16;
constexpr uint64_t PACKED_COST_BINS_MASK = 0xFFFF;
constexpr uint64_t PACKED_COST_FIELD_MASK = 0xFFFFFF;

inline uint64_t PackCost(uint32_t whole, uint32_t fraction, uint32_t bins) {
  return static_cast<uint64_t>(whole) << PACKED_COST_WHOLE_SHIFT |
         static_cast<uint64_t>(fraction) << PACKED_COST_FRACTION_SHIFT | bins;
}

inline void AddPackedCost(uint64_t packed, CostCounter* cost) {
  cost->wholeBits += static_cast<uint32_t>(packed >> PACKED_COST_WHOLE_SHIFT);
  cost->fractionBits += static_cast<uint32_t>((packed >> PACKED_COST_FRACTION_SHIFT) & PACKED_COST_FIELD_MASK);
  cost->bins += static_cast<uint32_t>(packed & PACKED_COST_BINS_MASK);
}

// Everything one regular bin needs, in one 16-byte entry: its BIN_COST_TABLE
// cost and one bin packed, the context after it, its rangeTabLPS row and
// whether it is the LPS.
struct BinStep {
  uint64_t cost;
  uint8_t rangeLps[4];  // [(range >> 6) & 3]
  CabacContext next;
  uint8_t lps;
  uint8_t unused;
};

struct BinStepTable {
  BinStep entry[256];  // 128 * bin + 64 * valMPS + pStateIdx (pStateIdx 63 unused)
};

// Built at load time from BIN_COST_TABLE and the engine's range table.
extern const BinStepTable BIN_STEP_TABLE;

inline const BinStep& BinStepOf(uint32_t bin, CabacContext c) {
  return BIN_STEP_TABLE.entry[128 * bin + 64 * c.valMPS + c.pStateIdx];
}

}  // namespace sorvel
