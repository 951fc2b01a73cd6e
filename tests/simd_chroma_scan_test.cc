// SSE2 and SSSE3 members of the chroma analysis kernels (cost, 8-bit
// prediction, source transform) and of the residual scan kernels against the
// portable members, on seeded random and edge inputs, with every output in a
// guard-banded buffer. The seed of a failing case is printed with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "analysis/analysis_transforms.h"
#include "bitstream/residual_scan.h"
#include "common/cpu.h"
#include "state/frame_encoder.h"
#include "state/kernel_table.h"

namespace sorvel {
namespace {

struct VectorSet {
  const char* name;
  KernelSet set;
};

// The instruction sets this processor can run.
std::vector<VectorSet> VectorSets() {
  std::vector<VectorSet> sets = {{"Sse2", KERNELS_SSE2}};
  if (CpuHasSsse3()) sets.push_back({"Ssse3", KERNELS_SSSE3});
  return sets;
}

const char* const CHROMA_MODE_NAMES[7] = {"Dc", "Horizontal", "Vertical", "Plane", "DcTop", "DcLeft", "DcMid"};

// ---- Chroma inputs -----------------------------------------------------------

// One component's 8-bit neighbours: q corner, t row above, l left column.
struct Neighbours {
  int q = 0;
  int t[8] = {};
  int l[16] = {};
};

// ChromaNeighbours storage, origin at entry 8; the unused entries hold a
// value no input has, so a kernel that read them would stand out.
struct NeighbourStore {
  ChromaNeighbours<uint8_t> n;
  explicit NeighbourStore(const Neighbours& v, int heightC) {
    std::memset(n.entries, 0xE9, sizeof n.entries);
    uint8_t* o = ChromaNeighbourOrigin(n);
    o[-1] = uint8_t(v.q);
    for (int x = 0; x < 8; ++x) o[x] = uint8_t(v.t[x]);
    for (int y = 0; y < heightC; ++y) o[8 + y] = uint8_t(v.l[y]);
  }
  const uint8_t* Origin() const { return ChromaNeighbourOrigin(n); }
};

// Neighbour patterns: random, smooth, ramps that push the plane slopes to
// their extremes (and its DC into both clamps), flat values and stripes.
Neighbours MakeNeighbours(std::mt19937& rng, int kind) {
  Neighbours n;
  auto fill = [&n](auto f) {
    n.q = f(-1);
    for (int x = 0; x < 8; ++x) n.t[x] = f(x);
    for (int y = 0; y < 16; ++y) n.l[y] = f(100 + y);
  };
  const int base = int(rng() % 256);
  switch (kind) {
    case 0:
      fill([&rng](int) { return int(rng() % 256); });
      break;
    case 1:
      fill([&rng, base](int) { return std::clamp(base + int(rng() % 13) - 6, 0, 255); });
      break;
    case 2:  // rising row, falling column: largest H, most negative V
      n.q = 0;
      for (int x = 0; x < 8; ++x) n.t[x] = x < 4 ? 0 : 255;
      for (int y = 0; y < 16; ++y) n.l[y] = y < 8 ? 255 : 0;
      break;
    case 3:  // the opposite ramps
      n.q = 255;
      for (int x = 0; x < 8; ++x) n.t[x] = x < 4 ? 255 : 0;
      for (int y = 0; y < 16; ++y) n.l[y] = y < 8 ? 0 : 255;
      break;
    case 4:  // everything 255 but the corner, or 0 but the corner
      fill([base](int i) { return i < 0 ? 255 - (base & 1) * 255 : (base & 1) * 255; });
      break;
    case 5:
      fill([base](int) { return base; });
      break;
    case 6:  // stripes: every other neighbour 0 or 255
      fill([base](int i) { return ((i + base) & 1) ? 255 : 0; });
      break;
    default:  // left column of a 4:2:0 macroblock ramping against a 4:2:2 one
      fill([](int i) { return i < 0 ? 128 : i < 100 ? 255 - 30 * i : std::clamp(16 * (i - 100), 0, 255); });
      break;
  }
  return n;
}
constexpr int NEIGHBOUR_KINDS = 8;

// A ChromaHadamardBlock: the transform of a source (random, flat or
// checkerboard, through the portable kernel) or coefficients drawn directly
// from their ranges (DC 0..2040, AC -1020..1020), extremes included.
void MakeHadamard(std::mt19937& rng, int kind, int is422, int16_t* out) {
  const int entries = is422 ? 256 : 128;
  if (kind < 3) {
    alignas(16) uint8_t src[256];
    for (int i = 0; i < 256; ++i) {
      const int x = i % 8, y = i / 8;
      src[i] = kind == 0 ? uint8_t(rng()) : kind == 1 ? uint8_t(128 + (rng() % 9) - 4) : ((x + y) & 1 ? 255 : 0);
    }
    AnalyseChromaMacroblock(src, out, is422);
    return;
  }
  for (int i = 0; i < entries; ++i) {
    const bool dc = i % 32 == 0 || i % 32 == 4;
    if (kind == 3) {
      out[i] = int16_t(dc ? int(rng() % 2041) : int(rng() % 2041) - 1020);
    } else {
      const bool high = (rng() & 1) != 0;
      out[i] = int16_t(dc ? (high ? 2040 : 0) : (high ? 1020 : -1020));
    }
  }
}
constexpr int HADAMARD_KINDS = 5;

TEST(SimdChromaKernels, ScoreChromaMatchesPortable) {
  const uint32_t seed = 24000;
  std::mt19937 rng(seed);
  for (int is422 = 0; is422 < 2; ++is422) {
    const int heightC = is422 ? 16 : 8;
    KernelTable ref = {};
    FillChromaAnalysisKernels(&ref, KERNELS_PORTABLE, is422 + 1);
    for (const VectorSet& vs : VectorSets()) {
      KernelTable t = {};
      FillChromaAnalysisKernels(&t, vs.set, is422 + 1);
      for (int trial = 0; trial < 600; ++trial) {
        alignas(16) int16_t hadamard[256];
        MakeHadamard(rng, trial % HADAMARD_KINDS, is422, hadamard);
        const NeighbourStore cb(MakeNeighbours(rng, trial % NEIGHBOUR_KINDS), heightC);
        const NeighbourStore cr(MakeNeighbours(rng, (trial / NEIGHBOUR_KINDS) % NEIGHBOUR_KINDS), heightC);
        for (int m = 0; m < 7; ++m) {
          ASSERT_EQ(t.scoreChroma[m](hadamard, cb.Origin(), cr.Origin()),
                    ref.scoreChroma[m](hadamard, cb.Origin(), cr.Origin()))
              << vs.name << " ScoreChroma" << CHROMA_MODE_NAMES[m] << (is422 ? "422" : "420") << " seed " << seed
              << " trial " << trial;
        }
      }
    }
  }
}

TEST(SimdChromaKernels, PredictChroma8bMatchesPortable) {
  const uint32_t seed = 31000;
  std::mt19937 rng(seed);
  constexpr int kGuard = 32;
  for (int is422 = 0; is422 < 2; ++is422) {
    const int heightC = is422 ? 16 : 8;
    const int bytes = 16 * heightC;
    KernelTable ref = {};
    FillChromaAnalysisKernels(&ref, KERNELS_PORTABLE, is422 + 1);
    for (const VectorSet& vs : VectorSets()) {
      KernelTable t = {};
      FillChromaAnalysisKernels(&t, vs.set, is422 + 1);
      for (int trial = 0; trial < 300; ++trial) {
        const NeighbourStore cb(MakeNeighbours(rng, trial % NEIGHBOUR_KINDS), heightC);
        const NeighbourStore cr(MakeNeighbours(rng, (trial / NEIGHBOUR_KINDS) % NEIGHBOUR_KINDS), heightC);
        for (int m = 0; m < 7; ++m) {
          alignas(16) uint8_t got[256 + 2 * kGuard], want[256 + 2 * kGuard];
          std::memset(got, 0xA5, sizeof got);
          std::memset(want, 0xA5, sizeof want);
          t.predictChroma8b[m](got + kGuard, cb.Origin(), cr.Origin());
          ref.predictChroma8b[m](want + kGuard, cb.Origin(), cr.Origin());
          const std::string where = std::string(vs.name) + " PredictChroma8b" + CHROMA_MODE_NAMES[m] +
                                    (is422 ? "422" : "420") + " seed " + std::to_string(seed) + " trial " +
                                    std::to_string(trial);
          ASSERT_EQ(0, std::memcmp(got + kGuard, want + kGuard, size_t(bytes))) << where;
          for (size_t i = 0; i < sizeof got; ++i) {
            if (i < kGuard || i >= size_t(kGuard + bytes)) {
              ASSERT_EQ(got[i], 0xA5) << where << " stray write at " << i;
            }
          }
        }
      }
    }
  }
}

TEST(SimdChromaKernels, AnalyseChromaMacroblockMatchesPortable) {
  const uint32_t seed = 64000;
  std::mt19937 rng(seed);
  constexpr int kGuard = 16;
  for (int is422 = 0; is422 < 2; ++is422) {
    const int heightC = is422 ? 16 : 8;
    const int entries = 16 * heightC;
    KernelTable ref = {};
    FillChromaAnalysisKernels(&ref, KERNELS_PORTABLE, is422 + 1);
    for (const VectorSet& vs : VectorSets()) {
      KernelTable t = {};
      FillChromaAnalysisKernels(&t, vs.set, is422 + 1);
      // Random, flat, checkerboard and row-stripe sources, then flat Cb and
      // Cr means across every saturation threshold (DC = 8 x mean).
      for (int trial = 0; trial < 400 + 64; ++trial) {
        alignas(16) uint8_t src[256];
        const int kind = trial < 400 ? trial % 5 : 5;
        const int flat = int(rng() % 256);
        for (int i = 0; i < 256; ++i) {
          const int x = i % 8, y = i / 8;
          switch (kind) {
            case 0: src[i] = uint8_t(rng()); break;
            case 1: src[i] = uint8_t(flat); break;
            case 2: src[i] = (x + y) & 1 ? 255 : 0; break;
            case 3: src[i] = (y & 1) ? 0 : 255; break;
            case 4: src[i] = uint8_t(std::clamp(flat + int(rng() % 31) - 15, 0, 255)); break;
            default: {
              const int component = y >= heightC;
              const int level = trial - 400;  // 0..63
              src[i] = uint8_t(component ? 140 + (level & 7) * 4 : 144 + (level >> 3) * 4);
              break;
            }
          }
        }
        alignas(16) int16_t got[256 + 2 * kGuard], want[256 + 2 * kGuard];
        std::fill(std::begin(got), std::end(got), int16_t(0x5A5A));
        std::fill(std::begin(want), std::end(want), int16_t(0x5A5A));
        const int32_t gotClass = t.analyseChromaMacroblock(src, got + kGuard, is422);
        const int32_t wantClass = ref.analyseChromaMacroblock(src, want + kGuard, is422);
        const std::string where = std::string(vs.name) + (is422 ? " 422" : " 420") + " seed " +
                                  std::to_string(seed) + " trial " + std::to_string(trial);
        ASSERT_EQ(gotClass, wantClass) << where;
        ASSERT_EQ(0, std::memcmp(got + kGuard, want + kGuard, sizeof(int16_t) * size_t(entries))) << where;
        for (int i = 0; i < 256 + 2 * kGuard; ++i) {
          if (i < kGuard || i >= kGuard + entries) {
            ASSERT_EQ(got[i], 0x5A5A) << where << " stray write at " << i;
          }
        }
      }
    }
  }
}

// ---- Residual scans ------------------------------------------------------------

// A frame encoder on the heap, every byte defined.
struct Fixture {
  std::unique_ptr<FrameEncoder> owner{new FrameEncoder()};
  FrameEncoder* fe = owner.get();
  Fixture() { std::memset(static_cast<void*>(fe), 0, sizeof *fe); }
};

// A level drawn for a block of the given density (percent of nonzero
// positions): mostly +-1 and small values, sometimes values at the edges of
// the 8-bit packing (+-127, +-128, 256) and of int16.
int16_t RandomLevel(std::mt19937& rng, int density) {
  if (int(rng() % 100) >= density) return 0;
  static const int16_t EXTREMES[] = {127, -127, 128, -128, 129, -129, 255, 256, -256, 32767, -32768, -32767};
  const int kind = int(rng() % 16);
  const int sign = (rng() & 1) ? 1 : -1;
  if (kind < 8) return int16_t(sign);
  if (kind < 14) return int16_t(sign * int(2 + rng() % 40));
  return EXTREMES[rng() % (sizeof EXTREMES / sizeof EXTREMES[0])];
}

// Every level of the macroblock, each block with its own density.
void RandomLevels(std::mt19937& rng, FrameEncoder* fe) {
  static const int DENSITIES[] = {0, 0, 2, 5, 10, 25, 50, 80, 100};
  auto density = [&rng] { return DENSITIES[rng() % (sizeof DENSITIES / sizeof DENSITIES[0])]; };
  for (auto& block : fe->lumaLevels) {
    const int d = density();
    for (auto& v : block) v = RandomLevel(rng, d);
  }
  for (auto& block : fe->chromaAcLevels) {
    const int d = density();
    for (auto& v : block) v = RandomLevel(rng, d);
  }
  for (int c = 0; c < 2; ++c) {
    const int d = density();
    for (int i = 0; i < 8; ++i) fe->chromaDcLevels[8 * c + i] = RandomLevel(rng, d);
  }
}

// Hand-made blocks in scan order: the last position alone, all 64, the
// trailing-ones run, every fourth position, DC only, one AC level.
void EdgeLevels(int which, FrameEncoder* fe) {
  std::memset(fe->lumaLevels, 0, sizeof fe->lumaLevels);
  std::memset(fe->chromaAcLevels, 0, sizeof fe->chromaAcLevels);
  std::memset(fe->chromaDcLevels, 0, sizeof fe->chromaDcLevels);
  const bool field = fe->mbaff && fe->currentMb.fieldMb;
  const uint8_t* scan8 = field ? ZIGZAG_8X8_FIELD : ZIGZAG_8X8_FRAME;
  const uint8_t* scan4 = field ? ZIGZAG_4X4_FIELD : ZIGZAG_4X4_FRAME;
  const int16_t ones[5] = {3, 1, -1, 1, -1};
  switch (which) {
    case 0:
      fe->lumaLevels[0][scan8[63]] = -7;
      fe->chromaAcLevels[15][scan4[15]] = 2;
      fe->chromaDcLevels[15] = 1;
      break;
    case 1:
      for (int b = 0; b < 4; ++b)
        for (int k = 0; k < 64; ++k) fe->lumaLevels[b][k] = int16_t(k % 3 == 0 ? -1 : k + 1);
      for (int b = 0; b < 16; ++b)
        for (int k = 0; k < 16; ++k) fe->chromaAcLevels[b][k] = int16_t(k & 1 ? 1 : -1);
      for (int i = 0; i < 16; ++i) fe->chromaDcLevels[i] = int16_t(i - 8 ? i - 8 : 1);
      break;
    case 2:
      for (int k = 0; k < 5; ++k) {
        fe->lumaLevels[1][scan8[4 * k]] = ones[k];
        fe->lumaLevels[2][scan8[59 + k]] = ones[k];
        fe->chromaAcLevels[6][scan4[1 + k]] = ones[k];
        fe->chromaAcLevels[9][scan4[11 + k]] = ones[k];
        fe->chromaDcLevels[CHROMA_DC_SCAN_422[k]] = ones[k];
        fe->chromaDcLevels[8 + CHROMA_DC_SCAN_422[3 + k]] = ones[k];
      }
      break;
    case 3:
      for (int k = 1; k < 64; k += 4) fe->lumaLevels[3][scan8[k]] = int16_t(k);
      fe->chromaDcLevels[3] = -2;
      break;
    default:
      fe->lumaLevels[2][scan8[0]] = 1;
      fe->chromaAcLevels[which % 16][scan4[1 + which % 15]] = -1;
      break;
  }
}
constexpr int EDGE_CASES = 20;

// Runs the kernels of one instruction set and the portable ones on the same
// frame encoder and compares results and every output word, guards included
// (the records of empty blocks must be left as they were). The frame encoder
// itself must not change.
void CompareScans(const KernelTable& t, const KernelTable& ref, FrameEncoder* fe, const std::string& where) {
  constexpr int kGuard = 24;
  const std::vector<uint8_t> before(reinterpret_cast<uint8_t*>(fe), reinterpret_cast<uint8_t*>(fe) + sizeof *fe);
  auto checkFe = [&](const char* kernel) {
    ASSERT_EQ(0, std::memcmp(before.data(), fe, sizeof *fe)) << where << " " << kernel << " wrote the frame encoder";
  };
  auto checkGuards = [&](const int16_t* buffer, size_t words, const char* kernel) {
    for (size_t i = 0; i < size_t(kGuard); ++i) {
      ASSERT_EQ(uint16_t(buffer[i]), 0xC3C3) << where << " " << kernel << " stray write before the output";
      ASSERT_EQ(uint16_t(buffer[kGuard + words + i]), 0xC3C3) << where << " " << kernel << " stray write after";
    }
  };
  {
    alignas(16) int16_t got[kGuard + 4 * 128 + kGuard], want[kGuard + 4 * 128 + kGuard];
    for (int analysis = 0; analysis < 2; ++analysis) {
      std::fill(std::begin(got), std::end(got), int16_t(0xC3C3));
      std::fill(std::begin(want), std::end(want), int16_t(0xC3C3));
      auto gotList = reinterpret_cast<LevelRunList*>(got + kGuard);
      auto wantList = reinterpret_cast<LevelRunList*>(want + kGuard);
      const char* kernel = analysis ? "ScanLumaLevels8x8Analysis" : "ScanLumaLevels8x8";
      const int32_t g = (analysis ? t.scanLumaLevels8x8Analysis : t.scanLumaLevels8x8)(fe, gotList);
      const int32_t w = (analysis ? ref.scanLumaLevels8x8Analysis : ref.scanLumaLevels8x8)(fe, wantList);
      ASSERT_EQ(g, w) << where << " " << kernel;
      ASSERT_EQ(0, std::memcmp(got, want, sizeof got)) << where << " " << kernel;
      checkGuards(got, 4 * 128, kernel);
      checkFe(kernel);
    }
  }
  {
    alignas(16) int16_t got[kGuard + 16 * 40 + kGuard], want[kGuard + 16 * 40 + kGuard];
    for (int analysis = 0; analysis < 2; ++analysis) {
      std::fill(std::begin(got), std::end(got), int16_t(0xC3C3));
      std::fill(std::begin(want), std::end(want), int16_t(0xC3C3));
      auto gotInfo = reinterpret_cast<CavlcBlockInfo*>(got + kGuard);
      auto wantInfo = reinterpret_cast<CavlcBlockInfo*>(want + kGuard);
      const char* kernel = analysis ? "PrepareCavlcLuma8x8Analysis" : "PrepareCavlcLuma8x8";
      const int32_t g = (analysis ? t.prepareCavlcLuma8x8Analysis : t.prepareCavlcLuma8x8)(fe, gotInfo);
      const int32_t w = (analysis ? ref.prepareCavlcLuma8x8Analysis : ref.prepareCavlcLuma8x8)(fe, wantInfo);
      ASSERT_EQ(g, w) << where << " " << kernel;
      ASSERT_EQ(0, std::memcmp(got, want, sizeof got)) << where << " " << kernel;
      checkGuards(got, 16 * 40, kernel);
      checkFe(kernel);
    }
  }
  {
    // AC records, a guard, then the DC records.
    constexpr size_t kAc = 16 * 40, kDc = 2 * 24;
    alignas(16) int16_t got[kGuard + kAc + kGuard + kDc + kGuard], want[kGuard + kAc + kGuard + kDc + kGuard];
    for (int analysis = 0; analysis < 2; ++analysis) {
      std::fill(std::begin(got), std::end(got), int16_t(0xC3C3));
      std::fill(std::begin(want), std::end(want), int16_t(0xC3C3));
      auto ac = [](int16_t* b) { return reinterpret_cast<CavlcBlockInfo*>(b + kGuard); };
      auto dc = [](int16_t* b) { return reinterpret_cast<CavlcChromaDcInfo*>(b + kGuard + kAc + kGuard); };
      const char* kernel = analysis ? "PrepareCavlcChroma422Analysis" : "PrepareCavlcChroma422";
      const int32_t g = (analysis ? t.prepareCavlcChroma422Analysis : t.prepareCavlcChroma422)(fe, ac(got), dc(got));
      const int32_t w =
          (analysis ? ref.prepareCavlcChroma422Analysis : ref.prepareCavlcChroma422)(fe, ac(want), dc(want));
      ASSERT_EQ(g, w) << where << " " << kernel;
      ASSERT_EQ(0, std::memcmp(got, want, sizeof got)) << where << " " << kernel;
      checkGuards(got, kAc, kernel);
      checkGuards(got + kAc + kGuard, kDc, kernel);
      checkFe(kernel);
    }
  }
}

TEST(SimdScanKernels, MatchPortable) {
  const uint32_t seed = 60000;
  std::mt19937 rng(seed);
  KernelTable ref = {};
  FillScanKernels(&ref, KERNELS_PORTABLE);
  Fixture f;
  // Progressive, a frame and a field macroblock of an MBAFF picture, and a
  // field flag left over in a progressive picture (frame scans).
  struct Scan { uint8_t mbaff, fieldMb; };
  for (const Scan s : {Scan{0, 0}, Scan{1, 0}, Scan{1, 1}, Scan{0, 1}}) {
    f.fe->mbaff = s.mbaff;
    f.fe->currentMb.fieldMb = s.fieldMb;
    for (const VectorSet& vs : VectorSets()) {
      KernelTable t = {};
      FillScanKernels(&t, vs.set);
      for (int trial = 0; trial < 400 + EDGE_CASES; ++trial) {
        if (trial < EDGE_CASES) {
          EdgeLevels(trial, f.fe);
        } else {
          RandomLevels(rng, f.fe);
        }
        const std::string where = std::string(vs.name) + " mbaff " + std::to_string(s.mbaff) + " field " +
                                  std::to_string(s.fieldMb) + " seed " + std::to_string(seed) + " trial " +
                                  std::to_string(trial);
        CompareScans(t, ref, f.fe, where);
        if (HasFatalFailure()) return;
      }
    }
  }
}

}  // namespace
}  // namespace sorvel
