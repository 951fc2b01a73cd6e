// SSE2 build of the 4:2:0 chroma recovery tests: compare-and-negate signs.
#include <emmintrin.h>

#include "convert/chroma_recovery420.h"
#include "convert/chroma_recovery420_simd.h"
#include "convert/convert_simd_ops.h"

namespace sorvel {

int32_t TryRecover420ChromaFields_Sse2(const uint16_t* chroma, uint16_t* scratch, int32_t width) {
  return TryRecoverFieldsSimd<Sse2Ops>(chroma, scratch, width);
}
int32_t TryRecover420ChromaFrame_Sse2(const uint16_t* chroma, uint16_t* scratch, int32_t width) {
  return TryRecoverFrameSimd<Sse2Ops>(chroma, scratch, width);
}

}  // namespace sorvel
