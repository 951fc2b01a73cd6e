/*
 * Scores luma 8x8 intra modes in the Walsh-Hadamard domain with scalar code, comparing the block's
 * coefficients with those of the prediction. Flat, vertical and horizontal predictions have few
 * non-zero coefficients, which are formed directly from the edge. Diagonal modes instead map each
 * sample to a prefiltered edge entry, build the whole block and transform it. Both routes add up
 * CoefficientCost over all 64 coefficients.
 */
#include "analysis/luma_cost.h"

#include <cstdlib>

#include "analysis/analysis_transforms.h"

namespace sorvel {
namespace {

int32_t CoefficientCost(int16_t x, int32_t p) {
  const int16_t d = static_cast<int16_t>(x - p);
  // The low bit is cleared before the absolute value, which rounds towards minus infinity: d = 3
  // costs 2 but d = -3 costs 4. Swapping the two steps would change the scores.
  return std::abs(static_cast<int32_t>(d) & ~1);
}

// Cost against a prediction with P[0][0] = dc64 and zeros elsewhere.
int32_t CostDcOnly(const int16_t* hadamard, int32_t dc64) {
  int32_t cost = CoefficientCost(hadamard[0], dc64);
  for (int i = 1; i < 64; ++i) cost += CoefficientCost(hadamard[i], 0);
  return cost;
}

// Prediction sample (x, y) is edge[entry(x, y)]; transformed in full.
template <typename EntryFn>
int32_t CostDiagonal(const int16_t* hadamard, const uint8_t* edge, EntryFn entry) {
  int16_t pred[64];
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) pred[8 * y + x] = edge[entry(x, y)];
  int16_t p[64];
  // The coefficients must come out in the same order as hadamard, because the sum below pairs them
  // by index.
  TransformWalsh8x8(pred, p);
  int32_t cost = 0;
  for (int i = 0; i < 64; ++i) cost += CoefficientCost(hadamard[i], p[i]);
  return cost;
}

int32_t SumEdge(const uint8_t* edge, int first, int count) {
  int32_t sum = 0;
  for (int i = first; i < first + count; ++i) sum += edge[i];
  return sum;
}

}  // namespace

int32_t ScoreLumaVertical8x8(const int16_t* hadamard, const uint8_t* edge) {
  int32_t cost = 0;
  for (int h = 0; h < 8; ++h) {
    int32_t p = 0;
    for (int x = 0; x < 8; ++x) p += WALSH_8[h][x] * edge[8 + x];  // T'[x]
    // All eight rows are equal, so the vertical transform only multiplies by 8 and leaves v = 0. A
    // flat edge of 10 gives p = 80 for h = 0, hence 640.
    cost += CoefficientCost(hadamard[8 * h], 8 * p);
    for (int v = 1; v < 8; ++v) cost += CoefficientCost(hadamard[8 * h + v], 0);
  }
  return cost;
}

int32_t ScoreLumaHorizontal8x8(const int16_t* hadamard, const uint8_t* edge) {
  int32_t cost = 0;
  for (int v = 0; v < 8; ++v) {
    int32_t p = 0;
    // Entries 0 to 7 run from the bottom of the left column upwards, so 7 - y is the neighbour of
    // row y.
    for (int y = 0; y < 8; ++y) p += WALSH_8[v][y] * edge[7 - y];  // L'[y]
    cost += CoefficientCost(hadamard[v], 8 * p);
  }
  for (int i = 8; i < 64; ++i) cost += CoefficientCost(hadamard[i], 0);
  return cost;
}

int32_t ScoreLumaDc8x8(const int16_t* hadamard, const uint8_t* edge) {
  // The mean is rounded to a whole sample before scaling by 64: a sum of 328 gives 336 >> 4 = 21
  // and P = 1344.
  return CostDcOnly(hadamard, 64 * ((SumEdge(edge, 0, 16) + 8) >> 4));
}

int32_t ScoreLumaDcTop8x8(const int16_t* hadamard, const uint8_t* edge) {
  return CostDcOnly(hadamard, 64 * ((SumEdge(edge, 8, 8) + 4) >> 3));
}

int32_t ScoreLumaDcLeft8x8(const int16_t* hadamard, const uint8_t* edge) {
  return CostDcOnly(hadamard, 64 * ((SumEdge(edge, 0, 8) + 4) >> 3));
}

int32_t ScoreLumaDcMid8x8(const int16_t* hadamard, const uint8_t*) {
  // 32 is the middle of the 6-bit sample range.
  return CostDcOnly(hadamard, 64 * 32);
}

// Diagonal modes: every predicted sample (x column, y row) is one edge entry;
// a three-tap value centred on S[j] is entry 17 + j, a two-tap value of S[j]
// and S[j + 1] entry 49 + j (H.264 8.3.2.2.5 to 8.3.2.2.10).
int32_t ScoreLumaDiagDownLeft8x8(const int16_t* hadamard, const uint8_t* edge) {
  return CostDiagonal(hadamard, edge, [](int x, int y) { return 27 + x + y; });
}

int32_t ScoreLumaDiagDownRight8x8(const int16_t* hadamard, const uint8_t* edge) {
  return CostDiagonal(hadamard, edge, [](int x, int y) { return 25 + x - y; });
}

int32_t ScoreLumaVerticalRight8x8(const int16_t* hadamard, const uint8_t* edge) {
  return CostDiagonal(hadamard, edge, [](int x, int y) {
    // Even z >= 0 takes a two-tap entry: (0, 0) reads 57. Odd z from -1 up takes a three-tap one:
    // (3, 1) reads 28. Below that the samples come from the left column: (0, 2) reads 24. The even
    // test must come first, as the second also accepts even values.
    const int z = 2 * x - y;
    if (z >= 0 && (z & 1) == 0) return 57 + x - (y >> 1);
    if (z >= -1) return 25 + x - (y >> 1);
    return 26 + 2 * x - y;
  });
}

int32_t ScoreLumaHorizontalDown8x8(const int16_t* hadamard, const uint8_t* edge) {
  return CostDiagonal(hadamard, edge, [](int x, int y) {
    // The roles of x and y are swapped against VerticalRight and the entries run down the left
    // edge: (0, 0) reads 56, (1, 0) reads 25 and (7, 0) reads 31.
    const int z = 2 * y - x;
    if (z >= 0 && (z & 1) == 0) return 56 - y + (x >> 1);
    if (z >= -1) return 25 - y + (x >> 1);
    return 24 + x - 2 * y;
  });
}

int32_t ScoreLumaVerticalLeft8x8(const int16_t* hadamard, const uint8_t* edge) {
  return CostDiagonal(hadamard, edge, [](int x, int y) {
    // Even rows use two-tap and odd rows three-tap entries, and each pair of rows moves one entry
    // on: (0, 2) reads 59, (0, 3) reads 28.
    return (y & 1) == 0 ? 58 + x + (y >> 1) : 27 + x + (y >> 1);
  });
}

int32_t ScoreLumaHorizontalUp8x8(const int16_t* hadamard, const uint8_t* edge) {
  return CostDiagonal(hadamard, edge, [](int x, int y) {
    const int z = x + 2 * y;
    // Past z = 13 the left column is used up and entry 48 repeats; (7, 3), with z = 13, still
    // reads entry 17.
    if (z > 13) return 48;
    return (z & 1) == 0 ? 55 - y - (x >> 1) : 23 - y - (x >> 1);
  });
}

}  // namespace sorvel
