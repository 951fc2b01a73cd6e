// SSE2 build of the 10-bit packed Y'CbCr converters. Both orders take the
// group method: each 128-byte group (32 words, 96 components, 48 pixels) is
// unpacked with 32-bit masks and shifts into the component stream in 16-bit
// lanes, which then splits like a 16-bit source. No line buffer is needed.
#include <emmintrin.h>

#include "convert/ycbcr_packed.h"
#include "convert/ycbcr_simd.h"

namespace sorvel {
namespace {

// [a b c 0 d e f 0] -> [a b c d e f 0 0] (16-bit lanes).
inline __m128i CompactTriples(__m128i e) {
  return _mm_or_si128(_mm_move_epi64(e), _mm_slli_si128(_mm_srli_si128(e, 8), 6));
}

// Four words -> their twelve components as two vectors of six lanes each
// (lanes 6 and 7 zero). Bits 30-31 never reach a lane.
inline void UnpackFourWords(__m128i v, __m128i* first, __m128i* second) {
  const __m128i mask10 = _mm_set1_epi32(0x3FF);
  const __m128i ab =
      _mm_or_si128(_mm_and_si128(v, mask10), _mm_and_si128(_mm_slli_epi32(v, 6), _mm_set1_epi32(0x3FF0000)));
  const __m128i c = _mm_and_si128(_mm_srli_epi32(v, 20), mask10);
  *first = CompactTriples(_mm_unpacklo_epi32(ab, c));
  *second = CompactTriples(_mm_unpackhi_epi32(ab, c));
}

// One group -> s[0..11], components 0..95 in storage order, eight a vector.
inline void UnpackGroup(const uint8_t* group, __m128i s[12]) {
  for (int q = 0; q < 4; ++q) {
    __m128i k[4];
    UnpackFourWords(LoadU(group + 32 * q), &k[0], &k[1]);
    UnpackFourWords(LoadU(group + 32 * q + 16), &k[2], &k[3]);
    // Four runs of six lanes -> three vectors of eight.
    s[3 * q] = _mm_or_si128(k[0], _mm_slli_si128(k[1], 12));
    s[3 * q + 1] = _mm_or_si128(_mm_srli_si128(k[1], 4), _mm_slli_si128(k[2], 8));
    s[3 * q + 2] = _mm_or_si128(_mm_srli_si128(k[2], 8), _mm_slli_si128(k[3], 4));
  }
}

// A 1280 row ends in a group of 32 pixels (the rest of it is padding).
template <bool kUyvy>
void ConvertPackedRow(const uint8_t* row, const OutputRows& out, int32_t width) {
  for (int32_t p = 0; p < width; p += 48, row += 128) {
    __m128i s[12];
    UnpackGroup(row, s);
    const int32_t units = width - p >= 48 ? 3 : (width - p) / 16;
    for (int32_t u = 0; u < units; ++u) {
      StoreSixteenPixels<kUyvy>(s[4 * u], s[4 * u + 1], s[4 * u + 2], s[4 * u + 3], out, p / 2 + 8 * u);
    }
  }
}

template <bool kUyvy>
void ConvertPicture(const void* source, uint16_t* destination, int32_t is1080, int32_t wide, int32_t pad1088,
                    bool fields, bool bottomFieldFirst) {
  const YcbcrRaster r = ConverterRaster(is1080, wide, pad1088);
  const uint8_t* src = static_cast<const uint8_t*>(source);
  const size_t rowBytes = size_t(PackedRowBytes(r.width));
  WalkStoredRows(destination, r, fields, bottomFieldFirst,
                 [&](int32_t i, const OutputRows& out) { ConvertPackedRow<kUyvy>(src + rowBytes * i, out, r.width); });
}

}  // namespace

void ConvertYuyv10PackedFrame_Sse2(const void* s, uint16_t* d, int32_t is1080, int32_t wide, int32_t pad1088) {
  ConvertPicture<false>(s, d, is1080, wide, pad1088, false, false);
}
void ConvertYuyv10PackedFields_Sse2(const void* s, uint16_t* d, int32_t is1080, int32_t wide, int32_t pad1088,
                                    int32_t bff) {
  ConvertPicture<false>(s, d, is1080, wide, pad1088, true, bff != 0);
}
void ConvertUyvy10PackedFrame_Sse2(const void* s, uint16_t* d, int32_t is1080, int32_t wide, int32_t pad1088) {
  ConvertPicture<true>(s, d, is1080, wide, pad1088, false, false);
}
void ConvertUyvy10PackedFields_Sse2(const void* s, uint16_t* d, int32_t is1080, int32_t wide, int32_t pad1088,
                                    int32_t bff) {
  ConvertPicture<true>(s, d, is1080, wide, pad1088, true, bff != 0);
}

}  // namespace sorvel
