/*
 * Recomputes the rate control's two QP decisions. ModelChoosePictureQp adds a fixed overhead to
 * the per-period and per-grid sums, derives cumulative bit targets and bin budgets, walks down
 * from QP 51 until the estimates reach their targets, and then adjusts the QP by slope and risk.
 * Its targets, budgets, slope and at-maximum flag have counterparts in SliceQpState, which
 * ModelUpdateSliceQp reads. That update expects its periods in ascending order, because from
 * period 2 on a call first takes over the QP left by the call before it.
 */
#include "support/rate_model.h"

#include <cmath>

namespace sorvel_test {

// The header builds the enumerators from the same list macros, so a name's index equals its branch
// value.
#define SORVEL_BRANCH_NAME(name) #name,
const char* const PICTURE_QP_BRANCH_NAMES[PICTURE_QP_BRANCH_COUNT] = {
    SORVEL_PICTURE_QP_BRANCHES(SORVEL_BRANCH_NAME)};
const char* const SLICE_QP_BRANCH_NAMES[SLICE_QP_BRANCH_COUNT] = {SORVEL_SLICE_QP_BRANCHES(SORVEL_BRANCH_NAME)};
#undef SORVEL_BRANCH_NAME

// Canonical mode, CABAC, macroblocks per picture, targetBits.
const RateMode RATE_MODES[RATE_MODE_COUNT] = {
    {1, true, 6120, 1696563},    {2, true, 6120, 2062336},    {3, true, 6120, 1696563},
    {4, true, 6120, 2062336},    {8, true, 2700, 844390},     {9, true, 2700, 1027276},
    {33, false, 8160, 3517644},  {34, false, 8160, 4249190},  {35, false, 8160, 3517644},
    {36, false, 8160, 4249190},  {40, false, 3600, 1754931},  {41, false, 3600, 2120704},
    {65, false, 8160, 7167590},  {66, false, 8160, 8622899},  {67, false, 8160, 7167590},
    {68, false, 8160, 8622899},  {72, false, 3600, 3579904},  {73, false, 3600, 4307558},
};

namespace {

// Both grids ascend and end at 51; EstimateAt and WalkDown rely on that.
constexpr int32_t CABAC_GRID[9] = {-12, -3, 4, 11, 18, 25, 32, 41, 51};
constexpr int32_t CAVLC_GRID[12] = {-12, -6, 0, 5, 10, 15, 20, 26, 32, 38, 44, 51};
// Indexed by a QP of 0 to 11 when no safety margin applies: 0 becomes 3, 5 becomes 7 and 11
// becomes 12.
constexpr int32_t REMAP[12] = {3, 4, 5, 6, 7, 7, 8, 9, 10, 10, 11, 12};

struct BinBudgetRow {
  uint32_t canonicalMode;
  int32_t picture;
  int32_t perGrid;
  PictureQpBranch branch;
};
constexpr BinBudgetRow BIN_BUDGET_ROWS[6] = {
    {1, 2818383, 313153, BinBudgetsMode1}, {2, 3275600, 363955, BinBudgetsMode2},
    {3, 2818384, 313153, BinBudgetsMode3}, {4, 3275600, 363955, BinBudgetsMode4},
    {8, 1363288, 151476, BinBudgetsMode8}, {9, 1591896, 176877, BinBudgetsMode9},
};

const BinBudgetRow* FindBinBudgetRow(uint32_t canonicalMode) {
  for (const BinBudgetRow& row : BIN_BUDGET_ROWS)
    if (row.canonicalMode == canonicalMode) return &row;
  return nullptr;
}

// The per-grid estimate at QP q (grid[0] <= q <= 51): the grid point's own
// sum, or the truncated linear interpolation from the grid point above q
// towards the one below it.
int32_t EstimateAt(const int32_t* sums, const int32_t* grid, int32_t q) {
  // The equality test has to precede lower, because q = grid[0] leaves upper at 0 and lower would
  // be -1. Between points, sums of 1000 at QP 41 and 500 at QP 51 give 500 + 500 * 1 / 10 = 550 at
  // QP 50.
  int upper = 0;
  while (grid[upper] < q) ++upper;
  if (grid[upper] == q) return sums[upper];
  const int lower = upper - 1;
  return sums[upper] + (sums[lower] - sums[upper]) * (grid[upper] - q) / (grid[upper] - grid[lower]);
}

// Lets one WalkDown serve bits and bins, each counting its own branches. The initialisers below
// are positional and depend on the member order.
struct WalkBranches {
  PictureQpBranch notRun, onGridPoint, betweenGridPoints, exhausted, exactlyAtTarget;
};
constexpr WalkBranches BIT_WALK = {BitWalkNotRun, BitWalkEndsOnGridPoint, BitWalkEndsBetweenGridPoints,
                                   BitWalkExhausted, BitEstimateExactlyAtTarget};
constexpr WalkBranches BIN_WALK = {BinWalkNotRun, BinWalkEndsOnGridPoint, BinWalkEndsBetweenGridPoints,
                                   BinWalkExhausted, BinEstimateExactlyAtTarget};

struct WalkEnd {
  int32_t q;
  int32_t estimate;
  int32_t estimateAbove;  // the estimate at q + 1 (at 51 itself before the first step)
};

// One QP a step down from 51 while the estimate stays below the target,
// no further than the lowest grid point and at most 63 steps.
WalkEnd WalkDown(const int32_t* sums, const int32_t* grid, int gridCount, int32_t target, const WalkBranches& br,
                 PictureQpHits* hits) {
  WalkEnd w{51, sums[gridCount - 1], sums[gridCount - 1]};
  int steps = 0;
  // From 51 to -12 is 63 steps, so on these grids the step limit and the lowest grid point
  // coincide.
  while (w.q > grid[0] && w.estimate < target && steps < 63) {
    w.estimateAbove = w.estimate;
    w.q -= 1;
    w.estimate = EstimateAt(sums, grid, w.q);
    ++steps;
  }
  bool onGridPoint = false;
  for (int k = 0; k < gridCount; ++k) onGridPoint = onGridPoint || grid[k] == w.q;
  if (steps == 0) {
    hits->Hit(br.notRun);
  } else if (w.estimate < target) {
    hits->Hit(br.exhausted);
  } else {
    hits->Hit(onGridPoint ? br.onGridPoint : br.betweenGridPoints);
  }
  // Counted on top of one of the four ends above, even when no step was taken.
  if (w.estimate == target) hits->Hit(br.exactlyAtTarget);
  return w;
}

int32_t ClampQp(int32_t q) { return q < -12 ? -12 : q > 51 ? 51 : q; }

// Of q and q + 1 the one whose estimate is nearer the target; a tie goes to
// q + 1.
int32_t NearerOfNeighbours(const WalkEnd& w, int32_t target, PictureQpBranch nearer, PictureQpBranch tie,
                           PictureQpBranch farther, PictureQpHits* hits) {
  // An exhausted walk ends below the target and keeps its q. Otherwise, with a target of 1000,
  // estimates of 1010 at QP 30 and 995 at QP 31 are 10 above and 5 below, so 31 is taken. After a
  // step estimateAbove is below the target; it can equal or exceed it only if the walk stopped at
  // 51 at once, and q then becomes 52 and is clamped back.
  int32_t q = w.q;
  if (w.estimate >= target) {
    const int32_t above = w.estimate - target;
    const int32_t below = target - w.estimateAbove;
    if (w.estimateAbove > target || above >= below) {
      q += 1;
      hits->Hit(above == below ? tie : nearer);
    } else {
      hits->Hit(farther);
    }
  }
  if (q > 51) hits->Hit(NeighbourClampedTo51);
  return ClampQp(q);
}

}  // namespace

const int32_t* ModelQpGrid(bool cabac, int* count) {
  *count = cabac ? 9 : 12;
  return cabac ? CABAC_GRID : CAVLC_GRID;
}

int32_t ModelPictureBinBudget(uint32_t canonicalMode) {
  const BinBudgetRow* row = FindBinBudgetRow(canonicalMode);
  return row ? row->picture : -1;
}

int32_t ModelGridBinTarget(uint32_t canonicalMode) {
  const BinBudgetRow* row = FindBinBudgetRow(canonicalMode);
  return row ? row->perGrid : -1;
}

// The in-place changes accumulate: a second call on the same arrays would add the overhead and
// smooth again, so each call needs fresh sums.
PictureQpModelResult ModelChoosePictureQp(const RateMode& mode, int32_t periodBits[32], int32_t periodBins[32],
                                          PictureQpHits* hits) {
  PictureQpModelResult r{};
  const int G = mode.cabac ? 9 : 12;
  const int32_t* grid = mode.cabac ? CABAC_GRID : CAVLC_GRID;
  const int32_t P = int32_t(mode.picSizeInMbs);
  int32_t* b = periodBits;
  int32_t* g = periodBits + 20;
  int32_t* n = periodBins;
  int32_t* h = periodBins + 20;

  // Fixed overhead: 20 bits (4 bins) for each macroblock a sum covers.
  if (mode.cabac) {
    // For P = 6120, u is 34. A rate period covers 6120 / 20 = 306 macroblocks, hence 306 * 20 =
    // 6120 = 180 * 34 bits; a grid point covers 6120 / 9 = 680, hence 13600 = 400 * 34 bits.
    const int32_t u = P / 180;
    for (int k = 0; k < 20; ++k) b[k] += 180 * u;
    for (int k = 0; k < G; ++k) g[k] += 400 * u;
    for (int k = 0; k < 20; ++k) n[k] += 36 * u;
    for (int k = 0; k < G; ++k) h[k] += 80 * u;
  } else {
    const int32_t u = P / 240;
    for (int k = 0; k < 20; ++k) b[k] += 240 * u;
    for (int k = 0; k < G; ++k) g[k] += 400 * u;
    hits->Hit(CavlcOverhead);
  }

  // Smoothing of the grid bit sums, every output from the unsmoothed values.
  int32_t before[12];
  // A rounded 1-2-1 filter in which an end point replaces its missing neighbour: a grid starting
  // 100, 200, 400 becomes (100 + 200 + 200 + 2) >> 2 = 125, then (100 + 400 + 400 + 2) >> 2 = 225.
  for (int k = 0; k < G; ++k) before[k] = g[k];
  for (int k = 0; k < G; ++k) {
    const int32_t left = before[k > 0 ? k - 1 : 0];
    const int32_t right = before[k < G - 1 ? k + 1 : G - 1];
    g[k] = (left + 2 * before[k] + right + 2) >> 2;
  }

  // Cumulative bit targets.
  double S = 0.0;
  // With non-negative input the overhead makes S positive, so the shares are defined. Summing in
  // another order could round differently and shift a truncated target by one.
  for (int k = 0; k < 20; ++k) S += double(b[k]);
  bool risky = false;
  double c = 0.0, c17 = 0.0;
  for (int k = 0; k < 20; ++k) {
    const double share = double(b[k]) / S;
    if (share == 0.33) hits->Hit(ShareExactlyAtLimit);
    if (share > 0.33) hits->Hit(ShareAboveLimit);
    risky = risky || share >= 0.33;
    c = c + share;
    // The share of the first 18 periods. At 0.95 the last two are left with 5 %, half of what an
    // even spread would give them.
    if (k == 17) c17 = c;
    r.periodBitTargets[k] = int32_t(std::trunc(c * double(mode.targetBits)));
  }
  if (c17 == 0.95) hits->Hit(C17ExactlyAtLimit);
  if (c17 > 0.95) hits->Hit(C17AboveLimit);

  // Bin budgets.
  const BinBudgetRow* bins = mode.cabac ? FindBinBudgetRow(mode.canonicalMode) : nullptr;
  // Without a table row the budgets keep their zeros, and a CABAC bin walk below gets the target
  // 0.
  if (bins) {
    double Sn = 0.0;
    for (int k = 0; k < 20; ++k) Sn += double(n[k]);
    double cn = 0.0;
    for (int k = 0; k < 20; ++k) {
      cn = cn + double(n[k]) / Sn;
      r.periodBinBudgets[k] = int32_t(std::trunc(cn * double(bins->picture)));
    }
    hits->Hit(bins->branch);
  }

  // The QP from the bit sums, and in CABAC modes from the bin sums.
  const int32_t bitTarget = int32_t(std::trunc(double(mode.targetBits) / (mode.cabac ? 9.0 : 12.0)));
  const WalkEnd bitWalk = WalkDown(g, grid, G, bitTarget, BIT_WALK, hits);
  int32_t q;
  if (mode.cabac) {
    // The bit walk's end is used as it is here, while the bin walk is refined to the nearer
    // neighbour; in CAVLC modes the bit walk gets that refinement.
    const int32_t bitQp = ClampQp(bitWalk.q);
    const WalkEnd binWalk = WalkDown(h, grid, G, bins ? bins->perGrid : 0, BIN_WALK, hits);
    const int32_t binQp = NearerOfNeighbours(binWalk, bins ? bins->perGrid : 0, CabacBinNeighbourNearer,
                                             CabacBinNeighbourTie, CabacBinNeighbourFarther, hits);
    hits->Hit(bitQp > binQp ? CabacBitQpLarger : bitQp < binQp ? CabacBinQpLarger : CabacQpsEqual);
    q = bitQp > binQp ? bitQp : binQp;
  } else {
    q = NearerOfNeighbours(bitWalk, bitTarget, CavlcNeighbourNearer, CavlcNeighbourTie, CavlcNeighbourFarther,
                           hits);
  }
  if (q < 0) hits->Hit(NegativeQpRaisedToZero);
  int32_t qp = q < 0 ? 0 : q;

  // Slope of the bit sums around the QP.
  int i = 0;
  // i ends one past the last grid point at or below qp, and k is that point. For QP 30 on the
  // CABAC grid i is 6 and k is 5, the point 25.
  for (int x = 0; x < G; ++x)
    if (grid[x] <= qp) ++i;
  const int k = i == 0 ? 0 : i - 1;
  double slope = 0.0;
  int m = 0;
  bool positive = false;
  // The slope is the percentage by which the sum drops from point k to a later one, reaching
  // further until it is positive. At QP 51 k is the last point, so the loop does not run and the
  // slope stays 0.
  for (int step = 1; k + step < G && !positive; ++step) {
    slope = 100.0 * double(g[k] - g[k + step]) / double(g[k]);
    m = step;
    positive = slope > 0.0;
  }

  bool lowSlope = false;
  if (qp == 51 || !positive) {
    hits->Hit(qp == 51 ? QpIs51 : NoPositiveSlope);
    r.pictureQpAtMax = 1;
    r.rateSlope = slope;
  } else {
    hits->Hit(m == 1 ? SlopeAtFirstStep : SlopeAfterNonPositiveSteps);
    int32_t d;
    // True from QP 41 on the CABAC grid (divisor 10) and from QP 44 on the CAVLC grid (divisor 7).
    if (i >= G - 1) {
      d = grid[G - 1] - grid[G - 2];
      hits->Hit(DivisorOfLastInterval);
    } else if (i + m >= G) {
      // No grid point i + m: the distance to the last grid point.
      d = grid[G - 1] - grid[i];
      hits->Hit(SlopeAtLastGridPoint);
    } else {
      // The divisor's interval starts at i, one point after the slope's. At QP 30 in CABAC with m
      // = 1, sums of 1000 at 25 and 700 at 32 give a slope of 30, divided by 41 - 32 = 9: 3.33 %
      // per QP.
      d = grid[i + m] - grid[i];
      hits->Hit(DivisorOfNextInterval);
    }
    r.pictureQpAtMax = 0;
    r.rateSlope = slope / double(d);
    lowSlope = r.rateSlope < 3.0;
    hits->Hit(r.rateSlope < 3.0 ? SlopeBelowLowest : r.rateSlope == 3.0 ? SlopeExactlyLowest : SlopeAboveLowest);
  }

  // Safety margin, or the remap of low QPs.
  const bool atMax = r.pictureQpAtMax == 1;
  const bool lateEmpty = c17 >= 0.95;
  const int reasons = int(risky) + int(atMax) + int(lateEmpty) + int(lowSlope);
  if (reasons > 0) {
    if (reasons == 1) {
      hits->Hit(risky ? MarginOnlyFromShare : atMax ? MarginOnlyFromAtMax : lateEmpty ? MarginOnlyFromC17
                                                                                     : MarginOnlyFromSlope);
    }
    // The margin is added once however many reasons hold, and it replaces the remap: QP 5 becomes
    // 8 here but 7 through REMAP. pictureQpAtMax was settled earlier, so QP 50 ends at 51 with the
    // flag still 0.
    qp += 3;
    if (qp > 51) hits->Hit(MarginClampedTo51);
  } else if (qp < 12) {
    // Needs Remap0 to Remap11 to be consecutive enumerators; qp is at least 0 after the raise
    // above.
    hits->Hit(Remap0 + qp);
    qp = REMAP[qp];
  } else {
    hits->Hit(NoMarginAt12OrAbove);
  }

  r.pictureQp = qp < 0 ? 0 : qp > 51 ? 51 : qp;
  return r;
}

namespace {

constexpr int64_t INT32_LOW = -2147483647 - 1;
constexpr int64_t INT32_HIGH = 2147483647;

// trunc of a rule's quotient, clamped to the int32 range; NaN gives 0.
int64_t TruncToInt32Range(double x, SliceQpHits* hits) {
  // A period target and bit count of 0 make the quotient 0 / 0. The range checks come before the
  // cast, since converting an out-of-range double to an integer is undefined.
  if (std::isnan(x)) return 0;
  const double t = std::trunc(x);
  if (t > double(INT32_HIGH)) {
    hits->Hit(QuotientAboveInt32);
    return INT32_HIGH;
  }
  if (t < double(INT32_LOW)) return INT32_LOW;
  return int64_t(t);
}

int64_t AddInt32Range(int64_t a, int64_t b, SliceQpHits* hits) {
  const int64_t s = a + b;
  if (s > INT32_HIGH) {
    hits->Hit(SumAboveInt32);
    return INT32_HIGH;
  }
  return s < INT32_LOW ? INT32_LOW : s;
}

}  // namespace

void ModelUpdateSliceQp(SliceQpState* st, int32_t p, int32_t q0, const uint32_t stats[2], SliceQpHits* hits) {
  // The QP before the hand-over is the fallback when no bit rule fires; the limits at the end lift
  // it to cur if it is lower.
  const int32_t old = st->sliceQp;
  if (p == 1) {
    hits->Hit(FirstPeriodKeepsSliceQp);
  } else {
    st->sliceQp = st->nextSliceQp;
    hits->Hit(SliceQpTakesNext);
  }
  const int32_t cur = st->sliceQp;
  // A decision made in period 3 is taken over in period 4, carried, and still in force in period
  // 5. Period 18 is the one even period that decides.
  if (p % 2 == 0 && p != 18) {
    st->nextSliceQp = cur;
    hits->Hit(EvenPeriodCarries);
    return;
  }
  hits->Hit(p == 18 ? Period18Decides : OddPeriodDecides);
  if (st->mbAddr == st->picSizeInMbs - 1) {
    hits->Hit(LastMacroblockReturns);
    return;
  }

  // The bit counter as int32 (two's complement).
  const int64_t B = stats[0] >= 0x80000000u ? int64_t(stats[0]) - (int64_t(1) << 32) : int64_t(stats[0]);
  if (B < 0) hits->Hit(BitsCounterAbove2To31);
  const int64_t T = st->periodBitTargets[p - 1];
  // Relative to the whole picture's target, whereas over below is relative to the cumulative
  // target of period p.
  const double used = 100.0 * double(B) / double(st->targetBits);

  int64_t step = 0;
  if (st->cabac) {
    const int64_t N = stats[1];
    const int64_t budget = st->periodBinBudgets[p - 1];
    if (N >= int64_t(1) << 31) hits->Hit(BinsCounterAbove2To31);
    if (N > budget) {
      const int64_t o = 100 * (N - budget);
      // Comparing 100 times the excess with multiples of the budget avoids division. Budget 1000
      // and 1450 bins give 45000, above 20000 and 40000 but not 80000, so the step is 3.
      step = 1 + int64_t(o > 20 * budget) + int64_t(o > 40 * budget) + int64_t(o > 80 * budget);
      hits->Hit(BinStep1 + int(step) - 1);
      if (o == 20 * budget) hits->Hit(BinExcessExactly20);
      if (o == 40 * budget) hits->Hit(BinExcessExactly40);
      if (o == 80 * budget) hits->Hit(BinExcessExactly80);
    } else {
      hits->Hit(N == budget ? BinsExactlyAtBudget : BinsWithinBudget);
    }
  } else if (stats[1] != 0) {
    hits->Hit(CavlcIgnoresBins);
  }

  const int64_t excess = B - T;
  const double over = double(excess) / double(T);

  int64_t q = old;
  if (used >= 100.0) {
    hits->Hit(used == 100.0 ? UsedExactly100 : UsedAbove100);
    // One QP for each full 5 % over the period target, counted from the picture QP and not from
    // cur: 12 % over gives q0 + 2.
    q = AddInt32Range(TruncToInt32Range(over / 0.05, hits), q0, hits);
  } else if (used >= 10.0) {
    hits->Hit(used == 10.0 ? UsedExactly10 : UsedBetween10And100);
    if (st->pictureQpAtMax == 1) {
      if (over == 0.0) hits->Hit(OverRuleExactlyZero);
      if (over > 0.0) {
        hits->Hit(OverRulePositive);
        q = AddInt32Range(TruncToInt32Range(over / 0.05, hits), q0, hits);
      } else {
        hits->Hit(OverRuleNotPositive);
      }
    } else {
      if (excess == 0) hits->Hit(SlopeRuleExactlyZero);
      if (excess > 0) {
        hits->Hit(SlopeRulePositive);
        // The excess in percent of the bits spent, divided by the slope per QP and the unspent
        // fraction; 0.5 turns truncation into rounding. With 500000 bits, 20000 in excess, slope 4
        // and 50 % used: 4 / (4 * 0.5) + 0.5 = 2.5, so q0 + 2.
        const double v =
            100.0 * double(excess) / (st->rateSlope * ((100.0 - used) / 100.0) * double(B)) + 0.5;
        q = AddInt32Range(TruncToInt32Range(v, hits), q0, hits);
      } else {
        hits->Hit(SlopeRuleNotPositive);
      }
    }
  } else {
    hits->Hit(UsedBelow10);
  }

  // The bin step is a floor on the bit rule's result, not an addition to it.
  if (st->cabac && step >= 1 && q < cur + step) {
    hits->Hit(BinStepRaisesQp);
    q = cur + step;
  }
  bool limited = false;
  // The order matters: 51 is applied last and wins over cur + 6, so cur = 48 allows a rise of only
  // 3. Several limits can be counted in one call.
  if (q > cur + 6) {
    q = cur + 6;
    hits->Hit(LimitedToCurPlus6);
    limited = true;
  }
  if (q < cur) {
    q = cur;
    hits->Hit(RaisedToCur);
    limited = true;
  }
  if (q > 51) {
    q = 51;
    hits->Hit(LimitedTo51);
    limited = true;
  }
  if (!limited) hits->Hit(WithinLimits);
  st->nextSliceQp = int32_t(q);
}

}  // namespace sorvel_test
