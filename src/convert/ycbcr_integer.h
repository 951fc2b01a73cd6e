// Y'CbCr 4:2:2 converters of the integer encodings (one build, serving both
// conversion drivers). Call and destination: ycbcr_common.h. Source: H rows of
// W/2 pixel pairs, rows back to back, 16-byte aligned; two-field sources hold
// the first stored field's H/2 rows, then the second's. Row size 2W bytes for
// the 8-bit encoding, 4W bytes for the 16-bit ones. Every sample is decoded,
// then clamped to 4..1019:
//   16Lsb   s (the word as int16, not masked: 1024..32767 -> 1019, negative -> 4)
//   8       4 * b
//   16, 16U w >> 6 (the low 6 bits never matter)
//   16Fixed Y (219 * s + 0x40020) >> 12, Cb/Cr (7 * s + 0x10001) >> 7 (arithmetic shifts;
//           16384 = 1.0: Y 0 -> 64, 16384 -> 940; chroma 0 -> 512, +-8192 -> 960 / 64)
// Yuyv pairs are Y0 Cb Y1 Cr, Uyvy pairs Cb Y0 Cr Y1. Nothing is allocated.
// The _Sse2 members read the source with unaligned loads (any address works)
// and write the destination with streaming stores (16-byte aligned).
#pragma once

#include <cstdint>

namespace sorvel {

void ConvertYuyv16LsbFrame(const void* source, uint16_t* destination, int32_t is1080, int32_t wide, int32_t pad1088);
void ConvertUyvy16LsbFrame(const void* source, uint16_t* destination, int32_t is1080, int32_t wide, int32_t pad1088);

void ConvertYuyv8Frame(const void* source, uint16_t* destination, int32_t is1080, int32_t wide, int32_t pad1088);
void ConvertYuyv8Fields(const void* source, uint16_t* destination, int32_t is1080, int32_t wide, int32_t pad1088,
                        int32_t bottomFieldFirst);
void ConvertYuyv16Frame(const void* source, uint16_t* destination, int32_t is1080, int32_t wide, int32_t pad1088);
void ConvertYuyv16Fields(const void* source, uint16_t* destination, int32_t is1080, int32_t wide, int32_t pad1088,
                         int32_t bottomFieldFirst);
void ConvertYuyv16FixedFrame(const void* source, uint16_t* destination, int32_t is1080, int32_t wide, int32_t pad1088);
void ConvertYuyv16FixedFields(const void* source, uint16_t* destination, int32_t is1080, int32_t wide, int32_t pad1088,
                              int32_t bottomFieldFirst);
void ConvertYuyv16UFrame(const void* source, uint16_t* destination, int32_t is1080, int32_t wide, int32_t pad1088);
void ConvertYuyv16UFields(const void* source, uint16_t* destination, int32_t is1080, int32_t wide, int32_t pad1088,
                          int32_t bottomFieldFirst);

void ConvertUyvy8Frame(const void* source, uint16_t* destination, int32_t is1080, int32_t wide, int32_t pad1088);
void ConvertUyvy8Fields(const void* source, uint16_t* destination, int32_t is1080, int32_t wide, int32_t pad1088,
                        int32_t bottomFieldFirst);
void ConvertUyvy16Frame(const void* source, uint16_t* destination, int32_t is1080, int32_t wide, int32_t pad1088);
void ConvertUyvy16Fields(const void* source, uint16_t* destination, int32_t is1080, int32_t wide, int32_t pad1088,
                         int32_t bottomFieldFirst);
void ConvertUyvy16FixedFrame(const void* source, uint16_t* destination, int32_t is1080, int32_t wide, int32_t pad1088);
void ConvertUyvy16FixedFields(const void* source, uint16_t* destination, int32_t is1080, int32_t wide, int32_t pad1088,
                              int32_t bottomFieldFirst);
void ConvertUyvy16UFrame(const void* source, uint16_t* destination, int32_t is1080, int32_t wide, int32_t pad1088);
void ConvertUyvy16UFields(const void* source, uint16_t* destination, int32_t is1080, int32_t wide, int32_t pad1088,
                          int32_t bottomFieldFirst);

// The SSE2 build, which both conversion drivers call; the plain names above
// are the portable reference (the portable kernel set and the tests).
void ConvertYuyv16LsbFrame_Sse2(const void* source, uint16_t* destination, int32_t is1080, int32_t wide,
                                int32_t pad1088);
void ConvertUyvy16LsbFrame_Sse2(const void* source, uint16_t* destination, int32_t is1080, int32_t wide,
                                int32_t pad1088);

void ConvertYuyv8Frame_Sse2(const void* source, uint16_t* destination, int32_t is1080, int32_t wide, int32_t pad1088);
void ConvertYuyv8Fields_Sse2(const void* source, uint16_t* destination, int32_t is1080, int32_t wide, int32_t pad1088,
                             int32_t bottomFieldFirst);
void ConvertYuyv16Frame_Sse2(const void* source, uint16_t* destination, int32_t is1080, int32_t wide, int32_t pad1088);
void ConvertYuyv16Fields_Sse2(const void* source, uint16_t* destination, int32_t is1080, int32_t wide, int32_t pad1088,
                              int32_t bottomFieldFirst);
void ConvertYuyv16FixedFrame_Sse2(const void* source, uint16_t* destination, int32_t is1080, int32_t wide,
                                  int32_t pad1088);
void ConvertYuyv16FixedFields_Sse2(const void* source, uint16_t* destination, int32_t is1080, int32_t wide,
                                   int32_t pad1088, int32_t bottomFieldFirst);
void ConvertYuyv16UFrame_Sse2(const void* source, uint16_t* destination, int32_t is1080, int32_t wide, int32_t pad1088);
void ConvertYuyv16UFields_Sse2(const void* source, uint16_t* destination, int32_t is1080, int32_t wide, int32_t pad1088,
                               int32_t bottomFieldFirst);

void ConvertUyvy8Frame_Sse2(const void* source, uint16_t* destination, int32_t is1080, int32_t wide, int32_t pad1088);
void ConvertUyvy8Fields_Sse2(const void* source, uint16_t* destination, int32_t is1080, int32_t wide, int32_t pad1088,
                             int32_t bottomFieldFirst);
void ConvertUyvy16Frame_Sse2(const void* source, uint16_t* destination, int32_t is1080, int32_t wide, int32_t pad1088);
void ConvertUyvy16Fields_Sse2(const void* source, uint16_t* destination, int32_t is1080, int32_t wide, int32_t pad1088,
                              int32_t bottomFieldFirst);
void ConvertUyvy16FixedFrame_Sse2(const void* source, uint16_t* destination, int32_t is1080, int32_t wide,
                                  int32_t pad1088);
void ConvertUyvy16FixedFields_Sse2(const void* source, uint16_t* destination, int32_t is1080, int32_t wide,
                                   int32_t pad1088, int32_t bottomFieldFirst);
void ConvertUyvy16UFrame_Sse2(const void* source, uint16_t* destination, int32_t is1080, int32_t wide, int32_t pad1088);
void ConvertUyvy16UFields_Sse2(const void* source, uint16_t* destination, int32_t is1080, int32_t wide, int32_t pad1088,
                               int32_t bottomFieldFirst);

}  // namespace sorvel
