/*
 * Appends bit fields to a buffer by merging them into a left-aligned 32-bit cache that is stored
 * as a word once full. bytePos, bitCount and cache change together, so a store must be followed by
 * updating all three. FlushBits has to end a sequence, or the last bits stay in the cache.
 */
#include "bitstream/bit_writer.h"

namespace sorvel {
namespace {

inline void StoreWord(BitWriter* bw, uint32_t word) {
  uint8_t* p = bw->buffer + bw->bytePos;
  p[0] = uint8_t(word >> 24);
  p[1] = uint8_t(word >> 16);
  p[2] = uint8_t(word >> 8);
  p[3] = uint8_t(word);
}

}  // namespace

void PutBits(uint32_t n, uint32_t value, BitWriter* bw) {
  const uint32_t total = bw->bitCount + n;
  if (total < 32) {
    bw->cache |= value << (32 - total);
    bw->bitCount = total;
  } else if (total == 32) {
    StoreWord(bw, bw->cache | value);
    bw->bytePos += 4;
    bw->bitCount = 0;
    bw->cache = 0;
  } else {
    // The field straddles two words. With 30 bits pending and n = 5, the top 2 bits complete this
    // word and the low 3 start the next cache, shifted left by 29.
    StoreWord(bw, bw->cache | (value >> (total - 32)));
    bw->bytePos += 4;
    bw->bitCount = total - 32;
    bw->cache = value << (64 - total);
  }
}

void PutLongBits(uint32_t n, uint32_t value, BitWriter* bw) {
  const uint32_t total = bw->bitCount + n;
  if (total < 64) {
    // As PutBits; for n > 32 the field's leading bits are zero.
    PutBits(n, value, bw);
    return;
  }
  // 64..95: the cache word (with the field's leading zeros), then the high
  // part of value.
  StoreWord(bw, bw->cache);
  bw->bytePos += 4;
  StoreWord(bw, total == 64 ? value : value >> (total - 64));
  bw->bytePos += 4;
  bw->bitCount = total - 64;
  // The zero case is split off because a 32-bit shift by 32 is undefined.
  bw->cache = bw->bitCount == 0 ? 0 : value << (96 - total);
}

void FlushBits(BitWriter* bw) {
  if (bw->bitCount == 0) return;
  StoreWord(bw, bw->cache);
  // A whole word was stored, but just the bytes in use count: 11 pending bits advance by 2, and
  // later stores overwrite the rest.
  bw->bytePos += int32_t((bw->bitCount + 7) >> 3);
  bw->bitCount = 0;
  bw->cache = 0;
}

void AlignBits(BitWriter* bw, int32_t ones) {
  const uint32_t r = bw->bitCount & 7;
  if (r == 0) return;
  const uint32_t n = 8 - r;
  PutBits(n, ones ? (1u << n) - 1 : 0, bw);
}

void ResetBitWriter(BitWriter* bw) {
  bw->bytePos = 0;
  bw->bitCount = 0;
  bw->cache = 0;
}

}  // namespace sorvel
