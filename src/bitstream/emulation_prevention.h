// Emulation prevention (H.264 7.4.1): a 0x03 byte after every two zero bytes
// that are followed by a byte 0x00..0x03.
#pragma once

#include <cstdint>

namespace sorvel {

// Copies n bytes from src to dst with emulation prevention and returns the
// bytes written (0 when n < 1). No bound is checked: dst must have room for
// n + (n - 1) / 2 bytes. Nothing is appended after the last source byte.
int32_t CopyWithEmulationPrevention(uint8_t* dst, const uint8_t* src, int32_t n);

// The same, writing at most `room` bytes: returns the bytes written, or -1
// (dst holds a partial copy) when the escaped copy needs more than `room`.
int32_t CopyWithEmulationPreventionBounded(uint8_t* dst, const uint8_t* src, int32_t n, int32_t room);

}  // namespace sorvel
