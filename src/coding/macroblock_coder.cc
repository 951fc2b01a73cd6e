/*
 * Turns the source samples of one macroblock into quantised levels and a matching reconstruction,
 * luma first and then chroma. The sequence of steps is a single template, EncodeMacroblockWith,
 * instantiated over three constant tables of kernel pointers, so the portable, SSE2 and SSSE3
 * entries share their parameter set-up and order of calls. Inputs and results pass through
 * FrameEncoder, while coefficients live in local arrays. A prediction is written where the
 * reconstruction will stand, the residual against it is transformed and quantised, and the inverse
 * transform then adds the dequantised residual on top.
 */
#include "coding/macroblock_coder.h"

#include <cassert>

#include "coding/predict10b.h"
#include "transform/quant_tables.h"
#include "transform/transform.h"

namespace sorvel {
namespace {

// The kernels of one instruction-set build; the coder itself is the same.
struct CoderKernels {
  void (*predictLumaBlock)(FrameEncoder* fe, uint16_t* blockOrigin, int32_t b, int32_t mode);
  void (*forwardTransform8x8)(int32_t out[64], const uint16_t* source, const uint16_t* prediction);
  void (*quantiseDequantise8x8)(int32_t coef[64], int16_t levels[64], int32_t per,
                                const uint32_t* quantRow, const uint32_t* offsets);
  void (*inverseTransformAdd8x8)(uint16_t* predRecon, const int32_t coef[64]);
  void (*forwardTransformChroma4x4)(int32_t out[][16], const uint16_t* source,
                                    const uint16_t* prediction, int32_t* dc, int32_t is422);
  void (*quantiseChromaDc420)(int32_t dc[8], int16_t levels[8], int32_t per, uint32_t mf0,
                              uint32_t ls0, uint32_t offset);
  void (*quantiseChromaDc422)(int32_t dc[16], int16_t levels[16], int32_t per, uint32_t mf0,
                              uint32_t ls0, uint32_t offset);
  void (*quantiseDequantiseChromaAc)(int32_t coef[][16], int16_t levels[][16], int32_t per,
                                     const uint32_t* quantRow, const uint32_t* offsets,
                                     int32_t is422);
  void (*inverseTransformAddChroma)(uint16_t* predRecon, const int32_t coef[][16],
                                    const int32_t* dc, int32_t is422);
};

// Initialises the struct by position, so the names must keep the order of its members. The two
// chroma DC members have the same pointer type, and swapping them would still compile.
#define SORVEL_CODER_KERNELS(suffix)                                                          \
  {                                                                                           \
    PredictLumaBlock8x8##suffix, ForwardTransform8x8##suffix, QuantiseDequantise8x8##suffix,  \
        InverseTransformAdd8x8##suffix, ForwardTransformChroma4x4##suffix,                    \
        QuantiseChromaDc420##suffix, QuantiseChromaDc422##suffix,                             \
        QuantiseDequantiseChromaAc##suffix, InverseTransformAddChroma##suffix                 \
  }
// The empty argument pastes nothing, which selects the function names without a suffix.
constexpr CoderKernels CODER_PORTABLE = SORVEL_CODER_KERNELS();
constexpr CoderKernels CODER_SSE2 = SORVEL_CODER_KERNELS(_Sse2);
constexpr CoderKernels CODER_SSSE3 = SORVEL_CODER_KERNELS(_Ssse3);
#undef SORVEL_CODER_KERNELS

// K is a compile-time constant, so the compiler can bind the kernel calls directly instead of
// loading pointers.
template <const CoderKernels& K>
void EncodeMacroblockWith(FrameEncoder* fe) {
  assert(fe->mbQp >= -12 && fe->mbQp <= 51);
  assert(fe->chromaPredIndex >= 0 && fe->chromaPredIndex < CHROMA_PRED_COUNT);

  // Shifts the 10-bit QP range -12..51 to 0..63 so that it can index the tables; mbQp 26 becomes
  // 38.
  const int32_t qp = fe->mbQp + 12;
  const int32_t per = fe->qpDiv6Table[qp];
  const uint32_t* lumaRow = fe->quantTable8x8 + fe->qpMod6Table[qp] * QUANT_TABLE_8X8_ROW_WORDS;
  const uint32_t* lumaOffsets = fe->quantOffsets8x8 + per * 64;

  uint16_t* recon = LumaReconOrigin(fe);
  for (int b = 0; b < 4; ++b) {
    // Raster order: b = 1 is at row 0, column 8 and b = 2 at row 8, column 0. The mode grid is
    // offset by one in both directions, so b = 2 reads lumaModeGrid[2][1].
    const int row = 8 * (b >> 1), column = 8 * (b & 1);
    uint16_t* block = recon + row * LUMA_RECON_STRIDE + column;
    K.predictLumaBlock(fe, block, b, fe->lumaModeGrid[1 + (b >> 1)][1 + (b & 1)]);
    alignas(16) int32_t coef[64];
    // At this point block holds the prediction, not yet the reconstruction.
    K.forwardTransform8x8(coef, &fe->lumaSource[row][column], block);
    K.quantiseDequantise8x8(coef, fe->lumaLevels[b], per, lumaRow, lumaOffsets);
    // Has to finish before the next iteration: block 1, for example, filters column 7 of block 0
    // as its left reference.
    K.inverseTransformAdd8x8(block, coef);
  }

  fe->kernelTable.predictChroma10b[fe->chromaPredIndex](
      fe->chromaPred, ChromaNeighbourOrigin(fe->chromaNeighbours[0]),
      ChromaNeighbourOrigin(fe->chromaNeighbours[1]));

  const int32_t is422 = fe->chromaFormatIdc == 2 ? 1 : 0;
  // QP'c; the 4:2:2 DC is quantised at QP'c + 3 (H.264 8.5.11.2).
  const int32_t qpc =
      ChromaQp(fe->mbQp, ChromaQpIndexOffset(fe->chromaFormatIdc, fe->codedHeight)) + 12;
  const int32_t perC = fe->qpDiv6Table[qpc];
  const uint32_t* chromaRow = fe->quantTable4x4 + fe->qpMod6Table[qpc] * QUANT_TABLE_4X4_ROW_WORDS;
  const uint32_t* chromaOffsets = fe->quantOffsets4x4 + perC * 16;
  // At 4:2:0 the DC and AC share one QP, so dcRow and chromaRow point at the same table row.
  const int32_t qpDc = is422 ? qpc + 3 : qpc;
  const int32_t perDc = fe->qpDiv6Table[qpDc];
  const uint32_t* dcRow = fe->quantTable4x4 + fe->qpMod6Table[qpDc] * QUANT_TABLE_4X4_ROW_WORDS;
  const uint32_t dcOffset = 2 * fe->quantOffsets4x4[perDc * 16];

  // Sized for 4:2:2, with eight 4x4 blocks per component; 4:2:0 fills half of coef and of dc.
  alignas(16) int32_t coef[16][16];
  alignas(16) int32_t dc[16];
  // The DC values come out in an array of their own, so they can be quantised at qpDc while the AC
  // uses qpc; the inverse transform takes both again.
  K.forwardTransformChroma4x4(coef, fe->chromaSource, fe->chromaPred, dc, is422);
  // DC needs just position 0 of the row: word 0 is passed as mf0 and word 16 as ls0.
  if (is422)
    K.quantiseChromaDc422(dc, fe->chromaDcLevels, perDc, dcRow[0], dcRow[16], dcOffset);
  else
    K.quantiseChromaDc420(dc, fe->chromaDcLevels, perDc, dcRow[0], dcRow[16], dcOffset);
  K.quantiseDequantiseChromaAc(coef, fe->chromaAcLevels, perC, chromaRow, chromaOffsets, is422);
  // chromaPred holds the prediction up to this call and the reconstruction after it, so the
  // forward transform must have read it before.
  K.inverseTransformAddChroma(fe->chromaPred, coef, dc, is422);
}

}  // namespace

void EncodeMacroblock(FrameEncoder* fe) { EncodeMacroblockWith<CODER_PORTABLE>(fe); }
void EncodeMacroblock_Sse2(FrameEncoder* fe) { EncodeMacroblockWith<CODER_SSE2>(fe); }
void EncodeMacroblock_Ssse3(FrameEncoder* fe) { EncodeMacroblockWith<CODER_SSSE3>(fe); }

}  // namespace sorvel
