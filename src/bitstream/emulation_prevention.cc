#include "bitstream/emulation_prevention.h"

#include <cstring>

namespace sorvel {
namespace {

// Length of the leading part of src[0..n) that needs no inserted byte when it
// is copied after `zeros` (0..2) zero bytes: it ends before the first byte
// 0x00..0x03 that follows two zero bytes.
int32_t PlainRun(const uint8_t* src, int32_t n, int32_t zeros) {
  int32_t i = 0;
  while (i < n) {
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
