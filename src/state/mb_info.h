// Record of one macroblock: the only channel between the analysis and the encode pass.
#pragma once

#include <cstdint>

namespace sorvel {

enum : uint8_t { MB_TYPE_I_NXN = 0, MB_TYPE_I_PCM = 25 };

struct MbInfo {
  uint8_t coeffContext[32];       // CABAC: coded_block_flags; CAVLC: total_coeff per 4x4 block
  int16_t aboveMbAddr;
  int16_t leftMbAddr[4];          // per 4x4 row
  uint8_t lumaNeighbourFlags[4];  // per 8x8 block: bit 0 top, 1 left, 2 top-left, 3 top-right
  uint8_t lumaPredModes[4];       // 0..8 (DC variants stored as 2)
  uint8_t leftNeighbourRows[4];
  uint8_t sliceId;
  int8_t qp;                      // -12..51
  uint8_t mbType;                 // MB_TYPE_I_NXN or MB_TYPE_I_PCM
  uint8_t cbp;                    // 16 x chroma + luma mask
  uint8_t chromaPredMode;         // 0..3
  uint8_t fieldMb;
  uint8_t transform8x8Flag;
  uint8_t neighbourMask;          // bit 0 above, 1 left, 2 above-left, 3 above-right
  int8_t qpOffset;                // -6..6
};

}  // namespace sorvel
