// Bodies of the SSE2 and SSSE3 transform and quantisation kernels of
// transform.h. Included only by transform_sse2.cc and transform_ssse3.cc,
// each after its simd_ops header (Abs16/32, ApplySign16/32); everything here
// is in an anonymous namespace, so each ISA object has its own copy.
//
// Lane widths: the 10-bit 8x8 column pass and every 4x4 first pass fit
// int16; encode-pass coefficients, dequantised values and inverse transforms
// are int32; the analysis kernels stay in int16 throughout.
// Quantisation forms |c| x MF as 2 x (floor(|c| / 2) x MF) + (|c| odd ? MF
// : 0) with pmaddwd, exact for |c| <= 65535 and MF < 32768; the 4:2:2 chroma
// DC (|F| up to 130944) multiplies in 32 bits. Dequantisation multiplies the
// level by LS with pmaddwd, exact for |level| <= 32767 and LS < 32768 (all
// quant tables stay far below both).
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "transform/transform.h"

namespace sorvel {
namespace {

constexpr int LUMA_SOURCE_STRIDE = 16;
constexpr int LUMA_PRED_STRIDE = 32;
constexpr int ANALYSIS_SOURCE_STRIDE = 32;
constexpr int ANALYSIS_PRED_STRIDE = 16;
constexpr int CHROMA_STRIDE = 8;

inline __m128i Load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline void Store(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }

// Sign-extended 32-bit halves of eight int16 lanes.
inline __m128i WidenLow(__m128i v) { return _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16); }
inline __m128i WidenHigh(__m128i v) { return _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16); }

// Lane-parallel arithmetic, so that one transform body serves both widths.
struct Lanes16 {
  static __m128i Add(__m128i a, __m128i b) { return _mm_add_epi16(a, b); }
  static __m128i Sub(__m128i a, __m128i b) { return _mm_sub_epi16(a, b); }
  static __m128i Half(__m128i a) { return _mm_srai_epi16(a, 1); }
  static __m128i Quarter(__m128i a) { return _mm_srai_epi16(a, 2); }
};

struct Lanes32 {
  static __m128i Add(__m128i a, __m128i b) { return _mm_add_epi32(a, b); }
  static __m128i Sub(__m128i a, __m128i b) { return _mm_sub_epi32(a, b); }
  static __m128i Half(__m128i a) { return _mm_srai_epi32(a, 1); }
  static __m128i Quarter(__m128i a) { return _mm_srai_epi32(a, 2); }
};

// One dimension of the 8x8 forward transform across v[0..7], in place.
template <class L>
inline void Forward8(__m128i v[8]) {
  const __m128i s07 = L::Add(v[0], v[7]), s16 = L::Add(v[1], v[6]);
  const __m128i s25 = L::Add(v[2], v[5]), s34 = L::Add(v[3], v[4]);
  const __m128i d07 = L::Sub(v[0], v[7]), d16 = L::Sub(v[1], v[6]);
  const __m128i d25 = L::Sub(v[2], v[5]), d34 = L::Sub(v[3], v[4]);
  const __m128i a0 = L::Add(s07, s34), a1 = L::Add(s16, s25);
  const __m128i a2 = L::Sub(s07, s34), a3 = L::Sub(s16, s25);
  const __m128i a4 = L::Add(L::Add(d16, d25), L::Add(d07, L::Half(d07)));
  const __m128i a5 = L::Sub(L::Sub(d07, d34), L::Add(d25, L::Half(d25)));
  const __m128i a6 = L::Sub(L::Add(d07, d34), L::Add(d16, L::Half(d16)));
  const __m128i a7 = L::Add(L::Sub(d16, d25), L::Add(d34, L::Half(d34)));
  v[0] = L::Add(a0, a1);
  v[1] = L::Add(a4, L::Quarter(a7));
  v[2] = L::Add(a2, L::Half(a3));
  v[3] = L::Add(a5, L::Quarter(a6));
  v[4] = L::Sub(a0, a1);
  v[5] = L::Sub(a6, L::Quarter(a5));
  v[6] = L::Sub(L::Half(a2), a3);
  v[7] = L::Sub(L::Quarter(a4), a7);
}

// H.264 8.5.13.2, one dimension across v[0..7], in place (int32 lanes).
inline void Inverse8(__m128i v[8]) {
  typedef Lanes32 L;
  const __m128i e0 = L::Add(v[0], v[4]);
  const __m128i e1 = L::Sub(L::Sub(L::Sub(v[5], v[3]), v[7]), L::Half(v[7]));
  const __m128i e2 = L::Sub(v[0], v[4]);
  const __m128i e3 = L::Sub(L::Sub(L::Add(v[1], v[7]), v[3]), L::Half(v[3]));
  const __m128i e4 = L::Sub(L::Half(v[2]), v[6]);
  const __m128i e5 = L::Add(L::Add(L::Sub(v[7], v[1]), v[5]), L::Half(v[5]));
  const __m128i e6 = L::Add(v[2], L::Half(v[6]));
  const __m128i e7 = L::Add(L::Add(L::Add(v[3], v[5]), v[1]), L::Half(v[1]));
  const __m128i f0 = L::Add(e0, e6), f1 = L::Add(e1, L::Quarter(e7));
  const __m128i f2 = L::Add(e2, e4), f3 = L::Add(e3, L::Quarter(e5));
  const __m128i f4 = L::Sub(e2, e4), f5 = L::Sub(L::Quarter(e3), e5);
  const __m128i f6 = L::Sub(e0, e6), f7 = L::Sub(e7, L::Quarter(e1));
  v[0] = L::Add(f0, f7);
  v[1] = L::Add(f2, f5);
  v[2] = L::Add(f4, f3);
  v[3] = L::Add(f6, f1);
  v[4] = L::Sub(f6, f1);
  v[5] = L::Sub(f4, f3);
  v[6] = L::Sub(f2, f5);
  v[7] = L::Sub(f0, f7);
}

// 4x4 forward core transform (rows of Cf) across v[0..3], in place.
template <class L>
inline void Forward4(__m128i v[4]) {
  const __m128i s03 = L::Add(v[0], v[3]), d03 = L::Sub(v[0], v[3]);
  const __m128i s12 = L::Add(v[1], v[2]), d12 = L::Sub(v[1], v[2]);
  v[0] = L::Add(s03, s12);
  v[1] = L::Add(L::Add(d03, d03), d12);
  v[2] = L::Sub(s03, s12);
  v[3] = L::Sub(d03, L::Add(d12, d12));
}

// H.264 8.5.12.2, one dimension across v[0..3], in place (int32 lanes).
inline void Inverse4(__m128i v[4]) {
  typedef Lanes32 L;
  const __m128i e0 = L::Add(v[0], v[2]), e1 = L::Sub(v[0], v[2]);
  const __m128i e2 = L::Sub(L::Half(v[1]), v[3]), e3 = L::Add(v[1], L::Half(v[3]));
  v[0] = L::Add(e0, e3);
  v[1] = L::Add(e1, e2);
  v[2] = L::Sub(e1, e2);
  v[3] = L::Sub(e0, e3);
}

inline void Transpose8x8Epi16(__m128i v[8]) {
  const __m128i a0 = _mm_unpacklo_epi16(v[0], v[1]), a1 = _mm_unpacklo_epi16(v[2], v[3]);
  const __m128i a2 = _mm_unpacklo_epi16(v[4], v[5]), a3 = _mm_unpacklo_epi16(v[6], v[7]);
  const __m128i a4 = _mm_unpackhi_epi16(v[0], v[1]), a5 = _mm_unpackhi_epi16(v[2], v[3]);
  const __m128i a6 = _mm_unpackhi_epi16(v[4], v[5]), a7 = _mm_unpackhi_epi16(v[6], v[7]);
  const __m128i b0 = _mm_unpacklo_epi32(a0, a1), b1 = _mm_unpackhi_epi32(a0, a1);
  const __m128i b2 = _mm_unpacklo_epi32(a2, a3), b3 = _mm_unpackhi_epi32(a2, a3);
  const __m128i b4 = _mm_unpacklo_epi32(a4, a5), b5 = _mm_unpackhi_epi32(a4, a5);
  const __m128i b6 = _mm_unpacklo_epi32(a6, a7), b7 = _mm_unpackhi_epi32(a6, a7);
  v[0] = _mm_unpacklo_epi64(b0, b2);
  v[1] = _mm_unpackhi_epi64(b0, b2);
  v[2] = _mm_unpacklo_epi64(b1, b3);
  v[3] = _mm_unpackhi_epi64(b1, b3);
  v[4] = _mm_unpacklo_epi64(b4, b6);
  v[5] = _mm_unpackhi_epi64(b4, b6);
  v[6] = _mm_unpacklo_epi64(b5, b7);
  v[7] = _mm_unpackhi_epi64(b5, b7);
}

inline void Transpose4x4Epi32(__m128i v[4]) {
  const __m128i t0 = _mm_unpacklo_epi32(v[0], v[1]), t1 = _mm_unpacklo_epi32(v[2], v[3]);
  const __m128i t2 = _mm_unpackhi_epi32(v[0], v[1]), t3 = _mm_unpackhi_epi32(v[2], v[3]);
  v[0] = _mm_unpacklo_epi64(t0, t1);
  v[1] = _mm_unpackhi_epi64(t0, t1);
  v[2] = _mm_unpacklo_epi64(t2, t3);
  v[3] = _mm_unpackhi_epi64(t2, t3);
}

// Four rows of two side-by-side 4x4 blocks, v[y] = [left x0..3 | right
// x0..3], into columns: left[x] and right[x] hold column x of each block as
// [y0..3 of column 2i | y0..3 of column 2i + 1] for x = 2i, 2i + 1 (i = 0, 1).
inline void SplitColumnPairs(const __m128i v[4], __m128i left[2], __m128i right[2]) {
  const __m128i t0 = _mm_unpacklo_epi16(v[0], v[1]), t1 = _mm_unpacklo_epi16(v[2], v[3]);
  const __m128i t2 = _mm_unpackhi_epi16(v[0], v[1]), t3 = _mm_unpackhi_epi16(v[2], v[3]);
  left[0] = _mm_unpacklo_epi32(t0, t1);
  left[1] = _mm_unpackhi_epi32(t0, t1);
  right[0] = _mm_unpacklo_epi32(t2, t3);
  right[1] = _mm_unpackhi_epi32(t2, t3);
}

// Low 32 bits of the lane products (pmulld without SSE4.1).
inline __m128i MulLo32(__m128i a, __m128i b) {
  const __m128i even = _mm_mul_epu32(a, b);
  const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
  return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                            _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

// sign(c) x ((|c| x MF + O) >> shift) for |c| <= 65535, MF < 32768 (the high
// 16 bits of every mf lane zero).
inline __m128i QuantiseLanes32(__m128i c, __m128i mf, __m128i offset, __m128i shift) {
  const __m128i magnitude = Abs32(c);
  __m128i product = _mm_madd_epi16(_mm_srli_epi32(magnitude, 1), mf);
  product = _mm_add_epi32(product, product);
  const __m128i odd = _mm_srai_epi32(_mm_slli_epi32(magnitude, 31), 31);
  product = _mm_add_epi32(product, _mm_and_si128(odd, mf));
  return ApplySign32(_mm_srl_epi32(_mm_add_epi32(product, offset), shift), c);
}

// The same with a full 32-bit product (the 4:2:2 chroma DC).
inline __m128i QuantiseLanes32Wide(__m128i c, __m128i mf, __m128i offset, __m128i shift) {
  const __m128i product = MulLo32(Abs32(c), mf);
  return ApplySign32(_mm_srl_epi32(_mm_add_epi32(product, offset), shift), c);
}

// sign(c) x ((|c| x MF + O) >> shift) on eight int16 lanes: mf holds eight
// MF < 32768, offsetLow/High the 32-bit offsets of lanes 0..3 and 4..7. The
// unsigned 16 x 16 product is exact for every |c|; levels saturate to 32767.
inline __m128i QuantiseLanes16(__m128i c, __m128i mf, __m128i offsetLow, __m128i offsetHigh,
                               __m128i shift) {
  const __m128i magnitude = Abs16(c);
  const __m128i low = _mm_mullo_epi16(magnitude, mf), high = _mm_mulhi_epu16(magnitude, mf);
  const __m128i p0 = _mm_add_epi32(_mm_unpacklo_epi16(low, high), offsetLow);
  const __m128i p1 = _mm_add_epi32(_mm_unpackhi_epi16(low, high), offsetHigh);
  return ApplySign16(_mm_packs_epi32(_mm_srl_epi32(p0, shift), _mm_srl_epi32(p1, shift)), c);
}

// Rescaling l x LS by 2^(per - limit): rounded right shift below the limit,
// left shift from it on.
struct Rescale {
  __m128i round, right, left;
  Rescale(int32_t per, int32_t limit) {
    const bool down = per < limit;
    round = _mm_set1_epi32(down ? 1 << (limit - 1 - per) : 0);
    right = _mm_cvtsi32_si128(down ? limit - per : 0);
    left = _mm_cvtsi32_si128(down ? 0 : per - limit);
  }
  __m128i Apply(__m128i product) const {
    return _mm_sll_epi32(_mm_sra_epi32(_mm_add_epi32(product, round), right), left);
  }
};

// level (int32 lanes within int16) x LS (high 16 bits zero).
inline __m128i MultiplyLevel(__m128i level, __m128i ls) { return _mm_madd_epi16(level, ls); }

inline __m128i Clip10(__m128i v) {
  return _mm_min_epi16(_mm_max_epi16(v, _mm_setzero_si128()), _mm_set1_epi16(1023));
}

// (g + 32) >> 6 of two 4-lane rows, added to eight prediction samples and
// clipped. packs and adds saturate, which the clip to 0..1023 absorbs.
inline __m128i ReconstructRow(__m128i prediction, __m128i g0, __m128i g1) {
  const __m128i bias = _mm_set1_epi32(32);
  const __m128i r = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(g0, bias), 6),
                                    _mm_srai_epi32(_mm_add_epi32(g1, bias), 6));
  return Clip10(_mm_adds_epi16(prediction, r));
}

inline __m128i ReplaceLane0(__m128i v, int32_t x) {
  return _mm_castps_si128(_mm_move_ss(_mm_castsi128_ps(v), _mm_castsi128_ps(_mm_cvtsi32_si128(x))));
}

// 2x2 Hadamard of [c00, c01, c10, c11] in each group of four lanes:
// [c00 + c01 + c10 + c11, c00 - c01 + c10 - c11, c00 + c01 - c10 - c11,
// c00 - c01 - c10 + c11]. Negation by (x ^ m) - m with m = 0 or -1.
inline __m128i Hadamard2x2Epi32(__m128i c) {
  const __m128i m1 = _mm_setr_epi32(0, -1, 0, -1), m2 = _mm_setr_epi32(0, 0, -1, -1);
  const __m128i q = _mm_shuffle_epi32(c, _MM_SHUFFLE(3, 3, 1, 1));
  const __m128i g = _mm_add_epi32(_mm_shuffle_epi32(c, _MM_SHUFFLE(2, 2, 0, 0)),
                                  _mm_sub_epi32(_mm_xor_si128(q, m1), m1));
  const __m128i q2 = _mm_shuffle_epi32(g, _MM_SHUFFLE(3, 2, 3, 2));
  return _mm_add_epi32(_mm_shuffle_epi32(g, _MM_SHUFFLE(1, 0, 1, 0)),
                       _mm_sub_epi32(_mm_xor_si128(q2, m2), m2));
}

inline __m128i Hadamard2x2Epi16(__m128i c) {
  const __m128i m1 = _mm_setr_epi16(0, -1, 0, -1, 0, -1, 0, -1);
  const __m128i m2 = _mm_setr_epi16(0, 0, -1, -1, 0, 0, -1, -1);
  const __m128i p =
      _mm_shufflehi_epi16(_mm_shufflelo_epi16(c, _MM_SHUFFLE(2, 2, 0, 0)), _MM_SHUFFLE(2, 2, 0, 0));
  const __m128i q =
      _mm_shufflehi_epi16(_mm_shufflelo_epi16(c, _MM_SHUFFLE(3, 3, 1, 1)), _MM_SHUFFLE(3, 3, 1, 1));
  const __m128i g = _mm_add_epi16(p, _mm_sub_epi16(_mm_xor_si128(q, m1), m1));
  const __m128i p2 =
      _mm_shufflehi_epi16(_mm_shufflelo_epi16(g, _MM_SHUFFLE(1, 0, 1, 0)), _MM_SHUFFLE(1, 0, 1, 0));
  const __m128i q2 =
      _mm_shufflehi_epi16(_mm_shufflelo_epi16(g, _MM_SHUFFLE(3, 2, 3, 2)), _MM_SHUFFLE(3, 2, 3, 2));
  return _mm_add_epi16(p2, _mm_sub_epi16(_mm_xor_si128(q2, m2), m2));
}

// F = A C H2 of one component's 4x2 DC matrix, rows 0..1 in lo and 2..3 in
// hi (int32), in place.
inline void Hadamard4x2Epi32(__m128i* lo, __m128i* hi) {
  const __m128i m = _mm_setr_epi32(0, -1, 0, -1);
  // Row pairs: [c_i0 + c_i1, c_i0 - c_i1] for each row i.
  const __m128i qlo = _mm_shuffle_epi32(*lo, _MM_SHUFFLE(3, 3, 1, 1));
  const __m128i qhi = _mm_shuffle_epi32(*hi, _MM_SHUFFLE(3, 3, 1, 1));
  const __m128i glo = _mm_add_epi32(_mm_shuffle_epi32(*lo, _MM_SHUFFLE(2, 2, 0, 0)),
                                    _mm_sub_epi32(_mm_xor_si128(qlo, m), m));
  const __m128i ghi = _mm_add_epi32(_mm_shuffle_epi32(*hi, _MM_SHUFFLE(2, 2, 0, 0)),
                                    _mm_sub_epi32(_mm_xor_si128(qhi, m), m));
  const __m128i a = _mm_unpacklo_epi64(glo, ghi), b = _mm_unpackhi_epi64(glo, ghi);  // g0|g2, g1|g3
  const __m128i u1 = _mm_add_epi32(a, b), u2 = _mm_sub_epi32(a, b);
  const __m128i p = _mm_unpacklo_epi64(u1, u2), q = _mm_unpackhi_epi64(u1, u2);
  const __m128i s = _mm_add_epi32(p, q), d = _mm_sub_epi32(p, q);  // rows 0|3, rows 1|2
  *lo = _mm_unpacklo_epi64(s, d);
  *hi = _mm_unpackhi_epi64(d, s);
}

// The same on eight int16 lanes [c00 c01 c10 c11 c20 c21 c30 c31].
inline __m128i Hadamard4x2Epi16(__m128i c) {
  const __m128i m1 = _mm_setr_epi16(0, -1, 0, -1, 0, -1, 0, -1);
  const __m128i m2 = _mm_setr_epi16(0, 0, -1, -1, 0, 0, -1, -1);
  const __m128i m3 = _mm_setr_epi16(0, 0, -1, -1, -1, -1, 0, 0);
  const __m128i p =
      _mm_shufflehi_epi16(_mm_shufflelo_epi16(c, _MM_SHUFFLE(2, 2, 0, 0)), _MM_SHUFFLE(2, 2, 0, 0));
  const __m128i q =
      _mm_shufflehi_epi16(_mm_shufflelo_epi16(c, _MM_SHUFFLE(3, 3, 1, 1)), _MM_SHUFFLE(3, 3, 1, 1));
  const __m128i g = _mm_add_epi16(p, _mm_sub_epi16(_mm_xor_si128(q, m1), m1));
  // 32-bit lanes g0..g3 (row pairs): [g0 + g1, g0 - g1, g2 + g3, g2 - g3].
  const __m128i q2 = _mm_shuffle_epi32(g, _MM_SHUFFLE(3, 3, 1, 1));
  const __m128i u = _mm_add_epi16(_mm_shuffle_epi32(g, _MM_SHUFFLE(2, 2, 0, 0)),
                                  _mm_sub_epi16(_mm_xor_si128(q2, m2), m2));
  // [u0 + u2, u0 - u2, u1 - u3, u1 + u3] = rows 0..3 of A.
  const __m128i q3 = _mm_shuffle_epi32(u, _MM_SHUFFLE(3, 3, 2, 2));
  return _mm_add_epi16(_mm_shuffle_epi32(u, _MM_SHUFFLE(1, 1, 0, 0)),
                       _mm_sub_epi16(_mm_xor_si128(q3, m3), m3));
}

// Chroma band: blocks k and k + 1 (one block row of one component) start at
// sample `first` of the chroma area; `bands` block rows per component.
struct ChromaBand {
  int k, first;
};
inline ChromaBand BandAt(int component, int band, int bands) {
  return ChromaBand{component * 2 * bands + 2 * band,
                    (component * 4 * bands + 4 * band) * CHROMA_STRIDE};
}

// ---- Encode pass ----

inline void ForwardTransform8x8Simd(int32_t out[64], const uint16_t* source,
                                    const uint16_t* prediction) {
  __m128i v[8];
  for (int y = 0; y < 8; ++y)
    v[y] = _mm_sub_epi16(Load(source + y * LUMA_SOURCE_STRIDE),
                         Load(prediction + y * LUMA_PRED_STRIDE));
  Forward8<Lanes16>(v);  // v[vertical frequency], lanes x
  Transpose8x8Epi16(v);  // v[x], lanes vertical frequency
  __m128i low[8], high[8];
  for (int x = 0; x < 8; ++x) {
    low[x] = WidenLow(v[x]);
    high[x] = WidenHigh(v[x]);
  }
  Forward8<Lanes32>(low);
  Forward8<Lanes32>(high);
  for (int u = 0; u < 8; ++u) {
    Store(out + 8 * u, low[u]);
    Store(out + 8 * u + 4, high[u]);
  }
}

inline void QuantiseDequantise8x8Simd(int32_t coef[64], int16_t levels[64], int32_t per,
                                      const uint32_t* quantRow, const uint32_t* offsets) {
  const __m128i shift = _mm_cvtsi32_si128(per + 16);
  const Rescale rescale(per, 6);
  for (int i = 0; i < 64; i += 8) {
    const __m128i l0 =
        QuantiseLanes32(Load(coef + i), Load(quantRow + i), Load(offsets + i), shift);
    const __m128i l1 =
        QuantiseLanes32(Load(coef + i + 4), Load(quantRow + i + 4), Load(offsets + i + 4), shift);
    Store(levels + i, _mm_packs_epi32(l0, l1));
    Store(coef + i, rescale.Apply(MultiplyLevel(l0, Load(quantRow + 64 + i))));
    Store(coef + i + 4, rescale.Apply(MultiplyLevel(l1, Load(quantRow + 68 + i))));
  }
}

inline void InverseTransformAdd8x8Simd(uint16_t* predRecon, const int32_t coef[64]) {
  // c[j]: horizontal frequency j, lanes vertical frequency 0..3 (low), 4..7 (high).
  __m128i low[8], high[8];
  for (int j = 0; j < 8; ++j) {
    low[j] = Load(coef + 8 * j);
    high[j] = Load(coef + 8 * j + 4);
  }
  Inverse8(low);  // horizontal pass: [x], lanes vertical frequency
  Inverse8(high);
  // Transpose into [vertical frequency], lanes x 0..3 (left) and 4..7 (right).
  __m128i left[8], right[8];
  Transpose4x4Epi32(low);
  Transpose4x4Epi32(low + 4);
  Transpose4x4Epi32(high);
  Transpose4x4Epi32(high + 4);
  for (int i = 0; i < 4; ++i) {
    left[i] = low[i];
    right[i] = low[4 + i];
    left[4 + i] = high[i];
    right[4 + i] = high[4 + i];
  }
  Inverse8(left);  // vertical pass: [y], lanes x
  Inverse8(right);
  for (int y = 0; y < 8; ++y) {
    uint16_t* row = predRecon + y * LUMA_PRED_STRIDE;
    Store(row, ReconstructRow(Load(row), left[y], right[y]));
  }
}

inline void ForwardTransformChroma4x4Simd(int32_t out[][16], const uint16_t* source,
                                          const uint16_t* prediction, int32_t* dc, int32_t is422) {
  const int bands = is422 ? 4 : 2;
  for (int component = 0; component < 2; ++component)
    for (int band = 0; band < bands; ++band) {
      const ChromaBand at = BandAt(component, band, bands);
      __m128i v[4];
      for (int y = 0; y < 4; ++y) {
        const int o = at.first + y * CHROMA_STRIDE;
        v[y] = _mm_sub_epi16(Load(source + o), Load(prediction + o));
      }
      Forward4<Lanes16>(v);  // vertical; at most 6 x 1023 in magnitude
      __m128i pairs[2][2];
      SplitColumnPairs(v, pairs[0], pairs[1]);
      for (int side = 0; side < 2; ++side) {
        // Horizontal pass in 32 bits: coefficients reach 36 x 1023.
        __m128i c[4] = {WidenLow(pairs[side][0]), WidenHigh(pairs[side][0]),
                        WidenLow(pairs[side][1]), WidenHigh(pairs[side][1])};
        Forward4<Lanes32>(c);
        int32_t* block = out[at.k + side];
        for (int u = 0; u < 4; ++u) Store(block + 4 * u, c[u]);
        dc[at.k + side] = _mm_cvtsi128_si32(c[0]);
      }
    }
}

inline void QuantiseChromaDc420Simd(int32_t dc[8], int16_t levels[8], int32_t per, uint32_t mf0,
                                    uint32_t ls0, uint32_t offset) {
  const __m128i mf = _mm_set1_epi32(int32_t(mf0)), ls = _mm_set1_epi32(int32_t(ls0));
  const __m128i o = _mm_set1_epi32(int32_t(offset)), shift = _mm_cvtsi32_si128(per + 16);
  // (f x LS0) << per >> 5 of H.264 8.5.11.2, no rounding term.
  const __m128i right = _mm_cvtsi32_si128(per >= 5 ? 0 : 5 - per);
  const __m128i left = _mm_cvtsi32_si128(per >= 5 ? per - 5 : 0);
  const __m128i lcb = QuantiseLanes32(Hadamard2x2Epi32(Load(dc)), mf, o, shift);
  const __m128i lcr = QuantiseLanes32(Hadamard2x2Epi32(Load(dc + 4)), mf, o, shift);
  Store(levels, _mm_packs_epi32(lcb, lcr));
  // |f| reaches 4 x 13094: beyond pmaddwd, so a 32-bit product.
  Store(dc, _mm_sll_epi32(_mm_sra_epi32(MulLo32(Hadamard2x2Epi32(lcb), ls), right), left));
  Store(dc + 4, _mm_sll_epi32(_mm_sra_epi32(MulLo32(Hadamard2x2Epi32(lcr), ls), right), left));
}

inline void QuantiseChromaDc422Simd(int32_t dc[16], int16_t levels[16], int32_t per, uint32_t mf0,
                                    uint32_t ls0, uint32_t offset) {
  const __m128i mf = _mm_set1_epi32(int32_t(mf0)), ls = _mm_set1_epi32(int32_t(ls0));
  const __m128i o = _mm_set1_epi32(int32_t(offset)), shift = _mm_cvtsi32_si128(per + 16);
  const Rescale rescale(per, 6);
  for (int component = 0; component < 2; ++component) {
    int32_t* c = dc + 8 * component;
    __m128i lo = Load(c), hi = Load(c + 4);
    Hadamard4x2Epi32(&lo, &hi);
    lo = QuantiseLanes32Wide(lo, mf, o, shift);
    hi = QuantiseLanes32Wide(hi, mf, o, shift);
    Store(levels + 8 * component, _mm_packs_epi32(lo, hi));
    Hadamard4x2Epi32(&lo, &hi);
    Store(c, rescale.Apply(MulLo32(lo, ls)));
    Store(c + 4, rescale.Apply(MulLo32(hi, ls)));
  }
}

inline void QuantiseDequantiseChromaAcSimd(int32_t coef[][16], int16_t levels[][16], int32_t per,
                                           const uint32_t* quantRow, const uint32_t* offsets,
                                           int32_t is422) {
  const int n = is422 ? 16 : 8;
  const __m128i shift = _mm_cvtsi32_si128(per + 15);
  const Rescale rescale(per, 4);
  __m128i mf[4], ls[4], o[4];
  for (int q = 0; q < 4; ++q) {
    mf[q] = Load(quantRow + 4 * q);
    ls[q] = Load(quantRow + 16 + 4 * q);
    o[q] = Load(offsets + 4 * q);
  }
  for (int k = 0; k < n; ++k) {
    __m128i l[4];
    for (int q = 0; q < 4; ++q) {
      l[q] = QuantiseLanes32(Load(coef[k] + 4 * q), mf[q], o[q], shift);
      Store(coef[k] + 4 * q, rescale.Apply(MultiplyLevel(l[q], ls[q])));
    }
    Store(levels[k], _mm_packs_epi32(l[0], l[1]));
    Store(levels[k] + 8, _mm_packs_epi32(l[2], l[3]));
  }
}

inline void InverseTransformAddChromaSimd(uint16_t* predRecon, const int32_t coef[][16],
                                          const int32_t* dc, int32_t is422) {
  const int bands = is422 ? 4 : 2;
  for (int component = 0; component < 2; ++component)
    for (int band = 0; band < bands; ++band) {
      const ChromaBand at = BandAt(component, band, bands);
      __m128i m[2][4];
      __m128i ac = _mm_setzero_si128();
      for (int side = 0; side < 2; ++side) {
        const int k = at.k + side;
        __m128i* c = m[side];
        for (int j = 0; j < 4; ++j) c[j] = Load(coef[k] + 4 * j);
        c[0] = ReplaceLane0(c[0], dc[k]);
        ac = _mm_or_si128(
            ac, _mm_or_si128(_mm_or_si128(ReplaceLane0(c[0], 0), c[1]), _mm_or_si128(c[2], c[3])));
      }
      if (_mm_movemask_epi8(_mm_cmpeq_epi32(ac, _mm_setzero_si128())) == 0xffff) {
        // Most chroma blocks: no AC, and the inverse transform of the DC
        // alone is the DC in every position.
        for (int side = 0; side < 2; ++side)
          for (int y = 0; y < 4; ++y) m[side][y] = _mm_set1_epi32(dc[at.k + side]);
      } else {
        for (int side = 0; side < 2; ++side) {
          Inverse4(m[side]);  // horizontal: [x], lanes vertical frequency
          Transpose4x4Epi32(m[side]);
          Inverse4(m[side]);  // vertical: [y], lanes x
        }
      }
      for (int y = 0; y < 4; ++y) {
        uint16_t* row = predRecon + at.first + y * CHROMA_STRIDE;
        Store(row, ReconstructRow(Load(row), m[0][y], m[1][y]));
      }
    }
}

// ---- Analysis pass ----

// The two-dimensional transform of an 8x8 int16 residual v[y], lanes x, to
// out[8u + v]; everything fits int16 for 8-bit residuals.
inline void Transform8x8Epi16(__m128i v[8], int16_t out[64]) {
  Forward8<Lanes16>(v);
  Transpose8x8Epi16(v);
  Forward8<Lanes16>(v);
  for (int u = 0; u < 8; ++u) Store(out + 8 * u, v[u]);
}

inline void ForwardTransformAnalysis8x8Simd(int16_t out[4][64], const uint8_t* source,
                                            const uint8_t* prediction) {
  const __m128i zero = _mm_setzero_si128();
  for (int half = 0; half < 2; ++half) {
    __m128i left[8], right[8];
    for (int y = 0; y < 8; ++y) {
      const __m128i s = Load(source + (8 * half + y) * ANALYSIS_SOURCE_STRIDE);
      const __m128i p = Load(prediction + (8 * half + y) * ANALYSIS_PRED_STRIDE);
      left[y] = _mm_sub_epi16(_mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(p, zero));
      right[y] = _mm_sub_epi16(_mm_unpackhi_epi8(s, zero), _mm_unpackhi_epi8(p, zero));
    }
    Transform8x8Epi16(left, out[2 * half]);
    Transform8x8Epi16(right, out[2 * half + 1]);
  }
}

inline void QuantiseAnalysis8x8Simd(int16_t coef[4][64], int32_t per, const uint32_t* mfRow,
                                    const uint32_t* offsets) {
  const __m128i shift = _mm_cvtsi32_si128(per + 14);
  for (int i = 0; i < 64; i += 8) {
    const __m128i mf = _mm_packs_epi32(Load(mfRow + i), Load(mfRow + i + 4));
    const __m128i o0 = _mm_srli_epi32(Load(offsets + i), 2);
    const __m128i o1 = _mm_srli_epi32(Load(offsets + i + 4), 2);
    for (int b = 0; b < 4; ++b)
      Store(coef[b] + i, QuantiseLanes16(Load(coef[b] + i), mf, o0, o1, shift));
  }
}

inline void TransformQuantiseChromaAnalysisSimd(int16_t levels[][16], const uint8_t* source,
                                                const uint8_t* prediction, int16_t* dc, int32_t per,
                                                const uint32_t* mfRow, const uint32_t* offsets,
                                                int32_t is422) {
  const int bands = is422 ? 4 : 2;
  const __m128i zero = _mm_setzero_si128();
  const __m128i shift = _mm_cvtsi32_si128(per + 13);
  const __m128i mf[2] = {_mm_packs_epi32(Load(mfRow), Load(mfRow + 4)),
                         _mm_packs_epi32(Load(mfRow + 8), Load(mfRow + 12))};
  __m128i o[4];
  for (int q = 0; q < 4; ++q) o[q] = _mm_srli_epi32(Load(offsets + 4 * q), 2);
  for (int component = 0; component < 2; ++component)
    for (int band = 0; band < bands; ++band) {
      const ChromaBand at = BandAt(component, band, bands);
      __m128i v[4];
      for (int y = 0; y < 4; ++y) {
        const int off = at.first + y * CHROMA_STRIDE;
        const __m128i s = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(source + off));
        const __m128i p = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(prediction + off));
        v[y] = _mm_sub_epi16(_mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(p, zero));
      }
      Forward4<Lanes16>(v);  // vertical
      __m128i pairs[2][2];
      SplitColumnPairs(v, pairs[0], pairs[1]);
      // w[x] = [left block column x | right block column x].
      __m128i w[4] = {_mm_unpacklo_epi64(pairs[0][0], pairs[1][0]),
                      _mm_unpackhi_epi64(pairs[0][0], pairs[1][0]),
                      _mm_unpacklo_epi64(pairs[0][1], pairs[1][1]),
                      _mm_unpackhi_epi64(pairs[0][1], pairs[1][1])};
      Forward4<Lanes16>(w);  // horizontal: w[u] = [left u, v0..3 | right u, v0..3]
      dc[at.k] = int16_t(_mm_extract_epi16(w[0], 0));
      dc[at.k + 1] = int16_t(_mm_extract_epi16(w[0], 4));
      const __m128i blocks[2][2] = {
          {_mm_unpacklo_epi64(w[0], w[1]), _mm_unpacklo_epi64(w[2], w[3])},
          {_mm_unpackhi_epi64(w[0], w[1]), _mm_unpackhi_epi64(w[2], w[3])}};
      for (int side = 0; side < 2; ++side) {
        int16_t* out = levels[at.k + side];
        Store(out, QuantiseLanes16(blocks[side][0], mf[0], o[0], o[1], shift));
        Store(out + 8, QuantiseLanes16(blocks[side][1], mf[1], o[2], o[3], shift));
      }
    }
}

inline void QuantiseChromaDc420AnalysisSimd(int16_t dc[8], int32_t per, uint32_t mf0, uint32_t o0) {
  const __m128i o = _mm_set1_epi32(int32_t(o0 >> 1));
  Store(dc, QuantiseLanes16(Hadamard2x2Epi16(Load(dc)), _mm_set1_epi16(int16_t(mf0)), o, o,
                            _mm_cvtsi32_si128(per + 14)));
}

inline void QuantiseChromaDc422AnalysisSimd(int16_t dc[16], int32_t per, uint32_t mf0,
                                            uint32_t o0) {
  const __m128i o = _mm_set1_epi32(int32_t(o0 >> 1)), mf = _mm_set1_epi16(int16_t(mf0));
  const __m128i shift = _mm_cvtsi32_si128(per + 14);
  Store(dc, QuantiseLanes16(Hadamard4x2Epi16(Load(dc)), mf, o, o, shift));
  Store(dc + 8, QuantiseLanes16(Hadamard4x2Epi16(Load(dc + 8)), mf, o, o, shift));
}

}  // namespace
}  // namespace sorvel

// Defines the named members of one instruction set on the bodies above.
#define SORVEL_DEFINE_TRANSFORM_MEMBERS(isa)                                                       \
  void ForwardTransform8x8_##isa(int32_t out[64], const uint16_t* source,                          \
                                 const uint16_t* prediction) {                                     \
    ForwardTransform8x8Simd(out, source, prediction);                                              \
  }                                                                                                \
  void QuantiseDequantise8x8_##isa(int32_t coef[64], int16_t levels[64], int32_t per,              \
                                   const uint32_t* quantRow, const uint32_t* offsets) {            \
    QuantiseDequantise8x8Simd(coef, levels, per, quantRow, offsets);                               \
  }                                                                                                \
  void InverseTransformAdd8x8_##isa(uint16_t* predRecon, const int32_t coef[64]) {                 \
    InverseTransformAdd8x8Simd(predRecon, coef);                                                   \
  }                                                                                                \
  void ForwardTransformChroma4x4_##isa(int32_t out[][16], const uint16_t* source,                  \
                                       const uint16_t* prediction, int32_t* dc, int32_t is422) {   \
    ForwardTransformChroma4x4Simd(out, source, prediction, dc, is422);                             \
  }                                                                                                \
  void QuantiseChromaDc420_##isa(int32_t dc[8], int16_t levels[8], int32_t per, uint32_t mf0,      \
                                 uint32_t ls0, uint32_t offset) {                                  \
    QuantiseChromaDc420Simd(dc, levels, per, mf0, ls0, offset);                                    \
  }                                                                                                \
  void QuantiseChromaDc422_##isa(int32_t dc[16], int16_t levels[16], int32_t per, uint32_t mf0,    \
                                 uint32_t ls0, uint32_t offset) {                                  \
    QuantiseChromaDc422Simd(dc, levels, per, mf0, ls0, offset);                                    \
  }                                                                                                \
  void QuantiseDequantiseChromaAc_##isa(int32_t coef[][16], int16_t levels[][16], int32_t per,     \
                                        const uint32_t* quantRow, const uint32_t* offsets,         \
                                        int32_t is422) {                                           \
    QuantiseDequantiseChromaAcSimd(coef, levels, per, quantRow, offsets, is422);                   \
  }                                                                                                \
  void InverseTransformAddChroma_##isa(uint16_t* predRecon, const int32_t coef[][16],              \
                                       const int32_t* dc, int32_t is422) {                         \
    InverseTransformAddChromaSimd(predRecon, coef, dc, is422);                                     \
  }                                                                                                \
  void ForwardTransformAnalysis8x8_##isa(int16_t out[4][64], const uint8_t* source,                \
                                         const uint8_t* prediction) {                              \
    ForwardTransformAnalysis8x8Simd(out, source, prediction);                                      \
  }                                                                                                \
  void QuantiseAnalysis8x8_##isa(int16_t coef[4][64], int32_t per, const uint32_t* mfRow,          \
                                 const uint32_t* offsets) {                                        \
    QuantiseAnalysis8x8Simd(coef, per, mfRow, offsets);                                            \
  }                                                                                                \
  void TransformQuantiseChromaAnalysis_##isa(                                                      \
      int16_t levels[][16], const uint8_t* source, const uint8_t* prediction, int16_t* dc,         \
      int32_t per, const uint32_t* mfRow, const uint32_t* offsets, int32_t is422) {                \
    TransformQuantiseChromaAnalysisSimd(levels, source, prediction, dc, per, mfRow, offsets,       \
                                        is422);                                                    \
  }                                                                                                \
  void QuantiseChromaDc420Analysis_##isa(int16_t dc[8], int32_t per, uint32_t mf0, uint32_t o0) {  \
    QuantiseChromaDc420AnalysisSimd(dc, per, mf0, o0);                                             \
  }                                                                                                \
  void QuantiseChromaDc422Analysis_##isa(int16_t dc[16], int32_t per, uint32_t mf0, uint32_t o0) { \
    QuantiseChromaDc422AnalysisSimd(dc, per, mf0, o0);                                             \
  }
