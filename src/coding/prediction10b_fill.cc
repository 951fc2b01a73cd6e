/*
 * Fills a kernel table with the 10-bit intra predictors of one instruction set, picked from
 * constant tables of function pointers that the macros build by pasting name suffixes.
 */
#include "coding/predict10b.h"
#include "state/kernel_table.h"

namespace sorvel {

// The order is the index contract: PredictLumaBlock8x8 calls entry ResolveLuma8x8PredIndex(mode,
// flags), so a moved entry would run another predictor without a compile error.
#define SORVEL_LUMA10B_SET(suffix)                                                          \
  {                                                                                         \
    PredictLuma10bVertical8x8##suffix, PredictLuma10bHorizontal8x8##suffix,                 \
        PredictLuma10bDc8x8##suffix, PredictLuma10bDiagDownLeft8x8##suffix,                 \
        PredictLuma10bDiagDownRight8x8##suffix, PredictLuma10bVerticalRight8x8##suffix,     \
        PredictLuma10bHorizontalDown8x8##suffix, PredictLuma10bVerticalLeft8x8##suffix,     \
        PredictLuma10bHorizontalUp8x8##suffix, PredictLuma10bDcTop8x8##suffix,              \
        PredictLuma10bDcLeft8x8##suffix, PredictLuma10bDcMid8x8##suffix                     \
  }
// Entries 1 to 3 must stay horizontal, vertical and plane, because ChooseChromaPredIndex returns a
// nonzero chromaPredMode unchanged as the index.
#define SORVEL_CHROMA10B_SET(format, suffix)                                                \
  {                                                                                         \
    PredictChroma10bDc##format##suffix, PredictChroma10bHorizontal##format##suffix,         \
        PredictChroma10bVertical##format##suffix, PredictChroma10bPlane##format##suffix,    \
        PredictChroma10bDcTop##format##suffix, PredictChroma10bDcLeft##format##suffix,      \
        PredictChroma10bDcMid##format##suffix                                               \
  }

namespace {

// Indexed by KernelSet.
const PredictLuma10bFn LUMA_10B[3][LUMA_PRED_COUNT] = {
    SORVEL_LUMA10B_SET(), SORVEL_LUMA10B_SET(_Sse2), SORVEL_LUMA10B_SET(_Ssse3)};
// The empty suffix argument yields the unsuffixed functions for row 0; (420, _Sse2) pastes to
// names such as PredictChroma10bDc420_Sse2.
const PredictChroma10bFn CHROMA_10B_420[3][CHROMA_PRED_COUNT] = {
    SORVEL_CHROMA10B_SET(420, ), SORVEL_CHROMA10B_SET(420, _Sse2),
    SORVEL_CHROMA10B_SET(420, _Ssse3)};
const PredictChroma10bFn CHROMA_10B_422[3][CHROMA_PRED_COUNT] = {
    SORVEL_CHROMA10B_SET(422, ), SORVEL_CHROMA10B_SET(422, _Sse2),
    SORVEL_CHROMA10B_SET(422, _Ssse3)};

}  // namespace

// The set is used unchecked as the row number, so it must be 0, 1 or 2.
void FillPrediction10bKernels(KernelTable* t, KernelSet set, int chromaFormatIdc) {
  for (int i = 0; i < LUMA_PRED_COUNT; ++i) t->predictLuma10b[i] = LUMA_10B[set][i];
  // Only 2 selects the 16-row 4:2:2 predictors; any other value gets the 8-row 4:2:0 ones.
  const PredictChroma10bFn* chroma = chromaFormatIdc == 2 ? CHROMA_10B_422[set] : CHROMA_10B_420[set];
  for (int i = 0; i < CHROMA_PRED_COUNT; ++i) t->predictChroma10b[i] = chroma[i];
}

}  // namespace sorvel
