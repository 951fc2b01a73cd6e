#include "convert/convert_driver.h"

#include <sorvel.h>

#include "convert/chroma420.h"
#include "convert/ycbcr_float.h"
#include "convert/ycbcr_integer.h"
#include "convert/ycbcr_packed.h"
#include "convert/ycbcr_split.h"
#include "encoder/frame_encoder.h"

namespace sorvel {
namespace {

// Calls the converter of `code` with the converter call; false when the code
// has none (IsSupportedInputFormat must agree). SSSE3 picks the build of the
// per-build converters; the Y'CbCr converters serve both.
template <bool SSSE3>
bool ConvertWithInputFormat(uint32_t code, const void* s, uint16_t* d, int32_t is1080, int32_t wide, int32_t pad,
                            uint8_t* scratch) {
  switch (code) {
    case INPUT_YUYV_16LSB: ConvertYuyv16LsbFrame(s, d, is1080, wide, pad); return true;
    case INPUT_UYVY_16LSB: ConvertUyvy16LsbFrame(s, d, is1080, wide, pad); return true;
    case INPUT_UYVY_10PACKED: ConvertUyvy10PackedFrame(s, d, is1080, wide, pad); return true;
    case INPUT_YUYV_8: ConvertYuyv8Frame(s, d, is1080, wide, pad); return true;

    case INPUT_YUYV_8_FRAME: ConvertYuyv8Frame(s, d, is1080, wide, pad); return true;
    case INPUT_YUYV_8_FIELDS_TOP_FIRST: ConvertYuyv8Fields(s, d, is1080, wide, pad, 0); return true;
    case INPUT_YUYV_8_FIELDS_BOTTOM_FIRST: ConvertYuyv8Fields(s, d, is1080, wide, pad, 1); return true;
    case INPUT_YUYV_16_FRAME: ConvertYuyv16Frame(s, d, is1080, wide, pad); return true;
    case INPUT_YUYV_16_FIELDS_TOP_FIRST: ConvertYuyv16Fields(s, d, is1080, wide, pad, 0); return true;
    case INPUT_YUYV_16_FIELDS_BOTTOM_FIRST: ConvertYuyv16Fields(s, d, is1080, wide, pad, 1); return true;
    case INPUT_YUYV_16FIXED_FRAME: ConvertYuyv16FixedFrame(s, d, is1080, wide, pad); return true;
    case INPUT_YUYV_16FIXED_FIELDS_TOP_FIRST: ConvertYuyv16FixedFields(s, d, is1080, wide, pad, 0); return true;
    case INPUT_YUYV_16FIXED_FIELDS_BOTTOM_FIRST: ConvertYuyv16FixedFields(s, d, is1080, wide, pad, 1); return true;
    case INPUT_YUYV_16U_FRAME: ConvertYuyv16UFrame(s, d, is1080, wide, pad); return true;
    case INPUT_YUYV_16U_FIELDS_TOP_FIRST: ConvertYuyv16UFields(s, d, is1080, wide, pad, 0); return true;
    case INPUT_YUYV_16U_FIELDS_BOTTOM_FIRST: ConvertYuyv16UFields(s, d, is1080, wide, pad, 1); return true;
    case INPUT_YUYV_FLOAT_FRAME: ConvertYuyvFloatFrame(s, d, is1080, wide, pad); return true;
    case INPUT_YUYV_FLOAT_FIELDS_TOP_FIRST: ConvertYuyvFloatFields(s, d, is1080, wide, pad, 0); return true;
    case INPUT_YUYV_FLOAT_FIELDS_BOTTOM_FIRST: ConvertYuyvFloatFields(s, d, is1080, wide, pad, 1); return true;
    case INPUT_YUYV_10SPLIT_FRAME: ConvertYuyv10SplitFrame(s, d, is1080, wide, pad); return true;
    case INPUT_YUYV_10SPLIT_FIELDS_TOP_FIRST: ConvertYuyv10SplitFields(s, d, is1080, wide, pad, 0); return true;
    case INPUT_YUYV_10SPLIT_FIELDS_BOTTOM_FIRST: ConvertYuyv10SplitFields(s, d, is1080, wide, pad, 1); return true;
    case INPUT_YUYV_10PACKED_FRAME: ConvertYuyv10PackedFrame(s, d, is1080, wide, pad, scratch); return true;
    case INPUT_YUYV_10PACKED_FIELDS_TOP_FIRST:
      ConvertYuyv10PackedFields(s, d, is1080, wide, pad, 0, scratch);
      return true;
    case INPUT_YUYV_10PACKED_FIELDS_BOTTOM_FIRST:
      ConvertYuyv10PackedFields(s, d, is1080, wide, pad, 1, scratch);
      return true;

    case INPUT_UYVY_8_FRAME: ConvertUyvy8Frame(s, d, is1080, wide, pad); return true;
    case INPUT_UYVY_8_FIELDS_TOP_FIRST: ConvertUyvy8Fields(s, d, is1080, wide, pad, 0); return true;
    case INPUT_UYVY_8_FIELDS_BOTTOM_FIRST: ConvertUyvy8Fields(s, d, is1080, wide, pad, 1); return true;
    case INPUT_UYVY_16_FRAME: ConvertUyvy16Frame(s, d, is1080, wide, pad); return true;
    case INPUT_UYVY_16_FIELDS_TOP_FIRST: ConvertUyvy16Fields(s, d, is1080, wide, pad, 0); return true;
    case INPUT_UYVY_16_FIELDS_BOTTOM_FIRST: ConvertUyvy16Fields(s, d, is1080, wide, pad, 1); return true;
    case INPUT_UYVY_16FIXED_FRAME: ConvertUyvy16FixedFrame(s, d, is1080, wide, pad); return true;
    case INPUT_UYVY_16FIXED_FIELDS_TOP_FIRST: ConvertUyvy16FixedFields(s, d, is1080, wide, pad, 0); return true;
    case INPUT_UYVY_16FIXED_FIELDS_BOTTOM_FIRST: ConvertUyvy16FixedFields(s, d, is1080, wide, pad, 1); return true;
    case INPUT_UYVY_16U_FRAME: ConvertUyvy16UFrame(s, d, is1080, wide, pad); return true;
    case INPUT_UYVY_16U_FIELDS_TOP_FIRST: ConvertUyvy16UFields(s, d, is1080, wide, pad, 0); return true;
    case INPUT_UYVY_16U_FIELDS_BOTTOM_FIRST: ConvertUyvy16UFields(s, d, is1080, wide, pad, 1); return true;
    case INPUT_UYVY_FLOAT_FRAME: ConvertUyvyFloatFrame(s, d, is1080, wide, pad); return true;
    case INPUT_UYVY_FLOAT_FIELDS_TOP_FIRST: ConvertUyvyFloatFields(s, d, is1080, wide, pad, 0); return true;
    case INPUT_UYVY_FLOAT_FIELDS_BOTTOM_FIRST: ConvertUyvyFloatFields(s, d, is1080, wide, pad, 1); return true;
    case INPUT_UYVY_10SPLIT_FRAME: ConvertUyvy10SplitFrame(s, d, is1080, wide, pad); return true;
    case INPUT_UYVY_10SPLIT_FIELDS_TOP_FIRST: ConvertUyvy10SplitFields(s, d, is1080, wide, pad, 0); return true;
    case INPUT_UYVY_10SPLIT_FIELDS_BOTTOM_FIRST: ConvertUyvy10SplitFields(s, d, is1080, wide, pad, 1); return true;
    case INPUT_UYVY_10PACKED_FRAME: ConvertUyvy10PackedFrame(s, d, is1080, wide, pad); return true;
    case INPUT_UYVY_10PACKED_FIELDS_TOP_FIRST: ConvertUyvy10PackedFields(s, d, is1080, wide, pad, 0); return true;
    case INPUT_UYVY_10PACKED_FIELDS_BOTTOM_FIRST: ConvertUyvy10PackedFields(s, d, is1080, wide, pad, 1); return true;

    // R'G'B' and 4:4:4 float converters
    case INPUT_XYUV_FLOAT:
      (SSSE3 ? ConvertXyuvFloatFrame_Ssse3 : ConvertXyuvFloatFrame_Sse2)(s, d, is1080, wide, pad, scratch);
      return true;
    case INPUT_BGRX_8_FRAME:
      (SSSE3 ? ConvertBgrx8Frame_Ssse3 : ConvertBgrx8Frame_Sse2)(s, d, is1080, wide, pad, scratch);
      return true;
    case INPUT_BGRX_8_FIELDS_TOP_FIRST:
      (SSSE3 ? ConvertBgrx8Fields_Ssse3 : ConvertBgrx8Fields_Sse2)(s, d, is1080, wide, pad, 0, scratch);
      return true;
    case INPUT_BGRX_8_FIELDS_BOTTOM_FIRST:
      (SSSE3 ? ConvertBgrx8Fields_Ssse3 : ConvertBgrx8Fields_Sse2)(s, d, is1080, wide, pad, 1, scratch);
      return true;
    case INPUT_BGRX_16_FRAME:
      (SSSE3 ? ConvertBgrx16Frame_Ssse3 : ConvertBgrx16Frame_Sse2)(s, d, is1080, wide, pad, scratch);
      return true;
    case INPUT_BGRX_16_FIELDS_TOP_FIRST:
      (SSSE3 ? ConvertBgrx16Fields_Ssse3 : ConvertBgrx16Fields_Sse2)(s, d, is1080, wide, pad, 0, scratch);
      return true;
    case INPUT_BGRX_16_FIELDS_BOTTOM_FIRST:
      (SSSE3 ? ConvertBgrx16Fields_Ssse3 : ConvertBgrx16Fields_Sse2)(s, d, is1080, wide, pad, 1, scratch);
      return true;
    case INPUT_BGRX_16FIXED_FRAME:
      (SSSE3 ? ConvertBgrx16FixedFrame_Ssse3 : ConvertBgrx16FixedFrame_Sse2)(s, d, is1080, wide, pad, scratch);
      return true;
    case INPUT_BGRX_16FIXED_FIELDS_TOP_FIRST:
      (SSSE3 ? ConvertBgrx16FixedFields_Ssse3 : ConvertBgrx16FixedFields_Sse2)(s, d, is1080, wide, pad, 0, scratch);
      return true;
    case INPUT_BGRX_16FIXED_FIELDS_BOTTOM_FIRST:
      (SSSE3 ? ConvertBgrx16FixedFields_Ssse3 : ConvertBgrx16FixedFields_Sse2)(s, d, is1080, wide, pad, 1, scratch);
      return true;
    case INPUT_BGRX_16U_FRAME:
      (SSSE3 ? ConvertBgrx16UFrame_Ssse3 : ConvertBgrx16UFrame_Sse2)(s, d, is1080, wide, pad, scratch);
      return true;
    case INPUT_BGRX_16U_FIELDS_TOP_FIRST:
      (SSSE3 ? ConvertBgrx16UFields_Ssse3 : ConvertBgrx16UFields_Sse2)(s, d, is1080, wide, pad, 0, scratch);
      return true;
    case INPUT_BGRX_16U_FIELDS_BOTTOM_FIRST:
      (SSSE3 ? ConvertBgrx16UFields_Ssse3 : ConvertBgrx16UFields_Sse2)(s, d, is1080, wide, pad, 1, scratch);
      return true;
    case INPUT_BGRX_FLOAT_FRAME:
      (SSSE3 ? ConvertBgrxFloatFrame_Ssse3 : ConvertBgrxFloatFrame_Sse2)(s, d, is1080, wide, pad, scratch);
      return true;
    case INPUT_BGRX_FLOAT_FIELDS_TOP_FIRST:
      (SSSE3 ? ConvertBgrxFloatFields_Ssse3 : ConvertBgrxFloatFields_Sse2)(s, d, is1080, wide, pad, 0, scratch);
      return true;
    case INPUT_BGRX_FLOAT_FIELDS_BOTTOM_FIRST:
      (SSSE3 ? ConvertBgrxFloatFields_Ssse3 : ConvertBgrxFloatFields_Sse2)(s, d, is1080, wide, pad, 1, scratch);
      return true;
    case INPUT_BGRX_10SPLIT_FRAME:
      (SSSE3 ? ConvertBgrx10SplitFrame_Ssse3 : ConvertBgrx10SplitFrame_Sse2)(s, d, is1080, wide, pad, scratch);
      return true;
    case INPUT_BGRX_10SPLIT_FIELDS_TOP_FIRST:
      (SSSE3 ? ConvertBgrx10SplitFields_Ssse3 : ConvertBgrx10SplitFields_Sse2)(s, d, is1080, wide, pad, 0, scratch);
      return true;
    case INPUT_BGRX_10SPLIT_FIELDS_BOTTOM_FIRST:
      (SSSE3 ? ConvertBgrx10SplitFields_Ssse3 : ConvertBgrx10SplitFields_Sse2)(s, d, is1080, wide, pad, 1, scratch);
      return true;
    case INPUT_BGRX_10PACKED_FRAME:
      (SSSE3 ? ConvertBgrx10PackedFrame_Ssse3 : ConvertBgrx10PackedFrame_Sse2)(s, d, is1080, wide, pad, scratch);
      return true;
    case INPUT_BGRX_10PACKED_FIELDS_TOP_FIRST:
      (SSSE3 ? ConvertBgrx10PackedFields_Ssse3 : ConvertBgrx10PackedFields_Sse2)(s, d, is1080, wide, pad, 0, scratch);
      return true;
    case INPUT_BGRX_10PACKED_FIELDS_BOTTOM_FIRST:
      (SSSE3 ? ConvertBgrx10PackedFields_Ssse3 : ConvertBgrx10PackedFields_Sse2)(s, d, is1080, wide, pad, 1, scratch);
      return true;
    case INPUT_XRGB_8_FRAME:
      (SSSE3 ? ConvertXrgb8Frame_Ssse3 : ConvertXrgb8Frame_Sse2)(s, d, is1080, wide, pad, scratch);
      return true;
    case INPUT_XRGB_8_FIELDS_TOP_FIRST:
      (SSSE3 ? ConvertXrgb8Fields_Ssse3 : ConvertXrgb8Fields_Sse2)(s, d, is1080, wide, pad, 0, scratch);
      return true;
    case INPUT_XRGB_8_FIELDS_BOTTOM_FIRST:
      (SSSE3 ? ConvertXrgb8Fields_Ssse3 : ConvertXrgb8Fields_Sse2)(s, d, is1080, wide, pad, 1, scratch);
      return true;
    case INPUT_XRGB_16_FRAME:
      (SSSE3 ? ConvertXrgb16Frame_Ssse3 : ConvertXrgb16Frame_Sse2)(s, d, is1080, wide, pad, scratch);
      return true;
    case INPUT_XRGB_16_FIELDS_TOP_FIRST:
      (SSSE3 ? ConvertXrgb16Fields_Ssse3 : ConvertXrgb16Fields_Sse2)(s, d, is1080, wide, pad, 0, scratch);
      return true;
    case INPUT_XRGB_16_FIELDS_BOTTOM_FIRST:
      (SSSE3 ? ConvertXrgb16Fields_Ssse3 : ConvertXrgb16Fields_Sse2)(s, d, is1080, wide, pad, 1, scratch);
      return true;
    case INPUT_XRGB_16FIXED_FRAME:
      (SSSE3 ? ConvertXrgb16FixedFrame_Ssse3 : ConvertXrgb16FixedFrame_Sse2)(s, d, is1080, wide, pad, scratch);
      return true;
    case INPUT_XRGB_16FIXED_FIELDS_TOP_FIRST:
      (SSSE3 ? ConvertXrgb16FixedFields_Ssse3 : ConvertXrgb16FixedFields_Sse2)(s, d, is1080, wide, pad, 0, scratch);
      return true;
    case INPUT_XRGB_16FIXED_FIELDS_BOTTOM_FIRST:
      (SSSE3 ? ConvertXrgb16FixedFields_Ssse3 : ConvertXrgb16FixedFields_Sse2)(s, d, is1080, wide, pad, 1, scratch);
      return true;
    case INPUT_XRGB_16U_FRAME:
      (SSSE3 ? ConvertXrgb16UFrame_Ssse3 : ConvertXrgb16UFrame_Sse2)(s, d, is1080, wide, pad, scratch);
      return true;
    case INPUT_XRGB_16U_FIELDS_TOP_FIRST:
      (SSSE3 ? ConvertXrgb16UFields_Ssse3 : ConvertXrgb16UFields_Sse2)(s, d, is1080, wide, pad, 0, scratch);
      return true;
    case INPUT_XRGB_16U_FIELDS_BOTTOM_FIRST:
      (SSSE3 ? ConvertXrgb16UFields_Ssse3 : ConvertXrgb16UFields_Sse2)(s, d, is1080, wide, pad, 1, scratch);
      return true;
    case INPUT_XRGB_FLOAT_FRAME:
      (SSSE3 ? ConvertXrgbFloatFrame_Ssse3 : ConvertXrgbFloatFrame_Sse2)(s, d, is1080, wide, pad, scratch);
      return true;
    case INPUT_XRGB_FLOAT_FIELDS_TOP_FIRST:
      (SSSE3 ? ConvertXrgbFloatFields_Ssse3 : ConvertXrgbFloatFields_Sse2)(s, d, is1080, wide, pad, 0, scratch);
      return true;
    case INPUT_XRGB_FLOAT_FIELDS_BOTTOM_FIRST:
      (SSSE3 ? ConvertXrgbFloatFields_Ssse3 : ConvertXrgbFloatFields_Sse2)(s, d, is1080, wide, pad, 1, scratch);
      return true;
    case INPUT_XRGB_10SPLIT_FRAME:
      (SSSE3 ? ConvertXrgb10SplitFrame_Ssse3 : ConvertXrgb10SplitFrame_Sse2)(s, d, is1080, wide, pad, scratch);
      return true;
    case INPUT_XRGB_10SPLIT_FIELDS_TOP_FIRST:
      (SSSE3 ? ConvertXrgb10SplitFields_Ssse3 : ConvertXrgb10SplitFields_Sse2)(s, d, is1080, wide, pad, 0, scratch);
      return true;
    case INPUT_XRGB_10SPLIT_FIELDS_BOTTOM_FIRST:
      (SSSE3 ? ConvertXrgb10SplitFields_Ssse3 : ConvertXrgb10SplitFields_Sse2)(s, d, is1080, wide, pad, 1, scratch);
      return true;
    case INPUT_XRGB_10PACKED_FRAME:
      (SSSE3 ? ConvertXrgb10PackedFrame_Ssse3 : ConvertXrgb10PackedFrame_Sse2)(s, d, is1080, wide, pad, scratch);
      return true;
    case INPUT_XRGB_10PACKED_FIELDS_TOP_FIRST:
      (SSSE3 ? ConvertXrgb10PackedFields_Ssse3 : ConvertXrgb10PackedFields_Sse2)(s, d, is1080, wide, pad, 0, scratch);
      return true;
    case INPUT_XRGB_10PACKED_FIELDS_BOTTOM_FIRST:
      (SSSE3 ? ConvertXrgb10PackedFields_Ssse3 : ConvertXrgb10PackedFields_Sse2)(s, d, is1080, wide, pad, 1, scratch);
      return true;

    default:
      return false;
  }
}

template <bool SSSE3>
void ConvertInputPicture(FrameEncoder* fe, const void* picture, uint32_t code, uint32_t wide) {
  const int32_t is1080 = fe->codedHeight == 1088 ? 1 : 0;
  uint8_t* scratch = fe->convertScratchBytes >= CONVERT_SCRATCH_BYTES ? fe->convertScratch : nullptr;
  if (fe->chromaFormatIdc != 1) {
    // 4:2:2: always the full raster, straight into the encoder picture.
    ConvertWithInputFormat<SSSE3>(code, picture, fe->inputPicture, is1080, 1, is1080, scratch);
    return;
  }
  const int32_t isWide = wide != 0 ? 1 : 0;
  // A code without a converter leaves both pictures as they are: the staging
  // picture of an earlier call is not worked again.
  if (!ConvertWithInputFormat<SSSE3>(code, picture, fe->stagingPicture, is1080, isWide, 0, scratch)) return;
  (SSSE3 ? FinishStagingPicture420_Ssse3 : FinishStagingPicture420_Sse2)(fe, uint32_t(isWide));
}

}  // namespace

void ConvertInputPicture_Ssse3(FrameEncoder* fe, const void* picture, uint32_t inputFormat, uint32_t wide) {
  ConvertInputPicture<true>(fe, picture, inputFormat, wide);
}

void ConvertInputPicture_Sse2(FrameEncoder* fe, const void* picture, uint32_t inputFormat, uint32_t wide) {
  ConvertInputPicture<false>(fe, picture, inputFormat, wide);
}

}  // namespace sorvel
