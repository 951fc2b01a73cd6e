// trialQuantiseMacroblock of every build against the test-side model
// (support/trial_quant_model.h): the levels are exact at every QP, in every
// quantisation family, with normal and last-try offsets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>

#include "encoder/frame_encoder_setup.h"
#include "kernel_sets.h"
#include "state/frame_encoder.h"
#include "state/kernel_table.h"
#include "support/h264_residual.h"
#include "support/trial_quant_model.h"
#include "transform/quant_tables.h"

namespace sorvel {
namespace {

using sorvel_test::QUANT_FAMILIES;
using sorvel_test::QuantFamily;
using sorvel_test::TrialQuantInput;
using sorvel_test::TrialQuantLevels;

// Both the frame encoder and the model input take their flag from here, so they cannot disagree
// about the offsets to use.
bool IsMbaff(const QuantFamily& f) {
  return f.pair == QUANT_TABLES_1440_420_MBAFF || f.pair == QUANT_TABLES_1920_422_MBAFF;
}

// Residual kinds: uniform, small noise around the prediction, the extremes
// only, the largest constant residual (the 16-bit limits of the DC paths),
// none at all, and a single differing sample.
enum Kind { UNIFORM, SMALL, EXTREME, CONSTANT_MAX, ZERO, SINGLE, KIND_COUNT };

// The direction and the position of the single sample are drawn once per call, so they hold for
// all n samples. The source starts out equal to the prediction, which is all that ZERO needs.
void FillSamples(std::mt19937& rng, Kind kind, uint8_t* src, uint8_t* pred, int n) {
  const bool up = rng() % 2;
  const int single = int(rng() % uint32_t(n));
  for (int i = 0; i < n; ++i) {
    int p = int(rng() % 256), s = p;
    switch (kind) {
      case UNIFORM: s = int(rng() % 256); break;
      // The remainder is 0..14, so the noise is -7..7. The cast to int comes before the
      // subtraction, which would otherwise wrap in unsigned arithmetic.
      case SMALL: s = std::min(255, std::max(0, p + int(rng() % 15) - 7)); break;
      case EXTREME: p = 255 * int(rng() % 2), s = 255 * int(rng() % 2); break;
      case CONSTANT_MAX: p = up ? 0 : 255, s = 255 - p; break;
      case ZERO: break;
      // The drawn value can equal the prediction, and then the residual is zero throughout.
      case SINGLE: s = i == single ? int(rng() % 256) : p; break;
      default: break;
    }
    src[i] = uint8_t(s);
    pred[i] = uint8_t(p);
  }
}

TEST(TrialQuantiseModel, LevelsEqualTheModelExactly) {
  const uint32_t seed = 2012;
  std::mt19937 rng(seed);
  std::unique_ptr<FrameEncoder> fe(new FrameEncoder());
  std::unique_ptr<TrialQuantInput> in(new TrialQuantInput());
  TrialQuantLevels want;
  for (const QuantFamily& f : QUANT_FAMILIES) {
    // The levels of 4:2:0 fill just the first 8 chroma blocks, so the comparisons stop there.
    const int blocks = f.chromaFormatIdc == 2 ? 16 : 8;
    for (KernelSet set : sorvel_test::RunnableKernelSets()) {
      *fe = FrameEncoder();
      // The encoder is reset for each kernel set and set up by hand: the format, the table
      // pointers and the kernels under test. The 8x8 table follows the 4x4 one within a pair.
      fe->chromaFormatIdc = uint8_t(f.chromaFormatIdc);
      fe->codedHeight = uint32_t(f.codedHeight);
      fe->mbaff = IsMbaff(f);
      fe->quantTable4x4 = GetQuantTablePair(f.pair);
      fe->quantTable8x8 = fe->quantTable4x4 + QUANT_TABLE_4X4_WORDS;
      fe->qpDiv6Table = QP_DIV6_TABLE;
      fe->qpMod6Table = QP_MOD6_TABLE;
      FillTrialQuantiseKernels(&fe->kernelTable, set);
      in->chromaFormatIdc = f.chromaFormatIdc;
      in->codedHeight = f.codedHeight;
      in->mbaff = IsMbaff(f);
      in->list4x4 = f.list4x4;
      in->list8x8 = f.list8x8;
      for (bool lastTry : {false, true}) {
        // Comes after the format fields are set, because the encoder and the flag are all this
        // function receives to choose the tables.
        SelectQuantOffsets(fe.get(), lastTry);
        in->lastTry = lastTry;
        for (int qp = -12; qp <= 51; ++qp)
          for (int trial = 0; trial < KIND_COUNT + 2; ++trial) {
            const Kind kind = Kind(trial % KIND_COUNT);
            // The mode decision sets both QPs alike; the kernel takes chroma
            // from the record's QP, so some trials give it another one.
            const int chromaQp = trial < KIND_COUNT ? qp : int(rng() % 64) - 12;
            SCOPED_TRACE(testing::Message() << "seed " << seed << " " << f.name << " "
                                            << sorvel_test::KernelSetName(set) << (lastTry ? " last try" : "")
                                            << " qp " << qp << " chroma qp " << chromaQp << " kind " << kind);
            // The 16x16 arrays are contiguous, so they are filled as 256 samples in a row.
            FillSamples(rng, kind, &in->luma[0][0], &in->lumaPred[0][0], 256);
            FillSamples(rng, kind, &in->chroma[0][0], &in->chromaPred[0][0], 256);
            in->lumaQp = qp;
            in->chromaQp = chromaQp;
            for (int y = 0; y < 16; ++y)
              for (int x = 0; x < 16; ++x) {
                // The source lies in a wider buffer with its own stride, while the prediction is a
                // plain 16x16 array.
                AnalysisLumaOrigin(fe.get())[y * ANALYSIS_LUMA_STRIDE + x] = in->luma[y][x];
                fe->analysisLumaPred[y][x] = in->lumaPred[y][x];
              }
            std::memcpy(fe->analysisChromaSource, in->chroma, 256);
            std::memcpy(fe->analysisChromaPred, in->chromaPred, 256);
            // Luma is quantised with mbQp and chroma with the QP of currentMb. Setting one alone
            // would leave the other at its reset value.
            fe->mbQp = qp;
            fe->currentMb.qp = int8_t(chromaQp);

            // The model works from its own copy of the input, so nothing the kernel writes into
            // the encoder can reach the expected levels.
            sorvel_test::ModelTrialQuantise(*in, &want);
            fe->kernelTable.trialQuantiseMacroblock(fe.get());
            for (int b = 0; b < 4; ++b)
              for (int i = 0; i < 64; ++i)
                ASSERT_EQ(fe->lumaLevels[b][i], want.luma[b][i]) << "luma block " << b << " coefficient " << i;
            for (int k = 0; k < blocks; ++k)
              for (int i = 0; i < 16; ++i)
                ASSERT_EQ(fe->chromaAcLevels[k][i], want.chromaAc[k][i]) << "chroma block " << k << " coefficient " << i;
            for (int k = 0; k < blocks; ++k) ASSERT_EQ(fe->chromaDcLevels[k], want.chromaDc[k]) << "chroma DC " << k;
          }
      }
    }
  }
}

}  // namespace
}  // namespace sorvel
