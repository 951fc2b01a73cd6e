// H.264 coefficient scans for the test-side models, transcribed from Tables
// 8-12 and 8-13 and clause 8.5.11: (column x, row y) of scan index k.
#pragma once

#include <cstdint>

namespace sorvel_test {

extern const uint8_t SCAN_4X4_FRAME[16][2];
extern const uint8_t SCAN_4X4_FIELD[16][2];
extern const uint8_t SCAN_8X8_FRAME[64][2];
extern const uint8_t SCAN_8X8_FIELD[64][2];
// 4:2:2 chroma DC list index -> (column, row) of the 2-wide, 4-high DC array.
extern const uint8_t SCAN_DC_422[8][2];

// The same scans as coefficient indices in the encoder's column-by-column
// block layout (4x + y, 8x + y).
const uint8_t* ColumnMajorScan4x4(bool field);
const uint8_t* ColumnMajorScan8x8(bool field);

}  // namespace sorvel_test
