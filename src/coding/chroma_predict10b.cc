// Intra chroma prediction at 10 bits (H.264 8.3.4), 8 columns by H rows.
#include "coding/predict10b.h"

namespace sorvel {

namespace {

constexpr int W = 8;

// Neighbours n: [-1] corner, [0..7] row above, [8 + y] left column.
inline int32_t Top(const uint16_t* n, int x) { return x < 0 ? n[-1] : n[x]; }
// Index -1 yields the corner here and in Top, because the last gradient term in PredictPlane steps
// one sample beyond the edge (2 - 3 across, 6 - 7 down at 4:2:2).
inline int32_t Left(const uint16_t* n, int y) { return y < 0 ? n[-1] : n[8 + y]; }

inline int32_t SumTop(const uint16_t* n, int xO) {
  return Top(n, xO) + Top(n, xO + 1) + Top(n, xO + 2) + Top(n, xO + 3);
}
inline int32_t SumLeft(const uint16_t* n, int yO) {
  return Left(n, yO) + Left(n, yO + 1) + Left(n, yO + 2) + Left(n, yO + 3);
}

// DC per 4x4 block with the availability the index stands for (8.3.4.1-3).
template <int H, bool TOP, bool LEFT>
void PredictDc(uint16_t* dst, const uint16_t* n) {
  for (int yO = 0; yO < H; yO += 4)
    for (int xO = 0; xO < W; xO += 4) {
      // Mid-range value of 0..1023; it would survive only with TOP and LEFT both false, a case
      // that PredictMid serves instead.
      int32_t v = 512;
      // With both sides present, a block on the top edge right of column 0 uses the row above
      // alone, and one in the left column below row 0 uses the left samples alone; the others
      // average both sides. So block (4, 0) averages n[4..7], block (0, 4) averages n[12..15], and
      // block (4, 4) uses both sets.
      const bool topFirst = xO > 0 && yO == 0;
      const bool leftFirst = xO == 0 && yO > 0;
      if (TOP && LEFT && !topFirst && !leftFirst)
        v = (SumTop(n, xO) + SumLeft(n, yO) + 4) >> 3;
      else if (TOP && (topFirst || !LEFT))
        v = (SumTop(n, xO) + 2) >> 2;
      else if (LEFT)
        v = (SumLeft(n, yO) + 2) >> 2;
      for (int y = yO; y < yO + 4; ++y)
        for (int x = xO; x < xO + 4; ++x) dst[y * W + x] = static_cast<uint16_t>(v);
    }
}

template <int H>
void PredictHorizontal(uint16_t* dst, const uint16_t* n) {
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) dst[y * W + x] = n[8 + y];
}

template <int H>
void PredictVertical(uint16_t* dst, const uint16_t* n) {
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) dst[y * W + x] = n[x];
}

// 8.3.4.4 with xCF = 0 and yCF = 0 (420) or 4 (422). 32-bit throughout: a
// reaches 32736, |b| and |c| 5435, and the sum before the shift about 77000.
template <int H>
void PredictPlane(uint16_t* dst, const uint16_t* n) {
  constexpr int yCF = H == 16 ? 4 : 0;
  int32_t h = 0, v = 0;
  // Differences of samples mirrored about column 3, weighted by distance: i = 0 gives n[4] - n[2],
  // and i = 3 gives 4 * (n[7] - corner).
  for (int i = 0; i < 4; ++i) h += (i + 1) * (Top(n, 4 + i) - Top(n, 2 - i));
  // The mirror row is 3 + yCF, so 4:2:2 sums eight terms, from n[16] - n[14] to 8 * (n[23] -
  // corner).
  for (int i = 0; i < 4 + yCF; ++i) v += (i + 1) * (Left(n, 4 + yCF + i) - Left(n, 2 + yCF - i));
  const int32_t a = 16 * (Left(n, H - 1) + Top(n, W - 1));
  // Slope in 1/32 sample per column. A row above rising by 10 per column, corner included, gives h
  // = 20 + 80 + 180 + 320 = 600 and b = 20432 >> 6 = 319, close to 10 * 32.
  const int32_t b = (34 * h + 32) >> 6;
  // The factor offsets the number of terms: a unit slope gives v = 60 over four terms and 408 over
  // eight, and 34 * 60 = 5 * 408 = 2040.
  const int32_t c = ((H == 16 ? 5 : 34) * v + 32) >> 6;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      int32_t p = (a + b * (x - 3) + c * (y - 3 - yCF) + 16) >> 5;
      // The plane extrapolates past the neighbours and p can go below 0 or above 1023; without the
      // clip the cast would wrap a negative value to a large sample.
      p = p < 0 ? 0 : p > 1023 ? 1023 : p;
      dst[y * W + x] = static_cast<uint16_t>(p);
    }
}

template <int H>
void PredictMid(uint16_t* dst, const uint16_t*) {
  // The neighbour pointer goes unused but keeps the signature that PredictBoth expects of its
  // PREDICT argument.
  for (int i = 0; i < H * W; ++i) dst[i] = 512;
}

// Both components with one predictor: Cb rows, then Cr rows.
template <void (*PREDICT)(uint16_t*, const uint16_t*), int H>
void PredictBoth(uint16_t* dst, const uint16_t* cb, const uint16_t* cr) {
  PREDICT(dst, cb);
  // Cr begins right behind the Cb rows, at sample 64 for H = 8 and 128 for H = 16.
  PREDICT(dst + H * W, cr);
}

}  // namespace

// H appears twice in these instantiations and must agree: the inner one sets the rows the
// predictor writes, the outer one where Cr starts.
void PredictChroma10bDc420(uint16_t* d, const uint16_t* cb, const uint16_t* cr) { PredictBoth<PredictDc<8, true, true>, 8>(d, cb, cr); }
void PredictChroma10bHorizontal420(uint16_t* d, const uint16_t* cb, const uint16_t* cr) { PredictBoth<PredictHorizontal<8>, 8>(d, cb, cr); }
void PredictChroma10bVertical420(uint16_t* d, const uint16_t* cb, const uint16_t* cr) { PredictBoth<PredictVertical<8>, 8>(d, cb, cr); }
void PredictChroma10bPlane420(uint16_t* d, const uint16_t* cb, const uint16_t* cr) { PredictBoth<PredictPlane<8>, 8>(d, cb, cr); }
void PredictChroma10bDcTop420(uint16_t* d, const uint16_t* cb, const uint16_t* cr) { PredictBoth<PredictDc<8, true, false>, 8>(d, cb, cr); }
void PredictChroma10bDcLeft420(uint16_t* d, const uint16_t* cb, const uint16_t* cr) { PredictBoth<PredictDc<8, false, true>, 8>(d, cb, cr); }
void PredictChroma10bDcMid420(uint16_t* d, const uint16_t* cb, const uint16_t* cr) { PredictBoth<PredictMid<8>, 8>(d, cb, cr); }

// With H = 16, the predictors that use the left column read n[8..23], so the neighbour arrays must
// be filled that far.
void PredictChroma10bDc422(uint16_t* d, const uint16_t* cb, const uint16_t* cr) { PredictBoth<PredictDc<16, true, true>, 16>(d, cb, cr); }
void PredictChroma10bHorizontal422(uint16_t* d, const uint16_t* cb, const uint16_t* cr) { PredictBoth<PredictHorizontal<16>, 16>(d, cb, cr); }
void PredictChroma10bVertical422(uint16_t* d, const uint16_t* cb, const uint16_t* cr) { PredictBoth<PredictVertical<16>, 16>(d, cb, cr); }
void PredictChroma10bPlane422(uint16_t* d, const uint16_t* cb, const uint16_t* cr) { PredictBoth<PredictPlane<16>, 16>(d, cb, cr); }
void PredictChroma10bDcTop422(uint16_t* d, const uint16_t* cb, const uint16_t* cr) { PredictBoth<PredictDc<16, true, false>, 16>(d, cb, cr); }
void PredictChroma10bDcLeft422(uint16_t* d, const uint16_t* cb, const uint16_t* cr) { PredictBoth<PredictDc<16, false, true>, 16>(d, cb, cr); }
void PredictChroma10bDcMid422(uint16_t* d, const uint16_t* cb, const uint16_t* cr) { PredictBoth<PredictMid<16>, 16>(d, cb, cr); }

}  // namespace sorvel
