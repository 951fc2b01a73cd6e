/*
 * Builds the quantiser constants at compile time, leaving only lookups for run time. One builder
 * lays each pair's scaling lists on the frequency grid and folds the weights into multipliers and
 * scales. The other turns small fraction tables into rounding offsets, then derives the last-try
 * sets from the finished ones. Both store positions column by column, so one index serves a
 * multiplier, its scale and its offset. ChromaQp clamps its sum before it reads the chroma QP
 * table.
 */
#include "transform/quant_tables.h"

#include <cassert>

#include "common/scaling_lists.h"

namespace sorvel {
namespace {

// Indexed by QuantTablePairId.
constexpr const ScalingLists* PAIR_SCALING_LISTS[QUANT_TABLE_PAIR_COUNT] = {
    &SCALING_LISTS_1080_420_MBAFF,       &SCALING_LISTS_420_PROGRESSIVE,
    &SCALING_LISTS_420_PROGRESSIVE,      &SCALING_LISTS_1080_422_MBAFF,
    &SCALING_LISTS_1080_422_PROGRESSIVE, &SCALING_LISTS_720_422,
};

// normAdjust4x4 and normAdjust8x8 (H.264 8.5.9), by m and position class.
constexpr uint32_t NORM_ADJUST_4X4[6][3] = {{10, 16, 13}, {11, 18, 14}, {13, 20, 16},
                                            {14, 23, 18}, {16, 25, 20}, {18, 29, 23}};
// Columns follow the numbering of Class8x8, as do those of QUANT_MF_8X8, so the three must change
// together. Scale times multiplier stays near 2^18 in class 0: 20 x 13107 at m = 0, 36 x 7282 at m
// = 5.
constexpr uint32_t NORM_ADJUST_8X8[6][6] = {{20, 18, 32, 19, 25, 24}, {22, 19, 35, 21, 28, 26},
                                            {26, 23, 42, 24, 33, 31}, {28, 25, 45, 26, 35, 33},
                                            {32, 28, 51, 30, 40, 38}, {36, 32, 58, 34, 46, 43}};

// Forward multipliers of a flat weight 16, same classes.
constexpr uint32_t QUANT_MF_4X4[6][3] = {{13107, 5243, 8066}, {11916, 4660, 7490},
                                         {10082, 4194, 6554}, {9362, 3647, 5825},
                                         {8192, 3355, 5243},  {7282, 2893, 4559}};
constexpr uint32_t QUANT_MF_8X8[6][6] = {
    {13107, 11428, 20972, 12222, 16777, 15481}, {11916, 10826, 19174, 11058, 14980, 14290},
    {10082, 8943, 15978, 9675, 12710, 11985},   {9362, 8228, 14913, 8931, 11984, 11259},
    {8192, 7346, 13159, 7740, 10486, 9777},     {7282, 6428, 11570, 6830, 9118, 8640}};

constexpr int Class4x4(int x, int y) {
  if (x % 2 == 0 && y % 2 == 0) return 0;
  if (x % 2 == 1 && y % 2 == 1) return 1;
  return 2;
}

// The conditions exclude one another, so their order is free. Class 5 is what remains: one
// coordinate with remainder 2 modulo 4 beside an odd one, such as (2,3). (4,6) has remainders 0
// and 2, so it is class 4.
constexpr int Class8x8(int x, int y) {
  if (x % 4 == 0 && y % 4 == 0) return 0;
  if (x % 2 == 1 && y % 2 == 1) return 1;
  if (x % 4 == 2 && y % 4 == 2) return 2;
  if ((x % 4 == 0 && y % 2 == 1) || (x % 2 == 1 && y % 4 == 0)) return 3;
  if ((x % 4 == 0 && y % 4 == 2) || (x % 4 == 2 && y % 4 == 0)) return 4;
  return 5;
}

// Weights of an n x n block placed along the frame zig-zag scan, at 8x + y
// (or 4x + y): list entry k goes to the k-th scan position (H.264 8.5.6).
template <int N>
struct WeightGrid {
  uint32_t w[N * N];
};

// Walks the diagonals x + y = s and takes one list entry per position, so the list must hold N x N
// entries. For N = 4, entry 1 lands in w[4] (x = 1, y = 0), entry 2 in w[1] and entry 3 in w[2].
template <int N>
constexpr WeightGrid<N> PlaceAlongZigZag(const uint8_t* list) {
  WeightGrid<N> g{};
  int k = 0;
  for (int s = 0; s <= 2 * (N - 1); ++s) {
    // Past the main diagonal the range shrinks to keep y = s - x below N: for N = 4 and s = 5, x
    // covers 2..3.
    const int lo = s < N ? 0 : s - (N - 1);
    const int hi = s < N ? s : N - 1;
    // Even diagonals run up and to the right, odd ones down and to the left.
    if (s % 2 == 0) {
      for (int x = lo; x <= hi; ++x) g.w[N * x + (s - x)] = list[k++];
    } else {
      for (int x = hi; x >= lo; --x) g.w[N * x + (s - x)] = list[k++];
    }
  }
  return g;
}

constexpr int PAIR_WORDS = QUANT_TABLE_4X4_WORDS + QUANT_TABLE_8X8_WORDS;

struct QuantTablePairs {
  uint32_t words[QUANT_TABLE_PAIR_COUNT][PAIR_WORDS];
};

constexpr QuantTablePairs BuildQuantTablePairs() {
  QuantTablePairs t{};
  for (int p = 0; p < QUANT_TABLE_PAIR_COUNT; ++p) {
    const WeightGrid<4> w4 = PlaceAlongZigZag<4>(PAIR_SCALING_LISTS[p]->list4x4);
    const WeightGrid<8> w8 = PlaceAlongZigZag<8>(PAIR_SCALING_LISTS[p]->list8x8);
    uint32_t* t4 = t.words[p];
    uint32_t* t8 = t.words[p] + QUANT_TABLE_4X4_WORDS;
    for (int m = 0; m < 6; ++m) {
      for (int x = 0; x < 4; ++x)
        for (int y = 0; y < 4; ++y) {
          const int i = 4 * x + y, c = Class4x4(x, y);
          // Multiplying by 16 first keeps precision, as the division truncates. At m = 0, class 0,
          // weight 20 gives 13107 x 16 / 20 = 10485 and a scale of 200; weight 16 leaves 13107 and
          // gives 160. A zero weight would stop the build, since a constant expression cannot
          // divide by zero.
          t4[m * QUANT_TABLE_4X4_ROW_WORDS + i] = QUANT_MF_4X4[m][c] * 16 / w4.w[i];
          t4[m * QUANT_TABLE_4X4_ROW_WORDS + 16 + i] = NORM_ADJUST_4X4[m][c] * w4.w[i];
        }
      for (int x = 0; x < 8; ++x)
        for (int y = 0; y < 8; ++y) {
          const int i = 8 * x + y, c = Class8x8(x, y);
          t8[m * QUANT_TABLE_8X8_ROW_WORDS + i] = QUANT_MF_8X8[m][c] * 16 / w8.w[i];
          t8[m * QUANT_TABLE_8X8_ROW_WORDS + 64 + i] = NORM_ADJUST_8X8[m][c] * w8.w[i];
        }
    }
  }
  return t;
}

constexpr QuantTablePairs QUANT_TABLE_PAIRS = BuildQuantTablePairs();

// Rounding fractions F (in sixteenths of the divisor) by row r and diagonal.
constexpr uint8_t OFFSET_FRACTION_4X4[QUANT_OFFSETS_4X4_ROWS][7] = {
    {7, 7, 7, 7, 6, 6, 6}, {7, 7, 7, 6, 6, 6, 6}, {7, 7, 7, 6, 6, 6, 5}, {7, 7, 6, 6, 6, 6, 5},
    {7, 7, 6, 6, 6, 5, 5}, {7, 6, 6, 6, 6, 5, 5}, {7, 6, 6, 6, 5, 5, 5}, {7, 6, 6, 5, 5, 5, 5},
    {7, 6, 5, 5, 5, 5, 4}, {7, 6, 5, 5, 5, 4, 4}};

// Columns are diagonals 0..14. Fractions do not rise along a row or down a column, so high
// frequencies and coarse quantisers round down more readily.
constexpr uint8_t OFFSET_FRACTION_8X8[QUANT_OFFSETS_8X8_ROWS][15] = {
    {7, 7, 7, 7, 7, 7, 7, 7, 6, 6, 6, 6, 6, 6, 6}, {7, 7, 7, 7, 7, 7, 7, 6, 6, 6, 6, 6, 6, 6, 5},
    {7, 7, 7, 7, 7, 7, 6, 6, 6, 6, 6, 6, 6, 5, 5}, {7, 7, 7, 7, 7, 6, 6, 6, 6, 6, 6, 6, 5, 5, 5},
    {7, 7, 7, 7, 6, 6, 6, 6, 6, 6, 6, 5, 5, 5, 5}, {7, 7, 7, 6, 6, 6, 6, 6, 6, 6, 5, 5, 5, 5, 5},
    {7, 7, 6, 6, 6, 6, 6, 6, 6, 5, 5, 5, 5, 5, 5}, {7, 6, 6, 6, 6, 6, 6, 6, 5, 5, 5, 5, 5, 5, 4},
    {7, 6, 6, 6, 6, 6, 6, 5, 5, 5, 5, 5, 5, 4, 4}, {7, 6, 6, 6, 6, 6, 5, 5, 5, 5, 5, 5, 4, 4, 4},
    {7, 6, 6, 6, 6, 5, 5, 5, 5, 5, 5, 4, 4, 4, 4}};

// Diagonal that replaces x + y in the MBAFF 8x8 offsets: [y][x]. Vertical
// frequencies weigh less, as field macroblocks carry more of them.
constexpr uint8_t MBAFF_OFFSET_DIAGONAL_8X8[8][8] = {
    {0, 2, 4, 5, 6, 7, 8, 10},   {1, 3, 4, 5, 6, 7, 9, 11},  {1, 3, 5, 6, 7, 8, 9, 11},
    {2, 4, 5, 6, 7, 8, 10, 12},  {2, 4, 6, 7, 8, 9, 10, 12}, {3, 5, 6, 7, 8, 9, 11, 13},
    {3, 5, 7, 8, 9, 10, 11, 13}, {4, 6, 7, 8, 9, 10, 12, 14}};

struct QuantOffsetSets {
  uint32_t progressive4x4[QUANT_OFFSETS_4X4_WORDS];
  uint32_t progressive8x8[QUANT_OFFSETS_8X8_WORDS];
  uint32_t mbaff4x4[QUANT_OFFSETS_4X4_WORDS];
  uint32_t mbaff8x8[QUANT_OFFSETS_8X8_WORDS];
  uint32_t progressive4x4LastTry[QUANT_OFFSETS_4X4_WORDS];
  uint32_t progressive8x8LastTry[QUANT_OFFSETS_8X8_WORDS];
  uint32_t mbaff4x4LastTry[QUANT_OFFSETS_4X4_WORDS];
  uint32_t mbaff8x8LastTry[QUANT_OFFSETS_8X8_WORDS];
};

// Position 0 of every row keeps its offset; the rest are halved.
template <int WORDS, int ROW>
constexpr void HalveAc(const uint32_t (&in)[WORDS], uint32_t (&out)[WORDS]) {
  // i % ROW == 0 picks the DC entry of each row. An AC offset of 14336 becomes 7168, so a
  // coefficient must be larger to reach level 1.
  for (int i = 0; i < WORDS; ++i) out[i] = i % ROW == 0 ? in[i] : in[i] / 2;
}

constexpr QuantOffsetSets BuildQuantOffsetSets() {
  QuantOffsetSets s{};
  for (int r = 0; r < QUANT_OFFSETS_4X4_ROWS; ++r)
    for (int x = 0; x < 4; ++x)
      for (int y = 0; y < 4; ++y) {
        // The 4x4 quantiser shifts by 15 + r, which makes this F/16 of its divisor: F = 7 at r = 0
        // gives 14336 of 32768.
        const uint32_t o = uint32_t(OFFSET_FRACTION_4X4[r][x + y]) << (11 + r);
        s.progressive4x4[r * 16 + 4 * x + y] = o;
        // MBAFF and progressive share the same 4x4 offsets; only their 8x8 sets differ.
        s.mbaff4x4[r * 16 + 4 * x + y] = o;
      }
  for (int r = 0; r < QUANT_OFFSETS_8X8_ROWS; ++r)
    for (int x = 0; x < 8; ++x)
      for (int y = 0; y < 8; ++y) {
        s.progressive8x8[r * 64 + 8 * x + y] = uint32_t(OFFSET_FRACTION_8X8[r][x + y]) << (12 + r);
        // The diagonal table is read as [y][x] although the output index is 8x + y. Position x =
        // 0, y = 7 uses column 4, while x = 7, y = 0 uses column 10.
        s.mbaff8x8[r * 64 + 8 * x + y] =
            uint32_t(OFFSET_FRACTION_8X8[r][MBAFF_OFFSET_DIAGONAL_8X8[y][x]]) << (12 + r);
      }
  // Halving reads the sets filled above, so it has to follow both loops.
  HalveAc<QUANT_OFFSETS_4X4_WORDS, 16>(s.progressive4x4, s.progressive4x4LastTry);
  HalveAc<QUANT_OFFSETS_8X8_WORDS, 64>(s.progressive8x8, s.progressive8x8LastTry);
  HalveAc<QUANT_OFFSETS_4X4_WORDS, 16>(s.mbaff4x4, s.mbaff4x4LastTry);
  HalveAc<QUANT_OFFSETS_8X8_WORDS, 64>(s.mbaff8x8, s.mbaff8x8LastTry);
  return s;
}

constexpr QuantOffsetSets QUANT_OFFSET_SETS = BuildQuantOffsetSets();

}  // namespace

// The returned pointer refers to static storage. An id outside 0..5 trips the assert; with NDEBUG
// defined it selects pair 0 instead of reading out of bounds.
const uint32_t* GetQuantTablePair(QuantTablePairId id) {
  const int p = int(id);
  assert(p >= 0 && p < QUANT_TABLE_PAIR_COUNT);
  return QUANT_TABLE_PAIRS.words[p >= 0 && p < QUANT_TABLE_PAIR_COUNT ? p : 0];
}

const uint32_t (&QUANT_OFFSETS_4X4_MBAFF)[QUANT_OFFSETS_4X4_WORDS] = QUANT_OFFSET_SETS.mbaff4x4;
const uint32_t (&QUANT_OFFSETS_8X8_MBAFF)[QUANT_OFFSETS_8X8_WORDS] = QUANT_OFFSET_SETS.mbaff8x8;
const uint32_t (&QUANT_OFFSETS_4X4_PROGRESSIVE)[QUANT_OFFSETS_4X4_WORDS] =
    QUANT_OFFSET_SETS.progressive4x4;
const uint32_t (&QUANT_OFFSETS_8X8_PROGRESSIVE)[QUANT_OFFSETS_8X8_WORDS] =
    QUANT_OFFSET_SETS.progressive8x8;
const uint32_t (&QUANT_OFFSETS_4X4_MBAFF_LAST_TRY)[QUANT_OFFSETS_4X4_WORDS] =
    QUANT_OFFSET_SETS.mbaff4x4LastTry;
const uint32_t (&QUANT_OFFSETS_8X8_MBAFF_LAST_TRY)[QUANT_OFFSETS_8X8_WORDS] =
    QUANT_OFFSET_SETS.mbaff8x8LastTry;
const uint32_t (&QUANT_OFFSETS_4X4_PROGRESSIVE_LAST_TRY)[QUANT_OFFSETS_4X4_WORDS] =
    QUANT_OFFSET_SETS.progressive4x4LastTry;
const uint32_t (&QUANT_OFFSETS_8X8_PROGRESSIVE_LAST_TRY)[QUANT_OFFSETS_8X8_WORDS] =
    QUANT_OFFSET_SETS.progressive8x8LastTry;

// QP 26 has index 38, which gives 6 here and 2 in QP_MOD6_TABLE. The last four entries, 10, fit
// the eleven 8x8 offset rows but not the ten 4x4 rows.
const int8_t QP_DIV6_TABLE[64] = {0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 2,  2,  2,  2,
                                  2, 2, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 4,  4,  5,  5,
                                  5, 5, 5, 5, 6, 6, 6, 6, 6, 6, 7, 7, 7,  7,  7,  7,
                                  8, 8, 8, 8, 8, 8, 9, 9, 9, 9, 9, 9, 10, 10, 10, 10};

const int8_t QP_MOD6_TABLE[64] = {0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 5, 0, 1, 2, 3,
                                  4, 5, 0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 5, 0, 1,
                                  2, 3, 4, 5, 0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 5, 0, 1, 2, 3};

const uint8_t CHROMA_QP_TABLE[52] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                                     13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25,
                                     26, 27, 28, 29, 29, 30, 31, 32, 32, 33, 34, 34, 35,
                                     35, 36, 36, 37, 37, 37, 38, 38, 38, 39, 39, 39, 39};

int32_t ChromaQp(int32_t qpY, int32_t chromaQpIndexOffset) {
  int32_t qpi = qpY + chromaQpIndexOffset;
  if (qpi < -12) qpi = -12;
  if (qpi > 51) qpi = 51;
  // The sign test keeps a negative qpi from indexing the table. With offset 4, luma QP 30 gives 34
  // and then 32; 51 gives 55, clamped to 51, and then 39; -12 gives -8, returned as it is.
  return qpi < 0 ? qpi : int32_t(CHROMA_QP_TABLE[qpi]);
}

}  // namespace sorvel
