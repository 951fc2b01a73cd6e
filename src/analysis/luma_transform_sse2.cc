// SSE2 member of the luma analysis transform and activity classes.
#include <emmintrin.h>

#include "analysis/analysis_transforms.h"
#include "analysis/luma_walsh_simd.h"

namespace sorvel {
namespace {

struct Sse2 {
  static __m128i Abs16(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }
};

}  // namespace

int32_t AnalyseLumaMacroblock_Sse2(const uint8_t* luma, int32_t* detailClass, int32_t* spreadClass,
                                   LumaHadamardBlock out[4]) {
  AnalyseLumaBlocks<Sse2>(luma, ANALYSIS_LUMA_STRIDE, detailClass, spreadClass, out[0]);
  return 0;
}

}  // namespace sorvel
