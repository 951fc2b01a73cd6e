// Whole pictures of CAVLC macroblocks written with the slice layer and the
// macroblock writer, decoded by libavcodec: slice headers of a progressive
// and an MBAFF mode, bit synchronisation through every code table, and the
// exact levels, recovered from the decoded samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "bitstream/cavlc_macroblock.h"
#include "bitstream/residual_scan.h"
#include "bitstream/slice_layer.h"
#include "bitstream_fixture.h"
#include "encoder/parameter_sets.h"
#include "support/h264_decoder.h"
#include "support/h264_residual.h"

namespace sorvel {
namespace {

using sorvel_test::TestFrameEncoder;

// Builds one-picture streams from random macroblocks, decodes them and compares the samples with
// what went in. PictureWriter owns the encoder state; macroblocks must be written in address
// order, between StartSlice and FinishSlice, because QP prediction and neighbour data come from
// the records already stored in mbInfo. It also collects the I_PCM samples, the ones known before
// decoding. The first test checks just those; the other two also recompute the residual of
// selected I_NxN macroblocks from copies of their levels. The random seeds are fixed, so a failure
// repeats.
constexpr uint8_t NA = 0xFF;

// Luma modes allowed by the availability of the top, left and top-left
// samples of an 8x8 block (H.264 8.3.2.2); DC variants are mode 2.
std::vector<int> AllowedLumaModes(bool top, bool left, bool corner) {
  // Modes 4, 5 and 6 need the corner sample, while 3 and 7 need only the top row and 8 only the
  // left column.
  if (top && left && corner) return {0, 1, 2, 3, 4, 5, 6, 7, 8};
  if (top && left) return {0, 1, 2, 3, 7, 8};
  if (top) return {0, 2, 3, 7};
  if (left) return {1, 2, 8};
  return {2};
}

// The defaults describe a macroblock without neighbours. aboveLeft only limits the choice of
// modes, since the grids take no entry from the corner macroblock.
struct Neighbours {
  int left = -1, above = -1;  // macroblock addresses, -1 unavailable
  bool aboveLeft = false, aboveRight = false;
};

// The entropy and mode grids as the encode pass's macroblock set-up builds
// them, for neighbours whose rows line up (left row r next to row r).
void PrepareGrids(FrameEncoder* fe, const Neighbours& n) {
  uint8_t* g = fe->neighbourCoeffContext;
  // The grid is eight cells wide: luma counts start at 8, Cb at 48 and Cr at 52, with the left
  // neighbour one cell before each row and the upper one eight cells before the first. Everything
  // starts as unavailable, then the macroblock's own cells become 0.
  std::memset(g, NA, 80);
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) g[8 + 8 * r + c] = 0;
    for (int c : {0, 1, 4, 5}) g[48 + 8 * r + c] = 0;
  }
  for (auto& row : fe->lumaModeGrid)
    for (auto& v : row) v = -1;
  if (n.left >= 0) {
    const MbInfo& l = fe->mbInfo[n.left];
    for (int r = 0; r < 4; ++r) {
      // This is the right-hand column of the left macroblock. coeffContext holds 16 luma counts in
      // rows of four, then 8 for Cb and 8 for Cr in rows of two, so row 1 takes entries 7, 19 and
      // 27.
      g[7 + 8 * r] = l.coeffContext[4 * r + 3];
      g[47 + 8 * r] = l.coeffContext[17 + 2 * r];
      g[51 + 8 * r] = l.coeffContext[25 + 2 * r];
    }
    fe->lumaModeGrid[1][0] = int8_t(l.lumaPredModes[1]);
    fe->lumaModeGrid[2][0] = int8_t(l.lumaPredModes[3]);
  }
  if (n.above >= 0) {
    const MbInfo& a = fe->mbInfo[n.above];
    for (int c = 0; c < 4; ++c) g[c] = a.coeffContext[12 + c];
    g[40] = a.coeffContext[22];
    g[41] = a.coeffContext[23];
    g[44] = a.coeffContext[30];
    g[45] = a.coeffContext[31];
    fe->lumaModeGrid[0][1] = int8_t(a.lumaPredModes[2]);
    fe->lumaModeGrid[0][2] = int8_t(a.lumaPredModes[3]);
  }
}

// Chroma has half the width but the full height, so cb and cr share the luma row numbers and need
// no height of their own.
struct Picture {
  int width, height, chromaWidth;
  std::vector<uint16_t> y, cb, cr;
  std::vector<uint8_t> check;  // per macroblock: 1 when its samples are known
};

class PictureWriter {
 public:
  PictureWriter(uint32_t mode, uint32_t auBytes) : t_(mode, auBytes) {
    FrameEncoder* fe = t_.fe;
    row_ = FindFormatMode(mode);
    pic_.width = int(fe->width);
    pic_.height = int(fe->codedHeight);
    pic_.chromaWidth = pic_.width / 2;
    pic_.y.assign(size_t(pic_.width) * pic_.height, 0);
    pic_.cb.assign(size_t(pic_.chromaWidth) * pic_.height, 0);
    pic_.cr = pic_.cb;
    pic_.check.assign(fe->picSizeInMbs, 0);
    fe->tailReserveBytes = 0;
    fe->pictureCount = 17;
  }

  FrameEncoder* fe() { return t_.fe; }
  Picture& expected() { return pic_; }
  uint32_t sliceMbs() const { return t_.fe->picSizeInMbs / SLICES_PER_PICTURE; }
  int widthMbs() const { return int(t_.fe->widthInMbs); }

  // Picture row of row y (0..15) of macroblock addr.
  int LumaRow(uint32_t addr, int y) const {
    const FrameEncoder* fe = t_.fe;
    if (!fe->mbaff) return int(addr / fe->widthInMbs) * 16 + y;
    // Pairs are numbered in raster order, 32 rows to a pair row. Row 3 of the bottom macroblock in
    // pair row 1 is picture row 32 + 6 + 1 = 39 in a field pair and 32 + 16 + 3 = 51 in a frame
    // pair.
    const int pairRow = int(addr / 2 / fe->widthInMbs);
    const int bottom = int(addr & 1);
    // The top macroblock's flag decides for both, so its record must be set before a row is asked
    // for.
    if (fe->mbInfo[addr & ~1u].fieldMb) return 32 * pairRow + 2 * y + bottom;
    return 32 * pairRow + 16 * bottom + y;
  }
  int MbColumn(uint32_t addr) const {
    return int((t_.fe->mbaff ? addr / 2 : addr) % t_.fe->widthInMbs);
  }

  // Writes the current macroblock (fe->currentMb set up by the caller) and
  // stores its record; I_PCM samples go to the expected picture.
  void WriteMacroblock(uint32_t addr, bool firstInSlice) {
    FrameEncoder* fe = t_.fe;
    fe->mbAddr = addr;
    fe->prevMbQp = firstInSlice ? fe->sliceQp : fe->mbInfo[addr - 1].qp;
    // Wraps the difference into -32..31, as the 64 QPs from -12 to 51 form a cycle: from 51 to -12
    // the raw -63 becomes 1.
    fe->mbQpDelta = ((fe->mbQp - fe->prevMbQp + 32) & 63) - 32;
    fe->currentMb.qp = int8_t(fe->mbQp);
    // Only a starting value: the writer may turn the macroblock into I_PCM, so the type is final
    // after the call, and the record is copied then.
    fe->currentMb.mbType = MB_TYPE_I_NXN;
    fe->currentMb.transform8x8Flag = 1;
    WriteMacroblockCavlc(fe, stats_, firstInSlice);
    fe->mbInfo[addr] = fe->currentMb;
    if (fe->currentMb.mbType == MB_TYPE_I_PCM) {
      // I_PCM luma is taken from the reconstruction buffer and chroma from chromaPred, where Cr
      // starts 128 samples (8 x 16) after Cb.
      const uint16_t* luma = LumaReconOrigin(fe);
      const int x0 = 16 * MbColumn(addr);
      for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) pic_.y[size_t(LumaRow(addr, y)) * pic_.width + x0 + x] = luma[y * LUMA_RECON_STRIDE + x];
        for (int x = 0; x < 8; ++x) {
          pic_.cb[size_t(LumaRow(addr, y)) * pic_.chromaWidth + x0 / 2 + x] = fe->chromaPred[8 * y + x];
          pic_.cr[size_t(LumaRow(addr, y)) * pic_.chromaWidth + x0 / 2 + x] = fe->chromaPred[128 + 8 * y + x];
        }
      }
      pic_.check[addr] = 1;
      ++pcmCount_;
    }
  }

  void StartSlice(int s, int32_t qp) {
    t_.fe->sliceQp = qp;
    sorvel::StartSlice(t_.fe, int32_t(sliceMbs() * uint32_t(s)));
  }
  void FinishSlice(int s) { ASSERT_EQ(sorvel::FinishSlice(t_.fe, t_.accessUnit.data(), s, 0), 0); }

  std::vector<uint8_t> Stream() const {
    uint8_t sps[96];
    const int n = BuildSequenceParameterSet(row_->spsGroup, sps);
    std::vector<uint8_t> s(sps, sps + n);
    const uint8_t* pps = PictureParameterSet(row_->spsGroup);
    s.insert(s.end(), pps, pps + 9);
    // The parameter sets go first, as the slices refer to them. Only the outPos bytes written so
    // far are taken, so all slices must be finished.
    s.insert(s.end(), t_.accessUnit.begin(), t_.accessUnit.begin() + t_.fe->outPos);
    return s;
  }

  int pcmCount() const { return pcmCount_; }

 private:
  TestFrameEncoder t_;
  const FormatModeRow* row_;
  Picture pic_;
  uint32_t stats_[2] = {0, 0};
  int pcmCount_ = 0;
};

// I_PCM samples: random, with the last two rows and the right column at 512
// (the only samples a later isolated macroblock predicts from).
void FillPcmSamples(FrameEncoder* fe, std::mt19937& rng, bool flatEdges) {
  // Row 14 counts besides row 15 because, under a frame pair, the top field macroblock predicts
  // from row 14 of that pair's bottom macroblock and the bottom field one from row 15. 512 is
  // mid-range for 10 bits.
  uint16_t* luma = LumaReconOrigin(fe);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      luma[y * LUMA_RECON_STRIDE + x] = flatEdges && (y >= 14 || x == 15) ? 512 : uint16_t(rng() % 1024);
  for (int c = 0; c < 2; ++c)
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 8; ++x)
        fe->chromaPred[128 * c + 8 * y + x] = flatEdges && (y >= 14 || x == 7) ? 512 : uint16_t(rng() % 1024);
}

// Levels of 20000 in every luma position drive the writer to choose I_PCM, which it reports in
// mbType; callers assert that where they depend on it.
void ForcePcm(FrameEncoder* fe) {
  for (auto& b : fe->lumaLevels)
    for (auto& v : b) v = 20000;
}

void ClearLevels(FrameEncoder* fe) {
  std::memset(fe->lumaLevels, 0, sizeof fe->lumaLevels);
  std::memset(fe->chromaAcLevels, 0, sizeof fe->chromaAcLevels);
  std::memset(fe->chromaDcLevels, 0, sizeof fe->chromaDcLevels);
}

int RandomLevel(std::mt19937& rng, int maxMagnitude) {
  // Half of the levels are 1, a quarter 2..4, three in sixteen 1..40 and the rest up to
  // maxMagnitude, so small and large level codes both occur. Zero is never returned, and 32767 is
  // the largest limit the int16_t arrays can hold.
  const int k = int(rng() % 16);
  int a = k < 8 ? 1 : k < 12 ? 2 + int(rng() % 3) : k < 15 ? 1 + int(rng() % 40) : 1 + int(rng() % maxMagnitude);
  return rng() % 2 ? -a : a;
}

// Random residual: each 8x8 block coded or not, chroma pattern 0, 1 or 2.
void RandomLevels(FrameEncoder* fe, std::mt19937& rng, int maxMagnitude) {
  ClearLevels(fe);
  for (auto& b : fe->lumaLevels) {
    if (rng() % 5 < 2) continue;
    const int density = 1 + int(rng() % 60);
    for (auto& v : b)
      if (int(rng() % 100) < density) v = int16_t(RandomLevel(rng, maxMagnitude));
  }
  const int chroma = int(rng() % 3);
  if (chroma >= 1) {
    for (auto& v : fe->chromaDcLevels)
      if (rng() % 3 == 0) v = int16_t(RandomLevel(rng, maxMagnitude));
  }
  if (chroma == 2) {
    // Entry 0 of an AC block stays 0, as that coefficient travels with the chroma DC levels.
    const int density = 1 + int(rng() % 40);
    for (auto& b : fe->chromaAcLevels)
      for (int i = 1; i < 16; ++i)
        if (int(rng() % 100) < density) b[i] = int16_t(RandomLevel(rng, maxMagnitude));
  }
}

void ExpectDecodesTo(const std::vector<uint8_t>& stream, const Picture& expected) {
  const sorvel_test::DecodeResult d = sorvel_test::DecodeAnnexB(stream);
  ASSERT_TRUE(d.ok) << d.error;
  ASSERT_EQ(d.pictures.size(), 1u);
  const sorvel_test::DecodedPicture& p = d.pictures[0];
  ASSERT_EQ(p.bitDepth, 10);
  ASSERT_EQ(p.width, expected.width);
  ASSERT_EQ(p.height, expected.height);
  ASSERT_EQ(p.chromaWidth, expected.chromaWidth);
  ASSERT_EQ(p.chromaHeight, expected.height) << "4:2:2";
  int mismatches = 0;
  for (int yy = 0; yy < expected.height; ++yy) {
    for (int x = 0; x < expected.width; ++x) {
      const size_t i = size_t(yy) * expected.width + x;
      const size_t c = size_t(yy) * expected.chromaWidth + x / 2;
      // check is looked up by raster position, which equals the macroblock address only in a
      // picture without MBAFF pairs.
      if (!expected.check[size_t(yy / 16) * size_t(expected.width / 16) + size_t(x / 16)] && !expected.check.empty()) {
        continue;
      }
      // The counter goes on past ten while the messages stop, so a decoder that lost step does not
      // flood the log.
      if (p.y[i] != expected.y[i] && mismatches++ < 10) ADD_FAILURE() << "luma (" << x << ", " << yy << ")";
      if (x % 2 == 0 && p.cb[c] != expected.cb[c] && mismatches++ < 10) ADD_FAILURE() << "Cb (" << x / 2 << ", " << yy << ")";
      if (x % 2 == 0 && p.cr[c] != expected.cr[c] && mismatches++ < 10) ADD_FAILURE() << "Cr (" << x / 2 << ", " << yy << ")";
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// Every macroblock random (modes within what its neighbours allow, residual
// of every kind, QP changes), some forced to I_PCM, including the last of
// every slice: the decoder must stay in step through all ten slices and
// return the I_PCM samples exactly.
TEST(CavlcDecode, RandomMacroblocksStayInSync) {
  const uint32_t seed = 90210;
  std::mt19937 rng(seed);
  PictureWriter w(40, 3 << 20);
  FrameEncoder* fe = w.fe();
  const int width = w.widthMbs();
  const uint32_t S = w.sliceMbs();
  for (int s = 0; s < SLICES_PER_PICTURE; ++s) {
    w.StartSlice(s, int32_t(rng() % 52));
    for (uint32_t m = S * uint32_t(s); m < S * uint32_t(s + 1); ++m) {
      const uint32_t first = S * uint32_t(s);
      const int x = int(m % uint32_t(width));
      // Available means already written and in the same slice. Signed 64-bit values keep an
      // address above the first row negative instead of wrapping.
      auto avail = [&](int64_t a) { return a >= int64_t(first) && a < int64_t(m); };
      Neighbours n;
      n.left = x > 0 && avail(m - 1) ? int(m - 1) : -1;
      n.above = avail(int64_t(m) - width) ? int(m - uint32_t(width)) : -1;
      n.aboveLeft = x > 0 && avail(int64_t(m) - width - 1);
      n.aboveRight = x < width - 1 && avail(int64_t(m) - width + 1);
      fe->currentMb = MbInfo{};
      PrepareGrids(fe, n);
      const bool top = n.above >= 0, left = n.left >= 0;
      // Block 1 has block 0 on its left and its corner in the macroblock above; block 2 has its
      // corner in the left macroblock; block 3 has its neighbours inside the macroblock, so every
      // mode is allowed.
      const std::vector<int> modes[4] = {AllowedLumaModes(top, left, n.aboveLeft), AllowedLumaModes(top, true, top),
                                         AllowedLumaModes(true, left, left), AllowedLumaModes(true, true, true)};
      const int8_t* own[4] = {&fe->lumaModeGrid[1][1], &fe->lumaModeGrid[1][2], &fe->lumaModeGrid[2][1],
                              &fe->lumaModeGrid[2][2]};
      for (int b = 0; b < 4; ++b) *const_cast<int8_t*>(own[b]) = int8_t(modes[b][rng() % modes[b].size()]);
      // Horizontal needs the left macroblock, vertical the one above, and plane both of them and
      // the corner; DC is always possible.
      std::vector<uint8_t> chromaModes = {0};
      if (left) chromaModes.push_back(1);
      if (top) chromaModes.push_back(2);
      if (left && top && n.aboveLeft) chromaModes.push_back(3);
      fe->currentMb.chromaPredMode = chromaModes[rng() % chromaModes.size()];
      fe->mbQp = int32_t(rng() % 64) - 12;
      // Huge levels are paired with small QPs, since the scale doubles every six QP steps.
      RandomLevels(fe, rng, fe->mbQp < 12 ? 32767 : 100);
      // Filled even where I_PCM is not forced, because the choice is made inside the writer.
      FillPcmSamples(fe, rng, false);
      // The closing I_PCM macroblock gives known samples at the end of each slice, where an
      // earlier loss of step would show.
      if (rng() % 10 == 0 || m == S * uint32_t(s + 1) - 1) ForcePcm(fe);
      w.WriteMacroblock(m, m == first);
      if (m == S * uint32_t(s + 1) - 1) {
        ASSERT_EQ(fe->currentMb.mbType, MB_TYPE_I_PCM);
      }
    }
    w.FinishSlice(s);
  }
  // Guards against passing with hardly any samples to compare.
  ASSERT_GT(w.pcmCount(), 300);
  ExpectDecodesTo(w.Stream(), w.expected());
}

// Isolated I_NxN macroblocks whose every neighbour is I_PCM with flat edges:
// every luma mode of blocks 0..2 and every chroma mode predicts 512, block 3
// predicts vertically from the decoded block 1, so the decoded samples give
// back the residual of exactly the levels that were written.
void RunIsolatedMacroblocks(uint32_t mode, uint32_t seed) {
  std::mt19937 rng(seed);
  // Most macroblocks are I_PCM with 512 ten-bit samples, 640 bytes each, hence a larger buffer
  // than in the other test.
  PictureWriter w(mode, 7 << 20);
  FrameEncoder* fe = w.fe();
  const bool mbaff = fe->mbaff;
  const int width = w.widthMbs();
  const uint32_t S = w.sliceMbs();
  const FormatModeRow* row = FindFormatMode(mode);
  const sorvel_test::QuantFamily* family = nullptr;
  for (const auto& f : sorvel_test::QUANT_FAMILIES)
    if (f.pair == row->quantPair) family = &f;
  ASSERT_NE(family, nullptr);
  const sorvel_test::LevelScales scales = sorvel_test::MakeLevelScales(family->list4x4, family->list8x8);

  // The levels are copied, because the encoder's arrays are overwritten for the next macroblock
  // while the check waits for the decoded picture.
  struct Coded {
    uint32_t addr;
    int qp;
    int16_t luma[4][64];
    int16_t chromaAc[16][16];
    int16_t chromaDc[16];
  };
  std::vector<Coded> coded;

  const uint32_t unitsPerSlice = mbaff ? S / 2 : S;  // pairs or macroblocks
  for (int s = 0; s < SLICES_PER_PICTURE; ++s) {
    w.StartSlice(s, 10 + int32_t(rng() % 30));
    const uint32_t firstUnit = unitsPerSlice * uint32_t(s);
    for (uint32_t u = firstUnit; u < firstUnit + unitsPerSlice; ++u) {
      const int x = int(u % uint32_t(width)), yRow = int(u / uint32_t(width));
      auto avail = [&](int64_t a) { return a >= int64_t(firstUnit) && a < int64_t(u); };
      const bool left = x > 0 && avail(u - 1);
      const bool above = avail(int64_t(u) - width);
      const bool aboveLeft = x > 0 && avail(int64_t(u) - width - 1);
      // With an odd column and row, the left, upper and corner neighbours each have an even
      // coordinate and so are never isolated themselves: unit (3, 1) has (2, 1), (3, 0) and (2,
      // 0). They must also lie in this slice.
      const bool isolated = x % 2 == 1 && yRow % 2 == 1 && left && above && aboveLeft;
      const int members = mbaff ? 2 : 1;
      // Drawn once per unit, since both members of a pair must share it.
      const uint8_t field = mbaff ? uint8_t(isolated ? 1 : rng() % 2) : 0;
      for (int k = 0; k < members; ++k) {
        const uint32_t addr = mbaff ? 2 * u + uint32_t(k) : u;
        fe->currentMb = MbInfo{};
        fe->currentMb.fieldMb = field;
        fe->mbInfo[addr].fieldMb = field;
        fe->mbQp = 10 + int32_t(rng() % 30);
        if (!isolated) {
          PrepareGrids(fe, Neighbours{});
          ClearLevels(fe);
          ForcePcm(fe);
          FillPcmSamples(fe, rng, true);
          w.WriteMacroblock(addr, addr == (mbaff ? 2 * firstUnit : firstUnit));
          ASSERT_EQ(fe->currentMb.mbType, MB_TYPE_I_PCM);
          continue;
        }
        // Same-parity neighbours in field pairs; all of them are I_PCM.
        Neighbours n;
        n.left = int(mbaff ? 2 * (u - 1) + uint32_t(k) : u - 1);
        n.above = int(mbaff ? 2 * (u - uint32_t(width)) + uint32_t(k) : u - uint32_t(width));
        n.aboveLeft = true;
        PrepareGrids(fe, n);
        // Block 1 may use only modes that read the row above, and block 2 only those that read the
        // left column, because their other neighbour is block 0, whose samples carry a residual.
        const int block0[9] = {0, 1, 2, 3, 4, 5, 6, 7, 8}, block1[3] = {0, 3, 7}, block2[2] = {1, 8};
        fe->lumaModeGrid[1][1] = int8_t(block0[rng() % 9]);
        fe->lumaModeGrid[1][2] = int8_t(block1[rng() % 3]);
        fe->lumaModeGrid[2][1] = int8_t(block2[rng() % 2]);
        fe->lumaModeGrid[2][2] = 0;
        fe->currentMb.chromaPredMode = uint8_t(rng() % 4);
        RandomLevels(fe, rng, 60);
        FillPcmSamples(fe, rng, true);
        w.WriteMacroblock(addr, false);
        ASSERT_EQ(fe->currentMb.mbType, MB_TYPE_I_NXN) << "levels too large for an exact check";
        Coded c;
        c.addr = addr;
        c.qp = fe->mbInfo[addr].qp;
        std::memcpy(c.luma, fe->lumaLevels, sizeof c.luma);
        std::memcpy(c.chromaAc, fe->chromaAcLevels, sizeof c.chromaAc);
        std::memcpy(c.chromaDc, fe->chromaDcLevels, sizeof c.chromaDc);
        coded.push_back(c);
      }
    }
    w.FinishSlice(s);
  }
  ASSERT_GT(coded.size(), 500u);

  const std::vector<uint8_t> stream = w.Stream();
  const sorvel_test::ParsedParameterSets ps = sorvel_test::ParseParameterSets(stream);
  ASSERT_TRUE(ps.ok) << ps.error;
  const sorvel_test::DecodeResult d = sorvel_test::DecodeAnnexB(stream);
  ASSERT_TRUE(d.ok) << d.error;
  ASSERT_EQ(d.pictures.size(), 1u);
  const sorvel_test::DecodedPicture& p = d.pictures[0];
  ASSERT_EQ(p.height, int(fe->codedHeight));

  // I_PCM macroblocks: exact samples.
  Picture& e = w.expected();
  for (uint32_t a = 0; a < fe->picSizeInMbs; ++a) {
    if (!e.check[a]) continue;
    const int x0 = 16 * w.MbColumn(a);
    for (int y = 0; y < 16; ++y) {
      const int r = w.LumaRow(a, y);
      for (int x = 0; x < 16; ++x) ASSERT_EQ(p.y[size_t(r) * p.width + x0 + x], e.y[size_t(r) * e.width + x0 + x]) << "I_PCM " << a;
      for (int x = 0; x < 8; ++x) {
        ASSERT_EQ(p.cb[size_t(r) * p.chromaWidth + x0 / 2 + x], e.cb[size_t(r) * e.chromaWidth + x0 / 2 + x]) << "I_PCM " << a;
        ASSERT_EQ(p.cr[size_t(r) * p.chromaWidth + x0 / 2 + x], e.cr[size_t(r) * e.chromaWidth + x0 / 2 + x]) << "I_PCM " << a;
      }
    }
  }

  // I_NxN macroblocks: prediction 512 (block 3: vertical from block 1) plus
  // the residual of the written levels.
  int mismatches = 0;
  for (const Coded& c : coded) {
    const int x0 = 16 * w.MbColumn(c.addr);
    auto Y = [&](int x, int y) { return int(p.y[size_t(w.LumaRow(c.addr, y)) * p.width + x0 + x]); };
    for (int b = 0; b < 4; ++b) {
      int32_t r[8][8];
      // The QP gets 12 added, 6 for each bit of depth above 8, so that its range starts at 0.
      sorvel_test::DecodeLumaResidual8x8(c.luma[b], c.qp + 12, scales, r);
      const int bx = 8 * (b % 2), by = 8 * (b / 2);
      int pred[8];
      for (int i = 0; i < 8; ++i) pred[i] = 512;
      if (b == 3) {
        // 8.3.2.2.1 on the row above block 3 (top-right unavailable: x 8..15
        // repeat x 7), corner available; Vertical takes p'[x, -1].
        int top[10];
        top[0] = Y(7, 7);
        for (int i = 0; i < 8; ++i) top[i + 1] = Y(8 + i, 7);
        top[9] = top[8];
        // A 1-2-1 filter with rounding: 512, 512, 520 give (512 + 1024 + 520 + 2) >> 2 = 514.
        for (int i = 0; i < 8; ++i) pred[i] = (top[i] + 2 * top[i + 1] + top[i + 2] + 2) >> 2;
      }
      for (int yy = 0; yy < 8; ++yy)
        for (int xx = 0; xx < 8; ++xx) {
          const int want = sorvel_test::Clip1(pred[xx] + r[yy][xx]);
          if (Y(bx + xx, by + yy) != want && mismatches++ < 10) {
            ADD_FAILURE() << "macroblock " << c.addr << " luma block " << b << " (" << xx << ", " << yy << ")";
          }
        }
    }
    for (int comp = 0; comp < 2; ++comp) {
      int32_t r[16][4][4];
      // Cb and Cr may have different QP offsets, so the residuals are computed once per component
      // and only its own eight blocks of r are used.
      const int offset = comp ? ps.secondChromaQpIndexOffset : ps.chromaQpIndexOffset;
      sorvel_test::DecodeChromaResiduals(c.chromaDc, c.chromaAc, sorvel_test::ChromaQpPrime(c.qp, offset), true,
                                         scales, r);
      const std::vector<uint16_t>& plane = comp ? p.cr : p.cb;
      for (int k = 0; k < 8; ++k)
        for (int yy = 0; yy < 4; ++yy)
          for (int xx = 0; xx < 4; ++xx) {
            // Blocks lie two across and four down: k = 5 starts at x 4, y 8. LumaRow serves chroma
            // too, as it has as many rows as luma.
            const int cx = x0 / 2 + 4 * (k % 2) + xx, cy = w.LumaRow(c.addr, 4 * (k / 2) + yy);
            const int want = sorvel_test::Clip1(512 + r[8 * comp + k][yy][xx]);
            if (plane[size_t(cy) * p.chromaWidth + cx] != want && mismatches++ < 10) {
              ADD_FAILURE() << "macroblock " << c.addr << (comp ? " Cr" : " Cb") << " block " << k;
            }
          }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(CavlcDecode, IsolatedMacroblocksProgressive) { RunIsolatedMacroblocks(40, 1234); }
TEST(CavlcDecode, IsolatedFieldMacroblocksMbaff) { RunIsolatedMacroblocks(33, 5678); }

}  // namespace
}  // namespace sorvel
