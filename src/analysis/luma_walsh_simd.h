// SSE2 helpers shared by the *_sse2.cc and *_ssse3.cc luma analysis files of
// this directory: the 8x8 sequency-ordered Walsh-Hadamard transform in
// registers, the transform-domain cost and the body of the luma transform and
// activity classes. Everything is in an anonymous namespace: each ISA object
// keeps its own copy.
#pragma once

#include <emmintrin.h>

#include <cstdint>

namespace sorvel {
namespace {

// Eight vectors a[0..7] -> out[k] = sum_j W_k[j] a[j], W in sequency order.
// A natural-order butterfly; natural row n is sequency row k for
// n = 0, 4, 6, 2, 3, 7, 5, 1 (k = 0..7).
inline void WalshAcross(__m128i a[8]) {
  const __m128i s0 = _mm_add_epi16(a[0], a[1]), d0 = _mm_sub_epi16(a[0], a[1]);
  const __m128i s1 = _mm_add_epi16(a[2], a[3]), d1 = _mm_sub_epi16(a[2], a[3]);
  const __m128i s2 = _mm_add_epi16(a[4], a[5]), d2 = _mm_sub_epi16(a[4], a[5]);
  const __m128i s3 = _mm_add_epi16(a[6], a[7]), d3 = _mm_sub_epi16(a[6], a[7]);
  // Natural indices 0..7 after the second stage: b0 b1 b2 b3 | b4 b5 b6 b7.
  const __m128i b0 = _mm_add_epi16(s0, s1), b2 = _mm_sub_epi16(s0, s1);
  const __m128i b1 = _mm_add_epi16(d0, d1), b3 = _mm_sub_epi16(d0, d1);
  const __m128i b4 = _mm_add_epi16(s2, s3), b6 = _mm_sub_epi16(s2, s3);
  const __m128i b5 = _mm_add_epi16(d2, d3), b7 = _mm_sub_epi16(d2, d3);
  a[0] = _mm_add_epi16(b0, b4);  // n0
  a[1] = _mm_sub_epi16(b0, b4);  // n4
  a[2] = _mm_sub_epi16(b2, b6);  // n6
  a[3] = _mm_add_epi16(b2, b6);  // n2
  a[4] = _mm_add_epi16(b3, b7);  // n3
  a[5] = _mm_sub_epi16(b3, b7);  // n7
  a[6] = _mm_sub_epi16(b1, b5);  // n5
  a[7] = _mm_add_epi16(b1, b5);  // n1
}

inline void Transpose8x8Epi16(__m128i r[8]) {
  const __m128i t0 = _mm_unpacklo_epi16(r[0], r[1]), t1 = _mm_unpackhi_epi16(r[0], r[1]);
  const __m128i t2 = _mm_unpacklo_epi16(r[2], r[3]), t3 = _mm_unpackhi_epi16(r[2], r[3]);
  const __m128i t4 = _mm_unpacklo_epi16(r[4], r[5]), t5 = _mm_unpackhi_epi16(r[4], r[5]);
  const __m128i t6 = _mm_unpacklo_epi16(r[6], r[7]), t7 = _mm_unpackhi_epi16(r[6], r[7]);
  const __m128i u0 = _mm_unpacklo_epi32(t0, t2), u1 = _mm_unpackhi_epi32(t0, t2);
  const __m128i u2 = _mm_unpacklo_epi32(t1, t3), u3 = _mm_unpackhi_epi32(t1, t3);
  const __m128i u4 = _mm_unpacklo_epi32(t4, t6), u5 = _mm_unpackhi_epi32(t4, t6);
  const __m128i u6 = _mm_unpacklo_epi32(t5, t7), u7 = _mm_unpackhi_epi32(t5, t7);
  r[0] = _mm_unpacklo_epi64(u0, u4);
  r[1] = _mm_unpackhi_epi64(u0, u4);
  r[2] = _mm_unpacklo_epi64(u1, u5);
  r[3] = _mm_unpackhi_epi64(u1, u5);
  r[4] = _mm_unpacklo_epi64(u2, u6);
  r[5] = _mm_unpackhi_epi64(u2, u6);
  r[6] = _mm_unpacklo_epi64(u3, u7);
  r[7] = _mm_unpackhi_epi64(u3, u7);
}

// r[y]: row y of a 6-bit block (lanes x). Afterwards r[h] holds entries
// 8h .. 8h + 7 of the LumaHadamardBlock (lanes v). |values| <= 4032 throughout.
inline void Walsh8x8(__m128i r[8]) {
  WalshAcross(r);  // r[v], lanes x
  Transpose8x8Epi16(r);  // r[x], lanes v
  WalshAcross(r);  // r[h], lanes v
}

// Sum of the eight 16-bit lanes of acc taken as unsigned; every lane is even
// (sums of |d AND NOT 1|), so halving first keeps pmaddwd signed-exact.
inline int32_t SumEvenLanes(__m128i acc) {
  __m128i s = _mm_madd_epi16(_mm_srli_epi16(acc, 1), _mm_set1_epi16(1));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(1, 0, 3, 2)));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(2, 3, 0, 1)));
  return 2 * _mm_cvtsi128_si32(s);
}

inline __m128i LoadRow(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Isa::Abs16 is the lane-wise magnitude (|v| < 32768). The cost and class
// helpers below take it as a policy so each ISA object builds its own copy.

// |v AND NOT 1| lane-wise.
template <class Isa>
inline __m128i EvenMagnitude(__m128i v) {
  return Isa::Abs16(_mm_and_si128(v, _mm_set1_epi16(-2)));
}

// sum over the 64 coefficients of |(X - P) AND NOT 1|; x: the
// LumaHadamardBlock, p[h]: entries 8h .. 8h + 7 of the predicted transform.
// A lane adds at most 8 * 8064 = 64512, so the 16-bit sums do not wrap.
template <class Isa>
inline int32_t CostAgainst(const int16_t* x, const __m128i p[8]) {
  __m128i acc = EvenMagnitude<Isa>(_mm_sub_epi16(LoadRow(x), p[0]));
  for (int h = 1; h < 8; ++h) acc = _mm_add_epi16(acc, EvenMagnitude<Isa>(_mm_sub_epi16(LoadRow(x + 8 * h), p[h])));
  return SumEvenLanes(acc);
}

inline __m128i Load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline __m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Cost against a prediction that is p0 in row 0 (entries 0..7) and zero
// elsewhere.
template <class Isa>
inline int32_t CostAgainstRow0(const int16_t* x, __m128i p0) {
  __m128i acc = EvenMagnitude<Isa>(_mm_sub_epi16(LoadRow(x), p0));
  for (int h = 1; h < 8; ++h) acc = _mm_add_epi16(acc, EvenMagnitude<Isa>(LoadRow(x + 8 * h)));
  return SumEvenLanes(acc);
}

// Cost against a prediction that is lane h of p at entry 8h (column 0) and
// zero elsewhere.
template <class Isa>
inline int32_t CostAgainstColumn0(const int16_t* x, __m128i p) {
  __m128i r[8];
  for (int h = 0; h < 8; ++h) r[h] = LoadRow(x + 8 * h);
  const __m128i column = _mm_unpacklo_epi64(
      _mm_unpacklo_epi32(_mm_unpacklo_epi16(r[0], r[1]), _mm_unpacklo_epi16(r[2], r[3])),
      _mm_unpacklo_epi32(_mm_unpacklo_epi16(r[4], r[5]), _mm_unpacklo_epi16(r[6], r[7])));  // X[8h]
  const __m128i keep = _mm_setr_epi16(0, -1, -1, -1, -1, -1, -1, -1);
  __m128i acc = EvenMagnitude<Isa>(_mm_sub_epi16(column, p));
  for (int h = 0; h < 8; ++h) acc = _mm_add_epi16(acc, EvenMagnitude<Isa>(_mm_and_si128(r[h], keep)));
  return SumEvenLanes(acc);
}

// The DC modes: P[0][0] = 64 x the rounded mean of the edge bytes used (0..7
// left, 8..15 above), 64 x 32 without either.
template <class Isa>
inline int32_t ScoreDcBoth(const int16_t* x, const uint8_t* edge) {
  const __m128i sad = _mm_sad_epu8(Load16(edge), _mm_setzero_si128());
  const int32_t sum = _mm_cvtsi128_si32(sad) + _mm_cvtsi128_si32(_mm_srli_si128(sad, 8));
  return CostAgainstRow0<Isa>(x, _mm_cvtsi32_si128(64 * ((sum + 8) >> 4)));
}

template <class Isa>
inline int32_t ScoreDcEight(const int16_t* x, const uint8_t* eight) {
  const int32_t sum = _mm_cvtsi128_si32(_mm_sad_epu8(Load8(eight), _mm_setzero_si128()));
  return CostAgainstRow0<Isa>(x, _mm_cvtsi32_si128(64 * ((sum + 4) >> 3)));
}

template <class Isa>
inline int32_t ScoreDcMid(const int16_t* x) {
  return CostAgainstRow0<Isa>(x, _mm_cvtsi32_si128(64 * 32));
}

// Local, so no std:: template is instantiated with ISA flags.
inline int32_t Min32(int32_t a, int32_t b) { return a < b ? a : b; }
inline int32_t Max32(int32_t a, int32_t b) { return a > b ? a : b; }

// Horizontal sum of four int32 lanes.
inline int32_t SumLanes32(__m128i s) {
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(1, 0, 3, 2)));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(2, 3, 0, 1)));
  return _mm_cvtsi128_si32(s);
}

// Body of AnalyseLumaMacroblock: the four blocks transformed in registers,
// stored, and classified from the registers (m = |c AND NOT 1| <= 4032, so
// four rows of m sum to at most 16128 in a 16-bit lane).
template <class Isa>
inline void AnalyseLumaBlocks(const uint8_t* luma, int32_t lumaStride, int32_t* detailClass,
                              int32_t* spreadClass, int16_t* out) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i notDc = _mm_setr_epi16(0, -1, -1, -1, -1, -1, -1, -1);
  int32_t detail = 3, spread = 0;
  for (int b = 0; b < 4; ++b) {
    __m128i r[8];
    const uint8_t* src = luma + 8 * (b / 2) * lumaStride + 8 * (b & 1);
    for (int y = 0; y < 8; ++y) {
      const __m128i row = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + y * lumaStride));
      r[y] = _mm_srli_epi16(_mm_unpacklo_epi8(row, zero), 2);
    }
    Walsh8x8(r);
    int16_t* block = out + 64 * b;
    __m128i large = zero, upper = zero, lower = zero;
    for (int h = 0; h < 8; ++h) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 8 * h), r[h]);
      __m128i m = EvenMagnitude<Isa>(r[h]);
      if (h == 0) m = _mm_and_si128(m, notDc);
      large = _mm_sub_epi16(large, _mm_cmpgt_epi16(m, _mm_set1_epi16(19)));
      if (h < 4)
        upper = _mm_add_epi16(upper, m);
      else
        lower = _mm_add_epi16(lower, m);
    }
    const __m128i ones = _mm_set1_epi16(1);
    const int32_t count = SumLanes32(_mm_madd_epi16(large, ones));
    // Pair sums of v: lanes (0+1, 2+3, 4+5, 6+7); quadrants v < 4 and v >= 4.
    __m128i u = _mm_madd_epi16(upper, ones), l = _mm_madd_epi16(lower, ones);
    u = _mm_add_epi32(u, _mm_shuffle_epi32(u, _MM_SHUFFLE(2, 3, 0, 1)));
    l = _mm_add_epi32(l, _mm_shuffle_epi32(l, _MM_SHUFFLE(2, 3, 0, 1)));
    const int32_t q0 = _mm_cvtsi128_si32(u), q1 = _mm_cvtsi128_si32(_mm_srli_si128(u, 8));
    const int32_t q2 = _mm_cvtsi128_si32(l), q3 = _mm_cvtsi128_si32(_mm_srli_si128(l, 8));
    const int32_t range = Max32(Max32(q0, q1), Max32(q2, q3)) - Min32(Min32(q0, q1), Min32(q2, q3));
    detail = Min32(detail, count >> 4);
    spread = Max32(spread, Min32((range + 126) >> 9, 3));
  }
  *detailClass = detail;
  *spreadClass = spread;
}

}  // namespace
}  // namespace sorvel
