// CABAC engine: random bins of every kind round-trip through the test-side
// decoder; word-cache output details; context initialisation.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <queue>
#include <random>
#include <vector>

#include "bitstream/cabac_cost.h"
#include "bitstream/cabac_engine.h"
#include "bitstream/cabac_tables.h"
#include "cabac_test_decoder.h"
#include "state/frame_encoder.h"

namespace sorvel {
namespace {

using cabac_test::CabacTestDecoder;

// Engine start as the slice layer does it, behind headerBytes (0..3) bytes of
// slice header already in the buffer.
void StartEngine(CabacEncoder* ce, uint8_t* buffer, int headerBytes) {
  // Clearing the structure also zeroes the contexts, so callers set those afterwards. Range 510 is
  // the CABAC start value, and firstBitFlag makes the coder drop the first bit it would put out.
  std::memset(ce, 0, sizeof(*ce));
  ce->low = 0;
  ce->range = 510;
  ce->shadowRange = 510;
  ce->bitsOutstanding = 0;
  ce->firstBitFlag = 1;
  ce->buffer = buffer;
  ce->bytePos = 0;
  ce->freeBits = 32 - 8 * headerBytes;
  uint32_t cache = 0;
  // Header bytes enter the cache most significant first and reduce freeBits by 8 each. Two bytes
  // 0x40 0x51 give 0x4051 with 16 bits free, so the first stored word rewrites the header with the
  // same values.
  for (int i = 0; i < headerBytes; ++i) cache = (cache << 8) | buffer[i];
  // Bits above the header bytes are shifted out before the word is stored.
  if (headerBytes) cache |= 0xA5u << (8 * headerBytes);
  ce->wordCache = cache;
}

void EndSlice(CabacEncoder* ce) {
  EncodeTerminate(ce, 1);
  StoreCabacTail(ce);
}

enum OpKind { OP_DECISION, OP_ONE, OP_BYPASS, OP_DECISION_COST, OP_ZERO_SHADOW, OP_TERMINATE0, OP_PCM };

struct Op {
  OpKind kind;
  int ctx;
  int bin;
};

constexpr int TEST_CONTEXTS = 8;
constexpr int PCM_SAMPLES = 384;

// Bypass bins that move low to 512 - range, from where bypass 1-bins only
// add outstanding bits (bypass keeps range). Empty when unreachable.
std::vector<int> PathToOutstandingFixedPoint(uint32_t low, uint32_t range) {
  // At low = 512 - range a bypass 1 gives 2 * low + range = 1024 - range. That lies in 512..1023,
  // so one bit becomes outstanding and subtracting 512 leads back to the same low. A breadth-first
  // search over the 1024 values of low finds the shortest way there.
  const uint32_t target = 512 - range;
  std::vector<int> parent(1024, -1), parentBin(1024, 0);
  std::queue<uint32_t> q;
  q.push(low);
  parent[low] = static_cast<int>(low);
  while (!q.empty()) {
    const uint32_t l = q.front();
    q.pop();
    if (l == target) break;
    for (int b = 0; b < 2; ++b) {
      uint32_t n = 2 * l + (b ? range : 0);
      // The three outcomes of a bypass step: from 1024 up a 1 bit goes out, from 512 up the bit
      // stays outstanding, and below 512 a 0 bit goes out.
      if (n >= 1024) n -= 1024;
      else if (n >= 512) n -= 512;
      if (parent[n] < 0) {
        parent[n] = static_cast<int>(l);
        parentBin[n] = b;
        q.push(n);
      }
    }
  }
  std::vector<int> path;
  // The path is also empty when low already is the target, so callers compare low with 512 - range
  // instead of testing the path for emptiness.
  if (parent[target] < 0) return path;
  for (uint32_t l = target; l != low; l = static_cast<uint32_t>(parent[l])) path.insert(path.begin(), parentBin[l]);
  return path;
}

struct RoundTripResult {
  int longestRun = 0;
  int pcmCount = 0;
};

// Codes random operations, decodes them and compares every bin.
RoundTripResult RunRoundTrip(uint32_t seed, int headerBytes, int ops, bool longRuns) {
  SCOPED_TRACE(::testing::Message() << "seed " << seed << " header bytes " << headerBytes);
  std::mt19937 rng(seed);
  std::vector<uint8_t> buffer(1 << 20, 0);
  for (int i = 0; i < headerBytes; ++i) buffer[i] = static_cast<uint8_t>(0x40 + 17 * i);
  CabacEncoder ce;
  StartEngine(&ce, buffer.data(), headerBytes);

  cabac_test::RefContext initial[TEST_CONTEXTS];
  double oneProbability[TEST_CONTEXTS];
  for (int k = 0; k < TEST_CONTEXTS; ++k) {
    // States 0..62 are the adaptive ones; 63 is set aside for terminate bins.
    initial[k] = {static_cast<int>(rng() % 63), static_cast<int>(rng() % 2)};
    ce.contexts[k].pStateIdx = static_cast<uint8_t>(initial[k].state);
    ce.contexts[k].valMPS = static_cast<uint8_t>(initial[k].mps);
    // Chance of a 1 bin per context, one entry for each of the TEST_CONTEXTS. The extreme values
    // drive contexts to the highest state, the middle ones make them switch their MPS.
    const double skew[] = {0.5, 0.02, 0.98, 0.2, 0.001, 0.999, 0.6, 0.0};
    oneProbability[k] = skew[k];
  }

  std::vector<Op> log;
  std::vector<uint16_t> pcm;
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  RoundTripResult result;
  CostCounter cost = {0, 0, 0};
  int pendingRun = 0;
  for (int i = 0; i < ops; ++i) {
    // A planned run codes one bypass 1 per iteration, with no other operation in between, since
    // any other bin could resolve the outstanding bits. The count is sampled after its last bin.
    if (pendingRun > 0) {
      log.push_back({OP_BYPASS, 0, 1});
      EncodeBypass(&ce, 1);
      if (--pendingRun == 0) result.longestRun = std::max(result.longestRun, static_cast<int>(ce.bitsOutstanding));
      continue;
    }
    const uint32_t pick = rng() % 1000;
    Op op;
    // The path depends on low and range at this moment, so it is coded at once, followed by 64 to
    // 263 one-bins. With longRuns off, these picks fall through to the PCM branch.
    if (longRuns && pick < 3) {
      for (int b : PathToOutstandingFixedPoint(ce.low, ce.range)) {
        log.push_back({OP_BYPASS, 0, b});
        EncodeBypass(&ce, b);
      }
      if (ce.low == 512 - ce.range) pendingRun = 64 + static_cast<int>(rng() % 200);
      continue;
    } else if (pick < 5) {
      op = {OP_PCM, 0, 1};
    } else if (pick < 30) {
      op = {OP_TERMINATE0, 0, 0};
    } else if (pick < 200) {
      op = {OP_BYPASS, 0, static_cast<int>(rng() % 2)};
    } else if (pick < 260) {
      op = {OP_ONE, static_cast<int>(rng() % TEST_CONTEXTS), 1};
    } else if (pick < 320) {
      op = {OP_ZERO_SHADOW, static_cast<int>(rng() % TEST_CONTEXTS), 0};
    } else {
      const int k = static_cast<int>(rng() % TEST_CONTEXTS);
      op = {pick < 660 ? OP_DECISION : OP_DECISION_COST, k, unit(rng) < oneProbability[k] ? 1 : 0};
    }
    log.push_back(op);
    switch (op.kind) {
      case OP_DECISION: EncodeDecision(&ce, op.bin, &ce.contexts[op.ctx]); break;
      case OP_ONE: EncodeOne(&ce, &ce.contexts[op.ctx]); break;
      case OP_BYPASS: EncodeBypass(&ce, op.bin); break;
      case OP_DECISION_COST: EncodeDecisionCost(&ce, op.bin, &ce.contexts[op.ctx], &cost); break;
      case OP_ZERO_SHADOW: EncodeZeroShadowCost(&ce, &ce.contexts[op.ctx], &cost); break;
      case OP_TERMINATE0: EncodeTerminate(&ce, 0); break;
      case OP_PCM:
        EncodeTerminate(&ce, 1);
        for (int s = 0; s < PCM_SAMPLES; ++s) {
          const uint16_t v = static_cast<uint16_t>(rng() % 1024);
          pcm.push_back(v);
          PutPcmSampleCabac(&ce, v);
        }
        // Only the arithmetic state restarts after PCM samples. The contexts keep their
        // adaptation, and wordCache, freeBits and bytePos carry on because the output continues in
        // the same stream.
        ce.low = 0;
        ce.range = 510;
        ce.bitsOutstanding = 0;
        ce.firstBitFlag = 1;
        ++result.pcmCount;
        break;
    }
    EXPECT_GE(ce.range, 256u);
    EXPECT_LE(ce.range, 510u);
  }
  EndSlice(&ce);
  EXPECT_EQ(ce.freeBits, 32u);

  // The header bytes are untouched by the first word store.
  for (int i = 0; i < headerBytes; ++i) EXPECT_EQ(buffer[i], 0x40 + 17 * i);

  CabacTestDecoder dec(buffer.data(), static_cast<size_t>(ce.bytePos), 8 * headerBytes);
  // Uses the saved start values, because the contexts in ce have adapted while coding.
  for (int k = 0; k < TEST_CONTEXTS; ++k) dec.ctx[k] = initial[k];
  dec.StartEngine();
  size_t pcmIndex = 0;
  for (size_t i = 0; i < log.size(); ++i) {
    const Op& op = log[i];
    int got = -1;
    switch (op.kind) {
      case OP_DECISION:
      case OP_ONE:
      case OP_DECISION_COST:
      // The cost and shadow variants must produce the same bits as a plain decision, so one
      // decoder call serves all four kinds.
      case OP_ZERO_SHADOW: got = dec.DecodeDecision(op.ctx); break;
      case OP_BYPASS: got = dec.DecodeBypass(); break;
      case OP_TERMINATE0: got = dec.DecodeTerminate(); break;
      case OP_PCM:
        got = dec.DecodeTerminate();
        dec.AlignToByte();
        // 384 samples of 10 bits make 480 whole bytes, so the decoder restarts at a byte boundary
        // without another alignment.
        for (int s = 0; s < PCM_SAMPLES; ++s) {
          const uint32_t v = dec.ReadBits(10);
          if (v != pcm[pcmIndex]) ADD_FAILURE() << "pcm sample " << pcmIndex;
          ++pcmIndex;
        }
        dec.StartEngine();
        break;
    }
    if (got != op.bin) {
      ADD_FAILURE() << "bin " << i << " kind " << op.kind << ": coded " << op.bin << ", decoded " << got;
      // One wrong bin puts the decoder out of step, so later comparisons would say nothing.
      return result;
    }
  }
  EXPECT_EQ(dec.DecodeTerminate(), 1);
  // The last bit the decoder reads is the stop bit; zero bits end the byte.
  const size_t end = dec.BitPos();
  EXPECT_EQ(dec.BitAt(end - 1), 1);
  EXPECT_EQ((end + 7) / 8, static_cast<size_t>(ce.bytePos));
  for (size_t p = end; p < 8 * static_cast<size_t>(ce.bytePos); ++p) EXPECT_EQ(dec.BitAt(p), 0);
  EXPECT_FALSE(dec.overrun);
  EXPECT_FALSE(dec.nonZeroAlignment);
  for (int k = 0; k < TEST_CONTEXTS; ++k) {
    EXPECT_EQ(ce.contexts[k].pStateIdx, dec.ctx[k].state);
    EXPECT_EQ(ce.contexts[k].valMPS, dec.ctx[k].mps);
  }
  return result;
}

TEST(CabacEngineTest, RandomBinsOfEveryKindRoundTrip) {
  int longest = 0, pcm = 0;
  for (uint32_t seed = 1; seed <= 24; ++seed) {
    const RoundTripResult r = RunRoundTrip(seed, static_cast<int>(seed % 4), 6000, true);
    longest = std::max(longest, r.longestRun);
    pcm += r.pcmCount;
  }
  // Guards the test itself: without long runs and PCM blocks among the random picks, those paths
  // would pass unexercised.
  EXPECT_GE(longest, 64) << "no outstanding run of 64 bits was built";
  EXPECT_GT(pcm, 0);
}

TEST(CabacEngineTest, ShortSlicesRoundTrip) {
  // Slices of 1 to 13 operations end while the first words are still being filled, for each header
  // size from 0 to 3 bytes.
  for (uint32_t seed = 100; seed < 400; ++seed) RunRoundTrip(seed, static_cast<int>(seed % 4), 1 + seed % 13, false);
}

// One outstanding-bit run of a chosen length (64 and more) right after a
// PCM restart and before the slice end.
TEST(CabacEngineTest, LongOutstandingRunsRoundTrip) {
  for (int runLength : {64, 65, 96, 127, 128, 300}) {
    SCOPED_TRACE(runLength);
    std::vector<uint8_t> buffer(1 << 16, 0);
    CabacEncoder ce;
    StartEngine(&ce, buffer.data(), 1);
    std::vector<int> bins;
    CabacContext ctx = {20, 1};
    EncodeDecision(&ce, 0, &ctx);
    // I_PCM restart, then the run.
    EncodeTerminate(&ce, 1);
    for (int s = 0; s < PCM_SAMPLES; ++s) PutPcmSampleCabac(&ce, static_cast<uint32_t>(s * 37 % 1024));
    ce.low = 0;
    ce.range = 510;
    ce.firstBitFlag = 1;
    ce.bitsOutstanding = 0;
    for (int b : PathToOutstandingFixedPoint(ce.low, ce.range)) {
      bins.push_back(b);
      EncodeBypass(&ce, b);
    }
    ASSERT_EQ(ce.low, 512 - ce.range);
    const uint32_t before = ce.bitsOutstanding;
    for (int i = 0; i < runLength; ++i) {
      bins.push_back(1);
      EncodeBypass(&ce, 1);
    }
    ASSERT_EQ(ce.bitsOutstanding, before + runLength);
    bins.push_back(0);
    // Range is still 510 and low is 2, so this bin gives low 4 and puts out a 0 bit, which
    // resolves the whole run as 1 bits.
    EncodeBypass(&ce, 0);
    EndSlice(&ce);

    CabacTestDecoder dec(buffer.data(), static_cast<size_t>(ce.bytePos), 8);
    dec.ctx[0] = {20, 1};
    dec.StartEngine();
    ASSERT_EQ(dec.DecodeDecision(0), 0);
    ASSERT_EQ(dec.DecodeTerminate(), 1);
    dec.AlignToByte();
    for (int s = 0; s < PCM_SAMPLES; ++s) ASSERT_EQ(dec.ReadBits(10), static_cast<uint32_t>(s * 37 % 1024));
    dec.StartEngine();
    for (size_t i = 0; i < bins.size(); ++i) ASSERT_EQ(dec.DecodeBypass(), bins[i]) << i;
    EXPECT_EQ(dec.DecodeTerminate(), 1);
    EXPECT_FALSE(dec.overrun);
  }
}

TEST(CabacEngineTest, FirstBitIsDroppedAlsoWhenItEndsAnOutstandingRun) {
  uint8_t buffer[64] = {};
  CabacEncoder ce;
  StartEngine(&ce, buffer, 0);
  // An LPS at state 0 from range 510 leaves low = 270 and range 240: the
  // renormalisation step is an outstanding bit before any bit is written.
  CabacContext ctx = {0, 0};
  // Renormalising subtracts 256 from 270 and doubles the rest: low is 28 and range 480, with one
  // bit outstanding. The bypass 1 that follows gives 2 * 28 + 480 = 536, again in the outstanding
  // band, so the run grows before any bit is decided.
  EncodeDecision(&ce, 1, &ctx);
  ASSERT_EQ(ce.firstBitFlag, 1u);
  ASSERT_EQ(ce.bitsOutstanding, 1u);
  EncodeBypass(&ce, 1);
  // The LPS at state 0 has swapped the MPS to 1, so this 0 is coded as an LPS as well.
  EncodeDecision(&ce, 0, &ctx);
  EndSlice(&ce);

  CabacTestDecoder dec(buffer, static_cast<size_t>(ce.bytePos));
  dec.ctx[0] = {0, 0};
  dec.StartEngine();
  EXPECT_EQ(dec.DecodeDecision(0), 1);
  EXPECT_EQ(dec.DecodeBypass(), 1);
  EXPECT_EQ(dec.DecodeDecision(0), 0);
  EXPECT_EQ(dec.DecodeTerminate(), 1);

  // White-box: a dropped 1 still writes the run of five 0 bits after it.
  StartEngine(&ce, buffer, 0);
  ce.low = 600;
  ce.bitsOutstanding = 5;
  EncodeBypass(&ce, 1);  // low 1710: PutBit(1)
  EXPECT_EQ(ce.firstBitFlag, 0u);
  EXPECT_EQ(ce.bitsOutstanding, 0u);
  // The dropped bit takes no room in the cache: 32 - 5 = 27.
  EXPECT_EQ(ce.freeBits, 27u);
  EXPECT_EQ(ce.wordCache & 31u, 0u);
}

TEST(CabacEngineTest, OutstandingRunOf70BitsFillsWholeWords) {
  uint8_t buffer[64] = {};
  CabacEncoder ce;
  StartEngine(&ce, buffer, 0);
  ce.firstBitFlag = 0;
  ce.wordCache = 0x1FFFFF;  // 21 bits in the cache, 11 free
  ce.freeBits = 11;
  ce.bitsOutstanding = 70;
  ce.low = 100;
  // The word gets 21 ones, the 0 bit and 10 ones of the run, which makes FF FF FB FF. Another 32
  // ones fill the second word, and the last 28 stay in the cache: 10 + 32 + 28 = 70, with 4 bits
  // free.
  EncodeBypass(&ce, 0);  // low 200: PutBit(0), leaving 10 free positions for the run
  EXPECT_EQ(ce.bytePos, 8);
  const uint8_t expected[8] = {0xFF, 0xFF, 0xFB, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(buffer[i], expected[i]) << i;
  EXPECT_EQ(ce.freeBits, 4u);
  EXPECT_EQ(ce.wordCache & 0x0FFFFFFFu, 0x0FFFFFFFu);
  EXPECT_EQ(ce.bitsOutstanding, 0u);
}

TEST(CabacEngineTest, FlushPadsToTheByteBoundaryAndTailStoresUsedBytes) {
  uint8_t buffer[16];
  std::memset(buffer, 0xEE, sizeof(buffer));
  CabacEncoder ce;
  StartEngine(&ce, buffer, 0);
  CabacContext ctx = {30, 1};
  for (int i = 0; i < 5; ++i) EncodeDecision(&ce, i & 1, &ctx);
  EncodeTerminate(&ce, 1);
  EXPECT_EQ(ce.freeBits % 8, 0u);
  // Read before StoreCabacTail, which empties the cache. The comparison is modulo 4 because
  // earlier whole words add multiples of four to bytePos.
  const uint32_t used = (32 - ce.freeBits) / 8;
  StoreCabacTail(&ce);
  EXPECT_EQ(ce.bytePos % 4, static_cast<int32_t>(used % 4));
  EXPECT_NE(buffer[ce.bytePos - 1], 0);  // holds the stop bit
}

TEST(CabacEngineTest, ContextTransitionsAtTheStateLimits) {
  uint8_t buffer[64] = {};
  CabacEncoder ce;
  CostCounter cost = {0, 0, 0};
  for (int withCost = 0; withCost < 2; ++withCost) {
    StartEngine(&ce, buffer, 0);
    // Both ends of the state table: an LPS at state 0 keeps the state and flips valMPS from 1 to
    // 0, while an MPS at state 62 stays at 62. The cost variant must adapt contexts in the same
    // way.
    CabacContext lps = {0, 1};
    CabacContext mps = {62, 0};
    if (withCost) {
      EncodeDecisionCost(&ce, 0, &lps, &cost);
      EncodeDecisionCost(&ce, 0, &mps, &cost);
    } else {
      EncodeDecision(&ce, 0, &lps);
      EncodeDecision(&ce, 0, &mps);
    }
    EXPECT_EQ(lps.pStateIdx, 0);
    EXPECT_EQ(lps.valMPS, 0);
    EXPECT_EQ(mps.pStateIdx, 62);
    EXPECT_EQ(mps.valMPS, 0);
  }
}

// Slot -> ctxIdx of every slot a writer reads.
struct SlotRange {
  // Maps a run of consecutive slots to consecutive ctxIdx values: {33, 60, 4} pairs slots 33..36
  // with ctxIdx 60..63. Slots between the ranges are not compared with the reference decoder.
  int slot, ctxIdx, count;
};
const SlotRange READ_SLOTS[] = {
    {0, 3, 3},      {33, 60, 4},    {37, 70, 3},    {41, 399, 3},   {44, 68, 1},    {45, 69, 1},
    {46, 64, 4},    {50, 73, 12},   {66, 97, 4},    {70, 101, 4},   {74, 402, 15},  {89, 149, 3},
    {105, 152, 14}, {119, 417, 9},  {134, 210, 3},  {150, 213, 14}, {164, 426, 5},  {169, 257, 5},
    {174, 266, 5},  {179, 431, 5},  {184, 262, 4},  {189, 271, 5},  {194, 436, 15}, {209, 321, 3},
    {225, 324, 14}, {239, 451, 9},  {254, 382, 3},  {270, 385, 14},
};

TEST(CabacContextsTest, InitialisationMatchesTheStandardForEveryQp) {
  std::unique_ptr<FrameEncoder> fe(new FrameEncoder());
  CabacEncoder ce;
  fe->cabacEncoder = &ce;
  CabacTestDecoder ref(nullptr, 0);
  for (int qp = 0; qp <= 51; ++qp) {
    SCOPED_TRACE(qp);
    // The pattern is set again for each QP, so values left by the previous one cannot pass, and
    // slots past the initialised ones reveal a write.
    std::memset(ce.contexts, 0x77, sizeof(ce.contexts));
    InitCabacContexts(fe.get(), qp);
    ref.InitContexts(qp);
    for (const SlotRange& r : READ_SLOTS) {
      for (int i = 0; i < r.count; ++i) {
        EXPECT_EQ(ce.contexts[r.slot + i].pStateIdx, ref.ctx[r.ctxIdx + i].state) << "slot " << r.slot + i;
        EXPECT_EQ(ce.contexts[r.slot + i].valMPS, ref.ctx[r.ctxIdx + i].mps) << "slot " << r.slot + i;
      }
    }
    // Checks the single-context function against the full initialisation. This also covers
    // initialised slots that READ_SLOTS leaves out.
    for (int s = 0; s < CABAC_INITIALISED_SLOTS; ++s) {
      CabacContext one;
      EXPECT_EQ(InitCabacContext(&one, CABAC_INIT_MN[s], qp), ce.contexts[s].pStateIdx);
      EXPECT_EQ(one.valMPS, ce.contexts[s].valMPS);
    }
    for (int s = CABAC_INITIALISED_SLOTS; s < CABAC_CONTEXT_COUNT; ++s) {
      EXPECT_EQ(ce.contexts[s].pStateIdx, 0x77) << "slot " << s << " must not be touched";
    }
  }
}

TEST(CabacContextsTest, Qp26ImageEqualsInitialisationAtQp26) {
  std::unique_ptr<FrameEncoder> fe(new FrameEncoder());
  CabacEncoder ce;
  fe->cabacEncoder = &ce;
  std::memset(ce.contexts, 0, sizeof(ce.contexts));
  InitCabacContexts(fe.get(), 26);
  CabacContext loaded[CABAC_CONTEXT_COUNT];
  // The two arrays start with different fill values. The memcmp over the full size can therefore
  // match only if loading writes every slot, including zeros past the initialised ones.
  std::memset(loaded, 0x55, sizeof(loaded));
  LoadCabacContextsQp26(loaded);
  EXPECT_EQ(std::memcmp(loaded, ce.contexts, sizeof(loaded)), 0);
  for (int s = CABAC_INITIALISED_SLOTS; s < CABAC_CONTEXT_COUNT; ++s) {
    EXPECT_EQ(loaded[s].pStateIdx, 0);
    EXPECT_EQ(loaded[s].valMPS, 0);
  }
}

TEST(CabacContextsTest, QpZeroUsesNClipped) {
  // At QP 0 the slope m drops out and n, clipped to 1..126, decides alone. From 64 up the state is
  // n - 64 with MPS 1, below that 63 - n with MPS 0: 127 clips to 126 and gives 62, and -20 clips
  // to 1 and gives 62.
  struct Case {
    int8_t m, n;
    int state, mps;
  } cases[] = {{0, 64, 0, 1}, {-5, 127, 62, 1}, {7, -20, 62, 0}, {3, 63, 0, 0}, {-28, 127, 62, 1}};
  for (const Case& c : cases) {
    CabacContext ctx;
    const int8_t mn[2] = {c.m, c.n};
    EXPECT_EQ(InitCabacContext(&ctx, mn, 0), c.state);
    EXPECT_EQ(ctx.valMPS, c.mps);
  }
}

}  // namespace
}  // namespace sorvel
