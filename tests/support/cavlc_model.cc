/*
 * Counts the CAVLC bits of a macroblock's residual from code lengths alone, without producing a
 * bitstream. ModelResidualBitsCavlc puts the stored levels into scan order and adds up BlockBits
 * over the coded blocks, with LevelLength supplying the length of each level. The neighbour grid
 * must be filled beforehand, for which ModelAnalysisGridCavlc can serve, and ModelEstimateFromSum
 * then applies the PCM limit to the sum. The optional log counts the branches taken and has no
 * influence on the result.
 */
#include "support/cavlc_model.h"

#include "support/h264_scans.h"

namespace sorvel_test {
namespace {

// Table 9-5 code lengths [trailing ones][total_coeff] for 0 <= nC < 2,
// 2 <= nC < 4, 4 <= nC < 8 and nC = -2 (0 where no code exists).
const uint8_t TOKEN_LENGTH[3][4][17] = {
    {{1, 6, 8, 9, 10, 11, 13, 13, 13, 14, 14, 15, 15, 16, 16, 16, 16},
     {0, 2, 6, 8, 9, 10, 11, 13, 13, 14, 14, 15, 15, 15, 16, 16, 16},
     {0, 0, 3, 7, 8, 9, 10, 11, 13, 13, 14, 14, 15, 15, 16, 16, 16},
     {0, 0, 0, 5, 6, 7, 8, 9, 10, 11, 13, 14, 14, 15, 15, 16, 16}},
    {{2, 6, 6, 7, 8, 8, 9, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14},
     {0, 2, 5, 6, 6, 7, 8, 9, 11, 11, 12, 12, 13, 13, 14, 14, 14},
     {0, 0, 3, 6, 6, 7, 8, 9, 11, 11, 12, 12, 13, 13, 13, 14, 14},
     {0, 0, 0, 4, 4, 5, 6, 6, 7, 9, 11, 11, 12, 13, 13, 13, 14}},
    {{4, 6, 6, 6, 7, 7, 7, 7, 8, 8, 9, 9, 9, 10, 10, 10, 10},
     {0, 4, 5, 5, 5, 5, 6, 6, 7, 8, 8, 9, 9, 9, 10, 10, 10},
     {0, 0, 4, 5, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 10},
     {0, 0, 0, 4, 4, 4, 4, 4, 5, 6, 7, 8, 8, 9, 10, 10, 10}},
};
const uint8_t TOKEN_LENGTH_DC422[4][9] = {
    {1, 7, 7, 9, 9, 10, 11, 12, 13},
    {0, 2, 7, 7, 9, 10, 11, 12, 12},
    {0, 0, 3, 7, 7, 9, 10, 11, 12},
    {0, 0, 0, 5, 6, 7, 7, 10, 11},
};

// Tables 9-7 and 9-8: [total_coeff - 1][total_zeros].
const uint8_t TOTAL_ZEROS_LENGTH_4X4[15][16] = {
    {1, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 9},
    {3, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 6, 6, 6, 6},
    {4, 3, 3, 3, 4, 4, 3, 3, 4, 5, 5, 6, 5, 6},
    {5, 3, 4, 4, 3, 3, 3, 4, 3, 4, 5, 5, 5},
    {4, 4, 4, 3, 3, 3, 3, 3, 4, 5, 4, 5},
    {6, 5, 3, 3, 3, 3, 3, 3, 4, 3, 6},
    {6, 5, 3, 3, 3, 2, 3, 4, 3, 6},
    {6, 4, 5, 3, 2, 2, 3, 3, 6},
    {6, 6, 4, 2, 2, 3, 2, 5},
    {5, 5, 3, 2, 2, 2, 4},
    {4, 4, 3, 3, 1, 3},
    {4, 4, 2, 1, 3},
    {3, 3, 1, 2},
    {2, 2, 1},
    {1, 1},
};
// Table 9-9 (b), chroma DC 2x4: [total_coeff - 1][total_zeros].
const uint8_t TOTAL_ZEROS_LENGTH_DC422[7][8] = {
    {1, 3, 3, 4, 4, 4, 5, 5}, {3, 2, 3, 3, 3, 3, 3}, {3, 3, 2, 2, 3, 3}, {3, 2, 2, 2, 3},
    {2, 2, 2, 2},             {2, 2, 1},             {1, 1},
};
// Table 9-10: [min(zerosLeft, 7) - 1][run_before].
const uint8_t RUN_BEFORE_LENGTH_9_10[7][15] = {
    {1, 1},
    {1, 2, 2},
    {2, 2, 2, 2},
    {2, 2, 2, 3, 3},
    {2, 2, 3, 3, 3, 3},
    {2, 3, 3, 3, 3, 3, 3},
    {3, 3, 3, 3, 3, 3, 3, 4, 5, 6, 7, 8, 9, 10, 11},
};

// Cells are compared with this marker and nothing else; other values in the grid have no effect on
// the length.
constexpr uint8_t UNAVAILABLE = 0xFF;
constexpr int32_t PCM_THRESHOLD = 4710;
constexpr int32_t PCM_BITS = 5120;

void Hit(CavlcBranchLog* log, CavlcModelBranch b) {
  if (log) ++log->hits[b];
}

enum Kind { LUMA, CHROMA_DC, CHROMA_AC };

int32_t Abs(int32_t v) { return v < 0 ? -v : v; }

// Length of one level (H.264 9.2.2.1) of coded magnitude m >= 1 and sign g
// under suffixLength s.
int32_t LevelLength(int32_t m, int32_t g, int32_t s, CavlcBranchLog* log) {
  // The smallest magnitude that needs the escape: 16 for s = 0 and 1, 31 for s = 2. With s = 2,
  // magnitude 30 still gives prefix 58 >> 2 = 14.
  const int32_t escapeFrom = s == 0 ? 16 : (15 << (s - 1)) + 1;
  if (m < escapeFrom) {
    if (s == 0) {
      if (m < 8) {
        Hit(log, CAVLC_BRANCH_LEVEL_PREFIX_ONLY);
        return 2 * (m - 1) + g + 1;  // level_prefix = levelCode, then the 1
      }
      Hit(log, CAVLC_BRANCH_LEVEL_PREFIX_14);
      // Magnitudes 8..15 at s = 0 share prefix 14 and a 4-bit suffix, 19 bits in total.
      return 14 + 1 + 4;
    }
    Hit(log, CAVLC_BRANCH_LEVEL_SUFFIX);
    const int32_t levelCode = 2 * (m - 1) + g;
    // Magnitude 5, negative, with s = 2: levelCode is 9, the prefix 2, so 2 + 1 + 2 = 5 bits.
    return (levelCode >> s) + 1 + s;
  }
  // level_prefix 15 carries a 12-bit suffix; each further prefix step doubles
  // the suffix range (level_prefix >= 16, suffix of level_prefix - 3 bits).
  int32_t e = m - escapeFrom, prefix = 15;
  // One suffix bit holds the sign, so the 12 bits of prefix 15 cover 2048 magnitudes. At s = 1,
  // magnitude 2064 has e = 2048 and moves on to prefix 16, which costs 16 + 1 + 13 = 30 bits
  // instead of 28.
  while (e >= (2048 << (prefix - 15))) {
    e -= 2048 << (prefix - 15);
    ++prefix;
  }
  Hit(log, prefix == 15 ? CAVLC_BRANCH_LEVEL_ESCAPE_15 : CAVLC_BRANCH_LEVEL_ESCAPE_LONG);
  return prefix + 1 + (prefix - 3);
}

// Bits of one residual block given its n coefficients in scan order.
int32_t BlockBits(Kind kind, const int32_t* coeffs, int n, bool neighbourAvailable, CavlcBranchLog* log) {
  // runs[j] is the number of zeros directly before level j. Both arrays hold 16 entries, so n may
  // not exceed 16.
  int32_t levels[16], runs[16];
  int tc = 0, run = 0;
  for (int k = 0; k < n; ++k) {
    if (coeffs[k] == 0) {
      ++run;
      continue;
    }
    levels[tc] = coeffs[k];
    runs[tc] = run;
    run = 0;
    ++tc;
  }
  int totalZeros = 0;
  // Zeros after the last level are in no run and are therefore not counted.
  for (int j = 0; j < tc; ++j) totalZeros += runs[j];
  int trailingOnes = 0;
  while (trailingOnes < tc && Abs(levels[tc - 1 - trailingOnes]) == 1) ++trailingOnes;
  // Three is the most the token can signal; further ones are coded as ordinary levels.
  if (trailingOnes > 3) {
    Hit(log, CAVLC_BRANCH_TRAILING_ONES_CAPPED);
    trailingOnes = 3;
  }

  int32_t bits;
  if (kind == CHROMA_DC) {
    // The added trailingOnes are their sign bits, one each.
    bits = TOKEN_LENGTH_DC422[trailingOnes][tc] + trailingOnes;
    if (tc == 0) {
      Hit(log, CAVLC_BRANCH_DC_EMPTY);
      return bits;
    }
    // With all eight coefficients present, total_zeros can only be 0 and is not coded.
    if (tc < 8) {
      Hit(log, CAVLC_BRANCH_DC_PARTIAL);
      bits += TOTAL_ZEROS_LENGTH_DC422[tc - 1][totalZeros];
    } else {
      Hit(log, CAVLC_BRANCH_DC_FULL);
    }
  } else {
    int tokenClass = 0;
    if (!neighbourAvailable) {
      if (tc > 1) Hit(log, CAVLC_BRANCH_TOKEN_NO_NEIGHBOUR);
    } else {
      // The class follows the block's own coefficient count, not the counts of its neighbours,
      // whose presence alone matters. Levels 3, 0, -1 in a luma block cost 6 + 3 + 3 + 1 = 13 bits
      // in class 1 (token with sign, zeros, level, run), and 14 without a neighbour.
      tokenClass = tc < 2 ? 0 : tc < 4 ? 1 : tc < 8 ? 2 : 3;
      Hit(log, CavlcModelBranch(CAVLC_BRANCH_TOKEN_CLASS_0 + tokenClass));
    }
    // Class 3 has a fixed 6-bit token and no row in TOKEN_LENGTH, so it must not reach the table.
    bits = (tokenClass == 3 ? 6 : TOKEN_LENGTH[tokenClass][trailingOnes][tc]) + trailingOnes;
    if (tc == 0) {
      Hit(log, CAVLC_BRANCH_EMPTY_BLOCK);
      return bits;
    }
    if (tc < n) {
      bits += TOTAL_ZEROS_LENGTH_4X4[tc - 1][totalZeros];
    } else {
      Hit(log, kind == LUMA ? CAVLC_BRANCH_LUMA_FULL : CAVLC_BRANCH_AC_FULL);
    }
  }

  // Levels from the highest frequency down, the trailing ones excepted.
  int32_t suffixLength = 0;
  if (tc > 10 && trailingOnes < 3) {
    Hit(log, CAVLC_BRANCH_SUFFIX_START_1);
    suffixLength = 1;
  }
  for (int j = tc - 1 - trailingOnes; j >= 0; --j) {
    const int32_t a = Abs(levels[j]);
    int32_t m = a;
    // With fewer than three trailing ones, the next level cannot have magnitude 1, so it is coded
    // one lower. a >= 2 here, which keeps m >= 1 as LevelLength requires.
    if (j == tc - 1 - trailingOnes && trailingOnes < 3) {
      Hit(log, CAVLC_BRANCH_FIRST_LEVEL_LOWERED);
      m = a - 1;
    }
    bits += LevelLength(m, levels[j] < 0 ? 1 : 0, suffixLength, log);
    if (suffixLength == 0) suffixLength = 1;
    // Growth looks at the true magnitude a, not the lowered m. As the line above may just have set
    // the length to 1, a first level of 4 takes it from 0 to 2 at once.
    if (a > (3 << (suffixLength - 1))) {
      if (suffixLength < 6) {
        Hit(log, CAVLC_BRANCH_SUFFIX_GROW);
        ++suffixLength;
      } else {
        Hit(log, CAVLC_BRANCH_SUFFIX_AT_6);
      }
    }
  }

  // run_before of every level but the lowest-frequency one while zeros remain.
  int zerosLeft = totalZeros;
  // The lowest level is left out because its run is whatever zeros remain.
  for (int j = tc - 1; j >= 1; --j) {
    if (zerosLeft == 0) {
      Hit(log, CAVLC_BRANCH_RUN_STOPS_EARLY);
      break;
    }
    Hit(log, zerosLeft > 6 ? CAVLC_BRANCH_RUN_ZEROS_LEFT_ABOVE_6 : CAVLC_BRANCH_RUN_ZEROS_LEFT_UP_TO_6);
    bits += RUN_BEFORE_LENGTH_9_10[(zerosLeft < 7 ? zerosLeft : 7) - 1][runs[j]];
    zerosLeft -= runs[j];
  }
  return bits;
}

// Neighbour cells of a block: either the left (cell - 1) or the upper
// (cell - 8) one available.
bool NeighbourAvailable(const uint8_t grid[80], int cell) {
  // An inner block borders cells of its own macroblock, so on a grid from ModelAnalysisGridCavlc
  // only the top left block of a component can lack both neighbours.
  return grid[cell - 1] != UNAVAILABLE || grid[cell - 8] != UNAVAILABLE;
}

}  // namespace

const char* CavlcModelBranchName(int branch) {
  static const char* const NAMES[CAVLC_BRANCH_COUNT] = {
      "chroma none",       "chroma DC only",       "chroma AC",           "luma 8x8 skipped",
      "field scan",        "token: no neighbour",  "token class 0",       "token class 1",
      "token class 2",     "token class 3",        "empty block",         "DC empty",
      "DC partial",        "DC full",              "luma full",           "AC full",
      "trailing ones cap", "first level lowered",  "suffixLength from 1", "level prefix only",
      "level prefix 14",   "level suffix",         "escape prefix 15",    "escape prefix 16+",
      "suffixLength grows", "suffixLength at 6",   "run: zerosLeft > 6",  "run: zerosLeft <= 6",
      "run stops early",   "macroblock <= 4710",   "macroblock > 4710"};
  // Any value outside the enum's range gives "?" instead of reading past the table.
  return branch >= 0 && branch < CAVLC_BRANCH_COUNT ? NAMES[branch] : "?";
}

int32_t ModelResidualBitsCavlc(const CavlcModelMacroblock& mb, CavlcBranchLog* log) {
  const uint8_t(*scan8)[2] = mb.fieldScan ? SCAN_8X8_FIELD : SCAN_8X8_FRAME;
  const uint8_t(*scan4)[2] = mb.fieldScan ? SCAN_4X4_FIELD : SCAN_4X4_FRAME;
  if (mb.fieldScan) Hit(log, CAVLC_BRANCH_FIELD_SCAN);
  int32_t sum = 0;

  // Luma: an 8x8 block with a level is coded as four interleaved 4x4 parts,
  // part i taking positions 4j + i of the 8x8 scan.
  bool anyLuma = false, anySkipped = false;
  for (int b = 0; b < 4; ++b) {
    bool coded = false;
    // An 8x8 block without levels adds no bits at all; with one level, its four parts are all
    // priced, empty ones included.
    for (int i = 0; i < 64; ++i) coded |= mb.lumaLevels[b][i] != 0;
    if (!coded) {
      anySkipped = true;
      continue;
    }
    anyLuma = true;
    for (int part = 0; part < 4; ++part) {
      int32_t coeffs[16];
      for (int j = 0; j < 16; ++j) {
        const uint8_t* xy = scan8[4 * j + part];
        // The scan gives (x, y), while the levels are stored by column, hence 8x + y.
        coeffs[j] = mb.lumaLevels[b][8 * xy[0] + xy[1]];
      }
      // Position in 4x4 units: block 3, part 1 gives x = 3, y = 2 and cell 8 + 16 + 3 = 27.
      const int x = 2 * (b % 2) + part % 2, y = 2 * (b / 2) + part / 2;
      sum += BlockBits(LUMA, coeffs, 16, NeighbourAvailable(mb.grid, 8 + 8 * y + x), log);
    }
  }
  if (anyLuma && anySkipped) Hit(log, CAVLC_BRANCH_LUMA_8X8_SKIPPED);

  // Chroma coded_block_pattern: 2 with any AC level, else 1 with any DC level.
  bool anyDc = false, anyAc = false;
  for (int i = 0; i < 16; ++i) anyDc |= mb.chromaDcLevels[i] != 0;
  // Starts at 1, because index 0 of an AC block is the DC place and is not coded there.
  for (int k = 0; k < 16; ++k)
    for (int i = 1; i < 16; ++i) anyAc |= mb.chromaAcLevels[k][i] != 0;
  const int chroma = anyAc ? 2 : anyDc ? 1 : 0;
  Hit(log, chroma == 0 ? CAVLC_BRANCH_CHROMA_NONE : chroma == 1 ? CAVLC_BRANCH_CHROMA_DC_ONLY : CAVLC_BRANCH_CHROMA_AC);
  if (chroma >= 1) {
    // Both components are priced once either has a level; an empty DC list costs 1 bit.
    for (int c = 0; c < 2; ++c) {
      int32_t coeffs[8];
      for (int j = 0; j < 8; ++j) coeffs[j] = mb.chromaDcLevels[8 * c + 2 * SCAN_DC_422[j][1] + SCAN_DC_422[j][0]];
      // The neighbour argument is not read for chroma DC, which has a token table of its own.
      sum += BlockBits(CHROMA_DC, coeffs, 8, false, log);
    }
  }
  if (chroma == 2) {
    for (int k = 0; k < 16; ++k) {
      int32_t coeffs[15];
      for (int j = 0; j < 15; ++j) {
        const uint8_t* xy = scan4[1 + j];
        coeffs[j] = mb.chromaAcLevels[k][4 * xy[0] + xy[1]];
      }
      // Cb blocks at grid rows 6..9, columns 0..1; Cr at columns 4..5.
      const int component = k / 8, local = k % 8;
      // Block 13 is Cr with local index 5, so its cell is 48 + 4 + 16 + 1 = 69.
      const int cell = 48 + 4 * component + 8 * (local / 2) + local % 2;
      sum += BlockBits(CHROMA_AC, coeffs, 15, NeighbourAvailable(mb.grid, cell), log);
    }
  }
  return sum;
}

int32_t ModelEstimateFromSum(int32_t sum, CavlcBranchLog* log) {
  // The limit is inclusive: 4710 is returned as it is, 4711 becomes 5120.
  if (sum <= PCM_THRESHOLD) {
    Hit(log, CAVLC_BRANCH_MB_AT_MOST_4710);
    return sum;
  }
  Hit(log, CAVLC_BRANCH_MB_ABOVE_4710);
  return PCM_BITS;
}

// Marks the cells just outside the macroblock that NeighbourAvailable reads; the rest become 0 and
// so count as available. The indices must agree with the cell formulas in ModelResidualBitsCavlc.
void ModelAnalysisGridCavlc(bool leftAvailable, bool aboveAvailable, uint8_t grid[80]) {
  for (int i = 0; i < 80; ++i) grid[i] = 0;
  if (!leftAvailable) {
    for (int r = 0; r < 4; ++r) grid[7 + 8 * r] = UNAVAILABLE;  // left of luma column 0
    for (int k = 0; k < 4; ++k) {
      grid[47 + 8 * k] = UNAVAILABLE;  // left of Cb column 0
      grid[51 + 8 * k] = UNAVAILABLE;  // left of Cr column 0
    }
  }
  if (!aboveAvailable) {
    for (int x = 0; x < 4; ++x) grid[x] = UNAVAILABLE;
    grid[40] = grid[41] = UNAVAILABLE;  // above Cb row 0
    grid[44] = grid[45] = UNAVAILABLE;  // above Cr row 0
  }
}

}  // namespace sorvel_test
