// The 10-bit luma and chroma predictors against a test-side transcription of
// H.264 8.3.2.2 (Intra_8x8) and 8.3.4 (intra chroma), on random neighbours,
// for every neighbour availability and every kernel set the machine runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "coding/predict10b.h"
#include "kernel_sets.h"
#include "state/frame_encoder.h"
#include "state/kernel_table.h"

namespace sorvel {
namespace {

using sorvel_test::KernelSetName;
using sorvel_test::RunnableKernelSets;

// ---------------------------------------------------------------------------
// Intra_8x8, H.264 8.3.2.2. p[x, -1] x = -1..15 and p[-1, y] y = 0..7.

struct Intra8x8Neighbours {
  // Entries 0..7 lie above the block and 8..15 above and to the right of it. The second half
  // counts only when hasTopRight is set; the filter replaces it otherwise.
  int top[16];   // p[x, -1]
  int left[8];   // p[-1, y]
  int corner;    // p[-1, -1]
  bool hasTop, hasLeft, hasCorner, hasTopRight;
};

// 8.3.2.2.1: filtered samples pf[x, -1] (x = -1..15) and pf[-1, y] (y = 0..7).
struct Filtered8x8 {
  int top[16];
  int left[8];
  int corner;
};

// The neighbours come by value because the top-right substitution below rewrites n.top, while the
// caller keeps its raw samples. Parts that are not available stay 0 in the result, so a caller
// must pick modes that ModeAllowed accepts.
Filtered8x8 FilterPerStandard(Intra8x8Neighbours n) {
  // The substitution has to come before the filtering: f.top[7] already reads n.top[8], so stale
  // samples there would leak into the block's own columns.
  if (!n.hasTopRight && n.hasTop)
    for (int x = 8; x < 16; ++x) n.top[x] = n.top[7];
  Filtered8x8 f = {};
  if (n.hasTop) {
    // Without a corner, the sample itself takes over the missing weight, so the weights still add
    // up to 4. With top 100, 200 and no corner this gives (300 + 200 + 2) >> 2 = 125.
    f.top[0] = n.hasCorner ? (n.corner + 2 * n.top[0] + n.top[1] + 2) >> 2
                           : (3 * n.top[0] + n.top[1] + 2) >> 2;
    for (int x = 1; x < 15; ++x) f.top[x] = (n.top[x - 1] + 2 * n.top[x] + n.top[x + 1] + 2) >> 2;
    // Position 15 has no right neighbour, so its own weight rises to 3; the loop above stops at 14
    // for that reason.
    f.top[15] = (n.top[14] + 3 * n.top[15] + 2) >> 2;
  }
  if (n.hasCorner) {
    // The corner is smoothed with whichever sides exist. With one side missing its own weight
    // becomes 3, and with both missing it passes through unfiltered.
    if (!n.hasTop || !n.hasLeft) {
      if (n.hasTop)
        f.corner = (3 * n.corner + n.top[0] + 2) >> 2;
      else if (n.hasLeft)
        f.corner = (3 * n.corner + n.left[0] + 2) >> 2;
      else
        f.corner = n.corner;
    } else {
      f.corner = (n.top[0] + 2 * n.corner + n.left[0] + 2) >> 2;
    }
  }
  if (n.hasLeft) {
    f.left[0] = n.hasCorner ? (n.corner + 2 * n.left[0] + n.left[1] + 2) >> 2
                            : (3 * n.left[0] + n.left[1] + 2) >> 2;
    for (int y = 1; y < 7; ++y) f.left[y] = (n.left[y - 1] + 2 * n.left[y] + n.left[y + 1] + 2) >> 2;
    // The left column ends at y = 7, with nothing below to filter with, so the last sample counts
    // three times.
    f.left[7] = (n.left[6] + 3 * n.left[7] + 2) >> 2;
  }
  return f;
}

// The standard's p'[x, y] with x = -1 or y = -1.
int Pf(const Filtered8x8& f, int x, int y) {
  // The corner must be tested first, since it satisfies both x == -1 and y == -1. After that, y ==
  // -1 means the top row and anything else is taken as the left column, whatever x is.
  if (x == -1 && y == -1) return f.corner;
  if (y == -1) return f.top[x];
  return f.left[y];
}

// Tells whether the neighbours a mode reads exist. Modes 3 and 7 also read above and to the right,
// but need only hasTop because FilterPerStandard fills those samples in from top[7].
bool ModeAllowed(int mode, const Intra8x8Neighbours& n) {
  switch (mode) {
    case 0: case 3: case 7: return n.hasTop;
    case 1: case 8: return n.hasLeft;
    case 2: return true;
    default: return n.hasTop && n.hasLeft && n.hasCorner;  // 4, 5, 6
  }
}

// 8.3.2.2.2 to 8.3.2.2.10.
int PredictPerStandard(const Filtered8x8& f, const Intra8x8Neighbours& n, int mode, int x, int y) {
  auto P = [&](int px, int py) { return Pf(f, px, py); };
  switch (mode) {
    case 0: return P(x, -1);
    case 1: return P(-1, y);
    case 2: {
      int s = 0;
      if (n.hasTop && n.hasLeft) {
        // Sixteen samples are summed, so 8 rounds and the shift is 4; the one-sided cases below
        // sum eight, hence 4 and 3.
        for (int i = 0; i < 8; ++i) s += P(i, -1) + P(-1, i);
        return (s + 8) >> 4;
      }
      if (n.hasLeft) {
        for (int i = 0; i < 8; ++i) s += P(-1, i);
        return (s + 4) >> 3;
      }
      if (n.hasTop) {
        for (int i = 0; i < 8; ++i) s += P(i, -1);
        return (s + 4) >> 3;
      }
      // With neither side the prediction is the middle of the 10-bit range, 512.
      return 1 << 9;
    }
    case 3:
      // The general formula would read P(16, -1) here, one past the end of top, so the last sample
      // is repeated instead.
      if (x == 7 && y == 7) return (P(14, -1) + 3 * P(15, -1) + 2) >> 2;
      return (P(x + y, -1) + 2 * P(x + y + 1, -1) + P(x + y + 2, -1) + 2) >> 2;
    case 4:
      // The diagonal through the corner splits the block. Just right of it, at x = 1, y = 0, the
      // first index is -1, so Pf returns the corner and the filter runs across it without a
      // special case.
      if (x > y) return (P(x - y - 2, -1) + 2 * P(x - y - 1, -1) + P(x - y, -1) + 2) >> 2;
      if (x < y) return (P(-1, y - x - 2) + 2 * P(-1, y - x - 1) + P(-1, y - x) + 2) >> 2;
      return (P(0, -1) + 2 * P(-1, -1) + P(-1, 0) + 2) >> 2;
    case 5: {
      // z runs from -7 to 14 and selects the filter: even values average two top samples, odd ones
      // weight three, -1 is centred on the corner, and lower ones go down the left column. For x =
      // 0, y = 7, z is -7 and the samples are left[6], left[5] and left[4].
      const int z = 2 * x - y;
      if (z >= 0 && z % 2 == 0) return (P(x - (y >> 1) - 1, -1) + P(x - (y >> 1), -1) + 1) >> 1;
      if (z >= 0)
        return (P(x - (y >> 1) - 2, -1) + 2 * P(x - (y >> 1) - 1, -1) + P(x - (y >> 1), -1) + 2) >> 2;
      if (z == -1) return (P(-1, 0) + 2 * P(-1, -1) + P(0, -1) + 2) >> 2;
      return (P(-1, y - 2 * x - 1) + 2 * P(-1, y - 2 * x - 2) + P(-1, y - 2 * x - 3) + 2) >> 2;
    }
    case 6: {
      // Mode 5 with x and y, and so top and left, exchanged. For z below -1 the samples come from
      // the top row.
      const int z = 2 * y - x;
      if (z >= 0 && z % 2 == 0) return (P(-1, y - (x >> 1) - 1) + P(-1, y - (x >> 1)) + 1) >> 1;
      if (z >= 0)
        return (P(-1, y - (x >> 1) - 2) + 2 * P(-1, y - (x >> 1) - 1) + P(-1, y - (x >> 1)) + 2) >> 2;
      if (z == -1) return (P(-1, 0) + 2 * P(-1, -1) + P(0, -1) + 2) >> 2;
      return (P(x - 2 * y - 1, -1) + 2 * P(x - 2 * y - 2, -1) + P(x - 2 * y - 3, -1) + 2) >> 2;
    }
    case 7:
      // Even rows average two samples and odd rows weight three, moving one sample to the right
      // every two rows. The furthest read is at x = 7, y = 7: 7 + 3 + 2 = 12, which is inside the
      // top-right half.
      if (y % 2 == 0) return (P(x + (y >> 1), -1) + P(x + (y >> 1) + 1, -1) + 1) >> 1;
      return (P(x + (y >> 1), -1) + 2 * P(x + (y >> 1) + 1, -1) + P(x + (y >> 1) + 2, -1) + 2) >> 2;
    case 8: {
      // The left column runs out at y = 7. Up to z = 12 the highest index read is exactly 7 (x =
      // 0, y = 6 reads left[6] and left[7]), z = 13 repeats the last sample in its filter, and
      // beyond that the prediction is left[7] itself.
      const int z = x + 2 * y;
      if (z < 13 && z % 2 == 0) return (P(-1, y + (x >> 1)) + P(-1, y + (x >> 1) + 1) + 1) >> 1;
      if (z < 13)
        return (P(-1, y + (x >> 1)) + 2 * P(-1, y + (x >> 1) + 1) + P(-1, y + (x >> 1) + 2) + 2) >> 2;
      if (z == 13) return (P(-1, 6) + 3 * P(-1, 7) + 2) >> 2;
      return P(-1, 7);
    }
  }
  // An unknown mode gives -1, which no uint16_t sample can equal, so the comparison in CheckBlock
  // fails.
  return -1;
}

// Predictions are made in place in the encoder's lumaRecon, so a block's neighbours are simply the
// samples around it there. Tests choose the kernels by filling fe_->kernelTable before they
// predict.
class LumaPredict10bTest : public ::testing::Test {
 protected:
  void SetUp() override { fe_.reset(new FrameEncoder()); }

  // Bit 0 of b selects the column and bit 1 the row, so block 3 starts 8 rows down and 8 samples
  // to the right.
  uint16_t* BlockOrigin(int b) { return LumaReconOrigin(fe_.get()) + 8 * (b >> 1) * LUMA_RECON_STRIDE + 8 * (b & 1); }

  // Reads the block's raw neighbours out of lumaRecon as the standard names them.
  Intra8x8Neighbours ReadNeighbours(int b, uint32_t flags) {
    const uint16_t* o = BlockOrigin(b);
    Intra8x8Neighbours n = {};
    for (int x = 0; x < 16; ++x) n.top[x] = o[-LUMA_RECON_STRIDE + x];
    for (int y = 0; y < 8; ++y) n.left[y] = o[y * LUMA_RECON_STRIDE - 1];
    n.corner = o[-LUMA_RECON_STRIDE - 1];
    // The flag bits are 1 top, 2 left, 4 corner and 8 top-right. The samples above are read
    // whatever the flags say; only these booleans decide whether the reference uses them.
    n.hasTop = flags & 1;
    n.hasLeft = flags & 2;
    n.hasCorner = flags & 4;
    n.hasTopRight = flags & 8;
    return n;
  }

  // Predicts block b with mode and checks every sample against the standard
  // and every sample outside the block against the area before the call.
  void CheckBlock(int b, uint32_t flags, int mode, const char* what) {
    // The mode must be one that ModeAllowed accepts for these flags. Neighbours and the copy of
    // the area are taken before the call, so a stray write cannot change what is expected.
    const Intra8x8Neighbours n = ReadNeighbours(b, flags);
    const Filtered8x8 f = FilterPerStandard(n);
    std::vector<uint16_t> before(fe_->lumaRecon, fe_->lumaRecon + 17 * LUMA_RECON_STRIDE);
    // The predictor gets no flags as an argument, so they have to be in currentMb before the call.
    fe_->currentMb.lumaNeighbourFlags[b] = static_cast<uint8_t>(flags);
    PredictLumaBlock8x8(fe_.get(), BlockOrigin(b), b, mode);
    const uint16_t* o = BlockOrigin(b);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x)
        ASSERT_EQ(o[y * LUMA_RECON_STRIDE + x], PredictPerStandard(f, n, mode, x, y))
            << what << " block " << b << " flags " << flags << " mode " << mode << " at x " << x
            << " y " << y;
    const size_t first = o - fe_->lumaRecon;
    for (size_t i = 0; i < before.size(); ++i) {
      // For entries ahead of the block this unsigned subtraction wraps round, which is why inBlock
      // tests i >= first before it uses rel. The sample left of a row has a remainder of
      // LUMA_RECON_STRIDE - 1 and so counts as outside.
      const size_t rel = i - first;
      const bool inBlock = i >= first && rel / LUMA_RECON_STRIDE < 8 && rel % LUMA_RECON_STRIDE < 8;
      if (!inBlock) {
        ASSERT_EQ(fe_->lumaRecon[i], before[i]) << what << " stray write at entry " << i;
      }
    }
  }

  std::unique_ptr<FrameEncoder> fe_;
};

// For each block, 62 of the 144 pairs of flags and mode pass ModeAllowed: 16 for mode 2, 8 each
// for modes 0, 1, 3, 7 and 8, and 2 each for modes 4, 5 and 6. The generator runs on across kernel
// sets, so each set sees other samples.
TEST_F(LumaPredict10bTest, EveryModeAndAvailabilityMatchesTheStandardOnRandomNeighbours) {
  std::mt19937 rng(20120405);
  std::uniform_int_distribution<int> sample(0, 1023), extreme(0, 1);
  for (KernelSet set : RunnableKernelSets()) {
    FillPrediction10bKernels(&fe_->kernelTable, set, 1);
    for (int round = 0; round < 12; ++round) {
      const bool extremes = round % 3 == 2;  // 0/1023 neighbours stress the filter sums
      for (int b = 0; b < 4; ++b)
        for (uint32_t flags = 0; flags < 16; ++flags)
          for (int mode = 0; mode <= 8; ++mode) {
            // Top-right is left out because ModeAllowed does not look at it; CheckBlock still
            // receives it through flags.
            Intra8x8Neighbours avail = {};
            avail.hasTop = flags & 1;
            avail.hasLeft = flags & 2;
            avail.hasCorner = flags & 4;
            if (!ModeAllowed(mode, avail)) continue;
            // The whole area is refilled for each case because the previous prediction has
            // overwritten its block, which may be a neighbour of the next one.
            for (uint16_t& v : fe_->lumaRecon) v = static_cast<uint16_t>(extremes ? 1023 * extreme(rng) : sample(rng));
            CheckBlock(b, flags, mode, KernelSetName(set));
          }
    }
  }
}

TEST_F(LumaPredict10bTest, EdgeCases) {
  for (KernelSet set : RunnableKernelSets()) {
    FillPrediction10bKernels(&fe_->kernelTable, set, 1);
    // Seeded inside the loop, so each kernel set starts from the same samples.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> sample(0, 1023);
    for (uint16_t& v : fe_->lumaRecon) v = static_cast<uint16_t>(sample(rng));
    uint16_t* o = BlockOrigin(1);
    uint16_t* above = o - LUMA_RECON_STRIDE;

    // Top without top-right: Diagonal_Down_Left and Vertical_Left see p[8..15, -1] = p[7, -1],
    // whatever the row above holds from column 8 on.
    for (int mode : {3, 7}) {
      std::vector<uint16_t> withStale(64), withCopies(64);
      // 0x7 is top, left and corner without top-right, so the random samples in above[8..15] must
      // have no effect. The second run sets the bit and puts the copies there by hand.
      fe_->currentMb.lumaNeighbourFlags[1] = 0x7;
      PredictLumaBlock8x8(fe_.get(), o, 1, mode);
      for (int i = 0; i < 64; ++i) withStale[i] = o[(i / 8) * LUMA_RECON_STRIDE + i % 8];
      uint16_t saved[8];
      std::memcpy(saved, above + 8, sizeof saved);
      for (int x = 8; x < 16; ++x) above[x] = above[7];
      fe_->currentMb.lumaNeighbourFlags[1] = 0xF;
      PredictLumaBlock8x8(fe_.get(), o, 1, mode);
      for (int i = 0; i < 64; ++i) withCopies[i] = o[(i / 8) * LUMA_RECON_STRIDE + i % 8];
      // Puts the random samples back, so that the next mode again has stale values to ignore
      // rather than the copies.
      std::memcpy(above + 8, saved, sizeof saved);
      EXPECT_EQ(withStale, withCopies) << KernelSetName(set) << " mode " << mode;
    }

    // No corner: p'[0, -1] = (3 p[0, -1] + p[1, -1] + 2) >> 2 and p'[-1, 0] likewise.
    {
      uint16_t ref[33];
      // In ref, index 16 holds the filtered p[0, -1] and index 14 the filtered p[-1, 0]. Flags 0x3
      // mean top and left without the corner.
      FilterLumaReference10b(o, 0x3, ref);
      EXPECT_EQ(ref[16], (3 * above[0] + above[1] + 2) >> 2);
      EXPECT_EQ(ref[14], (3 * o[-1] + o[LUMA_RECON_STRIDE - 1] + 2) >> 2);
      fe_->currentMb.lumaNeighbourFlags[1] = 0x3;
      // Modes 0 and 1 copy the filtered top and left samples unchanged, so o[0] shows the result
      // of the edge filter directly. Both expectations read only samples outside the block, which
      // the predictions leave alone.
      PredictLumaBlock8x8(fe_.get(), o, 1, 0);
      EXPECT_EQ(o[0], (3 * above[0] + above[1] + 2) >> 2) << KernelSetName(set);
      PredictLumaBlock8x8(fe_.get(), o, 1, 1);
      EXPECT_EQ(o[0], (3 * o[-1] + o[LUMA_RECON_STRIDE - 1] + 2) >> 2) << KernelSetName(set);
    }

    // Mode 2 without top and left is 512; with only the left column, the left mean.
    fe_->currentMb.lumaNeighbourFlags[1] = 0;
    PredictLumaBlock8x8(fe_.get(), o, 1, 2);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) ASSERT_EQ(o[y * LUMA_RECON_STRIDE + x], 512) << KernelSetName(set);
    // Mode 2 resolves to a different table index depending on which sides exist, and the top-right
    // bit alone does not count as a side. Mode 6 has an index of its own.
    EXPECT_EQ(ResolveLuma8x8PredIndex(2, 0x2), LUMA_PRED_DC_LEFT);
    EXPECT_EQ(ResolveLuma8x8PredIndex(2, 0x1 | 0x8), LUMA_PRED_DC_TOP);
    EXPECT_EQ(ResolveLuma8x8PredIndex(2, 0xF), LUMA_PRED_DC);
    EXPECT_EQ(ResolveLuma8x8PredIndex(6, 0xF), LUMA_PRED_HORIZONTAL_DOWN);

    // A flat neighbourhood predicts its value in every mode.
    for (int v : {0, 1, 512, 1022, 1023}) {
      // Each filter's weights add up to a power of two and the rounding term is half of it, so a
      // flat value survives: (4 * 1023 + 2) >> 2 = 1023.
      for (uint16_t& s : fe_->lumaRecon) s = static_cast<uint16_t>(v);
      for (int mode = 0; mode <= 8; ++mode) {
        fe_->currentMb.lumaNeighbourFlags[3] = 0x7;
        PredictLumaBlock8x8(fe_.get(), BlockOrigin(3), 3, mode);
        const uint16_t* p = BlockOrigin(3);
        for (int y = 0; y < 8; ++y)
          for (int x = 0; x < 8; ++x)
            ASSERT_EQ(p[y * LUMA_RECON_STRIDE + x], v) << KernelSetName(set) << " mode " << mode;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Intra chroma, H.264 8.3.4, for chroma arrays of width 8 and height H.

struct ChromaNb {
  // left has room for the 16 rows of 4:2:2; with 4:2:0 the reference reads only the first 8.
  int top[8];    // p[x, -1]
  int left[16];  // p[-1, y]
  int corner;    // p[-1, -1]
  int P(int x, int y) const { return x == -1 && y == -1 ? corner : y == -1 ? top[x] : left[y]; }
};

// The index is that of the kernel table, not the standard's mode number: 0, 4 and 5 are DC from
// both sides, top only and left only, 1 is horizontal, 2 vertical, 3 Plane and 6 the constant 512.
int ChromaPredictPerStandard(const ChromaNb& n, int index, int H, int x, int y) {
  const bool top = index == 0 || index == 4, left = index == 0 || index == 5;
  switch (index) {
    case 1: return n.P(-1, y);
    case 2: return n.P(x, -1);
    case 3: {
      // The width is 8 for both formats, so only the vertical sum depends on H. It has 4 terms for
      // 8 rows and 8 terms for 16.
      const int xCF = 0, yCF = H == 16 ? 4 : 0;
      int64_t h = 0, v = 0;
      // The last term, i = 3, reads P(-1, -1), the corner: 4 * (top[7] - corner). The vertical sum
      // ends at the corner in the same way.
      for (int i = 0; i <= 3 + xCF; ++i) h += (i + 1) * (n.P(4 + xCF + i, -1) - n.P(2 + xCF - i, -1));
      for (int i = 0; i <= 3 + yCF; ++i) v += (i + 1) * (n.P(-1, 4 + yCF + i) - n.P(-1, 2 + yCF - i));
      const int64_t a = 16 * (n.P(-1, H - 1) + n.P(7, -1));
      const int64_t b = ((34 - 29 * 0) * h + 32) >> 6;
      // The factor is 34 for 8 rows and 5 for 16, which makes up for the longer sum of the taller
      // block.
      const int64_t c = ((34 - 29 * (H == 16)) * v + 32) >> 6;
      // With flat neighbours of value v, b and c are 0 and a is 32 * v, so the result is (32 * v +
      // 16) >> 5 = v.
      const int64_t p = (a + b * (x - 3 - xCF) + c * (y - 3 - yCF) + 16) >> 5;
      return static_cast<int>(std::min<int64_t>(std::max<int64_t>(p, 0), 1023));
    }
    case 6: return 512;
  }
  // DC (8.3.4.1 to 8.3.4.3) for the 4x4 block that holds (x, y).
  const int xO = x & ~3, yO = y & ~3;
  int sT = 0, sL = 0;
  for (int i = 0; i < 4; ++i) {
    sT += n.P(xO + i, -1);
    sL += n.P(-1, yO + i);
  }
  // The top-left block, and blocks away from both edges, average the two sides when both may be
  // used.
  if ((xO == 0 && yO == 0) || (xO > 0 && yO > 0)) {
    if (top && left) return (sT + sL + 4) >> 3;
    if (left) return (sL + 2) >> 2;
    if (top) return (sT + 2) >> 2;
    return 512;
  }
  // The top-right block touches the top row but not the left column, so it uses the top alone even
  // when both are available. Blocks further down the left edge do the reverse.
  if (xO > 0 && yO == 0) {
    if (top) return (sT + 2) >> 2;
    if (left) return (sL + 2) >> 2;
    return 512;
  }
  if (left) return (sL + 2) >> 2;
  if (top) return (sT + 2) >> 2;
  return 512;
}

// The parameter is the chroma format: 1 for 4:2:0 with 8 rows and 2 for 4:2:2 with 16.
class ChromaPredict10bTest : public ::testing::TestWithParam<int> {
 protected:
  int ChromaFormat() const { return GetParam(); }
  int Rows() const { return 8 * ChromaFormat(); }

  static void Load(ChromaNeighbours<uint16_t>& dst, const ChromaNb& n) {
    // The kernels take one pointer per component: the corner sits at -1, the top row at 0..7 and
    // the left column from 8 on.
    uint16_t* o = ChromaNeighbourOrigin(dst);
    o[-1] = static_cast<uint16_t>(n.corner);
    for (int i = 0; i < 8; ++i) o[i] = static_cast<uint16_t>(n.top[i]);
    for (int i = 0; i < 16; ++i) o[8 + i] = static_cast<uint16_t>(n.left[i]);
  }

  // Runs index through the table of set and checks both components and the guard after them.
  void Check(KernelSet set, int index, const ChromaNb& cb, const ChromaNb& cr) {
    KernelTable t = {};
    FillPrediction10bKernels(&t, set, ChromaFormat());
    ChromaNeighbours<uint16_t> nb[2];
    Load(nb[0], cb);
    Load(nb[1], cr);
    // 32 * 8 entries hold two components of 16 rows, and 64 more serve as a guard. With 4:2:0 only
    // 128 entries are predicted, so the guard then starts at 128.
    alignas(16) uint16_t out[32 * 8 + 64];
    // 0xBEEF is above 1023, so it cannot pass for a sample: an entry the kernel fails to write
    // shows up just like a write past the end.
    std::fill(std::begin(out), std::end(out), 0xBEEF);
    t.predictChroma10b[index](out, ChromaNeighbourOrigin(nb[0]), ChromaNeighbourOrigin(nb[1]));
    const int H = Rows();
    for (int c = 0; c < 2; ++c)
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < 8; ++x)
          ASSERT_EQ(out[(c * H + y) * 8 + x], ChromaPredictPerStandard(c ? cr : cb, index, H, x, y))
              << KernelSetName(set) << " 4:2:" << (ChromaFormat() == 2 ? 2 : 0) << " index " << index
              << " component " << c << " x " << x << " y " << y;
    for (size_t i = 2 * H * 8; i < sizeof out / sizeof out[0]; ++i)
      ASSERT_EQ(out[i], 0xBEEF) << KernelSetName(set) << " index " << index << " wrote past the prediction";
  }
};

TEST_P(ChromaPredict10bTest, EveryIndexMatchesTheStandardOnRandomNeighbours) {
  std::mt19937 rng(1080 + GetParam());
  std::uniform_int_distribution<int> sample(0, 1023), bit(0, 1);
  for (KernelSet set : RunnableKernelSets())
    for (int round = 0; round < 200; ++round) {
      // Every third round uses only 0 and 1023: the Plane sums then exceed 16 bits.
      const bool extremes = round % 3 == 0;
      ChromaNb n[2];
      for (ChromaNb& c : n) {
        c.corner = extremes ? 1023 * bit(rng) : sample(rng);
        for (int& v : c.top) v = extremes ? 1023 * bit(rng) : sample(rng);
        for (int& v : c.left) v = extremes ? 1023 * bit(rng) : sample(rng);
      }
      for (int index = 0; index < CHROMA_PRED_COUNT; ++index) Check(set, index, n[0], n[1]);
    }
}

TEST_P(ChromaPredict10bTest, EdgeCases) {
  const int H = Rows();
  for (KernelSet set : RunnableKernelSets()) {
    // Strongest gradients either way: Plane clips at 1023 rising and at 0 falling.
    int lowest = 1023, highest = 0;
    for (int dir : {1, -1}) {
      ChromaNb n = {};
      n.corner = dir > 0 ? 0 : 1023;
      // Rising means 0 in the first half and 1023 in the second, falling the reverse. With the
      // corner at the low end each difference is 1023, so the horizontal sum is (1 + 2 + 3 + 4) *
      // 1023 = 10230, its largest value.
      for (int i = 0; i < 8; ++i) n.top[i] = (dir > 0) == (i >= 4) ? 1023 : 0;
      for (int i = 0; i < H; ++i) n.left[i] = (dir > 0) == (i >= H / 2) ? 1023 : 0;
      Check(set, CHROMA_PRED_PLANE, n, n);
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < 8; ++x) {
          // Taken from the reference, these show that the inputs really reach both clipping
          // limits; Check has already compared the kernels with it.
          lowest = std::min(lowest, ChromaPredictPerStandard(n, CHROMA_PRED_PLANE, H, x, y));
          highest = std::max(highest, ChromaPredictPerStandard(n, CHROMA_PRED_PLANE, H, x, y));
        }
    }
    EXPECT_EQ(lowest, 0);
    EXPECT_EQ(highest, 1023);

    // A flat neighbourhood predicts its value with every index but DcMid, which gives 512.
    for (int v : {0, 300, 1023}) {
      ChromaNb n = {};
      n.corner = v;
      std::fill(std::begin(n.top), std::end(n.top), v);
      std::fill(std::begin(n.left), std::end(n.left), v);
      for (int index = 0; index < CHROMA_PRED_COUNT; ++index) {
        KernelTable t = {};
        FillPrediction10bKernels(&t, set, ChromaFormat());
        ChromaNeighbours<uint16_t> nb;
        Load(nb, n);
        alignas(16) uint16_t out[32 * 8];
        t.predictChroma10b[index](out, ChromaNeighbourOrigin(nb), ChromaNeighbourOrigin(nb));
        for (int i = 0; i < 2 * H * 8; ++i)
          ASSERT_EQ(out[i], index == CHROMA_PRED_DC_MID ? 512 : v) << KernelSetName(set) << " index " << index;
      }
    }
  }

  // 4:2:2 Dc: rows 4..15 take their left blocks from the left column alone and
  // their right blocks from the mean of sT1 and their own left sums.
  if (ChromaFormat() == 2) {
    // The top sums are 400 and 800, and the left column holds 10, 50, 90 and 130 in groups of four
    // rows. The expected values are worked out by hand, apart from ChromaPredictPerStandard.
    ChromaNb n = {};
    for (int i = 0; i < 8; ++i) n.top[i] = i < 4 ? 100 : 200;
    for (int i = 0; i < 16; ++i) n.left[i] = 40 * (i / 4) + 10;
    KernelTable t = {};
    FillPrediction10bKernels(&t, KERNELS_PORTABLE, 2);
    ChromaNeighbours<uint16_t> nb;
    Load(nb, n);
    alignas(16) uint16_t out[32 * 8];
    t.predictChroma10b[CHROMA_PRED_DC](out, ChromaNeighbourOrigin(nb), ChromaNeighbourOrigin(nb));
    for (int k = 1; k < 4; ++k) {
      EXPECT_EQ(out[(4 * k) * 8 + 0], 40 * k + 10);
      // For k = 1 this is (800 + 200 + 4) >> 3 = 125, while the left block of the same row is 50.
      EXPECT_EQ(out[(4 * k) * 8 + 4], (4 * 200 + 4 * (40 * k + 10) + 4) >> 3);
    }
    EXPECT_EQ(out[0], (400 + 40 + 4) >> 3);
    // The top-right block ignores the left value 10 and keeps the mean of the top samples above
    // it.
    EXPECT_EQ(out[4], 200);
  }
}

INSTANTIATE_TEST_SUITE_P(ChromaFormats, ChromaPredict10bTest, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& i) {
                           return i.param == 1 ? std::string("Chroma420") : std::string("Chroma422");
                         });

}  // namespace
}  // namespace sorvel
