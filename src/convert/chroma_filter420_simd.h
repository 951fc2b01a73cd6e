// Vector body of the 4:2:0 chroma filters (chroma_filter420.h), shared by
// the _sse2 and _ssse3 files, which differ only in Ops (convert_simd_ops.h).
// Row by row over the whole plane width, eight columns a vector: for each
// vector every input row is loaded before its two (fields) or one (frame)
// outputs are stored, so in place is safe as it is for the portable order.
// Inputs 0..1023: the weighted sums (weights sum to 16) fit int16 before the
// centring by 16 x 512, and F never needs its 0..1023 clip.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

namespace sorvel {
namespace {

inline __m128i LoadRow8(const uint16_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }
inline void StoreRow8(uint16_t* p, __m128i v) { _mm_store_si128(reinterpret_cast<__m128i*>(p), v); }

// x = sum of weights x samples - 8192 (-8192..8176) ->
// 512 + sign(x) ((|x| + 7) >> 4).
template <class Ops>
inline __m128i RoundSixteenth(__m128i weighted) {
  const __m128i x = _mm_sub_epi16(weighted, _mm_set1_epi16(8192));
  const __m128i m = _mm_srli_epi16(_mm_add_epi16(Ops::Abs16(x), _mm_set1_epi16(7)), 4);
  return _mm_add_epi16(Ops::WithSignOf16(m, x), _mm_set1_epi16(512));
}

inline __m128i Times3(__m128i v) { return _mm_add_epi16(v, _mm_slli_epi16(v, 1)); }
inline __m128i Times5(__m128i v) { return _mm_add_epi16(v, _mm_slli_epi16(v, 2)); }
inline __m128i Times7(__m128i v) { return _mm_sub_epi16(_mm_slli_epi16(v, 3), v); }

// One plane of 1080 rows: output row 2i from top-field rows, 2i + 1 from
// bottom-field rows (field row j is frame row 2j or 2j + 1, clamped to 0..539).
template <class Ops>
void FilterFieldsPlaneSimd(const uint16_t* in, uint16_t* out, int32_t cw) {
  const size_t stride = size_t(cw);
  for (int32_t i = 0; i < 270; ++i) {
    const uint16_t* t[4];
    for (int32_t k = 0; k < 4; ++k) {
      int32_t j = 2 * i - 1 + k;
      j = j < 0 ? 0 : (j > 539 ? 539 : j);
      t[k] = in + size_t(2 * j) * stride;
    }
    uint16_t* top = out + size_t(2 * i) * stride;
    uint16_t* bottom = top + stride;
    for (size_t x = 0; x < stride; x += 8) {
      const __m128i t0 = LoadRow8(t[0] + x), t1 = LoadRow8(t[1] + x), t2 = LoadRow8(t[2] + x), t3 = LoadRow8(t[3] + x);
      const __m128i b0 = LoadRow8(t[0] + stride + x), b1 = LoadRow8(t[1] + stride + x);
      const __m128i b2 = LoadRow8(t[2] + stride + x), b3 = LoadRow8(t[3] + stride + x);
      const __m128i sumTop = _mm_add_epi16(_mm_add_epi16(Times3(t0), Times7(t1)), _mm_add_epi16(Times5(t2), t3));
      const __m128i sumBottom = _mm_add_epi16(_mm_add_epi16(b0, Times5(b1)), _mm_add_epi16(Times7(b2), Times3(b3)));
      StoreRow8(top + x, RoundSixteenth<Ops>(sumTop));
      StoreRow8(bottom + x, RoundSixteenth<Ops>(sumBottom));
    }
  }
}

// One plane of 720 rows: output row k = F(2R(2k-1) + 6R(2k) + 6R(2k+1) + 2R(2k+2)).
template <class Ops>
void FilterFramePlaneSimd(const uint16_t* in, uint16_t* out, int32_t cw) {
  const size_t stride = size_t(cw);
  for (int32_t k = 0; k < 360; ++k) {
    const uint16_t* r[4];
    for (int32_t n = 0; n < 4; ++n) {
      int32_t j = 2 * k - 1 + n;
      j = j < 0 ? 0 : (j > 719 ? 719 : j);
      r[n] = in + size_t(j) * stride;
    }
    uint16_t* o = out + size_t(k) * stride;
    for (size_t x = 0; x < stride; x += 8) {
      const __m128i outer = _mm_add_epi16(LoadRow8(r[0] + x), LoadRow8(r[3] + x));
      const __m128i inner = _mm_add_epi16(LoadRow8(r[1] + x), LoadRow8(r[2] + x));
      // 2 outer + 6 inner = 2 (outer + inner) + 4 inner
      const __m128i sum = _mm_add_epi16(_mm_slli_epi16(_mm_add_epi16(outer, inner), 1), _mm_slli_epi16(inner, 2));
      StoreRow8(o + x, RoundSixteenth<Ops>(sum));
    }
  }
}

template <class Ops>
void DownsampleChromaFieldsSimd(uint16_t* chroma, int32_t width) {
  const int32_t cw = width / 2;
  const size_t plane = size_t(cw) * 1080;
  FilterFieldsPlaneSimd<Ops>(chroma, chroma, cw);
  // Cr output goes over the second half of the Cb input, read by now.
  FilterFieldsPlaneSimd<Ops>(chroma + plane, chroma + plane / 2, cw);
}

template <class Ops>
void DownsampleChromaFrameSimd(uint16_t* chroma, int32_t width) {
  const int32_t cw = width / 2;
  const size_t plane = size_t(cw) * 720;
  FilterFramePlaneSimd<Ops>(chroma, chroma, cw);
  FilterFramePlaneSimd<Ops>(chroma + plane, chroma + plane / 2, cw);
}

}  // namespace
}  // namespace sorvel
