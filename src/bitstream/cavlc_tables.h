// CAVLC code tables of H.264 9.2 (Tables 9-5, 9-7 to 9-10) and 9.1.2
// (Table 9-4), plus the length-only tables of the analysis-pass counter.
// Entries for impossible combinations (trailing ones above total_coeff,
// total_zeros beyond the block) are {0, 0} and never read.
#pragma once

#include <cstdint>

namespace sorvel {

struct VlcCode {
  uint8_t code;    // right-aligned
  uint8_t length;  // bits
};

struct CbpCode {
  uint8_t length;
  uint8_t code;
};

// coeff_token [trailing ones 0..3][total_coeff]: 0 <= nC < 2, 2 <= nC < 4,
// 4 <= nC < 8, and nC = -2 (4:2:2 chroma DC).
extern const VlcCode COEFF_TOKEN_NC0[4][17];
extern const VlcCode COEFF_TOKEN_NC2[4][17];
extern const VlcCode COEFF_TOKEN_NC4[4][17];
extern const VlcCode COEFF_TOKEN_CHROMA_DC_422[4][9];
// total_zeros [total_coeff - 1][total_zeros]: 4x4 blocks (also maxNumCoeff
// 15) and 4:2:2 chroma DC.
extern const VlcCode TOTAL_ZEROS_4X4[15][16];
extern const VlcCode TOTAL_ZEROS_CHROMA_DC_422[7][8];
// run_before [min(zerosLeft, 7) - 1][run_before].
extern const VlcCode RUN_BEFORE_CODE[7][15];
// ue(v) of the Intra codeNum of coded_block_pattern = 16 x chroma + luma
// (ChromaArrayType 1 or 2).
extern const CbpCode CBP_INTRA_CODE[48];

// Counter tables. [class][trailing ones][total_coeff]: coeff_token length
// plus the sign bits; classes 0..2 are the nC ranges above, 3 the 6-bit
// fixed-length code.
extern const uint8_t COEFF_TOKEN_LENGTH[4][4][17];
// [total_coeff][trailing ones][total_zeros]: coeff_token (nC = -2), sign
// bits and total_zeros of a 4:2:2 chroma DC block.
extern const uint8_t CHROMA_DC_TOKEN_LENGTH[9][4][8];
// [total_coeff][total_zeros] of 4x4 blocks; row 0 is zero.
extern const uint8_t TOTAL_ZEROS_LENGTH[16][16];
// [min(zerosLeft - 1, 6) + run_before]: one overlapped row of Table 9-10.
extern const uint8_t RUN_BEFORE_LENGTH[21];

// Neighbour-grid cell of chroma AC block k (Cb 0..7, Cr 8..15, raster order
// two blocks wide).
extern const uint8_t CHROMA_AC_NC_SLOT[16];

}  // namespace sorvel
