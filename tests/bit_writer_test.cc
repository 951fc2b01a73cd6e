// Bit writer against a bit-vector model, plus the corner cases of the word
// cache (full words, flushes, long fields, unaligned word stores).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "bitstream/bit_writer.h"

namespace sorvel {
namespace {

// Marks buffer bytes the writer has not stored, so a write beyond the expected ones shows up.
constexpr uint8_t FILL = 0xAA;

// Owns the buffer that bw.buffer points into, so a Writer must not be copied: the copy's bw would
// still write to the first buffer.
struct Writer {
  std::vector<uint8_t> buffer = std::vector<uint8_t>(4096, FILL);
  BitWriter bw{};
  Writer() {
    bw.buffer = buffer.data();
    ResetBitWriter(&bw);
  }
};

// Bits in order; byte i of the stream holds bits 8i..8i+7, MSB first.
struct Model {
  std::vector<int> bits;
  void Put(uint32_t n, uint64_t value) {
    // A field may be up to 95 bits long while value holds 64; the guard supplies leading zeros and
    // avoids an undefined shift.
    for (uint32_t i = n; i-- > 0;) bits.push_back(i < 64 ? int(value >> i & 1) : 0);
  }
  void Align(int ones) {
    while (bits.size() % 8) bits.push_back(ones ? 1 : 0);
  }
  // Needs all eight bits present, so the random test aligns the model before it compares bytes.
  uint8_t Byte(size_t i) const {
    uint8_t b = 0;
    for (size_t k = 0; k < 8; ++k) b = uint8_t(b << 1 | bits[8 * i + k]);
    return b;
  }
};

TEST(BitWriter, CacheCornerCases) {
  {
    SCOPED_TRACE("one bit on 31 pending stores the word");
    Writer w;
    PutBits(31, 0x7FFFFFFF, &w.bw);
    PutBits(1, 1, &w.bw);
    EXPECT_EQ(w.bw.bytePos, 4);
    EXPECT_EQ(w.bw.bitCount, 0u);
    EXPECT_EQ(w.bw.cache, 0u);
    EXPECT_EQ(0, std::memcmp(w.buffer.data(), "\xFF\xFF\xFF\xFF", 4));
  }
  {
    SCOPED_TRACE("32 bits on an empty writer");
    Writer w;
    PutBits(32, 0x12345678, &w.bw);
    EXPECT_EQ(w.bw.bytePos, 4);
    EXPECT_EQ(w.bw.bitCount, 0u);
    EXPECT_EQ(0, std::memcmp(w.buffer.data(), "\x12\x34\x56\x78", 4));
    EXPECT_EQ(w.buffer[4], FILL);
  }
  {
    SCOPED_TRACE("flush of 9 bits: 2 bytes counted, 4 written");
    Writer w;
    // Nine ones are FF 80; the word store adds two zero bytes that bytePos leaves out, so the next
    // store overwrites them.
    PutBits(9, 0x1FF, &w.bw);
    FlushBits(&w.bw);
    EXPECT_EQ(w.bw.bytePos, 2);
    EXPECT_EQ(w.bw.bitCount, 0u);
    EXPECT_EQ(w.bw.cache, 0u);
    EXPECT_EQ(0, std::memcmp(w.buffer.data(), "\xFF\x80\x00\x00", 4));
    EXPECT_EQ(w.buffer[4], FILL);
  }
  {
    SCOPED_TRACE("flush of nothing writes nothing");
    Writer w;
    FlushBits(&w.bw);
    EXPECT_EQ(w.bw.bytePos, 0);
    EXPECT_EQ(w.buffer[0], FILL);
  }
  {
    SCOPED_TRACE("align on a byte boundary changes nothing");
    Writer w;
    PutBits(8, 0x5A, &w.bw);
    AlignBits(&w.bw, 1);
    EXPECT_EQ(w.bw.bitCount, 8u);
    // Pending bits sit at the top of the cache, and the free ones below are zero.
    EXPECT_EQ(w.bw.cache, 0x5A000000u);
  }
  {
    SCOPED_TRACE("align of 3 pending bits with ones appends five 1 bits");
    Writer w;
    PutBits(3, 0x2, &w.bw);
    AlignBits(&w.bw, 1);
    EXPECT_EQ(w.bw.bitCount, 8u);
    // 010 and five ones make 0101 1111, 0x5F; the second align finds a byte boundary and adds
    // nothing.
    EXPECT_EQ(w.bw.cache, 0x5F000000u);
    AlignBits(&w.bw, 0);
    PutBits(3, 0x2, &w.bw);
    AlignBits(&w.bw, 0);
    EXPECT_EQ(w.bw.cache, 0x5F400000u);
  }
  {
    SCOPED_TRACE("align completing a word stores it");
    Writer w;
    PutBits(27, 0, &w.bw);
    AlignBits(&w.bw, 1);
    EXPECT_EQ(w.bw.bytePos, 4);
    EXPECT_EQ(w.bw.bitCount, 0u);
    EXPECT_EQ(0, std::memcmp(w.buffer.data(), "\x00\x00\x00\x1F", 4));
  }
  {
    SCOPED_TRACE("50-bit field on 20 pending bits");
    Writer w;
    PutBits(20, 0xABCDE, &w.bw);
    // 20 + 50 = 70 bits: two words go out and 6 bits stay. The field starts with 18 zero bits, 12
    // in the first word and 6 in the second.
    PutLongBits(50, 0xDEADBEEF, &w.bw);
    EXPECT_EQ(w.bw.bytePos, 8);
    EXPECT_EQ(w.bw.bitCount, 6u);
    // 20 pending bits, 12 leading zero bits of the field; then the field's
    // next 32 bits, value >> 6; its last 6 bits stay pending.
    EXPECT_EQ(0, std::memcmp(w.buffer.data(), "\xAB\xCD\xE0\x00", 4));
    const uint32_t second = 0xDEADBEEFu >> 6;
    EXPECT_EQ(w.buffer[4], uint8_t(second >> 24));
    EXPECT_EQ(w.buffer[7], uint8_t(second));
    EXPECT_EQ(w.bw.cache, (0xDEADBEEFu & 0x3F) << 26);
  }
  {
    SCOPED_TRACE("long field ending on a word boundary leaves an empty cache");
    Writer w;
    PutBits(28, 0x1234567, &w.bw);
    // 28 + 36 = 64 bits; the four leading zeros of the field complete the first word, hence its
    // last byte 0x70.
    PutLongBits(36, 0x89ABCDEF, &w.bw);
    EXPECT_EQ(w.bw.bytePos, 8);
    EXPECT_EQ(w.bw.bitCount, 0u);
    EXPECT_EQ(w.bw.cache, 0u);
    EXPECT_EQ(0, std::memcmp(w.buffer.data(), "\x12\x34\x56\x70\x89\xAB\xCD\xEF", 8));
  }
  {
    SCOPED_TRACE("word stores after a flush land at the unaligned offset");
    Writer w;
    PutBits(12, 0xFFF, &w.bw);
    FlushBits(&w.bw);
    EXPECT_EQ(w.bw.bytePos, 2);
    // The 12 bits took two bytes, so this word starts at offset 2 and replaces the zero bytes the
    // flush had stored there.
    PutBits(32, 0x01020304, &w.bw);
    EXPECT_EQ(w.bw.bytePos, 6);
    EXPECT_EQ(0, std::memcmp(w.buffer.data(), "\xFF\xF0\x01\x02\x03\x04", 6));
  }
  {
    SCOPED_TRACE("reset keeps the buffer");
    Writer w;
    PutBits(5, 3, &w.bw);
    ResetBitWriter(&w.bw);
    EXPECT_EQ(w.bw.bytePos, 0);
    EXPECT_EQ(w.bw.bitCount, 0u);
    EXPECT_EQ(w.bw.cache, 0u);
    EXPECT_EQ(w.bw.buffer, w.buffer.data());
  }
}

// Random sequences of every operation against the model: the bytes counted
// by bytePos, and the free low bits of the cache, must always agree.
TEST(BitWriter, MatchesBitModel) {
  const uint32_t seed = 20120405;
  std::mt19937 rng(seed);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(testing::Message() << "seed " << seed << " round " << round);
    Writer w;
    Model m;
    // Stopping at 3000 keeps the last operations well inside the 4096-byte buffer.
    for (int op = 0; op < 300 && w.bw.bytePos < 3000; ++op) {
      const uint32_t kind = rng() % 10;
      if (kind < 6) {
        const uint32_t n = 1 + rng() % 32;
        // 32 is handled apart because 1u << 32 is undefined.
        const uint32_t value = n == 32 ? uint32_t(rng()) : uint32_t(rng()) & ((1u << n) - 1);
        PutBits(n, value, &w.bw);
        m.Put(n, value);
      } else if (kind < 8) {
        // Pending bits plus field stay at 95 or less: two full words and at most 31 bits left
        // over.
        const uint32_t n = 1 + rng() % (95 - w.bw.bitCount);
        uint32_t value = uint32_t(rng());
        if (n < 32) value &= (1u << n) - 1;
        PutLongBits(n, value, &w.bw);
        m.Put(n, value);
      } else if (kind == 8) {
        const int ones = int(rng() % 2);
        AlignBits(&w.bw, ones);
        m.Align(ones);
      } else {
        FlushBits(&w.bw);
        m.Align(0);
      }
      ASSERT_LT(w.bw.bitCount, 32u);
      ASSERT_EQ(m.bits.size(), size_t(8 * w.bw.bytePos + w.bw.bitCount));
      if (w.bw.bitCount > 0) {
        // The shift drops the pending bits at the top and leaves just the free ones.
        ASSERT_EQ(w.bw.cache << w.bw.bitCount, 0u) << "free cache bits must be zero";
      }
    }
    // Brings the last pending bits into the buffer; bytes the flush stores beyond bytePos are not
    // compared.
    FlushBits(&w.bw);
    m.Align(0);
    ASSERT_EQ(m.bits.size(), size_t(8 * w.bw.bytePos));
    for (int32_t i = 0; i < w.bw.bytePos; ++i) ASSERT_EQ(w.buffer[size_t(i)], m.Byte(size_t(i))) << "byte " << i;
  }
}

}  // namespace
}  // namespace sorvel
