// Attempts that overflow: every macroblock of such an attempt is coded as in
// one that fits, so what the next attempt starts from (the records) and the
// access unit the call ends with are those of a run with unlimited room; and
// real retries, at rising QPs and with the last-try offsets, end in an access
// unit that decodes to the reconstruction.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "encoder/encode_pass.h"
#include "sorvel.h"
#include "state/frame_encoder.h"
#include "state/mb_info.h"
#include "support/encode_harness.h"
#include "transform/quant_tables.h"

namespace {

using sorvel::FrameEncoder;
using sorvel::MbInfo;

// The record bytes, without the padding a struct copy may leave alone.
constexpr size_t MB_INFO_BYTES = offsetof(MbInfo, qpOffset) + sizeof(int8_t);

struct Attempt {
  int32_t result;
  std::vector<uint8_t> records;
};

std::vector<uint8_t> Records(const FrameEncoder* fe) {
  std::vector<uint8_t> out(size_t(fe->picSizeInMbs) * MB_INFO_BYTES);
  for (uint32_t m = 0; m < fe->picSizeInMbs; ++m) std::memcpy(&out[m * MB_INFO_BYTES], &fe->mbInfo[m], MB_INFO_BYTES);
  return out;
}

void RestoreRecords(FrameEncoder* fe, const std::vector<uint8_t>& records, uint32_t fromMb) {
  for (uint32_t m = fromMb; m < fe->picSizeInMbs; ++m) std::memcpy(&fe->mbInfo[m], &records[m * MB_INFO_BYTES], MB_INFO_BYTES);
}

// Empty when equal, else the first macroblock whose record differs and how many do.
std::string CompareRecords(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size()) return "record counts differ";
  int differing = 0;
  size_t first = 0;
  for (size_t m = 0; m < a.size() / MB_INFO_BYTES; ++m) {
    if (std::memcmp(&a[m * MB_INFO_BYTES], &b[m * MB_INFO_BYTES], MB_INFO_BYTES) == 0) continue;
    if (differing++ == 0) first = m;
  }
  if (differing == 0) return "";
  return std::to_string(differing) + " records differ, the first of macroblock " + std::to_string(first);
}

std::vector<Attempt> g_attempts;

int32_t RealAttempt(FrameEncoder* fe, uint8_t* accessUnit) {
  const int32_t r = sorvel::EncodePictureAtQp(fe, accessUnit);
  g_attempts.push_back({r, Records(fe)});
  return r;
}

// The same attempt into an access unit and a slice buffer far larger than
// any picture needs, so nothing anywhere is cut or stopped for want of room;
// whether it fits is then decided against the real size, byte for byte, and
// what the real pass would not have done after its first failing slice (the
// records of the later slices) is undone.
int32_t UnlimitedRoomAttempt(FrameEncoder* fe, uint8_t* accessUnit) {
  const uint32_t realSize = fe->auSize, prefixEnd = fe->outPos, realSliceBytes = fe->sliceBufferBytes;
  constexpr uint32_t ROOMY = 8u << 20;  // ten of the largest slices of any mode fit
  static std::vector<uint8_t> au(ROOMY), slice(ROOMY);
  const std::vector<uint8_t> before = Records(fe);
  const uint32_t lastPassBins = fe->lastPassBins;
  std::memcpy(au.data(), accessUnit, prefixEnd);
  uint8_t* realSlice = fe->bitWriter->buffer;
  fe->bitWriter->buffer = slice.data();
  fe->auSize = fe->sliceBufferBytes = ROOMY;
  const int32_t r = sorvel::EncodePictureAtQp(fe, au.data());
  fe->bitWriter->buffer = realSlice;
  fe->auSize = realSize;
  fe->sliceBufferBytes = realSliceBytes;
  EXPECT_EQ(r, 0) << "a pass with unlimited room fits";

  // Slice NAL units follow each other from the prefix on; the last one is
  // followed by its cabac_zero_words (counted in sliceBytesTotal) and zeros.
  std::vector<size_t> starts;
  for (size_t i = prefixEnd; i + 4 < au.size() && starts.size() < 10; ++i) {
    if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 0 && au[i + 3] == 1 && au[i + 4] == 0x65) starts.push_back(i);
  }
  if (starts.size() != 10) {
    ADD_FAILURE() << starts.size() << " slices found";
    return 1;
  }
  int failing = -1;
  for (int s = 0; s < 9 && failing < 0; ++s) {
    if (starts[size_t(s) + 1] > realSize) failing = s;
  }
  if (failing < 0 && size_t(prefixEnd) + fe->sliceBytesTotal + 50 > realSize) failing = 9;

  int32_t result = 0;
  if (failing >= 0) {
    RestoreRecords(fe, before, (uint32_t(failing) + 1) * (fe->picSizeInMbs / 10));
    fe->status = sorvel::ENCODE_STATUS_OVERFLOW;
    fe->lastPassBins = lastPassBins;
    result = 1;
  } else {
    std::memcpy(accessUnit + prefixEnd, au.data() + prefixEnd, realSize - prefixEnd);
  }
  g_attempts.push_back({result, Records(fe)});
  return result;
}

struct CallRecord {
  int32_t result;
  std::vector<Attempt> attempts;
  std::vector<uint8_t> accessUnit;
};

CallRecord Encode(uint32_t mode, const std::vector<uint16_t>& host, int qp, int32_t (*attempt)(FrameEncoder*, uint8_t*)) {
  sorvel_test::TestEncoder enc(mode);
  enc.worker()->forcedPictureQp = qp;
  enc.worker()->encodeAttemptOverride = attempt;
  g_attempts.clear();
  CallRecord run;
  run.result = enc.Encode(host.data(), INPUT_YUYV_16LSB, 0);
  run.attempts = g_attempts;
  run.accessUnit = enc.accessUnit();
  return run;
}

// Full-amplitude binary noise in every macroblock of the first slice and in
// two of every three of the second, the rest flat: at a low picture QP the
// noise goes I_PCM, more than the access unit holds, and the first slices
// overflow while their QP is still low enough for the fallback.
std::vector<uint16_t> NoisyFirstSlices(int width, int height, uint32_t seed) {
  sorvel_test::HostPicture p = sorvel_test::MakePicture(width, height, sorvel_test::Pattern::Flat, seed);
  uint32_t state = seed;
  auto sample = [&state] {
    state = state * 1664525u + 1013904223u;
    return uint16_t((state >> 31) ? 1019 : 4);
  };
  const int mbsPerRow = width / 16, sliceMbs = mbsPerRow * ((height + 15) / 16) / 10;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int mb = (y / 16) * mbsPerRow + x / 16;
      if (mb >= 2 * sliceMbs || (mb >= sliceMbs && mb % 3 == 2)) continue;
      p.y[size_t(y) * width + x] = sample();
      if (x % 2 == 0) {
        p.cb[size_t(y) * (width / 2) + x / 2] = sample();
        p.cr[size_t(y) * (width / 2) + x / 2] = sample();
      }
    }
  }
  return p.PackYuyv16Lsb();
}

struct Case {
  uint32_t mode;
  int width, height, qp;
};

// A pass that stopped coding a slice once it could no longer fit would leave
// the records of its last macroblocks as they were, and those that go I_PCM
// there would keep their own modes into the final access unit.
TEST(OverflowingAttempts, MatchARunWithUnlimitedRoom) {
  const Case cases[] = {{40, 1280, 720, 2}, {33, 1920, 1080, 4}, {8, 960, 720, 0}, {1, 1440, 1080, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + " picture QP " + std::to_string(c.qp));
    const std::vector<uint16_t> host = NoisyFirstSlices(c.width, c.height, c.mode);
    const CallRecord real = Encode(c.mode, host, c.qp, RealAttempt);
    const CallRecord roomy = Encode(c.mode, host, c.qp, UnlimitedRoomAttempt);
    EXPECT_EQ(real.result, 0);
    EXPECT_GT(real.attempts.size(), 1u) << "the picture overflows at its first QP";
    ASSERT_EQ(real.attempts.size(), roomy.attempts.size());
    for (size_t i = 0; i < real.attempts.size(); ++i) {
      EXPECT_EQ(real.attempts[i].result, roomy.attempts[i].result) << "attempt " << i;
      EXPECT_EQ(CompareRecords(real.attempts[i].records, roomy.attempts[i].records), "") << "after attempt " << i;
    }
    EXPECT_TRUE(real.accessUnit == roomy.accessUnit) << "final access unit";
  }
}

// Real attempts, no override: pictures that overflow at their first QP and
// fit after retries, one at a QP below 51 in a CAVLC and a CABAC mode, one
// only with the last-try offsets at 51.
TEST(RealRetries, FitAtARaisedQpOrWithTheLastTry) {
  struct RetryCase {
    uint32_t mode;
    int width, height;
    sorvel_test::Pattern pattern;
    int qp;
    bool lastTry;  // fits only on the last try at 51
  };
  const RetryCase cases[] = {
      {40, 1280, 720, sorvel_test::Pattern::Noise, 12, false},
      {8, 960, 720, sorvel_test::Pattern::Noise, 12, false},
      {33, 1920, 1080, sorvel_test::Pattern::FineDetail, 51, true},
  };
  for (const RetryCase& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + " picture QP " + std::to_string(c.qp));
    sorvel_test::TestEncoder enc(c.mode);
    FrameEncoder* fe = enc.worker();
    const std::vector<uint16_t> host = sorvel_test::MakePicture(c.width, c.height, c.pattern, 3).PackYuyv16Lsb();
    fe->forcedPictureQp = c.qp;
    ASSERT_EQ(enc.Encode(host.data(), INPUT_YUYV_16LSB, 0), 0);
    EXPECT_EQ(SorvelGetEncoderErrorCode(reinterpret_cast<EncoderHandle*>(enc.handle())), ERROR_CODE_NONE);
    const int attempts = int(fe->attemptCount);
    EXPECT_GT(attempts, 1);
    if (c.lastTry) {
      EXPECT_EQ(attempts, 52 - c.qp + 1);
      EXPECT_EQ(fe->pictureQp, 51);
    } else {
      EXPECT_EQ(fe->pictureQp, c.qp + attempts - 1) << "one QP step per attempt";
      EXPECT_LT(fe->pictureQp, 51);
    }
    EXPECT_EQ(fe->quantOffsets4x4, fe->mbaff ? sorvel::QUANT_OFFSETS_4X4_MBAFF : sorvel::QUANT_OFFSETS_4X4_PROGRESSIVE);
    EXPECT_EQ(fe->quantOffsets8x8, fe->mbaff ? sorvel::QUANT_OFFSETS_8X8_MBAFF : sorvel::QUANT_OFFSETS_8X8_PROGRESSIVE);
    EXPECT_EQ(sorvel_test::CountSliceNalUnits(enc.accessUnit()), 10);
    EXPECT_EQ(sorvel_test::CheckDecodesToReconstruction(enc), "");
    EXPECT_EQ(sorvel_test::CheckCabacBinBound(enc), "");
  }
}

}  // namespace
