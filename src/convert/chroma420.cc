/*
 * Finishes a 4:2:0 picture in two stages: chroma is reduced to half height inside the staging
 * buffer, then luma and chroma move to inputPicture, scaled or copied. The three public entry
 * points differ only in the kernel table they hand to FinishWithKernels, which holds the whole
 * sequence. The order matters because inputPicture serves first as scratch and then as
 * destination, so rebuilt chroma has to return to staging before the transfer starts.
 */
#include "convert/chroma420.h"

#include <cassert>
#include <cstddef>
#include <cstring>

#include "convert/chroma_filter420.h"
#include "convert/chroma_recovery420.h"
#include "convert/downscale43.h"
#include "state/frame_encoder.h"

namespace sorvel {
namespace {

// The kernels of one instruction set.
struct Chroma420Kernels {
  int32_t (*tryRecoverFields)(const uint16_t*, uint16_t*, int32_t);
  int32_t (*tryRecoverFrame)(const uint16_t*, uint16_t*, int32_t);
  void (*downsampleFields)(uint16_t*, int32_t);
  void (*downsampleFrame)(uint16_t*, int32_t);
  void (*downscaleWidth)(const uint16_t*, uint16_t*, int32_t);
};

// Entries match by position. The fields and frame slots of a step share one signature, so swapping
// them would still compile.
constexpr Chroma420Kernels CHROMA420_KERNELS_PORTABLE = {TryRecover420ChromaFields, TryRecover420ChromaFrame,
                                                         DownsampleChromaFields, DownsampleChromaFrame,
                                                         DownscalePictureWidth};
constexpr Chroma420Kernels CHROMA420_KERNELS_SSSE3 = {TryRecover420ChromaFields_Ssse3, TryRecover420ChromaFrame_Ssse3,
                                                      DownsampleChromaFields_Ssse3, DownsampleChromaFrame_Ssse3,
                                                      DownscalePictureWidth_Ssse3};
constexpr Chroma420Kernels CHROMA420_KERNELS_SSE2 = {TryRecover420ChromaFields_Sse2, TryRecover420ChromaFrame_Sse2,
                                                     DownsampleChromaFields_Sse2, DownsampleChromaFrame_Sse2,
                                                     DownscalePictureWidth_Sse2};

constexpr int32_t SAMPLE_BYTES = 2;

// Copies `rows` rows of `width` samples and repeats the last one up to
// `paddedRows` rows.
void CopyPlane(uint16_t* dst, const uint16_t* src, int32_t width, int32_t rows, int32_t paddedRows) {
  const int32_t rowBytes = width * SAMPLE_BYTES;
  CopyBlocks16(dst, src, rowBytes * rows);
  const uint16_t* last = dst + size_t(width) * (rows - 1);
  // With 1080 rows padded to 1088, rows 1080 to 1087 all repeat row 1079. rowBytes must be a
  // multiple of 16, or the rounded copy would spill past the row.
  for (int32_t y = rows; y < paddedRows; ++y) CopyBlocks16(dst + size_t(width) * y, last, rowBytes);
}

void FinishWithKernels(FrameEncoder* fe, uint32_t wide, const Chroma420Kernels& k) {
  assert(fe->chromaFormatIdc == 1 && fe->stagingPicture && fe->inputPicture);
  const bool is1080 = fe->codedHeight == 1088;
  const int32_t w = is1080 ? (wide ? 1920 : 1440) : (wide ? 1280 : 960);
  const int32_t h = is1080 ? 1080 : 720;
  uint16_t* staging = fe->stagingPicture;
  uint16_t* chroma = staging + size_t(w) * h;
  uint16_t* scratch = fe->inputPicture;

  // A failed test leaves the staging chroma unaltered, so the filters below still start from the
  // full-height samples.
  const int32_t rebuilt = is1080 ? k.tryRecoverFields(chroma, scratch, w) : k.tryRecoverFrame(chroma, scratch, w);
  if (rebuilt) {
    CopyBlocks16(chroma, scratch, w * (h / 2) * SAMPLE_BYTES);
  } else if (is1080) {
    k.downsampleFields(chroma, w);
  } else {
    k.downsampleFrame(chroma, w);
  }

  if (wide) {
    k.downscaleWidth(staging, fe->inputPicture, is1080 ? 1 : 0);
  } else if (is1080) {
    const int32_t cw = w / 2;
    uint16_t* dstCb = fe->inputPicture + size_t(w) * 1088;
    // Encoder planes are spaced for 1088 and 544 rows, staging planes for 1080 and 540, so each
    // plane needs its own copy.
    uint16_t* dstCr = dstCb + size_t(cw) * 544;
    CopyPlane(fe->inputPicture, staging, w, 1080, 1088);
    CopyPlane(dstCb, chroma, cw, 540, 544);
    CopyPlane(dstCr, chroma + size_t(cw) * 540, cw, 540, 544);
  } else {
    // 960 x 720 with 480 x 360 chroma: staging and encoder layouts coincide.
    CopyBlocks16(fe->inputPicture, staging, (w * 720 + w * 360) * SAMPLE_BYTES);
  }
}

}  // namespace

int32_t CopyBlocks16(void* destination, const void* source, int32_t n) {
  if (n <= 0) return 0;
  // 17 bytes become 32, while 32 stay 32. Up to 15 bytes beyond n are read and written, so both
  // buffers need that room.
  const int32_t copied = (n + 15) & ~15;
  std::memcpy(destination, source, size_t(copied));
  return copied;
}

void FinishStagingPicture420(FrameEncoder* fe, uint32_t wide) {
  FinishWithKernels(fe, wide, CHROMA420_KERNELS_PORTABLE);
}

void FinishStagingPicture420_Ssse3(FrameEncoder* fe, uint32_t wide) {
  FinishWithKernels(fe, wide, CHROMA420_KERNELS_SSSE3);
}

void FinishStagingPicture420_Sse2(FrameEncoder* fe, uint32_t wide) {
  FinishWithKernels(fe, wide, CHROMA420_KERNELS_SSE2);
}

}  // namespace sorvel
