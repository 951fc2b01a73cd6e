// Quantisation multipliers, dequantisation scales (scaling lists folded in),
// rounding offsets and the QP'/6, QP'%6 index tables.
//
// QP' = QP + 12 (QP -12..51 -> QP' 0..63). Multiplier/scale rows are chosen by
// m = QP' % 6, offset rows by r = QP' / 6. Positions are column by column:
// 4x + y (4x4) or 8x + y (8x8), x = horizontal frequency, y = vertical.
#pragma once

#include <cstdint>

namespace sorvel {

enum QuantTablePairId {
  QUANT_TABLES_1440_420_MBAFF = 0,
  QUANT_TABLES_1440_420_PROGRESSIVE = 1,
  QUANT_TABLES_960_420 = 2,
  QUANT_TABLES_1920_422_MBAFF = 3,
  QUANT_TABLES_1920_422_PROGRESSIVE = 4,
  QUANT_TABLES_1280_422 = 5,
};
constexpr int QUANT_TABLE_PAIR_COUNT = 6;

constexpr int QUANT_TABLE_4X4_ROW_WORDS = 32;   // 16 multipliers MF, then 16 scales LS
constexpr int QUANT_TABLE_8X8_ROW_WORDS = 128;  // 64 multipliers MF, then 64 scales LS
constexpr int QUANT_TABLE_4X4_WORDS = 192;      // 6 rows
constexpr int QUANT_TABLE_8X8_WORDS = 768;      // 6 rows

// The pair: QUANT_TABLE_4X4 (192 words) immediately followed by QUANT_TABLE_8X8
// (768 words). LS is H.264's LevelScale4x4 / LevelScale8x8 (8.5.9); every MF is
// below 32768 (at most 20972).
const uint32_t* GetQuantTablePair(QuantTablePairId id);

// Rounding offsets, row r = QP' / 6: 4x4 rows of 16 (r = 0..9, the chroma
// quantisers reach at most QP' 54), 8x8 rows of 64 (r = 0..10). An offset is
// F/16 of the divisor: F x 2^(11 + r) for 4x4, F x 2^(12 + r) for 8x8, F 4..7.
// The last-try sets halve every entry but position 0 of each row.
constexpr int QUANT_OFFSETS_4X4_ROWS = 10;
constexpr int QUANT_OFFSETS_8X8_ROWS = 11;
constexpr int QUANT_OFFSETS_4X4_WORDS = QUANT_OFFSETS_4X4_ROWS * 16;
constexpr int QUANT_OFFSETS_8X8_WORDS = QUANT_OFFSETS_8X8_ROWS * 64;

extern const uint32_t (&QUANT_OFFSETS_4X4_MBAFF)[QUANT_OFFSETS_4X4_WORDS];
extern const uint32_t (&QUANT_OFFSETS_8X8_MBAFF)[QUANT_OFFSETS_8X8_WORDS];
extern const uint32_t (&QUANT_OFFSETS_4X4_PROGRESSIVE)[QUANT_OFFSETS_4X4_WORDS];
extern const uint32_t (&QUANT_OFFSETS_8X8_PROGRESSIVE)[QUANT_OFFSETS_8X8_WORDS];
extern const uint32_t (&QUANT_OFFSETS_4X4_MBAFF_LAST_TRY)[QUANT_OFFSETS_4X4_WORDS];
extern const uint32_t (&QUANT_OFFSETS_8X8_MBAFF_LAST_TRY)[QUANT_OFFSETS_8X8_WORDS];
extern const uint32_t (&QUANT_OFFSETS_4X4_PROGRESSIVE_LAST_TRY)[QUANT_OFFSETS_4X4_WORDS];
extern const uint32_t (&QUANT_OFFSETS_8X8_PROGRESSIVE_LAST_TRY)[QUANT_OFFSETS_8X8_WORDS];

// Indexed by QP + 12 (0..63).
extern const int8_t QP_DIV6_TABLE[64];
extern const int8_t QP_MOD6_TABLE[64];

// QPc for qPI = 0..51 (H.264 Table 8-15).
extern const uint8_t CHROMA_QP_TABLE[52];

// chroma_qp_index_offset of the mode's picture parameter set: 3 for the
// 1080-line 4:2:2 modes, 4 otherwise.
inline int32_t ChromaQpIndexOffset(uint32_t chromaFormatIdc, uint32_t codedHeight) {
  return chromaFormatIdc == 2 && codedHeight == 1088 ? 3 : 4;
}

// QPc of a macroblock of luma QP qpY (-12..51), H.264 8.5.8: qPI =
// clamp(qpY + offset, -12, 51), then Table 8-15 (negative qPI unchanged).
// Result -12..39; the chroma quantisers work at QP'c = QPc + 12, the 4:2:2
// chroma DC at QP'c + 3.
int32_t ChromaQp(int32_t qpY, int32_t chromaQpIndexOffset);

}  // namespace sorvel
