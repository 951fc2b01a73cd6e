// AnalyseChromaMacroblock with SSSE3: the horizontal butterfly runs on the
// bytes (pmaddubsw pairs, then phaddw / phsubw), two rows per vector; the
// vertical butterfly follows across vectors. 16-bit lanes throughout (sums
// before halving within -4080..4080).
#include <tmmintrin.h>

#include "analysis/analysis_chroma_simd.h"

namespace sorvel {
namespace {

// Two source rows of 8 bytes (A then B) into their horizontal transforms:
// a = row A's left-block v = 0..3, then its right-block v = 0..3; b likewise.
inline void TransformRowPair(__m128i rows, __m128i& a, __m128i& b) {
  const __m128i sum = _mm_maddubs_epi16(rows, _mm_set1_epi8(1));            // x0 + x1, x2 + x3, ...
  const __m128i diff = _mm_maddubs_epi16(rows, _mm_set1_epi16(0xFF01));     // x0 - x1, x2 - x3, ...
  // v0 and v3 of A-left, A-right, B-left, B-right; then v1 and v2 likewise.
  const __m128i v03 = _mm_hadd_epi16(sum, diff);
  const __m128i v12 = _mm_hsub_epi16(sum, diff);
  const __m128i v01 = _mm_unpacklo_epi16(v03, v12);  // (v0, v1) of AL, AR, BL, BR
  const __m128i v23 = _mm_unpackhi_epi16(v12, v03);  // (v2, v3) of AL, AR, BL, BR
  a = _mm_unpacklo_epi32(v01, v23);
  b = _mm_unpackhi_epi32(v01, v23);
}

inline __m128i TransformStrip(const uint8_t* src, int16_t* dst) {
  __m128i x0, x1, x2, x3;
  TransformRowPair(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src)), x0, x1);
  TransformRowPair(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16)), x2, x3);
  Hadamard4(x0, x1, x2, x3);  // rows -> u
  return StoreHalvedStrip(x0, x1, x2, x3, dst);
}

}  // namespace

int32_t AnalyseChromaMacroblock_Ssse3(const uint8_t* src, int16_t* out, int32_t is422) {
  return AnalyseChromaStrips<TransformStrip>(src, out, is422);
}

}  // namespace sorvel
