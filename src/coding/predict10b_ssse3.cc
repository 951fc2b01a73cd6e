// SSSE3 build of the 10-bit predictors and of PredictLumaBlock8x8
// (predict10b_simd.h): palignr for the diagonal rows, pshufb reversal.
#include "transform/simd_ops_ssse3.h"
#include "coding/predict10b_simd.h"

namespace sorvel {

SORVEL_DEFINE_PREDICT10B_MEMBERS(Ssse3)

}  // namespace sorvel
