// SSE2 members of the 8-bit luma 8x8 predictors. The reference is packed to
// bytes once; three-tap values use the exact byte-average identity
// (a + 2b + c + 2) >> 2 = avg(avg(a, c) - ((a ^ c) & 1), b), and the rows are
// byte shifts of the filtered lines. Vertical, Horizontal, the DC modes and
// the modes whose rows are plain windows of one line gain nothing from SSSE3:
// their _Ssse3 members are these.
#include <emmintrin.h>

#include "analysis/luma_predict8b.h"

namespace sorvel {
namespace {

constexpr int PRED_STRIDE = 16;

__m128i LoadRef(const uint16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
// Bytes of ref[k .. k + 15] (k <= 17) and of ref[k .. k + 7] (k <= 25).
__m128i RefBytes16(const uint16_t* ref, int k) { return _mm_packus_epi16(LoadRef(ref + k), LoadRef(ref + k + 8)); }
__m128i RefBytes8(const uint16_t* ref, int k) { return _mm_packus_epi16(LoadRef(ref + k), _mm_setzero_si128()); }

__m128i Tap3(__m128i a, __m128i b, __m128i c) {
  const __m128i ac = _mm_sub_epi8(_mm_avg_epu8(a, c), _mm_and_si128(_mm_xor_si128(a, c), _mm_set1_epi8(1)));
  return _mm_avg_epu8(ac, b);
}

void StoreRow(uint8_t* dst, int y, __m128i row) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + y * PRED_STRIDE), row);
}

void Fill(uint8_t* dst, __m128i v) {
  for (int y = 0; y < 8; ++y) StoreRow(dst, y, v);
}

// Eight bytes of value (0..255).
__m128i Splat(int32_t value) { return _mm_cvtsi64_si128(static_cast<long long>(value * 0x0101010101010101ull)); }

int32_t SumBytes8(__m128i bytes) { return _mm_cvtsi128_si32(_mm_sad_epu8(bytes, _mm_setzero_si128())); }

// Three-tap values centred at ref[8 + i] in byte i (reads ref 7..24).
__m128i ThreeTapFrom8(const uint16_t* ref) {
  return Tap3(RefBytes16(ref, 7), RefBytes16(ref, 8), RefBytes16(ref, 9));
}

// Bytes of ref[6 .. 21] with ref[7] in byte 0: L'[7] repeated below the left
// column, whatever the copy in ref[6] holds.
__m128i LeftFrom6(const uint16_t* ref) {
  return _mm_packus_epi16(_mm_insert_epi16(LoadRef(ref + 6), ref[7], 0), LoadRef(ref + 14));
}

}  // namespace

void PredictLuma8bVertical8x8_Sse2(uint8_t* dst, const uint16_t* ref, const void*) { Fill(dst, RefBytes8(ref, 16)); }

void PredictLuma8bHorizontal8x8_Sse2(uint8_t* dst, const uint16_t* ref, const void*) {
  const __m128i left = RefBytes8(ref, 7);  // L'[7] .. L'[0]
  const __m128i pairs = _mm_unpacklo_epi8(left, left);
  const __m128i low = _mm_unpacklo_epi16(pairs, pairs);   // dwords L'[7], L'[6], L'[5], L'[4]
  const __m128i high = _mm_unpackhi_epi16(pairs, pairs);  // dwords L'[3], L'[2], L'[1], L'[0]
  StoreRow(dst, 0, _mm_shuffle_epi32(high, 0xFF));
  StoreRow(dst, 1, _mm_shuffle_epi32(high, 0xAA));
  StoreRow(dst, 2, _mm_shuffle_epi32(high, 0x55));
  StoreRow(dst, 3, _mm_shuffle_epi32(high, 0x00));
  StoreRow(dst, 4, _mm_shuffle_epi32(low, 0xFF));
  StoreRow(dst, 5, _mm_shuffle_epi32(low, 0xAA));
  StoreRow(dst, 6, _mm_shuffle_epi32(low, 0x55));
  StoreRow(dst, 7, _mm_shuffle_epi32(low, 0x00));
}

void PredictLuma8bDc8x8_Sse2(uint8_t* dst, const uint16_t* ref, const void*) {
  const __m128i sad = _mm_sad_epu8(_mm_packus_epi16(LoadRef(ref + 7), LoadRef(ref + 16)), _mm_setzero_si128());
  const int32_t sum = _mm_cvtsi128_si32(sad) + _mm_cvtsi128_si32(_mm_srli_si128(sad, 8));
  Fill(dst, Splat((sum + 8) >> 4));
}

void PredictLuma8bDcTop8x8_Sse2(uint8_t* dst, const uint16_t* ref, const void*) {
  Fill(dst, Splat((SumBytes8(RefBytes8(ref, 16)) + 4) >> 3));
}

void PredictLuma8bDcLeft8x8_Sse2(uint8_t* dst, const uint16_t* ref, const void*) {
  Fill(dst, Splat((SumBytes8(RefBytes8(ref, 7)) + 4) >> 3));
}

void PredictLuma8bDcMid8x8_Sse2(uint8_t* dst, const uint16_t*, const void*) {
  Fill(dst, _mm_set1_epi8(static_cast<char>(128)));
}

void PredictLuma8bDiagDownLeft8x8_Sse2(uint8_t* dst, const uint16_t* ref, const void*) {
  // Byte k: three-tap centred at T'[k + 1]; for k = 14 T'[15] stands in for
  // the sample past the end, which gives (T'[14] + 3 T'[15] + 2) >> 2.
  const __m128i b = _mm_packus_epi16(LoadRef(ref + 17), _mm_insert_epi16(LoadRef(ref + 25), ref[31], 7));
  const __m128i t = Tap3(RefBytes16(ref, 16), b, _mm_srli_si128(b, 1));
  StoreRow(dst, 0, t);
  StoreRow(dst, 1, _mm_srli_si128(t, 1));
  StoreRow(dst, 2, _mm_srli_si128(t, 2));
  StoreRow(dst, 3, _mm_srli_si128(t, 3));
  StoreRow(dst, 4, _mm_srli_si128(t, 4));
  StoreRow(dst, 5, _mm_srli_si128(t, 5));
  StoreRow(dst, 6, _mm_srli_si128(t, 6));
  StoreRow(dst, 7, _mm_srli_si128(t, 7));
}

void PredictLuma8bDiagDownRight8x8_Sse2(uint8_t* dst, const uint16_t* ref, const void*) {
  // Sample (x, y) is the three-tap value centred at ref[15 + x - y].
  const __m128i t = ThreeTapFrom8(ref);
  StoreRow(dst, 0, _mm_srli_si128(t, 7));
  StoreRow(dst, 1, _mm_srli_si128(t, 6));
  StoreRow(dst, 2, _mm_srli_si128(t, 5));
  StoreRow(dst, 3, _mm_srli_si128(t, 4));
  StoreRow(dst, 4, _mm_srli_si128(t, 3));
  StoreRow(dst, 5, _mm_srli_si128(t, 2));
  StoreRow(dst, 6, _mm_srli_si128(t, 1));
  StoreRow(dst, 7, t);
}

void PredictLuma8bVerticalLeft8x8_Sse2(uint8_t* dst, const uint16_t* ref, const void*) {
  // Row 2j: two-tap of T'[j + x], T'[j + x + 1]; row 2j + 1: three-tap
  // centred at T'[j + x + 1].
  const __m128i a = RefBytes16(ref, 16);
  const __m128i b = _mm_packus_epi16(LoadRef(ref + 17), LoadRef(ref + 25));
  const __m128i two = _mm_avg_epu8(a, b);
  const __m128i three = Tap3(a, b, _mm_srli_si128(b, 1));
  StoreRow(dst, 0, two);
  StoreRow(dst, 1, three);
  StoreRow(dst, 2, _mm_srli_si128(two, 1));
  StoreRow(dst, 3, _mm_srli_si128(three, 1));
  StoreRow(dst, 4, _mm_srli_si128(two, 2));
  StoreRow(dst, 5, _mm_srli_si128(three, 2));
  StoreRow(dst, 6, _mm_srli_si128(two, 3));
  StoreRow(dst, 7, _mm_srli_si128(three, 3));
}

void PredictLuma8bVerticalRight8x8_Sse2(uint8_t* dst, const uint16_t* ref, const void*) {
  // Row 2k: three-tap centred at ref 16 - 2k, .., 12, 14 (k values), then the
  // two-tap values of ref 15.., 16..; row 2k + 1: three-tap centred at
  // 15 - 2k, .., 13, then at 15, 16, ...
  const __m128i three = ThreeTapFrom8(ref);                                // centres 8 + i
  const __m128i two = _mm_avg_epu8(RefBytes8(ref, 15), RefBytes8(ref, 16));  // of ref 15 + i, 16 + i
  const __m128i zero = _mm_setzero_si128();
  const __m128i qe = _mm_slli_si128(_mm_packus_epi16(_mm_and_si128(three, _mm_set1_epi16(0xFF)), zero), 12);
  const __m128i qo = _mm_slli_si128(_mm_packus_epi16(_mm_srli_epi16(three, 8), zero), 13);
  const __m128i odd = _mm_srli_si128(three, 7);  // centres 15 ..
  StoreRow(dst, 0, two);
  StoreRow(dst, 1, odd);
  StoreRow(dst, 2, _mm_or_si128(_mm_srli_si128(qe, 15), _mm_slli_si128(two, 1)));
  StoreRow(dst, 3, _mm_or_si128(_mm_srli_si128(qo, 15), _mm_slli_si128(odd, 1)));
  StoreRow(dst, 4, _mm_or_si128(_mm_srli_si128(qe, 14), _mm_slli_si128(two, 2)));
  StoreRow(dst, 5, _mm_or_si128(_mm_srli_si128(qo, 14), _mm_slli_si128(odd, 2)));
  StoreRow(dst, 6, _mm_or_si128(_mm_srli_si128(qe, 13), _mm_slli_si128(two, 3)));
  StoreRow(dst, 7, _mm_or_si128(_mm_srli_si128(qo, 13), _mm_slli_si128(odd, 3)));
}

void PredictLuma8bHorizontalDown8x8_Sse2(uint8_t* dst, const uint16_t* ref, const void*) {
  // The line: two-tap of ref 7, 8, three-tap centred at 8, two-tap of 8, 9,
  // .., two-tap of 14, 15, three-tap at 15, then three-tap at 16, 17, ..;
  // row y starts at 2 (7 - y).
  const __m128i a = RefBytes16(ref, 7), b = RefBytes16(ref, 8);
  const __m128i three = Tap3(a, b, RefBytes16(ref, 9));  // centres 8 + i
  const __m128i lo = _mm_unpacklo_epi8(_mm_avg_epu8(a, b), three);
  const __m128i hi = _mm_srli_si128(three, 8);
  StoreRow(dst, 0, _mm_or_si128(_mm_srli_si128(lo, 14), _mm_slli_si128(hi, 2)));
  StoreRow(dst, 1, _mm_or_si128(_mm_srli_si128(lo, 12), _mm_slli_si128(hi, 4)));
  StoreRow(dst, 2, _mm_or_si128(_mm_srli_si128(lo, 10), _mm_slli_si128(hi, 6)));
  StoreRow(dst, 3, _mm_srli_si128(lo, 8));
  StoreRow(dst, 4, _mm_srli_si128(lo, 6));
  StoreRow(dst, 5, _mm_srli_si128(lo, 4));
  StoreRow(dst, 6, _mm_srli_si128(lo, 2));
  StoreRow(dst, 7, lo);
}

void PredictLuma8bHorizontalUp8x8_Sse2(uint8_t* dst, const uint16_t* ref, const void*) {
  // The line: two-tap of ref 13, 14, three-tap centred at 13, two-tap of 12,
  // 13, three-tap at 12, .., two-tap of 7, 8, three-tap at 7, then L'[7]
  // (the two-tap of L'[7] with itself); row y starts at 2y.
  const __m128i a = LeftFrom6(ref);  // ref 6 + i, with L'[7] in byte 0
  const __m128i b = _mm_srli_si128(a, 1);
  const __m128i two = _mm_avg_epu8(a, b);                  // of ref 6 + i, 7 + i
  const __m128i three = Tap3(a, b, _mm_srli_si128(a, 2));  // centres 7 + i
  const __m128i byte0 = _mm_cvtsi32_si128(0xFF);
  // Word i = (two-tap of ref 6 + i, three-tap at 6 + i), word 0 = (L'[7], L'[7]).
  const __m128i pairs = _mm_unpacklo_epi8(two, _mm_or_si128(_mm_slli_si128(three, 1), _mm_and_si128(two, byte0)));
  __m128i line = _mm_shuffle_epi32(pairs, _MM_SHUFFLE(1, 0, 3, 2));
  line = _mm_shufflelo_epi16(line, _MM_SHUFFLE(0, 1, 2, 3));
  line = _mm_shufflehi_epi16(line, _MM_SHUFFLE(0, 1, 2, 3));
  const __m128i tail = _mm_unpackhi_epi64(_mm_shufflehi_epi16(line, 0xFF), _mm_setzero_si128());
  StoreRow(dst, 0, line);
  StoreRow(dst, 1, _mm_srli_si128(line, 2));
  StoreRow(dst, 2, _mm_srli_si128(line, 4));
  StoreRow(dst, 3, _mm_srli_si128(line, 6));
  StoreRow(dst, 4, _mm_srli_si128(line, 8));
  StoreRow(dst, 5, _mm_or_si128(_mm_srli_si128(line, 10), _mm_slli_si128(tail, 6)));
  StoreRow(dst, 6, _mm_or_si128(_mm_srli_si128(line, 12), _mm_slli_si128(tail, 4)));
  StoreRow(dst, 7, tail);
}

// SSSE3 brings nothing to these: the same code serves both members.
#define SORVEL_SHARED_PREDICT_LUMA8B(name)                                   \
  void name##_Ssse3(uint8_t* dst, const uint16_t* ref, const void* unused) { \
    name##_Sse2(dst, ref, unused);                                           \
  }

SORVEL_SHARED_PREDICT_LUMA8B(PredictLuma8bVertical8x8)
SORVEL_SHARED_PREDICT_LUMA8B(PredictLuma8bHorizontal8x8)
SORVEL_SHARED_PREDICT_LUMA8B(PredictLuma8bDc8x8)
SORVEL_SHARED_PREDICT_LUMA8B(PredictLuma8bDiagDownLeft8x8)
SORVEL_SHARED_PREDICT_LUMA8B(PredictLuma8bDiagDownRight8x8)
SORVEL_SHARED_PREDICT_LUMA8B(PredictLuma8bVerticalLeft8x8)
SORVEL_SHARED_PREDICT_LUMA8B(PredictLuma8bDcTop8x8)
SORVEL_SHARED_PREDICT_LUMA8B(PredictLuma8bDcLeft8x8)
SORVEL_SHARED_PREDICT_LUMA8B(PredictLuma8bDcMid8x8)

#undef SORVEL_SHARED_PREDICT_LUMA8B

}  // namespace sorvel
