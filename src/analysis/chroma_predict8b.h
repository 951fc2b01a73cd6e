// Slots 31-37: 8-bit intra chroma prediction of both components for the
// analysis pass (H.264 8.3.4, BitDepthC = 8), indexed by ChromaPredIndex.
// The DC predictor is split by neighbour availability so no kernel tests it.
//
// cb, cr: element [0] of each 8-bit ChromaNeighbours: [-1] corner Q,
// [0..7] row above T, [8..8+MbHeightC-1] left column L.
// dst: analysisChromaPred, rows of 8 bytes, all Cb rows then all Cr rows;
// sample (x, y) of component k is byte (k MbHeightC + y) 8 + x. Writes all
// 128 (4:2:0) or 256 (4:2:2) bytes and nothing else. Plane sums before the
// shift stay within -11140..19332.
#pragma once

#include <cstdint>

#include "analysis/chroma_kernel_list.h"
namespace sorvel {

#define SORVEL_DECLARE_PREDICT_CHROMA8B(suffix, mode, heightC)                        \
  void PredictChroma8b##suffix(uint8_t* dst, const uint8_t* cb, const uint8_t* cr);       \
  void PredictChroma8b##suffix##_Sse2(uint8_t* dst, const uint8_t* cb, const uint8_t* cr); \
  void PredictChroma8b##suffix##_Ssse3(uint8_t* dst, const uint8_t* cb, const uint8_t* cr);

SORVEL_CHROMA_ANALYSIS_KERNELS(SORVEL_DECLARE_PREDICT_CHROMA8B)

#undef SORVEL_DECLARE_PREDICT_CHROMA8B

}  // namespace sorvel
