// The worker pool, the QP retry loop and concurrent calls on one handle.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/memory.h"
#include "encoder/encoder_handle.h"
#include "sorvel.h"
#include "state/frame_encoder.h"
#include "support/encode_harness.h"
#include "transform/quant_tables.h"

namespace {

using sorvel_test::Pattern;

// The C interface and the implementation each declare an EncoderHandle. The tests create the
// internal one to look at its fields and cast the pointer for the public calls.
EncoderHandle* Public(sorvel::EncoderHandle* h) { return reinterpret_cast<EncoderHandle*>(h); }

struct Picture720 {
  std::vector<uint16_t> host;
  Picture720(Pattern p = Pattern::Natural, uint32_t seed = 1)
      : host(sorvel_test::MakePicture(1280, 720, p, seed).PackYuyv16Lsb()) {}
};

// Walks the list in its linked order without taking a lock, so call it only while no encode is
// running on the handle.
std::vector<sorvel::FrameEncoder*> Workers(sorvel::EncoderHandle* h) {
  std::vector<sorvel::FrameEncoder*> out;
  for (sorvel::WorkerNode* n = h->workerList; n; n = n->next) out.push_back(n->frameEncoder);
  return out;
}

TEST(WorkerPool, FirstCallBuildsOneWorkerLaterCallsReuseIt) {
  sorvel::EncoderHandle* h = sorvel::CreateEncoder(40);
  ASSERT_NE(h, nullptr);
  Picture720 pic;
  std::vector<uint8_t> au(h->auSize);
  EXPECT_EQ(h->workerCount, 0u);
  EXPECT_EQ(SorvelEncodeAFrame(Public(h), pic.host.data(), au.data(), 1, INPUT_YUYV_16LSB, 0), 0);
  EXPECT_EQ(h->workerCount, 1u);
  // The worker is back in the pool once the call returns. Both counters being 1 shows that it was
  // neither lost nor left marked as busy.
  EXPECT_EQ(h->freeWorkerCount, 1u);
  sorvel::FrameEncoder* first = Workers(h)[0];
  // No allocation may happen now: every one would fail.
  sorvel::SetAllocationFailure(0, 1000);
  EXPECT_EQ(SorvelEncodeAFrame(Public(h), pic.host.data(), au.data(), 2, INPUT_YUYV_16LSB, 0), 0);
  sorvel::SetAllocationFailure(0, 0);
  EXPECT_EQ(h->workerCount, 1u);
  EXPECT_EQ(Workers(h)[0], first);
  sorvel::DestroyEncoder(h);
}

TEST(WorkerPool, AllocationFailureLeavesTheListAndRecovers) {
  sorvel::EncoderHandle* h = sorvel::CreateEncoder(40);
  Picture720 pic;
  // The fill value makes any write to the output buffer by a failing call visible.
  std::vector<uint8_t> au(h->auSize, 0x5C);
  for (int skip : {0, 1}) {  // the node, then the frame encoder
    sorvel::SetAllocationFailure(skip, 1);
    EXPECT_EQ(SorvelEncodeAFrame(Public(h), pic.host.data(), au.data(), 1, INPUT_YUYV_16LSB, 0), 1);
    sorvel::SetAllocationFailure(0, 0);
    EXPECT_EQ(SorvelGetEncoderErrorCode(Public(h)), ERROR_CODE_OUT_OF_MEMORY);
    // With skip 1 the node is allocated before the frame encoder fails, so the half-built worker
    // must not stay in the list or in the count.
    EXPECT_EQ(h->workerCount, 0u);
    EXPECT_EQ(h->workerList, nullptr);
    for (uint8_t b : au) ASSERT_EQ(b, 0x5C);
  }
  EXPECT_EQ(SorvelEncodeAFrame(Public(h), pic.host.data(), au.data(), 1, INPUT_YUYV_16LSB, 0), 0);
  EXPECT_EQ(SorvelGetEncoderErrorCode(Public(h)), ERROR_CODE_NONE);
  sorvel::DestroyEncoder(h);
}

TEST(WorkerPool, ConcurrentCallsGrowThePoolAndMatchOneThread) {
  constexpr int THREADS = 4;
  sorvel::EncoderHandle* h = sorvel::CreateEncoder(40);
  std::vector<Picture720> pics;
  for (int t = 0; t < THREADS; ++t) pics.emplace_back(Pattern::Natural, uint32_t(t + 1));

  // One thread alone, one picture after the other, as the reference.
  sorvel::EncoderHandle* ref = sorvel::CreateEncoder(40);
  // The outer vector gets its full size up front. Later each thread writes to its own element and
  // nothing is reallocated while they run.
  std::vector<std::vector<uint8_t>> expected(THREADS, std::vector<uint8_t>(h->auSize));
  for (int t = 0; t < THREADS; ++t) {
    ASSERT_EQ(SorvelEncodeAFrame(Public(ref), pics[t].host.data(), expected[t].data(), uint32_t(t), INPUT_YUYV_16LSB, 0), 0);
  }
  sorvel::DestroyEncoder(ref);

  std::vector<std::vector<uint8_t>> got(THREADS, std::vector<uint8_t>(h->auSize));
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    // t is captured by value because the loop goes on changing it while the thread runs;
    // everything else is shared by reference. The threads spin until all four have started, so
    // that their calls overlap.
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < THREADS) std::this_thread::yield();
      for (int rep = 0; rep < 2; ++rep) {
        EXPECT_EQ(SorvelEncodeAFrame(Public(h), pics[t].host.data(), got[t].data(), uint32_t(t), INPUT_YUYV_16LSB, 0), 0);
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < THREADS; ++t) EXPECT_EQ(got[t], expected[t]) << "thread " << t;
  // A second worker appears only when two calls are in progress at once. More than THREADS would
  // mean that a free worker was passed over.
  EXPECT_GE(h->workerCount, 2u);
  EXPECT_LE(h->workerCount, uint32_t(THREADS));
  EXPECT_EQ(h->freeWorkerCount, h->workerCount);

  // A later single call takes the first worker in list order.
  const std::vector<sorvel::FrameEncoder*> workers = Workers(h);
  std::vector<uint8_t> au(h->auSize);
  ASSERT_EQ(SorvelEncodeAFrame(Public(h), pics[0].host.data(), au.data(), 777, INPUT_YUYV_16LSB, 0), 0);
  // The picture number marks the worker that did the job. The earlier calls used 0..3, so 777 can
  // come only from this last one.
  EXPECT_EQ(workers[0]->pictureCount, 777u);
  for (size_t i = 1; i < workers.size(); ++i) EXPECT_NE(workers[i]->pictureCount, 777u);
  sorvel::DestroyEncoder(h);
}

// The retry loop driven through the attempt seam.
struct AttemptLog {
  // Attempt is a static function without an object, so its log is static as well. It outlives a
  // test, and each run has to clear both vectors and set fitAt first.
  static std::vector<int> qps;
  static std::vector<bool> lastTry;
  static int fitAt;  // attempt index that fits; -1 never
  static int32_t Attempt(sorvel::FrameEncoder* fe, uint8_t*) {
    qps.push_back(fe->pictureQp);
    // A last try is recognised by its offset pointer: anything but the normal table of the
    // encoder's format counts as one.
    lastTry.push_back(fe->quantOffsets8x8 !=
                      (fe->mbaff ? sorvel::QUANT_OFFSETS_8X8_MBAFF : sorvel::QUANT_OFFSETS_8X8_PROGRESSIVE));
    // The QP was already pushed, so size - 1 is the index of this attempt.
    if (int(qps.size()) - 1 == fitAt) return 0;
    // Status 3 with a return of 1 plays an attempt that did not fit. When no attempt fits, the
    // tests below expect ERROR_CODE_OVERFLOW from the call.
    fe->status = 3;
    return 1;
  }
};
std::vector<int> AttemptLog::qps;
std::vector<bool> AttemptLog::lastTry;
int AttemptLog::fitAt = -1;

TEST(RetryLoop, RaisesTheQpThenMakesALastTry) {
  sorvel_test::TestEncoder enc(40);
  Picture720 pic(Pattern::Flat);
  sorvel::FrameEncoder* fe = enc.worker();
  fe->encodeAttemptOverride = AttemptLog::Attempt;
  for (int q : {47, 51, 0}) {
    SCOPED_TRACE(q);
    AttemptLog::qps.clear();
    AttemptLog::lastTry.clear();
    AttemptLog::fitAt = -1;
    fe->forcedPictureQp = q;
    EXPECT_EQ(enc.Encode(pic.host.data(), INPUT_YUYV_16LSB, 0), 1);
    // One attempt for each QP from q to 51 plus the last try: q 47 gives 47, 48, 49, 50, 51 and 51
    // again, 6 in all, while q 51 gives 2 and q 0 gives 53.
    ASSERT_EQ(int(AttemptLog::qps.size()), 52 - q + 1);
    for (int i = 0; i < 52 - q; ++i) {
      EXPECT_EQ(AttemptLog::qps[i], q + i);
      EXPECT_FALSE(AttemptLog::lastTry[i]);
    }
    EXPECT_EQ(AttemptLog::qps.back(), 51);
    EXPECT_TRUE(AttemptLog::lastTry.back());
    // After the last try the normal offsets must be back in place, or the worker's next picture
    // would start with the last-try ones.
    EXPECT_EQ(fe->quantOffsets8x8, sorvel::QUANT_OFFSETS_8X8_PROGRESSIVE);
    EXPECT_EQ(fe->quantOffsets4x4, sorvel::QUANT_OFFSETS_4X4_PROGRESSIVE);
    EXPECT_EQ(SorvelGetEncoderErrorCode(Public(enc.handle())), ERROR_CODE_OVERFLOW);
  }
  // Overflowing twice and then fitting is a success with no error.
  AttemptLog::qps.clear();
  AttemptLog::lastTry.clear();
  // Index 2 is the third attempt, so QPs 30 and 31 overflow and 32 fits.
  AttemptLog::fitAt = 2;
  fe->forcedPictureQp = 30;
  EXPECT_EQ(enc.Encode(pic.host.data(), INPUT_YUYV_16LSB, 0), 0);
  EXPECT_EQ(AttemptLog::qps, (std::vector<int>{30, 31, 32}));
  EXPECT_EQ(SorvelGetEncoderErrorCode(Public(enc.handle())), ERROR_CODE_NONE);
}

TEST(RetryLoop, LastTryAtQp51AloneFits) {
  sorvel_test::TestEncoder enc(33);
  std::vector<uint16_t> host = sorvel_test::MakePicture(1920, 1080, Pattern::Flat).PackYuyv16Lsb();
  sorvel::FrameEncoder* fe = enc.worker();
  fe->encodeAttemptOverride = AttemptLog::Attempt;
  AttemptLog::qps.clear();
  AttemptLog::lastTry.clear();
  // The first attempt at QP 51 fails and the second, the last try, fits. The 1080 format also
  // covers the MBAFF branch, both in Attempt and in the restored offsets.
  AttemptLog::fitAt = 1;
  fe->forcedPictureQp = 51;
  EXPECT_EQ(enc.Encode(host.data(), INPUT_YUYV_16LSB, 0), 0);
  EXPECT_EQ(AttemptLog::lastTry, (std::vector<bool>{false, true}));
  EXPECT_EQ(fe->quantOffsets8x8, sorvel::QUANT_OFFSETS_8X8_MBAFF);
  EXPECT_EQ(SorvelGetEncoderErrorCode(Public(enc.handle())), ERROR_CODE_NONE);
}

TEST(EncodeCall, RefusesVancDataLargerThanItsArea) {
  sorvel::EncoderHandle* h = sorvel::CreateEncoder(40);
  Picture720 pic;
  std::vector<uint8_t> au(h->auSize, 0x11);
  // One byte more than the 2880 that are accepted. The second call shortens the length alone and
  // passes the same buffer.
  std::vector<uint8_t> vanc(2881, 0xAB);
  SeiData sei{};
  sei.vancData = vanc.data();
  sei.vancLength = 2881;
  EXPECT_EQ(SorvelEncodeAFrame_SEI(Public(h), pic.host.data(), au.data(), 1, INPUT_YUYV_16LSB, 0, &sei), 1);
  EXPECT_EQ(SorvelGetEncoderErrorCode(Public(h)), ERROR_CODE_UNKNOWN);
  // A refused call must leave the output buffer as it was.
  for (uint8_t b : au) ASSERT_EQ(b, 0x11);
  sei.vancLength = 2880;
  EXPECT_EQ(SorvelEncodeAFrame_SEI(Public(h), pic.host.data(), au.data(), 1, INPUT_YUYV_16LSB, 0, &sei), 0);
  EXPECT_EQ(SorvelGetEncoderErrorCode(Public(h)), ERROR_CODE_NONE);
  // A null sei is the plain call.
  std::vector<uint8_t> plain(h->auSize), viaSei(h->auSize);
  // Both calls use picture number 5 and the same picture, so the outputs can be compared byte for
  // byte.
  EXPECT_EQ(SorvelEncodeAFrame(Public(h), pic.host.data(), plain.data(), 5, INPUT_YUYV_16LSB, 0), 0);
  EXPECT_EQ(SorvelEncodeAFrame_SEI(Public(h), pic.host.data(), viaSei.data(), 5, INPUT_YUYV_16LSB, 0, nullptr), 0);
  EXPECT_EQ(plain, viaSei);
  sorvel::DestroyEncoder(h);
}

}  // namespace
