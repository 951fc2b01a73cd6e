// SSSE3 build of the transform and quantisation kernels (transform_simd.h):
// pabs and psign in the quantisers.
#include "transform/simd_ops_ssse3.h"
#include "transform/transform_simd.h"

namespace sorvel {

SORVEL_DEFINE_TRANSFORM_MEMBERS(Ssse3)

}  // namespace sorvel
