// Kernel slot 57: converts the host's picture into the frame encoder's
// encoder picture.
//
// 4:2:2 modes: the converter of the code writes inputPicture directly at the
// full raster (wide = 1), extended to 1088 rows in 1080-line modes.
// 4:2:0 modes: the converter writes stagingPicture at the host's width (1920 /
// 1440 or 1280 / 960 for wide non-zero / zero) without the extension; then
// FinishStagingPicture420 (chroma420.h) makes 4:2:0 chroma and fills
// inputPicture.
// Reads codedHeight, chromaFormatIdc, inputPicture, stagingPicture,
// convertScratch and convertScratchBytes; writes only the two pictures and
// the scratch. A code without a converter (see IsSupportedInputFormat) writes
// nothing. The _Ssse3 build calls the _Ssse3 members of the kernels it uses,
// the _Sse2 build the _Sse2 members (both the one SSE2 build of the Y'CbCr
// converters), the plain name the portable references; results are identical.
#pragma once

#include <cstddef>
#include <cstdint>

#include "convert/rgb/rgb_converters.h"
#include "convert/ycbcr_packed.h"

namespace sorvel {

struct FrameEncoder;

// Scratch the converters need at the largest raster: the portable Yuyv
// packed line buffer (4W bytes) and the R'G'B' lines (rgb_converters.h).
constexpr size_t CONVERT_SCRATCH_BYTES = RGB_CONVERT_SCRATCH_BYTES > size_t(YUYV_PACKED_SCRATCH_BYTES)
                                             ? RGB_CONVERT_SCRATCH_BYTES
                                             : size_t(YUYV_PACKED_SCRATCH_BYTES);

void ConvertInputPicture(FrameEncoder* fe, const void* picture, uint32_t inputFormat, uint32_t wide);
void ConvertInputPicture_Ssse3(FrameEncoder* fe, const void* picture, uint32_t inputFormat, uint32_t wide);
void ConvertInputPicture_Sse2(FrameEncoder* fe, const void* picture, uint32_t inputFormat, uint32_t wide);

}  // namespace sorvel
