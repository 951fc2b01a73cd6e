// Bit-cost model of the CABAC writers and estimators: integer costs in whole
// bits and 1/512-bit fractions, no floating point at run time.
#pragma once

#include <cstdint>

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

}  // namespace sorvel
