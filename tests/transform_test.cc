/*
 * Runs sample blocks through the forward transform, quantiser and inverse transform, and checks
 * the outcome against a test-side decoder, a test-side model and hand-worked numbers. RunLuma and
 * RunChroma are the shared path: they copy the prediction into predRecon, let the kernels turn it
 * into the reconstruction in place, and leave the levels in the trial for the caller to inspect.
 * The decoder tests rebuild the picture from those levels alone, so encoder and decoder must agree
 * bit for bit. The later tests call single kernels directly with chosen values, and the last group
 * covers the 8-bit analysis kernels, whose levels are compared with those of the 10-bit path.
 */
#include "transform/transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>

#include "support/h264_residual.h"
#include "support/trial_quant_model.h"
#include "transform/quant_tables.h"

namespace sorvel {
namespace {

using sorvel_test::LevelScales;
using sorvel_test::QUANT_FAMILIES;
using sorvel_test::QuantFamily;

// Random tests seed their generator with this value plus an offset of their own, so each one draws
// a repeatable sequence that does not depend on which other tests ran.
constexpr uint32_t SEED = 20120405;

// The choice follows the table pair alone. A further MBAFF pair has to be added here, or its
// trials would run with the progressive offsets.
bool IsMbaff(const QuantFamily& f) {
  return f.pair == QUANT_TABLES_1440_420_MBAFF || f.pair == QUANT_TABLES_1920_422_MBAFF;
}
// Returns the start of the table. Callers add 64 * per to reach the offsets of their QP, or 16 *
// per in the 4x4 table below.
const uint32_t* Offsets8x8(const QuantFamily& f) {
  return IsMbaff(f) ? QUANT_OFFSETS_8X8_MBAFF : QUANT_OFFSETS_8X8_PROGRESSIVE;
}
const uint32_t* Offsets4x4(const QuantFamily& f) {
  return IsMbaff(f) ? QUANT_OFFSETS_4X4_MBAFF : QUANT_OFFSETS_4X4_PROGRESSIVE;
}

// Source and prediction samples of one trial. Kinds: uniform, small noise
// around the prediction, extremes (0 / 1023 only), a constant full-range
// residual and a gradient.
enum ResidualKind { UNIFORM, SMALL, EXTREME, CONSTANT_MAX, GRADIENT, KIND_COUNT };

// The sign, slope and base are drawn once per call, whatever the kind, so a constant or gradient
// residual keeps its shape over all count samples. Samples are written without gaps in rows of 8;
// for chroma the second component simply continues the first.
void MakeSamples(std::mt19937& rng, ResidualKind kind, int count, uint16_t* src, uint16_t* pred) {
  std::uniform_int_distribution<int> full(0, 1023), bit(0, 1), small(-12, 12);
  const int sign = bit(rng) ? 1 : -1;
  const int slope = small(rng), base = full(rng);
  for (int i = 0; i < count; ++i) {
    int s = 0, p = 0;
    switch (kind) {
      case UNIFORM:
        // The comma operator fixes the order of the two draws. As separate function arguments they
        // could be evaluated either way round, and the sequence would differ between compilers.
        s = full(rng), p = full(rng);
        break;
      case SMALL:
        // The prediction is drawn first because the source is built from it. Clipping the source
        // to 0..1023 can shrink the residual near the ends of the range.
        p = full(rng), s = std::min(1023, std::max(0, p + small(rng)));
        break;
      case EXTREME:
        s = 1023 * bit(rng), p = 1023 * bit(rng);
        break;
      case CONSTANT_MAX:
        // The residual is +1023 or -1023 for the whole call, as the prediction is the complement
        // of the source: 1023 against 0, or 0 against 1023.
        s = sign > 0 ? 1023 : 0, p = 1023 - s;
        break;
      case GRADIENT:
        // The prediction is noise in 300..555. The source changes by 8 * slope per column and
        // falls by 3 per row: base 500 and slope 12 give 500 + 12 * 7 * 8 = 1172 in column 7 of
        // row 0, which is clipped to 1023.
        p = full(rng) / 4 + 300,
        s = std::min(1023, std::max(0, base + slope * (i % 8) * 8 - (i / 8) * 3));
        break;
      default:
        break;
    }
    src[i] = uint16_t(s);
    pred[i] = uint16_t(p);
  }
}

// Luma: one 8x8 block through forward, quantise/dequantise and inverse.
struct LumaTrial {
  // The kernels expect source rows 16 samples apart and prediction rows 32 apart. One block fills
  // the first 8 columns of 8 rows; the other columns keep their zeros.
  uint16_t source[8 * 16] = {};
  uint16_t predRecon[8 * 32] = {};
  uint16_t prediction[8 * 32] = {};
  int16_t levels[64] = {};
  int32_t coef[64] = {};
};

// The coefficient array is reused between the steps: the forward transform fills it, the quantiser
// writes the levels and replaces the coefficients by their dequantised values, and the inverse
// adds those to the prediction. The three calls therefore cannot be reordered.
void RunLuma(LumaTrial& t, const uint32_t* pair, const uint32_t* offsets8x8, int qp) {
  // QP runs from -12 to 51 for 10-bit video, and adding 12 makes it a table index of 0..63. QP 25
  // becomes 37, which splits into per 6 and remainder 1.
  const int qpp = qp + 12, per = QP_DIV6_TABLE[qpp];
  // The inverse transform overwrites predRecon, so the untouched prediction is kept for the
  // decoder side and for comparisons.
  std::memcpy(t.predRecon, t.prediction, sizeof t.prediction);
  ForwardTransform8x8(t.coef, t.source, t.predRecon);
  // The pair holds the 4x4 table first and the 8x8 table right behind it, with one row per QP
  // remainder. The quotient per selects the shift and the block of 64 offsets.
  QuantiseDequantise8x8(
      t.coef, t.levels, per,
      pair + QUANT_TABLE_4X4_WORDS + QP_MOD6_TABLE[qpp] * QUANT_TABLE_8X8_ROW_WORDS,
      offsets8x8 + 64 * per);
  InverseTransformAdd8x8(t.predRecon, t.coef);
}

// Spreads 64 packed samples over the two strides of LumaTrial, so that sample (y, x) lands at 16 *
// y + x in the source and 32 * y + x in the prediction.
void FillLuma(std::mt19937& rng, ResidualKind kind, LumaTrial& t) {
  uint16_t s[64], p[64];
  MakeSamples(rng, kind, 64, s, p);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      t.source[16 * y + x] = s[8 * y + x];
      t.prediction[32 * y + x] = p[8 * y + x];
    }
}

// Chroma: all blocks of both components.
struct ChromaTrial {
  // Rows of 8 samples, all of the first component and then all of the second. 4:2:2 has 16 rows
  // for each and fills the array; 4:2:0 has 8 for each and uses the first 128 samples.
  uint16_t source[32 * 8] = {};
  uint16_t prediction[32 * 8] = {};
  uint16_t predRecon[32 * 8] = {};
  // Blocks 0..7 belong to the first component in 4:2:2 and 8..15 to the second. In 4:2:0 the split
  // is 0..3 and 4..7, and the DC levels follow the same numbering.
  int16_t acLevels[16][16] = {};
  int16_t dcLevels[16] = {};
};

void RunChroma(ChromaTrial& t, const uint32_t* pair, const uint32_t* offsets4x4, int qpPrimeC,
               bool is422) {
  const uint32_t* t4 = pair;
  const int per = QP_DIV6_TABLE[qpPrimeC];
  // In 4:2:2 the DC values are quantised at a QP 3 higher than the AC values, which can change
  // both the row and the shift. For qpPrimeC 4 the AC uses per 0 and row 4, while the DC uses QP
  // 7, that is per 1 and row 1.
  const int qpDc = is422 ? qpPrimeC + 3 : qpPrimeC;
  const int perDc = QP_DIV6_TABLE[qpDc];
  const uint32_t* row = t4 + QP_MOD6_TABLE[qpPrimeC] * QUANT_TABLE_4X4_ROW_WORDS;
  // Words 0..15 of a row are multipliers and words 16..31 the matching level scales. The DC
  // kernels need just those of position 0, hence dcRow[0] and dcRow[16].
  const uint32_t* dcRow = t4 + QP_MOD6_TABLE[qpDc] * QUANT_TABLE_4X4_ROW_WORDS;
  int32_t coef[16][16], dc[16];
  std::memcpy(t.predRecon, t.prediction, sizeof t.prediction);
  // The DC of each block is split off into dc here, quantised and dequantised on its own below,
  // and handed back to the inverse transform as a separate argument.
  ForwardTransformChroma4x4(coef, t.source, t.predRecon, dc, is422);
  // The offset is doubled because the DC levels are taken with a shift of 16 at per 0, one bit
  // more than a plain 4x4 coefficient; doubling keeps the rounding fraction the same.
  if (is422)
    QuantiseChromaDc422(dc, t.dcLevels, perDc, dcRow[0], dcRow[16], 2 * offsets4x4[16 * perDc]);
  else
    QuantiseChromaDc420(dc, t.dcLevels, perDc, dcRow[0], dcRow[16], 2 * offsets4x4[16 * perDc]);
  QuantiseDequantiseChromaAc(coef, t.acLevels, per, row, offsets4x4 + 16 * per, is422);
  InverseTransformAddChroma(t.predRecon, coef, dc, is422);
}

// The test-side decoder's reconstruction of a chroma trial at row y, column x.
void DecodeChroma(const ChromaTrial& t, int qpPrimeC, bool is422, const LevelScales& s,
                  uint16_t out[32 * 8]) {
  // Only the levels and the original prediction go in. predRecon is left out so that the expected
  // picture owes nothing to the encoder's own dequantisation.
  int32_t r[16][4][4];
  sorvel_test::DecodeChromaResiduals(t.dcLevels, t.acLevels, qpPrimeC, is422, s, r);
  const int rows = is422 ? 16 : 8;
  for (int comp = 0; comp < 2; ++comp)
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < 8; ++x) {
        // Blocks are numbered in raster order, two per row, within a component. In 4:2:2,
        // component 1, y 5, x 6 is block 8 + 2 + 1 = 11 and sample (16 + 5) * 8 + 6 = 174.
        const int blk = comp * (rows / 2) + (y / 4) * 2 + x / 4;
        const int i = (comp * rows + y) * 8 + x;
        out[i] = sorvel_test::Clip1(int64_t(t.prediction[i]) + r[blk][y % 4][x % 4]);
      }
}

// The decoder gets the levels and the table-independent weight lists, so a wrong multiplier row,
// level scale, shift or inverse rounding in the kernels shows up as a sample mismatch.
TEST(TransformDecoderAgreement, LumaReconstructionEqualsStandardDecodingAtEveryQp) {
  std::mt19937 rng(SEED);
  SCOPED_TRACE(testing::Message() << "seed " << SEED);
  for (const QuantFamily& f : QUANT_FAMILIES) {
    const LevelScales s = sorvel_test::MakeLevelScales(f.list4x4, f.list8x8);
    const uint32_t* pair = GetQuantTablePair(f.pair);
    for (int qp = -12; qp <= 51; ++qp)
      for (int trial = 0; trial < 4 * KIND_COUNT; ++trial) {
        const ResidualKind kind = ResidualKind(trial % KIND_COUNT);
        LumaTrial t;
        FillLuma(rng, kind, t);
        // Of the 20 trials at each QP, 0..14 use the normal offsets and 15..19 the last-try ones,
        // so each residual kind meets both. The offsets may change the levels, but the two
        // reconstructions must still agree.
        const bool lastTry = trial >= 3 * KIND_COUNT;
        RunLuma(t, pair,
                lastTry ? (IsMbaff(f) ? QUANT_OFFSETS_8X8_MBAFF_LAST_TRY
                                      : QUANT_OFFSETS_8X8_PROGRESSIVE_LAST_TRY)
                        : Offsets8x8(f),
                qp);
        int32_t r[8][8];
        // The decoder wants the shifted QP, 0..63, just as the table lookup in RunLuma does.
        sorvel_test::DecodeLumaResidual8x8(t.levels, qp + 12, s, r);
        // Mismatches are counted over the block and asserted once, which gives one message per
        // failing block instead of up to 64.
        int mismatches = 0;
        for (int y = 0; y < 8; ++y)
          for (int x = 0; x < 8; ++x)
            mismatches += t.predRecon[32 * y + x] !=
                          sorvel_test::Clip1(int64_t(t.prediction[32 * y + x]) + r[y][x]);
        ASSERT_EQ(mismatches, 0) << f.name << " qp " << qp << " kind " << kind;
      }
  }
}

TEST(TransformDecoderAgreement, ChromaReconstructionEqualsStandardDecodingAtEveryQp) {
  std::mt19937 rng(SEED + 1);
  SCOPED_TRACE(testing::Message() << "seed " << SEED + 1);
  for (const QuantFamily& f : QUANT_FAMILIES) {
    const bool is422 = f.chromaFormatIdc == 2;
    // Two components of 8 x 16 samples in 4:2:2, or of 8 x 8 in 4:2:0.
    const int samples = is422 ? 256 : 128;
    const LevelScales s = sorvel_test::MakeLevelScales(f.list4x4, f.list8x8);
    const uint32_t* pair = GetQuantTablePair(f.pair);
    for (int qp = -12; qp <= 51; ++qp)
      for (int trial = 0; trial < 3 * KIND_COUNT; ++trial) {
        const ResidualKind kind = ResidualKind(trial % KIND_COUNT);
        ChromaTrial t;
        MakeSamples(rng, kind, samples, t.source, t.prediction);
        // Chroma has its own QP, derived from the luma QP and the family's index offset. The
        // result already includes the shift of 12 and can index the tables directly.
        const int qpc = sorvel_test::ChromaQpPrime(qp, f.chromaQpIndexOffset);
        RunChroma(t, pair, Offsets4x4(f), qpc, is422);
        // Only the first samples entries are written by DecodeChroma, so the comparison below must
        // stop there too.
        uint16_t expected[32 * 8];
        DecodeChroma(t, qpc, is422, s, expected);
        int mismatches = 0;
        for (int i = 0; i < samples; ++i) mismatches += t.predRecon[i] != expected[i];
        ASSERT_EQ(mismatches, 0) << f.name << " qp " << qp << " kind " << kind;
      }
  }
}

// Quantise, dequantise and inverse-transform random residuals: the error
// stays within the quantiser's step (QP' 0 has a step of 0.625 at weight 16,
// doubling every 6).
TEST(TransformRoundTrip, ErrorStaysWithinTheQuantiserStep) {
  std::mt19937 rng(SEED + 2);
  SCOPED_TRACE(testing::Message() << "seed " << SEED + 2);
  for (const QuantFamily& f : QUANT_FAMILIES) {
    const bool is422 = f.chromaFormatIdc == 2;
    const uint32_t* pair = GetQuantTablePair(f.pair);
    // The largest weight in a list gives the coarsest step of its block, so the error bound is
    // built on it. A flat list has weight 16 throughout.
    int maxWeight8 = 0, maxWeight4 = 0;
    for (uint8_t w : f.list8x8) maxWeight8 = std::max<int>(maxWeight8, w);
    for (uint8_t w : f.list4x4) maxWeight4 = std::max<int>(maxWeight4, w);
    for (int qp = -12; qp <= 51; qp += 3) {
      double lumaSq = 0, chromaSq = 0;
      int lumaN = 0, chromaN = 0;
      for (int trial = 0; trial < 24; ++trial) {
        LumaTrial t;
        FillLuma(rng, trial % 2 ? UNIFORM : SMALL, t);
        RunLuma(t, pair, Offsets8x8(f), qp);
        for (int y = 0; y < 8; ++y)
          for (int x = 0; x < 8; ++x) {
            const double e = double(t.predRecon[32 * y + x]) - t.source[16 * y + x];
            lumaSq += e * e;
            ++lumaN;
          }
        ChromaTrial c;
        MakeSamples(rng, trial % 2 ? UNIFORM : SMALL, is422 ? 256 : 128, c.source, c.prediction);
        const int qpc = sorvel_test::ChromaQpPrime(qp, f.chromaQpIndexOffset);
        RunChroma(c, pair, Offsets4x4(f), qpc, is422);
        for (int i = 0; i < (is422 ? 256 : 128); ++i) {
          const double e = double(c.predRecon[i]) - c.source[i];
          chromaSq += e * e;
          ++chromaN;
        }
      }
      const int qpc = sorvel_test::ChromaQpPrime(qp, f.chromaQpIndexOffset);
      // At QP 0 with weight 16 this is 0.625 * 2^2 = 2.5, so the RMS error may reach 1.25. The
      // chroma line has no + 12 because qpc is already shifted.
      const double lumaStep = 0.625 * std::pow(2.0, (qp + 12) / 6.0) * maxWeight8 / 16;
      const double chromaStep = 0.625 * std::pow(2.0, qpc / 6.0) * maxWeight4 / 16;
      // Uniform quantisation error has an RMS of step / sqrt(12); the dead
      // zone of the offsets and the clip keep it well under step / 2.
      EXPECT_LE(std::sqrt(lumaSq / lumaN), std::max(0.5, 0.5 * lumaStep)) << f.name << " qp " << qp;
      // The floor of 0.5 matters at the finest QPs: a step of 0.625 would allow just 0.3125, which
      // is less than the rounding of the reconstruction to whole samples may cost.
      EXPECT_LE(std::sqrt(chromaSq / chromaN), std::max(0.5, 0.5 * chromaStep))
          << f.name << " qp " << qp;
    }
  }
}

// Looks at the worst single sample where the test above takes an RMS, so one bad position cannot
// hide in the average. Residuals stay within 12 either way, at the lowest QP.
TEST(TransformRoundTrip, FinestQuantiserReconstructsSmallResidualsClosely) {
  std::mt19937 rng(SEED + 3);
  // The family is picked by position, so reordering QUANT_FAMILIES changes what is tested here.
  const QuantFamily& f = QUANT_FAMILIES[5];  // 1280_422: the flattest lists
  int worst = 0;
  for (int trial = 0; trial < 200; ++trial) {
    LumaTrial t;
    FillLuma(rng, SMALL, t);
    RunLuma(t, GetQuantTablePair(f.pair), Offsets8x8(f), -12);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x)
        worst = std::max(worst, std::abs(int(t.predRecon[32 * y + x]) - int(t.source[16 * y + x])));
  }
  EXPECT_LE(worst, 2);
}

// ---- Edge cases of the kernels ----

TEST(TransformEdgeCases, ZeroResidualGivesZeroLevelsAndThePrediction) {
  // A rounding offset must never lift a zero coefficient to level 1. For a DC at per 0 that is (0
  // + 2 * 14336) >> 16 = 0.
  std::mt19937 rng(SEED + 4);
  for (const QuantFamily& f : QUANT_FAMILIES)
    for (int qp : {-12, 0, 25, 51}) {
      LumaTrial t;
      FillLuma(rng, UNIFORM, t);
      // Replaces the random source by the prediction. The strides differ, so this has to go sample
      // by sample, unlike the chroma copy below.
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) t.source[16 * y + x] = t.prediction[32 * y + x];
      RunLuma(t, GetQuantTablePair(f.pair), Offsets8x8(f), qp);
      for (int i = 0; i < 64; ++i) ASSERT_EQ(t.levels[i], 0);
      // Compares the full 8 x 32 array, so a change to the columns beside the block fails as well.
      EXPECT_EQ(0, std::memcmp(t.predRecon, t.prediction, sizeof t.prediction));

      ChromaTrial c;
      // Both halves are filled even for 4:2:0. There the kernels work on the first 128 samples,
      // and the final comparison also requires the rest to come through unchanged.
      MakeSamples(rng, UNIFORM, 256, c.source, c.prediction);
      std::memcpy(c.source, c.prediction, sizeof c.source);
      RunChroma(c, GetQuantTablePair(f.pair), Offsets4x4(f),
                sorvel_test::ChromaQpPrime(qp, f.chromaQpIndexOffset), f.chromaFormatIdc == 2);
      for (auto& block : c.acLevels)
        for (int16_t l : block) ASSERT_EQ(l, 0);
      for (int16_t l : c.dcLevels) ASSERT_EQ(l, 0);
      EXPECT_EQ(0, std::memcmp(c.predRecon, c.prediction, sizeof c.prediction));
    }
}

TEST(TransformEdgeCases, ConstantMaximumResidualIsPureDc) {
  uint16_t source[8 * 16], prediction[8 * 32] = {};
  for (uint16_t& s : source) s = 1023;
  int32_t out[64];
  ForwardTransform8x8(out, source, prediction);
  // The DC is the sum of the 64 residuals: 64 * 1023 = 65472, more than 16 bits hold, hence the
  // 32-bit coefficients.
  EXPECT_EQ(out[0], 65472);
  for (int i = 1; i < 64; ++i) EXPECT_EQ(out[i], 0) << i;

  uint16_t chromaSource[32 * 8], chromaPred[32 * 8] = {};
  for (uint16_t& s : chromaSource) s = 1023;
  int32_t coef[16][16], dc[16];
  ForwardTransformChroma4x4(coef, chromaSource, chromaPred, dc, 1);
  // A 4x4 block sums 16 residuals, 16 * 1023 = 16368. The AC check starts at position 1 because
  // the DC is delivered through dc.
  for (int k = 0; k < 16; ++k) {
    EXPECT_EQ(dc[k], 16368);
    for (int i = 1; i < 16; ++i) EXPECT_EQ(coef[k][i], 0);
  }
  // |F| = 8 x 16368 = 130944 times the largest DC multiplier stays in 32 bits.
  int16_t levels[16];
  QuantiseChromaDc422(dc, levels, 0, 13107, 160, 2 * 14336);
  // (130944 * 13107 + 28672) >> 16 = 26188, which fits the 16-bit level.
  EXPECT_EQ(levels[0], int16_t((130944ull * 13107 + 2 * 14336) >> 16));
  // Eight equal DC inputs leave nothing but the first coefficient. The check stops at 7 because
  // level 8 is the first one of the other component, which has the same nonzero input.
  for (int k = 1; k < 8; ++k) EXPECT_EQ(levels[k], 0);
}

// Direct DC kernel calls with MF0 = 65536 (level = |F| exactly) and a chosen
// LS0: 4:2:0 at per 0 shifts without rounding, 4:2:2 at per 0 rounds with 32.
TEST(TransformEdgeCases, ChromaDcDequantisationRoundingAtPerZero) {
  struct Case {
    bool is422;
    uint32_t ls0;
    int32_t expectedDc;  // of block 0 for a single unit DC input in Cb block 0
  };
  // 4:2:0: F = 1 everywhere, f00 = 4: (4 x LS0) >> 5. 4:2:2: F = 1
  // everywhere, f00 = 8: (8 x LS0 + 32) >> 6.
  const Case cases[] = {{false, 12, (4 * 12) >> 5},
                        {false, 15, (4 * 15) >> 5},
                        {true, 12, (8 * 12 + 32) >> 6},
                        {true, 5, (8 * 5 + 32) >> 6}};
  for (const Case& c : cases) {
    // The kernel replaces dc by the dequantised values. LS0 15 in 4:2:0 gives 60 >> 5 = 1, where
    // rounding with 16 would give 76 >> 5 = 2; LS0 12 in 4:2:2 gives 128 >> 6 = 2.
    int32_t dc[16] = {1};
    int16_t levels[16];
    if (c.is422)
      QuantiseChromaDc422(dc, levels, 0, 65536, c.ls0, 0);
    else
      QuantiseChromaDc420(dc, levels, 0, 65536, c.ls0, 0);
    EXPECT_EQ(dc[0], c.expectedDc) << c.is422 << " " << c.ls0;
    for (int k = 0; k < (c.is422 ? 8 : 4); ++k) EXPECT_EQ(levels[k], 1);
  }
  EXPECT_EQ((4 * 12) >> 5, 1);      // rounding would give 2
  EXPECT_EQ((8 * 5 + 32) >> 6, 1);  // no rounding would give 0
}

// Feeds each kernel a block and its negation. A kernel that shifted the signed value would round
// towards minus infinity and give unequal magnitudes, so this holds only if the sign is handled
// apart from the rounding.
TEST(TransformEdgeCases, EqualMagnitudesOfEitherSignGiveEqualLevelMagnitudes) {
  std::mt19937 rng(SEED + 5);
  // These are the largest coefficients that 10-bit residuals produce, 64 * 1023 for 8x8 and 16 *
  // 1023 for 4x4.
  std::uniform_int_distribution<int> coefDist(-65472, 65472), dcDist(-16368, 16368);
  const uint32_t* pair = GetQuantTablePair(QUANT_TABLES_1920_422_MBAFF);
  // Steps of 7 move the shift and the row together: 0 gives per 0, row 0; 35 gives per 5, row 5;
  // 42 gives per 7, row 0. All six rows are visited.
  for (int qpp = 0; qpp < 64; qpp += 7) {
    const int per = QP_DIV6_TABLE[qpp], m = QP_MOD6_TABLE[qpp];
    int32_t a[64], b[64];
    int16_t la[64], lb[64];
    for (int i = 0; i < 64; ++i) b[i] = -(a[i] = coefDist(rng));
    // The row lengths are written out here, 128 words for 8x8 and 32 for 4x4, so a change of table
    // layout must reach these expressions too.
    QuantiseDequantise8x8(a, la, per, pair + QUANT_TABLE_4X4_WORDS + 128 * m,
                          QUANT_OFFSETS_8X8_MBAFF + 64 * per);
    QuantiseDequantise8x8(b, lb, per, pair + QUANT_TABLE_4X4_WORDS + 128 * m,
                          QUANT_OFFSETS_8X8_MBAFF + 64 * per);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(la[i], -lb[i]);

    // Chroma QPs in H.264 end at 39, which is 51 after the shift and 54 with the extra 3 of the
    // 4:2:2 DC, so per 9 is the highest chroma needs. Only QP 63, with per 10, is capped.
    const int perC = std::min(per, 9);
    int32_t ca[16][16], cb[16][16];
    int16_t lca[16][16], lcb[16][16];
    for (int k = 0; k < 16; ++k)
      for (int i = 0; i < 16; ++i) cb[k][i] = -(ca[k][i] = dcDist(rng));
    QuantiseDequantiseChromaAc(ca, lca, perC, pair + 32 * m, QUANT_OFFSETS_4X4_MBAFF + 16 * perC,
                               1);
    QuantiseDequantiseChromaAc(cb, lcb, perC, pair + 32 * m, QUANT_OFFSETS_4X4_MBAFF + 16 * perC,
                               1);
    for (int k = 0; k < 16; ++k)
      for (int i = 0; i < 16; ++i) ASSERT_EQ(lca[k][i], -lcb[k][i]);

    int32_t da[16], db[16];
    int16_t lda[16], ldb[16];
    for (int k = 0; k < 16; ++k) db[k] = -(da[k] = dcDist(rng));
    QuantiseChromaDc422(da, lda, perC, pair[32 * m], pair[32 * m + 16],
                        2 * QUANT_OFFSETS_4X4_MBAFF[16 * perC]);
    QuantiseChromaDc422(db, ldb, perC, pair[32 * m], pair[32 * m + 16],
                        2 * QUANT_OFFSETS_4X4_MBAFF[16 * perC]);
    for (int k = 0; k < 16; ++k) ASSERT_EQ(lda[k], -ldb[k]);
    // Fresh inputs are needed because the 4:2:2 calls have overwritten both arrays with
    // dequantised values.
    for (int k = 0; k < 16; ++k) db[k] = -(da[k] = dcDist(rng));
    QuantiseChromaDc420(da, lda, perC, pair[32 * m], pair[32 * m + 16],
                        2 * QUANT_OFFSETS_4X4_MBAFF[16 * perC]);
    QuantiseChromaDc420(db, ldb, perC, pair[32 * m], pair[32 * m + 16],
                        2 * QUANT_OFFSETS_4X4_MBAFF[16 * perC]);
    // 4:2:0 has four DC levels per component. Entries 8..15 still hold the 4:2:2 results.
    for (int k = 0; k < 8; ++k) ASSERT_EQ(lda[k], -ldb[k]);
  }
}

TEST(TransformEdgeCases, ReconstructionClipsAtBothEnds) {
  // DC-only coefficients: every residual sample is (d00 + 32) >> 6.
  struct Case {
    uint16_t prediction;
    int32_t d00;
    uint16_t expected;
  };
  // The residuals are +100, -100 and +20: 1100 is clipped to 1023, -50 to 0, and 520 passes
  // unclipped.
  const Case cases[] = {{1000, 64 * 100, 1023}, {50, -64 * 100, 0}, {500, 64 * 20, 520}};
  for (const Case& c : cases) {
    uint16_t luma[8 * 32];
    for (uint16_t& s : luma) s = c.prediction;
    int32_t coef[64] = {c.d00};
    InverseTransformAdd8x8(luma, coef);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) ASSERT_EQ(luma[32 * y + x], c.expected);

    uint16_t chroma[32 * 8];
    for (uint16_t& s : chroma) s = c.prediction;
    int32_t ac[16][16] = {};
    int32_t dc[16];
    for (int32_t& d : dc) d = c.d00;
    ac[0][0] = -12345;  // the AC path's position 0 is replaced by the DC
    InverseTransformAddChroma(chroma, ac, dc, 1);
    // Were the AC position 0 used, block 0 would get (-12345 + 32) >> 6 = -193 and the third case
    // would read 307 there instead of 520.
    for (uint16_t s : chroma) ASSERT_EQ(s, c.expected);
  }
}

// ---- Analysis members ----

TEST(AnalysisTransforms, ZeroResidualGivesZeroLevels) {
  // The analysis kernels take 8-bit samples of a whole 16x16 macroblock, with source rows 32 apart
  // and prediction rows 16 apart.
  uint8_t source[16 * 32], pred[16 * 16], chroma[32 * 8];
  for (int i = 0; i < 16 * 32; ++i) source[i] = uint8_t(i * 37);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) pred[16 * y + x] = source[32 * y + x];
  for (int i = 0; i < 256; ++i) chroma[i] = uint8_t(i * 11);
  int16_t luma[4][64];
  ForwardTransformAnalysis8x8(luma, source, pred);
  // Quantises in place: the 16-bit coefficients in luma become the levels.
  QuantiseAnalysis8x8(luma, 0, GetQuantTablePair(QUANT_TABLES_1280_422) + QUANT_TABLE_4X4_WORDS,
                      QUANT_OFFSETS_8X8_PROGRESSIVE);
  for (auto& b : luma)
    for (int16_t l : b) ASSERT_EQ(l, 0);
  int16_t levels[16][16], dc[16];
  // One buffer serves as source and prediction. The call quantises the AC values but returns the
  // DC values unquantised, so they need the separate DC call below.
  TransformQuantiseChromaAnalysis(levels, chroma, chroma, dc, 0,
                                  GetQuantTablePair(QUANT_TABLES_1280_422),
                                  QUANT_OFFSETS_4X4_PROGRESSIVE, 1);
  for (auto& b : levels)
    for (int16_t l : b) ASSERT_EQ(l, 0);
  QuantiseChromaDc422Analysis(dc, 0, 13107, 14336);
  for (int16_t l : dc) ASSERT_EQ(l, 0);
}

TEST(AnalysisTransforms, LargestDcValuesFitSixteenBits) {
  uint8_t source[16 * 32], pred[16 * 16] = {}, chroma[32 * 8], chromaPred[32 * 8] = {};
  std::memset(source, 255, sizeof source);
  std::memset(chroma, 255, sizeof chroma);
  const uint32_t* pair = GetQuantTablePair(QUANT_TABLES_1280_422);
  int16_t luma[4][64];
  ForwardTransformAnalysis8x8(luma, source, pred);
  for (int b = 0; b < 4; ++b) {
    // 64 * 255 = 16320. The 4x4 DC checked further down is 16 * 255 = 4080.
    EXPECT_EQ(luma[b][0], 16320);
    for (int i = 1; i < 64; ++i) EXPECT_EQ(luma[b][i], 0);
  }
  QuantiseAnalysis8x8(luma, 0, pair + QUANT_TABLE_4X4_WORDS, QUANT_OFFSETS_8X8_PROGRESSIVE);
  EXPECT_EQ(luma[0][0], int16_t((16320ull * pair[QUANT_TABLE_4X4_WORDS] + (28672 >> 2)) >> 14));

  int16_t levels[16][16], dc[16];
  TransformQuantiseChromaAnalysis(levels, chroma, chromaPred, dc, 0, pair,
                                  QUANT_OFFSETS_4X4_PROGRESSIVE, 1);
  for (int k = 0; k < 16; ++k) EXPECT_EQ(dc[k], 4080);
  QuantiseChromaDc422Analysis(dc, 0, pair[0], QUANT_OFFSETS_4X4_PROGRESSIVE[0]);
  // 32640 lies just below the 16-bit limit of 32767, so the 4:2:2 DC sum has almost no headroom
  // for larger inputs.
  EXPECT_EQ(dc[0], int16_t((32640ull * pair[0] + (14336 >> 1)) >> 14));  // F00 = 8 x 4080
  for (int k = 1; k < 8; ++k) EXPECT_EQ(dc[k], 0);
}

// With 10-bit samples equal to the 8-bit ones times 4, the analysis chroma
// levels equal the encode pass's exactly (the 4x4 and DC transforms are linear
// and every offset is a multiple of 4); luma, whose transform shifts, nearly,
// and exactly the model's.
TEST(AnalysisTransforms, LevelsMatchTheEncodePassOnSamplesTimesFour) {
  std::mt19937 rng(SEED + 6);
  std::uniform_int_distribution<int> byte(0, 255), noise(-6, 6);
  SCOPED_TRACE(testing::Message() << "seed " << SEED + 6);
  for (const QuantFamily& f : QUANT_FAMILIES) {
    const bool is422 = f.chromaFormatIdc == 2;
    const uint32_t* pair = GetQuantTablePair(f.pair);
    for (int qp = -12; qp <= 51; ++qp) {
      const int qpp = qp + 12, per = QP_DIV6_TABLE[qpp], m = QP_MOD6_TABLE[qpp];
      uint8_t src8[16 * 32], pred8[16 * 16];
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
          pred8[16 * y + x] = uint8_t(byte(rng));
          // Odd QPs get uniform noise and even ones a small residual. For negative odd QPs the
          // remainder is -1, which still counts as true.
          src8[32 * y + x] = uint8_t(
              qp % 2 ? byte(rng) : std::min(255, std::max(0, pred8[16 * y + x] + noise(rng))));
        }
      int16_t analysis[4][64];
      ForwardTransformAnalysis8x8(analysis, src8, pred8);
      const uint32_t* row8 = pair + QUANT_TABLE_4X4_WORDS + 128 * m;
      QuantiseAnalysis8x8(analysis, per, row8, Offsets8x8(f) + 64 * per);
      // Exactly the levels of the 8-bit transform, quantised with a quarter
      // of the offset and a shift 2 smaller.
      std::unique_ptr<sorvel_test::TrialQuantInput> in(new sorvel_test::TrialQuantInput());
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
          in->luma[y][x] = src8[32 * y + x];
          in->lumaPred[y][x] = pred8[16 * y + x];
        }
      in->lumaQp = in->chromaQp = qp;
      in->chromaFormatIdc = f.chromaFormatIdc;
      in->codedHeight = f.codedHeight;
      in->mbaff = IsMbaff(f);
      in->list4x4 = f.list4x4;
      in->list8x8 = f.list8x8;
      sorvel_test::TrialQuantLevels model;
      sorvel_test::ModelTrialQuantise(*in, &model);
      ASSERT_EQ(0, std::memcmp(analysis, model.luma, sizeof analysis)) << f.name << " qp " << qp;
      for (int b = 0; b < 4; ++b) {
        LumaTrial t;
        for (int y = 0; y < 8; ++y)
          for (int x = 0; x < 8; ++x) {
            // Block b sits at row b >> 1 and column b & 1 of the macroblock, so block 2 starts at
            // row 8, column 0.
            const int sy = 8 * (b >> 1) + y, sx = 8 * (b & 1) + x;
            t.source[16 * y + x] = uint16_t(4 * src8[32 * sy + sx]);
            t.prediction[32 * y + x] = uint16_t(4 * pred8[16 * sy + sx]);
          }
        RunLuma(t, pair, Offsets8x8(f), qp);
        // Against the encode pass a tolerance is inherent: the 8x8
        // transform's shifts drop different bits from 8-bit and from 10-bit
        // residuals, so the 8-bit coefficients are only within 48 / 4 of a
        // quarter of the 10-bit ones. The exact levels are checked above.
        for (int i = 0; i < 64; ++i) {
          // Converts a coefficient difference of 48 into levels and adds 1 for rounding. With a
          // multiplier of 13107, 629136 >> 16 = 9 allows 10 at per 0, while at per 4 the shift
          // leaves 0 and the tolerance is 1.
          const int tolerance = 1 + int((48ull * row8[i]) >> (per + 16));
          ASSERT_LE(std::abs(analysis[b][i] - t.levels[i]), tolerance)
              << f.name << " qp " << qp << " b " << b << " i " << i;
        }
      }

      const int samples = is422 ? 256 : 128;
      uint8_t csrc8[256], cpred8[256];
      ChromaTrial c;
      for (int i = 0; i < samples; ++i) {
        cpred8[i] = uint8_t(byte(rng));
        csrc8[i] = uint8_t(qp % 2 ? byte(rng) : std::min(255, std::max(0, cpred8[i] + noise(rng))));
        c.source[i] = uint16_t(4 * csrc8[i]);
        c.prediction[i] = uint16_t(4 * cpred8[i]);
      }
      const int qpc = sorvel_test::ChromaQpPrime(qp, f.chromaQpIndexOffset);
      RunChroma(c, pair, Offsets4x4(f), qpc, is422);
      const int perC = QP_DIV6_TABLE[qpc];
      const int qpDc = is422 ? qpc + 3 : qpc, perDc = QP_DIV6_TABLE[qpDc];
      int16_t levels[16][16], dc[16];
      TransformQuantiseChromaAnalysis(levels, csrc8, cpred8, dc, perC,
                                      pair + 32 * QP_MOD6_TABLE[qpc], Offsets4x4(f) + 16 * perC,
                                      is422);
      // The analysis DC kernels take the plain offset where RunChroma passes it doubled. A quarter
      // of the doubled offset is half the plain one, 28672 / 4 = 14336 >> 1 = 7168, so both paths
      // round alike.
      const uint32_t mf0 = pair[32 * QP_MOD6_TABLE[qpDc]], o0 = Offsets4x4(f)[16 * perDc];
      if (is422)
        QuantiseChromaDc422Analysis(dc, perDc, mf0, o0);
      else
        QuantiseChromaDc420Analysis(dc, perDc, mf0, o0);
      // Compares 8 blocks in 4:2:0, since the local arrays are not initialised and the remaining
      // blocks hold no results.
      ASSERT_EQ(0, std::memcmp(levels, c.acLevels, (is422 ? 16 : 8) * sizeof levels[0]))
          << f.name << " qp " << qp;
      ASSERT_EQ(0, std::memcmp(dc, c.dcLevels, (is422 ? 16 : 8) * sizeof dc[0]))
          << f.name << " qp " << qp;
    }
  }
}

}  // namespace
}  // namespace sorvel
