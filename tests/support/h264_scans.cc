/*
 * Holds coefficient scans as (column, row) pairs and converts the 4x4 and 8x8 ones into single
 * indices for levels stored column by column. The index tables are built from the pairs on first
 * use, so the pairs are the only place to edit a scan.
 */
#include "support/h264_scans.h"

namespace sorvel_test {

const uint8_t SCAN_4X4_FRAME[16][2] = {{0, 0}, {1, 0}, {0, 1}, {0, 2}, {1, 1}, {2, 0}, {3, 0}, {2, 1},
                                       {1, 2}, {0, 3}, {1, 3}, {2, 2}, {3, 1}, {3, 2}, {2, 3}, {3, 3}};
// Field scans run down the columns sooner, since field rows lie two picture lines apart and
// vertical frequencies weigh more.
const uint8_t SCAN_4X4_FIELD[16][2] = {{0, 0}, {0, 1}, {1, 0}, {0, 2}, {0, 3}, {1, 1}, {1, 2}, {1, 3},
                                       {2, 0}, {2, 1}, {2, 2}, {2, 3}, {3, 0}, {3, 1}, {3, 2}, {3, 3}};
const uint8_t SCAN_8X8_FRAME[64][2] = {
    {0, 0}, {1, 0}, {0, 1}, {0, 2}, {1, 1}, {2, 0}, {3, 0}, {2, 1}, {1, 2}, {0, 3}, {0, 4}, {1, 3}, {2, 2},
    {3, 1}, {4, 0}, {5, 0}, {4, 1}, {3, 2}, {2, 3}, {1, 4}, {0, 5}, {0, 6}, {1, 5}, {2, 4}, {3, 3}, {4, 2},
    {5, 1}, {6, 0}, {7, 0}, {6, 1}, {5, 2}, {4, 3}, {3, 4}, {2, 5}, {1, 6}, {0, 7}, {1, 7}, {2, 6}, {3, 5},
    {4, 4}, {5, 3}, {6, 2}, {7, 1}, {7, 2}, {6, 3}, {5, 4}, {4, 5}, {3, 6}, {2, 7}, {3, 7}, {4, 6}, {5, 5},
    {6, 4}, {7, 3}, {7, 4}, {6, 5}, {5, 6}, {4, 7}, {5, 7}, {6, 6}, {7, 5}, {7, 6}, {6, 7}, {7, 7}};
const uint8_t SCAN_8X8_FIELD[64][2] = {
    {0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {0, 3}, {0, 4}, {1, 2}, {2, 0}, {1, 3}, {0, 5}, {0, 6}, {0, 7},
    {1, 4}, {2, 1}, {3, 0}, {2, 2}, {1, 5}, {1, 6}, {1, 7}, {2, 3}, {3, 1}, {4, 0}, {3, 2}, {2, 4}, {2, 5},
    {2, 6}, {2, 7}, {3, 3}, {4, 1}, {5, 0}, {4, 2}, {3, 4}, {3, 5}, {3, 6}, {3, 7}, {4, 3}, {5, 1}, {6, 0},
    {5, 2}, {4, 4}, {4, 5}, {4, 6}, {4, 7}, {5, 3}, {6, 1}, {6, 2}, {5, 4}, {5, 5}, {5, 6}, {5, 7}, {6, 3},
    {7, 0}, {7, 1}, {6, 4}, {6, 5}, {6, 6}, {6, 7}, {7, 2}, {7, 3}, {7, 4}, {7, 5}, {7, 6}, {7, 7}};
// Two wide and four high; the order equals the first eight entries of SCAN_4X4_FIELD.
const uint8_t SCAN_DC_422[8][2] = {{0, 0}, {0, 1}, {1, 0}, {0, 2}, {0, 3}, {1, 1}, {1, 2}, {1, 3}};

namespace {

template <int N>
struct ColumnMajor {
  uint8_t index[N * N];
  explicit ColumnMajor(const uint8_t (*scan)[2]) {
    // Column times N plus row: entry 1 of the 4x4 frame scan, {1, 0}, becomes 4, and entry 2, {0,
    // 1}, becomes 1. The largest 8x8 index, 63, fits a byte.
    for (int k = 0; k < N * N; ++k) index[k] = uint8_t(N * scan[k][0] + scan[k][1]);
  }
};

}  // namespace

// The first call builds both tables, whichever is asked for; the returned 16 entries are static,
// so callers may keep the pointer.
const uint8_t* ColumnMajorScan4x4(bool field) {
  static const ColumnMajor<4> frame(SCAN_4X4_FRAME), fieldScan(SCAN_4X4_FIELD);
  return field ? fieldScan.index : frame.index;
}

// Returns 64 entries; entry 2 is 1 in the frame scan and 2 in the field scan.
const uint8_t* ColumnMajorScan8x8(bool field) {
  static const ColumnMajor<8> frame(SCAN_8X8_FRAME), fieldScan(SCAN_8X8_FIELD);
  return field ? fieldScan.index : frame.index;
}

}  // namespace sorvel_test
