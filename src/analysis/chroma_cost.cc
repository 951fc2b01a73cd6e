/*
 * Scores a chroma predictor by comparing source coefficients with those its prediction would have.
 * For Cb and then Cr, ScoreChroma has BuildCoefficients derive the predicted set straight from the
 * neighbours, then walks the source strips in step with it. The DC modes fill one coefficient per
 * block, horizontal one column and vertical one row, while plane is an approximation.
 */
#include "analysis/chroma_cost.h"

#include <algorithm>
#include <cstdlib>

#include "analysis/chroma_neighbours8b.h"

namespace sorvel {
namespace {

// Predicted coefficients of one component: p[by][bx][u][v], unnamed ones 0.
struct ChromaCoefficients {
  // Sized for the four block rows of 4:2:2; 4:2:0 clears and uses just the first two.
  int32_t p[4][2][4][4];
};

// 1-D Hadamard in sequency order: (1,1,1,1), (1,1,-1,-1), (1,-1,-1,1), (1,-1,1,-1).
void Hadamard4(const int32_t x[4], int32_t out[4]) {
  out[0] = x[0] + x[1] + x[2] + x[3];
  out[1] = x[0] + x[1] - x[2] - x[3];
  out[2] = x[0] - x[1] - x[2] + x[3];
  out[3] = x[0] - x[1] + x[2] - x[3];
}

int32_t SumTop(const uint8_t* n, int bx) { return n[4 * bx] + n[4 * bx + 1] + n[4 * bx + 2] + n[4 * bx + 3]; }
int32_t SumLeft(const uint8_t* n, int by) {
  const uint8_t* l = n + 8 + 4 * by;
  return l[0] + l[1] + l[2] + l[3];
}

enum class Mode { Dc, Horizontal, Vertical, Plane, DcTop, DcLeft, DcMid };

template <int kHeightC>
void BuildCoefficients(Mode mode, const uint8_t* n, ChromaCoefficients* c) {
  constexpr int kBlockRows = kHeightC / 4;
  for (int by = 0; by < kBlockRows; ++by)
    for (int bx = 0; bx < 2; ++bx)
      for (int u = 0; u < 4; ++u)
        for (int v = 0; v < 4; ++v) c->p[by][bx][u][v] = 0;

  switch (mode) {
    case Mode::Dc:
      for (int by = 0; by < kBlockRows; ++by) {
        for (int bx = 0; bx < 2; ++bx) {
          int32_t dc;
          // The top-left block and the right-hand blocks below the first row average both edges;
          // the top-right block takes the row above, the lower left-hand blocks the left column.
          if ((bx == 0 && by == 0) || (bx == 1 && by >= 1)) {
            dc = (SumTop(n, bx) + SumLeft(n, by) + 4) >> 3;
          } else if (bx == 1) {
            dc = (SumTop(n, 1) + 2) >> 2;
          } else {
            dc = (SumLeft(n, by) + 2) >> 2;
          }
          // A flat 4x4 block of value dc sums to 16 * dc, halved to 8 * dc: 110 gives 880.
          c->p[by][bx][0][0] = 8 * dc;
        }
      }
      break;
    case Mode::DcTop:
      for (int by = 0; by < kBlockRows; ++by)
        for (int bx = 0; bx < 2; ++bx) c->p[by][bx][0][0] = 8 * ((SumTop(n, bx) + 2) >> 2);
      break;
    case Mode::DcLeft:
      for (int by = 0; by < kBlockRows; ++by)
        for (int bx = 0; bx < 2; ++bx) c->p[by][bx][0][0] = 8 * ((SumLeft(n, by) + 2) >> 2);
      break;
    case Mode::DcMid:
      for (int by = 0; by < kBlockRows; ++by)
        for (int bx = 0; bx < 2; ++bx) c->p[by][bx][0][0] = 8 * 128;
      break;
    case Mode::Horizontal:
      for (int by = 0; by < kBlockRows; ++by) {
        const int32_t l[4] = {n[8 + 4 * by], n[9 + 4 * by], n[10 + 4 * by], n[11 + 4 * by]};
        int32_t h[4];
        Hadamard4(l, h);
        // Each predicted row is constant, so its four columns add up to 4 * h[u], halved to 2 *
        // h[u], and cancel out for v > 0.
        for (int bx = 0; bx < 2; ++bx)
          for (int u = 0; u < 4; ++u) c->p[by][bx][u][0] = 2 * h[u];
      }
      break;
    case Mode::Vertical:
      for (int bx = 0; bx < 2; ++bx) {
        const int32_t t[4] = {n[4 * bx], n[4 * bx + 1], n[4 * bx + 2], n[4 * bx + 3]};
        int32_t h[4];
        Hadamard4(t, h);
        for (int by = 0; by < kBlockRows; ++by)
          for (int v = 0; v < 4; ++v) c->p[by][bx][0][v] = 2 * h[v];
      }
      break;
    case Mode::Plane: {
      constexpr int kYcf = kHeightC == 16 ? 4 : 0;
      const auto [a, b, cc] = ChromaPlaneOf<kHeightC>(n);
      // The ramp's halved coefficients; per-sample shift and clip are not modelled.
      for (int by = 0; by < kBlockRows; ++by) {
        for (int bx = 0; bx < 2; ++bx) {
          // t is the ramp at the block's first sample, scaled by 32. The block mean lies 1.5 * b +
          // 1.5 * cc higher and the halved DC is 8 / 32 of it, hence t / 4 plus the 3 / 8 terms.
          const int32_t t = a + 16 + b * (4 * bx - 3) + cc * (4 * by - 3 - kYcf);
          const int32_t dc = (std::max(t, 0) >> 2) + ((3 * b) >> 3) + ((3 * cc) >> 3);
          c->p[by][bx][0][0] = std::clamp(dc, 0, 2047);
          // The steps 0, b, 2b, 3b along a row transform to -4b, 0, -2b for v = 1, 2, 3. Times
          // four rows, over 32 and halved, this leaves -b / 4, 0 and -b / 8, so index 2 stays
          // zero; b = 16 gives -4 and -2.
          c->p[by][bx][0][1] = (-b) >> 2;
          c->p[by][bx][0][3] = (-b) >> 3;
          c->p[by][bx][1][0] = (-cc) >> 2;
          c->p[by][bx][3][0] = (-cc) >> 3;
        }
      }
      break;
    }
  }
}

template <int kHeightC>
int32_t ScoreChroma(Mode mode, const int16_t* hadamard, const uint8_t* cb, const uint8_t* cr) {
  constexpr int kBlockRows = kHeightC / 4;
  int32_t cost = 0;
  for (int k = 0; k < 2; ++k) {
    ChromaCoefficients c;
    BuildCoefficients<kHeightC>(mode, k == 0 ? cb : cr, &c);
    for (int by = 0; by < kBlockRows; ++by) {
      // Strip layout: entry 8u + 4bx + v.
      const int16_t* strip = hadamard + (k * kBlockRows + by) * 32;
      for (int bx = 0; bx < 2; ++bx)
        for (int u = 0; u < 4; ++u)
          for (int v = 0; v < 4; ++v) cost += std::abs(strip[8 * u + 4 * bx + v] - c.p[by][bx][u][v]);
    }
  }
  return cost;
}

}  // namespace

#define SORVEL_SCORE_CHROMA(suffix, mode, heightC)                                          \
  int32_t ScoreChroma##suffix(const int16_t* hadamard, const uint8_t* cb, const uint8_t* cr) { \
    return ScoreChroma<heightC>(Mode::mode, hadamard, cb, cr);                               \
  }

SORVEL_CHROMA_ANALYSIS_KERNELS(SORVEL_SCORE_CHROMA)

#undef SORVEL_SCORE_CHROMA

}  // namespace sorvel
