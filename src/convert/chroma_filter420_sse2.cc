// SSE2 build of the 4:2:0 chroma filters: compare-and-negate rounding.
#include <emmintrin.h>

#include "convert/chroma_filter420.h"
#include "convert/chroma_filter420_simd.h"
#include "convert/convert_simd_ops.h"

namespace sorvel {

void DownsampleChromaFields_Sse2(uint16_t* chroma, int32_t width) {
  DownsampleChromaFieldsSimd<Sse2Ops>(chroma, width);
}
void DownsampleChromaFrame_Sse2(uint16_t* chroma, int32_t width) { DownsampleChromaFrameSimd<Sse2Ops>(chroma, width); }

}  // namespace sorvel
