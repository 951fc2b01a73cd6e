/*
 * Checks the macroblock encode pass and the 8-bit trial quantisation by comparing their levels and
 * samples with independent results. A frame encoder state is built for one quantiser family,
 * filled with seeded random or hand-picked samples, and copied before coding because the coder
 * overwrites its own work area. The copies serve as the untouched state and as the decoder's
 * state, where the levels are decoded again and the samples compared. Further tests pin down which
 * neighbours each luma block reads, compare the kernel sets with each other, and run the trial
 * pass against the encode pass with stub predictors that share one global pointer.
 */
#include "coding/macroblock_coder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>

#include "analysis/trial_quantise.h"
#include "coding/predict10b.h"
#include "common/cpu.h"
#include "state/kernel_table.h"
#include "support/h264_residual.h"
#include "transform/quant_tables.h"

namespace sorvel {
namespace {

using sorvel_test::LevelScales;
using sorvel_test::QUANT_FAMILIES;
using sorvel_test::QuantFamily;

// The tests add offsets of 1 to 8 to this value, so they draw different sequences and changing one
// test does not shift the samples of another.
constexpr uint32_t SEED = 58059;
constexpr uint32_t TOP = 1, LEFT = 2, CORNER = 4, TOP_RIGHT = 8;

// The family has no field of its own for this, so it is derived from the table pair. A new MBAFF
// pair must be added here, or its encoder gets the progressive offsets.
bool IsMbaff(const QuantFamily& f) {
  return f.pair == QUANT_TABLES_1440_420_MBAFF || f.pair == QUANT_TABLES_1920_422_MBAFF;
}

// Sets up format, tables and kernels but no QP, samples or modes, so a test fills those in before
// it calls the coder. The kernel set defaults to the portable one.
std::unique_ptr<FrameEncoder> MakeFrameEncoder(const QuantFamily& f,
                                               KernelSet set = KERNELS_PORTABLE) {
  std::unique_ptr<FrameEncoder> fe(new FrameEncoder());
  fe->chromaFormatIdc = uint8_t(f.chromaFormatIdc);
  fe->codedHeight = uint32_t(f.codedHeight);
  fe->mbaff = IsMbaff(f);
  fe->quantTable4x4 = GetQuantTablePair(f.pair);
  // One pair is a single array of words with the 4x4 part first, so the 8x8 part is reached by
  // skipping the 4x4 words.
  fe->quantTable8x8 = fe->quantTable4x4 + QUANT_TABLE_4X4_WORDS;
  fe->quantOffsets4x4 = fe->mbaff ? QUANT_OFFSETS_4X4_MBAFF : QUANT_OFFSETS_4X4_PROGRESSIVE;
  fe->quantOffsets8x8 = fe->mbaff ? QUANT_OFFSETS_8X8_MBAFF : QUANT_OFFSETS_8X8_PROGRESSIVE;
  fe->qpDiv6Table = QP_DIV6_TABLE;
  fe->qpMod6Table = QP_MOD6_TABLE;
  // The prediction kernels are chosen by chroma format as well as by set, so changing
  // chromaFormatIdc after this call would leave chroma predictors that do not match it.
  FillPrediction10bKernels(&fe->kernelTable, set, f.chromaFormatIdc);
  FillMacroblockCoderKernels(&fe->kernelTable, set);
  FillTrialQuantiseKernels(&fe->kernelTable, set);
  return fe;
}

// Blocks are numbered in raster order: bit 1 of b selects the lower half and bit 0 the right half.
// Block 2 starts 8 rows down at column 0, block 3 at row 8, column 8.
uint16_t* BlockOrigin(FrameEncoder* fe, int b) {
  return LumaReconOrigin(fe) + 8 * (b >> 1) * LUMA_RECON_STRIDE + 8 * (b & 1);
}

// Rows of one chroma component. Both components are stored one after the other in rows of 8, so a
// macroblock has 2 * 16 * 8 = 256 chroma samples in 4:2:2 and 128 otherwise.
int ChromaRows(const FrameEncoder* fe) { return fe->chromaFormatIdc == 2 ? 16 : 8; }

// Modes that the flags allow, as the mode decision offers them.
int RandomMode(std::mt19937& rng, uint32_t flags) {
  // Nine slots are just enough: with top, left and corner set the lines below add 1 + 1 + 1 + 2 +
  // 3 + 1 modes. DC is added unconditionally, so n is at least 1 and the modulo at the end never
  // divides by zero.
  int allowed[9], n = 0;
  const bool top = flags & TOP, left = flags & LEFT, all = top && left && (flags & CORNER);
  if (top) allowed[n++] = LUMA_PRED_VERTICAL;
  if (left) allowed[n++] = LUMA_PRED_HORIZONTAL;
  allowed[n++] = LUMA_PRED_DC;
  // These two modes read above-right samples, yet TOP_RIGHT is not asked for: H.264 repeats the
  // last sample of the row above when the above-right ones are unavailable.
  if (top) allowed[n++] = LUMA_PRED_DIAG_DOWN_LEFT, allowed[n++] = LUMA_PRED_VERTICAL_LEFT;
  if (all)
    allowed[n++] = LUMA_PRED_DIAG_DOWN_RIGHT, allowed[n++] = LUMA_PRED_VERTICAL_RIGHT,
    allowed[n++] = LUMA_PRED_HORIZONTAL_DOWN;
  if (left) allowed[n++] = LUMA_PRED_HORIZONTAL_UP;
  return allowed[rng() % n];
}

// A macroblock with random neighbours, source, flags and modes; the work area
// that the coder overwrites holds noise.
void FillRandomMacroblock(std::mt19937& rng, FrameEncoder* fe, bool extreme) {
  std::uniform_int_distribution<int> sample(0, 1023);
  // The extreme setting yields just 0 or 1023, which makes the residuals as large as 10-bit
  // samples allow and drives the reconstruction into clipping.
  auto draw = [&]() { return uint16_t(extreme ? 1023 * (rng() & 1) : sample(rng)); };
  for (uint16_t& s : fe->lumaRecon) s = draw();
  for (auto& row : fe->lumaSource)
    for (uint16_t& s : row) s = draw();
  for (uint16_t& s : fe->chromaSource) s = draw();
  for (uint16_t& s : fe->chromaPred) s = draw();
  for (auto& n : fe->chromaNeighbours)
    for (uint16_t& s : n.entries) s = draw();
  const uint32_t above = rng() & 1, left = rng() & 1, aboveRight = above && (rng() & 1);
  uint8_t* flags = fe->currentMb.lumaNeighbourFlags;
  // Block 0's above-right samples belong to the macroblock above, so they share its flag. With
  // above = 1 and left = 0 the four blocks get 9, 7 (15 if aboveRight is drawn), 9 and 7.
  flags[0] = uint8_t(above * TOP | left * LEFT | (above && left) * CORNER | above * TOP_RIGHT);
  // Block 1 has block 0 on its left whatever was drawn. Its corner lies in the macroblock above,
  // and its above-right samples in the next macroblock of that row, which can be missing on its
  // own.
  flags[1] = uint8_t(above * TOP | LEFT | above * CORNER | aboveRight * TOP_RIGHT);
  // Block 2 has blocks 0 and 1 above and above right, so both flags are constant. Left and corner
  // both come from the left macroblock.
  flags[2] = uint8_t(TOP | left * LEFT | left * CORNER | TOP_RIGHT);
  flags[3] = uint8_t(TOP | LEFT | CORNER);
  for (int b = 0; b < 4; ++b)
    fe->lumaModeGrid[1 + (b >> 1)][1 + (b & 1)] = int8_t(RandomMode(rng, flags[b]));
  fe->chromaPredIndex = int32_t(rng() % CHROMA_PRED_COUNT);
}

// Decodes the coder's levels as a decoder would: each block predicted from
// the decoder's own reconstruction, then the standard's residual added.
void DecodeMacroblock(const FrameEncoder& coded, FrameEncoder* dec, const QuantFamily& f) {
  // Takes levels and QP from `coded` but modes, neighbours and prediction buffers from `dec`.
  // `dec` must therefore be a copy made before encoding; a later copy would already contain the
  // coder's reconstruction.
  const LevelScales s = sorvel_test::MakeLevelScales(f.list4x4, f.list8x8);
  for (int b = 0; b < 4; ++b) {
    uint16_t* block = BlockOrigin(dec, b);
    // The prediction is written straight into the reconstruction area and the residual added on
    // top, so block b is finished before block b + 1 reads it as a neighbour. Splitting this into
    // two passes over the blocks would break that.
    PredictLumaBlock8x8(dec, block, b, dec->lumaModeGrid[1 + (b >> 1)][1 + (b & 1)]);
    int32_t r[8][8];
    // Adding 12 moves the range -12..51 to 0..63, the non-negative QP scale of 10-bit video.
    sorvel_test::DecodeLumaResidual8x8(coded.lumaLevels[b], coded.mbQp + 12, s, r);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        uint16_t& p = block[y * LUMA_RECON_STRIDE + x];
        // The sum is formed in a signed 64-bit type, so a negative residual goes below zero and is
        // clipped instead of wrapping in the unsigned sample.
        p = sorvel_test::Clip1(int64_t(p) + r[y][x]);
      }
  }
  // Chroma is predicted for both components in one call, and the loop below adds the residuals in
  // place, so chromaPred ends up holding the reconstruction.
  dec->kernelTable.predictChroma10b[dec->chromaPredIndex](
      dec->chromaPred, ChromaNeighbourOrigin(dec->chromaNeighbours[0]),
      ChromaNeighbourOrigin(dec->chromaNeighbours[1]));
  const bool is422 = f.chromaFormatIdc == 2;
  int32_t r[16][4][4];
  sorvel_test::DecodeChromaResiduals(coded.chromaDcLevels, coded.chromaAcLevels,
                                     sorvel_test::ChromaQpPrime(coded.mbQp, f.chromaQpIndexOffset),
                                     is422, s, r);
  const int rows = ChromaRows(dec);
  for (int comp = 0; comp < 2; ++comp)
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < 8; ++x) {
        uint16_t& p = dec->chromaPred[(comp * rows + y) * 8 + x];
        // Residual blocks run in raster order, two per row, Cb before Cr. With 16 rows, comp 1, y
        // 9 and x 5 give block 8 + 4 + 1 = 13, sample [1][1]; with 8 rows Cr starts at block 4.
        p = sorvel_test::Clip1(int64_t(p) + r[comp * rows / 2 + (y / 4) * 2 + x / 4][y % 4][x % 4]);
      }
}

// Everything the coder may write equals the decoder's result; nothing else changed.
void ExpectDecoderAgreement(const FrameEncoder& before, const FrameEncoder& coded,
                            const FrameEncoder& dec) {
  // Mismatches are counted so that a wrong block gives one failure and not one per sample. Samples
  // that DecodeMacroblock leaves alone still hold the values from before encoding, so a stray
  // write by the coder counts as well.
  int lumaMismatches = 0, chromaMismatches = 0;
  for (int i = 0; i < 17 * LUMA_RECON_STRIDE; ++i)
    lumaMismatches += coded.lumaRecon[i] != dec.lumaRecon[i];
  // The comparison spans 256 samples for both formats. In 4:2:0 the last 128 are unused and must
  // still hold the noise that was copied into `dec`.
  for (int i = 0; i < 32 * 8; ++i) chromaMismatches += coded.chromaPred[i] != dec.chromaPred[i];
  EXPECT_EQ(lumaMismatches, 0);
  EXPECT_EQ(chromaMismatches, 0);
  // Outside the used part of the level buffers (4:2:0 uses 8 AC blocks, 8 DC values).
  const int blocks = coded.chromaFormatIdc == 2 ? 16 : 8;
  // For 4:2:2 the length is (16 - 16) blocks, so this check and the next compare nothing.
  EXPECT_EQ(0, std::memcmp(coded.chromaAcLevels[blocks], before.chromaAcLevels[blocks],
                           (16 - blocks) * sizeof coded.chromaAcLevels[0]));
  EXPECT_EQ(0, std::memcmp(coded.chromaDcLevels + blocks, before.chromaDcLevels + blocks,
                           (16 - blocks) * sizeof coded.chromaDcLevels[0]));
}

// Gives the chroma levels a known non-zero value, so a level that should have been written as
// zero, or left alone, can be told apart. Luma levels are not filled.
void FillLevelSentinels(FrameEncoder* fe) {
  for (auto& b : fe->chromaAcLevels)
    for (int16_t& l : b) l = 0x5a5a;
  for (int16_t& l : fe->chromaDcLevels) l = 0x5a5a;
}

TEST(EncodeMacroblock, ReconstructionEqualsDecodingOfItsLevelsAtEveryQp) {
  // One generator runs through the families, QPs and trials in turn, so a failing case comes back
  // only when the loops start from the beginning with the same seed.
  std::mt19937 rng(SEED);
  SCOPED_TRACE(testing::Message() << "seed " << SEED);
  for (const QuantFamily& f : QUANT_FAMILIES) {
    auto fe = MakeFrameEncoder(f);
    auto before = MakeFrameEncoder(f);
    auto dec = MakeFrameEncoder(f);
    for (int qp = -12; qp <= 51; ++qp)
      for (int trial = 0; trial < 3; ++trial) {
        SCOPED_TRACE(testing::Message() << f.name << " qp " << qp << " trial " << trial);
        FillRandomMacroblock(rng, fe.get(), trial == 2);
        FillLevelSentinels(fe.get());
        // The QP has to be set before the two copies, and the copies taken before the coder runs,
        // because encoding overwrites the reconstruction and chroma prediction that the decoder
        // starts from.
        fe->mbQp = qp;
        *before = *fe;
        *dec = *fe;
        fe->kernelTable.encodeMacroblock(fe.get());
        DecodeMacroblock(*fe, dec.get(), f);
        ExpectDecoderAgreement(*before, *fe, *dec);
        // Stops at the first bad case; the EXPECT checks in the helper do not end the test
        // themselves.
        if (HasFailure()) return;
      }
  }
}

// Fixed modes where every later block reads an earlier block's reconstruction:
// block 1 Horizontal (block 0's right column), block 2 Vertical (block 0's
// bottom row), block 3 Diagonal_Down_Right (blocks 0, 1 and 2).
TEST(EncodeMacroblock, LaterBlocksPredictFromEarlierReconstructions) {
  std::mt19937 rng(SEED + 1);
  const QuantFamily& f = QUANT_FAMILIES[3];
  auto fe = MakeFrameEncoder(f);
  auto before = MakeFrameEncoder(f);
  auto dec = MakeFrameEncoder(f);
  for (int qp : {-12, 10, 30, 51}) {
    FillRandomMacroblock(rng, fe.get(), false);
    // These modes are valid whatever flags were drawn: block 1 always has LEFT, block 2 always has
    // TOP, and block 3 always has TOP, LEFT and CORNER.
    const int8_t modes[4] = {LUMA_PRED_DC, LUMA_PRED_HORIZONTAL, LUMA_PRED_VERTICAL,
                             LUMA_PRED_DIAG_DOWN_RIGHT};
    for (int b = 0; b < 4; ++b) fe->lumaModeGrid[1 + (b >> 1)][1 + (b & 1)] = modes[b];
    fe->mbQp = qp;
    *before = *fe;
    *dec = *fe;
    EncodeMacroblock(fe.get());
    DecodeMacroblock(*fe, dec.get(), f);
    ExpectDecoderAgreement(*before, *fe, *dec);
  }
}

// A flat neighbourhood predicts its value in every mode: with the same source
// every level is zero and the reconstruction is the prediction.
TEST(EncodeMacroblock, SourceEqualToPredictionGivesZeroLevels) {
  for (const QuantFamily& f : QUANT_FAMILIES) {
    auto fe = MakeFrameEncoder(f);
    std::mt19937 rng(SEED + 2);
    for (int qp = -12; qp <= 51; qp += 7) {
      const uint16_t v = uint16_t(rng() % 1024);
      FillRandomMacroblock(rng, fe.get(), false);
      // The flat value has to go in after the random fill, which would otherwise replace it.
      // chromaPred keeps its noise, so the final check shows that the coder wrote it.
      for (uint16_t& s : fe->lumaRecon) s = v;
      for (auto& row : fe->lumaSource)
        for (uint16_t& s : row) s = v;
      for (uint16_t& s : fe->chromaSource) s = v;
      for (auto& n : fe->chromaNeighbours)
        for (uint16_t& s : n.entries) s = v;
      // Every neighbour available, so that no block falls back to DcMid.
      const uint8_t flags[4] = {TOP | LEFT | CORNER | TOP_RIGHT, TOP | LEFT | CORNER | TOP_RIGHT,
                                TOP | LEFT | CORNER | TOP_RIGHT, TOP | LEFT | CORNER};
      std::memcpy(fe->currentMb.lumaNeighbourFlags, flags, 4);
      for (int b = 0; b < 4; ++b)
        fe->lumaModeGrid[1 + (b >> 1)][1 + (b & 1)] = int8_t(RandomMode(rng, flags[b]));
      // The QP steps by 7, so the index runs 0, 1, 2, 3, 4, 5, 0, 1, 2, 3 over the ten QPs.
      fe->chromaPredIndex = (qp + 12) % 6;  // every index but DcMid
      fe->mbQp = qp;
      EncodeMacroblock(fe.get());
      SCOPED_TRACE(testing::Message() << f.name << " qp " << qp);
      for (auto& b : fe->lumaLevels)
        for (int16_t l : b) ASSERT_EQ(l, 0);
      for (int k = 0; k < (f.chromaFormatIdc == 2 ? 16 : 8); ++k) {
        for (int16_t l : fe->chromaAcLevels[k]) ASSERT_EQ(l, 0);
        ASSERT_EQ(fe->chromaDcLevels[k], 0);
      }
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
          ASSERT_EQ(LumaReconOrigin(fe.get())[y * LUMA_RECON_STRIDE + x], v);
      for (int i = 0; i < 2 * ChromaRows(fe.get()) * 8; ++i) ASSERT_EQ(fe->chromaPred[i], v);
    }
  }
}

// Block 1's above-right samples are row -1, columns 16..23: Vertical filters
// p[7, -1] with p[8, -1] = column 16.
TEST(EncodeMacroblock, Block1TakesItsTopRightFromTheRowAbove) {
  const QuantFamily& f = QUANT_FAMILIES[0];
  auto fe = MakeFrameEncoder(f);
  std::mt19937 rng(SEED + 3);
  FillRandomMacroblock(rng, fe.get(), false);
  uint16_t* recon = LumaReconOrigin(fe.get());
  // The row above holds 100 up to column 15 and 900 from column 16, with 100 in the left column.
  // Block 0 therefore predicts a flat 100, and the step is visible to block 1 alone.
  for (int x = -1; x < 16; ++x) recon[-LUMA_RECON_STRIDE + x] = 100;
  for (int x = 16; x < 24; ++x) recon[-LUMA_RECON_STRIDE + x] = 900;
  for (int y = 0; y < 16; ++y) recon[y * LUMA_RECON_STRIDE - 1] = 100;
  for (auto& row : fe->lumaSource)
    for (uint16_t& s : row) s = 100;
  // Column 15 is p[7, -1] of block 1, and the filter gives 1202 >> 2 = 300 there; columns 8..14
  // stay at 100. Had the coder repeated column 15 in place of column 16, it would predict 100 and
  // leave a residual of 200.
  for (int y = 0; y < 8; ++y) fe->lumaSource[y][15] = (100 + 2 * 100 + 900 + 2) >> 2;
  fe->currentMb.lumaNeighbourFlags[0] = TOP | LEFT | CORNER | TOP_RIGHT;
  fe->currentMb.lumaNeighbourFlags[1] = TOP | LEFT | CORNER | TOP_RIGHT;
  fe->lumaModeGrid[1][1] = LUMA_PRED_DC;
  fe->lumaModeGrid[1][2] = LUMA_PRED_VERTICAL;
  // The lowest QP quantises most finely, so a wrong prediction shows up as non-zero levels and is
  // not rounded away.
  fe->mbQp = -12;
  EncodeMacroblock(fe.get());
  for (int16_t l : fe->lumaLevels[0]) EXPECT_EQ(l, 0);
  for (int16_t l : fe->lumaLevels[1]) EXPECT_EQ(l, 0);
  for (int y = 0; y < 8; ++y)
    for (int x = 8; x < 16; ++x) EXPECT_EQ(recon[y * LUMA_RECON_STRIDE + x], fe->lumaSource[y][x]);
}

// Block 3 has no top-right neighbour: whatever lies right of block 1's
// bottom row (columns 16..23) must not matter, even in Diagonal_Down_Left.
TEST(EncodeMacroblock, Block3IgnoresSamplesRightOfTheMacroblock) {
  const QuantFamily& f = QUANT_FAMILIES[4];
  std::mt19937 rng(SEED + 4);
  auto a = MakeFrameEncoder(f);
  FillRandomMacroblock(rng, a.get(), false);
  // Grid entry [2][2] is block 3 and [2][1] is block 2. Block 2 may use its above-right samples,
  // since those are block 1's bottom row inside the macroblock.
  a->lumaModeGrid[2][2] = LUMA_PRED_DIAG_DOWN_LEFT;
  a->lumaModeGrid[2][1] = LUMA_PRED_VERTICAL_LEFT;
  a->mbQp = 20;
  auto b = MakeFrameEncoder(f);
  *b = *a;
  // Row -1 is left equal in both states because block 1 may read columns 16..23 there. Rows 0..15
  // get opposite extremes, so any use of them would separate the two results.
  for (int y = 0; y < 16; ++y)
    for (int x = 16; x < 24; ++x) {
      LumaReconOrigin(a.get())[y * LUMA_RECON_STRIDE + x] = 0;
      LumaReconOrigin(b.get())[y * LUMA_RECON_STRIDE + x] = 1023;
    }
  EncodeMacroblock(a.get());
  EncodeMacroblock(b.get());
  EXPECT_EQ(0, std::memcmp(a->lumaLevels, b->lumaLevels, sizeof a->lumaLevels));
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      ASSERT_EQ(LumaReconOrigin(a.get())[y * LUMA_RECON_STRIDE + x],
                LumaReconOrigin(b.get())[y * LUMA_RECON_STRIDE + x]);
}

// The retry loop may swap in the last-try offsets: the coder reads whatever
// the offset pointers hold at the call.
TEST(EncodeMacroblock, LastTryOffsetsNeverGiveLargerLevels) {
  std::mt19937 rng(SEED + 5);
  const QuantFamily& f = QUANT_FAMILIES[3];
  auto normal = MakeFrameEncoder(f);
  auto lastTry = MakeFrameEncoder(f);
  int smaller = 0;
  for (int qp = 0; qp <= 51; qp += 3) {
    FillRandomMacroblock(rng, normal.get(), false);
    for (int b = 0; b < 4; ++b) normal->lumaModeGrid[1 + (b >> 1)][1 + (b & 1)] = LUMA_PRED_DC;
    normal->mbQp = qp;
    *lastTry = *normal;
    // The pointers are replaced after the state is copied, since the copy would set them back to
    // the normal offsets.
    lastTry->quantOffsets4x4 = QUANT_OFFSETS_4X4_MBAFF_LAST_TRY;
    lastTry->quantOffsets8x8 = QUANT_OFFSETS_8X8_MBAFF_LAST_TRY;
    // Block 0 sees the same prediction in both (DC from the same neighbours).
    EncodeMacroblock(normal.get());
    EncodeMacroblock(lastTry.get());
    // Just block 0 is compared: once its levels differ, so can its reconstruction, and the later
    // blocks then predict from different samples.
    for (int i = 0; i < 64; ++i) {
      ASSERT_LE(std::abs(lastTry->lumaLevels[0][i]), std::abs(normal->lumaLevels[0][i]));
      smaller += std::abs(lastTry->lumaLevels[0][i]) < std::abs(normal->lumaLevels[0][i]);
    }
  }
  // Guards against an empty pass: if the coder ignored the offset pointers, both runs would agree
  // and the comparison above would still hold.
  EXPECT_GT(smaller, 0);
}

TEST(MacroblockCoderKernels, EveryKernelSetFillsBothSlotsWithIdenticalResults) {
  for (const QuantFamily& f : {QUANT_FAMILIES[0], QUANT_FAMILIES[3]}) {
    std::mt19937 rng(SEED + 6);
    auto reference = MakeFrameEncoder(f, KERNELS_PORTABLE);
    FillRandomMacroblock(rng, reference.get(), false);
    reference->mbQp = 17;
    reference->currentMb.qp = 17;
    for (int i = 0; i < 17 * 32; ++i) reference->analysisLuma[i] = uint8_t(rng());
    for (int i = 0; i < 256; ++i) {
      reference->analysisChromaSource[i] = uint8_t(rng());
      reference->analysisChromaPred[i] = uint8_t(rng());
      (&reference->analysisLumaPred[0][0])[i] = uint8_t(rng());
    }
    for (KernelSet set : {KERNELS_PORTABLE, KERNELS_SSE2, KERNELS_SSSE3}) {
      // Running SSSE3 code on a processor without it would end the process with an illegal
      // instruction, so that set is skipped there.
      if (set == KERNELS_SSSE3 && !CpuHasSsse3()) continue;
      SCOPED_TRACE(testing::Message() << f.name << " set " << set);
      auto fe = MakeFrameEncoder(f, set);
      ASSERT_NE(fe->kernelTable.encodeMacroblock, nullptr);
      ASSERT_NE(fe->kernelTable.trialQuantiseMacroblock, nullptr);
      // Copying the reference state also copies its portable kernel table. The table under test is
      // saved first and put back afterwards, or each round would run the portable kernels.
      const KernelTable table = fe->kernelTable;
      *fe = *reference;
      fe->kernelTable = table;
      auto expected = MakeFrameEncoder(f);
      *expected = *reference;
      EncodeMacroblock(expected.get());
      fe->kernelTable.encodeMacroblock(fe.get());
      EXPECT_EQ(0, std::memcmp(fe->lumaRecon, expected->lumaRecon, sizeof fe->lumaRecon));
      EXPECT_EQ(0, std::memcmp(fe->chromaPred, expected->chromaPred, sizeof fe->chromaPred));
      EXPECT_EQ(0, std::memcmp(fe->lumaLevels, expected->lumaLevels, sizeof fe->lumaLevels));
      EXPECT_EQ(
          0, std::memcmp(fe->chromaAcLevels, expected->chromaAcLevels, sizeof fe->chromaAcLevels));
      EXPECT_EQ(
          0, std::memcmp(fe->chromaDcLevels, expected->chromaDcLevels, sizeof fe->chromaDcLevels));
      // The trial pass writes to the same level buffers as the encode pass, so the encode levels
      // have to be compared before this call.
      TrialQuantiseMacroblock(expected.get());
      fe->kernelTable.trialQuantiseMacroblock(fe.get());
      EXPECT_EQ(0, std::memcmp(fe->lumaLevels, expected->lumaLevels, sizeof fe->lumaLevels));
      EXPECT_EQ(
          0, std::memcmp(fe->chromaAcLevels, expected->chromaAcLevels, sizeof fe->chromaAcLevels));
      EXPECT_EQ(
          0, std::memcmp(fe->chromaDcLevels, expected->chromaDcLevels, sizeof fe->chromaDcLevels));
    }
  }
}

// ---- Trial quantisation ----

TEST(TrialQuantiseMacroblock, ZeroResidualGivesZeroLevels) {
  for (const QuantFamily& f : QUANT_FAMILIES) {
    auto fe = MakeFrameEncoder(f);
    std::mt19937 rng(SEED + 7);
    for (int qp : {-12, 0, 30, 51}) {
      uint8_t* luma = AnalysisLumaOrigin(fe.get());
      // The chained assignment puts the same random byte into source and prediction, which makes
      // the residual zero while the samples still vary.
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
          fe->analysisLumaPred[y][x] = luma[y * ANALYSIS_LUMA_STRIDE + x] = uint8_t(rng());
      for (int i = 0; i < 256; ++i)
        fe->analysisChromaPred[i] = fe->analysisChromaSource[i] = uint8_t(rng());
      // Refilled for each QP, so zeros left by the previous round cannot pass for newly written
      // chroma levels.
      FillLevelSentinels(fe.get());
      fe->mbQp = qp;
      fe->currentMb.qp = int8_t(qp);
      TrialQuantiseMacroblock(fe.get());
      for (auto& b : fe->lumaLevels)
        for (int16_t l : b) ASSERT_EQ(l, 0);
      for (int k = 0; k < (f.chromaFormatIdc == 2 ? 16 : 8); ++k) {
        for (int16_t l : fe->chromaAcLevels[k]) ASSERT_EQ(l, 0);
        ASSERT_EQ(fe->chromaDcLevels[k], 0);
      }
    }
  }
}

// Stub predictors for the encode pass that write four times the analysis
// pass's 8-bit predictions, so both passes code the same residual (x 4).
FrameEncoder* g_stubFrameEncoder = nullptr;

// A predictor receives no encoder pointer, so the state comes from the global and the block
// position from dst: an offset of 8 * LUMA_RECON_STRIDE + 8 gives row 8, column 8. Neighbours are
// ignored, so blocks do not depend on each other, and 4 * 255 = 1020 still fits in 10 bits.
void PredictLumaTimesFour(uint16_t* dst, const uint16_t*) {
  const ptrdiff_t offset = dst - LumaReconOrigin(g_stubFrameEncoder);
  const int row = int(offset / LUMA_RECON_STRIDE), column = int(offset % LUMA_RECON_STRIDE);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      dst[y * LUMA_RECON_STRIDE + x] =
          uint16_t(4 * g_stubFrameEncoder->analysisLumaPred[row + y][column + x]);
}

// Fills both components in one call, as the kernel slot expects: 128 samples for 4:2:0 and 256 for
// 4:2:2.
void PredictChromaTimesFour(uint16_t* dst, const uint16_t*, const uint16_t*) {
  for (int i = 0; i < 2 * ChromaRows(g_stubFrameEncoder) * 8; ++i)
    dst[i] = uint16_t(4 * g_stubFrameEncoder->analysisChromaPred[i]);
}

// Luma follows mbQp, chroma the record's qp (through the chroma QP rule of
// the mode, with the 4:2:2 DC at QP'c + 3): the chroma levels equal the
// encode pass's exactly, the luma levels nearly (the 8x8 transform shifts).
TEST(TrialQuantiseMacroblock, LevelsMatchTheEncodePassOnSamplesTimesFour) {
  std::mt19937 rng(SEED + 8);
  SCOPED_TRACE(testing::Message() << "seed " << SEED + 8);
  for (const QuantFamily& f : QUANT_FAMILIES) {
    auto analysis = MakeFrameEncoder(f);
    auto encode = MakeFrameEncoder(f);
    for (KernelTable* t : {&encode->kernelTable}) {
      // Each slot gets the stub, so the modes, neighbour flags and neighbour samples left unset in
      // `encode` do not affect the prediction.
      for (auto& p : t->predictLuma10b) p = PredictLumaTimesFour;
      for (auto& p : t->predictChroma10b) p = PredictChromaTimesFour;
    }
    g_stubFrameEncoder = encode.get();
    for (int qp = -12; qp <= 51; ++qp) {
      // Picks a chroma QP within 6 of the luma QP, so mixing up the two is noticed. The clamp
      // keeps it in range: qp -12 with a draw of 2 gives -16, which becomes -12.
      const int chromaQp = std::max(-12, std::min(51, qp + int(rng() % 13) - 6));
      SCOPED_TRACE(testing::Message() << f.name << " qp " << qp << " chroma qp " << chromaQp);
      uint8_t* luma = AnalysisLumaOrigin(analysis.get());
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
          analysis->analysisLumaPred[y][x] = uint8_t(rng());
          luma[y * ANALYSIS_LUMA_STRIDE + x] = uint8_t(rng());
        }
      for (int i = 0; i < 256; ++i) {
        analysis->analysisChromaPred[i] = uint8_t(rng());
        analysis->analysisChromaSource[i] = uint8_t(rng());
      }
      analysis->mbQp = qp;
      analysis->currentMb.qp = int8_t(chromaQp);
      TrialQuantiseMacroblock(analysis.get());

      // Luma at qp, chroma at chromaQp: two encode runs.
      std::memcpy(encode->analysisLumaPred, analysis->analysisLumaPred,
                  sizeof encode->analysisLumaPred);
      std::memcpy(encode->analysisChromaPred, analysis->analysisChromaPred,
                  sizeof encode->analysisChromaPred);
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
          encode->lumaSource[y][x] = uint16_t(4 * luma[y * ANALYSIS_LUMA_STRIDE + x]);
      for (int i = 0; i < 256; ++i)
        encode->chromaSource[i] = uint16_t(4 * analysis->analysisChromaSource[i]);
      encode->chromaPredIndex = 0;
      // The encode pass takes a single mbQp for luma and chroma. The first run therefore uses the
      // chroma QP and is compared on chroma levels alone; the second uses the luma QP for the luma
      // levels.
      encode->mbQp = chromaQp;
      EncodeMacroblock(encode.get());
      const int blocks = f.chromaFormatIdc == 2 ? 16 : 8;
      ASSERT_EQ(0, std::memcmp(analysis->chromaAcLevels, encode->chromaAcLevels,
                               blocks * 16 * sizeof(int16_t)));
      ASSERT_EQ(0, std::memcmp(analysis->chromaDcLevels, encode->chromaDcLevels,
                               blocks * sizeof(int16_t)));

      // The source is still in place from the first run, and the stubs write the predictions
      // again, so changing the QP is enough for the second run.
      encode->mbQp = qp;
      EncodeMacroblock(encode.get());
      const int qpp = qp + 12;
      const uint32_t* row8 = encode->quantTable8x8 + QP_MOD6_TABLE[qpp] * QUANT_TABLE_8X8_ROW_WORDS;
      for (int b = 0; b < 4; ++b)
        for (int i = 0; i < 64; ++i) {
          // A tolerance is inherent here: the 8x8 transform's shifts drop
          // different bits from 8-bit and from 10-bit residuals, so the
          // 8-bit coefficients lie only within 48 / 4 of a quarter of the
          // 10-bit ones. trial_quant_model_test checks the exact levels.
          const int tolerance = 1 + int((48ull * row8[i]) >> (QP_DIV6_TABLE[qpp] + 16));
          ASSERT_LE(std::abs(analysis->lumaLevels[b][i] - encode->lumaLevels[b][i]), tolerance)
              << b << " " << i;
        }
    }
    // Cleared because `encode` is destroyed at the end of this iteration and the stubs would
    // otherwise keep a pointer to it.
    g_stubFrameEncoder = nullptr;
  }
}

}  // namespace
}  // namespace sorvel
