// Kernel-table slot registry shared by tools/bench (timing) and
// tests/simd_table_test.cc (bit-exactness): slot names, inputs from realistic
// ranges plus the edges for every slot family, outputs in guard-banded
// buffers, and a monitor table that sits between the passes and the kernels
// of a real encode to check (or record) every call against the reference.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/analysis_transforms.h"
#include "encoder/encoder_handle.h"
#include "encoder/frame_encoder_setup.h"
#include "state/frame_encoder.h"
#include "bench_picture.h"

namespace sorvel_bench {

using sorvel::FrameEncoder;
using sorvel::KernelSet;
using sorvel::KernelTable;

// Slots 0 to 56 are the entries of the six kernel arrays (12 + 12 + 7 + 7 + 12 + 7) and slots 57
// to 69 are 13 single members. SlotName, the case classes and SlotPointer share this numbering, so
// a table member that is added or moved changes all of them.
constexpr int SLOT_COUNT = 70;

// The order is the index order of the luma kernel arrays. There is no range check: i must be 0 to
// 11.
inline const char* LumaModeName(int i) {
  static const char* const N[12] = {"Vertical",      "Horizontal",     "Dc",           "DiagDownLeft",
                                    "DiagDownRight", "VerticalRight",  "HorizontalDown", "VerticalLeft",
                                    "HorizontalUp",  "DcTop",          "DcLeft",       "DcMid"};
  return N[i];
}
inline const char* ChromaModeName(int i) {
  static const char* const N[7] = {"Dc", "Horizontal", "Vertical", "Plane", "DcTop", "DcLeft", "DcMid"};
  return N[i];
}

// "12 predictLuma8b[Vertical]", "58 encodeMacroblock".
inline std::string SlotName(int slot) {
  // Indexed by slot - 57, so slot 58 gives entry 1 and slot 69 the last entry, 12.
  static const char* const SINGLE[13] = {"convertInputPicture",      "encodeMacroblock",
                                         "trialQuantiseMacroblock",  "scanLumaLevels8x8",
                                         "prepareCavlcChroma422",    "prepareCavlcLuma8x8",
                                         "loadMacroblockForAnalysis", "analyseChromaMacroblock",
                                         "scanLumaLevels8x8Analysis", "prepareCavlcChroma422Analysis",
                                         "prepareCavlcLuma8x8Analysis", "prepareLumaEdges8x8",
                                         "analyseLumaMacroblock"};
  // Each test relies on the ones before it having failed, so only the upper bounds are written.
  // Slot 40 passes the test for 50, and 40 - 38 = 2 gives "40 predictLuma10b[Dc]". A slot outside
  // 0 to 69 would index past a name array.
  std::string s = std::to_string(slot) + " ";
  if (slot < 12) return s + "scoreLuma[" + LumaModeName(slot) + "]";
  if (slot < 24) return s + "predictLuma8b[" + LumaModeName(slot - 12) + "]";
  if (slot < 31) return s + "scoreChroma[" + ChromaModeName(slot - 24) + "]";
  if (slot < 38) return s + "predictChroma8b[" + ChromaModeName(slot - 31) + "]";
  if (slot < 50) return s + "predictLuma10b[" + LumaModeName(slot - 38) + "]";
  if (slot < 57) return s + "predictChroma10b[" + ChromaModeName(slot - 50) + "]";
  return s + SINGLE[slot - 57];
}

// Slots whose members differ by chroma format.
inline bool IsChromaSlot(int slot) { return (slot >= 24 && slot <= 37) || (slot >= 50 && slot <= 56); }

inline const char* KernelSetName(KernelSet set) {
  return set == sorvel::KERNELS_PORTABLE ? "portable" : set == sorvel::KERNELS_SSE2 ? "sse2" : "ssse3";
}

// The table FillKernelTableFor builds for `set` and a chroma format (1 or 2).
inline KernelTable TableFor(KernelSet set, int chromaFormatIdc) {
  // The frame encoder only carries the chroma format in and the table out. The table is returned
  // by value, so it outlives this temporary.
  auto fe = std::make_unique<FrameEncoder>();
  fe->chromaFormatIdc = uint8_t(chromaFormatIdc);
  sorvel::FillKernelTableFor(fe.get(), set);
  return fe->kernelTable;
}

// Reads the table as a plain array of pointers, which holds only while KernelTable consists of
// pointer-sized members in slot order. With 8-byte pointers, slot 58 is read from byte 464. The
// memcpy avoids naming the many different function types.
inline const void* SlotPointer(const KernelTable& t, int slot) {
  const void* p;
  std::memcpy(&p, reinterpret_cast<const char*>(&t) + size_t(slot) * sizeof(void*), sizeof p);
  return p;
}

// ---------------------------------------------------------------------------
// Comparison helpers.

struct Span {
  // The name is owned but the data is only borrowed. A span shows whatever the buffer holds at the
  // moment it is read, so results to be compared across runs must be copied first.
  std::string name;
  const uint8_t* data;
  size_t bytes;
};

// The frame-encoder struct without its kernel table (which differs between sets).
inline std::vector<Span> StructSpans(const FrameEncoder* fe) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(fe);
  // k is where the table starts and e the first byte behind it; the two spans cover every other
  // byte of the struct, padding included.
  const size_t k = offsetof(FrameEncoder, kernelTable), e = k + sizeof(KernelTable);
  return {{"frame-encoder fields before the kernel table", p, k},
          {"frame-encoder fields after the kernel table", p + e, sizeof(FrameEncoder) - e}};
}

// Detects changes within one process and is no portable checksum: words are read in host byte
// order. Twenty bytes are taken as two 8-byte words and then four single bytes.
inline uint64_t HashBytes(const uint8_t* p, size_t n) {
  uint64_t h = 0x9e3779b97f4a7c15ull;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    // Multiplication only carries upwards, so the high bits of the previous hash are added back at
    // the bottom to let early words affect the low bits too.
    h = (h ^ w) * 0x100000001b3ull + (h >> 29);
  }
  for (; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
  return h;
}

// An output area with 64 guard bytes on both sides, filled with a seeded
// pattern before every run.
class GuardedOut {
 public:
  // The buffer is 64 + 2048 + 64 = 2176 bytes, with the output starting at byte 64.
  static constexpr size_t GUARD = 64, CAPACITY = 2048;
  uint8_t* data() { return buf_ + GUARD; }
  const uint8_t* data() const { return buf_ + GUARD; }
  // The extent must not exceed CAPACITY, as it is not clamped here. Everything from the end of the
  // extent to the end of the buffer counts as guard, so with an extent of 128 bytes 192 to 2175
  // are checked.
  void SetExtent(size_t bytes) {
    extent_ = bytes;
    checked_ = sizeof buf_;
  }
  size_t extent() const { return extent_; }
  // The output area gets the pattern as well as the guards. Bytes that a kernel leaves alone then
  // hold the same values after each Reset and compare equal between tables.
  void Prefill(std::mt19937& rng) {
    for (auto& b : init_) b = uint8_t(rng());
    Reset();
  }
  // Copies the whole buffer, so every run after the same Prefill starts from identical bytes.
  void Reset() { std::memcpy(buf_, init_, sizeof buf_); }
  // Cheap set-up for one call: guards of `pattern` around a copy of the
  // `extent` bytes at `before`; only the guards next to the output are checked.
  void Arm(uint8_t pattern, const uint8_t* before, size_t extent) {
    // Extents above CAPACITY are cut to 2048. Only GUARD + extent + GUARD bytes are set up, and
    // checked_ is lowered to match, because the bytes further on still hold content from earlier
    // use. An extent of 128 touches 256 bytes instead of 2176.
    extent_ = std::min(extent, CAPACITY);
    checked_ = GUARD + extent_ + GUARD;
    std::memset(init_, pattern, GUARD);
    std::memcpy(init_ + GUARD, before, extent_);
    std::memset(init_ + GUARD + extent_, pattern, GUARD);
    std::memcpy(buf_, init_, checked_);
  }
  Span Output(const std::string& name) const { return {name, data(), extent_}; }
  // Returns an empty string when the guards are intact, otherwise a description of the first
  // changed byte. It looks at the guards only; the output itself is for the caller to compare.
  std::string CheckGuards() const {
    for (size_t i = 0; i < GUARD; ++i) {
      // i = 63 is the byte directly in front of the output and is reported as 1 byte before it.
      if (buf_[i] != init_[i]) return "write " + std::to_string(GUARD - i) + " bytes before the output";
    }
    for (size_t i = GUARD + extent_; i < std::min(checked_, sizeof buf_); ++i) {
      if (buf_[i] != init_[i]) return "write at byte " + std::to_string(i - GUARD) + " past the output start (extent " +
                                      std::to_string(extent_) + ")";
    }
    return "";
  }

 private:
  alignas(64) uint8_t buf_[GUARD + CAPACITY + GUARD];
  uint8_t init_[GUARD + CAPACITY + GUARD];
  size_t extent_ = 0;
  size_t checked_ = sizeof buf_;
};

// ---------------------------------------------------------------------------
// Random inputs.

inline int RandInt(std::mt19937& rng, int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

// Fast bytes for whole pictures (splitmix64 seeded from rng).
class BulkRandom {
 public:
  // Takes two draws from rng however much is generated later, so the size of a picture does not
  // shift the inputs that follow it.
  explicit BulkRandom(std::mt19937& rng) : state_((uint64_t(rng()) << 32) | rng()) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  void Fill(uint8_t* p, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      const uint64_t v = Next();
      std::memcpy(p + i, &v, 8);
    }
    // The tail spends one full draw per byte: 10 bytes use one word and then two more draws.
    for (; i < n; ++i) p[i] = uint8_t(Next());
  }
  // Uniform in [lo, hi).
  float Float(float lo, float hi) { return lo + (hi - lo) * float(Next() >> 40) * (1.0f / 16777216.0f); }

 private:
  uint64_t state_;
};

// LumaRefSamples carry copies: 5 and 6 repeat 7 (L'[7]), 32 repeats 31 (T'[15]).
inline void TieLumaReference(uint16_t* ref) {
  // Run this after every fill of a luma reference. With independent values in the copies, two
  // correct kernels that read different copies would disagree on an input that breaks the layout.
  ref[5] = ref[6] = ref[7];
  ref[32] = ref[31];
}

// A smooth 8-bit row or block with some texture (realistic neighbours).
inline void SmoothBytes(std::mt19937& rng, uint8_t* out, int n, int maxValue = 255) {
  // A random walk: start, slope and noise amplitude are drawn once, then each sample adds slope
  // and noise to the one before. The clamp keeps the walk within 0 to maxValue, which must itself
  // fit in a byte. A block filled in one call continues from the end of one row into the next.
  int v = RandInt(rng, 0, maxValue), slope = RandInt(rng, -6, 6);
  const int noise = RandInt(rng, 0, 12);
  for (int i = 0; i < n; ++i) {
    // The slope is redrawn about once in 16 samples, and the value itself jumps about once in 41.
    if (RandInt(rng, 0, 15) == 0) slope = RandInt(rng, -6, 6);
    if (RandInt(rng, 0, 40) == 0) v = RandInt(rng, 0, maxValue);  // an edge
    v = std::clamp(v + slope + RandInt(rng, -noise, noise), 0, maxValue);
    out[i] = uint8_t(v);
  }
}

// Fills n values by edge variant: 1 uniform lo..hi, 2 all lo, 3 all hi,
// 4 alternating lo/hi, 5 lo/hi at random.
template <typename T>
inline void EdgeValues(std::mt19937& rng, T* out, int n, int lo, int hi, int variant) {
  // Variant 4 depends on the index within this call, starting at lo. Calling it for one value at a
  // time therefore gives lo each time, and callers that do so must map variant 4 themselves.
  // Variant 1, like any number not listed, takes the default branch.
  for (int i = 0; i < n; ++i) {
    switch (variant) {
      case 2: out[i] = T(lo); break;
      case 3: out[i] = T(hi); break;
      case 4: out[i] = T((i & 1) ? hi : lo); break;
      case 5: out[i] = T((rng() & 1) ? hi : lo); break;
      default: out[i] = T(RandInt(rng, lo, hi)); break;
    }
  }
}
constexpr int EDGE_VARIANTS = 5;  // variants 1..5 of EdgeValues

// ---------------------------------------------------------------------------
// Slot cases: one input set at a time, run with any table.

class SlotCase {
 public:
  SlotCase(int slot, int chromaFormatIdc) : slot_(slot), chromaFormatIdc_(chromaFormatIdc) {}
  virtual ~SlotCase() = default;
  int slot() const { return slot_; }
  int chromaFormatIdc() const { return chromaFormatIdc_; }
  virtual std::string Label() const {
    // Slot 64 lies outside the chroma ranges but takes the format as an argument, so it is
    // labelled too. A format other than 2 is shown as 4:2:0.
    return SlotName(slot_) + (IsChromaSlot(slot_) || slot_ == 64 ? (chromaFormatIdc_ == 2 ? " 4:2:2" : " 4:2:0") : "");
  }
  // Variant 0 is realistic content; the others draw edges.
  virtual int VariantCount() const { return 1 + EDGE_VARIANTS; }
  virtual std::string DescribeVariant(int variant) const { return "variant " + std::to_string(variant); }
  virtual void Generate(std::mt19937& rng, int variant) = 0;
  // Back to the state Generate left, ready for a run.
  virtual void Reset() = 0;
  // For each table the order is Reset, Run, then Outputs and CheckGuards, all after one Generate.
  // Without the Reset a kernel would start from the previous table's results, and bytes it failed
  // to write could pass as correct.
  virtual void Run(const KernelTable& t) = 0;
  // The spans point into live buffers that the next Reset or Run overwrites, so copy or hash them
  // before going on to another table.
  virtual std::vector<Span> Outputs() const = 0;
  virtual std::string CheckGuards() const = 0;

 private:
  int slot_, chromaFormatIdc_;
};

// Kernels of plain arguments: inputs in `in`, outputs in `out`, plus a result.
class PlainCase : public SlotCase {
 public:
  using SlotCase::SlotCase;
  // Only the output side is restored. The inputs stay as Generate left them, so a kernel that
  // wrote to its inputs would change them for the next table.
  void Reset() override {
    out_.Reset();
    result_ = INT32_MIN;
  }
  std::vector<Span> Outputs() const override {
    // Kernels without a return value leave result_ at INT32_MIN, so this span compares equal for
    // them.
    return {out_.Output("output"), {"result", reinterpret_cast<const uint8_t*>(&result_), sizeof result_}};
  }
  std::string CheckGuards() const override { return out_.CheckGuards(); }

 protected:
  // Each subclass lays out its own inputs in this buffer; the 64-byte alignment makes the offsets
  // they choose also fix the alignment that a kernel sees.
  alignas(64) uint8_t in_[2048] = {};
  GuardedOut out_;
  int32_t result_ = INT32_MIN;
};

// LumaScoreEdge of the line S[0..24] = L'[7]..L'[0], C', T'[0]..T'[15] (6-bit):
// the samples, the three-tap and the two-tap lines; unwritten entries random.
inline void MakeScoreEdge(std::mt19937& rng, const uint8_t* line, uint8_t* e) {
  // Indices beyond either end repeat the end sample. The first three-tap entry (j = -1) is
  // therefore S[0] itself, and the last (j = 24) weighs S[23] once and S[24] three times.
  auto S = [&](int j) { return int(line[std::clamp(j, 0, 24)]); };
  // The whole edge is filled first and then overwritten. Entries 42 to 47 and 74 to 79 keep random
  // values, so a kernel whose result depends on them shows up as a mismatch.
  for (int i = 0; i < 80; ++i) e[i] = uint8_t(RandInt(rng, 0, 63));
  // Entries 0 to 7 are the left samples from bottom to top, and 8 to 15 are T'[0] to T'[7]. The
  // corner S[8] is skipped here and enters only through the filtered lines.
  for (int i = 0; i < 8; ++i) e[i] = uint8_t(S(i));
  for (int i = 0; i < 8; ++i) e[8 + i] = uint8_t(S(9 + i));
  // Lands in entries 16 to 41, centred at 17 + j. With S[0] = 10 and S[1] = 20, j = 0 gives (10 +
  // 20 + 20 + 2) >> 2 = 13.
  for (int j = -1; j <= 24; ++j) e[17 + j] = uint8_t((S(j - 1) + 2 * S(j) + S(j + 1) + 2) >> 2);
  // Lands in entries 48 to 73. With the same samples, j = 0 gives (10 + 20 + 1) >> 1 = 15.
  for (int j = -1; j <= 24; ++j) e[49 + j] = uint8_t((S(j) + S(j + 1) + 1) >> 1);
}

// Slots 0-11: (hadamard, edge) -> cost.
class ScoreLumaCase : public PlainCase {
 public:
  explicit ScoreLumaCase(int i) : PlainCase(i, 0) {}
  void Generate(std::mt19937& rng, int variant) override {
    int16_t* h = hadamard();
    uint8_t* e = edge();
    uint8_t line[25];
    if (variant == 0) {
      uint8_t block[64];
      SmoothBytes(rng, block, 64, 63);
      int16_t s[64];
      for (int i = 0; i < 64; ++i) s[i] = block[i];
      // Realistic coefficients come from transforming a smooth 6-bit block, so they have the
      // relations between them that independent random values lack.
      sorvel::TransformWalsh8x8(s, h);
      SmoothBytes(rng, line, 25, 63);
    } else {
      // 4032 is 64 * 63, the sum of 64 samples at the 6-bit maximum.
      EdgeValues(rng, h, 64, -4032, 4032, variant);
      EdgeValues(rng, line, 25, 0, 63, variant == 2 ? 3 : variant == 3 ? 2 : variant);  // opposite extremes
    }
    MakeScoreEdge(rng, line, e);
    // The kernel gets no output pointer, so the extent is empty and only the returned cost is
    // compared.
    out_.SetExtent(0);
    out_.Prefill(rng);
  }
  // The slot number serves as the array index because this array starts at slot 0; the other array
  // cases keep a separate mode_.
  void Run(const KernelTable& t) override { result_ = t.scoreLuma[slot()](hadamard(), edge()); }

 private:
  int16_t* hadamard() { return reinterpret_cast<int16_t*>(in_); }
  // The 64 coefficients of 2 bytes take bytes 0 to 127, and the 80-byte edge follows directly.
  uint8_t* edge() { return in_ + 128; }
};

// Slots 12-23: (dst rows 16 bytes apart, 8-bit LumaRefSamples, unused).
class PredictLuma8bCase : public PlainCase {
 public:
  explicit PredictLuma8bCase(int i) : PlainCase(12 + i, 0), mode_(i) {}
  void Generate(std::mt19937& rng, int variant) override {
    uint16_t* ref = reinterpret_cast<uint16_t*>(in_);
    if (variant == 0) {
      uint8_t b[33];
      SmoothBytes(rng, b, 33);
      for (int i = 0; i < 33; ++i) ref[i] = b[i];
    } else {
      EdgeValues(rng, ref, 33, 0, 255, variant);
    }
    TieLumaReference(ref);
    // The offset alternates from one Generate to the next, whatever the variant, so both
    // placements turn up as input sets accumulate.
    offset_ = (generation_++ & 1) ? 8 : 0;  // blocks 1 and 3 start 8 bytes into a row
    // At offset 8 the last row ends at 8 + 7 * 16 + 8 = 128. The 8 bytes between rows lie inside
    // the extent, so a stray write there appears as a difference in the output and not as a guard
    // error.
    out_.SetExtent(128 + 8);
    out_.Prefill(rng);
  }
  void Run(const KernelTable& t) override {
    t.predictLuma8b[mode_](out_.data() + offset_, reinterpret_cast<const uint16_t*>(in_), nullptr);
  }

 private:
  int mode_;
  int offset_ = 0;
  unsigned generation_ = 0;
};

template <typename T>
inline void FillNeighbours(std::mt19937& rng, sorvel::ChromaNeighbours<T>& n, int maxValue, int variant) {
  if (variant == 0) {
    uint8_t b[40];
    SmoothBytes(rng, b, 40, 255);
    // For 10-bit samples the byte becomes the upper eight bits and two random bits are added: 200
    // gives 800 to 803, and 255 gives at most 1023.
    for (int i = 0; i < 40; ++i) n.entries[i] = T(maxValue == 255 ? b[i] : std::min(maxValue, b[i] * 4 + RandInt(rng, 0, 3)));
  } else {
    EdgeValues(rng, n.entries, 40, 0, maxValue, variant);
  }
}

// Slots 24-30: (ChromaHadamardBlock, cb, cr) -> cost.
class ScoreChromaCase : public PlainCase {
 public:
  ScoreChromaCase(int i, int cf) : PlainCase(24 + i, cf), mode_(i) {}
  void Generate(std::mt19937& rng, int variant) override {
    // The coefficient count for both chroma planes: 256 in 4:2:2 and 128 in 4:2:0, two bytes each
    // in in_.
    const int n = chromaFormatIdc() == 2 ? 256 : 128;
    int16_t* h = reinterpret_cast<int16_t*>(in_);
    if (variant == 0) {
      alignas(16) uint8_t src[256];
      SmoothBytes(rng, src, n);
      sorvel::AnalyseChromaMacroblock(src, h, chromaFormatIdc() == 2);
    } else {
      for (int i = 0; i < n; ++i) {
        // Two positions in every 32 hold sums of samples, which cannot be negative, and so draw
        // from 0 to 2040; the rest draw from -1020 to 1020. Index 36 is such a position, since 36
        // % 32 = 4.
        const bool dc = (i % 32) == 0 || (i % 32) == 4;
        // Values are drawn singly because the range changes with i, which would turn variant 4
        // into all lo. It is replaced by runs of three: i = 0 to 2 take hi, 3 to 5 take lo, and so
        // on.
        EdgeValues(rng, &h[i], 1, dc ? 0 : -1020, dc ? 2040 : 1020, variant == 4 ? ((i / 3) & 1 ? 2 : 3) : variant);
      }
    }
    // In variants 2 and 3, Cb sits at the opposite extreme from the coefficients while Cr sits at
    // the same one, so one call mixes large and small differences.
    FillNeighbours(rng, cb_, 255, variant == 2 ? 3 : variant == 3 ? 2 : variant);
    FillNeighbours(rng, cr_, 255, variant);
    out_.SetExtent(0);
    out_.Prefill(rng);
  }
  void Run(const KernelTable& t) override {
    result_ = t.scoreChroma[mode_](reinterpret_cast<const int16_t*>(in_), sorvel::ChromaNeighbourOrigin(cb_),
                                   sorvel::ChromaNeighbourOrigin(cr_));
  }

 private:
  int mode_;
  sorvel::ChromaNeighbours<uint8_t> cb_, cr_;
};

// Slots 31-37: (dst, cb, cr), 8-bit.
class PredictChroma8bCase : public PlainCase {
 public:
  PredictChroma8bCase(int i, int cf) : PlainCase(31 + i, cf), mode_(i) {}
  void Generate(std::mt19937& rng, int variant) override {
    FillNeighbours(rng, cb_, 255, variant);
    // When Cb alternates, Cr takes random extremes, so a kernel that mixed up the two planes would
    // not be hidden by equal patterns.
    FillNeighbours(rng, cr_, 255, variant == 4 ? 5 : variant);
    out_.SetExtent(chromaFormatIdc() == 2 ? 256 : 128);
    out_.Prefill(rng);
  }
  void Run(const KernelTable& t) override {
    t.predictChroma8b[mode_](out_.data(), sorvel::ChromaNeighbourOrigin(cb_), sorvel::ChromaNeighbourOrigin(cr_));
  }

 private:
  int mode_;
  sorvel::ChromaNeighbours<uint8_t> cb_, cr_;
};

// Slots 38-49: (dst rows LUMA_RECON_STRIDE samples apart, 10-bit R[33]).
class PredictLuma10bCase : public PlainCase {
 public:
  explicit PredictLuma10bCase(int i) : PlainCase(38 + i, 0), mode_(i) {}
  void Generate(std::mt19937& rng, int variant) override {
    uint16_t* ref = reinterpret_cast<uint16_t*>(in_);
    if (variant == 0) {
      uint8_t b[33];
      SmoothBytes(rng, b, 33);
      for (int i = 0; i < 33; ++i) ref[i] = uint16_t(b[i] * 4 + RandInt(rng, 0, 3));
    } else {
      EdgeValues(rng, ref, 33, 0, 1023, variant);
    }
    TieLumaReference(ref);
    // Seven full strides and the 8 samples of the last row, at 2 bytes a sample. The gaps between
    // rows are inside the extent and are compared as well.
    out_.SetExtent((7 * sorvel::LUMA_RECON_STRIDE + 8) * 2);
    out_.Prefill(rng);
  }
  void Run(const KernelTable& t) override {
    t.predictLuma10b[mode_](reinterpret_cast<uint16_t*>(out_.data()), reinterpret_cast<const uint16_t*>(in_));
  }

 private:
  int mode_;
};

// Slots 50-56: (dst, cb, cr), 10-bit.
class PredictChroma10bCase : public PlainCase {
 public:
  PredictChroma10bCase(int i, int cf) : PlainCase(50 + i, cf), mode_(i) {}
  void Generate(std::mt19937& rng, int variant) override {
    FillNeighbours(rng, cb_, 1023, variant);
    FillNeighbours(rng, cr_, 1023, variant == 4 ? 5 : variant);
    // The sample counts of the 8-bit case times 2 bytes, at most 512 bytes.
    out_.SetExtent((chromaFormatIdc() == 2 ? 256 : 128) * 2);
    out_.Prefill(rng);
  }
  void Run(const KernelTable& t) override {
    t.predictChroma10b[mode_](reinterpret_cast<uint16_t*>(out_.data()), sorvel::ChromaNeighbourOrigin(cb_),
                              sorvel::ChromaNeighbourOrigin(cr_));
  }

 private:
  int mode_;
  sorvel::ChromaNeighbours<uint16_t> cb_, cr_;
};

// Slot 64: (8-bit chroma source, ChromaHadamardBlock out, is422) -> class.
class AnalyseChromaCase : public PlainCase {
 public:
  explicit AnalyseChromaCase(int cf) : PlainCase(64, cf) {}
  void Generate(std::mt19937& rng, int variant) override {
    const int n = chromaFormatIdc() == 2 ? 256 : 128;
    if (variant == 0) {
      SmoothBytes(rng, in_, n);
    } else {
      EdgeValues(rng, in_, n, 0, 255, variant);
    }
    // One 16-bit coefficient for each source byte: 256 or 512 bytes.
    out_.SetExtent(size_t(n) * 2);
    out_.Prefill(rng);
  }
  void Run(const KernelTable& t) override {
    result_ = t.analyseChromaMacroblock(in_, reinterpret_cast<int16_t*>(out_.data()), chromaFormatIdc() == 2);
  }
};

// Slot 69: (luma at an odd address, rows 32 bytes apart) -> classes and four blocks.
class AnalyseLumaCase : public PlainCase {
 public:
  AnalyseLumaCase() : PlainCase(69, 0) {}
  void Generate(std::mt19937& rng, int variant) override {
    for (int r = 0; r < 16; ++r) {
      uint8_t* row = luma() + r * sorvel::ANALYSIS_LUMA_STRIDE;
      if (variant == 0) {
        SmoothBytes(rng, row, 16);
      } else {
        // Alternation restarts at lo in every row, so used everywhere it would give only vertical
        // stripes. Even rows take random extremes instead, which adds vertical change.
        EdgeValues(rng, row, 16, 0, 255, variant == 4 ? ((r & 1) ? 4 : 5) : variant);
      }
    }
    // Four blocks of 64 16-bit coefficients fill bytes 0 to 511, and two 32-bit classes follow at
    // 512 and 516, 520 bytes in all. Run uses the same offsets.
    out_.SetExtent(4 * 64 * 2 + 8);
    out_.Prefill(rng);
  }
  void Run(const KernelTable& t) override {
    uint8_t* o = out_.data();
    result_ = t.analyseLumaMacroblock(luma(), reinterpret_cast<int32_t*>(o + 512), reinterpret_cast<int32_t*>(o + 516),
                                      reinterpret_cast<sorvel::LumaHadamardBlock*>(o));
  }

 private:
  uint8_t* luma() { return in_ + sorvel::ANALYSIS_LUMA_STRIDE + 1; }  // as AnalysisLumaOrigin
};

// ---------------------------------------------------------------------------
// Kernels taking the frame encoder: the struct is part of input and output.

// A handle and one frame encoder block of a mode.
class WorkerBlock {
 public:
  explicit WorkerBlock(uint32_t mode) {
    // Either creation step may fail and leave a null pointer. fe() must be checked before use, and
    // blockBytes() stays 0 when there is no handle.
    handle_ = sorvel::CreateEncoder(mode);
    if (handle_) {
      fe_ = sorvel::CreateFrameEncoder(handle_, 0);
      blockBytes_ = sorvel::FrameEncoderBlockBytes(handle_);
    }
  }
  ~WorkerBlock() {
    // The frame encoder was created from the handle, so it is released first.
    if (fe_) sorvel::DestroyFrameEncoder(fe_);
    if (handle_) sorvel::DestroyEncoder(handle_);
  }
  // The destructor frees both objects, so a copy would free them twice.
  WorkerBlock(const WorkerBlock&) = delete;
  WorkerBlock& operator=(const WorkerBlock&) = delete;
  FrameEncoder* fe() const { return fe_; }
  sorvel::EncoderHandle* handle() const { return handle_; }
  size_t blockBytes() const { return blockBytes_; }

 private:
  sorvel::EncoderHandle* handle_ = nullptr;
  FrameEncoder* fe_ = nullptr;
  size_t blockBytes_ = 0;
};

// The part of the block behind the struct, except the given ranges.
inline uint64_t HashBlockOutsideStruct(const FrameEncoder* fe, size_t blockBytes,
                                       std::vector<std::pair<const uint8_t*, size_t>> skip = {}) {
  // Hashes the gaps between the skipped ranges, starting right behind the struct. A blockBytes of
  // 0 puts the end before the start, and the result is 0.
  const uint8_t* p = reinterpret_cast<const uint8_t*>(fe) + sizeof(FrameEncoder);
  const uint8_t* end = reinterpret_cast<const uint8_t*>(fe) + blockBytes;
  // The walk below goes forward only and needs the ranges in address order.
  std::sort(skip.begin(), skip.end());
  uint64_t h = 0;
  for (const auto& s : skip) {
    if (s.first > p) h = h * 31 + HashBytes(p, size_t(s.first - p));
    // The maximum keeps p from moving back when ranges overlap or start before it: skipping 100 to
    // 200 and 150 to 300 resumes hashing at 300.
    p = std::max(p, s.first + s.second);
  }
  if (end > p) h = h * 31 + HashBytes(p, size_t(end - p));
  return h;
}

class FrameEncoderCase : public SlotCase {
 public:
  // The frame encoder is borrowed and must outlive the case. Generate writes straight into it, so
  // cases that share one must not interleave their Generate and Run calls. A blockBytes of 0 turns
  // the block check off.
  FrameEncoderCase(int slot, int cf, FrameEncoder* fe, size_t blockBytes)
      : SlotCase(slot, cf), fe_(fe), blockBytes_(blockBytes) {}
  void Reset() override {
    // Needs an earlier Save, since saved_ is empty until then. It also puts back the kernel table
    // of that time, which is why each Run installs its own table afterwards.
    std::memcpy(static_cast<void*>(fe_), saved_.data(), sizeof(FrameEncoder));
    out_.Reset();
    result_ = INT32_MIN;
  }
  std::vector<Span> Outputs() const override {
    std::vector<Span> s = StructSpans(fe_);
    s.push_back(out_.Output("output"));
    s.push_back({"result", reinterpret_cast<const uint8_t*>(&result_), sizeof result_});
    return s;
  }
  std::string CheckGuards() const override {
    std::string e = out_.CheckGuards();
    // A guard error is reported first; the more costly hash runs only if the guards are intact and
    // this input set was chosen for it.
    if (e.empty() && checkBlock_ && BlockHash() != blockHash_) {
      e = "write inside the frame-encoder block outside what the slot may write";
    }
    return e;
  }

 protected:
  // Call at the end of Generate: the state every run starts from.
  virtual void Save(std::mt19937& rng) {
    out_.Prefill(rng);
    saved_.assign(reinterpret_cast<const uint8_t*>(fe_), reinterpret_cast<const uint8_t*>(fe_) + sizeof(FrameEncoder));
    // The block behind the struct is hashed on every eighth input set.
    checkBlock_ = blockBytes_ && (generation_++ % 8) == 0;
    // Reset does not restore the bytes behind the struct. After a stray write there, later tables
    // run on the same input set are normally reported too, so the first one reported is the one to
    // look at.
    if (checkBlock_) blockHash_ = BlockHash();
  }
  virtual uint64_t BlockHash() const { return HashBlockOutsideStruct(fe_, blockBytes_); }
  // Call this at the start of Run, after Reset. A kernel that calls others through the frame
  // encoder then stays within the table under test; StructSpans leaves the table out of the
  // comparison.
  void Prepare(const KernelTable& t) { fe_->kernelTable = t; }

  FrameEncoder* fe_;
  size_t blockBytes_;
  GuardedOut out_;
  int32_t result_ = INT32_MIN;
  std::vector<uint8_t> saved_;
  bool checkBlock_ = false;
  uint64_t blockHash_ = 0;
  unsigned generation_ = 0;
};

// Levels by variant: 0 realistic (sparse, small, falling with frequency),
// 1 dense small, 2 any int16, 3 none, 4 extremes everywhere, 5 one level.
inline void FillLevels(std::mt19937& rng, int16_t* levels, int n, int variant, bool zigzagFalloff) {
  // Both values are drawn for every variant, used or not. n must be at least 1.
  const int single = RandInt(rng, 0, n - 1);
  const int density = RandInt(rng, 0, 4);
  for (int i = 0; i < n; ++i) {
    int v = 0;
    switch (variant) {
      case 0: {
        // A level is nonzero with probability (2 + 3 * density) / (16 + 3 * freq). At density 0
        // that falls from 2 in 16 at freq 0 to 2 in 58 at freq 14, the far corner of an 8x8 block.
        const int freq = zigzagFalloff ? (i / 8 + i % 8) : i;  // column-major index 8x + y
        if (RandInt(rng, 0, 15 + 3 * freq) < 2 + 3 * density) {
          // About one nonzero level in eight may reach 200; the others stay within 3. The draw
          // starts at 1, so the outcome is never zero.
          v = RandInt(rng, 1, RandInt(rng, 0, 7) == 0 ? 200 : 3) * ((rng() & 1) ? 1 : -1);
        }
        break;
      }
      case 1: v = RandInt(rng, -3, 3); break;
      case 2: v = RandInt(rng, -32768, 32767); break;
      case 3: v = 0; break;
      // -32768 matters because its magnitude does not fit in 16 signed bits.
      case 4: v = (rng() & 1) ? 32767 : -32768; break;
      case 5: v = i == single ? ((rng() & 1) ? 1 : -1) * RandInt(rng, 1, 32767) : 0; break;
    }
    levels[i] = int16_t(v);
  }
}

// Slots 60-62 and 65-67: levels in, run/level records out.
class ScanCase : public FrameEncoderCase {
 public:
  ScanCase(int slot, FrameEncoder* fe) : FrameEncoderCase(slot, 2, fe, 0) {}
  std::string Label() const override { return SlotName(slot()); }
  void Generate(std::mt19937& rng, int variant) override {
    // In the realistic variant the second block is left empty, so a block without levels sits
    // among coded ones.
    for (int b = 0; b < 4; ++b) FillLevels(rng, fe_->lumaLevels[b], 64, variant == 0 && b == 1 ? 3 : variant, true);
    for (int b = 0; b < 16; ++b) FillLevels(rng, fe_->chromaAcLevels[b], 16, variant, false);
    FillLevels(rng, fe_->chromaDcLevels, 16, variant == 0 ? 1 : variant, false);
    // The two flags are drawn independently, so all four combinations occur, including a field
    // macroblock without MBAFF.
    fe_->mbaff = uint8_t(rng() & 1);
    fe_->currentMb.fieldMb = uint8_t(rng() & 1);
    // The extent follows the output layout of each slot pair: four run lists for 60 and 65,
    // sixteen block records for the rest, and two chroma DC records behind those for 61 and 66.
    out_.SetExtent(slot() == 60 || slot() == 65 ? sizeof(sorvel::LevelRunList) * 4
                                               : sizeof(sorvel::CavlcBlockInfo) * 16 +
                                                     (slot() == 61 || slot() == 66 ? sizeof(sorvel::CavlcChromaDcInfo) * 2 : 0));
    Save(rng);
  }
  void Run(const KernelTable& t) override {
    Prepare(t);
    uint8_t* o = out_.data();
    // Three views of the same buffer, of which each slot uses its own. The DC records start right
    // after the sixteen blocks, as the extent assumes.
    auto* runs = reinterpret_cast<sorvel::LevelRunList*>(o);
    auto* blocks = reinterpret_cast<sorvel::CavlcBlockInfo*>(o);
    auto* dc = reinterpret_cast<sorvel::CavlcChromaDcInfo*>(o + sizeof(sorvel::CavlcBlockInfo) * 16);
    switch (slot()) {
      case 60: result_ = t.scanLumaLevels8x8(fe_, runs); break;
      case 65: result_ = t.scanLumaLevels8x8Analysis(fe_, runs); break;
      case 61: result_ = t.prepareCavlcChroma422(fe_, blocks, dc); break;
      case 66: result_ = t.prepareCavlcChroma422Analysis(fe_, blocks, dc); break;
      case 62: result_ = t.prepareCavlcLuma8x8(fe_, blocks); break;
      case 67: result_ = t.prepareCavlcLuma8x8Analysis(fe_, blocks); break;
    }
  }
};

// Neighbour flags of the four 8x8 blocks for a neighbour mask (bit 0 above,
// 1 left, 2 above-left, 3 above-right): bit 0 top, 1 left, 2 top-left, 3 top-right.
inline void LumaFlagsForMask(uint32_t mask, uint8_t flags[4]) {
  // Neighbours inside the macroblock count as present, and the others follow the mask. With only
  // the macroblock above (mask 1) the flags are 9, 7, 9, 7: blocks 0 and 2 have top and top-right,
  // blocks 1 and 3 have top, left and top-left.
  const uint8_t a = mask & 1, l = (mask >> 1) & 1, al = (mask >> 2) & 1, ar = (mask >> 3) & 1;
  flags[0] = uint8_t(a | l << 1 | al << 2 | a << 3);
  flags[1] = uint8_t(a | 1 << 1 | a << 2 | ar << 3);
  flags[2] = uint8_t(1 | l << 1 | l << 2 | 1 << 3);
  // The fourth block has no top-right bit whatever the mask; its other three neighbours are the
  // blocks before it.
  flags[3] = uint8_t(1 | 1 << 1 | 1 << 2);
}

// Slot 68: analysisLuma and the block's flags in, edge and reference out.
class LumaEdgesCase : public FrameEncoderCase {
 public:
  explicit LumaEdgesCase(FrameEncoder* fe) : FrameEncoderCase(68, 0, fe, 0) {}
  int VariantCount() const override { return 4 * (1 + EDGE_VARIANTS); }  // x four blocks
  std::string DescribeVariant(int v) const override {
    return "block " + std::to_string(v % 4) + ", content variant " + std::to_string(v / 4);
  }
  void Generate(std::mt19937& rng, int variant) override {
    // Block and content are packed into one number: variant 13 is block 1 with content 3. The
    // block is kept for Run, which has no variant argument.
    block_ = variant % 4;
    const int content = variant / 4;
    // One row above the macroblock plus its 16 rows, filled over the full stride so that the left
    // and right neighbours are set too.
    for (int r = 0; r < 17; ++r) {
      uint8_t* row = fe_->analysisLuma + r * sorvel::ANALYSIS_LUMA_STRIDE;
      if (content == 0) {
        SmoothBytes(rng, row, sorvel::ANALYSIS_LUMA_STRIDE);
      } else {
        EdgeValues(rng, row, sorvel::ANALYSIS_LUMA_STRIDE, 0, 255, content);
      }
    }
    LumaFlagsForMask(rng() & 15, fe_->currentMb.lumaNeighbourFlags);
    // The edge has the first 96 bytes, and the reference samples follow at byte 96, where Run
    // points the kernel.
    out_.SetExtent(96 + sizeof(sorvel::LumaRefSamples));
    Save(rng);
  }
  void Run(const KernelTable& t) override {
    Prepare(t);
    t.prepareLumaEdges8x8(fe_, block_, out_.data(), reinterpret_cast<uint16_t*>(out_.data() + 96));
  }

 private:
  int block_ = 0;
};

// Slot 59: analysis samples and QPs in, levels out.
class TrialQuantiseCase : public FrameEncoderCase {
 public:
  TrialQuantiseCase(int cf, FrameEncoder* fe, size_t blockBytes) : FrameEncoderCase(59, cf, fe, blockBytes) {}
  std::string Label() const override {
    // Format and MBAFF are read from the frame encoder itself, so the label names the mode that
    // actually runs.
    return SlotName(59) + (fe_->chromaFormatIdc == 2 ? " 4:2:2" : " 4:2:0") + (fe_->mbaff ? " MBAFF" : "");
  }
  void Generate(std::mt19937& rng, int variant) override {
    const int chromaBytes = fe_->chromaFormatIdc == 2 ? 256 : 128;
    uint8_t* src = fe_->analysisLuma;
    uint8_t* pred = &fe_->analysisLumaPred[0][0];
    if (variant == 0) {
      SmoothBytes(rng, src, int(sizeof fe_->analysisLuma));
      for (int i = 0; i < 256; ++i) {
        const int y = i / 16, x = i % 16;
        // The prediction is the source plus an error of up to 20, giving residuals of realistic
        // size. It must come after the source fill, which it reads.
        pred[i] = uint8_t(std::clamp(int(AnalysisAt(x, y)) + RandInt(rng, -20, 20), 0, 255));
      }
      SmoothBytes(rng, fe_->analysisChromaSource, chromaBytes);
      for (int i = 0; i < chromaBytes; ++i) {
        fe_->analysisChromaPred[i] = uint8_t(std::clamp(fe_->analysisChromaSource[i] + RandInt(rng, -12, 12), 0, 255));
      }
    } else {
      // Source and prediction at opposite extremes give the largest residuals.
      const int opposite = variant == 2 ? 3 : variant == 3 ? 2 : variant;
      EdgeValues(rng, src, int(sizeof fe_->analysisLuma), 0, 255, variant);
      // In variant 4 the luma source begins one byte into its row, out of step with the
      // prediction, so residuals alternate between 255 and -255. The chroma arrays alternate in
      // step and give residuals of zero.
      EdgeValues(rng, pred, 256, 0, 255, opposite);
      EdgeValues(rng, fe_->analysisChromaSource, chromaBytes, 0, 255, variant);
      EdgeValues(rng, fe_->analysisChromaPred, chromaBytes, 0, 255, opposite);
    }
    const int qpEdge[4] = {-12, 51, 0, -12};
    // Variants 0 and 1 draw any QP from -12 to 51; variants 2 to 5 use -12, 51, 0 and -12.
    fe_->mbQp = variant == 0 || variant == 1 ? RandInt(rng, -12, 51) : qpEdge[(variant - 2) % 4];
    // Only the realistic variant lets the macroblock QP differ from mbQp, by up to 6 and clamped
    // to the same range.
    fe_->currentMb.qp = int8_t(variant == 0 ? std::clamp(fe_->mbQp + RandInt(rng, -6, 6), -12, 51) : fe_->mbQp);
    sorvel::SelectQuantOffsets(fe_, (rng() & 3) == 0);
    // The results land in the frame encoder, so they are compared through the struct spans and the
    // output buffer stays empty.
    out_.SetExtent(0);
    Save(rng);
  }
  void Run(const KernelTable& t) override {
    Prepare(t);
    t.trialQuantiseMacroblock(fe_);
  }

 private:
  // The macroblock starts one row down and one column in, behind its top and left neighbours.
  uint8_t AnalysisAt(int x, int y) const { return fe_->analysisLuma[(y + 1) * sorvel::ANALYSIS_LUMA_STRIDE + x + 1]; }
};

// Slot 57: a host picture of each code in; the encoder picture (and in
// 4:2:0 modes the staging picture) out.
class ConvertCase : public FrameEncoderCase {
 public:
  // `natural`: the host frame at this mode's host raster (realistic content).
  ConvertCase(FrameEncoder* fe, size_t blockBytes, uint32_t wide, std::vector<uint32_t> codes, const HostFrame* natural)
      : FrameEncoderCase(57, fe->chromaFormatIdc, fe, blockBytes), wide_(wide), codes_(std::move(codes)), natural_(natural) {
    const bool is1080 = fe->codedHeight == 1088;
    HostRaster(is1080, fe->chromaFormatIdc == 1, wide != 0, &hostWidth_, &hostHeight_);
    inputBytes_ = size_t(4) * fe->width * fe->codedHeight;
    // Zero when the mode has no staging picture; every later use of the staging picture tests this
    // size first.
    stagingBytes_ = fe->stagingPicture ? (is1080 ? size_t(4) * 1920 * 1080 : size_t(4) * 1280 * 720) : 0;
  }
  std::string Label() const override {
    return SlotName(57) + " " + std::to_string(fe_->width) + "x" + std::to_string(fe_->codedHeight) +
           (fe_->chromaFormatIdc == 2 ? " 4:2:2" : " 4:2:0") + " wide " + std::to_string(wide_);
  }
  // Three contents for each input code: variant 7 is the third code with random bytes.
  int VariantCount() const override { return int(codes_.size()) * 3; }
  std::string DescribeVariant(int v) const override {
    static const char* const CONTENT[3] = {"natural picture", "random bytes", "extremes"};
    return "input code " + std::to_string(codes_[v / 3]) + ", " + CONTENT[v % 3];
  }
  uint32_t code() const { return code_; }
  void Generate(std::mt19937& rng, int variant) override {
    code_ = codes_[variant / 3];
    const int content = variant % 3;
    LayoutOf layout;
    DescribeLayout(code_, &layout);
    const bool isFloat = layout.encoding == Encoding::kFloat || layout.encoding == Encoding::kXyuvFloat;
    // Without a natural picture, content 0 falls through to the random fill below.
    if (content == 0 && natural_) {
      source_ = PackHostPicture(code_, *natural_);
    } else {
      source_.assign(HostPictureBytes(code_, hostWidth_, hostHeight_), 0);
      BulkRandom bulk(rng);
      if (isFloat) {
        static const float SPECIAL[8] = {0.0f, -0.0f, 1.0f, -1e30f, 1e30f, 1e-40f, 0.5f, 2.0f};
        for (size_t i = 0; i + 4 <= source_.size(); i += 4) {
          // The range runs slightly past 0 to 1 on both sides, so the clamping of ordinary values
          // is exercised too.
          float f = bulk.Float(-0.1f, 1.1f);
          if (content == 2) {
            // Ten equally likely outcomes: 0 to 7 pick a special value, 8 a NaN and 9 one of the
            // two infinities, so nothing of the ordinary draw is left in this content.
            const uint32_t r = uint32_t(bulk.Next() % 10);
            if (r < 8) f = SPECIAL[r];
            else {
              uint32_t bits = r == 8 ? 0x7fc00000u : (bulk.Next() & 1 ? 0x7f800000u : 0xff800000u);  // NaN, infinities
              std::memcpy(&f, &bits, 4);
            }
          }
          std::memcpy(&source_[i], &f, 4);
        }
      } else if (content == 2) {
        for (auto& b : source_) b = (bulk.Next() & 1) ? 0xFF : 0x00;
      } else {
        bulk.Fill(source_.data(), source_.size());
      }
    }
    // The host picture ends where its allocation ends, so a memory checker
    // sees any read past it.
    const size_t bytes = HostPictureBytes(code_, hostWidth_, hostHeight_);
    exact_.reset(new uint8_t[bytes]);
    // source_ must hold at least this many bytes, whichever branch above filled it.
    std::memcpy(exact_.get(), source_.data(), bytes);
    // Pictures start from a pattern, so untouched samples compare too.
    const uint8_t fill = uint8_t(rng());
    std::memset(fe_->inputPicture, fill, inputBytes_);
    // The staging picture gets a different byte from the input picture, so samples copied from the
    // wrong one stand out.
    if (stagingBytes_) std::memset(fe_->stagingPicture, fill ^ 0x5A, stagingBytes_);
    out_.SetExtent(0);
    Save(rng);
  }
  void Reset() override {
    FrameEncoderCase::Reset();
    if (!pictureSaved_) return;
    // The pictures lie outside the struct, so the base class does not restore them and each run
    // needs them put back here.
    std::memcpy(fe_->inputPicture, savedInput_.data(), inputBytes_);
    if (stagingBytes_) std::memcpy(fe_->stagingPicture, savedStaging_.data(), stagingBytes_);
  }
  void Run(const KernelTable& t) override {
    Prepare(t);
    t.convertInputPicture(fe_, exact_.get(), code_, wide_);
  }
  std::vector<Span> Outputs() const override {
    std::vector<Span> s = FrameEncoderCase::Outputs();
    s.push_back({"inputPicture", reinterpret_cast<const uint8_t*>(fe_->inputPicture), inputBytes_});
    if (stagingBytes_) s.push_back({"stagingPicture", reinterpret_cast<const uint8_t*>(fe_->stagingPicture), stagingBytes_});
    return s;
  }

 private:
  // The pictures are left out because the slot writes them and Outputs compares them. The scratch
  // area is left out because its final content may differ between kernels.
  uint64_t BlockHash() const override { return HashBlockOutsideStruct(fe_, blockBytes_, Skips()); }
  void Save(std::mt19937& rng) override {
    FrameEncoderCase::Save(rng);
    // Snapshots the patterns for Reset, so Generate must have filled both pictures before it calls
    // Save.
    savedInput_.assign(reinterpret_cast<uint8_t*>(fe_->inputPicture), reinterpret_cast<uint8_t*>(fe_->inputPicture) + inputBytes_);
    if (stagingBytes_) {
      savedStaging_.assign(reinterpret_cast<uint8_t*>(fe_->stagingPicture),
                           reinterpret_cast<uint8_t*>(fe_->stagingPicture) + stagingBytes_);
    }
    pictureSaved_ = true;
  }
  std::vector<std::pair<const uint8_t*, size_t>> Skips() const {
    std::vector<std::pair<const uint8_t*, size_t>> s = {
        {reinterpret_cast<const uint8_t*>(fe_->inputPicture), inputBytes_},
        {fe_->convertScratch, fe_->convertScratchBytes}};
    if (stagingBytes_) s.push_back({reinterpret_cast<const uint8_t*>(fe_->stagingPicture), stagingBytes_});
    return s;
  }

  uint32_t wide_;
  std::vector<uint32_t> codes_;
  // Borrowed and may be null; when set it must outlive the case.
  const HostFrame* natural_;
  int hostWidth_ = 0, hostHeight_ = 0;
  size_t inputBytes_ = 0, stagingBytes_ = 0;
  uint32_t code_ = 0;
  std::vector<uint8_t> source_;
  std::unique_ptr<uint8_t[]> exact_;
  std::vector<uint8_t> savedInput_, savedStaging_;
  bool pictureSaved_ = false;
};

}  // namespace sorvel_bench
