// A kernel table that sits between the passes of a real encode and the
// kernels: every call goes to the reference table, and the monitor either
// runs the other table's member on the same inputs and compares (check), or
// keeps copies of the frame-encoder states the FrameEncoder slots were called
// with (record, for timing them later on realistic states).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bench_slots.h"

namespace sorvel_bench {

// Measures a second kernel table against a reference one during a live encode. The shims are plain
// functions that find the monitor through Active(), so Attach must run before one is called. Score
// kernels go through CompareResult, kernels with a plain destination through PlainWithDst, and
// kernels taking the FrameEncoder through FrameEncoderCall. On a checked call of the last two
// paths the other member runs first and its effects are set aside, then the reference writes the
// real data, so the encode continues from reference results. Mismatches go to failures and its
// counters, recorded states to captures.
class SlotMonitor {
 public:
  enum class Mode { kCheck, kRecord };

  // The state is a raw byte copy, so pointers inside it still refer to the encoder's own memory
  // and are valid only while that memory lives.
  struct Capture {
    std::vector<uint8_t> state;  // the FrameEncoder struct at the call
    int32_t block = 0;           // slot 68's block argument
  };

  // Both tables are copied into the monitor. A blockBytes of 0 turns off the hash of the memory
  // behind the struct.
  SlotMonitor(Mode mode, const KernelTable& ref, const KernelTable& other, size_t blockBytes)
      : mode_(mode), ref(ref), other(other), blockBytes_(blockBytes) {}

  // Puts the monitor's table into the frame encoder; the shims report to the
  // monitor attached last.
  void Attach(FrameEncoder* fe);
  // The kernels are called through plain function pointers that carry no context, so the shims
  // need this one static pointer. It is null until the first Attach.
  static SlotMonitor*& Active() {
    static SlotMonitor* m = nullptr;
    return m;
  }

  // Counted in both modes and raised before a message is built, so the numbers in failure messages
  // start at 1. checks rises only in check mode.
  uint64_t calls[SLOT_COUNT] = {};
  uint64_t checks[SLOT_COUNT] = {};
  std::vector<std::string> failures;  // the first few
  uint64_t failureCount = 0;
  uint64_t slotFailures[SLOT_COUNT] = {};
  std::vector<Capture> captures[SLOT_COUNT];
  size_t captureLimit = 48;
  // With 7, calls 1, 8, 15 and so on of a slot are recorded until captureLimit is reached.
  uint32_t captureStride = 7;
  // Check mode: FrameEncoder slots are checked on every checkStride-th call
  // (the plain-argument slots on every call).
  uint32_t checkStride = 1;

  const Mode mode_;
  const KernelTable ref, other;
  bool chroma422 = false;  // extents of the chroma predictors

  // --- used by the shims ---
  bool Checking() const { return mode_ == Mode::kCheck; }

  // The counters keep rising after 20 messages are stored, so read failureCount, not
  // failures.size(), for the total. One checked call can fail several times, for example on its
  // result and on an output.
  void Fail(int slot, const FrameEncoder* fe, const std::string& what) {
    ++failureCount;
    ++slotFailures[slot];
    if (failures.size() >= 20) return;
    std::ostringstream os;
    os << SlotName(slot) << ": " << what << " (call " << calls[slot];
    if (fe) os << ", macroblock " << fe->mbAddr;
    os << ")";
    failures.push_back(os.str());
  }

  // Both kernels have already run in the shim by the time this is called; in record mode the shim
  // passes the reference result twice and only the count matters.
  void CompareResult(int slot, int32_t want, int32_t got) {
    ++calls[slot];
    if (!Checking()) return;
    ++checks[slot];
    if (want != got) Fail(slot, nullptr, "result " + std::to_string(got) + ", reference " + std::to_string(want));
  }

  // A kernel writing `extent` bytes from dst: the other member writes a
  // guarded copy first, then the reference writes dst.
  template <typename Call>
  void PlainWithDst(int slot, uint8_t* dst, size_t extent, int32_t* result, Call call) {
    ++calls[slot];
    if (!Checking()) {
      const int32_t r = call(ref, dst);
      if (result) *result = r;
      return;
    }
    ++checks[slot];
    // The guarded copy has to be taken before the reference writes dst. It starts with dst's old
    // contents, so bytes that neither kernel writes compare equal, and a stray write between rows
    // shows up as a difference.
    guard_.Arm(uint8_t(0x5A + calls[slot]), dst, extent);
    const int32_t got = call(other, guard_.data());
    const int32_t want = call(ref, dst);
    if (result) *result = want;
    if (got != want) Fail(slot, nullptr, "result " + std::to_string(got) + ", reference " + std::to_string(want));
    ReportDifference(slot, nullptr, "output", dst, guard_.data(), extent);
    const std::string g = guard_.CheckGuards();
    if (!g.empty()) Fail(slot, nullptr, g);
  }

  // A FrameEncoder kernel. `outputs` are the pointer outputs (real address,
  // bytes, offset in the guarded copy); call(table, fe, outputs base or null).
  struct Output {
    uint8_t* real;
    size_t bytes;
    // Ranges of one call must not overlap in the guarded copy, and the shim's lambda must use the
    // same offsets.
    size_t offset;
  };
  template <typename Call>
  int32_t FrameEncoderCall(int slot, FrameEncoder* fe, std::vector<Output> outputs, Call call) {
    ++calls[slot];
    if (!Checking()) {
      // Slot 68 is left out because its shim records the state together with the block argument;
      // slot 57 is not recorded at all.
      if (slot != 57 && slot != 68 && captures[slot].size() < captureLimit && (calls[slot] % captureStride) == 1) {
        Capture c;
        c.state.assign(reinterpret_cast<const uint8_t*>(fe), reinterpret_cast<const uint8_t*>(fe) + sizeof(FrameEncoder));
        captures[slot].push_back(std::move(c));
      }
      return call(ref, fe, nullptr);
    }
    // Subtracting 1 makes the first call a checked one: a stride of 4 checks calls 1, 5, 9. The
    // others go straight to the reference.
    if ((calls[slot] - 1) % checkStride != 0) return call(ref, fe, nullptr);
    ++checks[slot];
    const KernelTable shims = fe->kernelTable;
    // This copy is what the reference starts from later, so it must be taken before the other
    // member can touch the struct.
    before_.assign(reinterpret_cast<const uint8_t*>(fe), reinterpret_cast<const uint8_t*>(fe) + sizeof(FrameEncoder));
    // The block behind the struct is hashed on the first calls and then now and again.
    const bool hashBlock = blockBytes_ && (checks[slot] <= 2 || checks[slot] % 8192 == 0);
    // Taken once, before either run, so that both hashes leave out the same ranges.
    const auto skips = Skips(slot, fe);
    const uint64_t hashBefore = hashBlock ? HashBlockOutsideStruct(fe, blockBytes_, skips) : 0;
    if (slot == 57) SavePictures(fe, &picturesBefore_);

    size_t extent = 0;
    // The guarded copy spans up to the furthest output end: ranges of 100 bytes at 0 and 40 bytes
    // at 100 give 140. The result must fit GuardedOut::CAPACITY, the size of the stack buffer
    // below.
    for (const Output& o : outputs) extent = std::max(extent, o.offset + o.bytes);
    uint8_t before[GuardedOut::CAPACITY];
    std::memset(before, uint8_t(0xA5 + calls[slot]), extent);
    // The real contents go over the fill pattern, so output bytes a kernel leaves alone match on
    // both sides.
    for (const Output& o : outputs) std::memcpy(before + o.offset, o.real, o.bytes);
    guard_.Arm(uint8_t(0xA5 + calls[slot]), before, extent);

    // Any kernel the other member calls through the struct must also come from its own table, not
    // from the shims, or the run would mix the two tables and count extra calls.
    fe->kernelTable = other;
    const int32_t got = call(other, fe, guard_.data());
    afterOther_.assign(reinterpret_cast<const uint8_t*>(fe), reinterpret_cast<const uint8_t*>(fe) + sizeof(FrameEncoder));
    if (slot == 57) {
      // Slot 57 works on the pictures in place, so the other member's result is saved and the old
      // pixels put back; otherwise the reference would start from altered pictures.
      SavePictures(fe, &picturesOther_);
      RestorePictures(fe, picturesBefore_);
    }
    // Undoes everything the other member did to the struct, after its result was kept in
    // afterOther_.
    std::memcpy(static_cast<void*>(fe), before_.data(), sizeof(FrameEncoder));
    fe->kernelTable = shims;
    const int32_t want = call(ref, fe, nullptr);

    if (got != want) Fail(slot, fe, "result " + std::to_string(got) + ", reference " + std::to_string(want));
    // The table member is cut out of the comparison because it differs by design: afterOther_
    // holds the other table, the live struct the shims.
    const size_t k = offsetof(FrameEncoder, kernelTable), e = k + sizeof(KernelTable);
    const uint8_t* now = reinterpret_cast<const uint8_t*>(fe);
    ReportDifference(slot, fe, "frame-encoder struct", now, afterOther_.data(), k);
    ReportDifference(slot, fe, "frame-encoder struct after the table", now + e, afterOther_.data() + e,
                     sizeof(FrameEncoder) - e);
    for (const Output& o : outputs) ReportDifference(slot, fe, "output", o.real, guard_.data() + o.offset, o.bytes);
    const std::string g = guard_.CheckGuards();
    if (!g.empty()) Fail(slot, fe, g);
    if (slot == 57) {
      for (size_t i = 0; i < picturesOther_.size(); ++i) {
        ReportDifference(slot, fe, i == 0 ? "inputPicture" : "stagingPicture", PicturePointer(fe, i),
                         picturesOther_[i].data(), picturesOther_[i].size());
      }
    }
    // The first hash predates both runs, so a write by either table is caught here, without
    // telling which one made it.
    if (hashBlock && HashBlockOutsideStruct(fe, blockBytes_, skips) != hashBefore) {
      Fail(slot, fe, "writes inside the frame-encoder block outside what the slot may write");
    }
    return want;
  }

 private:
  // Reports only the first differing byte, counted from the start of the compared range; for the
  // part after the table that is not the offset in the struct. The search loop needs no bound
  // because memcmp has already found a difference.
  void ReportDifference(int slot, const FrameEncoder* fe, const char* what, const uint8_t* want, const uint8_t* got,
                        size_t n) {
    if (std::memcmp(want, got, n) == 0) return;
    size_t i = 0;
    while (want[i] == got[i]) ++i;
    Fail(slot, fe,
         std::string(what) + " differs at byte " + std::to_string(i) + ": " + std::to_string(got[i]) + ", reference " +
             std::to_string(want[i]));
  }
  static uint8_t* PicturePointer(FrameEncoder* fe, size_t i) {
    return reinterpret_cast<uint8_t*>(i == 0 ? fe->inputPicture : fe->stagingPicture);
  }
  // Four bytes per pixel. The input picture uses the coded height, the staging picture the display
  // raster: a codedHeight of 1088 gives 1920 x 1080. Without a staging picture the list has one
  // entry, which keeps the loops over it from touching a null pointer.
  static std::vector<size_t> PictureBytes(const FrameEncoder* fe) {
    std::vector<size_t> b = {size_t(4) * fe->width * fe->codedHeight};
    if (fe->stagingPicture) b.push_back(fe->codedHeight == 1088 ? size_t(4) * 1920 * 1080 : size_t(4) * 1280 * 720);
    return b;
  }
  static void SavePictures(FrameEncoder* fe, std::vector<std::vector<uint8_t>>* out) {
    const auto bytes = PictureBytes(fe);
    out->resize(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) (*out)[i].assign(PicturePointer(fe, i), PicturePointer(fe, i) + bytes[i]);
  }
  static void RestorePictures(FrameEncoder* fe, const std::vector<std::vector<uint8_t>>& in) {
    for (size_t i = 0; i < in.size(); ++i) std::memcpy(PicturePointer(fe, i), in[i].data(), in[i].size());
  }
  // Slot 57 may write its scratch buffer and the pictures, so those ranges stay out of the hash;
  // the pictures are compared separately. Other slots get no exemption.
  static std::vector<std::pair<const uint8_t*, size_t>> Skips(int slot, FrameEncoder* fe) {
    if (slot != 57) return {};
    std::vector<std::pair<const uint8_t*, size_t>> s = {{fe->convertScratch, fe->convertScratchBytes}};
    const auto bytes = PictureBytes(fe);
    for (size_t i = 0; i < bytes.size(); ++i) s.push_back({PicturePointer(fe, i), bytes[i]});
    return s;
  }

  size_t blockBytes_;
  GuardedOut guard_;
  std::vector<uint8_t> before_, afterOther_;
  std::vector<std::vector<uint8_t>> picturesBefore_, picturesOther_;
};

namespace monitor_shims {

inline SlotMonitor& M() { return *SlotMonitor::Active(); }

// The inputs are const and the result is the only output, so no guarded copy is needed. The other
// member runs only when checking.
template <int I>
int32_t ScoreLuma(const int16_t* h, const uint8_t* e) {
  const int32_t want = M().ref.scoreLuma[I](h, e);
  M().CompareResult(I, want, M().Checking() ? M().other.scoreLuma[I](h, e) : want);
  return want;
}
template <int I>
void PredictLuma8b(uint8_t* dst, const uint16_t* ref, const void* unused) {
  // Eight rows of 8 pixels at a stride of 16 end at 7 * 16 + 8 = 120 bytes. Slots 12 to 23 belong
  // to this family.
  M().PlainWithDst(12 + I, dst, 7 * 16 + 8, nullptr, [&](const KernelTable& t, uint8_t* d) {
    t.predictLuma8b[I](d, ref, unused);
    return 0;
  });
}
template <int I>
int32_t ScoreChroma(const int16_t* h, const uint8_t* cb, const uint8_t* cr) {
  const int32_t want = M().ref.scoreChroma[I](h, cb, cr);
  M().CompareResult(24 + I, want, M().Checking() ? M().other.scoreChroma[I](h, cb, cr) : want);
  return want;
}
template <int I>
void PredictChroma8b(uint8_t* dst, const uint8_t* cb, const uint8_t* cr) {
  M().PlainWithDst(31 + I, dst, M().chroma422 ? 256 : 128, nullptr, [&](const KernelTable& t, uint8_t* d) {
    t.predictChroma8b[I](d, cb, cr);
    return 0;
  });
}
template <int I>
void PredictLuma10b(uint16_t* dst, const uint16_t* ref) {
  // The stride counts 16-bit samples, hence the factor 2 for the extent in bytes.
  M().PlainWithDst(38 + I, reinterpret_cast<uint8_t*>(dst), (7 * sorvel::LUMA_RECON_STRIDE + 8) * 2, nullptr,
                   [&](const KernelTable& t, uint8_t* d) {
                     t.predictLuma10b[I](reinterpret_cast<uint16_t*>(d), ref);
                     return 0;
                   });
}
template <int I>
void PredictChroma10b(uint16_t* dst, const uint16_t* cb, const uint16_t* cr) {
  M().PlainWithDst(50 + I, reinterpret_cast<uint8_t*>(dst), (M().chroma422 ? 256 : 128) * 2, nullptr,
                   [&](const KernelTable& t, uint8_t* d) {
                     t.predictChroma10b[I](reinterpret_cast<uint16_t*>(d), cb, cr);
                     return 0;
                   });
}
inline void ConvertInputPicture(FrameEncoder* fe, const void* picture, uint32_t code, uint32_t wide) {
  // No pointer outputs are listed; FrameEncoderCall handles the pictures of slot 57 itself.
  M().FrameEncoderCall(57, fe, {}, [&](const KernelTable& t, FrameEncoder* f, uint8_t*) {
    t.convertInputPicture(f, picture, code, wide);
    return 0;
  });
}
template <int SLOT>
void MacroblockCall(FrameEncoder* fe) {
  M().FrameEncoderCall(SLOT, fe, {}, [&](const KernelTable& t, FrameEncoder* f, uint8_t*) {
    (SLOT == 58 ? t.encodeMacroblock : SLOT == 59 ? t.trialQuantiseMacroblock : t.loadMacroblockForAnalysis)(f);
    return 0;
  });
}
template <int SLOT>
int32_t ScanLuma(FrameEncoder* fe, sorvel::LevelRunList out[4]) {
  // The lambda gets a null g for the reference, which then writes the caller's array, and the
  // guarded copy for the other member. The slot number picks the member, and any number but 60
  // means the analysis variant.
  return M().FrameEncoderCall(SLOT, fe, {{reinterpret_cast<uint8_t*>(out), sizeof(sorvel::LevelRunList) * 4, 0}},
                              [&](const KernelTable& t, FrameEncoder* f, uint8_t* g) {
                                auto* o = g ? reinterpret_cast<sorvel::LevelRunList*>(g) : out;
                                return (SLOT == 60 ? t.scanLumaLevels8x8 : t.scanLumaLevels8x8Analysis)(f, o);
                              });
}
template <int SLOT>
int32_t CavlcChroma(FrameEncoder* fe, sorvel::CavlcBlockInfo ac[16], sorvel::CavlcChromaDcInfo dc[2]) {
  constexpr size_t AC = sizeof(sorvel::CavlcBlockInfo) * 16;
  // Both arrays share one guarded area, with dc directly behind the 16 ac entries.
  return M().FrameEncoderCall(
      SLOT, fe,
      {{reinterpret_cast<uint8_t*>(ac), AC, 0}, {reinterpret_cast<uint8_t*>(dc), sizeof(sorvel::CavlcChromaDcInfo) * 2, AC}},
      [&](const KernelTable& t, FrameEncoder* f, uint8_t* g) {
        auto* a = g ? reinterpret_cast<sorvel::CavlcBlockInfo*>(g) : ac;
        auto* d = g ? reinterpret_cast<sorvel::CavlcChromaDcInfo*>(g + AC) : dc;
        return (SLOT == 61 ? t.prepareCavlcChroma422 : t.prepareCavlcChroma422Analysis)(f, a, d);
      });
}
template <int SLOT>
int32_t CavlcLuma(FrameEncoder* fe, sorvel::CavlcBlockInfo out[16]) {
  return M().FrameEncoderCall(SLOT, fe, {{reinterpret_cast<uint8_t*>(out), sizeof(sorvel::CavlcBlockInfo) * 16, 0}},
                              [&](const KernelTable& t, FrameEncoder* f, uint8_t* g) {
                                auto* o = g ? reinterpret_cast<sorvel::CavlcBlockInfo*>(g) : out;
                                return (SLOT == 62 ? t.prepareCavlcLuma8x8 : t.prepareCavlcLuma8x8Analysis)(f, o);
                              });
}
inline int32_t AnalyseChroma(const uint8_t* src, int16_t* out, int32_t is422) {
  int32_t r = 0;
  M().PlainWithDst(64, reinterpret_cast<uint8_t*>(out), (is422 ? 256 : 128) * 2, &r, [&](const KernelTable& t, uint8_t* d) {
    return t.analyseChromaMacroblock(src, reinterpret_cast<int16_t*>(d), is422);
  });
  return r;
}
inline void LumaEdges(FrameEncoder* fe, int32_t block, uint8_t* edge, uint16_t* ref) {
  // Read before FrameEncoderCall raises the count, so a remainder of 0 here picks the same calls
  // (1, 8, 15) as the remainder of 1 in the generic capture.
  const size_t n = M().calls[68];
  if (!M().Checking() && M().captures[68].size() < M().captureLimit && n % M().captureStride == 0) {
    // Recorded here with its block argument (the generic capture lacks it).
    SlotMonitor::Capture c;
    c.state.assign(reinterpret_cast<const uint8_t*>(fe), reinterpret_cast<const uint8_t*>(fe) + sizeof(FrameEncoder));
    c.block = block;
    M().captures[68].push_back(std::move(c));
  }
  M().FrameEncoderCall(68, fe,
                       {{edge, sizeof(sorvel::LumaScoreEdge), 0},
                        {reinterpret_cast<uint8_t*>(ref), sizeof(sorvel::LumaRefSamples), 96}},
                       [&](const KernelTable& t, FrameEncoder* f, uint8_t* g) {
                         // The 96 must equal the offset given in the output list above, or the
                         // comparison would read the wrong bytes.
                         t.prepareLumaEdges8x8(f, block, g ? g : edge, g ? reinterpret_cast<uint16_t*>(g + 96) : ref);
                         return 0;
                       });
}
inline int32_t AnalyseLuma(const uint8_t* luma, int32_t* detail, int32_t* spread, sorvel::LumaHadamardBlock out[4]) {
  // Classes and blocks go to one guarded area: blocks, then the two classes.
  alignas(16) uint8_t area[4 * 64 * 2 + 8];
  // The old values are copied in first, so whatever the kernel leaves unwritten returns to the
  // caller unchanged. The layout is 512 bytes of blocks, detail at 512 and spread at 516, 520 in
  // all, which relies on a block being 128 bytes.
  std::memcpy(area, out, 512);
  std::memcpy(area + 512, detail, 4);
  std::memcpy(area + 516, spread, 4);
  int32_t r = 0;
  M().PlainWithDst(69, area, sizeof area, &r, [&](const KernelTable& t, uint8_t* d) {
    return t.analyseLumaMacroblock(luma, reinterpret_cast<int32_t*>(d + 512), reinterpret_cast<int32_t*>(d + 516),
                                   reinterpret_cast<sorvel::LumaHadamardBlock*>(d));
  });
  // Needed in both modes, since even the reference writes to area and not to the caller's
  // pointers.
  std::memcpy(out, area, 512);
  std::memcpy(detail, area + 512, 4);
  std::memcpy(spread, area + 516, 4);
  return r;
}

template <int... I>
struct Index {};

// The fold expressions create one shim per index, as each table entry needs its own function with
// its slot number built in.
template <int... I>
void FillLuma(KernelTable* t, Index<I...>) {
  ((t->scoreLuma[I] = ScoreLuma<I>), ...);
  ((t->predictLuma8b[I] = PredictLuma8b<I>), ...);
  ((t->predictLuma10b[I] = PredictLuma10b<I>), ...);
}
template <int... I>
void FillChroma(KernelTable* t, Index<I...>) {
  ((t->scoreChroma[I] = ScoreChroma<I>), ...);
  ((t->predictChroma8b[I] = PredictChroma8b<I>), ...);
  ((t->predictChroma10b[I] = PredictChroma10b<I>), ...);
}

}  // namespace monitor_shims

// Reads the chroma format once, so attach again if it changes, or the chroma extents will be
// wrong. The monitor must outlive the encoder's use of this table.
inline void SlotMonitor::Attach(FrameEncoder* fe) {
  Active() = this;
  chroma422 = fe->chromaFormatIdc == 2;
  // Zeroed first, so a kernel added to KernelTable without a shim here stays null and is not
  // forwarded to the reference.
  KernelTable t{};
  monitor_shims::FillLuma(&t, monitor_shims::Index<0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11>{});
  monitor_shims::FillChroma(&t, monitor_shims::Index<0, 1, 2, 3, 4, 5, 6>{});
  t.convertInputPicture = monitor_shims::ConvertInputPicture;
  t.encodeMacroblock = monitor_shims::MacroblockCall<58>;
  t.trialQuantiseMacroblock = monitor_shims::MacroblockCall<59>;
  t.scanLumaLevels8x8 = monitor_shims::ScanLuma<60>;
  t.prepareCavlcChroma422 = monitor_shims::CavlcChroma<61>;
  t.prepareCavlcLuma8x8 = monitor_shims::CavlcLuma<62>;
  t.loadMacroblockForAnalysis = monitor_shims::MacroblockCall<63>;
  t.analyseChromaMacroblock = monitor_shims::AnalyseChroma;
  t.scanLumaLevels8x8Analysis = monitor_shims::ScanLuma<65>;
  t.prepareCavlcChroma422Analysis = monitor_shims::CavlcChroma<66>;
  t.prepareCavlcLuma8x8Analysis = monitor_shims::CavlcLuma<67>;
  t.prepareLumaEdges8x8 = monitor_shims::LumaEdges;
  t.analyseLumaMacroblock = monitor_shims::AnalyseLuma;
  fe->kernelTable = t;
}

}  // namespace sorvel_bench
