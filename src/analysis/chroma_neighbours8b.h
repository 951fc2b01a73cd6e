// Helpers on one 8-bit chroma neighbour set shared by the analysis predictors
// and mode costs: n is element [0] of a ChromaNeighbours set ([-1] corner,
// [0..7] above, [8..] left). SSE2 at most and in an anonymous namespace, so
// the ISA files may include it.
#pragma once

#include <emmintrin.h>

#include <cstdint>

namespace sorvel {
namespace {

struct ChromaPlane {
  int32_t a, b, c;
};

// H.264 8.3.4.4 plane parameters; heightC 8 (4:2:0) or 16 (4:2:2).
template <int kHeightC>
inline ChromaPlane ChromaPlaneOf(const uint8_t* n) {
  constexpr int kYcf = kHeightC == 16 ? 4 : 0;
  // T[-1] and L[-1] are the corner n[-1].
  auto top = [n](int x) -> int32_t { return n[x]; };
  auto left = [n](int y) -> int32_t { return y < 0 ? n[-1] : n[8 + y]; };
  int32_t hSum = 0, vSum = 0;
  for (int i = 0; i < 4; ++i) hSum += (i + 1) * (top(4 + i) - top(2 - i));
  for (int j = 0; j < 4 + kYcf; ++j) vSum += (j + 1) * (left(4 + kYcf + j) - left(2 + kYcf - j));
  const int32_t a = 16 * (left(kHeightC - 1) + top(7));
  const int32_t b = (34 * hSum + 32) >> 6;
  const int32_t c = kHeightC == 16 ? (5 * vSum + 32) >> 6 : (34 * vSum + 32) >> 6;
  return {a, b, c};
}

// Lane 0 = p[0] + .. + p[3], lane 4 = p[4] + .. + p[7], other lanes 0.
inline __m128i SumsOfFour(const uint8_t* p) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  return _mm_sad_epu8(_mm_unpacklo_epi32(x, zero), zero);
}

// Lanes 0 and 4 of a SumsOfFour vector: both hold the low (hi = false) or the high sum.
inline __m128i SpreadSum(__m128i sums, bool hi) {
  return hi ? _mm_shuffle_epi32(sums, _MM_SHUFFLE(3, 2, 3, 2)) : _mm_shuffle_epi32(sums, _MM_SHUFFLE(1, 0, 1, 0));
}

}  // namespace
}  // namespace sorvel
