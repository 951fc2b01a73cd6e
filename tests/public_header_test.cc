// The figures that sorvel.h documents for hosts, against the library's own
// tables and behaviour: the format-mode table, the input-format table (codes
// against the codes the encode calls accept, layout columns and row sizes
// against the test-side layout model), the parameter-set block and the
// access-unit and VANC constants.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "convert/input_formats.h"
#include "encoder/au_prefix.h"
#include "encoder/format_modes.h"
#include "fuzz/host_layouts.h"
#include "sorvel.h"

namespace {

// Expands the table macros of sorvel.h into arrays and checks them row by row against the
// library's internal tables, the values that opened encoders report, and a separate model of the
// host picture layouts. The row counts are asserted before the tables are indexed, and each
// encoder is closed before the next mode is opened. The last test reads a parameter-set block back
// and checks that the documented offsets and sizes match its bytes.
const SorvelFormatModeInfo DOCUMENTED_MODES[] = {SORVEL_FORMAT_MODES(SORVEL_FORMAT_MODE_INFO)};
const SorvelInputFormatInfo DOCUMENTED_INPUTS[] = {SORVEL_INPUT_FORMATS(SORVEL_INPUT_FORMAT_INFO)};

// The order matters: entry w is the picture width that bytesPerRow[w] is documented for.
constexpr int HOST_WIDTHS[4] = {1920, 1440, 1280, 960};

TEST(PublicHeader, FormatModeTableIsTheLibrarys) {
  // Must stop the test on a mismatch, because the loop below indexes both tables with the
  // library's count.
  ASSERT_EQ(sizeof DOCUMENTED_MODES / sizeof DOCUMENTED_MODES[0], size_t(sorvel::FORMAT_MODE_COUNT));
  ASSERT_EQ(SORVEL_FORMAT_MODE_COUNT, sorvel::FORMAT_MODE_COUNT);
  for (int i = 0; i < sorvel::FORMAT_MODE_COUNT; ++i) {
    const SorvelFormatModeInfo& d = DOCUMENTED_MODES[i];
    const sorvel::FormatModeRow& row = sorvel::FORMAT_MODE_TABLE[i];
    SCOPED_TRACE("mode " + std::to_string(d.code));
    EXPECT_EQ(d.code, row.code);
    EXPECT_EQ(d.width, row.width);
    // H.264 codes whole macroblock rows, so 1080 lines are coded as 68 * 16 = 1088; the header
    // gives the visible height.
    EXPECT_EQ(d.lines, row.codedHeight == 1088 ? 1080u : uint32_t(row.codedHeight));
    EXPECT_EQ(d.scan, row.mbaff);
    EXPECT_EQ(d.chroma, row.chromaFormatIdc);
    EXPECT_EQ(d.entropy, row.cabac);
    EXPECT_EQ(d.rateNum, row.rateNum);
    EXPECT_EQ(d.rateDen, row.rateDen);
    EXPECT_EQ(d.accessUnitBytes, row.auSize);

    EncoderHandle* h = SorvelOpenEncoder(d.code);
    ASSERT_NE(h, nullptr);
    uint32_t size = 0;
    EXPECT_EQ(SorvelGetStreamSize(h, &size), SORVEL_OK);
    // Ties the documented size to what an open encoder reports, not just to the internal table.
    EXPECT_EQ(size, d.accessUnitBytes);
    SorvelCloseEncoder(h);
  }
}

TEST(PublicHeader, InputFormatTableHoldsExactlyTheAcceptedCodes) {
  ASSERT_EQ(sizeof DOCUMENTED_INPUTS / sizeof DOCUMENTED_INPUTS[0], size_t(SORVEL_INPUT_FORMAT_COUNT));
  std::vector<bool> documented(1024, false);
  uint32_t previous = 0;
  for (const SorvelInputFormatInfo& d : DOCUMENTED_INPUTS) {
    SCOPED_TRACE(d.enumerator);
    // The first entry has no predecessor, and its code may be 0. The strict comparison for the
    // rest also rules out duplicate codes.
    if (&d != DOCUMENTED_INPUTS) {
      EXPECT_GT(d.code, previous);
    }
    previous = d.code;
    ASSERT_LT(d.code, documented.size());
    documented[d.code] = true;
  }
  // Checks both directions: an accepted code that is not documented fails, and so does a
  // documented code that is refused.
  for (uint32_t code = 0; code < documented.size(); ++code) {
    EXPECT_EQ(sorvel::IsSupportedInputFormat(code), documented[code]) << "code " << code;
  }
  // Large values that would look valid if cut short: 0x10000 becomes 0 in 16 bits, and 0x80000064
  // becomes 100 without its top bit.
  for (uint32_t code : {0x10000u, 0x80000064u, 0xFFFFFFFFu}) EXPECT_FALSE(sorvel::IsSupportedInputFormat(code));
}

TEST(PublicHeader, InputFormatColumnsMatchTheLayouts) {
  using sorvel_hardening::Encoding;
  for (const SorvelInputFormatInfo& d : DOCUMENTED_INPUTS) {
    SCOPED_TRACE(d.enumerator);
    // The enumerator spells the columns: INPUT_<order>_<samples>_<rows>, codes 0..4 without the rows.
    const std::string name = d.enumerator;
    EXPECT_NE(name.find(std::string("_") + d.orderName + "_"), std::string::npos);
    // No underscore is expected after the samples name, because it ends the enumerator for codes 0
    // to 4.
    EXPECT_NE(name.find(std::string("_") + d.samplesName), std::string::npos);
    if (d.code >= 100) {
      const std::string tail = std::string("_") + d.samplesName + "_" + d.rowsName;
      EXPECT_EQ(name.substr(name.size() - tail.size()), tail);
    }

    const sorvel_hardening::LayoutInfo l = sorvel_hardening::LayoutOf(d.code);
    EXPECT_EQ(d.order == SORVEL_ORDER_BGRX || d.order == SORVEL_ORDER_XRGB, l.rgb);
    EXPECT_EQ(d.rows != SORVEL_ROWS_FRAME, l.fields);
    if (l.fields) {
      // From code 100 on, the row arrangement repeats every three codes, with bottom field first
      // in the third place: 102 gives 2 % 3 = 2.
      EXPECT_EQ(d.rows == SORVEL_ROWS_FIELDS_BOTTOM_FIRST, (d.code - 100) % 3 == 2);
    }
    // Maps the model's encodings to the public sample constants. Both floating-point encodings
    // share one constant, and the order check after the loop tells them apart.
    static const struct {
      Encoding encoding;
      uint32_t samples;
    } SAMPLES[] = {{Encoding::k16Lsb, SORVEL_SAMPLES_16LSB},       {Encoding::k8, SORVEL_SAMPLES_8},
                   {Encoding::k16, SORVEL_SAMPLES_16},             {Encoding::k16U, SORVEL_SAMPLES_16U},
                   {Encoding::k16Fixed, SORVEL_SAMPLES_16FIXED},   {Encoding::kFloat, SORVEL_SAMPLES_FLOAT},
                   {Encoding::kXyuvFloat, SORVEL_SAMPLES_FLOAT},   {Encoding::k10Split, SORVEL_SAMPLES_10SPLIT},
                   {Encoding::k10Packed, SORVEL_SAMPLES_10PACKED}};
    for (const auto& s : SAMPLES) {
      if (s.encoding == l.encoding) {
        EXPECT_EQ(d.samples, s.samples);
      }
    }
    EXPECT_EQ(d.order == SORVEL_ORDER_XYUV, l.encoding == Encoding::kXyuvFloat);

    for (int w = 0; w < 4; ++w) {
      EXPECT_EQ(d.bytesPerRow[w], sorvel_hardening::RowBytes(d.code, HOST_WIDTHS[w])) << "width " << HOST_WIDTHS[w];
    }
  }
}

TEST(PublicHeader, ParameterSetBlockAndAccessUnitOffsets) {
  EXPECT_EQ(SORVEL_AU_SLICES_OFFSET_1080, sorvel::AU_PREFIX_1080);
  EXPECT_EQ(SORVEL_AU_SLICES_OFFSET_720, sorvel::AU_PREFIX_720);
  EXPECT_EQ(SORVEL_VANC_MAX_BYTES_1080, sorvel::VANC_DATA_BYTES_1080);
  EXPECT_EQ(SORVEL_VANC_MAX_BYTES_720, sorvel::VANC_DATA_BYTES_720);

  // Each array is a four-byte start code followed by the NAL header: type 9 is the access unit
  // delimiter, 0x67 has type 7 (SPS) and 0x68 type 8 (PPS).
  const uint8_t aud[6] = {0, 0, 0, 1, 0x09, 0x10};
  const uint8_t spsStart[5] = {0, 0, 0, 1, 0x67};
  const uint8_t ppsStart[5] = {0, 0, 0, 1, 0x68};
  for (const SorvelFormatModeInfo& d : DOCUMENTED_MODES) {
    SCOPED_TRACE("mode " + std::to_string(d.code));
    EncoderHandle* h = SorvelOpenEncoder(d.code);
    ASSERT_NE(h, nullptr);
    // Filled with a nonzero byte, so the zero padding checked below must have been written by the
    // call.
    std::vector<uint8_t> block(SORVEL_PARAMETER_SET_BLOCK_SIZE, 0xAA);
    EXPECT_EQ(SorvelGetParameterSet(h, block.data()), SORVEL_OK);
    SorvelCloseEncoder(h);

    EXPECT_EQ(std::memcmp(block.data(), aud, 6), 0);
    EXPECT_EQ(std::memcmp(&block[SORVEL_PARAMETER_SET_SPS_OFFSET], spsStart, 5), 0);
    EXPECT_EQ(std::memcmp(&block[SORVEL_PARAMETER_SET_PPS_OFFSET], ppsStart, 5), 0);
    // Walks back over the padding in front of the PPS. This finds the true end of the SPS because
    // a NAL unit does not end in a zero byte.
    int spsEnd = SORVEL_PARAMETER_SET_PPS_OFFSET;
    while (block[spsEnd - 1] == 0) --spsEnd;
    // The length includes the four-byte start code.
    const int spsBytes = spsEnd - SORVEL_PARAMETER_SET_SPS_OFFSET;
    EXPECT_GE(spsBytes, 63);
    EXPECT_LE(spsBytes, 88);
    for (int i = SORVEL_PARAMETER_SET_PPS_OFFSET + SORVEL_PARAMETER_SET_PPS_SIZE; i < SORVEL_PARAMETER_SET_BLOCK_SIZE;
         ++i) {
      ASSERT_EQ(block[i], 0) << "byte " << i;
    }
    // With the zero check above, this pins the PPS size exactly: its last byte is nonzero and
    // everything after it is zero.
    EXPECT_NE(block[SORVEL_PARAMETER_SET_PPS_OFFSET + SORVEL_PARAMETER_SET_PPS_SIZE - 1], 0);
  }
}

}  // namespace
