/*
 * Points the table's picture-conversion entry at the driver build matching the requested kernel
 * set.
 */
#include "convert/convert_driver.h"
#include "state/kernel_table.h"

namespace sorvel {

void FillConvertKernels(KernelTable* t, KernelSet set) {
  // There is no default: any other value leaves the entry as it was.
  switch (set) {
    case KERNELS_PORTABLE: t->convertInputPicture = ConvertInputPicture; break;
    case KERNELS_SSE2: t->convertInputPicture = ConvertInputPicture_Sse2; break;
    case KERNELS_SSSE3: t->convertInputPicture = ConvertInputPicture_Ssse3; break;
  }
}

}  // namespace sorvel
