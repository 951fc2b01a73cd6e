// The SSE2 and SSSE3 members of the luma analysis slots (0-23, 63, 68, 69)
// against the portable members, on seeded random inputs from realistic ranges
// and on the extremes. Outputs live in guard-banded buffers pre-filled with
// the same pattern for both sides, so a stray or missing write shows as a
// difference; inputs a kernel does not read are filled with noise.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "analysis/analysis_transforms.h"
#include "common/cpu.h"
#include "state/frame_encoder.h"
#include "state/kernel_table.h"

namespace sorvel {
namespace {

struct Isa {
  KernelSet set;
  const char* name;
};

std::vector<Isa> SimdSets() {
  std::vector<Isa> sets = {{KERNELS_SSE2, "sse2"}};
  if (CpuHasSsse3()) sets.push_back({KERNELS_SSSE3, "ssse3"});
  return sets;
}

KernelTable Table(KernelSet set) {
  KernelTable t{};
  FillLumaAnalysisKernels(&t, set);
  FillAnalysisLoadKernels(&t, set);
  return t;
}

const char* const MODE_NAMES[LUMA_PRED_COUNT] = {"Vertical",       "Horizontal",   "Dc",           "DiagDownLeft",
                                                 "DiagDownRight",  "VerticalRight", "HorizontalDown", "VerticalLeft",
                                                 "HorizontalUp",   "DcTop",        "DcLeft",       "DcMid"};

// Entries each kernel depends on (first, last inclusive; up to two ranges).
struct Ranges {
  int r[2][2];
  bool Has(int i) const {
    for (const auto& x : r)
      if (i >= x[0] && i <= x[1]) return true;
    return false;
  }
};
const Ranges SCORE_READS[LUMA_PRED_COUNT] = {
    {{{8, 15}, {-1, -2}}},  {{{0, 7}, {-1, -2}}},   {{{0, 15}, {-1, -2}}},  {{{27, 41}, {-1, -2}}},
    {{{18, 32}, {-1, -2}}}, {{{19, 32}, {57, 64}}}, {{{18, 31}, {49, 56}}}, {{{27, 37}, {58, 68}}},
    {{{17, 23}, {48, 55}}}, {{{8, 15}, {-1, -2}}},  {{{0, 7}, {-1, -2}}},   {{{-1, -2}, {-1, -2}}}};
const Ranges PREDICT_READS[LUMA_PRED_COUNT] = {
    {{{16, 23}, {-1, -2}}}, {{{7, 14}, {-1, -2}}}, {{{7, 14}, {16, 23}}}, {{{16, 32}, {-1, -2}}},
    {{{7, 23}, {-1, -2}}},  {{{8, 23}, {-1, -2}}}, {{{7, 22}, {-1, -2}}}, {{{16, 28}, {-1, -2}}},
    {{{6, 14}, {-1, -2}}},  {{{16, 23}, {-1, -2}}}, {{{7, 14}, {-1, -2}}}, {{{-1, -2}, {-1, -2}}}};

// A buffer of n elements between guard bands, every byte preset to `fill`.
template <typename T>
class Guarded {
 public:
  static constexpr size_t GUARD = 32;
  Guarded(size_t n, uint8_t fill) : fill_(fill), bytes_(n * sizeof(T) + 2 * GUARD, fill) {}
  T* data() { return reinterpret_cast<T*>(bytes_.data() + GUARD); }
  bool GuardsIntact() const {
    for (size_t i = 0; i < GUARD; ++i)
      if (bytes_[i] != fill_ || bytes_[bytes_.size() - 1 - i] != fill_) return false;
    return true;
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  uint8_t fill_;
  std::vector<uint8_t> bytes_;
};

// Index of the first differing byte, -1 when equal.
int FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (a[i] != b[i]) return static_cast<int>(i);
  return a.size() == b.size() ? -1 : static_cast<int>(a.size() < b.size() ? a.size() : b.size());
}

// 6-bit source blocks of several kinds, for realistic LumaHadamardBlocks.
void SourceBlock(std::mt19937& rng, int kind, int16_t s[64]) {
  std::uniform_int_distribution<int> u(0, 63);
  const int base = u(rng), amp = 1 + static_cast<int>(rng() % 32);
  const int gx = static_cast<int>(rng() % 17) - 8, gy = static_cast<int>(rng() % 17) - 8;
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      int v;
      switch (kind % 5) {
        case 0: v = u(rng); break;                                                            // noise
        case 1: v = base + (gx * x + gy * y) / 2 + static_cast<int>(rng() % 3) - 1; break;  // gradient
        case 2: v = ((x + y) & 1) ? 63 : 0; break;                                          // checkerboard
        case 3: v = base + ((x ^ y) & amp) - amp / 2; break;                                // texture
        default: v = base; break;                                                           // flat
      }
      s[8 * y + x] = static_cast<int16_t>(v < 0 ? 0 : v > 63 ? 63 : v);
    }
  }
}

// ---- Slots 0-11 ------------------------------------------------------------

TEST(SimdLumaCost, EveryModeMatchesThePortableCost) {
  const KernelTable ref = Table(KERNELS_PORTABLE);
  for (const Isa& isa : SimdSets()) {
    const KernelTable t = Table(isa.set);
    for (uint32_t seed = 1; seed <= 400; ++seed) {
      std::mt19937 rng(seed);
      alignas(16) int16_t x[64];
      const int kind = static_cast<int>(seed % 8);
      if (kind < 5) {
        int16_t s[64];
        SourceBlock(rng, kind, s);
        TransformWalsh8x8(s, x);
      } else if (kind == 5) {  // anywhere in the contract range
        for (auto& c : x) c = static_cast<int16_t>(static_cast<int>(rng() % 8065) - 4032);
      } else {  // extremes: every lane far from any prediction
        for (auto& c : x) c = kind == 6 ? -4032 : 4032;
      }
      for (int m = 0; m < LUMA_PRED_COUNT; ++m) {
        uint8_t edge[80];
        const int edgeKind = static_cast<int>((seed / 8 + m) % 4);
        for (int i = 0; i < 80; ++i) {
          if (!SCORE_READS[m].Has(i)) {
            edge[i] = static_cast<uint8_t>(rng());  // never read
          } else {
            edge[i] = edgeKind == 0 ? 0 : edgeKind == 1 ? 63 : static_cast<uint8_t>(rng() % 64);
          }
        }
        uint8_t edgeCopy[80];
        int16_t xCopy[64];
        std::memcpy(edgeCopy, edge, sizeof edge);
        std::memcpy(xCopy, x, sizeof x);
        const int32_t want = ref.scoreLuma[m](x, edge);
        const int32_t got = t.scoreLuma[m](x, edge);
        ASSERT_EQ(got, want) << isa.name << " " << MODE_NAMES[m] << " seed " << seed;
        ASSERT_EQ(std::memcmp(edge, edgeCopy, sizeof edge), 0);
        ASSERT_EQ(std::memcmp(x, xCopy, sizeof x), 0);
      }
    }
  }
}

// ---- Slots 12-23 -----------------------------------------------------------

TEST(SimdLumaPredict8b, EveryModeMatchesThePortablePrediction) {
  const KernelTable ref = Table(KERNELS_PORTABLE);
  for (const Isa& isa : SimdSets()) {
    const KernelTable t = Table(isa.set);
    for (uint32_t seed = 1; seed <= 300; ++seed) {
      std::mt19937 rng(seed);
      for (int m = 0; m < LUMA_PRED_COUNT; ++m) {
        // Filtered 8-bit samples; the copies in entries 5, 6 and 32 are left
        // random, as the portable members do not read them.
        std::array<uint16_t, 33> r{};
        const int kind = static_cast<int>((seed + m) % 5);
        for (int i = 5; i < 33; ++i) {
          switch (kind) {
            case 0: r[i] = 0; break;
            case 1: r[i] = 255; break;
            case 2: r[i] = (i & 1) ? 255 : 0; break;
            default: r[i] = static_cast<uint16_t>(rng() % 256); break;
          }
        }
        for (int i = 0; i < 33; ++i)
          if (!PREDICT_READS[m].Has(i)) r[i] = static_cast<uint16_t>(rng());  // never read

        // The block is the right-hand block of rows 8..15: 8 bytes of every
        // 16-byte row are the caller's.
        Guarded<uint8_t> want(16 * 16, 0x5A), got(16 * 16, 0x5A);
        ref.predictLuma8b[m](want.data() + 8 * 16 + 8, r.data(), nullptr);
        t.predictLuma8b[m](got.data() + 8 * 16 + 8, r.data(), nullptr);
        ASSERT_TRUE(got.GuardsIntact()) << isa.name << " " << MODE_NAMES[m] << " seed " << seed;
        ASSERT_EQ(FirstDifference(got.bytes(), want.bytes()), -1)
            << isa.name << " " << MODE_NAMES[m] << " seed " << seed;
      }
    }
  }
}

// ---- Slot 68 ---------------------------------------------------------------

TEST(SimdLumaEdges, EveryBlockAndFlagSetMatchesThePortableEdges) {
  const KernelTable ref = Table(KERNELS_PORTABLE);
  std::unique_ptr<FrameEncoder> fe(new FrameEncoder());
  for (const Isa& isa : SimdSets()) {
    const KernelTable t = Table(isa.set);
    for (uint32_t seed = 1; seed <= 200; ++seed) {
      std::mt19937 rng(seed);
      const int kind = static_cast<int>(seed % 5);
      for (size_t i = 0; i < sizeof fe->analysisLuma; ++i) {
        uint8_t v;
        switch (kind) {
          case 0: v = 255; break;
          case 1: v = 0; break;
          case 2: v = (i & 1) ? 255 : 3; break;  // low bits that the 6-bit filter drops
          default: v = static_cast<uint8_t>(rng()); break;
        }
        fe->analysisLuma[i] = v;
      }
      for (int block = 0; block < 4; ++block) {
        for (int flags = 0; flags < 16; ++flags) {
          fe->currentMb.lumaNeighbourFlags[block] = static_cast<uint8_t>(flags);
          Guarded<uint8_t> wantEdge(80, 0xC3), gotEdge(80, 0xC3);
          Guarded<uint16_t> wantRef(33, 0x3C), gotRef(33, 0x3C);
          ref.prepareLumaEdges8x8(fe.get(), block, wantEdge.data(), wantRef.data());
          t.prepareLumaEdges8x8(fe.get(), block, gotEdge.data(), gotRef.data());
          const std::string where = std::string(isa.name) + " block " + std::to_string(block) + " flags " +
                                    std::to_string(flags) + " seed " + std::to_string(seed);
          ASSERT_TRUE(gotEdge.GuardsIntact() && gotRef.GuardsIntact()) << where;
          ASSERT_EQ(FirstDifference(gotEdge.bytes(), wantEdge.bytes()), -1) << where;
          ASSERT_EQ(FirstDifference(gotRef.bytes(), wantRef.bytes()), -1) << where;
        }
      }
    }
  }
}

// ---- Slot 69 ---------------------------------------------------------------

TEST(SimdLumaTransform, TransformsAndClassesMatchThePortableKernel) {
  const KernelTable ref = Table(KERNELS_PORTABLE);
  int detailSeen = 0, spreadSeen = 0;  // bit c: class c occurred
  for (const Isa& isa : SimdSets()) {
    const KernelTable t = Table(isa.set);
    for (uint32_t seed = 1; seed <= 600; ++seed) {
      std::mt19937 rng(seed);
      alignas(16) uint8_t luma[17 * ANALYSIS_LUMA_STRIDE];
      for (auto& v : luma) v = static_cast<uint8_t>(rng());  // stale neighbours and bytes 16..31
      uint8_t* origin = luma + ANALYSIS_LUMA_STRIDE + 1;
      // Per 8x8 block: a base level with texture of a random amplitude and
      // direction (on even seeds the same for the four blocks), so every
      // detail and spread class occurs.
      const int mbAmp = static_cast<int>(rng() % 9), mbPattern = static_cast<int>(rng() % 4);
      for (int b = 0; b < 4; ++b) {
        const int base = static_cast<int>(rng() % 256);
        const int amp = seed % 2 ? static_cast<int>(rng() % 9) : mbAmp;
        const int pattern = seed % 2 ? static_cast<int>(rng() % 4) : mbPattern;
        for (int y = 0; y < 8; ++y) {
          for (int x = 0; x < 8; ++x) {
            const int px = 8 * (b & 1) + x, py = 8 * (b / 2) + y;
            int v = base;
            switch (pattern) {
              case 0: v += static_cast<int>(rng() % (1u << amp)) - (1 << amp) / 2; break;
              case 1: v += (x & 1) ? (1 << amp) : -(1 << amp); break;              // high horizontal sequency
              case 2: v += (y < 4) ? (1 << amp) : -(1 << amp); break;              // low vertical sequency
              default: v += ((x >> 1) ^ (y >> 2)) & 1 ? 2 * amp * amp : 0; break;  // mixed
            }
            origin[py * ANALYSIS_LUMA_STRIDE + px] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
          }
        }
      }
      if (seed % 50 == 0) {  // extremes: 0/255 checkerboard, then flat white
        for (int y = 0; y < 16; ++y)
          for (int x = 0; x < 16; ++x)
            origin[y * ANALYSIS_LUMA_STRIDE + x] = seed % 100 == 0 ? 255 : ((x + y) & 1) * 255;
      }
      Guarded<int16_t> want(256, 0x77), got(256, 0x77);
      int32_t wantDetail = -1, wantSpread = -1, gotDetail = -1, gotSpread = -1;
      ref.analyseLumaMacroblock(origin, &wantDetail, &wantSpread, reinterpret_cast<LumaHadamardBlock*>(want.data()));
      t.analyseLumaMacroblock(origin, &gotDetail, &gotSpread, reinterpret_cast<LumaHadamardBlock*>(got.data()));
      ASSERT_TRUE(got.GuardsIntact()) << isa.name << " seed " << seed;
      ASSERT_EQ(FirstDifference(got.bytes(), want.bytes()), -1) << isa.name << " seed " << seed;
      ASSERT_EQ(gotDetail, wantDetail) << isa.name << " seed " << seed;
      ASSERT_EQ(gotSpread, wantSpread) << isa.name << " seed " << seed;
      detailSeen |= 1 << wantDetail;
      spreadSeen |= 1 << wantSpread;
    }
  }
  // The inputs reach every class, so the class logic is compared everywhere.
  EXPECT_EQ(detailSeen, 0xF);
  EXPECT_EQ(spreadSeen, 0xF);
}

// ---- Slot 63 ---------------------------------------------------------------

// A small picture walked in analysis order; every macroblock is loaded by the
// portable member into one frame encoder and by the SIMD member into a byte
// copy of it, and the two frame encoders must then be identical.
struct LoadCase {
  int widthMbs, heightMbs, chromaFormatIdc;
  bool mbaff, cabac, fullRange;
};

void RunLoadCase(const LoadCase& c, const Isa& isa, uint32_t seed) {
  const KernelTable ref = Table(KERNELS_PORTABLE);
  const KernelTable t = Table(isa.set);
  std::mt19937 rng(seed);
  std::unique_ptr<FrameEncoder> a(new FrameEncoder()), b(new FrameEncoder());
  FrameEncoder* f = a.get();
  f->width = 16 * c.widthMbs;
  f->codedHeight = 16 * c.heightMbs;
  f->widthInMbs = c.widthMbs;
  f->picSizeInMbs = c.widthMbs * c.heightMbs;
  f->mbaff = c.mbaff;
  f->chromaFormatIdc = static_cast<uint8_t>(c.chromaFormatIdc);
  f->cabac = c.cabac;
  std::vector<uint16_t> samples(static_cast<size_t>(f->width) * f->codedHeight * 2);
  for (auto& s : samples) s = static_cast<uint16_t>(c.fullRange ? rng() : rng() % 1024);
  f->inputPicture = samples.data();
  std::vector<MbInfo> records(f->picSizeInMbs);
  f->mbInfo = records.data();
  std::memset(f->analysisLuma, 0xCC, sizeof f->analysisLuma);
  std::memset(f->analysisChromaSource, 0xCC, sizeof f->analysisChromaSource);
  std::memset(f->analysisChromaNeighbours, 0xCC, sizeof f->analysisChromaNeighbours);
  std::memset(f->neighbourCoeffContext, 0xCC, sizeof f->neighbourCoeffContext);

  const int mbs = static_cast<int>(f->picSizeInMbs);
  int sliceStart = 1 + static_cast<int>(rng() % (mbs - 1));
  if (c.mbaff) sliceStart = (sliceStart + 1) & ~1;  // slices start on a pair
  std::vector<uint8_t> fieldPair(mbs / 2 + 1);
  for (auto& p : fieldPair) p = static_cast<uint8_t>(rng() & 1);
  for (int addr = 0; addr < mbs; ++addr) {
    f->mbAddr = addr;
    f->currentMb = MbInfo{};
    f->currentMb.sliceId = addr >= sliceStart ? 1 : 0;
    if (!c.mbaff) {
      f->mbX = addr % c.widthMbs;
      f->mbPixelX = 16 * f->mbX;
      f->mbPixelY = 16 * (addr / c.widthMbs);
      f->mbChromaY = c.chromaFormatIdc == 2 ? f->mbPixelY : f->mbPixelY / 2;
    } else {
      const int pair = addr / 2, row = pair / c.widthMbs;
      const bool bottom = addr & 1;
      f->currentMb.fieldMb = fieldPair[pair];
      f->mbX = pair % c.widthMbs;
      f->mbPixelX = 16 * f->mbX;
      f->mbPixelY = 32 * row + (bottom ? (fieldPair[pair] ? 1 : 16) : 0);
      const int chromaPair = c.chromaFormatIdc == 2 ? 32 : 16;
      f->mbChromaY = chromaPair * row + (bottom ? (fieldPair[pair] ? 1 : chromaPair / 2) : 0);
    }
    std::memcpy(static_cast<void*>(b.get()), a.get(), sizeof(FrameEncoder));
    ref.loadMacroblockForAnalysis(a.get());
    t.loadMacroblockForAnalysis(b.get());
    ASSERT_EQ(std::memcmp(a.get(), b.get(), sizeof(FrameEncoder)), 0)
        << isa.name << " mb " << addr << " seed " << seed << (c.mbaff ? " mbaff" : "") << " chroma "
        << c.chromaFormatIdc;
    records[addr] = f->currentMb;
  }
}

TEST(SimdAnalysisLoad, FrameEncoderMatchesThePortableLoad) {
  const LoadCase cases[] = {
      {4, 3, 2, false, false, false},  // 4:2:2 CAVLC
      {4, 3, 1, false, true, false},   // 4:2:0 CABAC
      {3, 4, 2, true, false, false},   // MBAFF 4:2:2
      {3, 4, 1, true, true, false},    // MBAFF 4:2:0
      {3, 2, 2, false, false, true},   // samples beyond 10 bits saturate at 255
  };
  for (const Isa& isa : SimdSets())
    for (const LoadCase& c : cases)
      for (uint32_t seed = 1; seed <= 6; ++seed) RunLoadCase(c, isa, seed);
}

}  // namespace
}  // namespace sorvel
