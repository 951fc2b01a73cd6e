// The host's buffers between inaccessible pages: no input-format code reads
// outside the picture (or writes into it), no mode writes outside the access
// unit, in either placement; the packed R'G'B' pictures also from every
// address that is not a multiple of 16.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/cpu.h"
#include "encoder/encoder_handle.h"
#include "encoder/frame_encoder_setup.h"
#include "fuzz/access_unit_checks.h"
#include "fuzz/guarded_buffer.h"
#include "fuzz/host_layouts.h"
#include "sorvel.h"
#include "state/frame_encoder.h"
#include "support/encode_harness.h"

namespace {

using namespace sorvel_hardening;

// What runs, for the fault handler's message.
char g_case[256] = "";
struct sigaction g_previous;

void SetCase(const std::string& s) {
  std::strncpy(g_case, s.c_str(), sizeof g_case - 1);
  g_case[sizeof g_case - 1] = 0;
}

void OnFault(int, siginfo_t* info, void*) {
  static const char head[] = "\nmemory fault (guard page or misaligned vector access) during: ";
  ssize_t w = write(2, head, sizeof head - 1);
  w = write(2, g_case, strlen(g_case));
  char addr[32] = " at 0x";
  uintptr_t a = reinterpret_cast<uintptr_t>(info->si_addr);
  int n = 6;
  for (int shift = 60; shift >= 0; shift -= 4) addr[n++] = "0123456789abcdef"[(a >> shift) & 15];
  addr[n++] = '\n';
  w = write(2, addr, size_t(n));
  (void)w;
  // Fault again under the previous handler (the sanitizer's report, or the default action).
  sigaction(SIGSEGV, &g_previous, nullptr);
}

class FaultReporter : public ::testing::Environment {
 public:
  void SetUp() override {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = OnFault;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGSEGV, &sa, &g_previous);
  }
};
::testing::Environment* const g_faultReporter = ::testing::AddGlobalTestEnvironment(new FaultReporter);

std::unique_ptr<GuardedBuffer> GuardedPicture(const std::vector<uint8_t>& content, Place place, size_t slack) {
  std::unique_ptr<GuardedBuffer> b(new GuardedBuffer(content.size(), place, slack));
  std::memcpy(b->data(), content.data(), content.size());
  b->MakeReadOnly();
  return b;
}

const char* PlaceName(Place p) { return p == Place::kAtStart ? "at start" : "at end"; }

// The guard itself: a picture one 16-byte unit short of its layout faults.
TEST(GuardedBufferDeathTest, APictureShortOfItsLayoutFaults) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const ModeInfo& m = *FindMode(40);
  const std::vector<uint8_t> content = MakeHostPicture(0, HostRasterOf(m, 0), Fill::kRandom, 1);
  EXPECT_DEATH(
      {
        sorvel::EncoderHandle* h = sorvel::CreateEncoder(40);
        sorvel::FrameEncoder* fe = sorvel::CreateFrameEncoder(h, 0);
        std::vector<uint8_t> shorter(content.begin(), content.end() - 16);
        std::unique_ptr<GuardedBuffer> picture = GuardedPicture(shorter, Place::kAtEnd, 0);
        SetCase("short picture");
        fe->kernelTable.convertInputPicture(fe, picture->data(), 0, 0);
      },
      "memory fault .* during: short picture");
}

// ---------------------------------------------------------------------------
// The conversion entry (the only reader of the picture) for every code and
// every host raster.

enum class CodeGroup { kYcbcr, kRgb, kPackedRgbUnaligned };

struct ConversionCase {
  uint32_t mode;
  CodeGroup group;
  sorvel::KernelSet kernels;
};

std::string ConversionCaseName(const ConversionCase& c) {
  const ModeInfo& m = *FindMode(c.mode);
  const HostRaster r = HostRasterOf(m, 0);
  static const char* GROUPS[] = {"ycbcr", "rgb", "packed_rgb_unaligned"};
  static const char* KERNELS[] = {"portable", "sse2", "ssse3"};
  return std::to_string(r.width) + "x" + std::to_string(r.rows) + (m.chromaFormatIdc == 1 ? "_420_" : "_422_") +
         GROUPS[int(c.group)] + "_" + KERNELS[int(c.kernels)];
}

// The four host rasters, with each kernel build. The full-width pictures of
// the 4:2:0 modes have the rasters of the 4:2:2 modes and are read the same
// way (only the 1088-line extension of the output differs); the whole calls
// below take them too.
std::vector<ConversionCase> ConversionCases() {
  std::vector<ConversionCase> out;
  for (uint32_t mode : {35u, 40u, 3u, 8u}) {
    for (CodeGroup g : {CodeGroup::kYcbcr, CodeGroup::kRgb, CodeGroup::kPackedRgbUnaligned}) {
      for (sorvel::KernelSet k : {sorvel::KERNELS_PORTABLE, sorvel::KERNELS_SSE2, sorvel::KERNELS_SSSE3}) {
        out.push_back({mode, g, k});
      }
    }
  }
  return out;
}

struct Placement {
  Place place;
  size_t slack;
};

class ConversionGuard : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(ConversionGuard, CodesReadOnlyThePicture) {
  const ConversionCase c = GetParam();
  if (c.kernels == sorvel::KERNELS_SSSE3 && !sorvel::CpuHasSsse3()) GTEST_SKIP() << "no SSSE3";
  const ModeInfo& m = *FindMode(c.mode);
  const HostRaster raster = HostRasterOf(m, 0);
  sorvel::EncoderHandle* h = sorvel::CreateEncoder(c.mode);
  ASSERT_NE(h, nullptr);
  sorvel::FrameEncoder* fe = sorvel::CreateFrameEncoder(h, 0);
  ASSERT_NE(fe, nullptr);
  sorvel::FillKernelTableFor(fe, c.kernels);
  const std::string name = ConversionCaseName(c);
  int conversions = 0;
  for (int i = 0; i < INPUT_CODE_COUNT; ++i) {
    const uint32_t code = InputCodes()[i];
    const bool rgb = code >= 142;
    std::vector<Placement> placements;
    if (c.group == CodeGroup::kPackedRgbUnaligned) {
      if (!IsPackedRgbCode(code)) continue;
      // k bytes past a 16-byte boundary. At the end that leaves 16 - k bytes
      // to the guard, inside the picture's last 16-byte unit: the reads that
      // could fault on a host are the ones caught.
      for (size_t k = 1; k < 16; ++k) placements.push_back({Place::kAtEnd, 16 - k});
      placements.push_back({Place::kAtStart, 1});
      placements.push_back({Place::kAtStart, 15});
    } else {
      if (rgb != (c.group == CodeGroup::kRgb)) continue;
      placements.push_back({Place::kAtEnd, 0});
      placements.push_back({Place::kAtStart, 0});
    }
    const std::vector<uint8_t> content = MakeHostPicture(code, raster, Fill::kRandom, code);
    for (const Placement& p : placements) {
      SetCase(name + " code " + std::to_string(code) + " picture " + PlaceName(p.place) + " slack " +
              std::to_string(p.slack));
      std::unique_ptr<GuardedBuffer> picture = GuardedPicture(content, p.place, p.slack);
      fe->kernelTable.convertInputPicture(fe, picture->data(), code, 0);
      ++conversions;
    }
  }
  EXPECT_GT(conversions, 0);
  sorvel::DestroyFrameEncoder(fe);
  sorvel::DestroyEncoder(h);
}

INSTANTIATE_TEST_SUITE_P(Rasters, ConversionGuard, ::testing::ValuesIn(ConversionCases()),
                         [](const auto& info) { return ConversionCaseName(info.param); });

// ---------------------------------------------------------------------------
// Whole calls with both buffers guarded.

struct CallResult {
  int32_t result;
  int32_t error;
  std::string layout;  // CheckAccessUnitSlices when the call fit
};

CallResult GuardedCall(EncoderHandle* h, const ModeInfo& m, const std::vector<uint8_t>& content, uint32_t code,
                       uint32_t wide, Place picturePlace, Place auPlace, size_t pictureSlack, const SeiData* sei) {
  std::unique_ptr<GuardedBuffer> picture = GuardedPicture(content, picturePlace, pictureSlack);
  GuardedBuffer au(m.auSize, auPlace);
  CallResult r;
  r.result = sei ? SorvelEncodeAFrame_SEI(h, picture->data(), au.data(), 1, code, wide, sei)
                 : SorvelEncodeAFrame(h, picture->data(), au.data(), 1, code, wide);
  r.error = SorvelGetEncoderErrorCode(h);
  if (r.result == 0) r.layout = CheckAccessUnitSlices(au.data(), m);
  return r;
}

void ExpectFitOrOverflow(const CallResult& r, bool mustFit) {
  if (mustFit) {
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.error, ERROR_CODE_NONE);
    EXPECT_EQ(r.layout, "");
  } else {
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.error, ERROR_CODE_OVERFLOW);
  }
}

// Every code in one 4:2:2 and one 4:2:0 mode (the 4:2:0 one at both host
// widths), in thirds so they run side by side.
struct CodeRangeCase {
  uint32_t mode;
  int firstCode, endCode;  // indices into InputCodes()
};

class CallGuardEveryCode : public ::testing::TestWithParam<CodeRangeCase> {};

TEST_P(CallGuardEveryCode, BuffersStayUntouchedOutside) {
  const CodeRangeCase c = GetParam();
  const ModeInfo& m = *FindMode(c.mode);
  sorvel_test::TestEncoder enc(c.mode);
  ASSERT_NE(enc.worker(), nullptr);
  EncoderHandle* h = reinterpret_cast<EncoderHandle*>(enc.handle());
  for (int i = c.firstCode; i < c.endCode; ++i) {
    const uint32_t code = InputCodes()[i];
    const uint32_t wide = m.chromaFormatIdc == 1 ? uint32_t(i & 1) : 0;
    // The SSE2 build for every other pair of codes, the processor's for the rest.
    if ((i >> 2) & 1) {
      sorvel::FillKernelTableFor(enc.worker(), sorvel::KERNELS_SSE2);
    } else {
      sorvel::FillKernelTable(enc.worker());
    }
    // Random bytes near both ends of the picture, where a stray access starts.
    const std::vector<uint8_t> content = MakeHostPicture(code, HostRasterOf(m, wide), Fill::kSparseJunk, code);
    const Place picturePlace = (i & 2) ? Place::kAtStart : Place::kAtEnd;
    const Place auPlace = (i & 2) ? Place::kAtEnd : Place::kAtStart;
    SetCase("mode " + std::to_string(c.mode) + " code " + std::to_string(code) + " wide " + std::to_string(wide) +
            " picture " + PlaceName(picturePlace) + " access unit " + PlaceName(auPlace));
    SCOPED_TRACE(g_case);
    ExpectFitOrOverflow(GuardedCall(h, m, content, code, wide, picturePlace, auPlace, 0, nullptr), true);
  }
}

INSTANTIATE_TEST_SUITE_P(Codes, CallGuardEveryCode,
                         ::testing::Values(CodeRangeCase{40, 0, 30}, CodeRangeCase{40, 30, 60},
                                           CodeRangeCase{40, 60, 89}, CodeRangeCase{8, 0, 30}, CodeRangeCase{8, 30, 60},
                                           CodeRangeCase{8, 60, 89}),
                         [](const auto& info) {
                           return "mode" + std::to_string(info.param.mode) + "_codes" +
                                  std::to_string(info.param.firstCode) + "to" + std::to_string(info.param.endCode - 1);
                         });

// Every mode with one code (rotating through the layouts) and a random
// picture that fills the access unit: the plain call with both buffers at the
// end of their pages, then the SEI call with both at the start and the
// SeiData and the VANC bytes (the most the mode takes) guarded too.
class CallGuardEveryMode : public ::testing::TestWithParam<uint32_t> {};

TEST_P(CallGuardEveryMode, BuffersStayUntouchedOutside) {
  const ModeInfo& m = *FindMode(GetParam());
  const int index = int(&m - Modes());
  const uint32_t code = InputCodes()[(index * 17) % INPUT_CODE_COUNT];
  const uint32_t wide = m.chromaFormatIdc == 1 ? uint32_t(index & 1) : 0;
  const size_t slack = IsPackedRgbCode(code) ? 16 - (index % 15 + 1) : 0;
  sorvel_test::TestEncoder enc(m.code);
  ASSERT_NE(enc.worker(), nullptr);
  // Half the modes on the SSE2 build, the others on the processor's.
  if ((index >> 1) & 1) sorvel::FillKernelTableFor(enc.worker(), sorvel::KERNELS_SSE2);
  EncoderHandle* h = reinterpret_cast<EncoderHandle*>(enc.handle());
  const std::vector<uint8_t> content = MakeHostPicture(code, HostRasterOf(m, wide), Fill::kRandom, m.code);
  // Random bytes fit in every mode but 33, whose layout (code 108) carries
  // them as full-range noise: more than its unit holds even at QP 51.
  const bool mustFit = m.code != 33;
  {
    SetCase("mode " + std::to_string(m.code) + " code " + std::to_string(code) + " plain call");
    SCOPED_TRACE(g_case);
    ExpectFitOrOverflow(GuardedCall(h, m, content, code, wide, Place::kAtEnd, Place::kAtEnd, slack, nullptr), mustFit);
  }
  // Zero bytes need the most escapes: 5760 become 8640 (2880 become 4320).
  GuardedBuffer vanc(VancLimit(m), Place::kAtEnd);
  std::memset(vanc.data(), 0, vanc.size());
  vanc.MakeReadOnly();
  GuardedBuffer seiBytes(sizeof(SeiData), Place::kAtEnd);
  SeiData* sei = reinterpret_cast<SeiData*>(seiBytes.data());
  std::memset(sei, 0, sizeof *sei);
  sei->vancLength = VancLimit(m);
  sei->vancData = vanc.data();
  seiBytes.MakeReadOnly();
  {
    SetCase("mode " + std::to_string(m.code) + " code " + std::to_string(code) + " SEI call");
    SCOPED_TRACE(g_case);
    ExpectFitOrOverflow(GuardedCall(h, m, content, code, wide, Place::kAtStart, Place::kAtStart, 0, sei), mustFit);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, CallGuardEveryMode,
                         ::testing::ValuesIn(sorvel_test::AllFormatModeCodes()),
                         [](const auto& info) { return "mode" + std::to_string(info.param); });

}  // namespace
