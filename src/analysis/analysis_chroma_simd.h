// Shared part of the SSE2 and SSSE3 AnalyseChromaMacroblock builds, which
// differ only in how a strip's rows are transformed. Everything here is in an
// anonymous namespace, so each instruction-set file compiles its own copy;
// only SSE2 intrinsics appear below.
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "analysis/analysis_transforms.h"

namespace sorvel {
namespace {

// Sequency-ordered 4-point Hadamard across four vectors, lane by lane.
inline void Hadamard4(__m128i& x0, __m128i& x1, __m128i& x2, __m128i& x3) {
  const __m128i a = _mm_add_epi16(x0, x1);
  const __m128i b = _mm_add_epi16(x2, x3);
  const __m128i c = _mm_sub_epi16(x0, x1);
  const __m128i d = _mm_sub_epi16(x2, x3);
  x0 = _mm_add_epi16(a, b);
  x1 = _mm_sub_epi16(a, b);
  x2 = _mm_sub_epi16(c, d);
  x3 = _mm_add_epi16(c, d);
}

// Halves a strip's four coefficient rows into dst (32 coefficients) and
// returns row u = 0, whose lanes 0 and 4 are the two blocks' DC.
inline __m128i StoreHalvedStrip(__m128i x0, __m128i x1, __m128i x2, __m128i x3, int16_t* dst) {
  x0 = _mm_srai_epi16(x0, 1);
  __m128i* out = reinterpret_cast<__m128i*>(dst);
  _mm_storeu_si128(out + 0, x0);
  _mm_storeu_si128(out + 1, _mm_srai_epi16(x1, 1));
  _mm_storeu_si128(out + 2, _mm_srai_epi16(x2, 1));
  _mm_storeu_si128(out + 3, _mm_srai_epi16(x3, 1));
  return x0;
}

// The larger of lanes 0 and 4 (the strip DCs, 0..2040).
inline int32_t LargestDc(__m128i row0) {
  return _mm_extract_epi16(_mm_max_epi16(row0, _mm_srli_si128(row0, 8)), 0);
}

// The whole kernel from the file's strip transform (rows of 8 bytes in, 32
// halved coefficients out, row u = 0 returned).
template <__m128i (*TransformStrip)(const uint8_t*, int16_t*)>
inline int32_t AnalyseChromaStrips(const uint8_t* src, int16_t* out, int32_t is422) {
  const int strips = is422 ? 4 : 2;
  __m128i dcCb = _mm_setzero_si128(), dcCr = _mm_setzero_si128();
  for (int s = 0; s < strips; ++s) dcCb = _mm_max_epi16(dcCb, TransformStrip(src + 32 * s, out + 32 * s));
  for (int s = strips; s < 2 * strips; ++s) dcCr = _mm_max_epi16(dcCr, TransformStrip(src + 32 * s, out + 32 * s));
  return ChromaSaturationClass(LargestDc(dcCb), LargestDc(dcCr));
}

}  // namespace
}  // namespace sorvel
