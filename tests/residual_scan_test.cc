// Residual scan kernels: edge vectors, scan tables against their
// definitions, and random blocks rebuilt from the records.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>

#include "bitstream/residual_scan.h"
#include "common/cpu.h"
#include "state/kernel_table.h"

namespace sorvel {
namespace {

// Checks the kernels that turn a macroblock's quantised levels into level and run records. The
// early tests place levels by hand at known scan positions in a zeroed heap-allocated
// FrameEncoder, call a kernel and check single words of its output. The last test goes the other
// way: it walks the runs of each record to put random levels back in raster order and compares the
// result with the input. The scan tables link both directions, so they are first checked on their
// own. Each test case sets the levels and the two field flags before calling a kernel, since both
// are read from the encoder.
struct Fixture {
  std::unique_ptr<FrameEncoder> owner{new FrameEncoder()};
  FrameEncoder* fe = owner.get();
  Fixture() { std::memset(fe, 0, sizeof *fe); }
};

// The zig-zag of a square n x n block as column-major indices, walking the
// anti-diagonals alternately (H.264 Tables 8-12, 8-13 frame scans).
std::vector<int> Zigzag(int n) {
  // Indices are n * x + y, so stepping right adds n. For n = 4, diagonal 1 visits (1,0) then (0,1)
  // and gives 4, 1; diagonal 2 visits (0,2), (1,1), (2,0) and gives 2, 5, 8.
  std::vector<int> out;
  for (int d = 0; d < 2 * n - 1; ++d) {
    for (int i = 0; i <= d; ++i) {
      const int x = d % 2 ? d - i : i;  // odd diagonals run down-left
      const int y = d - x;
      // Diagonals past the middle run outside the square, so those cells are skipped without
      // disturbing the order of the rest.
      if (x < n && y < n) out.push_back(n * x + y);
    }
  }
  return out;
}

TEST(ResidualScan, ScanTables) {
  // Frame zig-zag starts right: (0,0), (1,0), (0,1).
  const std::vector<int> z4 = Zigzag(4), z8 = Zigzag(8);
  for (int k = 0; k < 16; ++k) EXPECT_EQ(ZIGZAG_4X4_FRAME[k], z4[size_t(k)]) << k;
  for (int k = 0; k < 64; ++k) EXPECT_EQ(ZIGZAG_8X8_FRAME[k], z8[size_t(k)]) << k;
  // Field scans: permutations with the standard's first steps down the column.
  for (const uint8_t* scan : {ZIGZAG_8X8_FIELD, ZIGZAG_8X8_FRAME}) {
    // 64 entries can mark all 64 flags only if no index repeats, so this also rules out
    // duplicates.
    bool seen[64] = {};
    for (int k = 0; k < 64; ++k) seen[scan[k]] = true;
    for (bool s : seen) EXPECT_TRUE(s);
  }
  const uint8_t field8Start[8] = {0, 1, 2, 8, 9, 3, 4, 10};  // (0,0) (0,1) (0,2) (1,0) (1,1) (0,3) (0,4) (1,2)
  EXPECT_EQ(0, std::memcmp(ZIGZAG_8X8_FIELD, field8Start, 8));
  EXPECT_EQ(ZIGZAG_8X8_FIELD[52], 56);  // (7,0)
  EXPECT_EQ(ZIGZAG_8X8_FIELD[63], 63);
  // Column-major again: the 4 at position 2 is (1,0), visited before the first column is finished
  // at positions 3 and 4.
  const uint8_t field4[16] = {0, 1, 4, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  EXPECT_EQ(0, std::memcmp(ZIGZAG_4X4_FIELD, field4, 16));
}

TEST(ResidualScan, LevelRunListVectors) {
  Fixture f;
  alignas(16) LevelRunList out[4];
  // The fill pattern makes it visible below which words of an empty block's record the kernel
  // leaves alone.
  std::memset(out, 0x55, sizeof out);
  // Block 0: only the last scan position. Block 1: all 64 nonzero. Block 2
  // empty. Block 3: levels at scan positions 0, 3 and 4.
  f.fe->lumaLevels[0][ZIGZAG_8X8_FRAME[63]] = -7;
  // Each level is its raster index plus one, so the output shows directly which index the scan
  // read, and index 0 still counts as nonzero.
  for (int i = 0; i < 64; ++i) f.fe->lumaLevels[1][i] = int16_t(i + 1);
  f.fe->lumaLevels[3][ZIGZAG_8X8_FRAME[0]] = 5;
  f.fe->lumaLevels[3][ZIGZAG_8X8_FRAME[3]] = -1;
  f.fe->lumaLevels[3][ZIGZAG_8X8_FRAME[4]] = 2;
  // One bit per 8x8 block: 0xB is binary 1011, so blocks 0, 1 and 3 have levels and block 2 has
  // none.
  EXPECT_EQ(ScanLumaLevels8x8(f.fe, out), 0xB);

  EXPECT_EQ(out[0][0], -7);
  EXPECT_EQ(out[0][LEVEL_RUN_RUNS], 63);
  // The count is stored as its bitwise complement, so one level gives ~1 = -2. That keeps it
  // negative and distinct from a run, because the same word holds the 64th run when the block is
  // full.
  EXPECT_EQ(out[0][LEVEL_RUN_COUNT], -2);

  for (int k = 0; k < 64; ++k) EXPECT_EQ(out[1][k], ZIGZAG_8X8_FRAME[k] + 1);
  EXPECT_EQ(out[1][LEVEL_RUN_COUNT], 0) << "the 64th run, not a count";

  EXPECT_EQ(out[2][LEVEL_RUN_COUNT], -1);
  EXPECT_EQ(out[2][0], 0x5555) << "an empty block keeps its other words";

  // A run is the number of zeros just before its level: position 3 follows position 0 with two
  // zeros between, and position 4 follows at once.
  const int16_t levels3[3] = {5, -1, 2}, runs3[3] = {0, 2, 0};
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(out[3][k], levels3[k]);
    EXPECT_EQ(out[3][LEVEL_RUN_RUNS + k], runs3[k]);
  }
  EXPECT_EQ(out[3][LEVEL_RUN_COUNT], ~3);
}

TEST(ResidualScan, TrailingOnesCappedOnlyInAnalysis) {
  Fixture f;
  // Four levels of magnitude one follow the 3, one more than the analysis kernels report, so the
  // two variants must give different answers.
  const int16_t seq[5] = {3, 1, -1, 1, -1};
  // Luma part 0 of block 0 takes scan positions 0, 4, 8, ...
  for (int k = 0; k < 5; ++k) f.fe->lumaLevels[0][ZIGZAG_8X8_FRAME[4 * k]] = seq[k];
  for (int k = 0; k < 5; ++k) f.fe->chromaAcLevels[6][ZIGZAG_4X4_FRAME[1 + k]] = seq[k];
  // Cr's DC levels start at index 8, so Cb stays empty and dc[0] must report zero coefficients.
  for (int k = 0; k < 5; ++k) f.fe->chromaDcLevels[8 + CHROMA_DC_SCAN_422[k]] = seq[k];
  struct Case {
    bool analysis;
    uint16_t expected;
  };
  for (const Case c : {Case{false, 4}, Case{true, 3}}) {
    SCOPED_TRACE(c.analysis ? "analysis" : "encode");
    alignas(16) CavlcBlockInfo luma[16], ac[16];
    alignas(16) CavlcChromaDcInfo dc[2];
    EXPECT_EQ((c.analysis ? PrepareCavlcLuma8x8Analysis : PrepareCavlcLuma8x8)(f.fe, luma), 1);
    EXPECT_EQ(luma[0][CAVLC_BLOCK_TRAILING_ONES], c.expected);
    EXPECT_EQ(luma[0][CAVLC_BLOCK_TOTAL_COEFF], 5);
    // The result is 2 because block 6 has AC levels, which outrank the DC levels also present.
    EXPECT_EQ((c.analysis ? PrepareCavlcChroma422Analysis : PrepareCavlcChroma422)(f.fe, ac, dc), 2);
    EXPECT_EQ(ac[6][CAVLC_BLOCK_TRAILING_ONES], c.expected);
    EXPECT_EQ(dc[1][CAVLC_DC_TRAILING_ONES], c.expected);
    EXPECT_EQ(dc[0][CAVLC_DC_TOTAL_COEFF], 0);
  }
  // A non-one level after the ones resets the count.
  f.fe->lumaLevels[0][ZIGZAG_8X8_FRAME[20]] = 2;
  alignas(16) CavlcBlockInfo luma[16];
  PrepareCavlcLuma8x8(f.fe, luma);
  EXPECT_EQ(luma[0][CAVLC_BLOCK_TRAILING_ONES], 0);
}

TEST(ResidualScan, InterleavedParts) {
  Fixture f;
  alignas(16) CavlcBlockInfo out[16];
  std::memset(out, 0x77, sizeof out);
  // Block 2: every level at scan positions 1 mod 4; block 0, 1, 3 empty.
  for (int k = 1; k < 64; k += 4) f.fe->lumaLevels[2][ZIGZAG_8X8_FRAME[k]] = int16_t(k);
  // These replace the last two levels, at places 14 and 15 of part 1. The level before them is 53,
  // so exactly two trailing ones remain.
  f.fe->lumaLevels[2][ZIGZAG_8X8_FRAME[57]] = 1;
  f.fe->lumaLevels[2][ZIGZAG_8X8_FRAME[61]] = -1;
  EXPECT_EQ(PrepareCavlcLuma8x8(f.fe, out), 1 << 2);
  // An empty part of a block that has levels still gets a zeroed record, unlike the parts of a
  // wholly empty block checked at the end.
  for (int i : {0, 2, 3}) {
    EXPECT_EQ(out[8 + i][CAVLC_BLOCK_TOTAL_COEFF], 0) << i;
    EXPECT_EQ(out[8 + i][CAVLC_BLOCK_TOTAL_ZEROS], 0) << i;
    EXPECT_EQ(out[8 + i][CAVLC_BLOCK_TRAILING_ONES], 0) << i;
    EXPECT_EQ(out[8 + i][CAVLC_BLOCK_LAST], 0) << i;
  }
  // Records are numbered 4 * block + part, so part 1 of block 2 is record 9.
  EXPECT_EQ(out[9][CAVLC_BLOCK_TOTAL_COEFF], 16);
  EXPECT_EQ(out[9][CAVLC_BLOCK_LAST], 15);
  EXPECT_EQ(out[9][CAVLC_BLOCK_TRAILING_ONES], 2);
  for (int j = 0; j < 14; ++j) EXPECT_EQ(out[9][j], 4 * j + 1);
  // Records hold unsigned words, so a negative level must be cast back before it is compared.
  EXPECT_EQ(int16_t(out[9][15]), -1);
  for (int b : {0, 1, 3}) {
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out[4 * b + i][CAVLC_BLOCK_TOTAL_COEFF], 0x7777) << "untouched";
  }
}

TEST(ResidualScan, FieldScanOnlyForMbaffFieldMacroblocks) {
  struct Case {
    uint8_t mbaff, fieldMb;
    bool field;
  };
  // The field scans need both flags; a field flag without mbaff must still select the frame scans.
  for (const Case c : {Case{1, 1, true}, Case{1, 0, false}, Case{0, 1, false}, Case{0, 0, false}}) {
    SCOPED_TRACE(testing::Message() << "mbaff " << int(c.mbaff) << " fieldMb " << int(c.fieldMb));
    Fixture f;
    f.fe->mbaff = c.mbaff;
    f.fe->currentMb.fieldMb = c.fieldMb;
    // Position 1 of each scan: (1,0) in the frame scans, (0,1) in the field scans.
    f.fe->lumaLevels[0][ZIGZAG_8X8_FIELD[1]] = 9;
    // Field position 2 of the 4x4 scan is index 4, or (1,0), which is position 1 in the frame
    // scan. The AC run therefore differs by one between the two.
    f.fe->chromaAcLevels[0][ZIGZAG_4X4_FIELD[2]] = 9;
    alignas(16) LevelRunList list[4];
    ScanLumaLevels8x8(f.fe, list);
    EXPECT_EQ(list[0][LEVEL_RUN_RUNS], c.field ? 1 : 2);
    alignas(16) CavlcBlockInfo luma[16], ac[16];
    alignas(16) CavlcChromaDcInfo dc[2];
    PrepareCavlcLuma8x8(f.fe, luma);
    EXPECT_EQ(luma[1][CAVLC_BLOCK_TOTAL_COEFF], c.field ? 1 : 0);  // position 1 is part 1
    EXPECT_EQ(luma[2][CAVLC_BLOCK_TOTAL_COEFF], c.field ? 0 : 1);  // frame position 2 is (0,1)
    PrepareCavlcChroma422(f.fe, ac, dc);
    EXPECT_EQ(ac[0][CAVLC_BLOCK_RUNS], c.field ? 1 : 0);  // AC scan starts at position 1
  }
}

TEST(ResidualScan, ChromaPattern) {
  {
    SCOPED_TRACE("nothing");
    Fixture f;
    f.fe->chromaAcLevels[3][0] = 40;  // DC position of an AC block: ignored
    alignas(16) CavlcBlockInfo ac[16];
    alignas(16) CavlcChromaDcInfo dc[2];
    EXPECT_EQ(PrepareCavlcChroma422(f.fe, ac, dc), 0);
    EXPECT_EQ(dc[0][CAVLC_DC_TOTAL_COEFF], 0);
    EXPECT_EQ(dc[1][CAVLC_DC_TOTAL_COEFF], 0);
    // AC records are written even when there is nothing to code, whereas luma records of an empty
    // block are left untouched.
    EXPECT_EQ(ac[3][CAVLC_BLOCK_TOTAL_COEFF], 0);
  }
  {
    SCOPED_TRACE("DC only, in the 4:2:2 DC scan order");
    Fixture f;
    // The value carries the raster index, so dc[0][1] = 12 shows that scan position 1 reads raster
    // entry 2.
    for (int i = 0; i < 8; ++i) f.fe->chromaDcLevels[i] = int16_t(10 + i);  // Cb raster
    f.fe->chromaDcLevels[8 + 7] = -3;                                          // Cr raster 7 = scan 7
    alignas(16) CavlcBlockInfo ac[16];
    alignas(16) CavlcChromaDcInfo dc[2];
    // The result is 0 for no levels, 1 for DC levels only and 2 as soon as any AC level exists.
    EXPECT_EQ(PrepareCavlcChroma422(f.fe, ac, dc), 1);
    const int order[8] = {0, 2, 1, 4, 6, 3, 5, 7};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(int16_t(dc[0][i]), 10 + order[i]);
    EXPECT_EQ(dc[0][CAVLC_DC_TOTAL_COEFF], 8);
    EXPECT_EQ(dc[1][CAVLC_DC_TOTAL_COEFF], 1);
    EXPECT_EQ(dc[1][CAVLC_DC_TOTAL_ZEROS], 7);
    EXPECT_EQ(dc[1][CAVLC_DC_RUNS], 7);
    EXPECT_EQ(dc[1][CAVLC_DC_LAST], 0);
  }
  for (int block : {0, 9, 15}) {
    for (int pos : {1, 15}) {
      SCOPED_TRACE(testing::Message() << "one AC level in block " << block << " at scan position " << pos);
      Fixture f;
      f.fe->chromaAcLevels[block][ZIGZAG_4X4_FRAME[pos]] = -1;
      alignas(16) CavlcBlockInfo ac[16];
      alignas(16) CavlcChromaDcInfo dc[2];
      EXPECT_EQ(PrepareCavlcChroma422(f.fe, ac, dc), 2);
      EXPECT_EQ(ac[block][CAVLC_BLOCK_TOTAL_COEFF], 1);
      // Zeros are counted from scan position 1, as position 0 belongs to the DC: a level at
      // position 15 has 14 zeros before it.
      EXPECT_EQ(ac[block][CAVLC_BLOCK_TOTAL_ZEROS], pos - 1);
      EXPECT_EQ(ac[block][CAVLC_BLOCK_TRAILING_ONES], 1);
    }
  }
}

// Random sparse blocks: the records rebuild the blocks exactly, and every
// kernel-table set holds kernels with the same results.
TEST(ResidualScan, RecordsRebuildRandomBlocks) {
  const uint32_t seed = 4242;
  std::mt19937 rng(seed);
  KernelTable tables[3];
  for (int s = 0; s < 3; ++s) {
    // Zeroing first means an entry that FillScanKernels leaves unset shows up as null in the
    // checks below.
    std::memset(&tables[s], 0, sizeof tables[s]);
    FillScanKernels(&tables[s], KernelSet(s));
    ASSERT_NE(tables[s].scanLumaLevels8x8, nullptr);
    ASSERT_NE(tables[s].prepareCavlcChroma422, nullptr);
    ASSERT_NE(tables[s].prepareCavlcLuma8x8, nullptr);
    ASSERT_NE(tables[s].scanLumaLevels8x8Analysis, nullptr);
    ASSERT_NE(tables[s].prepareCavlcChroma422Analysis, nullptr);
    ASSERT_NE(tables[s].prepareCavlcLuma8x8Analysis, nullptr);
  }
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(testing::Message() << "seed " << seed << " round " << round);
    Fixture f;
    f.fe->mbaff = uint8_t(rng() % 2);
    f.fe->currentMb.fieldMb = uint8_t(rng() % 2);
    const int density = int(rng() % 100);
    auto draw = [&]() -> int16_t {
      if (int(rng() % 100) >= density) return 0;
      const int kind = int(rng() % 8);
      // Magnitudes are mostly 1, to form trailing ones, with some up to 40 and a few across the
      // whole int16 range. v is never 0, so a drawn level is always nonzero; 32768 becomes -32768
      // with either sign.
      const int v = kind < 5 ? 1 : kind < 7 ? int(rng() % 40) + 1 : int(rng() % 32768) + 1;
      return int16_t(rng() % 2 ? -v : v);
    };
    for (auto& b : f.fe->lumaLevels)
      for (auto& v : b) v = rng() % 4 == 0 ? 0 : draw();
    for (auto& b : f.fe->chromaAcLevels)
      for (auto& v : b) v = draw();
    for (auto& v : f.fe->chromaDcLevels) v = draw();
    const bool field = f.fe->mbaff && f.fe->currentMb.fieldMb;
    const uint8_t* scan8 = field ? ZIGZAG_8X8_FIELD : ZIGZAG_8X8_FRAME;
    const uint8_t* scan4 = field ? ZIGZAG_4X4_FIELD : ZIGZAG_4X4_FRAME;

    for (int s = 0; s < 3; ++s) {
      // Tables may be filled for any set, but SSSE3 kernels can only be run on a processor that
      // has the instructions.
      if (KernelSet(s) == KERNELS_SSSE3 && !CpuHasSsse3()) continue;
      const KernelTable& t = tables[s];
      alignas(16) LevelRunList lists[4], listsA[4];
      const int32_t mask = t.scanLumaLevels8x8(f.fe, lists);
      ASSERT_EQ(t.scanLumaLevels8x8Analysis(f.fe, listsA), mask);
      alignas(16) CavlcBlockInfo luma[16], lumaA[16], ac[16], acA[16];
      alignas(16) CavlcChromaDcInfo dc[2], dcA[2];
      ASSERT_EQ(t.prepareCavlcLuma8x8(f.fe, luma), mask);
      ASSERT_EQ(t.prepareCavlcLuma8x8Analysis(f.fe, lumaA), mask);
      const int32_t chroma = t.prepareCavlcChroma422(f.fe, ac, dc);
      ASSERT_EQ(t.prepareCavlcChroma422Analysis(f.fe, acA, dcA), chroma);

      for (int b = 0; b < 4; ++b) {
        int16_t rebuilt[64] = {};
        bool any = false;
        for (int i = 0; i < 64; ++i) any |= f.fe->lumaLevels[b][i] != 0;
        ASSERT_EQ(bool(mask >> b & 1), any);
        // The kernels leave the rest of an empty block's records unwritten, and these arrays are
        // uninitialised, so nothing beyond the count may be read here.
        if (!any) {
          ASSERT_EQ(lists[b][LEVEL_RUN_COUNT], -1);
          continue;
        }
        // A negative word is a complemented count; otherwise it is the last run of a full block,
        // which has 64 levels.
        const int count = lists[b][LEVEL_RUN_COUNT] < 0 ? ~lists[b][LEVEL_RUN_COUNT] : 64;
        // Starting at -1 lets each step be run + 1: runs 0, 2, 0 land on positions 0, 3, 4.
        int pos = -1;
        for (int k = 0; k < count; ++k) {
          ASSERT_EQ(listsA[b][k], lists[b][k]);
          pos += lists[b][LEVEL_RUN_RUNS + k] + 1;
          ASSERT_LT(pos, 64);
          ASSERT_NE(lists[b][k], 0);
          rebuilt[scan8[pos]] = lists[b][k];
        }
        // Parts: position k of the 8x8 scan is position k / 4 of part k % 4.
        int16_t fromParts[64] = {};
        for (int i = 0; i < 4; ++i) {
          const uint16_t* r = luma[4 * b + i];
          const int tc = r[CAVLC_BLOCK_TOTAL_COEFF];
          int p = -1, zeros = 0, ones = 0;
          for (int k = 0; k < tc; ++k) {
            p += r[CAVLC_BLOCK_RUNS + k] + 1;
            zeros += r[CAVLC_BLOCK_RUNS + k];
            const int16_t v = int16_t(r[k]);
            ones = (v == 1 || v == -1) ? ones + 1 : 0;
            // Undoes the interleaving: place 14 of part 1 is position 4 * 14 + 1 = 57 of the 8x8
            // scan.
            fromParts[scan8[4 * p + i]] = v;
          }
          ASSERT_EQ(r[CAVLC_BLOCK_TOTAL_ZEROS], zeros);
          ASSERT_EQ(r[CAVLC_BLOCK_TRAILING_ONES], ones);
          ASSERT_EQ(lumaA[4 * b + i][CAVLC_BLOCK_TRAILING_ONES], std::min(ones, 3));
          ASSERT_EQ(r[CAVLC_BLOCK_LAST], tc ? tc - 1 : 0);
        }
        // Positions no record filled are still zero, so this finds lost levels as well as
        // misplaced ones.
        ASSERT_EQ(0, std::memcmp(rebuilt, f.fe->lumaLevels[b], sizeof rebuilt)) << "block " << b;
        ASSERT_EQ(0, std::memcmp(fromParts, f.fe->lumaLevels[b], sizeof fromParts)) << "block " << b;
      }

      int32_t expectChroma = 0;
      for (int c = 0; c < 2; ++c) {
        int16_t rebuilt[8] = {};
        int p = -1;
        for (int k = 0; k < dc[c][CAVLC_DC_TOTAL_COEFF]; ++k) {
          p += dc[c][CAVLC_DC_RUNS + k] + 1;
          rebuilt[CHROMA_DC_SCAN_422[p]] = int16_t(dc[c][k]);
        }
        ASSERT_EQ(0, std::memcmp(rebuilt, f.fe->chromaDcLevels + 8 * c, sizeof rebuilt));
        if (dc[c][CAVLC_DC_TOTAL_COEFF]) expectChroma = 1;
      }
      for (int k = 0; k < 16; ++k) {
        int16_t rebuilt[16] = {};
        // AC records never carry the DC position, so it is copied from the input to keep it out of
        // the comparison.
        rebuilt[0] = f.fe->chromaAcLevels[k][0];
        // Starts at 0, not -1, so that a first run of 0 lands on scan position 1.
        int p = 0;
        for (int j = 0; j < ac[k][CAVLC_BLOCK_TOTAL_COEFF]; ++j) {
          p += ac[k][CAVLC_BLOCK_RUNS + j] + 1;
          rebuilt[scan4[p]] = int16_t(ac[k][j]);
        }
        ASSERT_EQ(0, std::memcmp(rebuilt, f.fe->chromaAcLevels[k], sizeof rebuilt)) << "AC block " << k;
        // This loop must follow the DC loop, so that an AC level overrides the 1 set there.
        if (ac[k][CAVLC_BLOCK_TOTAL_COEFF]) expectChroma = 2;
      }
      ASSERT_EQ(chroma, expectChroma);
    }
  }
}

}  // namespace
}  // namespace sorvel
