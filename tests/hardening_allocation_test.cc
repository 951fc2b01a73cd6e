// Allocation failures injected at the aligned and plain allocators: open and
// the first encode call fail cleanly (null, or 1 with error code 7, the host's
// buffer untouched, nothing left allocated), and everything works again once
// memory is back. The sanitizer run adds LeakSanitizer's verdict.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "common/memory.h"
#include "encoder/encode_pass.h"
#include "encoder/encoder_handle.h"
#include "fuzz/host_layouts.h"
#include "sorvel.h"
#include "state/frame_encoder.h"
#include "support/encode_harness.h"

namespace {

using namespace sorvel_hardening;

// Disarms the seam whatever way a test leaves.
struct FailureScope {
  FailureScope(int skip, int count) { sorvel::SetAllocationFailure(skip, count); }
  ~FailureScope() { sorvel::SetAllocationFailure(0, 0); }
};

const sorvel::EncoderHandle* Internal(EncoderHandle* h) { return reinterpret_cast<const sorvel::EncoderHandle*>(h); }

std::vector<uint8_t> Picture(const ModeInfo& m) {
  const HostRaster r = HostRasterOf(m, 0);
  const std::vector<uint16_t> w =
      sorvel_test::MakePicture(r.width, r.rows, sorvel_test::Pattern::Gradient, m.code).PackYuyv16Lsb();
  std::vector<uint8_t> b(w.size() * 2);
  std::memcpy(b.data(), w.data(), b.size());
  return b;
}

// The access unit a fresh handle gives without any failure.
std::vector<uint8_t> Reference(const ModeInfo& m, const std::vector<uint8_t>& picture, const SeiData* sei) {
  EncoderHandle* h = SorvelOpenEncoder(m.code);
  std::vector<uint8_t> au(m.auSize);
  const int32_t r = sei ? SorvelEncodeAFrame_SEI(h, picture.data(), au.data(), 1, INPUT_YUYV_16LSB, 0, sei)
                        : SorvelEncodeAFrame(h, picture.data(), au.data(), 1, INPUT_YUYV_16LSB, 0);
  EXPECT_EQ(r, 0);
  SorvelCloseEncoder(h);
  return au;
}

TEST(AllocationFailure, OpenFailsWithNullInEveryMode) {
  for (int i = 0; i < MODE_COUNT; ++i) {
    const uint32_t mode = Modes()[i].code;
    {
      FailureScope fail(0, 1);
      EXPECT_EQ(SorvelOpenEncoder(mode), nullptr) << mode;
    }
    EncoderHandle* h = SorvelOpenEncoder(mode);
    EXPECT_NE(h, nullptr) << mode;
    SorvelCloseEncoder(h);
  }
}

// The first call of a handle builds its worker: a node, then a frame
// encoder. Failing either, in either call, for one mode of every family.
TEST(AllocationFailure, FirstEncodeCallFailsCleanlyThenRecovers) {
  for (uint32_t mode : FAMILY_MODES) {
    const ModeInfo& m = *FindMode(mode);
    const std::vector<uint8_t> picture = Picture(m);
    SeiData sei;
    std::memset(&sei, 0x2B, sizeof sei);
    const std::vector<uint8_t> vanc(40, 0);
    sei.vancLength = uint32_t(vanc.size());
    sei.vancData = vanc.data();
    for (bool withSei : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "mode " << mode << (withSei ? " SEI call" : " plain call"));
      const std::vector<uint8_t> expected = Reference(m, picture, withSei ? &sei : nullptr);
      EncoderHandle* h = SorvelOpenEncoder(mode);
      ASSERT_NE(h, nullptr);
      std::vector<uint8_t> au(m.auSize, 0xA7);
      auto call = [&] {
        return withSei ? SorvelEncodeAFrame_SEI(h, picture.data(), au.data(), 1, INPUT_YUYV_16LSB, 0, &sei)
                       : SorvelEncodeAFrame(h, picture.data(), au.data(), 1, INPUT_YUYV_16LSB, 0);
      };
      for (int skip : {0, 1}) {
        {
          FailureScope fail(skip, 1);
          EXPECT_EQ(call(), 1) << "skip " << skip;
        }
        EXPECT_EQ(SorvelGetEncoderErrorCode(h), ERROR_CODE_OUT_OF_MEMORY);
        EXPECT_EQ(Internal(h)->workerCount, 0u);
        EXPECT_EQ(Internal(h)->workerList, nullptr);
        for (size_t i = 0; i < au.size(); ++i) ASSERT_EQ(au[i], 0xA7) << "byte " << i << " skip " << skip;
      }
      // Memory stays short for a while: every call fails the same way.
      {
        FailureScope fail(0, 1000);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(call(), 1);
        EXPECT_EQ(SorvelGetEncoderErrorCode(h), ERROR_CODE_OUT_OF_MEMORY);
      }
      EXPECT_EQ(call(), 0);
      EXPECT_EQ(SorvelGetEncoderErrorCode(h), ERROR_CODE_NONE);
      EXPECT_EQ(au, expected);
      EXPECT_EQ(Internal(h)->workerCount, 1u);
      SorvelCloseEncoder(h);
    }
  }
}

// Fail the k-th allocation of open, two calls and close, for every k until
// the sequence runs through: each failure shows at the step it hits, and the
// steps after it work.
TEST(AllocationFailure, EveryAllocationOfAHandlesLifeFailsCleanly) {
  const ModeInfo& m = *FindMode(40);
  const std::vector<uint8_t> picture = Picture(m);
  const std::vector<uint8_t> expected = Reference(m, picture, nullptr);
  int failuresSeen = 0;
  for (int k = 0; k < 16; ++k) {
    SCOPED_TRACE(::testing::Message() << "allocation " << k);
    bool failed = false;
    EncoderHandle* h = nullptr;
    {
      FailureScope fail(k, 1);
      h = SorvelOpenEncoder(m.code);
      if (!h) {
        failed = true;
      } else {
        std::vector<uint8_t> au(m.auSize);
        for (int call = 0; call < 2; ++call) {
          if (SorvelEncodeAFrame(h, picture.data(), au.data(), 1, INPUT_YUYV_16LSB, 0) != 0) {
            EXPECT_EQ(SorvelGetEncoderErrorCode(h), ERROR_CODE_OUT_OF_MEMORY);
            failed = true;
          } else {
            EXPECT_EQ(au, expected);
          }
        }
      }
    }
    if (!h) h = SorvelOpenEncoder(m.code);
    std::vector<uint8_t> au(m.auSize);
    EXPECT_EQ(SorvelEncodeAFrame(h, picture.data(), au.data(), 1, INPUT_YUYV_16LSB, 0), 0);
    EXPECT_EQ(au, expected);
    EXPECT_EQ(SorvelCloseEncoder(h), 0);
    if (!failed) break;
    ++failuresSeen;
  }
  // The handle, the worker node and the frame encoder.
  EXPECT_EQ(failuresSeen, 3);
}

// A worker that waits inside its encode pass until told to go on.
struct Gate {
  static std::mutex mutex;
  static std::condition_variable cv;
  static bool entered, open;
  static int32_t Attempt(sorvel::FrameEncoder* fe, uint8_t* au) {
    {
      std::unique_lock<std::mutex> lock(mutex);
      entered = true;
      cv.notify_all();
      cv.wait(lock, [] { return open; });
    }
    return sorvel::EncodePictureAtQp(fe, au);
  }
};
std::mutex Gate::mutex;
std::condition_variable Gate::cv;
bool Gate::entered = false;
bool Gate::open = false;

// While one call holds the only worker, a second call must build another and
// fails to: it reports 7, the running call finishes untouched, and later
// calls grow the pool as usual.
TEST(AllocationFailure, SecondWorkerFailsWhileTheFirstEncodes) {
  sorvel_test::TestEncoder enc(40);
  ASSERT_NE(enc.worker(), nullptr);
  const ModeInfo& m = *FindMode(40);
  const std::vector<uint8_t> picture = Picture(m);
  const std::vector<uint8_t> expected = Reference(m, picture, nullptr);
  EncoderHandle* h = reinterpret_cast<EncoderHandle*>(enc.handle());
  enc.worker()->encodeAttemptOverride = Gate::Attempt;

  std::vector<uint8_t> first(m.auSize);
  std::thread running(
      [&] { EXPECT_EQ(SorvelEncodeAFrame(h, picture.data(), first.data(), 1, INPUT_YUYV_16LSB, 0), 0); });
  {
    std::unique_lock<std::mutex> lock(Gate::mutex);
    Gate::cv.wait(lock, [] { return Gate::entered; });
  }
  std::vector<uint8_t> second(m.auSize, 0x3E);
  {
    FailureScope fail(0, 2);
    EXPECT_EQ(SorvelEncodeAFrame(h, picture.data(), second.data(), 1, INPUT_YUYV_16LSB, 0), 1);
  }
  EXPECT_EQ(SorvelGetEncoderErrorCode(h), ERROR_CODE_OUT_OF_MEMORY);
  for (uint8_t b : second) ASSERT_EQ(b, 0x3E);
  EXPECT_EQ(Internal(h)->workerCount, 1u);
  {
    std::lock_guard<std::mutex> lock(Gate::mutex);
    Gate::open = true;
  }
  Gate::cv.notify_all();
  running.join();
  EXPECT_EQ(first, expected);
  EXPECT_EQ(SorvelGetEncoderErrorCode(h), ERROR_CODE_NONE);
  EXPECT_EQ(Internal(h)->freeWorkerCount, 1u);

  // Memory is back: the second call now gets a worker of its own.
  Gate::entered = false;
  Gate::open = false;
  std::thread again([&] { EXPECT_EQ(SorvelEncodeAFrame(h, picture.data(), first.data(), 1, INPUT_YUYV_16LSB, 0), 0); });
  {
    std::unique_lock<std::mutex> lock(Gate::mutex);
    Gate::cv.wait(lock, [] { return Gate::entered; });
  }
  EXPECT_EQ(SorvelEncodeAFrame(h, picture.data(), second.data(), 1, INPUT_YUYV_16LSB, 0), 0);
  EXPECT_EQ(second, expected);
  {
    std::lock_guard<std::mutex> lock(Gate::mutex);
    Gate::open = true;
  }
  Gate::cv.notify_all();
  again.join();
  EXPECT_EQ(first, expected);
  EXPECT_EQ(Internal(h)->workerCount, 2u);
}

}  // namespace
