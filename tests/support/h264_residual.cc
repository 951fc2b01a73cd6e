/*
 * Rebuilds H.264 residuals from quantised levels in plain 64-bit arithmetic, as a reference the
 * tests can hold the library's kernels against. MakeLevelScales turns a family's two scan-order
 * lists into scale tables for the six values of QP mod 6. DecodeLumaResidual8x8 and
 * DecodeChromaResiduals read those tables, scale the levels and run the inverse transforms, and
 * ChromaQpPrime supplies the QP that the chroma call expects. The only shared state is constant
 * tables, so the scales just have to be built before decoding.
 */
#include "support/h264_residual.h"

namespace sorvel_test {

// Entry k of a list belongs to the position in ZIGZAG_4X4[k] or ZIGZAG_8X8[k], so the lists can't
// be read as rows of a matrix. A list has to match the stored table pair beside it, or the decoded
// residual departs from the kernels' own. Tests also pick an entry by index, which makes the order
// of the families matter.
const QuantFamily QUANT_FAMILIES[QUANT_FAMILY_COUNT] = {
    {"1440_420_MBAFF",
     sorvel::QUANT_TABLES_1440_420_MBAFF,
     1,
     1088,
     4,
     {16, 22, 22, 28, 28, 28, 40, 40, 40, 40, 44, 44, 44, 48, 48, 60},
     {16, 18, 18, 19, 19, 19, 21, 21, 21, 21, 24, 24, 24, 24, 27, 33, 30, 27, 27, 27, 24, 27,
      27, 30, 30, 30, 33, 81, 87, 81, 78, 33, 33, 30, 30, 30, 33, 33, 33, 78, 78, 84, 87, 90,
      84, 81, 78, 78, 33, 78, 78, 81, 84, 90, 90, 84, 81, 81, 84, 87, 93, 93, 87, 96}},
    {"1440_420_PROGRESSIVE",
     sorvel::QUANT_TABLES_1440_420_PROGRESSIVE,
     1,
     1088,
     4,
     {16, 22, 22, 28, 28, 28, 40, 40, 40, 40, 44, 44, 44, 48, 48, 60},
     {16, 18, 18, 19, 19, 19, 21, 21, 21, 21, 24, 24, 24, 24, 24, 27, 27, 27, 27, 27, 27, 30,
      30, 30, 30, 30, 30, 30, 33, 33, 33, 33, 33, 33, 33, 33, 78, 78, 78, 78, 78, 78, 78, 81,
      81, 81, 81, 81, 81, 84, 84, 84, 84, 84, 87, 87, 87, 87, 90, 90, 90, 93, 93, 96}},
    {"960_420",
     sorvel::QUANT_TABLES_960_420,
     1,
     720,
     4,
     {16, 22, 22, 28, 28, 28, 40, 40, 40, 40, 44, 44, 44, 48, 48, 60},
     {16, 18, 18, 19, 19, 19, 21, 21, 21, 21, 24, 24, 24, 24, 24, 27, 27, 27, 27, 27, 27, 30,
      30, 30, 30, 30, 30, 30, 33, 33, 33, 33, 33, 33, 33, 33, 78, 78, 78, 78, 78, 78, 78, 81,
      81, 81, 81, 81, 81, 84, 84, 84, 84, 84, 87, 87, 87, 87, 90, 90, 90, 93, 93, 96}},
    {"1920_422_MBAFF",
     sorvel::QUANT_TABLES_1920_422_MBAFF,
     2,
     1088,
     3,
     {16, 20, 20, 26, 26, 26, 32, 32, 32, 32, 38, 38, 38, 44, 44, 50},
     {16, 19, 18, 18, 19, 20, 23, 22, 20, 19, 20, 20, 23, 24, 24, 26, 26, 24, 23, 22, 22, 22,
      23, 24, 26, 26, 32, 32, 42, 36, 32, 32, 26, 24, 23, 22, 23, 24, 26, 32, 36, 36, 42, 63,
      42, 36, 32, 26, 24, 26, 32, 36, 59, 63, 63, 59, 42, 36, 42, 59, 68, 68, 59, 72}},
    {"1920_422_PROGRESSIVE",
     sorvel::QUANT_TABLES_1920_422_PROGRESSIVE,
     2,
     1088,
     3,
     {16, 20, 20, 26, 26, 26, 32, 32, 32, 32, 38, 38, 38, 44, 44, 50},
     {16, 18, 18, 19, 19, 19, 20, 20, 20, 20, 22, 22, 22, 22, 22, 23, 23, 23, 23, 23, 23, 24,
      24, 24, 24, 24, 24, 24, 26, 26, 26, 26, 26, 26, 26, 26, 32, 32, 32, 32, 32, 32, 32, 36,
      36, 36, 36, 36, 36, 42, 42, 42, 42, 42, 59, 59, 59, 59, 63, 63, 63, 68, 68, 72}},
    {"1280_422",
     sorvel::QUANT_TABLES_1280_422,
     2,
     720,
     4,
     {16, 21, 21, 27, 27, 27, 34, 34, 34, 34, 41, 41, 41, 46, 46, 54},
     {16, 18, 18, 19, 19, 19, 21, 19, 19, 21, 22, 21, 21, 21, 22, 24, 22, 22, 22, 22, 24, 26,
      24, 22, 22, 22, 24, 26, 32, 26, 24, 23, 23, 24, 26, 32, 32, 26, 24, 24, 24, 26, 32, 32,
      26, 25, 25, 26, 32, 34, 26, 26, 26, 34, 34, 34, 34, 34, 36, 36, 36, 38, 38, 42}},
};

// Pairs are {x, y} while the matrices are [row][column], so users swap them: k = 1 is {1, 0},
// which is row 0, column 1.
const uint8_t ZIGZAG_4X4[16][2] = {{0, 0}, {1, 0}, {0, 1}, {0, 2}, {1, 1}, {2, 0}, {3, 0}, {2, 1},
                                   {1, 2}, {0, 3}, {1, 3}, {2, 2}, {3, 1}, {3, 2}, {2, 3}, {3, 3}};

const uint8_t ZIGZAG_8X8[64][2] = {
    {0, 0}, {1, 0}, {0, 1}, {0, 2}, {1, 1}, {2, 0}, {3, 0}, {2, 1}, {1, 2}, {0, 3}, {0, 4},
    {1, 3}, {2, 2}, {3, 1}, {4, 0}, {5, 0}, {4, 1}, {3, 2}, {2, 3}, {1, 4}, {0, 5}, {0, 6},
    {1, 5}, {2, 4}, {3, 3}, {4, 2}, {5, 1}, {6, 0}, {7, 0}, {6, 1}, {5, 2}, {4, 3}, {3, 4},
    {2, 5}, {1, 6}, {0, 7}, {1, 7}, {2, 6}, {3, 5}, {4, 4}, {5, 3}, {6, 2}, {7, 1}, {7, 2},
    {6, 3}, {5, 4}, {4, 5}, {3, 6}, {2, 7}, {3, 7}, {4, 6}, {5, 5}, {6, 4}, {7, 3}, {7, 4},
    {6, 5}, {5, 6}, {4, 7}, {5, 7}, {6, 6}, {7, 5}, {7, 6}, {6, 7}, {7, 7}};

namespace {

// 8.5.9: v of normAdjust4x4 and normAdjust8x8.
const int32_t V4[6][3] = {{10, 16, 13}, {11, 18, 14}, {13, 20, 16},
                          {14, 23, 18}, {16, 25, 20}, {18, 29, 23}};
// Rows are QP mod 6 and columns are the position classes that NormAdjust8x8 selects, so the column
// order and its return statements have to change together.
const int32_t V8[6][6] = {{20, 18, 32, 19, 25, 24}, {22, 19, 35, 21, 28, 26},
                          {26, 23, 42, 24, 33, 31}, {28, 25, 45, 26, 35, 33},
                          {32, 28, 51, 30, 40, 38}, {36, 32, 58, 34, 46, 43}};

// Table 8-15.
const int QPC_TABLE[52] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17,
                           18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 29, 30, 31, 32, 32, 33,
                           34, 34, 35, 35, 36, 36, 37, 37, 37, 38, 38, 38, 39, 39, 39, 39};

// Classes follow the parity of row and column. For m = 0, (0, 0) and (2, 2) give 10, (1, 3) gives
// 16, and mixed parity such as (0, 1) gives 13.
int32_t NormAdjust4x4(int m, int i, int j) {
  if (i % 2 == 0 && j % 2 == 0) return V4[m][0];
  if (i % 2 == 1 && j % 2 == 1) return V4[m][1];
  return V4[m][2];
}

// The conditions don't overlap, and what is left over is one odd index with the other equal to 2
// mod 4. For m = 0: (0, 0) gives 20, (1, 1) 18, (2, 2) 32, (0, 1) 19, (0, 2) 25 and (1, 2) 24.
int32_t NormAdjust8x8(int m, int i, int j) {
  if (i % 4 == 0 && j % 4 == 0) return V8[m][0];
  if (i % 2 == 1 && j % 2 == 1) return V8[m][1];
  if (i % 4 == 2 && j % 4 == 2) return V8[m][2];
  if ((i % 4 == 0 && j % 2 == 1) || (i % 2 == 1 && j % 4 == 0)) return V8[m][3];
  if ((i % 4 == 0 && j % 4 == 2) || (i % 4 == 2 && j % 4 == 0)) return V8[m][4];
  return V8[m][5];
}

// Needs lo <= hi; the low bound is tested first.
int64_t Clip3(int64_t lo, int64_t hi, int64_t v) { return v < lo ? lo : v > hi ? hi : v; }

// 8.5.12.2 on d[4][4] -> r[4][4].
void Inverse4x4(const int64_t d[4][4], int32_t r[4][4]) {
  int64_t f[4][4], h[4][4];
  // Rows go first. The halvings drop a bit inside each pass, so doing columns first could give a
  // different last bit.
  for (int i = 0; i < 4; ++i) {
    const int64_t e0 = d[i][0] + d[i][2], e1 = d[i][0] - d[i][2];
    const int64_t e2 = (d[i][1] >> 1) - d[i][3], e3 = d[i][1] + (d[i][3] >> 1);
    f[i][0] = e0 + e3;
    f[i][1] = e1 + e2;
    f[i][2] = e1 - e2;
    f[i][3] = e0 - e3;
  }
  for (int j = 0; j < 4; ++j) {
    const int64_t g0 = f[0][j] + f[2][j], g1 = f[0][j] - f[2][j];
    const int64_t g2 = (f[1][j] >> 1) - f[3][j], g3 = f[1][j] + (f[3][j] >> 1);
    h[0][j] = g0 + g3;
    h[1][j] = g1 + g2;
    h[2][j] = g1 - g2;
    h[3][j] = g0 - g3;
  }
  // Adding 32 before the shift rounds to nearest. With only d[0][0] set, both passes copy it to
  // all 16 positions, so 64 gives a residual of 1 everywhere.
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) r[i][j] = static_cast<int32_t>((h[i][j] + 32) >> 6);
}

// One 8-point pass of 8.5.13.2: in[k] -> out[k].
void Inverse8(const int64_t in[8], int64_t out[8]) {
  const int64_t* d = in;
  int64_t e[8], f[8];
  // Even-numbered e terms use the even inputs and odd-numbered ones the odd inputs. The shifts
  // round towards minus infinity, also for negative values, and dividing instead would change
  // results.
  e[0] = d[0] + d[4];
  e[1] = -d[3] + d[5] - d[7] - (d[7] >> 1);
  e[2] = d[0] - d[4];
  e[3] = d[1] + d[7] - d[3] - (d[3] >> 1);
  e[4] = (d[2] >> 1) - d[6];
  e[5] = -d[1] + d[7] + d[5] + (d[5] >> 1);
  e[6] = d[2] + (d[6] >> 1);
  e[7] = d[3] + d[5] + d[1] + (d[1] >> 1);
  f[0] = e[0] + e[6];
  f[1] = e[1] + (e[7] >> 2);
  f[2] = e[2] + e[4];
  f[3] = e[3] + (e[5] >> 2);
  f[4] = e[2] - e[4];
  f[5] = (e[3] >> 2) - e[5];
  f[6] = e[0] - e[6];
  f[7] = e[7] - (e[1] >> 2);
  // Outputs k and 7 - k are the sum and difference of one even and one odd term. An input with
  // d[0] alone reaches all eight outputs unchanged.
  out[0] = f[0] + f[7];
  out[1] = f[2] + f[5];
  out[2] = f[4] + f[3];
  out[3] = f[6] + f[1];
  out[4] = f[6] - f[1];
  out[5] = f[4] - f[3];
  out[6] = f[2] - f[5];
  out[7] = f[0] - f[7];
}

}  // namespace

// Multiplies the weight of each position by its norm factor for the six QP remainders; the QP / 6
// part is applied later as a shift. A first weight of 16 gives ls4[0][0][0] = 16 x 10 = 160.
LevelScales MakeLevelScales(const uint8_t list4x4[16], const uint8_t list8x8[64]) {
  // 8.5.6/8.5.7: weightScale from the inverse zig-zag scan of the list,
  // for frame and field macroblocks alike.
  int32_t w4[4][4], w8[8][8];
  // The scan visits every position once, so the uninitialised matrices end up completely filled.
  for (int k = 0; k < 16; ++k) w4[ZIGZAG_4X4[k][1]][ZIGZAG_4X4[k][0]] = list4x4[k];
  for (int k = 0; k < 64; ++k) w8[ZIGZAG_8X8[k][1]][ZIGZAG_8X8[k][0]] = list8x8[k];
  LevelScales s;
  for (int m = 0; m < 6; ++m) {
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) s.ls4[m][i][j] = w4[i][j] * NormAdjust4x4(m, i, j);
    for (int i = 0; i < 8; ++i)
      for (int j = 0; j < 8; ++j) s.ls8[m][i][j] = w8[i][j] * NormAdjust8x8(m, i, j);
  }
  return s;
}

// Returns 0 to 51 whatever the input. With an offset of 4, luma QP -12 gives -8 + 12 = 4, and 51
// is clipped back to 51, mapped to 39 and returned as 51.
int ChromaQpPrime(int qpY, int chromaQpIndexOffset) {
  const int qPI = static_cast<int>(Clip3(-12, 51, qpY + chromaQpIndexOffset));
  // Below 30 the mapping is the identity, and this test also keeps negative values from indexing
  // the table.
  const int qpc = qPI < 30 ? qPI : QPC_TABLE[qPI];
  return qpc + 12;
}

// Scales the levels, then inverse-transforms rows and columns. qP is QP' (luma QP + 12) and must
// not be negative, since it selects both the table row and the shift.
void DecodeLumaResidual8x8(const int16_t levels[64], int qP, const LevelScales& scales,
                           int32_t r[8][8]) {
  int64_t d[8][8];
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j) {
      // Levels are stored column by column, so index 8 is x = 1, y = 0.
      const int64_t c = levels[8 * j + i];  // row i = vertical frequency y, column j = x
      const int64_t ls = scales.ls8[qP % 6][i][j];
      // The net shift is qP / 6 - 6, rounded while it points right: a level of 1 with scale 320 at
      // qP 0 gives (320 + 32) >> 6 = 5. Multiplying by a power of two avoids left-shifting a
      // negative value.
      if (qP >= 36)
        d[i][j] = (c * ls) * (int64_t(1) << (qP / 6 - 6));
      else
        d[i][j] = (c * ls + (int64_t(1) << (5 - qP / 6))) >> (6 - qP / 6);
    }
  int64_t g[8][8], m[8][8];
  for (int i = 0; i < 8; ++i) Inverse8(d[i], g[i]);  // horizontal (rows) first
  for (int j = 0; j < 8; ++j) {
    int64_t column[8], out[8];
    for (int i = 0; i < 8; ++i) column[i] = g[i][j];
    Inverse8(column, out);
    for (int i = 0; i < 8; ++i) m[i][j] = out[i];
  }
  // The single rounding shift comes after both passes; rounding between them would lose precision
  // that the standard keeps.
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j) r[i][j] = static_cast<int32_t>((m[i][j] + 32) >> 6);
}

// Recovers the DC values of a component first, because each 4x4 block needs its own before it can
// be transformed. For 4:2:0 the first 8 blocks of r are written and the rest are left as they
// were.
void DecodeChromaResiduals(const int16_t* dcLevels, const int16_t (*acLevels)[16], int qP,
                           bool is422, const LevelScales& scales, int32_t r[16][4][4]) {
  const int rows = is422 ? 4 : 2;  // DC matrix rows; always 2 columns
  const int blocksPerComponent = 2 * rows;
  for (int comp = 0; comp < 2; ++comp) {
    // 8.5.11.1: c (rows x 2), f = A c H2.
    int64_t c[4][2], f[4][2], dcC[4][2];
    for (int i = 0; i < rows; ++i)
      for (int j = 0; j < 2; ++j) c[i][j] = dcLevels[comp * blocksPerComponent + 2 * i + j];
    if (!is422) {
      // 2x2 Hadamard transform written out with signs: j negates the second column and i the
      // second row.
      for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) {
          const int64_t si = i ? -1 : 1, sj = j ? -1 : 1;
          f[i][j] = c[0][0] + sj * c[0][1] + si * c[1][0] + si * sj * c[1][1];
        }
    } else {
      // Column transform of the 4x2 DC matrix; the sum and difference of the two columns is folded
      // into the same loop.
      static const int A[4][4] = {{1, 1, 1, 1}, {1, 1, -1, -1}, {1, -1, -1, 1}, {1, -1, 1, -1}};
      for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 2; ++j) {
          int64_t sum = 0;
          for (int k = 0; k < 4; ++k) sum += A[i][k] * (c[k][0] + (j ? -c[k][1] : c[k][1]));
          f[i][j] = sum;
        }
    }
    // 8.5.11.2.
    for (int i = 0; i < rows; ++i)
      for (int j = 0; j < 2; ++j) {
        if (!is422) {
          // Scales up before shifting down and adds no rounding term: f = 4 with scale 160 at qP 0
          // gives 640 >> 5 = 20.
          dcC[i][j] = ((f[i][j] * scales.ls4[qP % 6][0][0]) * (int64_t(1) << (qP / 6))) >> 5;
        } else {
          // 4:2:2 takes its DC scale at a QP three higher, which can change both the table row and
          // the shift. At qP 0 the DC uses row 3, while the AC positions below stay on row 0.
          const int qPDc = qP + 3;
          const int64_t ls = scales.ls4[qPDc % 6][0][0];
          if (qPDc >= 36)
            dcC[i][j] = (f[i][j] * ls) * (int64_t(1) << (qPDc / 6 - 6));
          else
            dcC[i][j] = (f[i][j] * ls + (int64_t(1) << (5 - qPDc / 6))) >> (6 - qPDc / 6);
        }
      }
    // 8.5.12 per 4x4 block; blkIdx in raster order, two blocks a row.
    for (int blk = 0; blk < blocksPerComponent; ++blk) {
      const int16_t* ac = acLevels[comp * blocksPerComponent + blk];
      int64_t d[4][4];
      for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
          if (i == 0 && j == 0) {
            // Already scaled, so it skips the AC scaling below; ac[0] is not read.
            d[0][0] = dcC[blk / 2][blk % 2];
            continue;
          }
          const int64_t cij = ac[4 * j + i];
          const int64_t ls = scales.ls4[qP % 6][i][j];
          // Same scheme as luma with 4 in place of 6, so the shift changes direction at qP 24.
          if (qP >= 24)
            d[i][j] = (cij * ls) * (int64_t(1) << (qP / 6 - 4));
          else
            d[i][j] = (cij * ls + (int64_t(1) << (3 - qP / 6))) >> (4 - qP / 6);
        }
      Inverse4x4(d, r[comp * blocksPerComponent + blk]);
    }
  }
}

}  // namespace sorvel_test
