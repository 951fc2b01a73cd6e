// Luma analysis kernels against brute-force test-side computations: the
// H.264 Intra_8x8 predictions from the standard's equations, the Walsh
// transform by its matrix definition, and the costs by their definition.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "analysis/analysis_transforms.h"
#include "analysis/luma_cost.h"
#include "analysis/luma_edges.h"
#include "analysis/luma_predict8b.h"
#include "state/frame_encoder.h"

namespace sorvel {
namespace {

using Block8 = std::array<std::array<int, 8>, 8>;  // [y][x]

// ---- Transforms by definition ----------------------------------------------

// Walsh rows in sequency order: the natural-order Hadamard rows sorted by
// their number of sign changes.
std::array<std::array<int, 8>, 8> SequencyWalsh() {
  // The eight natural-order rows have 0 to 7 sign changes, each count once, so indexing by the
  // count fills every slot without a sort. Row 1 alternates sign and lands at w[7]; row 4 flips
  // once, at j = 4, and lands at w[1].
  std::array<std::array<int, 8>, 8> w{};
  for (int i = 0; i < 8; ++i) {
    std::array<int, 8> row{};
    for (int j = 0; j < 8; ++j) row[j] = (__builtin_popcount(i & j) & 1) ? -1 : 1;
    int changes = 0;
    for (int j = 1; j < 8; ++j) changes += row[j] != row[j - 1];
    w[changes] = row;
  }
  return w;
}

// X[8h + v] = sum_y sum_x W_v[y] W_h[x] s[y][x].
std::array<int, 64> Wht(const Block8& s) {
  // Built on the first call and shared by later ones.
  static const auto w = SequencyWalsh();
  std::array<int, 64> out{};
  for (int h = 0; h < 8; ++h)
    for (int v = 0; v < 8; ++v) {
      // With 6-bit samples the largest sum is 64 * 63 = 4032, the DC of a white block, so the
      // callers' int16_t copies lose nothing.
      int sum = 0;
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) sum += w[v][y] * w[h][x] * s[y][x];
      out[8 * h + v] = sum;
    }
  return out;
}

// ---- H.264 Intra_8x8 (8.3.2.2) ---------------------------------------------

struct LumaNeighbourhood {
  // The defaults describe a fully available neighbourhood of zero samples, so a test sets only the
  // fields it is about. top holds the eight samples above the block followed by the eight above
  // and to the right.
  int corner = 0;
  int top[16] = {};
  int left[8] = {};
  bool topAvail = true, leftAvail = true, cornerAvail = true, topRightAvail = true;
};

struct Filtered {  // p' with availability
  int top[16] = {}, left[8] = {}, corner = 0;
  // These have no default: FilterStd or the test that builds a Filtered by hand must set them.
  bool topAvail, leftAvail, cornerAvail;
  // Coordinates are relative to the block, as in the standard: y = -1 is the row above, with x =
  // -1 as the corner. For y >= 0 the result is the left column whatever x is, so callers pass x =
  // -1 there.
  int P(int x, int y) const { return y < 0 ? (x < 0 ? corner : top[x]) : left[y]; }
};

// 8.3.2.2.1, including the substitution of missing top-right samples.
Filtered FilterStd(const LumaNeighbourhood& n, int shift) {
  // The shift comes before the filter: 0 gives the 8-bit line, 2 the 6-bit line. Filtering at 8
  // bits and shifting afterwards rounds differently, which the 6-bit edge case below pins down.
  int p[16], l[8];
  const int q = n.corner >> shift;
  for (int x = 0; x < 16; ++x) p[x] = n.top[x] >> shift;
  for (int y = 0; y < 8; ++y) l[y] = n.left[y] >> shift;
  // All of p[7..15] become equal here, so the filter leaves f.top[8..15] at exactly p[7].
  if (n.topAvail && !n.topRightAvail)
    for (int x = 8; x < 16; ++x) p[x] = p[7];
  Filtered f;
  f.topAvail = n.topAvail;
  f.leftAvail = n.leftAvail;
  f.cornerAvail = n.cornerAvail;
  if (n.topAvail) {
    // Without a corner, the first sample takes over the missing neighbour's weight, so the weights
    // still add up to 4. The left column does the same at its top end.
    f.top[0] = n.cornerAvail ? (q + 2 * p[0] + p[1] + 2) >> 2 : (3 * p[0] + p[1] + 2) >> 2;
    for (int x = 1; x <= 14; ++x) f.top[x] = (p[x - 1] + 2 * p[x] + p[x + 1] + 2) >> 2;
    f.top[15] = (p[14] + 3 * p[15] + 2) >> 2;
  }
  if (n.cornerAvail) {
    // With one side missing, the corner itself takes that side's weight; with both missing it
    // passes through unfiltered.
    if (!n.topAvail || !n.leftAvail) {
      f.corner = n.topAvail ? (3 * q + p[0] + 2) >> 2 : n.leftAvail ? (3 * q + l[0] + 2) >> 2 : q;
    } else {
      f.corner = (p[0] + 2 * q + l[0] + 2) >> 2;
    }
  }
  if (n.leftAvail) {
    f.left[0] = n.cornerAvail ? (q + 2 * l[0] + l[1] + 2) >> 2 : (3 * l[0] + l[1] + 2) >> 2;
    for (int y = 1; y <= 6; ++y) f.left[y] = (l[y - 1] + 2 * l[y] + l[y + 1] + 2) >> 2;
    f.left[7] = (l[6] + 3 * l[7] + 2) >> 2;
  }
  return f;
}

// 8.3.2.2.2 to 8.3.2.2.10 plus the DC variants; mid = 1 << (bitDepth - 1).
Block8 PredictStd(int mode, const Filtered& f, int mid) {
  // Modes 0 to 8 carry the standard's numbers. 9, 10 and 11 are DC from the top alone, DC from the
  // left alone and the constant mid. mid has to match the depth f was filtered at: 128 for 8 bits,
  // 32 for 6 bits.
  Block8 pred{};
  auto P = [&](int x, int y) { return f.P(x, y); };
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      int v = 0;
      switch (mode) {
        case 0: v = P(x, -1); break;
        case 1: v = P(-1, y); break;
        case 2: case 9: case 10: case 11: {
          // Both sums are formed for all four DC variants. An unavailable side is zero in
          // Filtered, and the variant that must do without it ignores its sum.
          int st = 0, sl = 0;
          for (int i = 0; i < 8; ++i) st += P(i, -1), sl += P(-1, i);
          v = mode == 2 ? (st + sl + 8) >> 4 : mode == 9 ? (st + 4) >> 3 : mode == 10 ? (sl + 4) >> 3 : mid;
          break;
        }
        case 3:
          // At the bottom right pixel the general form would need P(16, -1), one past the row, so
          // the last sample is counted three times instead.
          v = (x == 7 && y == 7) ? (P(14, -1) + 3 * P(15, -1) + 2) >> 2
                                 : (P(x + y, -1) + 2 * P(x + y + 1, -1) + P(x + y + 2, -1) + 2) >> 2;
          break;
        case 4:
          // At x - y = 1 the first tap is P(-1, -1), so the corner joins the top row without a
          // case of its own; the left branch meets it the same way at y - x = 1.
          if (x > y) v = (P(x - y - 2, -1) + 2 * P(x - y - 1, -1) + P(x - y, -1) + 2) >> 2;
          else if (x < y) v = (P(-1, y - x - 2) + 2 * P(-1, y - x - 1) + P(-1, y - x) + 2) >> 2;
          else v = (P(0, -1) + 2 * P(-1, -1) + P(-1, 0) + 2) >> 2;
          break;
        case 5: {
          // z selects the filter: even values from 0 up average two top samples, odd ones use
          // three taps, -1 is centred on the corner, and lower values run down the left column.
          // For x = 0, y = 3, z is -3 and the taps are left samples 2, 1 and 0.
          const int z = 2 * x - y;
          if (z >= 0 && z % 2 == 0) v = (P(x - (y >> 1) - 1, -1) + P(x - (y >> 1), -1) + 1) >> 1;
          else if (z >= 0) v = (P(x - (y >> 1) - 2, -1) + 2 * P(x - (y >> 1) - 1, -1) + P(x - (y >> 1), -1) + 2) >> 2;
          else if (z == -1) v = (P(-1, 0) + 2 * P(-1, -1) + P(0, -1) + 2) >> 2;
          else v = (P(-1, y - 2 * x - 1) + 2 * P(-1, y - 2 * x - 2) + P(-1, y - 2 * x - 3) + 2) >> 2;
          break;
        }
        case 6: {
          // Vertical-right with x and y exchanged, so the left column now feeds the z >= 0 cases
          // and the top row those below -1.
          const int z = 2 * y - x;
          if (z >= 0 && z % 2 == 0) v = (P(-1, y - (x >> 1) - 1) + P(-1, y - (x >> 1)) + 1) >> 1;
          else if (z >= 0) v = (P(-1, y - (x >> 1) - 2) + 2 * P(-1, y - (x >> 1) - 1) + P(-1, y - (x >> 1)) + 2) >> 2;
          else if (z == -1) v = (P(-1, 0) + 2 * P(-1, -1) + P(0, -1) + 2) >> 2;
          else v = (P(x - 2 * y - 1, -1) + 2 * P(x - 2 * y - 2, -1) + P(x - 2 * y - 3, -1) + 2) >> 2;
          break;
        }
        case 7:
          // The furthest sample read is P(12, -1), at x = 7, y = 7, so the row end needs no
          // special case.
          if (y % 2 == 0) v = (P(x + (y >> 1), -1) + P(x + (y >> 1) + 1, -1) + 1) >> 1;
          else v = (P(x + (y >> 1), -1) + 2 * P(x + (y >> 1) + 1, -1) + P(x + (y >> 1) + 2, -1) + 2) >> 2;
          break;
        case 8: {
          // The left column ends at sample 7. Up to z = 12 the taps stay within it, z = 13 weights
          // sample 7 three times, and beyond that the prediction is flat.
          const int z = x + 2 * y;
          if (z < 13 && z % 2 == 0) v = (P(-1, y + (x >> 1)) + P(-1, y + (x >> 1) + 1) + 1) >> 1;
          else if (z < 13) v = (P(-1, y + (x >> 1)) + 2 * P(-1, y + (x >> 1) + 1) + P(-1, y + (x >> 1) + 2) + 2) >> 2;
          else if (z == 13) v = (P(-1, 6) + 3 * P(-1, 7) + 2) >> 2;
          else v = P(-1, 7);
          break;
        }
      }
      pred[y][x] = v;
    }
  }
  return pred;
}

// Modes whose samples the availability allows.
bool ModeUsable(int mode, const LumaNeighbourhood& n) {
  // Modes 3 and 7 read top-right samples yet ask only for the top, because the filter substitutes
  // missing ones. Mode 11 reads no samples and falls to the default.
  switch (mode) {
    case 0: case 3: case 7: case 9: return n.topAvail;
    case 1: case 8: case 10: return n.leftAvail;
    case 2: return n.topAvail && n.leftAvail;
    case 4: case 5: case 6: return n.topAvail && n.leftAvail && n.cornerAvail;
    default: return true;
  }
}

// Works on 6-bit predictions, to match the source samples, which are shifted right by 2 before
// their transform. The DC difference counts like any other.
int LumaCostStd(const std::array<int, 64>& x, const Block8& pred6) {
  const auto p = Wht(pred6);
  int cost = 0;
  for (int i = 0; i < 64; ++i) {
    const int d = x[i] - p[i];
    // The rounding goes towards minus infinity, so the cost is not symmetric: d = -21 becomes -22
    // and costs 22, while d = 21 costs 20.
    cost += std::abs(d - (d & 1));  // lowest bit of the two's complement value cleared
  }
  return cost;
}

// Writes a neighbourhood for block b into analysisLuma; cells of unavailable
// sides get random garbage.
void PlaceNeighbourhood(FrameEncoder* fe, int b, const LumaNeighbourhood& n) {
  // Blocks are numbered in raster order within a buffer of 32 bytes per row. Block 3 starts at (8,
  // 8), so its corner is the cell at (7, 7). The block's own samples are left alone.
  uint8_t* o = AnalysisLumaOrigin(fe);
  const int x0 = 8 * (b & 1), y0 = 8 * (b / 2);
  o[(y0 - 1) * 32 + x0 - 1] = static_cast<uint8_t>(n.corner);
  for (int x = 0; x < 16; ++x) o[(y0 - 1) * 32 + x0 + x] = static_cast<uint8_t>(n.top[x]);
  for (int y = 0; y < 8; ++y) o[(y0 + y) * 32 + x0 - 1] = static_cast<uint8_t>(n.left[y]);
  // The bit order has to agree with the decoding in RandomNeighbourhood: 1 top, 2 left, 4 corner,
  // 8 top-right.
  uint8_t flags = (n.topAvail ? 1 : 0) | (n.leftAvail ? 2 : 0) | (n.cornerAvail ? 4 : 0) | (n.topRightAvail ? 8 : 0);
  fe->currentMb.lumaNeighbourFlags[b] = flags;
}

// Samples are drawn for every side whatever the flags say, so a kernel that used an unavailable
// side would disagree with the reference.
LumaNeighbourhood RandomNeighbourhood(std::mt19937& rng, uint8_t flags) {
  LumaNeighbourhood n;
  n.corner = rng() % 256;
  for (int& v : n.top) v = rng() % 256;
  for (int& v : n.left) v = rng() % 256;
  n.topAvail = flags & 1;
  n.leftAvail = flags & 2;
  n.cornerAvail = flags & 4;
  n.topRightAvail = flags & 8;
  return n;
}

// Indexed by the mode numbers of PredictStd and ModeUsable. The order of both tables must follow
// them, or a kernel is compared with another mode's prediction.
const ScoreLumaFn SCORE_LUMA[12] = {
    ScoreLumaVertical8x8,      ScoreLumaHorizontal8x8,     ScoreLumaDc8x8,           ScoreLumaDiagDownLeft8x8,
    ScoreLumaDiagDownRight8x8, ScoreLumaVerticalRight8x8,  ScoreLumaHorizontalDown8x8, ScoreLumaVerticalLeft8x8,
    ScoreLumaHorizontalUp8x8,  ScoreLumaDcTop8x8,          ScoreLumaDcLeft8x8,       ScoreLumaDcMid8x8};
const PredictLuma8bFn PREDICT_LUMA8B[12] = {
    PredictLuma8bVertical8x8,       PredictLuma8bHorizontal8x8,     PredictLuma8bDc8x8,
    PredictLuma8bDiagDownLeft8x8,   PredictLuma8bDiagDownRight8x8,  PredictLuma8bVerticalRight8x8,
    PredictLuma8bHorizontalDown8x8, PredictLuma8bVerticalLeft8x8,   PredictLuma8bHorizontalUp8x8,
    PredictLuma8bDcTop8x8,          PredictLuma8bDcLeft8x8,         PredictLuma8bDcMid8x8};

// ---- Source transforms and classes -----------------------------------------

TEST(AnalyseLumaMacroblockTest, TransformAndClassesMatchDefinition) {
  // A fixed seed keeps the failures reproducible, with the trial number in the trace.
  std::mt19937 rng(101);
  std::unique_ptr<FrameEncoder> fe(new FrameEncoder());
  for (int trial = 0; trial < 40; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    uint8_t* luma = AnalysisLumaOrigin(fe.get());
    // Mix of noise, flat and structured blocks so all classes occur.
    const int kind = trial % 4;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        int v = rng() % 256;
        if (kind == 1) v = 100 + (rng() % 8);
        // The bright column is the first one of each 8x8 block. The pattern barely changes from
        // row to row, so the energy gathers at low v and the quadrants become uneven.
        if (kind == 2) v = (x == 0 || x == 8) ? 255 : 10 + (rng() % 3);
        if (kind == 3) v = (y < 8) ? (rng() % 256) : 90;
        luma[y * 32 + x] = static_cast<uint8_t>(v);
      }
    alignas(16) LumaHadamardBlock out[4];
    int32_t detail = -1, spread = -1;
    AnalyseLumaMacroblock(luma, &detail, &spread, out);
    // Start values that cannot affect the folds: large is at most 63, so a block's detail never
    // exceeds 3, and no spread is below 0.
    int expectDetail = 3, expectSpread = 0;
    for (int b = 0; b < 4; ++b) {
      Block8 s;
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) s[y][x] = luma[(8 * (b / 2) + y) * 32 + 8 * (b & 1) + x] >> 2;
      const auto x = Wht(s);
      int large = 0, q[4] = {0, 0, 0, 0};
      for (int i = 0; i < 64; ++i) {
        ASSERT_EQ(out[b][i], x[i]) << "block " << b << " coefficient " << i;
        const int c = x[i];
        // The DC is left out of both classes. Other magnitudes have the lowest bit cleared before
        // taking the absolute value, as in the cost.
        const int m = i == 0 ? 0 : std::abs(c - (c & 1));
        large += m >= 20;
        const int h = i / 8, v = i % 8;
        // Quadrants split horizontal and vertical sequency at 4, with h >= 4 adding 2 to the index
        // and v >= 4 adding 1.
        q[(h >= 4) * 2 + (v >= 4)] += m;
      }
      expectDetail = std::min(expectDetail, large / 16);
      // The offset of 126 puts the steps at differences of 386, 898 and 1410, since 386 + 126 =
      // 512.
      const int spreadValue = (*std::max_element(q, q + 4) - *std::min_element(q, q + 4) + 126) / 512;
      expectSpread = std::max(expectSpread, std::min(spreadValue, 3));
    }
    EXPECT_EQ(detail, expectDetail);
    EXPECT_EQ(spread, expectSpread);
  }
}

// Feeds hand-made coefficients straight to ClassifyLumaBlocks, so each threshold can be met
// exactly, without looking for samples that transform to it.
TEST(AnalyseLumaMacroblockTest, ClassThresholds) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> coefficients;  // (index, value) in every block
    int detail, spread;
  };
  // `count` AC coefficients spread round-robin over the four quadrants, so
  // the quadrant sums differ by at most one value.
  auto many = [](int count, int value) {
    std::vector<int> quadrant[4];
    // Starting at 1 skips the DC, so quadrant 0 holds 15 indices and the others 16.
    for (int i = 1; i < 64; ++i) quadrant[(i / 8 >= 4) * 2 + (i % 8 >= 4)].push_back(i);
    std::vector<std::pair<int, int>> c;
    for (int n = 0; static_cast<int>(c.size()) < count; ++n) {
      // Each round begins at quadrant 1 and leaves the shorter quadrant 0 for last. Only 63
      // indices exist, so a larger count would never finish.
      const auto& q = quadrant[(n + 1) % 4];
      if (static_cast<size_t>(n / 4) < q.size()) c.push_back({q[n / 4], value});
    }
    return c;
  };
  auto quadrant0 = [](int total) {  // spread put into quadrant (h < 4, v < 4) only
    std::vector<std::pair<int, int>> c;
    // Six positions at no more than 1000 each carry a total of up to 6000. Six large values are
    // also too few for detail to leave 0.
    const int idx[] = {1, 2, 3, 8, 9, 10};
    for (int i : idx) {
      const int v = std::min(total, 1000);
      if (v > 0) c.push_back({i, v});
      total -= v;
    }
    return c;
  };
  const Case cases[] = {
      {"16 coefficients of m 20 count", many(16, 20), 1, 0},
      {"m 18 does not count", many(16, 18), 0, 0},
      {"-21 counts as 22", many(16, -21), 1, 0},
      {"+21 counts as 20", many(16, 21), 1, 0},
      {"-19 counts as 20", many(16, -19), 1, 0},
      {"+19 counts as 18", many(16, 19), 0, 0},
      {"15 large give 0", many(15, 20), 0, 0},
      {"31 large give 1", many(31, -20), 1, 0},
      {"32 large give 2", many(32, 30), 2, 0},
      {"47 large give 2", many(47, 30), 2, 0},
      {"48 large give 3", many(48, 30), 3, 0},
      {"63 large AC", many(63, 100), 3, 0},
      {"DC never counts", {{0, 4000}}, 0, 0},
      {"spread 386", quadrant0(386), 0, 1},
      {"spread 385", quadrant0(384), 0, 0},  // m is even: 384 is the largest below 386
      {"spread 898", quadrant0(898), 0, 2},
      {"spread 1410", quadrant0(1410), 0, 3},
      {"spread clamps at 3", quadrant0(6000), 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All four blocks get the same coefficients, so the minimum and maximum over blocks do not
    // hide the value under test.
    alignas(16) LumaHadamardBlock blocks[4] = {};
    for (auto& b : blocks)
      for (auto [i, v] : c.coefficients) b[i] = static_cast<int16_t>(v);
    // Neither class can be -1, so an output that is not written fails the check.
    int32_t detail = -1, spread = -1;
    ClassifyLumaBlocks(blocks, &detail, &spread);
    EXPECT_EQ(detail, c.detail);
    EXPECT_EQ(spread, c.spread);
  }
  // Folding: detail is the minimum over blocks, spread the maximum.
  alignas(16) LumaHadamardBlock blocks[4] = {};
  for (int i = 1; i < 64; ++i) blocks[0][i] = blocks[1][i] = blocks[2][i] = 100;
  // The first three blocks have detail 3 and spread 0. This one has a single large coefficient, so
  // detail 0, and (2000 + 126) / 512 = 4 clamps to spread 3. Each result therefore has to come
  // from the last block.
  blocks[3][1] = 2000;
  int32_t detail = -1, spread = -1;
  ClassifyLumaBlocks(blocks, &detail, &spread);
  EXPECT_EQ(detail, 0);
  EXPECT_EQ(spread, 3);
}

// ---- Luma edges ------------------------------------------------------------

TEST(PrepareLumaEdgesTest, MatchesStandardFilterForEveryAvailability) {
  std::mt19937 rng(303);
  std::unique_ptr<FrameEncoder> fe(new FrameEncoder());
  for (int trial = 0; trial < 20; ++trial) {
    for (int flags = 0; flags < 16; ++flags) {
      for (int b = 0; b < 4; ++b) {
        SCOPED_TRACE("flags " + std::to_string(flags) + " block " + std::to_string(b));
        // Fresh noise everywhere, including inside the block, so reads outside the neighbourhood
        // do not go unnoticed.
        for (uint8_t& v : fe->analysisLuma) v = rng() % 256;
        const LumaNeighbourhood n = RandomNeighbourhood(rng, static_cast<uint8_t>(flags));
        PlaceNeighbourhood(fe.get(), b, n);
        alignas(16) LumaScoreEdge edge;
        alignas(16) LumaRefSamples ref;
        std::memset(edge, 0xEE, sizeof(edge));
        // No 8-bit sample can equal 0xEEEE, so an entry that was not written is recognisable.
        std::fill(ref, ref + 33, static_cast<uint16_t>(0xEEEE));
        PrepareLumaEdges8x8(fe.get(), b, edge, ref);

        const Filtered f8 = FilterStd(n, 0), f6 = FilterStd(n, 2);
        if (n.topAvail) {
          // ref is one line running from the bottom of the left column to the end of the top row:
          // left sample y at 14 - y, the corner at 15, top sample x at 16 + x. Both ends are
          // padded with copies of their last sample.
          for (int x = 0; x < 16; ++x) ASSERT_EQ(ref[16 + x], f8.top[x]) << "T'" << x;
          ASSERT_EQ(ref[32], f8.top[15]);
        }
        if (n.leftAvail) {
          for (int y = 0; y < 8; ++y) ASSERT_EQ(ref[14 - y], f8.left[y]) << "L'" << y;
          ASSERT_EQ(ref[5], f8.left[7]);
          ASSERT_EQ(ref[6], f8.left[7]);
        }
        // The filtered corner is compared only when all three parts exist, which is also what the
        // modes that read it, 4 to 6, require.
        if (n.topAvail && n.leftAvail && n.cornerAvail) {
          ASSERT_EQ(ref[15], f8.corner);
        }
        for (int i = 0; i < 5; ++i) ASSERT_EQ(ref[i], 0xEEEE) << "entry " << i << " is not written";

        // S with per-entry knowledge of whether its inputs were available.
        int s[29];
        bool known[29];
        for (int j = 0; j < 8; ++j) s[j + 2] = f6.left[7 - j], known[j + 2] = n.leftAvail;
        s[10] = f6.corner;
        known[10] = n.topAvail && n.leftAvail && n.cornerAvail;
        for (int x = 0; x < 16; ++x) s[11 + x] = f6.top[x], known[11 + x] = n.topAvail;
        // Two copies at each end let the taps below run from j = -1 to 24 while reading S(-2) to
        // S(25), all inside the array.
        s[0] = s[1] = s[2], known[0] = known[1] = known[2];
        s[27] = s[28] = s[26], known[27] = known[28] = known[26];
        auto S = [&](int j) { return s[j + 2]; };
        auto K = [&](int j) { return known[j + 2]; };
        // The first 16 bytes hold the left column and the first eight top samples. The corner is
        // skipped, so edge[8] is S(9).
        for (int i = 0; i < 8; ++i) {
          if (K(i)) {
            ASSERT_EQ(edge[i], S(i)) << "edge " << i;
          }
          if (K(9 + i)) {
            ASSERT_EQ(edge[8 + i], S(9 + i)) << "edge " << 8 + i;
          }
        }
        // Three-tap values take edge[16..41] and two-tap averages edge[48..73]. An entry is
        // checked only if all its inputs were available.
        for (int j = -1; j <= 24; ++j) {
          if (K(j - 1) && K(j) && K(j + 1)) {
            ASSERT_EQ(edge[17 + j], (S(j - 1) + 2 * S(j) + S(j + 1) + 2) >> 2) << "three-tap " << j;
          }
          if (K(j) && K(j + 1)) {
            ASSERT_EQ(edge[49 + j], (S(j) + S(j + 1) + 1) >> 1) << "two-tap " << j;
          }
        }
      }
    }
  }
}

TEST(PrepareLumaEdgesTest, EdgeCases) {
  std::unique_ptr<FrameEncoder> fe(new FrameEncoder());
  alignas(16) LumaScoreEdge edge;
  alignas(16) LumaRefSamples ref;
  {
    SCOPED_TRACE("6-bit line is filtered from 6-bit samples");
    LumaNeighbourhood n;
    n.corner = 130;
    n.left[0] = 183;
    n.left[1] = 14;
    PlaceNeighbourhood(fe.get(), 0, n);
    PrepareLumaEdges8x8(fe.get(), 0, edge, ref);
    // At 8 bits, (130 + 2 * 183 + 14 + 2) >> 2 = 128. The samples shifted first are 32, 45 and 3,
    // giving (32 + 90 + 3 + 2) >> 2 = 31, whereas 128 >> 2 would be 32.
    EXPECT_EQ(ref[14], 128);  // L'[0] at 8 bits
    EXPECT_EQ(edge[7], 31);   // not 128 >> 2
  }
  for (int b : {1, 3}) {
    SCOPED_TRACE("top without top-right, block " + std::to_string(b));
    LumaNeighbourhood n;
    // The real values 85 to 155 still lie in the top-right cells, so the expected 75 appears only
    // if the flag is obeyed.
    for (int x = 0; x < 16; ++x) n.top[x] = 10 * x + 5;
    n.topRightAvail = false;
    PlaceNeighbourhood(fe.get(), b, n);
    PrepareLumaEdges8x8(fe.get(), b, edge, ref);
    EXPECT_EQ(ref[16 + 7], (n.top[6] + 3 * n.top[7] + 2) >> 2);
    for (int x = 8; x < 16; ++x) EXPECT_EQ(ref[16 + x], n.top[7]) << x;
  }
  {
    SCOPED_TRACE("corner missing with top and left");
    LumaNeighbourhood n;
    // The value is in the buffer but flagged as missing. Using it would make the first top sample
    // 104 instead of 50.
    n.corner = 255;
    n.top[0] = 40, n.top[1] = 80;
    n.left[0] = 60, n.left[1] = 20;
    n.cornerAvail = false;
    PlaceNeighbourhood(fe.get(), 0, n);
    PrepareLumaEdges8x8(fe.get(), 0, edge, ref);
    EXPECT_EQ(ref[16], (3 * 40 + 80 + 2) >> 2);
    EXPECT_EQ(ref[14], (3 * 60 + 20 + 2) >> 2);
  }
}

// ---- Luma costs ------------------------------------------------------------

TEST(ScoreLumaTest, EveryModeMatchesBruteForce) {
  std::mt19937 rng(404);
  std::unique_ptr<FrameEncoder> fe(new FrameEncoder());
  for (int trial = 0; trial < 30; ++trial) {
    for (int flags = 0; flags < 16; ++flags) {
      const int b = trial % 4;
      LumaNeighbourhood n = RandomNeighbourhood(rng, static_cast<uint8_t>(flags));
      if (trial % 3 == 1) {  // smooth neighbourhoods give small costs
        // Staying below 200 keeps the ramps within 8 bits: the largest top sample is 199 + 45 =
        // 244.
        const int base = rng() % 200;
        n.corner = base;
        for (int x = 0; x < 16; ++x) n.top[x] = base + x * 3;
        for (int y = 0; y < 8; ++y) n.left[y] = base + y * 2;
      }
      PlaceNeighbourhood(fe.get(), b, n);
      alignas(16) LumaScoreEdge edge;
      alignas(16) LumaRefSamples ref;
      PrepareLumaEdges8x8(fe.get(), b, edge, ref);
      const Filtered f6 = FilterStd(n, 2);

      // Source: a real block, or arbitrary coefficients in range.
      std::array<int, 64> x;
      if (trial % 2 == 0) {
        Block8 s;
        for (auto& row : s)
          for (int& v : row) v = (trial % 3 == 1 ? n.top[3] + static_cast<int>(rng() % 20) : static_cast<int>(rng() % 256)) >> 2;
        for (auto& row : s)
          for (int& v : row) v = std::min(v, 63);
        x = Wht(s);
      } else {
        // 4032 is 64 * 63, the largest sum 64 six-bit samples can reach. The DC on the next line
        // is a plain sum of samples, so it is not negative.
        for (int& v : x) v = static_cast<int>(rng() % 8065) - 4032;
        x[0] = rng() % 4033;
      }
      alignas(16) int16_t hadamard[64];
      for (int i = 0; i < 64; ++i) hadamard[i] = static_cast<int16_t>(x[i]);

      for (int mode = 0; mode < 12; ++mode) {
        // The edge entries such a mode reads depend on missing samples, so there is no defined
        // cost to compare.
        if (!ModeUsable(mode, n)) continue;
        SCOPED_TRACE("trial " + std::to_string(trial) + " flags " + std::to_string(flags) + " mode " + std::to_string(mode));
        const int expected = LumaCostStd(x, PredictStd(mode, f6, 32));
        ASSERT_EQ(SCORE_LUMA[mode](hadamard, edge), expected);
      }
    }
  }
}

TEST(ScoreLumaTest, EdgeCases) {
  alignas(16) int16_t hadamard[64] = {};
  alignas(16) uint8_t edge[80];
  std::memset(edge, 0, sizeof(edge));
  {
    SCOPED_TRACE("flat 128 under DcMid costs 0, for any edge");
    Block8 s;
    // A flat block of 32 transforms to a DC of 64 * 32 = 2048 and zeros elsewhere, the same as the
    // mid prediction at 6 bits.
    for (auto& row : s) row.fill(128 >> 2);
    const auto x = Wht(s);
    for (int i = 0; i < 64; ++i) hadamard[i] = static_cast<int16_t>(x[i]);
    std::memset(edge, 0xAB, sizeof(edge));
    EXPECT_EQ(ScoreLumaDcMid8x8(hadamard, edge), 0);
    std::memset(edge, 0x00, sizeof(edge));
    EXPECT_EQ(ScoreLumaDcMid8x8(hadamard, edge), 0);
  }
  {
    SCOPED_TRACE("rows equal to T' under Vertical cost 0");
    std::memset(edge, 0, sizeof(edge));
    Block8 s;
    const int t[8] = {3, 60, 17, 42, 0, 63, 31, 8};
    // The top row starts at edge[8], after the eight left samples.
    for (int x = 0; x < 8; ++x) edge[8 + x] = static_cast<uint8_t>(t[x]);
    for (auto& row : s)
      for (int x = 0; x < 8; ++x) row[x] = t[x];
    const auto x = Wht(s);
    for (int i = 0; i < 64; ++i) hadamard[i] = static_cast<int16_t>(x[i]);
    EXPECT_EQ(ScoreLumaVertical8x8(hadamard, edge), 0);
  }
  {
    SCOPED_TRACE("one difference of -1 costs 2, +1 costs 0");
    std::memset(hadamard, 0, sizeof(hadamard));
    // Cancels the DC of the mid prediction, so the coefficient set next is the only difference
    // left.
    hadamard[0] = 2048;
    hadamard[27] = -1;  // d = -1
    EXPECT_EQ(ScoreLumaDcMid8x8(hadamard, edge), 2);
    hadamard[27] = 1;
    EXPECT_EQ(ScoreLumaDcMid8x8(hadamard, edge), 0);
    hadamard[27] = 0;
    hadamard[0] = 2047;  // DC d = -1
    EXPECT_EQ(ScoreLumaDcMid8x8(hadamard, edge), 2);
    hadamard[0] = 2049;
    EXPECT_EQ(ScoreLumaDcMid8x8(hadamard, edge), 0);
  }
}

// ---- 8-bit luma predictors -------------------------------------------------

TEST(PredictLuma8bTest, EveryModeMatchesStandard) {
  std::mt19937 rng(505);
  for (int trial = 0; trial < 200; ++trial) {
    Filtered f;
    // The random values stand for already filtered samples, so this test covers the predictors
    // without the edge filter.
    f.topAvail = f.leftAvail = f.cornerAvail = true;
    f.corner = rng() % 256;
    for (int& v : f.top) v = rng() % 256;
    for (int& v : f.left) v = rng() % 256;
    if (trial % 5 == 0) {  // extremes
      f.corner = 255;
      for (int& v : f.top) v = (rng() & 1) * 255;
      for (int& v : f.left) v = 255;
    }
    alignas(16) LumaRefSamples ref;
    std::fill(ref, ref + 33, static_cast<uint16_t>(0));
    for (int x = 0; x < 16; ++x) ref[16 + x] = static_cast<uint16_t>(f.top[x]);
    for (int y = 0; y < 8; ++y) ref[14 - y] = static_cast<uint16_t>(f.left[y]);
    ref[15] = static_cast<uint16_t>(f.corner);
    // The padding that PrepareLumaEdges8x8 writes has to be rebuilt by hand here, since the
    // predictors may read past either end of the line.
    ref[5] = ref[6] = ref[7];
    ref[32] = ref[31];
    for (int mode = 0; mode < 12; ++mode) {
      SCOPED_TRACE("trial " + std::to_string(trial) + " mode " + std::to_string(mode));
      // Rows are 16 bytes apart and only the left eight belong to the block. The ninth row catches
      // writes below it.
      alignas(16) uint8_t dst[9 * 16];
      std::memset(dst, 0x5C, sizeof(dst));
      PREDICT_LUMA8B[mode](dst, ref, nullptr);
      const Block8 expect = PredictStd(mode, f, 128);
      for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) ASSERT_EQ(dst[16 * y + x], expect[y][x]) << "x " << x << " y " << y;
        for (int x = 8; x < 16; ++x) ASSERT_EQ(dst[16 * y + x], 0x5C) << "right-hand bytes untouched";
      }
      for (int i = 8 * 16; i < 9 * 16; ++i) ASSERT_EQ(dst[i], 0x5C);
    }
  }
}

TEST(PredictLuma8bTest, EdgeCases) {
  alignas(16) LumaRefSamples ref;
  alignas(16) uint8_t dst[8 * 16];
  auto all = [&](int value) {
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x)
        if (dst[16 * y + x] != value) return false;
    return true;
  };
  std::fill(ref, ref + 33, static_cast<uint16_t>(77));
  PredictLuma8bDcMid8x8(dst, ref, nullptr);
  EXPECT_TRUE(all(128));

  std::fill(ref, ref + 33, static_cast<uint16_t>(0));
  // The top average is (4 + 4) >> 3 = 1, but over both sides (4 + 8) >> 4 = 0, so the two DC
  // variants cannot be confused.
  ref[16 + 7] = 4;  // top row 0, 0, 0, 0, 0, 0, 0, 4
  PredictLuma8bDcTop8x8(dst, ref, nullptr);
  EXPECT_TRUE(all(1));
  PredictLuma8bDc8x8(dst, ref, nullptr);  // zero left column
  EXPECT_TRUE(all(0));
  std::fill(ref, ref + 33, static_cast<uint16_t>(0));
  ref[14 - 7] = 4;  // left column 0, ..., 0, 4 (top to bottom)
  PredictLuma8bDcLeft8x8(dst, ref, nullptr);
  EXPECT_TRUE(all(1));

  // On a ramp each entry is distinct, so a tap taken one place off shows. The bottom right pixel
  // is (90 + 3 * 93 + 2) >> 2 = 92.
  for (int i = 0; i < 33; ++i) ref[i] = static_cast<uint16_t>(3 * i);
  ref[32] = ref[31];
  PredictLuma8bDiagDownLeft8x8(dst, ref, nullptr);
  EXPECT_EQ(dst[16 * 7 + 7], (ref[30] + 3 * ref[31] + 2) >> 2);
  ref[5] = ref[6] = ref[7];
  PredictLuma8bHorizontalUp8x8(dst, ref, nullptr);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      if (x + 2 * y > 13) {
        // Past z = 13 the prediction is the last left sample itself, here 3 * 7 = 21.
        EXPECT_EQ(dst[16 * y + x], ref[7]) << x << "," << y;
      }
}

}  // namespace
}  // namespace sorvel
