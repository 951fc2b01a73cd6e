// residual_block_cavlc (H.264 7.3.5.3.2, 9.2) of the 4:2:2 modes, and its
// length-only twin for the analysis pass.
#pragma once

#include <cstdint>

#include "state/frame_encoder.h"

namespace sorvel {

enum CavlcBlockKind : uint32_t {
  CAVLC_KIND_LUMA = 0,       // 4x4 part `inner` of luma 8x8 block `outer`, 16 coefficients
  CAVLC_KIND_CHROMA_DC = 1,  // 4:2:2 chroma DC (nC = -2), 8 coefficients; a CavlcChromaDcInfo
  CAVLC_KIND_CHROMA_AC = 2,  // chroma AC block k = 4 * outer + inner - 16, 15 coefficients
};

// Appends the block to fe's bit writer. For luma and chroma AC blocks nC comes
// from fe->neighbourCoeffContext, and the block's total_coeff is stored into
// its own cell first. Trailing ones in the record may be uncapped.
void WriteResidualBlockCavlc(FrameEncoder* fe, uint32_t kind, uint32_t outer, uint32_t inner,
                             const uint16_t* record);

// Bits the block would take in the analysis pass; writes nothing. The
// coeff_token class follows the block's own total_coeff when a neighbour cell
// is available, else class 0. Trailing ones must be capped at 3.
int32_t CountResidualBlockBitsCavlc(FrameEncoder* fe, int32_t kind, int32_t outer, int32_t inner,
                                    const uint16_t* record);

// The same for a kind fixed at compile time (CAVLC_KIND_LUMA, _CHROMA_DC,
// _CHROMA_AC), for callers that walk the blocks of one kind.
template <uint32_t kKind>
void WriteResidualBlockCavlcOf(FrameEncoder* fe, uint32_t outer, uint32_t inner, const uint16_t* record);
template <uint32_t kKind>
int32_t CountResidualBlockBitsCavlcOf(FrameEncoder* fe, uint32_t outer, uint32_t inner, const uint16_t* record);

}  // namespace sorvel
