// Picture QP choice, slice-QP update, analysis grid indices and the MBAFF
// pair decision.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "encoder/analysis_pass.h"
#include "encoder/encode_pass.h"
#include "encoder/picture_qp.h"
#include "state/frame_encoder.h"
#include "support/rate_model.h"

namespace {

using sorvel::FrameEncoder;

struct FeDeleter {
  void operator()(FrameEncoder* fe) const { ::operator delete(fe, std::align_val_t(16)); }
};

std::unique_ptr<FrameEncoder, FeDeleter> MakeFe(bool cabac, uint32_t picSizeInMbs, uint32_t targetBits) {
  void* p = ::operator new(sizeof(FrameEncoder), std::align_val_t(16));
  std::memset(p, 0, sizeof(FrameEncoder));
  FrameEncoder* fe = static_cast<FrameEncoder*>(p);
  fe->cabac = cabac;
  fe->picSizeInMbs = picSizeInMbs;
  fe->targetBits = targetBits;
  fe->canonicalMode = cabac ? 1 : 35;
  fe->codedHeight = 1088;
  fe->forcedPictureQp = -1;
  return std::unique_ptr<FrameEncoder, FeDeleter>(fe);
}

// Sums whose grid part becomes `grid` after the fixed overhead (+400 per
// grid entry at these sizes); linear runs survive the smoothing unchanged.
struct Sums {
  int32_t bits[32] = {};
  int32_t bins[32] = {};
};

Sums MakeSums(const std::vector<int32_t>& grid, int32_t periodValue = 1000) {
  Sums s;
  for (int k = 0; k < 20; ++k) {
    s.bits[k] = periodValue;
    s.bins[k] = 100;
  }
  for (size_t k = 0; k < grid.size(); ++k) {
    s.bits[20 + k] = grid[k] - 400;
    s.bins[20 + k] = 0;
  }
  return s;
}

std::vector<int32_t> Linear(int count, int32_t atK, int k0, int32_t step) {
  std::vector<int32_t> g(count);
  for (int k = 0; k < count; ++k) g[k] = atK + step * (k0 - k);
  return g;
}

// CAVLC: 240 macroblocks and 12000 target bits give a per-grid target of 1000.
int32_t ChooseCavlc(Sums s, FrameEncoder** out = nullptr) {
  static std::unique_ptr<FrameEncoder, FeDeleter> keep;
  keep = MakeFe(false, 240, 12000);
  sorvel::ChoosePictureQp(keep.get(), s.bits, s.bins);
  if (out) *out = keep.get();
  return keep->pictureQp;
}

TEST(ChoosePictureQp, LowQpIsRemapped) {
  // Estimate reaches the target exactly at grid QP 5.
  EXPECT_EQ(ChooseCavlc(MakeSums(Linear(12, 1000, 3, 150))), 7);
  // Interpolated estimate reaches the target at QP 12, which stays.
  EXPECT_EQ(ChooseCavlc(MakeSums(Linear(12, 1200, 4, 500))), 12);
}

TEST(ChoosePictureQp, CabacQp11BecomesTwelve) {
  auto fe = MakeFe(true, 180, 9000);
  Sums s = MakeSums(Linear(9, 1000, 3, 300));
  sorvel::ChoosePictureQp(fe.get(), s.bits, s.bins);
  EXPECT_EQ(fe->pictureQp, 12);
  EXPECT_EQ(fe->pictureQpAtMax, 0u);
}

TEST(ChoosePictureQp, CavlcTieGoesToTheHigherQp) {
  // e(12) = target + 10, e(13) = target - 10: 13 is taken, then the low slope adds 3.
  EXPECT_EQ(ChooseCavlc(MakeSums(Linear(12, 1050, 4, 100))), 16);
}

TEST(ChoosePictureQp, MarginsAddThreeSteps) {
  Sums risky = MakeSums(Linear(12, 1000, 3, 150));
  risky.bits[0] = 20000;  // one period holds more than a third of the bits
  EXPECT_EQ(ChooseCavlc(risky), 8);

  Sums lateEmpty = MakeSums(Linear(12, 1000, 3, 150));
  lateEmpty.bits[18] = lateEmpty.bits[19] = -240;  // nothing left after period 18
  EXPECT_EQ(ChooseCavlc(lateEmpty), 8);

  FrameEncoder* fe = nullptr;
  EXPECT_EQ(ChooseCavlc(MakeSums(std::vector<int32_t>(12, 50000)), &fe), 51);
  EXPECT_EQ(fe->pictureQpAtMax, 1u);
}

TEST(ChoosePictureQp, TargetsAreCumulativeShares) {
  FrameEncoder* fe = nullptr;
  Sums s = MakeSums(Linear(12, 1000, 3, 150));
  for (int k = 0; k < 20; ++k) s.bits[k] = 100 * (k + 1);
  ChooseCavlc(s, &fe);
  for (int k = 1; k < 20; ++k) EXPECT_GE(fe->periodBitTargets[k], fe->periodBitTargets[k - 1]);
  EXPECT_NEAR(fe->periodBitTargets[19], 12000, 1);
}

TEST(ChoosePictureQp, SlopeFoundAtTheLastGridPointStaysFinite) {
  // Flat sums with a one-bit drop at QP 51: the walk ends at -12, QP 0, and
  // the first positive slope is that of the last grid point.
  std::vector<int32_t> g(12, 500);
  g[11] = 499;
  Sums s = MakeSums(g);
  s.bits[20 + 11] = 499 - 400;
  FrameEncoder* fe = nullptr;
  EXPECT_EQ(ChooseCavlc(s, &fe), 3);
  EXPECT_EQ(fe->pictureQpAtMax, 0u);
  EXPECT_TRUE(std::isfinite(fe->rateSlope));
  EXPECT_DOUBLE_EQ(fe->rateSlope, (100.0 * 1 / 500) / (51 - 5));
}

TEST(ChoosePictureQp, CabacBinsAreNotSmoothed) {
  auto fe = MakeFe(true, 180, 9000);
  Sums s = MakeSums(Linear(9, 1000, 3, 300));
  // Bin sums far above the bin target everywhere: the bin QP wins.
  for (int k = 0; k < 9; ++k) s.bins[20 + k] = 400000 - 80;
  sorvel::ChoosePictureQp(fe.get(), s.bits, s.bins);
  EXPECT_EQ(s.bins[20 + 4], 400000);  // overhead added, no smoothing
  EXPECT_EQ(fe->pictureQp, 51);
}

struct SliceQpCase {
  const char* name;
  bool cabac;
  int32_t period;
  uint32_t bits, bins;
  int32_t sliceQp, nextSliceQp, q0;
  uint32_t atMax;
  double slope;
  int32_t target;
  int32_t expectSliceQp, expectNext;
};

TEST(UpdateSliceQp, Cases) {
  const SliceQpCase cases[] = {
      // 100000 target bits; the period target as given
      {"below 10 percent keeps the QP", false, 3, 9000, 0, 20, 20, 20, 0, 5.0, 10000, 20, 20},
      {"over by 26 percent at full use", false, 3, 126000, 0, 20, 20, 20, 0, 5.0, 100000, 20, 25},
      {"limited to six above the current", false, 3, 200000, 0, 20, 20, 10, 0, 5.0, 10000, 20, 26},
      {"limited to 51", false, 3, 200000, 0, 49, 49, 49, 0, 5.0, 10000, 49, 51},
      {"even period only carries the QP", false, 4, 200000, 0, 20, 23, 20, 0, 5.0, 10000, 23, 23},
      {"slope rule", false, 3, 20000, 0, 20, 20, 20, 0, 10.0, 10000, 20, 26},
      {"slope rule, small excess", false, 3, 20000, 0, 20, 20, 20, 0, 10.0, 19000, 20, 21},
      {"at max uses the over rule", false, 3, 20000, 0, 20, 20, 20, 1, 10.0, 19000, 20, 21},
      {"cabac bins half over budget", true, 3, 1000, 15000, 20, 20, 20, 0, 5.0, 10000, 20, 23},
  };
  for (const SliceQpCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto fe = MakeFe(c.cabac, 8160, 100000);
    fe->sliceQp = c.sliceQp;
    fe->nextSliceQp = c.nextSliceQp;
    fe->pictureQpAtMax = c.atMax;
    fe->rateSlope = c.slope;
    fe->mbAddr = 100;
    for (int k = 0; k < 20; ++k) {
      fe->periodBitTargets[k] = c.target;
      fe->periodBinBudgets[k] = 10000;
    }
    const uint32_t stats[2] = {c.bits, c.bins};
    sorvel::UpdateSliceQp(fe.get(), c.period, c.q0, stats);
    EXPECT_EQ(fe->sliceQp, c.expectSliceQp);
    EXPECT_EQ(fe->nextSliceQp, c.expectNext);
  }
}

// Quotients and sums beyond the int32 range: without the saturation the
// conversion gives INT32_MIN on x86 and the QP would stay at the current one.
TEST(UpdateSliceQp, HugeOverrunsSaturate) {
  struct Case {
    const char* name;
    uint32_t atMax;
    double slope;
    int32_t target;
    uint32_t bits, bins;
    int32_t expectNext;
  };
  const Case cases[] = {
      // over / 0.05 = (2^31 - 2) / 0.05 is far above 2^31, then q0 = 10 is added.
      {"over rule, bits just below 2^31", 0, 5.0, 1, 0x7FFFFFFFu, 0, 16},
      {"over rule, zero target", 0, 5.0, 0, 200000, 0, 16},
      {"over rule at max, zero target", 1, 5.0, 0, 50000, 0, 16},
      // (100 - used) / 100 is 1e-5 and the slope tiny: the quotient is ~1e307.
      {"slope rule, tiny slope", 0, 1e-300, 50000, 99999, 0, 16},
      // A counter of 2^31 or more reads as a negative bit count: below 10 %,
      // so only the bin step (bins far over the budget) raises the QP.
      {"bits counter of 2^31 and more", 0, 5.0, 1000, 0x80000000u, 0, 10},
      {"and bins over the budget", 0, 5.0, 1000, 0xFFFFFFF0u, 0xFFFFFFF0u, 14},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto fe = MakeFe(true, 8160, 100000);
    fe->sliceQp = fe->nextSliceQp = 10;
    fe->mbAddr = 5;
    fe->pictureQpAtMax = c.atMax;
    fe->rateSlope = c.slope;
    fe->periodBitTargets[0] = c.target;
    fe->periodBinBudgets[0] = 1000;
    const uint32_t stats[2] = {c.bits, c.bins};
    sorvel::UpdateSliceQp(fe.get(), 1, 10, stats);
    EXPECT_EQ(fe->nextSliceQp, c.expectNext);
  }
}

TEST(AnalysisGrid, Indices) {
  auto fe = MakeFe(true, 6120, 1);
  for (uint32_t m = 0; m < 18; ++m) EXPECT_EQ(sorvel::AnalysisGridIndex(fe.get(), m), int32_t(m % 9));
  EXPECT_EQ(sorvel::AnalysisGridIndex(fe.get(), 18), 1);
  fe->codedHeight = 720;
  EXPECT_EQ(sorvel::AnalysisGridIndex(fe.get(), 18), 2);
  auto mbaff = MakeFe(false, 8160, 1);
  mbaff->mbaff = 1;
  EXPECT_EQ(sorvel::AnalysisGridIndex(mbaff.get(), 0), 0);
  EXPECT_EQ(sorvel::AnalysisGridIndex(mbaff.get(), 2), 1);
  EXPECT_EQ(sorvel::AnalysisGridIndex(mbaff.get(), 48), 1);
}

TEST(DecidePairFieldMode, FieldPatternsAndCopies) {
  auto fe = MakeFe(false, 8160, 1);
  fe->width = 64;
  std::vector<uint16_t> pic(64 * 32);
  fe->inputPicture = pic.data();
  // Alternating rows of 0 and 1023 in a flat area: a field pair.
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x) pic[y * 64 + x] = (y & 1) ? 1023 : 0;
  EXPECT_EQ(sorvel::DecidePairFieldMode(fe.get(), 0, 0, 0), 1);
  // Both fields identical copies of one another: frame.
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x) pic[y * 64 + x] = uint16_t(((y / 2) * 97 + x * 31) % 1024);
  EXPECT_EQ(sorvel::DecidePairFieldMode(fe.get(), 1, 0, 2), 0);
}

// The decision straight from its definition: per column, sums over rows
// taken across the fields against sums within each field, per 16x8 group;
// field as soon as one group's within-field activity plus 48 is below.
int32_t FieldModeModel(const uint16_t* pic, size_t width, uint32_t pairColumn, uint32_t topMbRow) {
  const uint16_t* base = pic + size_t(16 * topMbRow) * width + 16 * pairColumn;
  for (int half = 0; half < 2; ++half)
    for (int group = 0; group < 2; ++group) {
      int32_t inter = 0, intra = 0;
      for (int col = 0; col < 8; ++col) {
        int32_t r[16];
        for (int y = 0; y < 16; ++y) r[y] = base[size_t(16 * half + y) * width + 8 * group + col] >> 4;
        inter += std::abs((r[0] + r[2] + r[4] + r[6]) - (r[1] + r[3] + r[5] + r[7])) +
                 std::abs((r[8] + r[10] + r[12] + r[14]) - (r[9] + r[11] + r[13] + r[15]));
        intra += std::abs((r[0] + r[4] + r[8] + r[12]) - (r[2] + r[6] + r[10] + r[14])) +
                 std::abs((r[1] + r[5] + r[9] + r[13]) - (r[3] + r[7] + r[11] + r[15]));
      }
      if (intra + 48 < inter) return 1;
    }
  return 0;
}

TEST(DecidePairFieldMode, AgreesWithTheModelOnRandomPictures) {
  const uint32_t seed = 4032;
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937 rng(seed);
  auto fe = MakeFe(false, 8160, 1);
  constexpr uint32_t W = 80, H = 96;  // 5 pair columns, 3 pair rows
  fe->width = W;
  std::vector<uint16_t> pic(W * H);
  fe->inputPicture = pic.data();
  int decided[2] = {0, 0};
  for (int trial = 0; trial < 60; ++trial) {
    // Field-parity offset of varying strength over a gradient with noise;
    // every fourth picture uses the full 16-bit range.
    const int32_t maxValue = trial % 4 == 3 ? 65535 : 1023;
    const int32_t parity = int32_t(rng() % 400);
    const int32_t noise = 1 + int32_t(rng() % 200);
    const int32_t slope = int32_t(rng() % 9) - 4;
    for (uint32_t y = 0; y < H; ++y)
      for (uint32_t x = 0; x < W; ++x) {
        int32_t v = 300 + slope * int32_t(x + y) + ((y & 1) ? parity : 0) + int32_t(rng() % uint32_t(noise));
        if (maxValue > 1023) v = v * 64 + int32_t(rng() % 64);
        pic[y * W + x] = uint16_t(std::clamp(v, 0, maxValue));
      }
    for (uint32_t pairRow = 0; pairRow < H / 32; ++pairRow)
      for (uint32_t col = 0; col < W / 16; ++col) {
        const int32_t want = FieldModeModel(pic.data(), W, col, 2 * pairRow);
        ASSERT_EQ(sorvel::DecidePairFieldMode(fe.get(), col, 2 * pairRow, 0), want)
            << "trial " << trial << " pair " << col << "," << pairRow;
        ++decided[want];
      }
  }
  EXPECT_GT(decided[0], 0);
  EXPECT_GT(decided[1], 0);
}

// The library against the independent models of tests/support/rate_model.

using sorvel_test::PictureQpHits;
using sorvel_test::RATE_MODE_COUNT;
using sorvel_test::RATE_MODES;
using sorvel_test::RateMode;
using sorvel_test::SliceQpHits;

// Draws from the generator's raw output only, so a seed means the same
// inputs with every standard library.
struct Draw {
  explicit Draw(uint32_t seed) : rng(seed) {}
  uint32_t Below(uint32_t n) { return uint32_t((uint64_t(rng()) * n) >> 32); }
  int32_t Between(int32_t lo, int32_t hi) { return lo + int32_t(Below(uint32_t(hi - lo) + 1)); }
  double Unit() { return double(rng()) / 4294967296.0; }
  double Range(double lo, double hi) { return lo + (hi - lo) * Unit(); }
  double LogRange(double lo, double hi) { return lo * std::pow(hi / lo, Unit()); }
  bool Chance(double p) { return Unit() < p; }
  std::mt19937 rng;
};

const RateMode& Mode(uint32_t canonicalMode) {
  for (const RateMode& m : RATE_MODES)
    if (m.canonicalMode == canonicalMode) return m;
  std::abort();
}

std::unique_ptr<FrameEncoder, FeDeleter> MakeModeFe(const RateMode& m) {
  auto fe = MakeFe(m.cabac, m.picSizeInMbs, m.targetBits);
  fe->canonicalMode = uint8_t(m.canonicalMode);
  fe->codedHeight = m.picSizeInMbs == 2700 || m.picSizeInMbs == 3600 ? 720 : 1088;
  return fe;
}

template <int N>
std::string Unreached(const sorvel_test::BranchHits<N>& hits, const char* const* names) {
  std::string missing;
  for (int b = 0; b < N; ++b)
    if (hits.count[b] == 0) missing += std::string(" ") + names[b];
  return missing;
}

// Sums of a picture, set as the values after the fixed overhead (the inputs
// hold them minus the overhead).
struct PictureSums {
  explicit PictureSums(const RateMode& m) : mode(&m) {
    grid = sorvel_test::ModelQpGrid(m.cabac, &gridCount);
    const int32_t u = int32_t(m.picSizeInMbs) / (m.cabac ? 180 : 240);
    periodBitsOverhead = (m.cabac ? 180 : 240) * u;
    gridBitsOverhead = 400 * u;
    periodBinsOverhead = m.cabac ? 36 * u : 0;
    gridBinsOverhead = m.cabac ? 80 * u : 0;
  }
  void PeriodBits(int k, int64_t v) { bits[k] = Input(v, periodBitsOverhead); }
  void GridBits(int k, int64_t v) { bits[20 + k] = Input(v, gridBitsOverhead); }
  void PeriodBins(int k, int64_t v) { bins[k] = Input(v, periodBinsOverhead); }
  void GridBins(int k, int64_t v) { bins[20 + k] = Input(v, gridBinsOverhead); }
  static int32_t Input(int64_t v, int32_t overhead) {
    return int32_t(std::min<int64_t>(std::max<int64_t>(v - overhead, 0), 1 << 24));
  }
  int32_t BitTarget() const { return int32_t(mode->targetBits / uint32_t(gridCount)); }
  int32_t BinTarget() const { return sorvel_test::ModelGridBinTarget(mode->canonicalMode); }

  // Equal periods, bits halving every 6 QP steps (so the slope is steep)
  // and reaching the per-grid target at QP `crossing`, bins far below theirs.
  void Calm(double crossing) {
    for (int k = 0; k < 20; ++k) PeriodBits(k, mode->targetBits / 20);
    for (int k = 0; k < gridCount; ++k) GridBits(k, int64_t(BitTarget() * std::exp2((crossing - grid[k]) / 6.0)));
    for (int k = 0; k < 20; ++k) PeriodBins(k, 40000);
    for (int k = 0; k < gridCount; ++k) GridBins(k, 0);
  }
  // Grid bits (after the smoothing too) on a straight line through
  // value `at` at grid index k0, falling by `step` per index.
  void GridBitsLine(int k0, int64_t at, int64_t step) {
    for (int k = 0; k < gridCount; ++k) GridBits(k, at + step * (k0 - k));
  }

  const RateMode* mode;
  const int32_t* grid;
  int gridCount;
  int32_t periodBitsOverhead, gridBitsOverhead, periodBinsOverhead, gridBinsOverhead;
  int32_t bits[32] = {};
  int32_t bins[32] = {};
  std::string name;
  int boundary = -1;  // the model branch a boundary case is built to take
};

std::string Describe(const PictureSums& s) {
  std::ostringstream o;
  o << s.name << ": mode " << s.mode->canonicalMode << "\n  bits";
  for (int32_t v : s.bits) o << ' ' << v;
  o << "\n  bins";
  for (int32_t v : s.bins) o << ' ' << v;
  return o.str();
}

std::string Bits(double v) {
  std::ostringstream o;
  o << std::hexfloat << v;
  return o.str();
}

// Runs the library and the model on one set of sums; returns what differs.
std::string ComparePictureQp(const PictureSums& s, PictureQpHits* hits) {
  int32_t libBits[32], libBins[32], modelBits[32], modelBins[32];
  std::memcpy(libBits, s.bits, sizeof libBits);
  std::memcpy(libBins, s.bins, sizeof libBins);
  std::memcpy(modelBits, s.bits, sizeof modelBits);
  std::memcpy(modelBins, s.bins, sizeof modelBins);
  auto fe = MakeModeFe(*s.mode);
  for (int32_t& v : fe->periodBinBudgets) v = 0x5A5A5A5A;
  sorvel::ChoosePictureQp(fe.get(), libBits, libBins);
  const sorvel_test::PictureQpModelResult want = sorvel_test::ModelChoosePictureQp(*s.mode, modelBits, modelBins, hits);

  std::ostringstream d;
  if (fe->pictureQp != want.pictureQp) d << " pictureQp " << fe->pictureQp << " want " << want.pictureQp;
  if (fe->pictureQpAtMax != want.pictureQpAtMax)
    d << " pictureQpAtMax " << fe->pictureQpAtMax << " want " << want.pictureQpAtMax;
  if (std::memcmp(&fe->rateSlope, &want.rateSlope, sizeof(double)) != 0)
    d << " rateSlope " << Bits(fe->rateSlope) << " want " << Bits(want.rateSlope);
  for (int k = 0; k < 20; ++k) {
    if (fe->periodBitTargets[k] != want.periodBitTargets[k])
      d << " periodBitTargets[" << k << "] " << fe->periodBitTargets[k] << " want " << want.periodBitTargets[k];
    const int32_t budget = s.mode->cabac ? want.periodBinBudgets[k] : 0x5A5A5A5A;
    if (fe->periodBinBudgets[k] != budget)
      d << " periodBinBudgets[" << k << "] " << fe->periodBinBudgets[k] << " want " << budget;
  }
  for (int k = 0; k < 32; ++k) {
    if (libBits[k] != modelBits[k]) d << " periodBits[" << k << "] " << libBits[k] << " want " << modelBits[k];
    if (libBins[k] != modelBins[k]) d << " periodBins[" << k << "] " << libBins[k] << " want " << modelBins[k];
  }
  return d.str();
}

// Sums built to sit exactly on a boundary of the choice.
std::vector<PictureSums> BoundaryPictures() {
  std::vector<PictureSums> out;
  auto add = [&](const RateMode& m, const char* name, int boundary) -> PictureSums& {
    out.emplace_back(m);
    out.back().name = name;
    out.back().boundary = boundary;
    return out.back();
  };
  for (uint32_t cm : {1u, 8u, 35u, 40u}) {
    const RateMode& m = Mode(cm);
    // One period with exactly 33 % of the bits (330000 / 1000000 is
    // the double nearest 0.33), the rest calm.
    PictureSums& share = add(m, "share exactly 0.33", sorvel_test::ShareExactlyAtLimit);
    share.Calm(30.0);
    share.PeriodBits(0, 330000);
    for (int k = 1; k < 19; ++k) share.PeriodBits(k, 35000);
    share.PeriodBits(19, 40000);
    // Cumulative share after 18 periods exactly 0.95 (found by search).
    PictureSums& late = add(m, "c[17] exactly 0.95", sorvel_test::C17ExactlyAtLimit);
    late.Calm(30.0);
    const int32_t tail[20] = {34823, 38342, 35258, 34805, 36640, 39247, 26222, 26050, 36774, 35589,
                              26100, 23084, 34633, 29941, 24646, 22971, 37651, 21372, 14846, 14846};
    for (int k = 0; k < 20; ++k) late.PeriodBits(k, tail[k]);
    // Flat bits with a one-bit drop at the last grid point: the walk runs
    // to the bottom and the only positive slope is at the last grid point.
    PictureSums& last = add(m, "slope only at the last grid point", sorvel_test::SlopeAtLastGridPoint);
    last.Calm(30.0);
    for (int k = 0; k < last.gridCount; ++k) last.GridBits(k, k == last.gridCount - 1 ? 19999 : 20000);
    // Bits at the per-grid target exactly at a grid point above QP 12
    // (interior, so the smoothing keeps it), and just below it.
    for (int64_t below : {0, 1}) {
      PictureSums& at = add(m, below ? "bits one below the target at a grid point" : "bits exactly at the target",
                           below ? sorvel_test::BitWalkEndsBetweenGridPoints : sorvel_test::BitEstimateExactlyAtTarget);
      at.Calm(30.0);
      at.GridBitsLine(m.cabac ? 5 : 7, at.BitTarget() - below, at.BitTarget() / 20);
    }
  }
  // Rate slope exactly 3.0 with nothing else adding the margin. CABAC mode
  // 1: QP 12, slope 100 x 42000 / 200000 = 21 over the 7 steps from 18 to 25.
  {
    PictureSums& s = add(Mode(1), "rate slope exactly 3.0, CABAC", sorvel_test::SlopeExactlyLowest);
    s.Calm(30.0);
    s.GridBitsLine(3, 200000, 42000);
    s.GridBits(7, 40000);
    s.GridBits(8, 20000);
    // CAVLC mode 35: QP 16, slope 18 over the 6 steps from 20 to 26.
    PictureSums& v = add(Mode(35), "rate slope exactly 3.0, CAVLC", sorvel_test::SlopeExactlyLowest);
    v.Calm(30.0);
    v.GridBitsLine(5, 300000, 54000);
    v.GridBits(11, 10000);
  }
  // Neighbour-rule ties, and the same sums one lower, where q is kept: in
  // CAVLC e(10) = target + 10 and e(11) = target - 10 from a line falling
  // 100 per grid index (20 per QP step from 10 to 15).
  for (uint32_t cm : {33u, 34u, 35u, 36u, 40u, 41u, 65u, 66u, 67u, 68u, 72u, 73u}) {
    for (int64_t offset : {0, 1}) {
      PictureSums& s = add(Mode(cm), offset ? "CAVLC one off a tie" : "CAVLC tie",
                              offset ? sorvel_test::CavlcNeighbourFarther : sorvel_test::CavlcNeighbourTie);
      s.Calm(30.0);
      s.GridBitsLine(5, s.BitTarget() - 90 - offset, 100);
    }
  }
  // CABAC bins: h(11) = target + 10, h(12) = target - 10 (20 per QP step
  // from 11 to 18); flat bits so the bin QP decides.
  for (uint32_t cm : {1u, 2u, 3u, 4u, 8u, 9u}) {
    for (int64_t offset : {0, 1}) {
      PictureSums& s = add(Mode(cm), offset ? "CABAC bins one off a tie" : "CABAC bins tie",
                              offset ? sorvel_test::CabacBinNeighbourFarther : sorvel_test::CabacBinNeighbourTie);
      s.Calm(30.0);
      for (int k = 0; k < s.gridCount; ++k) s.GridBits(k, 20000);
      const int64_t h4 = s.BinTarget() - 130 - offset;
      for (int k = 0; k < s.gridCount; ++k) s.GridBins(k, k <= 3 ? h4 + 140 + 1000 * (3 - k) : h4 - 1000 * (k - 4));
    }
    // Bins exactly at their target at grid QP 18.
    PictureSums& at = add(Mode(cm), "bins exactly at the target", sorvel_test::BinEstimateExactlyAtTarget);
    at.Calm(-40.0);
    for (int k = 0; k < at.gridCount; ++k) at.GridBins(k, at.BinTarget() + 5000 * (4 - k));
  }
  // Bits above the target everywhere: QP 51.
  {
    PictureSums& s = add(Mode(67), "bits above the target at QP 51", sorvel_test::BitWalkNotRun);
    s.Calm(80.0);
  }
  return out;
}

// A random picture: period sums of a few shapes, grid sums falling with the
// QP at a random rate through a random crossing point, with noise, plateaus
// and rises; bins likewise around their budget (random in CAVLC modes).
PictureSums RandomPicture(Draw& r) {
  const RateMode& m = RATE_MODES[r.Below(RATE_MODE_COUNT)];
  PictureSums s(m);
  s.name = "random";
  const double periodBase = m.targetBits / 20.0 * r.LogRange(0.05, 4.0);
  double period[20];
  const uint32_t shape = r.Below(6);
  for (int k = 0; k < 20; ++k) period[k] = periodBase * (1.0 + r.Range(-0.05, 0.05) * (shape == 0 ? 1 : 12));
  if (shape == 2) {
    // One period with a share around the 33 % limit.
    const int heavy = int(r.Below(20));
    const double share = r.Range(0.28, 0.40);
    double rest = 0;
    for (int k = 0; k < 20; ++k) rest += k == heavy ? 0 : period[k];
    period[heavy] = share / (1 - share) * rest;
  } else if (shape == 3) {
    // The last two periods with about 5 % of the bits.
    double head = 0;
    for (int k = 0; k < 18; ++k) head += period[k];
    const double c17 = r.Range(0.93, 0.97);
    period[18] = period[19] = head * (1 - c17) / c17 / 2;
  } else if (shape == 4) {
    const bool rising = r.Chance(0.5);
    for (int k = 0; k < 20; ++k) period[k] *= 1 + (rising ? k : 19 - k) * 0.2;
  } else if (shape == 5) {
    for (int k = 0; k < 20; ++k)
      if (r.Chance(0.3)) period[k] = 0;
  }
  for (int k = 0; k < 20; ++k) s.PeriodBits(k, int64_t(period[k]) + s.periodBitsOverhead * r.Below(2));

  auto gridSums = [&](int32_t target, double crossing, double* out) {
    const double perQp = r.LogRange(0.005, 0.3);  // log2 of the fall per QP step
    const double noise = r.Chance(0.4) ? 0.0 : r.LogRange(0.001, 0.4);
    for (int k = 0; k < s.gridCount; ++k)
      out[k] = target * std::exp2(perQp * (crossing - s.grid[k])) * (1 + r.Range(-noise, noise));
    if (r.Chance(0.25)) {  // a plateau
      const int from = int(r.Below(uint32_t(s.gridCount - 1)));
      const int len = 2 + int(r.Below(3));
      for (int k = from + 1; k < std::min(from + len, s.gridCount); ++k) out[k] = out[from];
    }
    if (r.Chance(0.1)) {  // a rise
      const int k = int(r.Below(uint32_t(s.gridCount - 1)));
      std::swap(out[k], out[k + 1]);
    }
    if (r.Chance(0.04)) {  // flat
      for (int k = 1; k < s.gridCount; ++k) out[k] = out[0];
    }
  };
  const double crossing = r.Range(-25.0, 65.0);
  double g[12];
  gridSums(s.BitTarget(), crossing, g);
  for (int k = 0; k < s.gridCount; ++k) s.GridBits(k, int64_t(g[k]));
  if (m.cabac) {
    const double binBase = sorvel_test::ModelPictureBinBudget(m.canonicalMode) / 20.0 * r.LogRange(0.05, 4.0);
    for (int k = 0; k < 20; ++k) s.PeriodBins(k, int64_t(binBase * (1 + r.Range(-0.5, 0.5))));
    double h[12];
    gridSums(s.BinTarget(), crossing + r.Range(-15.0, 15.0), h);
    for (int k = 0; k < s.gridCount; ++k) s.GridBins(k, int64_t(h[k]));
  } else {
    for (int32_t& v : s.bins) v = int32_t(r.Below(1u << 20));
  }
  return s;
}

TEST(ChoosePictureQp, AgreesWithTheModel) {
  const uint32_t seed = 1108;
  Draw r(seed);
  PictureQpHits hits;
  for (const PictureSums& s : BoundaryPictures()) {
    PictureQpHits own;
    const std::string diff = ComparePictureQp(s, &own);
    ASSERT_EQ(diff, "") << Describe(s);
    EXPECT_GT(own.count[s.boundary], 0u) << Describe(s);
    for (int b = 0; b < sorvel_test::PICTURE_QP_BRANCH_COUNT; ++b) hits.count[b] += own.count[b];
  }
  for (int trial = 0; trial < 20000; ++trial) {
    const PictureSums s = RandomPicture(r);
    const std::string diff = ComparePictureQp(s, &hits);
    ASSERT_EQ(diff, "") << "seed " << seed << " trial " << trial << ' ' << Describe(s);
  }
  EXPECT_EQ(Unreached(hits, sorvel_test::PICTURE_QP_BRANCH_NAMES), "");
}

// One call of the slice-QP update, its state drawn around the values a pass
// meets and, on purpose, onto every threshold.
struct SliceQpCall {
  const RateMode* mode;
  sorvel_test::SliceQpState state;
  int32_t period, q0;
  uint32_t stats[2];
};

std::string Describe(const SliceQpCall& c) {
  const sorvel_test::SliceQpState& s = c.state;
  std::ostringstream o;
  o << "mode " << c.mode->canonicalMode << " period " << c.period << " q0 " << c.q0 << " bits " << c.stats[0]
    << " bins " << c.stats[1] << " mbAddr " << s.mbAddr << " sliceQp " << s.sliceQp << " nextSliceQp "
    << s.nextSliceQp << " atMax " << s.pictureQpAtMax << " rateSlope " << Bits(s.rateSlope) << " target "
    << s.periodBitTargets[c.period - 1] << " budget " << s.periodBinBudgets[c.period - 1];
  return o.str();
}

SliceQpCall RandomSliceQpCall(Draw& r) {
  SliceQpCall c{};
  c.mode = &RATE_MODES[r.Below(RATE_MODE_COUNT)];
  const RateMode& m = *c.mode;
  sorvel_test::SliceQpState& s = c.state;
  s.cabac = m.cabac;
  s.picSizeInMbs = m.picSizeInMbs;
  s.targetBits = m.targetBits;
  c.period = r.Chance(0.1) ? 18 : r.Chance(0.1) ? 1 : r.Between(1, 20);
  const uint32_t periodMbs = m.picSizeInMbs / 20;
  s.mbAddr = r.Chance(0.8) ? uint32_t(c.period) * periodMbs - 1
                           : r.Chance(0.5) ? m.picSizeInMbs - 1 : r.Below(m.picSizeInMbs);
  s.sliceQp = r.Between(0, 51);
  s.nextSliceQp = r.Chance(0.7) ? r.Between(s.sliceQp, 51) : r.Between(0, 51);
  c.q0 = r.Chance(0.5) ? r.Between(0, s.sliceQp) : r.Between(0, 51);
  s.pictureQpAtMax = r.Chance(0.3) ? 1 : 0;
  s.rateSlope = s.pictureQpAtMax ? r.Range(-5.0, 20.0)
                : r.Chance(0.05)   ? (r.Chance(0.5) ? 1e-12 : 1e-300)
                                   : r.LogRange(1e-4, 60.0);

  const double binPicture = m.cabac ? sorvel_test::ModelPictureBinBudget(m.canonicalMode) : 1e6;
  for (int k = 0; k < 20; ++k) {
    const double f = (k + 1) / 20.0 * r.Range(0.8, 1.2);
    s.periodBitTargets[k] = int32_t(std::min(f, 1.0) * m.targetBits);
    s.periodBinBudgets[k] = int32_t(std::min(f, 1.0) * binPicture);
  }
  int32_t& T = s.periodBitTargets[c.period - 1];
  if (r.Chance(0.04)) T = 0;
  if (r.Chance(0.03)) T = r.Between(1, 20);

  // Bits: around the target, around the picture's target, on the 10 % and
  // 100 % thresholds (exactly where targetBits is a multiple of 10), at and
  // next to the period target, a whole number of 5 % steps over it (the
  // target made a multiple of 20), and beyond the int32 range.
  const uint32_t tb = m.targetBits;
  uint32_t& B = c.stats[0];
  switch (r.Below(14)) {
    case 0: B = uint32_t(std::max(0.0, T * (1 + r.Range(-0.5, 1.0)))); break;
    case 1: B = uint32_t(tb * r.Range(0.0, 1.5)); break;
    case 2: B = uint32_t(T); break;
    case 3: B = tb; break;
    case 4: B = tb / 10 + (tb % 10 != 0); break;
    case 5: B = (tb + 9) / 10 - 1; break;
    case 6: B = 0x80000000u + r.Below(0x80000000u); break;
    case 7: B = 0x7FFFFFFFu - r.Below(1000); break;
    case 8: B = tb - 1 - r.Below(3); break;
    case 9: B = tb + 1 + r.Below(1000); break;
    case 10: B = uint32_t(std::max(T + (r.Chance(0.5) ? 1 : -1), 0)); break;
    case 11:
      T -= T % 20;
      B = uint32_t(T + T / 20 * r.Between(1, 12));
      break;
    default: B = uint32_t(T * (1 + r.Range(-0.1, 0.4))); break;
  }
  // Bins: around the period budget, exactly at it and at the three step
  // thresholds (the budget made a multiple of 5), and beyond the int32 range.
  int32_t& budget = s.periodBinBudgets[c.period - 1];
  uint32_t& N = c.stats[1];
  const uint32_t kind = r.Below(8);
  if (kind >= 2 && kind <= 4) budget -= budget % 5;
  const uint32_t b = uint32_t(std::max(budget, 0));
  switch (kind) {
    case 0: N = uint32_t(b * (1 + r.Range(-0.3, 1.2))); break;
    case 1: N = b; break;
    case 2: N = b + b / 5 + r.Below(2); break;
    case 3: N = b + 2 * (b / 5) + r.Below(2); break;
    case 4: N = b + 4 * (b / 5) + r.Below(2); break;
    case 5: N = 0x80000000u + r.Below(0x80000000u); break;
    default: N = r.Below(2 * b + 2); break;
  }
  return c;
}

TEST(UpdateSliceQp, AgreesWithTheModel) {
  const uint32_t seed = 1109;
  Draw r(seed);
  SliceQpHits hits;
  auto fe = MakeModeFe(RATE_MODES[0]);
  for (int trial = 0; trial < 100000; ++trial) {
    const SliceQpCall c = RandomSliceQpCall(r);
    const sorvel_test::SliceQpState& s = c.state;
    fe->cabac = s.cabac;
    fe->picSizeInMbs = s.picSizeInMbs;
    fe->targetBits = s.targetBits;
    fe->mbAddr = s.mbAddr;
    fe->sliceQp = s.sliceQp;
    fe->nextSliceQp = s.nextSliceQp;
    fe->pictureQpAtMax = s.pictureQpAtMax;
    fe->rateSlope = s.rateSlope;
    std::memcpy(fe->periodBitTargets, s.periodBitTargets, sizeof s.periodBitTargets);
    std::memcpy(fe->periodBinBudgets, s.periodBinBudgets, sizeof s.periodBinBudgets);
    sorvel::UpdateSliceQp(fe.get(), c.period, c.q0, c.stats);
    sorvel_test::SliceQpState want = s;
    sorvel_test::ModelUpdateSliceQp(&want, c.period, c.q0, c.stats, &hits);
    ASSERT_TRUE(fe->sliceQp == want.sliceQp && fe->nextSliceQp == want.nextSliceQp)
        << "seed " << seed << " trial " << trial << ": " << Describe(c) << "\n  got sliceQp " << fe->sliceQp
        << " nextSliceQp " << fe->nextSliceQp << ", want " << want.sliceQp << ' ' << want.nextSliceQp;
  }
  EXPECT_EQ(Unreached(hits, sorvel_test::SLICE_QP_BRANCH_NAMES), "");
}

}  // namespace
