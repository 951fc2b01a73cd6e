// Residual scan kernels: the current macroblock's quantised levels
// (column-major blocks, index 8x + y or 4x + y) into run/level records in
// coding order.
//
// Contract shared by every kernel:
// - reads fe->lumaLevels, fe->chromaAcLevels (16 blocks, coefficient 0 of
//   each ignored), fe->chromaDcLevels (4:2:2: 2 wide x 4 high per component,
//   raster order, Cb then Cr), fe->mbaff and fe->currentMb.fieldMb (field
//   scans only for a field macroblock of an MBAFF picture);
// - levels are any int16 values; nothing else of the frame encoder is read
//   or written;
// - records of empty blocks are written only as stated below.
#pragma once

#include <cstdint>

#include "state/frame_encoder.h"

namespace sorvel {

// H.264 scans transposed to column-major storage (Tables 8-12, 8-13).
// Constant expressions, so the vector builds derive their shuffle tables at
// compile time.
inline constexpr uint8_t ZIGZAG_8X8_FRAME[64] = {
    0,  8,  1,  2,  9,  16, 24, 17, 10, 3,  4,  11, 18, 25, 32, 40, 33, 26, 19, 12, 5,  6,
    13, 20, 27, 34, 41, 48, 56, 49, 42, 35, 28, 21, 14, 7,  15, 22, 29, 36, 43, 50, 57, 58,
    51, 44, 37, 30, 23, 31, 38, 45, 52, 59, 60, 53, 46, 39, 47, 54, 61, 62, 55, 63};
inline constexpr uint8_t ZIGZAG_8X8_FIELD[64] = {
    0,  1,  2,  8,  9,  3,  4,  10, 16, 11, 5,  6,  7,  12, 17, 24, 18, 13, 14, 15, 19, 25,
    32, 26, 20, 21, 22, 23, 27, 33, 40, 34, 28, 29, 30, 31, 35, 41, 48, 42, 36, 37, 38, 39,
    43, 49, 50, 44, 45, 46, 47, 51, 56, 57, 52, 53, 54, 55, 58, 59, 60, 61, 62, 63};
inline constexpr uint8_t ZIGZAG_4X4_FRAME[16] = {0, 4, 1, 2, 5, 8, 12, 9, 6, 3, 7, 10, 13, 14, 11, 15};
inline constexpr uint8_t ZIGZAG_4X4_FIELD[16] = {0, 1, 4, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
// Raster index of the 4:2:2 chroma DC list entries (8.5.11.1).
inline constexpr uint8_t CHROMA_DC_SCAN_422[8] = {0, 2, 1, 4, 6, 3, 5, 7};

// LevelRunList layout: [0..63] levels, [64..127] runs; [127] = ~count when
// count < 64. An empty block gets only [127] = -1.
enum { LEVEL_RUN_RUNS = 64, LEVEL_RUN_COUNT = 127 };

// CavlcBlockInfo and CavlcChromaDcInfo word offsets.
enum {
  CAVLC_BLOCK_TOTAL_ZEROS = 16,
  CAVLC_BLOCK_TRAILING_ONES = 17,
  CAVLC_BLOCK_TOTAL_COEFF = 18,
  CAVLC_BLOCK_LAST = 19,
  CAVLC_BLOCK_RUNS = 20,
  CAVLC_DC_TOTAL_ZEROS = 8,
  CAVLC_DC_TRAILING_ONES = 9,
  CAVLC_DC_TOTAL_COEFF = 10,
  CAVLC_DC_LAST = 11,
  CAVLC_DC_RUNS = 12,
};

// Slots 60 and 65: four LevelRunList records (8x8 frame or field scan).
// Returns the coded-block mask, bit b for a nonzero level in 8x8 block b.
int32_t ScanLumaLevels8x8(FrameEncoder* fe, LevelRunList out[4]);
int32_t ScanLumaLevels8x8Analysis(FrameEncoder* fe, LevelRunList out[4]);
int32_t ScanLumaLevels8x8_Sse2(FrameEncoder* fe, LevelRunList out[4]);
int32_t ScanLumaLevels8x8Analysis_Sse2(FrameEncoder* fe, LevelRunList out[4]);
int32_t ScanLumaLevels8x8_Ssse3(FrameEncoder* fe, LevelRunList out[4]);
int32_t ScanLumaLevels8x8Analysis_Ssse3(FrameEncoder* fe, LevelRunList out[4]);

// Slots 62 and 67: records 4b + i hold 4x4 part i of 8x8 block b (every
// fourth position of the 8x8 scan, H.264 8x8 CAVLC interleaving). Records of
// an empty 8x8 block are not touched. Returns the coded-block mask. The
// analysis member caps trailing ones at 3, the encode member does not.
int32_t PrepareCavlcLuma8x8(FrameEncoder* fe, CavlcBlockInfo out[16]);
int32_t PrepareCavlcLuma8x8Analysis(FrameEncoder* fe, CavlcBlockInfo out[16]);
int32_t PrepareCavlcLuma8x8_Sse2(FrameEncoder* fe, CavlcBlockInfo out[16]);
int32_t PrepareCavlcLuma8x8Analysis_Sse2(FrameEncoder* fe, CavlcBlockInfo out[16]);
int32_t PrepareCavlcLuma8x8_Ssse3(FrameEncoder* fe, CavlcBlockInfo out[16]);
int32_t PrepareCavlcLuma8x8Analysis_Ssse3(FrameEncoder* fe, CavlcBlockInfo out[16]);

// Slots 61 and 66: two DC records (always written) and sixteen AC records
// (scan positions 1..15; a block without AC levels gets only total_coeff 0
// and trailing ones 0). Returns the chroma coded_block_pattern: 0, 1 (DC
// levels only) or 2 (any AC level).
int32_t PrepareCavlcChroma422(FrameEncoder* fe, CavlcBlockInfo ac[16], CavlcChromaDcInfo dc[2]);
int32_t PrepareCavlcChroma422Analysis(FrameEncoder* fe, CavlcBlockInfo ac[16], CavlcChromaDcInfo dc[2]);
int32_t PrepareCavlcChroma422_Sse2(FrameEncoder* fe, CavlcBlockInfo ac[16], CavlcChromaDcInfo dc[2]);
int32_t PrepareCavlcChroma422Analysis_Sse2(FrameEncoder* fe, CavlcBlockInfo ac[16], CavlcChromaDcInfo dc[2]);
int32_t PrepareCavlcChroma422_Ssse3(FrameEncoder* fe, CavlcBlockInfo ac[16], CavlcChromaDcInfo dc[2]);
int32_t PrepareCavlcChroma422Analysis_Ssse3(FrameEncoder* fe, CavlcBlockInfo ac[16], CavlcChromaDcInfo dc[2]);

}  // namespace sorvel
