/*
 * Checks the quantiser's constant tables: the multiplier and scale pairs, the rounding offsets,
 * the QP division tables and the chroma QP mapping. Expected values come from the models in the
 * support headers or from literal numbers. The pair tables are checked from two sides, once
 * against each family's own scaling lists and once against the lists parsed back out of the
 * parameter sets an opened encoder returns for each format mode. The tables are addressed
 * column-first, as 4 * x + y or 8 * x + y, while the model's scale arrays are indexed [y][x], so
 * each comparison swaps the two.
 */
#include "transform/quant_tables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "encoder/format_modes.h"
#include "sorvel.h"
#include "support/h264_decoder.h"
#include "support/h264_residual.h"
#include "support/trial_quant_model.h"

namespace sorvel {
namespace {

using sorvel_test::LevelScales;
using sorvel_test::QUANT_FAMILIES;
using sorvel_test::QuantFamily;

// H.264 norm factors for QP % 6 == 0, one per position class. ModelClass8x8 picks the class, so
// its numbering has to match the order here.
const uint32_t NORM_ADJUST_8X8_M0[6] = {20, 18, 32, 19, 25, 24};

// Weight of column x, row y from a transmitted list.
int Weight4(const uint8_t* list, int x, int y) {
  for (int k = 0; k < 16; ++k)
    if (sorvel_test::ZIGZAG_4X4[k][0] == x && sorvel_test::ZIGZAG_4X4[k][1] == y) return list[k];
  // Reached only when (x, y) lies outside the block, since the zig-zag scan visits each position
  // once.
  return -1;
}
int Weight8(const uint8_t* list, int x, int y) {
  for (int k = 0; k < 64; ++k)
    if (sorvel_test::ZIGZAG_8X8[k][0] == x && sorvel_test::ZIGZAG_8X8[k][1] == y) return list[k];
  return -1;
}

TEST(QuantTablePairs, WorkedExample1280Row0Position10) {
  const uint32_t* t4 = GetQuantTablePair(QUANT_TABLES_1280_422);
  const int i = 4 * 1 + 0;  // (x, y) = (1, 0)
  EXPECT_EQ(t4[i], 6145u);
  // The scale half starts 16 words after the multipliers. H.264's norm factor here is 13, so 273 =
  // 13 x 21 and the list weight is 21.
  EXPECT_EQ(t4[16 + i], 273u);
}

// Every entry of every pair from the lists: LS equals the standard's
// LevelScale, MF = floor(MF_flat x 16 / w).
TEST(QuantTablePairs, EveryEntryFollowsTheFamilyScalingLists) {
  for (const QuantFamily& f : QUANT_FAMILIES) {
    SCOPED_TRACE(f.name);
    const LevelScales s = sorvel_test::MakeLevelScales(f.list4x4, f.list8x8);
    const uint32_t* t4 = GetQuantTablePair(f.pair);
    // The 8x8 part follows the 4x4 part directly in one array of 32-bit words, so a single pointer
    // reaches both.
    const uint32_t* t8 = t4 + QUANT_TABLE_4X4_WORDS;
    // Mismatches are counted rather than asserted one by one, so a shifted table gives one failure
    // per family instead of hundreds.
    int mismatches = 0;
    for (int m = 0; m < 6; ++m) {
      for (int x = 0; x < 4; ++x)
        for (int y = 0; y < 4; ++y) {
          const int i = 4 * x + y;
          // The multiplication by 16 comes before the integer division, so only the final quotient
          // is floored. A weight of 16 leaves the flat multiplier unchanged.
          const uint32_t mf = sorvel_test::ModelFlatMultiplier4x4(m, x, y) * 16 / Weight4(f.list4x4, x, y);
          // Each remainder m owns 32 words, 16 multipliers followed by 16 scales. The 8x8 part
          // below uses the same scheme with 64 + 64 words.
          mismatches += t4[32 * m + i] != mf;
          mismatches += t4[32 * m + 16 + i] != uint32_t(s.ls4[m][y][x]);
        }
      for (int x = 0; x < 8; ++x)
        for (int y = 0; y < 8; ++y) {
          const int i = 8 * x + y;
          const uint32_t mf = sorvel_test::ModelFlatMultiplier8x8(m, x, y) * 16 / Weight8(f.list8x8, x, y);
          mismatches += t8[128 * m + i] != mf;
          mismatches += t8[128 * m + 64 + i] != uint32_t(s.ls8[m][y][x]);
        }
    }
    EXPECT_EQ(mismatches, 0);
    // The SIMD builds multiply |c| by MF in signed 16-bit lanes.
    for (int m = 0; m < 6; ++m) {
      // Only the multiplier halves are bounded: 32767 is the largest value a signed 16-bit lane
      // can hold. The scale halves are not checked here.
      for (int i = 0; i < 16; ++i) EXPECT_LT(t4[32 * m + i], 32768u);
      for (int i = 0; i < 64; ++i) EXPECT_LT(t8[128 * m + i], 32768u);
    }
  }
}

// Only the interlaced 8x8 lists are asymmetric, so these positions are the
// ones where a transposed placement shows.
TEST(QuantTablePairs, InterlacedListsKeepHorizontalFrequencyInColumns) {
  struct Case {
    QuantTablePairId pair;
    int x, y;
    uint32_t weight;
  };
  const Case cases[] = {
      {QUANT_TABLES_1920_422_MBAFF, 1, 0, 19},  // list entry 1
      {QUANT_TABLES_1920_422_MBAFF, 0, 1, 18},  // list entry 2
      {QUANT_TABLES_1920_422_MBAFF, 7, 0, 42},  // entry 28
      {QUANT_TABLES_1920_422_MBAFF, 0, 7, 22},  // entry 35
      {QUANT_TABLES_1440_420_MBAFF, 4, 0, 27},  // entry 14
      {QUANT_TABLES_1440_420_MBAFF, 0, 4, 24},  // entry 10
      {QUANT_TABLES_1440_420_MBAFF, 7, 0, 87},  // entry 28
      {QUANT_TABLES_1440_420_MBAFF, 0, 7, 30},  // entry 35
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "pair " << c.pair << " x " << c.x << " y " << c.y);
    // No 128 * m term is added below, so just the block for remainder 0 is read, which is the row
    // NORM_ADJUST_8X8_M0 covers.
    const uint32_t* t8 = GetQuantTablePair(c.pair) + QUANT_TABLE_4X4_WORDS;
    const int i = 8 * c.x + c.y;
    const uint32_t norm = NORM_ADJUST_8X8_M0[sorvel_test::ModelClass8x8(c.x, c.y)];
    // For the 1440 list, (4, 0) and (0, 4) share norm factor 20 but have weights 27 and 24, giving
    // 540 and 480. A transposed table would swap the two and fail both cases.
    EXPECT_EQ(t8[64 + i], norm * c.weight);
    EXPECT_EQ(t8[i], sorvel_test::ModelFlatMultiplier8x8(0, c.x, c.y) * 16 / c.weight);
  }
}

TEST(QuantTablePairs, ProgressiveListsAreSymmetricAnd960EqualsThe1440Pair) {
  for (const QuantFamily& f : QUANT_FAMILIES) {
    const bool interlaced =
        f.pair == QUANT_TABLES_1440_420_MBAFF || f.pair == QUANT_TABLES_1920_422_MBAFF;
    bool symmetric = true;
    for (int x = 0; x < 8; ++x)
      for (int y = 0; y < 8; ++y) symmetric &= Weight8(f.list8x8, x, y) == Weight8(f.list8x8, y, x);
    // The check works in both directions: a progressive list must be symmetric and an interlaced
    // one must not be, otherwise the orientation test above would prove nothing.
    EXPECT_EQ(symmetric, !interlaced) << f.name;
  }
  // Compares content, not pointers, so the two ids may share storage or hold separate copies. The
  // factor 4 turns words into bytes.
  EXPECT_EQ(0, std::memcmp(GetQuantTablePair(QUANT_TABLES_960_420),
                           GetQuantTablePair(QUANT_TABLES_1440_420_PROGRESSIVE),
                           4 * (QUANT_TABLE_4X4_WORDS + QUANT_TABLE_8X8_WORDS)));
}

// ---- The stored parameter sets carry the lists the tables are built from ----

struct Rbsp {
  std::vector<uint8_t> bytes;
  size_t bit = 0;
  // Reads n bits, most significant first. Past the end of the data it yields zeros and still
  // advances the position, so a truncated set parses as zeros instead of reading out of bounds.
  uint32_t Bits(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i, ++bit)
      v = (v << 1) | (bit / 8 < bytes.size() ? (bytes[bit / 8] >> (7 - bit % 8)) & 1 : 0);
    return v;
  }
  // Unsigned Exp-Golomb: the loop also consumes the 1 that ends the zero run. Bits 00101 give
  // zeros = 2, then 3 + 1 = 4.
  uint32_t Ue() {
    int zeros = 0;
    while (Bits(1) == 0 && zeros < 32) ++zeros;
    return (1u << zeros) - 1 + Bits(zeros);
  }
  int32_t Se() {
    const uint32_t k = Ue();
    // Odd codes map to positive values and even ones to zero or negative: 3 becomes 2 and 4
    // becomes -2.
    return k & 1 ? int32_t((k + 1) / 2) : -int32_t(k / 2);
  }
};

// The SPS NAL unit of an Annex B block, emulation prevention removed.
Rbsp FindSps(const uint8_t* block, size_t size) {
  for (size_t i = 0; i + 3 < size; ++i) {
    // The mask drops the NAL header's reference bits and keeps the unit type, where 7 is an SPS. A
    // four-byte start code matches too, one position later.
    if (block[i] == 0 && block[i + 1] == 0 && block[i + 2] == 1 && (block[i + 3] & 31) == 7) {
      Rbsp r;
      int zeros = 0;
      for (size_t j = i + 4; j < size; ++j) {
        // A 3 after two zeros is an inserted byte, not payload. The zero count restarts, because
        // the bytes after it begin a new run.
        if (zeros >= 2 && block[j] == 3) {
          zeros = 0;
          continue;
        }
        if (zeros >= 2 && block[j] <= 1) break;  // next start code
        zeros = block[j] == 0 ? zeros + 1 : 0;
        r.bytes.push_back(block[j]);
      }
      return r;
    }
  }
  // With no SPS found, the empty result reads as profile 0, which ParseScalingLists rejects with
  // an error.
  return Rbsp();
}

// Default_4x4_Intra and Default_8x8_Intra (Table 7-3, 7-4), zig-zag order.
const uint8_t DEFAULT_4X4_INTRA[16] = {6,  13, 13, 20, 20, 20, 28, 28,
                                       28, 28, 32, 32, 32, 37, 37, 42};
const uint8_t DEFAULT_8X8_INTRA[64] = {
    6,  10, 10, 13, 11, 13, 16, 16, 16, 16, 18, 18, 18, 18, 18, 23, 23, 23, 23, 23, 23, 25,
    25, 25, 25, 25, 25, 25, 27, 27, 27, 27, 27, 27, 27, 27, 29, 29, 29, 29, 29, 29, 29, 31,
    31, 31, 31, 31, 31, 33, 33, 33, 33, 33, 36, 36, 36, 36, 38, 38, 38, 40, 40, 42};

// 7.3.2.1.1.1 with fall-back rule A for the lists the encoder uses.
bool ParseScalingLists(Rbsp& r, uint8_t list4x4[6][16], uint8_t list8x8[2][64],
                       std::string* error) {
  const uint32_t profile = r.Bits(8);
  // Skips the constraint flags and the level, then the parameter set id. The fields are
  // positional, so each one must be consumed even though its value is unused.
  r.Bits(16);
  r.Ue();
  if (profile != 110 && profile != 122) {
    *error = "profile " + std::to_string(profile);
    return false;
  }
  // Chroma format 3 carries one extra flag. The next three reads step over the two bit depths and
  // the transform bypass flag to reach the scaling matrix flag.
  if (r.Ue() == 3) r.Bits(1);
  r.Ue();
  r.Ue();
  r.Bits(1);
  if (!r.Bits(1)) {
    *error = "no seq_scaling_matrix";
    return false;
  }
  for (int i = 0; i < 8; ++i) {
    const int n = i < 6 ? 16 : 64;
    uint8_t* list = i < 6 ? list4x4[i] : list8x8[i - 6];
    const uint8_t* fallback = i == 0   ? DEFAULT_4X4_INTRA
                              : i < 6  ? list4x4[i - 1]  // only 1 and 2 are Intra; enough here
                              : i == 6 ? DEFAULT_8X8_INTRA
                                       : list8x8[0];
    // A clear flag means the list was not sent, so it is copied from its fallback. Lists are
    // parsed in order, so the earlier list being copied is already complete.
    if (!r.Bits(1)) {
      std::memcpy(list, fallback, n);
      continue;
    }
    int last = 8, next = 8;
    for (int j = 0; j < n; ++j) {
      if (next != 0) {
        // Entries are coded as differences from the previous one, starting at 8: a first delta of
        // -2 gives 6, and a following 7 gives 13. Adding 256 keeps the remainder non-negative for
        // deltas down to -128.
        next = (last + r.Se() + 256) % 256;
        // A zero at the very first entry, from a delta of -8, selects the default list instead of
        // ending the list.
        if (j == 0 && next == 0) {
          std::memcpy(list, i < 6 ? DEFAULT_4X4_INTRA : DEFAULT_8X8_INTRA, n);
          break;
        }
      }
      // Once next is 0 no further deltas are read, and the last value fills the remaining entries.
      list[j] = uint8_t(next == 0 ? last : next);
      last = list[j];
    }
  }
  return true;
}

TEST(QuantTablePairs, EveryModeTablesMatchItsStoredScalingListsAndChromaOffset) {
  for (const FormatModeRow& row : FORMAT_MODE_TABLE) {
    SCOPED_TRACE(testing::Message() << "mode " << row.code);
    EncoderHandle* h = SorvelOpenEncoder(row.code);
    ASSERT_NE(h, nullptr);
    uint8_t block[SORVEL_PARAMETER_SET_BLOCK_SIZE];
    ASSERT_EQ(SorvelGetParameterSet(h, block), 0);
    SorvelCloseEncoder(h);

    Rbsp sps = FindSps(block, 256);
    uint8_t l4[6][16], l8[2][64];
    std::string error;
    ASSERT_TRUE(ParseScalingLists(sps, l4, l8, &error)) << error;
    // The expected scales are built from list 1 alone, so list 2 must be identical for one 4x4
    // table to serve both chroma planes.
    EXPECT_EQ(0, std::memcmp(l4[1], l4[2], 16)) << "Cb and Cr lists differ";

    const LevelScales s = sorvel_test::MakeLevelScales(l4[1], l8[0]);
    const uint32_t* t4 = GetQuantTablePair(row.quantPair);
    const uint32_t* t8 = t4 + QUANT_TABLE_4X4_WORDS;
    int mismatches = 0;
    for (int m = 0; m < 6; ++m) {
      for (int x = 0; x < 4; ++x)
        for (int y = 0; y < 4; ++y)
          mismatches += t4[32 * m + 16 + 4 * x + y] != uint32_t(s.ls4[m][y][x]);
      for (int x = 0; x < 8; ++x)
        for (int y = 0; y < 8; ++y)
          mismatches += t8[128 * m + 64 + 8 * x + y] != uint32_t(s.ls8[m][y][x]);
    }
    EXPECT_EQ(mismatches, 0);

    std::vector<uint8_t> ps(block, block + sizeof block);
    const sorvel_test::ParsedParameterSets p = sorvel_test::ParseParameterSets(ps);
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.chromaQpIndexOffset, ChromaQpIndexOffset(row.chromaFormatIdc, row.codedHeight));
    // ChromaQpIndexOffset returns one value for both chroma planes, so the stored second offset
    // has to equal the first.
    EXPECT_EQ(p.secondChromaQpIndexOffset, p.chromaQpIndexOffset);
  }
}

// ---- Rounding offsets ----

struct OffsetSet {
  const char* name;
  const uint32_t* table4x4;
  const uint32_t* table8x8;
  const uint32_t* lastTry4x4;
  const uint32_t* lastTry8x8;
  bool mbaff;
};
const OffsetSet OFFSET_SETS[] = {
    {"progressive", QUANT_OFFSETS_4X4_PROGRESSIVE, QUANT_OFFSETS_8X8_PROGRESSIVE,
     QUANT_OFFSETS_4X4_PROGRESSIVE_LAST_TRY, QUANT_OFFSETS_8X8_PROGRESSIVE_LAST_TRY, false},
    {"mbaff", QUANT_OFFSETS_4X4_MBAFF, QUANT_OFFSETS_8X8_MBAFF, QUANT_OFFSETS_4X4_MBAFF_LAST_TRY,
     QUANT_OFFSETS_8X8_MBAFF_LAST_TRY, true},
};

TEST(QuantOffsets, WorkedExamples) {
  for (const OffsetSet& s : OFFSET_SETS) {
    SCOPED_TRACE(s.name);
    // In row 0 the 4x4 unit is 2^11, so 14336 is a fraction of 7 and 12288 a fraction of 6. For
    // 8x8 the unit is 2^12, which makes 28672 also 7.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(s.table4x4[i], 14336u);  // (0, 0) .. (0, 3)
    EXPECT_EQ(s.table4x4[15], 12288u);                             // (3, 3)
    EXPECT_EQ(s.table8x8[0], 28672u);
    // The last-try table halves this entry, 14336 to 7168, while the DC entry on the next line
    // keeps its full offset.
    EXPECT_EQ(s.lastTry4x4[1], 7168u);
    EXPECT_EQ(s.lastTry4x4[0], 14336u);
  }
}

// F x 2^(11 + r) (4x4) and F x 2^(12 + r) (8x8) from the fraction rows.
TEST(QuantOffsets, EntriesFollowTheFractionRows) {
  for (const OffsetSet& s : OFFSET_SETS) {
    SCOPED_TRACE(s.name);
    int mismatches = 0;
    for (int r = 0; r < QUANT_OFFSETS_4X4_ROWS; ++r)
      for (int x = 0; x < 4; ++x)
        for (int y = 0; y < 4; ++y) {
          const int i = 16 * r + 4 * x + y;
          mismatches += s.table4x4[i] != sorvel_test::ModelOffset4x4(r, x, y, false);
          mismatches += s.lastTry4x4[i] != sorvel_test::ModelOffset4x4(r, x, y, true);
        }
    for (int r = 0; r < QUANT_OFFSETS_8X8_ROWS; ++r)
      for (int x = 0; x < 8; ++x)
        for (int y = 0; y < 8; ++y) {
          const int i = 64 * r + 8 * x + y;
          mismatches += s.table8x8[i] != sorvel_test::ModelOffset8x8(r, x, y, s.mbaff, false);
          mismatches += s.lastTry8x8[i] != sorvel_test::ModelOffset8x8(r, x, y, s.mbaff, true);
        }
    EXPECT_EQ(mismatches, 0);
  }
  EXPECT_EQ(0, std::memcmp(QUANT_OFFSETS_4X4_MBAFF, QUANT_OFFSETS_4X4_PROGRESSIVE,
                           sizeof QUANT_OFFSETS_4X4_MBAFF));
}

// Row 6 changes fraction between diagonals 1 and 2: the MBAFF table gives
// (1, 0) diagonal 2 and (0, 1) diagonal 1, the progressive one both diagonal 1.
TEST(QuantOffsets, MbaffTableIsOrientedByVerticalFrequency) {
  // In row 6 the unit is 2^(12 + 6), hence the shift by 18. Index 8 is one column to the right and
  // index 1 one row down.
  const int r = 6;
  EXPECT_EQ(QUANT_OFFSETS_8X8_MBAFF[64 * r + 8], 6u << 18);  // x = 1, y = 0
  EXPECT_EQ(QUANT_OFFSETS_8X8_MBAFF[64 * r + 1], 7u << 18);  // x = 0, y = 1
  EXPECT_EQ(QUANT_OFFSETS_8X8_PROGRESSIVE[64 * r + 8], 7u << 18);
  EXPECT_EQ(QUANT_OFFSETS_8X8_PROGRESSIVE[64 * r + 1], 7u << 18);
}

TEST(QuantOffsets, MbaffRowsHoldAsManyOfEachFractionAsProgressive) {
  for (int r = 0; r < QUANT_OFFSETS_8X8_ROWS; ++r) {
    int count[2][8] = {};
    for (int i = 0; i < 64; ++i) {
      // The shift undoes the row's scaling and leaves the fraction, which must stay below 8 to
      // index the counters. Equal counts mean the MBAFF row only rearranges the progressive one.
      ++count[0][QUANT_OFFSETS_8X8_PROGRESSIVE[64 * r + i] >> (12 + r)];
      ++count[1][QUANT_OFFSETS_8X8_MBAFF[64 * r + i] >> (12 + r)];
    }
    for (int f = 0; f < 8; ++f) EXPECT_EQ(count[0][f], count[1][f]) << "row " << r << " F " << f;
  }
}

// ---- QP index tables and the chroma QP ----

TEST(QpIndexTables, DivisionAndRemainderOfQpPrime) {
  // The tables are indexed by QP + 12, so QP -12 to 51 maps to 0 to 63. QP 51 reads entry 63,
  // giving 10 remainder 3.
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(QP_DIV6_TABLE[i], i / 6) << i;
    EXPECT_EQ(QP_MOD6_TABLE[i], i % 6) << i;
  }
  EXPECT_EQ(QP_MOD6_TABLE[-12 + 12], 0);
  EXPECT_EQ(QP_DIV6_TABLE[-12 + 12], 0);
  EXPECT_EQ(QP_MOD6_TABLE[51 + 12], 3);
  EXPECT_EQ(QP_DIV6_TABLE[51 + 12], 10);
}

TEST(ChromaQpRule, EdgeCases) {
  struct Case {
    int chromaFormatIdc, codedHeight, qpY;
    int qpc;        // QPc
    int dcQpPrime;  // QP' of the chroma DC quantiser
  };
  // First case: offset 4 takes QP 51 to 55, which is clamped to 51 and maps to 39, and adding 12
  // gives 51. The 4:2:2 rows at height 1088 use offset 3, the others 4.
  const Case cases[] = {
      {1, 1088, 51, 39, 51},                         // qPI clamped from 55
      {1, 1088, -12, -8, 4},                         // negative qPI used unchanged
      {1, 720, -12, -8, 4},  {2, 1088, 27, 29, 44},  // qPI 30 -> 29; DC at QP'c + 3
      {2, 1088, 51, 39, 54},                         // qPI 54 clamped to 51
      {2, 1088, -12, -9, 6}, {2, 720, -12, -8, 7},  {2, 720, 26, 29, 44}, {1, 720, 25, 29, 41},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.chromaFormatIdc << " " << c.codedHeight << " qp " << c.qpY);
    const int qpc = ChromaQp(c.qpY, ChromaQpIndexOffset(c.chromaFormatIdc, c.codedHeight));
    EXPECT_EQ(qpc, c.qpc);
    // Chroma DC in 4:2:2 is quantised three QP steps higher: 29 + 12 + 3 = 44.
    EXPECT_EQ(qpc + 12 + (c.chromaFormatIdc == 2 ? 3 : 0), c.dcQpPrime);
  }
  // These are the largest chroma DC indices, 39 + 12 + 3 = 54 for 4:2:2 and 39 + 12 = 51 for
  // 4:2:0.
  EXPECT_EQ(QP_DIV6_TABLE[54], 9);
  EXPECT_EQ(QP_DIV6_TABLE[51], 8);
}

TEST(ChromaQpRule, AgreesWithTable8_15OverEveryQp) {
  for (int offset : {3, 4})
    for (int qp = -12; qp <= 51; ++qp)
      EXPECT_EQ(ChromaQp(qp, offset) + 12, sorvel_test::ChromaQpPrime(qp, offset))
          << qp << " " << offset;
  // Below 30 the mapping is the identity; the 22 values that follow cover 30 to 51, where chroma
  // QP rises more slowly than its index.
  for (int i = 0; i < 30; ++i) EXPECT_EQ(CHROMA_QP_TABLE[i], i);
  const uint8_t upper[22] = {29, 30, 31, 32, 32, 33, 34, 34, 35, 35, 36,
                             36, 37, 37, 37, 38, 38, 38, 39, 39, 39, 39};
  EXPECT_EQ(0, std::memcmp(CHROMA_QP_TABLE + 30, upper, 22));
}

}  // namespace
}  // namespace sorvel
