// Neighbour availability of the current macroblock (H.264 6.4.9 for frames,
// 6.4.10 and Table 6-4 for MBAFF frames); slices are the only other boundary.
// Runs once per macroblock in the analysis pass; the encode pass reuses the
// stored results.
#pragma once

#include <cstdint>

#include "state/frame_encoder.h"

namespace sorvel {

// Row index: (current is a frame MB ? 4 : 0) + (current is the top MB ? 2 : 0)
// + (left pair is a frame pair ? 1 : 0). Bytes 0..3: leftNeighbourRows[0..3];
// bytes 4..7: offsets added to the left pair's top address (0 top, 1 bottom).
// Table 6-4 for xN < 0 at yN = 0, 4, 8, 12, rows as yM / 4.
extern const uint8_t MBAFF_LEFT_TABLE[8][8];

// 1 when 0 <= addr < picSizeInMbs and mbInfo[addr] carries currentMb's sliceId.
int IsMacroblockInSlice(const FrameEncoder* fe, int32_t addr);

// Reads mbaff, mbAddr, mbX (pair column in MBAFF), widthInMbs, picSizeInMbs,
// currentMb.sliceId / fieldMb and the sliceId / fieldMb of earlier records.
// Writes currentMb.neighbourMask (bit 0 above, 1 left, 2 above-left,
// 3 above-right), and aboveMbAddr / leftMbAddr / leftNeighbourRows only when
// the matching neighbour is available.
void DeriveNeighbours(FrameEncoder* fe);

}  // namespace sorvel
