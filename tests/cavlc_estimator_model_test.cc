// The analysis-pass CAVLC estimator against the test-side model
// (support/cavlc_model.h) on random trial levels and neighbour grids, over
// sequences of macroblocks, with every scan-kernel build; the fallback
// threshold at exactly 4710 and 4711 bits; and the estimator on real trial
// levels of analysed macroblocks.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "analysis/mode_decision.h"
#include "bitstream/cavlc_estimator.h"
#include "bitstream_fixture.h"
#include "encoder/frame_encoder_setup.h"
#include "kernel_sets.h"
#include "state/kernel_table.h"
#include "support/cavlc_model.h"
#include "support/encode_harness.h"

namespace sorvel {
namespace {

using sorvel_test::CavlcBranchLog;
using sorvel_test::CavlcModelMacroblock;
using sorvel_test::TestFrameEncoder;

constexpr uint32_t MODE_720P = 40;        // progressive 4:2:2
constexpr uint32_t MODE_1080_MBAFF = 33;  // MBAFF 4:2:2: field macroblocks take the field scans

// A 720p frame encoder with one build of the scan kernels and the analysis
// grid of a macroblock with the given neighbours.
struct EstimatorFixture {
  TestFrameEncoder t{MODE_720P};
  FrameEncoder* fe = t.fe;
  EstimatorFixture(KernelSet set, bool left, bool above) {
    FillScanKernels(&fe->kernelTable, set);
    sorvel_test::ModelAnalysisGridCavlc(left, above, fe->neighbourCoeffContext);
  }
};

CavlcModelMacroblock ModelInput(const FrameEncoder* fe) {
  CavlcModelMacroblock mb;
  std::memcpy(mb.lumaLevels, fe->lumaLevels, sizeof mb.lumaLevels);
  std::memcpy(mb.chromaAcLevels, fe->chromaAcLevels, sizeof mb.chromaAcLevels);
  std::memcpy(mb.chromaDcLevels, fe->chromaDcLevels, sizeof mb.chromaDcLevels);
  mb.fieldScan = fe->mbaff && fe->currentMb.fieldMb;
  std::memcpy(mb.grid, fe->neighbourCoeffContext, sizeof mb.grid);
  return mb;
}

// ---- Random trial levels -----------------------------------------------------

// A level of one of several magnitude ranges: mostly ones (trailing ones),
// small, medium, large (the level_prefix 14 and suffix codes) and huge (the
// escapes, up to the int16 extremes).
int16_t RandomLevel(std::mt19937& rng, int range) {
  int a;
  switch (range) {
    case 0: a = 1; break;
    case 1: a = 1 + int(rng() % 3); break;
    case 2: a = 1 + int(rng() % 16); break;
    case 3: a = 1 + int(rng() % 200); break;
    case 4: a = 1 + int(rng() % 6000); break;
    default: a = rng() % 8 ? 1 + int(rng() % 32767) : 32768; break;
  }
  if (a == 32768) return -32768;
  return int16_t(rng() % 2 ? -a : a);
}

// Fills n coefficients: empty, sparse, dense or full, with one magnitude range
// (or a mixture) per block.
void FillBlock(std::mt19937& rng, int16_t* levels, int n, int first = 0) {
  for (int i = 0; i < n; ++i) levels[i] = 0;
  const int density = int(rng() % 5);
  if (density == 0) return;
  const int percent = density == 1 ? 6 : density == 2 ? 30 : density == 3 ? 75 : 100;
  const int range = int(rng() % 7);  // 6: a mixture
  for (int i = first; i < n; ++i) {
    if (int(rng() % 100) >= percent) continue;
    levels[i] = RandomLevel(rng, range == 6 ? int(rng() % 6) : range);
  }
}

void FillRandomMacroblock(std::mt19937& rng, FrameEncoder* fe) {
  std::memset(fe->lumaLevels, 0, sizeof fe->lumaLevels);
  std::memset(fe->chromaAcLevels, 0, sizeof fe->chromaAcLevels);
  std::memset(fe->chromaDcLevels, 0, sizeof fe->chromaDcLevels);
  const int kind = int(rng() % 8);
  if (kind == 0) return;  // no level at all
  for (int b = 0; b < 4; ++b) FillBlock(rng, fe->lumaLevels[b], 64);
  const int chroma = int(rng() % 3);  // no chroma, DC only, DC and AC
  if (chroma >= 1) FillBlock(rng, fe->chromaDcLevels, 16);
  if (chroma == 2) {
    const int blocks = int(rng() % 17);
    for (int k = 0; k < blocks; ++k) FillBlock(rng, fe->chromaAcLevels[rng() % 16], 16, 1);
  }
  // Levels at every block's DC position, which the AC blocks do not code.
  if (rng() % 4 == 0)
    for (auto& block : fe->chromaAcLevels) block[0] = RandomLevel(rng, int(rng() % 6));
}

void FillRandomGrid(std::mt19937& rng, uint8_t grid[80]) {
  switch (rng() % 4) {
    case 0:
    case 1:  // the analysis pass's grid
      sorvel_test::ModelAnalysisGridCavlc(rng() % 2, rng() % 2, grid);
      break;
    case 2:  // counts or unavailable in every cell
      for (int i = 0; i < 80; ++i) grid[i] = rng() % 3 ? uint8_t(rng() % 17) : 0xFF;
      break;
    default:  // any byte
      for (int i = 0; i < 80; ++i) grid[i] = uint8_t(rng());
      break;
  }
}

// Sequences of macroblocks through EstimateMacroblockBitsCavlc: the statistics
// after every macroblock equal the model's sums; the estimator writes neither
// the grid nor the record's coeffContext; every branch of the model is taken.
TEST(CavlcEstimatorModel, RandomMacroblocksMatchTheModel) {
  CavlcBranchLog log;
  for (KernelSet set : sorvel_test::RunnableKernelSets()) {
    for (uint32_t mode : {MODE_720P, MODE_1080_MBAFF}) {
      const uint32_t seed = 4710 + 100 * uint32_t(set) + mode;
      std::mt19937 rng(seed);
      TestFrameEncoder t(mode);
      FrameEncoder* fe = t.fe;
      FillScanKernels(&fe->kernelTable, set);
      int32_t periodBits[32] = {}, expected[32] = {};
      for (int mb = 0; mb < 3000; ++mb) {
        SCOPED_TRACE(testing::Message() << sorvel_test::KernelSetName(set) << " mode " << mode << " seed " << seed << " mb " << mb);
        FillRandomMacroblock(rng, fe);
        FillRandomGrid(rng, fe->neighbourCoeffContext);
        fe->currentMb.fieldMb = uint8_t(rng() % 2);  // only an MBAFF picture scans field macroblocks as fields
        std::memset(fe->currentMb.coeffContext, 0xA5, sizeof fe->currentMb.coeffContext);
        const int32_t period = 1 + mb / 150, gridIndex = int32_t(rng() % 12);
        const CavlcModelMacroblock input = ModelInput(fe);

        const int32_t bits = sorvel_test::ModelEstimateFromSum(sorvel_test::ModelResidualBitsCavlc(input, &log), &log);
        expected[period - 1] += bits;
        expected[20 + gridIndex] += bits;
        EstimateMacroblockBitsCavlc(fe, gridIndex, period, periodBits);

        for (int i = 0; i < 32; ++i) ASSERT_EQ(periodBits[i], expected[i]) << "entry " << i << ", this macroblock " << bits;
        ASSERT_EQ(0, std::memcmp(fe->neighbourCoeffContext, input.grid, 80)) << "the grid is not written";
        for (uint8_t v : fe->currentMb.coeffContext) ASSERT_EQ(v, 0xA5) << "the record is not written";
      }
    }
  }
  for (int b = 0; b < sorvel_test::CAVLC_BRANCH_COUNT; ++b)
    EXPECT_GT(log.hits[b], 0u) << "branch never taken: " << sorvel_test::CavlcModelBranchName(b);
}

// The DC-only chroma pattern counts both DC blocks and no AC block: one Cb
// level +1 (coeff_token of tc 1, t1 1: 2 bits, its sign, total_zeros 0: 1 bit)
// and the empty Cr block (1 bit). The luma blocks are empty.
TEST(CavlcEstimatorModel, ChromaDcOnly) {
  for (KernelSet set : sorvel_test::RunnableKernelSets()) {
    SCOPED_TRACE(sorvel_test::KernelSetName(set));
    EstimatorFixture f(set, true, true);
    FrameEncoder* fe = f.fe;
    fe->chromaDcLevels[0] = 1;
    fe->chromaAcLevels[3][0] = 7;  // a DC position: not an AC level
    int32_t periodBits[32] = {};
    EstimateMacroblockBitsCavlc(fe, 3, 2, periodBits);
    EXPECT_EQ(periodBits[1], 5);
    EXPECT_EQ(periodBits[23], 5);
    EXPECT_EQ(sorvel_test::ModelResidualBitsCavlc(ModelInput(fe), nullptr), 5);

    // Cr level -2 at the last DC list position (raster 7): tc 1, t1 0:
    // token 7 bits, level m 1 (2 bits with the sign), total_zeros 7: 5 bits.
    fe->chromaDcLevels[8 + 7] = -2;
    int32_t more[32] = {};
    EstimateMacroblockBitsCavlc(fe, 3, 2, more);
    EXPECT_EQ(more[1], 4 + 7 + 2 + 5);
  }
}

// ---- The fallback threshold ----------------------------------------------------

// Macroblocks of a size the model chooses: `full` 8x8 blocks of large levels
// (about 1850 bits each), `partial` more such levels in the next block (about
// 28 bits each), then `units` chroma AC blocks with one level +-2 at their
// first AC position: each adds 7 bits to the empty block's 1, and 1 more when
// negative.
struct Sized {
  int full, partial, units, negatives;
  void Apply(FrameEncoder* fe) const {
    std::memset(fe->lumaLevels, 0, sizeof fe->lumaLevels);
    std::memset(fe->chromaAcLevels, 0, sizeof fe->chromaAcLevels);
    std::memset(fe->chromaDcLevels, 0, sizeof fe->chromaDcLevels);
    for (int i = 0; i < 64 * full + partial; ++i) fe->lumaLevels[i / 64][i % 64] = int16_t(3000 + 17 * (i % 64));
    for (int u = 0; u < units; ++u) fe->chromaAcLevels[u][4] = int16_t(u < negatives ? -2 : 2);  // (1, 0): scan 1
  }
};

Sized FindSized(FrameEncoder* fe, int32_t target) {
  for (int full = 0; full < 4; ++full)
    for (int partial = 0; partial < 64; ++partial) {
      Sized s{full, partial, 1, 0};
      s.Apply(fe);
      const int32_t oneUnit = sorvel_test::ModelResidualBitsCavlc(ModelInput(fe), nullptr);
      for (int units = 1; units <= 16; ++units) {
        const int negatives = target - oneUnit - 7 * (units - 1);
        if (negatives < 0 || negatives > units) continue;
        s = Sized{full, partial, units, negatives};
        s.Apply(fe);
        if (sorvel_test::ModelResidualBitsCavlc(ModelInput(fe), nullptr) == target) return s;
      }
    }
  return {-1, 0, 0, 0};
}

TEST(CavlcEstimatorModel, FallbackAtExactly4711Bits) {
  for (KernelSet set : sorvel_test::RunnableKernelSets()) {
    SCOPED_TRACE(sorvel_test::KernelSetName(set));
    EstimatorFixture f(set, false, true);
    FrameEncoder* fe = f.fe;
    struct Case {
      int32_t residual, counted;
    };
    for (const Case c : {Case{4709, 4709}, Case{4710, 4710}, Case{4711, 5120}, Case{4712, 5120}}) {
      SCOPED_TRACE(c.residual);
      const Sized s = FindSized(fe, c.residual);
      ASSERT_GE(s.full, 0) << "no macroblock of this size in the search space";
      s.Apply(fe);
      int32_t periodBits[32] = {};
      EstimateMacroblockBitsCavlc(fe, 11, 20, periodBits);
      EXPECT_EQ(periodBits[19], c.counted);
      EXPECT_EQ(periodBits[31], c.counted);
    }
  }
}

// ---- Real trial levels ----------------------------------------------------------

// A 720p 4:2:2 picture analysed macroblock by macroblock as the analysis pass
// does (mode decision, trial quantisation at a grid QP, estimate), across the
// first slice boundary: the grid the load leaves is the model's analysis grid
// for the macroblock's availability, and the estimate is the model's.
TEST(CavlcEstimatorModel, AnalysedMacroblocksMatchTheModel) {
  for (KernelSet set : sorvel_test::RunnableKernelSets()) {
    SCOPED_TRACE(sorvel_test::KernelSetName(set));
    sorvel_test::TestEncoder enc(MODE_720P);
    FrameEncoder* fe = enc.worker();
    ASSERT_NE(fe, nullptr);
    FillKernelTableFor(fe, set);
    const uint32_t w = fe->width, h = fe->codedHeight;
    std::mt19937 rng(1088);
    uint16_t* luma = fe->inputPicture;
    uint16_t* chroma = luma + size_t(w) * h;
    // Per macroblock one of: noise of a random amplitude, a ramp, flat.
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        const uint32_t m = (y / 16) * 80 + x / 16;
        const int amp = int(m * 2654435761u >> 27);
        const int v = m % 3 == 0 ? 512 + int(rng() % (1u << (amp % 11))) - (1 << (amp % 11)) / 2
                      : m % 3 == 1 ? int(x * 7 + y * 3) % 1024
                                   : 300;
        luma[size_t(y) * w + x] = uint16_t(v < 0 ? 0 : v > 1023 ? 1023 : v);
      }
    for (size_t i = 0; i < size_t(w) * h; ++i) chroma[i] = uint16_t(rng() % 4 ? 512 + int(rng() % 64) - 32 : rng() % 1024);

    const int32_t qpGrid[6] = {-12, 0, 12, 22, 30, 45};
    int32_t periodBits[32] = {}, expected[32] = {};
    const uint32_t sliceMbs = fe->picSizeInMbs / 10;
    for (uint32_t m = 0; m < 2 * sliceMbs; ++m) {
      SCOPED_TRACE(testing::Message() << "mb " << m);
      const int32_t slice = int32_t(m / sliceMbs), gridIndex = int32_t(m % 6);
      fe->mbAddr = m;
      fe->mbX = m % fe->widthInMbs;
      fe->mbPixelX = 16 * fe->mbX;
      fe->mbPixelY = 16 * (m / fe->widthInMbs);
      fe->mbChromaY = fe->mbPixelY;
      fe->currentMb.fieldMb = 0;
      AnalyseMacroblock(fe, int32_t(m), slice, qpGrid[gridIndex]);
      fe->kernelTable.trialQuantiseMacroblock(fe);

      const bool left = fe->mbX > 0 && fe->mbInfo[m - 1].sliceId == slice;
      const bool above = m >= fe->widthInMbs && fe->mbInfo[m - fe->widthInMbs].sliceId == slice;
      uint8_t grid[80];
      sorvel_test::ModelAnalysisGridCavlc(left, above, grid);
      ASSERT_EQ(0, std::memcmp(grid, fe->neighbourCoeffContext, 80));

      const int32_t period = 1 + int32_t(m / (fe->picSizeInMbs / 20));
      const int32_t bits = sorvel_test::ModelEstimateFromSum(sorvel_test::ModelResidualBitsCavlc(ModelInput(fe), nullptr), nullptr);
      expected[period - 1] += bits;
      expected[20 + gridIndex] += bits;
      EstimateMacroblockBitsCavlc(fe, gridIndex, period, periodBits);
      for (int i = 0; i < 32; ++i) ASSERT_EQ(periodBits[i], expected[i]) << "entry " << i;
      fe->mbInfo[m] = fe->currentMb;
    }
    EXPECT_GT(expected[20], 0);
  }
}

}  // namespace
}  // namespace sorvel
