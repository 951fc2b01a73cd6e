// Test-side CABAC decoder written from H.264 clause 9.3.3.2 (arithmetic
// decoding engine) and 9.3.1.1 (context initialisation), on the standard's
// tables of support/h264_cabac_tables.h (indexed by ctxIdx), and a reference
// parser of the macroblock layer the 4:2:0 writers produce.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "support/h264_cabac_tables.h"

namespace cabac_test {

// Decodes a CABAC bit stream bin by bin and rebuilds one macroblock at a time from it.
// ParseMacroblock walks the syntax elements in stream order and hands the coded blocks to
// ParseResidualBlock; both pull their bins from one CabacTestDecoder, whose engine state and
// adaptive contexts carry over between calls. InitContexts and StartEngine must run before the
// first bin. Reading past the end or a bad alignment bit does not stop a parse but is left in
// public flags.
struct RefContext {
  int state;
  int mps;
};

// Between bins a valid stream keeps range_ in 256..510 and offset_ below range_. The bytes are
// read in place, so the buffer must outlive the decoder.
class CabacTestDecoder {
 public:
  CabacTestDecoder(const uint8_t* data, size_t bytes, size_t startBit = 0)
      : data_(data), bytes_(bytes), bitPos_(startBit) {}

  // 9.3.1.1 for every ctxIdx of an I slice.
  void InitContexts(int sliceQp) {
    // QPs below zero, possible with more than 8 bits per sample, use the contexts of QP 0.
    const int q = sliceQp < 0 ? 0 : (sliceQp > 51 ? 51 : sliceQp);
    for (int i = 0; i < 460; ++i) {
      int pre = ((REF_INIT_MN[i][0] * q) >> 4) + REF_INIT_MN[i][1];
      pre = pre < 1 ? 1 : (pre > 126 ? 126 : pre);
      // A pre of 17 gives state 46 with MPS 0; 63 and 64 both give state 0, with opposite MPS. The
      // clip to 1..126 keeps the state at most 62.
      ctx[i] = pre <= 63 ? RefContext{63 - pre, 0} : RefContext{pre - 64, 1};
    }
  }

  // 9.3.1.2
  void StartEngine() {
    // The contexts are left alone, so that a restart after I_PCM goes on with the adapted states.
    range_ = 510;
    offset_ = ReadBits(9);
  }

  // 9.3.3.2.1
  int DecodeDecision(int ctxIdx) {
    ++bins;
    RefContext& c = ctx[ctxIdx];
    // range_ is at least 256 here, so bits 7 and 6 pick one of four columns: 300 gives column 0,
    // 510 column 3.
    const uint32_t lps = REF_RANGE_LPS[c.state][(range_ >> 6) & 3];
    range_ -= lps;
    int bin;
    if (offset_ >= range_) {
      bin = 1 - c.mps;
      offset_ -= range_;
      range_ = lps;
      // The MPS flips only when the state is already 0, so this test has to come before the state
      // is replaced.
      if (c.state == 0) c.mps = 1 - c.mps;
      c.state = REF_TRANS_LPS[c.state];
    } else {
      bin = c.mps;
      c.state = REF_TRANS_MPS[c.state];
    }
    Renormalise();
    return bin;
  }

  // 9.3.3.2.3
  int DecodeBypass() {
    ++bins;
    offset_ = (offset_ << 1) | ReadBit();
    if (offset_ >= range_) {
      offset_ -= range_;
      return 1;
    }
    return 0;
  }

  // 9.3.3.2.2.3: after a 1 the last bit read is the stop bit (or the bit
  // before the pcm alignment).
  int DecodeTerminate() {
    ++bins;
    range_ -= 2;
    // No renormalisation after a 1: it would read bits beyond the arithmetic data and shift
    // whatever follows.
    if (offset_ >= range_) return 1;
    Renormalise();
    return 0;
  }

  uint32_t ReadBits(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 1) | ReadBit();
    return v;
  }

  void AlignToByte() {
    while (bitPos_ % 8) {
      if (ReadBit() != 0) nonZeroAlignment = true;
    }
  }

  size_t BitPos() const { return bitPos_; }
  int BitAt(size_t pos) const { return (data_[pos / 8] >> (7 - pos % 8)) & 1; }

  RefContext ctx[460] = {};
  uint64_t bins = 0;
  bool overrun = false;
  bool nonZeroAlignment = false;

 private:
  uint32_t ReadBit() {
    // Past the end the position stays and zeros are returned, so a short stream shows up as
    // overrun, not as a read outside the buffer.
    if (bitPos_ >= 8 * bytes_) {
      overrun = true;
      return 0;
    }
    const uint32_t b = BitAt(bitPos_);
    ++bitPos_;
    return b;
  }

  void Renormalise() {
    // Each doubling takes one new bit: a range of 100 needs two and ends at 400.
    while (range_ < 256) {
      range_ <<= 1;
      offset_ = (offset_ << 1) | ReadBit();
    }
  }

  const uint8_t* data_;
  size_t bytes_;
  size_t bitPos_;
  uint32_t range_ = 510;
  uint32_t offset_ = 0;
};

// ---------------------------------------------------------------------------
// Reference parsing of the I-slice macroblock layer used by the 4:2:0 modes
// (H.264 7.3.5, 9.3.2, 9.3.3.1). The neighbour-derived inputs (coded flags of
// neighbouring blocks, the ctxIdxInc of the macroblock-level elements, the
// neighbouring Intra8x8 modes) are given, as the writer saw them.

enum { CAT_CHROMA_DC = 3, CAT_CHROMA_AC = 4, CAT_LUMA_8X8 = 5 };

// residual_block_cabac after its coded_block_flag; coefficients by list index.
inline std::vector<int> ParseResidualBlock(CabacTestDecoder& d, int cat, int field) {
  const int maxNum = cat == CAT_LUMA_8X8 ? 64 : (cat == CAT_CHROMA_AC ? 15 : 4);
  const int catOffsetSig = cat == CAT_LUMA_8X8 ? 0 : (cat == CAT_CHROMA_AC ? 47 : 44);
  const int catOffsetAbs = cat == CAT_CHROMA_AC ? 39 : 30;
  const int sigBase = cat == CAT_LUMA_8X8 ? (field ? 436 : 402) : (field ? 277 : 105) + catOffsetSig;
  const int lastBase = cat == CAT_LUMA_8X8 ? (field ? 451 : 417) : (field ? 338 : 166) + catOffsetSig;
  const int absBase = cat == CAT_LUMA_8X8 ? 426 : 227 + catOffsetAbs;
  std::vector<int> sig(maxNum, 0), coeff(maxNum, 0);
  int numCoeff = maxNum;
  for (int i = 0; i < numCoeff - 1; ++i) {
    int incSig, incLast;
    if (cat == CAT_LUMA_8X8) {
      incSig = field ? REF_SIG_FIELD_8X8[i] : REF_SIG_FRAME_8X8[i];
      incLast = REF_LAST_8X8[i];
    } else if (cat == CAT_CHROMA_DC) {
      incSig = incLast = std::min(i, 2);  // NumC8x8 = 1 in 4:2:0
    } else {
      incSig = incLast = i;
    }
    sig[i] = d.DecodeDecision(sigBase + incSig);
    if (sig[i] && d.DecodeDecision(lastBase + incLast)) numCoeff = i + 1;
  }
  // If no last flag was 1, the final position must be nonzero and has no bin of its own; otherwise
  // this entry is already 1.
  sig[numCoeff - 1] = 1;
  int numEq1 = 0, numGt1 = 0;
  // Levels come from the highest position down, and the ones and larger levels counted so far
  // choose the contexts.
  for (int i = numCoeff - 1; i >= 0; --i) {
    if (!sig[i]) continue;
    int prefix = 0;
    if (d.DecodeDecision(absBase + (numGt1 ? 0 : std::min(4, 1 + numEq1)))) {
      prefix = 1;
      const int inc = 5 + std::min(4 - (cat == CAT_CHROMA_DC ? 1 : 0), numGt1);
      while (prefix < 14 && d.DecodeDecision(absBase + inc)) ++prefix;
    }
    int absMinus1 = prefix;
    if (prefix == 14) {  // UEG0 suffix
      // Suffix bins 1, 0, 1 add 1 and then 1 to the 14, so the magnitude is 17.
      int k = 0;
      while (d.DecodeBypass()) absMinus1 += 1 << k++;
      while (k-- > 0) absMinus1 += d.DecodeBypass() << k;
    }
    const int a = absMinus1 + 1;
    if (a == 1) ++numEq1;
    else ++numGt1;
    coeff[i] = d.DecodeBypass() ? -a : a;
  }
  return coeff;
}

// What a macroblock writer was given for one macroblock.
struct MbInput {
  uint8_t grid[80];
  int8_t modeGrid[3][3];
  uint32_t incMbType, incCbp0, incCbp1, incChroma, incField, incTransform;
  int pairTop, field, chromaMode, qpDelta;
  int16_t luma[4][64], ac[8][16], dc[8];
  uint16_t samples[384];
};

struct ParsedMb {
  int fieldFlag = -1;
  bool pcm = false;
  int transformFlag = 0;
  int modes[4] = {};
  int chromaMode = 0;
  int cbp = 0;
  int qpDelta = 0;
  int coded[14] = {};  // coeffContext layout
  std::vector<int> luma[4], dc[2], ac[8];
  uint16_t samples[384] = {};
};

// k 0..3 are Cb and 4..7 Cr, in a grid eight cells wide: k = 6 gives 32 + 0 + 8 + 4 = 44.
inline int ChromaAcCell(int k) { return 32 + (k & 1) + 8 * ((k >> 1) & 1) + 4 * (k >> 2); }

inline ParsedMb ParseMacroblock(CabacTestDecoder& d, const MbInput& in, bool previousQpDeltaNonZero) {
  ParsedMb mb;
  uint8_t grid[80];
  std::memcpy(grid, in.grid, 80);
  if (in.pairTop) mb.fieldFlag = d.DecodeDecision(70 + static_cast<int>(in.incField));
  if (d.DecodeDecision(3 + static_cast<int>(in.incMbType))) {
    mb.pcm = d.DecodeTerminate() == 1;
    d.AlignToByte();
    for (int i = 0; i < 384; ++i) mb.samples[i] = static_cast<uint16_t>(d.ReadBits(10));
    // Raw samples interrupt the arithmetic data, so the engine reads a fresh 9-bit offset for what
    // follows.
    d.StartEngine();
    return mb;
  }
  mb.transformFlag = d.DecodeDecision(399 + static_cast<int>(in.incTransform));
  for (int b = 0; b < 4; ++b) {
    const int r = 1 + b / 2, c = 1 + b % 2;
    const int left = in.modeGrid[r][c - 1], upper = in.modeGrid[r - 1][c];
    // Own neighbours inside the macroblock are its decoded modes.
    const int l = c - 1 >= 1 ? mb.modes[b - 1] : left;
    const int u = r - 1 >= 1 ? mb.modes[b - 2] : upper;
    const int predicted = (l < 0 || u < 0) ? 2 : std::min(l, u);
    if (d.DecodeDecision(68)) {
      mb.modes[b] = predicted;
    } else {
      int rem = d.DecodeDecision(69);  // least significant bit first
      rem |= d.DecodeDecision(69) << 1;
      rem |= d.DecodeDecision(69) << 2;
      // The predicted mode is never sent this way, so values from it upwards move by one: with
      // predicted 2, rem 1 is mode 1 and rem 2 is mode 3.
      mb.modes[b] = rem < predicted ? rem : rem + 1;
    }
  }
  if (d.DecodeDecision(64 + static_cast<int>(in.incChroma))) {
    mb.chromaMode = 1;
    if (d.DecodeDecision(67)) mb.chromaMode = d.DecodeDecision(67) ? 3 : 2;
  }
  const int lumaOwn[4] = {8, 9, 16, 17};
  for (int b = 0; b < 4; ++b) {
    const int left = grid[lumaOwn[b] - 1], upper = grid[lumaOwn[b] - 8];
    // The increment rises for a neighbour whose bit is 0, so an unavailable one has to be nonzero
    // in the grid.
    const int bit = d.DecodeDecision(73 + (left == 0) + 2 * (upper == 0));
    grid[lumaOwn[b]] = static_cast<uint8_t>(bit);
    mb.cbp |= bit << b;
  }
  if (d.DecodeDecision(77 + static_cast<int>(in.incCbp0))) {
    mb.cbp |= (d.DecodeDecision(81 + static_cast<int>(in.incCbp1)) ? 2 : 1) << 4;
  }
  if (mb.cbp) {
    int m = 0;
    if (d.DecodeDecision(60 + (previousQpDeltaNonZero ? 1 : 0))) {
      m = 1;
      if (d.DecodeDecision(62)) {
        m = 2;
        while (d.DecodeDecision(63)) ++m;
      }
    }
    // m of 1, 2, 3, 4 maps to 1, -1, 2, -2.
    mb.qpDelta = (m & 1) ? (m + 1) / 2 : -(m / 2);
  }
  const int field = in.field;
  for (int b = 0; b < 4; ++b) {
    mb.coded[b] = (mb.cbp >> b) & 1;
    if (mb.coded[b]) mb.luma[b] = ParseResidualBlock(d, CAT_LUMA_8X8, field);
  }
  const int chroma = mb.cbp >> 4;
  const int dcOwn[2] = {19, 21};
  for (int c = 0; c < 2 && chroma >= 1; ++c) {
    // The cells are added as numbers, so they must hold 0 or 1, which gives an increment of 0..3.
    const int flag = d.DecodeDecision(85 + 12 + grid[dcOwn[c] - 1] + 2 * grid[dcOwn[c] - 8]);
    grid[dcOwn[c]] = static_cast<uint8_t>(flag);
    mb.coded[12 + c] = flag;
    if (flag) mb.dc[c] = ParseResidualBlock(d, CAT_CHROMA_DC, field);
  }
  for (int k = 0; k < 8 && chroma == 2; ++k) {
    const int cell = ChromaAcCell(k);
    const int flag = d.DecodeDecision(85 + 16 + grid[cell - 1] + 2 * grid[cell - 8]);
    grid[cell] = static_cast<uint8_t>(flag);
    mb.coded[4 + k] = flag;
    if (flag) mb.ac[k] = ParseResidualBlock(d, CAT_CHROMA_AC, field);
  }
  return mb;
}

}  // namespace cabac_test
