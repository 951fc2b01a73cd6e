// The 4:2:0 step of the conversion driver, run after the converter has
// written the 4:2:2 staging picture of a 4:2:0 mode.
//
// Staging (fe->stagingPicture): Y of W x H, then Cb and Cr of W/2 x H, where
// W = 1920 / 1440 (H = 1080, codedHeight 1088) or 1280 / 960 (H = 720) for
// wide non-zero / zero. The chroma step turns the chroma area into 4:2:0
// planes at its start: exact rebuild when the chroma is a linear up-sampling
// of 4:2:0 chroma (chroma_recovery420.h), else the per-field (1080 lines) or
// frame (720 lines) filter (chroma_filter420.h). The transfer then fills
// fe->inputPicture: the 3/4 scaler for wide non-zero (downscale43.h), else a
// row copy with the 1088/544-row extension of 1080-line modes.
//
// The recovery test's W x H/2-sample scratch is the start of inputPicture
// (4 * width * codedHeight bytes, larger for every mode), which the transfer
// rewrites afterwards. Needs no other memory and allocates nothing.
#pragma once

#include <cstdint>

namespace sorvel {

struct FrameEncoder;

// Read: codedHeight, chromaFormatIdc (must be 1), inputPicture, stagingPicture.
// The plain name runs the portable kernels, the others their build's.
void FinishStagingPicture420(FrameEncoder* fe, uint32_t wide);
void FinishStagingPicture420_Ssse3(FrameEncoder* fe, uint32_t wide);
void FinishStagingPicture420_Sse2(FrameEncoder* fe, uint32_t wide);

// Copies n bytes rounded up to a multiple of 16 (n <= 0 copies nothing) and
// returns the bytes copied. Both pointers 16-byte aligned; the two ranges do
// not overlap.
int32_t CopyBlocks16(void* destination, const void* source, int32_t n);

}  // namespace sorvel
