// Instruction-set members of the 10-bit predictors. Until the SIMD builds
// exist (predict10b_sse2.cc, predict10b_ssse3.cc) both sets run the portable
// code, which they must match bit for bit.
#include "macroblock/predict10b.h"

namespace sorvel {

// Pastes an underscore and the instruction-set suffix onto a luma kernel name and defines that
// function as a direct call to the unsuffixed one. The call bypasses the kernel table, so it
// cannot loop back even when the table holds the suffixed member.
#define SORVEL_FORWARD_LUMA(name, isa) \
  void name##_##isa(uint16_t* dst, const uint16_t* ref) { name(dst, ref); }
// Chroma kernels take separate Cb and Cr references, hence a second macro; the 420 or 422 in the
// name already fixes the row count, so nothing else is passed.
#define SORVEL_FORWARD_CHROMA(name, isa) \
  void name##_##isa(uint16_t* dst, const uint16_t* cb, const uint16_t* cr) { name(dst, cb, cr); }

// Expands to the block predictor plus the luma and chroma kernels for one suffix. The block
// predictor forwards to the portable filter, but its final kernel still comes from
// fe->kernelTable, so the suffix alone does not decide which kernel runs. A kernel added to the
// declaration list in predict10b.h needs a matching line here, or a reference to its suffixed name
// fails to link. predict10b_simd.h has a macro of the same name with another body, so the two must
// not meet in one source file.
#define SORVEL_DEFINE_PREDICT10B_MEMBERS(isa)                                               \
  void PredictLumaBlock8x8_##isa(FrameEncoder* fe, uint16_t* blockOrigin, int32_t b,        \
                                 int32_t mode) {                                            \
    PredictLumaBlock8x8(fe, blockOrigin, b, mode);                                          \
  }                                                                                         \
  SORVEL_FORWARD_LUMA(PredictLuma10bVertical8x8, isa)                                       \
  SORVEL_FORWARD_LUMA(PredictLuma10bHorizontal8x8, isa)                                     \
  SORVEL_FORWARD_LUMA(PredictLuma10bDc8x8, isa)                                             \
  SORVEL_FORWARD_LUMA(PredictLuma10bDiagDownLeft8x8, isa)                                   \
  SORVEL_FORWARD_LUMA(PredictLuma10bDiagDownRight8x8, isa)                                  \
  SORVEL_FORWARD_LUMA(PredictLuma10bVerticalRight8x8, isa)                                  \
  SORVEL_FORWARD_LUMA(PredictLuma10bHorizontalDown8x8, isa)                                 \
  SORVEL_FORWARD_LUMA(PredictLuma10bVerticalLeft8x8, isa)                                   \
  SORVEL_FORWARD_LUMA(PredictLuma10bHorizontalUp8x8, isa)                                   \
  SORVEL_FORWARD_LUMA(PredictLuma10bDcTop8x8, isa)                                          \
  SORVEL_FORWARD_LUMA(PredictLuma10bDcLeft8x8, isa)                                         \
  SORVEL_FORWARD_LUMA(PredictLuma10bDcMid8x8, isa)                                          \
  SORVEL_FORWARD_CHROMA(PredictChroma10bDc420, isa)                                         \
  SORVEL_FORWARD_CHROMA(PredictChroma10bHorizontal420, isa)                                 \
  SORVEL_FORWARD_CHROMA(PredictChroma10bVertical420, isa)                                   \
  SORVEL_FORWARD_CHROMA(PredictChroma10bPlane420, isa)                                      \
  SORVEL_FORWARD_CHROMA(PredictChroma10bDcTop420, isa)                                      \
  SORVEL_FORWARD_CHROMA(PredictChroma10bDcLeft420, isa)                                     \
  SORVEL_FORWARD_CHROMA(PredictChroma10bDcMid420, isa)                                      \
  SORVEL_FORWARD_CHROMA(PredictChroma10bDc422, isa)                                         \
  SORVEL_FORWARD_CHROMA(PredictChroma10bHorizontal422, isa)                                 \
  SORVEL_FORWARD_CHROMA(PredictChroma10bVertical422, isa)                                   \
  SORVEL_FORWARD_CHROMA(PredictChroma10bPlane422, isa)                                      \
  SORVEL_FORWARD_CHROMA(PredictChroma10bDcTop422, isa)                                      \
  SORVEL_FORWARD_CHROMA(PredictChroma10bDcLeft422, isa)                                     \
  SORVEL_FORWARD_CHROMA(PredictChroma10bDcMid422, isa)

// These functions have external linkage, so a program can hold just one definition of each. When a
// source built on predict10b_simd.h supplies a suffix, the line for that suffix has to go from
// here. No semicolon is needed, because each expansion ends in a complete function body.
SORVEL_DEFINE_PREDICT10B_MEMBERS(Ssse3)
SORVEL_DEFINE_PREDICT10B_MEMBERS(Sse2)

}  // namespace sorvel
