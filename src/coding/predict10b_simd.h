// Bodies of the SSE2 and SSSE3 10-bit predictors of predict10b.h and of the
// reference filter of PredictLumaBlock8x8. Included only by
// predict10b_sse2.cc and predict10b_ssse3.cc, each after its simd_ops header
// (AlignRight, Reverse16); everything here is in an anonymous namespace.
//
// Samples are 10-bit, so every 3-tap sum (at most 4 x 1023 + 2) fits 16-bit
// lanes; pavgw is the 2-tap (a + b + 1) >> 1. Only the chroma Plane
// predictor widens to 32 bits. Each kernel reads only the reference entries
// that predict10b.h lists for it.
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "coding/predict10b.h"

namespace sorvel {
namespace {

constexpr int RECON_STRIDE = LUMA_RECON_STRIDE;
constexpr int CHROMA_WIDTH = 8;
constexpr uint32_t NEIGHBOUR_TOP = 1, NEIGHBOUR_CORNER = 4, NEIGHBOUR_TOP_RIGHT = 8;

inline __m128i Load(const uint16_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void Store(uint16_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

inline __m128i Tap3(__m128i a, __m128i b, __m128i c) {
  const __m128i sum = _mm_add_epi16(_mm_add_epi16(a, c), _mm_add_epi16(b, b));
  return _mm_srli_epi16(_mm_add_epi16(sum, _mm_set1_epi16(2)), 2);
}
inline __m128i Tap2(__m128i a, __m128i b) { return _mm_avg_epu16(a, b); }

inline int32_t HorizontalSum32(__m128i v) {
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
  return _mm_cvtsi128_si32(v);
}

// Sum of eight 16-bit lanes (each below 32768).
inline int32_t SumLanes16(__m128i v) {
  return HorizontalSum32(_mm_madd_epi16(v, _mm_set1_epi16(1)));
}

// [v0 + v1 + v2 + v3, v4 + v5 + v6 + v7].
inline void SumQuads16(__m128i v, int32_t* first, int32_t* second) {
  __m128i s = _mm_madd_epi16(v, _mm_set1_epi16(1));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(2, 3, 0, 1)));
  *first = _mm_cvtsi128_si32(s);
  *second = _mm_cvtsi128_si32(_mm_shuffle_epi32(s, _MM_SHUFFLE(2, 2, 2, 2)));
}

// ---- Luma, rows RECON_STRIDE apart ----

inline void StoreBlock(uint16_t* dst, __m128i v) {
  for (int y = 0; y < 8; ++y) Store(dst + y * RECON_STRIDE, v);
}

// One row per r[y].
inline void StoreRows(uint16_t* dst, const __m128i r[8]) {
  for (int y = 0; y < 8; ++y) Store(dst + y * RECON_STRIDE, r[y]);
}

inline void FilterLumaReference10bSimd(const uint16_t* blockOrigin, uint32_t flags, uint16_t* ref) {
  const uint16_t* above = blockOrigin - RECON_STRIDE;
  const bool hasCorner = (flags & NEIGHBOUR_CORNER) != 0;
  const __m128i top = Load(above);
  const __m128i topRight = (flags & NEIGHBOUR_TOP) && !(flags & NEIGHBOUR_TOP_RIGHT)
                               ? _mm_set1_epi16(int16_t(above[7]))
                               : Load(above + 8);
  // Without the corner, p'[0, -1] = (3 p[0, -1] + p[1, -1] + 2) >> 2: the
  // 3-tap filter with p[0, -1] in the corner's place; likewise p[15, -1] at
  // the right end and p[-1, 0], p[-1, 7] for the left column.
  const __m128i before =
      _mm_insert_epi16(_mm_slli_si128(top, 2), hasCorner ? above[-1] : above[0], 0);
  Store(ref + 16, Tap3(before, top, AlignRight<2>(topRight, top)));
  const __m128i after =
      _mm_insert_epi16(_mm_srli_si128(topRight, 2), _mm_extract_epi16(topRight, 7), 7);
  const __m128i filteredRight = Tap3(AlignRight<14>(topRight, top), topRight, after);
  Store(ref + 24, filteredRight);
  ref[32] = uint16_t(_mm_extract_epi16(filteredRight, 7));

  // Lane j holds p[-1, 7 - j], the order of ref[7..14]; pinsrw straight
  // from the column (scalar stores and a vector reload would stall).
  const uint16_t* left = blockOrigin - 1;
  __m128i column = _mm_cvtsi32_si128(left[7 * RECON_STRIDE]);
  column = _mm_insert_epi16(column, left[6 * RECON_STRIDE], 1);
  column = _mm_insert_epi16(column, left[5 * RECON_STRIDE], 2);
  column = _mm_insert_epi16(column, left[4 * RECON_STRIDE], 3);
  column = _mm_insert_epi16(column, left[3 * RECON_STRIDE], 4);
  column = _mm_insert_epi16(column, left[2 * RECON_STRIDE], 5);
  column = _mm_insert_epi16(column, left[1 * RECON_STRIDE], 6);
  column = _mm_insert_epi16(column, left[0], 7);
  const __m128i upward =
      _mm_insert_epi16(_mm_srli_si128(column, 2), hasCorner ? above[-1] : left[0], 7);
  const __m128i downward = _mm_insert_epi16(_mm_slli_si128(column, 2), left[7 * RECON_STRIDE], 0);
  Store(ref + 7, Tap3(downward, column, upward));
  ref[6] = ref[5] = ref[7];
  ref[15] = uint16_t((above[0] + 2 * above[-1] + left[0] + 2) >> 2);
}

inline void PredictLumaBlock8x8Simd(FrameEncoder* fe, uint16_t* blockOrigin, int32_t b,
                                    int32_t mode) {
  alignas(16) uint16_t ref[33];
  const uint32_t flags = fe->currentMb.lumaNeighbourFlags[b];
  FilterLumaReference10bSimd(blockOrigin, flags, ref);
  fe->kernelTable.predictLuma10b[ResolveLuma8x8PredIndex(mode, flags)](blockOrigin, ref);
}

inline void PredictLuma10bVertical8x8Simd(uint16_t* dst, const uint16_t* ref) {
  StoreBlock(dst, Load(ref + 16));
}

inline void PredictLuma10bHorizontal8x8Simd(uint16_t* dst, const uint16_t* ref) {
  const __m128i column = Load(ref + 7);                     // p'[-1, 7] .. p'[-1, 0]
  const __m128i low = _mm_unpacklo_epi16(column, column);   // rows 7, 6, 5, 4
  const __m128i high = _mm_unpackhi_epi16(column, column);  // rows 3, 2, 1, 0
  const __m128i r[8] = {_mm_shuffle_epi32(high, 0xff), _mm_shuffle_epi32(high, 0xaa),
                        _mm_shuffle_epi32(high, 0x55), _mm_shuffle_epi32(high, 0x00),
                        _mm_shuffle_epi32(low, 0xff),  _mm_shuffle_epi32(low, 0xaa),
                        _mm_shuffle_epi32(low, 0x55),  _mm_shuffle_epi32(low, 0x00)};
  StoreRows(dst, r);
}

inline void PredictLuma10bDc8x8Simd(uint16_t* dst, const uint16_t* ref) {
  const int32_t sum = SumLanes16(_mm_add_epi16(Load(ref + 16), Load(ref + 7)));
  StoreBlock(dst, _mm_set1_epi16(int16_t((sum + 8) >> 4)));
}

inline void PredictLuma10bDcTop8x8Simd(uint16_t* dst, const uint16_t* ref) {
  StoreBlock(dst, _mm_set1_epi16(int16_t((SumLanes16(Load(ref + 16)) + 4) >> 3)));
}

inline void PredictLuma10bDcLeft8x8Simd(uint16_t* dst, const uint16_t* ref) {
  StoreBlock(dst, _mm_set1_epi16(int16_t((SumLanes16(Load(ref + 7)) + 4) >> 3)));
}

inline void PredictLuma10bDcMid8x8Simd(uint16_t* dst, const uint16_t*) {
  StoreBlock(dst, _mm_set1_epi16(512));
}

// Row y is d[y .. y + 7] of d[z] = 3-tap at p'[z + 1, -1], z = 0..14.
inline void PredictLuma10bDiagDownLeft8x8Simd(uint16_t* dst, const uint16_t* ref) {
  const __m128i low = Tap3(Load(ref + 16), Load(ref + 17), Load(ref + 18));
  const __m128i next = Load(ref + 25);  // up to ref[32]; lane 7 of high is unused
  const __m128i high = Tap3(Load(ref + 24), next, _mm_srli_si128(next, 2));
  const __m128i r[8] = {low,
                        AlignRight<2>(high, low),
                        AlignRight<4>(high, low),
                        AlignRight<6>(high, low),
                        AlignRight<8>(high, low),
                        AlignRight<10>(high, low),
                        AlignRight<12>(high, low),
                        AlignRight<14>(high, low)};
  StoreRows(dst, r);
}

// The 3-tap filter along the reference line ref[7..24] (left column bottom
// to top, corner, row above): e[i] centred on ref[i]. Low: i = 8..15, high:
// i = 16..23.
inline void EdgeTaps(const uint16_t* ref, __m128i* low, __m128i* high) {
  *low = Tap3(Load(ref + 7), Load(ref + 8), Load(ref + 9));
  *high = Tap3(Load(ref + 15), Load(ref + 16), Load(ref + 17));
}

// pred[x, y] = e[15 + x - y].
inline void PredictLuma10bDiagDownRight8x8Simd(uint16_t* dst, const uint16_t* ref) {
  __m128i low, high;
  EdgeTaps(ref, &low, &high);
  const __m128i r[8] = {AlignRight<14>(high, low), AlignRight<12>(high, low),
                        AlignRight<10>(high, low), AlignRight<8>(high, low),
                        AlignRight<6>(high, low),  AlignRight<4>(high, low),
                        AlignRight<2>(high, low),  low};
  StoreRows(dst, r);
}

// Rows 0 and 1 are the 2-tap and 3-tap filters of the row above; row y + 2
// is row y moved right by one sample with e[14 - y] entering on the left.
inline void PredictLuma10bVerticalRight8x8Simd(uint16_t* dst, const uint16_t* ref) {
  __m128i low, high;
  EdgeTaps(ref, &low, &high);
  __m128i r[8];
  r[0] = Tap2(Load(ref + 15), Load(ref + 16));
  r[1] = AlignRight<14>(high, low);
  r[2] = AlignRight<14>(r[0], _mm_slli_si128(low, 2));
  r[3] = AlignRight<14>(r[1], _mm_slli_si128(low, 4));
  r[4] = AlignRight<14>(r[2], _mm_slli_si128(low, 6));
  r[5] = AlignRight<14>(r[3], _mm_slli_si128(low, 8));
  r[6] = AlignRight<14>(r[4], _mm_slli_si128(low, 10));
  r[7] = AlignRight<14>(r[5], _mm_slli_si128(low, 12));
  StoreRows(dst, r);
}

// The sequence q = 2-tap and 3-tap values of the left column interleaved
// (bottom to top), then the 3-tap values from the corner along the row
// above; row y is q[14 - 2y .. 21 - 2y].
inline void PredictLuma10bHorizontalDown8x8Simd(uint16_t* dst, const uint16_t* ref) {
  __m128i low, high;
  EdgeTaps(ref, &low, &high);
  const __m128i pairs = Tap2(Load(ref + 7), Load(ref + 8));
  const __m128i q0 = _mm_unpacklo_epi16(pairs, low), q1 = _mm_unpackhi_epi16(pairs, low);
  const __m128i r[8] = {
      AlignRight<12>(high, q1), AlignRight<8>(high, q1), AlignRight<4>(high, q1), q1,
      AlignRight<12>(q1, q0),   AlignRight<8>(q1, q0),   AlignRight<4>(q1, q0),   q0};
  StoreRows(dst, r);
}

// Even rows 2k: 2-tap values of the row above from p'[k, -1]; odd rows the
// 3-tap values. Reads p'[0..12, -1] only.
inline void PredictLuma10bVerticalLeft8x8Simd(uint16_t* dst, const uint16_t* ref) {
  const __m128i a0 = Load(ref + 16), a1 = Load(ref + 17), a2 = Load(ref + 18);
  const __m128i tail = Load(ref + 21);  // ref[21..28]
  const __m128i h0 = _mm_srli_si128(tail, 6), h1 = _mm_srli_si128(tail, 8),
                h2 = _mm_srli_si128(tail, 10);
  const __m128i even0 = Tap2(a0, a1), even1 = Tap2(h0, h1);
  const __m128i odd0 = Tap3(a0, a1, a2), odd1 = Tap3(h0, h1, h2);
  const __m128i r[8] = {even0,
                        odd0,
                        AlignRight<2>(even1, even0),
                        AlignRight<2>(odd1, odd0),
                        AlignRight<4>(even1, even0),
                        AlignRight<4>(odd1, odd0),
                        AlignRight<6>(even1, even0),
                        AlignRight<6>(odd1, odd0)};
  StoreRows(dst, r);
}

// u = 2-tap and 3-tap values of the left column interleaved (top to bottom),
// then p'[-1, 7] repeated; row y is u[2y .. 2y + 7].
inline void PredictLuma10bHorizontalUp8x8Simd(uint16_t* dst, const uint16_t* ref) {
  const __m128i column = Reverse16(Load(ref + 7));  // p'[-1, 0..7]
  const __m128i last = _mm_set1_epi16(int16_t(ref[7]));
  const __m128i next = AlignRight<2>(last, column), second = AlignRight<4>(last, column);
  const __m128i two = Tap2(column, next), three = Tap3(column, next, second);
  const __m128i u0 = _mm_unpacklo_epi16(two, three), u1 = _mm_unpackhi_epi16(two, three);
  const __m128i r[8] = {
      u0, AlignRight<4>(u1, u0),   AlignRight<8>(u1, u0),   AlignRight<12>(u1, u0),
      u1, AlignRight<4>(last, u1), AlignRight<8>(last, u1), AlignRight<12>(last, u1)};
  StoreRows(dst, r);
}

// ---- Chroma, rows of 8 samples, H = 8 or 16 per component ----
// n: [-1] corner, [0..7] row above, [8 + y] left column.

template <int H, bool TOP, bool LEFT>
inline void PredictChromaDcSimd(uint16_t* dst, const uint16_t* n) {
  int32_t top[2] = {0, 0}, left[4] = {0, 0, 0, 0};
  if (TOP) SumQuads16(Load(n), &top[0], &top[1]);
  if (LEFT) {
    SumQuads16(Load(n + 8), &left[0], &left[1]);
    if (H == 16) SumQuads16(Load(n + 16), &left[2], &left[3]);
  }
  for (int k = 0; k < H / 4; ++k) {
    int32_t v[2];
    for (int side = 0; side < 2; ++side) {
      const bool topFirst = side == 1 && k == 0, leftFirst = side == 0 && k > 0;
      if (TOP && LEFT && !topFirst && !leftFirst)
        v[side] = (top[side] + left[k] + 4) >> 3;
      else if (TOP && (topFirst || !LEFT))
        v[side] = (top[side] + 2) >> 2;
      else if (LEFT)
        v[side] = (left[k] + 2) >> 2;
      else
        v[side] = 512;
    }
    const __m128i row =
        _mm_unpacklo_epi64(_mm_set1_epi16(int16_t(v[0])), _mm_set1_epi16(int16_t(v[1])));
    for (int y = 4 * k; y < 4 * k + 4; ++y) Store(dst + y * CHROMA_WIDTH, row);
  }
}

template <int H>
inline void PredictChromaHorizontalSimd(uint16_t* dst, const uint16_t* n) {
  for (int g = 0; g < H / 8; ++g) {
    const __m128i column = Load(n + 8 + 8 * g);
    const __m128i low = _mm_unpacklo_epi16(column, column),
                  high = _mm_unpackhi_epi16(column, column);
    uint16_t* d = dst + 8 * g * CHROMA_WIDTH;
    Store(d + 0 * CHROMA_WIDTH, _mm_shuffle_epi32(low, 0x00));
    Store(d + 1 * CHROMA_WIDTH, _mm_shuffle_epi32(low, 0x55));
    Store(d + 2 * CHROMA_WIDTH, _mm_shuffle_epi32(low, 0xaa));
    Store(d + 3 * CHROMA_WIDTH, _mm_shuffle_epi32(low, 0xff));
    Store(d + 4 * CHROMA_WIDTH, _mm_shuffle_epi32(high, 0x00));
    Store(d + 5 * CHROMA_WIDTH, _mm_shuffle_epi32(high, 0x55));
    Store(d + 6 * CHROMA_WIDTH, _mm_shuffle_epi32(high, 0xaa));
    Store(d + 7 * CHROMA_WIDTH, _mm_shuffle_epi32(high, 0xff));
  }
}

template <int H>
inline void PredictChromaVerticalSimd(uint16_t* dst, const uint16_t* n) {
  const __m128i top = Load(n);
  for (int y = 0; y < H; ++y) Store(dst + y * CHROMA_WIDTH, top);
}

// H.264 8.3.4.4; the gradients H and V as weighted sums with pmaddwd, then
// rows in 32-bit lanes (the sum before the shift reaches about 77000).
template <int H>
inline void PredictChromaPlaneSimd(uint16_t* dst, const uint16_t* n) {
  // [corner, p[0..6, -1]] and [corner, p[-1, 0..6]].
  const __m128i topBefore = Load(n - 1);
  const __m128i leftBefore = _mm_insert_epi16(Load(n + 7), n[-1], 0);
  const int32_t h = HorizontalSum32(
      _mm_sub_epi32(_mm_madd_epi16(Load(n), _mm_setr_epi16(0, 0, 0, 0, 1, 2, 3, 4)),
                    _mm_madd_epi16(topBefore, _mm_setr_epi16(4, 3, 2, 1, 0, 0, 0, 0))));
  int32_t v;
  if (H == 16)
    v = HorizontalSum32(
        _mm_sub_epi32(_mm_madd_epi16(Load(n + 16), _mm_setr_epi16(1, 2, 3, 4, 5, 6, 7, 8)),
                      _mm_madd_epi16(leftBefore, _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1))));
  else
    v = HorizontalSum32(
        _mm_sub_epi32(_mm_madd_epi16(Load(n + 8), _mm_setr_epi16(0, 0, 0, 0, 1, 2, 3, 4)),
                      _mm_madd_epi16(leftBefore, _mm_setr_epi16(4, 3, 2, 1, 0, 0, 0, 0))));
  const int32_t a = 16 * (n[8 + H - 1] + n[7]);
  const int32_t b = (34 * h + 32) >> 6;
  const int32_t c = ((H == 16 ? 5 : 34) * v + 32) >> 6;
  const int32_t yC = H == 16 ? 7 : 3;
  const int32_t first = a + 16 - 3 * b - yC * c;
  __m128i low = _mm_setr_epi32(first, first + b, first + 2 * b, first + 3 * b);
  __m128i high = _mm_add_epi32(low, _mm_set1_epi32(4 * b));
  const __m128i step = _mm_set1_epi32(c);
  const __m128i maximum = _mm_set1_epi16(1023), zero = _mm_setzero_si128();
  for (int y = 0; y < H; ++y) {
    const __m128i row = _mm_packs_epi32(_mm_srai_epi32(low, 5), _mm_srai_epi32(high, 5));
    Store(dst + y * CHROMA_WIDTH, _mm_min_epi16(_mm_max_epi16(row, zero), maximum));
    low = _mm_add_epi32(low, step);
    high = _mm_add_epi32(high, step);
  }
}

template <int H>
inline void PredictChromaMidSimd(uint16_t* dst, const uint16_t*) {
  const __m128i mid = _mm_set1_epi16(512);
  for (int y = 0; y < H; ++y) Store(dst + y * CHROMA_WIDTH, mid);
}

// Cb rows, then Cr rows.
template <void (*PREDICT)(uint16_t*, const uint16_t*), int H>
inline void PredictChromaBothSimd(uint16_t* dst, const uint16_t* cb, const uint16_t* cr) {
  PREDICT(dst, cb);
  PREDICT(dst + H * CHROMA_WIDTH, cr);
}

#define SORVEL_CHROMA10B_BODY(name, ...)                                          \
  inline void name##Simd(uint16_t* dst, const uint16_t* cb, const uint16_t* cr) { \
    PredictChromaBothSimd<__VA_ARGS__>(dst, cb, cr);                              \
  }
SORVEL_CHROMA10B_BODY(PredictChroma10bDc420, PredictChromaDcSimd<8, true, true>, 8)
SORVEL_CHROMA10B_BODY(PredictChroma10bHorizontal420, PredictChromaHorizontalSimd<8>, 8)
SORVEL_CHROMA10B_BODY(PredictChroma10bVertical420, PredictChromaVerticalSimd<8>, 8)
SORVEL_CHROMA10B_BODY(PredictChroma10bPlane420, PredictChromaPlaneSimd<8>, 8)
SORVEL_CHROMA10B_BODY(PredictChroma10bDcTop420, PredictChromaDcSimd<8, true, false>, 8)
SORVEL_CHROMA10B_BODY(PredictChroma10bDcLeft420, PredictChromaDcSimd<8, false, true>, 8)
SORVEL_CHROMA10B_BODY(PredictChroma10bDcMid420, PredictChromaMidSimd<8>, 8)
SORVEL_CHROMA10B_BODY(PredictChroma10bDc422, PredictChromaDcSimd<16, true, true>, 16)
SORVEL_CHROMA10B_BODY(PredictChroma10bHorizontal422, PredictChromaHorizontalSimd<16>, 16)
SORVEL_CHROMA10B_BODY(PredictChroma10bVertical422, PredictChromaVerticalSimd<16>, 16)
SORVEL_CHROMA10B_BODY(PredictChroma10bPlane422, PredictChromaPlaneSimd<16>, 16)
SORVEL_CHROMA10B_BODY(PredictChroma10bDcTop422, PredictChromaDcSimd<16, true, false>, 16)
SORVEL_CHROMA10B_BODY(PredictChroma10bDcLeft422, PredictChromaDcSimd<16, false, true>, 16)
SORVEL_CHROMA10B_BODY(PredictChroma10bDcMid422, PredictChromaMidSimd<16>, 16)
#undef SORVEL_CHROMA10B_BODY

}  // namespace
}  // namespace sorvel

#define SORVEL_DEFINE_LUMA10B_SIMD(name, isa) \
  void name##_##isa(uint16_t* dst, const uint16_t* ref) { name##Simd(dst, ref); }
#define SORVEL_DEFINE_CHROMA10B_SIMD(name, isa)                              \
  void name##_##isa(uint16_t* dst, const uint16_t* cb, const uint16_t* cr) { \
    name##Simd(dst, cb, cr);                                                 \
  }

// Defines the named members of one instruction set on the bodies above.
#define SORVEL_DEFINE_PREDICT10B_MEMBERS(isa)                                        \
  void PredictLumaBlock8x8_##isa(FrameEncoder* fe, uint16_t* blockOrigin, int32_t b, \
                                 int32_t mode) {                                     \
    PredictLumaBlock8x8Simd(fe, blockOrigin, b, mode);                               \
  }                                                                                  \
  SORVEL_DEFINE_LUMA10B_SIMD(PredictLuma10bVertical8x8, isa)                         \
  SORVEL_DEFINE_LUMA10B_SIMD(PredictLuma10bHorizontal8x8, isa)                       \
  SORVEL_DEFINE_LUMA10B_SIMD(PredictLuma10bDc8x8, isa)                               \
  SORVEL_DEFINE_LUMA10B_SIMD(PredictLuma10bDiagDownLeft8x8, isa)                     \
  SORVEL_DEFINE_LUMA10B_SIMD(PredictLuma10bDiagDownRight8x8, isa)                    \
  SORVEL_DEFINE_LUMA10B_SIMD(PredictLuma10bVerticalRight8x8, isa)                    \
  SORVEL_DEFINE_LUMA10B_SIMD(PredictLuma10bHorizontalDown8x8, isa)                   \
  SORVEL_DEFINE_LUMA10B_SIMD(PredictLuma10bVerticalLeft8x8, isa)                     \
  SORVEL_DEFINE_LUMA10B_SIMD(PredictLuma10bHorizontalUp8x8, isa)                     \
  SORVEL_DEFINE_LUMA10B_SIMD(PredictLuma10bDcTop8x8, isa)                            \
  SORVEL_DEFINE_LUMA10B_SIMD(PredictLuma10bDcLeft8x8, isa)                           \
  SORVEL_DEFINE_LUMA10B_SIMD(PredictLuma10bDcMid8x8, isa)                            \
  SORVEL_DEFINE_CHROMA10B_SIMD(PredictChroma10bDc420, isa)                           \
  SORVEL_DEFINE_CHROMA10B_SIMD(PredictChroma10bHorizontal420, isa)                   \
  SORVEL_DEFINE_CHROMA10B_SIMD(PredictChroma10bVertical420, isa)                     \
  SORVEL_DEFINE_CHROMA10B_SIMD(PredictChroma10bPlane420, isa)                        \
  SORVEL_DEFINE_CHROMA10B_SIMD(PredictChroma10bDcTop420, isa)                        \
  SORVEL_DEFINE_CHROMA10B_SIMD(PredictChroma10bDcLeft420, isa)                       \
  SORVEL_DEFINE_CHROMA10B_SIMD(PredictChroma10bDcMid420, isa)                        \
  SORVEL_DEFINE_CHROMA10B_SIMD(PredictChroma10bDc422, isa)                           \
  SORVEL_DEFINE_CHROMA10B_SIMD(PredictChroma10bHorizontal422, isa)                   \
  SORVEL_DEFINE_CHROMA10B_SIMD(PredictChroma10bVertical422, isa)                     \
  SORVEL_DEFINE_CHROMA10B_SIMD(PredictChroma10bPlane422, isa)                        \
  SORVEL_DEFINE_CHROMA10B_SIMD(PredictChroma10bDcTop422, isa)                        \
  SORVEL_DEFINE_CHROMA10B_SIMD(PredictChroma10bDcLeft422, isa)                       \
  SORVEL_DEFINE_CHROMA10B_SIMD(PredictChroma10bDcMid422, isa)
