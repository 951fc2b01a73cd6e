// Whole encode calls: every access unit has the mode's size, ten slices, and
// decodes with libavcodec to the encoder's own reconstruction.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sorvel.h"
#include "state/frame_encoder.h"
#include "support/encode_harness.h"

namespace {

using sorvel_test::Pattern;

// One test instance: hostWidth and hostHeight size the picture handed to the encoder, and wide
// goes to Encode as its last argument. Modes 3 and 8 are listed twice, once at their narrow width
// with wide 0 and once at 1920 or 1280 with wide 1.
struct ModeCase {
  uint32_t mode;
  int hostWidth, hostHeight;
  uint32_t wide;
};

// Each pair of mode and wide flag must stay unique, because the test names are built from these
// two fields alone.
const ModeCase MODES[] = {
    {35, 1920, 1080, 0}, {33, 1920, 1080, 0}, {40, 1280, 720, 0},  {65, 1920, 1080, 0}, {279, 1920, 1080, 0},
    {1, 1440, 1080, 0},  {3, 1440, 1080, 0},  {8, 960, 720, 0},    {259, 1440, 1080, 0}, {3, 1920, 1080, 1},
    {8, 1280, 720, 1},
};

const Pattern PATTERNS[] = {Pattern::Natural,   Pattern::Noise,      Pattern::Gradient,   Pattern::DiagonalEdges,
                            Pattern::Flat,      Pattern::FieldRows,  Pattern::FineDetail, Pattern::SparseNoise};

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// new pattern without a name.
const char* PatternName(Pattern p) {
  switch (p) {
    case Pattern::Noise: return "noise";
    case Pattern::Gradient: return "gradient";
    case Pattern::DiagonalEdges: return "diagonal edges";
    case Pattern::Flat: return "flat";
    case Pattern::FieldRows: return "field rows";
    case Pattern::FineDetail: return "fine detail";
    case Pattern::Natural: return "natural";
    case Pattern::SparseNoise: return "sparse noise";
  }
  return "?";
}

class EncodeDecode : public ::testing::TestWithParam<ModeCase> {};

// Every pattern fits in every mode, at the picture QP the encoder chooses or
// after retries.
TEST_P(EncodeDecode, EveryPatternDecodesToTheReconstruction) {
  const ModeCase c = GetParam();
  sorvel_test::TestEncoder enc(c.mode);
  ASSERT_NE(enc.worker(), nullptr);
  for (Pattern pattern : PATTERNS) {
    SCOPED_TRACE(PatternName(pattern));
    const sorvel_test::HostPicture pic = sorvel_test::MakePicture(c.hostWidth, c.hostHeight, pattern, c.mode);
    const std::vector<uint16_t> host = pic.PackYuyv16Lsb();
    ASSERT_EQ(enc.Encode(host.data(), INPUT_YUYV_16LSB, c.wide), 0);
    EXPECT_EQ(SorvelGetEncoderErrorCode(reinterpret_cast<EncoderHandle*>(enc.handle())), ERROR_CODE_NONE);
    EXPECT_EQ(enc.accessUnit().size(), enc.auSize());
    EXPECT_EQ(sorvel_test::CountSliceNalUnits(enc.accessUnit()), 10);
    EXPECT_EQ(sorvel_test::CheckDecodesToReconstruction(enc), "");
    EXPECT_EQ(sorvel_test::CheckCabacBinBound(enc), "");
  }
}

// GoogleTest needs distinct names made of letters, digits and underscores: {3, 1440, 1080, 0}
// becomes mode3 and {3, 1920, 1080, 1} becomes mode3_wide.
INSTANTIATE_TEST_SUITE_P(Modes, EncodeDecode, ::testing::ValuesIn(MODES), [](const auto& info) {
  return "mode" + std::to_string(info.param.mode) + (info.param.wide ? "_wide" : "");
});

}  // namespace

namespace {

// Forced picture QPs over the whole range: every picture fits, full-range
// noise at QP 12 (and in some modes 26) only after retries at rising QPs,
// and macroblocks above the bit threshold are sent as I_PCM.
TEST(EncodeDecodeQpSweep, ForcedPictureQpsDecodeExactly) {
  struct SweepCase {
    uint32_t mode;
    int w, h;
  };
  const SweepCase cases[] = {{40, 1280, 720}, {8, 960, 720}, {33, 1920, 1080}, {1, 1440, 1080}};
  for (const SweepCase& c : cases) {
    sorvel_test::TestEncoder enc(c.mode);
    int pcmSeen = 0, retried = 0;
    for (int qp : {0, 12, 26, 51}) {
      for (Pattern pattern : {Pattern::Noise, Pattern::SparseNoise, Pattern::Natural}) {
        if (pattern == Pattern::Noise && qp == 0) continue;  // as at 12, with a dozen more retries
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " qp " + std::to_string(qp) + " " + PatternName(pattern));
        const sorvel_test::HostPicture pic = sorvel_test::MakePicture(c.w, c.h, pattern, uint32_t(qp));
        const std::vector<uint16_t> host = pic.PackYuyv16Lsb();
        enc.worker()->forcedPictureQp = qp;
        ASSERT_EQ(enc.Encode(host.data(), INPUT_YUYV_16LSB, 0), 0);
        const int attempts = int(enc.worker()->attemptCount);
        if (attempts > 1) {
          ++retried;
          EXPECT_EQ(enc.worker()->pictureQp, std::min(qp + attempts - 1, 51));
        }
        for (uint32_t m = 0; m < enc.worker()->picSizeInMbs; ++m) pcmSeen += enc.worker()->mbInfo[m].mbType == 25;
        EXPECT_EQ(sorvel_test::CountSliceNalUnits(enc.accessUnit()), 10);
        EXPECT_EQ(sorvel_test::CheckDecodesToReconstruction(enc), "");
        EXPECT_EQ(sorvel_test::CheckCabacBinBound(enc), "");
      }
    }
    EXPECT_GT(pcmSeen, 0) << "mode " << c.mode;
    EXPECT_GE(retried, 1) << "mode " << c.mode << ": noise at QP 12 overflows";
  }
}

}  // namespace
