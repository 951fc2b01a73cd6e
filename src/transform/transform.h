// Forward transforms, quantisation, dequantisation and inverse transforms of
// both passes. The inverse side equals H.264 8.5.11-8.5.14 bit for bit.
//
// Layouts:
// - Coefficient blocks are column by column: index 8x + y (8x8) or 4x + y
//   (4x4), x = horizontal frequency, y = vertical frequency.
// - Chroma sample areas are rows of 8 samples: all Cb rows (8 in 4:2:0, 16 in
//   4:2:2), then all Cr rows. A component's 4x4 blocks are in raster order of
//   their position (two per block row), Cb blocks first: n = 8 or 16 blocks.
// - Chroma DC values are in raster order of each component's DC matrix (2x2,
//   or 4 rows of 2 in 4:2:2; entry k = block k), Cb's first: 8 or 16 values.
// - per and the rows: per = QP'/6 picks the offset row, QP' % 6 the
//   multiplier/scale row of the quant tables (transform/quant_tables.h).
// Quantisation works on |c| and restores the sign: level = sign(c) x
// ((|c| x MF + O) >> S) in unsigned 32-bit arithmetic, saturated to int16.
// No alignment is required of any pointer.
#pragma once

#include <cstdint>

namespace sorvel {

// ---- Encode pass: 10-bit samples, int32 coefficients, int16 levels ----

// out = 8x8 forward transform of source - prediction. source: rows of 16
// samples (lumaSource), prediction: rows of 32 (lumaRecon); reads 8x8 of each.
// Residuals -1023..1023: the column pass fits int16, |out| <= 65472.
void ForwardTransform8x8(int32_t out[64], const uint16_t* source, const uint16_t* prediction);

// Quantises coef (shift per + 16, offsets of the 8x8 offset row per) into
// levels and replaces coef by the dequantised values (H.264 8.5.13.1).
// quantRow: 64 MF then 64 LS; offsets: 64 entries. per 0..10.
void QuantiseDequantise8x8(int32_t coef[64], int16_t levels[64], int32_t per,
                           const uint32_t* quantRow, const uint32_t* offsets);

// predRecon: rows of 32 samples holding the prediction; receives
// clip(prediction + ((inverse 8x8 transform of coef + 32) >> 6), 0, 1023)
// (H.264 8.5.13.2, 8.5.14). Reads and writes 8x8 samples.
void InverseTransformAdd8x8(uint16_t* predRecon, const int32_t coef[64]);

// 4x4 core transforms of source - prediction for all n blocks; block k's
// coefficient 0 is also copied to dc[k]. is422: 0 (n = 8) or 1 (n = 16).
void ForwardTransformChroma4x4(int32_t out[][16], const uint16_t* source,
                               const uint16_t* prediction, int32_t* dc, int32_t is422);

// Chroma DC of both components, 4:2:0: 2x2 Hadamard, quantisation (shift
// per + 16, offset), inverse Hadamard and dequantisation (H.264 8.5.11.2,
// (f x LS0) << per >> 5). dc[8]: in the DC values, out the dequantised ones.
// offset is 2 x position 0 of the 4x4 offset row per.
void QuantiseChromaDc420(int32_t dc[8], int16_t levels[8], int32_t per, uint32_t mf0, uint32_t ls0,
                         uint32_t offset);

// The same for the 4:2:2 matrices (4 rows, 2 columns: F = A C H2), with
// per, mf0, ls0 and offset all of QP'c + 3. |F| <= 130944, so |F| x MF0 needs
// 32 bits.
void QuantiseChromaDc422(int32_t dc[16], int16_t levels[16], int32_t per, uint32_t mf0,
                         uint32_t ls0, uint32_t offset);

// Quantises all 16 positions of every block (shift per + 15; position 0
// included, by the AC rule) and dequantises them (H.264 8.5.12.1).
// quantRow: 16 MF then 16 LS; offsets: 16 entries.
void QuantiseDequantiseChromaAc(int32_t coef[][16], int16_t levels[][16], int32_t per,
                                const uint32_t* quantRow, const uint32_t* offsets, int32_t is422);

// predRecon: the chroma prediction, receives the reconstruction. Block k's
// position 0 is replaced by dc[k] (the dequantised DC), then the 4x4 inverse
// transform, (g + 32) >> 6, add and clip to 0..1023 (H.264 8.5.12.2, 8.5.14).
void InverseTransformAddChroma(uint16_t* predRecon, const int32_t coef[][16], const int32_t* dc,
                               int32_t is422);

// ---- Analysis pass: 8-bit samples, int16 coefficients and levels ----
// Shifts are 2 smaller and offsets a quarter of the encode pass's, so levels
// approximate those of the 10-bit samples (the 8-bit ones times 4).

// The four 8x8 blocks (0 top-left, 1 top-right, 2 bottom-left, 3
// bottom-right). source: rows of 32 bytes (analysisLuma), prediction: rows of
// 16 (analysisLumaPred). |out| <= 16320; every intermediate fits int16.
void ForwardTransformAnalysis8x8(int16_t out[4][64], const uint8_t* source,
                                 const uint8_t* prediction);

// In place: level = sign(c) x ((|c| x MF + (O >> 2)) >> (per + 14)).
// mfRow: 64 MF (the 8x8 table row); offsets: 64 entries.
void QuantiseAnalysis8x8(int16_t coef[4][64], int32_t per, const uint32_t* mfRow,
                         const uint32_t* offsets);

// Residual, 4x4 core transforms and levels of all 16 positions of every
// block: sign(c) x ((|c| x MF + (O >> 2)) >> (per + 13)); each block's
// unquantised coefficient 0 goes to dc[k] (0..4080 in magnitude).
void TransformQuantiseChromaAnalysis(int16_t levels[][16], const uint8_t* source,
                                     const uint8_t* prediction, int16_t* dc, int32_t per,
                                     const uint32_t* mfRow, const uint32_t* offsets, int32_t is422);

// In place, DC values to levels: sign(F) x ((|F| x MF0 + (O0 >> 1)) >> (per + 14)).
// 4:2:2: per, mf0 and O0 of QP'c + 3; |F| <= 32640.
void QuantiseChromaDc420Analysis(int16_t dc[8], int32_t per, uint32_t mf0, uint32_t o0);
void QuantiseChromaDc422Analysis(int16_t dc[16], int32_t per, uint32_t mf0, uint32_t o0);

// Instruction-set members of every kernel above (bit-identical results). The
// SIMD members compute in the lane widths the ranges above allow and are
// exact for coefficients |c| <= 65535 (16320 in the analysis pass), multipliers
// and scales below 32768, and the offsets of the quant tables.
#define SORVEL_DECLARE_TRANSFORM_MEMBERS(isa)                                                     \
  void ForwardTransform8x8_##isa(int32_t out[64], const uint16_t* source,                         \
                                 const uint16_t* prediction);                                     \
  void QuantiseDequantise8x8_##isa(int32_t coef[64], int16_t levels[64], int32_t per,             \
                                   const uint32_t* quantRow, const uint32_t* offsets);            \
  void InverseTransformAdd8x8_##isa(uint16_t* predRecon, const int32_t coef[64]);                 \
  void ForwardTransformChroma4x4_##isa(int32_t out[][16], const uint16_t* source,                 \
                                       const uint16_t* prediction, int32_t* dc, int32_t is422);   \
  void QuantiseChromaDc420_##isa(int32_t dc[8], int16_t levels[8], int32_t per, uint32_t mf0,     \
                                 uint32_t ls0, uint32_t offset);                                  \
  void QuantiseChromaDc422_##isa(int32_t dc[16], int16_t levels[16], int32_t per, uint32_t mf0,   \
                                 uint32_t ls0, uint32_t offset);                                  \
  void QuantiseDequantiseChromaAc_##isa(int32_t coef[][16], int16_t levels[][16], int32_t per,    \
                                        const uint32_t* quantRow, const uint32_t* offsets,        \
                                        int32_t is422);                                           \
  void InverseTransformAddChroma_##isa(uint16_t* predRecon, const int32_t coef[][16],             \
                                       const int32_t* dc, int32_t is422);                         \
  void ForwardTransformAnalysis8x8_##isa(int16_t out[4][64], const uint8_t* source,               \
                                         const uint8_t* prediction);                              \
  void QuantiseAnalysis8x8_##isa(int16_t coef[4][64], int32_t per, const uint32_t* mfRow,         \
                                 const uint32_t* offsets);                                        \
  void TransformQuantiseChromaAnalysis_##isa(                                                     \
      int16_t levels[][16], const uint8_t* source, const uint8_t* prediction, int16_t* dc,        \
      int32_t per, const uint32_t* mfRow, const uint32_t* offsets, int32_t is422);                \
  void QuantiseChromaDc420Analysis_##isa(int16_t dc[8], int32_t per, uint32_t mf0, uint32_t o0);  \
  void QuantiseChromaDc422Analysis_##isa(int16_t dc[16], int32_t per, uint32_t mf0, uint32_t o0);

SORVEL_DECLARE_TRANSFORM_MEMBERS(Sse2)
SORVEL_DECLARE_TRANSFORM_MEMBERS(Ssse3)
#undef SORVEL_DECLARE_TRANSFORM_MEMBERS

}  // namespace sorvel
