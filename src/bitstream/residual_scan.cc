/*
 * Turns a macroblock's quantised levels into coding-order records in portable scalar code. The
 * exported functions are thin wrappers over three shared bodies: ScanLuma builds 64-entry
 * level/run lists, while PrepareLuma and PrepareChroma422 pass each block to FillCavlcRecord with
 * a scan pointer, stride and length. The encode and analysis variants of the CAVLC records differ
 * only in capping trailing ones. No state is kept between calls.
 */
#include "bitstream/residual_scan.h"

namespace sorvel {

namespace {

bool UsesFieldScan(const FrameEncoder* fe) { return fe->mbaff && fe->currentMb.fieldMb; }

bool AnyNonzero(const int16_t* levels, int n) {
  int32_t acc = 0;
  for (int i = 0; i < n; ++i) acc |= levels[i];
  return acc != 0;
}

// Fills levels, runs and the four summary words (total_zeros, trailing ones,
// total_coeff, last index from kTotalZeros on) of one CAVLC record from the n
// coefficients levels[positions[k * stride]], k = 0..n-1 (n <= 16). Returns
// total_coeff.
template <int kTotalZeros, int kRuns>
int32_t FillCavlcRecord(uint16_t* record, const int16_t* levels, const uint8_t* positions, int stride,
                        int n, bool capTrailingOnes) {
  int32_t count = 0, run = 0, totalZeros = 0, trailingOnes = 0;
  // For levels 0, 3, 0, -1, 0, 0 this stores levels 3, -1 with runs 1, 1, giving total_zeros 2 and
  // trailing ones 1.
  for (int k = 0; k < n; ++k) {
    const int16_t v = levels[positions[k * stride]];
    if (v == 0) {
      ++run;
      continue;
    }
    record[count] = uint16_t(v);
    record[kRuns + count] = uint16_t(run);
    // A run is added only once a level ends it, so zeros after the last level never count.
    totalZeros += run;
    run = 0;
    // A larger level restarts the count, leaving only the ones at the end of the scan: 1, 5, -1, 1
    // gives 2. Zeros in between do not break the streak.
    trailingOnes = (v == 1 || v == -1) ? trailingOnes + 1 : 0;
    ++count;
  }
  if (capTrailingOnes && trailingOnes > 3) trailingOnes = 3;
  record[kTotalZeros] = uint16_t(count ? totalZeros : 0);
  record[kTotalZeros + 1] = uint16_t(trailingOnes);
  record[kTotalZeros + 2] = uint16_t(count);
  // Also 0 for an empty record, so only total_coeff tells it from a single level.
  record[kTotalZeros + 3] = uint16_t(count ? count - 1 : 0);
  return count;
}

int32_t ScanLuma(FrameEncoder* fe, LevelRunList out[4]) {
  const uint8_t* scan = UsesFieldScan(fe) ? ZIGZAG_8X8_FIELD : ZIGZAG_8X8_FRAME;
  int32_t mask = 0;
  for (int b = 0; b < 4; ++b) {
    const int16_t* levels = fe->lumaLevels[b];
    int16_t* list = out[b];
    if (!AnyNonzero(levels, 64)) {
      list[LEVEL_RUN_COUNT] = -1;
      continue;
    }
    int32_t count = 0, run = 0;
    for (int k = 0; k < 64; ++k) {
      const int16_t v = levels[scan[k]];
      if (v == 0) {
        ++run;
        continue;
      }
      list[count] = v;
      list[LEVEL_RUN_RUNS + count] = int16_t(run);
      run = 0;
      ++count;
    }
    // With 64 levels this word already holds the last run, which is then 0. A negative value
    // therefore marks a stored count: 3 levels give -4.
    if (count < 64) list[LEVEL_RUN_COUNT] = int16_t(~count);
    mask |= 1 << b;
  }
  return mask;
}

int32_t PrepareLuma(FrameEncoder* fe, CavlcBlockInfo out[16], bool analysis) {
  const uint8_t* scan = UsesFieldScan(fe) ? ZIGZAG_8X8_FIELD : ZIGZAG_8X8_FRAME;
  int32_t mask = 0;
  for (int b = 0; b < 4; ++b) {
    const int16_t* levels = fe->lumaLevels[b];
    if (!AnyNonzero(levels, 64)) continue;
    for (int i = 0; i < 4; ++i) {
      // Part 1 takes scan positions 1, 5, 9 and so on to 61. A part without levels still gets a
      // record with total_coeff 0 if its 8x8 block has any.
      FillCavlcRecord<CAVLC_BLOCK_TOTAL_ZEROS, CAVLC_BLOCK_RUNS>(out[4 * b + i], levels, scan + i, 4, 16,
                                                                  analysis);
    }
    mask |= 1 << b;
  }
  return mask;
}

int32_t PrepareChroma422(FrameEncoder* fe, CavlcBlockInfo ac[16], CavlcChromaDcInfo dc[2], bool analysis) {
  int32_t result = 0;
  for (int c = 0; c < 2; ++c) {
    if (FillCavlcRecord<CAVLC_DC_TOTAL_ZEROS, CAVLC_DC_RUNS>(dc[c], fe->chromaDcLevels + 8 * c,
                                                             CHROMA_DC_SCAN_422, 1, 8, analysis)) {
      result = 1;
    }
  }
  const uint8_t* scan = UsesFieldScan(fe) ? ZIGZAG_4X4_FIELD : ZIGZAG_4X4_FRAME;
  for (int k = 0; k < 16; ++k) {
    const int16_t* levels = fe->chromaAcLevels[k];
    // Coefficient 0 is the DC position, coded in the DC block.
    if ((levels[1] | levels[2] | levels[3] | levels[4] | levels[5] | levels[6] | levels[7] | levels[8] |
         levels[9] | levels[10] | levels[11] | levels[12] | levels[13] | levels[14] | levels[15]) == 0) {
      // The other words keep their old contents, so total_coeff must be checked before they are
      // used.
      ac[k][CAVLC_BLOCK_TOTAL_COEFF] = 0;
      ac[k][CAVLC_BLOCK_TRAILING_ONES] = 0;
      continue;
    }
    FillCavlcRecord<CAVLC_BLOCK_TOTAL_ZEROS, CAVLC_BLOCK_RUNS>(ac[k], levels, scan + 1, 1, 15, analysis);
    // Replaces a 1 from the DC loop, which has to run first.
    result = 2;
  }
  return result;
}

}  // namespace

int32_t ScanLumaLevels8x8(FrameEncoder* fe, LevelRunList out[4]) { return ScanLuma(fe, out); }
int32_t ScanLumaLevels8x8Analysis(FrameEncoder* fe, LevelRunList out[4]) { return ScanLuma(fe, out); }

int32_t PrepareCavlcLuma8x8(FrameEncoder* fe, CavlcBlockInfo out[16]) { return PrepareLuma(fe, out, false); }
int32_t PrepareCavlcLuma8x8Analysis(FrameEncoder* fe, CavlcBlockInfo out[16]) {
  return PrepareLuma(fe, out, true);
}

int32_t PrepareCavlcChroma422(FrameEncoder* fe, CavlcBlockInfo ac[16], CavlcChromaDcInfo dc[2]) {
  return PrepareChroma422(fe, ac, dc, false);
}
int32_t PrepareCavlcChroma422Analysis(FrameEncoder* fe, CavlcBlockInfo ac[16], CavlcChromaDcInfo dc[2]) {
  return PrepareChroma422(fe, ac, dc, true);
}

}  // namespace sorvel
