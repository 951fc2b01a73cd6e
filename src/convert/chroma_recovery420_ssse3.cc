// SSSE3 build of the 4:2:0 chroma recovery tests: absolute value and sign transfer.
#include <tmmintrin.h>

#include "convert/chroma_recovery420.h"
#include "convert/chroma_recovery420_simd.h"
#include "convert/convert_simd_ops.h"

namespace sorvel {

int32_t TryRecover420ChromaFields_Ssse3(const uint16_t* chroma, uint16_t* scratch, int32_t width) {
  return TryRecoverFieldsSimd<Ssse3Ops>(chroma, scratch, width);
}
int32_t TryRecover420ChromaFrame_Ssse3(const uint16_t* chroma, uint16_t* scratch, int32_t width) {
  return TryRecoverFrameSimd<Ssse3Ops>(chroma, scratch, width);
}

}  // namespace sorvel
