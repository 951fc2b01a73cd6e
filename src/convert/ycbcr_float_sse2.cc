// SSE2 build of the float Y'CbCr converters: one pixel pair (four floats) per
// vector, in the order of ycbcr_float.h, two roundings and a truncation per
// component as the portable code does them.
#include <emmintrin.h>

#include "convert/ycbcr_float.h"
#include "convert/ycbcr_simd.h"

namespace sorvel {
namespace {

// (x + offset) * scale + 0.5, truncated (NaN and values outside int32 give
// INT32_MIN, as cvttps2dq does), for the four components of one pair.
inline __m128i ScalePair(const uint8_t* p, __m128 offset, __m128 scale) {
  __m128 v = _mm_castsi128_ps(LoadU(p));
  v = _mm_add_ps(v, offset);
  v = _mm_mul_ps(v, scale);
  v = _mm_add_ps(v, _mm_set1_ps(0.5f));
  return _mm_cvttps_epi32(v);
}

// Eight pairs: saturate to int16, add 64 (saturating: anything that saturates
// lies far above 1019 anyway), split and clamp.
template <bool kUyvy>
void ConvertFloatRow(const uint8_t* row, const OutputRows& out, int32_t pairs) {
  const __m128 offset = kUyvy ? _mm_setr_ps(0.5f, 0.0f, 0.5f, 0.0f) : _mm_setr_ps(0.0f, 0.5f, 0.0f, 0.5f);
  const __m128 scale =
      kUyvy ? _mm_setr_ps(896.0f, 876.0f, 896.0f, 876.0f) : _mm_setr_ps(876.0f, 896.0f, 876.0f, 896.0f);
  const __m128i sixtyFour = _mm_set1_epi16(64);
  for (int32_t x = 0; x < pairs; x += 8, row += 128) {
    __m128i c[4];
    for (int n = 0; n < 4; ++n) {
      const __m128i a = ScalePair(row + 32 * n, offset, scale);
      const __m128i b = ScalePair(row + 32 * n + 16, offset, scale);
      c[n] = _mm_adds_epi16(_mm_packs_epi32(a, b), sixtyFour);
    }
    StoreSixteenPixels<kUyvy>(c[0], c[1], c[2], c[3], out, x);
  }
}

template <bool kUyvy>
void ConvertPicture(const void* source, uint16_t* destination, int32_t is1080, int32_t wide, int32_t pad1088,
                    bool fields, bool bottomFieldFirst) {
  const YcbcrRaster r = ConverterRaster(is1080, wide, pad1088);
  const uint8_t* src = static_cast<const uint8_t*>(source);
  const size_t rowBytes = size_t(8) * r.width;
  WalkStoredRows(destination, r, fields, bottomFieldFirst, [&](int32_t i, const OutputRows& out) {
    ConvertFloatRow<kUyvy>(src + rowBytes * i, out, r.width / 2);
  });
}

}  // namespace

void ConvertYuyvFloatFrame_Sse2(const void* s, uint16_t* d, int32_t is1080, int32_t wide, int32_t pad1088) {
  ConvertPicture<false>(s, d, is1080, wide, pad1088, false, false);
}
void ConvertYuyvFloatFields_Sse2(const void* s, uint16_t* d, int32_t is1080, int32_t wide, int32_t pad1088,
                                 int32_t bff) {
  ConvertPicture<false>(s, d, is1080, wide, pad1088, true, bff != 0);
}
void ConvertUyvyFloatFrame_Sse2(const void* s, uint16_t* d, int32_t is1080, int32_t wide, int32_t pad1088) {
  ConvertPicture<true>(s, d, is1080, wide, pad1088, false, false);
}
void ConvertUyvyFloatFields_Sse2(const void* s, uint16_t* d, int32_t is1080, int32_t wide, int32_t pad1088,
                                 int32_t bff) {
  ConvertPicture<true>(s, d, is1080, wide, pad1088, true, bff != 0);
}

}  // namespace sorvel
