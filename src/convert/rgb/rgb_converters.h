// Converters of input-format code 4 (4:4:4 float Y'CbCr) and of the R'G'B'
// codes 142..183 into planar 10-bit Y'CbCr 4:2:2.
//
// Call: src is the host picture, dst the destination picture (16-byte
// aligned, room for W*Hp*2 samples). Flags count as set when non-zero.
//   is1080 wide | W     rows  Hp
//   set    set  | 1920  1080  1088 if pad1088, else 1080
//   set    0    | 1440  1080  1088 if pad1088, else 1080
//   0      set  | 1280  720   720
//   0      0    | 960   720   720
// dst: Y' plane W x Hp, then Cb and Cr planes W/2 x Hp each, rows back to
// back; chroma sample k is co-sited with luma sample 2k. With pad1088 (only
// honoured together with is1080) rows 1080..1087 of every plane repeat row
// 1079. Nothing is written outside the three planes.
//
// Fields members read two stored fields (rows/2 rows each, one after the
// other); bottomFieldFirst 0 puts the first stored field on the even rows,
// 1 on the odd rows.
//
// scratch: RGB_CONVERT_SCRATCH_BYTES bytes, 16-byte aligned, owned by the
// caller for the duration of the call (the converters allocate nothing).
// It holds the full-width chroma line (4W bytes; the vector builds keep 16
// edge samples on each side of the Cb and the Cr half, and a third line for
// the folded filter) and, for the packed 10-bit members, the unpacked
// component line (8W bytes, the vector builds 64 more) behind it. With a
// null scratch a converter writes nothing.
//
// Members: the plain names are the portable reference (the portable kernel
// set and the tests); _Sse2 and _Ssse3 are the vector builds, which give the
// same samples. The vector builds differ in nothing: both read the filter
// windows with unaligned loads and need no horizontal reduction, so SSSE3
// adds nothing and the _Ssse3 names serve the SSE2 code.
//
// src is 16-byte aligned, except for the packed 10-bit codes, whose picture
// may start at any address. Host layouts (row pitch; second stored field):
//   Xyuv Float     16 bytes/pixel (X, Y', Cb, Cr binary32), pitch 16W + 32
//   8              4 bytes/pixel, pitch 4W
//   16, 16U        four uint16 words/pixel, 10-bit code in the top bits
//   16Fixed        four int16 words/pixel, 0 = 64 and 16384 = 940
//   Float          four binary32/pixel, 0.0..1.0 = 0..1023
//   10Split        per frame or per field block: W bytes/row of 2-bit
//                  extensions, then 4W bytes/row of 8-bit samples
//   10Packed       three 10-bit codes per 32-bit word, rows padded to a
//                  multiple of 128 bytes
// Output ranges: Y' 4..1019; Cb, Cr 0..1023 (code 4: 4..1019).
#pragma once

#include <cstddef>
#include <cstdint>

namespace sorvel {

constexpr int RGB_CONVERT_MAX_WIDTH = 1920;
// Chroma line (W int16 Cb, W int16 Cr) plus the packed converters' component
// line (4W uint16) at the largest width, with room for the vector builds'
// third line (W int16), edge samples (6 x 16 int16) and unpacking overrun
// (32 uint16).
constexpr size_t RGB_CONVERT_CHROMA_LINE_BYTES = 4 * RGB_CONVERT_MAX_WIDTH;
constexpr size_t RGB_CONVERT_SCRATCH_BYTES =
    RGB_CONVERT_CHROMA_LINE_BYTES + 8 * RGB_CONVERT_MAX_WIDTH + 2 * RGB_CONVERT_MAX_WIDTH + 512;
static_assert(RGB_CONVERT_SCRATCH_BYTES % 16 == 0, "scratch is whole 16-byte units");

typedef void (*RgbFrameConverterFn)(const void* src, uint16_t* dst, uint32_t is1080, uint32_t wide, uint32_t pad1088,
                                    uint8_t* scratch);
typedef void (*RgbFieldsConverterFn)(const void* src, uint16_t* dst, uint32_t is1080, uint32_t wide, uint32_t pad1088,
                                     uint32_t bottomFieldFirst, uint8_t* scratch);

#define SORVEL_DECLARE_RGB_FRAME(name) \
  void name(const void* src, uint16_t* dst, uint32_t is1080, uint32_t wide, uint32_t pad1088, uint8_t* scratch);
#define SORVEL_DECLARE_RGB_FIELDS(name)                                                       \
  void name(const void* src, uint16_t* dst, uint32_t is1080, uint32_t wide, uint32_t pad1088, \
            uint32_t bottomFieldFirst, uint8_t* scratch);
#define SORVEL_DECLARE_RGB_ENCODING(order, encoding)                \
  SORVEL_DECLARE_RGB_FRAME(Convert##order##encoding##Frame)         \
  SORVEL_DECLARE_RGB_FIELDS(Convert##order##encoding##Fields)       \
  SORVEL_DECLARE_RGB_FRAME(Convert##order##encoding##Frame_Ssse3)   \
  SORVEL_DECLARE_RGB_FRAME(Convert##order##encoding##Frame_Sse2)    \
  SORVEL_DECLARE_RGB_FIELDS(Convert##order##encoding##Fields_Ssse3) \
  SORVEL_DECLARE_RGB_FIELDS(Convert##order##encoding##Fields_Sse2)

// Code 4.
SORVEL_DECLARE_RGB_FRAME(ConvertXyuvFloatFrame)
SORVEL_DECLARE_RGB_FRAME(ConvertXyuvFloatFrame_Ssse3)
SORVEL_DECLARE_RGB_FRAME(ConvertXyuvFloatFrame_Sse2)

SORVEL_DECLARE_RGB_ENCODING(Bgrx, 8)         // 142..144
SORVEL_DECLARE_RGB_ENCODING(Bgrx, 16)        // 145..147
SORVEL_DECLARE_RGB_ENCODING(Bgrx, 16Fixed)   // 148..150
SORVEL_DECLARE_RGB_ENCODING(Bgrx, 16U)       // 151..153
SORVEL_DECLARE_RGB_ENCODING(Bgrx, Float)     // 154..156
SORVEL_DECLARE_RGB_ENCODING(Bgrx, 10Split)   // 157..159
SORVEL_DECLARE_RGB_ENCODING(Bgrx, 10Packed)  // 160..162
SORVEL_DECLARE_RGB_ENCODING(Xrgb, 8)         // 163..165
SORVEL_DECLARE_RGB_ENCODING(Xrgb, 16)        // 166..168
SORVEL_DECLARE_RGB_ENCODING(Xrgb, 16Fixed)   // 169..171
SORVEL_DECLARE_RGB_ENCODING(Xrgb, 16U)       // 172..174
SORVEL_DECLARE_RGB_ENCODING(Xrgb, Float)     // 175..177
SORVEL_DECLARE_RGB_ENCODING(Xrgb, 10Split)   // 178..180
SORVEL_DECLARE_RGB_ENCODING(Xrgb, 10Packed)  // 181..183

#undef SORVEL_DECLARE_RGB_ENCODING
#undef SORVEL_DECLARE_RGB_FIELDS
#undef SORVEL_DECLARE_RGB_FRAME

}  // namespace sorvel
