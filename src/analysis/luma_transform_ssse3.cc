// SSSE3 member of the luma analysis transform and activity classes.
#include <tmmintrin.h>

#include "analysis/analysis_transforms.h"
#include "analysis/luma_walsh_simd.h"

namespace sorvel {
namespace {

struct Ssse3 {
  static __m128i Abs16(__m128i v) { return _mm_abs_epi16(v); }
};

}  // namespace

int32_t AnalyseLumaMacroblock_Ssse3(const uint8_t* luma, int32_t* detailClass, int32_t* spreadClass,
                                    LumaHadamardBlock out[4]) {
  AnalyseLumaBlocks<Ssse3>(luma, ANALYSIS_LUMA_STRIDE, detailClass, spreadClass, out[0]);
  return 0;
}

}  // namespace sorvel
