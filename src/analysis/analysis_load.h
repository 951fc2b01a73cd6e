// Slot 63: first step of the analysis of one macroblock. Derives the
// neighbours, makes the 8-bit copies (10-bit sample >> 2, saturated to 255)
// of the macroblock and its available neighbouring source samples, sets the
// per-8x8-block neighbour flags, the luma and chroma candidate mode lists and
// the analysis-pass entropy neighbour grid.
//
// On entry: mbAddr, mbX, mbPixelX, mbPixelY, mbChromaY, currentMb.sliceId and
// currentMb.fieldMb are set, and mbInfo holds the records of the earlier
// macroblocks of the picture. Field macroblocks read every second picture row.
// Writes analysisLuma (sample (-1,-1) at byte 0; cells of unavailable
// neighbours keep stale values), analysisChromaSource,
// analysisChromaNeighbours, currentMb.lumaNeighbourFlags and the neighbour
// fields of DeriveNeighbours, lumaCandidateCount / lumaCandidates,
// chromaCandidateCount / chromaCandidates and neighbourCoeffContext.
#pragma once

#include "state/frame_encoder.h"

namespace sorvel {

void LoadMacroblockForAnalysis(FrameEncoder* fe);
// Both members are the SSE2 code (analysis_load_sse2.cc): the row copies need
// nothing beyond a shift and an unsigned saturating pack.
void LoadMacroblockForAnalysis_Sse2(FrameEncoder* fe);
void LoadMacroblockForAnalysis_Ssse3(FrameEncoder* fe);

// The part of the load after the sample copies, shared by every member: from
// currentMb.neighbourMask, sets currentMb.lumaNeighbourFlags, the luma and
// chroma candidate lists and neighbourCoeffContext.
void SetAnalysisCandidates(FrameEncoder* fe);

}  // namespace sorvel
