// Vector members of code 4 (4:4:4 float Y'CbCr): every component x 1020,
// + 0.5, truncated and saturated to int16 four at a time (X goes along and is
// dropped); luma + 64 is clamped and streamed, chroma enters the decimation
// of rgb_simd.h unclamped and leaves it clamped to 4..1019. The _Ssse3 name
// serves the same code (rgb_converters.h).
#include <emmintrin.h>

#include "convert/rgb/rgb_converters.h"
#include "convert/rgb/rgb_pipeline.h"
#include "convert/rgb/rgb_simd.h"

namespace sorvel {
namespace {

inline __m128i ScalePixel(const uint8_t* p) {
  const __m128 v = _mm_mul_ps(_mm_castsi128_ps(LoadU(p)), _mm_set1_ps(1020.0f));
  return _mm_cvttps_epi32(_mm_add_ps(v, _mm_set1_ps(0.5f)));
}

void ConvertXyuvFloatPictureSimd(const void* src, uint16_t* dst, uint32_t is1080, uint32_t wide, uint32_t pad1088,
                                 uint8_t* scratch) {
  if (scratch == nullptr) return;  // no line buffer: the destination is left as it is
  const RgbRaster r = DeriveRgbRaster(is1080, wide, pad1088);
  const RgbScratch lines = LayOutScratch(scratch, r.width);
  const size_t pitch = 16 * size_t(r.width) + 32;  // 32 skipped bytes per row
  const uint8_t* picture = static_cast<const uint8_t*>(src);
  WalkRgbRows(dst, r, false, 0, lines, 4, 1019, [&](int s, uint16_t* y) {
    const uint8_t* p = picture + pitch * s;
    __m128i high = _mm_set1_epi16(-32768), low = _mm_set1_epi16(32767);
    for (int x = 0; x < r.width; x += 8, p += 128) {
      // Two pixels a vector: X Y' Cb Cr X Y' Cb Cr.
      __m128i u[4];
      for (int n = 0; n < 4; ++n) u[n] = _mm_packs_epi32(ScalePixel(p + 32 * n), ScalePixel(p + 32 * n + 16));
      const __m128i xcb0 = EvenWords(u[0], u[1]), ycr0 = OddWords(u[0], u[1]);
      const __m128i xcb1 = EvenWords(u[2], u[3]), ycr1 = OddWords(u[2], u[3]);
      const __m128i luma = _mm_adds_epi16(EvenWords(ycr0, ycr1), _mm_set1_epi16(64));
      Stream(y + x, Clamp16(luma, 4, 1019));
      const __m128i cb = OddWords(xcb0, xcb1), cr = OddWords(ycr0, ycr1);
      _mm_store_si128(reinterpret_cast<__m128i*>(lines.cb + x), cb);
      _mm_store_si128(reinterpret_cast<__m128i*>(lines.cr + x), cr);
      high = _mm_max_epi16(high, _mm_max_epi16(cb, cr));
      low = _mm_min_epi16(low, _mm_min_epi16(cb, cr));
    }
    // Rows whose chroma values stay below about 16 in magnitude fold.
    const __m128i outside =
        _mm_or_si128(_mm_cmpgt_epi16(high, _mm_set1_epi16(16383)), _mm_cmplt_epi16(low, _mm_set1_epi16(-16384)));
    return _mm_movemask_epi8(outside) == 0;
  });
}

}  // namespace

void ConvertXyuvFloatFrame_Sse2(const void* src, uint16_t* dst, uint32_t is1080, uint32_t wide, uint32_t pad1088,
                                uint8_t* scratch) {
  ConvertXyuvFloatPictureSimd(src, dst, is1080, wide, pad1088, scratch);
}

void ConvertXyuvFloatFrame_Ssse3(const void* src, uint16_t* dst, uint32_t is1080, uint32_t wide, uint32_t pad1088,
                                 uint8_t* scratch) {
  ConvertXyuvFloatPictureSimd(src, dst, is1080, wide, pad1088, scratch);
}

}  // namespace sorvel
