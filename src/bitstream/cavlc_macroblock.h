// macroblock_layer of an I_NxN (Intra_8x8) macroblock of the 4:2:2 (CAVLC)
// modes, with the I_PCM fallback above PCM_THRESHOLD_CAVLC coded bits.
#pragma once

#include <cstdint>

#include "state/frame_encoder.h"

namespace sorvel {

constexpr uint32_t PCM_THRESHOLD_CAVLC = 4710;
// EncodeStats bits counted for an I_PCM macroblock.
constexpr uint32_t PCM_MACROBLOCK_STAT_BITS_CAVLC = 5121;
// Upper bound of the bytes one macroblock stores into the slice buffer
// before the fallback decision: header and cbp/mb_qp_delta 48 bits, 32 4x4
// blocks of at most 769 bits (16 levels of at most 36 bits for int16
// magnitudes) and two DC blocks of at most 350, plus one word store. The
// slice buffer needs this much beyond the largest slice.
constexpr int32_t CAVLC_MACROBLOCK_MAX_BYTES = 4096;

// Writes the current macroblock (fe->currentMb, lumaModeGrid, the levels
// through slots 61 and 62, neighbourCoeffContext, mbQpDelta, prevMbQp) and
// completes its record; stats[ENCODE_STATS_BITS] grows by its bits + 1, or by
// 5121 for I_PCM. firstInSlice is nonzero for the first macroblock of a slice.
void WriteMacroblockCavlc(FrameEncoder* fe, uint32_t stats[2], int32_t firstInSlice);

// The I_PCM syntax: field flag (MBAFF top macroblock), mb_type 25, alignment,
// 256 luma samples of lumaRecon and 2 x 128 chroma samples of chromaPred.
void WritePcmMacroblockCavlc(FrameEncoder* fe);

// Rewrites the current macroblock as I_PCM behind the rewound writer: QP
// predictor from sliceQp (first in slice) or the previous record, modes 2
// and chroma mode 0, every coeffContext entry 16.
void FallBackToPcmCavlc(FrameEncoder* fe, uint32_t stats[2], int32_t sliceQp, int32_t firstInSlice);

// Sets the macroblock's own four lumaModeGrid entries to 2 (DC).
void ResetIntraModeGrid(FrameEncoder* fe);

}  // namespace sorvel
