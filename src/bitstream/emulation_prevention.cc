#include "bitstream/emulation_prevention.h"

#include <cstring>

namespace sorvel {
namespace {

// Offset of the first zero byte among the 8 bytes at p, or 8 when none is.
// The lowest flagged byte of (v - 0x01..) & ~v & 0x80.. is exactly the first
// zero byte (a borrow only runs upward from a zero byte).
int32_t FirstZeroByte(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  const uint64_t z = (v - 0x0101010101010101ull) & ~v & 0x8080808080808080ull;
  if (z == 0) return 8;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return __builtin_clzll(z) >> 3;
#else
  return __builtin_ctzll(z) >> 3;
#endif
}

// Length of the leading part of src[0..n) that needs no inserted byte when it
// is copied after `zeros` (0..2) zero bytes: it ends before the first byte
// 0x00..0x03 that follows two zero bytes. Slice data has few zero bytes, so
// the stretches between them are skipped a word at a time.
int32_t PlainRun(const uint8_t* src, int32_t n, int32_t zeros) {
  int32_t i = 0;
  while (i < n) {
    if (zeros == 0) {
      while (i + 8 <= n) {
        const int32_t k = FirstZeroByte(src + i);
        i += k;
        if (k < 8) break;
      }
      if (i == n) break;
    }
    const uint8_t b = src[i];
    if (zeros == 2 && b <= 3) break;
    zeros = b == 0 ? zeros + 1 : 0;
    ++i;
  }
  return i;
}

}  // namespace

int32_t CopyWithEmulationPreventionBounded(uint8_t* dst, const uint8_t* src, int32_t n, int32_t room) {
  if (room < 0) room = 0;
  int32_t out = 0;
  int32_t zeros = 0;
  int32_t i = 0;
  while (i < n) {
    const int32_t run = PlainRun(src + i, n - i, zeros);
    if (run > room - out) {
      std::memcpy(dst + out, src + i, size_t(room - out));
      return -1;
    }
    std::memcpy(dst + out, src + i, size_t(run));
    out += run;
    i += run;
    if (i == n) break;
    // src[i] is 0x00..0x03 after two zero bytes.
    if (out == room) return -1;
    dst[out++] = 0x03;
    zeros = 0;
  }
  return out;
}

int32_t CopyWithEmulationPrevention(uint8_t* dst, const uint8_t* src, int32_t n) {
  if (n < 1) return 0;
  return CopyWithEmulationPreventionBounded(dst, src, n, n + (n - 1) / 2);
}

}  // namespace sorvel
