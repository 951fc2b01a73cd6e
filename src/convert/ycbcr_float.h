// Y'CbCr 4:2:2 float converters (one build, serving both conversion drivers).
// Call and destination: ycbcr_common.h. Source: little-endian binary32 values,
// 2W per row (8W bytes), pairs Y0 Cb Y1 Cr (Yuyv) or Cb Y0 Cr Y1 (Uyvy), rows
// back to back, 16-byte aligned; two-field sources hold the first stored
// field's H/2 rows, then the second's.
//
// Each component x, every step rounded to nearest-even in binary32 (the build
// forbids contraction: a fused multiply-add changes results, e.g. luma
// 0xBC9A4D26 gives 48, fused 49):
//   v = (x + offset) * scale + 0.5   offset 0 / 0.5, scale 876 / 896 (luma / chroma)
//   t = trunc(v), or INT32_MIN for NaN and values outside int32 (infinities too)
//   sample = clamp(saturate16(t) + 64, 4, 1019)
// So luma 0.0 -> 64, 1.0 -> 940; chroma -0.5 -> 64, 0.0 -> 512, 0.5 -> 960;
// NaN, infinities and huge values give 4. Nothing is allocated.
#pragma once

#include <cstdint>

namespace sorvel {

void ConvertYuyvFloatFrame(const void* source, uint16_t* destination, int32_t is1080, int32_t wide, int32_t pad1088);
void ConvertYuyvFloatFields(const void* source, uint16_t* destination, int32_t is1080, int32_t wide, int32_t pad1088,
                            int32_t bottomFieldFirst);
void ConvertUyvyFloatFrame(const void* source, uint16_t* destination, int32_t is1080, int32_t wide, int32_t pad1088);
void ConvertUyvyFloatFields(const void* source, uint16_t* destination, int32_t is1080, int32_t wide, int32_t pad1088,
                            int32_t bottomFieldFirst);

// The SSE2 build, which both conversion drivers call (unaligned source
// loads, streaming stores); the plain names above are the portable reference.
void ConvertYuyvFloatFrame_Sse2(const void* source, uint16_t* destination, int32_t is1080, int32_t wide,
                                int32_t pad1088);
void ConvertYuyvFloatFields_Sse2(const void* source, uint16_t* destination, int32_t is1080, int32_t wide,
                                 int32_t pad1088, int32_t bottomFieldFirst);
void ConvertUyvyFloatFrame_Sse2(const void* source, uint16_t* destination, int32_t is1080, int32_t wide,
                                int32_t pad1088);
void ConvertUyvyFloatFields_Sse2(const void* source, uint16_t* destination, int32_t is1080, int32_t wide,
                                 int32_t pad1088, int32_t bottomFieldFirst);

}  // namespace sorvel
