// Test-side models of the rate control, written from its definition and
// independent of the library: the picture QP choice that ends the analysis
// pass and the slice-QP update of the encode pass. Every model counts the
// branches it takes (a BranchHits per model), so a test can show that its
// inputs reached each of them.
#pragma once

#include <cstdint>

namespace sorvel_test {

// One canonical format mode as the rate control sees it.
struct RateMode {
  uint32_t canonicalMode;
  bool cabac;
  uint32_t picSizeInMbs;
  uint32_t targetBits;
};
constexpr int RATE_MODE_COUNT = 18;
extern const RateMode RATE_MODES[RATE_MODE_COUNT];

// The analysis grid QPs: 9 in CABAC modes, 12 in CAVLC modes.
const int32_t* ModelQpGrid(bool cabac, int* count);

// Picture bin budget and per-grid bin target of a CABAC canonical mode.
int32_t ModelPictureBinBudget(uint32_t canonicalMode);
int32_t ModelGridBinTarget(uint32_t canonicalMode);  // -1 outside the CABAC modes

#define SORVEL_PICTURE_QP_BRANCHES(X)                                                          \
  X(BitWalkNotRun) X(BitWalkEndsOnGridPoint) X(BitWalkEndsBetweenGridPoints) X(BitWalkExhausted) \
  X(BitEstimateExactlyAtTarget) X(BinWalkNotRun) X(BinWalkEndsOnGridPoint)                    \
  X(BinWalkEndsBetweenGridPoints) X(BinWalkExhausted) X(BinEstimateExactlyAtTarget)           \
  X(CavlcNeighbourNearer) X(CavlcNeighbourTie) X(CavlcNeighbourFarther)                       \
  X(CabacBinNeighbourNearer) X(CabacBinNeighbourTie) X(CabacBinNeighbourFarther)              \
  X(NeighbourClampedTo51) X(CabacBitQpLarger) X(CabacBinQpLarger) X(CabacQpsEqual)            \
  X(NegativeQpRaisedToZero) X(SlopeAtFirstStep) X(SlopeAfterNonPositiveSteps)                 \
  X(SlopeAtLastGridPoint) X(NoPositiveSlope) X(QpIs51) X(DivisorOfNextInterval)               \
  X(DivisorOfLastInterval) X(SlopeBelowLowest) X(SlopeExactlyLowest) X(SlopeAboveLowest)      \
  X(ShareExactlyAtLimit) X(ShareAboveLimit) X(C17ExactlyAtLimit) X(C17AboveLimit)             \
  X(MarginOnlyFromShare) X(MarginOnlyFromAtMax) X(MarginOnlyFromC17) X(MarginOnlyFromSlope)   \
  X(MarginClampedTo51) X(NoMarginAt12OrAbove) X(Remap0) X(Remap1) X(Remap2) X(Remap3)         \
  X(Remap4) X(Remap5) X(Remap6) X(Remap7) X(Remap8) X(Remap9) X(Remap10) X(Remap11)           \
  X(BinBudgetsMode1) X(BinBudgetsMode2) X(BinBudgetsMode3) X(BinBudgetsMode4)                 \
  X(BinBudgetsMode8) X(BinBudgetsMode9) X(CavlcOverhead)

#define SORVEL_SLICE_QP_BRANCHES(X)                                                             \
  X(FirstPeriodKeepsSliceQp) X(SliceQpTakesNext) X(EvenPeriodCarries) X(Period18Decides)        \
  X(OddPeriodDecides) X(LastMacroblockReturns) X(BitsCounterAbove2To31) X(BinsCounterAbove2To31) \
  X(UsedAbove100) X(UsedExactly100) X(UsedBetween10And100) X(UsedExactly10) X(UsedBelow10)      \
  X(OverRulePositive) X(OverRuleNotPositive) X(OverRuleExactlyZero) X(SlopeRulePositive)        \
  X(SlopeRuleNotPositive) X(SlopeRuleExactlyZero) X(QuotientAboveInt32) X(SumAboveInt32)        \
  X(BinsWithinBudget) X(BinsExactlyAtBudget) X(BinStep1) X(BinStep2) X(BinStep3) X(BinStep4)    \
  X(BinExcessExactly20) X(BinExcessExactly40) X(BinExcessExactly80) X(BinStepRaisesQp)          \
  X(LimitedToCurPlus6) X(RaisedToCur) X(LimitedTo51) X(WithinLimits) X(CavlcIgnoresBins)

#define SORVEL_BRANCH_ENUM(name) name,
enum PictureQpBranch { SORVEL_PICTURE_QP_BRANCHES(SORVEL_BRANCH_ENUM) PICTURE_QP_BRANCH_COUNT };
enum SliceQpBranch { SORVEL_SLICE_QP_BRANCHES(SORVEL_BRANCH_ENUM) SLICE_QP_BRANCH_COUNT };
#undef SORVEL_BRANCH_ENUM

extern const char* const PICTURE_QP_BRANCH_NAMES[PICTURE_QP_BRANCH_COUNT];
extern const char* const SLICE_QP_BRANCH_NAMES[SLICE_QP_BRANCH_COUNT];

template <int N>
struct BranchHits {
  uint32_t count[N] = {};
  void Hit(int branch) { ++count[branch]; }
};
using PictureQpHits = BranchHits<PICTURE_QP_BRANCH_COUNT>;
using SliceQpHits = BranchHits<SLICE_QP_BRANCH_COUNT>;

struct PictureQpModelResult {
  int32_t pictureQp;
  uint32_t pictureQpAtMax;
  double rateSlope;
  int32_t periodBitTargets[20];
  int32_t periodBinBudgets[20];  // CABAC modes only
};

// The picture QP choice. periodBits and periodBins (entries 0..19 per rate
// period, 20.. per grid index) are modified in place as the library does;
// periodBins is left alone in CAVLC modes. Sums are estimates, so they are
// expected to be non-negative and below 2^24: every int32 step then stays in
// range, as it does for the sums of a real picture.
PictureQpModelResult ModelChoosePictureQp(const RateMode& mode, int32_t periodBits[32], int32_t periodBins[32],
                                          PictureQpHits* hits);

// What the slice-QP update reads and writes.
struct SliceQpState {
  bool cabac;
  uint32_t picSizeInMbs;
  uint32_t targetBits;
  uint32_t mbAddr;
  int32_t sliceQp;  // 0..51, as are nextSliceQp and the picture QP
  int32_t nextSliceQp;
  uint32_t pictureQpAtMax;
  double rateSlope;
  int32_t periodBitTargets[20];
  int32_t periodBinBudgets[20];
};

// The slice-QP update at the end of period p (1..20) with the pass's bit and
// bin counters. Counters of 2^31 and above never occur in a pass (it stops
// at the first slice that overflows the access unit, a few million bits);
// the model defines them all the same: the bit counter is read as int32, so
// such a count is negative, below 10 % and leaves the QP alone, while the
// bin counter is compared as the unsigned count it is, so it is over any
// budget. Differences and products are formed wide enough to be exact, and
// the quotients of the rules, clamped to the int32 range (NaN to 0), are
// added to q0 with the sum clamped again, before the limits to cur .. 51.
void ModelUpdateSliceQp(SliceQpState* state, int32_t period, int32_t pictureQp, const uint32_t stats[2],
                        SliceQpHits* hits);

}  // namespace sorvel_test
