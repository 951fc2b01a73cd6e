// Analysis load: 8-bit copies of the macroblock and its available source
// neighbours, per-block neighbour flags, candidate lists and the analysis
// entropy neighbour grid.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "analysis/analysis_load.h"
#include "state/frame_encoder.h"

namespace sorvel {
namespace {

// Marks cells a load has not written, so ExpectCopies can tell an untouched neighbour cell from a
// copied one.
constexpr uint8_t kStale = 0xCC;

// A random 10-bit picture and the frame encoder that reads it. The encoder holds raw pointers into
// samples and records, so neither vector may be resized after construction. SetPosition looks up
// fieldPairs and sliceStarts on use, so a test can replace them before loading.
struct TestPicture {
  int widthMbs, heightMbs, chromaFormatIdc;
  bool mbaff;
  std::unique_ptr<FrameEncoder> fe{new FrameEncoder()};
  std::vector<uint16_t> samples;
  std::vector<MbInfo> records;
  std::vector<int> fieldPairs;
  std::vector<int> sliceStarts{0};

  TestPicture(int w, int h, int chroma, bool isMbaff, bool cabac, uint32_t seed)
      : widthMbs(w), heightMbs(h), chromaFormatIdc(chroma), mbaff(isMbaff) {
    FrameEncoder* f = fe.get();
    f->width = 16 * w;
    f->codedHeight = 16 * h;
    f->widthInMbs = w;
    f->picSizeInMbs = w * h;
    f->mbaff = isMbaff;
    f->chromaFormatIdc = static_cast<uint8_t>(chroma);
    f->cabac = cabac;
    samples.resize(static_cast<size_t>(f->width) * f->codedHeight * 2);
    std::mt19937 rng(seed);
    for (auto& s : samples) s = rng() % 1024;
    f->inputPicture = samples.data();
    records.assign(w * h, MbInfo{});
    f->mbInfo = records.data();
    fieldPairs.assign(w * h / 2 + 1, 0);
  }

  int ChromaHeight() const { return chromaFormatIdc == 2 ? 16 : 8; }
  uint16_t Luma(int x, int y) const { return samples[static_cast<size_t>(y) * 16 * widthMbs + x]; }
  // The planes follow each other: luma, chroma 0, chroma 1. For 4x4 macroblocks in 4:2:0, luma
  // takes 4096 samples and each chroma plane 1024, so plane 1 starts at 5120.
  uint16_t Chroma(int k, int x, int y) const {
    const size_t lumaSize = static_cast<size_t>(16 * widthMbs) * 16 * heightMbs;
    const size_t planeSize = static_cast<size_t>(8 * widthMbs) * (chromaFormatIdc == 2 ? 16 : 8) * heightMbs;
    return samples[lumaSize + k * planeSize + static_cast<size_t>(y) * 8 * widthMbs + x];
  }
  int SliceOf(int a) const {
    int s = 0;
    for (size_t i = 0; i < sliceStarts.size(); ++i)
      if (a >= sliceStarts[i]) s = static_cast<int>(i);
    return s;
  }

  // Position set-up of the analysis pass (frame or pair member).
  void SetPosition(int a) {
    FrameEncoder* f = fe.get();
    f->mbAddr = a;
    MbInfo& cur = f->currentMb;
    cur.sliceId = static_cast<uint8_t>(SliceOf(a));
    if (!mbaff) {
      const int col = a % widthMbs, row = a / widthMbs;
      f->mbX = col;
      f->mbPixelX = 16 * col;
      f->mbPixelY = 16 * row;
      f->mbChromaY = chromaFormatIdc == 2 ? 16 * row : 8 * row;
      cur.fieldMb = 0;
      return;
    }
    // MBAFF addresses run pair by pair, top before bottom. With two macroblocks per row, address 7
    // is the bottom of pair 3, in column 1 of pair row 1.
    const int pair = a / 2, col = pair % widthMbs, pr = pair / widthMbs;
    const bool bottom = a & 1;
    cur.fieldMb = static_cast<uint8_t>(fieldPairs[pair]);
    f->mbX = col;
    f->mbPixelX = 16 * col;
    if (!bottom) {
      f->mbPixelY = 32 * pr;
      f->mbChromaY = chromaFormatIdc == 2 ? f->mbPixelY : f->mbPixelY / 2;
    } else if (cur.fieldMb) {
      // Field macroblocks of a pair interleave, so the bottom one starts one row below the top one
      // and steps two rows at a time. A 4:2:0 pair spans 16 chroma rows, hence 16 * pr + 1.
      f->mbPixelY = 32 * pr + 1;
      f->mbChromaY = chromaFormatIdc == 2 ? 32 * pr + 1 : 16 * pr + 1;
    } else {
      f->mbPixelY = 32 * pr + 16;
      f->mbChromaY = chromaFormatIdc == 2 ? f->mbPixelY : f->mbPixelY / 2;
    }
  }

  // Loads macroblocks 0..last in order, storing each record; returns the
  // frame encoder positioned on `last` with the work area filled for it.
  FrameEncoder* LoadUpTo(int last) {
    FrameEncoder* f = fe.get();
    // Replays all predecessors so that records, which the encoder sees through mbInfo, already
    // holds their results when `last` is loaded. neighbourCoeffContext is not refilled here, so a
    // pattern set by a test goes through all of these loads.
    for (int a = 0; a <= last; ++a) {
      SetPosition(a);
      std::memset(f->analysisLuma, kStale, sizeof(f->analysisLuma));
      std::memset(f->analysisChromaNeighbours, kStale, sizeof(f->analysisChromaNeighbours));
      LoadMacroblockForAnalysis(f);
      records[a] = f->currentMb;
    }
    return f;
  }
};

// Every cell of analysisLuma and the chroma arrays against the picture;
// cells of unavailable neighbours must be untouched.
void ExpectCopies(const TestPicture& p, const FrameEncoder* fe) {
  const uint8_t mask = fe->currentMb.neighbourMask;
  const bool above = mask & 1, left = mask & 2, aboveLeft = mask & 4, aboveRight = mask & 8;
  // Row step in the picture. The row above a field macroblock is two rows up, which keeps the
  // parity: from py = 33 it is row 31.
  const int s = fe->currentMb.fieldMb ? 2 : 1;
  const int px = fe->mbPixelX, py = fe->mbPixelY;
  auto lumaRow = [&](int y) { return y < 0 ? py - s : py + s * y; };
  for (int y = -1; y < 16; ++y) {
    for (int x = -1; x < 31; ++x) {
      const uint8_t got = fe->analysisLuma[(y + 1) * 32 + (x + 1)];
      bool copied;
      // The left column depends on the left neighbour and the corner on the above-left one. In the
      // row above, x 0..15 come from the above neighbour and 16..23 from the above-right one;
      // 24..30 must stay stale under any mask.
      if (y >= 0) copied = x >= 0 ? x < 16 : left;
      else if (x < 0) copied = aboveLeft;
      else if (x < 16) copied = above;
      else copied = x < 24 && aboveRight;
      if (copied) {
        ASSERT_EQ(got, p.Luma(px + x, lumaRow(y)) >> 2) << "luma x " << x << " y " << y;
      } else if (!(y >= 0 && x >= 16)) {  // bytes right of the macroblock rows are not part of the contract
        ASSERT_EQ(got, kStale) << "luma x " << x << " y " << y;
      }
    }
  }
  const int hc = p.ChromaHeight();
  const int cx = px / 2, cy = fe->mbChromaY;
  for (int k = 0; k < 2; ++k) {
    // Entry 8 is the first top sample. The corner lies just before it, and the left column follows
    // the eight top samples.
    const uint8_t* n = fe->analysisChromaNeighbours[k].entries + 8;
    for (int y = 0; y < hc; ++y) {
      for (int x = 0; x < 8; ++x)
        ASSERT_EQ(fe->analysisChromaSource[(k * hc + y) * 8 + x], p.Chroma(k, cx + x, cy + s * y) >> 2);
      ASSERT_EQ(n[8 + y], left ? p.Chroma(k, cx - 1, cy + s * y) >> 2 : kStale) << "k " << k << " left " << y;
    }
    for (int x = 0; x < 8; ++x)
      ASSERT_EQ(n[x], above ? p.Chroma(k, cx + x, cy - s) >> 2 : kStale) << "k " << k << " top " << x;
    ASSERT_EQ(n[-1], aboveLeft ? p.Chroma(k, cx - 1, cy - s) >> 2 : kStale) << "k " << k;
  }
}

TEST(LoadMacroblockForAnalysisTest, CopiesAvailableSourceSamples) {
  struct Config { int chroma; bool mbaff; };
  for (const Config c : {Config{1, false}, Config{2, false}, Config{1, true}, Config{2, true}}) {
    TestPicture p(4, 4, c.chroma, c.mbaff, c.chroma == 1, 7 + c.chroma);
    p.sliceStarts = {0, c.mbaff ? 6 : 5};
    // Read as four columns by two pair rows: 0 1 1 0 over 1 0 0 1. Vertically adjacent pairs
    // differ in frame or field coding, and horizontally both equal and unequal pairs occur.
    p.fieldPairs = {0, 1, 1, 0, 1, 0, 0, 1};
    FrameEncoder* fe = p.fe.get();
    for (int a = 0; a < 16; ++a) {
      SCOPED_TRACE("chroma " + std::to_string(c.chroma) + (c.mbaff ? " MBAFF" : "") + " mbAddr " + std::to_string(a));
      p.LoadUpTo(a);
      ExpectCopies(p, fe);
      // A failed ASSERT returns from ExpectCopies alone, so the loop must stop itself.
      if (HasFatalFailure()) return;
    }
  }
}

TEST(LoadMacroblockForAnalysisTest, FieldMacroblockReadsEveryOtherRow) {
  TestPicture p(2, 4, 1, true, true, 3);
  p.fieldPairs = {0, 0, 1, 1};
  FrameEncoder* fe = p.LoadUpTo(7);  // bottom field MB of pair 3 (pair row 1, column 1)
  ASSERT_EQ(fe->mbPixelY, 33u);
  // Starting at row 33 in steps of two, y = 15 reads row 63, the last one of the pair.
  for (int y = 0; y < 16; ++y) EXPECT_EQ(AnalysisLumaOrigin(fe)[y * 32 + 3], p.Luma(16 + 3, 33 + 2 * y) >> 2);
  EXPECT_EQ(AnalysisLumaOrigin(fe)[-32 + 3], p.Luma(16 + 3, 31) >> 2);  // two picture rows up
  EXPECT_EQ(fe->analysisChromaSource[8 * 7 + 2], p.Chroma(0, 8 + 2, 17 + 14) >> 2);
}

TEST(LoadMacroblockForAnalysisTest, TenBitValuesAreShiftedAndSaturated) {
  TestPicture p(1, 1, 1, false, true, 1);
  p.samples[0] = 1023;
  p.samples[1] = 4;
  p.samples[2] = 3;
  p.samples[3] = 0xFFFF;  // outside 10 bits: saturates like the vector pack
  FrameEncoder* fe = p.LoadUpTo(0);
  const uint8_t* luma = AnalysisLumaOrigin(fe);
  EXPECT_EQ(luma[0], 255);
  EXPECT_EQ(luma[1], 1);
  EXPECT_EQ(luma[2], 0);
  EXPECT_EQ(luma[3], 255);
}

struct ListCase {
  const char* name;
  uint8_t mask;  // neighbourMask
  uint8_t flags[4];
  std::vector<uint8_t> lists[4];
  std::vector<uint8_t> chroma;
};

const std::vector<uint8_t> kAllNine = {0, 1, 2, 3, 4, 5, 6, 7, 8};

TEST(LoadMacroblockForAnalysisTest, NeighbourFlagsAndCandidateLists) {
  // Blocks of the macroblock also serve each other as neighbours: with mask 0, block 1 has block 0
  // on its left (0x2), block 2 has blocks 0 and 1 above it (0x9), and block 3 lacks just the
  // above-right one (0x7). In the lists, candidates 4, 5 and 6 need the above-left neighbour, and
  // 2 is replaced by 9 with above alone, 10 with left alone and 11 with neither. The order within
  // a list counts.
  const ListCase cases[] = {
      {"no neighbour", 0x0, {0x0, 0x2, 0x9, 0x7}, {{11}, {1, 10, 8}, {0, 9, 3, 7}, kAllNine}, {6}},
      {"all neighbours", 0xF, {0xF, 0xF, 0xF, 0x7}, {kAllNine, kAllNine, kAllNine, kAllNine}, {0, 1, 2, 3}},
      {"above and left, no above-left", 0xB, {0xB, 0xF, 0xF, 0x7}, {{0, 1, 2, 3, 7, 8}, kAllNine, kAllNine, kAllNine}, {0, 1, 2}},
      {"right-most column with above", 0x7, {0xF, 0x7, 0xF, 0x7}, {kAllNine, kAllNine, kAllNine, kAllNine}, {0, 1, 2, 3}},
      {"above only", 0x9, {0x9, 0xF, 0x9, 0x7}, {{0, 9, 3, 7}, kAllNine, {0, 9, 3, 7}, kAllNine}, {4, 2}},
      {"left only", 0x2, {0x2, 0x2, 0xF, 0x7}, {{1, 10, 8}, {1, 10, 8}, kAllNine, kAllNine}, {5, 1}},
  };
  // Picture layouts that give each mask to macroblock `addr` (frame, W = 3, H = 3).
  struct Setup { std::vector<int> slices; int addr; };
  // setups[i] belongs to cases[i], so both must keep the same order. Mask 0xB comes from starting
  // slice 1 at address 1: address 0, the above-left neighbour of address 4, then lies in another
  // slice.
  const Setup setups[] = {{{0}, 0}, {{0}, 4}, {{0, 1}, 4}, {{0}, 5}, {{0}, 3}, {{0}, 1}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    const ListCase& c = cases[i];
    SCOPED_TRACE(c.name);
    TestPicture p(3, 3, 1, false, true, 5);
    p.sliceStarts = setups[i].slices;
    FrameEncoder* fe = p.LoadUpTo(setups[i].addr);
    ASSERT_EQ(fe->currentMb.neighbourMask, c.mask);
    for (int b = 0; b < 4; ++b) {
      EXPECT_EQ(fe->currentMb.lumaNeighbourFlags[b], c.flags[b]) << "block " << b;
      const std::vector<uint8_t> got(fe->lumaCandidates[b], fe->lumaCandidates[b] + fe->lumaCandidateCount[b]);
      EXPECT_EQ(got, c.lists[b]) << "block " << b;
    }
    const std::vector<uint8_t> chroma(fe->chromaCandidates, fe->chromaCandidates + fe->chromaCandidateCount);
    EXPECT_EQ(chroma, c.chroma);
  }
}

// Returns the cell numbers in ascending order, so expected lists must be sorted as well.
std::vector<int> CellsHolding(const FrameEncoder* fe, uint8_t v) {
  std::vector<int> cells;
  for (int i = 0; i < 80; ++i)
    if (fe->neighbourCoeffContext[i] == v) cells.push_back(i);
  return cells;
}

TEST(LoadMacroblockForAnalysisTest, CavlcNeighbourGrid) {
  const std::vector<int> leftCells = {7, 15, 23, 31, 47, 51, 55, 59, 63, 67, 71, 75};
  const std::vector<int> aboveCells = {0, 1, 2, 3, 40, 41, 44, 45};
  struct Case {
    const char* name;
    bool mbaff;
    std::vector<int> slices;
    int addr;
    std::vector<int> unavailableCells;
  };
  std::vector<int> both = leftCells;
  both.insert(both.end(), aboveCells.begin(), aboveCells.end());
  std::sort(both.begin(), both.end());
  // In the first case addresses 6 and 7 form pair 3 of slice 1, while the pair to its left,
  // addresses 4 and 5, belongs to slice 0.
  const Case cases[] = {
      // Bottom frame macroblock of a slice's first pair: above is its own pair's top.
      {"interlaced, left in another slice", true, {0, 6}, 7, leftCells},
      {"progressive, slice start mid-row", false, {0, 5}, 5, both},
      {"progressive, all neighbours", false, {0}, 5, {}},
      {"progressive, top row", false, {0}, 2, aboveCells},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestPicture p(4, 4, 2, c.mbaff, false, 9);
    p.sliceStarts = c.slices;
    FrameEncoder* fe = p.fe.get();
    std::memset(fe->neighbourCoeffContext, 0x55, 80);
    p.LoadUpTo(c.addr);
    EXPECT_EQ(CellsHolding(fe, 0xFF), c.unavailableCells);
    // Together with the 0xFF cells this accounts for all 80, so no cell keeps 0x55 or a mark from
    // an earlier load. Address 0, loaded first, has neither a left nor an above neighbour.
    EXPECT_EQ(CellsHolding(fe, 0).size(), 80 - c.unavailableCells.size());
  }
}

TEST(LoadMacroblockForAnalysisTest, CabacClearsOwnCellsOnly) {
  TestPicture p(2, 2, 1, false, true, 2);
  FrameEncoder* fe = p.fe.get();
  std::memset(fe->neighbourCoeffContext, 0x55, 80);
  p.LoadUpTo(3);
  // These 14 cells are cleared, and the other 66 must still hold 0x55 after four loads.
  // Macroblocks at the picture edge are among them, so CABAC loading marks no missing neighbour
  // with 0xFF.
  const std::vector<int> own = {8, 9, 16, 17, 19, 21, 32, 33, 36, 37, 40, 41, 44, 45};
  EXPECT_EQ(CellsHolding(fe, 0), own);
  EXPECT_EQ(CellsHolding(fe, 0x55).size(), 80 - own.size());
}

}  // namespace
}  // namespace sorvel
