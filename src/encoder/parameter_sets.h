// The stored sequence and picture parameter sets of the 32 groups.
#pragma once

#include <cstdint>

namespace sorvel {

struct EncoderHandle;

constexpr int PARAMETER_SET_GROUP_COUNT = 32;
constexpr int PARAMETER_SET_BLOCK_SIZE = 512;

// Writes the SPS NAL unit of `group` (start code, header, escaped RBSP) to out
// (room for 96 bytes); returns its length, 63..88.
int BuildSequenceParameterSet(int group, uint8_t* out);
// The group's 9-byte PPS NAL unit.
const uint8_t* PictureParameterSet(int group);

// AUD and SPS from byte 0, PPS from byte 256, zeros elsewhere; 1 for a null handle.
int32_t CopyParameterSets(EncoderHandle* handle, uint8_t* block);

}  // namespace sorvel
