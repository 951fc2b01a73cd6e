/*
 * Routes a picture to the converter for its format code and, for 4:2:0, on to the chroma step.
 * Each public entry point instantiates the same driver template with a Build value, and Pick turns
 * that value into one function out of three, so the builds share a single format switch. 4:2:2
 * pictures go straight into inputPicture, while 4:2:0 ones pass through stagingPicture. Pictures
 * and scratch belong to the FrameEncoder, so one encoder can hold only one conversion at a time.
 */
#include "convert/convert_driver.h"

#include <sorvel.h>

#include "convert/chroma420.h"
#include "convert/ycbcr_float.h"
#include "convert/ycbcr_integer.h"
#include "convert/ycbcr_packed.h"
#include "convert/ycbcr_split.h"
#include "state/frame_encoder.h"

namespace sorvel {
namespace {

// The portable driver calls the portable references of every kernel; both
// vector drivers call the one SSE2 build of the Y'CbCr converters and their
// own build of the R'G'B' converters and of the 4:2:0 kernels.
enum class Build { kPortable, kSse2, kSsse3 };

// All three arguments must deduce the same Fn, so a converter whose builds differ in parameters
// fails to compile here and has to be called by hand, as in the INPUT_YUYV_10PACKED cases.
template <Build B, typename Fn>
Fn Pick(Fn portable, Fn sse2, Fn ssse3) {
  return B == Build::kPortable ? portable : (B == Build::kSse2 ? sse2 : ssse3);
}

#define YCBCR(name) Pick<B>(name, name##_Sse2, name##_Sse2)
#define RGB(name) Pick<B>(name, name##_Sse2, name##_Ssse3)
// Covers three consecutive codes: frame, then fields with a last argument of 0 (top first) or 1
// (bottom first). The enumerators have to keep that spacing: INPUT_YUYV_8_FRAME + 2 ends in
// ConvertYuyv8Fields with 1. The call arguments are picked up by name from the enclosing function.
#define YCBCR_CODES(code, frame, fields)                                 \
  case code: YCBCR(frame)(s, d, is1080, wide, pad); return true;         \
  case code + 1: YCBCR(fields)(s, d, is1080, wide, pad, 0); return true; \
  case code + 2:                                                         \
    YCBCR(fields)(s, d, is1080, wide, pad, 1);                           \
    return true;
#define RGB_CODES(code, frame, fields)                                          \
  case code: RGB(frame)(s, d, is1080, wide, pad, scratch); return true;         \
  case code + 1: RGB(fields)(s, d, is1080, wide, pad, 0, scratch); return true; \
  case code + 2: RGB(fields)(s, d, is1080, wide, pad, 1, scratch); return true;

// Calls the converter of `code` with the converter call; false when the code
// has none (IsSupportedInputFormat must agree).
template <Build B>
bool ConvertWithInputFormat(uint32_t code, const void* s, uint16_t* d, int32_t is1080, int32_t wide, int32_t pad,
                            uint8_t* scratch) {
  switch (code) {
    // INPUT_YUYV_8 and INPUT_UYVY_10PACKED reach the same converters as their _FRAME counterparts.
    case INPUT_YUYV_16LSB: YCBCR(ConvertYuyv16LsbFrame)(s, d, is1080, wide, pad); return true;
    case INPUT_UYVY_16LSB: YCBCR(ConvertUyvy16LsbFrame)(s, d, is1080, wide, pad); return true;
    case INPUT_UYVY_10PACKED: YCBCR(ConvertUyvy10PackedFrame)(s, d, is1080, wide, pad); return true;
    case INPUT_YUYV_8: YCBCR(ConvertYuyv8Frame)(s, d, is1080, wide, pad); return true;
    // Uses RGB rather than YCBCR because this converter takes scratch and has a separate SSSE3
    // build.
    case INPUT_XYUV_FLOAT:
      RGB(ConvertXyuvFloatFrame)(s, d, is1080, wide, pad, scratch);
      return true;

      YCBCR_CODES(INPUT_YUYV_8_FRAME, ConvertYuyv8Frame, ConvertYuyv8Fields)
      YCBCR_CODES(INPUT_YUYV_16_FRAME, ConvertYuyv16Frame, ConvertYuyv16Fields)
      YCBCR_CODES(INPUT_YUYV_16FIXED_FRAME, ConvertYuyv16FixedFrame, ConvertYuyv16FixedFields)
      YCBCR_CODES(INPUT_YUYV_16U_FRAME, ConvertYuyv16UFrame, ConvertYuyv16UFields)
      YCBCR_CODES(INPUT_YUYV_FLOAT_FRAME, ConvertYuyvFloatFrame, ConvertYuyvFloatFields)
      YCBCR_CODES(INPUT_YUYV_10SPLIT_FRAME, ConvertYuyv10SplitFrame, ConvertYuyv10SplitFields)
    // The portable Y0 Cb Y1 Cr packed converters take a line buffer; the SSE2
    // build decodes whole groups and needs none.
    case INPUT_YUYV_10PACKED_FRAME:
    case INPUT_YUYV_10PACKED_FIELDS_TOP_FIRST:
    case INPUT_YUYV_10PACKED_FIELDS_BOTTOM_FIRST: {
      const int32_t bff = code == INPUT_YUYV_10PACKED_FIELDS_BOTTOM_FIRST ? 1 : 0;
      if (code == INPUT_YUYV_10PACKED_FRAME) {
        // This is a plain if on a constant, so both calls must compile in every instantiation
        // although only one can run.
        if (B == Build::kPortable) {
          ConvertYuyv10PackedFrame(s, d, is1080, wide, pad, scratch);
        } else {
          ConvertYuyv10PackedFrame_Sse2(s, d, is1080, wide, pad);
        }
      } else if (B == Build::kPortable) {
        ConvertYuyv10PackedFields(s, d, is1080, wide, pad, bff, scratch);
      } else {
        ConvertYuyv10PackedFields_Sse2(s, d, is1080, wide, pad, bff);
      }
      return true;
    }
      YCBCR_CODES(INPUT_UYVY_8_FRAME, ConvertUyvy8Frame, ConvertUyvy8Fields)
      YCBCR_CODES(INPUT_UYVY_16_FRAME, ConvertUyvy16Frame, ConvertUyvy16Fields)
      YCBCR_CODES(INPUT_UYVY_16FIXED_FRAME, ConvertUyvy16FixedFrame, ConvertUyvy16FixedFields)
      YCBCR_CODES(INPUT_UYVY_16U_FRAME, ConvertUyvy16UFrame, ConvertUyvy16UFields)
      YCBCR_CODES(INPUT_UYVY_FLOAT_FRAME, ConvertUyvyFloatFrame, ConvertUyvyFloatFields)
      YCBCR_CODES(INPUT_UYVY_10SPLIT_FRAME, ConvertUyvy10SplitFrame, ConvertUyvy10SplitFields)
      YCBCR_CODES(INPUT_UYVY_10PACKED_FRAME, ConvertUyvy10PackedFrame, ConvertUyvy10PackedFields)

      RGB_CODES(INPUT_BGRX_8_FRAME, ConvertBgrx8Frame, ConvertBgrx8Fields)
      RGB_CODES(INPUT_BGRX_16_FRAME, ConvertBgrx16Frame, ConvertBgrx16Fields)
      RGB_CODES(INPUT_BGRX_16FIXED_FRAME, ConvertBgrx16FixedFrame, ConvertBgrx16FixedFields)
      RGB_CODES(INPUT_BGRX_16U_FRAME, ConvertBgrx16UFrame, ConvertBgrx16UFields)
      RGB_CODES(INPUT_BGRX_FLOAT_FRAME, ConvertBgrxFloatFrame, ConvertBgrxFloatFields)
      RGB_CODES(INPUT_BGRX_10SPLIT_FRAME, ConvertBgrx10SplitFrame, ConvertBgrx10SplitFields)
      RGB_CODES(INPUT_BGRX_10PACKED_FRAME, ConvertBgrx10PackedFrame, ConvertBgrx10PackedFields)
      RGB_CODES(INPUT_XRGB_8_FRAME, ConvertXrgb8Frame, ConvertXrgb8Fields)
      RGB_CODES(INPUT_XRGB_16_FRAME, ConvertXrgb16Frame, ConvertXrgb16Fields)
      RGB_CODES(INPUT_XRGB_16FIXED_FRAME, ConvertXrgb16FixedFrame, ConvertXrgb16FixedFields)
      RGB_CODES(INPUT_XRGB_16U_FRAME, ConvertXrgb16UFrame, ConvertXrgb16UFields)
      RGB_CODES(INPUT_XRGB_FLOAT_FRAME, ConvertXrgbFloatFrame, ConvertXrgbFloatFields)
      RGB_CODES(INPUT_XRGB_10SPLIT_FRAME, ConvertXrgb10SplitFrame, ConvertXrgb10SplitFields)
      RGB_CODES(INPUT_XRGB_10PACKED_FRAME, ConvertXrgb10PackedFrame, ConvertXrgb10PackedFields)

    default: return false;
  }
}

#undef RGB_CODES
#undef YCBCR_CODES
#undef RGB
#undef YCBCR

template <Build B>
void ConvertInputPictureWith(FrameEncoder* fe, const void* picture, uint32_t code, uint32_t wide) {
  const int32_t is1080 = fe->codedHeight == 1088 ? 1 : 0;
  // A buffer below the required size is passed on as null, so a converter is not handed a pointer
  // to too little scratch.
  uint8_t* scratch = fe->convertScratchBytes >= CONVERT_SCRATCH_BYTES ? fe->convertScratch : nullptr;
  // wide has no effect in this branch, as the converter gets a fixed 1; pad is set only for 1080
  // lines.
  if (fe->chromaFormatIdc != 1) {
    // 4:2:2: always the full raster, straight into the encoder picture.
    ConvertWithInputFormat<B>(code, picture, fe->inputPicture, is1080, 1, is1080, scratch);
    return;
  }
  // Any non-zero wide becomes 1. The converter call below passes pad 0 because the chroma step
  // expects Cb directly after 1080 or 720 luma rows and adds the extra rows itself.
  const int32_t isWide = wide != 0 ? 1 : 0;
  // A code without a converter leaves both pictures as they are: the staging
  // picture of an earlier call is not worked again.
  if (!ConvertWithInputFormat<B>(code, picture, fe->stagingPicture, is1080, isWide, 0, scratch)) return;
  // Runs only after a conversion, since it reworks the staging chroma in place. The order is
  // portable, SSE2, SSSE3; all three share one type, so a swap would compile.
  Pick<B>(FinishStagingPicture420, FinishStagingPicture420_Sse2, FinishStagingPicture420_Ssse3)(fe, uint32_t(isWide));
}

}  // namespace

void ConvertInputPicture(FrameEncoder* fe, const void* picture, uint32_t inputFormat, uint32_t wide) {
  ConvertInputPictureWith<Build::kPortable>(fe, picture, inputFormat, wide);
}

// Needs a CPU with SSSE3 for the R'G'B' and 4:2:0 kernels.
void ConvertInputPicture_Ssse3(FrameEncoder* fe, const void* picture, uint32_t inputFormat, uint32_t wide) {
  ConvertInputPictureWith<Build::kSsse3>(fe, picture, inputFormat, wide);
}

void ConvertInputPicture_Sse2(FrameEncoder* fe, const void* picture, uint32_t inputFormat, uint32_t wide) {
  ConvertInputPictureWith<Build::kSse2>(fe, picture, inputFormat, wide);
}

}  // namespace sorvel
