// Test-side H.264 residual decoding (clauses 8.5.6-8.5.14), transcribed from
// the standard's equations independently of the library: the scaling
// matrices from the transmitted lists, LevelScale, chroma QP, chroma DC,
// dequantisation and the inverse transforms. Arrays are [row][column] as in
// the standard (i = row, j = column).
#pragma once

#include <cstdint>

#include "transform/quant_tables.h"

namespace sorvel_test {

// One quantisation family: the stored pair, the chroma format, the coded
// height, chroma_qp_index_offset of its PPS and its scaling lists
// (transmission order).
struct QuantFamily {
  const char* name;
  sorvel::QuantTablePairId pair;
  int chromaFormatIdc;
  int codedHeight;
  int chromaQpIndexOffset;
  uint8_t list4x4[16];
  uint8_t list8x8[64];
};

constexpr int QUANT_FAMILY_COUNT = 6;
extern const QuantFamily QUANT_FAMILIES[QUANT_FAMILY_COUNT];

// Frame zig-zag scans (Table 8-12, 8-13): column x and row y of scan index k.
extern const uint8_t ZIGZAG_4X4[16][2];
extern const uint8_t ZIGZAG_8X8[64][2];

// LevelScale4x4(m, i, j) and LevelScale8x8(m, i, j) (8.5.9).
struct LevelScales {
  int32_t ls4[6][4][4];
  int32_t ls8[6][8][8];
};
LevelScales MakeLevelScales(const uint8_t list4x4[16], const uint8_t list8x8[64]);

// QP'c of a macroblock of luma QP qpY (8.5.8, QpBdOffsetC = 12).
int ChromaQpPrime(int qpY, int chromaQpIndexOffset);

// 8.5.13: levels in the library layout (index 8x + y) -> residual r[row][col].
void DecodeLumaResidual8x8(const int16_t levels[64], int qpPrime, const LevelScales& scales,
                           int32_t r[8][8]);

// 8.5.11 and 8.5.12 for both chroma components: dcLevels raster order of the
// DC matrix (Cb then Cr), acLevels[block][4x + y] (position 0 ignored), blocks
// in the library order (raster per component, Cb first). r[block][row][col].
void DecodeChromaResiduals(const int16_t* dcLevels, const int16_t (*acLevels)[16], int qpPrimeC,
                           bool is422, const LevelScales& scales, int32_t r[16][4][4]);

// 8.5.14 for 10-bit samples.
inline uint16_t Clip1(int64_t v) { return static_cast<uint16_t>(v < 0 ? 0 : v > 1023 ? 1023 : v); }

}  // namespace sorvel_test
