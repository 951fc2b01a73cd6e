/* sorvel: intra-only 10-bit H.264 encoder with fixed-size access units. The public C interface.
 *
 * A host opens one encoder per format mode, fetches the mode's parameter sets once, encodes any number of
 * pictures (one access unit per call, from one thread or several) and closes the encoder:
 *
 *   EncoderHandle* h = SorvelOpenEncoder(35);            // null for a code that is no format mode
 *   uint32_t auBytes;  SorvelGetStreamSize(h, &auBytes);
 *   uint8_t block[SORVEL_PARAMETER_SET_BLOCK_SIZE];  SorvelGetParameterSet(h, block);
 *   // stream: the AUD and SPS of the block, its PPS, then one access unit per picture
 *   for (n = 0; ...; ++n)
 *     if (SorvelEncodeAFrame(h, picture, accessUnit, n, INPUT_YUYV_16LSB, 0) != SORVEL_OK)
 *       ... SorvelGetEncoderErrorCode(h) says why ...
 *   SorvelCloseEncoder(h);
 *
 * Compiles as C (C99 and later) and as C++. Link with -lsorvel (pkg-config sorvel, or find_package(sorvel) and
 * sorvel::sorvel).
 */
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

typedef struct EncoderHandle EncoderHandle;

/* ---- Results and error codes ------------------------------------------------------------------------------------
 *
 * Every call but SorvelOpenEncoder and SorvelGetEncoderErrorCode returns SORVEL_OK or SORVEL_FAILED; a null
 * handle gives SORVEL_FAILED and the call does nothing else. An encode call that failed leaves the handle usable.
 */
#define SORVEL_OK 0
#define SORVEL_FAILED 1

/* SorvelGetEncoderErrorCode: what the last encode call on the handle to finish did. With calls running at once
 * on one handle it speaks of whichever finished last. */
#define ERROR_CODE_NONE 0          /* no encode call yet, or the last one fit its picture into the access unit */
#define ERROR_CODE_NULL_HANDLE 4   /* the handle passed to SorvelGetEncoderErrorCode was null */
#define ERROR_CODE_OUT_OF_MEMORY 7 /* the call could not allocate its per-call encoder; nothing was written */
#define ERROR_CODE_OVERFLOW 12     /* the picture did not fit even at QP 51; the buffer holds no usable unit */
#define ERROR_CODE_UNKNOWN 13      /* the call was refused before anything was written: an input-format code
                                      outside the table below, or VANC data longer than its area (SeiData) */

/* ---- Buffers the calls need (the library checks no size) --------------------------------------------------------
 *
 *   picture       SorvelEncodeAFrame*: the layout's bytes, rows x bytes per row (input formats below) at the host
 *                 raster of the mode; 16-byte aligned (any address for the packed 10-bit R'G'B' codes 160-162
 *                 and 181-183). Only read.
 *   accessUnit    SorvelEncodeAFrame*: the mode's access-unit size (SorvelGetStreamSize, or the table below);
 *                 every byte of it is written.
 *   block         SorvelGetParameterSet: SORVEL_PARAMETER_SET_BLOCK_SIZE bytes.
 *   text          SorvelGetEncoderLocalVersion: SORVEL_LOCAL_VERSION_SIZE bytes ("20120405" and a zero byte).
 *   sei           SorvelEncodeAFrame_SEI: one SeiData, and vancLength bytes at vancData.
 *
 * ---- Threads ---------------------------------------------------------------------------------------------------
 *
 * The library starts no threads and keeps no global state. Any number of threads may call SorvelEncodeAFrame and
 * SorvelEncodeAFrame_SEI on one handle at the same time (each call gets a per-call encoder of its own; the handle
 * keeps as many as ran at once), and the queries may run alongside them. SorvelCloseEncoder must not run while
 * any other call on the same handle runs, and the handle is not used after it. Different handles are independent.
 */
#define SORVEL_PARAMETER_SET_BLOCK_SIZE 512
#define SORVEL_LOCAL_VERSION_SIZE 9

/* ---- Format modes: the argument of SorvelOpenEncoder ------------------------------------------------------------
 *
 * A mode fixes everything; nothing can be changed after open. Every picture is coded as an IDR picture of intra
 * macroblocks in ten slices with 10-bit samples. The 4:2:0 modes are High 10 Intra with CABAC, the 4:2:2 modes
 * High 4:2:2 Intra with CAVLC; interlaced modes are coded as MBAFF frames. 1080-line modes are coded with 1088
 * lines and cropped to 1080 by the SPS.
 *
 * SORVEL_FORMAT_MODES(X) expands X once per mode, in code order:
 *   X(mode, width, lines, scan, chroma, entropy, rateNum, rateDen, accessUnitBytes)
 *     width x lines     the coded raster (lines before the 1088-line padding)
 *     scan              PROGRESSIVE, or MBAFF for interlaced          -> SORVEL_SCAN_##scan
 *     chroma            420 or 422                                    -> SORVEL_CHROMA_##chroma
 *     entropy           CABAC (every 4:2:0 mode) or CAVLC (4:2:2)     -> SORVEL_ENTROPY_##entropy
 *     rateNum/rateDen   frames per second signalled by the SPS (30000/1001 = 29.97)
 *     accessUnitBytes   the size of every access unit (= SorvelGetStreamSize)
 *
 * Host raster (the picture handed to the encode calls): 1920x1080 or 1280x720 in the 4:2:2 modes; in the 4:2:0
 * modes the mode's own 1440x1080 or 960x720, or with the encode call's wide flag set the full 1920x1080 or
 * 1280x720, which the library scales 4:3 to the mode's width.
 *
 * A host's own table of them:
 *   static const SorvelFormatModeInfo MODES[] = {SORVEL_FORMAT_MODES(SORVEL_FORMAT_MODE_INFO)};
 */
#define SORVEL_SCAN_PROGRESSIVE 0
#define SORVEL_SCAN_MBAFF 1
#define SORVEL_CHROMA_420 1 /* chroma_format_idc */
#define SORVEL_CHROMA_422 2
#define SORVEL_ENTROPY_CAVLC 0 /* entropy_coding_mode_flag */
#define SORVEL_ENTROPY_CABAC 1

/* clang-format off */
#define SORVEL_FORMAT_MODES(X) \
  X(  1, 1440, 1080, MBAFF,       420, CABAC,  30000, 1001,  232448) \
  X(  2, 1440, 1080, MBAFF,       420, CABAC,     25,    1,  280576) \
  X(  3, 1440, 1080, PROGRESSIVE, 420, CABAC,  30000, 1001,  232448) \
  X(  4, 1440, 1080, PROGRESSIVE, 420, CABAC,     25,    1,  280576) \
  X(  8,  960,  720, PROGRESSIVE, 420, CABAC,  60000, 1001,  116224) \
  X(  9,  960,  720, PROGRESSIVE, 420, CABAC,     50,    1,  140288) \
  X( 33, 1920, 1080, MBAFF,       422, CAVLC,  30000, 1001,  472064) \
  X( 34, 1920, 1080, MBAFF,       422, CAVLC,     25,    1,  568320) \
  X( 35, 1920, 1080, PROGRESSIVE, 422, CAVLC,  30000, 1001,  472064) \
  X( 36, 1920, 1080, PROGRESSIVE, 422, CAVLC,     25,    1,  568320) \
  X( 40, 1280,  720, PROGRESSIVE, 422, CAVLC,  60000, 1001,  236032) \
  X( 41, 1280,  720, PROGRESSIVE, 422, CAVLC,     50,    1,  284160) \
  X( 65, 1920, 1080, MBAFF,       422, CAVLC,  30000, 1001,  952320) \
  X( 66, 1920, 1080, MBAFF,       422, CAVLC,     25,    1, 1143808) \
  X( 67, 1920, 1080, PROGRESSIVE, 422, CAVLC,  30000, 1001,  952320) \
  X( 68, 1920, 1080, PROGRESSIVE, 422, CAVLC,     25,    1, 1143808) \
  X( 72, 1280,  720, PROGRESSIVE, 422, CAVLC,  60000, 1001,  476160) \
  X( 73, 1280,  720, PROGRESSIVE, 422, CAVLC,     50,    1,  571904) \
  X(256,  960,  720, PROGRESSIVE, 420, CABAC,  24000, 1001,  116224) \
  X(257,  960,  720, PROGRESSIVE, 420, CABAC,     25,    1,  140288) \
  X(258,  960,  720, PROGRESSIVE, 420, CABAC,  30000, 1001,  116224) \
  X(259, 1440, 1080, PROGRESSIVE, 420, CABAC,  24000, 1001,  232448) \
  X(260, 1280,  720, PROGRESSIVE, 422, CAVLC,  24000, 1001,  236032) \
  X(261, 1280,  720, PROGRESSIVE, 422, CAVLC,     25,    1,  284160) \
  X(262, 1280,  720, PROGRESSIVE, 422, CAVLC,  30000, 1001,  236032) \
  X(263, 1920, 1080, PROGRESSIVE, 422, CAVLC,  24000, 1001,  472064) \
  X(264,  960,  720, PROGRESSIVE, 420, CABAC,    100,    1,  140288) \
  X(265,  960,  720, PROGRESSIVE, 420, CABAC, 120000, 1001,  116224) \
  X(266, 1440, 1080, PROGRESSIVE, 420, CABAC,     50,    1,  280576) \
  X(267, 1440, 1080, PROGRESSIVE, 420, CABAC,  60000, 1001,  232448) \
  X(268, 1280,  720, PROGRESSIVE, 422, CAVLC,    100,    1,  284160) \
  X(269, 1280,  720, PROGRESSIVE, 422, CAVLC, 120000, 1001,  236032) \
  X(270, 1920, 1080, PROGRESSIVE, 422, CAVLC,     50,    1,  568320) \
  X(271, 1920, 1080, PROGRESSIVE, 422, CAVLC,  60000, 1001,  472064) \
  X(272, 1280,  720, PROGRESSIVE, 422, CAVLC,  24000, 1001,  476160) \
  X(273, 1280,  720, PROGRESSIVE, 422, CAVLC,     25,    1,  571904) \
  X(274, 1280,  720, PROGRESSIVE, 422, CAVLC,  30000, 1001,  476160) \
  X(275, 1280,  720, PROGRESSIVE, 422, CAVLC,    100,    1,  571904) \
  X(276, 1280,  720, PROGRESSIVE, 422, CAVLC, 120000, 1001,  476160) \
  X(277, 1920, 1080, PROGRESSIVE, 422, CAVLC,  24000, 1001,  952320) \
  X(278, 1920, 1080, PROGRESSIVE, 422, CAVLC,     50,    1, 1143808) \
  X(279, 1920, 1080, PROGRESSIVE, 422, CAVLC,  60000, 1001,  952320)
/* clang-format on */

typedef struct SorvelFormatModeInfo {
  uint32_t code, width, lines, scan, chroma, entropy, rateNum, rateDen, accessUnitBytes;
} SorvelFormatModeInfo;
#define SORVEL_FORMAT_MODE_INFO(mode, width, lines, scan, chroma, entropy, rateNum, rateDen, bytes)                 \
  {mode, width, lines, SORVEL_SCAN_##scan, SORVEL_CHROMA_##chroma, SORVEL_ENTROPY_##entropy, rateNum, rateDen, bytes},

#define SORVEL_ENUMERATE_FORMAT_MODE_(mode, width, lines, scan, chroma, entropy, rateNum, rateDen, bytes) \
  SORVEL_FORMAT_MODE_##mode = mode,
enum SorvelFormatMode { SORVEL_FORMAT_MODES(SORVEL_ENUMERATE_FORMAT_MODE_) };
#define SORVEL_FORMAT_MODE_COUNT 42

/* ---- Parameter-set block: SorvelGetParameterSet -----------------------------------------------------------------
 *
 * The access units carry no SPS or PPS: a stream starts with the block's units, written as they stand.
 *   bytes 0-5      access unit delimiter 00 00 00 01 09 10
 *   bytes 6-...    the SPS NAL unit (start code 00 00 00 01 67), 63 to 88 bytes; it ends on a non-zero byte
 *   ... to 255     zero
 *   bytes 256-264  the PPS NAL unit (start code 00 00 00 01 68), 9 bytes
 *   bytes 265-511  zero
 */
#define SORVEL_PARAMETER_SET_SPS_OFFSET 6
#define SORVEL_PARAMETER_SET_PPS_OFFSET 256
#define SORVEL_PARAMETER_SET_PPS_SIZE 9

/* ---- Access unit: SorvelEncodeAFrame* ---------------------------------------------------------------------------
 *
 *   bytes 0-5      access unit delimiter 00 00 00 01 09 10, or an empty filler NAL unit 00 00 00 01 0c 80 when
 *                  pictureCount is 0 (the parameter-set block in front of the first unit brings its delimiter)
 *   bytes 6-511    the UMID user-data SEI message
 *   bytes 512-     the VANC user-data SEI message, up to SORVEL_AU_SLICES_OFFSET_1080 or _720
 *   then           ten IDR slice NAL units (in CABAC modes with cabac_zero_words where H.264 needs them), and
 *                  zero bytes up to the access-unit size
 */
#define SORVEL_AU_SLICES_OFFSET_1080 9216 /* 1080-line modes */
#define SORVEL_AU_SLICES_OFFSET_720 5120  /* 720-line modes */

/* ---- Input formats: the inputFormat argument of the encode calls ------------------------------------------------
 *
 * SORVEL_INPUT_FORMATS(X) expands X once per code (89 codes, 87 layouts: 2 is a second code of 139, 3 of 100):
 *   X(code, enumerator, order, samples, rows, bytesPerRow1920, bytesPerRow1440, bytesPerRow1280, bytesPerRow960)
 * A picture is 1080 rows of bytesPerRow1920 or bytesPerRow1440 bytes, or 720 rows of bytesPerRow1280 or
 * bytesPerRow960 bytes, at the host raster of the mode (format modes above). Every other code is refused.
 * A host's own table of them:
 *   static const SorvelInputFormatInfo FORMATS[] = {SORVEL_INPUT_FORMATS(SORVEL_INPUT_FORMAT_INFO)};
 *
 * order (-> SORVEL_ORDER_##order): the components of a 4:2:2 pixel pair, or of one pixel
 *   YUYV  Y0 Cb Y1 Cr            Y'CbCr 4:2:2; the chroma of a pair sits on its first luma sample
 *   UYVY  Cb Y0 Cr Y1            Y'CbCr 4:2:2
 *   XYUV  X, Y', Cb, Cr          Y'CbCr 4:4:4 (code 4 only); X is ignored
 *   BGRX  B', G', R', X          R'G'B'; X is ignored
 *   XRGB  X, R', G', B'          R'G'B'
 * R'G'B' components are taken as BT.709 video-range code values (10-bit 64 black, 940 white) and converted with
 * the BT.709 matrix. Y'CbCr samples are clamped to 4..1019.
 *
 * samples (-> SORVEL_SAMPLES_##samples): word size and range, all words little-endian
 *   16LSB     16-bit words, the 10-bit value in bits 0-9 (not masked: 1024..32767 give 1019, negative words 4)
 *   8         bytes, 10-bit value = 4 x byte (R'G'B': 16 black, 235 white)
 *   16        16-bit words, the 10-bit value in bits 6-15; bits 0-5 are ignored
 *   16U       as 16 (a second code of the same layout, same result)
 *   16FIXED   signed 16-bit words, 16384 = 1.0: Y' 0..16384 -> 64..940, Cb and Cr -8192..8192 -> 64..960;
 *             R'G'B' 0..16384 -> 64..940, values beyond are not clipped before the matrix
 *   FLOAT     32-bit IEEE floats: Y'CbCr 4:2:2 Y' 0.0..1.0 -> 64..940, Cb and Cr -0.5..0.5 -> 64..960;
 *             R'G'B' 10-bit code = 1023 x value, rounded (so video-range black is 64/1023);
 *             XYUV Y' = 64 + 1020 x value, Cb and Cr = 1020 x value (0.502 is neutral)
 *   10SPLIT   10-bit value = 4 x byte + 2 bits, from a block of 2-bit extensions followed by a block of bytes:
 *             Y'CbCr one extension byte per pixel pair (the pair's four components from bits 7-6 down), then
 *             the pairs as 8-bit samples; R'G'B' one extension byte per pixel (components from bits 7-6 down),
 *             then the pixels as four bytes; two-field layouts hold both blocks of the first field, then the second
 *   10PACKED  three 10-bit values per 32-bit word (bits 0-9, 10-19, 20-29; 30-31 ignored), the components of a row
 *             in one stream across words; every row padded to a multiple of 128 bytes
 *
 * rows (-> SORVEL_ROWS_##rows): how the rows are stored
 *   FRAME                 top to bottom
 *   FIELDS_TOP_FIRST      two fields one after the other, each of half the rows: the first stored field becomes
 *                         rows 0, 2, 4, ... of the picture, the second rows 1, 3, 5, ...
 *   FIELDS_BOTTOM_FIRST   the same, with the first stored field on rows 1, 3, 5, ...
 * Rows follow each other with no gap, except that every row of code 4 is followed by 32 bytes that are not read
 * (bytesPerRow counts them) and packed rows are padded.
 */
#define SORVEL_ORDER_YUYV 0
#define SORVEL_ORDER_UYVY 1
#define SORVEL_ORDER_XYUV 2
#define SORVEL_ORDER_BGRX 3
#define SORVEL_ORDER_XRGB 4

#define SORVEL_SAMPLES_16LSB 0
#define SORVEL_SAMPLES_8 1
#define SORVEL_SAMPLES_16 2
#define SORVEL_SAMPLES_16U 3
#define SORVEL_SAMPLES_16FIXED 4
#define SORVEL_SAMPLES_FLOAT 5
#define SORVEL_SAMPLES_10SPLIT 6
#define SORVEL_SAMPLES_10PACKED 7

#define SORVEL_ROWS_FRAME 0
#define SORVEL_ROWS_FIELDS_TOP_FIRST 1
#define SORVEL_ROWS_FIELDS_BOTTOM_FIRST 2

/* clang-format off */
#define SORVEL_INPUT_FORMATS(X) \
  X(  0, INPUT_YUYV_16LSB,                       YUYV, 16LSB,    FRAME,                7680,  5760,  5120,  3840) \
  X(  1, INPUT_UYVY_16LSB,                       UYVY, 16LSB,    FRAME,                7680,  5760,  5120,  3840) \
  X(  2, INPUT_UYVY_10PACKED,                    UYVY, 10PACKED, FRAME,                5120,  3840,  3456,  2560) \
  X(  3, INPUT_YUYV_8,                           YUYV, 8,        FRAME,                3840,  2880,  2560,  1920) \
  X(  4, INPUT_XYUV_FLOAT,                       XYUV, FLOAT,    FRAME,               30752, 23072, 20512, 15392) \
  X(100, INPUT_YUYV_8_FRAME,                     YUYV, 8,        FRAME,                3840,  2880,  2560,  1920) \
  X(101, INPUT_YUYV_8_FIELDS_TOP_FIRST,          YUYV, 8,        FIELDS_TOP_FIRST,     3840,  2880,  2560,  1920) \
  X(102, INPUT_YUYV_8_FIELDS_BOTTOM_FIRST,       YUYV, 8,        FIELDS_BOTTOM_FIRST,  3840,  2880,  2560,  1920) \
  X(103, INPUT_YUYV_16_FRAME,                    YUYV, 16,       FRAME,                7680,  5760,  5120,  3840) \
  X(104, INPUT_YUYV_16_FIELDS_TOP_FIRST,         YUYV, 16,       FIELDS_TOP_FIRST,     7680,  5760,  5120,  3840) \
  X(105, INPUT_YUYV_16_FIELDS_BOTTOM_FIRST,      YUYV, 16,       FIELDS_BOTTOM_FIRST,  7680,  5760,  5120,  3840) \
  X(106, INPUT_YUYV_16FIXED_FRAME,               YUYV, 16FIXED,  FRAME,                7680,  5760,  5120,  3840) \
  X(107, INPUT_YUYV_16FIXED_FIELDS_TOP_FIRST,    YUYV, 16FIXED,  FIELDS_TOP_FIRST,     7680,  5760,  5120,  3840) \
  X(108, INPUT_YUYV_16FIXED_FIELDS_BOTTOM_FIRST, YUYV, 16FIXED,  FIELDS_BOTTOM_FIRST,  7680,  5760,  5120,  3840) \
  X(109, INPUT_YUYV_16U_FRAME,                   YUYV, 16U,      FRAME,                7680,  5760,  5120,  3840) \
  X(110, INPUT_YUYV_16U_FIELDS_TOP_FIRST,        YUYV, 16U,      FIELDS_TOP_FIRST,     7680,  5760,  5120,  3840) \
  X(111, INPUT_YUYV_16U_FIELDS_BOTTOM_FIRST,     YUYV, 16U,      FIELDS_BOTTOM_FIRST,  7680,  5760,  5120,  3840) \
  X(112, INPUT_YUYV_FLOAT_FRAME,                 YUYV, FLOAT,    FRAME,               15360, 11520, 10240,  7680) \
  X(113, INPUT_YUYV_FLOAT_FIELDS_TOP_FIRST,      YUYV, FLOAT,    FIELDS_TOP_FIRST,    15360, 11520, 10240,  7680) \
  X(114, INPUT_YUYV_FLOAT_FIELDS_BOTTOM_FIRST,   YUYV, FLOAT,    FIELDS_BOTTOM_FIRST, 15360, 11520, 10240,  7680) \
  X(115, INPUT_YUYV_10SPLIT_FRAME,               YUYV, 10SPLIT,  FRAME,                4800,  3600,  3200,  2400) \
  X(116, INPUT_YUYV_10SPLIT_FIELDS_TOP_FIRST,    YUYV, 10SPLIT,  FIELDS_TOP_FIRST,     4800,  3600,  3200,  2400) \
  X(117, INPUT_YUYV_10SPLIT_FIELDS_BOTTOM_FIRST, YUYV, 10SPLIT,  FIELDS_BOTTOM_FIRST,  4800,  3600,  3200,  2400) \
  X(118, INPUT_YUYV_10PACKED_FRAME,              YUYV, 10PACKED, FRAME,                5120,  3840,  3456,  2560) \
  X(119, INPUT_YUYV_10PACKED_FIELDS_TOP_FIRST,   YUYV, 10PACKED, FIELDS_TOP_FIRST,     5120,  3840,  3456,  2560) \
  X(120, INPUT_YUYV_10PACKED_FIELDS_BOTTOM_FIRST, YUYV, 10PACKED, FIELDS_BOTTOM_FIRST,  5120,  3840,  3456,  2560) \
  X(121, INPUT_UYVY_8_FRAME,                     UYVY, 8,        FRAME,                3840,  2880,  2560,  1920) \
  X(122, INPUT_UYVY_8_FIELDS_TOP_FIRST,          UYVY, 8,        FIELDS_TOP_FIRST,     3840,  2880,  2560,  1920) \
  X(123, INPUT_UYVY_8_FIELDS_BOTTOM_FIRST,       UYVY, 8,        FIELDS_BOTTOM_FIRST,  3840,  2880,  2560,  1920) \
  X(124, INPUT_UYVY_16_FRAME,                    UYVY, 16,       FRAME,                7680,  5760,  5120,  3840) \
  X(125, INPUT_UYVY_16_FIELDS_TOP_FIRST,         UYVY, 16,       FIELDS_TOP_FIRST,     7680,  5760,  5120,  3840) \
  X(126, INPUT_UYVY_16_FIELDS_BOTTOM_FIRST,      UYVY, 16,       FIELDS_BOTTOM_FIRST,  7680,  5760,  5120,  3840) \
  X(127, INPUT_UYVY_16FIXED_FRAME,               UYVY, 16FIXED,  FRAME,                7680,  5760,  5120,  3840) \
  X(128, INPUT_UYVY_16FIXED_FIELDS_TOP_FIRST,    UYVY, 16FIXED,  FIELDS_TOP_FIRST,     7680,  5760,  5120,  3840) \
  X(129, INPUT_UYVY_16FIXED_FIELDS_BOTTOM_FIRST, UYVY, 16FIXED,  FIELDS_BOTTOM_FIRST,  7680,  5760,  5120,  3840) \
  X(130, INPUT_UYVY_16U_FRAME,                   UYVY, 16U,      FRAME,                7680,  5760,  5120,  3840) \
  X(131, INPUT_UYVY_16U_FIELDS_TOP_FIRST,        UYVY, 16U,      FIELDS_TOP_FIRST,     7680,  5760,  5120,  3840) \
  X(132, INPUT_UYVY_16U_FIELDS_BOTTOM_FIRST,     UYVY, 16U,      FIELDS_BOTTOM_FIRST,  7680,  5760,  5120,  3840) \
  X(133, INPUT_UYVY_FLOAT_FRAME,                 UYVY, FLOAT,    FRAME,               15360, 11520, 10240,  7680) \
  X(134, INPUT_UYVY_FLOAT_FIELDS_TOP_FIRST,      UYVY, FLOAT,    FIELDS_TOP_FIRST,    15360, 11520, 10240,  7680) \
  X(135, INPUT_UYVY_FLOAT_FIELDS_BOTTOM_FIRST,   UYVY, FLOAT,    FIELDS_BOTTOM_FIRST, 15360, 11520, 10240,  7680) \
  X(136, INPUT_UYVY_10SPLIT_FRAME,               UYVY, 10SPLIT,  FRAME,                4800,  3600,  3200,  2400) \
  X(137, INPUT_UYVY_10SPLIT_FIELDS_TOP_FIRST,    UYVY, 10SPLIT,  FIELDS_TOP_FIRST,     4800,  3600,  3200,  2400) \
  X(138, INPUT_UYVY_10SPLIT_FIELDS_BOTTOM_FIRST, UYVY, 10SPLIT,  FIELDS_BOTTOM_FIRST,  4800,  3600,  3200,  2400) \
  X(139, INPUT_UYVY_10PACKED_FRAME,              UYVY, 10PACKED, FRAME,                5120,  3840,  3456,  2560) \
  X(140, INPUT_UYVY_10PACKED_FIELDS_TOP_FIRST,   UYVY, 10PACKED, FIELDS_TOP_FIRST,     5120,  3840,  3456,  2560) \
  X(141, INPUT_UYVY_10PACKED_FIELDS_BOTTOM_FIRST, UYVY, 10PACKED, FIELDS_BOTTOM_FIRST,  5120,  3840,  3456,  2560) \
  X(142, INPUT_BGRX_8_FRAME,                     BGRX, 8,        FRAME,                7680,  5760,  5120,  3840) \
  X(143, INPUT_BGRX_8_FIELDS_TOP_FIRST,          BGRX, 8,        FIELDS_TOP_FIRST,     7680,  5760,  5120,  3840) \
  X(144, INPUT_BGRX_8_FIELDS_BOTTOM_FIRST,       BGRX, 8,        FIELDS_BOTTOM_FIRST,  7680,  5760,  5120,  3840) \
  X(145, INPUT_BGRX_16_FRAME,                    BGRX, 16,       FRAME,               15360, 11520, 10240,  7680) \
  X(146, INPUT_BGRX_16_FIELDS_TOP_FIRST,         BGRX, 16,       FIELDS_TOP_FIRST,    15360, 11520, 10240,  7680) \
  X(147, INPUT_BGRX_16_FIELDS_BOTTOM_FIRST,      BGRX, 16,       FIELDS_BOTTOM_FIRST, 15360, 11520, 10240,  7680) \
  X(148, INPUT_BGRX_16FIXED_FRAME,               BGRX, 16FIXED,  FRAME,               15360, 11520, 10240,  7680) \
  X(149, INPUT_BGRX_16FIXED_FIELDS_TOP_FIRST,    BGRX, 16FIXED,  FIELDS_TOP_FIRST,    15360, 11520, 10240,  7680) \
  X(150, INPUT_BGRX_16FIXED_FIELDS_BOTTOM_FIRST, BGRX, 16FIXED,  FIELDS_BOTTOM_FIRST, 15360, 11520, 10240,  7680) \
  X(151, INPUT_BGRX_16U_FRAME,                   BGRX, 16U,      FRAME,               15360, 11520, 10240,  7680) \
  X(152, INPUT_BGRX_16U_FIELDS_TOP_FIRST,        BGRX, 16U,      FIELDS_TOP_FIRST,    15360, 11520, 10240,  7680) \
  X(153, INPUT_BGRX_16U_FIELDS_BOTTOM_FIRST,     BGRX, 16U,      FIELDS_BOTTOM_FIRST, 15360, 11520, 10240,  7680) \
  X(154, INPUT_BGRX_FLOAT_FRAME,                 BGRX, FLOAT,    FRAME,               30720, 23040, 20480, 15360) \
  X(155, INPUT_BGRX_FLOAT_FIELDS_TOP_FIRST,      BGRX, FLOAT,    FIELDS_TOP_FIRST,    30720, 23040, 20480, 15360) \
  X(156, INPUT_BGRX_FLOAT_FIELDS_BOTTOM_FIRST,   BGRX, FLOAT,    FIELDS_BOTTOM_FIRST, 30720, 23040, 20480, 15360) \
  X(157, INPUT_BGRX_10SPLIT_FRAME,               BGRX, 10SPLIT,  FRAME,                9600,  7200,  6400,  4800) \
  X(158, INPUT_BGRX_10SPLIT_FIELDS_TOP_FIRST,    BGRX, 10SPLIT,  FIELDS_TOP_FIRST,     9600,  7200,  6400,  4800) \
  X(159, INPUT_BGRX_10SPLIT_FIELDS_BOTTOM_FIRST, BGRX, 10SPLIT,  FIELDS_BOTTOM_FIRST,  9600,  7200,  6400,  4800) \
  X(160, INPUT_BGRX_10PACKED_FRAME,              BGRX, 10PACKED, FRAME,               10240,  7680,  6912,  5120) \
  X(161, INPUT_BGRX_10PACKED_FIELDS_TOP_FIRST,   BGRX, 10PACKED, FIELDS_TOP_FIRST,    10240,  7680,  6912,  5120) \
  X(162, INPUT_BGRX_10PACKED_FIELDS_BOTTOM_FIRST, BGRX, 10PACKED, FIELDS_BOTTOM_FIRST, 10240,  7680,  6912,  5120) \
  X(163, INPUT_XRGB_8_FRAME,                     XRGB, 8,        FRAME,                7680,  5760,  5120,  3840) \
  X(164, INPUT_XRGB_8_FIELDS_TOP_FIRST,          XRGB, 8,        FIELDS_TOP_FIRST,     7680,  5760,  5120,  3840) \
  X(165, INPUT_XRGB_8_FIELDS_BOTTOM_FIRST,       XRGB, 8,        FIELDS_BOTTOM_FIRST,  7680,  5760,  5120,  3840) \
  X(166, INPUT_XRGB_16_FRAME,                    XRGB, 16,       FRAME,               15360, 11520, 10240,  7680) \
  X(167, INPUT_XRGB_16_FIELDS_TOP_FIRST,         XRGB, 16,       FIELDS_TOP_FIRST,    15360, 11520, 10240,  7680) \
  X(168, INPUT_XRGB_16_FIELDS_BOTTOM_FIRST,      XRGB, 16,       FIELDS_BOTTOM_FIRST, 15360, 11520, 10240,  7680) \
  X(169, INPUT_XRGB_16FIXED_FRAME,               XRGB, 16FIXED,  FRAME,               15360, 11520, 10240,  7680) \
  X(170, INPUT_XRGB_16FIXED_FIELDS_TOP_FIRST,    XRGB, 16FIXED,  FIELDS_TOP_FIRST,    15360, 11520, 10240,  7680) \
  X(171, INPUT_XRGB_16FIXED_FIELDS_BOTTOM_FIRST, XRGB, 16FIXED,  FIELDS_BOTTOM_FIRST, 15360, 11520, 10240,  7680) \
  X(172, INPUT_XRGB_16U_FRAME,                   XRGB, 16U,      FRAME,               15360, 11520, 10240,  7680) \
  X(173, INPUT_XRGB_16U_FIELDS_TOP_FIRST,        XRGB, 16U,      FIELDS_TOP_FIRST,    15360, 11520, 10240,  7680) \
  X(174, INPUT_XRGB_16U_FIELDS_BOTTOM_FIRST,     XRGB, 16U,      FIELDS_BOTTOM_FIRST, 15360, 11520, 10240,  7680) \
  X(175, INPUT_XRGB_FLOAT_FRAME,                 XRGB, FLOAT,    FRAME,               30720, 23040, 20480, 15360) \
  X(176, INPUT_XRGB_FLOAT_FIELDS_TOP_FIRST,      XRGB, FLOAT,    FIELDS_TOP_FIRST,    30720, 23040, 20480, 15360) \
  X(177, INPUT_XRGB_FLOAT_FIELDS_BOTTOM_FIRST,   XRGB, FLOAT,    FIELDS_BOTTOM_FIRST, 30720, 23040, 20480, 15360) \
  X(178, INPUT_XRGB_10SPLIT_FRAME,               XRGB, 10SPLIT,  FRAME,                9600,  7200,  6400,  4800) \
  X(179, INPUT_XRGB_10SPLIT_FIELDS_TOP_FIRST,    XRGB, 10SPLIT,  FIELDS_TOP_FIRST,     9600,  7200,  6400,  4800) \
  X(180, INPUT_XRGB_10SPLIT_FIELDS_BOTTOM_FIRST, XRGB, 10SPLIT,  FIELDS_BOTTOM_FIRST,  9600,  7200,  6400,  4800) \
  X(181, INPUT_XRGB_10PACKED_FRAME,              XRGB, 10PACKED, FRAME,               10240,  7680,  6912,  5120) \
  X(182, INPUT_XRGB_10PACKED_FIELDS_TOP_FIRST,   XRGB, 10PACKED, FIELDS_TOP_FIRST,    10240,  7680,  6912,  5120) \
  X(183, INPUT_XRGB_10PACKED_FIELDS_BOTTOM_FIRST, XRGB, 10PACKED, FIELDS_BOTTOM_FIRST, 10240,  7680,  6912,  5120)
/* clang-format on */

typedef struct SorvelInputFormatInfo {
  uint32_t code;
  const char* enumerator;
  uint32_t order, samples, rows;
  const char *orderName, *samplesName, *rowsName; /* "BGRX", "8", "FIELDS_TOP_FIRST" */
  uint32_t bytesPerRow[4];                        /* at 1920, 1440, 1280, 960 pixels */
} SorvelInputFormatInfo;
#define SORVEL_INPUT_FORMAT_INFO(code, enumerator, order, samples, rows, b1920, b1440, b1280, b960)                \
  {code,  #enumerator, SORVEL_ORDER_##order, SORVEL_SAMPLES_##samples, SORVEL_ROWS_##rows, #order, #samples, #rows, \
   {b1920, b1440, b1280, b960}},

#define SORVEL_ENUMERATE_INPUT_FORMAT_(code, enumerator, order, samples, rows, b1920, b1440, b1280, b960) \
  enumerator = code,
enum SorvelInputFormat { SORVEL_INPUT_FORMATS(SORVEL_ENUMERATE_INPUT_FORMAT_) };
#define SORVEL_INPUT_FORMAT_COUNT 89

/* ---- SEI data: SorvelEncodeAFrame_SEI ---------------------------------------------------------------------------
 *
 * The UMID SEI message takes the host's items 1, 2 and 4 to 7 and its 144 extension bytes; item 3 is the
 * library's own. The VANC SEI message takes vancLength bytes from vancData, at most SORVEL_VANC_MAX_BYTES_1080 in
 * 1080-line modes and SORVEL_VANC_MAX_BYTES_720 in 720-line modes (a longer length refuses the call:
 * ERROR_CODE_UNKNOWN); vancLength 0 gives the plain call's VANC message.
 */
#define SORVEL_VANC_MAX_BYTES_1080 5760
#define SORVEL_VANC_MAX_BYTES_720 2880

/* A UMID item as the host hands it: tag, a, b, c, d. */
typedef struct SorvelUmidItem {
  /* Plain bytes give the item alignment 1 and size 5, so seven in a row take 35 bytes without
     padding. */
  uint8_t bytes[5];
} SorvelUmidItem;

/* The byte offsets are part of the interface. */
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

/* ---- The nine calls ------------------------------------------------------------------------------------------ */

/* A new encoder for one format mode; null for a code that is no format mode, or when memory runs out. */
SORVEL_API EncoderHandle* SorvelOpenEncoder(uint32_t formatMode);

/* Encodes one picture into accessUnit (the mode's access-unit size). pictureCount is the picture's number in the
 * stream, 0 for the first (see the access-unit layout); inputFormat one of the codes above; wide non-zero for a
 * full-width picture in a 4:2:0 mode (ignored in the 4:2:2 modes). SORVEL_OK when the picture fit; SORVEL_FAILED
 * otherwise, and SorvelGetEncoderErrorCode says why. */
SORVEL_API int32_t SorvelEncodeAFrame(EncoderHandle* handle, const void* picture, uint8_t* accessUnit,
                                      uint32_t pictureCount, uint32_t inputFormat, uint32_t wide);

/* The same, with the UMID items, the extension bytes and the VANC data taken from sei. */
SORVEL_API int32_t SorvelEncodeAFrame_SEI(EncoderHandle* handle, const void* picture, uint8_t* accessUnit,
                                          uint32_t pictureCount, uint32_t inputFormat, uint32_t wide,
                                          const SeiData* sei);

/* Frees the encoder. No other call on the handle may run meanwhile or follow. */
SORVEL_API int32_t SorvelCloseEncoder(EncoderHandle* handle);

/* Fills the 512-byte parameter-set block (layout above). */
SORVEL_API int32_t SorvelGetParameterSet(EncoderHandle* handle, uint8_t* block);

/* *size = the mode's access-unit size in bytes. */
SORVEL_API int32_t SorvelGetStreamSize(EncoderHandle* handle, uint32_t* size);

/* *major = 2, *minor = 3. */
SORVEL_API int32_t SorvelGetEncoderVersion(EncoderHandle* handle, uint32_t* major, uint32_t* minor);

/* Writes the build-date text "20120405" and a zero byte (SORVEL_LOCAL_VERSION_SIZE bytes). */
SORVEL_API int32_t SorvelGetEncoderLocalVersion(EncoderHandle* handle, char* text);

/* The ERROR_CODE_* of the last encode call on the handle to finish; ERROR_CODE_NULL_HANDLE for a null handle. */
SORVEL_API int32_t SorvelGetEncoderErrorCode(EncoderHandle* handle);

#ifdef __cplusplus
}
#endif

#if defined(__cplusplus)
static_assert(offsetof(SeiData, umidItem4) == 15, "SeiData layout");
static_assert(offsetof(SeiData, umidExtension) == 35, "SeiData layout");
static_assert(offsetof(SeiData, vancLength) == 184, "SeiData layout");
static_assert(offsetof(SeiData, vancData) == 192, "SeiData layout");
static_assert(sizeof(SeiData) == 200, "SeiData layout");
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
_Static_assert(offsetof(SeiData, umidItem4) == 15, "SeiData layout");
_Static_assert(offsetof(SeiData, umidExtension) == 35, "SeiData layout");
_Static_assert(offsetof(SeiData, vancLength) == 184, "SeiData layout");
_Static_assert(offsetof(SeiData, vancData) == 192, "SeiData layout");
_Static_assert(sizeof(SeiData) == 200, "SeiData layout");
#endif

#endif /* SORVEL_H */
