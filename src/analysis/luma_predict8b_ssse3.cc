// SSSE3 members of the 8-bit luma predictors whose rows interleave two
// filtered lines: each row is one byte shuffle. The other members are the
// SSE2 code (luma_predict8b_sse2.cc).
//
// The 8-bit line uses the LumaScoreEdge entry numbers: the three-tap value
// centred at ref[r] is entry r + 10, the two-tap value of ref[r], ref[r + 1]
// entry r + 42, with L'[7] repeated below the left column.
#include <tmmintrin.h>

#include "analysis/luma_predict8b.h"
#include "analysis/luma_rows_ssse3.h"

namespace sorvel {
namespace {

constexpr int PRED_STRIDE = 16;

__m128i LoadRef(const uint16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
__m128i RefBytes16(const uint16_t* ref, int k) { return _mm_packus_epi16(LoadRef(ref + k), LoadRef(ref + k + 8)); }

__m128i Tap3(__m128i a, __m128i b, __m128i c) {
  const __m128i ac = _mm_sub_epi8(_mm_avg_epu8(a, c), _mm_and_si128(_mm_xor_si128(a, c), _mm_set1_epi8(1)));
  return _mm_avg_epu8(ac, b);
}

constexpr RowShuffles VERTICAL_RIGHT = MakeRowShuffles(EntryVerticalRight, ByteVerticalRight, false);
constexpr RowShuffles HORIZONTAL_DOWN = MakeRowShuffles(EntryHorizontalDown, ByteHorizontalDown, false);
constexpr RowShuffles HORIZONTAL_UP = MakeRowShuffles(EntryHorizontalUp, ByteHorizontalUp, false);

void StoreRow(uint8_t* dst, int y, __m128i src, const RowShuffles& s) {
  const __m128i row = _mm_shuffle_epi8(src, _mm_load_si128(reinterpret_cast<const __m128i*>(s.idx[y])));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + y * PRED_STRIDE), row);
}

}  // namespace

void PredictLuma8bVerticalRight8x8_Ssse3(uint8_t* dst, const uint16_t* ref, const void*) {
  const __m128i a = RefBytes16(ref, 7), b = RefBytes16(ref, 8);
  const __m128i three = Tap3(RefBytes16(ref, 6), a, b);      // entries 17..32
  const __m128i two = _mm_srli_si128(_mm_avg_epu8(a, b), 8);  // entries 57..64
  const __m128i even = _mm_unpacklo_epi64(three, two);
  const RowShuffles& s = VERTICAL_RIGHT;
  StoreRow(dst, 0, even, s);
  StoreRow(dst, 1, three, s);
  StoreRow(dst, 2, even, s);
  StoreRow(dst, 3, three, s);
  StoreRow(dst, 4, even, s);
  StoreRow(dst, 5, three, s);
  StoreRow(dst, 6, even, s);
  StoreRow(dst, 7, three, s);
}

void PredictLuma8bHorizontalDown8x8_Ssse3(uint8_t* dst, const uint16_t* ref, const void*) {
  const __m128i a = RefBytes16(ref, 7), b = RefBytes16(ref, 8);
  const __m128i three = Tap3(a, b, RefBytes16(ref, 9));                // entries 18..33
  const __m128i lo = _mm_unpacklo_epi8(_mm_avg_epu8(a, b), three);     // 49, 18, 50, 19, ..
  const __m128i hi = _mm_alignr_epi8(_mm_srli_si128(three, 8), lo, 10);
  const RowShuffles& s = HORIZONTAL_DOWN;
  StoreRow(dst, 0, hi, s);
  StoreRow(dst, 1, hi, s);
  StoreRow(dst, 2, hi, s);
  StoreRow(dst, 3, lo, s);
  StoreRow(dst, 4, lo, s);
  StoreRow(dst, 5, lo, s);
  StoreRow(dst, 6, lo, s);
  StoreRow(dst, 7, lo, s);
}

void PredictLuma8bHorizontalUp8x8_Ssse3(uint8_t* dst, const uint16_t* ref, const void*) {
  // L'[7] below the left column, whatever the copy in ref[6] holds.
  const __m128i a = _mm_packus_epi16(_mm_insert_epi16(LoadRef(ref + 6), ref[7], 0), LoadRef(ref + 14));
  const __m128i b = _mm_srli_si128(a, 1);
  const __m128i three = Tap3(a, b, _mm_srli_si128(a, 2));  // entries 17..
  const __m128i two = _mm_avg_epu8(a, b);                  // entries 48..
  const __m128i line = _mm_unpacklo_epi64(_mm_slli_si128(three, 1), two);
  const RowShuffles& s = HORIZONTAL_UP;
  for (int y = 0; y < 8; ++y) StoreRow(dst, y, line, s);
}

}  // namespace sorvel
