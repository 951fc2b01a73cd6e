// Vector body of the 4:2:0 chroma recovery tests (chroma_recovery420.h),
// shared by the _sse2 and _ssse3 files, which differ only in Ops
// (convert_simd_ops.h). Work goes row by row over the whole plane width,
// eight columns a vector; the state c (and e) of a column is the rebuilt row
// just written to the scratch. Every check of the reference is made, so the
// result is the same: the first failing row of a plane ends the test.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

namespace sorvel {
namespace {

inline __m128i LoadSamples(const uint16_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }
inline void StoreSamples(uint16_t* p, __m128i v) { _mm_store_si128(reinterpret_cast<__m128i*>(p), v); }
inline __m128i Centre(__m128i s) { return _mm_sub_epi16(s, _mm_set1_epi16(512)); }
inline __m128i Uncentre(__m128i d) { return _mm_add_epi16(d, _mm_set1_epi16(512)); }

// Q(x, m) = sign(x) ((((m |x|) >> 10) + 2) >> 2) clipped to -512..511, with
// scaled = 64 m: the high half of |x| x 64m is (m |x|) >> 10 exactly
// (|x| <= 5632 and 64m < 65536).
template <class Ops>
inline __m128i Quotient(__m128i x, __m128i scaled) {
  const __m128i q = _mm_srli_epi16(_mm_add_epi16(_mm_mulhi_epu16(Ops::Abs16(x), scaled), _mm_set1_epi16(2)), 2);
  const __m128i v = Ops::WithSignOf16(q, x);
  return _mm_max_epi16(_mm_min_epi16(v, _mm_set1_epi16(511)), _mm_set1_epi16(-512));
}

// Lanes where |actual - predicted| > 2.
inline __m128i Misfit(__m128i actual, __m128i predicted) {
  const __m128i r = _mm_sub_epi16(actual, predicted);
  return _mm_or_si128(_mm_cmpgt_epi16(r, _mm_set1_epi16(2)), _mm_cmplt_epi16(r, _mm_set1_epi16(-2)));
}

inline __m128i Times3(__m128i v) { return _mm_add_epi16(v, _mm_slli_epi16(v, 1)); }

constexpr int32_t ONE_SEVENTH_SCALED = 585 * 64;
constexpr int32_t ONE_FIFTH_SCALED = 819 * 64;
constexpr int32_t ONE_SIXTH_SCALED = 682 * 64;

template <class Ops>
int32_t RecoverFieldsPlaneSimd(const uint16_t* in, uint16_t* out, int32_t cw) {
  const size_t stride = size_t(cw);
  const __m128i seventh = _mm_set1_epi16(int16_t(ONE_SEVENTH_SCALED));
  const __m128i fifth = _mm_set1_epi16(int16_t(ONE_FIFTH_SCALED));
  // Output rows 0 and 1 are input rows 0 and 1: c = T(0), e = B(0).
  for (size_t x = 0; x < 2 * stride; x += 8) StoreSamples(out + x, LoadSamples(in + x));
  for (int32_t i = 0; i < 269; ++i) {
    // T(2i+1), B(2i+1), T(2i+2), B(2i+2) are input rows 4i+2 .. 4i+5.
    const uint16_t* row = in + size_t(4 * i + 2) * stride;
    const uint16_t* state = out + size_t(2 * i) * stride;
    uint16_t* next = out + size_t(2 * i + 2) * stride;
    __m128i misfit = _mm_setzero_si128();
    for (size_t x = 0; x < stride; x += 8) {
      const __m128i t1 = Centre(LoadSamples(row + x)), b1 = Centre(LoadSamples(row + stride + x));
      const __m128i t2 = Centre(LoadSamples(row + 2 * stride + x)), b2 = Centre(LoadSamples(row + 3 * stride + x));
      const __m128i c = Centre(LoadSamples(state + x)), e = Centre(LoadSamples(state + stride + x));
      const __m128i predictedTop = Quotient<Ops>(_mm_add_epi16(Times3(t2), _mm_slli_epi16(c, 2)), seventh);
      const __m128i predictedBottom = Quotient<Ops>(_mm_add_epi16(_mm_slli_epi16(e, 2), b2), fifth);
      misfit = _mm_or_si128(misfit, _mm_or_si128(Misfit(t1, predictedTop), Misfit(b1, predictedBottom)));
      StoreSamples(next + x, Uncentre(Quotient<Ops>(_mm_sub_epi16(_mm_slli_epi16(t2, 3), c), seventh)));
      StoreSamples(next + stride + x, Uncentre(Quotient<Ops>(_mm_sub_epi16(_mm_slli_epi16(b2, 3), Times3(e)), fifth)));
    }
    if (_mm_movemask_epi8(misfit)) return 0;
  }
  // Last rows: T(540), B(540) read as T(539), B(539) (input rows 1078, 1079).
  const uint16_t* last = in + size_t(1078) * stride;
  const uint16_t* state = out + size_t(538) * stride;
  __m128i misfit = _mm_setzero_si128();
  for (size_t x = 0; x < stride; x += 8) {
    const __m128i t = Centre(LoadSamples(last + x)), b = Centre(LoadSamples(last + stride + x));
    const __m128i c = Centre(LoadSamples(state + x)), e = Centre(LoadSamples(state + stride + x));
    const __m128i predictedTop = Quotient<Ops>(_mm_add_epi16(Times3(t), _mm_slli_epi16(c, 2)), seventh);
    const __m128i predictedBottom = Quotient<Ops>(_mm_add_epi16(_mm_slli_epi16(e, 2), b), fifth);
    misfit = _mm_or_si128(misfit, _mm_or_si128(Misfit(t, predictedTop), Misfit(b, predictedBottom)));
  }
  return _mm_movemask_epi8(misfit) ? 0 : 1;
}

template <class Ops>
int32_t RecoverFramePlaneSimd(const uint16_t* in, uint16_t* out, int32_t cw) {
  const size_t stride = size_t(cw);
  const __m128i sixth = _mm_set1_epi16(int16_t(ONE_SIXTH_SCALED));
  for (size_t x = 0; x < stride; x += 8) StoreSamples(out + x, LoadSamples(in + x));  // c = R(0)
  for (int32_t k = 1; k < 360; ++k) {
    const uint16_t* odd = in + size_t(2 * k - 1) * stride;  // R(2k-1), then R(2k)
    const uint16_t* state = out + size_t(k - 1) * stride;
    uint16_t* next = out + size_t(k) * stride;
    __m128i misfit = _mm_setzero_si128();
    for (size_t x = 0; x < stride; x += 8) {
      const __m128i r1 = Centre(LoadSamples(odd + x)), r2 = Centre(LoadSamples(odd + stride + x));
      const __m128i c = Centre(LoadSamples(state + x));
      const __m128i predicted = Quotient<Ops>(_mm_add_epi16(_mm_slli_epi16(c, 2), _mm_slli_epi16(r2, 1)), sixth);
      misfit = _mm_or_si128(misfit, Misfit(r1, predicted));
      StoreSamples(next + x,
                   Uncentre(Quotient<Ops>(_mm_sub_epi16(_mm_slli_epi16(r2, 3), _mm_slli_epi16(c, 1)), sixth)));
    }
    if (_mm_movemask_epi8(misfit)) return 0;
  }
  const uint16_t* last = in + size_t(719) * stride;
  const uint16_t* state = out + size_t(359) * stride;
  __m128i misfit = _mm_setzero_si128();
  for (size_t x = 0; x < stride; x += 8) {
    const __m128i r = Centre(LoadSamples(last + x)), c = Centre(LoadSamples(state + x));
    const __m128i predicted = Quotient<Ops>(_mm_add_epi16(_mm_slli_epi16(c, 2), _mm_slli_epi16(r, 1)), sixth);
    misfit = _mm_or_si128(misfit, Misfit(r, predicted));
  }
  return _mm_movemask_epi8(misfit) ? 0 : 1;
}

template <class Ops>
int32_t TryRecoverFieldsSimd(const uint16_t* chroma, uint16_t* scratch, int32_t width) {
  const int32_t cw = width / 2;
  const size_t plane = size_t(cw) * 1080;
  if (!RecoverFieldsPlaneSimd<Ops>(chroma, scratch, cw)) return 0;
  return RecoverFieldsPlaneSimd<Ops>(chroma + plane, scratch + plane / 2, cw);
}

template <class Ops>
int32_t TryRecoverFrameSimd(const uint16_t* chroma, uint16_t* scratch, int32_t width) {
  const int32_t cw = width / 2;
  const size_t plane = size_t(cw) * 720;
  if (!RecoverFramePlaneSimd<Ops>(chroma, scratch, cw)) return 0;
  return RecoverFramePlaneSimd<Ops>(chroma + plane, scratch + plane / 2, cw);
}

}  // namespace
}  // namespace sorvel
