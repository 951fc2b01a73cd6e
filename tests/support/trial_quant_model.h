// Test-side model of the analysis pass's trial quantisation of one
// macroblock, computed from the written rules and calling nothing of the
// library: the H.264 8x8 forward core transform and the 4x4 core transform on
// 8-bit residuals, the chroma DC Hadamard transforms (2x2, and 2 wide x 4 high
// for 4:2:2), multipliers from the scaling lists and the flat-weight
// constants, rounding offsets from their fraction tables, the chroma QP rule
// and QP' = QP + 12 with its / 6 and % 6.
#pragma once

#include <cstdint>

namespace sorvel_test {

struct TrialQuantInput {
  uint8_t luma[16][16];        // 8-bit source [row][column]
  uint8_t lumaPred[16][16];    // 8-bit prediction
  uint8_t chroma[32][8];       // Cb rows, then Cr rows: 8 each (4:2:0) or 16 (4:2:2)
  uint8_t chromaPred[32][8];
  int lumaQp;                  // -12..51
  int chromaQp;                // the QP the chroma QP rule starts from, -12..51
  int chromaFormatIdc;         // 1 = 4:2:0, 2 = 4:2:2
  int codedHeight;             // 1088 or 720
  bool mbaff;                  // MBAFF modes use their own 8x8 offsets
  bool lastTry;                // the last-try offsets (AC halved)
  const uint8_t* list4x4;      // transmitted scaling lists (zig-zag order)
  const uint8_t* list8x8;
};

// Levels in the encoder's layouts: luma blocks 0..3 (raster) column by
// column (8x + y); chroma 4x4 blocks column by column (4x + y), Cb blocks
// then Cr blocks, each in raster order two wide, entry 0 the block's DC
// coefficient quantised as an AC one; chroma DC levels in raster order of the
// DC matrix, Cb then Cr.
struct TrialQuantLevels {
  int16_t luma[4][64];
  int16_t chromaAc[16][16];
  int16_t chromaDc[16];
};

void ModelTrialQuantise(const TrialQuantInput& in, TrialQuantLevels* out);

// The rules the model builds its multipliers and offsets by, for the tests
// of the tables themselves. Positions (x, y): x horizontal, y vertical
// frequency.
int ModelClass4x4(int x, int y);  // position class of the 4x4 multipliers, 0..2
int ModelClass8x8(int x, int y);  // of the 8x8 multipliers (normAdjust8x8), 0..5
uint32_t ModelFlatMultiplier4x4(int m, int x, int y);  // weight 16, m = QP' % 6
uint32_t ModelFlatMultiplier8x8(int m, int x, int y);
// Rounding offset of offset row r = QP' / 6 (last try: halved but for (0, 0)).
uint32_t ModelOffset4x4(int r, int x, int y, bool lastTry);
uint32_t ModelOffset8x8(int r, int x, int y, bool mbaff, bool lastTry);

// QP'c of a macroblock at QP qp: clamp(qp + k, -12, 51) through Table 8-15,
// plus 12; k = 4, or 3 for the 1088-line 4:2:2 modes.
int ModelChromaQpPrime(int qp, int chromaFormatIdc, int codedHeight);

}  // namespace sorvel_test
