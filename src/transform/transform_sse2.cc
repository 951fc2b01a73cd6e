// SSE2 build of the transform and quantisation kernels (transform_simd.h).
#include "transform/simd_ops_sse2.h"
#include "transform/transform_simd.h"

namespace sorvel {

SORVEL_DEFINE_TRANSFORM_MEMBERS(Sse2)

}  // namespace sorvel
