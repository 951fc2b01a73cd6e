// SSSE3 forms of the operations of simd_ops_sse2.h, under the same names.
// Included only by *_ssse3.cc files (the transforms here and the 10-bit
// predictors of the encode pass), before the shared kernel bodies.
#pragma once

#include <tmmintrin.h>

namespace sorvel {
namespace {

inline __m128i Abs16(__m128i v) { return _mm_abs_epi16(v); }
inline __m128i Abs32(__m128i v) { return _mm_abs_epi32(v); }
inline __m128i ApplySign16(__m128i magnitude, __m128i s) { return _mm_sign_epi16(magnitude, s); }
inline __m128i ApplySign32(__m128i magnitude, __m128i s) { return _mm_sign_epi32(magnitude, s); }

template <int N>
inline __m128i AlignRight(__m128i hi, __m128i lo) {
  static_assert(N >= 0 && N <= 16, "byte offset");
  return _mm_alignr_epi8(hi, lo, N);
}

inline __m128i Reverse16(__m128i v) {
  return _mm_shuffle_epi8(v, _mm_setr_epi8(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1));
}

}  // namespace
}  // namespace sorvel
