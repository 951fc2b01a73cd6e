// Picture QP choice, slice-QP update, analysis grid indices and the MBAFF
// pair decision.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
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

TEST(UpdateSliceQp, HugeOverrunsSaturate) {
  auto fe = MakeFe(true, 8160, 1);
  fe->sliceQp = fe->nextSliceQp = 10;
  fe->mbAddr = 5;
  fe->periodBitTargets[0] = 1;
  fe->periodBinBudgets[0] = 1;
  const uint32_t stats[2] = {0xFFFFFFF0u, 0xFFFFFFF0u};
  sorvel::UpdateSliceQp(fe.get(), 1, 10, stats);
  EXPECT_GE(fe->nextSliceQp, 10);
  EXPECT_LE(fe->nextSliceQp, 16);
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

}  // namespace
