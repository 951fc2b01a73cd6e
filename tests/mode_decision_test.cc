// Mode decision and adaptive QP offset on small synthetic pictures, with the
// portable kernels, and the decision rule with recording stand-in kernels.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "encoder/frame_encoder.h"
#include "encoder/kernel_table.h"
#include "macroblock/mode_decision.h"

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

  // The samples vector holds the three planes back to back: luma, then Cb, then Cr. For 3 x 3
  // macroblocks in 4:2:0 that is 48 * 48 + 2 * 24 * 24 = 3456 values. The functions get plane
  // coordinates, so cb and cr are called with chroma x and y, not luma ones.
  Picture(int w, int h, int chroma, SampleFn luma, SampleFn cb, SampleFn cr)
      : widthMbs(w), heightMbs(h), chromaFormatIdc(chroma) {
    FrameEncoder* f = fe.get();
    f->width = 16 * w;
    f->codedHeight = 16 * h;
    f->widthInMbs = w;
    f->picSizeInMbs = w * h;
    f->chromaFormatIdc = static_cast<uint8_t>(chroma);
    // Format 1 runs with cabac on and format 2 with it off, so a test that loops over both formats
    // covers both settings.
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
    // The encoder keeps raw pointers into samples and records, so neither vector may be resized
    // after the constructor has set them.
    f->inputPicture = samples.data();
    records.assign(w * h, MbInfo{});
    f->mbInfo = records.data();
    FillLumaAnalysisKernels(&f->kernelTable, KERNELS_PORTABLE);
    FillChromaAnalysisKernels(&f->kernelTable, KERNELS_PORTABLE, chroma);
    FillAnalysisLoadKernels(&f->kernelTable, KERNELS_PORTABLE);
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

}  // namespace
}  // namespace sorvel
