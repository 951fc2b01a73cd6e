#include "bitstream/slice_layer.h"

#include <cstring>

#include "bitstream/bit_writer.h"
#include "bitstream/cabac_engine.h"
#include "bitstream/emulation_prevention.h"

namespace sorvel {
namespace {

// RawMbBits of a 10-bit 4:2:0 macroblock (H.264 9.3.4.6).
constexpr int64_t RAW_MB_BITS_420_10BIT = 3840;

// Zero is handled apart because __builtin_clz(0) is undefined. BitLength(5) is 3.
uint32_t BitLength(uint32_t v) { return v ? 32 - uint32_t(__builtin_clz(v)) : 0; }

uint32_t LoadBigEndian(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

void StartCabacEngine(FrameEncoder* fe) {
  BitWriter* bw = fe->bitWriter;
  CabacEncoder* ce = fe->cabacEncoder;
  AlignBits(bw, 1);  // cabac_alignment_one_bit
  // The flush has to come before bytePos is read below, since the engine continues at that byte of
  // the same buffer.
  FlushBits(bw);
  ce->low = 0;
  ce->range = 510;
  ce->shadowRange = 510;
  ce->bitsOutstanding = 0;
  ce->firstBitFlag = 1;
  ce->buffer = bw->buffer;
  // With 10 header bytes, r is 2: the engine restarts at byte 8 with 16 free bits, and the shift
  // drops bytes 10 and 11 of the loaded word, which are not header data.
  const int32_t r = bw->bytePos & 3;
  if (r == 0) {
    ce->wordCache = 0;
    ce->freeBits = 32;
    ce->bytePos = bw->bytePos;
  } else {
    // The engine stores whole words: take the header bytes of the last
    // partial word into its cache.
    ce->bytePos = bw->bytePos - r;
    ce->freeBits = uint32_t(32 - 8 * r);
    ce->wordCache = LoadBigEndian(ce->buffer + ce->bytePos) >> ce->freeBits;
  }
  fe->lastMbQpDelta = 0;
  InitCabacContexts(fe, fe->sliceQp);
}

int32_t Overflow(FrameEncoder* fe) {
  fe->status = ENCODE_STATUS_OVERFLOW;
  return 1;
}

}  // namespace

void WriteSliceHeaderWithQp(FrameEncoder* fe, int32_t qp) {
  BitWriter* bw = fe->bitWriter;
  // first_mb_in_slice ue(v); MBAFF counts macroblock pairs.
  const uint32_t first = fe->mbaff ? fe->mbAddr / 2 : fe->mbAddr;
  // An Exp-Golomb code is value + 1 written in 2 * floor(log2(value + 1)) + 1 bits. For first = 3
  // that is 4 in 5 bits, 00100; for first = 0 it is the single bit 1.
  PutBits(2 * BitLength((first + 1) / 2) + 1, first + 1, bw);
  // slice_type 7 .. long_term_reference_flag: one fixed string around the
  // 5-bit idr_pic_id 3..5 (the count wraps modulo 2^32 before the division).
  const uint32_t j = (fe->pictureCount + 2u) % 3u;
  // The ue(v) codes of 3, 4 and 5 are the 5-bit numbers 4, 5 and 6, placed six bits up: 64 * (4 +
  // j).
  const uint32_t idrBits = 256 + 64 * j;
  if (fe->mbaff) {
    PutBits(24, 0x110000 | idrBits, bw);  // with field_pic_flag 0
  } else {
    PutBits(23, 0x88000 | idrBits, bw);
  }
  // slice_qp_delta se(v), then disable_deblocking_filter_idc ue(1) = 010.
  const int32_t d = qp - 26;
  const uint32_t a = uint32_t(d < 0 ? -d : d);
  // Positive d maps to 2d and the rest to 2|d| + 1, the code word including its leading one. At qp
  // 29, d = 3 gives 6 in 5 bits, 00110; the three bits 010 follow.
  const uint32_t code = d > 0 ? 2 * a : 2 * a + 1;
  PutBits(2 * BitLength(a) + 4, code << 3 | 2, bw);
}

void StartSlice(FrameEncoder* fe, int32_t firstMbAddr) {
  fe->mbAddr = uint32_t(firstMbAddr);
  fe->bitFractionCarry = 0;
  ResetBitWriter(fe->bitWriter);
  WriteSliceHeaderWithQp(fe, fe->sliceQp);
  if (fe->cabac) StartCabacEngine(fe);
}

int32_t WriteSliceNalBounded(uint8_t* dst, const uint8_t* rbsp, int32_t length, int32_t capacity) {
  if (capacity < SLICE_NAL_PREFIX_BYTES + 1) return -1;
  static const uint8_t PREFIX[SLICE_NAL_PREFIX_BYTES] = {0x00, 0x00, 0x00, 0x01, 0x65};
  std::memcpy(dst, PREFIX, sizeof PREFIX);
  if (length < 1) return SLICE_NAL_PREFIX_BYTES;
  const int32_t copied =
      CopyWithEmulationPreventionBounded(dst + SLICE_NAL_PREFIX_BYTES, rbsp, length, capacity - SLICE_NAL_PREFIX_BYTES);
  return copied < 0 ? -1 : SLICE_NAL_PREFIX_BYTES + copied;
}

int32_t AppendCabacZeroWords(FrameEncoder* fe, uint8_t* accessUnit, int32_t have, int32_t needed) {
  // Rounds up to whole groups: 4 missing bytes give (4 + 2) / 3 = 2 groups, so 6 bytes are added.
  const int64_t groups = (int64_t(needed) - have + 2) / 3;
  if (groups <= 0) return have;
  const int64_t room = int64_t(fe->auSize) - int64_t(fe->outPos);
  if (3 * groups > room) {
    fe->status = ENCODE_STATUS_OVERFLOW;
    return -1;
  }
  uint8_t* p = accessUnit + fe->outPos;
  for (int64_t g = 0; g < groups; ++g, p += 3) {
    p[0] = 0x00;
    p[1] = 0x00;
    p[2] = 0x03;
  }
  fe->outPos += uint32_t(3 * groups);
  return int32_t(have + 3 * groups);
}

int32_t FinishSlice(FrameEncoder* fe, uint8_t* accessUnit, int32_t sliceIndex, uint32_t binCount) {
  BitWriter* bw = fe->bitWriter;
  int32_t length;
  if (!fe->cabac) {
    PutBits(1, 1, bw);  // rbsp_stop_one_bit
    FlushBits(bw);
    length = bw->bytePos;
  } else {
    CabacEncoder* ce = fe->cabacEncoder;
    EncodeTerminate(ce, 1);  // end_of_slice_flag; the flush writes the stop bit
    StoreCabacTail(ce);
    length = ce->bytePos;
    bw->bytePos = length;
  }

  // Signed 64-bit arithmetic lets the remainder go negative instead of wrapping when outPos is
  // beyond auSize.
  const int64_t space = int64_t(fe->auSize) - int64_t(fe->outPos);
  if (space < SLICE_NAL_PREFIX_BYTES + 1) return Overflow(fe);
  const int32_t n = WriteSliceNalBounded(accessUnit + fe->outPos, bw->buffer, length,
                                         space > INT32_MAX ? INT32_MAX : int32_t(space));
  if (n < 0) return Overflow(fe);
  fe->outPos += uint32_t(n);
  fe->sliceBytesTotal += uint32_t(n - SLICE_NAL_PREFIX_BYTES);
  if (sliceIndex != SLICES_PER_PICTURE - 1) return 0;

  if (fe->cabac) {
    // cabac_zero_words (H.264 7.4.2.10, 9.3.4.6): 64-bit, a picture's bins
    // times 32 exceed 32 bits.
    const int64_t v = 32 * int64_t(binCount) - RAW_MB_BITS_420_10BIT * int64_t(fe->picSizeInMbs);
    // Solves the standard's limit, bins <= 32/3 * bytes + raw bits / 32, for the bytes and rounds
    // up. A negative v gives x <= 0, so no padding follows.
    const int64_t x = (3 * v + 1023) / 1024;
    // NumBytesInVclNALunits: the slice bodies and one NAL header byte each.
    const int64_t numBytes = int64_t(fe->sliceBytesTotal) + SLICES_PER_PICTURE;
    if (x > numBytes) {
      // x - numBytes > 0 here, and x < 2^29 for any 32-bit bin count.
      const int32_t have = int32_t(numBytes);
      const int32_t total = AppendCabacZeroWords(fe, accessUnit, have, int32_t(x));
      if (total < 0) return 1;
      const uint32_t added = uint32_t(total - have);
      fe->sliceBytesTotal += added;
      bw->bytePos = length + int32_t(added);
    }
  }

  // First run of zero bytes; never past the end of the access unit.
  int64_t z = int64_t(fe->auSize) - int64_t(fe->sliceBytesTotal) - int64_t(fe->tailReserveBytes) -
              SLICES_PER_PICTURE * SLICE_NAL_PREFIX_BYTES;
  const int64_t left = int64_t(fe->auSize) - int64_t(fe->outPos);
  if (z > left) z = left;
  // With auSize 1000, 700 slice bytes and a reserve of 100, z is 1000 - 700 - 100 - 50 = 150. A
  // zero or negative z writes nothing.
  if (z > 0) {
    std::memset(accessUnit + fe->outPos, 0, size_t(z));
    fe->outPos += uint32_t(z);
  }
  return 0;
}

}  // namespace sorvel
