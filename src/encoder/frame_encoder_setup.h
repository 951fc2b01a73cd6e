// Builds and frees the frame-encoder block and fills its kernel table from
// every kernel family.
#pragma once

#include <cstddef>
#include <cstdint>

#include "state/frame_encoder.h"

namespace sorvel {

struct EncoderHandle;

// Builds a frame encoder for the handle's mode; null when the allocation fails.
FrameEncoder* CreateFrameEncoder(EncoderHandle* handle, uint32_t wide);
void DestroyFrameEncoder(FrameEncoder* fe);
// Bytes of the block CreateFrameEncoder allocates for the handle's mode (tools report it).
size_t FrameEncoderBlockBytes(const EncoderHandle* handle);

// Points the rounding offsets at the mode's normal or last-try tables.
void SelectQuantOffsets(FrameEncoder* fe, bool lastTry);

// Fills the table from CPUID (SSSE3 if present, else SSE2).
void FillKernelTable(FrameEncoder* fe);
// Test seam: fill with a chosen instruction set.
void FillKernelTableFor(FrameEncoder* fe, KernelSet set);

}  // namespace sorvel
