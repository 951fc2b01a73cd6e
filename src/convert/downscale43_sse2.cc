// SSE2 build of the 3/4 down-scaler: partial sums added by unpacking, chroma
// rounded with compare-and-negate.
#include <emmintrin.h>

#include "convert/convert_simd_ops.h"
#include "convert/downscale43.h"
#include "convert/downscale43_simd.h"

namespace sorvel {

void DownscalePictureWidth_Sse2(const uint16_t* source, uint16_t* destination, int32_t is1080) {
  DownscalePictureWidthSimd<Sse2Ops>(source, destination, is1080);
}

}  // namespace sorvel
