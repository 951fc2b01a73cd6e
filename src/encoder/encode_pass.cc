/*
 * Codes the whole picture once as ten equal slices and reports whether they fit. Each macroblock
 * is copied from mbInfo to currentMb, positioned, prepared, given its neighbours, encoded, written
 * as CABAC or CAVLC, and stored back; MBAFF pictures do this for the top and then the bottom of
 * each pair. Every twentieth of the picture UpdateSliceQp compares the bits and bins spent with
 * the budgets and may raise the QP for what follows. The loads must come before encoding and the
 * saves after it, since the next macroblocks read those lines.
 */
#include "encoder/encode_pass.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "bitstream/cabac_macroblock.h"
#include "bitstream/cavlc_macroblock.h"
#include "bitstream/slice_layer.h"
#include "coding/prepare_macroblock.h"
#include "encoder/analysis_pass.h"
#include "encoder/neighbour_lines.h"
#include "state/frame_encoder.h"

namespace sorvel {
namespace {

void CaptureReconstruction(FrameEncoder* fe);

void WriteCurrentMacroblock(FrameEncoder* fe, int32_t endPrevious, uint32_t stats[2], int32_t firstInSlice) {
  if (fe->cabac) {
    WriteMacroblockCabac(fe, endPrevious, stats, firstInSlice);
  } else {
    WriteMacroblockCavlc(fe, stats, firstInSlice);
  }
  if (fe->reconCapture) CaptureReconstruction(fe);
}

// Truncates toward zero, saturating to the int32 range (NaN gives 0).
int32_t SaturatingTrunc(double v) {
  // Only NaN differs from itself. The range checks come before the cast because converting an
  // out-of-range double to int32 is undefined in C++.
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return int32_t(-2147483647 - 1);
  return int32_t(v);
}

int32_t SaturatingAdd(int32_t a, int32_t b) {
  const int64_t s = int64_t(a) + b;
  return int32_t(std::min<int64_t>(std::max<int64_t>(s, INT32_MIN), INT32_MAX));
}

// Copies the current macroblock's reconstruction into the test seam's picture;
// field macroblocks cover every second row.
void CaptureReconstruction(FrameEncoder* fe) {
  uint16_t* pic = fe->reconCapture;
  const uint32_t w = fe->width, h = fe->codedHeight;
  const uint32_t step = fe->currentMb.fieldMb ? 2 : 1;
  const uint16_t* recon = LumaReconOrigin(fe);
  for (uint32_t y = 0; y < 16; ++y) {
    std::memcpy(pic + size_t(fe->mbPixelY + step * y) * w + fe->mbPixelX, recon + y * LUMA_RECON_STRIDE,
                16 * sizeof(uint16_t));
  }
  const uint32_t n = fe->chromaFormatIdc == 2 ? 16 : 8;
  const uint32_t ch = fe->chromaFormatIdc == 2 ? h : h / 2;
  for (uint32_t comp = 0; comp < 2; ++comp) {
    // Planes lie one after another, counted in samples. For 1920x1088 4:2:0, the first chroma
    // plane starts at 2088960 and the second 960 x 544 samples later, at 2611200.
    uint16_t* plane = pic + size_t(w) * h + size_t(comp) * (w / 2) * ch;
    for (uint32_t r = 0; r < n; ++r) {
      std::memcpy(plane + size_t(fe->mbChromaY + step * r) * (w / 2) + fe->mbPixelX / 2,
                  fe->chromaPred + (comp * n + r) * 8, 8 * sizeof(uint16_t));
    }
  }
}

}  // namespace

// Runs at the end of period p, 1 to 20, two to a slice. A QP worked out after an odd period waits
// in nextSliceQp and takes effect at the next call, which is the end of that slice. Period 18 also
// computes one, so the last slice can change QP halfway, after period 19.
void UpdateSliceQp(FrameEncoder* fe, int32_t p, int32_t q0, const uint32_t stats[2]) {
  const int32_t old = fe->sliceQp;
  // After period 1 nextSliceQp still holds a value from an earlier attempt or picture, so it must
  // not be used yet.
  if (p != 1) fe->sliceQp = fe->nextSliceQp;
  const int32_t cur = fe->sliceQp;
  if (p % 2 == 0 && p != 18) {
    fe->nextSliceQp = cur;
    return;
  }
  if (fe->mbAddr == fe->picSizeInMbs - 1) return;

  const int32_t bits = int32_t(stats[ENCODE_STATS_BITS]);
  const int32_t target = fe->periodBitTargets[p - 1];
  const double used = 100.0 * double(bits) / double(fe->targetBits);
  int32_t step = 0;
  if (fe->cabac) {
    const int64_t bins = int64_t(stats[ENCODE_STATS_BINS]);
    const int64_t budget = fe->periodBinBudgets[p - 1];
    if (bins > budget) {
      // Formed in 64 bits: 100 x (N - b) overflows int32 on large pictures.
      const int64_t o = 100 * (bins - budget);
      // Gives 1 to 4 QP steps by how far the bins exceed the budget. With a budget of 1000 and
      // 1500 bins, o is 50000, above 20000 and 40000 but not 80000, so step is 3.
      step = 1 + (o > 20 * budget) + (o > 40 * budget) + (o > 80 * budget);
    }
  }
  // Wide: a counter of 2^31 or more reads as a negative count, and the
  // difference would overflow int32.
  const int64_t excess = int64_t(bits) - target;
  const double over = double(excess) / double(target);

  int32_t q = old;
  if (used >= 100.0) {
    // One QP above the picture QP for each full 5 percent over target: 12 percent over gives 2.4,
    // cut to 2.
    q = SaturatingAdd(SaturatingTrunc(over / 0.05), q0);
  } else if (used >= 10.0) {
    if (fe->pictureQpAtMax == 1) {
      if (over > 0) q = SaturatingAdd(SaturatingTrunc(over / 0.05), q0);
    } else if (excess > 0) {
      // The smaller the share of targetBits still left, the larger the step; 0.5 rounds to
      // nearest. With used 50, bits 1000000, excess 50000 and rateSlope 10, v is 1 + 0.5, so q is
      // q0 + 1.
      const double v = 100.0 * double(excess) / (fe->rateSlope * ((100.0 - used) / 100.0) * double(bits)) + 0.5;
      q = SaturatingAdd(SaturatingTrunc(v), q0);
    }
  }
  if (fe->cabac && step >= 1) q = std::max(q, cur + step);
  q = std::min(q, cur + 6);
  // Within one attempt the QP never falls, and it rises by at most 6 at a time: from 30, a wish
  // for 40 gives 36 and a wish for 25 gives 30.
  q = std::max(q, cur);
  q = std::min(q, 51);
  fe->nextSliceQp = q;
}

int32_t EncodePictureAtQp(FrameEncoder* fe, uint8_t* accessUnit) {
  uint32_t stats[2] = {0, 0};
  fe->sliceBytesTotal = 0;
  fe->mbAddr = 0;
  // Drops the rises made in a failed attempt, so each pass starts from its own picture QP.
  fe->sliceQp = fe->pictureQp;
  if (fe->cabacEncoder) fe->cabacEncoder->binsCoded = 0;
  const int32_t q0 = fe->pictureQp;
  // At 1920x1088 there are 8160 macroblocks: 816 to a slice and 408 to a period, so a period never
  // crosses a slice border.
  const uint32_t sliceMbs = fe->picSizeInMbs / 10;
  const uint32_t periodMbs = fe->picSizeInMbs / 20;
  const uint32_t w = fe->widthInMbs;
  int32_t period = 0;

  for (int32_t s = 0; s < 10; ++s) {
    const uint32_t first = uint32_t(s) * sliceMbs;
    const uint32_t end = first + sliceMbs;
    StartSlice(fe, int32_t(first));
    if (!fe->mbaff) {
      for (uint32_t m = first; m < end; ++m) {
        if (m % periodMbs == 0) period += 1;
        const uint32_t col = m % w, row = m / w;
        const int32_t firstInSlice = m == first;
        fe->currentMb = fe->mbInfo[m];
        SetMbPositionFrame(fe, m, col, row);
        PrepareMacroblock(fe, m, s, firstInSlice);
        LoadNeighboursFrame(fe);
        fe->kernelTable.encodeMacroblock(fe);
        WriteCurrentMacroblock(fe, !firstInSlice, stats, firstInSlice);
        SaveNeighboursFrame(fe);
        fe->mbInfo[m] = fe->currentMb;
        if ((m + 1) % periodMbs == 0) UpdateSliceQp(fe, period, q0, stats);
      }
    } else {
      for (uint32_t a = first; a < end; a += 2) {
        if (a % periodMbs == 0) period += 1;
        // Both macroblocks of a pair have consecutive addresses, so the column comes from the pair
        // number: address 242 at 120 macroblocks wide is pair 121, column 1 of pair row 1.
        const uint32_t pair = a / 2, col = pair % w, pairRow = pair / w;
        const int32_t firstInSlice = a == first;
        const bool field = fe->mbInfo[a].fieldMb != 0;

        fe->currentMb = fe->mbInfo[a];
        SetPairMemberPosition(fe, a, col, pairRow, field);
        PrepareMacroblock(fe, a, s, firstInSlice);
        if (field) {
          LoadNeighboursFieldPairTop(fe);
        } else {
          LoadNeighboursFramePairTop(fe);
        }
        fe->kernelTable.encodeMacroblock(fe);
        WriteCurrentMacroblock(fe, !firstInSlice, stats, firstInSlice);
        if (field) {
          SaveNeighboursFieldPairTop(fe);
        } else {
          SaveLeftNeighbours(fe);
        }
        fe->mbInfo[a] = fe->currentMb;

        fe->currentMb = fe->mbInfo[a + 1];
        SetPairMemberPosition(fe, a + 1, col, pairRow, field);
        PrepareMacroblock(fe, a + 1, s, 0);
        if (field) {
          LoadNeighboursFieldPairBottom(fe);
        } else {
          LoadNeighboursFramePairBottom(fe);
        }
        fe->kernelTable.encodeMacroblock(fe);
        WriteCurrentMacroblock(fe, 0, stats, 0);
        if (field) {
          SaveNeighboursFieldPair(fe);
        } else {
          SaveNeighboursFramePair(fe);
        }
        fe->mbInfo[a + 1] = fe->currentMb;
        if ((a + 2) % periodMbs == 0) UpdateSliceQp(fe, period, q0, stats);
      }
    }
    if (FinishSlice(fe, accessUnit, s, stats[ENCODE_STATS_BINS]) != 0) return 1;
  }
  // Zero fill up to auSize gives every access unit of a mode the same length, and clears bytes a
  // longer failed attempt may have left.
  std::memset(accessUnit + fe->outPos, 0, fe->auSize - fe->outPos);
  fe->lastPassBins = stats[ENCODE_STATS_BINS];
  return 0;
}

}  // namespace sorvel
