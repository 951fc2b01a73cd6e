// Emulation prevention against a byte-at-a-time model: zero runs placed at
// every offset of a machine word, sparse and dense zeros, and every room
// bound around the escaped size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "bitstream/emulation_prevention.h"

namespace sorvel {
namespace {

std::vector<uint8_t> EscapeModel(const std::vector<uint8_t>& in) {
  std::vector<uint8_t> out;
  int zeros = 0;
  for (uint8_t b : in) {
    if (zeros == 2 && b <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return out;
}

void CheckAgainstModel(const std::vector<uint8_t>& in) {
  const std::vector<uint8_t> want = EscapeModel(in);
  const int32_t n = int32_t(in.size());
  const int32_t size = int32_t(want.size());
  constexpr int32_t GUARD = 16;
  // Room bounds: a little short of the escaped size, exact, and generous.
  for (int32_t room = size - 3; room <= size + 2; ++room) {
    if (room < 0) continue;
    std::vector<uint8_t> dst(size_t(room + 2 * GUARD), 0xEE);
    const int32_t got = CopyWithEmulationPreventionBounded(dst.data() + GUARD, in.data(), n, room);
    for (int32_t k = 0; k < GUARD; ++k) ASSERT_EQ(dst[size_t(k)], 0xEE) << "write before dst, room " << room;
    for (int32_t k = 0; k < GUARD; ++k)
      ASSERT_EQ(dst[size_t(GUARD + room + k)], 0xEE) << "write past the room, room " << room;
    if (room >= size) {
      ASSERT_EQ(got, size) << "room " << room;
      ASSERT_TRUE(std::equal(want.begin(), want.end(), dst.begin() + GUARD)) << "room " << room;
    } else {
      ASSERT_EQ(got, -1) << "room " << room;
      // The partial copy is the escaped prefix that fits.
      ASSERT_TRUE(std::equal(want.begin(), want.begin() + room, dst.begin() + GUARD)) << "room " << room;
    }
  }
  if (n > 0) {
    std::vector<uint8_t> dst(size_t(n + (n - 1) / 2 + GUARD), 0xEE);
    ASSERT_EQ(CopyWithEmulationPrevention(dst.data(), in.data(), n), size);
    ASSERT_TRUE(std::equal(want.begin(), want.end(), dst.begin()));
    ASSERT_EQ(dst[size_t(size)], 0xEE);
  }
}

TEST(EmulationPreventionModel, ZeroRunsAtEveryWordOffset) {
  // A run of z zero bytes followed by a byte t, at offset p inside a stretch
  // of nonzero bytes: covers runs that straddle 8-byte words and the tail.
  const uint8_t followers[] = {0, 1, 2, 3, 4, 0x80, 0xFF};
  for (int len = 1; len <= 27; ++len)
    for (int p = 0; p < len; ++p)
      for (int z = 1; z <= 4 && p + z <= len; ++z)
        for (uint8_t t : followers) {
          std::vector<uint8_t> in(size_t(len), 0x5A);
          for (int k = 0; k < z; ++k) in[size_t(p + k)] = 0;
          if (p + z < len) in[size_t(p + z)] = t;
          SCOPED_TRACE(testing::Message() << "len " << len << " at " << p << " zeros " << z << " then "
                                          << int(t));
          CheckAgainstModel(in);
          if (HasFatalFailure()) return;
        }
}

TEST(EmulationPreventionModel, RandomBuffers) {
  for (const uint32_t seed : {1u, 77u, 0x9E3779B9u}) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    // Percent of zero bytes: slice-like (rare), mixed, and mostly zero; the
    // nonzero bytes favour 1..3 so that escapes are frequent.
    const int zeroPercents[] = {1, 10, 50, 90};
    for (int zp : zeroPercents)
      for (int trial = 0; trial < 200; ++trial) {
        const int len = int(rng() % 200);
        std::vector<uint8_t> in(static_cast<size_t>(len));
        for (uint8_t& b : in) {
          const uint32_t r = rng() % 100;
          b = r < uint32_t(zp) ? 0 : (rng() & 1) ? uint8_t(1 + rng() % 3) : uint8_t(rng());
        }
        SCOPED_TRACE(testing::Message() << "zero percent " << zp << " trial " << trial);
        CheckAgainstModel(in);
        if (HasFatalFailure()) return;
      }
  }
}

}  // namespace
}  // namespace sorvel
