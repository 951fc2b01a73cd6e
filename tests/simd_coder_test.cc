// The SSE2 and SSSE3 members of the encode-pass coder, the trial
// quantisation, their transform and quantisation kernels and the 10-bit
// predictors against the portable reference, on seeded random and edge
// inputs. Outputs sit in buffers with noise on either side; the reference and
// the member run on identical copies and the whole buffers are compared, so a
// stray write shows as a difference too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "analysis/trial_quantise.h"
#include "coding/macroblock_coder.h"
#include "coding/predict10b.h"
#include "common/cpu.h"
#include "state/frame_encoder.h"
#include "state/kernel_table.h"
#include "support/h264_residual.h"
#include "transform/quant_tables.h"
#include "transform/transform.h"

namespace sorvel {
namespace {

using sorvel_test::QUANT_FAMILIES;
using sorvel_test::QuantFamily;

// Each test that draws inputs seeds its own generator with SEED plus its own offset, from 0 to 10.
// A test therefore sees the same inputs whether it runs alone or with the rest, and a new test
// needs an unused offset to get a stream of its own.
constexpr uint32_t SEED = 5859;
// Counted in elements, so the band is 24 bytes wide for uint8_t, 48 for 16-bit and 96 for 32-bit
// data on each side. A write that lands further out than that falls outside the storage and is not
// seen by the comparison.
constexpr int GUARD = 24;  // elements of noise before and after every output

// ---------------------------------------------------------------------------
// The members of each build.

struct TransformKernels {
  // The order of these members must match the order of the names in SIMD_CODER_KERNELS, because
  // the braces there initialise by position. Taking each type from the portable function makes a
  // SIMD member with a different signature fail to compile.
  decltype(&ForwardTransform8x8) forwardTransform8x8;
  decltype(&QuantiseDequantise8x8) quantiseDequantise8x8;
  decltype(&InverseTransformAdd8x8) inverseTransformAdd8x8;
  decltype(&ForwardTransformChroma4x4) forwardTransformChroma4x4;
  decltype(&QuantiseChromaDc420) quantiseChromaDc420;
  decltype(&QuantiseChromaDc422) quantiseChromaDc422;
  decltype(&QuantiseDequantiseChromaAc) quantiseDequantiseChromaAc;
  decltype(&InverseTransformAddChroma) inverseTransformAddChroma;
  decltype(&ForwardTransformAnalysis8x8) forwardTransformAnalysis8x8;
  decltype(&QuantiseAnalysis8x8) quantiseAnalysis8x8;
  decltype(&TransformQuantiseChromaAnalysis) transformQuantiseChromaAnalysis;
  decltype(&QuantiseChromaDc420Analysis) quantiseChromaDc420Analysis;
  decltype(&QuantiseChromaDc422Analysis) quantiseChromaDc422Analysis;
  decltype(&PredictLumaBlock8x8) predictLumaBlock8x8;
  // The last two are whole slot members that work on a FrameEncoder. The macroblock test also
  // checks them against the pointers that the table-filling functions install for the same build.
  decltype(&EncodeMacroblock) encodeMacroblock;
  decltype(&TrialQuantiseMacroblock) trialQuantiseMacroblock;
};

// The suffix is pasted onto every portable name, so _Sse2 turns ForwardTransform8x8 into
// ForwardTransform8x8_Sse2. A kernel added to TransformKernels needs a name here at the same
// position and a member in every build.
#define SIMD_CODER_KERNELS(suffix)                                                              \
  {                                                                                             \
    ForwardTransform8x8##suffix, QuantiseDequantise8x8##suffix, InverseTransformAdd8x8##suffix, \
        ForwardTransformChroma4x4##suffix, QuantiseChromaDc420##suffix,                         \
        QuantiseChromaDc422##suffix, QuantiseDequantiseChromaAc##suffix,                        \
        InverseTransformAddChroma##suffix, ForwardTransformAnalysis8x8##suffix,                 \
        QuantiseAnalysis8x8##suffix, TransformQuantiseChromaAnalysis##suffix,                   \
        QuantiseChromaDc420Analysis##suffix, QuantiseChromaDc422Analysis##suffix,               \
        PredictLumaBlock8x8##suffix, EncodeMacroblock##suffix, TrialQuantiseMacroblock##suffix  \
  }

// The tests reach a build in two ways: through k, which names its functions directly, and through
// set, which tells the Fill...Kernels functions what to put into a KernelTable. Both must stand
// for the same build.
struct Build {
  const char* name;
  KernelSet set;
  TransformKernels k;
};

// The SIMD builds this machine runs.
std::vector<Build> SimdBuilds() {
  // SSE2 is entered without a check, as it belongs to the x86-64 baseline. SSSE3 is entered only
  // when the CPU reports it, since running its instructions elsewhere would raise an illegal
  // instruction. On such a machine the tests simply cover one build.
  std::vector<Build> builds = {{"sse2", KERNELS_SSE2, SIMD_CODER_KERNELS(_Sse2)}};
  if (CpuHasSsse3()) builds.push_back({"ssse3", KERNELS_SSSE3, SIMD_CODER_KERNELS(_Ssse3)});
  return builds;
}
#undef SIMD_CODER_KERNELS

// ---------------------------------------------------------------------------
// Guard-banded buffers.

template <typename T>
struct Banded {
  std::vector<T> storage;
  // The data area gets noise too, not only the guards. An element that the reference leaves
  // unwritten keeps its noise, so the member under test must leave it alone as well. Tests
  // copy-construct the second buffer, because constructing it from rng would give it different
  // noise.
  Banded(size_t n, std::mt19937& rng) : storage(n + 2 * GUARD) {
    for (T& v : storage) v = T(rng());
  }
  T* data() { return storage.data() + GUARD; }
};

// Equal element for element, guards included; names the first difference
// relative to the start of the data.
template <typename T>
testing::AssertionResult SameBuffers(const Banded<T>& expected, const Banded<T>& actual) {
  // The two buffers must have the same size, which holds because one is always a copy of the
  // other. The index is made signed before GUARD is subtracted, so i = 20 is reported as element
  // -4, in the front guard. An index at or past the data length means the rear guard. The values
  // are widened so that 8-bit elements print as numbers and not as characters.
  for (size_t i = 0; i < expected.storage.size(); ++i)
    if (expected.storage[i] != actual.storage[i])
      return testing::AssertionFailure()
             << "first difference at element " << (long(i) - GUARD) << ": expected "
             << int64_t(expected.storage[i]) << ", got " << int64_t(actual.storage[i]);
  return testing::AssertionSuccess();
}

// ---------------------------------------------------------------------------
// Inputs.

enum Residual { NOISE, SMALL, EXTREME, TOP_POSITIVE, TOP_NEGATIVE, NONE, RESIDUAL_KINDS };
// Indexed by Residual, so the names must stay in the order of the enumerators. RESIDUAL_KINDS is
// the count and the loop bound, not a kind of its own.
const char* const RESIDUAL_NAMES[RESIDUAL_KINDS] = {"noise", "small", "extreme",
                                                    "+max",  "-max",  "zero"};

// rows x 8 or 16 samples of source and prediction (0..maxValue) whose
// difference follows the kind.
template <typename T>
void FillResidual(std::mt19937& rng, Residual kind, int maxValue, T* source, int sourceStride,
                  T* prediction, int predictionStride, int rows, int columns) {
  // The standard fixes the output of mt19937 but not how a distribution maps it to a range, so the
  // same seed can give other samples with another standard library.
  std::uniform_int_distribution<int> any(0, maxValue), near(-12, 12);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < columns; ++x) {
      int s = any(rng), p = any(rng);
      switch (kind) {
        case NOISE:
          break;
        case SMALL:
          // The clamp keeps the source a legal sample, which can shrink the difference: with
          // maxValue 1023, p = 1020 and a step of 12 give 1032, clamped to 1023, a residual of 3.
          s = std::min(maxValue, std::max(0, p + near(rng)));
          break;
        case EXTREME:
          // Every sample gets a residual of full size with a random sign: at 10 bits either 1023
          // against 0 or 0 against 1023.
          s = maxValue * int(rng() & 1), p = maxValue - s;
          break;
        case TOP_POSITIVE:
          // A constant residual of full size puts everything into the DC coefficient. Over an 8x8
          // block at 10 bits the samples add up to 64 x 1023 = 65472.
          s = maxValue, p = 0;
          break;
        case TOP_NEGATIVE:
          s = 0, p = maxValue;
          break;
        default:
          // Source equals prediction, but the prediction itself stays random. The residual is zero
          // while a reconstruction still has varied samples to preserve.
          s = p;
          break;
      }
      source[y * sourceStride + x] = T(s);
      prediction[y * predictionStride + x] = T(p);
    }
}

// The quant parameters of a macroblock QP, as the coder derives them.
struct QuantParams {
  int32_t per;
  // The row and offset pointers refer into the shared quantisation tables; nothing here owns
  // memory.
  const uint32_t* lumaRow;
  const uint32_t* lumaOffsets;
  int32_t perC;
  const uint32_t* chromaRow;
  const uint32_t* chromaOffsets;
  int32_t perDc;
  uint32_t mf0, ls0, o0;  // of the DC QP (QP'c, or QP'c + 3 in 4:2:2)
};

// Takes a QP from -12 to 51. Adding 12, the 10-bit QP offset of H.264, turns it into a table index
// from 0 to 63. For example, qp 26 gives index 38, which is 6 x 6 + 2.
QuantParams ParamsAt(const QuantFamily& f, bool lastTry, int qp) {
  const bool mbaff = f.pair == QUANT_TABLES_1440_420_MBAFF || f.pair == QUANT_TABLES_1920_422_MBAFF;
  // The last-try variant changes only the rounding offsets; the rows of multipliers and scales are
  // the same for both tries.
  const uint32_t* offsets4x4 =
      mbaff ? (lastTry ? QUANT_OFFSETS_4X4_MBAFF_LAST_TRY : QUANT_OFFSETS_4X4_MBAFF)
            : (lastTry ? QUANT_OFFSETS_4X4_PROGRESSIVE_LAST_TRY : QUANT_OFFSETS_4X4_PROGRESSIVE);
  const uint32_t* offsets8x8 =
      mbaff ? (lastTry ? QUANT_OFFSETS_8X8_MBAFF_LAST_TRY : QUANT_OFFSETS_8X8_MBAFF)
            : (lastTry ? QUANT_OFFSETS_8X8_PROGRESSIVE_LAST_TRY : QUANT_OFFSETS_8X8_PROGRESSIVE);
  const uint32_t* table4x4 = GetQuantTablePair(f.pair);
  // The 8x8 table follows the 4x4 table in one array, so the pair is reached from a single
  // pointer. The range test and SetUpFrameEncoder depend on the same layout.
  const uint32_t* table8x8 = table4x4 + QUANT_TABLE_4X4_WORDS;
  QuantParams p;
  p.per = QP_DIV6_TABLE[qp + 12];
  p.lumaRow = table8x8 + QP_MOD6_TABLE[qp + 12] * QUANT_TABLE_8X8_ROW_WORDS;
  // The offsets hold 64 entries for each value of per, one for each coefficient of an 8x8 block;
  // the 4x4 offsets below step by 16 in the same way.
  p.lumaOffsets = offsets8x8 + p.per * 64;
  // The 12 is added after the mapping from luma to chroma QP, so qpc is already a table index
  // while qp is not. Adding 12 again in the lookups below would select the wrong row.
  const int qpc = ChromaQp(qp, ChromaQpIndexOffset(f.chromaFormatIdc, f.codedHeight)) + 12;
  p.perC = QP_DIV6_TABLE[qpc];
  p.chromaRow = table4x4 + QP_MOD6_TABLE[qpc] * QUANT_TABLE_4X4_ROW_WORDS;
  p.chromaOffsets = offsets4x4 + p.perC * 16;
  // In 4:2:2, H.264 quantises chroma DC at a QP three higher. The step can cross a multiple of
  // six, so both quotient and remainder are looked up again: qpc 22 is 3 x 6 + 4, but 25 is 4 x 6
  // + 1.
  const int qpDc = f.chromaFormatIdc == 2 ? qpc + 3 : qpc;
  p.perDc = QP_DIV6_TABLE[qpDc];
  const uint32_t* dcRow = table4x4 + QP_MOD6_TABLE[qpDc] * QUANT_TABLE_4X4_ROW_WORDS;
  p.mf0 = dcRow[0];
  // A 4x4 row starts with the 16 multipliers, so word 16 is the scale that belongs to the
  // multiplier in word 0. The DC quantisers use this one pair for all their coefficients.
  p.ls0 = dcRow[16];
  // Stored undoubled. The encode-pass DC quantisers are given twice this value, the analysis ones
  // the value itself.
  p.o0 = offsets4x4[p.perDc * 16];
  return p;
}

// Every family with its normal and last-try offsets at every QP.
template <typename Body>
void ForEveryQuantisation(Body body) {
  // Two tries at 64 QPs make 128 calls of the body for each family. The body draws from the
  // caller's generator, so changing the order of these loops changes the inputs of every later
  // case.
  for (const QuantFamily& f : QUANT_FAMILIES)
    for (bool lastTry : {false, true})
      for (int qp = -12; qp <= 51; ++qp) {
        SCOPED_TRACE(testing::Message() << f.name << (lastTry ? " last try" : "") << " qp " << qp);
        body(f, ParamsAt(f, lastTry, qp));
        // A failed ASSERT returns only from the function it stands in, here the body lambda, so
        // the sweep has to look for the failure itself. Without this, one broken kernel would
        // report an error at every remaining QP.
        if (testing::Test::HasFatalFailure()) return;
      }
}

// Replaces a few coefficients by the ends of the kernels' range.
template <typename T>
void SprinkleEdges(std::mt19937& rng, T* coef, int n, const std::vector<int32_t>& edges) {
  // Replaces about one coefficient in eight, so roughly 8 in an 8x8 block. The edges must fit T,
  // or the conversion would turn them into other values; the 16-bit caller therefore stays at
  // 16320 and below.
  for (int i = 0; i < n; ++i)
    if (rng() % 8 == 0) coef[i] = T(edges[rng() % edges.size()]);
}

// ---------------------------------------------------------------------------
// The multiplier and scale ranges the SIMD quantisers are exact for.

TEST(SimdQuantRanges, EveryMultiplierAndScaleFitsFifteenBits) {
  // An entry below 32768 has its top bit clear, so it reads the same as a signed or an unsigned
  // 16-bit word.
  for (const QuantFamily& f : QUANT_FAMILIES) {
    const uint32_t* t = GetQuantTablePair(f.pair);
    // Runs over the 4x4 and the 8x8 table as one array, which works because the second follows the
    // first directly.
    for (int i = 0; i < QUANT_TABLE_4X4_WORDS + QUANT_TABLE_8X8_WORDS; ++i)
      ASSERT_LT(t[i], 32768u) << f.name << " entry " << i;
  }
}

// ---------------------------------------------------------------------------
// Encode-pass kernels.

TEST(SimdEncodeKernels, ForwardTransform8x8) {
  std::mt19937 rng(SEED);
  SCOPED_TRACE(testing::Message() << "seed " << SEED);
  for (const Build& build : SimdBuilds())
    for (int kind = 0; kind < RESIDUAL_KINDS; ++kind)
      for (int trial = 0; trial < 40; ++trial) {
        SCOPED_TRACE(testing::Message() << build.name << " " << RESIDUAL_NAMES[kind]);
        // The kernel takes no strides: the source is read 16 samples per row and the prediction
        // 32, so the buffers and the strides given to FillResidual must agree with that.
        uint16_t source[8 * 16], prediction[8 * 32];
        FillResidual(rng, Residual(kind), 1023, source, 16, prediction, 32, 8, 8);
        Banded<int32_t> expected(64, rng), actual = expected;
        ForwardTransform8x8(expected.data(), source, prediction);
        build.k.forwardTransform8x8(actual.data(), source, prediction);
        ASSERT_TRUE(SameBuffers(expected, actual));
      }
}

TEST(SimdEncodeKernels, QuantiseDequantise8x8AtEveryQp) {
  std::mt19937 rng(SEED + 1);
  SCOPED_TRACE(testing::Message() << "seed " << SEED + 1);
  // 65472 is 64 x 1023, the sum of a block of full-size residuals; 65535 is the largest value of
  // 16 bits. The small values test rounding and sign handling around zero.
  const std::vector<int32_t> edges = {0, 1, -1, 2, -2, 65472, -65472, 65535, -65535};
  for (const Build& build : SimdBuilds())
    ForEveryQuantisation([&](const QuantFamily&, const QuantParams& p) {
      for (int kind = 0; kind < RESIDUAL_KINDS; ++kind) {
        SCOPED_TRACE(testing::Message() << build.name << " " << RESIDUAL_NAMES[kind]);
        uint16_t source[8 * 16], prediction[8 * 32];
        FillResidual(rng, Residual(kind), 1023, source, 16, prediction, 32, 8, 8);
        Banded<int32_t> coef(64, rng);
        // The portable transform makes the input for both quantisers, so a fault in a SIMD
        // transform cannot show up here.
        ForwardTransform8x8(coef.data(), source, prediction);
        // The edges must go in before the copy is taken, so that both sides quantise the same
        // coefficients. Only the noise case gets them; the other kinds keep the coefficients their
        // residuals really produce.
        if (kind == NOISE) SprinkleEdges(rng, coef.data(), 64, edges);
        Banded<int32_t> actualCoef = coef;
        Banded<int16_t> expectedLevels(64, rng), actualLevels = expectedLevels;
        // The quantiser writes the levels and overwrites the coefficients with their dequantised
        // values, so both buffers are outputs and both are compared.
        QuantiseDequantise8x8(coef.data(), expectedLevels.data(), p.per, p.lumaRow, p.lumaOffsets);
        build.k.quantiseDequantise8x8(actualCoef.data(), actualLevels.data(), p.per, p.lumaRow,
                                      p.lumaOffsets);
        ASSERT_TRUE(SameBuffers(expectedLevels, actualLevels));
        ASSERT_TRUE(SameBuffers(coef, actualCoef));
      }
    });
}

// The dequantised coefficients of real residuals, plus large DC values that
// drive the reconstruction into both clips.
TEST(SimdEncodeKernels, InverseTransformAdd8x8) {
  std::mt19937 rng(SEED + 2);
  SCOPED_TRACE(testing::Message() << "seed " << SEED + 2);
  for (const Build& build : SimdBuilds())
    ForEveryQuantisation([&](const QuantFamily&, const QuantParams& p) {
      // The two extra cases, 6 and 7, reuse the residual kinds 0 and 1 through the modulo and then
      // have their DC coefficient replaced.
      for (int kind = 0; kind < RESIDUAL_KINDS + 2; ++kind) {
        SCOPED_TRACE(testing::Message() << build.name << " case " << kind);
        uint16_t source[8 * 16];
        Banded<uint16_t> expected(8 * 32, rng);
        // The prediction is written straight into the reconstruction buffer, because the inverse
        // adds the residual in place. The second buffer must be copied after this and before the
        // first inverse runs.
        FillResidual(rng, Residual(kind % RESIDUAL_KINDS), 1023, source, 16, expected.data(), 32, 8,
                     8);
        int32_t coef[64];
        int16_t levels[64];
        ForwardTransform8x8(coef, source, expected.data());
        QuantiseDequantise8x8(coef, levels, p.per, p.lumaRow, p.lumaOffsets);
        // 4 << 20 is 4194304. After the final shift by 6 of the H.264 inverse that is 65536 on
        // every sample, far outside 0..1023, so one case drives towards the upper clip and the
        // other towards the lower.
        if (kind >= RESIDUAL_KINDS) coef[0] = kind == RESIDUAL_KINDS ? 4 << 20 : -(4 << 20);
        Banded<uint16_t> actual = expected;
        InverseTransformAdd8x8(expected.data(), coef);
        build.k.inverseTransformAdd8x8(actual.data(), coef);
        ASSERT_TRUE(SameBuffers(expected, actual));
      }
    });
}

// Forward transform, DC quantisation, AC quantisation and the inverse with
// reconstruction, chained as the coder chains them, compared at every step.
TEST(SimdEncodeKernels, ChromaPathAtEveryQpInBothFormats) {
  std::mt19937 rng(SEED + 3);
  SCOPED_TRACE(testing::Message() << "seed " << SEED + 3);
  // 36828 is 36 x 1023. The 4x4 core transform has its largest gain where both directions use the
  // weights 2, 1, 1, 2, which gives 6 x 6 = 36.
  const std::vector<int32_t> acEdges = {0, 1, -1, 36828, -36828, 65535, -65535};
  for (const Build& build : SimdBuilds())
    ForEveryQuantisation([&](const QuantFamily& f, const QuantParams& p) {
      // n counts the 4x4 blocks of both chroma planes, 8 in 4:2:0 and 16 in 4:2:2. The planes are
      // 8 samples wide and stacked, two blocks to a row, so n blocks take n / 2 x 4 = 2n rows.
      const int is422 = f.chromaFormatIdc == 2 ? 1 : 0, n = is422 ? 16 : 8, rows = 2 * n;
      for (int kind = 0; kind < RESIDUAL_KINDS; ++kind) {
        SCOPED_TRACE(testing::Message() << build.name << " " << RESIDUAL_NAMES[kind]);
        uint16_t source[32 * 8];
        Banded<uint16_t> expectedRecon(32 * 8, rng);
        FillResidual(rng, Residual(kind), 1023, source, 8, expectedRecon.data(), 8, rows, 8);
        Banded<uint16_t> actualRecon = expectedRecon;

        // Room for 16 blocks in both formats. In 4:2:0 the last 8 blocks stay noise and serve as a
        // further guard.
        Banded<int32_t> expectedCoef(16 * 16, rng), actualCoef = expectedCoef;
        Banded<int32_t> expectedDc(16, rng), actualDc = expectedDc;
        auto coefOf = [](Banded<int32_t>& b) { return reinterpret_cast<int32_t(*)[16]>(b.data()); };
        ForwardTransformChroma4x4(coefOf(expectedCoef), source, expectedRecon.data(),
                                  expectedDc.data(), is422);
        build.k.forwardTransformChroma4x4(coefOf(actualCoef), source, actualRecon.data(),
                                          actualDc.data(), is422);
        ASSERT_TRUE(SameBuffers(expectedCoef, actualCoef));
        ASSERT_TRUE(SameBuffers(expectedDc, actualDc));

        Banded<int16_t> expectedDcLevels(16, rng), actualDcLevels = expectedDcLevels;
        // The encode-pass DC quantisers expect the rounding offset already doubled; they do not
        // double it themselves.
        const uint32_t dcOffset = 2 * p.o0;
        if (is422) {
          QuantiseChromaDc422(expectedDc.data(), expectedDcLevels.data(), p.perDc, p.mf0, p.ls0,
                              dcOffset);
          build.k.quantiseChromaDc422(actualDc.data(), actualDcLevels.data(), p.perDc, p.mf0, p.ls0,
                                      dcOffset);
        } else {
          QuantiseChromaDc420(expectedDc.data(), expectedDcLevels.data(), p.perDc, p.mf0, p.ls0,
                              dcOffset);
          build.k.quantiseChromaDc420(actualDc.data(), actualDcLevels.data(), p.perDc, p.mf0, p.ls0,
                                      dcOffset);
        }
        ASSERT_TRUE(SameBuffers(expectedDcLevels, actualDcLevels));
        // The DC array now holds dequantised values, which the inverse at the end of the chain
        // takes as its DC input.
        ASSERT_TRUE(SameBuffers(expectedDc, actualDc));

        if (kind == NOISE) {
          // Edges are drawn once and the whole buffer is then copied. A second draw for the other
          // side would pick other positions. The length 16 * n keeps them to the blocks that the
          // format uses.
          SprinkleEdges(rng, expectedCoef.data(), 16 * n, acEdges);
          actualCoef = expectedCoef;
        }
        auto levelsOf = [](Banded<int16_t>& b) {
          return reinterpret_cast<int16_t(*)[16]>(b.data());
        };
        Banded<int16_t> expectedAc(16 * 16, rng), actualAc = expectedAc;
        QuantiseDequantiseChromaAc(coefOf(expectedCoef), levelsOf(expectedAc), p.perC, p.chromaRow,
                                   p.chromaOffsets, is422);
        build.k.quantiseDequantiseChromaAc(coefOf(actualCoef), levelsOf(actualAc), p.perC,
                                           p.chromaRow, p.chromaOffsets, is422);
        ASSERT_TRUE(SameBuffers(expectedAc, actualAc));
        ASSERT_TRUE(SameBuffers(expectedCoef, actualCoef));

        // DC and AC arrive in separate arrays and meet only here. Since every earlier step was
        // found equal, a difference at this point comes from the inverse itself.
        InverseTransformAddChroma(expectedRecon.data(), coefOf(expectedCoef), expectedDc.data(),
                                  is422);
        build.k.inverseTransformAddChroma(actualRecon.data(), coefOf(actualCoef), actualDc.data(),
                                          is422);
        ASSERT_TRUE(SameBuffers(expectedRecon, actualRecon));
      }
    });
}

// The DC quantisers on the ends of their input range: every sign pattern of
// the largest DC values (4 x 16368 and 8 x 16368 after the Hadamard).
TEST(SimdEncodeKernels, ChromaDcAtTheEndsOfTheRange) {
  std::mt19937 rng(SEED + 4);
  for (const Build& build : SimdBuilds())
    ForEveryQuantisation([&](const QuantFamily& f, const QuantParams& p) {
      const bool is422 = f.chromaFormatIdc == 2;
      for (int trial = 0; trial < 8; ++trial) {
        Banded<int32_t> expected(16, rng);
        // 16368 is 16 x 1023, the DC of a 4x4 block of full-size residuals. Trial 0 makes all of
        // them positive, so the Hadamard sum reaches 65472 in 4:2:0 and 130944 in 4:2:2, which no
        // longer fits 16 bits. The other trials draw each sign at random, which moves the peak to
        // other outputs.
        for (int k = 0; k < 16; ++k)
          expected.data()[k] = trial == 0 ? 16368 : (rng() & 1 ? 16368 : -16368);
        Banded<int32_t> actual = expected;
        Banded<int16_t> expectedLevels(16, rng), actualLevels = expectedLevels;
        if (is422) {
          QuantiseChromaDc422(expected.data(), expectedLevels.data(), p.perDc, p.mf0, p.ls0,
                              2 * p.o0);
          build.k.quantiseChromaDc422(actual.data(), actualLevels.data(), p.perDc, p.mf0, p.ls0,
                                      2 * p.o0);
        } else {
          QuantiseChromaDc420(expected.data(), expectedLevels.data(), p.perDc, p.mf0, p.ls0,
                              2 * p.o0);
          build.k.quantiseChromaDc420(actual.data(), actualLevels.data(), p.perDc, p.mf0, p.ls0,
                                      2 * p.o0);
        }
        ASSERT_TRUE(SameBuffers(expectedLevels, actualLevels)) << build.name;
        ASSERT_TRUE(SameBuffers(expected, actual)) << build.name;
      }
    });
}

// ---------------------------------------------------------------------------
// Analysis-pass kernels.

TEST(SimdAnalysisKernels, LumaTransformAndQuantisationAtEveryQp) {
  std::mt19937 rng(SEED + 5);
  SCOPED_TRACE(testing::Message() << "seed " << SEED + 5);
  // 16320 is 64 x 255, the sum of an 8x8 block of full-size 8-bit residuals, and it fits the
  // int16_t coefficients of this pass.
  const std::vector<int32_t> edges = {0, 1, -1, 16320, -16320};
  for (const Build& build : SimdBuilds())
    ForEveryQuantisation([&](const QuantFamily&, const QuantParams& p) {
      for (int kind = 0; kind < RESIDUAL_KINDS; ++kind) {
        SCOPED_TRACE(testing::Message() << build.name << " " << RESIDUAL_NAMES[kind]);
        // One row above and 16 rows of 32. The macroblock starts at 33, one row down and one
        // column in, and its last sample is at 33 + 15 * 32 + 15 = 528 of 544. With the guard the
        // source begins 57 bytes into the storage, so it is not aligned for SSE loads.
        Banded<uint8_t> luma(17 * 32, rng);
        uint8_t prediction[16 * 16];
        uint8_t* source = luma.data() + 33;  // as AnalysisLumaOrigin
        FillResidual(rng, Residual(kind), 255, source, 32, prediction, 16, 16, 16);
        // One call transforms the whole macroblock into four 8x8 blocks that lie one after the
        // other.
        Banded<int16_t> expected(4 * 64, rng), actual = expected;
        auto blocks = [](Banded<int16_t>& b) { return reinterpret_cast<int16_t(*)[64]>(b.data()); };
        ForwardTransformAnalysis8x8(blocks(expected), source, prediction);
        build.k.forwardTransformAnalysis8x8(blocks(actual), source, prediction);
        ASSERT_TRUE(SameBuffers(expected, actual));
        if (kind == NOISE) {
          // Done only after the transforms were compared, so that comparison sees real
          // coefficients and the quantisers alone see the edges.
          SprinkleEdges(rng, expected.data(), 4 * 64, edges);
          actual = expected;
        }
        // Quantises in place: the levels replace the coefficients in the same array and nothing is
        // dequantised in this pass.
        QuantiseAnalysis8x8(blocks(expected), p.per, p.lumaRow, p.lumaOffsets);
        build.k.quantiseAnalysis8x8(blocks(actual), p.per, p.lumaRow, p.lumaOffsets);
        ASSERT_TRUE(SameBuffers(expected, actual));
      }
    });
}

TEST(SimdAnalysisKernels, ChromaTransformAndQuantisationAtEveryQpInBothFormats) {
  std::mt19937 rng(SEED + 6);
  SCOPED_TRACE(testing::Message() << "seed " << SEED + 6);
  for (const Build& build : SimdBuilds())
    ForEveryQuantisation([&](const QuantFamily& f, const QuantParams& p) {
      // Both planes are stacked in one array with 8 samples per row, 16 rows in 4:2:0 and 32 in
      // 4:2:2.
      const int is422 = f.chromaFormatIdc == 2 ? 1 : 0, rows = is422 ? 32 : 16;
      for (int kind = 0; kind < RESIDUAL_KINDS; ++kind) {
        SCOPED_TRACE(testing::Message() << build.name << " " << RESIDUAL_NAMES[kind]);
        uint8_t source[32 * 8], prediction[32 * 8];
        FillResidual(rng, Residual(kind), 255, source, 8, prediction, 8, rows, 8);
        Banded<int16_t> expected(16 * 16, rng), actual = expected;
        Banded<int16_t> expectedDc(16, rng), actualDc = expectedDc;
        auto levelsOf = [](Banded<int16_t>& b) {
          return reinterpret_cast<int16_t(*)[16]>(b.data());
        };
        // A single call transforms and quantises the AC coefficients and puts the DCs aside in
        // their own array. The DC quantisers below finish that array, so they must run second.
        TransformQuantiseChromaAnalysis(levelsOf(expected), source, prediction, expectedDc.data(),
                                        p.perC, p.chromaRow, p.chromaOffsets, is422);
        build.k.transformQuantiseChromaAnalysis(levelsOf(actual), source, prediction,
                                                actualDc.data(), p.perC, p.chromaRow,
                                                p.chromaOffsets, is422);
        ASSERT_TRUE(SameBuffers(expected, actual));
        ASSERT_TRUE(SameBuffers(expectedDc, actualDc));
        if (is422) {
          // Unlike their encode-pass counterparts, these take the undoubled offset and no scale,
          // and write the levels back over the DC values.
          QuantiseChromaDc422Analysis(expectedDc.data(), p.perDc, p.mf0, p.o0);
          build.k.quantiseChromaDc422Analysis(actualDc.data(), p.perDc, p.mf0, p.o0);
        } else {
          QuantiseChromaDc420Analysis(expectedDc.data(), p.perDc, p.mf0, p.o0);
          build.k.quantiseChromaDc420Analysis(actualDc.data(), p.perDc, p.mf0, p.o0);
        }
        ASSERT_TRUE(SameBuffers(expectedDc, actualDc));
      }
    });
}

// ---------------------------------------------------------------------------
// 10-bit predictors.

typedef void (*LumaPredictor)(uint16_t*, const uint16_t*);
typedef void (*ChromaPredictor)(uint16_t*, const uint16_t*, const uint16_t*);

// Reference samples: noise, flat at each end, or each entry at 0 or 1023.
uint16_t DrawSample(std::mt19937& rng, int pattern) {
  // Patterns 1 and 2 draw nothing from the generator. Anything from 3 up sets each sample to 0 or
  // 1023 at random, which gives the steepest steps a filter or a gradient can meet.
  switch (pattern) {
    case 0:
      return uint16_t(rng() % 1024);
    case 1:
      return 0;
    case 2:
      return 1023;
    default:
      return uint16_t(1023 * (rng() & 1));
  }
}

TEST(SimdPredictors, EveryLumaPredictor) {
  std::mt19937 rng(SEED + 7);
  SCOPED_TRACE(testing::Message() << "seed " << SEED + 7);
  // The table starts zeroed, and only its 10-bit predictor slots are filled and called here.
  KernelTable portable = {};
  FillPrediction10bKernels(&portable, KERNELS_PORTABLE, 1);
  for (const Build& build : SimdBuilds()) {
    KernelTable simd = {};
    FillPrediction10bKernels(&simd, build.set, 1);
    for (int index = 0; index < LUMA_PRED_COUNT; ++index)
      for (int trial = 0; trial < 64; ++trial) {
        SCOPED_TRACE(testing::Message() << build.name << " index " << index << " trial " << trial);
        uint16_t ref[33];
        // The four patterns take turns, so each one gets 16 of the 64 trials.
        for (uint16_t& r : ref) r = DrawSample(rng, trial % 4);
        // Entries 32, 5 and 6 repeat their neighbours in this layout. With noise in them the
        // result would depend on which copy a member reads, and two correct members could differ.
        ref[32] = ref[31];  // the repeats of the LumaRefSamples layout
        ref[5] = ref[6] = ref[7];
        // Eight full rows of the reconstruction stride, although the block is only 8 samples wide.
        // The samples beside it are noise that both members must leave alone.
        Banded<uint16_t> expected(8 * LUMA_RECON_STRIDE, rng), actual = expected;
        portable.predictLuma10b[index](expected.data(), ref);
        simd.predictLuma10b[index](actual.data(), ref);
        ASSERT_TRUE(SameBuffers(expected, actual));
      }
  }
}

// The reference filter with every availability, for every block and mode.
TEST(SimdPredictors, PredictLumaBlock8x8WithEveryAvailability) {
  std::mt19937 rng(SEED + 8);
  SCOPED_TRACE(testing::Message() << "seed " << SEED + 8);
  std::unique_ptr<FrameEncoder> expected(new FrameEncoder()), actual(new FrameEncoder());
  for (const Build& build : SimdBuilds())
    for (uint32_t flags = 0; flags < 16; ++flags)
      for (int b = 0; b < 4; ++b)
        for (int mode = 0; mode <= 8; ++mode) {
          SCOPED_TRACE(testing::Message()
                       << build.name << " flags " << flags << " block " << b << " mode " << mode);
          // Clearing the bytes of the object also clears any padding, so the memcmp below compares
          // nothing undefined.
          std::memset(expected.get(), 0, sizeof(FrameEncoder));
          for (uint16_t& s : expected->lumaRecon) s = DrawSample(rng, mode % 4);
          expected->currentMb.lumaNeighbourFlags[b] = uint8_t(flags);
          // Copied before the tables are filled, so the two encoders differ in their kernel tables
          // and in nothing else.
          std::memcpy(actual.get(), expected.get(), sizeof(FrameEncoder));
          FillPrediction10bKernels(&expected->kernelTable, KERNELS_PORTABLE, 1);
          FillPrediction10bKernels(&actual->kernelTable, build.set, 1);
          // Places block b within the macroblock: bit 1 selects the lower half and bit 0 the right
          // half. Block 3 therefore starts 8 rows down and 8 samples in.
          const int offset = 8 * (b >> 1) * LUMA_RECON_STRIDE + 8 * (b & 1);
          PredictLumaBlock8x8(expected.get(), LumaReconOrigin(expected.get()) + offset, b, mode);
          build.k.predictLumaBlock8x8(actual.get(), LumaReconOrigin(actual.get()) + offset, b,
                                      mode);
          // The tables hold different function pointers by design, so they are made equal before
          // the comparison. Every remaining byte of the two encoders has to match, which also
          // catches a write to an unrelated field.
          actual->kernelTable = expected->kernelTable;
          ASSERT_EQ(0, std::memcmp(expected.get(), actual.get(), sizeof(FrameEncoder)));
        }
}

TEST(SimdPredictors, EveryChromaPredictorInBothFormats) {
  std::mt19937 rng(SEED + 9);
  SCOPED_TRACE(testing::Message() << "seed " << SEED + 9);
  for (int chromaFormatIdc : {1, 2}) {
    KernelTable portable = {};
    // Filled anew for each chroma format, because the format is an argument of the fill and may
    // decide which predictors go into the slots.
    FillPrediction10bKernels(&portable, KERNELS_PORTABLE, chromaFormatIdc);
    for (const Build& build : SimdBuilds()) {
      KernelTable simd = {};
      FillPrediction10bKernels(&simd, build.set, chromaFormatIdc);
      for (int index = 0; index < CHROMA_PRED_COUNT; ++index)
        for (int trial = 0; trial < 64; ++trial) {
          SCOPED_TRACE(testing::Message() << build.name << " format " << chromaFormatIdc
                                          << " index " << index << " trial " << trial);
          ChromaNeighbours<uint16_t> n[2];
          for (auto& c : n)
            for (uint16_t& s : c.entries) s = DrawSample(rng, trial % 4);
          // Replaces the pattern in trials 7, 15 and so on up to 63, and only for the first plane;
          // the second keeps its samples of 0 or 1023.
          if (trial % 8 == 7) {
            // A steep ramp, so that Plane clips at both ends.
            for (int i = 0; i < 8; ++i) ChromaNeighbourOrigin(n[0])[i] = uint16_t(i * 146);
            // Entries 0 to 7 climb from 0 to 7 x 146 = 1022, and entries 8 to 23 fall from 1023 to
            // 1023 - 15 x 63 = 78. Both ramps stay within the 10-bit range. All 16 falling entries
            // are set in both formats.
            for (int i = 0; i < 16; ++i)
              ChromaNeighbourOrigin(n[0])[8 + i] = uint16_t(1023 - i * 63);
          }
          Banded<uint16_t> expected(32 * 8, rng), actual = expected;
          portable.predictChroma10b[index](expected.data(), ChromaNeighbourOrigin(n[0]),
                                           ChromaNeighbourOrigin(n[1]));
          simd.predictChroma10b[index](actual.data(), ChromaNeighbourOrigin(n[0]),
                                       ChromaNeighbourOrigin(n[1]));
          ASSERT_TRUE(SameBuffers(expected, actual));
        }
    }
  }
}

// ---------------------------------------------------------------------------
// The whole slot members on random macroblocks.

constexpr uint32_t TOP = 1, LEFT = 2, CORNER = 4, TOP_RIGHT = 8;

// Picks the tables and offsets by the same rules as ParamsAt, so the two have to be changed
// together. The memset wipes the whole encoder, so it must come first, and the macroblock content
// is filled in afterwards.
void SetUpFrameEncoder(FrameEncoder* fe, const QuantFamily& f, bool lastTry, KernelSet set) {
  std::memset(fe, 0, sizeof(FrameEncoder));
  const bool mbaff = f.pair == QUANT_TABLES_1440_420_MBAFF || f.pair == QUANT_TABLES_1920_422_MBAFF;
  fe->chromaFormatIdc = uint8_t(f.chromaFormatIdc);
  fe->codedHeight = uint32_t(f.codedHeight);
  fe->mbaff = mbaff;
  fe->quantTable4x4 = GetQuantTablePair(f.pair);
  fe->quantTable8x8 = fe->quantTable4x4 + QUANT_TABLE_4X4_WORDS;
  fe->quantOffsets4x4 =
      mbaff ? (lastTry ? QUANT_OFFSETS_4X4_MBAFF_LAST_TRY : QUANT_OFFSETS_4X4_MBAFF)
            : (lastTry ? QUANT_OFFSETS_4X4_PROGRESSIVE_LAST_TRY : QUANT_OFFSETS_4X4_PROGRESSIVE);
  fe->quantOffsets8x8 =
      mbaff ? (lastTry ? QUANT_OFFSETS_8X8_MBAFF_LAST_TRY : QUANT_OFFSETS_8X8_MBAFF)
            : (lastTry ? QUANT_OFFSETS_8X8_PROGRESSIVE_LAST_TRY : QUANT_OFFSETS_8X8_PROGRESSIVE);
  fe->qpDiv6Table = QP_DIV6_TABLE;
  fe->qpMod6Table = QP_MOD6_TABLE;
  // All three fills are needed: the coder and trial members sit in slots of the table, and so do
  // the predictors that go with them.
  FillPrediction10bKernels(&fe->kernelTable, set, f.chromaFormatIdc);
  FillMacroblockCoderKernels(&fe->kernelTable, set);
  FillTrialQuantiseKernels(&fe->kernelTable, set);
}

// Random content everywhere (every work buffer, source, neighbours,
// analysis samples), availability and modes as the analysis pass sets them.
void FillRandomMacroblock(std::mt19937& rng, FrameEncoder* fe, int pattern, int qp) {
  for (uint16_t& s : fe->lumaRecon) s = DrawSample(rng, pattern);
  for (auto& row : fe->lumaSource)
    for (uint16_t& s : row) s = DrawSample(rng, pattern);
  for (uint16_t& s : fe->chromaSource) s = DrawSample(rng, pattern);
  // Prediction and level buffers get noise over all 16 bits, not legal samples. A member that
  // leaves stale values where the reference writes new ones, or the reverse, then shows up as a
  // difference.
  for (uint16_t& s : fe->chromaPred) s = uint16_t(rng());
  for (auto& n : fe->chromaNeighbours)
    for (uint16_t& s : n.entries) s = DrawSample(rng, pattern);
  for (auto& b : fe->lumaLevels)
    for (int16_t& l : b) l = int16_t(rng());
  for (auto& b : fe->chromaAcLevels)
    for (int16_t& l : b) l = int16_t(rng());
  for (int16_t& l : fe->chromaDcLevels) l = int16_t(rng());
  // The shift by 2 brings 10-bit samples to 8 bits, so 1023 becomes 255 and the flat and extreme
  // patterns keep their shape.
  for (uint8_t& s : fe->analysisLuma) s = uint8_t(DrawSample(rng, pattern) >> 2);
  for (auto& row : fe->analysisLumaPred)
    for (uint8_t& s : row) s = uint8_t(DrawSample(rng, pattern) >> 2);
  // 32 rows of 8 cover both planes in 4:2:2. They are filled in 4:2:0 as well, where half the rows
  // would do.
  for (int i = 0; i < 32 * 8; ++i) {
    fe->analysisChromaSource[i] = uint8_t(DrawSample(rng, pattern) >> 2);
    fe->analysisChromaPred[i] = uint8_t(DrawSample(rng, pattern) >> 2);
  }
  // The macroblock above and to the right is drawn as available only when the one above is.
  const uint32_t above = rng() & 1, left = rng() & 1, aboveRight = above && (rng() & 1);
  uint8_t* flags = fe->currentMb.lumaNeighbourFlags;
  // Neighbours inside the macroblock are always available, the others follow the draw. Block 0
  // finds its top right in the macroblock above, block 1 in the one above and to the right, block
  // 2 in block 1, and block 3 has none. With above = 1, left = 0 and aboveRight = 0 the four flags
  // are 9, 7, 9 and 7.
  flags[0] = uint8_t(above * TOP | left * LEFT | (above && left) * CORNER | above * TOP_RIGHT);
  flags[1] = uint8_t(above * TOP | LEFT | above * CORNER | aboveRight * TOP_RIGHT);
  flags[2] = uint8_t(TOP | left * LEFT | left * CORNER | TOP_RIGHT);
  flags[3] = uint8_t(TOP | LEFT | CORNER);
  // The mode grid has a border row and column at index 0, so the four blocks sit at indices 1 and
  // 2. The modes run from 0 to 8.
  for (int b = 0; b < 4; ++b) fe->lumaModeGrid[1 + (b >> 1)][1 + (b & 1)] = int8_t(rng() % 9);
  fe->chromaPredIndex = int32_t(rng() % CHROMA_PRED_COUNT);
  // The QP is kept in two fields, and both must agree. The range -12 to 51 fits the int8_t.
  fe->mbQp = qp;
  fe->currentMb.qp = int8_t(qp);
}

TEST(SimdMacroblockMembers, EncodeAndTrialQuantiseEqualThePortableMembers) {
  std::mt19937 rng(SEED + 10);
  SCOPED_TRACE(testing::Message() << "seed " << SEED + 10);
  std::unique_ptr<FrameEncoder> expected(new FrameEncoder()), actual(new FrameEncoder());
  for (const Build& build : SimdBuilds())
    for (const QuantFamily& f : QUANT_FAMILIES)
      for (bool lastTry : {false, true})
        for (int qp = -12; qp <= 51; ++qp)
          for (int pattern = 0; pattern < 4; ++pattern) {
            SCOPED_TRACE(testing::Message()
                         << build.name << " " << f.name << (lastTry ? " last try" : "") << " qp "
                         << qp << " pattern " << pattern);
            // Both encoders are rebuilt for every case, since the previous one has written its
            // results over the inputs. That makes 512 macroblocks for each family and build.
            SetUpFrameEncoder(expected.get(), f, lastTry, KERNELS_PORTABLE);
            FillRandomMacroblock(rng, expected.get(), pattern, qp);
            // The content is drawn once and copied. The fills that follow then replace only the
            // table of the second encoder.
            std::memcpy(actual.get(), expected.get(), sizeof(FrameEncoder));
            FillPrediction10bKernels(&actual->kernelTable, build.set, f.chromaFormatIdc);
            FillMacroblockCoderKernels(&actual->kernelTable, build.set);
            FillTrialQuantiseKernels(&actual->kernelTable, build.set);
            // Ties the two views of a build together: the slots filled from set must hold the same
            // functions that the macro named. If they did not, the comparison below could pass
            // while testing another build.
            ASSERT_EQ(actual->kernelTable.encodeMacroblock, build.k.encodeMacroblock);
            ASSERT_EQ(actual->kernelTable.trialQuantiseMacroblock, build.k.trialQuantiseMacroblock);
            // Kept because the table in the encoder is overwritten for the comparison and is
            // needed again for the trial.
            const KernelTable simdTable = actual->kernelTable;

            EncodeMacroblock(expected.get());
            actual->kernelTable.encodeMacroblock(actual.get());
            actual->kernelTable = expected->kernelTable;
            ASSERT_EQ(0, std::memcmp(expected.get(), actual.get(), sizeof(FrameEncoder)))
                << "encode";

            // The trial continues on the state that the encode left, which has just been found
            // identical on both sides. The SIMD table has to be put back first, or the portable
            // member would be compared with itself.
            actual->kernelTable = simdTable;
            TrialQuantiseMacroblock(expected.get());
            actual->kernelTable.trialQuantiseMacroblock(actual.get());
            actual->kernelTable = expected->kernelTable;
            ASSERT_EQ(0, std::memcmp(expected.get(), actual.get(), sizeof(FrameEncoder)))
                << "trial";
          }
}

}  // namespace
}  // namespace sorvel
