// CABAC macroblock layer of the 4:2:0 modes: I_NxN with the 8x8 transform,
// or I_PCM when the priced residual exceeds PCM_THRESHOLD_CABAC bits.
#pragma once

#include <cstdint>

#include "state/cabac_state.h"

namespace sorvel {

struct FrameEncoder;

constexpr uint32_t PCM_THRESHOLD_CABAC = 3532;  // priced residual bits; the header is not priced
constexpr uint32_t PCM_BITS_CABAC = 3860;       // EncodeStats bits of an I_PCM macroblock
constexpr uint32_t PCM_BINS_CABAC = 15;

// Writes the current macroblock into the open slice. Before the call the
// encode pass has run PrepareMacroblock (QP fields, lumaModeGrid,
// neighbourCoeffContext, the ctxInc* fields of the CabacEncoder) and
// encodeMacroblock (levels, lumaRecon, chromaPred). endPrevious codes the
// end_of_slice_flag 0 of the preceding macroblock first; stats[0] bits and
// stats[1] bins of the pass grow by the macroblock's share. Updates
// currentMb (cbp, qp, mbType, transform8x8Flag, chromaPredMode,
// lumaPredModes, coeffContext), mbQpDelta, prevMbQp, lastMbQpDelta and
// bitFractionCarry.
void WriteMacroblockCabac(FrameEncoder* fe, int32_t endPrevious, uint32_t stats[2], int32_t firstInSlice);

// Syntax elements (bins coded with EncodeDecision).
void EncodeMbFieldFlag(CabacEncoder* ce, int32_t flag);
void EncodeMbTypeINxN(CabacEncoder* ce);
void EncodeTransform8x8Flag(CabacEncoder* ce);
// rem -1: the mode equals its prediction; else rem_intra8x8_pred_mode 0..6.
void EncodeIntraPredModeCabac(CabacEncoder* ce, int32_t rem);
// Returns the bins coded: 1, 2, 3, 3 for modes 0..3.
int32_t EncodeIntraChromaPredMode(CabacEncoder* ce, int32_t mode);
// Also sets the own luma cells of neighbourCoeffContext to the luma bits.
void EncodeCodedBlockPattern(FrameEncoder* fe, int32_t cbp);
// delta -32..31; returns the bins coded (mapped value + 1).
int32_t EncodeMbQpDelta(CabacEncoder* ce, int32_t delta, int32_t previousDelta);
// Field flag (MBAFF top), mb_type I_PCM with the flush, the 384 reconstructed
// samples and the engine restart (H.264 9.3.1.2).
void WritePcmMacroblockCabac(FrameEncoder* fe);

}  // namespace sorvel
