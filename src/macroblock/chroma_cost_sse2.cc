// Chroma mode-cost kernels, SSE2 build.
#include <emmintrin.h>

#include "macroblock/chroma_cost.h"
#include "macroblock/chroma_cost_simd.h"

namespace sorvel {
namespace {

// Builds absolute values and differences of signed 16-bit lanes from max, min and subtract, as
// SSE2 lacks pabsw; -32768 stays -32768.
struct Isa {
  static __m128i AbsDiff(__m128i a, __m128i b) { return _mm_sub_epi16(_mm_max_epi16(a, b), _mm_min_epi16(a, b)); }
  static __m128i Abs(__m128i a) { return _mm_max_epi16(a, _mm_sub_epi16(_mm_setzero_si128(), a)); }
};

}  // namespace

SORVEL_DEFINE_SCORE_CHROMA_MEMBERS(_Sse2)

}  // namespace sorvel
