// SSSE3 members of the luma 8x8 mode costs: every predicted row is one byte
// shuffle of the score edge, widened to 16 bits by the same shuffle.
#include <tmmintrin.h>

#include "analysis/luma_cost.h"
#include "analysis/luma_rows_ssse3.h"
#include "analysis/luma_walsh_simd.h"

namespace sorvel {
namespace {

// Template argument for the shared cost helpers, giving them the one-instruction absolute value.
// The input -32768 has no positive 16-bit counterpart and comes back unchanged.
struct Ssse3 {
  static __m128i Abs16(__m128i v) { return _mm_abs_epi16(v); }
};


// An index byte with its top bit set yields a zero byte, so the same shuffle can also clear the
// high halves of 16-bit words. The aligned load needs each idx row on a 16-byte boundary, and src
// must be the window the table's byte mapping was made for.
__m128i Row(__m128i src, const RowShuffles& s, int y) {
  return _mm_shuffle_epi8(src, _mm_load_si128(reinterpret_cast<const __m128i*>(s.idx[y])));
}

// The lambda turns an edge entry number into a byte of the loaded window, so 27 must equal the
// load offset in ScoreLumaDiagDownLeft8x8_Ssse3: entry 30 becomes byte 3.
constexpr RowShuffles DIAG_DOWN_LEFT =
    MakeRowShuffles(EntryDiagDownLeft, [](int e, int) { return e - 27; }, true);
constexpr RowShuffles DIAG_DOWN_RIGHT =
    MakeRowShuffles(EntryDiagDownRight, [](int e, int) { return e - 18; }, true);
// Even rows from the two-tap line at 58, odd rows from the three-tap line at 27.
constexpr RowShuffles VERTICAL_LEFT =
    MakeRowShuffles(EntryVerticalLeft, [](int e, int) { return e >= 48 ? e - 58 : e - 27; }, true);
// The scorers of these three modes join separate edge ranges into their registers, so one
// subtraction cannot map entries to bytes. Each byte mapping must change together with the loads
// in its scorer.
constexpr RowShuffles VERTICAL_RIGHT = MakeRowShuffles(EntryVerticalRight, ByteVerticalRight, true);
constexpr RowShuffles HORIZONTAL_DOWN = MakeRowShuffles(EntryHorizontalDown, ByteHorizontalDown, true);
constexpr RowShuffles HORIZONTAL_UP = MakeRowShuffles(EntryHorizontalUp, ByteHorizontalUp, true);

// Lane k: 8 * sum_j W_k[j] s[j] (sequency order). `gather` puts s[0, 7, 3,
// 4, 1, 6, 2, 5] in words 0..7; in that order a plain natural-order
// butterfly comes out in sequency order.
__m128i Walsh8Scaled(__m128i bytes, __m128i gather) {
  // The -128 indices clear the high bytes. With 6-bit input the largest sum is 8 * 8 * 63 = 4032,
  // so 16-bit lanes cannot overflow.
  __m128i x = _mm_slli_epi16(_mm_shuffle_epi8(bytes, gather), 3);
  const __m128i swap1 = _mm_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13);
  // Each stage adds a swapped copy to a sign-flipped one, so a pair (a, b) becomes (a + b, a - b).
  // The next two stages do the same at distances of two and four words.
  x = _mm_add_epi16(_mm_shuffle_epi8(x, swap1), _mm_sign_epi16(x, _mm_setr_epi16(1, -1, 1, -1, 1, -1, 1, -1)));
  x = _mm_add_epi16(_mm_shuffle_epi32(x, _MM_SHUFFLE(2, 3, 0, 1)),
                    _mm_sign_epi16(x, _mm_setr_epi16(1, 1, -1, -1, 1, 1, -1, -1)));
  return _mm_add_epi16(_mm_shuffle_epi32(x, _MM_SHUFFLE(1, 0, 3, 2)),
                       _mm_sign_epi16(x, _mm_setr_epi16(1, 1, 1, 1, -1, -1, -1, -1)));
}

// Path for modes that need the full two-dimensional transform. The caller's rows in r are
// overwritten, so they cannot be reused as a prediction afterwards.
int32_t CostRows(const int16_t* x, __m128i r[8]) {
  Walsh8x8(r);
  return CostAgainst<Ssse3>(x, r);
}

}  // namespace

// All eight predicted rows equal T'[0..7], so one 8-point transform replaces the eight-row path of
// CostRows.
int32_t ScoreLumaVertical8x8_Ssse3(const int16_t* hadamard, const uint8_t* edge) {
  // P[h][0] = 8 (W T')[h]: column v = 0 of X against it, the rest against 0.
  const __m128i p = Walsh8Scaled(Load8(edge + 8), _mm_setr_epi8(0, -128, 7, -128, 3, -128, 4, -128, 1, -128, 6,
                                                                  -128, 2, -128, 5, -128));
  return CostAgainstColumn0<Ssse3>(hadamard, p);
}

// The gather indices are 7 minus those of the vertical case, which undoes the bottom-to-top order
// of the left samples.
int32_t ScoreLumaHorizontal8x8_Ssse3(const int16_t* hadamard, const uint8_t* edge) {
  // P[0][v] = 8 (W L')[v]; edge 0..7 holds L'[7] .. L'[0].
  const __m128i p = Walsh8Scaled(Load8(edge), _mm_setr_epi8(7, -128, 0, -128, 4, -128, 3, -128, 6, -128, 1, -128,
                                                              5, -128, 2, -128));
  return CostAgainstRow0<Ssse3>(hadamard, p);
}

int32_t ScoreLumaDc8x8_Ssse3(const int16_t* hadamard, const uint8_t* edge) {
  return ScoreDcBoth<Ssse3>(hadamard, edge);
}

// The one-sided DC modes share a helper and differ only in the eight bytes passed: T'[0..7] here,
// L'[7] .. L'[0] for the left one.
int32_t ScoreLumaDcTop8x8_Ssse3(const int16_t* hadamard, const uint8_t* edge) {
  return ScoreDcEight<Ssse3>(hadamard, edge + 8);
}

int32_t ScoreLumaDcLeft8x8_Ssse3(const int16_t* hadamard, const uint8_t* edge) {
  return ScoreDcEight<Ssse3>(hadamard, edge);
}

int32_t ScoreLumaDcMid8x8_Ssse3(const int16_t* hadamard, const uint8_t*) { return ScoreDcMid<Ssse3>(hadamard); }

int32_t ScoreLumaDiagDownLeft8x8_Ssse3(const int16_t* hadamard, const uint8_t* edge) {
  // Sample (x, y) of this mode lies at entry 27 + x + y, so the samples span bytes 0..14. Byte 15
  // is entry 42, which the edge preparation leaves unwritten.
  const __m128i e = Load16(edge + 27);
  const RowShuffles& s = DIAG_DOWN_LEFT;
  __m128i r[8] = {Row(e, s, 0), Row(e, s, 1), Row(e, s, 2), Row(e, s, 3),
                  Row(e, s, 4), Row(e, s, 5), Row(e, s, 6), Row(e, s, 7)};
  return CostRows(hadamard, r);
}

int32_t ScoreLumaDiagDownRight8x8_Ssse3(const int16_t* hadamard, const uint8_t* edge) {
  const __m128i e = Load16(edge + 18);
  const RowShuffles& s = DIAG_DOWN_RIGHT;
  __m128i r[8] = {Row(e, s, 0), Row(e, s, 1), Row(e, s, 2), Row(e, s, 3),
                  Row(e, s, 4), Row(e, s, 5), Row(e, s, 6), Row(e, s, 7)};
  return CostRows(hadamard, r);
}

int32_t ScoreLumaVerticalRight8x8_Ssse3(const int16_t* hadamard, const uint8_t* edge) {
  const __m128i odd = Load16(edge + 17);
  // Bytes 0..7 hold three-tap entries 17..24 for the samples reaching the left column, bytes 8..15
  // the two-tap entries 57..64. Row 6, for example, is entries 20, 22, 24, then 57..61.
  const __m128i even = _mm_unpacklo_epi64(Load8(edge + 17), Load8(edge + 57));
  const RowShuffles& s = VERTICAL_RIGHT;
  __m128i r[8] = {Row(even, s, 0), Row(odd, s, 1), Row(even, s, 2), Row(odd, s, 3),
                  Row(even, s, 4), Row(odd, s, 5), Row(even, s, 6), Row(odd, s, 7)};
  return CostRows(hadamard, r);
}

int32_t ScoreLumaHorizontalDown8x8_Ssse3(const int16_t* hadamard, const uint8_t* edge) {
  // Alternates two-tap and three-tap values along the left column. Row 7 starts at byte 0 and each
  // row above starts two bytes later, so row 3 takes bytes 8..15, the last that fit.
  const __m128i lo = _mm_unpacklo_epi8(Load8(edge + 49), Load8(edge + 18));
  // Rows 0..2 run past lo, so this window starts at byte 10 of lo and continues with entries
  // 26..33. Rows 2, 1 and 0 then start at bytes 0, 2 and 4.
  const __m128i hi = _mm_alignr_epi8(Load8(edge + 26), lo, 10);
  const RowShuffles& s = HORIZONTAL_DOWN;
  __m128i r[8] = {Row(hi, s, 0), Row(hi, s, 1), Row(hi, s, 2), Row(lo, s, 3),
                  Row(lo, s, 4), Row(lo, s, 5), Row(lo, s, 6), Row(lo, s, 7)};
  return CostRows(hadamard, r);
}

int32_t ScoreLumaVerticalLeft8x8_Ssse3(const int16_t* hadamard, const uint8_t* edge) {
  const __m128i two = Load16(edge + 58), three = Load16(edge + 27);
  const RowShuffles& s = VERTICAL_LEFT;
  __m128i r[8] = {Row(two, s, 0), Row(three, s, 1), Row(two, s, 2), Row(three, s, 3),
                  Row(two, s, 4), Row(three, s, 5), Row(two, s, 6), Row(three, s, 7)};
  return CostRows(hadamard, r);
}

int32_t ScoreLumaHorizontalUp8x8_Ssse3(const int16_t* hadamard, const uint8_t* edge) {
  // Entries 16 and 48 both equal L'[7], because the line repeats its first value, and so can
  // supply the samples past the end of the left column.
  const __m128i e = _mm_unpacklo_epi64(Load8(edge + 16), Load8(edge + 48));
  const RowShuffles& s = HORIZONTAL_UP;
  __m128i r[8] = {Row(e, s, 0), Row(e, s, 1), Row(e, s, 2), Row(e, s, 3),
                  Row(e, s, 4), Row(e, s, 5), Row(e, s, 6), Row(e, s, 7)};
  return CostRows(hadamard, r);
}

}  // namespace sorvel
