// Test-side CABAC decoder written from H.264 clause 9.3.3.2 (arithmetic
// decoding engine) and 9.3.1.1 (context initialisation), with its own copies
// of the standard's tables, indexed by ctxIdx, and a reference parser of the
// macroblock layer the 4:2:0 writers produce.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace cabac_test {

// H.264 Table 9-44 rangeTabLPS.
const uint8_t REF_RANGE_LPS[64][4] = {
    {128, 176, 208, 240}, {128, 167, 197, 227}, {128, 158, 187, 216}, {123, 150, 178, 205},
    {116, 142, 169, 195}, {111, 135, 160, 185}, {105, 128, 152, 175}, {100, 122, 144, 166},
    {95, 116, 137, 158}, {90, 110, 130, 150}, {85, 104, 123, 142}, {81, 99, 117, 135},
    {77, 94, 111, 128}, {73, 89, 105, 122}, {69, 85, 100, 116}, {66, 80, 95, 110},
    {62, 76, 90, 104}, {59, 72, 86, 99}, {56, 69, 81, 94}, {53, 65, 77, 89},
    {51, 62, 73, 85}, {48, 59, 69, 80}, {46, 56, 66, 76}, {43, 53, 63, 72},
    {41, 50, 59, 69}, {39, 48, 56, 65}, {37, 45, 54, 62}, {35, 43, 51, 59},
    {33, 41, 48, 56}, {32, 39, 46, 53}, {30, 37, 43, 50}, {29, 35, 41, 48},
    {27, 33, 39, 45}, {26, 31, 37, 43}, {24, 30, 35, 41}, {23, 28, 33, 39},
    {22, 27, 32, 37}, {21, 26, 30, 35}, {20, 24, 29, 33}, {19, 23, 27, 31},
    {18, 22, 26, 30}, {17, 21, 25, 28}, {16, 20, 23, 27}, {15, 19, 22, 25},
    {14, 18, 21, 24}, {14, 17, 20, 23}, {13, 16, 19, 22}, {12, 15, 18, 21},
    {12, 14, 17, 20}, {11, 14, 16, 19}, {11, 13, 15, 18}, {10, 12, 15, 17},
    {10, 12, 14, 16}, {9, 11, 13, 15}, {9, 11, 12, 14}, {8, 10, 12, 14},
    {8, 9, 11, 13}, {7, 9, 11, 12}, {7, 9, 10, 12}, {7, 8, 10, 11},
    {6, 8, 9, 11}, {6, 7, 9, 10}, {6, 7, 8, 9}, {2, 2, 2, 2},
};
// H.264 Table 9-45.
const uint8_t REF_TRANS_LPS[64] = {
    0, 0, 1, 2, 2, 4, 4, 5, 6, 7, 8, 9, 9, 11, 11, 12,
    13, 13, 15, 15, 16, 16, 18, 18, 19, 19, 21, 21, 22, 22, 23, 24,
    24, 25, 26, 26, 27, 27, 28, 29, 29, 30, 30, 30, 31, 32, 32, 33,
    33, 33, 34, 34, 35, 35, 35, 36, 36, 36, 37, 37, 37, 38, 38, 63,
};
// State 62 maps to itself, so a run of most probable symbols saturates there. State 63 also maps
// to itself here and in the LPS table, and InitContexts yields only 0..62, so adaptation does not
// enter 63.
const uint8_t REF_TRANS_MPS[64] = {
    1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
    17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32,
    33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48,
    49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 62, 63,
};
// I-slice (m, n) by ctxIdx 0..459 (H.264 Tables 9-12 to 9-33; (0, 0) where none).
const int8_t REF_INIT_MN[460][2] = {
    {20, -15}, {2, 54}, {3, 74}, {20, -15}, {2, 54}, {3, 74}, {-28, 127}, {-23, 104}, {-6, 53}, {-1, 54},
    {7, 51}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0},
    {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0},
    {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0},
    {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0},
    {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0},
    {0, 41}, {0, 63}, {0, 63}, {0, 63}, {-9, 83}, {4, 86}, {0, 97}, {-7, 72}, {13, 41}, {3, 62},
    {0, 11}, {1, 55}, {0, 69}, {-17, 127}, {-13, 102}, {0, 82}, {-7, 74}, {-21, 107}, {-27, 127}, {-31, 127},
    {-24, 127}, {-18, 95}, {-27, 127}, {-21, 114}, {-30, 127}, {-17, 123}, {-12, 115}, {-16, 122}, {-11, 115}, {-12, 63},
    {-2, 68}, {-15, 84}, {-13, 104}, {-3, 70}, {-8, 93}, {-10, 90}, {-30, 127}, {-1, 74}, {-6, 97}, {-7, 91},
    {-20, 127}, {-4, 56}, {-5, 82}, {-7, 76}, {-22, 125}, {-7, 93}, {-11, 87}, {-3, 77}, {-5, 71}, {-4, 63},
    {-4, 68}, {-12, 84}, {-7, 62}, {-7, 65}, {8, 61}, {5, 56}, {-2, 66}, {1, 64}, {0, 61}, {-2, 78},
    {1, 50}, {7, 52}, {10, 35}, {0, 44}, {11, 38}, {1, 45}, {0, 46}, {5, 44}, {31, 17}, {1, 51},
    {7, 50}, {28, 19}, {16, 33}, {14, 62}, {-13, 108}, {-15, 100}, {-13, 101}, {-13, 91}, {-12, 94}, {-10, 88},
    {-16, 84}, {-10, 86}, {-7, 83}, {-13, 87}, {-19, 94}, {1, 70}, {0, 72}, {-5, 74}, {18, 59}, {-8, 102},
    {-15, 100}, {0, 95}, {-4, 75}, {2, 72}, {-11, 75}, {-3, 71}, {15, 46}, {-13, 69}, {0, 62}, {0, 65},
    {21, 37}, {-15, 72}, {9, 57}, {16, 54}, {0, 62}, {12, 72}, {24, 0}, {15, 9}, {8, 25}, {13, 18},
    {15, 9}, {13, 19}, {10, 37}, {12, 18}, {6, 29}, {20, 33}, {15, 30}, {4, 45}, {1, 58}, {0, 62},
    {7, 61}, {12, 38}, {11, 45}, {15, 39}, {11, 42}, {13, 44}, {16, 45}, {12, 41}, {10, 49}, {30, 34},
    {18, 42}, {10, 55}, {17, 51}, {17, 46}, {0, 89}, {26, -19}, {22, -17}, {26, -17}, {30, -25}, {28, -20},
    {33, -23}, {37, -27}, {33, -23}, {40, -28}, {38, -17}, {33, -11}, {40, -15}, {41, -6}, {38, 1}, {41, 17},
    {30, -6}, {27, 3}, {26, 22}, {37, -16}, {35, -4}, {38, -8}, {38, -3}, {37, 3}, {38, 5}, {42, 0},
    {35, 16}, {39, 22}, {14, 48}, {27, 37}, {21, 60}, {12, 68}, {2, 97}, {-3, 71}, {-6, 42}, {-5, 50},
    {-3, 54}, {-2, 62}, {0, 58}, {1, 63}, {-2, 72}, {-1, 74}, {-9, 91}, {-5, 67}, {-5, 27}, {-3, 39},
    {-2, 44}, {0, 46}, {-16, 64}, {-8, 68}, {-10, 78}, {-6, 77}, {-10, 86}, {-12, 92}, {-15, 55}, {-10, 60},
    {-6, 62}, {-4, 65}, {-12, 73}, {-8, 76}, {-7, 80}, {-9, 88}, {-17, 110}, {-11, 97}, {-20, 84}, {-11, 79},
    {-6, 73}, {-4, 74}, {-13, 86}, {-13, 96}, {-11, 97}, {-19, 117}, {-8, 78}, {-5, 33}, {-4, 48}, {-2, 53},
    {-3, 62}, {-13, 71}, {-10, 79}, {-12, 86}, {-13, 90}, {-14, 97}, {0, 0}, {-6, 93}, {-6, 84}, {-8, 79},
    {0, 66}, {-1, 71}, {0, 62}, {-2, 60}, {-2, 59}, {-5, 75}, {-3, 62}, {-4, 58}, {-9, 66}, {-1, 79},
    {0, 71}, {3, 68}, {10, 44}, {-7, 62}, {15, 36}, {14, 40}, {16, 27}, {12, 29}, {1, 44}, {20, 36},
    {18, 32}, {5, 42}, {1, 48}, {10, 62}, {17, 46}, {9, 64}, {-12, 104}, {-11, 97}, {-16, 96}, {-7, 88},
    {-8, 85}, {-7, 85}, {-9, 85}, {-13, 88}, {4, 66}, {-3, 77}, {-3, 76}, {-6, 76}, {10, 58}, {-1, 76},
    {-1, 83}, {-7, 99}, {-14, 95}, {2, 95}, {0, 76}, {-5, 74}, {0, 70}, {-11, 75}, {1, 68}, {0, 65},
    {-14, 73}, {3, 62}, {4, 62}, {-1, 68}, {-13, 75}, {11, 55}, {5, 64}, {12, 70}, {15, 6}, {6, 19},
    {7, 16}, {12, 14}, {18, 13}, {13, 11}, {13, 15}, {15, 16}, {12, 23}, {13, 23}, {15, 20}, {14, 26},
    {14, 44}, {17, 40}, {17, 47}, {24, 17}, {21, 21}, {25, 22}, {31, 27}, {22, 29}, {19, 35}, {14, 50},
    {10, 57}, {7, 63}, {-2, 77}, {-4, 82}, {-3, 94}, {9, 69}, {-12, 109}, {36, -35}, {36, -34}, {32, -26},
    {37, -30}, {44, -32}, {34, -18}, {34, -15}, {40, -15}, {33, -7}, {35, -5}, {33, 0}, {38, 2}, {33, 13},
    {23, 35}, {13, 58}, {29, -3}, {26, 0}, {22, 30}, {31, -7}, {35, -15}, {34, -3}, {34, 3}, {36, -1},
    {34, 5}, {32, 11}, {35, 5}, {34, 12}, {39, 11}, {30, 29}, {34, 26}, {29, 39}, {19, 66}, {31, 21},
    {31, 31}, {25, 50}, {-17, 120}, {-20, 112}, {-18, 114}, {-11, 85}, {-15, 92}, {-14, 89}, {-26, 71}, {-15, 81},
    {-14, 80}, {0, 68}, {-14, 70}, {-24, 56}, {-23, 68}, {-24, 50}, {-11, 74}, {23, -13}, {26, -13}, {40, -15},
    {49, -14}, {44, 3}, {45, 6}, {44, 34}, {33, 54}, {19, 82}, {-3, 75}, {-1, 23}, {1, 34}, {1, 43},
    {0, 54}, {-2, 55}, {0, 61}, {1, 64}, {0, 68}, {-9, 92}, {-14, 106}, {-13, 97}, {-15, 90}, {-12, 90},
    {-18, 88}, {-10, 73}, {-9, 79}, {-14, 86}, {-10, 73}, {-10, 70}, {-10, 69}, {-5, 66}, {-9, 64}, {-5, 58},
    {2, 59}, {21, -10}, {24, -11}, {28, -8}, {28, -1}, {29, 3}, {29, 9}, {35, 20}, {29, 36}, {14, 67},
};
// H.264 Table 9-43 by levelListIdx 0..62.
const uint8_t REF_SIG_FRAME_8X8[63] = {
    0, 1, 2, 3, 4, 5, 5, 4, 4, 3, 3, 4, 4, 4, 5, 5,
    4, 4, 4, 4, 3, 3, 6, 7, 7, 7, 8, 9, 10, 9, 8, 7,
    7, 6, 11, 12, 13, 11, 6, 7, 8, 9, 14, 10, 9, 8, 6, 11,
    12, 13, 11, 6, 9, 14, 10, 9, 11, 12, 13, 11, 14, 10, 12,
};
// Increments run from 0 to 14 as in the frame table, which fills contexts 436 to 450 and ends just
// below the field last-coefficient base of 451.
const uint8_t REF_SIG_FIELD_8X8[63] = {
    0, 1, 1, 2, 2, 3, 3, 4, 5, 6, 7, 7, 7, 8, 4, 5,
    6, 9, 10, 10, 8, 11, 12, 11, 9, 9, 10, 10, 8, 11, 12, 11,
    9, 9, 10, 10, 8, 11, 12, 11, 9, 9, 10, 10, 8, 13, 13, 9,
    9, 10, 10, 8, 13, 13, 9, 9, 10, 10, 14, 14, 14, 14, 14,
};
// Frame and field blocks share this table; only the base differs. The largest increment, 8, gives
// 417 + 8 = 425 for frame, just below the level contexts at 426, and 451 + 8 = 459 for field, the
// last entry of ctx.
const uint8_t REF_LAST_8X8[63] = {
    0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    3, 3, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4,
    5, 5, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7, 8, 8, 8,
};
// 8x8 scans (Table 8-13) as column-major indices 8x + y.
const uint8_t REF_SCAN_8X8_FRAME[64] = {
    0, 8, 1, 2, 9, 16, 24, 17, 10, 3, 4, 11, 18, 25, 32, 40,
    33, 26, 19, 12, 5, 6, 13, 20, 27, 34, 41, 48, 56, 49, 42, 35,
    28, 21, 14, 7, 15, 22, 29, 36, 43, 50, 57, 58, 51, 44, 37, 30,
    23, 31, 38, 45, 52, 59, 60, 53, 46, 39, 47, 54, 61, 62, 55, 63,
};
// The index is 8x + y, so the opening 0, 1, 2 walks down column 0 and the following 8 is x = 1, y
// = 0. The frame scan instead starts 0, 8, 1.
const uint8_t REF_SCAN_8X8_FIELD[64] = {
    0, 1, 2, 8, 9, 3, 4, 10, 16, 11, 5, 6, 7, 12, 17, 24,
    18, 13, 14, 15, 19, 25, 32, 26, 20, 21, 22, 23, 27, 33, 40, 34,
    28, 29, 30, 31, 35, 41, 48, 42, 36, 37, 38, 39, 43, 49, 50, 44,
    45, 46, 47, 51, 56, 57, 52, 53, 54, 55, 58, 59, 60, 61, 62, 63,
};
// The 4x4 scans use 4x + y: the second entry, 4, is x = 1, y = 0.
const uint8_t REF_SCAN_4X4_FRAME[16] = {
    0, 4, 1, 2, 5, 8, 12, 9, 6, 3, 7, 10, 13, 14, 11, 15,
};
const uint8_t REF_SCAN_4X4_FIELD[16] = {
    0, 1, 4, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
};

// Probability state 0..62 (0 is the least skewed) and the value, 0 or 1, that is currently the
// more probable one.
struct RefContext {
  int state;
  int mps;
};

// Holds a bit cursor, a 9-bit arithmetic window and the adaptive contexts. InitContexts and
// StartEngine must both run before the first DecodeDecision. StartEngine alone restarts the window
// and leaves the contexts as adapted, which is what is needed after raw PCM samples.
class CabacTestDecoder {
 public:
  // The buffer is referenced, not copied, so it must outlive the decoder. startBit counts from the
  // most significant bit of the first byte.
  CabacTestDecoder(const uint8_t* data, size_t bytes, size_t startBit = 0)
      : data_(data), bytes_(bytes), bitPos_(startBit) {}

  // 9.3.1.1 for every ctxIdx of an I slice.
  void InitContexts(int sliceQp) {
    const int q = sliceQp < 0 ? 0 : (sliceQp > 51 ? 51 : sliceQp);
    for (int i = 0; i < 460; ++i) {
      // The shift has to round towards minus infinity. For (-28, 127) at QP 26, -728 >> 4 is -46,
      // giving 81; a division would truncate to -45 and give 82.
      int pre = ((REF_INIT_MN[i][0] * q) >> 4) + REF_INIT_MN[i][1];
      pre = pre < 1 ? 1 : (pre > 126 ? 126 : pre);
      // Values up to 63 mean 0 is more probable, higher ones mean 1, and the distance from the
      // middle is the state. So 81 becomes state 17 with mps 1, and 17 becomes state 46 with mps
      // 0. The clamp to 1..126 keeps the state within 0..62.
      ctx[i] = pre <= 63 ? RefContext{63 - pre, 0} : RefContext{pre - 64, 1};
    }
  }

  // 9.3.1.2
  void StartEngine() {
    range_ = 510;
    offset_ = ReadBits(9);
  }

  // 9.3.3.2.1
  int DecodeDecision(int ctxIdx) {
    // Counts every bin, whether context coded, bypass or terminate.
    ++bins;
    RefContext& c = ctx[ctxIdx];
    // Between calls range_ lies in 256..510, so bits 6 and 7 select one of four quarters. With
    // range_ 510 and state 0 the LPS width is 240 and the MPS part is 270; an offset of 300 then
    // decodes the LPS, leaving offset 30 and range 240, which renormalises to 480.
    const uint32_t lps = REF_RANGE_LPS[c.state][(range_ >> 6) & 3];
    range_ -= lps;
    int bin;
    if (offset_ >= range_) {
      bin = 1 - c.mps;
      offset_ -= range_;
      range_ = lps;
      // The flip must test the state before the transition below overwrites it. State 0 stays at 0
      // on an LPS, so only the preferred value changes.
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
    // Doubling the offset against an unchanged range is the same as halving the range, so each
    // value gets probability one half. No context is touched and no renormalisation is needed.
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
    // The top two values of the range signal termination: with range_ 510, an offset of 508 or 509
    // returns 1. That path skips renormalisation so that no further bits are consumed; the engine
    // must be restarted before more bins are decoded.
    range_ -= 2;
    if (offset_ >= range_) return 1;
    Renormalise();
    return 0;
  }

  // Most significant bit first. Reads straight from the cursor, so outside StartEngine it is only
  // meaningful when the arithmetic engine is stopped.
  uint32_t ReadBits(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 1) | ReadBit();
    return v;
  }

  // Does nothing when already aligned. Skipped bits that are not zero are recorded in
  // nonZeroAlignment rather than stopping the parse.
  void AlignToByte() {
    while (bitPos_ % 8) {
      if (ReadBit() != 0) nonZeroAlignment = true;
    }
  }

  // Includes the bits already pulled into the 9-bit window, so during arithmetic decoding it runs
  // ahead of the bins returned so far.
  size_t BitPos() const { return bitPos_; }
  // Does no bounds check of its own; pos must be below 8 * bytes_.
  int BitAt(size_t pos) const { return (data_[pos / 8] >> (7 - pos % 8)) & 1; }

  RefContext ctx[460] = {};
  uint64_t bins = 0;
  // Both flags are sticky: they are set during reading and not cleared by InitContexts or
  // StartEngine.
  bool overrun = false;
  bool nonZeroAlignment = false;

 private:
  uint32_t ReadBit() {
    // Past the end the cursor stays put and zeros are supplied, so parsing goes on with
    // meaningless values. Results count only if overrun is still false afterwards.
    if (bitPos_ >= 8 * bytes_) {
      overrun = true;
      return 0;
    }
    const uint32_t b = BitAt(bitPos_);
    ++bitPos_;
    return b;
  }

  void Renormalise() {
    // Restores range_ to at least 256, the precondition for the table lookup in DecodeDecision. An
    // LPS width of 6 takes six shifts to reach 384, pulling in six new bits.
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
  // Chroma AC has 15 coefficients because its DC is coded separately, so list index 0 of an AC
  // block is scan position 1.
  const int maxNum = cat == CAT_LUMA_8X8 ? 64 : (cat == CAT_CHROMA_AC ? 15 : 4);
  const int catOffsetSig = cat == CAT_LUMA_8X8 ? 0 : (cat == CAT_CHROMA_AC ? 47 : 44);
  const int catOffsetAbs = cat == CAT_CHROMA_AC ? 39 : 30;
  // The 8x8 bases are absolute, while the chroma ones add the category offset. Frame chroma DC
  // thus uses 149 for significance, 210 for last and 257 for levels; frame chroma AC uses 152, 213
  // and 266.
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
    // A last flag follows only a significant coefficient. Shrinking numCoeff also ends the loop,
    // since i + 1 is no longer below numCoeff - 1.
    if (sig[i] && d.DecodeDecision(lastBase + incLast)) numCoeff = i + 1;
  }
  // If no last flag was set, the final coefficient has no bin of its own and is inferred to be
  // nonzero. If one was set, this entry is already 1.
  sig[numCoeff - 1] = 1;
  int numEq1 = 0, numGt1 = 0;
  // Levels are coded from the highest list index down, and the contexts depend on the levels
  // already seen, so the order cannot change.
  for (int i = numCoeff - 1; i >= 0; --i) {
    if (!sig[i]) continue;
    int prefix = 0;
    // The first bin uses increments 1 to 4 while all levels so far were 1, and 0 once a larger one
    // has occurred.
    if (d.DecodeDecision(absBase + (numGt1 ? 0 : std::min(4, 1 + numEq1)))) {
      prefix = 1;
      // Further bins use increments 5 to 9, but only 5 to 8 for chroma DC.
      const int inc = 5 + std::min(4 - (cat == CAT_CHROMA_DC ? 1 : 0), numGt1);
      while (prefix < 14 && d.DecodeDecision(absBase + inc)) ++prefix;
    }
    int absMinus1 = prefix;
    // A prefix of 14 is an escape to an Exp-Golomb suffix of order 0. Each leading 1 adds 1 << k
    // and raises k; after the 0, k more bits follow. Bypass bins 1, 0, 1 give 14 + 1 + 1 = 16, so
    // the level magnitude is 17.
    if (prefix == 14) {  // UEG0 suffix
      int k = 0;
      while (d.DecodeBypass()) absMinus1 += 1 << k++;
      while (k-- > 0) absMinus1 += d.DecodeBypass() << k;
    }
    const int a = absMinus1 + 1;
    // Updated only after the level is complete, as both counters pick contexts for the next one.
    if (a == 1) ++numEq1;
    else ++numGt1;
    coeff[i] = d.DecodeBypass() ? -a : a;
  }
  return coeff;
}

// What a macroblock writer was given for one macroblock.
struct MbInput {
  // Coded flags in rows of 8, so the left neighbour is at index - 1 and the upper one at index -
  // 8. The chroma entries must be 0 or 1 because they are added directly into context increments.
  uint8_t grid[80];
  // Row 0 and column 0 hold the neighbouring modes; a negative value means none can be used for
  // prediction. The parser replaces the inner entries by modes it has decoded.
  int8_t modeGrid[3][3];
  uint32_t incMbType, incCbp0, incCbp1, incChroma, incField, incTransform;
  // ParseMacroblock uses pairTop and field, but not chromaMode, qpDelta or the coefficient and
  // sample arrays below; those results come from the bitstream alone.
  int pairTop, field, chromaMode, qpDelta;
  int16_t luma[4][64], ac[8][16], dc[8];
  uint16_t samples[384];
};

struct ParsedMb {
  // Stays -1 when the flag was not read, which keeps that apart from a decoded 0.
  int fieldFlag = -1;
  bool pcm = false;
  int transformFlag = 0;
  int modes[4] = {};
  int chromaMode = 0;
  int cbp = 0;
  int qpDelta = 0;
  // Indices 0..3 are luma, 4..11 chroma AC and 12..13 chroma DC. The vectors below stay empty
  // where the flag is 0.
  int coded[14] = {};  // coeffContext layout
  std::vector<int> luma[4], dc[2], ac[8];
  uint16_t samples[384] = {};
};

// Blocks 0..3 belong to the first chroma component and map to 32, 33, 40, 41; blocks 4..7 map to
// 36, 37, 44, 45. For k = 6 that is 32 + 0 + 8 + 4 = 44.
inline int ChromaAcCell(int k) { return 32 + (k & 1) + 8 * ((k >> 1) & 1) + 4 * (k >> 2); }

inline ParsedMb ParseMacroblock(CabacTestDecoder& d, const MbInput& in, bool previousQpDeltaNonZero) {
  ParsedMb mb;
  uint8_t grid[80];
  // Works on a copy because decoded flags are written back to serve as neighbours of later blocks,
  // while the caller's input stays as given.
  std::memcpy(grid, in.grid, 80);
  if (in.pairTop) mb.fieldFlag = d.DecodeDecision(70 + static_cast<int>(in.incField));
  if (d.DecodeDecision(3 + static_cast<int>(in.incMbType))) {
    mb.pcm = d.DecodeTerminate() == 1;
    // The order matters: skip the padding, read the raw 10-bit samples, then prime a fresh window.
    // The 384 samples take 480 whole bytes, so the engine restarts on a byte boundary.
    d.AlignToByte();
    for (int i = 0; i < 384; ++i) mb.samples[i] = static_cast<uint16_t>(d.ReadBits(10));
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
    // A missing neighbour on either side makes the prediction 2 (DC), even if the other one is
    // present.
    const int predicted = (l < 0 || u < 0) ? 2 : std::min(l, u);
    if (d.DecodeDecision(68)) {
      mb.modes[b] = predicted;
    } else {
      int rem = d.DecodeDecision(69);  // least significant bit first
      rem |= d.DecodeDecision(69) << 1;
      rem |= d.DecodeDecision(69) << 2;
      // The predicted mode has its own flag, so the remainder skips it. With predicted 4, a
      // remainder of 3 means mode 3 and a remainder of 4 means mode 5.
      mb.modes[b] = rem < predicted ? rem : rem + 1;
    }
  }
  if (d.DecodeDecision(64 + static_cast<int>(in.incChroma))) {
    mb.chromaMode = 1;
    // Truncated unary: bins 0, 10, 110 and 111 stand for modes 0, 1, 2 and 3.
    if (d.DecodeDecision(67)) mb.chromaMode = d.DecodeDecision(67) ? 3 : 2;
  }
  const int lumaOwn[4] = {8, 9, 16, 17};
  for (int b = 0; b < 4; ++b) {
    const int left = grid[lumaOwn[b] - 1], upper = grid[lumaOwn[b] - 8];
    // Here an uncoded neighbour raises the increment, the reverse of the coded block flags further
    // down. Left 0 and upper 1 select context 74.
    const int bit = d.DecodeDecision(73 + (left == 0) + 2 * (upper == 0));
    // Stored at once, since block 1 takes block 0 as its left neighbour and block 2 takes it as
    // its upper one.
    grid[lumaOwn[b]] = static_cast<uint8_t>(bit);
    mb.cbp |= bit << b;
  }
  if (d.DecodeDecision(77 + static_cast<int>(in.incCbp0))) {
    // The chroma part occupies bits 4 and 5: 0 for none, 1 for DC only, 2 for DC and AC.
    mb.cbp |= (d.DecodeDecision(81 + static_cast<int>(in.incCbp1)) ? 2 : 1) << 4;
  }
  // Without any coded block there is no QP delta in the stream and it stays 0.
  if (mb.cbp) {
    int m = 0;
    if (d.DecodeDecision(60 + (previousQpDeltaNonZero ? 1 : 0))) {
      m = 1;
      if (d.DecodeDecision(62)) {
        m = 2;
        while (d.DecodeDecision(63)) ++m;
      }
    }
    // Unary counts 1, 2, 3, 4 map to +1, -1, +2, -2.
    mb.qpDelta = (m & 1) ? (m + 1) / 2 : -(m / 2);
  }
  const int field = in.field;
  for (int b = 0; b < 4; ++b) {
    // No coded block flag is read for an 8x8 luma block here; its pattern bit takes that role.
    mb.coded[b] = (mb.cbp >> b) & 1;
    if (mb.coded[b]) mb.luma[b] = ParseResidualBlock(d, CAT_LUMA_8X8, field);
  }
  const int chroma = mb.cbp >> 4;
  const int dcOwn[2] = {19, 21};
  for (int c = 0; c < 2 && chroma >= 1; ++c) {
    // Chroma DC flags start at 85 + 12 and AC flags at 85 + 16. The left flag adds 1 and the upper
    // flag adds 2.
    const int flag = d.DecodeDecision(85 + 12 + grid[dcOwn[c] - 1] + 2 * grid[dcOwn[c] - 8]);
    grid[dcOwn[c]] = static_cast<uint8_t>(flag);
    mb.coded[12 + c] = flag;
    if (flag) mb.dc[c] = ParseResidualBlock(d, CAT_CHROMA_DC, field);
  }
  for (int k = 0; k < 8 && chroma == 2; ++k) {
    const int cell = ChromaAcCell(k);
    const int flag = d.DecodeDecision(85 + 16 + grid[cell - 1] + 2 * grid[cell - 8]);
    // Later blocks depend on this: cell 33 reads cell 32 as its left neighbour and cell 40 reads
    // it as its upper one. A flag of 0 must be stored too, to replace whatever the input grid
    // held.
    grid[cell] = static_cast<uint8_t>(flag);
    mb.coded[4 + k] = flag;
    if (flag) mb.ac[k] = ParseResidualBlock(d, CAT_CHROMA_AC, field);
  }
  return mb;
}

}  // namespace cabac_test
