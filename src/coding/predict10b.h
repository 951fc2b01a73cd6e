// 10-bit intra prediction of the encode pass: Intra_8x8 luma (H.264 8.3.2.2)
// and intra chroma (8.3.4), from the reconstructed neighbours.
#pragma once

#include <cstdint>

#include "state/frame_encoder.h"

namespace sorvel {

// Predicts 8x8 luma block b (0..3, raster) in place. blockOrigin is the block's
// sample (0, 0) in lumaRecon (stride LUMA_RECON_STRIDE); the call reads the
// column left of it (rows 0..7), the corner and the row above (columns 0..15),
// filters them (H.264 8.3.2.2.1) by lumaNeighbourFlags[b] of currentMb and
// writes the 8x8 prediction over the block through kernelTable.predictLuma10b.
// mode is the Intra8x8PredMode 0..8; 2 stands for every DC variant, resolved
// from the block's top and left flags.
void PredictLumaBlock8x8(FrameEncoder* fe, uint16_t* blockOrigin, int32_t b, int32_t mode);
void PredictLumaBlock8x8_Ssse3(FrameEncoder* fe, uint16_t* blockOrigin, int32_t b, int32_t mode);
void PredictLumaBlock8x8_Sse2(FrameEncoder* fe, uint16_t* blockOrigin, int32_t b, int32_t mode);

// Fills the LumaRefSamples layout (entries 5..32) with the filtered 10-bit
// neighbours of the block at blockOrigin; flags as lumaNeighbourFlags.
// Unavailable sides are filtered from whatever the buffer holds.
void FilterLumaReference10b(const uint16_t* blockOrigin, uint32_t flags, uint16_t* ref);

// Luma8x8PredIndex for an Intra8x8PredMode (0..8) and a block's flags.
int32_t ResolveLuma8x8PredIndex(int32_t mode, uint32_t flags);

// Luma kernels (slots 38-49): dst is the block's sample (0, 0), rows
// LUMA_RECON_STRIDE samples apart, 8x8 samples written. ref is LumaRefSamples
// of 10-bit values: ref[14 - y] = p'[-1, y] (y = 0..7), ref[5] = ref[6] =
// p'[-1, 7], ref[15] = p'[-1, -1], ref[16 + x] = p'[x, -1] (x = 0..15),
// ref[32] = p'[15, -1]. Results are 0..1023 without clipping; every
// intermediate sum fits 16 bits unsigned.
// Entries a kernel may read: Vertical 16..23; Horizontal 7..14; Dc 7..14 and
// 16..23; DcTop 16..23; DcLeft 7..14; DcMid none; DiagDownLeft 16..32;
// VerticalLeft 16..28; DiagDownRight, VerticalRight, HorizontalDown 7..31;
// HorizontalUp 5..14 (5 and 6 repeat p'[-1, 7] for its flat tail).
void PredictLuma10bVertical8x8(uint16_t* dst, const uint16_t* ref);
void PredictLuma10bHorizontal8x8(uint16_t* dst, const uint16_t* ref);
void PredictLuma10bDc8x8(uint16_t* dst, const uint16_t* ref);
void PredictLuma10bDiagDownLeft8x8(uint16_t* dst, const uint16_t* ref);
void PredictLuma10bDiagDownRight8x8(uint16_t* dst, const uint16_t* ref);
void PredictLuma10bVerticalRight8x8(uint16_t* dst, const uint16_t* ref);
void PredictLuma10bHorizontalDown8x8(uint16_t* dst, const uint16_t* ref);
void PredictLuma10bVerticalLeft8x8(uint16_t* dst, const uint16_t* ref);
void PredictLuma10bHorizontalUp8x8(uint16_t* dst, const uint16_t* ref);
void PredictLuma10bDcTop8x8(uint16_t* dst, const uint16_t* ref);
void PredictLuma10bDcLeft8x8(uint16_t* dst, const uint16_t* ref);
void PredictLuma10bDcMid8x8(uint16_t* dst, const uint16_t* ref);

// Chroma kernels (slots 50-56): cb and cr point at entry [0] of a
// ChromaNeighbours (ChromaNeighbourOrigin): [-1] corner, [0..7] row above,
// [8..8+H-1] left column, H = 8 (420) or 16 (422). dst gets H rows of 8 Cb
// samples, then H rows of 8 Cr samples (dst 16-byte aligned). Dc reads top and
// left, DcTop and Vertical the top, DcLeft and Horizontal the left, Plane all
// three, DcMid nothing. Plane needs 32-bit intermediates (its sum before the
// shift reaches about 77000) and clips to 0..1023; the others cannot leave
// the 10-bit range.
void PredictChroma10bDc420(uint16_t* dst, const uint16_t* cb, const uint16_t* cr);
void PredictChroma10bHorizontal420(uint16_t* dst, const uint16_t* cb, const uint16_t* cr);
void PredictChroma10bVertical420(uint16_t* dst, const uint16_t* cb, const uint16_t* cr);
void PredictChroma10bPlane420(uint16_t* dst, const uint16_t* cb, const uint16_t* cr);
void PredictChroma10bDcTop420(uint16_t* dst, const uint16_t* cb, const uint16_t* cr);
void PredictChroma10bDcLeft420(uint16_t* dst, const uint16_t* cb, const uint16_t* cr);
void PredictChroma10bDcMid420(uint16_t* dst, const uint16_t* cb, const uint16_t* cr);
void PredictChroma10bDc422(uint16_t* dst, const uint16_t* cb, const uint16_t* cr);
void PredictChroma10bHorizontal422(uint16_t* dst, const uint16_t* cb, const uint16_t* cr);
void PredictChroma10bVertical422(uint16_t* dst, const uint16_t* cb, const uint16_t* cr);
void PredictChroma10bPlane422(uint16_t* dst, const uint16_t* cb, const uint16_t* cr);
void PredictChroma10bDcTop422(uint16_t* dst, const uint16_t* cb, const uint16_t* cr);
void PredictChroma10bDcLeft422(uint16_t* dst, const uint16_t* cb, const uint16_t* cr);
void PredictChroma10bDcMid422(uint16_t* dst, const uint16_t* cb, const uint16_t* cr);

// Instruction-set members of the same kernels (bit-identical results).
#define SORVEL_DECLARE_PREDICT10B_MEMBERS(isa)                                              \
  void PredictLuma10bVertical8x8_##isa(uint16_t* dst, const uint16_t* ref);                 \
  void PredictLuma10bHorizontal8x8_##isa(uint16_t* dst, const uint16_t* ref);               \
  void PredictLuma10bDc8x8_##isa(uint16_t* dst, const uint16_t* ref);                       \
  void PredictLuma10bDiagDownLeft8x8_##isa(uint16_t* dst, const uint16_t* ref);             \
  void PredictLuma10bDiagDownRight8x8_##isa(uint16_t* dst, const uint16_t* ref);            \
  void PredictLuma10bVerticalRight8x8_##isa(uint16_t* dst, const uint16_t* ref);            \
  void PredictLuma10bHorizontalDown8x8_##isa(uint16_t* dst, const uint16_t* ref);           \
  void PredictLuma10bVerticalLeft8x8_##isa(uint16_t* dst, const uint16_t* ref);             \
  void PredictLuma10bHorizontalUp8x8_##isa(uint16_t* dst, const uint16_t* ref);             \
  void PredictLuma10bDcTop8x8_##isa(uint16_t* dst, const uint16_t* ref);                    \
  void PredictLuma10bDcLeft8x8_##isa(uint16_t* dst, const uint16_t* ref);                   \
  void PredictLuma10bDcMid8x8_##isa(uint16_t* dst, const uint16_t* ref);                    \
  void PredictChroma10bDc420_##isa(uint16_t* dst, const uint16_t* cb, const uint16_t* cr);         \
  void PredictChroma10bHorizontal420_##isa(uint16_t* dst, const uint16_t* cb, const uint16_t* cr); \
  void PredictChroma10bVertical420_##isa(uint16_t* dst, const uint16_t* cb, const uint16_t* cr);   \
  void PredictChroma10bPlane420_##isa(uint16_t* dst, const uint16_t* cb, const uint16_t* cr);      \
  void PredictChroma10bDcTop420_##isa(uint16_t* dst, const uint16_t* cb, const uint16_t* cr);      \
  void PredictChroma10bDcLeft420_##isa(uint16_t* dst, const uint16_t* cb, const uint16_t* cr);     \
  void PredictChroma10bDcMid420_##isa(uint16_t* dst, const uint16_t* cb, const uint16_t* cr);      \
  void PredictChroma10bDc422_##isa(uint16_t* dst, const uint16_t* cb, const uint16_t* cr);         \
  void PredictChroma10bHorizontal422_##isa(uint16_t* dst, const uint16_t* cb, const uint16_t* cr); \
  void PredictChroma10bVertical422_##isa(uint16_t* dst, const uint16_t* cb, const uint16_t* cr);   \
  void PredictChroma10bPlane422_##isa(uint16_t* dst, const uint16_t* cb, const uint16_t* cr);      \
  void PredictChroma10bDcTop422_##isa(uint16_t* dst, const uint16_t* cb, const uint16_t* cr);      \
  void PredictChroma10bDcLeft422_##isa(uint16_t* dst, const uint16_t* cb, const uint16_t* cr);     \
  void PredictChroma10bDcMid422_##isa(uint16_t* dst, const uint16_t* cb, const uint16_t* cr);

SORVEL_DECLARE_PREDICT10B_MEMBERS(Ssse3)
SORVEL_DECLARE_PREDICT10B_MEMBERS(Sse2)
#undef SORVEL_DECLARE_PREDICT10B_MEMBERS

}  // namespace sorvel
