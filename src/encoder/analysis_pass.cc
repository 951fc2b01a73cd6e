/*
 * Runs a trial encode over a whole picture to gather the bit counts from which the picture QP is
 * chosen. AnalysePicture cuts the picture into ten slices and takes each macroblock through
 * positioning, mode decision, trial quantisation and a CABAC or CAVLC bit estimate, at a QP grid
 * entry picked from its address. With MBAFF the walk goes by macroblock pairs, and a frame or
 * field choice comes first. The bit tallies build up in one AnalysisState across the slices, while
 * position and the current macroblock record travel in the shared FrameEncoder, so the steps must
 * run in order.
 */
#include "encoder/analysis_pass.h"

#include <cstdlib>
#include <cstring>

#include "analysis/mode_decision.h"
#include "bitstream/cabac_engine.h"
#include "bitstream/cabac_estimator.h"
#include "bitstream/cavlc_estimator.h"
#include "encoder/picture_qp.h"
#include "state/frame_encoder.h"

namespace sorvel {
namespace {

constexpr int32_t FIELD_DECISION_BIAS = 48;

// Lives for one picture: the period tallies and counter run on across slices, whereas costRecord
// is cleared at every CABAC slice start. With CAVLC, periodBins stays zero.
struct AnalysisState {
  int32_t periodBits[32];
  int32_t periodBins[32];
  AnalysisCostRecord costRecord;
  int32_t period;
};

void StartAnalysisSlice(FrameEncoder* fe, AnalysisState* st, uint32_t firstMbAddr) {
  fe->mbQp = 26;
  if (fe->cabac) {
    fe->mbAddr = firstMbAddr;
    fe->lastMbQpDelta = 0;
    LoadCabacContextsQp26(fe->cabacEncoder->contexts);
    std::memset(&st->costRecord, 0, sizeof st->costRecord);
  }
}

const int32_t* Grid(const FrameEncoder* fe) { return fe->cabac ? QP_GRID_CABAC : QP_GRID_CAVLC; }

// Format 2 is 4:2:2, where chroma has full height; otherwise the row is halved, rounding down.
uint32_t ChromaRowOf(const FrameEncoder* fe, uint32_t lumaRow) {
  return fe->chromaFormatIdc == 2 ? lumaRow : lumaRow / 2;
}

// Mode decision, trial quantisation and bit estimate of the current
// macroblock, then its record is stored.
void AnalyseCurrent(FrameEncoder* fe, AnalysisState* st, uint32_t m, int32_t slice, int32_t gridIndex) {
  AnalyseMacroblock(fe, m, slice, Grid(fe)[gridIndex]);
  fe->kernelTable.trialQuantiseMacroblock(fe);
  if (fe->cabac) {
    EstimateMacroblockBitsCabac(fe, &st->costRecord, gridIndex, st->period, st->periodBits, st->periodBins);
  } else {
    EstimateMacroblockBitsCavlc(fe, gridIndex, st->period, st->periodBits);
  }
  fe->mbInfo[m] = fe->currentMb;
}

}  // namespace

void SetMbPositionFrame(FrameEncoder* fe, uint32_t mbAddr, uint32_t column, uint32_t row) {
  fe->mbAddr = mbAddr;
  fe->mbX = column;
  fe->mbPixelX = 16 * column;
  fe->mbPixelY = 16 * row;
  fe->mbChromaY = ChromaRowOf(fe, 16 * row);
  fe->currentMb.fieldMb = 0;
}

// The caller sets currentMb.fieldMb itself. For pairRow 1 the top member starts at luma row 32;
// the bottom one starts at 33 in a field pair and at 48 in a frame pair.
void SetPairMemberPosition(FrameEncoder* fe, uint32_t mbAddr, uint32_t pairColumn, uint32_t pairRow, bool field) {
  fe->mbAddr = mbAddr;
  fe->mbX = pairColumn;
  fe->mbPixelX = 16 * pairColumn;
  const uint32_t pairTop = 32 * pairRow;
  if ((mbAddr & 1) == 0) {
    fe->mbPixelY = pairTop;
    fe->mbChromaY = ChromaRowOf(fe, pairTop);
  } else if (field) {
    fe->mbPixelY = pairTop + 1;
    // The 1 is added after halving: in 4:2:0, luma row 33 would halve to 16, the top field's row,
    // instead of 17.
    fe->mbChromaY = ChromaRowOf(fe, pairTop) + 1;
  } else {
    fe->mbPixelY = pairTop + 16;
    fe->mbChromaY = ChromaRowOf(fe, pairTop + 16);
  }
}

int32_t AnalysisGridIndex(const FrameEncoder* fe, uint32_t m) {
  const bool is1080 = fe->codedHeight == 1088;
  if (fe->mbaff) {
    // Both divisors are even, so the two members of a pair get the same index: with CABAC, 74 and
    // 75 both give (2 + 37) % 9 = 3.
    return fe->cabac ? int32_t((m / 36 + m / 2) % 9) : int32_t((m / 48 + m / 2) % 12);
  }
  if (fe->cabac) {
    // The extra term shifts the cycle every 18 macroblocks: at 1088 rows, address 17 gives index 8
    // and address 18 gives 19 % 9 = 1.
    const uint32_t d = is1080 ? m / 18 : 2 * (m / 18);
    return int32_t((m + d) % 9);
  }
  const uint32_t d = is1080 ? m / 24 : 3 * (m / 24);
  return int32_t((m + d) % 12);
}

namespace {

// Per-column sums of four rows of one field half: rows 4q + k (k = 0..3) at
// `row`, added to the across-field sums (even rows into `even`, odd rows into
// `odd`) and to the within-field sums w[k]. Samples >> 4 are at most 4095
// (0..63 for 10-bit input), so every sum of four and every difference fits
// 16 bits.
struct ColumnSums {
  int16_t even[8], odd[8];
};
struct FieldSums {
  int16_t w0[8], w1[8], w2[8], w3[8];
};
// Adds to what the sums already hold, so the caller must zero them first.
inline void AddFourRows(const uint16_t* row, size_t width, ColumnSums& across, FieldSums& within) {
  const uint16_t* r1 = row + width;
  const uint16_t* r2 = r1 + width;
  const uint16_t* r3 = r2 + width;
  for (int col = 0; col < 8; ++col) {
    const int16_t v0 = int16_t(row[col] >> 4), v1 = int16_t(r1[col] >> 4);
    const int16_t v2 = int16_t(r2[col] >> 4), v3 = int16_t(r3[col] >> 4);
    across.even[col] = int16_t(across.even[col] + v0 + v2);
    across.odd[col] = int16_t(across.odd[col] + v1 + v3);
    within.w0[col] = int16_t(within.w0[col] + v0);
    within.w1[col] = int16_t(within.w1[col] + v1);
    within.w2[col] = int16_t(within.w2[col] + v2);
    within.w3[col] = int16_t(within.w3[col] + v3);
  }
}

}  // namespace

// Returns 1 for field, 0 for frame. The pair's 16x32 luma area is tested as four 8x16 blocks, and
// one block that favours field settles it.
int32_t DecidePairFieldMode(FrameEncoder* fe, uint32_t pairColumn, uint32_t topMbRow, uint32_t /*mbAddr*/) {
  const size_t width = fe->width;
  const uint16_t* base = fe->inputPicture + size_t(16 * topMbRow) * width + 16 * pairColumn;
  for (int half = 0; half < 2; ++half) {
    for (int group = 0; group < 2; ++group) {
      // Rows walked in picture order. Across the fields: even against odd
      // rows of rows 0..7 and of rows 8..15; within each field: rows
      // y % 4 == 0 against 2 and 1 against 3.
      const uint16_t* row = base + size_t(16 * half) * width + 8 * group;
      ColumnSums top = {}, bottom = {};
      FieldSums within = {};
      AddFourRows(row, width, top, within);
      AddFourRows(row + 4 * width, width, top, within);
      AddFourRows(row + 8 * width, width, bottom, within);
      AddFourRows(row + 12 * width, width, bottom, within);
      int32_t inter = 0, intra = 0;
      for (int col = 0; col < 8; ++col) {
        inter += std::abs(top.even[col] - top.odd[col]) + std::abs(bottom.even[col] - bottom.odd[col]);
        intra += std::abs(within.w0[col] - within.w2[col]) + std::abs(within.w1[col] - within.w3[col]);
      }
      // Ties stay frame. If shifted rows alternate 10 and 14, inter is 16 * 16 = 256 and intra 0,
      // so field wins; a ramp of 1 per row gives 64 against 128 and stays frame.
      if (intra + FIELD_DECISION_BIAS < inter) return 1;
    }
  }
  return 0;
}

void AnalysePicture(FrameEncoder* fe) {
  AnalysisState st;
  std::memset(&st, 0, sizeof st);
  // For 8160 macroblocks a slice is 816 and a period 408, so each slice spans two periods.
  const uint32_t sliceMbs = fe->picSizeInMbs / 10;
  const uint32_t periodMbs = fe->picSizeInMbs / 20;
  const uint32_t w = fe->widthInMbs;
  for (int32_t s = 0; s < 10; ++s) {
    const uint32_t first = uint32_t(s) * sliceMbs;
    StartAnalysisSlice(fe, &st, first);
    if (!fe->mbaff) {
      for (uint32_t m = first; m < first + sliceMbs; ++m) {
        // Incremented before use, so periods count from 1: with 8160 macroblocks they run 1 to 20,
        // within the 32 entries.
        if (m % periodMbs == 0) st.period += 1;
        SetMbPositionFrame(fe, m, m % w, m / w);
        AnalyseCurrent(fe, &st, m, s, AnalysisGridIndex(fe, m));
      }
      continue;
    }
    for (uint32_t a = first; a < first + sliceMbs; a += 2) {
      if (a % periodMbs == 0) st.period += 1;
      const uint32_t pair = a / 2, col = pair % w, pairRow = pair / w;
      const int32_t field = DecidePairFieldMode(fe, col, 2 * pairRow, a);
      const int32_t k = AnalysisGridIndex(fe, a);
      fe->currentMb.fieldMb = uint8_t(field);
      SetPairMemberPosition(fe, a, col, pairRow, field);
      AnalyseCurrent(fe, &st, a, s, k);

      // Set again because both members share currentMb, which the analysis of the first one works
      // on.
      fe->currentMb.fieldMb = uint8_t(field);
      SetPairMemberPosition(fe, a + 1, col, pairRow, field);
      AnalyseCurrent(fe, &st, a + 1, s, k);
    }
  }
  // Must follow the last slice, since it takes the tallies of the whole picture.
  ChoosePictureQp(fe, st.periodBits, st.periodBins);
}

}  // namespace sorvel
