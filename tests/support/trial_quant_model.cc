/*
 * Turns one macroblock's source and prediction into quantised levels by direct arithmetic.
 * ModelTrialQuantise places the scaling lists by position, then transforms and quantises four 8x8
 * luma blocks and the 4x4 chroma blocks, setting each chroma block's DC aside for a second
 * transform per component. Multipliers and offsets come from the small rule functions, which tests
 * can also call alone. Blocks and weights are indexed column by column, so transforms, lists and
 * multipliers have to agree on n * x + y.
 */
#include "support/trial_quant_model.h"

#include "support/h264_scans.h"

namespace sorvel_test {
namespace {

// Forward multipliers of a flat weight 16 by position class.
const uint32_t MF_FLAT_4X4[6][3] = {{13107, 5243, 8066}, {11916, 4660, 7490}, {10082, 4194, 6554},
                                    {9362, 3647, 5825},  {8192, 3355, 5243},  {7282, 2893, 4559}};
// Rows are QP' % 6 and columns the classes of ModelClass8x8; QP' / 6 enters through the shift
// instead.
const uint32_t MF_FLAT_8X8[6][6] = {
    {13107, 11428, 20972, 12222, 16777, 15481}, {11916, 10826, 19174, 11058, 14980, 14290},
    {10082, 8943, 15978, 9675, 12710, 11985},   {9362, 8228, 14913, 8931, 11984, 11259},
    {8192, 7346, 13159, 7740, 10486, 9777},     {7282, 6428, 11570, 6830, 9118, 8640}};

// Rounding offsets are F/16 of the quantiser's divisor; F by offset row
// r = QP' / 6 and diagonal.
const uint8_t OFFSET_FRACTION_4X4[10][7] = {
    {7, 7, 7, 7, 6, 6, 6}, {7, 7, 7, 6, 6, 6, 6}, {7, 7, 7, 6, 6, 6, 5}, {7, 7, 6, 6, 6, 6, 5},
    {7, 7, 6, 6, 6, 5, 5}, {7, 6, 6, 6, 6, 5, 5}, {7, 6, 6, 6, 5, 5, 5}, {7, 6, 6, 5, 5, 5, 5},
    {7, 6, 5, 5, 5, 5, 4}, {7, 6, 5, 5, 5, 4, 4}};
// Eleven rows cover luma QP' up to 63, as 63 / 6 = 10. The 4x4 table needs only ten: chroma QP'
// ends at 51, plus 3 for 4:2:2 DC, and 54 / 6 = 9.
const uint8_t OFFSET_FRACTION_8X8[11][15] = {
    {7, 7, 7, 7, 7, 7, 7, 7, 6, 6, 6, 6, 6, 6, 6}, {7, 7, 7, 7, 7, 7, 7, 6, 6, 6, 6, 6, 6, 6, 5},
    {7, 7, 7, 7, 7, 7, 6, 6, 6, 6, 6, 6, 6, 5, 5}, {7, 7, 7, 7, 7, 6, 6, 6, 6, 6, 6, 6, 5, 5, 5},
    {7, 7, 7, 7, 6, 6, 6, 6, 6, 6, 6, 5, 5, 5, 5}, {7, 7, 7, 6, 6, 6, 6, 6, 6, 6, 5, 5, 5, 5, 5},
    {7, 7, 6, 6, 6, 6, 6, 6, 6, 5, 5, 5, 5, 5, 5}, {7, 6, 6, 6, 6, 6, 6, 6, 5, 5, 5, 5, 5, 5, 4},
    {7, 6, 6, 6, 6, 6, 6, 5, 5, 5, 5, 5, 5, 4, 4}, {7, 6, 6, 6, 6, 6, 5, 5, 5, 5, 5, 5, 4, 4, 4},
    {7, 6, 6, 6, 6, 5, 5, 5, 5, 5, 5, 4, 4, 4, 4}};
// The MBAFF modes' 8x8 diagonal d by [vertical frequency y][horizontal x].
const uint8_t MBAFF_DIAGONAL_8X8[8][8] = {
    {0, 2, 4, 5, 6, 7, 8, 10},  {1, 3, 4, 5, 6, 7, 9, 11},  {1, 3, 5, 6, 7, 8, 9, 11},
    {2, 4, 5, 6, 7, 8, 10, 12}, {2, 4, 6, 7, 8, 9, 10, 12}, {3, 5, 6, 7, 8, 9, 11, 13},
    {3, 5, 7, 8, 9, 10, 11, 13}, {4, 6, 7, 8, 9, 10, 12, 14}};

// Table 8-15: QPc for qPI 30..51 (qPI itself below 30).
const int QPC_FROM_30[22] = {29, 30, 31, 32, 32, 33, 34, 34, 35, 35, 36,
                             36, 37, 37, 37, 38, 38, 38, 39, 39, 39, 39};

int16_t Saturate16(int64_t v) { return int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

// sign(c) x ((|c| x mf + offset) >> shift).
int16_t Quantise(int32_t c, uint32_t mf, uint32_t offset, int shift) {
  // Working on the magnitude makes rounding symmetric, where shifting a negative product would
  // round down. For c = -100, mf 8066, offset 57344 and shift 17, 863944 >> 17 = 6 gives -6. The
  // 64-bit type keeps the product from overflowing.
  const int64_t a = c < 0 ? -int64_t(c) : c;
  const int64_t level = (a * mf + offset) >> shift;
  return Saturate16(c < 0 ? -level : level);
}

// One dimension of the 8x8 forward transform.
void Forward8(const int32_t x[8], int32_t X[8]) {
  const int32_t s07 = x[0] + x[7], s16 = x[1] + x[6], s25 = x[2] + x[5], s34 = x[3] + x[4];
  const int32_t d07 = x[0] - x[7], d16 = x[1] - x[6], d25 = x[2] - x[5], d34 = x[3] - x[4];
  // Even outputs come from the sums and odd ones from the differences. The right shifts drop low
  // bits, so regrouping the terms can change results. Eight equal samples of 1 give X[0] = 8 and
  // zeros elsewhere.
  const int32_t a0 = s07 + s34, a1 = s16 + s25, a2 = s07 - s34, a3 = s16 - s25;
  const int32_t a4 = d16 + d25 + (d07 + (d07 >> 1));
  const int32_t a5 = d07 - d34 - (d25 + (d25 >> 1));
  const int32_t a6 = d07 + d34 - (d16 + (d16 >> 1));
  const int32_t a7 = d16 - d25 + (d34 + (d34 >> 1));
  X[0] = a0 + a1;
  X[1] = a4 + (a7 >> 2);
  X[2] = a2 + (a3 >> 1);
  X[3] = a5 + (a6 >> 2);
  X[4] = a0 - a1;
  X[5] = a6 - (a5 >> 2);
  X[6] = (a2 >> 1) - a3;
  X[7] = (a4 >> 2) - a7;
}

// Down every column (vertical frequencies), then along every row; the
// coefficient of horizontal frequency x, vertical y at 8x + y.
void Forward8x8(const int32_t r[8][8], int32_t out[64]) {
  // Columns have to come first: because Forward8 drops bits, swapping the passes could alter
  // coefficients.
  int32_t v[8][8];  // [vertical frequency][column]
  for (int col = 0; col < 8; ++col) {
    int32_t in[8], f[8];
    for (int row = 0; row < 8; ++row) in[row] = r[row][col];
    Forward8(in, f);
    for (int y = 0; y < 8; ++y) v[y][col] = f[y];
  }
  for (int y = 0; y < 8; ++y) {
    int32_t f[8];
    Forward8(v[y], f);
    for (int x = 0; x < 8; ++x) out[8 * x + y] = f[x];
  }
}

// Y = Cf E Cf^T; Y[i][j] at 4j + i (j horizontal frequency).
void Forward4x4(const int32_t e[4][4], int32_t out[16]) {
  static const int CF[4][4] = {{1, 1, 1, 1}, {2, 1, -1, -2}, {1, -1, -1, 1}, {1, -2, 2, -1}};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      // The matrix product is written out in full; it is exact in integers, so unlike the 8x8 case
      // the summation order is free.
      int32_t sum = 0;
      for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b) sum += CF[i][a] * e[a][b] * CF[j][b];
      out[4 * j + i] = sum;
    }
}

// Weight of each position (column-major index) from a list in zig-zag order.
void PlaceList(const uint8_t* list, int n, const uint8_t (*scan)[2], int* weight) {
  // scan holds (column, row), so for n = 4 an entry (1, 0) lands at index 4.
  for (int k = 0; k < n * n; ++k) weight[n * scan[k][0] + scan[k][1]] = list[k];
}

}  // namespace

int ModelClass4x4(int x, int y) { return (x % 2 == 0 && y % 2 == 0) ? 0 : (x % 2 == 1 && y % 2 == 1) ? 1 : 2; }

// The cases exclude one another: (4, 4) is 0, (1, 3) is 1, (2, 6) is 2, (0, 3) is 3 and (4, 2) is
// 4. What remains pairs 2 or 6 with an odd frequency, such as (2, 3).
int ModelClass8x8(int x, int y) {
  if (x % 4 == 0 && y % 4 == 0) return 0;
  if (x % 2 == 1 && y % 2 == 1) return 1;
  if (x % 4 == 2 && y % 4 == 2) return 2;
  if ((x % 4 == 0 && y % 2 == 1) || (y % 4 == 0 && x % 2 == 1)) return 3;
  if ((x % 4 == 0 && y % 4 == 2) || (y % 4 == 0 && x % 4 == 2)) return 4;
  return 5;
}

uint32_t ModelFlatMultiplier4x4(int m, int x, int y) { return MF_FLAT_4X4[m][ModelClass4x4(x, y)]; }
uint32_t ModelFlatMultiplier8x8(int m, int x, int y) { return MF_FLAT_8X8[m][ModelClass8x8(x, y)]; }

// Fractions of the divisor 2^(15 + r) (4x4) or 2^(16 + r) (8x8) in 16ths.
uint32_t ModelOffset4x4(int r, int x, int y, bool lastTry) {
  // F / 16 of 2^(15 + r) is F << (11 + r): for r = 4 and F = 7, 7 << 15 = 229376 out of 524288.
  const uint32_t o = uint32_t(OFFSET_FRACTION_4X4[r][x + y]) << (11 + r);
  return lastTry && (x | y) ? o >> 1 : o;
}

uint32_t ModelOffset8x8(int r, int x, int y, bool mbaff, bool lastTry) {
  const uint32_t o = uint32_t(OFFSET_FRACTION_8X8[r][mbaff ? MBAFF_DIAGONAL_8X8[y][x] : x + y]) << (12 + r);
  return lastTry && (x | y) ? o >> 1 : o;
}

int ModelChromaQpPrime(int qp, int chromaFormatIdc, int codedHeight) {
  // For QP 28 with k = 4, qpi is 32, the table gives 31 and the result is 43. QPs above 47 meet
  // the upper clamp when k is 4.
  const int k = chromaFormatIdc == 2 && codedHeight == 1088 ? 3 : 4;
  int qpi = qp + k;
  if (qpi < -12) qpi = -12;
  if (qpi > 51) qpi = 51;
  const int qpc = qpi < 30 ? qpi : QPC_FROM_30[qpi - 30];
  return qpc + 12;
}

void ModelTrialQuantise(const TrialQuantInput& in, TrialQuantLevels* out) {
  int w8[64], w4[16];
  // The lists are in zig-zag order whatever the picture type, so the frame scans apply with
  // in.mbaff set too.
  PlaceList(in.list8x8, 8, SCAN_8X8_FRAME, w8);
  PlaceList(in.list4x4, 4, SCAN_4X4_FRAME, w4);

  // Luma at QP' = lumaQp + 12.
  const int qp = in.lumaQp + 12, per = qp / 6, m = qp % 6;
  // Adding 12 makes QP' at least 0, which / and % need to yield valid table rows.
  uint32_t mf8[64], offset8[64];
  for (int x = 0; x < 8; ++x)
    for (int y = 0; y < 8; ++y) {
      const int i = 8 * x + y;
      // Weight 16 returns the flat multiplier and a larger weight lowers it: 13107 * 16 / 20
      // truncates to 10485. A list entry of 0 would divide by zero.
      mf8[i] = ModelFlatMultiplier8x8(m, x, y) * 16 / uint32_t(w8[i]);
      offset8[i] = ModelOffset8x8(per, x, y, in.mbaff, in.lastTry);
    }
  for (int b = 0; b < 4; ++b) {
    const int bx = 8 * (b % 2), by = 8 * (b / 2);
    int32_t r[8][8], coef[64];
    for (int row = 0; row < 8; ++row)
      for (int col = 0; col < 8; ++col)
        r[row][col] = int32_t(in.luma[by + row][bx + col]) - in.lumaPred[by + row][bx + col];
    // A flat residual of 10 has the DC coefficient 640. At QP' 24 with weight 16 that is (640 *
    // 13107 + 114688) >> 18 = 32; without the offset it would be 31.
    Forward8x8(r, coef);
    // 8-bit samples are the 10-bit ones / 4: the offset a quarter, the shift 2 smaller.
    for (int i = 0; i < 64; ++i) out->luma[b][i] = Quantise(coef[i], mf8[i], offset8[i] >> 2, per + 14);
  }

  // Chroma at QP'c from the chroma QP.
  const bool is422 = in.chromaFormatIdc == 2;
  const int qpc = ModelChromaQpPrime(in.chromaQp, in.chromaFormatIdc, in.codedHeight);
  const int perC = qpc / 6, mC = qpc % 6;
  auto mf4 = [&](int row, int x, int y) { return ModelFlatMultiplier4x4(row, x, y) * 16 / uint32_t(w4[4 * x + y]); };
  auto offset4 = [&](int r, int x, int y) { return ModelOffset4x4(r, x, y, in.lastTry); };
  // 4:2:0 has 4 blocks per component and 4:2:2 has 8. In 4:2:0 only the first 8 entries of
  // chromaAc and chromaDc are written; the rest of out keeps its old contents.
  const int rows = is422 ? 16 : 8, perComponent = rows / 2;
  int16_t dc[16];
  for (int k = 0; k < 2 * perComponent; ++k) {
    // In 4:2:2, block 13 is component 1, local 5: top = 16 + 8 = 24 and left = 4.
    const int component = k / perComponent, local = k % perComponent;
    const int top = component * rows + 4 * (local / 2), left = 4 * (local % 2);
    int32_t e[4][4], coef[16];
    for (int row = 0; row < 4; ++row)
      for (int col = 0; col < 4; ++col)
        e[row][col] = int32_t(in.chroma[top + row][left + col]) - in.chromaPred[top + row][left + col];
    Forward4x4(e, coef);
    // The largest magnitude is 16 * 255 = 4080, so the cast loses nothing.
    dc[k] = int16_t(coef[0]);
    for (int x = 0; x < 4; ++x)
      for (int y = 0; y < 4; ++y)
        out->chromaAc[k][4 * x + y] = Quantise(coef[4 * x + y], mf4(mC, x, y), offset4(perC, x, y) >> 2, perC + 13);
  }

  // DC: 4:2:0 at QP'c, 4:2:2 at QP'c + 3 (H.264 8.5.11.2).
  const int qpDc = is422 ? qpc + 3 : qpc, perDc = qpDc / 6, mDc = qpDc % 6;
  // The 3 added for 4:2:2 can change both row and shift: QP'c 43 becomes 46, so perDc is 7 and mDc
  // is 4. One multiplier, that of position (0, 0), serves all DC levels.
  const uint32_t mf0 = mf4(mDc, 0, 0), o0 = offset4(perDc, 0, 0);
  for (int component = 0; component < 2; ++component) {
    const int16_t* c = dc + perComponent * component;
    int16_t* level = out->chromaDc + perComponent * component;
    if (!is422) {
      const int32_t F[4] = {c[0] + c[1] + c[2] + c[3], c[0] - c[1] + c[2] - c[3], c[0] + c[1] - c[2] - c[3],
                            c[0] - c[1] - c[2] + c[3]};
      // The shift is one larger than for AC, so the offset is halved rather than quartered; it
      // remains the same fraction of the divisor.
      for (int i = 0; i < 4; ++i) level[i] = Quantise(F[i], mf0, o0 >> 1, perDc + 14);
      continue;
    }
    // F = A C H2, C the 4 x 2 matrix of the DC values in raster order.
    static const int A[4][4] = {{1, 1, 1, 1}, {1, 1, -1, -1}, {1, -1, -1, 1}, {1, -1, 1, -1}};
    static const int H2[2][2] = {{1, 1}, {1, -1}};
    // i is the vertical and j the horizontal frequency. The rows of A have 0, 1, 2 and 3 sign
    // changes, so levels run from low to high vertical frequency, two per row.
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 2; ++j) {
        int32_t F = 0;
        for (int r = 0; r < 4; ++r)
          for (int col = 0; col < 2; ++col) F += A[i][r] * c[2 * r + col] * H2[col][j];
        level[2 * i + j] = Quantise(F, mf0, o0 >> 1, perDc + 14);
      }
  }
}

}  // namespace sorvel_test
