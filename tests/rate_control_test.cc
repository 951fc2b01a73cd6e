// Picture QP choice, slice-QP update, analysis grid indices and the MBAFF
// pair decision.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "encoder/analysis_pass.h"
#include "encoder/encode_pass.h"
#include "encoder/frame_encoder.h"
#include "encoder/picture_qp.h"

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

}  // namespace
