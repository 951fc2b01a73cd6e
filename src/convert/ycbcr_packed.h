// Y'CbCr 4:2:2 10-bit packed converters (one build, serving both conversion
// drivers). Call and destination: ycbcr_common.h.
//
// Source, 16-byte aligned: little-endian 32-bit words, each holding three
// consecutive components of a row in bits 0-9, 10-19, 20-29 (bits 30-31
// ignored). A row's 2W components run Y0 Cb Y1 Cr (Yuyv, codes 118-120) or
// Cb Y0 Cr Y1 (Uyvy, codes 139-141 and 2) across word boundaries; each stored
// row takes ceil(W / 48) groups of 128 bytes (5120, 3840, 3456, 2560 bytes).
// At W = 1280 the row's 854th word holds only its last component in bits 0-9;
// the rest of that word and the 40 bytes after it are never used. Two-field
// sources hold the first stored field's H/2 rows, then the second's. Each
// value is clamped to 4..1019; nothing else is computed.
//
// The Yuyv converters unpack each row into a line buffer of 2W uint16 entries
// taken from `scratch` (YUYV_PACKED_SCRATCH_BYTES, 16-byte aligned), which the
// caller owns, so no call allocates. With a null scratch they decode straight
// from the source; the samples are the same.
#pragma once

#include <cstdint>

namespace sorvel {

constexpr int32_t YUYV_PACKED_SCRATCH_BYTES = 4 * 1920;

// Bytes of one stored row of W pixels.
constexpr int32_t PackedRowBytes(int32_t width) { return (width + 47) / 48 * 128; }

void ConvertYuyv10PackedFrame(const void* source, uint16_t* destination, int32_t is1080, int32_t wide, int32_t pad1088,
                              uint8_t* scratch);
void ConvertYuyv10PackedFields(const void* source, uint16_t* destination, int32_t is1080, int32_t wide, int32_t pad1088,
                               int32_t bottomFieldFirst, uint8_t* scratch);
void ConvertUyvy10PackedFrame(const void* source, uint16_t* destination, int32_t is1080, int32_t wide, int32_t pad1088);
void ConvertUyvy10PackedFields(const void* source, uint16_t* destination, int32_t is1080, int32_t wide, int32_t pad1088,
                               int32_t bottomFieldFirst);

// The SSE2 build, which both conversion drivers call: every order by the
// group method (whole 128-byte groups; a 1280 row's last group is read whole,
// its padding included, and only its first 32 pixels are stored), so the
// Yuyv members need no line buffer. Unaligned source loads, streaming stores.
void ConvertYuyv10PackedFrame_Sse2(const void* source, uint16_t* destination, int32_t is1080, int32_t wide,
                                   int32_t pad1088);
void ConvertYuyv10PackedFields_Sse2(const void* source, uint16_t* destination, int32_t is1080, int32_t wide,
                                    int32_t pad1088, int32_t bottomFieldFirst);
void ConvertUyvy10PackedFrame_Sse2(const void* source, uint16_t* destination, int32_t is1080, int32_t wide,
                                   int32_t pad1088);
void ConvertUyvy10PackedFields_Sse2(const void* source, uint16_t* destination, int32_t is1080, int32_t wide,
                                    int32_t pad1088, int32_t bottomFieldFirst);

}  // namespace sorvel
