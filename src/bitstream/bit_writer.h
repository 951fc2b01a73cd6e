// MSB-first bit writer over the slice RBSP buffer: a 32-bit cache stored as
// big-endian words. No bounds checks; the buffer carries slack for the
// whole-word stores.
#pragma once

#include <cstdint>

namespace sorvel {

struct BitWriter {
  int32_t bytePos;    // offset of the next word store
  uint32_t bitCount;  // bits pending in cache, 0..31
  uint32_t cache;     // pending bits, left-aligned; free low bits are zero
  uint8_t* buffer;
};

void PutBits(uint32_t n, uint32_t value, BitWriter* bw);
void PutLongBits(uint32_t n, uint32_t value, BitWriter* bw);
void FlushBits(BitWriter* bw);
void AlignBits(BitWriter* bw, int32_t ones);
void ResetBitWriter(BitWriter* bw);

}  // namespace sorvel
