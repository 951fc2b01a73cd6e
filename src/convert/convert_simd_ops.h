// Sign handling of the 4:2:0 chroma kernels and the 3/4 scaler in their two
// builds. Sse2Ops uses compare-and-negate; Ssse3Ops (only where the file is
// compiled with SSSE3) uses absolute value and sign transfer. Both give the
// same lanes: WithSignOf(m, x) is -m where x < 0 and m where x > 0; where x
// is 0 the callers have m = 0. Included only by the ISA files; everything is
// in an anonymous namespace.
#pragma once

#include <emmintrin.h>
#ifdef __SSSE3__
#include <tmmintrin.h>
#endif

namespace sorvel {
namespace {

struct Sse2Ops {
  static __m128i Abs16(__m128i x) { return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x)); }
  static __m128i WithSignOf16(__m128i m, __m128i x) {
    const __m128i negative = _mm_srai_epi16(x, 15);
    return _mm_sub_epi16(_mm_xor_si128(m, negative), negative);
  }
  static __m128i Abs32(__m128i x) {
    const __m128i negative = _mm_srai_epi32(x, 31);
    return _mm_sub_epi32(_mm_xor_si128(x, negative), negative);
  }
  static __m128i WithSignOf32(__m128i m, __m128i x) {
    const __m128i negative = _mm_srai_epi32(x, 31);
    return _mm_sub_epi32(_mm_xor_si128(m, negative), negative);
  }
  // Lane k: the sum of the four lanes of pk.
  static __m128i SumLanes4(__m128i p0, __m128i p1, __m128i p2, __m128i p3) {
    const __m128i s01 = _mm_add_epi32(_mm_unpacklo_epi32(p0, p1), _mm_unpackhi_epi32(p0, p1));
    const __m128i s23 = _mm_add_epi32(_mm_unpacklo_epi32(p2, p3), _mm_unpackhi_epi32(p2, p3));
    return _mm_add_epi32(_mm_unpacklo_epi64(s01, s23), _mm_unpackhi_epi64(s01, s23));
  }
};

#ifdef __SSSE3__
struct Ssse3Ops {
  static __m128i Abs16(__m128i x) { return _mm_abs_epi16(x); }
  static __m128i WithSignOf16(__m128i m, __m128i x) { return _mm_sign_epi16(m, x); }
  static __m128i Abs32(__m128i x) { return _mm_abs_epi32(x); }
  static __m128i WithSignOf32(__m128i m, __m128i x) { return _mm_sign_epi32(m, x); }
  static __m128i SumLanes4(__m128i p0, __m128i p1, __m128i p2, __m128i p3) {
    return _mm_hadd_epi32(_mm_hadd_epi32(p0, p1), _mm_hadd_epi32(p2, p3));
  }
};
#endif

}  // namespace
}  // namespace sorvel
