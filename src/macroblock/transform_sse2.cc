// SSE2 build of the transform and quantisation kernels (transform_simd.h).
#include "macroblock/simd_ops_sse2.h"
#include "macroblock/transform_simd.h"

namespace sorvel {

SORVEL_DEFINE_TRANSFORM_MEMBERS(Sse2)

}  // namespace sorvel
