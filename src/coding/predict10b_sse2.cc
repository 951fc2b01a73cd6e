// SSE2 build of the 10-bit predictors and of PredictLumaBlock8x8
// (predict10b_simd.h).
#include "transform/simd_ops_sse2.h"
#include "coding/predict10b_simd.h"

namespace sorvel {

SORVEL_DEFINE_PREDICT10B_MEMBERS(Sse2)

}  // namespace sorvel
