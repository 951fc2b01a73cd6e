/*
 * Finds which neighbouring macroblocks belong to the current slice and records their addresses and
 * an availability mask in currentMb. Plain pictures use single macroblock addresses; MBAFF works
 * on pairs, then picks a macroblock within the pair by frame or field coding. Both paths need
 * currentMb.sliceId and the earlier mbInfo records in place. Address fields are written only for
 * available neighbours, so the mask must be consulted first.
 */
#include "analysis/neighbours.h"

namespace sorvel {

// Entries 0..3 are the left neighbour's rows; entries 4..7 add 0 or 1 to the left pair's top
// address.
const uint8_t MBAFF_LEFT_TABLE[8][8] = {
    {0, 1, 2, 3, 1, 1, 1, 1},  // field bottom, left field
    {0, 2, 0, 2, 0, 0, 1, 1},  // field bottom, left frame
    {0, 1, 2, 3, 0, 0, 0, 0},  // field top, left field
    {0, 2, 0, 2, 0, 0, 1, 1},  // field top, left frame
    {2, 2, 3, 3, 0, 0, 0, 0},  // frame bottom, left field
    {0, 1, 2, 3, 1, 1, 1, 1},  // frame bottom, left frame
    {0, 0, 1, 1, 0, 0, 0, 0},  // frame top, left field
    {0, 1, 2, 3, 0, 0, 0, 0},  // frame top, left frame
};

int IsMacroblockInSlice(const FrameEncoder* fe, int32_t addr) {
  // The range test comes first because first-row and first-column candidates can be negative.
  if (addr < 0 || addr >= static_cast<int32_t>(fe->picSizeInMbs)) return 0;
  return fe->mbInfo[addr].sliceId == fe->currentMb.sliceId ? 1 : 0;
}

void DeriveNeighbours(FrameEncoder* fe) {
  MbInfo& cur = fe->currentMb;
  const int32_t w = static_cast<int32_t>(fe->widthInMbs);
  const int32_t a = static_cast<int32_t>(fe->mbAddr);
  const int32_t x = static_cast<int32_t>(fe->mbX);

  if (!fe->mbaff) {
    const int32_t addrA = a - 1, addrB = a - w, addrC = a - w + 1, addrD = a - w - 1;
    // The column tests stop wraparound: with w = 10, a = 20 has addrA = 19, the end of the
    // previous row, possibly in the same slice.
    const int left = IsMacroblockInSlice(fe, addrA) && x != 0;
    const int above = IsMacroblockInSlice(fe, addrB);
    const int aboveRight = IsMacroblockInSlice(fe, addrC) && x + 1 != w;
    const int aboveLeft = IsMacroblockInSlice(fe, addrD) && x != 0;
    if (above) cur.aboveMbAddr = static_cast<int16_t>(addrB);
    if (left) {
      for (int r = 0; r < 4; ++r) {
        cur.leftMbAddr[r] = static_cast<int16_t>(addrA);
        cur.leftNeighbourRows[r] = static_cast<uint8_t>(r);
      }
    }
    cur.neighbourMask = static_cast<uint8_t>(above | (left << 1) | (aboveLeft << 2) | (aboveRight << 3));
    return;
  }

  // MBAFF: candidates are the top macroblocks of the neighbouring pairs.
  const int32_t addrA = (a & ~1) - 2;
  const int32_t addrB = 2 * ((a / 2) - w);
  const int32_t addrC = addrB + 2;
  const int32_t addrD = addrB - 2;
  int left = IsMacroblockInSlice(fe, addrA) && x != 0;
  int above = IsMacroblockInSlice(fe, addrB);
  int aboveRight = IsMacroblockInSlice(fe, addrC) && x + 1 != w;
  int aboveLeft = IsMacroblockInSlice(fe, addrD) && x != 0;

  const bool bottom = (a & 1) != 0;
  const bool frameMb = cur.fieldMb == 0;
  if (bottom && frameMb) {
    above = 1;  // the top macroblock of the same pair
    aboveRight = 0;
    // Above-left now lies in the left pair, so it shares that pair's availability.
    aboveLeft = left;
  }

  if (above) {
    int32_t addr;
    if (bottom && frameMb) {
      addr = a - 1;
    } else if (!bottom && !frameMb && fe->mbInfo[addrB].fieldMb == 1) {
      // Only a top field macroblock under a field pair takes that pair's top macroblock, keeping
      // parity; the remaining cases use the bottom one.
      addr = addrB;
    } else {
      addr = addrB + 1;
    }
    cur.aboveMbAddr = static_cast<int16_t>(addr);
  }
  if (left) {
    const int leftFrame = fe->mbInfo[addrA].fieldMb == 0;
    // A top frame macroblock beside a field pair selects row 4 + 2 + 0 = 6: rows 0, 0, 1, 1, all
    // from addrA.
    const uint8_t* row = MBAFF_LEFT_TABLE[(frameMb ? 4 : 0) + (bottom ? 0 : 2) + leftFrame];
    for (int r = 0; r < 4; ++r) {
      cur.leftNeighbourRows[r] = row[r];
      cur.leftMbAddr[r] = static_cast<int16_t>(addrA + row[4 + r]);
    }
  }
  // Bits 0..3 are above, left, above-left, above-right; above and left alone give 3.
  cur.neighbourMask = static_cast<uint8_t>(above | (left << 1) | (aboveLeft << 2) | (aboveRight << 3));
}

}  // namespace sorvel
