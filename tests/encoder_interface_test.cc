// Open, close, the queries and the stored parameter sets of every format mode.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "common/memory.h"
#include "encoder/format_modes.h"
#include "encoder/parameter_sets.h"
#include "sorvel.h"
#include "support/h264_decoder.h"

namespace {

// Written out by hand instead of taken from FORMAT_MODE_TABLE, so that the open test has an
// independent list to compare with. Entries must stay below 300, because that test uses them as
// indexes into a 300-entry vector.
const uint32_t ALL_MODES[] = {1,   2,   3,   4,   8,   9,   33,  34,  35,  36,  40,  41,  65,  66,
                              67,  68,  72,  73,  256, 257, 258, 259, 260, 261, 262, 263, 264, 265,
                              266, 267, 268, 269, 270, 271, 272, 273, 274, 275, 276, 277, 278, 279};

// unique_ptr does not call its deleter for a null pointer, so a failed open never reaches
// SorvelCloseEncoder through a Handle.
struct HandleCloser {
  void operator()(EncoderHandle* h) const { SorvelCloseEncoder(h); }
};
using Handle = std::unique_ptr<EncoderHandle, HandleCloser>;

// The block starts out as 0xAB, so a padding byte the library fails to write cannot pass for a
// zero. EXPECT is used because ASSERT macros return without a value and do not compile in a
// function that returns one.
std::vector<uint8_t> ParameterBlock(uint32_t mode) {
  Handle h(SorvelOpenEncoder(mode));
  std::vector<uint8_t> block(512, 0xAB);
  EXPECT_EQ(SorvelGetParameterSet(h.get(), block.data()), 0);
  return block;
}

std::vector<uint8_t> Hex(const char* s) {
  std::vector<uint8_t> out;
  unsigned v;
  int n;
  // %n stores how many characters were consumed, including the space %x skips, and does not add to
  // the return value. For "00 1f" the first pass reads 0 and moves 2 characters, the second reads
  // 0x1f and moves 3, and the end of the string then stops the loop.
  while (std::sscanf(s, "%x%n", &v, &n) == 1) {
    out.push_back(uint8_t(v));
    s += n;
  }
  return out;
}

TEST(OpenEncoder, AcceptsExactlyTheFormatModes) {
  std::vector<bool> isMode(300, false);
  for (uint32_t m : ALL_MODES) isMode[m] = true;
  for (uint32_t code = 0; code < 300; ++code) {
    EncoderHandle* h = SorvelOpenEncoder(code);
    EXPECT_EQ(h != nullptr, isMode[code]) << "code " << code;
    // Closing runs for rejected codes too: h is null there and the call must answer 1.
    EXPECT_EQ(SorvelCloseEncoder(h), h ? 0 : 1);
  }
  // The largest 32-bit value, and then 65537, whose low 16 bits are 1: a code cut to 16 bits would
  // be taken for mode 1.
  EXPECT_EQ(SorvelOpenEncoder(4294967295u), nullptr);
  EXPECT_EQ(SorvelOpenEncoder(65536 + 1), nullptr);
}

TEST(OpenEncoder, AllocationFailureGivesNull) {
  sorvel::SetAllocationFailure(0, 1);
  EXPECT_EQ(SorvelOpenEncoder(1), nullptr);
  // The failure setting lives outside any handle, so it has to be cleared here or it would reach
  // later tests. The second open then shows that mode 1 itself was not the cause.
  sorvel::SetAllocationFailure(0, 0);
  Handle h(SorvelOpenEncoder(1));
  EXPECT_NE(h, nullptr);
}

TEST(Queries, NullHandleWritesNothing) {
  // Every output starts with a recognisable value, so the checks at the end can tell an untouched
  // buffer from one that was written.
  uint32_t a = 77, b = 78;
  char text[9] = "xxxxxxxx";
  uint8_t block[512];
  std::memset(block, 0x5A, sizeof block);
  EXPECT_EQ(SorvelGetStreamSize(nullptr, &a), 1);
  EXPECT_EQ(SorvelGetEncoderVersion(nullptr, &a, &b), 1);
  EXPECT_EQ(SorvelGetEncoderLocalVersion(nullptr, text), 1);
  EXPECT_EQ(SorvelGetParameterSet(nullptr, block), 1);
  EXPECT_EQ(SorvelCloseEncoder(nullptr), 1);
  EXPECT_EQ(SorvelGetEncoderErrorCode(nullptr), ERROR_CODE_NULL_HANDLE);
  EXPECT_EQ(SorvelEncodeAFrame(nullptr, nullptr, nullptr, 0, 0, 0), 1);
  EXPECT_EQ(SorvelEncodeAFrame_SEI(nullptr, nullptr, nullptr, 0, 0, 0, nullptr), 1);
  EXPECT_EQ(a, 77u);
  EXPECT_EQ(b, 78u);
  EXPECT_STREQ(text, "xxxxxxxx");
  for (uint8_t v : block) ASSERT_EQ(v, 0x5A);
}

TEST(Queries, AnswerForEveryMode) {
  for (const sorvel::FormatModeRow& row : sorvel::FORMAT_MODE_TABLE) {
    SCOPED_TRACE(row.code);
    Handle h(SorvelOpenEncoder(row.code));
    ASSERT_NE(h, nullptr);
    uint32_t size = 0, major = 0, minor = 0;
    EXPECT_EQ(SorvelGetStreamSize(h.get(), &size), 0);
    EXPECT_EQ(size, row.auSize);
    EXPECT_EQ(SorvelGetEncoderVersion(h.get(), &major, &minor), 0);
    EXPECT_EQ(major, 2u);
    EXPECT_EQ(minor, 3u);
    char text[12];
    // A nonzero fill makes a stray terminator or padding byte after the ninth visible.
    std::memset(text, 0x7F, sizeof text);
    EXPECT_EQ(SorvelGetEncoderLocalVersion(h.get(), text), 0);
    // Comparing nine bytes covers the eight characters and the terminating zero.
    EXPECT_EQ(std::memcmp(text, "20120405\0", 9), 0);
    EXPECT_EQ(text[9], 0x7F);  // exactly nine bytes
    EXPECT_EQ(SorvelGetEncoderErrorCode(h.get()), ERROR_CODE_NONE);
  }
}

TEST(FormatModes, StoredFiguresFollowTheirRules) {
  for (const sorvel::FormatModeRow& row : sorvel::FORMAT_MODE_TABLE) {
    SCOPED_TRACE(row.code);
    const uint32_t prefix = row.codedHeight == 1088 ? 9216 : 5120;
    // 95 percent of the bits left after the prefix, rounded down. With 223232 bytes left, 0.95 * 8
    // * 223232 is 1696563.2, stored as 1696563, the figure expected for mode 1 below.
    EXPECT_EQ(row.targetBits, uint32_t(std::floor(0.95 * 8 * double(row.auSize - prefix))));
    EXPECT_EQ(row.cabac, row.chromaFormatIdc == 1);
    // Comparing two conditions checks both directions: 4:2:0 rows have width 1440 or 960, and no
    // other row has those widths.
    EXPECT_EQ(row.chromaFormatIdc == 1, row.width == 1440 || row.width == 960);
    // Aliases take the set-up of their base code.
    const sorvel::FormatModeRow* base = sorvel::FindFormatMode(row.canonicalMode);
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(base->auSize, row.auSize);
    EXPECT_EQ(base->quantPair, row.quantPair);
    EXPECT_EQ(base->mbaff, row.mbaff);
  }
  // Fixed figures catch a table whose auSize and targetBits are wrong together, which the formula
  // above would accept.
  EXPECT_EQ(sorvel::FindFormatMode(2)->targetBits, 2062336u);
  EXPECT_EQ(sorvel::FindFormatMode(1)->targetBits, 1696563u);
  EXPECT_EQ(sorvel::FindFormatMode(66)->auSize, 1143808u);
}

TEST(ParameterSets, GroupTwentyThreeBytes) {
  const std::vector<uint8_t> sps = Hex(
      "00 00 00 01 67 7a 10 29 b6 d4 20 22 33 19 c6 63 23 21 01 11 98 ce 33 19 18 21 02 56 b9 3d 7d 7e 4f e3 3f "
      "11 f1 9e 08 b8 8c 54 43 c0 78 02 27 e2 70 1e 30 10 10 14 00 00 0f a4 00 03 a9 82 10");
  for (uint32_t mode : {35u, 67u}) {
    const std::vector<uint8_t> block = ParameterBlock(mode);
    EXPECT_EQ(std::vector<uint8_t>(block.begin(), block.begin() + 6), Hex("00 00 00 01 09 10"));
    // The sequence parameter set follows the 6-byte access unit delimiter directly, while the
    // picture parameter set has a fixed place at byte 256.
    EXPECT_EQ(std::vector<uint8_t>(block.begin() + 6, block.begin() + 6 + sps.size()), sps);
    EXPECT_EQ(std::vector<uint8_t>(block.begin() + 256, block.begin() + 265), Hex("00 00 00 01 68 ce 33 48 d0"));
  }
}

TEST(ParameterSets, LengthsAndZeroPadding) {
  // Indexed by spsGroup; lengths include the 4-byte start code. The longest is 88, which fits the
  // 96-byte buffer below.
  const int SPS_BYTES[32] = {63, 65, 74, 75, 63, 65, 74, 75, 68, 69, 66, 67, 63, 74, 75, 74,
                             68, 66, 68, 66, 75, 74, 65, 63, 88, 86, 67, 66, 69, 68, 87, 86};
  for (int g = 0; g < 32; ++g) {
    uint8_t out[96];
    EXPECT_EQ(sorvel::BuildSequenceParameterSet(g, out), SPS_BYTES[g]) << "group " << g;
  }
  for (const sorvel::FormatModeRow& row : sorvel::FORMAT_MODE_TABLE) {
    SCOPED_TRACE(row.code);
    const std::vector<uint8_t> block = ParameterBlock(row.code);
    const int len = SPS_BYTES[row.spsGroup];
    // Zeros run from the end of the sequence parameter set to byte 255, so a 63-byte set leaves 69
    // to 255. The 9-byte picture parameter set fills 256 to 264, and the rest is zero again.
    for (int i = 6 + len; i < 256; ++i) ASSERT_EQ(block[i], 0) << i;
    for (int i = 265; i < 512; ++i) ASSERT_EQ(block[i], 0) << i;
    const char* pps = row.chromaFormatIdc == 1  ? "00 00 00 01 68 ee 31 12 11"
                      : row.width == 1920       ? "00 00 00 01 68 ce 33 48 d0"
                                                : "00 00 00 01 68 ce 31 12 11";
    EXPECT_EQ(std::vector<uint8_t>(block.begin() + 256, block.begin() + 265), Hex(pps));
  }
}

TEST(ParameterSets, ModesSharingAGroupShareTheBlock) {
  EXPECT_EQ(ParameterBlock(263), ParameterBlock(277));
  EXPECT_EQ(ParameterBlock(33), ParameterBlock(65));
  // Guards against merging groups too far: these two modes must keep different blocks.
  EXPECT_NE(ParameterBlock(3), ParameterBlock(259));
}

TEST(ParameterSets, ParseBackWithTheModeFields) {
  for (const sorvel::FormatModeRow& row : sorvel::FORMAT_MODE_TABLE) {
    SCOPED_TRACE(row.code);
    std::vector<uint8_t> block = ParameterBlock(row.code);
    const sorvel_test::ParsedParameterSets p = sorvel_test::ParseParameterSets(block);
    EXPECT_TRUE(p.ok) << p.error;
    // profile_idc 110 is High 10 and 122 is High 4:2:2, so the profile follows the chroma format.
    EXPECT_EQ(p.profileIdc, row.chromaFormatIdc == 1 ? 110 : 122);
    EXPECT_EQ(p.levelIdc, row.levelIdc);
    EXPECT_EQ(p.chromaFormatIdc, row.chromaFormatIdc);
    EXPECT_EQ(p.bitDepthLuma, 10);
    EXPECT_EQ(p.bitDepthChroma, 10);
    EXPECT_EQ(p.mbWidth * 16, row.width);
    EXPECT_EQ(p.mbHeight * 16, row.codedHeight);
    EXPECT_EQ(p.mbAff, row.mbaff);
    EXPECT_EQ(p.frameMbsOnly, !row.mbaff);
    // 1080 lines are coded as 68 macroblock rows, 1088 lines, and the 8 extra are cropped at the
    // bottom.
    EXPECT_EQ(p.cropBottom, row.codedHeight == 1088 ? 8 : 0);
    EXPECT_EQ(p.cropLeft + p.cropRight + p.cropTop, 0);
    // time_scale / num_units_in_tick is twice the frame rate.
    EXPECT_EQ(int64_t(p.timeScale) * row.rateDen, int64_t(2) * row.rateNum * p.numUnitsInTick);
    EXPECT_EQ(p.entropyCodingMode, row.cabac);
    EXPECT_EQ(p.chromaQpIndexOffset, row.width == 1920 ? 3 : 4);
    EXPECT_EQ(p.secondChromaQpIndexOffset, p.chromaQpIndexOffset);
    EXPECT_EQ(p.transform8x8Mode, 1);
    EXPECT_EQ(p.sarNum * 4 == p.sarDen * 3, row.chromaFormatIdc == 1);
    EXPECT_EQ(p.fullRange, 1);
    EXPECT_EQ(p.matrixCoefficients, 1);
  }
}

}  // namespace
