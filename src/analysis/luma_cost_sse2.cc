// SSE2 members of the luma 8x8 mode costs. Diagonal rows are gathered from
// the score edge with byte shifts; the separable modes subtract their few
// non-zero coefficients from the rows of X.
#include <emmintrin.h>

#include "analysis/luma_cost.h"
#include "analysis/luma_walsh_simd.h"

namespace sorvel {
namespace {

struct Sse2 {
  static __m128i Abs16(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }
};

__m128i Widen(__m128i bytes) { return _mm_unpacklo_epi8(bytes, _mm_setzero_si128()); }

// Lane k: 8 * sum_j W_k[j] e[j] of the eight bytes e (sequency order), or of
// e in reverse order when `reversed` is set (W_k[7 - j] = (-1)^k W_k[j]).
template <bool reversed>
__m128i Walsh8Scaled(__m128i bytes) {
  const __m128i x = Widen(bytes);
  // Distance 1 and 2 of a natural-order butterfly: partner + sign * self.
  __m128i y = _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, _MM_SHUFFLE(2, 3, 0, 1)), _MM_SHUFFLE(2, 3, 0, 1));
  y = _mm_add_epi16(y, _mm_mullo_epi16(x, _mm_setr_epi16(1, -1, 1, -1, 1, -1, 1, -1)));
  __m128i z = _mm_shuffle_epi32(y, _MM_SHUFFLE(2, 3, 0, 1));
  z = _mm_add_epi16(z, _mm_mullo_epi16(y, _mm_setr_epi16(1, 1, -1, -1, 1, 1, -1, -1)));
  // Distance 4 with the sequency order folded in: lane k = z[a] +- z[a + 4],
  // a = 0, 0, 2, 2, 3, 3, 1, 1.
  const __m128i t = _mm_shufflehi_epi16(_mm_shufflelo_epi16(z, _MM_SHUFFLE(1, 3, 2, 0)), _MM_SHUFFLE(1, 3, 2, 0));
  const __m128i a = _mm_unpacklo_epi16(t, t), b = _mm_unpackhi_epi16(t, t);
  if (reversed)
    return _mm_add_epi16(_mm_mullo_epi16(a, _mm_setr_epi16(8, -8, 8, -8, 8, -8, 8, -8)),
                         _mm_mullo_epi16(b, _mm_setr_epi16(8, 8, -8, -8, 8, 8, -8, -8)));
  return _mm_add_epi16(_mm_slli_epi16(a, 3), _mm_mullo_epi16(b, _mm_setr_epi16(8, -8, -8, 8, 8, -8, -8, 8)));
}

int32_t CostRows(const int16_t* x, __m128i r[8]) {
  Walsh8x8(r);
  return CostAgainst<Sse2>(x, r);
}

}  // namespace

int32_t ScoreLumaVertical8x8_Sse2(const int16_t* hadamard, const uint8_t* edge) {
  // P[h][0] = 8 (W T')[h]: column v = 0 of X against it, the rest against 0.
  const __m128i p = Walsh8Scaled<false>(Load8(edge + 8));
  return CostAgainstColumn0<Sse2>(hadamard, p);
}

int32_t ScoreLumaHorizontal8x8_Sse2(const int16_t* hadamard, const uint8_t* edge) {
  // P[0][v] = 8 (W L')[v]; edge 0..7 holds L'[7] .. L'[0].
  const __m128i p = Walsh8Scaled<true>(Load8(edge));
  return CostAgainstRow0<Sse2>(hadamard, p);
}

int32_t ScoreLumaDc8x8_Sse2(const int16_t* hadamard, const uint8_t* edge) {
  return ScoreDcBoth<Sse2>(hadamard, edge);
}

int32_t ScoreLumaDcTop8x8_Sse2(const int16_t* hadamard, const uint8_t* edge) {
  return ScoreDcEight<Sse2>(hadamard, edge + 8);
}

int32_t ScoreLumaDcLeft8x8_Sse2(const int16_t* hadamard, const uint8_t* edge) {
  return ScoreDcEight<Sse2>(hadamard, edge);
}

int32_t ScoreLumaDcMid8x8_Sse2(const int16_t* hadamard, const uint8_t*) { return ScoreDcMid<Sse2>(hadamard); }

// Row y of each diagonal mode as a window of one or two byte lines of the
// edge (entry maps in luma_cost.cc).
int32_t ScoreLumaDiagDownLeft8x8_Sse2(const int16_t* hadamard, const uint8_t* edge) {
  const __m128i e = Load16(edge + 27);  // row y: entries 27 + y ..
  __m128i r[8] = {Widen(e),
                  Widen(_mm_srli_si128(e, 1)),
                  Widen(_mm_srli_si128(e, 2)),
                  Widen(_mm_srli_si128(e, 3)),
                  Widen(_mm_srli_si128(e, 4)),
                  Widen(_mm_srli_si128(e, 5)),
                  Widen(_mm_srli_si128(e, 6)),
                  Widen(_mm_srli_si128(e, 7))};
  return CostRows(hadamard, r);
}

int32_t ScoreLumaDiagDownRight8x8_Sse2(const int16_t* hadamard, const uint8_t* edge) {
  const __m128i e = Load16(edge + 18);  // row y: entries 25 - y ..
  __m128i r[8] = {Widen(_mm_srli_si128(e, 7)),
                  Widen(_mm_srli_si128(e, 6)),
                  Widen(_mm_srli_si128(e, 5)),
                  Widen(_mm_srli_si128(e, 4)),
                  Widen(_mm_srli_si128(e, 3)),
                  Widen(_mm_srli_si128(e, 2)),
                  Widen(_mm_srli_si128(e, 1)),
                  Widen(e)};
  return CostRows(hadamard, r);
}

int32_t ScoreLumaVerticalRight8x8_Sse2(const int16_t* hadamard, const uint8_t* edge) {
  // Row 2k: three-tap entries 26 - 2k, .., 22, 24, then two-tap 57 ..;
  // row 2k + 1: entries 25 - 2k, .., 21, 23, then three-tap 25 ...
  const __m128i low = Load16(edge + 16);
  const __m128i even = _mm_packus_epi16(_mm_and_si128(low, _mm_set1_epi16(0xFF)), low);  // 16, 18, 20, 22, 24
  const __m128i odd = _mm_packus_epi16(_mm_srli_epi16(low, 8), low);                     // 17, 19, 21, 23
  const __m128i qe = _mm_slli_si128(even, 11);  // 24 at byte 15
  const __m128i qo = _mm_slli_si128(odd, 12);   // 23 at byte 15
  const __m128i two = Load8(edge + 57), three = Load8(edge + 25);
  __m128i r[8] = {Widen(two),
                  Widen(three),
                  Widen(_mm_or_si128(_mm_srli_si128(qe, 15), _mm_slli_si128(two, 1))),
                  Widen(_mm_or_si128(_mm_srli_si128(qo, 15), _mm_slli_si128(three, 1))),
                  Widen(_mm_or_si128(_mm_srli_si128(qe, 14), _mm_slli_si128(two, 2))),
                  Widen(_mm_or_si128(_mm_srli_si128(qo, 14), _mm_slli_si128(three, 2))),
                  Widen(_mm_or_si128(_mm_srli_si128(qe, 13), _mm_slli_si128(two, 3))),
                  Widen(_mm_or_si128(_mm_srli_si128(qo, 13), _mm_slli_si128(three, 3)))};
  return CostRows(hadamard, r);
}

int32_t ScoreLumaHorizontalDown8x8_Sse2(const int16_t* hadamard, const uint8_t* edge) {
  // Line 49, 18, 50, 19, .., 56, 25, then 26 .. 31; row y starts at 2 (7 - y).
  const __m128i lo = _mm_unpacklo_epi8(Load8(edge + 49), Load8(edge + 18));
  const __m128i hi = Load8(edge + 26);
  __m128i r[8] = {Widen(_mm_or_si128(_mm_srli_si128(lo, 14), _mm_slli_si128(hi, 2))),
                  Widen(_mm_or_si128(_mm_srli_si128(lo, 12), _mm_slli_si128(hi, 4))),
                  Widen(_mm_or_si128(_mm_srli_si128(lo, 10), _mm_slli_si128(hi, 6))),
                  Widen(_mm_srli_si128(lo, 8)),
                  Widen(_mm_srli_si128(lo, 6)),
                  Widen(_mm_srli_si128(lo, 4)),
                  Widen(_mm_srli_si128(lo, 2)),
                  Widen(lo)};
  return CostRows(hadamard, r);
}

int32_t ScoreLumaVerticalLeft8x8_Sse2(const int16_t* hadamard, const uint8_t* edge) {
  const __m128i two = Load16(edge + 58), three = Load16(edge + 27);
  __m128i r[8] = {Widen(two),
                  Widen(three),
                  Widen(_mm_srli_si128(two, 1)),
                  Widen(_mm_srli_si128(three, 1)),
                  Widen(_mm_srli_si128(two, 2)),
                  Widen(_mm_srli_si128(three, 2)),
                  Widen(_mm_srli_si128(two, 3)),
                  Widen(_mm_srli_si128(three, 3))};
  return CostRows(hadamard, r);
}

int32_t ScoreLumaHorizontalUp8x8_Sse2(const int16_t* hadamard, const uint8_t* edge) {
  // Line 55, 23, 54, 22, .., 49, 17, then 48 repeated; row y starts at 2y.
  const __m128i two = Load8(edge + 48);
  const __m128i byte0 = _mm_cvtsi32_si128(0xFF);
  const __m128i three = _mm_or_si128(_mm_andnot_si128(byte0, Load8(edge + 16)), _mm_and_si128(byte0, two));
  const __m128i pairs = _mm_unpacklo_epi8(two, three);  // (48, 48), (49, 17), .., (55, 23)
  __m128i line = _mm_shuffle_epi32(pairs, _MM_SHUFFLE(1, 0, 3, 2));
  line = _mm_shufflelo_epi16(line, _MM_SHUFFLE(0, 1, 2, 3));
  line = _mm_shufflehi_epi16(line, _MM_SHUFFLE(0, 1, 2, 3));
  const __m128i tail = _mm_unpackhi_epi64(_mm_shufflehi_epi16(line, 0xFF), _mm_setzero_si128());  // 48 x 8
  __m128i r[8] = {Widen(line),
                  Widen(_mm_srli_si128(line, 2)),
                  Widen(_mm_srli_si128(line, 4)),
                  Widen(_mm_srli_si128(line, 6)),
                  Widen(_mm_srli_si128(line, 8)),
                  Widen(_mm_or_si128(_mm_srli_si128(line, 10), _mm_slli_si128(tail, 6))),
                  Widen(_mm_or_si128(_mm_srli_si128(line, 12), _mm_slli_si128(tail, 4))),
                  Widen(tail)};
  return CostRows(hadamard, r);
}

}  // namespace sorvel
