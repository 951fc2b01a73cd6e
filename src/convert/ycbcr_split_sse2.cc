// SSE2 build of the 10-bit split Y'CbCr converters: 32 pixels per step, the
// 2-bit fields isolated with 32-bit shifts and a 0x03 mask in every byte,
// interleaved into storage order and added to four times the 8-bit samples.
#include <emmintrin.h>

#include "convert/ycbcr_simd.h"
#include "convert/ycbcr_split.h"

namespace sorvel {
namespace {

// Components of two pairs: 4 x the eight samples bytes plus their fields.
inline __m128i JoinLow(__m128i samples, __m128i fields) {
  const __m128i zero = _mm_setzero_si128();
  return _mm_add_epi16(_mm_slli_epi16(_mm_unpacklo_epi8(samples, zero), 2), _mm_unpacklo_epi8(fields, zero));
}
inline __m128i JoinHigh(__m128i samples, __m128i fields) {
  const __m128i zero = _mm_setzero_si128();
  return _mm_add_epi16(_mm_slli_epi16(_mm_unpackhi_epi8(samples, zero), 2), _mm_unpackhi_epi8(fields, zero));
}

// low: W/2 bytes of 2-bit fields, one per pair; high: the 2W sample bytes.
template <bool kUyvy>
void ConvertSplitRow(const uint8_t* low, const uint8_t* high, const OutputRows& out, int32_t pairs) {
  const __m128i three = _mm_set1_epi8(3);
  for (int32_t x = 0; x < pairs; x += 16, low += 16, high += 64) {
    const __m128i b = LoadU(low);
    // Field of storage position n of every pair: bits 7-6, 5-4, 3-2, 1-0.
    const __m128i f0 = _mm_and_si128(_mm_srli_epi32(b, 6), three);
    const __m128i f1 = _mm_and_si128(_mm_srli_epi32(b, 4), three);
    const __m128i f2 = _mm_and_si128(_mm_srli_epi32(b, 2), three);
    const __m128i f3 = _mm_and_si128(b, three);
    const __m128i f01lo = _mm_unpacklo_epi8(f0, f1), f23lo = _mm_unpacklo_epi8(f2, f3);
    const __m128i f01hi = _mm_unpackhi_epi8(f0, f1), f23hi = _mm_unpackhi_epi8(f2, f3);
    // e[n]: the fields of pairs 4n..4n+3 in the byte order of the samples.
    const __m128i e[4] = {_mm_unpacklo_epi16(f01lo, f23lo), _mm_unpackhi_epi16(f01lo, f23lo),
                          _mm_unpacklo_epi16(f01hi, f23hi), _mm_unpackhi_epi16(f01hi, f23hi)};
    __m128i c[8];
    for (int n = 0; n < 4; ++n) {
      const __m128i m = LoadU(high + 16 * n);
      c[2 * n] = JoinLow(m, e[n]);
      c[2 * n + 1] = JoinHigh(m, e[n]);
    }
    StoreSixteenPixels<kUyvy>(c[0], c[1], c[2], c[3], out, x);
    StoreSixteenPixels<kUyvy>(c[4], c[5], c[6], c[7], out, x + 8);
  }
}

template <bool kUyvy>
void ConvertPicture(const void* source, uint16_t* destination, int32_t is1080, int32_t wide, int32_t pad1088,
                    bool fields, bool bottomFieldFirst) {
  const YcbcrRaster r = ConverterRaster(is1080, wide, pad1088);
  const uint8_t* src = static_cast<const uint8_t*>(source);
  const int32_t pairs = r.width / 2;
  // A frame is one block pair of H rows, two fields two block pairs of H/2.
  const int32_t blockRows = fields ? r.rows / 2 : r.rows;
  const size_t lowRowBytes = size_t(pairs), highRowBytes = size_t(4) * pairs;
  const size_t blockBytes = blockRows * (lowRowBytes + highRowBytes);
  WalkStoredRows(destination, r, fields, bottomFieldFirst, [&](int32_t i, const OutputRows& out) {
    const uint8_t* block = src + blockBytes * (i / blockRows);
    const int32_t j = i % blockRows;
    ConvertSplitRow<kUyvy>(block + lowRowBytes * j, block + lowRowBytes * blockRows + highRowBytes * j, out, pairs);
  });
}

}  // namespace

void ConvertYuyv10SplitFrame_Sse2(const void* s, uint16_t* d, int32_t is1080, int32_t wide, int32_t pad1088) {
  ConvertPicture<false>(s, d, is1080, wide, pad1088, false, false);
}
void ConvertYuyv10SplitFields_Sse2(const void* s, uint16_t* d, int32_t is1080, int32_t wide, int32_t pad1088,
                                   int32_t bff) {
  ConvertPicture<false>(s, d, is1080, wide, pad1088, true, bff != 0);
}
void ConvertUyvy10SplitFrame_Sse2(const void* s, uint16_t* d, int32_t is1080, int32_t wide, int32_t pad1088) {
  ConvertPicture<true>(s, d, is1080, wide, pad1088, false, false);
}
void ConvertUyvy10SplitFields_Sse2(const void* s, uint16_t* d, int32_t is1080, int32_t wide, int32_t pad1088,
                                   int32_t bff) {
  ConvertPicture<true>(s, d, is1080, wide, pad1088, true, bff != 0);
}

}  // namespace sorvel
