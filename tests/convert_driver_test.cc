// The conversion driver (kernel slot 57) on hand-built frame encoders: every
// code of the 4:2:2 modes against the scalar model, the staging picture of the
// 4:2:0 modes, codes without a converter, and the refusal of such codes by
// the encode calls.

#include <gtest/gtest.h>

#include <sorvel.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "convert/convert_driver.h"
#include "convert/input_formats.h"
#include "convert_model.h"
#include "state/frame_encoder.h"
#include "state/kernel_table.h"

namespace {

using convert_model::Arrangement;
using convert_model::Encoding;
using convert_model::Layout;

// 64 words are 128 bytes, so the data behind the first guard keeps the 64-byte alignment of the
// allocation.
constexpr size_t GUARD_WORDS = 64;
constexpr uint16_t GUARD_VALUE = 0xC35A;
// Put into a picture before a conversion to recognise samples that were not written. It differs
// from the guard value and lies far above the 10-bit range.
constexpr uint16_t STALE_VALUE = 0x7E7E;

struct FreeDelete {
  // Memory from std::aligned_alloc has to go back through std::free, not delete. No destructor
  // runs, which suits the plain data held this way.
  void operator()(void* p) const { std::free(p); }
};

// A run of `words` samples between guard words, 16-byte aligned.
class GuardedWords {
 public:
  // The byte count is rounded up to a multiple of 64, as aligned_alloc expects. Zero words is a
  // valid size: the two guard runs then touch, which is the case for the staging picture of 4:2:2
  // modes.
  explicit GuardedWords(size_t words)
      : size_(words),
        storage_(static_cast<uint16_t*>(std::aligned_alloc(64, ((words + 2 * GUARD_WORDS) * 2 + 63) / 64 * 64))) {
    std::fill(storage_.get(), storage_.get() + GUARD_WORDS, GUARD_VALUE);
    std::fill(storage_.get() + GUARD_WORDS + words, storage_.get() + 2 * GUARD_WORDS + words, GUARD_VALUE);
    Fill(STALE_VALUE);
  }
  uint16_t* data() { return storage_.get() + GUARD_WORDS; }
  const uint16_t* data() const { return storage_.get() + GUARD_WORDS; }
  size_t size() const { return size_; }
  void Fill(uint16_t v) { std::fill(data(), data() + size_, v); }
  std::vector<uint16_t> Copy() const { return std::vector<uint16_t>(data(), data() + size_); }
  bool GuardsIntact() const {
    for (size_t i = 0; i < GUARD_WORDS; ++i) {
      if (storage_[i] != GUARD_VALUE || storage_[GUARD_WORDS + size_ + i] != GUARD_VALUE) return false;
    }
    return true;
  }

 private:
  size_t size_;
  std::unique_ptr<uint16_t[], FreeDelete> storage_;
};

// codedHeight is a multiple of 16, so 1080-line modes carry 1088 = 68 * 16. The tests compare it
// with 1088 to recognise those modes.
struct Mode {
  const char* name;
  uint32_t width, codedHeight;
  uint8_t chromaFormatIdc;
};
// GoogleTest finds this function by argument-dependent lookup and prints the name instead of the
// raw bytes of a Mode.
void PrintTo(const Mode& m, std::ostream* os) { *os << m.name; }

const Mode MODE_1920_422 = {"1920x1080 4:2:2", 1920, 1088, 2};
const Mode MODE_1280_422 = {"1280x720 4:2:2", 1280, 720, 2};
const Mode MODE_1440_420 = {"1440x1080 4:2:0", 1440, 1088, 1};
const Mode MODE_960_420 = {"960x720 4:2:0", 960, 720, 1};

// The fields the driver reads, with guarded pictures and scratch behind them.
class TestFrameEncoder {
 public:
  // The input buffer has 2 * W * H samples, the full size of a 4:2:2 picture; 4:2:0 needs 1.5 * W
  // * H of it. The staging picture is sized for 1920x1080 or 1280x720 rather than the mode's
  // width, since the host picture may be wider than the encoded one.
  TestFrameEncoder(const Mode& m, bool withScratch = true)
      : fe_(static_cast<sorvel::FrameEncoder*>(std::aligned_alloc(64, (sizeof(sorvel::FrameEncoder) + 63) / 64 * 64))),
        input_(size_t(2) * m.width * m.codedHeight),  // 4 x W x H bytes
        staging_(m.chromaFormatIdc == 1 ? (m.codedHeight == 1088 ? size_t(2) * 1920 * 1080 : size_t(2) * 1280 * 720)
                                        : 0),
        scratch_((sorvel::CONVERT_SCRATCH_BYTES + 1) / 2) {
    // The encoder is zeroed raw memory on which no constructor runs, so a field not set below
    // reads as zero or null.
    std::memset(fe_.get(), 0, sizeof(sorvel::FrameEncoder));
    fe_->width = m.width;
    fe_->codedHeight = m.codedHeight;
    fe_->chromaFormatIdc = m.chromaFormatIdc;
    fe_->inputPicture = input_.data();
    fe_->stagingPicture = m.chromaFormatIdc == 1 ? staging_.data() : nullptr;
    // Without scratch the pointer stays null and the size 0. The guarded buffer still exists, so
    // the guard check in Convert works either way.
    if (withScratch) {
      fe_->convertScratch = reinterpret_cast<uint8_t*>(scratch_.data());
      fe_->convertScratchBytes = uint32_t(sorvel::CONVERT_SCRATCH_BYTES);
    }
  }

  // Runs slot 57 as filled for `set`.
  void Convert(const void* picture, uint32_t code, uint32_t wide, sorvel::KernelSet set = sorvel::KERNELS_SSE2) {
    // Filling the table on every call lets one encoder run different kernel sets in turn.
    sorvel::FillConvertKernels(&fe_->kernelTable, set);
    fe_->kernelTable.convertInputPicture(fe_.get(), picture, code, wide);
    EXPECT_TRUE(input_.GuardsIntact()) << "write outside the encoder picture";
    EXPECT_TRUE(staging_.GuardsIntact()) << "write outside the staging picture";
    EXPECT_TRUE(scratch_.GuardsIntact()) << "write outside the scratch";
  }

  GuardedWords& input() { return input_; }
  GuardedWords& staging() { return staging_; }

 private:
  // The encoder holds raw pointers into the three buffers and owns none of them, so buffers and
  // encoder must stay together in this object.
  std::unique_ptr<sorvel::FrameEncoder, FreeDelete> fe_;
  GuardedWords input_, staging_, scratch_;
};

struct AlignedBytes {
  // Adding 64 before rounding down leaves at least one spare byte and avoids a request for zero
  // bytes: 64 bytes of input allocate 128.
  explicit AlignedBytes(const std::vector<uint8_t>& v)
      : data(static_cast<uint8_t*>(std::aligned_alloc(64, (v.size() + 64) / 64 * 64))) {
    std::memcpy(data.get(), v.data(), v.size());
  }
  std::unique_ptr<uint8_t[], FreeDelete> data;
};

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  // One draw supplies four bytes, low byte first. The test on i + j cuts the last draw short when
  // n is not a multiple of 4.
  for (size_t i = 0; i < n; i += 4) {
    const uint32_t r = rng();
    for (size_t j = 0; j < 4 && i + j < n; ++j) v[i + j] = uint8_t(r >> (8 * j));
  }
  return v;
}

// Every input-format code the driver's switch could know, plus codes named by
// no layout.
std::vector<uint32_t> CodesToProbe() {
  std::vector<uint32_t> codes;
  for (uint32_t c = 0; c <= 4; ++c) codes.push_back(c);
  for (uint32_t c = 100; c <= 183; ++c) codes.push_back(c);
  // These include the neighbours of the probed ranges, 99 and 184, a value that would turn into
  // code 0 if cut to 8 bits, 256, and values with the top bit set.
  for (uint32_t c : {5u, 50u, 99u, 184u, 185u, 255u, 256u, 1000u, 0x80000000u, 0xFFFFFFFFu}) codes.push_back(c);
  return codes;
}

// The largest layout: code 4, 16 bytes a pixel and 32 more a row.
constexpr size_t MAX_SOURCE_BYTES = (size_t(16) * 1920 + 32) * 1080 + 64;

// --- 4:2:2 modes ------------------------------------------------------------

class Driver422Test : public ::testing::TestWithParam<Mode> {};

TEST_P(Driver422Test, EveryCodeMatchesTheModelOrLeavesThePictureAlone) {
  const Mode m = GetParam();
  const int is1080 = m.codedHeight == 1088;
  const uint32_t seed = 4242 + m.width;
  SCOPED_TRACE(std::string(m.name) + " seed " + std::to_string(seed));
  const AlignedBytes src(RandomBytes(MAX_SOURCE_BYTES, seed));
  TestFrameEncoder fe(m);
  TestFrameEncoder noScratch(m, /*withScratch=*/false);
  for (uint32_t code : CodesToProbe()) {
    SCOPED_TRACE("code " + std::to_string(code));
    fe.input().Fill(STALE_VALUE);
    const std::vector<uint16_t> before = fe.input().Copy();
    fe.Convert(src.data.get(), code, 0, sorvel::KERNELS_SSE2);
    const std::vector<uint16_t> got = fe.input().Copy();
    // The snapshot is the uniform stale fill, so a single sample written with another value shows
    // up here.
    if (!sorvel::IsSupportedInputFormat(code)) {
      EXPECT_EQ(got, before) << "a code without a converter wrote the picture";
      continue;
    }
    EXPECT_NE(got, before) << "a supported code wrote nothing";
    Layout l;
    // A supported code that the model cannot describe is checked only for having written
    // something; the comparisons below need a Layout.
    if (!convert_model::DescribeYcbcrCode(code, &l)) continue;  // not a Y'CbCr layout
    // Full raster with the 1088-line extension, whatever the host's wide flag.
    ASSERT_EQ(got, convert_model::ConvertPicture(l, src.data.get(), is1080, 1, is1080));

    // wide has no effect here, and both builds agree.
    fe.input().Fill(STALE_VALUE);
    fe.Convert(src.data.get(), code, 1, sorvel::KERNELS_SSSE3);
    EXPECT_EQ(fe.input().Copy(), got);
    fe.input().Fill(STALE_VALUE);
    // The value 7 stands for any nonzero flag beyond 1, here together with the portable kernels.
    fe.Convert(src.data.get(), code, 7, sorvel::KERNELS_PORTABLE);
    EXPECT_EQ(fe.input().Copy(), got);
    // Packed 10-bit layouts are converted again with a null scratch pointer, and the result must
    // be the same picture.
    if (l.encoding == Encoding::k10Packed) {  // without a line buffer too
      noScratch.Convert(src.data.get(), code, 1);
      EXPECT_EQ(noScratch.input().Copy(), got);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, Driver422Test, ::testing::Values(MODE_1920_422, MODE_1280_422),
                         [](const ::testing::TestParamInfo<Mode>& info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, so the mode's own name with its spaces and colons would not
                           // do. The result is, for example, 1920x1088.
                           return std::to_string(info.param.width) + "x" + std::to_string(info.param.codedHeight);
                         });

TEST(DriverCodesTest, SecondCodesGiveTheSamePictures) {
  for (const Mode& m : {MODE_1280_422, MODE_960_420}) {
    SCOPED_TRACE(m.name);
    const AlignedBytes src(RandomBytes(MAX_SOURCE_BYTES, 77));
    for (const auto& pair : {std::pair<uint32_t, uint32_t>{2, 139}, std::pair<uint32_t, uint32_t>{3, 100}}) {
      // Both encoders start from the same stale fill, so samples that neither conversion writes
      // compare equal.
      TestFrameEncoder a(m), b(m);
      a.Convert(src.data.get(), pair.first, 0);
      b.Convert(src.data.get(), pair.second, 0);
      EXPECT_EQ(a.input().Copy(), b.input().Copy()) << pair.first << " vs " << pair.second;
    }
  }
}

TEST(DriverCodesTest, CodesWithoutALayoutAreNeverSupported) {
  for (uint32_t code = 5; code < 100; ++code) EXPECT_FALSE(sorvel::IsSupportedInputFormat(code)) << code;
  for (uint32_t code : {184u, 185u, 300u, 65535u, 0x80000000u, 0xFFFFFFFFu}) {
    EXPECT_FALSE(sorvel::IsSupportedInputFormat(code)) << code;
  }
  // Codes 4 and 142 to 183 are not asserted either way in this test.
  for (uint32_t code : {0u, 1u, 2u, 3u}) EXPECT_TRUE(sorvel::IsSupportedInputFormat(code)) << code;
  for (uint32_t code = 100; code <= 141; ++code) EXPECT_TRUE(sorvel::IsSupportedInputFormat(code)) << code;
}

// --- 4:2:0 modes ------------------------------------------------------------

struct StagingCase {
  Mode mode;
  // Zero and nonzero are what count, so the cases use 5 as well as 1.
  uint32_t wide;
};

// Staging luma (W x H, untouched by the chroma step) as the converter wrote it.
std::vector<uint16_t> StagingLuma(TestFrameEncoder& fe, int width, int rows) {
  return std::vector<uint16_t>(fe.staging().data(), fe.staging().data() + size_t(width) * rows);
}

TEST(Driver420Test, ConverterFillsTheStagingPictureAtTheHostWidthWithoutExtension) {
  const StagingCase cases[] = {{MODE_1440_420, 0}, {MODE_1440_420, 1}, {MODE_960_420, 0}, {MODE_960_420, 5}};
  const AlignedBytes src(RandomBytes(MAX_SOURCE_BYTES, 420));
  const uint32_t codes[] = {0, 1, 2, 3, 101, 105, 106, 111, 113, 115, 120, 122, 126, 129, 134, 137, 138, 141};
  for (const StagingCase& c : cases) {
    const int is1080 = c.mode.codedHeight == 1088;
    // The last argument is 0 because the staging picture has no extension to 1088 lines. The extra
    // rows are checked in the encoder picture further down.
    const convert_model::Raster r = convert_model::RasterOf(is1080, c.wide != 0, 0);
    TestFrameEncoder fe(c.mode);
    for (uint32_t code : codes) {
      SCOPED_TRACE(std::string(c.mode.name) + " wide " + std::to_string(c.wide) + " code " + std::to_string(code));
      Layout l;
      ASSERT_TRUE(convert_model::DescribeYcbcrCode(code, &l));
      fe.staging().Fill(STALE_VALUE);
      fe.Convert(src.data.get(), code, c.wide);
      const std::vector<uint16_t> model = convert_model::ConvertPicture(l, src.data.get(), is1080, c.wide != 0, 0);
      // The comparison ends after the W * H luma samples, since the later chroma step is free to
      // change the rest of the staging picture.
      ASSERT_EQ(StagingLuma(fe, r.width, r.rows),
                std::vector<uint16_t>(model.begin(), model.begin() + size_t(r.width) * r.rows));
      // The converter's picture ends after 2 x W x H samples: the rest of the
      // full-width staging room stays as it was.
      const uint16_t* rest = fe.staging().data() + size_t(2) * r.width * r.rows;
      // When the host picture is as wide as the staging room, rest equals end and the check holds
      // on an empty range.
      const uint16_t* end = fe.staging().data() + fe.staging().size();
      EXPECT_TRUE(std::all_of(rest, end, [](uint16_t v) { return v == STALE_VALUE; }));
      // With wide 0 the host and encoder widths agree, so the encoder's luma can be compared
      // sample by sample with the model.
      if (c.wide == 0) {
        // Copied luma with rows 1080..1087 repeating row 1079.
        const uint16_t* y = fe.input().data();
        EXPECT_EQ(0, std::memcmp(y, model.data(), size_t(2) * r.width * r.rows));
        // In 720-line modes r.rows equals codedHeight and the loop does nothing.
        for (uint32_t row = r.rows; row < c.mode.codedHeight; ++row) {
          EXPECT_EQ(0, std::memcmp(y + size_t(r.width) * row, y + size_t(r.width) * (r.rows - 1), 2 * r.width));
        }
      }
    }
  }
}

// Constant chroma in the host picture stays constant through every 4:2:0
// transfer: the planes land where the encoder reads them.
TEST(Driver420Test, ConstantChromaReachesBothEncoderChromaPlanes) {
  const StagingCase cases[] = {{MODE_1440_420, 0}, {MODE_1440_420, 1}, {MODE_960_420, 0}, {MODE_960_420, 1}};
  for (const StagingCase& c : cases) {
    SCOPED_TRACE(std::string(c.mode.name) + " wide " + std::to_string(c.wide));
    const int is1080 = c.mode.codedHeight == 1088;
    const convert_model::Raster r = convert_model::RasterOf(is1080, c.wide, 0);
    std::vector<uint8_t> bytes = RandomBytes(size_t(2) * r.width * r.rows, 9);
    for (size_t i = 0; i < bytes.size(); i += 4) {  // Y0 Cb Y1 Cr
      bytes[i + 1] = 50;
      bytes[i + 3] = 150;
    }
    const AlignedBytes src(bytes);
    TestFrameEncoder fe(c.mode);
    fe.Convert(src.data.get(), INPUT_YUYV_8_FIELDS_BOTTOM_FIRST, c.wide);
    const size_t lumaWords = size_t(c.mode.width) * c.mode.codedHeight;
    // A 4:2:0 chroma plane has half the width and half the height of luma, hence a quarter of its
    // samples, and Cr follows Cb directly.
    const size_t chromaWords = lumaWords / 4;
    const uint16_t* cb = fe.input().data() + lumaWords;
    // 8-bit samples widen to 10 bits by a factor of 4, so 50 becomes 200 and 150 becomes 600. The
    // planes cover the coded height, so the extension rows must hold the constant too.
    EXPECT_TRUE(std::all_of(cb, cb + chromaWords, [](uint16_t v) { return v == 200; }));
    EXPECT_TRUE(std::all_of(cb + chromaWords, cb + 2 * chromaWords, [](uint16_t v) { return v == 600; }));
  }
}

TEST(Driver420Test, FieldOrderSwapsStagingRowsInPairs) {
  const AlignedBytes src(RandomBytes(MAX_SOURCE_BYTES, 1234));
  for (const StagingCase& c : {StagingCase{MODE_1440_420, 0}, StagingCase{MODE_960_420, 1}}) {
    const int is1080 = c.mode.codedHeight == 1088;
    const convert_model::Raster r = convert_model::RasterOf(is1080, c.wide, 0);
    // Each code listed is converted next to its successor, which has the opposite field order.
    for (uint32_t topFirst : {101u, 113u, 116u, 119u, 140u}) {
      SCOPED_TRACE(std::string(c.mode.name) + " code " + std::to_string(topFirst));
      TestFrameEncoder top(c.mode), bottom(c.mode);
      top.Convert(src.data.get(), topFirst, c.wide);
      bottom.Convert(src.data.get(), topFirst + 1, c.wide);
      const uint16_t* a = top.staging().data();
      const uint16_t* b = bottom.staging().data();
      // row ^ 1 maps 0 to 1, 1 to 0 and 2 to 3. It stays in range because 1080 and 720 are even.
      for (int row = 0; row < r.rows; ++row) {
        ASSERT_EQ(0, std::memcmp(a + size_t(r.width) * row, b + size_t(r.width) * (row ^ 1), 2 * r.width)) << row;
      }
    }
  }
}

TEST(Driver420Test, CodeWithoutAConverterLeavesBothPicturesAsTheyWere) {
  const AlignedBytes src(RandomBytes(MAX_SOURCE_BYTES, 5));
  for (const Mode& m : {MODE_1440_420, MODE_960_420}) {
    TestFrameEncoder fe(m);
    // A valid conversion comes first, so both pictures hold real content that a refused code could
    // disturb. The snapshots are not renewed, so a change made by one code would also fail the
    // later comparisons.
    fe.Convert(src.data.get(), INPUT_UYVY_16_FRAME, 0);
    const std::vector<uint16_t> input = fe.input().Copy(), staging = fe.staging().Copy();
    for (uint32_t code : {5u, 99u, 184u, 0xFFFFFFFFu}) {
      for (uint32_t wide : {0u, 1u}) {
        fe.Convert(src.data.get(), code, wide);
        EXPECT_EQ(fe.input().Copy(), input) << m.name << " code " << code;
        EXPECT_EQ(fe.staging().Copy(), staging) << m.name << " code " << code;
      }
    }
  }
}

// --- Refusal by the encode calls ----------------------------------------------

TEST(RefusedCodesTest, EncodeCallsReturnOneWithErrorCode13AndWriteNothing) {
  for (uint32_t mode : {35u, 40u, 3u, 8u}) {
    EncoderHandle* h = SorvelOpenEncoder(mode);
    ASSERT_NE(h, nullptr) << mode;
    uint32_t auSize = 0;
    ASSERT_EQ(SorvelGetStreamSize(h, &auSize), 0);
    const std::vector<uint8_t> picture = RandomBytes(MAX_SOURCE_BYTES, 13);
    const AlignedBytes host(picture);
    // The fill makes a write into the access unit buffer visible after a refused call.
    std::vector<uint8_t> au(auSize, 0xCC);
    for (uint32_t code : {5u, 99u, 184u, 4294967295u}) {
      SCOPED_TRACE("mode " + std::to_string(mode) + " code " + std::to_string(code));
      // One handle takes eight refused calls, two for each code, and must still close with 0
      // afterwards.
      EXPECT_EQ(SorvelEncodeAFrame(h, host.data.get(), au.data(), 0, code, 0), 1);
      EXPECT_EQ(SorvelGetEncoderErrorCode(h), ERROR_CODE_UNKNOWN);
      SeiData sei;
      std::memset(&sei, 0, sizeof sei);
      EXPECT_EQ(SorvelEncodeAFrame_SEI(h, host.data.get(), au.data(), 1, code, 1, &sei), 1);
      EXPECT_EQ(SorvelGetEncoderErrorCode(h), ERROR_CODE_UNKNOWN);
      EXPECT_TRUE(std::all_of(au.begin(), au.end(), [](uint8_t v) { return v == 0xCC; }));
      // picture is a separate copy of the host bytes, so this shows that the calls left the
      // caller's input unchanged.
      EXPECT_EQ(0, std::memcmp(host.data.get(), picture.data(), picture.size()));
    }
    EXPECT_EQ(SorvelCloseEncoder(h), 0);
  }
}

}  // namespace
