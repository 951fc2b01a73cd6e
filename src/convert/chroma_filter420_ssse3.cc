// SSSE3 build of the 4:2:0 chroma filters: absolute value and sign transfer in the rounding.
#include <tmmintrin.h>

#include "convert/chroma_filter420.h"
#include "convert/chroma_filter420_simd.h"
#include "convert/convert_simd_ops.h"

namespace sorvel {

void DownsampleChromaFields_Ssse3(uint16_t* chroma, int32_t width) {
  DownsampleChromaFieldsSimd<Ssse3Ops>(chroma, width);
}
void DownsampleChromaFrame_Ssse3(uint16_t* chroma, int32_t width) {
  DownsampleChromaFrameSimd<Ssse3Ops>(chroma, width);
}

}  // namespace sorvel
