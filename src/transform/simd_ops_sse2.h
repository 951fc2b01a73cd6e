// SSE2 forms of the few operations that SSSE3 has as single instructions.
// Included only by *_sse2.cc files (the transforms here and the 10-bit
// predictors of the encode pass), before the shared kernel bodies; everything
// lives in an anonymous namespace so that no copy is shared with the SSSE3
// objects.
#pragma once

#include <emmintrin.h>

namespace sorvel {
namespace {

inline __m128i Abs16(__m128i v) {
  const __m128i s = _mm_srai_epi16(v, 15);
  return _mm_sub_epi16(_mm_xor_si128(v, s), s);
}

inline __m128i Abs32(__m128i v) {
  const __m128i s = _mm_srai_epi32(v, 31);
  return _mm_sub_epi32(_mm_xor_si128(v, s), s);
}

// magnitude with the sign of s, 0 where s is 0 (psignw).
inline __m128i ApplySign16(__m128i magnitude, __m128i s) {
  const __m128i negative = _mm_srai_epi16(s, 15);
  const __m128i v = _mm_sub_epi16(_mm_xor_si128(magnitude, negative), negative);
  return _mm_andnot_si128(_mm_cmpeq_epi16(s, _mm_setzero_si128()), v);
}

// psignd.
inline __m128i ApplySign32(__m128i magnitude, __m128i s) {
  const __m128i negative = _mm_srai_epi32(s, 31);
  const __m128i v = _mm_sub_epi32(_mm_xor_si128(magnitude, negative), negative);
  return _mm_andnot_si128(_mm_cmpeq_epi32(s, _mm_setzero_si128()), v);
}

// Bytes N..N+15 of the 32-byte concatenation hi:lo (palignr).
template <int N>
inline __m128i AlignRight(__m128i hi, __m128i lo) {
  static_assert(N >= 0 && N <= 16, "byte offset");
  if (N == 0) return lo;
  if (N == 16) return hi;
  return _mm_or_si128(_mm_srli_si128(lo, N & 15), _mm_slli_si128(hi, (16 - N) & 15));
}

// The eight 16-bit lanes in reverse order.
inline __m128i Reverse16(__m128i v) {
  v = _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2));
  v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(0, 1, 2, 3));
  return _mm_shufflehi_epi16(v, _MM_SHUFFLE(0, 1, 2, 3));
}

}  // namespace
}  // namespace sorvel
