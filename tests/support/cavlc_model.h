// Test-side model of the analysis-pass CAVLC bit estimate of a 4:2:2
// macroblock, written from the H.264 residual_block_cavlc syntax (7.3.5.3.2,
// 9.2) and the estimator's own rules (coeff_token class from the block's own
// total_coeff, 4710 / 5120), with its own code-length tables, scans and 8x8
// interleaving. Calls nothing of the library. It records the branches it
// takes so a test can show its inputs reached every one.
#pragma once

#include <cstdint>

namespace sorvel_test {

enum CavlcModelBranch {
  CAVLC_BRANCH_CHROMA_NONE,        // chroma coded_block_pattern 0
  CAVLC_BRANCH_CHROMA_DC_ONLY,     // 1
  CAVLC_BRANCH_CHROMA_AC,          // 2
  CAVLC_BRANCH_LUMA_8X8_SKIPPED,   // an 8x8 block without levels next to a coded one
  CAVLC_BRANCH_FIELD_SCAN,
  CAVLC_BRANCH_TOKEN_NO_NEIGHBOUR, // class 0 because neither neighbour cell is available
  CAVLC_BRANCH_TOKEN_CLASS_0,      // the class from the block's own total_coeff
  CAVLC_BRANCH_TOKEN_CLASS_1,
  CAVLC_BRANCH_TOKEN_CLASS_2,
  CAVLC_BRANCH_TOKEN_CLASS_3,      // 6-bit fixed-length code
  CAVLC_BRANCH_EMPTY_BLOCK,        // luma part or chroma AC block with total_coeff 0
  CAVLC_BRANCH_DC_EMPTY,
  CAVLC_BRANCH_DC_PARTIAL,         // 0 < total_coeff < 8: total_zeros of Table 9-9 (b)
  CAVLC_BRANCH_DC_FULL,            // total_coeff 8: no total_zeros
  CAVLC_BRANCH_LUMA_FULL,          // total_coeff 16: no total_zeros
  CAVLC_BRANCH_AC_FULL,            // total_coeff 15 in a chroma AC block
  CAVLC_BRANCH_TRAILING_ONES_CAPPED,  // more than three trailing ones
  CAVLC_BRANCH_FIRST_LEVEL_LOWERED,   // trailing ones < 3
  CAVLC_BRANCH_SUFFIX_START_1,        // total_coeff > 10 and trailing ones < 3
  CAVLC_BRANCH_LEVEL_PREFIX_ONLY,     // suffixLength 0, level_prefix < 14
  CAVLC_BRANCH_LEVEL_PREFIX_14,       // suffixLength 0, level_prefix 14 with a 4-bit suffix
  CAVLC_BRANCH_LEVEL_SUFFIX,          // suffixLength 1..6 below the escape
  CAVLC_BRANCH_LEVEL_ESCAPE_15,       // level_prefix 15
  CAVLC_BRANCH_LEVEL_ESCAPE_LONG,     // level_prefix 16 or more
  CAVLC_BRANCH_SUFFIX_GROW,
  CAVLC_BRANCH_SUFFIX_AT_6,           // a magnitude that would grow suffixLength past 6
  CAVLC_BRANCH_RUN_ZEROS_LEFT_ABOVE_6,
  CAVLC_BRANCH_RUN_ZEROS_LEFT_UP_TO_6,
  CAVLC_BRANCH_RUN_STOPS_EARLY,       // zerosLeft reached 0 with levels left
  CAVLC_BRANCH_MB_AT_MOST_4710,
  CAVLC_BRANCH_MB_ABOVE_4710,
  CAVLC_BRANCH_COUNT
};

const char* CavlcModelBranchName(int branch);

struct CavlcBranchLog {
  uint64_t hits[CAVLC_BRANCH_COUNT] = {};
};

// The inputs of one macroblock, in the encoder's storage layouts: luma 8x8
// blocks column by column (index 8x + y), chroma AC blocks column by column
// (4x + y; Cb blocks 0..7 then Cr 8..15, raster order two wide; entry 0 is
// not coded), chroma DC 2 wide x 4 high in raster order, Cb then Cr.
struct CavlcModelMacroblock {
  int16_t lumaLevels[4][64];
  int16_t chromaAcLevels[16][16];
  int16_t chromaDcLevels[16];
  bool fieldScan;      // field macroblock of an MBAFF picture
  uint8_t grid[80];    // entropy neighbour cells, 8 a row; 0xFF = unavailable
};

// Residual bits the estimator counts for the macroblock (no header).
int32_t ModelResidualBitsCavlc(const CavlcModelMacroblock& mb, CavlcBranchLog* log);

// Bits added to the statistics for a residual sum: the sum up to 4710, else 5120.
int32_t ModelEstimateFromSum(int32_t sum, CavlcBranchLog* log);

// The analysis pass's grid: all cells 0, the left cells 0xFF without a left
// macroblock, the upper cells 0xFF without an upper one.
void ModelAnalysisGridCavlc(bool leftAvailable, bool aboveAvailable, uint8_t grid[80]);

}  // namespace sorvel_test
