// Chroma analysis kernels against brute-force test-side computations: the
// H.264 chroma predictions (8.3.4) from the standard's equations, the halved
// 4x4 Hadamard transform by its matrix definition and the costs by their
// definition; and the analysis kernel-table fill for every instruction set.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "analysis/analysis_transforms.h"
#include "analysis/chroma_cost.h"
#include "analysis/chroma_predict8b.h"
#include "common/cpu.h"
#include "state/frame_encoder.h"
#include "state/kernel_table.h"

namespace sorvel {
namespace {

// The rows run from no sign change to three, so index 1 is the slow ++-- pattern and index 3 the
// alternating +-+-. The matrix is symmetric and serves rows and columns alike. PlaneModel relies
// on this order when it puts its slope terms at indices 1 and 3.
const int H4[4][4] = {{1, 1, 1, 1}, {1, 1, -1, -1}, {1, -1, -1, 1}, {1, -1, 1, -1}};

// Halved 4x4 Hadamard of every block of both components, in strip layout.
// comp[k][y][x], heightC rows.
std::vector<int> ChromaHadamard(const std::vector<std::vector<std::array<int, 8>>>& comp, int heightC) {
  // There is one coefficient per sample: 4:2:0 has 2 block rows per component and 2 * 2 * 32 = 128
  // entries, 4:2:2 has 4 and 256.
  const int rows = heightC / 4;
  std::vector<int> out(2 * rows * 32);
  for (int k = 0; k < 2; ++k)
    for (int by = 0; by < rows; ++by)
      for (int bx = 0; bx < 2; ++bx)
        for (int u = 0; u < 4; ++u)
          for (int v = 0; v < 4; ++v) {
            int sum = 0;
            for (int r = 0; r < 4; ++r)
              for (int c = 0; c < 4; ++c) sum += H4[u][r] * H4[v][c] * comp[k][4 * by + r][4 * bx + c];
            // A block row takes 32 entries, four lines of 8, with the left block in columns 0 to 3
            // and the right block in columns 4 to 7. Halving must floor: a sum of -3 becomes -2,
            // where integer division would give -1. The largest DC is 16 * 255 / 2 = 2040, so
            // results fit int16_t.
            out[(k * rows + by) * 32 + 8 * u + 4 * bx + v] = static_cast<int>(std::floor(sum / 2.0));
          }
  return out;
}

TEST(AnalyseChromaMacroblockTest, TransformAndClassMatchDefinition) {
  std::mt19937 rng(202);
  for (int is422 = 0; is422 < 2; ++is422) {
    const int heightC = is422 ? 16 : 8;
    for (int trial = 0; trial < 30; ++trial) {
      SCOPED_TRACE("is422 " + std::to_string(is422) + " trial " + std::to_string(trial));
      std::vector<std::vector<std::array<int, 8>>> comp(2, std::vector<std::array<int, 8>>(heightC));
      alignas(16) uint8_t src[256];
      const int base[2] = {static_cast<int>(rng() % 256), static_cast<int>(rng() % 256)};
      for (int k = 0; k < 2; ++k)
        for (int y = 0; y < heightC; ++y)
          for (int x = 0; x < 8; ++x) {
            // Even trials use the full range, which averages near 128 and so seldom lifts a DC to
            // the class thresholds. Odd trials stay within 4 of a base, and a flat block of 145
            // already gives 16 * 145 / 2 = 1160, the lowest Cr threshold.
            const int v = trial % 2 ? base[k] + static_cast<int>(rng() % 9) - 4 : static_cast<int>(rng() % 256);
            comp[k][y][x] = std::clamp(v, 0, 255);
            src[(k * heightC + y) * 8 + x] = static_cast<uint8_t>(comp[k][y][x]);
          }
      alignas(16) int16_t out[256];
      // 0x7777 is 30583, far above the largest coefficient, so an entry the kernel skipped cannot
      // match by chance. In 4:2:0 entries 128 to 255 must keep this value; in 4:2:2 the result
      // fills the array.
      std::fill(out, out + 256, static_cast<int16_t>(0x7777));
      const int32_t cls = AnalyseChromaMacroblock(src, out, is422);
      const auto expect = ChromaHadamard(comp, heightC);
      for (size_t i = 0; i < expect.size(); ++i) ASSERT_EQ(out[i], expect[i]) << "entry " << i;
      for (size_t i = expect.size(); i < 256; ++i) ASSERT_EQ(out[i], 0x7777) << "stray write " << i;
      int dc[2] = {0, 0};
      for (int k = 0; k < 2; ++k)
        for (int blk = 0; blk < heightC / 2; ++blk) {
          // A component has heightC / 2 blocks, two per block row, so blk 3 is row 1, column 1.
          const int by = blk / 2, bx = blk % 2;
          dc[k] = std::max(dc[k], expect[(k * heightC / 4 + by) * 32 + 4 * bx]);
        }
      // The class counts the thresholds reached, 0 to 3, with the boundaries included. As block
      // means, Cr steps at 145, 155 and 165 and Cb at 150, 162.5 and 175. The larger class of the
      // two components is expected, not their sum.
      const int crClass = (dc[1] >= 1160) + (dc[1] >= 1240) + (dc[1] >= 1320);
      const int cbClass = (dc[0] >= 1200) + (dc[0] >= 1300) + (dc[0] >= 1400);
      EXPECT_EQ(cls, std::max(crClass, cbClass));
    }
  }
}

TEST(AnalyseChromaMacroblockTest, SaturationThresholds) {
  // One 4x4 block of each component carries the sum; the rest is neutral 128.
  struct Case { int cbSum, crSum, expected; };
  // The sums cover the 16 samples of one block and are halved to its DC. 2048 is 16 * 128, a
  // neutral block with DC 1024, so that component stays at class 0 and the other decides alone.
  const Case cases[] = {
      {2400, 2048, 1},  // Cb halved DC 1200, Cr below 1160
      {2398, 2048, 0},  // Cb 1199
      {2048, 2640, 3},  // Cr 1320
      {2048, 2638, 2},  // Cr 1319
      {2048, 2320, 1},  // Cr 1160
      {2800, 2320, 3},  // Cb 1400 wins over Cr class 1
      {2401, 2048, 1},  // odd sum halves down to 1200
  };
  for (int is422 = 0; is422 < 2; ++is422) {
    const int heightC = is422 ? 16 : 8;
    for (const Case& c : cases) {
      alignas(16) uint8_t src[256];
      std::memset(src, 128, sizeof(src));
      // The block starts at row 4, column 4. Its samples get sum / 16 and the first sum % 16 of
      // them one more, which keeps the total exact: 2638 gives 165 in the first 14 samples and 164
      // in the last two.
      auto setBlock = [&](int k, int sum) {  // block (1, 1) of component k
        uint8_t* b = src + (k * heightC + 4) * 8 + 4;
        for (int i = 0; i < 16; ++i) b[(i / 4) * 8 + i % 4] = static_cast<uint8_t>(sum / 16);
        for (int i = 0; i < sum % 16; ++i) b[(i / 4) * 8 + i % 4] += 1;
      };
      setBlock(0, c.cbSum);
      setBlock(1, c.crSum);
      alignas(16) int16_t out[256];
      EXPECT_EQ(AnalyseChromaMacroblock(src, out, is422), c.expected) << c.cbSum << " " << c.crSum << " 422 " << is422;
    }
  }
}

// ---- Chroma: H.264 8.3.4 ---------------------------------------------------

struct ChromaNeighbourhood {
  // q is the corner sample, t the row above and l the left column. l has room for the 16 rows of
  // 4:2:2; 4:2:0 predictions use its first 8.
  int q = 0;
  int t[8] = {};
  int l[16] = {};
};

// 8.3.4.1 to 8.3.4.4 for one component; mode 0 DC, 1 Horizontal, 2 Vertical,
// 3 Plane; availability of the row above and the left column.
std::vector<std::array<int, 8>> PredictChromaStd(int mode, bool topAvail, bool leftAvail, const ChromaNeighbourhood& n,
                                                 int heightC) {
  std::vector<std::array<int, 8>> pred(heightC);
  if (mode == 0) {
    for (int yO = 0; yO < heightC; yO += 4)
      for (int xO = 0; xO < 8; xO += 4) {
        int st = 0, sl = 0;
        for (int i = 0; i < 4; ++i) st += n.t[xO + i], sl += n.l[yO + i];
        int dc;
        // The top-left block, and right-hand blocks below the first row, average both edges. The
        // right block of the first row prefers the top and the left-hand blocks below it prefer
        // the left; either falls back on the other edge, then on 128.
        if ((xO == 0 && yO == 0) || (xO > 0 && yO > 0)) {
          // Eight samples round with + 4 and >> 3, four with + 2 and >> 2. With the top at 0 and
          // the left at 255 the sums are 0 and 1020, and 1024 >> 3 = 128.
          dc = topAvail && leftAvail ? (st + sl + 4) >> 3 : leftAvail ? (sl + 2) >> 2 : topAvail ? (st + 2) >> 2 : 128;
        } else if (xO > 0) {
          dc = topAvail ? (st + 2) >> 2 : leftAvail ? (sl + 2) >> 2 : 128;
        } else {
          dc = leftAvail ? (sl + 2) >> 2 : topAvail ? (st + 2) >> 2 : 128;
        }
        for (int y = 0; y < 4; ++y)
          for (int x = 0; x < 4; ++x) pred[yO + y][xO + x] = dc;
      }
  } else if (mode == 1) {
    for (int y = 0; y < heightC; ++y) pred[y].fill(n.l[y]);
  } else if (mode == 2) {
    for (int y = 0; y < heightC; ++y)
      for (int x = 0; x < 8; ++x) pred[y][x] = n.t[x];
  } else {
    // The block is 8 wide in both formats, so xCF stays 0, while 16 rows move the vertical centre
    // down by 4.
    const int xCF = 0, yCF = heightC == 16 ? 4 : 0;
    // The last term of either gradient sum reaches index -1 and must read the corner q: x = 3 asks
    // for p(-1, -1), and so does y = 3 + yCF. For y >= 0 the x argument is ignored, as the left
    // column is meant.
    auto p = [&](int x, int y) { return y < 0 ? (x < 0 ? n.q : n.t[x]) : n.l[y]; };
    int hh = 0, vv = 0;
    for (int x = 0; x <= 3 + xCF; ++x) hh += (x + 1) * (p(4 + xCF + x, -1) - p(2 + xCF - x, -1));
    for (int y = 0; y <= 3 + yCF; ++y) vv += (y + 1) * (p(-1, 4 + yCF + y) - p(-1, 2 + yCF - y));
    const int a = 16 * (p(-1, heightC - 1) + p(7, -1));
    // The factor is 34 for a side of 8 and 5 for a side of 16, whose sum has more and larger
    // weights. The shift floors negative values: a gradient sum of -1 gives -2 >> 6 = -1.
    const int b = ((34 - 29 * 0) * hh + 32) >> 6;
    const int c = ((34 - 29 * (heightC == 16)) * vv + 32) >> 6;
    for (int y = 0; y < heightC; ++y)
      for (int x = 0; x < 8; ++x) pred[y][x] = std::clamp((a + b * (x - 3 - xCF) + c * (y - 3 - yCF) + 16) >> 5, 0, 255);
  }
  return pred;
}

// Kernel index -> (standard mode, top available, left available).
struct ChromaModeUse { int stdMode; bool top, left; };
// Entries 4 to 6 are the DC mode with the left edge, the top edge or both unavailable. The order
// must match SCORE_CHROMA and PREDICT_CHROMA, because one index m selects from the three tables.
const ChromaModeUse CHROMA_USE[7] = {{0, true, true}, {1, false, true}, {2, true, false}, {3, true, true},
                                     {0, true, false}, {0, false, true}, {0, false, false}};

// The first index is the format, 0 for 4:2:0 and 1 for 4:2:2, the same value the tests pass to
// AnalyseChromaMacroblock as its format flag.
const ScoreChromaFn SCORE_CHROMA[2][7] = {
    {ScoreChromaDc420, ScoreChromaHorizontal420, ScoreChromaVertical420, ScoreChromaPlane420, ScoreChromaDcTop420,
     ScoreChromaDcLeft420, ScoreChromaDcMid420},
    {ScoreChromaDc422, ScoreChromaHorizontal422, ScoreChromaVertical422, ScoreChromaPlane422, ScoreChromaDcTop422,
     ScoreChromaDcLeft422, ScoreChromaDcMid422}};
const PredictChroma8bFn PREDICT_CHROMA[2][7] = {
    {PredictChroma8bDc420, PredictChroma8bHorizontal420, PredictChroma8bVertical420, PredictChroma8bPlane420,
     PredictChroma8bDcTop420, PredictChroma8bDcLeft420, PredictChroma8bDcMid420},
    {PredictChroma8bDc422, PredictChroma8bHorizontal422, PredictChroma8bVertical422, PredictChroma8bPlane422,
     PredictChroma8bDcTop422, PredictChroma8bDcLeft422, PredictChroma8bDcMid422}};

// 8-bit ChromaNeighbours storage for one component: [0] at entry 8.
struct NeighbourArray {
  alignas(16) uint8_t entries[40];
  explicit NeighbourArray(const ChromaNeighbourhood& n) {
    // The filler stays in entries 0 to 6 and 32 to 39, so a kernel that used a sample outside the
    // neighbourhood would tend to miss the expected result.
    std::memset(entries, 0xD7, sizeof(entries));
    entries[7] = static_cast<uint8_t>(n.q);
    for (int x = 0; x < 8; ++x) entries[8 + x] = static_cast<uint8_t>(n.t[x]);
    for (int y = 0; y < 16; ++y) entries[16 + y] = static_cast<uint8_t>(n.l[y]);
  }
  // Relative to this pointer the corner is at [-1], the top row at [0] to [7] and the left column
  // at [8] to [23]. The pointer lies 8 bytes past a 16-byte boundary, which puts the left column
  // on one. It is valid only while the object lives.
  const uint8_t* Origin() const { return entries + 8; }
};

ChromaNeighbourhood RandomChroma(std::mt19937& rng, int kind) {
  ChromaNeighbourhood n;
  const int base = rng() % 256;
  // Kind 0 is uniform noise and kind 1 stays within 5 of a base. Any other kind is a ramp of 9 per
  // sample along both edges, from base - 69 at the corner to base + 75 at the end of the left
  // column, so it often saturates.
  auto value = [&](int i) {
    if (kind == 0) return static_cast<int>(rng() % 256);
    if (kind == 1) return std::clamp(base + static_cast<int>(rng() % 11) - 5, 0, 255);
    return std::clamp(base + 9 * i - 60, 0, 255);
  };
  n.q = value(-1);
  for (int x = 0; x < 8; ++x) n.t[x] = value(x);
  for (int y = 0; y < 16; ++y) n.l[y] = value(y);
  return n;
}

// The Plane cost model: halved Hadamard coefficients of the unrounded ramp,
// written from its description (t clamped at 0, each term floored).
int FloorDiv(int a, int b) { return static_cast<int>(std::floor(static_cast<double>(a) / b)); }
// Returns one component in the strip layout of ChromaHadamard. Positions not assigned below stay
// 0, because a linear ramp has no energy there.
std::vector<int> PlaneModel(const ChromaNeighbourhood& n, int heightC) {
  const int yCF = heightC == 16 ? 4 : 0;
  auto L = [&](int y) { return y < 0 ? n.q : n.l[y]; };
  auto T = [&](int x) { return x < 0 ? n.q : n.t[x]; };
  int hh = 0, vv = 0;
  for (int i = 0; i < 4; ++i) hh += (i + 1) * (T(4 + i) - T(2 - i));
  for (int j = 0; j <= 3 + yCF; ++j) vv += (j + 1) * (L(4 + yCF + j) - L(2 + yCF - j));
  const int a = 16 * (L(heightC - 1) + T(7));
  const int b = FloorDiv(34 * hh + 32, 64);
  const int c = FloorDiv((heightC == 16 ? 5 : 34) * vv + 32, 64);
  std::vector<int> p(heightC / 4 * 32, 0);
  for (int by = 0; by < heightC / 4; ++by)
    for (int bx = 0; bx < 2; ++bx) {
      // t is the ramp at the block's first sample, scaled by 32 and with the rounding 16 included.
      // Moving one column adds b and one row adds c.
      const int t = a + 16 + b * (4 * bx - 3) + c * (4 * by - 3 - yCF);
      int* blk = p.data() + by * 32 + 4 * bx;  // entry 8u + v of the block
      // Over 16 samples (t + b x + c y) / 32 sums to t / 2 + 3b / 4 + 3c / 4, and halving gives
      // these three terms. They are floored one by one, which can give less than flooring the
      // total, so they must not be merged.
      blk[0] = std::clamp(FloorDiv(std::max(t, 0), 4) + FloorDiv(3 * b, 8) + FloorDiv(3 * c, 8), 0, 2047);
      // Along a row the ++-- pattern gives 0 + 1 - 2 - 3 = -4 and +-+- gives -2. Times 4 rows,
      // divided by 32 and halved, these are -b / 4 and -b / 8. The +--+ pattern cancels, which
      // leaves index 2 at 0. The negation comes before the floor, and c behaves the same way down
      // the columns.
      blk[1] = FloorDiv(-b, 4);
      blk[3] = FloorDiv(-b, 8);
      blk[8] = FloorDiv(-c, 4);
      blk[24] = FloorDiv(-c, 8);
    }
  return p;
}

TEST(ScoreChromaTest, SimpleModesMatchBruteForce) {
  std::mt19937 rng(606);
  for (int f = 0; f < 2; ++f) {
    const int heightC = f ? 16 : 8;
    for (int trial = 0; trial < 60; ++trial) {
      const ChromaNeighbourhood nb[2] = {RandomChroma(rng, trial % 3), RandomChroma(rng, trial % 3)};
      const NeighbourArray cb(nb[0]), cr(nb[1]);
      std::vector<std::vector<std::array<int, 8>>> src(2, std::vector<std::array<int, 8>>(heightC));
      // Odd trials keep the source within 8 of a top-row neighbour, so small differences are
      // covered as well as the large ones of random sources.
      for (int k = 0; k < 2; ++k)
        for (auto& row : src[k])
          for (int& v : row) v = trial % 2 ? std::clamp(nb[k].t[3] + static_cast<int>(rng() % 17) - 8, 0, 255) : rng() % 256;
      const auto c = ChromaHadamard(src, heightC);
      alignas(16) int16_t hadamard[256];
      for (size_t i = 0; i < c.size(); ++i) hadamard[i] = static_cast<int16_t>(c[i]);
      for (int m = 0; m < 7; ++m) {
        // The Plane kernel scores an unrounded ramp, not the transform of the clipped prediction,
        // so the comparison below does not hold for it.
        if (m == CHROMA_PRED_PLANE) continue;
        SCOPED_TRACE("format " + std::to_string(f) + " trial " + std::to_string(trial) + " mode " + std::to_string(m));
        std::vector<std::vector<std::array<int, 8>>> pred(2);
        for (int k = 0; k < 2; ++k) pred[k] = PredictChromaStd(CHROMA_USE[m].stdMode, CHROMA_USE[m].top, CHROMA_USE[m].left, nb[k], heightC);
        const auto p = ChromaHadamard(pred, heightC);
        int expected = 0;
        // The cost is the plain sum of absolute coefficient differences over both components, with
        // the DC weighted like the rest.
        for (size_t i = 0; i < c.size(); ++i) expected += std::abs(c[i] - p[i]);
        ASSERT_EQ(SCORE_CHROMA[f][m](hadamard, cb.Origin(), cr.Origin()), expected);
      }
    }
  }
}

TEST(ScoreChromaTest, PlaneMatchesItsRampModel) {
  std::mt19937 rng(707);
  for (int f = 0; f < 2; ++f) {
    const int heightC = f ? 16 : 8;
    for (int trial = 0; trial < 100; ++trial) {
      // The components get different kinds of neighbourhood, so a mix-up of Cb and Cr would show
      // in the cost.
      const ChromaNeighbourhood nb[2] = {RandomChroma(rng, trial % 3), RandomChroma(rng, (trial + 1) % 3)};
      const NeighbourArray cb(nb[0]), cr(nb[1]);
      alignas(16) int16_t hadamard[256];
      std::vector<int> c(heightC * 8 * 2 / 16 * 16);
      for (size_t i = 0; i < c.size(); ++i) {
        // Coefficients are drawn directly and need not stem from real samples. AC terms span -1020
        // to 1020, since 8 * 255 / 2 = 1020; the DC positions are redrawn below from 0 to 2040.
        c[i] = static_cast<int>(rng() % 2041) - 1020;
        if (i % 32 == 0 || i % 32 == 4) c[i] = rng() % 2041;  // DC positions
        hadamard[i] = static_cast<int16_t>(c[i]);
      }
      int expected = 0;
      for (int k = 0; k < 2; ++k) {
        const auto p = PlaneModel(nb[k], heightC);
        for (size_t i = 0; i < p.size(); ++i) expected += std::abs(c[k * p.size() + i] - p[i]);
      }
      ASSERT_EQ(SCORE_CHROMA[f][CHROMA_PRED_PLANE](hadamard, cb.Origin(), cr.Origin()), expected)
          << "format " << f << " trial " << trial;
    }
  }
}

TEST(ScoreChromaTest, PlaneOfAnExactRampCostsTheRoundingOnly) {
  // Linear neighbourhoods make b and c multiples of 32; the H.264 prediction
  // is then an exact integer ramp and the model differs from its transform
  // only by the +16 kept in the DC: 4 per 4x4 block.
  std::mt19937 rng(808);
  for (int f = 0; f < 2; ++f) {
    const int heightC = f ? 16 : 8;
    int tested = 0;
    for (int trial = 0; trial < 400 && tested < 40; ++trial) {
      // A slope gx gives H = 2 * gx * (1 + 4 + 9 + 16) = 60 gx, and (34 * 60 gx + 32) >> 6 is 32
      // gx for gx from -2 to 2. Over 16 rows V is 408 gy, and 5 * 408 is the same 2040.
      const int gx = static_cast<int>(rng() % 5) - 2, gy = static_cast<int>(rng() % 5) - 2;
      ChromaNeighbourhood n;
      // With q from 40 to 209 the neighbours stay between 8 and 241, which fits the 8-bit storage.
      n.q = 40 + rng() % 170;
      for (int x = 0; x < 8; ++x) n.t[x] = n.q + gx * (x + 1);
      for (int y = 0; y < 16; ++y) n.l[y] = n.q + gy * (y + 1);
      std::vector<std::vector<std::array<int, 8>>> pred(2);
      // A clamped sample would break the ramp, and 0 or 255 cannot be told from one. In 4:2:0
      // predictions stay within 8 to 241, so trials are skipped in 4:2:2 alone, where they can run
      // from -8 to 257.
      bool unclipped = true;
      for (int k = 0; k < 2; ++k) {
        pred[k] = PredictChromaStd(3, true, true, n, heightC);
        for (auto& row : pred[k])
          for (int v : row) unclipped &= v > 0 && v < 255;
      }
      if (!unclipped) continue;
      ++tested;
      const auto c = ChromaHadamard(pred, heightC);
      alignas(16) int16_t hadamard[256];
      for (size_t i = 0; i < c.size(); ++i) hadamard[i] = static_cast<int16_t>(c[i]);
      const NeighbourArray arr(n);
      // Both components together have heightC blocks, so the cost is 32 in 4:2:0 and 64 in 4:2:2.
      EXPECT_EQ(SCORE_CHROMA[f][3](hadamard, arr.Origin(), arr.Origin()), 4 * 2 * heightC / 2)
          << "gx " << gx << " gy " << gy << " q " << n.q;
    }
    // Fails if so many trials were skipped that the loop proved little.
    EXPECT_GE(tested, 20);
  }
}

TEST(ScoreChromaTest, EdgeCases) {
  ChromaNeighbourhood flat;
  flat.q = 128;
  std::fill(flat.t, flat.t + 8, 128);
  std::fill(flat.l, flat.l + 16, 128);
  const NeighbourArray flatArr(flat);
  for (int f = 0; f < 2; ++f) {
    const int heightC = f ? 16 : 8;
    SCOPED_TRACE("format " + std::to_string(f));
    std::vector<std::vector<std::array<int, 8>>> src(2, std::vector<std::array<int, 8>>(heightC));
    for (auto& comp : src)
      for (auto& row : comp) row.fill(128);
    const auto c = ChromaHadamard(src, heightC);
    alignas(16) int16_t hadamard[256];
    for (size_t i = 0; i < c.size(); ++i) hadamard[i] = static_cast<int16_t>(c[i]);
    for (int m = 0; m < 7; ++m) {
      // Flat neighbours give b = c = 0 and t = 16 * 256 + 16 = 4112, so the model's DC is 1028
      // against 1024 in the source. That is 4 for each of 8 or 16 blocks.
      const int expected = m == CHROMA_PRED_PLANE ? (f ? 64 : 32) : 0;
      EXPECT_EQ(SCORE_CHROMA[f][m](hadamard, flatArr.Origin(), flatArr.Origin()), expected) << "mode " << m;
    }
    // A source equal to a predictor's output costs 0 under that kernel.
    std::mt19937 rng(909 + f);
    for (int m : {0, 1, 2, 4, 5, 6}) {
      const ChromaNeighbourhood nb[2] = {RandomChroma(rng, 0), RandomChroma(rng, 0)};
      const NeighbourArray cb(nb[0]), cr(nb[1]);
      alignas(16) uint8_t pred[256];
      PREDICT_CHROMA[f][m](pred, cb.Origin(), cr.Origin());
      alignas(16) int16_t h[256];
      // Predictor output and analysis input share one layout, the Cb rows and then the Cr rows at
      // 8 bytes a row, so a prediction can be fed back as a source.
      AnalyseChromaMacroblock(pred, h, f);
      EXPECT_EQ(SCORE_CHROMA[f][m](h, cb.Origin(), cr.Origin()), 0) << "mode " << m;
    }
    // DcMid reads no neighbour: any neighbour values give the same cost.
    ChromaNeighbourhood other = RandomChroma(rng, 0);
    const NeighbourArray otherArr(other);
    EXPECT_EQ(SCORE_CHROMA[f][6](hadamard, otherArr.Origin(), otherArr.Origin()), 0);
  }
}

TEST(ScoreChromaTest, PlaneWorkedExampleAndFlooredSlopes) {
  // A source whose coefficients equal the expected P costs 0 (both components
  // use the same neighbours).
  auto costAgainst = [](const ChromaNeighbourhood& n, int f, const std::vector<int>& p) {
    alignas(16) int16_t h[256] = {};
    for (int k = 0; k < 2; ++k)
      for (size_t i = 0; i < p.size(); ++i) h[k * p.size() + i] = static_cast<int16_t>(p[i]);
    const NeighbourArray arr(n);
    return (f ? ScoreChromaPlane422 : ScoreChromaPlane420)(h, arr.Origin(), arr.Origin());
  };
  {
    ChromaNeighbourhood n;
    n.q = 0;
    const int t[8] = {0, 0, 0, 0, 255, 255, 255, 255};
    const int l[8] = {255, 255, 255, 255, 0, 0, 0, 0};
    std::copy(t, t + 8, n.t);
    std::copy(l, l + 8, n.l);
    std::vector<int> p(64, 0);
    // H = 2550 and V = -1530 give b = 1355 and c = -813, with a = 4080. Block (0, 0) has t = 4096
    // - 4065 + 2439 = 2470 and 617 + 508 - 305 = 820. To its right t = 7890 gives 2175, clamped to
    // 2047. Below it t = -782 counts as 0 and leaves 203. The last block has t = 4638 and 1159 +
    // 203 = 1362.
    const int dc[2][2] = {{820, 2047}, {203, 1362}};  // [by][bx]
    for (int by = 0; by < 2; ++by)
      for (int bx = 0; bx < 2; ++bx) {
        int* blk = p.data() + by * 32 + 4 * bx;
        blk[0] = dc[by][bx];
        // -1355 / 4 is -338.75 and floors to -339, while 813 / 4 is 203.25 and floors to 203.
        blk[1] = -339;
        blk[3] = -170;
        blk[8] = 203;
        blk[24] = 101;
      }
    EXPECT_EQ(PlaneModel(n, 8), p);
    EXPECT_EQ(costAgainst(n, 0, p), 0);
    auto q = p;
    q[0] += 1;
    EXPECT_EQ(costAgainst(n, 0, q), 2);  // one unit off in each component
  }
  // Slopes are floored: b = (34 H + 32) >> 6; c likewise in 4:2:0 and
  // (5 V + 32) >> 6 in 4:2:2. P(0,1) = -b >> 2, P(0,3) = -b >> 3,
  // P(1,0) = -c >> 2, P(3,0) = -c >> 3.
  struct SlopeCase { int f; int hValue; int vValue; int b; int c; int p01, p03, p10, p30; };
  // The cases sit on both sides of a step. H = 1 gives 66 >> 6 = 1 and H = -1 gives -2 >> 6 = -1.
  // In 4:2:2 V = 6 gives 62 >> 6 = 0 and V = 7 gives 67 >> 6 = 1. The coefficients are uneven
  // because -1 >> 2 is -1 but 1 >> 2 is 0.
  const SlopeCase cases[] = {
      {0, 1, 0, 1, 0, -1, -1, 0, 0},   {0, -1, 0, -1, 0, 0, 0, 0, 0},
      {0, 0, 1, 0, 1, 0, 0, -1, -1},   {0, 0, -1, 0, -1, 0, 0, 0, 0},
      {1, 0, 6, 0, 0, 0, 0, 0, 0},     {1, 0, 7, 0, 1, 0, 0, -1, -1},
      {1, 0, -6, 0, 0, 0, 0, 0, 0},    {1, 0, -7, 0, -1, 0, 0, 0, 0},
  };
  for (const SlopeCase& s : cases) {
    SCOPED_TRACE("format " + std::to_string(s.f) + " H " + std::to_string(s.hValue) + " V " + std::to_string(s.vValue));
    const int heightC = s.f ? 16 : 8;
    ChromaNeighbourhood n;
    n.q = 128;
    std::fill(n.t, n.t + 8, 128);
    std::fill(n.l, n.l + 16, 128);
    // The changed samples are not the ends of the edges, t[7] and l[heightC - 1], so a keeps its
    // flat value and the slope alone varies.
    n.t[4] += s.hValue;            // weight 1 in H
    n.l[s.f ? 8 : 4] += s.vValue;  // weight 1 in V
    std::vector<int> p(heightC / 4 * 32, 0);
    const int yCF = s.f ? 4 : 0;
    for (int by = 0; by < heightC / 4; ++by)
      for (int bx = 0; bx < 2; ++bx) {
        int* blk = p.data() + by * 32 + 4 * bx;
        // a = 16 (128 + 128); no clamp is reached.
        const int t = 4096 + 16 + s.b * (4 * bx - 3) + s.c * (4 * by - 3 - yCF);
        blk[0] = FloorDiv(t, 4) + FloorDiv(3 * s.b, 8) + FloorDiv(3 * s.c, 8);
        blk[1] = s.p01;
        blk[3] = s.p03;
        blk[8] = s.p10;
        blk[24] = s.p30;
      }
    EXPECT_EQ(costAgainst(n, s.f, p), 0);
  }
}

// ---- 8-bit chroma predictors -----------------------------------------------

TEST(PredictChroma8bTest, EveryModeMatchesStandard) {
  std::mt19937 rng(1001);
  for (int f = 0; f < 2; ++f) {
    const int heightC = f ? 16 : 8;
    for (int trial = 0; trial < 150; ++trial) {
      const ChromaNeighbourhood nb[2] = {RandomChroma(rng, trial % 3), RandomChroma(rng, (trial + 2) % 3)};
      const NeighbourArray cb(nb[0]), cr(nb[1]);
      for (int m = 0; m < 7; ++m) {
        SCOPED_TRACE("format " + std::to_string(f) + " trial " + std::to_string(trial) + " mode " + std::to_string(m));
        // The 16 bytes beyond the largest prediction serve as a guard zone in 4:2:2; in 4:2:0 the
        // zone starts at byte 128.
        alignas(16) uint8_t dst[272];
        std::memset(dst, 0x3E, sizeof(dst));
        PREDICT_CHROMA[f][m](dst, cb.Origin(), cr.Origin());
        for (int k = 0; k < 2; ++k) {
          const auto expect = PredictChromaStd(CHROMA_USE[m].stdMode, CHROMA_USE[m].top, CHROMA_USE[m].left, nb[k], heightC);
          for (int y = 0; y < heightC; ++y)
            for (int x = 0; x < 8; ++x) ASSERT_EQ(dst[(k * heightC + y) * 8 + x], expect[y][x]) << k << " " << x << "," << y;
        }
        for (int i = 16 * heightC; i < 272; ++i) ASSERT_EQ(dst[i], 0x3E) << "stray write " << i;
      }
    }
  }
}

TEST(PredictChroma8bTest, EdgeCases) {
  alignas(16) uint8_t dst[256];
  std::mt19937 rng(1002);
  const NeighbourArray noise(RandomChroma(rng, 0));
  for (int f = 0; f < 2; ++f) {
    // Cleared for each format so that the count of 128 equals the number of bytes DcMid filled.
    std::memset(dst, 0, sizeof(dst));
    PREDICT_CHROMA[f][CHROMA_PRED_DC_MID](dst, noise.Origin(), noise.Origin());
    EXPECT_EQ(std::count(dst, dst + 256, 128), f ? 256 : 128);
  }
  {
    SCOPED_TRACE("4:2:2 Dc with T 0 and L 255");
    ChromaNeighbourhood n;
    std::fill(n.l, n.l + 16, 255);
    const NeighbourArray arr(n);
    PredictChroma8bDc422(dst, arr.Origin(), arr.Origin());
    for (int k = 0; k < 2; ++k)
      for (int y = 0; y < 16; ++y) {
        // In rows 0 to 3 the left block averages both edges, (0 + 1020 + 4) >> 3 = 128, and the
        // right block takes the top, 0. Further down the left block takes the left column, 255,
        // and the right block averages both again.
        const std::vector<int> expect = y < 4 ? std::vector<int>{128, 128, 128, 128, 0, 0, 0, 0}
                                              : std::vector<int>{255, 255, 255, 255, 128, 128, 128, 128};
        EXPECT_EQ(std::vector<int>(dst + (16 * k + y) * 8, dst + (16 * k + y) * 8 + 8), expect) << "row " << y;
      }
  }
  {
    SCOPED_TRACE("4:2:0 Plane worked example");
    ChromaNeighbourhood n;
    const int t[8] = {0, 0, 0, 0, 255, 255, 255, 255};
    const int l[8] = {255, 255, 255, 255, 0, 0, 0, 0};
    std::copy(t, t + 8, n.t);
    std::copy(l, l + 8, n.l);
    const NeighbourArray arr(n);
    PredictChroma8bPlane420(dst, arr.Origin(), arr.Origin());
    // Here b = 1355, c = -813 and a = 4080. The first sample is 2470 >> 5 = 77, and a step to the
    // right adds about 42. In row 7 the first sum is -3221, which clamps to 0, and x = 3 gives 844
    // >> 5 = 26.
    EXPECT_EQ(std::vector<int>(dst, dst + 8), (std::vector<int>{77, 119, 161, 204, 246, 255, 255, 255}));
    EXPECT_EQ(std::vector<int>(dst + 56, dst + 64), (std::vector<int>{0, 0, 0, 26, 68, 111, 153, 195}));
  }
  for (int f = 0; f < 2; ++f) {
    SCOPED_TRACE("flat neighbourhood, format " + std::to_string(f));
    ChromaNeighbourhood n;
    n.q = 77;
    std::fill(n.t, n.t + 8, 77);
    std::fill(n.l, n.l + 16, 77);
    const NeighbourArray arr(n);
    // DcMid, index 6, is left out because it yields 128 whatever the neighbours are. Plane gives
    // (16 * 154 + 16) >> 5 = 77.
    for (int m = 0; m < 6; ++m) {
      PREDICT_CHROMA[f][m](dst, arr.Origin(), arr.Origin());
      EXPECT_EQ(std::count(dst, dst + (f ? 256 : 128), 77), f ? 256 : 128) << "mode " << m;
    }
  }
}

// ---- Kernel-table fill -----------------------------------------------------

TEST(AnalysisKernelFillTest, EveryInstructionSetMatchesPortable) {
  std::mt19937 rng(1101);
  for (int chromaFormatIdc = 1; chromaFormatIdc <= 2; ++chromaFormatIdc) {
    // Zero initialisation leaves a slot that no fill function sets null, which the null checks
    // below depend on. Table 0 is the portable reference for the other two.
    KernelTable tables[3] = {};
    const KernelSet sets[3] = {KERNELS_PORTABLE, KERNELS_SSE2, KERNELS_SSSE3};
    for (int s = 0; s < 3; ++s) {
      FillLumaAnalysisKernels(&tables[s], sets[s]);
      FillChromaAnalysisKernels(&tables[s], sets[s], chromaFormatIdc);
      FillAnalysisLoadKernels(&tables[s], sets[s]);
    }
    const int heightC = chromaFormatIdc == 2 ? 16 : 8;
    for (int trial = 0; trial < 20; ++trial) {
      alignas(16) int16_t lumaH[64], chromaH[256];
      alignas(16) uint8_t edge[80], chromaSrc[256];
      for (auto& v : lumaH) v = static_cast<int16_t>(static_cast<int>(rng() % 8065) - 4032);
      for (auto& v : chromaH) v = static_cast<int16_t>(static_cast<int>(rng() % 2041) - 1020);
      for (auto& v : edge) v = rng() % 64;
      for (auto& v : chromaSrc) v = rng() % 256;
      alignas(16) LumaRefSamples ref;
      for (auto& v : ref) v = rng() % 256;
      const NeighbourArray cb(RandomChroma(rng, 0)), cr(RandomChroma(rng, 0));
      for (int s = 1; s < 3; ++s) {
        // Filling a table needs no CPU support, but running SSSE3 instructions without it would
        // end the test with an illegal instruction.
        if (sets[s] == KERNELS_SSSE3 && !CpuHasSsse3()) continue;
        SCOPED_TRACE("set " + std::to_string(s) + " chroma " + std::to_string(chromaFormatIdc));
        for (int m = 0; m < 12; ++m) {
          ASSERT_NE(tables[s].scoreLuma[m], nullptr);
          EXPECT_EQ(tables[s].scoreLuma[m](lumaH, edge), tables[0].scoreLuma[m](lumaH, edge)) << "slot " << m;
          // Both buffers are cleared so that bytes neither kernel writes compare equal.
          alignas(16) uint8_t a[8 * 16], b[8 * 16];
          std::memset(a, 0, sizeof(a));
          std::memset(b, 0, sizeof(b));
          tables[s].predictLuma8b[m](a, ref, nullptr);
          tables[0].predictLuma8b[m](b, ref, nullptr);
          EXPECT_EQ(0, std::memcmp(a, b, sizeof(a))) << "slot " << 12 + m;
        }
        for (int m = 0; m < 7; ++m) {
          EXPECT_EQ(tables[s].scoreChroma[m](chromaH, cb.Origin(), cr.Origin()),
                    tables[0].scoreChroma[m](chromaH, cb.Origin(), cr.Origin())) << "slot " << 24 + m;
          alignas(16) uint8_t a[256], b[256];
          std::memset(a, 0, sizeof(a));
          std::memset(b, 0, sizeof(b));
          tables[s].predictChroma8b[m](a, cb.Origin(), cr.Origin());
          tables[0].predictChroma8b[m](b, cb.Origin(), cr.Origin());
          EXPECT_EQ(0, std::memcmp(a, b, sizeof(a))) << "slot " << 31 + m;
        }
        alignas(16) int16_t ha[256], hb[256];
        // The kernel's format argument is 0 or 1, one less than chromaFormatIdc.
        EXPECT_EQ(tables[s].analyseChromaMacroblock(chromaSrc, ha, chromaFormatIdc - 1),
                  tables[0].analyseChromaMacroblock(chromaSrc, hb, chromaFormatIdc - 1));
        // The comparison stops after the 16 * heightC coefficients, because the rest of both
        // arrays may be uninitialised.
        EXPECT_EQ(0, std::memcmp(ha, hb, heightC * 16 * sizeof(int16_t)));
        ASSERT_NE(tables[s].loadMacroblockForAnalysis, nullptr);

        alignas(16) uint8_t luma[16 * 32];
        for (auto& v : luma) v = rng() % 256;
        alignas(16) LumaHadamardBlock la[4], lb[4];
        // The two pairs start from different values, so the checks fail if the kernels leave these
        // results unset.
        int32_t da = -1, sa = -1, db = -2, sb = -2;
        tables[s].analyseLumaMacroblock(luma, &da, &sa, la);
        tables[0].analyseLumaMacroblock(luma, &db, &sb, lb);
        EXPECT_EQ(0, std::memcmp(la, lb, sizeof(la)));
        EXPECT_EQ(da, db);
        EXPECT_EQ(sa, sb);

        std::unique_ptr<FrameEncoder> fe(new FrameEncoder());
        for (auto& v : fe->analysisLuma) v = rng() % 256;
        for (int b = 0; b < 4; ++b) {
          // Random values from 0 to 15 vary the flags between blocks, so the edge kernels are
          // compared under different neighbour conditions.
          fe->currentMb.lumaNeighbourFlags[b] = rng() % 16;
          alignas(16) uint8_t ea[80], eb[80];
          alignas(16) LumaRefSamples ra, rb;
          std::memset(ea, 0, sizeof(ea));
          std::memset(eb, 0, sizeof(eb));
          std::fill(ra, ra + 33, uint16_t(0));
          std::fill(rb, rb + 33, uint16_t(0));
          tables[s].prepareLumaEdges8x8(fe.get(), b, ea, ra);
          tables[0].prepareLumaEdges8x8(fe.get(), b, eb, rb);
          EXPECT_EQ(0, std::memcmp(ea, eb, sizeof(ea))) << "block " << b;
          EXPECT_EQ(0, std::memcmp(ra, rb, sizeof(ra))) << "block " << b;
        }
      }
    }
    // The table holds the members of its chroma format: DcMid fills 128 or 256 bytes.
    alignas(16) uint8_t dst[256] = {};
    const NeighbourArray any(RandomChroma(rng, 0));
    tables[2].predictChroma8b[CHROMA_PRED_DC_MID](dst, any.Origin(), any.Origin());
    EXPECT_EQ(std::count(dst, dst + 256, 128), 8 * 2 * heightC);
  }
}

}  // namespace
}  // namespace sorvel
