// Chroma mode-cost kernels, SSSE3 (pabsw) build.
#include <tmmintrin.h>

#include "macroblock/chroma_cost.h"
#include "macroblock/chroma_cost_simd.h"

namespace sorvel {
namespace {

struct Isa {
  static __m128i AbsDiff(__m128i a, __m128i b) { return _mm_abs_epi16(_mm_sub_epi16(a, b)); }
  static __m128i Abs(__m128i a) { return _mm_abs_epi16(a); }
};

}  // namespace

SORVEL_DEFINE_SCORE_CHROMA_MEMBERS(_Ssse3)

}  // namespace sorvel
