// Macroblock set-up of the encode pass against a test-side transcription of
// H.264: the QP predictor and mb_qp_delta (7.4.5), the neighbouring locations
// of 6.4.12 with Table 6-4 for MBAFF frames, the neighbour values that nC
// (9.2.1), coded_block_flag and coded_block_pattern (9.3.3.1.1) and
// Intra8x8PredMode (8.3.2.1) read, and the ctxIdxInc rules of 9.3.3.1.1.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <vector>

#include "coding/prepare_macroblock.h"
#include "state/frame_encoder.h"

namespace sorvel {
namespace {

// Builds a small synthetic picture with macroblock records set by hand or at random, runs
// PrepareMacroblock on chosen macroblocks, and compares what it leaves in FrameEncoder and
// CabacEncoder with values worked out separately here. PictureFixture owns the objects and the
// buffers that FrameEncoder points into. A test fills currentMb and the neighbour records, then
// calls Position, which reads currentMb.fieldMb, and then PrepareMacroblock. The grid tests go
// through RunScene, where LeftLocation and AboveLocation supply both the neighbour fields handed
// to the encoder and the cells that Derive expects.
constexpr int WIDTH_IN_MBS = 3;

// A small picture: 3 macroblocks (pairs) wide, 3 macroblock rows or 2 pair rows.
class PictureFixture {
 public:
  // The chroma format also picks the entropy coder: 4:2:0 runs with CABAC, 4:2:2 with CAVLC and a
  // null cabacEncoder.
  PictureFixture(bool mbaff, int chromaFormatIdc)
      : mbaff_(mbaff), fe_(new FrameEncoder()), cabac_(new CabacEncoder()) {
    fe_->width = 16 * WIDTH_IN_MBS;
    // 64 rows hold two pair rows of 32, or 12 macroblocks; 48 rows hold three macroblock rows, or
    // 9 macroblocks.
    fe_->codedHeight = mbaff ? 64 : 48;
    fe_->widthInMbs = WIDTH_IN_MBS;
    fe_->picSizeInMbs = WIDTH_IN_MBS * fe_->codedHeight / 16;
    fe_->mbaff = mbaff;
    fe_->chromaFormatIdc = static_cast<uint8_t>(chromaFormatIdc);
    fe_->cabac = chromaFormatIdc == 1;
    fe_->cabacEncoder = fe_->cabac ? cabac_.get() : nullptr;
    records_.resize(fe_->picSizeInMbs);
    // FrameEncoder keeps raw pointers into records_ and picture_, so neither vector may be resized
    // after construction.
    fe_->mbInfo = records_.data();
    const uint32_t w = fe_->width, h = fe_->codedHeight;
    // ChromaPlaneHeight reads chromaFormatIdc and codedHeight, so both must be set by now. A 48x48
    // picture in 4:2:0 needs 2304 + 2 * 24 * 24 = 3456 samples.
    picture_.resize(w * h + 2 * (w / 2) * ChromaPlaneHeight());
    // A 10-bit pattern in which neighbouring samples differ, so a copy from the wrong row or
    // column shows up. The i / 7 term stops it repeating after 1024 samples: sample 0 is 0, sample
    // 1024 is 146.
    for (size_t i = 0; i < picture_.size(); ++i) picture_[i] = static_cast<uint16_t>((i * 37 + i / 7) & 1023);
    fe_->inputPicture = picture_.data();
  }

  FrameEncoder* fe() { return fe_.get(); }
  CabacEncoder* cabac() { return cabac_.get(); }
  MbInfo& record(int addr) { return records_[addr]; }
  uint32_t ChromaPlaneHeight() const {
    return fe_->chromaFormatIdc == 2 ? fe_->codedHeight : fe_->codedHeight / 2;
  }
  uint16_t LumaAt(uint32_t row, uint32_t col) const { return picture_[row * fe_->width + col]; }
  // The planes lie one after another: luma, then chroma component 0, then component 1, each chroma
  // plane half as wide as luma.
  uint16_t ChromaAt(int c, uint32_t row, uint32_t col) const {
    const uint32_t w = fe_->width, cw = w / 2;
    return picture_[w * fe_->codedHeight + c * cw * ChromaPlaneHeight() + row * cw + col];
  }

  // Position fields as the encode pass sets them for macroblock addr.
  void Position(int addr) {
    FrameEncoder* fe = fe_.get();
    const bool is422 = fe->chromaFormatIdc == 2;
    fe->mbAddr = addr;
    if (!mbaff_) {
      fe->mbX = addr % WIDTH_IN_MBS;
      fe->mbPixelX = 16 * fe->mbX;
      fe->mbPixelY = 16 * (addr / WIDTH_IN_MBS);
      fe->mbChromaY = is422 ? fe->mbPixelY : fe->mbPixelY / 2;
      return;
    }
    const int pair = addr / 2, pr = pair / WIDTH_IN_MBS;
    const bool bottom = addr & 1;
    fe->mbX = pair % WIDTH_IN_MBS;
    fe->mbPixelX = 16 * fe->mbX;
    // The result depends on currentMb.fieldMb, so the caller must set that before calling
    // Position.
    if (fe->currentMb.fieldMb) {
      // The two field macroblocks of a pair interleave, so the bottom one starts one row down
      // instead of 16. In pair row 1 with 4:2:0, a bottom field macroblock starts at luma row 33
      // and chroma row 17, a bottom frame macroblock at rows 48 and 24.
      fe->mbPixelY = 32 * pr + bottom;
      fe->mbChromaY = (is422 ? 32 * pr : 16 * pr) + bottom;
    } else {
      fe->mbPixelY = 32 * pr + 16 * bottom;
      fe->mbChromaY = is422 ? fe->mbPixelY : fe->mbPixelY / 2;
    }
  }

 private:
  bool mbaff_;
  std::unique_ptr<FrameEncoder> fe_;
  // Allocated in both modes, so that tests can fill the object through cabac() even when
  // fe_->cabacEncoder is null.
  std::unique_ptr<CabacEncoder> cabac_;
  std::vector<MbInfo> records_;
  std::vector<uint16_t> picture_;
};

// ---------------------------------------------------------------------------
// QP and mb_qp_delta.

// 7.4.5: QP_Y = ((QP_Y,PRED + mb_qp_delta + 52 + 2 QpBdOffsetY) % (52 + QpBdOffsetY)) - QpBdOffsetY.
int DecodeQp(int pred, int delta) { return ((pred + delta + 52 + 2 * 12) % (52 + 12)) - 12; }

// Sweeps the whole QP range -12 to 51 for slice QP and predictor, with offsets -6 to 6, and checks
// the delta by decoding it again instead of repeating the encoder's wrap rule.
TEST(PrepareMacroblockQp, EveryQpOffsetAndPredictorDecodesBackToTheMacroblockQp) {
  PictureFixture pic(false, 1);
  FrameEncoder* fe = pic.fe();
  const int addr = 4;
  for (int first = 0; first <= 1; ++first)
    for (int sliceQp = -12; sliceQp <= 51; ++sliceQp)
      for (int offset = -6; offset <= 6; ++offset)
        for (int pred = -12; pred <= 51; ++pred) {
          // With first set the predictor is the slice QP, so one pass of the inner loop is enough.
          if (first && pred != -12) break;  // the previous record does not matter then
          fe->currentMb = MbInfo();
          fe->currentMb.qpOffset = static_cast<int8_t>(offset);
          fe->sliceQp = sliceQp;
          // Address 3 precedes address 4 in coding order, which makes its QP the predictor.
          pic.record(addr - 1).qp = static_cast<int8_t>(pred);
          pic.Position(addr);
          PrepareMacroblock(fe, addr, 3, first);
          // The sum can leave the legal range at both ends: 51 + 6 = 57 becomes 51, and -12 - 6 =
          // -18 becomes -12.
          const int want = std::min(51, std::max(-12, sliceQp + offset));
          const int predictor = first ? sliceQp : pred;
          ASSERT_EQ(fe->mbQp, want) << sliceQp << " " << offset;
          ASSERT_EQ(fe->currentMb.qp, want);
          ASSERT_EQ(fe->prevMbQp, predictor);
          // -32 to 31 is 64 values, as many as there are QPs, so each predictor and target pair
          // has exactly one valid delta.
          ASSERT_GE(fe->mbQpDelta, -32);
          ASSERT_LE(fe->mbQpDelta, 31);
          // Predictor -12 with delta -1 gives (-12 - 1 + 76) % 64 - 12 = 63 - 12 = 51, so a
          // wrapped delta still reaches the wanted QP.
          ASSERT_EQ(DecodeQp(predictor, fe->mbQpDelta), want)
              << "slice QP " << sliceQp << " offset " << offset << " predictor " << predictor;
        }
}

TEST(PrepareMacroblockQp, EdgeCases) {
  // The first four fields are inputs; the last three are the values expected in mbQp, prevMbQp and
  // mbQpDelta.
  struct Case {
    int sliceQp, offset, first, previousQp;
    int mbQp, prevMbQp, delta;
  };
  const Case cases[] = {
      {51, 6, 0, 51, 51, 51, 0},      // clamped at 51
      {-12, -6, 0, -12, -12, -12, 0}, // clamped at -12
      {45, 6, 0, -12, 51, -12, -1},   // 63 wraps to -1, which decodes back to 51
      {0, -6, 0, 51, -6, 51, 7},      // lowest encode-pass QP after the highest predictor
      {0, -6, 1, 40, -6, 0, -6},      // first of a slice predicts from the slice QP
      {30, 2, 1, 10, 32, 30, 2},
      {-12, 0, 0, 51, -12, 51, 1},    // -63 wraps to 1
  };
  PictureFixture pic(false, 2);
  FrameEncoder* fe = pic.fe();
  for (const Case& c : cases) {
    // Garbage in the whole record means that mbType, cbp, sliceId and transform8x8Flag, checked
    // below, pass because PrepareMacroblock wrote them and not because they started at zero.
    std::memset(&fe->currentMb, 0xA5, sizeof fe->currentMb);
    fe->currentMb.qpOffset = static_cast<int8_t>(c.offset);
    // The neighbour addresses still hold garbage, so the mask must mark them as unavailable.
    fe->currentMb.neighbourMask = 0;
    fe->currentMb.fieldMb = 0;
    fe->currentMb.chromaPredMode = 0;
    fe->sliceQp = c.sliceQp;
    pic.record(3).qp = static_cast<int8_t>(c.previousQp);
    pic.Position(4);
    PrepareMacroblock(fe, 4, 7, c.first);
    EXPECT_EQ(fe->mbQp, c.mbQp);
    EXPECT_EQ(fe->currentMb.qp, c.mbQp);
    EXPECT_EQ(fe->prevMbQp, c.prevMbQp);
    EXPECT_EQ(fe->mbQpDelta, c.delta) << "slice QP " << c.sliceQp << " offset " << c.offset;
    EXPECT_EQ(fe->currentMb.mbType, MB_TYPE_I_NXN);
    EXPECT_EQ(fe->currentMb.cbp, 0);
    EXPECT_EQ(fe->currentMb.sliceId, 7);
    EXPECT_EQ(fe->currentMb.transform8x8Flag, 1);
  }
}

TEST(PrepareMacroblockQp, MbaffPairsPredictFromThePreviousMacroblockInCodingOrder) {
  PictureFixture pic(true, 1);
  FrameEncoder* fe = pic.fe();
  for (int field = 0; field <= 1; ++field) {
    // Address 7 precedes address 8 in coding order and is also the bottom half of the left pair.
    pic.record(7).qp = 20;  // bottom macroblock of the previous pair
    fe->sliceQp = 30;
    for (int first = 0; first <= 1; ++first) {
      fe->currentMb = MbInfo();
      fe->currentMb.fieldMb = static_cast<uint8_t>(field);
      // The target is 30 + 3 = 33, which gives delta 13 from the previous record's 20, or 3 from
      // the slice QP.
      fe->currentMb.qpOffset = 3;
      pic.Position(8);
      PrepareMacroblock(fe, 8, 1, first);
      EXPECT_EQ(fe->prevMbQp, first ? 30 : 20);
      EXPECT_EQ(fe->mbQpDelta, first ? 3 : 13);
      // Stores the finished top macroblock, as its QP of 33 is what address 9 must predict from.
      pic.record(8) = fe->currentMb;

      fe->sliceQp = 34;  // a slice-QP update between the two macroblocks of the pair
      fe->currentMb = MbInfo();
      fe->currentMb.fieldMb = static_cast<uint8_t>(field);
      // The target is 34 - 2 = 32. The predictor stays 33, the top macroblock's QP, and does not
      // follow the new slice QP of 34, hence delta -1.
      fe->currentMb.qpOffset = -2;
      pic.Position(9);
      PrepareMacroblock(fe, 9, 1, 0);
      EXPECT_EQ(fe->prevMbQp, 33);
      EXPECT_EQ(fe->mbQp, 32);
      EXPECT_EQ(fe->mbQpDelta, -1);
      // Puts the slice QP back for the next round, whose expected values assume 30.
      fe->sliceQp = 30;
    }
  }
}

// ---------------------------------------------------------------------------
// Source samples and the chroma predictor index.

TEST(PrepareMacroblockSource, FrameAndFieldMacroblocksCopyTheirRows) {
  // Field macroblocks are tried just with MBAFF. Addresses 8 and 9 are the two halves of one pair
  // and 11 is the bottom of the last pair; 0, 4 and 8 run down the diagonal of the frame picture.
  for (int cf = 1; cf <= 2; ++cf)
    for (int mbaff = 0; mbaff <= 1; ++mbaff)
      for (int field = 0; field <= mbaff; ++field)
        for (int addr : mbaff ? std::vector<int>{8, 9, 11} : std::vector<int>{0, 4, 8}) {
          PictureFixture pic(mbaff, cf);
          FrameEncoder* fe = pic.fe();
          fe->currentMb = MbInfo();
          fe->currentMb.fieldMb = static_cast<uint8_t>(field);
          pic.Position(addr);
          // Passed as first in slice, since address 0 has no previous record to predict its QP
          // from.
          PrepareMacroblock(fe, addr, 0, 1);
          // Picture rows of the macroblock's luma row 0 and its step.
          const int chromaRows = 8 * cf;
          int lumaRow0, lumaStep = 1, chromaRow0, chromaStep = 1, col0;
          if (!mbaff) {
            lumaRow0 = 16 * (addr / WIDTH_IN_MBS);
            chromaRow0 = chromaRows * (addr / WIDTH_IN_MBS);
            col0 = 16 * (addr % WIDTH_IN_MBS);
          } else {
            // For address 9 as a field macroblock in 4:2:0, pr is 1 and bottom is 1: luma starts
            // at row 33 and chroma at row 17, both in steps of 2. As a frame macroblock it starts
            // at rows 48 and 24 in steps of 1.
            const int pair = addr / 2, bottom = addr & 1, pr = pair / WIDTH_IN_MBS;
            col0 = 16 * (pair % WIDTH_IN_MBS);
            lumaRow0 = 32 * pr + (field ? bottom : 16 * bottom);
            chromaRow0 = 2 * chromaRows * pr + (field ? bottom : chromaRows * bottom);
            lumaStep = chromaStep = field ? 2 : 1;
          }
          for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
              ASSERT_EQ(fe->lumaSource[y][x], pic.LumaAt(lumaRow0 + lumaStep * y, col0 + x))
                  << "cf " << cf << " mbaff " << mbaff << " field " << field << " addr " << addr;
          // chromaSource is packed 8 samples wide with the second component straight after the
          // first, at offset 64 for 4:2:0 and 128 for 4:2:2.
          for (int c = 0; c < 2; ++c)
            for (int r = 0; r < chromaRows; ++r)
              for (int x = 0; x < 8; ++x)
                ASSERT_EQ(fe->chromaSource[(c * chromaRows + r) * 8 + x],
                          pic.ChromaAt(c, chromaRow0 + chromaStep * r, col0 / 2 + x))
                    << "cf " << cf << " mbaff " << mbaff << " field " << field << " addr " << addr
                    << " component " << c << " row " << r;
        }
}

TEST(PrepareMacroblockSource, ChromaPredictorIndexFollowsTheModeAndTheNeighbours) {
  PictureFixture pic(false, 1);
  FrameEncoder* fe = pic.fe();
  for (int mode = 0; mode <= 3; ++mode)
    for (int mask = 0; mask < 16; ++mask) {
      // The mask runs over all 16 values although the expected index depends on bits 0 and 1
      // alone, so the two upper bits must make no difference.
      fe->currentMb = MbInfo();
      fe->currentMb.chromaPredMode = static_cast<uint8_t>(mode);
      fe->currentMb.neighbourMask = static_cast<uint8_t>(mask);
      // The real neighbours of address 4, so a set mask bit leads to a valid record.
      fe->currentMb.aboveMbAddr = 1;
      for (int r = 0; r < 4; ++r) fe->currentMb.leftMbAddr[r] = 3;
      pic.Position(4);
      PrepareMacroblock(fe, 4, 0, 1);
      const bool above = mask & 1, left = mask & 2;
      // Modes 1 to 3 pass through whatever the neighbours are. Mode 0 splits by availability: 0
      // with both neighbours, 4 with just the one above, 5 with just the left one, 6 with neither.
      const int want = mode != 0 ? mode : above && left ? 0 : above ? 4 : left ? 5 : 6;
      EXPECT_EQ(fe->chromaPredIndex, want) << "mode " << mode << " mask " << mask;
    }
}

// ---------------------------------------------------------------------------
// Neighbour grids: the standard's neighbouring locations.

struct NeighbourLoc {
  int mbAddr;  // -1: not available
  int yW;      // row inside mbAddr
};

// The three field flags matter just when mbaff is set. aboveAvailable describes the pair above, so
// a bottom frame macroblock still has an above neighbour when it is false: the top macroblock of
// its own pair.
struct Scene {
  bool mbaff;
  int curr;                       // current macroblock address
  bool currField;                 // MBAFF: current pair is a field pair
  bool leftPairField, abovePairField;
  bool leftAvailable, aboveAvailable;  // of the neighbouring macroblock (pair)
};

// 6.4.12.1 and 6.4.12.2 (Table 6-4) for xN < 0, 0 <= yN < maxH.
NeighbourLoc LeftLocation(const Scene& s, int yN, int maxH) {
  if (!s.leftAvailable) return {-1, 0};
  if (!s.mbaff) return {s.curr - 1, yN};
  // Address of the left pair's top macroblock: 6 for current addresses 8 and 9. A + 1 is its
  // bottom macroblock.
  const int A = 2 * (s.curr / 2 - 1);
  const bool top = s.curr % 2 == 0;
  const bool xFrame = !s.leftPairField;
  int n, yM;
  if (!s.currField) {
    if (top) {
      // The comma operator binds loosest, so n and yM are both assigned inside the branch, here
      // and in the lines below.
      if (xFrame) n = A, yM = yN;
      else n = yN % 2 == 0 ? A : A + 1, yM = yN >> 1;
    } else {
      if (xFrame) n = A + 1, yM = yN;
      else n = yN % 2 == 0 ? A : A + 1, yM = (yN + maxH) >> 1;
    }
  } else {
    if (top) {
      if (xFrame) {
        // A field macroblock spans the whole height of a left frame pair. For maxH 16, row 4 lands
        // on row 8 of the top macroblock, and row 12 on row 24 - 16 = 8 of the bottom one.
        if (yN < maxH / 2) n = A, yM = yN << 1;
        else n = A + 1, yM = (yN << 1) - maxH;
      } else {
        n = A, yM = yN;
      }
    } else {
      if (xFrame) {
        // As for the top field but one picture row lower: row 4 lands on row 9 of the top
        // macroblock.
        if (yN < maxH / 2) n = A, yM = (yN << 1) + 1;
        else n = A + 1, yM = (yN << 1) + 1 - maxH;
      } else {
        n = A + 1, yM = yN;
      }
    }
  }
  return {n, (yM + maxH) % maxH};
}

// 0 <= xN < maxW, yN = -1.
NeighbourLoc AboveLocation(const Scene& s, int maxH) {
  const int yN = -1;
  // Without MBAFF the neighbour is one macroblock row up, and its last row is the adjacent one.
  if (!s.mbaff) return s.aboveAvailable ? NeighbourLoc{s.curr - WIDTH_IN_MBS, maxH - 1} : NeighbourLoc{-1, 0};
  const bool top = s.curr % 2 == 0;
  const int B = 2 * (s.curr / 2 - WIDTH_IN_MBS);
  int n, yM = yN;
  // Must come before the availability test, because this neighbour lies inside the current pair
  // and exists even in the first pair row.
  if (!s.currField && !top) return {s.curr - 1, maxH - 1};  // the pair's top macroblock
  if (!s.aboveAvailable) return {-1, 0};
  // A top field macroblock under a frame pair skips one row to stay in its own parity: yM is -2,
  // which becomes row 14 for maxH 16. The other cases keep -1 and end on row 15.
  if (!s.currField) n = B + 1;
  else if (top) n = s.abovePairField ? B : B + 1, yM = s.abovePairField ? yN : 2 * yN;
  else n = B + 1;
  return {n, (yM + maxH) % maxH};
}

// Fills a neighbour record with random but consistent content. With CABAC the first 14
// coeffContext entries are 0 or 1 flags: 4 for luma, 8 for chroma AC, 2 for chroma DC. With CAVLC
// all 32 are counts from 0 to 16: 16 for luma, then 8 per chroma component.
void FillRandomRecord(MbInfo& r, bool cabac, bool field, std::mt19937& rng) {
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  std::memset(&r, 0, sizeof r);
  r.fieldMb = field;
  r.mbType = pick(0, 4) == 0 ? MB_TYPE_I_PCM : MB_TYPE_I_NXN;
  const bool pcm = r.mbType == MB_TYPE_I_PCM;
  for (int i = 0; i < 32; ++i) r.coeffContext[i] = static_cast<uint8_t>(cabac ? (i < 14 ? pick(0, 1) : 0) : pick(0, 16));
  // An I_PCM macroblock counts as fully coded, so its flags are all 1 and its counts all 16.
  if (pcm) std::memset(r.coeffContext, cabac ? 1 : 16, cabac ? 14 : 32);
  for (int i = 0; i < 4; ++i) r.lumaPredModes[i] = static_cast<uint8_t>(pcm ? 2 : pick(0, 8));
  // The upper limit 47 keeps cbp >> 4, the chroma part, within 0 to 2. I_PCM stores 0 here, so its
  // chroma increments have to come from mbType.
  r.cbp = static_cast<uint8_t>(pcm ? 0 : pick(0, 47));
  r.chromaPredMode = static_cast<uint8_t>(pcm ? 0 : pick(0, 3));
  r.transform8x8Flag = pcm ? 0 : 1;
  if (!pcm && pick(0, 3) == 0) r.transform8x8Flag = 0;  // exercises the increment either way
  r.qp = static_cast<int8_t>(pick(-12, 51));
}

// The expected grids and increments, block by block.
struct Expected {
  // Rows of eight cells: a block's left neighbour is at its own index - 1 and the one above at its
  // own index - 8.
  uint8_t grid[80];
  // Row 0 holds the modes from above and column 0 those from the left; the corner [0][0] is not
  // compared.
  int8_t modes[3][3];
  uint32_t inc[6];  // mbType, cbpChroma0, cbpChroma1, chromaPredMode, mbField, transform8x8
};

// Works out what PrepareMacroblock should leave behind by looking up each block's neighbour
// location one at a time. The current macroblock comes in as cur, the caller's own copy, which the
// encoder cannot have changed.
Expected Derive(const Scene& s, PictureFixture& pic, const MbInfo& cur, bool cabac, uint8_t sentinel) {
  Expected e;
  auto rec = [&](const NeighbourLoc& l) -> const MbInfo* { return l.mbAddr < 0 ? nullptr : &pic.record(l.mbAddr); };
  const NeighbourLoc aboveLuma = AboveLocation(s, 16);
  std::memset(e.grid, cabac ? 1 : 0xFF, 80);
  // With CABAC the last 16 cells must keep the caller's fill value, so a write there makes the
  // comparison fail.
  if (cabac) std::memset(e.grid + 64, sentinel, 16);
  // With CABAC an unavailable neighbour counts as coded, hence 1. With CAVLC 0xFF cannot be
  // mistaken for a count, as those end at 16.
  const uint8_t none = cabac ? 1 : 0xFF;

  if (!cabac) {
    // nC neighbours (9.2.1): luma 4x4 blocks and 4:2:2 chroma AC blocks.
    for (int by = 0; by < 4; ++by)
      for (int bx = 0; bx < 4; ++bx) {
        const int own = 8 + 8 * by + bx;
        e.grid[own] = 0;
        if (bx == 0) {
          const NeighbourLoc l = LeftLocation(s, 4 * by, 16);
          // Takes the rightmost of four columns, in the 4x4 row the location points to: yW 8 reads
          // entry 11.
          e.grid[own - 1] = l.mbAddr < 0 ? none : rec(l)->coeffContext[4 * (l.yW / 4) + 3];
        }
        if (by == 0)
          e.grid[own - 8] = aboveLuma.mbAddr < 0 ? none : rec(aboveLuma)->coeffContext[4 * (aboveLuma.yW / 4) + bx];
      }
    for (int c = 0; c < 2; ++c)
      for (int by = 0; by < 4; ++by)
        for (int bx = 0; bx < 2; ++bx) {
          const int own = 48 + 4 * c + 8 * by + bx;
          e.grid[own] = 0;
          if (bx == 0) {
            // 4:2:2 chroma is 16 rows high like luma, so the same maxH applies and there are four
            // block rows.
            const NeighbourLoc l = LeftLocation(s, 4 * by, 16);
            // Each component has 8 entries in rows of two, and + 1 picks the right column. For c 1
            // and yW 8 this is 16 + 8 + 4 + 1 = 29.
            e.grid[own - 1] = l.mbAddr < 0 ? none : rec(l)->coeffContext[16 + 8 * c + 2 * (l.yW / 4) + 1];
          }
          if (by == 0) {
            const NeighbourLoc a = AboveLocation(s, 16);
            e.grid[own - 8] = a.mbAddr < 0 ? none : rec(a)->coeffContext[16 + 8 * c + 2 * (a.yW / 4) + bx];
          }
        }
  } else {
    // coded_block_pattern luma bins: 8x8 blocks.
    for (int by = 0; by < 2; ++by)
      for (int bx = 0; bx < 2; ++bx) {
        const int own = 8 + 8 * by + bx;
        e.grid[own] = 0;
        if (bx == 0) {
          const NeighbourLoc l = LeftLocation(s, 8 * by, 16);
          // Both rows can meet the same neighbour block: for a bottom frame macroblock beside a
          // field pair, rows 0 and 8 map to rows 8 and 12, and both read entry 3.
          e.grid[own - 1] = l.mbAddr < 0 ? none : rec(l)->coeffContext[2 * (l.yW / 8) + 1];
        }
        if (by == 0)
          e.grid[own - 8] = aboveLuma.mbAddr < 0 ? none : rec(aboveLuma)->coeffContext[2 * (aboveLuma.yW / 8) + bx];
      }
    // Chroma DC: the macroblocks mbAddrA and mbAddrB of 6.4.11.1.
    const NeighbourLoc mbA = LeftLocation(s, 0, 16);
    for (int c = 0; c < 2; ++c) {
      const int own = 19 + 2 * c;
      e.grid[own] = 0;
      e.grid[own - 1] = mbA.mbAddr < 0 ? none : rec(mbA)->coeffContext[12 + c];
      e.grid[own - 8] = aboveLuma.mbAddr < 0 ? none : rec(aboveLuma)->coeffContext[12 + c];
    }
    // Chroma AC 4x4 blocks of 4:2:0 (maxH 8).
    for (int c = 0; c < 2; ++c)
      for (int by = 0; by < 2; ++by)
        for (int bx = 0; bx < 2; ++bx) {
          const int own = 32 + 4 * c + 8 * by + bx;
          e.grid[own] = 0;
          if (bx == 0) {
            // The location is worked out for an 8-row macroblock, because the field and frame
            // mapping splits at half of maxH.
            const NeighbourLoc l = LeftLocation(s, 4 * by, 8);
            e.grid[own - 1] = l.mbAddr < 0 ? none : rec(l)->coeffContext[4 + 4 * c + 2 * (l.yW / 4) + 1];
          }
          if (by == 0) {
            // aboveLuma will not do here: its row 15 would select block row 3, while a 4:2:0
            // chroma component has two.
            const NeighbourLoc a = AboveLocation(s, 8);
            e.grid[own - 8] = a.mbAddr < 0 ? none : rec(a)->coeffContext[4 + 4 * c + 2 * (a.yW / 4) + bx];
          }
        }
  }

  // Intra8x8PredMode neighbours (8.3.2.1 with 6.4.11.2).
  std::memset(e.modes, 0x77, sizeof e.modes);
  for (int by = 0; by < 2; ++by) {
    const NeighbourLoc l = LeftLocation(s, 8 * by, 16);
    e.modes[1 + by][0] = l.mbAddr < 0 ? -1 : static_cast<int8_t>(rec(l)->lumaPredModes[2 * (l.yW / 8) + 1]);
  }
  for (int bx = 0; bx < 2; ++bx)
    e.modes[0][1 + bx] =
        aboveLuma.mbAddr < 0 ? -1 : static_cast<int8_t>(rec(aboveLuma)->lumaPredModes[2 * (aboveLuma.yW / 8) + bx]);
  // Unlike the coefficient cells, which start at 0, the macroblock's own mode cells must already
  // hold its chosen modes.
  for (int b = 0; b < 4; ++b) e.modes[1 + b / 2][1 + b % 2] = static_cast<int8_t>(cur.lumaPredModes[b]);

  // ctxIdxInc (9.3.3.1.1.3, .4, .8, .10, 9.3.3.1.1.1 for the field flag).
  const MbInfo* A = rec(LeftLocation(s, 0, 16));
  const MbInfo* B = rec(aboveLuma);
  // An unavailable neighbour adds 0 here, the opposite of the coefficient grid, where it counts as
  // coded.
  auto cond = [](const MbInfo* n, auto f) -> uint32_t { return n && f(*n) ? 1 : 0; };
  auto pcm = [](const MbInfo& n) { return n.mbType == MB_TYPE_I_PCM; };
  auto notNxN = [](const MbInfo& n) { return n.mbType != MB_TYPE_I_NXN; };
  auto chroma0 = [&](const MbInfo& n) { return pcm(n) || (n.cbp >> 4) != 0; };
  auto chroma1 = [&](const MbInfo& n) { return pcm(n) || (n.cbp >> 4) == 2; };
  auto chromaMode = [&](const MbInfo& n) { return !pcm(n) && n.chromaPredMode != 0; };
  auto transform = [](const MbInfo& n) { return n.transform8x8Flag != 0; };
  e.inc[0] = cond(A, notNxN) + cond(B, notNxN);
  // The above neighbour weighs 2, so this increment and the next run from 0 to 3, while the plain
  // sums run from 0 to 2.
  e.inc[1] = cond(A, chroma0) + 2 * cond(B, chroma0);
  e.inc[2] = cond(A, chroma1) + 2 * cond(B, chroma1);
  e.inc[3] = cond(A, chromaMode) + cond(B, chromaMode);
  // mb_field_decoding_flag looks at the left and above pairs (6.4.10).
  e.inc[4] = s.mbaff ? (s.leftAvailable && s.leftPairField) + (s.aboveAvailable && s.abovePairField) : 0;
  e.inc[5] = cond(A, transform) + cond(B, transform);
  return e;
}

// Runs one scene: random neighbour records, the analysis pass's neighbour
// fields for the current macroblock, PrepareMacroblock, and the comparison.
void RunScene(const Scene& s, int chromaFormatIdc, std::mt19937& rng) {
  const bool cabac = chromaFormatIdc == 1;
  PictureFixture pic(s.mbaff, chromaFormatIdc);
  FrameEncoder* fe = pic.fe();
  for (uint32_t a = 0; a < fe->picSizeInMbs; ++a) {
    bool field = false;
    if (s.mbaff) {
      const int pair = a / 2, currPair = s.curr / 2;
      // Both macroblocks of a pair get the same field flag, and the current pair's records take
      // part too, because a bottom frame macroblock reads its own top one.
      field = pair == currPair ? s.currField : pair == currPair - 1 ? s.leftPairField
            : pair == currPair - WIDTH_IN_MBS ? s.abovePairField : false;
    }
    FillRandomRecord(pic.record(a), cabac, field, rng);
  }
  MbInfo cur;
  FillRandomRecord(cur, cabac, s.currField, rng);
  cur.mbType = MB_TYPE_I_NXN;
  cur.qpOffset = 0;
  // Neighbour fields as the analysis pass leaves them: stale where not available.
  const NeighbourLoc above = AboveLocation(s, 16);
  // The above bit comes from the location and not from aboveAvailable, so it is set for a bottom
  // frame macroblock in any case. Bits 2 and 3 are random, as the compared results must not depend
  // on them.
  cur.neighbourMask = static_cast<uint8_t>((above.mbAddr >= 0) | (s.leftAvailable << 1) |
                                           (std::uniform_int_distribution<int>(0, 3)(rng) << 2));
  // 0x7777 is far outside the record array, so it stands for an address that must not be followed
  // while the mask bit is clear.
  cur.aboveMbAddr = above.mbAddr >= 0 ? static_cast<int16_t>(above.mbAddr) : int16_t{0x7777};
  for (int r = 0; r < 4; ++r) {
    const NeighbourLoc l = LeftLocation(s, 4 * r, 16);
    cur.leftMbAddr[r] = s.leftAvailable ? static_cast<int16_t>(l.mbAddr) : int16_t{0x7777};
    cur.leftNeighbourRows[r] = s.leftAvailable ? static_cast<uint8_t>(l.yW / 4) : uint8_t{0x77};
  }
  fe->currentMb = cur;
  fe->sliceQp = 26;
  const uint8_t sentinel = 0x5A;
  // Derive gets the same fill value and expects it in cells that must stay untouched.
  std::memset(fe->neighbourCoeffContext, sentinel, 80);
  // A nonzero fill exposes a context increment that PrepareMacroblock fails to write.
  std::memset(pic.cabac(), 0xEE, sizeof(CabacEncoder));
  pic.Position(s.curr);
  PrepareMacroblock(fe, s.curr, 0, 0);

  const Expected e = Derive(s, pic, cur, cabac, sentinel);
  std::ostringstream where;
  where << (s.mbaff ? "MBAFF" : "frame") << " addr " << s.curr << (s.currField ? " field" : " frame")
        << " left " << s.leftAvailable << (s.leftPairField ? " field" : " frame") << " above "
        << s.aboveAvailable << (s.abovePairField ? " field" : " frame") << (cabac ? " CABAC" : " CAVLC");
  // Compares all 80 cells, including those between the blocks, so a stray write is caught as well
  // as a wrong value.
  for (int i = 0; i < 80; ++i)
    ASSERT_EQ(fe->neighbourCoeffContext[i], e.grid[i]) << where.str() << " cell " << i;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      if (r || c) {
        ASSERT_EQ(fe->lumaModeGrid[r][c], e.modes[r][c]) << where.str() << " mode grid " << r << c;
      }
  if (cabac) {
    const CabacEncoder* ce = pic.cabac();
    EXPECT_EQ(ce->ctxIncMbType, e.inc[0]) << where.str();
    EXPECT_EQ(ce->ctxIncCbpChroma0, e.inc[1]) << where.str();
    EXPECT_EQ(ce->ctxIncCbpChroma1, e.inc[2]) << where.str();
    EXPECT_EQ(ce->ctxIncChromaPredMode, e.inc[3]) << where.str();
    // mb_field_decoding_flag belongs to the pair, so its increment is compared just for the top
    // macroblock.
    if (!s.mbaff || s.curr % 2 == 0) {
      EXPECT_EQ(ce->ctxIncMbField, e.inc[4]) << where.str();
    }
    EXPECT_EQ(ce->ctxIncTransform8x8, e.inc[5]) << where.str();
  }
}

TEST(PrepareMacroblockGrids, FrameMacroblocksMatchTheStandardNeighbours) {
  std::mt19937 rng(816);
  for (int cf = 1; cf <= 2; ++cf)
    for (int avail = 0; avail < 4; ++avail)
      for (int round = 0; round < 20; ++round) {
        Scene s = {};
        s.curr = 4;
        s.aboveAvailable = avail & 1;
        s.leftAvailable = avail & 2;
        RunScene(s, cf, rng);
        // A failed ASSERT returns from RunScene alone, so the loop has to stop itself.
        if (::testing::Test::HasFatalFailure()) return;
      }
}

TEST(PrepareMacroblockGrids, MbaffMacroblocksMatchTheStandardNeighbours) {
  std::mt19937 rng(612);
  for (int cf = 1; cf <= 2; ++cf)
    for (int bottom = 0; bottom <= 1; ++bottom)
      for (int shape = 0; shape < 8; ++shape)
        for (int avail = 0; avail < 4; ++avail)
          for (int round = 0; round < 6; ++round) {
            Scene s = {};
            s.mbaff = true;
            // Addresses 8 and 9 form the middle pair of the second row, which has both a left pair
            // and an above pair. The three shape bits cover the eight frame and field
            // combinations.
            s.curr = 8 + bottom;
            s.currField = shape & 1;
            s.leftPairField = shape & 2;
            s.abovePairField = shape & 4;
            s.aboveAvailable = avail & 1;
            s.leftAvailable = avail & 2;
            RunScene(s, cf, rng);
            if (::testing::Test::HasFatalFailure()) return;
          }
}

TEST(PrepareMacroblockGrids, EdgeCases) {
  // The transcription itself: a bottom frame macroblock beside a field pair reads
  // rows 2, 2, 3, 3 of the left pair's top macroblock.
  Scene s = {};
  s.mbaff = true;
  s.curr = 9;
  s.leftPairField = true;
  s.leftAvailable = true;
  for (int r = 0; r < 4; ++r) {
    EXPECT_EQ(LeftLocation(s, 4 * r, 16).mbAddr, 6);
    // Rows 0, 4, 8 and 12 map to (yN + 16) >> 1 = 8, 10, 12 and 14, which are 4x4 rows 2, 2, 3 and
    // 3.
    EXPECT_EQ(LeftLocation(s, 4 * r, 16).yW / 4, r < 2 ? 2 : 3);
  }

  // Top-left macroblock of a slice: every neighbour cell unavailable.
  for (int cf = 1; cf <= 2; ++cf) {
    PictureFixture pic(false, cf);
    FrameEncoder* fe = pic.fe();
    fe->currentMb = MbInfo();
    fe->sliceQp = 20;
    std::memset(pic.cabac(), 0xEE, sizeof(CabacEncoder));
    pic.Position(0);
    PrepareMacroblock(fe, 0, 0, 1);
    if (cf == 2) {
      // The above and left cells in turn for luma, then for the two chroma components; the
      // macroblock's own cells are left out.
      const int neighbourCells[] = {0, 1, 2, 3, 7, 15, 23, 31, 40, 41, 44, 45, 47, 55, 63, 71, 51, 59, 67, 75};
      for (int cell : neighbourCells) EXPECT_EQ(fe->neighbourCoeffContext[cell], 0xFF) << cell;
    } else {
      const int neighbourCells[] = {0, 1, 7, 15, 11, 13, 18, 20, 24, 25, 28, 29, 31, 39, 35, 43};
      for (int cell : neighbourCells) EXPECT_EQ(fe->neighbourCoeffContext[cell], 1) << cell;
      const CabacEncoder* ce = pic.cabac();
      EXPECT_EQ(ce->ctxIncMbType + ce->ctxIncCbpChroma0 + ce->ctxIncCbpChroma1 + ce->ctxIncChromaPredMode +
                    ce->ctxIncMbField + ce->ctxIncTransform8x8,
                0u);
    }
    EXPECT_EQ(fe->lumaModeGrid[0][1], -1);
    EXPECT_EQ(fe->lumaModeGrid[0][2], -1);
    EXPECT_EQ(fe->lumaModeGrid[1][0], -1);
    EXPECT_EQ(fe->lumaModeGrid[2][0], -1);
    // With no neighbours, DC prediction has no samples to average, so the index is the separate
    // no-neighbour case.
    EXPECT_EQ(fe->chromaPredIndex, CHROMA_PRED_DC_MID);
  }

  // CAVLC modes have no CABAC coder: the fixture's cabacEncoder is null there,
  // so every 4:2:2 run above would fault on a write to it.
}

}  // namespace
}  // namespace sorvel
