// Slice headers, NAL packaging with emulation prevention and its exact fit,
// the CABAC hand-over, the tail of the last slice and the slice buffer bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "bitstream/bit_writer.h"
#include "bitstream/cabac_engine.h"
#include "bitstream/emulation_prevention.h"
#include "bitstream/slice_layer.h"
#include "bitstream_fixture.h"
#include "cabac_test_decoder.h"

namespace sorvel {
namespace {

using sorvel_test::BitReader;
using sorvel_test::TestFrameEncoder;

// Drives the slice writer stage by stage and compares its bytes, counters and status with values
// worked out independently. Most tests build a TestFrameEncoder, set fields on its fe, call
// StartSlice to write the header, add payload bits or bypass bins, and then let FinishSlice
// package the result into the access unit. That order matters, because FinishSlice works on the
// writer or CABAC state that StartSlice leaves behind. Fields are seeded with odd nonzero values
// and buffers are expected to hold 0xEE where nothing was written, so a missed reset or a stray
// write shows up.
constexpr uint32_t MODE_720P_CAVLC = 40;
constexpr uint32_t MODE_1080_MBAFF_CAVLC = 33;
constexpr uint32_t MODE_1080P_CABAC = 3;

std::vector<uint8_t> Bytes(std::initializer_list<int> v) { return std::vector<uint8_t>(v.begin(), v.end()); }

// The output buffer has room for n + n / 2 + 4 bytes, which covers the worst growth of n + (n - 1)
// / 2, so the unbounded copy cannot overrun it.
std::vector<uint8_t> Escape(const std::vector<uint8_t>& in) {
  std::vector<uint8_t> out(in.size() + in.size() / 2 + 4);
  out.resize(size_t(CopyWithEmulationPrevention(out.data(), in.data(), int32_t(in.size()))));
  return out;
}

TEST(EmulationPrevention, Vectors) {
  struct Case {
    const char* name;
    std::vector<uint8_t> in, out;
  };
  // A 03 goes in before a byte of 0 to 3 that follows two zeros, and the zero count then starts
  // again. In the five zeros, the third zero gets a 03 and counts as the first of a new run, the
  // fourth is the second, and the fifth gets another 03, giving seven bytes.
  const Case cases[] = {
      {"five zeros", Bytes({0, 0, 0, 0, 0}), Bytes({0, 0, 3, 0, 0, 3, 0})},
      {"00 00 04 needs nothing", Bytes({0, 0, 4}), Bytes({0, 0, 4})},
      {"trailing 00 00 gets nothing", Bytes({7, 0, 0}), Bytes({7, 0, 0})},
      {"00 00 01", Bytes({0, 0, 1}), Bytes({0, 0, 3, 1})},
      {"00 00 02", Bytes({0, 0, 2}), Bytes({0, 0, 3, 2})},
      {"00 00 03", Bytes({0, 0, 3}), Bytes({0, 0, 3, 3})},
      {"zero count restarts after 03", Bytes({0, 0, 0, 1, 0, 0, 1}), Bytes({0, 0, 3, 0, 1, 0, 0, 3, 1})},
      {"a nonzero byte breaks the run", Bytes({0, 5, 0, 0, 0xFF, 0, 0, 0x80}), Bytes({0, 5, 0, 0, 0xFF, 0, 0, 0x80})},
      {"single zero", Bytes({0}), Bytes({0})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Escape(c.in), c.out);
    // Four spare 0xEE bytes follow the expected output, so a write past the exact room is caught
    // inside the vector.
    std::vector<uint8_t> dst(c.out.size() + 4, 0xEE);
    EXPECT_EQ(CopyWithEmulationPreventionBounded(dst.data(), c.in.data(), int32_t(c.in.size()), int32_t(c.out.size())),
              int32_t(c.out.size()));
    EXPECT_EQ(dst[c.out.size()], 0xEE);
    std::fill(dst.begin(), dst.end(), 0xEE);
    // With one byte less room than the output needs, the bounded copy must report -1. The byte
    // just beyond that room has to keep its fill, although earlier bytes may already have been
    // written.
    EXPECT_EQ(CopyWithEmulationPreventionBounded(dst.data(), c.in.data(), int32_t(c.in.size()),
                                                 int32_t(c.out.size()) - 1),
              -1);
    EXPECT_EQ(dst[c.out.size() - 1], 0xEE) << "never writes past the room";
  }
  uint8_t dst[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  // Zero and negative sizes must return 0 and leave the destination alone, so passing the same
  // buffer as source and destination does no harm here.
  EXPECT_EQ(CopyWithEmulationPrevention(dst, dst, 0), 0);
  EXPECT_EQ(CopyWithEmulationPrevention(dst, dst, -3), 0);
  EXPECT_EQ(dst[0], 0xEE);
  // The documented worst case, n + (n - 1) / 2.
  for (int n = 1; n < 40; ++n) {
    EXPECT_EQ(Escape(std::vector<uint8_t>(size_t(n), 0)).size(), size_t(n + (n - 1) / 2)) << n;
  }
}

// Decoded header fields, along with the widths of the two variable-length codes under test and the
// total header length in bits.
struct ParsedHeader {
  uint32_t firstMb, sliceType, ppsId, frameNum, fieldPic = 0, idrPicId, pocLsb, noOutput, longTerm;
  int32_t qpDelta;
  uint32_t deblock;
  size_t idrBits, qpBits, totalBits;
};

// Reads the fields in bitstream order straight from the slice buffer, before emulation prevention,
// so no 03 bytes have to be removed. The mbaff argument must match the encoder's mode: the field
// flag is present only then, and a wrong value shifts every later field by one bit.
ParsedHeader ParseHeader(const uint8_t* rbsp, size_t size, bool mbaff) {
  BitReader r(rbsp, size);
  ParsedHeader h{};
  h.firstMb = r.Ue();
  h.sliceType = r.Ue();
  h.ppsId = r.Ue();
  h.frameNum = r.Bits(4);
  if (mbaff) h.fieldPic = r.Bit();
  size_t at = r.position();
  h.idrPicId = r.Ue();
  h.idrBits = r.position() - at;
  h.pocLsb = r.Bits(4);
  h.noOutput = r.Bit();
  h.longTerm = r.Bit();
  at = r.position();
  h.qpDelta = r.Se();
  h.qpBits = r.position() - at;
  h.deblock = r.Ue();
  h.totalBits = r.position();
  return h;
}

TEST(SliceHeader, Fields) {
  struct Case {
    uint32_t mode, mbAddr, pictureCount;
    int32_t sliceQp;
    uint32_t firstMb, idrPicId;
    size_t qpBits;
  };
  // The expected idrPicId values follow 3 + (pictureCount + 2) % 3 in 32-bit arithmetic. Count 0
  // gives 5, count 1 gives 3, and 4294967295 wraps to 1 and gives 4. All three ids take 5 bits as
  // ue(v), so the header length does not depend on the picture. In the MBAFF mode firstMb is
  // mbAddr / 2, so 1632 becomes 816.
  const Case cases[] = {
      {MODE_720P_CAVLC, 0, 0, 26, 0, 5, 1},
      {MODE_720P_CAVLC, 360, 1, 26, 360, 3, 1},
      {MODE_720P_CAVLC, 3240, 2, 0, 3240, 4, 11},
      {MODE_720P_CAVLC, 720, 3, 51, 720, 5, 11},
      {MODE_720P_CAVLC, 1, 4294967295u, 27, 1, 4, 3},
      {MODE_720P_CAVLC, 2, 4294967294u, 25, 2, 3, 3},
      {MODE_1080_MBAFF_CAVLC, 1632, 0, 30, 816, 5, 7},
      {MODE_1080_MBAFF_CAVLC, 0, 7, 22, 0, 3, 7},
      {MODE_1080P_CABAC, 612, 5, 10, 612, 4, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " mbAddr " << c.mbAddr << " count " << c.pictureCount
                                    << " qp " << c.sliceQp);
    TestFrameEncoder t(c.mode);
    t.fe->pictureCount = c.pictureCount;
    t.fe->sliceQp = c.sliceQp;
    // Nonzero seeds make the resets visible: StartSlice must clear bitFractionCarry in both
    // entropy modes, but lastMbQpDelta only for CABAC.
    t.fe->bitFractionCarry = 77;
    t.fe->lastMbQpDelta = 5;
    StartSlice(t.fe, int32_t(c.mbAddr));
    EXPECT_EQ(t.fe->mbAddr, c.mbAddr);
    EXPECT_EQ(t.fe->bitFractionCarry, 0u);
    // The length has to be taken before FlushBits, which moves the pending bits into the buffer
    // and would hide where the header really ended.
    const size_t headerBits = size_t(8 * t.fe->bitWriter->bytePos) + t.fe->bitWriter->bitCount;
    FlushBits(t.fe->bitWriter);
    const ParsedHeader h = ParseHeader(t.sliceBuffer(), size_t(t.fe->bitWriter->bytePos), t.fe->mbaff);
    EXPECT_EQ(h.firstMb, c.firstMb);
    EXPECT_EQ(h.sliceType, 7u);
    EXPECT_EQ(h.ppsId, 0u);
    EXPECT_EQ(h.frameNum, 0u);
    EXPECT_EQ(h.fieldPic, 0u);
    EXPECT_EQ(h.idrPicId, c.idrPicId);
    EXPECT_EQ(h.idrBits, 5u);
    EXPECT_EQ(h.pocLsb, 0u);
    EXPECT_EQ(h.noOutput, 0u);
    EXPECT_EQ(h.longTerm, 0u);
    // The delta is coded against 26. QP 0 gives se(-26), which maps to code number 52 and takes 11
    // bits, while QP 30 gives se(4), code number 7, in 7 bits.
    EXPECT_EQ(h.qpDelta, c.sliceQp - 26);
    EXPECT_EQ(h.qpBits, c.qpBits);
    EXPECT_EQ(h.deblock, 1u);
    if (t.fe->cabac) {
      // cabac_alignment_one_bits up to the byte boundary, then the engine.
      EXPECT_EQ(headerBits % 8, 0u);
      EXPECT_EQ(t.fe->lastMbQpDelta, 0);
      BitReader r(t.sliceBuffer(), headerBits / 8);
      // Skips the fields already parsed, so the loop below sees only the padding between the
      // header and the byte boundary.
      r.Bits(int(h.totalBits));
      while (r.position() < headerBits) EXPECT_EQ(r.Bit(), 1u);
    } else {
      EXPECT_EQ(headerBits, h.totalBits);
      EXPECT_EQ(t.fe->lastMbQpDelta, 5) << "CAVLC slices leave it";
    }
  }
}

TEST(SliceHeader, ExactBitsOfAProgressiveHeader) {
  TestFrameEncoder t(MODE_720P_CAVLC);
  t.fe->pictureCount = 1;
  t.fe->sliceQp = 26;
  StartSlice(t.fe, 0);
  // ue(0), 0001000 1 0000 00100 0000 0 0, se(0), ue(1).
  const std::string expected = std::string("1") + "00010001000000100000000" + "1" + "010";
  // The header has 1 + 23 + 1 + 3 = 28 bits, so all of it is still in the 32-bit cache, first bit
  // at the top, and can be compared without a flush.
  ASSERT_EQ(t.fe->bitWriter->bitCount, expected.size());
  std::string got;
  for (size_t i = 0; i < expected.size(); ++i) got += (t.fe->bitWriter->cache >> (31 - i) & 1) ? '1' : '0';
  EXPECT_EQ(got, expected);
  // WriteSliceHeaderWithQp appends at the writer's position without a reset.
  WriteSliceHeaderWithQp(t.fe, 0);
  // The two headers make 28 + 38 = 66 bits, which is two full words and 2 bits left in the cache.
  // The second is longer because QP 0 needs an 11-bit delta where QP 26 needed one bit.
  EXPECT_EQ(t.fe->bitWriter->bitCount + 32 * uint32_t(t.fe->bitWriter->bytePos / 4), expected.size() + 38);  // 1 + 23 + 11 + 3
}

// A slice whose RBSP ends with the given bytes before the stop bit.
std::vector<uint8_t> WriteSliceBody(TestFrameEncoder& t, int32_t firstMb, const std::vector<uint8_t>& body) {
  StartSlice(t.fe, firstMb);
  AlignBits(t.fe->bitWriter, 1);
  for (uint8_t b : body) PutBits(8, b, t.fe->bitWriter);
  // The stop bit and the flush go through a copy, so the real writer's position and cache stay as
  // they were and FinishSlice can add its own ending. The copy writes to the same slice buffer,
  // which is why the bytes are read back from there.
  BitWriter copy = *t.fe->bitWriter;
  PutBits(1, 1, &copy);
  FlushBits(&copy);
  return std::vector<uint8_t>(t.sliceBuffer(), t.sliceBuffer() + copy.bytePos);
}

TEST(FinishSlice, PackagesExactFitAndFailsOneByteShort) {
  // The body alone gains three 03 bytes: before the third zero, before the fifth zero and before
  // the 2. It ends in two zeros so that the stop-bit byte directly follows a zero pair; being
  // above 3, that byte needs no escape.
  const std::vector<uint8_t> body = Bytes({0, 0, 0, 0, 0, 1, 0, 0, 2, 9, 0, 0});
  for (int shortBy : {0, 1}) {
    SCOPED_TRACE(shortBy ? "one byte short" : "exact fit");
    TestFrameEncoder t(MODE_720P_CAVLC, 4000);
    t.fe->sliceQp = 30;
    const std::vector<uint8_t> rbsp = WriteSliceBody(t, 360, body);
    std::vector<uint8_t> nal = Bytes({0, 0, 0, 1, 0x65});
    const std::vector<uint8_t> escaped = Escape(rbsp);
    ASSERT_GT(escaped.size(), rbsp.size() + 2) << "the body must need escaping";
    nal.insert(nal.end(), escaped.begin(), escaped.end());
    // Places the write position so that the space left equals the NAL size, or is one byte
    // smaller. It can be set only after the body has been written and escaped, since the size
    // depends on both.
    t.fe->outPos = uint32_t(t.fe->auSize - nal.size() + shortBy);
    t.fe->sliceBytesTotal = 1234;
    const uint32_t outPos = t.fe->outPos;
    const int32_t r = FinishSlice(t.fe, t.accessUnit.data(), 3, 0);
    if (shortBy) {
      EXPECT_EQ(r, 1);
      EXPECT_EQ(t.fe->status, uint32_t(ENCODE_STATUS_OVERFLOW));
      // A slice that does not fit must leave the position and the byte total as they were; only
      // the status records the overflow.
      EXPECT_EQ(t.fe->outPos, outPos);
      EXPECT_EQ(t.fe->sliceBytesTotal, 1234u);
    } else {
      EXPECT_EQ(r, 0);
      EXPECT_EQ(t.fe->status, 0u);
      EXPECT_EQ(t.fe->outPos, t.fe->auSize);
      // The total counts escaped payload bytes only, without the 4-byte start code and the NAL
      // header byte.
      EXPECT_EQ(t.fe->sliceBytesTotal, 1234u + nal.size() - 5);
      EXPECT_TRUE(std::equal(nal.begin(), nal.end(), t.accessUnit.begin() + outPos));
      EXPECT_EQ(t.fe->bitWriter->bytePos, int32_t(rbsp.size()));
    }
  }
  // Covers no space at all and space for just the five prefix bytes. In both cases the last byte
  // of the access unit must stay untouched, so not even the prefix may be written.
  for (uint32_t space : {0u, 5u}) {
    SCOPED_TRACE(testing::Message() << "space " << space);
    TestFrameEncoder t(MODE_720P_CAVLC, 4000);
    WriteSliceBody(t, 0, {});
    t.fe->outPos = t.fe->auSize - space;
    EXPECT_EQ(FinishSlice(t.fe, t.accessUnit.data(), 0, 0), 1);
    EXPECT_EQ(t.fe->status, uint32_t(ENCODE_STATUS_OVERFLOW));
    EXPECT_EQ(t.accessUnit[t.fe->auSize - 1], 0xEE);
  }
}

TEST(FinishSlice, NalBoundedEdges) {
  uint8_t dst[16];
  std::memset(dst, 0xEE, sizeof dst);
  const uint8_t rbsp[3] = {0, 0, 1};
  EXPECT_EQ(WriteSliceNalBounded(dst, rbsp, 3, 5), -1);
  EXPECT_EQ(dst[0], 0xEE);
  // An empty payload is accepted when the room is 6 and yields the bare prefix. With three payload
  // bytes, 00 00 01 escapes to four, so 9 bytes are needed in total and 8 must fail.
  EXPECT_EQ(WriteSliceNalBounded(dst, rbsp, 0, 6), 5);
  EXPECT_EQ(0, std::memcmp(dst, "\x00\x00\x00\x01\x65", 5));
  EXPECT_EQ(WriteSliceNalBounded(dst, rbsp, 3, 8), -1);
  EXPECT_EQ(WriteSliceNalBounded(dst, rbsp, 3, 9), 9);
  EXPECT_EQ(0, std::memcmp(dst + 5, "\x00\x00\x03\x01", 4));
}

TEST(FinishSlice, LastSliceZeroRun) {
  {
    SCOPED_TRACE("1080-line prefix and reserve: the run ends 8689 bytes before the end");
    TestFrameEncoder t(MODE_1080_MBAFF_CAVLC);
    t.fe->outPos = 9216 + 40000 + 45;  // prefix, nine slices of 40000 bytes plus headers
    t.fe->sliceBytesTotal = 40000;
    t.fe->tailReserveBytes = 17905;
    WriteSliceBody(t, 8160 - 816, Bytes({1, 2, 3}));
    ASSERT_EQ(FinishSlice(t.fe, t.accessUnit.data(), 9, 0), 0);
    // The zero run is auSize - sliceBytesTotal - tailReserveBytes - 50 bytes. For a NAL of N bytes
    // the total becomes 40000 + N - 5 and the position 49261 + N. N cancels, and the end lands at
    // auSize - (57950 - 49261) = auSize - 8689 whatever the slice size.
    EXPECT_EQ(t.fe->outPos, t.fe->auSize - 8689);
    EXPECT_EQ(t.accessUnit[t.fe->outPos - 1], 0);
    EXPECT_EQ(t.accessUnit[t.fe->outPos], 0xEE);
  }
  {
    SCOPED_TRACE("slices 0..8 add no zeros");
    TestFrameEncoder t(MODE_720P_CAVLC);
    t.fe->outPos = 5120;
    t.fe->tailReserveBytes = 9478;
    WriteSliceBody(t, 0, Bytes({1}));
    // The third argument is the slice index. Index 8 gets no tail even with a reserve set; the
    // other cases here pass 9, which does.
    ASSERT_EQ(FinishSlice(t.fe, t.accessUnit.data(), 8, 0), 0);
    EXPECT_EQ(t.accessUnit[t.fe->outPos], 0xEE);
  }
  {
    // Without a reserve that matches the prefix, the plain run would end
    // past the access unit; it is cut at the end.
    SCOPED_TRACE("run clamped to the access unit");
    TestFrameEncoder t(MODE_720P_CAVLC, 3000);
    // The vector is made longer than the access unit, so a run that is not cut would land in these
    // extra bytes and change index 3000.
    t.accessUnit.resize(3000 + 64, 0xEE);
    t.fe->outPos = 1000;
    t.fe->tailReserveBytes = 0;
    WriteSliceBody(t, 3240, Bytes({1, 2}));
    ASSERT_EQ(FinishSlice(t.fe, t.accessUnit.data(), 9, 0), 0);
    EXPECT_EQ(t.fe->outPos, 3000u);
    EXPECT_EQ(t.accessUnit[2999], 0);
    EXPECT_EQ(t.accessUnit[3000], 0xEE);
  }
}

// The CABAC slice bound rests on two facts of the arithmetic coder, checked
// here from the standard's range table: a regular bin's share of the output,
// log2(R / R') for its range R before and R' after it, stays below
// CABAC_BIN_MAX_BITS; and the price of a bin (the -log2 of its probability at
// the top range quarter, in 1/512 bits, or the share at a simulated range in
// a unary run, whose fraction is rounded once) falls short of that share by
// less than CABAC_PRICE_EXCESS_512 / 512.
TEST(SliceBufferBound, CabacPricesStayCloseToTheCodedShare) {
  double largestShare = 0, largestShortfall = 0;
  for (int state = 0; state < 63; ++state) {
    for (int lps = 0; lps < 2; ++lps) {
      // The largest and smallest share are tracked over every range the coder can hold between
      // bins, because the real range at a given bin is not known when it is priced.
      double most = 0, least = 64;
      for (int range = 256; range <= 510; ++range) {
        const int r = cabac_test::REF_RANGE_LPS[state][(range >> 6) & 3];
        // An LPS leaves r as the new range and an MPS leaves range - r. Shrinking from 256 to 128,
        // for example, costs exactly one bit.
        const double share = std::log2(double(range) / (lps ? r : range - r));
        most = std::max(most, share);
        least = std::min(least, share);
      }
      const double p = cabac_test::REF_RANGE_LPS[state][3] / 510.0;
      const double price = std::round(512 * -std::log2(lps ? p : 1 - p)) / 512;
      largestShare = std::max(largestShare, most);
      // Two shortfalls compete: the fixed price against the largest share, and a unary-run price
      // taken at the cheapest range while the real one is the dearest. The latter adds half a unit
      // of 1/512 for its single rounding.
      largestShortfall = std::max({largestShortfall, most - price, most - least + 0.5 / 512});
    }
  }
  EXPECT_LT(largestShare, double(CABAC_BIN_MAX_BITS));
  EXPECT_LT(largestShortfall, CABAC_PRICE_EXCESS_512 / 512.0);
  EXPECT_GT(largestShortfall, (CABAC_PRICE_EXCESS_512 - 4) / 512.0) << "the bound is not far above the table";
}

TEST(CabacSlice, EngineTakesOverMidWord) {
  TestFrameEncoder t(MODE_1080P_CABAC);
  t.fe->sliceQp = 30;
  t.fe->pictureCount = 9;
  StartSlice(t.fe, 100);  // 13 + 23 + 10 header bits, aligned to 6 bytes
  BitWriter* bw = t.fe->bitWriter;
  CabacEncoder* ce = t.fe->cabacEncoder;
  ASSERT_EQ(bw->bytePos, 6);
  ASSERT_EQ(bw->bitCount, 0u);
  // The engine stores whole 4-byte words, so it steps back from byte 6 to byte 4 and keeps the two
  // header bytes in wordCache with 16 bits free. Without them, its first word store would
  // overwrite the end of the header.
  EXPECT_EQ(ce->bytePos, 4);
  EXPECT_EQ(ce->freeBits, 16u);
  EXPECT_EQ(ce->wordCache & 0xFFFF, uint32_t(t.sliceBuffer()[4]) << 8 | t.sliceBuffer()[5]);
  EXPECT_EQ(ce->low, 0u);
  EXPECT_EQ(ce->range, 510u);
  EXPECT_EQ(ce->shadowRange, 510u);
  EXPECT_EQ(ce->bitsOutstanding, 0u);
  EXPECT_EQ(ce->firstBitFlag, 1u);
  EXPECT_EQ(ce->buffer, t.sliceBuffer());
  // Contexts initialised for the slice QP: compare a copy made directly.
  CabacEncoder reference = *ce;
  // Initialising again for QP 30 must reproduce the contexts that StartSlice set up, which are
  // held in the copy. This has to run before any context-coded bin adapts them.
  InitCabacContexts(t.fe, 30);
  EXPECT_EQ(0, std::memcmp(reference.contexts, ce->contexts, sizeof ce->contexts));

  const std::vector<uint8_t> header(t.sliceBuffer(), t.sliceBuffer() + 6);
  for (int i = 0; i < 200; ++i) EncodeBypass(ce, (i * 7) % 3 == 0);
  ASSERT_EQ(FinishSlice(t.fe, t.accessUnit.data(), 0, 0), 0);
  EXPECT_TRUE(std::equal(header.begin(), header.end(), t.sliceBuffer())) << "header bytes survive the word stores";
  EXPECT_EQ(bw->bytePos, ce->bytePos);
  // Each bypass bin adds one bit, so 200 bins need 25 bytes beyond the 6 header bytes before the
  // ending is counted.
  EXPECT_GT(bw->bytePos, 6 + 200 / 8);
  // The slice ends in a byte whose last one bit is the stop bit.
  EXPECT_NE(t.sliceBuffer()[bw->bytePos - 1], 0);
}

TEST(CabacSlice, EngineStartsOnWordBoundary) {
  TestFrameEncoder t(MODE_1080P_CABAC);
  t.fe->sliceQp = 26;
  StartSlice(t.fe, 0);  // 1 + 23 + 4 bits, aligned to 4 bytes
  EXPECT_EQ(t.fe->bitWriter->bytePos, 4);
  EXPECT_EQ(t.fe->cabacEncoder->bytePos, 4);
  // The 28 header bits are padded to 32 and fill one word exactly, so nothing is carried over and
  // the engine starts with an empty cache.
  EXPECT_EQ(t.fe->cabacEncoder->freeBits, 32u);
  EXPECT_EQ(t.fe->cabacEncoder->wordCache, 0u);
}

// The last slice of a CABAC picture: a tiny slice behind 50000 bytes of
// earlier slices, with bin counts around RawMbBits x PicSizeInMbs / 32.
TEST(CabacSlice, ZeroWords) {
  const uint32_t mbs = 6120;  // 1440 x 1088
  // This is the bin count at which 32 x bins equals the raw picture bits: 3840 x 6120 / 32 =
  // 734400.
  const uint32_t neutral = 3840 * mbs / 32;
  struct Case {
    const char* name;
    uint32_t binCount;
    bool fits;
  };
  const Case cases[] = {
      {"32 x bins equal to the raw bits: none", neutral, true},
      {"fewer bins: none", 1000, true},
      {"bins whose words stay below the bytes written: none", neutral + 500000, true},
      {"more bins: some", neutral + 640000, true},
      // 2^28 bins: 32 x bins wraps in 32 bits; in 64 bits the words need far
      // more than the access unit.
      {"huge bin count does not wrap and does not fit", 1u << 28, false},
  };
  // Both encoders must start from identical state, since the NAL size measured on the first serves
  // as the baseline for the second.
  auto build = [&](TestFrameEncoder& t) {
    t.fe->sliceQp = 26;
    t.fe->tailReserveBytes = 0;
    StartSlice(t.fe, int32_t(mbs - 612));
    for (int i = 0; i < 64; ++i) EncodeBypass(t.fe->cabacEncoder, i % 3 == 0);
    t.fe->sliceBytesTotal = 50000;
    t.fe->outPos = 120000;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestFrameEncoder plain(MODE_1080P_CABAC);
    build(plain);
    // Index 8 packages the same slice without the last-slice tail, which gives the plain NAL size
    // and RBSP length.
    ASSERT_EQ(FinishSlice(plain.fe, plain.accessUnit.data(), 8, c.binCount), 0);
    const uint32_t nal = plain.fe->outPos - 120000;
    const int32_t length = plain.fe->bitWriter->bytePos;

    TestFrameEncoder t(MODE_1080P_CABAC);
    build(t);
    const int32_t r = FinishSlice(t.fe, t.accessUnit.data(), 9, c.binCount);
    if (!c.fits) {
      EXPECT_EQ(r, 1);
      EXPECT_EQ(t.fe->status, uint32_t(ENCODE_STATUS_OVERFLOW));
      EXPECT_EQ(t.accessUnit[120000 + nal], 0xEE) << "no words written";
      continue;
    }
    ASSERT_EQ(r, 0);
    const int64_t v = 32 * int64_t(c.binCount) - 3840 * int64_t(mbs);
    // Rounds 3v / 1024 up to the bytes the picture must reach. With 640000 extra bins v is
    // 20480000 and x is 60000, about 10000 above the bytes written, so roughly 3300 words follow.
    // With 500000 extra, x is 46875 and none are needed. The sums are 64-bit because 32 x 2^28 is
    // 2^33.
    const int64_t x = (3 * v + 1023) / 1024;
    const int64_t numBytes = 50000 + (nal - 5) + 10;
    // Each 00 00 03 group adds three bytes, so the gap is divided by 3 and rounded up.
    const int64_t k = x > numBytes ? (x - numBytes + 2) / 3 : 0;
    if (std::string(c.name) == "more bins: some") {
      EXPECT_GT(k, 1000);
    }
    for (int64_t g = 0; g < k; ++g) {
      ASSERT_EQ(t.accessUnit[size_t(120000 + nal + 3 * g)], 0);
      ASSERT_EQ(t.accessUnit[size_t(120000 + nal + 3 * g + 1)], 0);
      ASSERT_EQ(t.accessUnit[size_t(120000 + nal + 3 * g + 2)], 3);
    }
    EXPECT_EQ(t.fe->sliceBytesTotal, 50000 + (nal - 5) + 3 * k);
    EXPECT_EQ(t.fe->bitWriter->bytePos, length + 3 * k);
    // Then the zero run: auSize - sliceBytesTotal - 0 - 50 bytes, cut at the
    // end of the access unit.
    const int64_t zeros = std::min<int64_t>(int64_t(t.fe->auSize) - t.fe->sliceBytesTotal - 50,
                                            int64_t(t.fe->auSize) - (120000 + nal + 3 * k));
    EXPECT_EQ(t.fe->outPos, 120000 + nal + 3 * k + zeros);
    if (zeros > 0) {
      EXPECT_EQ(t.accessUnit[t.fe->outPos - 1], 0);
    }
  }
}

TEST(CabacSlice, AppendZeroWordsRoom) {
  TestFrameEncoder t(MODE_1080P_CABAC, 1000);
  t.fe->outPos = 970;
  EXPECT_EQ(AppendCabacZeroWords(t.fe, t.accessUnit.data(), 100, 95), 100) << "g < 0";
  EXPECT_EQ(AppendCabacZeroWords(t.fe, t.accessUnit.data(), 100, 100), 100) << "g = 0";
  EXPECT_EQ(t.fe->outPos, 970u);
  // The last two arguments are the current length and the length to reach. The group count rounds
  // up: (31 + 2) / 3 = 11 for 131, but (30 + 2) / 3 = 10 for 130, and the result is the new
  // length.
  EXPECT_EQ(AppendCabacZeroWords(t.fe, t.accessUnit.data(), 100, 131), -1) << "11 groups need 33 bytes, 30 left";
  EXPECT_EQ(t.fe->status, uint32_t(ENCODE_STATUS_OVERFLOW));
  EXPECT_EQ(t.accessUnit[970], 0xEE);
  // Clears the overflow left by the failed call so that the check after the next one shows that
  // call's own outcome. The position needs no reset, as the failure left it at 970.
  t.fe->status = 0;
  EXPECT_EQ(AppendCabacZeroWords(t.fe, t.accessUnit.data(), 100, 130), 130) << "10 groups fill the rest exactly";
  EXPECT_EQ(t.fe->outPos, 1000u);
  EXPECT_EQ(t.fe->status, 0u);
  for (int g = 0; g < 10; ++g) EXPECT_EQ(t.accessUnit[972 + 3 * g], 3);
}

}  // namespace
}  // namespace sorvel
