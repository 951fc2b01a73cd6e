// CAVLC residual blocks, the macroblock layer with its I_PCM fallback and the
// analysis-pass estimator: known bit vectors, a test-side residual parser
// (H.264 9.2 decoding) for round trips, and the exact fallback thresholds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bitstream/bit_writer.h"
#include "bitstream/cavlc_estimator.h"
#include "bitstream/cavlc_macroblock.h"
#include "bitstream/cavlc_residual.h"
#include "bitstream/cavlc_tables.h"
#include "bitstream/residual_scan.h"
#include "bitstream_fixture.h"

namespace sorvel {
namespace {

using sorvel_test::BitReader;
using sorvel_test::TestFrameEncoder;

constexpr uint32_t MODE_720P = 40;
constexpr uint32_t MODE_1080_MBAFF = 33;
// Marks a cell of neighbourCoeffContext whose block is unavailable; a real count is at most 16, so
// the two cannot be confused.
constexpr uint8_t NA = 0xFF;

// ---- Records, grids and bit strings -----------------------------------------

// A CAVLC record of n coefficients in scan order (uncapped trailing ones).
std::vector<uint16_t> MakeRecord(const std::vector<int>& coeffs, bool dc) {
  // Levels start at word 0 and runs at runsAt; four consecutive words from tzAt hold the zeros,
  // the trailing ones, the count and the last level's index. For 0 5 0 0 1 followed by zeros this
  // gives levels 5, 1, runs 1, 2, zeros 3, ones 1, count 2 and last index 1.
  std::vector<uint16_t> r(40, 0);
  const int tzAt = dc ? CAVLC_DC_TOTAL_ZEROS : CAVLC_BLOCK_TOTAL_ZEROS;
  const int runsAt = dc ? CAVLC_DC_RUNS : CAVLC_BLOCK_RUNS;
  int count = 0, run = 0, zeros = 0, ones = 0;
  for (int v : coeffs) {
    // A run reaches the zero total only when a level ends it, so zeros after the last level are
    // never counted, as total_zeros requires.
    if (v == 0) {
      ++run;
      continue;
    }
    r[size_t(count)] = uint16_t(int16_t(v));
    r[size_t(runsAt + count)] = uint16_t(run);
    zeros += run;
    run = 0;
    // A larger magnitude resets the count, so what is left at the end is the number of ones at the
    // tail: 1 2 1 1 gives 2. It is not limited to the three that CAVLC can code as trailing ones.
    ones = (v == 1 || v == -1) ? ones + 1 : 0;
    ++count;
  }
  r[size_t(tzAt)] = uint16_t(zeros);
  r[size_t(tzAt + 1)] = uint16_t(ones);
  r[size_t(tzAt + 2)] = uint16_t(count);
  // An empty block keeps index 0 here; count - 1 would wrap to 0xFFFF.
  r[size_t(tzAt + 3)] = uint16_t(count ? count - 1 : 0);
  return r;
}

// The counter is given records with at most three trailing ones, while the writer is given the
// uncapped ones. The record is taken by value, so the caller's stays uncapped and can still be
// passed to the writer.
std::vector<uint16_t> Capped(std::vector<uint16_t> r, bool dc) {
  uint16_t& t1 = r[size_t(dc ? CAVLC_DC_TRAILING_ONES : CAVLC_BLOCK_TRAILING_ONES)];
  t1 = std::min<uint16_t>(t1, 3);
  return r;
}

// Bits appended to the writer since `from` as a string of 0 and 1.
std::string BitsSince(const BitWriter& now, const BitWriter& from) {
  // The flush runs on a copy, so the live writer keeps its position and pending bit count and the
  // next block continues in mid-byte.
  BitWriter copy = now;
  FlushBits(&copy);
  std::string s;
  // Positions are counted in bits and the most significant bit of a byte comes first: byte 1 with
  // 5 pending bits is position 13, which is read from byte 1 with a shift of 2.
  const size_t begin = size_t(8 * from.bytePos) + from.bitCount;
  const size_t end = size_t(8 * now.bytePos) + now.bitCount;
  for (size_t i = begin; i < end; ++i) s += (copy.buffer[i / 8] >> (7 - i % 8) & 1) ? '1' : '0';
  return s;
}

// The difference of two positions is a written length in bits, with no flush needed.
size_t BitPosition(const BitWriter& bw) { return size_t(8 * bw.bytePos) + bw.bitCount; }

// Own cell of a block in neighbourCoeffContext.
int Cell(uint32_t kind, uint32_t outer, uint32_t inner) {
  // Rows are 8 cells wide and the luma cells start at 8, so the left neighbour is at cell - 1 and
  // the upper one at cell - 8. Block 1 part 2 is row 1, column 2: 8 + 8 + 2 = 18. For cell 8 the
  // left neighbour is cell 7, the end of the row before.
  if (kind == CAVLC_KIND_LUMA) {
    return 8 + 8 * int(2 * (outer >> 1) + (inner >> 1)) + int(2 * (outer & 1) + (inner & 1));
  }
  // Chroma AC blocks have outer 4..7, so 4 * outer + inner - 16 runs over 0..15: outer 6, inner 2
  // is block 10, whose cell is 68.
  return CHROMA_AC_NC_SLOT[4 * outer + inner - 16];
}

// ---- Test-side residual_block_cavlc parser (H.264 9.2) ----------------------

bool ReadVlc(BitReader& r, const VlcCode* table, int n, int* index) {
  // Grows the code bit by bit and compares it with the entries of exactly that length. In a
  // prefix-free table the first match is the only possible one. Entries of length 0 never match,
  // and after 16 bits without a match *index is left untouched.
  uint32_t code = 0;
  for (int length = 1; length <= 16; ++length) {
    code = code << 1 | r.Bit();
    for (int i = 0; i < n; ++i) {
      if (table[i].length == length && table[i].code == code) {
        *index = i;
        return true;
      }
    }
  }
  return false;
}

// coeffLevel[0 .. maxNumCoeff - 1] in scan order; false on a syntax error.
bool ParseResidualBlock(BitReader& r, int nC, int maxNumCoeff, std::vector<int>* coeffLevel, int* totalCoeffOut) {
  int trailingOnes = 0, totalCoeff = 0;
  // From nC 8 on the token is six fixed bits: total_coeff - 1 in the upper four and the trailing
  // ones in the lower two. 000001 is one coefficient that is a trailing one; 000011 would mean
  // three ones among one coefficient, so it is free to stand for an empty block.
  if (nC >= 8) {
    const uint32_t c = r.Bits(6);
    if (c != 3) {
      totalCoeff = int(c >> 2) + 1;
      trailingOnes = int(c & 3);
    }
  } else {
    // The parser uses -2 for chroma DC of 4:2:2. That table has a different shape, so the pointer
    // stays null and the fill loop below must not index it in that case.
    const VlcCode(*table)[17] = nC == -2 ? nullptr : nC < 2 ? COEFF_TOKEN_NC0 : nC < 4 ? COEFF_TOKEN_NC2 : COEFF_TOKEN_NC4;
    std::vector<VlcCode> flat;
    std::vector<std::pair<int, int>> keys;
    const int tcMax = nC == -2 ? 8 : 16;
    // Flattens the table for ReadVlc, with keys giving back the pair for each index. Trailing ones
    // are part of the total, so tc starts at t1 and the undefined entries below it are left out.
    for (int t1 = 0; t1 < 4; ++t1) {
      for (int tc = t1; tc <= tcMax; ++tc) {
        flat.push_back(nC == -2 ? COEFF_TOKEN_CHROMA_DC_422[t1][tc] : table[t1][tc]);
        keys.push_back({t1, tc});
      }
    }
    int i;
    if (!ReadVlc(r, flat.data(), int(flat.size()), &i)) return false;
    trailingOnes = keys[size_t(i)].first;
    totalCoeff = keys[size_t(i)].second;
  }
  *totalCoeffOut = totalCoeff;
  // The output is sized and cleared before the early return, so an empty block yields a full list
  // of zeros and not the caller's old content.
  coeffLevel->assign(size_t(maxNumCoeff), 0);
  if (totalCoeff == 0) return true;
  // Chroma AC shares the token tables of 16-coefficient blocks, so a token may announce 16 levels
  // where only 15 fit.
  if (totalCoeff > maxNumCoeff) return false;
  std::vector<int> levelVal(static_cast<size_t>(totalCoeff));
  // Blocks with many levels and fewer than three trailing ones start with one suffix bit, since
  // large levels are likely there.
  int suffixLength = totalCoeff > 10 && trailingOnes < 3 ? 1 : 0;
  for (int i = 0; i < totalCoeff; ++i) {
    // Levels arrive from the highest scan position down, trailing ones first, so levelVal[0] is
    // the last nonzero coefficient. A trailing one costs only its sign bit, 1 for negative.
    if (i < trailingOnes) {
      levelVal[size_t(i)] = 1 - 2 * int(r.Bit());
      continue;
    }
    int levelPrefix = 0;
    while (r.Bit() == 0) {
      // Bounds the search for the 1 bit, so a run of zeros in broken data ends in a failure and
      // not in an endless loop.
      if (++levelPrefix > 32) return false;
    }
    int levelCode = std::min(15, levelPrefix) << suffixLength;
    int levelSuffixSize = suffixLength;
    // Without a suffix, prefix 14 is the one short prefix that still carries four extra bits; from
    // prefix 15 on the suffix has prefix - 3 bits.
    if (levelPrefix == 14 && suffixLength == 0) levelSuffixSize = 4;
    if (levelPrefix >= 15) levelSuffixSize = levelPrefix - 3;
    if (suffixLength > 0 || levelPrefix >= 14) levelCode += int(r.Bits(levelSuffixSize));
    // Escape without a running suffix: for level -16 after three trailing ones the prefix is 15
    // and the 12-bit suffix 1, so levelCode is 15 + 1 + 15 = 31, which is odd and gives -16.
    if (levelPrefix >= 15 && suffixLength == 0) levelCode += 15;
    // Longer escapes continue where the previous prefix ended. Prefix 16 under suffix length 1
    // with a zero suffix gives 30 + 4096 = 4126; the step below adds 2 for a first level, and 4128
    // gives 2065.
    if (levelPrefix >= 16) levelCode += (1 << (levelPrefix - 3)) - 4096;
    // With fewer than three trailing ones the next level cannot be +-1, or it would have been a
    // trailing one itself. The code therefore starts at magnitude 2, and the offset is put back
    // here.
    if (i == trailingOnes && trailingOnes < 3) levelCode += 2;
    levelVal[size_t(i)] = levelCode % 2 == 0 ? (levelCode + 2) >> 1 : (-levelCode - 1) >> 1;
    // The order matters: the length goes from 0 to 1 first and is then tested against 3 << 0, so a
    // first level above 3 moves it straight to 2.
    if (suffixLength == 0) suffixLength = 1;
    if (std::abs(levelVal[size_t(i)]) > (3 << (suffixLength - 1)) && suffixLength < 6) ++suffixLength;
  }
  int zerosLeft = 0;
  // A block with every position filled has no zeros to announce, so no total_zeros is in the
  // stream and zerosLeft stays 0.
  if (totalCoeff < maxNumCoeff) {
    std::vector<VlcCode> flat;
    const int zMax = maxNumCoeff - totalCoeff;
    // Only values that fit the block are offered, so a code for more zeros than there are free
    // positions does not match and fails the parse.
    for (int z = 0; z <= zMax; ++z) {
      flat.push_back(nC == -2 ? TOTAL_ZEROS_CHROMA_DC_422[totalCoeff - 1][z]
                              : TOTAL_ZEROS_4X4[totalCoeff - 1][z + (maxNumCoeff == 15 ? 0 : 0)]);
    }
    if (!ReadVlc(r, flat.data(), int(flat.size()), &zerosLeft)) return false;
  }
  std::vector<int> runVal(static_cast<size_t>(totalCoeff), 0);
  // The lowest level gets no run_before: whatever zeros remain must lie in front of it. Once
  // zerosLeft reaches 0 the other runs are 0 as well and take no bits.
  for (int i = 0; i < totalCoeff - 1; ++i) {
    if (zerosLeft > 0) {
      std::vector<VlcCode> flat;
      // One row serves all cases of seven or more zeros left. With at least two levels in 16
      // positions no run can exceed 14.
      for (int run = 0; run <= std::min(zerosLeft, 14); ++run) flat.push_back(RUN_BEFORE_CODE[std::min(zerosLeft, 7) - 1][run]);
      if (!ReadVlc(r, flat.data(), int(flat.size()), &runVal[size_t(i)])) return false;
    }
    zerosLeft -= runVal[size_t(i)];
    if (zerosLeft < 0) return false;
  }
  runVal[size_t(totalCoeff - 1)] = zerosLeft;
  // Walks back from the lowest level, each step skipping its run. For levelVal 1, 5 and runVal 2,
  // 1 the 5 lands at -1 + 1 + 1 = 1 and the 1 at 1 + 2 + 1 = 4.
  int coeffNum = -1;
  for (int i = totalCoeff - 1; i >= 0; --i) {
    coeffNum += runVal[size_t(i)] + 1;
    if (coeffNum >= maxNumCoeff) return false;
    (*coeffLevel)[size_t(coeffNum)] = levelVal[size_t(i)];
  }
  return true;
}

// ---- Tables ------------------------------------------------------------------

// Every code set is prefix-free and fills the code space except the codes the
// standard leaves unused.
void ExpectPrefixFree(const std::vector<VlcCode>& codes, const char* name) {
  for (size_t i = 0; i < codes.size(); ++i) {
    for (size_t j = 0; j < codes.size(); ++j) {
      if (i == j) continue;
      const VlcCode a = codes[i], b = codes[j];
      // Only a code that is no longer than the other can be its prefix; the reverse pair comes up
      // when i and j are swapped.
      if (a.length > b.length) continue;
      // Shifting drops the extra low bits of the longer code: 0110 shifted by 2 is 01, so a code
      // 01 would be reported. Two equal codes of the same length are reported once, for i < j.
      EXPECT_FALSE((b.code >> (b.length - a.length)) == a.code && !(a.length == b.length && i > j))
          << name << ": code " << i << " is a prefix of code " << j;
    }
  }
}

// Also ties the counter's length tables to the writer's code tables. If a code is changed in one
// of them only, the estimate and the written size drift apart, and this test shows which entry
// differs.
TEST(CavlcTables, CodeSets) {
  for (int t = 0; t < 4; ++t) {
    std::vector<VlcCode> codes;
    for (int t1 = 0; t1 < 4; ++t1) {
      for (int tc = t1; tc <= (t == 3 ? 8 : 16); ++tc) {
        const VlcCode c = t == 0   ? COEFF_TOKEN_NC0[t1][tc]
                          : t == 1 ? COEFF_TOKEN_NC2[t1][tc]
                          : t == 2 ? COEFF_TOKEN_NC4[t1][tc]
                                   : COEFF_TOKEN_CHROMA_DC_422[t1][tc];
        ASSERT_GT(c.length, 0) << t << " " << t1 << " " << tc;
        ASSERT_LT(c.code, 1u << c.length);
        codes.push_back(c);
        // The counter's lengths are the code lengths plus the sign bits.
        if (t < 3) {
          // Includes the signs because each trailing one always costs one more bit: one
          // coefficient that is a trailing one has a 2-bit code and a stored length of 3.
          EXPECT_EQ(COEFF_TOKEN_LENGTH[t][t1][tc], c.length + t1);
        }
      }
    }
    ExpectPrefixFree(codes, "coeff_token");
  }
  for (int tc = 1; tc <= 15; ++tc) {
    std::vector<VlcCode> codes;
    for (int z = 0; z <= 16 - tc; ++z) {
      codes.push_back(TOTAL_ZEROS_4X4[tc - 1][z]);
      // The length table is indexed by tc itself, the code table by tc - 1.
      EXPECT_EQ(TOTAL_ZEROS_LENGTH[tc][z], TOTAL_ZEROS_4X4[tc - 1][z].length);
    }
    ExpectPrefixFree(codes, "total_zeros");
  }
  for (int tc = 1; tc <= 7; ++tc) {
    std::vector<VlcCode> codes;
    for (int z = 0; z <= 8 - tc; ++z) codes.push_back(TOTAL_ZEROS_CHROMA_DC_422[tc - 1][z]);
    ExpectPrefixFree(codes, "chroma DC total_zeros");
  }
  for (int zl = 1; zl <= 7; ++zl) {
    std::vector<VlcCode> codes;
    // The last row stands for seven or more zeros left, which is why its runs go on to 14.
    for (int run = 0; run <= (zl < 7 ? zl : 14); ++run) {
      codes.push_back(RUN_BEFORE_CODE[zl - 1][run]);
      // The length rows overlap in one flat list indexed by zerosLeft - 1 + run. Entry 2 serves
      // both run 1 of 2 zeros and run 0 of 3 zeros, each 2 bits long, so changing an entry for one
      // pair changes it for the others.
      EXPECT_EQ(RUN_BEFORE_LENGTH[std::min(zl - 1, 6) + run], RUN_BEFORE_CODE[zl - 1][run].length);
    }
    ExpectPrefixFree(codes, "run_before");
  }
  // Spot values of Tables 9-5 and 9-4.
  EXPECT_EQ(COEFF_TOKEN_NC0[0][0].length, 1);
  EXPECT_EQ(COEFF_TOKEN_NC0[1][1].code, 1);
  EXPECT_EQ(COEFF_TOKEN_NC0[1][1].length, 2);
  EXPECT_EQ(COEFF_TOKEN_NC0[1][13].length, 15);
  EXPECT_EQ(COEFF_TOKEN_NC2[0][0].code, 3);
  EXPECT_EQ(COEFF_TOKEN_NC4[0][0].code, 15);
  EXPECT_EQ(COEFF_TOKEN_CHROMA_DC_422[3][8].length, 11);
  EXPECT_EQ(CBP_INTRA_CODE[0].length, 5);
  EXPECT_EQ(CBP_INTRA_CODE[0].code, 4);
  EXPECT_EQ(CBP_INTRA_CODE[47].length, 1);
  EXPECT_EQ(CBP_INTRA_CODE[47].code, 1);
  bool seen[48] = {};
  for (const CbpCode& c : CBP_INTRA_CODE) {
    // An Exp-Golomb code is codeNum + 1 in binary behind one fewer zeros than it has digits. Code
    // 4 is 100 with two zeros in front: codeNum 3 and length 2 * 2 + 1 = 5.
    const int codeNum = c.code - 1;
    ASSERT_GE(codeNum, 0);
    EXPECT_EQ(c.length, 2 * (31 - __builtin_clz(uint32_t(c.code))) + 1);
    seen[codeNum] = true;
  }
  // Each code number from 0 to 47 has to be used, which catches an entry entered twice in place of
  // another.
  for (bool s : seen) EXPECT_TRUE(s);
}

// ---- Residual writer vectors ---------------------------------------------------

struct BlockWriter {
  TestFrameEncoder t{MODE_720P};
  // With every neighbour unavailable nC is 0, so a test that sets no cells gets the first
  // coeff_token table.
  BlockWriter() { std::fill(std::begin(t.fe->neighbourCoeffContext), std::end(t.fe->neighbourCoeffContext), NA); }
  std::string Write(uint32_t kind, uint32_t outer, uint32_t inner, const std::vector<uint16_t>& record) {
    // A snapshot by value: the writer moves on during the call, and BitsSince needs the old
    // position to cut out this block.
    const BitWriter before = *t.fe->bitWriter;
    WriteResidualBlockCavlc(t.fe, kind, outer, inner, record.data());
    return BitsSince(*t.fe->bitWriter, before);
  }
};

// The record stays the same in all cases, so only the token may change: 01 for nC 0..1, 10 for
// 2..3, 1110 for 4..7 and 000001 from 8 on. With both neighbours present nC is the rounded-up
// mean, so 15 and 0 give 8 while 14 and 0 give 7.
TEST(CavlcResidual, NeighbourContext) {
  struct Case {
    const char* name;
    uint8_t left, above;
    const char* token;  // coeff_token of tc 1, t1 1, then the sign bit 0
  };
  const Case cases[] = {
      {"no neighbour: nC 0", NA, NA, "010"},
      {"left 3 only: nC 3", 3, NA, "100"},
      {"above 3 only: nC 3", NA, 3, "100"},
      {"3 and 4: nC 4", 3, 4, "11100"},
      {"3 and 0: nC 2", 3, 0, "100"},
      {"1 and 2: nC 2", 1, 2, "100"},
      {"1 and 0: nC 1", 1, 0, "010"},
      {"an I_PCM neighbour: fixed length", 16, NA, "0000010"},
      {"16 and 0: nC 8, fixed length", 16, 0, "0000010"},
      {"15 and 0: nC 8", 15, 0, "0000010"},
      {"14 and 0: nC 7", 14, 0, "11100"},
  };
  std::vector<int> coeffs(16, 0);
  coeffs[0] = 1;
  const std::vector<uint16_t> record = MakeRecord(coeffs, false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (uint32_t kind : {uint32_t(CAVLC_KIND_LUMA), uint32_t(CAVLC_KIND_CHROMA_AC)}) {
      BlockWriter w;
      const uint32_t outer = kind == CAVLC_KIND_LUMA ? 3 : 6, inner = 2;  // luma cell 33, Cr AC block 10: cell 68
      const int cell = Cell(kind, outer, inner);
      // Only these two cells differ from NA, so a writer that looked at any other cell would see
      // an unavailable block and choose a different token.
      w.t.fe->neighbourCoeffContext[cell - 1] = c.left;
      w.t.fe->neighbourCoeffContext[cell - 8] = c.above;
      // Chroma AC has 15 coefficients: tc 1 at position 0 leaves 14 zeros
      // after it, and total_zeros 0 follows (1 bit).
      EXPECT_EQ(w.Write(kind, outer, inner, record), std::string(c.token) + "1");
      EXPECT_EQ(w.t.fe->neighbourCoeffContext[cell], 1) << "own cell takes total_coeff";
    }
  }
  {
    SCOPED_TRACE("nC >= 8 with no coefficient writes 000011");
    BlockWriter w;
    w.t.fe->neighbourCoeffContext[7] = 16;
    w.t.fe->neighbourCoeffContext[0] = 16;
    // The own cell starts at 5 so that the check below can tell a stored 0 from a cell that was
    // skipped.
    w.t.fe->neighbourCoeffContext[8] = 5;
    EXPECT_EQ(w.Write(CAVLC_KIND_LUMA, 0, 0, MakeRecord(std::vector<int>(16, 0), false)), "000011");
    EXPECT_EQ(w.t.fe->neighbourCoeffContext[8], 0);
  }
  {
    SCOPED_TRACE("the cell table of the chroma AC blocks");
    // Four rows of 8 cells from 48 on, with Cb in columns 0 and 1 and Cr in columns 4 and 5. The
    // columns between keep the left neighbour of Cr apart from the Cb blocks.
    const uint8_t slots[16] = {48, 49, 56, 57, 64, 65, 72, 73, 52, 53, 60, 61, 68, 69, 76, 77};
    for (uint32_t k = 0; k < 16; ++k) {
      BlockWriter w;
      std::vector<int> coeffs15(15, 0);
      coeffs15[2] = -4;
      w.Write(CAVLC_KIND_CHROMA_AC, 4 + k / 4, k % 4, MakeRecord(coeffs15, false));
      for (int cell = 0; cell < 80; ++cell) {
        EXPECT_EQ(w.t.fe->neighbourCoeffContext[cell], cell == slots[k] ? 1 : NA) << "block " << k << " cell " << cell;
      }
    }
  }
}

TEST(CavlcResidual, LevelVectors) {
  struct Case {
    const char* name;
    uint32_t kind;
    std::vector<int> coeffs;
    std::string bits;
  };
  std::vector<int> tc11(16, 0);
  for (int i = 0; i < 11; ++i) tc11[size_t(i)] = 3;
  tc11[10] = -2;  // the first non-trailing level (t1 0): m = 1 under s = 1
  std::vector<int> esc16(16, 0);
  esc16[0] = -16;  // first non-trailing level with t1 3: m = 16 under s = 0
  esc16[1] = 1;
  esc16[2] = 1;
  esc16[3] = -1;
  std::vector<int> full(16, 1);
  // Fifteen ones follow the 2, but only three can be coded as trailing ones; the other twelve go
  // through the ordinary level path with magnitude 1.
  full[0] = 2;
  std::vector<int> acFull(15, 0);
  for (int i = 0; i < 15; ++i) acFull[size_t(i)] = i % 2 ? 1 : -1;
  acFull[0] = 5;
  const Case cases[] = {
      // tc 2, t1 1: token 000100, sign 0; level 5 (first, t1 < 3): m = 4,
      // levelCode 6: six zeros and a 1; total_zeros 3 of tc 2: 100; run 2
      // before the 1 with 3 zeros left: 01; the last run is implied.
      {"levels 0 5 0 0 1", CAVLC_KIND_LUMA, {0, 5, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       "000100" "0" "0000001" "100" "01"},
      // tc 11 (t1 0, s starts at 1): levels from the last: -2 -> m 1,
      // levelCode 1 under s 1: prefix 0, code "1" + suffix "1"; then 3s.
      {"tc 11 first level under s 1", CAVLC_KIND_LUMA, tc11, ""},
      {"magnitude 16 takes the 28-bit escape", CAVLC_KIND_LUMA, esc16, ""},
      {"tc 16 writes no total_zeros", CAVLC_KIND_LUMA, full, ""},
      {"tc 15 in chroma AC writes no total_zeros", CAVLC_KIND_CHROMA_AC, acFull, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BlockWriter w;
    const uint32_t outer = c.kind == CAVLC_KIND_LUMA ? 0 : 4;
    const std::string bits = w.Write(c.kind, outer, 0, MakeRecord(c.coeffs, false));
    if (!c.bits.empty()) {
      EXPECT_EQ(bits, c.bits);
    }
    // Every case parses back to the block, using exactly the bits written.
    std::vector<uint8_t> bytes((bits.size() + 7) / 8, 0);
    // Packs the string most significant bit first, so the parser starts at the block's first bit
    // wherever the writer stood.
    for (size_t i = 0; i < bits.size(); ++i)
      if (bits[i] == '1') bytes[i / 8] |= uint8_t(0x80 >> (i % 8));
    BitReader r(bytes.data(), bytes.size());
    std::vector<int> parsed;
    int tc;
    // nC 0 is right for both kinds because BlockWriter leaves all neighbours unavailable; the list
    // size, 16 or 15, tells the parser whether total_zeros is present.
    ASSERT_TRUE(ParseResidualBlock(r, 0, int(c.coeffs.size()), &parsed, &tc));
    EXPECT_EQ(parsed, c.coeffs);
    EXPECT_EQ(r.position(), bits.size());
    if (c.name == std::string("tc 11 first level under s 1")) {
      // coeff_token (nC 0, tc 11, t1 0) is 15 bits; then the level -2.
      EXPECT_EQ(bits.substr(15, 2), "11");
    }
    if (c.name == std::string("magnitude 16 takes the 28-bit escape")) {
      // token (tc 4, t1 3: 000011) and signs 001, then 15 zeros, a 1 and the
      // 12-bit suffix 2 x 0 + 1.
      EXPECT_EQ(bits.substr(0, 9), "000011100");
      EXPECT_EQ(bits.substr(9, 28), std::string(15, '0') + "1" + "000000000001");
    }
    if (c.name == std::string("tc 16 writes no total_zeros") ||
        c.name == std::string("tc 15 in chroma AC writes no total_zeros")) {
      EXPECT_EQ(r.position(), bits.size()) << "nothing after the levels";
    }
  }
  {
    // Force 2064 under s = 1: tc > 10 with t1 < 3 starts at s 1 (T 16).
    SCOPED_TRACE("2064 under s 1");
    std::vector<int> coeffs(16, 0);
    for (int i = 0; i < 11; ++i) coeffs[size_t(i)] = 2;
    coeffs[10] = 2065;  // coded first: m 2064 (lowered), e = 2048 -> p 16
    BlockWriter w;
    const std::string bits = w.Write(CAVLC_KIND_LUMA, 0, 0, MakeRecord(coeffs, false));
    // There are no trailing ones and thus no sign bits, so the first level follows the token
    // directly: 16 zeros, a 1 and 13 suffix bits make the 30 bits compared.
    const size_t token = COEFF_TOKEN_NC0[0][11].length;
    EXPECT_EQ(bits.substr(token, 30), std::string(16, '0') + "1" + std::string(13, '0'));
  }
}

TEST(CavlcResidual, RunBeforeStopsWhenZerosRunOut) {
  // Levels at positions 0, 1, 2 and 6: total_zeros 3, all before the last
  // level; once its run (3) is coded nothing is left for the others.
  std::vector<int> coeffs(16, 0);
  coeffs[0] = 4;
  coeffs[1] = 4;
  coeffs[2] = 4;
  coeffs[6] = 4;
  BlockWriter w;
  const std::string bits = w.Write(CAVLC_KIND_LUMA, 1, 3, MakeRecord(coeffs, false));
  const size_t tz = TOTAL_ZEROS_4X4[3][3].length;
  // Row 2 is for three zeros left. Run 3 uses them all up, so the remaining runs must write
  // nothing and this code has to be the last in the block.
  const VlcCode run = RUN_BEFORE_CODE[2][3];
  EXPECT_EQ(run.length, 2);
  // The block ends right after total_zeros and one run_before.
  std::string runBits;
  for (int i = run.length - 1; i >= 0; --i) runBits += (run.code >> i & 1) ? '1' : '0';
  EXPECT_EQ(bits.substr(bits.size() - run.length), runBits);
  const size_t levelsEnd = bits.size() - run.length - tz;
  EXPECT_GT(levelsEnd, 0u);
}

// The writer reads the trailing ones' signs from the level words below the
// last level without a loop; words a short record leaves unused hold stale
// levels (negative ones here) that must not reach the bits.
TEST(CavlcResidual, StaleLevelWordsDoNotReachTheSigns) {
  struct Case {
    const char* name;
    uint32_t kind;
    std::vector<int> coeffs;
  };
  const Case cases[] = {
      {"luma, one level +1", CAVLC_KIND_LUMA, {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"luma, two levels -1 +1", CAVLC_KIND_LUMA, {-1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"luma, three levels +1 +1 +1", CAVLC_KIND_LUMA, {1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {"luma, large level then +1", CAVLC_KIND_LUMA, {0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}},
      {"chroma AC, one level +1", CAVLC_KIND_CHROMA_AC, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {"chroma AC, two levels +1 -1", CAVLC_KIND_CHROMA_AC, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1, 0}},
      {"chroma DC, one level +1", CAVLC_KIND_CHROMA_DC, {0, 0, 0, 1, 0, 0, 0, 0}},
      {"chroma DC, two levels +1 +1", CAVLC_KIND_CHROMA_DC, {1, 0, 0, 0, 0, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool dc = c.kind == CAVLC_KIND_CHROMA_DC;
    const uint32_t outer = c.kind == CAVLC_KIND_LUMA ? 0 : 4;
    // Both records describe the same block and differ only in the level words from total_coeff on.
    // With 0xFFFF there, any such word taken for a level would add a negative sign.
    const std::vector<uint16_t> clean = MakeRecord(c.coeffs, dc);
    std::vector<uint16_t> stale = clean;
    const int tc = clean[size_t(dc ? CAVLC_DC_TOTAL_COEFF : CAVLC_BLOCK_TOTAL_COEFF)];
    const int levelWords = dc ? 8 : 16;
    for (int i = tc; i < levelWords; ++i) stale[size_t(i)] = 0xFFFF;  // -1
    // Two fresh writers, so neither the cell written by the first block nor its bit position can
    // affect the second.
    BlockWriter a, b;
    const std::string want = a.Write(c.kind, outer, 0, clean);
    EXPECT_EQ(b.Write(c.kind, outer, 0, stale), want);
    // The signs are right, not only alike: the block parses back.
    std::vector<uint8_t> bytes((want.size() + 7) / 8 + 1, 0);
    for (size_t i = 0; i < want.size(); ++i)
      if (want[i] == '1') bytes[i / 8] |= uint8_t(0x80 >> (i % 8));
    BitReader r(bytes.data(), bytes.size());
    std::vector<int> parsed;
    int parsedTc;
    // Comparing the two strings alone would pass if both had the same wrong signs; parsing checks
    // them against the input.
    ASSERT_TRUE(ParseResidualBlock(r, dc ? -2 : 0, int(c.coeffs.size()), &parsed, &parsedTc));
    EXPECT_EQ(parsed, c.coeffs);
  }
}

TEST(CavlcResidual, ChromaDc) {
  struct Case {
    const char* name;
    std::vector<int> coeffs;
  };
  const Case cases[] = {
      {"empty", {0, 0, 0, 0, 0, 0, 0, 0}},
      {"tc 8 writes no total_zeros", {3, -1, 1, 2, 1, -1, 1, 9}},
      {"one trailing one last", {0, 0, 0, 0, 0, 0, 0, -1}},
      {"sparse", {0, 7, 0, 0, -2, 0, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BlockWriter w;
    // The grid starts at 0, so a nonzero count stored by a DC block would show up in the
    // comparison below.
    const uint8_t gridBefore[80] = {};
    std::memcpy(w.t.fe->neighbourCoeffContext, gridBefore, 80);
    const std::string bits = w.Write(CAVLC_KIND_CHROMA_DC, 0, 1, MakeRecord(c.coeffs, true));
    std::vector<uint8_t> bytes((bits.size() + 7) / 8 + 1, 0);
    for (size_t i = 0; i < bits.size(); ++i)
      if (bits[i] == '1') bytes[i / 8] |= uint8_t(0x80 >> (i % 8));
    BitReader r(bytes.data(), bytes.size());
    std::vector<int> parsed;
    int tc;
    ASSERT_TRUE(ParseResidualBlock(r, -2, 8, &parsed, &tc));
    EXPECT_EQ(parsed, c.coeffs);
    EXPECT_EQ(r.position(), bits.size());
    EXPECT_EQ(0, std::memcmp(w.t.fe->neighbourCoeffContext, gridBefore, 80)) << "DC blocks touch no cell";
    // Chroma DC uses a fixed table and no neighbour, so the count made for the Cb block must equal
    // the bits written above for the Cr block.
    EXPECT_EQ(CountResidualBlockBitsCavlc(w.t.fe, CAVLC_KIND_CHROMA_DC, 0, 0, Capped(MakeRecord(c.coeffs, true), true).data()),
              int32_t(bits.size()));
  }
  EXPECT_EQ(CHROMA_DC_TOKEN_LENGTH[0][0][0], 1);
}

// Random blocks of every kind and neighbour context parse back exactly; the
// counter gives the written length whenever its class rule picks the
// writer's table (neighbours equal to the block's own count, or none).
TEST(CavlcResidual, RandomRoundTripAndCounter) {
  const uint32_t seed = 777;
  std::mt19937 rng(seed);
  for (int round = 0; round < 4000; ++round) {
    SCOPED_TRACE(testing::Message() << "seed " << seed << " round " << round);
    const uint32_t kind = rng() % 3;
    const int n = kind == CAVLC_KIND_LUMA ? 16 : kind == CAVLC_KIND_CHROMA_DC ? 8 : 15;
    std::vector<int> coeffs(size_t(n), 0);
    // A percentage from 0 to 100: 0 gives an empty block and 100 a full one, so the cases without
    // levels and without total_zeros both come up.
    const int density = int(rng() % 101);
    const int magnitudeClass = int(rng() % 6);
    for (int& v : coeffs) {
      if (int(rng() % 100) >= density) continue;
      int a;
      switch (magnitudeClass) {
        case 0: a = 1; break;
        case 1: a = 1 + int(rng() % 3); break;
        case 2: a = 1 + int(rng() % 20); break;
        case 3: a = 1 + int(rng() % 300); break;
        case 4: a = 1 + int(rng() % 5000); break;
        default: a = rng() % 4 ? 1 + int(rng() % 32768) : int(1 + rng() % 2); break;
      }
      v = rng() % 2 ? -a : a;
    }
    const std::vector<uint16_t> record = MakeRecord(coeffs, kind == CAVLC_KIND_CHROMA_DC);
    const int tc = record[size_t(kind == CAVLC_KIND_CHROMA_DC ? CAVLC_DC_TOTAL_COEFF : CAVLC_BLOCK_TOTAL_COEFF)];
    uint32_t outer = 0, inner = 0;
    if (kind == CAVLC_KIND_LUMA) {
      outer = rng() % 4;
      inner = rng() % 4;
    } else if (kind == CAVLC_KIND_CHROMA_AC) {
      const uint32_t k = rng() % 16;
      outer = 4 + k / 4;
      inner = k % 4;
    }
    BlockWriter w;
    int nC = -2;
    // The counter takes its table from the block's own count and the writer from the neighbours.
    // The lengths are compared only in rounds where the two must agree; the others test the writer
    // and the parser alone.
    const bool sameClass = rng() % 2;
    if (kind != CAVLC_KIND_CHROMA_DC) {
      const int cell = Cell(kind, outer, inner);
      uint8_t left = NA, above = NA;
      if (sameClass) {
        // Two neighbours of tc average to tc again: for 5, (5 + 5 + 1) >> 1 = 5. In the remaining
        // third of these rounds both stay unavailable, and writer and counter both use the table
        // of nC 0.
        if (rng() % 3) left = above = uint8_t(tc);  // nC = tc
      } else {
        left = rng() % 4 ? uint8_t(rng() % 17) : NA;
        above = rng() % 4 ? uint8_t(rng() % 17) : NA;
      }
      w.t.fe->neighbourCoeffContext[cell - 1] = left;
      w.t.fe->neighbourCoeffContext[cell - 8] = above;
      // Works out nC separately from the writer; a wrong choice in the writer makes the parser use
      // another table, and the round trip fails.
      nC = left != NA && above != NA ? (left + above + 1) >> 1 : left != NA ? left : above != NA ? above : 0;
    }
    PutBits(uint32_t(1 + rng() % 31), 0, w.t.fe->bitWriter);  // any alignment
    // Taken after the padding, so that its bits do not count towards the written length.
    const BitWriter before = *w.t.fe->bitWriter;
    const int32_t counted = CountResidualBlockBitsCavlc(w.t.fe, int32_t(kind), int32_t(outer), int32_t(inner),
                                                        Capped(record, kind == CAVLC_KIND_CHROMA_DC).data());
    WriteResidualBlockCavlc(w.t.fe, kind, outer, inner, record.data());
    const size_t written = BitPosition(*w.t.fe->bitWriter) - BitPosition(before);
    if (kind == CAVLC_KIND_CHROMA_DC || sameClass) {
      ASSERT_EQ(counted, int32_t(written));
    }

    BitWriter end = *w.t.fe->bitWriter;
    FlushBits(&end);
    BitReader r(w.t.sliceBuffer(), size_t(end.bytePos));
    // Skips the padding to reach the block's first bit.
    r.Bits(int(BitPosition(before)));
    std::vector<int> parsed;
    int parsedTc;
    ASSERT_TRUE(ParseResidualBlock(r, nC, n, &parsed, &parsedTc));
    ASSERT_EQ(parsed, coeffs);
    ASSERT_EQ(r.position() - BitPosition(before), written);
    if (kind != CAVLC_KIND_CHROMA_DC) {
      // The cell holds the full count of levels, which later blocks average into their own nC.
      ASSERT_EQ(w.t.fe->neighbourCoeffContext[Cell(kind, outer, inner)], tc);
    }
  }
}

// ---- Macroblock layer --------------------------------------------------------

struct MacroblockWriter {
  TestFrameEncoder t;
  // Nonzero start values, so that adding to the statistics can be told from overwriting them.
  uint32_t stats[2] = {100, 7};

  explicit MacroblockWriter(uint32_t mode = MODE_720P) : t(mode) {
    FrameEncoder* fe = t.fe;
    // The QP values fit together: the record before address 50 has qp 28, and 28 + 3 = 31. The
    // slice QP of 30 differs from both, so a test can see which predictor was taken.
    fe->mbAddr = 50;
    fe->sliceQp = 30;
    fe->prevMbQp = 28;
    fe->mbQp = 31;
    fe->mbQpDelta = 3;
    fe->currentMb.qp = 31;
    fe->currentMb.transform8x8Flag = 1;
    fe->mbInfo[49].qp = 28;
    for (auto& row : fe->lumaModeGrid)
      for (auto& v : row) v = -1;
    // Mode 2 is what is predicted when a neighbour is unavailable, so all four blocks are coded as
    // equal to their prediction with one bit each.
    SetOwnModes(2, 2, 2, 2);
    std::memset(fe->neighbourCoeffContext, NA, 80);
    // Must follow the fill with NA. The macroblock's own cells become 0 while the border around
    // them stays unavailable.
    ClearOwnCells();
    // A recognisable reconstruction for I_PCM.
    uint16_t* luma = LumaReconOrigin(fe);
    // Luma runs from 1 to 766 and chroma from 1023 down to 768, all different and within 10 bits,
    // so a swapped plane, row or sample changes the expected string.
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) luma[y * LUMA_RECON_STRIDE + x] = uint16_t((y * 16 + x) * 3 + 1);
    for (int i = 0; i < 256; ++i) fe->chromaPred[i] = uint16_t(1023 - i);
  }
  void SetOwnModes(int a, int b, int c, int d) {
    // Row 0 and column 0 of the grid hold the upper and left neighbours' modes; the four own 8x8
    // blocks are the 2x2 cells behind them.
    t.fe->lumaModeGrid[1][1] = int8_t(a);
    t.fe->lumaModeGrid[1][2] = int8_t(b);
    t.fe->lumaModeGrid[2][1] = int8_t(c);
    t.fe->lumaModeGrid[2][2] = int8_t(d);
  }
  void ClearOwnCells() {
    // Luma takes four columns from cell 8 on; chroma takes columns 0, 1, 4 and 5 from cell 48 on.
    for (int r = 0; r < 4; ++r) {
      for (int c = 0; c < 4; ++c) t.fe->neighbourCoeffContext[8 + 8 * r + c] = 0;
      for (int c : {0, 1, 4, 5}) t.fe->neighbourCoeffContext[48 + 8 * r + c] = 0;
    }
  }
  std::string Write(int32_t firstInSlice = 0) {
    const BitWriter before = *t.fe->bitWriter;
    WriteMacroblockCavlc(t.fe, stats, firstInSlice);
    return BitsSince(*t.fe->bitWriter, before);
  }
};

std::string PcmBits(const FrameEncoder* fe, bool fieldFlag, int startBit) {
  // Builds the expected I_PCM macroblock on its own: optional field flag, mb_type, zeros up to a
  // byte boundary, then the samples. The padding depends on where the macroblock starts: from bit
  // 13, the 9 bits of mb_type end at 22 and two zeros follow.
  std::string s = fieldFlag ? std::to_string(fe->currentMb.fieldMb & 1) : "";
  s += "000011010";  // ue(25)
  while ((startBit + s.size()) % 8) s += '0';
  auto put10 = [&s](uint32_t v) {
    for (int i = 9; i >= 0; --i) s += (v >> i & 1) ? '1' : '0';
  };
  const uint16_t* luma = fe->lumaRecon + LUMA_RECON_STRIDE + 8;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) put10(luma[y * LUMA_RECON_STRIDE + x]);
  for (int i = 0; i < 256; ++i) put10(fe->chromaPred[i]);
  return s;
}

TEST(CavlcMacroblock, HeaderVectors) {
  // The strings are mb_type 0 as 1, the 8x8 transform flag 1, then for each 8x8 block a 1 if its
  // mode is the predicted one or a 0 and three bits if not, and last the chroma mode as an
  // Exp-Golomb code. Only the top macroblock of an MBAFF pair has the field flag in front.
  struct Case {
    const char* name;
    uint32_t mode, mbAddr;
    int8_t grid[3][3];
    uint8_t chromaMode, fieldMb;
    std::string header;  // before coded_block_pattern
  };
  const int8_t U = -1;
  const Case cases[] = {
      {"modes equal their predictions, chroma 0", MODE_720P, 50, {{U, U, U}, {U, 2, 2}, {U, 2, 2}}, 0, 0, "11" "1111" "1"},
      {"MBAFF top: field flag first", MODE_1080_MBAFF, 50, {{U, U, U}, {U, 2, 2}, {U, 2, 2}}, 0, 1, "1" "11" "1111" "1"},
      {"MBAFF bottom: no field flag", MODE_1080_MBAFF, 51, {{U, U, U}, {U, 2, 2}, {U, 2, 2}}, 0, 1, "11" "1111" "1"},
      // Block 0: upper unavailable -> predicted 2 whatever the left holds;
      // mode 5 > 2 -> rem 4.
      {"upper unavailable predicts 2", MODE_720P, 50, {{U, U, U}, {0, 5, 2}, {U, 2, 2}}, 1, 0,
       "11" "0100" "1" "1" "1" "010"},
      // Block 0: min(left 7, upper 4) = 4, mode 3 < 4 -> rem 3. Block 1:
      // min(3, 8) = 3, mode 8 -> rem 7. Block 2: min(6, 3) = 3, mode 3 -> 1.
      // Block 3: min(3, 8) = 3, mode 0 -> rem 0.
      {"both neighbours", MODE_720P, 50, {{U, 4, 8}, {7, 3, 8}, {6, 3, 0}}, 3, 0,
       "11" "0011" "0111" "1" "0000" "00100"},
      {"chroma 2", MODE_720P, 50, {{U, 1, 1}, {1, 1, 1}, {1, 1, 1}}, 2, 0, "11" "1111" "011"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MacroblockWriter m(c.mode);
    m.t.fe->mbAddr = c.mbAddr;
    // The QP predictor is read from the record before the address, which for address 51 is not the
    // one the constructor filled in.
    m.t.fe->mbInfo[c.mbAddr - 1].qp = 28;
    std::memcpy(m.t.fe->lumaModeGrid, c.grid, 9);
    m.t.fe->currentMb.chromaPredMode = c.chromaMode;
    m.t.fe->currentMb.fieldMb = c.fieldMb;
    // No levels: cbp 0 writes 00100 and no mb_qp_delta.
    const std::string bits = m.Write();
    EXPECT_EQ(bits, c.header + "00100");
    EXPECT_EQ(m.stats[ENCODE_STATS_BITS], 100u + bits.size() + 1);
    EXPECT_EQ(m.stats[ENCODE_STATS_BINS], 7u);
    EXPECT_EQ(m.t.fe->currentMb.cbp, 0);
    // The constructor asked for QP 31 with a delta of 3. Without residual no delta is sent, so a
    // decoder stays at 28, and the record must say 28 too or the next delta would start from the
    // wrong value.
    EXPECT_EQ(m.t.fe->mbQpDelta, 0);
    EXPECT_EQ(m.t.fe->mbQp, 28);
    EXPECT_EQ(m.t.fe->currentMb.qp, 28) << "no mb_qp_delta: the predictor";
    EXPECT_EQ(m.t.fe->currentMb.mbType, MB_TYPE_I_NXN);
    EXPECT_EQ(m.t.fe->currentMb.lumaPredModes[0], uint8_t(c.grid[1][1]));
    EXPECT_EQ(m.t.fe->currentMb.lumaPredModes[3], uint8_t(c.grid[2][2]));
  }
}

TEST(CavlcMacroblock, ResidualOrderQpDeltaAndRecord) {
  MacroblockWriter m;
  FrameEncoder* fe = m.t.fe;
  // Does not match QP 31 over predictor 28, so the checks below show that the writer sends the
  // field as it stands and does not work it out again from the QPs.
  fe->mbQpDelta = -32;
  // Luma 8x8 blocks 1 and 3, chroma DC and one AC level (cbp 16 x 2 + 10).
  fe->lumaLevels[1][0] = 3;
  fe->lumaLevels[3][ZIGZAG_8X8_FRAME[5]] = -1;  // part 1 of block 3
  fe->chromaDcLevels[9] = 2;
  fe->chromaAcLevels[13][ZIGZAG_4X4_FRAME[3]] = 1;
  const std::string bits = m.Write();
  EXPECT_EQ(fe->currentMb.cbp, 42);
  EXPECT_EQ(fe->mbQpDelta, -32) << "kept when sent";
  EXPECT_EQ(fe->currentMb.qp, 31);

  // bytePos does not cover the bits still pending in the writer; the four extra bytes let the
  // reader reach the end of the macroblock.
  BitReader r(fe->bitWriter->buffer, size_t(fe->bitWriter->bytePos) + 4);
  r.Bits(7);                                // header of grid-predicted modes, chroma 0
  EXPECT_EQ(r.Ue(), 27u);                   // codeNum of cbp 42 (Table 9-4)
  EXPECT_EQ(r.Se(), -32);                   // mb_qp_delta
  // Residual in order: block 1 parts 0..3, block 3 parts 0..3, Cb DC, Cr DC,
  // AC blocks 0..15, with nC from the cells filled so far.
  auto expectBlock = [&](int nC, int maxNumCoeff, const std::vector<int>& expected) {
    // A failed ASSERT leaves only this lambda, not the test, so the first mismatch may be followed
    // by more from the blocks after it.
    std::vector<int> parsed;
    int tc;
    ASSERT_TRUE(ParseResidualBlock(r, nC, maxNumCoeff, &parsed, &tc));
    EXPECT_EQ(parsed, expected);
  };
  std::vector<int> none16(16, 0), none15(15, 0), none8(8, 0);
  std::vector<int> b1p0 = none16;
  b1p0[0] = 3;
  expectBlock(0, 16, b1p0);   // block 1 part 0: cell 10, left cell 9 (0), above 2 (NA)
  expectBlock(1, 16, none16); // part 1: cell 11, left 10 (1), above 3 (NA)
  expectBlock(1, 16, none16); // part 2: cell 18, left 17 (0), above 10 (1) -> 1
  // Part 3 is cell 19, with left 18 (0) and above 11 (0): the 1 of part 0 no longer reaches it.
  expectBlock(0, 16, none16);
  std::vector<int> b3p1 = none16;
  b3p1[1] = -1;               // scan position 5 is position 1 of part 1
  expectBlock(0, 16, none16);
  expectBlock(0, 16, b3p1);
  expectBlock(0, 16, none16); // part 2: cell 34, left 33 (0), above 26 (0)
  expectBlock(1, 16, none16); // part 3: cell 35, left 34 (0), above 27 (1)
  std::vector<int> crDc = none8;
  crDc[2] = 2;                // raster 1 is scan 2
  expectBlock(-2, 8, none8);
  expectBlock(-2, 8, crDc);
  for (int k = 0; k < 16; ++k) {
    std::vector<int> ac = none15;
    if (k == 13) ac[2] = 1;   // scan position 3 is AC position 2
    const int expectedNc = k == 15 ? 1 : 0;  // block 15: above is block 13 (1), left block 14 (0)
    expectBlock(expectedNc, 15, ac);
  }
  EXPECT_EQ(r.position(), bits.size());

  // coeffContext: the own cells in raster order.
  EXPECT_EQ(fe->currentMb.coeffContext[2], 1);   // luma 4x4 (x 2, y 0): block 1 part 0
  EXPECT_EQ(fe->currentMb.coeffContext[4 * 2 + 3], 1);  // block 3 part 1: (x 3, y 2)
  EXPECT_EQ(fe->currentMb.coeffContext[24 + 5], 1);     // Cr block 5 (k = 13)
  int sum = 0;
  // One for each of the three blocks with a level; the chroma DC level has no cell and must not
  // appear in the sum.
  for (int i = 0; i < 32; ++i) sum += fe->currentMb.coeffContext[i];
  EXPECT_EQ(sum, 3);
}

// Builds macroblocks of a chosen size: `big` luma 4x4 parts full of large
// levels, `medium` such levels in the next part, `units` chroma AC blocks
// holding one level 2, `flips` of them negated (each negation adds exactly
// one bit: that level is coded as the prefix 1 plus the sign bit).
struct SizedMacroblock {
  int big, medium, units, flips;
  void Apply(FrameEncoder* fe) const {
    std::memset(fe->lumaLevels, 0, sizeof fe->lumaLevels);
    std::memset(fe->chromaAcLevels, 0, sizeof fe->chromaAcLevels);
    std::memset(fe->chromaDcLevels, 0, sizeof fe->chromaDcLevels);
    // Running up to and including big gives the next part its medium levels: big 2, medium 5 fills
    // parts 0 and 1 and puts five levels into part 2. The second condition keeps big 16 from going
    // past the last part.
    for (int p = 0; p <= big && p < 16; ++p) {
      const int b = p / 4, i = p % 4;
      // Part i of an 8x8 block owns every fourth scan position from i on, so 4 * k + i is its k-th
      // coefficient.
      for (int k = 0; k < (p < big ? 16 : medium); ++k) fe->lumaLevels[b][ZIGZAG_8X8_FRAME[4 * k + i]] = int16_t(3000 + 17 * k);
    }
    for (int u = 0; u < units; ++u) fe->chromaAcLevels[u][ZIGZAG_4X4_FRAME[1]] = int16_t(u < flips ? -2 : 2);
  }
};

// Searches for a configuration with a free unit left whose size, by
// `measure` (-1 above the threshold), is `target`.
template <typename Measure>
SizedMacroblock FindSized(int32_t target, Measure measure) {
  for (int big = 0; big < 16; ++big) {
    for (int medium = 0; medium < 16; ++medium) {
      const int32_t base = measure(SizedMacroblock{big, medium, 0, 0});
      // Skips a base too small for sixteen units of up to 12 bits to reach the target: for 4710
      // everything below 4518. A negative size is already above the threshold.
      if (base < 0 || base + 16 * 12 < target) continue;
      for (int units = 1; units <= 16; ++units) {
        const int32_t plain = measure(SizedMacroblock{big, medium, units, 0});
        // Further units only add bits, so once the size is past the target a larger count cannot
        // help.
        if (plain < 0 || plain > target) break;
        // Allows at most units - 1 negations, because the caller needs one positive unit left to
        // go up by exactly one bit. With a plain size of 4705 and a target of 4710 it takes 5
        // negations and therefore at least 6 units.
        if (plain + units - 1 < target) continue;
        // Each negation is expected to add one bit, but the result is measured again before it is
        // accepted.
        SizedMacroblock s{big, medium, units, target - plain};
        if (measure(s) == target) return s;
      }
    }
  }
  // A negative big means that nothing was found; callers must test it before they apply the
  // configuration.
  return SizedMacroblock{-1, 0, 0, 0};
}

TEST(CavlcMacroblock, PcmThresholdIsExact) {
  // Measures through the real writer with a fresh fixture each time, taking off the 100 it starts
  // from and the 1 the statistics add to each macroblock. A fallback has no coded size to report,
  // hence -1.
  const SizedMacroblock found = FindSized(int32_t(PCM_THRESHOLD_CAVLC), [](const SizedMacroblock& s) {
    MacroblockWriter m;
    s.Apply(m.t.fe);
    m.Write();
    return m.t.fe->currentMb.mbType == MB_TYPE_I_NXN ? int32_t(m.stats[0] - 100 - 1) : -1;
  });
  ASSERT_GE(found.big, 0) << "no 4710-bit macroblock in the search space";
  {
    SCOPED_TRACE("4710 bits stay as coded");
    MacroblockWriter m;
    found.Apply(m.t.fe);
    const std::string bits = m.Write();
    EXPECT_EQ(bits.size(), 4710u);
    EXPECT_EQ(m.t.fe->currentMb.mbType, MB_TYPE_I_NXN);
    EXPECT_EQ(m.stats[0], 100u + 4711);
  }
  for (int32_t firstInSlice : {0, 1}) {
    SCOPED_TRACE(firstInSlice ? "4711 bits fall back to I_PCM, first in slice" : "4711 bits fall back to I_PCM");
    MacroblockWriter m;
    SizedMacroblock s = found;
    // Uses the unit that the search left positive, so the macroblock is one bit over the threshold
    // and otherwise the same.
    ++s.flips;
    s.Apply(m.t.fe);
    PutBits(13, 0x1ABC, m.t.fe->bitWriter);  // the macroblock starts mid-byte
    const int startBit = 13;
    // These modes differ from what an I_PCM record must hold, so the checks for 0 and 2 below
    // prove that the fallback resets them.
    m.t.fe->currentMb.chromaPredMode = 3;
    m.t.fe->lumaModeGrid[1][1] = 7;
    const std::string bits = m.Write(firstInSlice);
    const FrameEncoder* fe = m.t.fe;
    EXPECT_EQ(bits, PcmBits(fe, false, startBit));
    // The 512 samples of 10 bits make 5120, and the usual 1 is added. The mb_type code and the
    // alignment zeros are written but not counted.
    EXPECT_EQ(m.stats[0], 100u + 5121);
    EXPECT_EQ(m.stats[1], 7u);
    EXPECT_EQ(fe->currentMb.mbType, MB_TYPE_I_PCM);
    const int q = firstInSlice ? 30 : 28;  // sliceQp, or the previous record's qp
    EXPECT_EQ(fe->prevMbQp, q);
    EXPECT_EQ(fe->currentMb.qp, q);
    EXPECT_EQ(fe->mbQpDelta, 0);
    EXPECT_EQ(fe->currentMb.cbp, 0);
    EXPECT_EQ(fe->currentMb.chromaPredMode, 0);
    EXPECT_EQ(fe->currentMb.transform8x8Flag, 0);
    for (int b = 0; b < 4; ++b) EXPECT_EQ(fe->currentMb.lumaPredModes[b], 2);
    EXPECT_EQ(fe->lumaModeGrid[1][1], 2);
    EXPECT_EQ(fe->lumaModeGrid[2][2], 2);
    // I_PCM counts as 16 coefficients in every block, which steers the nC of its neighbours, so
    // counts left over from the abandoned coding must not survive.
    for (int i = 0; i < 32; ++i) EXPECT_EQ(fe->currentMb.coeffContext[i], 16) << i;
  }
}

TEST(CavlcMacroblock, PcmInMbaffPairs) {
  for (uint32_t addr : {50u, 51u}) {
    SCOPED_TRACE(addr % 2 ? "bottom macroblock: no field flag" : "top macroblock: field flag");
    MacroblockWriter m(MODE_1080_MBAFF);
    m.t.fe->mbAddr = addr;
    m.t.fe->mbInfo[addr - 1].qp = 28;
    m.t.fe->currentMb.fieldMb = 1;
    SizedMacroblock{16, 0, 16, 0}.Apply(m.t.fe);
    const std::string bits = m.Write();
    EXPECT_EQ(m.t.fe->currentMb.mbType, MB_TYPE_I_PCM);
    EXPECT_EQ(bits, PcmBits(m.t.fe, addr % 2 == 0, 0));
  }
}

TEST(CavlcMacroblock, RoomLeftInTheAccessUnitChangesNothing) {
  // A slice already longer than the room left is coded all the same (the
  // slice layer fails it at its end): bits, record and statistics as with
  // room to spare.
  for (const SizedMacroblock sized : {SizedMacroblock{16, 0, 16, 0}, SizedMacroblock{2, 5, 4, 1}}) {
    const bool pcm = sized.big == 16;
    SCOPED_TRACE(pcm ? "I_PCM" : "coded");
    std::string bits[2];
    MbInfo record[2];
    uint32_t stats[2];
    for (int past = 0; past < 2; ++past) {
      MacroblockWriter m;
      // The second pass leaves 6 bytes in the access unit while the slice already stands at byte
      // 1000. Both passes start at that same byte, so their alignment and their bits can be
      // compared directly.
      m.t.fe->outPos = past ? m.t.fe->auSize - 6 : 0;
      m.t.fe->bitWriter->bytePos = 1000;
      sized.Apply(m.t.fe);
      bits[past] = m.Write();
      record[past] = m.t.fe->currentMb;
      stats[past] = m.stats[0];
      EXPECT_EQ(m.t.fe->status, 0u);
    }
    EXPECT_EQ(bits[1], bits[0]);
    EXPECT_EQ(record[0].mbType, pcm ? MB_TYPE_I_PCM : MB_TYPE_I_NXN);
    // Compares the whole record bytewise, so a field that depended on the room left would show
    // even if no check names it.
    EXPECT_EQ(0, std::memcmp(&record[1], &record[0], sizeof record[0]));
    EXPECT_EQ(stats[1], stats[0]);
  }
}

TEST(CavlcMacroblock, WorstCaseStaysWithinTheBound) {
  // Every coefficient at the int16 extremes: the bytes stored before the
  // fallback stay below CAVLC_MACROBLOCK_MAX_BYTES.
  MacroblockWriter m;
  FrameEncoder* fe = m.t.fe;
  for (auto& b : fe->lumaLevels)
    for (auto& v : b) v = -32768;
  for (auto& b : fe->chromaAcLevels)
    for (auto& v : b) v = -32768;
  for (auto& v : fe->chromaDcLevels) v = 32767;
  // Also makes the delta code long: -32 is code number 64, which takes 13 bits.
  fe->mbQpDelta = -32;
  // The pattern reaches 64 bytes past the bound, so that a store beyond it is seen by the scan
  // below and not missed at its edge.
  std::memset(fe->bitWriter->buffer, 0xEE, CAVLC_MACROBLOCK_MAX_BYTES + 64);
  m.Write();
  EXPECT_EQ(fe->currentMb.mbType, MB_TYPE_I_PCM);
  int last = 0;
  for (int i = 0; i < CAVLC_MACROBLOCK_MAX_BYTES + 64; ++i)
    if (fe->bitWriter->buffer[i] != 0xEE) last = i;
  EXPECT_LT(last, CAVLC_MACROBLOCK_MAX_BYTES);
  // The I_PCM samples take only 640 bytes, so changed bytes this far out can come only from the
  // coding that was tried first.
  EXPECT_GT(last, 2000) << "the trial coding did run";
}

// ---- Estimator -----------------------------------------------------------------

int32_t CountMacroblock(FrameEncoder* fe) {
  alignas(16) CavlcBlockInfo luma[16], ac[16];
  alignas(16) CavlcChromaDcInfo dc[2];
  int32_t sum = 0;
  // Adds up the same blocks as the estimator but without its threshold, so sizes above 4710 can be
  // seen. Only 8x8 blocks with their mask bit set are counted; chroma 1 adds both DC blocks and
  // chroma 2 the sixteen AC blocks as well.
  const int32_t mask = PrepareCavlcLuma8x8Analysis(fe, luma);
  for (int b = 0; b < 4; ++b)
    if (mask >> b & 1)
      for (int i = 0; i < 4; ++i) sum += CountResidualBlockBitsCavlc(fe, 0, b, i, luma[4 * b + i]);
  const int32_t chroma = PrepareCavlcChroma422Analysis(fe, ac, dc);
  if (chroma >= 1) sum += CountResidualBlockBitsCavlc(fe, 1, 0, 0, dc[0]) + CountResidualBlockBitsCavlc(fe, 1, 0, 1, dc[1]);
  if (chroma == 2)
    for (int k = 0; k < 16; ++k) sum += CountResidualBlockBitsCavlc(fe, 2, 4 + k / 4, k % 4, ac[k]);
  return sum;
}

TEST(CavlcEstimator, ThresholdAndTargets) {
  TestFrameEncoder t(MODE_720P);
  FrameEncoder* fe = t.fe;
  std::memset(fe->neighbourCoeffContext, 0, 80);  // analysis grid: neighbours available, no counts
  const SizedMacroblock found = FindSized(4710, [fe](const SizedMacroblock& s) {
    s.Apply(fe);
    return CountMacroblock(fe);
  });
  ASSERT_GE(found.big, 0);
  struct Case {
    int extraFlips;
    int32_t expected;
  };
  for (const Case c : {Case{0, 4710}, Case{1, 5120}}) {
    SCOPED_TRACE(c.expected);
    SizedMacroblock s = found;
    s.flips += c.extraFlips;
    s.Apply(fe);
    int32_t periodBits[32] = {};
    // A start value in the period entry shows that the estimate is added to what is there.
    periodBits[4] = 11;
    // Period 5 goes to entry 4, since periods count from 1, and grid index 7 to entry 20 + 7 = 27.
    // One estimate is added to both, and all other entries must stay 0.
    EstimateMacroblockBitsCavlc(fe, 7, 5, periodBits);
    EXPECT_EQ(periodBits[4], 11 + c.expected);
    EXPECT_EQ(periodBits[27], c.expected);
    for (int i = 0; i < 32; ++i) {
      if (i == 4 || i == 27) continue;
      EXPECT_EQ(periodBits[i], 0) << i;
    }
  }
  {
    SCOPED_TRACE("an empty macroblock adds 0; the grid is not written");
    std::memset(fe->lumaLevels, 0, sizeof fe->lumaLevels);
    std::memset(fe->chromaAcLevels, 0, sizeof fe->chromaAcLevels);
    std::memset(fe->chromaDcLevels, 0, sizeof fe->chromaDcLevels);
    fe->lumaLevels[2][0] = 1;
    int32_t periodBits[32] = {};
    uint8_t grid[80];
    std::memcpy(grid, fe->neighbourCoeffContext, 80);
    EstimateMacroblockBitsCavlc(fe, 0, 1, periodBits);
    EXPECT_EQ(periodBits[0], periodBits[20]);
    EXPECT_EQ(periodBits[0], 2 + 1 + 1 + 3);  // part 0: token 01 + sign + total_zeros 1; parts 1..3: 1 each
    EXPECT_EQ(0, std::memcmp(grid, fe->neighbourCoeffContext, 80));
  }
}

TEST(CavlcEstimator, ClassFollowsOwnCountWhenANeighbourExists) {
  // tc 5 under the analysis grid: left available -> class 2 (4 <= tc < 8);
  // neither available -> class 0.
  std::vector<int> coeffs(16, 0);
  for (int i = 0; i < 5; ++i) coeffs[size_t(i)] = 9;
  const std::vector<uint16_t> record = Capped(MakeRecord(coeffs, false), false);
  TestFrameEncoder t(MODE_720P);
  std::memset(t.fe->neighbourCoeffContext, NA, 80);
  const int32_t none = CountResidualBlockBitsCavlc(t.fe, 0, 0, 0, record.data());
  // A left neighbour with no coefficients would give the writer nC 0. For the counter it only
  // matters that the neighbour exists: the class then comes from the block's own count of 5.
  t.fe->neighbourCoeffContext[7] = 0;
  const int32_t left = CountResidualBlockBitsCavlc(t.fe, 0, 0, 0, record.data());
  // Levels, zeros and runs cost the same in both counts and cancel out, leaving the difference of
  // the two tokens. Levels of 9 give no trailing ones, hence row 0 in both tables.
  EXPECT_EQ(none - left, COEFF_TOKEN_NC0[0][5].length - COEFF_TOKEN_NC4[0][5].length);
}

}  // namespace
}  // namespace sorvel
