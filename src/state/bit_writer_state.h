// State of the MSB-first bit writer over the slice RBSP buffer: a 32-bit
// cache stored as big-endian words (functions in bitstream/bit_writer.h).
#pragma once

#include <cstdint>

namespace sorvel {

struct BitWriter {
  int32_t bytePos;    // offset of the next word store
  uint32_t bitCount;  // bits pending in cache, 0..31
  uint32_t cache;     // pending bits, left-aligned; free low bits are zero
  uint8_t* buffer;
};

}  // namespace sorvel
