// Pictures built to hurt the rate control and the size limit, in every mode:
// full-range noise, the finest full-amplitude detail, and flat pictures with
// binary-noise macroblocks that only I_PCM can carry. Each call fits (exactly
// auSize bytes, ten slices, decodes to the encoder's reconstruction), or, for
// the one picture that cannot, fails with the overflow error; it never writes
// past the access unit.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fuzz/access_unit_checks.h"
#include "fuzz/guarded_buffer.h"
#include "fuzz/host_layouts.h"
#include "sorvel.h"
#include "state/frame_encoder.h"
#include "state/mb_info.h"
#include "support/encode_harness.h"

namespace {

using namespace sorvel_hardening;

enum class Hostile { kFullRangeNoise, kMaximalDetail, kPcmMacroblocks, kBinaryNoise };

const char* HostileName(Hostile h) {
  switch (h) {
    case Hostile::kFullRangeNoise: return "full-range noise";
    case Hostile::kMaximalDetail: return "maximal detail";
    case Hostile::kPcmMacroblocks: return "I_PCM macroblocks";
    case Hostile::kBinaryNoise: return "binary noise";
  }
  return "?";
}

// 10-bit 4:2:2 samples at the host raster, packed as input-format code 0 (the
// whole 0..1023 range passes through unchanged).
std::vector<uint16_t> MakeHostile(Hostile kind, const HostRaster& r, uint32_t seed) {
  sorvel_test::HostPicture p;
  p.width = r.width;
  p.height = r.rows;
  p.y.resize(size_t(r.width) * r.rows);
  p.cb.resize(size_t(r.width / 2) * r.rows);
  p.cr.resize(p.cb.size());
  std::mt19937 rng(seed);
  auto sample = [&](int x, int y, int component) -> uint16_t {
    switch (kind) {
      case Hostile::kFullRangeNoise: return uint16_t(rng() & 1023);
      case Hostile::kMaximalDetail:
        // the highest 8x8 and 4x4 basis functions at full amplitude
        return ((x + y + component) & 1) ? 1023 : 0;
      case Hostile::kPcmMacroblocks: {
        // a flat picture, so the picture QP drops to its floor, with binary
        // noise in one macroblock of 64: more residual than I_PCM costs
        const int mbx = component ? (2 * x) / 16 : x / 16, mby = y / 16;
        if ((mbx * 5 + mby * 3) % 64 != 0) return 512;
        return (rng() & 1) ? 1023 : 0;
      }
      case Hostile::kBinaryNoise: return (rng() & 1) ? 1023 : 0;
    }
    return 512;
  };
  for (int y = 0; y < r.rows; ++y) {
    for (int x = 0; x < r.width; ++x) p.y[size_t(y) * r.width + x] = sample(x, y, 0);
    for (int x = 0; x < r.width / 2; ++x) {
      p.cb[size_t(y) * (r.width / 2) + x] = sample(x, y, 1);
      p.cr[size_t(y) * (r.width / 2) + x] = sample(x, y, 2);
    }
  }
  return p.PackYuyv16Lsb();
}

// Binary noise everywhere is more than the 4:2:2 units of fewer than 100
// bytes a macroblock hold even at QP 51 with the last-try offsets; every
// other picture fits in every mode.
bool MustFit(Hostile kind, const ModeInfo& m) {
  const uint32_t macroblocks = uint32_t(m.width / 16) * uint32_t(m.codedHeight / 16);
  return kind != Hostile::kBinaryNoise || m.chromaFormatIdc == 1 || m.auSize / macroblocks >= 100;
}

class HostilePictures : public ::testing::TestWithParam<uint32_t> {};

TEST_P(HostilePictures, FitAndDecodeOrReportTheOverflow) {
  const ModeInfo& m = *FindMode(GetParam());
  sorvel_test::TestEncoder enc(m.code);
  ASSERT_NE(enc.worker(), nullptr);
  ASSERT_EQ(enc.auSize(), m.auSize);
  EncoderHandle* h = reinterpret_cast<EncoderHandle*>(enc.handle());
  for (Hostile kind :
       {Hostile::kFullRangeNoise, Hostile::kMaximalDetail, Hostile::kPcmMacroblocks, Hostile::kBinaryNoise}) {
    SCOPED_TRACE(HostileName(kind));
    const std::vector<uint16_t> picture = MakeHostile(kind, HostRasterOf(m, 0), m.code);
    const int32_t r = enc.Encode(picture.data(), INPUT_YUYV_16LSB, 0);
    const int32_t error = SorvelGetEncoderErrorCode(h);
    int pcm = 0;
    for (uint32_t i = 0; i < enc.worker()->picSizeInMbs; ++i) {
      pcm += enc.worker()->mbInfo[i].mbType == sorvel::MB_TYPE_I_PCM;
    }
    if (!MustFit(kind, m)) {
      EXPECT_EQ(r, 1);
      EXPECT_EQ(error, ERROR_CODE_OVERFLOW);
    } else {
      ASSERT_EQ(r, 0);
      EXPECT_EQ(error, ERROR_CODE_NONE);
      EXPECT_EQ(enc.accessUnit().size(), m.auSize);
      EXPECT_EQ(CheckAccessUnitPrefix(enc.accessUnit().data(), m, 1, nullptr), "");
      EXPECT_EQ(CheckAccessUnitSlices(enc.accessUnit().data(), m), "");
      EXPECT_EQ(sorvel_test::CheckDecodesToReconstruction(enc), "");
      if (kind == Hostile::kPcmMacroblocks) {
        EXPECT_GT(pcm, 0) << "no macroblock went I_PCM";
      }
    }
    // Once more into an access unit that ends at an inaccessible page: the
    // same result and, when it fits, the same bytes.
    GuardedBuffer au(m.auSize, Place::kAtEnd);
    EXPECT_EQ(SorvelEncodeAFrame(h, picture.data(), au.data(), 1, INPUT_YUYV_16LSB, 0), r);
    if (r == 0) {
      EXPECT_EQ(std::memcmp(au.data(), enc.accessUnit().data(), m.auSize), 0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, HostilePictures,
                         ::testing::ValuesIn(sorvel_test::AllFormatModeCodes()),
                         [](const auto& info) { return "mode" + std::to_string(info.param); });

}  // namespace
