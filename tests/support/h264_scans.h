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

}  // namespace sorvel_test
