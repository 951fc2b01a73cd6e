// Loads and saves of the reconstructed neighbour samples, progressive and MBAFF.
#include <gtest/gtest.h>

#include "encoder/encoder_handle.h"
#include "encoder/frame_encoder_setup.h"
#include "encoder/neighbour_lines.h"
#include "state/frame_encoder.h"

namespace {

using sorvel::FrameEncoder;

class NeighbourLines : public ::testing::Test {
 protected:
  void Open(uint32_t mode) {
    h_ = sorvel::CreateEncoder(mode);
    fe_ = sorvel::CreateFrameEncoder(h_, 0);
    rows_ = fe_->chromaFormatIdc == 2 ? 16 : 8;
  }
  void TearDown() override {
    sorvel::DestroyFrameEncoder(fe_);
    sorvel::DestroyEncoder(h_);
  }
  uint16_t* Recon(int x, int y) { return sorvel::LumaReconOrigin(fe_) + y * sorvel::LUMA_RECON_STRIDE + x; }
  uint16_t* ChromaRecon(int comp, int r) { return fe_->chromaPred + (comp * rows_ + r) * 8; }
  uint16_t* Nb(int comp) { return sorvel::ChromaNeighbourOrigin(fe_->chromaNeighbours[comp]); }
  // A macroblock's reconstruction: sample (x, y) = tag * 100 + 2 * y + (x == 15), distinct per row.
  void FillRecon(int tag) {
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) *Recon(x, y) = uint16_t(tag * 100 + 2 * y + (x == 15));
    for (int comp = 0; comp < 2; ++comp)
      for (int r = 0; r < rows_; ++r)
        for (int i = 0; i < 8; ++i) ChromaRecon(comp, r)[i] = uint16_t(tag * 100 + 50 * comp + 2 * r + (i == 7));
  }
  void At(int column) {
    fe_->mbPixelX = 16 * column;
    fe_->mbX = column;
  }

  sorvel::EncoderHandle* h_ = nullptr;
  FrameEncoder* fe_ = nullptr;
  int rows_ = 0;
};

TEST_F(NeighbourLines, ProgressiveCornerIsTheAboveLeftOfTheNextMacroblock) {
  Open(35);
  for (int i = 0; i < 1936; ++i) (fe_->lumaTopLine - 8)[i] = uint16_t(i % 1000);
  At(3);
  const uint16_t before = fe_->lumaTopLine[16 * 3 + 15];
  fe_->cbTopLine[8 * 3 + 7] = 777;
  FillRecon(5);
  sorvel::SaveNeighboursFrame(fe_);
  EXPECT_EQ(fe_->lumaTopLine[-1], before);
  for (int j = 0; j < 16; ++j) EXPECT_EQ(fe_->lumaTopLine[48 + j], 5 * 100 + 30 + (j == 15));
  for (int y = 0; y < 16; ++y) EXPECT_EQ(fe_->lumaLeftColumn[y], 5 * 100 + 2 * y + 1);
  // The next macroblock reads it as its corner, its left column from the save.
  At(4);
  sorvel::LoadNeighboursFrame(fe_);
  EXPECT_EQ(*Recon(-1, -1), before);
  for (int y = 0; y < 16; ++y) EXPECT_EQ(*Recon(-1, y), 5 * 100 + 2 * y + 1);
  for (int j = 0; j < 24; ++j) EXPECT_EQ(*Recon(j, -1), fe_->lumaTopLine[64 + j]);
  // 4:2:2: sixteen chroma rows per macroblock.
  for (int r = 0; r < 16; ++r) EXPECT_EQ(Nb(1)[8 + r], 5 * 100 + 50 + 2 * r + 1);
  EXPECT_EQ(Nb(0)[-1], 777);
}

TEST_F(NeighbourLines, FieldPairBesideAFramePairTakesItsEvenAndOddRows) {
  Open(33);
  // Frame pair at column 0: top then bottom.
  At(0);
  FillRecon(1);
  sorvel::SaveLeftNeighbours(fe_);
  FillRecon(2);
  sorvel::SaveNeighboursFramePair(fe_);
  // Pair row r of the left pair: top rows 0..15 (tag 1), bottom rows 16..31 (tag 2).
  auto leftSample = [](int pairRow) { return pairRow < 16 ? 100 + 2 * pairRow + 1 : 200 + 2 * (pairRow - 16) + 1; };
  At(1);
  sorvel::LoadNeighboursFieldPairTop(fe_);
  for (int y = 0; y < 16; ++y) EXPECT_EQ(*Recon(-1, y), leftSample(2 * y)) << y;
  sorvel::LoadNeighboursFieldPairBottom(fe_);
  for (int y = 0; y < 16; ++y) EXPECT_EQ(*Recon(-1, y), leftSample(2 * y + 1)) << y;
  // Line 0 and line 1 hold the left pair's rows 30 and 31.
  EXPECT_EQ(fe_->lumaTopLine[5], 200 + 28);
  EXPECT_EQ(fe_->lumaTopLine[fe_->width + 16 + 5], 200 + 30);
}

TEST_F(NeighbourLines, BottomFrameMacroblockSeesTheTopOneAndTheLeftPairsCorner) {
  Open(33);
  At(0);
  FillRecon(1);
  sorvel::SaveLeftNeighbours(fe_);
  FillRecon(2);
  sorvel::SaveNeighboursFramePair(fe_);
  At(1);
  FillRecon(3);  // top macroblock of the frame pair at column 1
  sorvel::SaveLeftNeighbours(fe_);
  sorvel::LoadNeighboursFramePairBottom(fe_);
  for (int j = 0; j < 16; ++j) EXPECT_EQ(*Recon(j, -1), 300 + 30 + (j == 15));
  EXPECT_EQ(*Recon(-1, -1), 100 + 30 + 1);  // left pair's row 15, column 15
  for (int y = 0; y < 16; ++y) EXPECT_EQ(*Recon(-1, y), 200 + 2 * y + 1);
  // Chroma: the top macroblock's last chroma row above, left rows n.. of the left pair.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(Nb(0)[i], 300 + 2 * 15 + (i == 7));
  for (int r = 0; r < 16; ++r) EXPECT_EQ(Nb(0)[8 + r], 200 + 2 * r + 1);
}

}  // namespace
