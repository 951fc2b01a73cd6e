// Y'CbCr 4:2:2 10-bit split converters (one build, serving both conversion
// drivers). Call and destination: ycbcr_common.h. Source, 16-byte aligned:
//   frame  [2-bit block of H rows][8-bit block of H rows]
//   fields [field 1: 2-bit block, 8-bit block of H/2 rows each][field 2: the same]
// A 2-bit row is W/2 bytes, one per pixel pair: the pair's four components in
// storage order in bits 7-6, 5-4, 3-2, 1-0. An 8-bit row is 2W bytes, pairs
// Y0 Cb Y1 Cr (Yuyv) or Cb Y0 Cr Y1 (Uyvy). Component = 8-bit value * 4 +
// its 2-bit field, clamped to 4..1019. Nothing is allocated.
#pragma once

#include <cstdint>

namespace sorvel {

void ConvertYuyv10SplitFrame(const void* source, uint16_t* destination, int32_t is1080, int32_t wide, int32_t pad1088);
void ConvertYuyv10SplitFields(const void* source, uint16_t* destination, int32_t is1080, int32_t wide, int32_t pad1088,
                              int32_t bottomFieldFirst);
void ConvertUyvy10SplitFrame(const void* source, uint16_t* destination, int32_t is1080, int32_t wide, int32_t pad1088);
void ConvertUyvy10SplitFields(const void* source, uint16_t* destination, int32_t is1080, int32_t wide, int32_t pad1088,
                              int32_t bottomFieldFirst);

// The SSE2 build, which both conversion drivers call (unaligned source
// loads, streaming stores); the plain names above are the portable reference.
void ConvertYuyv10SplitFrame_Sse2(const void* source, uint16_t* destination, int32_t is1080, int32_t wide,
                                  int32_t pad1088);
void ConvertYuyv10SplitFields_Sse2(const void* source, uint16_t* destination, int32_t is1080, int32_t wide,
                                   int32_t pad1088, int32_t bottomFieldFirst);
void ConvertUyvy10SplitFrame_Sse2(const void* source, uint16_t* destination, int32_t is1080, int32_t wide,
                                  int32_t pad1088);
void ConvertUyvy10SplitFields_Sse2(const void* source, uint16_t* destination, int32_t is1080, int32_t wide,
                                   int32_t pad1088, int32_t bottomFieldFirst);

}  // namespace sorvel
