// SSSE3 build of the 3/4 down-scaler: partial sums added horizontally, chroma
// rounded with absolute value and sign transfer.
#include <tmmintrin.h>

#include "convert/convert_simd_ops.h"
#include "convert/downscale43.h"
#include "convert/downscale43_simd.h"

namespace sorvel {

void DownscalePictureWidth_Ssse3(const uint16_t* source, uint16_t* destination, int32_t is1080) {
  DownscalePictureWidthSimd<Ssse3Ops>(source, destination, is1080);
}

}  // namespace sorvel
