#include "encoder/picture_qp.h"

#include <algorithm>

#include "state/frame_encoder.h"

namespace sorvel {

const int32_t QP_GRID_CABAC[9] = {-12, -3, 4, 11, 18, 25, 32, 41, 51};
const int32_t QP_GRID_CAVLC[12] = {-12, -6, 0, 5, 10, 15, 20, 26, 32, 38, 44, 51};

namespace {

const int32_t LOW_QP_REMAP[12] = {3, 4, 5, 6, 7, 7, 8, 9, 10, 10, 11, 12};
constexpr double PERIOD_SHARE_LIMIT = 0.33;
constexpr double CUMULATIVE_SHARE_LIMIT = 0.95;
constexpr double LOWEST_SLOPE = 3.0;
constexpr int32_t SAFETY_MARGIN = 3;

int32_t PerGridBinTarget(uint32_t canonicalMode) {
  switch (canonicalMode) {
    case 1:
    case 3:
      return 313153;
    case 2:
    case 4:
      return 363955;
    case 8:
      return 151476;
    default:
      return 176877;  // 9
  }
}

struct WalkResult {
  int32_t q;
  int32_t e;
  int32_t ePlus;
};

// Walks down from QP 51, interpolating the estimate between grid points,
// until the estimate reaches the target (or the lowest grid point).
WalkResult WalkToTarget(const int32_t* sums, const int32_t* grid, int32_t gridCount, int32_t target) {
  int32_t q = 51;
  int32_t j = gridCount - 1;
  int32_t e = sums[j];
  int32_t ePlus = e;  // read by the neighbour rule even when the walk never ran
  for (int32_t steps = 0; j > 0 && e < target && steps < 63; ++steps) {
    const int32_t qn = q - 1;
    ePlus = e;
    if (qn == grid[j - 1]) {
      j -= 1;
      e = sums[j];
    } else {
      // int32 arithmetic, truncating; the product is formed wide.
      e = sums[j] + int32_t(int64_t(sums[j - 1] - sums[j]) * (grid[j] - qn) / (grid[j] - grid[j - 1]));
    }
    q = qn;
  }
  return {q, e, ePlus};
}

// The neighbour whose estimate is nearer the target; a tie goes to the higher QP.
int32_t NearerNeighbour(const WalkResult& w, int32_t target) {
  int32_t q = w.q;
  if (w.e >= target && (w.ePlus > target || w.e - target >= target - w.ePlus)) q += 1;
  return std::min(std::max(q, -12), 51);
}

}  // namespace

int32_t PictureBinBudget(uint32_t canonicalMode) {
  switch (canonicalMode) {
    case 1:
      return 2818383;
    case 2:
    case 4:
      return 3275600;
    case 3:
      return 2818384;
    case 8:
      return 1363288;
    default:
      return 1591896;  // 9
  }
}

void ChoosePictureQp(FrameEncoder* fe, int32_t periodBits[32], int32_t periodBins[32]) {
  const bool cabac = fe->cabac != 0;
  const int32_t gridCount = cabac ? 9 : 12;
  const int32_t* grid = cabac ? QP_GRID_CABAC : QP_GRID_CAVLC;
  const int32_t p = int32_t(fe->picSizeInMbs);
  int32_t* b = periodBits;
  int32_t* g = periodBits + 20;
  int32_t* n = periodBins;
  int32_t* h = periodBins + 20;

  // 1. Fixed overhead of 20 bits (and 4 bins) per macroblock.
  if (cabac) {
    const int32_t u = p / 180;
    for (int k = 0; k < 20; ++k) {
      b[k] += 180 * u;
      n[k] += 36 * u;
    }
    for (int k = 0; k < gridCount; ++k) {
      g[k] += 400 * u;
      h[k] += 80 * u;
    }
  } else {
    const int32_t u = p / 240;
    for (int k = 0; k < 20; ++k) b[k] += 240 * u;
    for (int k = 0; k < gridCount; ++k) g[k] += 400 * u;
  }

  // 2. Smooth the grid bit sums.
  int32_t raw[12];
  std::copy(g, g + gridCount, raw);
  for (int k = 0; k < gridCount; ++k) {
    g[k] = (raw[std::max(k - 1, 0)] + 2 * raw[k] + raw[std::min(k + 1, gridCount - 1)] + 2) >> 2;
  }

  // 3. Cumulative bit targets.
  double total = 0.0;
  for (int k = 0; k < 20; ++k) total += double(b[k]);
  bool risky = false;
  double c = 0.0, c17 = 0.0;
  for (int k = 0; k < 20; ++k) {
    const double share = double(b[k]) / total;
    if (share >= PERIOD_SHARE_LIMIT) risky = true;
    c += share;
    if (k == 17) c17 = c;
    fe->periodBitTargets[k] = int32_t(c * double(fe->targetBits));
  }

  // 4. CABAC bin budgets.
  if (cabac) {
    const double budget = double(PictureBinBudget(fe->canonicalMode));
    double sn = 0.0;
    for (int k = 0; k < 20; ++k) sn += double(n[k]);
    double cn = 0.0;
    for (int k = 0; k < 20; ++k) {
      cn += double(n[k]) / sn;
      fe->periodBinBudgets[k] = int32_t(cn * budget);
    }
  }

  // 5.-7. QP from the bit sums (and the bin sums).
  const int32_t gridBitTarget = int32_t(double(fe->targetBits) / (cabac ? 9.0 : 12.0));
  const WalkResult bitWalk = WalkToTarget(g, grid, gridCount, gridBitTarget);
  int32_t q;
  if (cabac) {
    q = std::min(std::max(bitWalk.q, -12), 51);
    const int32_t binTarget = PerGridBinTarget(fe->canonicalMode);
    q = std::max(q, NearerNeighbour(WalkToTarget(h, grid, gridCount, binTarget), binTarget));
  } else {
    q = NearerNeighbour(bitWalk, gridBitTarget);
  }

  // 8.
  int32_t qp = std::max(q, 0);

  // 9. Slope of bits over QP around the chosen QP.
  int32_t i = 0;
  while (i < gridCount && grid[i] <= qp) ++i;
  const int32_t k = i == 0 ? 0 : i - 1;
  double slope = 0.0;
  bool positive = false;
  int32_t m = 1;
  for (; k + m < gridCount; ++m) {
    slope = 100.0 * double(g[k] - g[k + m]) / double(g[k]);
    if (slope > 0.0) {
      positive = true;
      break;
    }
  }

  // 10.
  bool lowSlope = false;
  if (qp == 51 || !positive) {
    fe->pictureQpAtMax = 1;
    fe->rateSlope = slope;
  } else {
    fe->pictureQpAtMax = 0;
    int32_t d;
    if (i < gridCount - 1) {
      // A slope first found at the last grid point leaves no point i + m:
      // take the last interval, so the divisor stays positive.
      d = i + m < gridCount ? grid[i + m] - grid[i] : grid[gridCount - 1] - grid[i];
    } else {
      d = grid[gridCount - 1] - grid[gridCount - 2];
    }
    fe->rateSlope = slope / double(d);
    lowSlope = fe->rateSlope < LOWEST_SLOPE;
  }

  // 11. Safety margin.
  if (risky || fe->pictureQpAtMax == 1 || c17 >= CUMULATIVE_SHARE_LIMIT || lowSlope) {
    qp += SAFETY_MARGIN;
  } else if (qp < 12) {
    qp = LOW_QP_REMAP[qp];
  }

  // 12.
  fe->pictureQp = std::min(std::max(qp, 0), 51);
  if (fe->forcedPictureQp >= 0) fe->pictureQp = fe->forcedPictureQp;
}

}  // namespace sorvel
