// The vector members of the R'G'B' converters: each encoding decodes eight
// pixels (sixteen for the two-plane encoding) into the lane pairs of
// storage positions (0, 2) and (1, 3) that the matrix of rgb_simd.h takes.
// The _Ssse3 names serve the same code (rgb_converters.h).
#include <emmintrin.h>

#include "convert/rgb/rgb_converters.h"
#include "convert/rgb/rgb_pipeline.h"
#include "convert/rgb/rgb_simd.h"
#include "convert/rgb/rgb_sources.h"

namespace sorvel {
namespace {

// Lane pairs of pixels 0..3 (a) and 4..7 (b) of a step.
struct EightPixels {
  __m128i a02, a13, b02, b13;
};

// Four pixels of four bytes: each 16-bit lane holds positions (0, 1) or
// (2, 3); 4 x the low byte and 4 x the high byte.
inline void SplitBytes(__m128i v, __m128i* p02, __m128i* p13) {
  const __m128i mask = _mm_set1_epi16(0x3FC);
  *p02 = _mm_and_si128(_mm_slli_epi16(v, 2), mask);
  *p13 = _mm_and_si128(_mm_srli_epi16(v, 6), mask);
}

struct Vector8 {
  static constexpr int kBytesPerPixel = 4;
  static EightPixels Decode(const uint8_t* p) {
    EightPixels e;
    SplitBytes(LoadU(p), &e.a02, &e.a13);
    SplitBytes(LoadU(p + 16), &e.b02, &e.b13);
    return e;
  }
};

// Four words a pixel, already on the 10-bit scale and not negative (0..1023).
inline EightPixels SplitWords(__m128i v0, __m128i v1, __m128i v2, __m128i v3) {
  const __m128i low = _mm_set1_epi32(0xFFFF);
  return {_mm_packs_epi32(_mm_and_si128(v0, low), _mm_and_si128(v1, low)),
          _mm_packs_epi32(_mm_srli_epi32(v0, 16), _mm_srli_epi32(v1, 16)),
          _mm_packs_epi32(_mm_and_si128(v2, low), _mm_and_si128(v3, low)),
          _mm_packs_epi32(_mm_srli_epi32(v2, 16), _mm_srli_epi32(v3, 16))};
}

// 16 and 16U: the top ten bits of each word.
struct Vector16 {
  static constexpr int kBytesPerPixel = 8;
  static EightPixels Decode(const uint8_t* p) {
    return SplitWords(_mm_srli_epi16(LoadU(p), 6), _mm_srli_epi16(LoadU(p + 16), 6), _mm_srli_epi16(LoadU(p + 32), 6),
                      _mm_srli_epi16(LoadU(p + 48), 6));
  }
};

// (219 v + 262176) >> 12 of the signed words (-1688..1815), formed in 32-bit
// lanes by multiply-adds that weight the other word of the lane 0.
struct Vector16Fixed {
  static constexpr int kBytesPerPixel = 8;
  static __m128i DecodeLanes(__m128i v, __m128i weight) {
    return _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(v, weight), _mm_set1_epi32(262176)), 12);
  }
  static EightPixels Decode(const uint8_t* p) {
    const __m128i even = PairOf(219, 0), odd = PairOf(0, 219);
    const __m128i v0 = LoadU(p), v1 = LoadU(p + 16), v2 = LoadU(p + 32), v3 = LoadU(p + 48);
    return {_mm_packs_epi32(DecodeLanes(v0, even), DecodeLanes(v1, even)),
            _mm_packs_epi32(DecodeLanes(v0, odd), DecodeLanes(v1, odd)),
            _mm_packs_epi32(DecodeLanes(v2, even), DecodeLanes(v3, even)),
            _mm_packs_epi32(DecodeLanes(v2, odd), DecodeLanes(v3, odd))};
  }
};

// Binary32 x 1023, + 0.5, truncated (NaN and values outside int32 give
// INT32_MIN), saturated to int16, then limited to 0..1023 like the portable
// decoding.
struct VectorFloat {
  static constexpr int kBytesPerPixel = 16;
  static __m128i ScalePixel(const uint8_t* p) {
    const __m128 v = _mm_mul_ps(_mm_castsi128_ps(LoadU(p)), _mm_set1_ps(1023.0f));
    return _mm_cvttps_epi32(_mm_add_ps(v, _mm_set1_ps(0.5f)));
  }
  static __m128i TwoPixels(const uint8_t* p) {
    return Clamp16(_mm_packs_epi32(ScalePixel(p), ScalePixel(p + 16)), 0, 1023);
  }
  static EightPixels Decode(const uint8_t* p) {
    return SplitWords(TwoPixels(p), TwoPixels(p + 32), TwoPixels(p + 64), TwoPixels(p + 96));
  }
};

template <class Decoder, class Order>
void ConvertPitched(const void* src, uint16_t* dst, uint32_t is1080, uint32_t wide, uint32_t pad1088, bool fields,
                    uint32_t bottomFieldFirst, uint8_t* scratch) {
  if (scratch == nullptr) return;  // no line buffer: the destination is left as it is
  const RgbRaster r = DeriveRgbRaster(is1080, wide, pad1088);
  const RgbScratch lines = LayOutScratch(scratch, r.width);
  const MatrixWeights weights = WeightsFor<Order>();
  const uint8_t* picture = static_cast<const uint8_t*>(src);
  const size_t pitch = size_t(Decoder::kBytesPerPixel) * r.width;
  WalkRgbRows(dst, r, fields, bottomFieldFirst, lines, 0, 1023, [&](int s, uint16_t* y) {
    const uint8_t* p = picture + pitch * s;
    for (int x = 0; x < r.width; x += 8, p += 8 * Decoder::kBytesPerPixel) {
      const EightPixels e = Decoder::Decode(p);
      MatrixEight<Order>(e.a02, e.a13, e.b02, e.b13, weights, y + x, lines.cb + x, lines.cr + x);
    }
    return true;  // matrix outputs: 4..1019
  });
}

// Two planes: 16 pixels a step, the 2-bit fields of positions 0..3 isolated
// with 32-bit shifts and a 0x03 mask in every byte, paired as (0, 2) and
// (1, 3) and added to 4 x the bytes.
template <class Order>
void ConvertSplit(const void* src, uint16_t* dst, uint32_t is1080, uint32_t wide, uint32_t pad1088, bool fields,
                  uint32_t bottomFieldFirst, uint8_t* scratch) {
  if (scratch == nullptr) return;
  const RgbRaster r = DeriveRgbRaster(is1080, wide, pad1088);
  const RgbScratch lines = LayOutScratch(scratch, r.width);
  const MatrixWeights weights = WeightsFor<Order>();
  const uint8_t* picture = static_cast<const uint8_t*>(src);
  const __m128i three = _mm_set1_epi8(3), zero = _mm_setzero_si128();
  WalkRgbRows(dst, r, fields, bottomFieldFirst, lines, 0, 1023, [&](int s, uint16_t* y) {
    const Source10Split::Row row = Source10Split::PrepareRow(picture, r, fields, s, nullptr);
    for (int x = 0; x < r.width; x += 16) {
      const __m128i e = LoadU(row.ext + x);
      const __m128i f0 = _mm_and_si128(_mm_srli_epi32(e, 6), three), f1 = _mm_and_si128(_mm_srli_epi32(e, 4), three);
      const __m128i f2 = _mm_and_si128(_mm_srli_epi32(e, 2), three), f3 = _mm_and_si128(e, three);
      const __m128i f02lo = _mm_unpacklo_epi8(f0, f2), f02hi = _mm_unpackhi_epi8(f0, f2);
      const __m128i f13lo = _mm_unpacklo_epi8(f1, f3), f13hi = _mm_unpackhi_epi8(f1, f3);
      // Fields of pixels 4q..4q+3 as 16-bit lane pairs.
      const __m128i e02[4] = {_mm_unpacklo_epi8(f02lo, zero), _mm_unpackhi_epi8(f02lo, zero),
                              _mm_unpacklo_epi8(f02hi, zero), _mm_unpackhi_epi8(f02hi, zero)};
      const __m128i e13[4] = {_mm_unpacklo_epi8(f13lo, zero), _mm_unpackhi_epi8(f13lo, zero),
                              _mm_unpacklo_epi8(f13hi, zero), _mm_unpackhi_epi8(f13hi, zero)};
      __m128i p02[4], p13[4];
      for (int q = 0; q < 4; ++q) {
        SplitBytes(LoadU(row.samples + 4 * x + 16 * q), &p02[q], &p13[q]);
        p02[q] = _mm_add_epi16(p02[q], e02[q]);
        p13[q] = _mm_add_epi16(p13[q], e13[q]);
      }
      MatrixEight<Order>(p02[0], p13[0], p02[1], p13[1], weights, y + x, lines.cb + x, lines.cr + x);
      MatrixEight<Order>(p02[2], p13[2], p02[3], p13[3], weights, y + x + 8, lines.cb + x + 8, lines.cr + x + 8);
    }
    return true;
  });
}

// [a b c 0 d e f 0] -> [a b c d e f 0 0] (16-bit lanes).
inline __m128i CompactTriples(__m128i v) {
  return _mm_or_si128(_mm_move_epi64(v), _mm_slli_si128(_mm_srli_si128(v, 8), 6));
}

// Eight words -> their 24 components in storage order (three vectors).
// Bits 30-31 never reach a lane.
inline void UnpackEightWords(const uint8_t* p, uint16_t* out) {
  const __m128i mask10 = _mm_set1_epi32(0x3FF), mask10High = _mm_set1_epi32(0x3FF0000);
  __m128i k[4];
  for (int h = 0; h < 2; ++h) {
    const __m128i v = LoadU(p + 16 * h);
    const __m128i ab = _mm_or_si128(_mm_and_si128(v, mask10), _mm_and_si128(_mm_slli_epi32(v, 6), mask10High));
    const __m128i c = _mm_and_si128(_mm_srli_epi32(v, 20), mask10);
    k[2 * h] = CompactTriples(_mm_unpacklo_epi32(ab, c));
    k[2 * h + 1] = CompactTriples(_mm_unpackhi_epi32(ab, c));
  }
  __m128i* o = reinterpret_cast<__m128i*>(out);
  _mm_store_si128(o, _mm_or_si128(k[0], _mm_slli_si128(k[1], 12)));
  _mm_store_si128(o + 1, _mm_or_si128(_mm_srli_si128(k[1], 4), _mm_slli_si128(k[2], 8)));
  _mm_store_si128(o + 2, _mm_or_si128(_mm_srli_si128(k[2], 8), _mm_slli_si128(k[3], 4)));
}

// Packed 10-bit: each row unpacked into the component line eight words at a
// time. At W = 1280 the last unit reads 20 bytes past word 1706 and fills 16
// slots past 4W; both stay inside the 6912-byte row and the line.
template <class Order>
void ConvertPacked(const void* src, uint16_t* dst, uint32_t is1080, uint32_t wide, uint32_t pad1088, bool fields,
                   uint32_t bottomFieldFirst, uint8_t* scratch) {
  if (scratch == nullptr) return;
  const RgbRaster r = DeriveRgbRaster(is1080, wide, pad1088);
  const RgbScratch lines = LayOutScratch(scratch, r.width);
  const MatrixWeights weights = WeightsFor<Order>();
  const uint8_t* picture = static_cast<const uint8_t*>(src);
  const size_t pitch = Source10Packed::RowPitch(r.width);
  const int units = (4 * r.width + 23) / 24;
  WalkRgbRows(dst, r, fields, bottomFieldFirst, lines, 0, 1023, [&](int s, uint16_t* y) {
    const uint8_t* p = picture + pitch * s;
    for (int u = 0; u < units; ++u) UnpackEightWords(p + 32 * u, lines.components + 24 * u);
    const uint16_t* c = lines.components;
    for (int x = 0; x < r.width; x += 8, c += 32) {
      const __m128i* v = reinterpret_cast<const __m128i*>(c);
      const EightPixels e =
          SplitWords(_mm_load_si128(v), _mm_load_si128(v + 1), _mm_load_si128(v + 2), _mm_load_si128(v + 3));
      MatrixEight<Order>(e.a02, e.a13, e.b02, e.b13, weights, y + x, lines.cb + x, lines.cr + x);
    }
    return true;  // matrix outputs: 4..1019
  });
}

}  // namespace

#define SORVEL_DEFINE_RGB_VECTOR_MEMBERS(order, encoding, convert, ...)                                        \
  void Convert##order##encoding##Frame_Sse2(const void* src, uint16_t* dst, uint32_t is1080, uint32_t wide,    \
                                            uint32_t pad1088, uint8_t* scratch) {                              \
    convert<__VA_ARGS__>(src, dst, is1080, wide, pad1088, false, 0, scratch);                                  \
  }                                                                                                            \
  void Convert##order##encoding##Fields_Sse2(const void* src, uint16_t* dst, uint32_t is1080, uint32_t wide,   \
                                             uint32_t pad1088, uint32_t bottomFieldFirst, uint8_t* scratch) {  \
    convert<__VA_ARGS__>(src, dst, is1080, wide, pad1088, true, bottomFieldFirst, scratch);                    \
  }                                                                                                            \
  void Convert##order##encoding##Frame_Ssse3(const void* src, uint16_t* dst, uint32_t is1080, uint32_t wide,   \
                                             uint32_t pad1088, uint8_t* scratch) {                             \
    convert<__VA_ARGS__>(src, dst, is1080, wide, pad1088, false, 0, scratch);                                  \
  }                                                                                                            \
  void Convert##order##encoding##Fields_Ssse3(const void* src, uint16_t* dst, uint32_t is1080, uint32_t wide,  \
                                              uint32_t pad1088, uint32_t bottomFieldFirst, uint8_t* scratch) { \
    convert<__VA_ARGS__>(src, dst, is1080, wide, pad1088, true, bottomFieldFirst, scratch);                    \
  }

SORVEL_DEFINE_RGB_VECTOR_MEMBERS(Bgrx, 8, ConvertPitched, Vector8, OrderBgrx)
SORVEL_DEFINE_RGB_VECTOR_MEMBERS(Bgrx, 16, ConvertPitched, Vector16, OrderBgrx)
SORVEL_DEFINE_RGB_VECTOR_MEMBERS(Bgrx, 16Fixed, ConvertPitched, Vector16Fixed, OrderBgrx)
SORVEL_DEFINE_RGB_VECTOR_MEMBERS(Bgrx, 16U, ConvertPitched, Vector16, OrderBgrx)
SORVEL_DEFINE_RGB_VECTOR_MEMBERS(Bgrx, Float, ConvertPitched, VectorFloat, OrderBgrx)
SORVEL_DEFINE_RGB_VECTOR_MEMBERS(Bgrx, 10Split, ConvertSplit, OrderBgrx)
SORVEL_DEFINE_RGB_VECTOR_MEMBERS(Bgrx, 10Packed, ConvertPacked, OrderBgrx)
SORVEL_DEFINE_RGB_VECTOR_MEMBERS(Xrgb, 8, ConvertPitched, Vector8, OrderXrgb)
SORVEL_DEFINE_RGB_VECTOR_MEMBERS(Xrgb, 16, ConvertPitched, Vector16, OrderXrgb)
SORVEL_DEFINE_RGB_VECTOR_MEMBERS(Xrgb, 16Fixed, ConvertPitched, Vector16Fixed, OrderXrgb)
SORVEL_DEFINE_RGB_VECTOR_MEMBERS(Xrgb, 16U, ConvertPitched, Vector16, OrderXrgb)
SORVEL_DEFINE_RGB_VECTOR_MEMBERS(Xrgb, Float, ConvertPitched, VectorFloat, OrderXrgb)
SORVEL_DEFINE_RGB_VECTOR_MEMBERS(Xrgb, 10Split, ConvertSplit, OrderXrgb)
SORVEL_DEFINE_RGB_VECTOR_MEMBERS(Xrgb, 10Packed, ConvertPacked, OrderXrgb)

#undef SORVEL_DEFINE_RGB_VECTOR_MEMBERS

}  // namespace sorvel
