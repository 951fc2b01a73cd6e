// Encode-pass macroblock coder (kernel-table slot 58): Intra_8x8 luma and
// intra chroma prediction from the 10-bit reconstruction, transforms,
// quantisation at mbQp and reconstruction.
#pragma once

#include "state/frame_encoder.h"

namespace sorvel {

// Reads mbQp, lumaSource, chromaSource, lumaModeGrid, chromaPredIndex,
// currentMb.lumaNeighbourFlags, the reconstructed row above and left column in
// lumaRecon and chromaNeighbours (loaded by the neighbour line buffers), and
// the quant table and offset pointers. Writes lumaLevels, chromaAcLevels,
// chromaDcLevels, and the reconstruction into lumaRecon (rows 0..15, columns
// 0..15) and chromaPred. Each 8x8 luma block is reconstructed before the next
// is predicted.
void EncodeMacroblock(FrameEncoder* fe);
void EncodeMacroblock_Sse2(FrameEncoder* fe);
void EncodeMacroblock_Ssse3(FrameEncoder* fe);

}  // namespace sorvel
