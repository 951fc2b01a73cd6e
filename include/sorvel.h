/* Intra-only 10-bit H.264 encoder with fixed-size access units: public C interface. */
#ifndef SORVEL_H
#define SORVEL_H

#include <stddef.h>
#include <stdint.h>

#if defined(SORVEL_BUILDING_LIBRARY)
/* Matters when the library is compiled with hidden default visibility, where just the marked calls
   are exported. Define SORVEL_BUILDING_LIBRARY in the library's own build alone; hosts get an
   empty macro. */
#define SORVEL_API __attribute__((visibility("default")))
#else
#define SORVEL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Left incomplete here, so a host can hold and pass a pointer but cannot look inside or allocate
   one. The fields can change without recompiling hosts. */
typedef struct EncoderHandle EncoderHandle;

/* Results of every call but open and the error-code query. */
#define SORVEL_OK 0
/* Carries no reason for the failure; SorvelGetEncoderErrorCode reports in the finer ERROR_CODE_
   values. */
#define SORVEL_FAILED 1

/* SorvelGetEncoderErrorCode results. */
#define ERROR_CODE_NONE 0
/* The codes have gaps (0, 4, 7, 12, 13), so compare by name and do not index a table with them. */
#define ERROR_CODE_NULL_HANDLE 4
#define ERROR_CODE_OUT_OF_MEMORY 7
#define ERROR_CODE_OVERFLOW 12
#define ERROR_CODE_UNKNOWN 13

/* Sizes of host buffers. */
#define SORVEL_PARAMETER_SET_BLOCK_SIZE 512
/* SorvelGetEncoderLocalVersion takes no length, so the host's text buffer must have at least this
   many bytes. */
#define SORVEL_LOCAL_VERSION_SIZE 9

/* The 42 format modes accepted by SorvelOpenEncoder (see README for what each fixes). */
enum SorvelFormatMode {
  /* The values are sparse. The set 1, 2, 3, 4, 8, 9 repeats at offsets 32 and 64, so 2 has the
     counterparts 34 and 66. A mode therefore cannot serve directly as an index into a 42-entry
     table. */
  SORVEL_FORMAT_MODE_1 = 1,
  SORVEL_FORMAT_MODE_2 = 2,
  SORVEL_FORMAT_MODE_3 = 3,
  SORVEL_FORMAT_MODE_4 = 4,
  SORVEL_FORMAT_MODE_8 = 8,
  SORVEL_FORMAT_MODE_9 = 9,
  SORVEL_FORMAT_MODE_33 = 33,
  SORVEL_FORMAT_MODE_34 = 34,
  SORVEL_FORMAT_MODE_35 = 35,
  SORVEL_FORMAT_MODE_36 = 36,
  SORVEL_FORMAT_MODE_40 = 40,
  SORVEL_FORMAT_MODE_41 = 41,
  SORVEL_FORMAT_MODE_65 = 65,
  SORVEL_FORMAT_MODE_66 = 66,
  SORVEL_FORMAT_MODE_67 = 67,
  SORVEL_FORMAT_MODE_68 = 68,
  SORVEL_FORMAT_MODE_72 = 72,
  SORVEL_FORMAT_MODE_73 = 73,
  /* From here the values run without gaps to 279, which makes 24 modes. */
  SORVEL_FORMAT_MODE_256 = 256,
  SORVEL_FORMAT_MODE_257 = 257,
  SORVEL_FORMAT_MODE_258 = 258,
  SORVEL_FORMAT_MODE_259 = 259,
  SORVEL_FORMAT_MODE_260 = 260,
  SORVEL_FORMAT_MODE_261 = 261,
  SORVEL_FORMAT_MODE_262 = 262,
  SORVEL_FORMAT_MODE_263 = 263,
  SORVEL_FORMAT_MODE_264 = 264,
  SORVEL_FORMAT_MODE_265 = 265,
  SORVEL_FORMAT_MODE_266 = 266,
  SORVEL_FORMAT_MODE_267 = 267,
  SORVEL_FORMAT_MODE_268 = 268,
  SORVEL_FORMAT_MODE_269 = 269,
  SORVEL_FORMAT_MODE_270 = 270,
  SORVEL_FORMAT_MODE_271 = 271,
  SORVEL_FORMAT_MODE_272 = 272,
  SORVEL_FORMAT_MODE_273 = 273,
  SORVEL_FORMAT_MODE_274 = 274,
  SORVEL_FORMAT_MODE_275 = 275,
  SORVEL_FORMAT_MODE_276 = 276,
  SORVEL_FORMAT_MODE_277 = 277,
  SORVEL_FORMAT_MODE_278 = 278,
  SORVEL_FORMAT_MODE_279 = 279,
};
/* 3 * 6 + 24 modes. This is a count and not an upper limit, and it must follow when a mode is
   added to the enum. */
#define SORVEL_FORMAT_MODE_COUNT 42

/* Layout of the host's picture: the inputFormat argument of the encode calls. */
enum SorvelInputFormat {
  /* These five values carry no frame or field suffix and stand apart from the regular grid that
     starts at 100. */
  INPUT_YUYV_16LSB = 0,
  INPUT_UYVY_16LSB = 1,
  INPUT_UYVY_10PACKED = 2,
  INPUT_YUYV_8 = 3,
  INPUT_XYUV_FLOAT = 4,
  /* From 100 on, a value is 100 + 21 * order + 3 * sample + scan. Order is YUYV, UYVY, BGRX, XRGB;
     sample is 8, 16, 16FIXED, 16U, FLOAT, 10SPLIT, 10PACKED; scan is frame, top first, bottom
     first. For example INPUT_BGRX_FLOAT_FIELDS_TOP_FIRST is 100 + 42 + 12 + 1 = 155. A new entry
     placed inside the grid would break this arithmetic. */
  INPUT_YUYV_8_FRAME = 100,
  INPUT_YUYV_8_FIELDS_TOP_FIRST = 101,
  INPUT_YUYV_8_FIELDS_BOTTOM_FIRST = 102,
  INPUT_YUYV_16_FRAME = 103,
  INPUT_YUYV_16_FIELDS_TOP_FIRST = 104,
  INPUT_YUYV_16_FIELDS_BOTTOM_FIRST = 105,
  INPUT_YUYV_16FIXED_FRAME = 106,
  INPUT_YUYV_16FIXED_FIELDS_TOP_FIRST = 107,
  INPUT_YUYV_16FIXED_FIELDS_BOTTOM_FIRST = 108,
  INPUT_YUYV_16U_FRAME = 109,
  INPUT_YUYV_16U_FIELDS_TOP_FIRST = 110,
  INPUT_YUYV_16U_FIELDS_BOTTOM_FIRST = 111,
  INPUT_YUYV_FLOAT_FRAME = 112,
  INPUT_YUYV_FLOAT_FIELDS_TOP_FIRST = 113,
  INPUT_YUYV_FLOAT_FIELDS_BOTTOM_FIRST = 114,
  INPUT_YUYV_10SPLIT_FRAME = 115,
  INPUT_YUYV_10SPLIT_FIELDS_TOP_FIRST = 116,
  INPUT_YUYV_10SPLIT_FIELDS_BOTTOM_FIRST = 117,
  INPUT_YUYV_10PACKED_FRAME = 118,
  INPUT_YUYV_10PACKED_FIELDS_TOP_FIRST = 119,
  INPUT_YUYV_10PACKED_FIELDS_BOTTOM_FIRST = 120,
  INPUT_UYVY_8_FRAME = 121,
  INPUT_UYVY_8_FIELDS_TOP_FIRST = 122,
  INPUT_UYVY_8_FIELDS_BOTTOM_FIRST = 123,
  INPUT_UYVY_16_FRAME = 124,
  INPUT_UYVY_16_FIELDS_TOP_FIRST = 125,
  INPUT_UYVY_16_FIELDS_BOTTOM_FIRST = 126,
  INPUT_UYVY_16FIXED_FRAME = 127,
  INPUT_UYVY_16FIXED_FIELDS_TOP_FIRST = 128,
  INPUT_UYVY_16FIXED_FIELDS_BOTTOM_FIRST = 129,
  INPUT_UYVY_16U_FRAME = 130,
  INPUT_UYVY_16U_FIELDS_TOP_FIRST = 131,
  INPUT_UYVY_16U_FIELDS_BOTTOM_FIRST = 132,
  INPUT_UYVY_FLOAT_FRAME = 133,
  INPUT_UYVY_FLOAT_FIELDS_TOP_FIRST = 134,
  INPUT_UYVY_FLOAT_FIELDS_BOTTOM_FIRST = 135,
  INPUT_UYVY_10SPLIT_FRAME = 136,
  INPUT_UYVY_10SPLIT_FIELDS_TOP_FIRST = 137,
  INPUT_UYVY_10SPLIT_FIELDS_BOTTOM_FIRST = 138,
  INPUT_UYVY_10PACKED_FRAME = 139,
  INPUT_UYVY_10PACKED_FIELDS_TOP_FIRST = 140,
  INPUT_UYVY_10PACKED_FIELDS_BOTTOM_FIRST = 141,
  INPUT_BGRX_8_FRAME = 142,
  INPUT_BGRX_8_FIELDS_TOP_FIRST = 143,
  INPUT_BGRX_8_FIELDS_BOTTOM_FIRST = 144,
  INPUT_BGRX_16_FRAME = 145,
  INPUT_BGRX_16_FIELDS_TOP_FIRST = 146,
  INPUT_BGRX_16_FIELDS_BOTTOM_FIRST = 147,
  INPUT_BGRX_16FIXED_FRAME = 148,
  INPUT_BGRX_16FIXED_FIELDS_TOP_FIRST = 149,
  INPUT_BGRX_16FIXED_FIELDS_BOTTOM_FIRST = 150,
  INPUT_BGRX_16U_FRAME = 151,
  INPUT_BGRX_16U_FIELDS_TOP_FIRST = 152,
  INPUT_BGRX_16U_FIELDS_BOTTOM_FIRST = 153,
  INPUT_BGRX_FLOAT_FRAME = 154,
  INPUT_BGRX_FLOAT_FIELDS_TOP_FIRST = 155,
  INPUT_BGRX_FLOAT_FIELDS_BOTTOM_FIRST = 156,
  INPUT_BGRX_10SPLIT_FRAME = 157,
  INPUT_BGRX_10SPLIT_FIELDS_TOP_FIRST = 158,
  INPUT_BGRX_10SPLIT_FIELDS_BOTTOM_FIRST = 159,
  INPUT_BGRX_10PACKED_FRAME = 160,
  INPUT_BGRX_10PACKED_FIELDS_TOP_FIRST = 161,
  INPUT_BGRX_10PACKED_FIELDS_BOTTOM_FIRST = 162,
  INPUT_XRGB_8_FRAME = 163,
  INPUT_XRGB_8_FIELDS_TOP_FIRST = 164,
  INPUT_XRGB_8_FIELDS_BOTTOM_FIRST = 165,
  INPUT_XRGB_16_FRAME = 166,
  INPUT_XRGB_16_FIELDS_TOP_FIRST = 167,
  INPUT_XRGB_16_FIELDS_BOTTOM_FIRST = 168,
  INPUT_XRGB_16FIXED_FRAME = 169,
  INPUT_XRGB_16FIXED_FIELDS_TOP_FIRST = 170,
  INPUT_XRGB_16FIXED_FIELDS_BOTTOM_FIRST = 171,
  INPUT_XRGB_16U_FRAME = 172,
  INPUT_XRGB_16U_FIELDS_TOP_FIRST = 173,
  INPUT_XRGB_16U_FIELDS_BOTTOM_FIRST = 174,
  INPUT_XRGB_FLOAT_FRAME = 175,
  INPUT_XRGB_FLOAT_FIELDS_TOP_FIRST = 176,
  INPUT_XRGB_FLOAT_FIELDS_BOTTOM_FIRST = 177,
  INPUT_XRGB_10SPLIT_FRAME = 178,
  INPUT_XRGB_10SPLIT_FIELDS_TOP_FIRST = 179,
  INPUT_XRGB_10SPLIT_FIELDS_BOTTOM_FIRST = 180,
  INPUT_XRGB_10PACKED_FRAME = 181,
  INPUT_XRGB_10PACKED_FIELDS_TOP_FIRST = 182,
  INPUT_XRGB_10PACKED_FIELDS_BOTTOM_FIRST = 183,
};
/* 5 + 4 * 7 * 3 formats. The highest value is 183, so comparing inputFormat with this count is no
   validity test: it would turn down 100 and accept the unused 5. */
#define SORVEL_INPUT_FORMAT_COUNT 89

/* A UMID item as the host hands it: tag, a, b, c, d. */
typedef struct SorvelUmidItem {
  /* Plain bytes give the item alignment 1 and size 5, so seven in a row take 35 bytes without
     padding. */
  uint8_t bytes[5];
} SorvelUmidItem;

/* SEI data of SorvelEncodeAFrame_SEI; the byte offsets are part of the interface. */
typedef struct SeiData {
  SorvelUmidItem umidItem1;       /* bytes 0..4 */
  SorvelUmidItem umidItem2;       /* 5..9 */
  /* The slot has to stay although it is not read, because items 4 to 7 and all later offsets count
     on its five bytes. */
  SorvelUmidItem umidItem3;       /* 10..14, not read: the library writes its own item 3 */
  SorvelUmidItem umidItem4;       /* 15..19 */
  SorvelUmidItem umidItem5;       /* 20..24 */
  SorvelUmidItem umidItem6;       /* 25..29 */
  SorvelUmidItem umidItem7;       /* 30..34 */
  uint8_t umidExtension[144];     /* 35..178 */
  /* Alignment alone would put vancLength at 180; these five bytes move it to 184. */
  uint8_t reserved0[5];           /* 179..183 */
  uint32_t vancLength;            /* 184..187: VANC bytes, 0 = none */
  /* Spells out the gap that 8-byte pointer alignment needs: 188 + 4 = 192. */
  uint8_t reserved1[4];           /* 188..191 */
  /* Must be 8 bytes wide. With 4-byte pointers the struct would end at 196 and the size assertion
     below would stop the build. */
  const uint8_t* vancData;        /* 192..199 */
} SeiData;

/* Returns the handle itself and no status. The handle goes into the other calls and is given back
   through SorvelCloseEncoder. */
SORVEL_API EncoderHandle* SorvelOpenEncoder(uint32_t formatMode);
/* picture is untyped because inputFormat decides how its samples are laid out. No capacity is
   passed for accessUnit, so the host must size that buffer beforehand; SorvelGetStreamSize is the
   size query. */
SORVEL_API int32_t SorvelEncodeAFrame(EncoderHandle* handle, const void* picture, uint8_t* accessUnit,
                                      uint32_t pictureCount, uint32_t inputFormat, uint32_t wide);
/* Same arguments as SorvelEncodeAFrame plus the SEI block, which a host in another language must
   build byte for byte at the offsets given in SeiData. */
SORVEL_API int32_t SorvelEncodeAFrame_SEI(EncoderHandle* handle, const void* picture, uint8_t* accessUnit,
                                          uint32_t pictureCount, uint32_t inputFormat, uint32_t wide,
                                          const SeiData* sei);
SORVEL_API int32_t SorvelCloseEncoder(EncoderHandle* handle);
/* block needs SORVEL_PARAMETER_SET_BLOCK_SIZE bytes; the call has no argument to tell it of a
   smaller one. */
SORVEL_API int32_t SorvelGetParameterSet(EncoderHandle* handle, uint8_t* block);
SORVEL_API int32_t SorvelGetStreamSize(EncoderHandle* handle, uint32_t* size);
/* The numbers come back through the pointers since the return value is taken by SORVEL_OK or
   SORVEL_FAILED. */
SORVEL_API int32_t SorvelGetEncoderVersion(EncoderHandle* handle, uint32_t* major, uint32_t* minor);
SORVEL_API int32_t SorvelGetEncoderLocalVersion(EncoderHandle* handle, char* text);
/* Returns an ERROR_CODE_ value directly, so do not test it against SORVEL_FAILED: 1 is not among
   its codes. */
SORVEL_API int32_t SorvelGetEncoderErrorCode(EncoderHandle* handle);

#ifdef __cplusplus
}
#endif

#if defined(__cplusplus)
/* Pins the offsets where a changed item size, extension length or padding would show, so that a
   layout change fails at compile time and not in a host built earlier. */
static_assert(offsetof(SeiData, umidItem4) == 15, "SeiData layout");
static_assert(offsetof(SeiData, umidExtension) == 35, "SeiData layout");
static_assert(offsetof(SeiData, vancLength) == 184, "SeiData layout");
static_assert(offsetof(SeiData, vancData) == 192, "SeiData layout");
static_assert(sizeof(SeiData) == 200, "SeiData layout");
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
/* The same checks for C11 and later, which has _Static_assert; older C modes compile the header
   without them. */
_Static_assert(offsetof(SeiData, umidItem4) == 15, "SeiData layout");
_Static_assert(offsetof(SeiData, umidExtension) == 35, "SeiData layout");
_Static_assert(offsetof(SeiData, vancLength) == 184, "SeiData layout");
_Static_assert(offsetof(SeiData, vancData) == 192, "SeiData layout");
_Static_assert(sizeof(SeiData) == 200, "SeiData layout");
#endif

#endif /* SORVEL_H */
