// Many host threads at once: sixteen threads on one handle, and sixteen
// spread over several handles (two of the same mode among them), mixing
// plain calls, SEI calls, refused calls and queries. Every access unit must
// be byte-identical to the one a single thread gets for the same picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "encoder/encoder_handle.h"
#include "fuzz/host_layouts.h"
#include "sorvel.h"
#include "support/encode_harness.h"

namespace {

using namespace sorvel_hardening;

constexpr int THREADS = 16;

// One picture of a mode in one layout.
struct HostInput {
  uint32_t code;
  std::vector<uint8_t> bytes;
};

std::vector<uint8_t> AsBytes(const std::vector<uint16_t>& words) {
  std::vector<uint8_t> b(words.size() * 2);
  std::memcpy(b.data(), words.data(), b.size());
  return b;
}

// Natural pictures in the 16-bit layout and a mostly flat one in the packed
// R'G'B' layout (random bytes at both ends), so two converters run side by side.
std::vector<HostInput> InputsFor(const ModeInfo& m, int count) {
  const HostRaster r = HostRasterOf(m, 0);
  std::vector<HostInput> out;
  for (int k = 0; k < count; ++k) {
    if (k % 3 == 2) {
      out.push_back({INPUT_BGRX_10PACKED_FRAME, MakeHostPicture(INPUT_BGRX_10PACKED_FRAME, r, Fill::kSparseJunk, k)});
    } else {
      const sorvel_test::Pattern p = k % 3 ? sorvel_test::Pattern::DiagonalEdges : sorvel_test::Pattern::Natural;
      out.push_back(
          {INPUT_YUYV_16LSB, AsBytes(sorvel_test::MakePicture(r.width, r.rows, p, uint32_t(k + 1)).PackYuyv16Lsb())});
    }
  }
  return out;
}

// One kind of call: which picture, plain or SEI, which picture count.
struct CallKind {
  int input;
  bool sei;
  uint32_t pictureCount;
};

struct SeiPayload {
  SeiData sei;
  std::vector<uint8_t> vanc;
};

// SEI data of an SEI call: items and extension bytes from its picture index,
// VANC bytes that need escaping, of a length that differs between pictures.
std::unique_ptr<SeiPayload> MakeSei(const CallKind& s, const ModeInfo& m) {
  std::unique_ptr<SeiPayload> p(new SeiPayload);
  std::memset(&p->sei, 0, sizeof p->sei);
  uint8_t* raw = reinterpret_cast<uint8_t*>(&p->sei);
  for (int i = 0; i < 179; ++i) raw[i] = uint8_t((i * 7 + s.input * 13) & (i % 5 ? 0xFF : 0x00));
  p->vanc.resize(std::min<size_t>(VancLimit(m), 97 + 401 * size_t(s.input)));
  for (size_t i = 0; i < p->vanc.size(); ++i) p->vanc[i] = i % 4 == 3 ? uint8_t(i) : uint8_t(i % 4 == 2);
  p->sei.vancLength = uint32_t(p->vanc.size());
  p->sei.vancData = p->vanc.data();
  return p;
}

// Everything one handle's calls need, with the single-thread references.
struct HandleWork {
  const ModeInfo* mode = nullptr;
  EncoderHandle* handle = nullptr;
  std::vector<HostInput> inputs;
  std::vector<CallKind> kinds;
  std::vector<std::unique_ptr<SeiPayload>> sei;  // per kind, null for plain
  std::vector<std::vector<uint8_t>> expected;    // per kind
  std::vector<uint8_t> parameterSets;

  HandleWork(uint32_t code, int inputCount) : mode(FindMode(code)) {
    inputs = InputsFor(*mode, inputCount);
    for (int k = 0; k < inputCount; ++k) {
      for (int sei = 0; sei < 2; ++sei) kinds.push_back({k, sei == 1, uint32_t((k + sei) % 3)});
    }
    // Single thread, a handle of its own, one call after the other.
    EncoderHandle* ref = SorvelOpenEncoder(code);
    for (size_t k = 0; k < kinds.size(); ++k) {
      sei.push_back(kinds[k].sei ? MakeSei(kinds[k], *mode) : nullptr);
      std::vector<uint8_t> au(mode->auSize);
      EXPECT_EQ(Call(ref, k, au.data()), 0);
      expected.push_back(au);
    }
    parameterSets.resize(512);
    SorvelGetParameterSet(ref, parameterSets.data());
    SorvelCloseEncoder(ref);
    handle = SorvelOpenEncoder(code);
  }
  ~HandleWork() { SorvelCloseEncoder(handle); }

  int32_t Call(EncoderHandle* h, size_t kind, uint8_t* au) const {
    const CallKind& s = kinds[kind];
    const HostInput& in = inputs[size_t(s.input)];
    if (s.sei) return SorvelEncodeAFrame_SEI(h, in.bytes.data(), au, s.pictureCount, in.code, 0, &sei[kind]->sei);
    return SorvelEncodeAFrame(h, in.bytes.data(), au, s.pictureCount, in.code, 0);
  }
};

struct Mismatch {
  int thread, call;
  std::string what;
};

// Thread t's call j goes to handle (t + j) % handles with kind
// (5t + 3j) % kinds; every fourth call is first preceded by a refused call
// and a round of queries.
std::vector<Mismatch> RunThreads(std::vector<std::unique_ptr<HandleWork>>& work, int callsPerThread) {
  std::vector<std::vector<Mismatch>> found(THREADS);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < THREADS) std::this_thread::yield();
      for (int j = 0; j < callsPerThread; ++j) {
        const HandleWork& w = *work[size_t(t + j) % work.size()];
        const size_t kind = size_t(5 * t + 3 * j) % w.kinds.size();
        std::vector<uint8_t> au(w.mode->auSize, 0xEE);
        if (j % 4 == 3) {
          // A code without a converter: refused, nothing written.
          if (SorvelEncodeAFrame(w.handle, w.inputs[0].bytes.data(), au.data(), 1, 99, 0) != 1) {
            found[t].push_back({t, j, "code 99 not refused"});
          }
          for (uint8_t b : au) {
            if (b != 0xEE) {
              found[t].push_back({t, j, "refused call wrote"});
              break;
            }
          }
          uint32_t size = 0;
          std::vector<uint8_t> block(512);
          SorvelGetStreamSize(w.handle, &size);
          SorvelGetParameterSet(w.handle, block.data());
          const int32_t code = SorvelGetEncoderErrorCode(w.handle);
          if (size != w.mode->auSize || block != w.parameterSets) found[t].push_back({t, j, "queries"});
          if (code != ERROR_CODE_NONE && code != ERROR_CODE_UNKNOWN) {
            found[t].push_back({t, j, "error code " + std::to_string(code)});
          }
        }
        const int32_t r = w.Call(w.handle, kind, au.data());
        if (r != 0) {
          found[t].push_back({t, j,
                              "mode " + std::to_string(w.mode->code) + " kind " + std::to_string(kind) + " returned " +
                                  std::to_string(r)});
        } else if (au != w.expected[kind]) {
          size_t at = 0;
          while (at < au.size() && au[at] == w.expected[kind][at]) ++at;
          found[t].push_back({t, j,
                              "mode " + std::to_string(w.mode->code) + " kind " + std::to_string(kind) +
                                  " differs from the single-thread access unit at byte " + std::to_string(at)});
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  std::vector<Mismatch> all;
  for (const auto& f : found) all.insert(all.end(), f.begin(), f.end());
  return all;
}

// The pool grew to at most one worker per simultaneous call, and every worker
// is free again.
void ExpectPoolAtRest(EncoderHandle* h) {
  const sorvel::EncoderHandle* in = reinterpret_cast<const sorvel::EncoderHandle*>(h);
  EXPECT_GE(in->workerCount, 1u);
  EXPECT_LE(in->workerCount, uint32_t(THREADS));
  EXPECT_EQ(in->freeWorkerCount, in->workerCount);
  uint32_t listed = 0;
  for (const sorvel::WorkerNode* n = in->workerList; n; n = n->next, ++listed) EXPECT_EQ(n->available, 1u);
  EXPECT_EQ(listed, in->workerCount);
}

TEST(Stress, SixteenThreadsOnOneHandle) {
  std::vector<std::unique_ptr<HandleWork>> work;
  work.emplace_back(new HandleWork(8, 4));  // 960x720 4:2:0, CABAC
  const std::vector<Mismatch> bad = RunThreads(work, 6);
  for (const Mismatch& m : bad) ADD_FAILURE() << "thread " << m.thread << " call " << m.call << ": " << m.what;
  ExpectPoolAtRest(work[0]->handle);
  EXPECT_GT(reinterpret_cast<const sorvel::EncoderHandle*>(work[0]->handle)->workerCount, 1u);
}

TEST(Stress, SixteenThreadsOverSeveralHandles) {
  std::vector<std::unique_ptr<HandleWork>> work;
  for (uint32_t mode : {8u, 40u, 8u, 1u, 72u}) work.emplace_back(new HandleWork(mode, 2));
  const std::vector<Mismatch> bad = RunThreads(work, 5);
  for (const Mismatch& m : bad) ADD_FAILURE() << "thread " << m.thread << " call " << m.call << ": " << m.what;
  for (const auto& w : work) ExpectPoolAtRest(w->handle);
}

}  // namespace
