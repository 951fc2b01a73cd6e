// Chroma mode-cost kernels, SSSE3 (pabsw) build.
#include <tmmintrin.h>

#include "analysis/chroma_cost.h"
#include "analysis/chroma_cost_simd.h"

namespace sorvel {
namespace {

struct Isa {
  // The subtraction stays in 16 bits, which is exact because |C - P| <= 2047.
  static __m128i AbsDiff(__m128i a, __m128i b) { return _mm_abs_epi16(_mm_sub_epi16(a, b)); }
  static __m128i Abs(__m128i a) { return _mm_abs_epi16(a); }
};

}  // namespace

// heightC / 4 is the strip count per component: 8 gives 2 and 16 gives 4, so Cr coefficients start
// at hadamard + 64 or + 128.
#define SORVEL_SCORE_CHROMA(suffix, mode, heightC)                                                   \
  int32_t ScoreChroma##suffix##_Ssse3(const int16_t* hadamard, const uint8_t* cb, const uint8_t* cr) { \
    return ScoreChromaSimd<Isa, ChromaCostMode::mode, heightC / 4>(hadamard, cb, cr);             \
  }

SORVEL_CHROMA_ANALYSIS_KERNELS(SORVEL_SCORE_CHROMA)

#undef SORVEL_SCORE_CHROMA

}  // namespace sorvel
