// Mode decision and adaptive QP offset on small synthetic pictures, with the
// portable kernels, and the decision rule with recording stand-in kernels.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "analysis/mode_decision.h"
#include "kernel_sets.h"
#include "state/frame_encoder.h"
#include "state/kernel_table.h"
#include "support/activity_model.h"

namespace sorvel {
namespace {

using SampleFn = std::function<int(int x, int y)>;  // 10-bit value at picture (x, y)

// A progressive picture of w x h macroblocks, one slice, analysed in raster
// order as the analysis pass does.
struct Picture {
  int widthMbs, heightMbs, chromaFormatIdc;
  std::unique_ptr<FrameEncoder> fe{new FrameEncoder()};
  std::vector<uint16_t> samples;
  std::vector<MbInfo> records;

  Picture(int w, int h, int chroma, SampleFn luma, SampleFn cb, SampleFn cr, KernelSet set = KERNELS_PORTABLE)
      : widthMbs(w), heightMbs(h), chromaFormatIdc(chroma) {
    FrameEncoder* f = fe.get();
    f->width = 16 * w;
    f->codedHeight = 16 * h;
    f->widthInMbs = w;
    f->picSizeInMbs = w * h;
    f->chromaFormatIdc = static_cast<uint8_t>(chroma);
    f->cabac = chroma == 1;
    const int lw = 16 * w, lh = 16 * h, cw = 8 * w, ch = chroma == 2 ? lh : lh / 2;
    samples.resize(static_cast<size_t>(lw) * lh + 2 * static_cast<size_t>(cw) * ch);
    for (int y = 0; y < lh; ++y)
      for (int x = 0; x < lw; ++x) samples[y * lw + x] = static_cast<uint16_t>(luma(x, y));
    for (int y = 0; y < ch; ++y)
      for (int x = 0; x < cw; ++x) {
        samples[lw * lh + y * cw + x] = static_cast<uint16_t>(cb(x, y));
        samples[lw * lh + cw * ch + y * cw + x] = static_cast<uint16_t>(cr(x, y));
      }
    f->inputPicture = samples.data();
    records.assign(w * h, MbInfo{});
    f->mbInfo = records.data();
    FillLumaAnalysisKernels(&f->kernelTable, set);
    FillChromaAnalysisKernels(&f->kernelTable, set, chroma);
    FillAnalysisLoadKernels(&f->kernelTable, set);
  }

  // Analyses one macroblock and stores its record.
  const MbInfo& Analyse(int a, int gridQp = 26) {
    // Neighbours are seen through records, so the macroblocks above and to the left must have been
    // analysed before this one. The returned reference points into records, not at currentMb, and
    // so survives the analysis of later macroblocks.
    FrameEncoder* f = fe.get();
    const int col = a % widthMbs, row = a / widthMbs;
    f->mbAddr = a;
    f->mbX = col;
    f->mbPixelX = 16 * col;
    f->mbPixelY = 16 * row;
    f->mbChromaY = chromaFormatIdc == 2 ? 16 * row : 8 * row;
    f->currentMb.fieldMb = 0;
    // The 3 is the slice number, which the QP offset test expects back in the record. It is the
    // same on each call, so the whole picture is one slice.
    AnalyseMacroblock(f, a, 3, gridQp);
    records[a] = f->currentMb;
    return records[a];
  }

  // Analyses macroblocks 0..last; the work area then belongs to `last`.
  const MbInfo& AnalyseUpTo(int last, int gridQp = 26) {
    for (int a = 0; a < last; ++a) Analyse(a, gridQp);
    return Analyse(last, gridQp);
  }
};

SampleFn Constant(int v) {
  return [v](int, int) { return v; };
}
// 6-bit value v stored as the 10-bit sample 16 v.
SampleFn Luma6(std::function<int(int, int)> f) {
  // The clamp matters outside the macroblock under test, where a ramp can leave the 6-bit range: x
  // + y - 20 at (0, 0) gives sample 0 instead of -320. Inside macroblock 4 of a 3 x 3 picture the
  // same ramp runs from 12 to 42 and is not cut.
  return [f](int x, int y) { return 16 * std::clamp(f(x, y), 0, 63); };
}

std::vector<uint8_t> Modes(const MbInfo& m) { return {m.lumaPredModes, m.lumaPredModes + 4}; }

TEST(ChooseCandidateTest, KeepsStrictMinimumAndStopsAtZero) {
  struct Case {
    const char* name;
    std::vector<int32_t> costs;  // cost of list entry i; list values are 10 + i
    int chosen;                  // index into the list
    int scored;                  // candidates scored
  };
  // For costs 9, 4, 4, 5 the second entry wins, the equal third does not replace it, and all four
  // are scored. For 9, 0, 0, 3 the scan ends after two, since nothing can beat zero. The INT32_MAX
  // - 1 case shows that even such a cost must be accepted for the first entry.
  const Case cases[] = {
      {"single candidate", {900}, 0, 1},
      {"smallest wins", {9, 4, 7}, 1, 3},
      {"tie: earlier wins", {9, 4, 4, 5}, 1, 4},
      {"zero ends the scan", {9, 0, 0, 3}, 1, 2},
      {"zero first", {0, 0}, 0, 1},
      {"later smaller after tie", {5, 5, 2}, 2, 3},
      {"largest possible cost", {INT32_MAX - 1, INT32_MAX - 1}, 0, 2},
      {"full list: last is smallest", {9, 8, 7, 6, 5, 4, 3, 2, 1}, 8, 9},
      {"full list: minimum in the middle", {9, 8, 7, 1, 5, 4, 3, 2, 1}, 3, 9},
      {"full list: zero last", {9, 8, 7, 6, 5, 4, 3, 2, 0}, 8, 9},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> list;
    // The offset of 10 keeps list values apart from indices, so returning the index by mistake
    // would fail.
    for (size_t i = 0; i < c.costs.size(); ++i) list.push_back(static_cast<uint8_t>(10 + i));
    int scored = 0;
    // Counting the calls makes an early stop visible, which the returned mode alone would not
    // show.
    const uint8_t got = ChooseCandidate(list.data(), static_cast<int>(list.size()), [&](uint8_t m) {
      ++scored;
      return c.costs[m - 10];
    });
    EXPECT_EQ(got, 10 + c.chosen) << c.name;
    EXPECT_EQ(scored, c.scored) << c.name;
  }
}

// Stand-in kernels: costs by mode, and a record of every call.
struct Recorder {
  std::vector<int32_t> lumaCost = std::vector<int32_t>(12, 1000);
  std::vector<int32_t> chromaCost = std::vector<int32_t>(7, 1000);
  std::vector<int> lumaScored, chromaScored, lumaPredicted, chromaPredicted;
  int block = 0;
};
Recorder* g_recorder = nullptr;

// The signature does not pass the mode either, so each mode gets its own instance with M fixed at
// compile time.
template <int M>
int32_t RecordScoreLuma(const int16_t*, const uint8_t*) {
  g_recorder->lumaScored.push_back(M);
  return g_recorder->lumaCost[M];
}
template <int M>
void RecordPredictLuma(uint8_t*, const uint16_t*, const void*) {
  g_recorder->lumaPredicted.push_back(M);
}
template <int M>
int32_t RecordScoreChroma(const int16_t*, const uint8_t*, const uint8_t*) {
  g_recorder->chromaScored.push_back(M);
  return g_recorder->chromaCost[M];
}
template <int M>
void RecordPredictChroma(uint8_t*, const uint8_t*, const uint8_t*) {
  g_recorder->chromaPredicted.push_back(M);
}

// The fold over the comma operator fills one score slot and one prediction slot for each M in the
// sequence.
template <int... M>
void InstallRecorders(KernelTable* t, std::integer_sequence<int, M...>) {
  ((t->scoreLuma[M] = RecordScoreLuma<M>, t->predictLuma8b[M] = RecordPredictLuma<M>), ...);
}
template <int... M>
void InstallChromaRecorders(KernelTable* t, std::integer_sequence<int, M...>) {
  ((t->scoreChroma[M] = RecordScoreChroma<M>, t->predictChroma8b[M] = RecordPredictChroma<M>), ...);
}

TEST(AnalyseMacroblockTest, DecisionRuleThroughTheKernelTable) {
  Picture p(3, 3, 1, Constant(512), Constant(512), Constant(512));
  // Macroblocks 0 to 3 run with the real kernels first, so that the records above and to the left
  // of macroblock 4 exist before the recorders go in.
  p.AnalyseUpTo(3);
  Recorder rec;
  g_recorder = &rec;
  InstallRecorders(&p.fe->kernelTable, std::make_integer_sequence<int, 12>());
  InstallChromaRecorders(&p.fe->kernelTable, std::make_integer_sequence<int, 7>());
  // Macroblock 4 has every neighbour: chroma list 0, 1, 2, 3; luma lists of nine.
  rec.chromaCost = {50, 20, 20, 30, 1, 1, 1};
  rec.lumaCost = {70, 60, 60, 80, 90, 0, 10, 5, 5, 1, 1, 1};
  const MbInfo& m = p.Analyse(4);
  g_recorder = nullptr;
  // Chroma modes 4 to 6 cost 1, less than the winner's 20, so scoring one of them would change the
  // choice as well as this list.
  EXPECT_EQ(rec.chromaScored, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(rec.chromaPredicted, (std::vector<int>{1}));  // tie 1 / 2: the earlier
  EXPECT_EQ(m.chromaPredMode, 1);
  // Each block scores 0..5 and stops at the zero cost of mode 5.
  std::vector<int> expectScored;
  for (int b = 0; b < 4; ++b)
    for (int mode = 0; mode <= 5; ++mode) expectScored.push_back(mode);
  EXPECT_EQ(rec.lumaScored, expectScored);
  // The prediction kernel runs once per block, for the winner, and not for each candidate that was
  // scored.
  EXPECT_EQ(rec.lumaPredicted, (std::vector<int>{5, 5, 5, 5}));
  EXPECT_EQ(Modes(m), (std::vector<uint8_t>{5, 5, 5, 5}));
}

TEST(AnalyseMacroblockTest, DcVariantsAreCodedAsDc) {
  // A single macroblock has no neighbours, so the prediction is mid-grey 128 whatever the picture
  // holds. The three constants all differ from 512, which is 128 in 8 bits, so a copy of the
  // source would not pass.
  Picture p(1, 1, 2, Constant(300), Constant(700), Constant(100));
  const MbInfo& m = p.AnalyseUpTo(0);
  EXPECT_EQ(m.chromaPredMode, 0);  // DcMid, the only candidate
  EXPECT_EQ(m.lumaPredModes[0], 2);  // DcMid
  for (int i = 0; i < 256; ++i) ASSERT_EQ(p.fe->analysisChromaPred[i], 128) << i;
  // Only the first 8x8 block is checked, as the other three have neighbouring blocks inside the
  // macroblock.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) ASSERT_EQ(p.fe->analysisLumaPred[y][x], 128);
}

TEST(AnalyseMacroblockTest, SyntheticMacroblocksPickTheExpectedModes) {
  struct Case {
    const char* name;
    SampleFn luma, cb, cr;
    int mbAddr;
    std::vector<uint8_t> lumaModes;  // per block; 255 = not checked
    uint8_t chromaMode;
  };
  // In the flat corner macroblock, block 0 has no neighbours and ends in DC, block 1 has a left
  // one and takes mode 1, and blocks 2 and 3 have samples above and take mode 0. In the down-left
  // case block 3 is left unchecked: its above-right samples belong to macroblock 5, which comes
  // later.
  const Case cases[] = {
      // Flat: the first candidate costs 0 everywhere; the corner macroblock
      // only has the DC variants and the side modes.
      {"flat, corner macroblock", Constant(512), Constant(512), Constant(512), 0, {2, 1, 0, 0}, 0},
      {"flat, interior", Constant(512), Constant(512), Constant(512), 4, {0, 0, 0, 0}, 0},
      {"columns (vertical structure)", Luma6([](int x, int) { return x; }), Constant(512), Constant(512), 4, {0, 0, 0, 0}, 0},
      {"rows (horizontal structure)", Luma6([](int, int y) { return y; }), Constant(512), Constant(512), 4, {1, 1, 1, 1}, 0},
      {"down-left diagonals", Luma6([](int x, int y) { return x + y - 20; }), Constant(512), Constant(512), 4,
       {3, 3, 3, 255}, 0},
      {"down-right diagonals", Luma6([](int x, int y) { return x - y + 20; }), Constant(512), Constant(512), 4,
       {4, 4, 4, 4}, 0},
      {"chroma rows", Constant(512), [](int, int y) { return 4 * (40 + (y * 37) % 150); },
       [](int, int y) { return 4 * (200 - (y * 11) % 90); }, 4, {0, 0, 0, 0}, 1},
      {"chroma columns", Constant(512), [](int x, int) { return 4 * (40 + (x * 53) % 170); },
       [](int x, int) { return 4 * (30 + (x * 29) % 160); }, 4, {0, 0, 0, 0}, 2},
      {"chroma plane", Constant(512), [](int x, int y) { return 4 * (20 + 3 * x + 5 * y); },
       [](int x, int y) { return 4 * (200 - 2 * x - 3 * y); }, 4, {0, 0, 0, 0}, 3},
  };
  for (const Case& c : cases) {
    for (int chroma = 1; chroma <= 2; ++chroma) {
      SCOPED_TRACE(std::string(c.name) + " chroma format " + std::to_string(chroma));
      Picture p(3, 3, chroma, c.luma, c.cb, c.cr);
      const MbInfo& m = p.AnalyseUpTo(c.mbAddr);
      for (int b = 0; b < 4; ++b)
        if (c.lumaModes[b] != 255) {
          EXPECT_EQ(m.lumaPredModes[b], c.lumaModes[b]) << "block " << b;
        }
      EXPECT_EQ(m.chromaPredMode, c.chromaMode);
    }
  }
}

TEST(AnalyseMacroblockTest, PredictionsOfTheChosenModesAreKept) {
  // Exact linear patterns: the chosen predictions reproduce the source.
  Picture p(3, 3, 2, Luma6([](int x, int y) { return x - y + 20; }), [](int, int y) { return 4 * (40 + (y * 37) % 150); },
            [](int, int y) { return 4 * (200 - (y * 11) % 90); });
  const MbInfo& m = p.AnalyseUpTo(4);
  ASSERT_EQ(Modes(m), (std::vector<uint8_t>{4, 4, 4, 4}));
  ASSERT_EQ(m.chromaPredMode, 1);
  const uint8_t* src = AnalysisLumaOrigin(p.fe.get());
  // The ramp rises by 4 per sample in 8 bits, and the standard's three-tap smoothing leaves it
  // unchanged: (60 + 2 * 64 + 68 + 2) >> 2 = 64. That is why a directional mode can match exactly.
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) EXPECT_EQ(p.fe->analysisLumaPred[y][x], src[y * 32 + x]) << x << "," << y;
  // 256 bytes are two 8 x 16 chroma blocks, so the comparison covers both components in full only
  // because the picture is 4:2:2.
  EXPECT_EQ(0, std::memcmp(p.fe->analysisChromaPred, p.fe->analysisChromaSource, 256));
}

TEST(AnalyseMacroblockTest, QpOffsetFromActivityClasses) {
  // Per 8x8 block: one bright sample (every AC large, quadrants even) or a
  // bright left column (energy in the v = 0 coefficients only).
  const SampleFn impulse = [](int x, int y) { return (x % 8 == 3 && y % 8 == 5) ? 1008 : 0; };
  const SampleFn column = [](int x, int) { return x % 8 == 0 ? 1008 : 0; };
  struct Case {
    const char* name;
    SampleFn luma, cb, cr;
    int gridQp;
    int qpOffset, mbQp;
  };
  // The table index is detail * 16 + spread * 4 + chroma. Impulses with Cb mean 163 have classes
  // 3, 0, 2 and so read entry 50, which is 3, giving 30 + 3 = 33. The clamp applies to the QP and
  // not to the stored offset: 51 + 6 is held at 51 while qpOffset stays 6.
  const Case cases[] = {
      {"flat, neutral chroma: classes 0, 0, 0", Constant(512), Constant(512), Constant(512), 20, -2, 18},
      {"Cr mean 170: chroma class 3", Constant(512), Constant(512), Constant(680), 20, -6, 14},
      {"negative offset clamps at -12", Constant(512), Constant(512), Constant(680), -12, -6, -12},
      {"impulses: detail 3, spread 0", impulse, Constant(512), Constant(512), 40, 6, 46},
      {"positive offset clamps at 51", impulse, Constant(512), Constant(512), 51, 6, 51},
      {"impulses, Cb mean 163: chroma class 2", impulse, Constant(652), Constant(512), 30, 3, 33},
      {"columns: detail 0, spread 3", column, Constant(512), Constant(512), 30, -1, 29},
      {"columns, Cb mean 150: chroma class 1", column, Constant(600), Constant(512), 30, -2, 28},
  };
  for (const Case& c : cases) {
    for (int chroma = 1; chroma <= 2; ++chroma) {
      SCOPED_TRACE(std::string(c.name) + " chroma format " + std::to_string(chroma));
      Picture p(1, 1, chroma, c.luma, c.cb, c.cr);
      // A value other than zero goes in first, so that the check below proves the analysis resets
      // it.
      p.fe->mbQpDelta = 99;
      const MbInfo& m = p.AnalyseUpTo(0, c.gridQp);
      EXPECT_EQ(m.qpOffset, c.qpOffset);
      EXPECT_EQ(m.qp, c.mbQp);
      EXPECT_EQ(p.fe->mbQp, c.mbQp);
      EXPECT_EQ(p.fe->mbQpDelta, 0);
      EXPECT_EQ(m.sliceId, 3);
    }
  }
}

TEST(AnalyseMacroblockTest, QpOffsetTable) {
  // Spot values by (detail, spread, chroma) and the value range.
  EXPECT_EQ(QP_OFFSET_TABLE[0 * 16 + 0 * 4 + 0], -2);
  EXPECT_EQ(QP_OFFSET_TABLE[0 * 16 + 0 * 4 + 1], -6);
  EXPECT_EQ(QP_OFFSET_TABLE[1 * 16 + 1 * 4 + 0], 5);
  EXPECT_EQ(QP_OFFSET_TABLE[2 * 16 + 1 * 4 + 3], 1);
  EXPECT_EQ(QP_OFFSET_TABLE[3 * 16 + 2 * 4 + 2], 4);
  EXPECT_EQ(QP_OFFSET_TABLE[3 * 16 + 3 * 4 + 3], 0);
  // With the three classes at 3 the index is 63, so the spot checks above reach the last of 64
  // entries; this loop bounds the rest.
  for (int v : QP_OFFSET_TABLE) {
    EXPECT_GE(v, -6);
    EXPECT_LE(v, 6);
  }
}


// ---- Activity classes and the QP offset table, through the kernels ----------

using Block6 = std::array<int, 64>;  // 6-bit samples of one 8x8 block, rows of 8

// Basis function k = 8h + v of the transform at sample 8y + x (+1 or -1),
// from the model's transform of unit impulses.
int Basis(int k, int sample) {
  static const std::vector<std::array<int, 64>> table = [] {
    std::vector<std::array<int, 64>> t(64);
    for (int p = 0; p < 64; ++p) {
      int impulse[64] = {};
      impulse[p] = 1;
      int out[64];
      sorvel_test::ModelWalsh8x8(impulse, out);
      for (int k = 0; k < 64; ++k) t[k][p] = out[k];
    }
    return t;
  }();
  return table[k][sample];
}

// The block whose AC coefficients are the given values (k, X) and zero
// elsewhere, up to the rounding of the samples: sum_k X B_k / 64 rounded and
// moved into 0..63. False when the samples do not fit.
bool FromCoefficients(const std::vector<std::pair<int, int>>& coefficients, Block6* block) {
  double dev[64] = {};
  for (auto [k, x] : coefficients)
    for (int p = 0; p < 64; ++p) dev[p] += x * Basis(k, p) / 64.0;
  int lo = 1 << 20, hi = -(1 << 20), rounded[64];
  for (int p = 0; p < 64; ++p) {
    rounded[p] = int(std::lround(dev[p]));
    lo = std::min(lo, rounded[p]);
    hi = std::max(hi, rounded[p]);
  }
  if (hi - lo > 63) return false;
  for (int p = 0; p < 64; ++p) (*block)[p] = rounded[p] - lo + (63 - (hi - lo)) / 2;
  return true;
}

// AC indices of quadrant q (h < 4 or not, v < 4 or not), in index order.
std::vector<int> QuadrantIndices(int q) {
  std::vector<int> out;
  for (int k = 1; k < 64; ++k)
    if ((k / 8 >= 4 ? 2 : 0) + (k % 8 >= 4 ? 1 : 0) == q) out.push_back(k);
  return out;
}

// n basis functions of amplitude 64 (one large coefficient each) spread
// round-robin over the quadrants, with signs that let the samples fit.
Block6 LargeCoefficients(int n, uint32_t seed) {
  std::mt19937 rng(seed);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::vector<std::pair<int, int>> c;
    for (int i = 0; i < n; ++i) c.push_back({QuadrantIndices(i % 4)[size_t(i / 4)], rng() % 2 ? 64 : -64});
    Block6 b;
    if (FromCoefficients(c, &b)) return b;
  }
  ADD_FAILURE() << "no block with " << n << " large coefficients";
  return Block6{};
}

// Every AC coefficient a (an impulse at sample 0), or that plus `total` x 64
// shared by the first coefficients of quadrant 3 (h >= 4, v >= 4), 64 or 128
// each: the quadrant sums then differ by exactly |a AND NOT 1| + 64 total.
Block6 ImpulseAndQuadrant3(int a, int total) {
  std::vector<std::pair<int, int>> c;
  for (int k = 1; k < 64; ++k) c.push_back({k, a});
  const std::vector<int> q3 = QuadrantIndices(3);
  for (int i = 0; total > 0; ++i) {
    const int b = total > 16 - i ? 2 : 1;
    c.push_back({q3[size_t(i)], 64 * b});
    total -= b;
  }
  Block6 block;
  EXPECT_TRUE(FromCoefficients(c, &block));
  return block;
}

// A block of the given detail and spread values, designed in the transform
// domain: `large` coefficients of magnitude 40 in three quadrants and a
// heavier quadrant 3 for the spread (a quadrant range near 640, 1150 or 1800),
// checked with the model.
Block6 BlockOfClasses(int detail, int spread) {
  const int range[4] = {0, 640, 1150, 1800};
  // Coefficients per quadrant 0..2 and in quadrant 3: 8, 24, 40, 58 large.
  const int others[4] = {0, 4, 8, 14}, heavy[4] = {8, 12, 16, 16};
  std::mt19937 rng(uint32_t(100 + 4 * detail + spread));
  for (int attempt = 0; attempt < 2000; ++attempt) {
    std::vector<std::pair<int, int>> c;
    auto sign = [&rng]() { return rng() % 2 ? 1 : -1; };
    if (spread == 0) {
      const int n = (detail == 0 ? 8 : 16 * detail + 8) / 4;
      for (int q = 0; q < 4; ++q)
        for (int i = 0; i < n; ++i) c.push_back({QuadrantIndices(q)[size_t(i)], 40 * sign()});
    } else {
      for (int q = 0; q < 3; ++q)
        for (int i = 0; i < others[detail]; ++i) c.push_back({QuadrantIndices(q)[size_t(i)], 40 * sign()});
      const int magnitude = (range[spread] + 40 * others[detail]) / heavy[detail];
      for (int i = 0; i < heavy[detail]; ++i) c.push_back({QuadrantIndices(3)[size_t(i)], magnitude * sign()});
    }
    Block6 b;
    if (!FromCoefficients(c, &b)) continue;
    const sorvel_test::BlockActivity a = sorvel_test::ModelBlockActivity(b.data());
    if (a.detail == detail && a.spread == spread) return b;
  }
  ADD_FAILURE() << "no block of detail " << detail << " spread " << spread;
  return Block6{};
}

// 8-bit luma of four blocks: 4 x the 6-bit value plus low bits the classes
// must ignore.
void PlaceBlocks(const Block6 (&blocks)[4], uint32_t seed, uint8_t* luma, int stride) {
  std::mt19937 rng(seed);
  for (int b = 0; b < 4; ++b)
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x)
        luma[(8 * (b / 2) + y) * stride + 8 * (b % 2) + x] = uint8_t(4 * blocks[b][8 * y + x] + rng() % 4);
}

TEST(AdaptiveQpClasses, LumaClassThresholdsInEveryBuild) {
  const Block6 plus20 = ImpulseAndQuadrant3(20, 0), plus19 = ImpulseAndQuadrant3(19, 0);
  const Block6 minus19 = ImpulseAndQuadrant3(-19, 0), minus18 = ImpulseAndQuadrant3(-18, 0);
  const Block6 plus21 = ImpulseAndQuadrant3(21, 0), minus21 = ImpulseAndQuadrant3(-21, 0);
  const Block6 large15 = LargeCoefficients(15, 1), large16 = LargeCoefficients(16, 2);
  const Block6 large31 = LargeCoefficients(31, 3), large32 = LargeCoefficients(32, 4);
  const Block6 large47 = LargeCoefficients(47, 5), large48 = LargeCoefficients(48, 6);
  const Block6 flat = ImpulseAndQuadrant3(0, 0);
  struct Case {
    const char* name;
    Block6 blocks[4];
    int detail, spread;
  };
  const Case cases[] = {
      {"every AC +20: m 20 counts", {plus20, plus20, plus20, plus20}, 3, 0},
      {"every AC +19: m 18 does not", {plus19, plus19, plus19, plus19}, 0, 0},
      {"every AC -19: m 20 counts", {minus19, minus19, minus19, minus19}, 3, 0},
      {"every AC -18: m 18", {minus18, minus18, minus18, minus18}, 0, 0},
      {"every AC +21: m 20", {plus21, plus21, plus21, plus21}, 3, 0},
      {"every AC -21: m 22", {minus21, minus21, minus21, minus21}, 3, 0},
      {"15 large", {large15, large15, large15, large15}, 0, 0},
      {"16 large", {large16, large16, large16, large16}, 1, 0},
      {"31 large", {large31, large31, large31, large31}, 1, 0},
      {"32 large", {large32, large32, large32, large32}, 2, 0},
      {"47 large", {large47, large47, large47, large47}, 2, 0},
      {"48 large", {large48, large48, large48, large48}, 3, 0},
      {"detail is the minimum over the blocks", {large48, large48, large16, large48}, 1, 0},
      {"flat", {flat, flat, flat, flat}, 0, 0},
      {"quadrant range 384", {ImpulseAndQuadrant3(0, 6), flat, flat, flat}, 0, 0},
      {"quadrant range 386", {flat, ImpulseAndQuadrant3(2, 6), flat, flat}, 0, 1},
      {"quadrant range 896", {flat, flat, ImpulseAndQuadrant3(0, 14), flat}, 0, 1},
      {"quadrant range 898", {flat, flat, flat, ImpulseAndQuadrant3(2, 14)}, 0, 2},
      {"quadrant range 1408", {ImpulseAndQuadrant3(0, 22), flat, flat, flat}, 0, 2},
      {"quadrant range 1410", {ImpulseAndQuadrant3(2, 22), flat, flat, flat}, 0, 3},
      {"quadrant range 1922 clamps to 3", {ImpulseAndQuadrant3(2, 30), flat, flat, flat}, 0, 3},
      {"spread is the maximum over the blocks",
       {ImpulseAndQuadrant3(2, 6), ImpulseAndQuadrant3(2, 14), flat, ImpulseAndQuadrant3(0, 6)}, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    alignas(16) uint8_t luma[17 * ANALYSIS_LUMA_STRIDE] = {};
    PlaceBlocks(c.blocks, 7, luma, ANALYSIS_LUMA_STRIDE);
    int modelDetail = -1, modelSpread = -1;
    sorvel_test::ModelLumaClasses(luma, ANALYSIS_LUMA_STRIDE, &modelDetail, &modelSpread);
    ASSERT_EQ(modelDetail, c.detail) << "the case is not built as meant";
    ASSERT_EQ(modelSpread, c.spread) << "the case is not built as meant";
    for (KernelSet set : sorvel_test::RunnableKernelSets()) {
      KernelTable t = {};
      FillLumaAnalysisKernels(&t, set);
      alignas(16) LumaHadamardBlock out[4];
      int32_t detail = -1, spread = -1;
      t.analyseLumaMacroblock(luma, &detail, &spread, out);
      EXPECT_EQ(detail, c.detail) << sorvel_test::KernelSetName(set);
      EXPECT_EQ(spread, c.spread) << sorvel_test::KernelSetName(set);
    }
  }
}

// Chroma: one block of one component (the last of its component) at a chosen
// halved DC, every other block neutral (128: 1024).
struct ChromaSaturationCase {
  const char* name;
  int cbDc, crDc;  // halved DCs of the saturated Cb and Cr blocks, 0 for none
  int chromaClass;
};

const ChromaSaturationCase CHROMA_SATURATION_CASES[] = {
    {"Cr 1159", 0, 1159, 0}, {"Cr 1160", 0, 1160, 1}, {"Cr 1239", 0, 1239, 1}, {"Cr 1240", 0, 1240, 2},
    {"Cr 1319", 0, 1319, 2}, {"Cr 1320", 0, 1320, 3}, {"Cb 1199", 1199, 0, 0}, {"Cb 1200", 1200, 0, 1},
    {"Cb 1299", 1299, 0, 1}, {"Cb 1300", 1300, 0, 2}, {"Cb 1399", 1399, 0, 2}, {"Cb 1400", 1400, 0, 3},
    {"the larger of Cr 1 and Cb 2", 1300, 1160, 2}, {"the larger of Cr 3 and Cb 1", 1200, 1320, 3},
};

// Rows of 8, Cb rows then Cr rows. A block summing to 2 x dc (+1, which the
// halving drops), from 15 equal samples and one more.
void FillChroma(const ChromaSaturationCase& c, bool is422, uint32_t seed, uint8_t* chroma) {
  std::mt19937 rng(seed);
  const int rows = is422 ? 16 : 8;
  std::fill(chroma, chroma + 2 * rows * 8, uint8_t(128));
  for (int component = 0; component < 2; ++component) {
    const int dc = component == 0 ? c.cbDc : c.crDc;
    if (!dc) continue;
    const int sum = 2 * dc + int(rng() % 2), v = sum / 16;
    uint8_t* block = chroma + (component * rows + rows - 4) * 8 + 4;  // the last block
    for (int r = 0; r < 4; ++r)
      for (int x = 0; x < 4; ++x) block[8 * r + x] = uint8_t(v);
    block[8 * 3 + 3] = uint8_t(v + sum - 16 * v);
  }
}

TEST(AdaptiveQpClasses, ChromaSaturationThresholdsInEveryBuild) {
  for (const ChromaSaturationCase& c : CHROMA_SATURATION_CASES)
    for (bool is422 : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << (is422 ? " 4:2:2" : " 4:2:0"));
      alignas(16) uint8_t chroma[256];
      FillChroma(c, is422, 11, chroma);
      ASSERT_EQ(sorvel_test::ModelChromaSaturationClass(chroma, is422), c.chromaClass);
      for (KernelSet set : sorvel_test::RunnableKernelSets()) {
        KernelTable t = {};
        FillChromaAnalysisKernels(&t, set, is422 ? 2 : 1);
        alignas(16) int16_t out[256];
        EXPECT_EQ(t.analyseChromaMacroblock(chroma, out, is422 ? 1 : 0), c.chromaClass)
            << sorvel_test::KernelSetName(set);
      }
    }
}

// 10-bit samples of a 1 x 1 picture from 6-bit luma blocks (x 16) and 8-bit
// chroma (x 4).
SampleFn LumaOf(const Block6& block) {
  return [block](int x, int y) { return 16 * block[8 * (y % 8) + x % 8]; };
}
SampleFn ChromaOf(const std::vector<uint8_t>& chroma, int component, int rows) {
  return [chroma, component, rows](int x, int y) { return 4 * chroma[size_t((component * rows + y) * 8 + x)]; };
}

// Every cell of the table through AnalyseMacroblock: inputs whose classes the
// model puts in the cell give the cell's offset, in every build.
TEST(AdaptiveQpOffset, EveryTableEntryThroughTheMacroblockAnalysis) {
  const int chromaDcOfClass[4] = {0, 1200, 1280, 1360};  // Cr halved DCs of classes 0..3
  for (int detail = 0; detail < 4; ++detail)
    for (int spread = 0; spread < 4; ++spread) {
      const Block6 block = BlockOfClasses(detail, spread);
      for (int chromaClass = 0; chromaClass < 4; ++chromaClass) {
        const int chroma = 1 + (detail + spread + chromaClass) % 2;
        const int rows = chroma == 2 ? 16 : 8;
        std::vector<uint8_t> samples(256);
        FillChroma({"", 0, chromaDcOfClass[chromaClass], chromaClass}, chroma == 2, 5, samples.data());
        const int offset = sorvel_test::MODEL_QP_OFFSET[detail][spread][chromaClass];
        for (KernelSet set : sorvel_test::RunnableKernelSets()) {
          SCOPED_TRACE(testing::Message() << "detail " << detail << " spread " << spread << " chroma " << chromaClass
                                          << " " << sorvel_test::KernelSetName(set));
          Picture p(1, 1, chroma, LumaOf(block), ChromaOf(samples, 0, rows), ChromaOf(samples, 1, rows), set);
          const MbInfo& m = p.AnalyseUpTo(0, 30);
          int modelDetail, modelSpread;
          sorvel_test::ModelLumaClasses(AnalysisLumaOrigin(p.fe.get()), ANALYSIS_LUMA_STRIDE, &modelDetail,
                                        &modelSpread);
          ASSERT_EQ(modelDetail, detail);
          ASSERT_EQ(modelSpread, spread);
          ASSERT_EQ(sorvel_test::ModelChromaSaturationClass(p.fe->analysisChromaSource, chroma == 2), chromaClass);
          EXPECT_EQ(m.qpOffset, offset);
          EXPECT_EQ(m.qp, 30 + offset);
          EXPECT_EQ(p.fe->mbQp, 30 + offset);
        }
      }
    }
}

// The chroma thresholds through the offset: in the cell of detail 1 and
// spread 1 the four chroma classes give four different offsets.
TEST(AdaptiveQpOffset, ChromaThresholdsMoveTheOffset) {
  const Block6 block = BlockOfClasses(1, 1);
  for (const ChromaSaturationCase& c : CHROMA_SATURATION_CASES) {
    std::vector<uint8_t> samples(256);
    FillChroma(c, true, 3, samples.data());
    for (KernelSet set : sorvel_test::RunnableKernelSets()) {
      SCOPED_TRACE(testing::Message() << c.name << " " << sorvel_test::KernelSetName(set));
      Picture p(1, 1, 2, LumaOf(block), ChromaOf(samples, 0, 16), ChromaOf(samples, 1, 16), set);
      EXPECT_EQ(p.AnalyseUpTo(0, 20).qpOffset, sorvel_test::MODEL_QP_OFFSET[1][1][c.chromaClass]);
    }
  }
}

TEST(AdaptiveQpOffset, MacroblockQpClampsToTheQpRange) {
  struct Case {
    int detail, spread, crDc, gridQp, mbQp;
  };
  const Case cases[] = {
      {3, 0, 0, 44, 50},    {3, 0, 0, 45, 51},    {3, 0, 0, 46, 51},   {3, 0, 0, 51, 51},
      {0, 0, 1200, 0, -6},  {0, 0, 1200, -6, -12}, {0, 0, 1200, -5, -11}, {0, 0, 1200, -12, -12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "grid QP " << c.gridQp);
    std::vector<uint8_t> samples(256);
    FillChroma({"", 0, c.crDc, 0}, true, 9, samples.data());
    Picture p(1, 1, 2, LumaOf(BlockOfClasses(c.detail, c.spread)), ChromaOf(samples, 0, 16),
              ChromaOf(samples, 1, 16));
    const MbInfo& m = p.AnalyseUpTo(0, c.gridQp);
    EXPECT_EQ(p.fe->mbQp, c.mbQp);
    EXPECT_EQ(m.qp, c.mbQp);
  }
}

}  // namespace
}  // namespace sorvel
