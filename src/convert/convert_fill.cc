#include "convert/convert_driver.h"
#include "encoder/kernel_table.h"

namespace sorvel {

// The driver holds no SIMD of its own; the portable table uses the SSE2 build.
void FillConvertKernels(KernelTable* t, KernelSet set) {
  t->convertInputPicture = set == KERNELS_SSSE3 ? ConvertInputPicture_Ssse3 : ConvertInputPicture_Sse2;
}

}  // namespace sorvel
