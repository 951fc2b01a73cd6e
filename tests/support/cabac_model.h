// Test-side model of the CABAC bit pricing of the 4:2:0 modes, written from
// H.264 clause 9.3 and the cost rules of this encoder, independently of the
// library: the standard's tables of h264_cabac_tables.h, every cost table
// computed from its rule, every bin priced one at a time (regular bins by
// -log2 of their probability, unary runs and their closing bin on a simulated
// shadow range), ctxIdx derived as in 9.3.3.1.3 and mapped to the library's
// 288 context slots, so that states compare slot by slot. Also the arithmetic
// encoder of 9.3.4 (bit by bit), the analysis-pass macroblock estimate and its
// slice start.
//
// Each model records which of its branches it took (Coverage), so that a test
// can show that its inputs reached all of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cabac_model {

constexpr int SLOT_COUNT = 288;

struct Ctx {
  uint8_t state;  // pStateIdx 0..62
  uint8_t mps;    // valMPS
};

// Whole bits, 1/512-bit fractions and bins, as the library counts them.
struct Cost {
  uint32_t whole, fraction, bins;
};

// Branches of the models. The residual ones count per ctxBlockCat where the
// category changes the rule.
enum Branch {
  SIG_FLAG_ZERO,
  SIG_FLAG_ONE_NOT_LAST,
  SIG_FLAG_ONE_LAST,
  LAST_LEVEL_ON_FINAL_POSITION,   // its flags inferred
  ONLY_LEVEL_ON_FINAL_POSITION,   // every coded significance flag is 0
  FIELD_MAPS,
  LEVEL_ONE,
  LEVEL_TWO,
  LEVEL_THREE,
  LEVEL_FOURTEEN,                 // the longest run with a closing bin
  LEVEL_FIFTEEN,                  // 13 ones, Exp-Golomb suffix of 0
  LEVEL_SUFFIX_LONG,              // Exp-Golomb suffix with k >= 1
  LEVEL_SUFFIX_K8,                // k >= 8
  BIN0_INC_4_SATURATED,           // five or more ones before the first level above 1
  BIN0_INC_0,                     // after a level above 1
  GT1_INC_SATURATED_CAT4,         // numDecodAbsLevelGt1 >= 4 in a chroma AC block
  GT1_INC_SATURATED_CAT5,
  GT1_INC_3_CAT3,                 // the highest increment a chroma DC block reaches
  RUN_ON_MPS1,
  RUN_ON_MPS0,
  RUN_FLIPS_MPS,                  // an LPS one-bin at state 0 inside the run
  RUN_REACHES_STATE_62,
  CLOSING_BIN_LPS,
  CLOSING_BIN_MPS,
  CLOSING_BIN_FLIPS_MPS,
  CLOSING_NO_SHIFT,
  CLOSING_SHIFTS,
  CLOSING_QUARTER_0,              // (shadowRange >> 6) & 3 before the closing bin
  CLOSING_QUARTER_1,
  CLOSING_QUARTER_2,
  CLOSING_QUARTER_3,
  SETTLED_AT_510,                 // a settlement whose fraction cost is 0
  SIGN_NEGATIVE,
  SIGN_POSITIVE,
  // Estimator.
  MB_CBP_ZERO,
  MB_LUMA_ONLY,
  MB_CHROMA_DC_ONLY,              // chroma 1 with luma
  MB_CHROMA_DC_ONLY_NO_LUMA,      // cbp 16
  MB_CHROMA_AC,
  MB_CHROMA_AC_NO_LUMA,
  MB_ONE_DC_LIST_EMPTY,           // chroma >= 1 with one component without DC levels
  MB_EMPTY_AC_LIST_SKIPPED,       // chroma 2 with an AC block without levels
  MB_FIELD,
  MB_LUMA_CARRY_WRAPS,            // the luma carry passes 512
  MB_CHROMA_CARRY_WRAPS,
  MB_BOTH_CARRIES_WRAP,
  MB_AT_THRESHOLD,                // exactly 3532 bits
  MB_ONE_ABOVE_THRESHOLD,         // exactly 3533 bits
  MB_FAR_ABOVE_THRESHOLD,
  BRANCH_COUNT
};

struct Coverage {
  uint64_t hits[BRANCH_COUNT] = {};
  // Regular bins priced, by [bin][valMPS][pStateIdx].
  bool binPriced[2][2][63] = {};
  // Unary runs, by [valMPS before][pStateIdx before][length - 1].
  bool run[2][63][13] = {};
  void Hit(Branch b) { ++hits[b]; }
  // Names of the branches never taken among first..last.
  std::string Missing(Branch first, Branch last) const;
};

// ctxIdx served by a context slot, -1 for slots that serve none.
int CtxIdxOfSlot(int slot);
// Slot of a ctxIdx (the inverse for the slots a writer reads), -1 if none.
int SlotOfCtxIdx(int ctxIdx);
// H.264 9.3.1.1 for every slot from the I-slice (m, n) of its ctxIdx, (0, 64)
// for slots that serve none; slots 284..287 zero.
void InitSlots(int qp, Ctx out[SLOT_COUNT]);

// Cost rules: round(512 * -log2 p) of a regular bin (p from rangeTabLPS at the
// top range quarter), and max(0, round(512 * log2(510 / range))).
uint32_t BinCost(int bin, Ctx c);
uint32_t RangeFractionCost(uint32_t range);

// One bin as a writer codes it: slot -1 is a bypass bin.
struct Bin {
  int16_t slot;
  uint8_t value;
};

enum Category { CAT_CHROMA_DC = 3, CAT_CHROMA_AC = 4, CAT_LUMA_8X8 = 5 };

// A residual block: coefficients by scan position. Chroma DC uses positions
// 0..3, chroma AC 1..15 (coeff[0] is ignored), luma 0..63. At least one level.
struct Block {
  Category cat;
  bool field;  // field significance and last contexts
  int16_t coeff[64];
};

// Prices one block bin by bin and advances ctx. shadowRange is the writer's
// register: on return 510 when the block settled a unary run, else as given.
// bins (optional) receives the bins in coding order.
void PriceBlock(Ctx ctx[SLOT_COUNT], const Block& block, uint32_t* shadowRange, Cost* cost,
                std::vector<Bin>* bins, Coverage* cov);
// coeff_abs_level_minus1 after its first bin, value = magnitude - 2, on the
// context slot given for bins 1..13.
void PriceLevelSuffix(Ctx ctx[SLOT_COUNT], int slot, uint32_t value, uint32_t* shadowRange, Cost* cost,
                      std::vector<Bin>* bins, Coverage* cov);
// Settles shadowRange, then value as 0-th order Exp-Golomb bypass bins.
void PriceExpGolombSuffix(uint32_t value, uint32_t* shadowRange, Cost* cost, std::vector<Bin>* bins,
                          Coverage* cov);

// The arithmetic encoder of 9.3.4.2 to 9.3.4.4, bit by bit.
struct Engine {
  uint32_t low, range, outstanding;
  bool firstBit;
  std::vector<uint8_t> bits;  // PutBit output after the dropped first bit
};
void EncodeBins(Engine* e, Ctx ctx[SLOT_COUNT], const std::vector<Bin>& bins);

// The analysis-pass estimate of one 4:2:0 macroblock. Levels in the
// encoder's storage: luma 8x8 and chroma 4x4 blocks column by column (index
// 8x + y, 4x + y), chroma DC 2x2 in raster order, Cb then Cr; chroma AC blocks
// Cb 0..3 then Cr 0..3, raster order within a component.
struct MbLevels {
  int16_t luma[4][64];
  int16_t chromaAc[8][16];
  int16_t chromaDc[8];
};

struct MbInput {
  MbLevels levels;
  bool mbaff, fieldMb;
  int32_t mbQpDelta;
  uint8_t grid[80];  // neighbourCoeffContext
  int32_t gridIndex;  // 0..8
  int32_t period;     // 1..20
};

// What the estimator keeps between macroblocks of a slice.
struct EstimatorState {
  Ctx ctx[SLOT_COUNT];
  uint32_t bins, lumaWholeBits, chromaWholeBits, lumaFractionCarry, chromaFractionCarry;
  int32_t lastMbQpDelta;
  int32_t mbQp;
  uint32_t mbAddr;
};

struct MbEstimate {
  uint32_t priced;  // E, the residual price in whole bits
  int32_t cbp;
  int32_t bits, bins;
  uint8_t coeffContext[14];
};

// The state at an analysis slice start.
void StartAnalysisSlice(EstimatorState* st, uint32_t firstMbAddr);
// Estimates one macroblock, adding it to periodBits and periodBins.
MbEstimate EstimateMacroblock(EstimatorState* st, const MbInput& in, int32_t periodBits[32],
                              int32_t periodBins[32], Coverage* cov);

}  // namespace cabac_model
