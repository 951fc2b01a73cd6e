// AnalyseChromaMacroblock with SSE2: per strip of four rows, a vertical
// butterfly over the rows, a 4x4 transpose in each half, the horizontal
// butterfly across vectors and the transpose back. 16-bit lanes throughout
// (sums before halving within -4080..4080).
#include <emmintrin.h>

#include "macroblock/analysis_transforms.h"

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

// Transposes the left and the right 4x4 half of four rows of eight lanes:
// afterwards x_k holds column k of the left half, then column k of the right.
inline void TransposeHalves(__m128i& x0, __m128i& x1, __m128i& x2, __m128i& x3) {
  const __m128i t0 = _mm_unpacklo_epi16(x0, x1);
  const __m128i t1 = _mm_unpacklo_epi16(x2, x3);
  const __m128i t2 = _mm_unpackhi_epi16(x0, x1);
  const __m128i t3 = _mm_unpackhi_epi16(x2, x3);
  const __m128i left01 = _mm_unpacklo_epi32(t0, t1);
  const __m128i left23 = _mm_unpackhi_epi32(t0, t1);
  const __m128i right01 = _mm_unpacklo_epi32(t2, t3);
  const __m128i right23 = _mm_unpackhi_epi32(t2, t3);
  x0 = _mm_unpacklo_epi64(left01, right01);
  x1 = _mm_unpackhi_epi64(left01, right01);
  x2 = _mm_unpacklo_epi64(left23, right23);
  x3 = _mm_unpackhi_epi64(left23, right23);
}

// One strip (rows of 8 bytes) into its 32 halved coefficients; returns the
// coefficient row u = 0, whose lanes 0 and 4 are the two blocks' DC.
inline __m128i TransformStrip(const uint8_t* src, int16_t* dst) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i rows01 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
  const __m128i rows23 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16));
  __m128i x0 = _mm_unpacklo_epi8(rows01, zero);
  __m128i x1 = _mm_unpackhi_epi8(rows01, zero);
  __m128i x2 = _mm_unpacklo_epi8(rows23, zero);
  __m128i x3 = _mm_unpackhi_epi8(rows23, zero);
  Hadamard4(x0, x1, x2, x3);  // rows -> u
  TransposeHalves(x0, x1, x2, x3);
  Hadamard4(x0, x1, x2, x3);  // columns -> v
  TransposeHalves(x0, x1, x2, x3);
  x0 = _mm_srai_epi16(x0, 1);
  x1 = _mm_srai_epi16(x1, 1);
  x2 = _mm_srai_epi16(x2, 1);
  x3 = _mm_srai_epi16(x3, 1);
  __m128i* out = reinterpret_cast<__m128i*>(dst);
  _mm_storeu_si128(out + 0, x0);
  _mm_storeu_si128(out + 1, x1);
  _mm_storeu_si128(out + 2, x2);
  _mm_storeu_si128(out + 3, x3);
  return x0;
}

// The larger of lanes 0 and 4 (the strip DCs, 0..2040).
inline int32_t LargestDc(__m128i row0) {
  return _mm_extract_epi16(_mm_max_epi16(row0, _mm_srli_si128(row0, 8)), 0);
}

}  // namespace

int32_t AnalyseChromaMacroblock_Sse2(const uint8_t* src, int16_t* out, int32_t is422) {
  const int strips = is422 ? 4 : 2;
  __m128i dcCb = _mm_setzero_si128(), dcCr = _mm_setzero_si128();
  for (int s = 0; s < strips; ++s) dcCb = _mm_max_epi16(dcCb, TransformStrip(src + 32 * s, out + 32 * s));
  for (int s = strips; s < 2 * strips; ++s) dcCr = _mm_max_epi16(dcCr, TransformStrip(src + 32 * s, out + 32 * s));
  return ChromaSaturationClass(LargestDc(dcCb), LargestDc(dcCr));
}

}  // namespace sorvel
