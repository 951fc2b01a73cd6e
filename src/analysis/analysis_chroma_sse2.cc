// AnalyseChromaMacroblock with SSE2: per strip of four rows, a vertical
// butterfly over the rows, a 4x4 transpose in each half, the horizontal
// butterfly across vectors and the transpose back. 16-bit lanes throughout
// (sums before halving within -4080..4080).
#include <emmintrin.h>

#include "analysis/analysis_chroma_simd.h"

namespace sorvel {
namespace {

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
  return StoreHalvedStrip(x0, x1, x2, x3, dst);
}

}  // namespace

int32_t AnalyseChromaMacroblock_Sse2(const uint8_t* src, int16_t* out, int32_t is422) {
  return AnalyseChromaStrips<TransformStrip>(src, out, is422);
}

}  // namespace sorvel
