// MSB-first bit writer over the slice RBSP buffer. No bounds checks; the
// buffer carries slack for the whole-word stores.
#pragma once

#include <cstdint>

#include "state/bit_writer_state.h"

namespace sorvel {

void PutBits(uint32_t n, uint32_t value, BitWriter* bw);
void PutLongBits(uint32_t n, uint32_t value, BitWriter* bw);
void FlushBits(BitWriter* bw);
void AlignBits(BitWriter* bw, int32_t ones);
void ResetBitWriter(BitWriter* bw);

}  // namespace sorvel
