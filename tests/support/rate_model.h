// Test-side models of the rate control, written from its definition and
// independent of the library: the picture QP choice that ends the analysis
// pass. Every model counts the branches it takes (a BranchHits per model), so
// a test can show that its inputs reached each of them.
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

#define SORVEL_BRANCH_ENUM(name) name,
enum PictureQpBranch { SORVEL_PICTURE_QP_BRANCHES(SORVEL_BRANCH_ENUM) PICTURE_QP_BRANCH_COUNT };
#undef SORVEL_BRANCH_ENUM

extern const char* const PICTURE_QP_BRANCH_NAMES[PICTURE_QP_BRANCH_COUNT];

template <int N>
struct BranchHits {
  uint32_t count[N] = {};
  void Hit(int branch) { ++count[branch]; }
};
using PictureQpHits = BranchHits<PICTURE_QP_BRANCH_COUNT>;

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

}  // namespace sorvel_test
