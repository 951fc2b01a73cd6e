// Neighbour derivation against a test-side transcription of H.264 6.4.9
// (frames), 6.4.10 and Table 6-4 (MBAFF frames), over whole small pictures
// with slices that start anywhere and random frame/field pairs.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "analysis/neighbours.h"
#include "state/frame_encoder.h"

namespace sorvel {
namespace {

// Describes one test picture, the single input to both sides of a comparison. DeriveAll loads it
// into a FrameEncoder and runs DeriveNeighbours address by address, while ReferenceNeighbours
// works out the expected result from the same layout through FrameLocation or MbaffLocation.
// ExpectMatchesStandard then compares the two, one macroblock at a time. In MBAFF layouts pair p
// owns addresses 2p and 2p + 1, so slice starts must be even and fieldPairs needs one entry per
// pair.
struct Layout {
  int widthMbs;
  int heightMbs;             // frame macroblock rows (even for MBAFF)
  bool mbaff;
  std::vector<int> sliceStarts;  // first addresses, ascending, starting with 0
  std::vector<int> fieldPairs;   // per pair (MBAFF): 1 field, 0 frame
};

// Takes the last start that is not above addr, which relies on ascending starts. With starts {0,
// 7}, address 6 gives slice 0 and address 7 gives slice 1.
int SliceOf(const Layout& l, int addr) {
  int s = 0;
  for (size_t i = 0; i < l.sliceStarts.size(); ++i)
    if (addr >= l.sliceStarts[i]) s = static_cast<int>(i);
  return s;
}

// ---- Test-side transcription of the standard -------------------------------

struct Location {
  int mbAddr = -1;  // -1: not available
  // Luma row inside macroblock mbAddr, 0 to 15; stays 0 when the location is not available.
  int yM = 0;
};

// Expected result for one macroblock. Mask bits are 1 above, 2 left, 4 above-left and 8
// above-right. leftRow counts in units of four luma rows, 0 to 3, and means something only where
// the matching left entry is not -1.
struct Reference {
  uint8_t mask = 0;
  int above = -1;
  int left[4] = {-1, -1, -1, -1};
  int leftRow[4] = {0, 0, 0, 0};
};

// Knows nothing of columns, so callers must reject addresses that wrap round a row end themselves.
// MBAFF callers pass the top address of a pair, which answers for the whole pair because slices
// there start on even addresses.
bool Available(const Layout& l, int curr, int addr) {
  // 6.4.1: below 0, after the current macroblock or in another slice.
  if (addr < 0 || addr > curr) return false;
  return SliceOf(l, addr) == SliceOf(l, curr);
}

// 6.4.12.1 with 6.4.9.
Location FrameLocation(const Layout& l, int curr, int xN, int yN) {
  const int w = l.widthMbs;
  int addr;
  bool avail;
  if (xN < 0 && yN < 0) {
    addr = curr - w - 1;
    // The column test catches the wrap: with w = 5, address 10 is in column 0, and curr - 1 = 9 is
    // the far end of the row above, which Available may accept.
    avail = Available(l, curr, addr) && curr % w != 0;
  } else if (xN < 0) {
    addr = curr - 1;
    avail = Available(l, curr, addr) && curr % w != 0;
  } else if (xN < 16 && yN < 0) {
    addr = curr - w;
    avail = Available(l, curr, addr);
  } else if (xN < 16) {
    addr = curr;
    avail = true;
  } else {
    addr = curr - w + 1;
    // In the last column this address lands in column 0 of the current row: w = 5, curr = 9 gives
    // 5, already coded and perhaps in the same slice. With w = 1 it is curr itself.
    avail = Available(l, curr, addr) && (curr + 1) % w != 0;
  }
  Location loc;
  if (avail) {
    loc.mbAddr = addr;
    // Wraps a row above the macroblock into the neighbour's last row: -1 becomes 15.
    loc.yM = (yN + 16) % 16;
  }
  return loc;
}

// 6.4.12.2 with 6.4.10 and Table 6-4 (luma, maxW = maxH = 16).
Location MbaffLocation(const Layout& l, int curr, int xN, int yN) {
  const int w = l.widthMbs, maxH = 16;
  const int pair = curr / 2;
  // Top macroblock addresses of the left, above, above-right and above-left pairs. They can be
  // negative or wrap to another row, so each is used only after its avail flag; frameFlag would
  // otherwise index fieldPairs out of range.
  const int addrA = 2 * (pair - 1), addrB = 2 * (pair - w), addrC = 2 * (pair - w + 1), addrD = 2 * (pair - w - 1);
  const bool availA = Available(l, curr, addrA) && pair % w != 0;
  const bool availB = Available(l, curr, addrB);
  const bool availC = Available(l, curr, addrC) && (pair + 1) % w != 0;
  const bool availD = Available(l, curr, addrD) && pair % w != 0;
  auto frameFlag = [&](int addr) { return l.fieldPairs[addr / 2] == 0; };
  const bool currFrame = l.fieldPairs[pair] == 0;
  const bool top = curr % 2 == 0;

  // n stays -1 where no branch finds a neighbour. yM may be left negative here and is wrapped at
  // the end.
  int n = -1, yM = 0;
  if (currFrame) {
    if (top) {
      if (xN < 0 && yN < 0) {
        if (availD) n = addrD + 1, yM = yN;
      } else if (xN < 0) {
        if (availA) {
          if (frameFlag(addrA)) {
            n = addrA, yM = yN;
          } else {
            // A field pair interleaves its rows, so even rows of the current macroblock fall in
            // the top field macroblock and odd ones in the bottom. The rows sampled by
            // ReferenceNeighbours (0, 4, 8, 12) are even, so they stay in addrA at rows 0, 2, 4,
            // 6.
            n = yN % 2 == 0 ? addrA : addrA + 1;
            yM = yN >> 1;
          }
        }
      } else if (xN < 16 && yN < 0) {
        if (availB) n = addrB + 1, yM = yN;
      } else if (xN < 16) {
        n = curr, yM = yN;
      } else {
        if (availC) n = addrC + 1, yM = yN;
      }
    } else {
      if (xN < 0 && yN < 0) {
        // The corner of a bottom frame macroblock lies beside the middle of its own pair, so its
        // availability follows the left pair, not the above-left one. For yN = -1 the row is 15 in
        // a frame pair and (-1 + 16) >> 1 = 7 in a field pair.
        if (availA) {
          n = addrA;
          yM = frameFlag(addrA) ? yN : (yN + maxH) >> 1;
        }
      } else if (xN < 0) {
        if (availA) {
          if (frameFlag(addrA)) {
            n = addrA + 1, yM = yN;
          } else {
            n = yN % 2 == 0 ? addrA : addrA + 1;
            // The bottom macroblock starts at pair row 16, hence the added maxH: rows 0, 4, 8, 12
            // map to field rows 8, 10, 12, 14, which are four-row units 2, 2, 3, 3.
            yM = (yN + maxH) >> 1;
          }
        }
      } else if (xN < 16 && yN < 0) {
        // The top macroblock of the same pair is already coded and shares the slice, so no
        // availability test is needed.
        n = curr - 1, yM = yN;
      } else if (xN < 16) {
        n = curr, yM = yN;
      }  // xN > 15, yN < 0: not available
    }
  } else {
    if (top) {
      if (xN < 0 && yN < 0) {
        if (availD) {
          // Doubling yN keeps to rows of the top field's parity: -1 becomes -2, which wraps to row
          // 14 of the bottom frame macroblock. In a field pair the top field macroblock's own last
          // row, 15, is used.
          if (frameFlag(addrD)) n = addrD + 1, yM = 2 * yN;
          else n = addrD, yM = yN;
        }
      } else if (xN < 0) {
        if (availA) {
          if (frameFlag(addrA)) {
            // Row yN of the top field is pair row 2 * yN. Rows 0 and 4 reach rows 0 and 8 of the
            // top frame macroblock; rows 8 and 12 reach the same rows of the bottom one.
            if (yN < maxH / 2) n = addrA, yM = yN << 1;
            else n = addrA + 1, yM = (yN << 1) - maxH;
          } else {
            n = addrA, yM = yN;
          }
        }
      } else if (xN < 16 && yN < 0) {
        if (availB) {
          if (frameFlag(addrB)) n = addrB + 1, yM = 2 * yN;
          else n = addrB, yM = yN;
        }
      } else if (xN < 16) {
        n = curr, yM = yN;
      } else {
        if (availC) {
          if (frameFlag(addrC)) n = addrC + 1, yM = 2 * yN;
          else n = addrC, yM = yN;
        }
      }
    } else {
      if (xN < 0 && yN < 0) {
        if (availD) n = addrD + 1, yM = yN;
      } else if (xN < 0) {
        if (availA) {
          if (frameFlag(addrA)) {
            // Same mapping as for the top field but one pair row lower: yN = 4 gives row 9 of the
            // top macroblock, and yN = 12 gives 25 - 16 = 9 of the bottom one.
            if (yN < maxH / 2) n = addrA, yM = (yN << 1) + 1;
            else n = addrA + 1, yM = (yN << 1) + 1 - maxH;
          } else {
            n = addrA + 1, yM = yN;
          }
        }
      } else if (xN < 16 && yN < 0) {
        // A bottom field macroblock looks to the pair above, not to the top field macroblock of
        // its own pair, so at the picture top it has no above neighbour.
        if (availB) n = addrB + 1, yM = yN;
      } else if (xN < 16) {
        n = curr, yM = yN;
      } else {
        if (availC) n = addrC + 1, yM = yN;
      }
    }
  }
  Location loc;
  if (n >= 0) {
    loc.mbAddr = n;
    // Adding maxH first keeps the remainder non-negative for the -1 and -2 left by the branches
    // above.
    loc.yM = (yM + maxH) % maxH;
  }
  return loc;
}

// Probes the four locations that touch the macroblock's corners for the mask, then the left edge
// at luma rows 0, 4, 8 and 12. Dividing yM by 4 turns a sample row into a block row, so row 9
// gives 2.
Reference ReferenceNeighbours(const Layout& l, int curr) {
  auto locate = [&](int xN, int yN) { return l.mbaff ? MbaffLocation(l, curr, xN, yN) : FrameLocation(l, curr, xN, yN); };
  Reference r;
  const Location above = locate(0, -1), left = locate(-1, 0), aboveLeft = locate(-1, -1), aboveRight = locate(16, -1);
  r.mask = (above.mbAddr >= 0 ? 1 : 0) | (left.mbAddr >= 0 ? 2 : 0) | (aboveLeft.mbAddr >= 0 ? 4 : 0) |
           (aboveRight.mbAddr >= 0 ? 8 : 0);
  r.above = above.mbAddr;
  for (int row = 0; row < 4; ++row) {
    const Location loc = locate(-1, 4 * row);
    r.left[row] = loc.mbAddr;
    r.leftRow[row] = loc.yM / 4;
  }
  return r;
}

// ---- Driver over the implementation ----------------------------------------

constexpr int16_t kStaleAddr = 0x5A5A;
// Lies outside the valid rows 0 to 3, so a write to an unavailable neighbour's field shows up in
// the comparison.
constexpr uint8_t kStaleRow = 0xA5;

// Keeps the encoder and the records it points to alive together. records must not be resized once
// fe->mbInfo holds its data pointer.
struct Picture {
  std::unique_ptr<FrameEncoder> fe{new FrameEncoder()};
  std::vector<MbInfo> records;
};

// Runs DeriveNeighbours for every macroblock in coding order, storing each
// record as the analysis pass does. Address fields start stale so that the
// fields of unavailable neighbours can be seen untouched.
std::vector<MbInfo> DeriveAll(const Layout& l) {
  Picture p;
  const int count = l.widthMbs * l.heightMbs;
  p.records.assign(count, MbInfo{});
  // Records of an earlier picture: wrong slice ids everywhere.
  for (auto& r : p.records) r.sliceId = 0xEE, r.fieldMb = 1;
  FrameEncoder* fe = p.fe.get();
  fe->mbaff = l.mbaff;
  fe->widthInMbs = l.widthMbs;
  fe->picSizeInMbs = count;
  fe->mbInfo = p.records.data();
  for (int a = 0; a < count; ++a) {
    fe->mbAddr = a;
    // In MBAFF both macroblocks of a pair share a column: with 3 pairs per row, address 9 is pair
    // 4, column 1.
    fe->mbX = l.mbaff ? (a / 2) % l.widthMbs : a % l.widthMbs;
    MbInfo& cur = fe->currentMb;
    cur.sliceId = static_cast<uint8_t>(SliceOf(l, a));
    cur.fieldMb = l.mbaff ? static_cast<uint8_t>(l.fieldPairs[a / 2]) : 0;
    cur.aboveMbAddr = kStaleAddr;
    for (int r = 0; r < 4; ++r) cur.leftMbAddr[r] = kStaleAddr, cur.leftNeighbourRows[r] = kStaleRow;
    // High bits are set beforehand so that a mask merely OR-ed into the old value fails the exact
    // comparison.
    cur.neighbourMask = 0xF0;
    DeriveNeighbours(fe);
    // Stored before the next address runs, so later macroblocks find this one's slice id and field
    // flag, while addresses still to come keep the stale id 0xEE.
    p.records[a] = cur;
  }
  return p.records;
}

// Checks the mask first, since it decides how the other fields are read: available neighbours must
// match the reference, unavailable ones must still hold the stale values. A failed ASSERT leaves
// this helper but not the calling test, so MBAFF callers test HasFatalFailure.
void ExpectMatchesStandard(const Layout& l, const std::vector<MbInfo>& got, int a, const std::string& what) {
  const Reference ref = ReferenceNeighbours(l, a);
  const MbInfo& m = got[a];
  SCOPED_TRACE(what + " mbAddr " + std::to_string(a));
  ASSERT_EQ(m.neighbourMask, ref.mask);
  if (ref.mask & 1) {
    EXPECT_EQ(m.aboveMbAddr, ref.above);
  } else {
    EXPECT_EQ(m.aboveMbAddr, kStaleAddr);
  }
  for (int r = 0; r < 4; ++r) {
    if (ref.mask & 2) {
      EXPECT_EQ(m.leftMbAddr[r], ref.left[r]) << "row " << r;
      EXPECT_EQ(m.leftNeighbourRows[r], ref.leftRow[r]) << "row " << r;
    } else {
      EXPECT_EQ(m.leftMbAddr[r], kStaleAddr);
      EXPECT_EQ(m.leftNeighbourRows[r], kStaleRow);
    }
  }
}

// Builds the failure label. In the pair list 'F' is a field pair and 'f' a frame pair, so {1, 0}
// prints as "Ff".
std::string Describe(const Layout& l) {
  std::string s = (l.mbaff ? "MBAFF " : "frame ") + std::to_string(l.widthMbs) + "x" + std::to_string(l.heightMbs) + " slices";
  for (int st : l.sliceStarts) s += " " + std::to_string(st);
  if (l.mbaff) {
    s += " pairs ";
    for (int f : l.fieldPairs) s += f ? 'F' : 'f';
  }
  return s;
}

TEST(DeriveNeighboursTest, FramePicturesMatchStandard) {
  const std::vector<Layout> layouts = {
      {5, 4, false, {0}, {}},
      {5, 4, false, {0, 7}, {}},          // second slice starts mid-row
      {5, 4, false, {0, 4, 5, 13}, {}},   // a slice at a row end, one of one macroblock
      {1, 4, false, {0, 2}, {}},          // one column: no left, no above-right
      {6, 3, false, {0, 6, 12}, {}},      // slices at row starts
  };
  for (const Layout& l : layouts) {
    const auto got = DeriveAll(l);
    for (int a = 0; a < l.widthMbs * l.heightMbs; ++a) ExpectMatchesStandard(l, got, a, Describe(l));
  }
}

TEST(DeriveNeighboursTest, MbaffPicturesMatchStandardForAllPairTypes) {
  // Every frame/field combination of a 3 x 2 pair picture, each with a slice
  // boundary mid-row, plus random larger pictures.
  for (int bits = 0; bits < 64; ++bits) {
    for (const std::vector<int>& starts : {std::vector<int>{0}, std::vector<int>{0, 4}, std::vector<int>{0, 2, 8}}) {
      Layout l{3, 4, true, starts, {}};
      for (int p = 0; p < 6; ++p) l.fieldPairs.push_back((bits >> p) & 1);
      const auto got = DeriveAll(l);
      for (int a = 0; a < l.widthMbs * l.heightMbs; ++a) ExpectMatchesStandard(l, got, a, Describe(l));
      if (HasFatalFailure()) return;
    }
  }
  // The fixed seed yields the same pictures on each run, so a failing trial can be repeated.
  std::mt19937 rng(12345);
  for (int trial = 0; trial < 60; ++trial) {
    Layout l{2 + static_cast<int>(rng() % 5), 2 * (1 + static_cast<int>(rng() % 4)), true, {0}, {}};
    const int pairs = l.widthMbs * l.heightMbs / 2;
    for (int p = 0; p < pairs; ++p) l.fieldPairs.push_back(rng() & 1);
    // Begins at pair 1 because start 0 is already listed. Walking upwards keeps the starts
    // ascending, and 2 * p keeps both macroblocks of a pair in one slice.
    for (int p = 1; p < pairs; ++p)
      if (rng() % 4 == 0) l.sliceStarts.push_back(2 * p);
    const auto got = DeriveAll(l);
    for (int a = 0; a < 2 * pairs; ++a) ExpectMatchesStandard(l, got, a, Describe(l));
    if (HasFatalFailure()) return;
  }
}

// Checks against values written out by hand, independent of the reference functions. For example,
// address 11 with a slice start at 7 and W = 5 has above 6 and above-left 5 in the earlier slice,
// but left 10 and above-right 7 in its own: 2 | 8 = 0xA.
TEST(DeriveNeighboursTest, EdgeCases) {
  struct Case {
    const char* name;
    Layout layout;
    int mbAddr;
    uint8_t mask;
    int above;             // checked when mask bit 0
    int left[4];           // checked when mask bit 1
    int leftRows[4];
  };
  const Case cases[] = {
      // Frame, W = 5, second slice from 7 (column 2 of row 1).
      {"first macroblock of a mid-row slice", {5, 4, false, {0, 7}, {}}, 7, 0x0, 0, {0}, {0}},
      {"next row under the slice start", {5, 4, false, {0, 7}, {}}, 12, 0xB, 7, {11, 11, 11, 11}, {0, 1, 2, 3}},
      {"next row left of the slice start", {5, 4, false, {0, 7}, {}}, 11, 0xA, 0, {10, 10, 10, 10}, {0, 1, 2, 3}},
      {"right-most column", {5, 4, false, {0}, {}}, 9, 0x7, 4, {8, 8, 8, 8}, {0, 1, 2, 3}},
      {"left-most column", {5, 4, false, {0}, {}}, 10, 0x9, 5, {0}, {0}},
      // MBAFF, W = 3 pairs: pair p has addresses 2p, 2p + 1.
      {"bottom frame MB at the picture top", {3, 4, true, {0}, {0, 0, 0, 0, 0, 0}}, 3, 0x7, 2, {1, 1, 1, 1}, {0, 1, 2, 3}},
      {"bottom frame MB at the picture top, left field", {3, 4, true, {0}, {1, 0, 0, 0, 0, 0}}, 3, 0x7, 2, {0, 0, 0, 0}, {2, 2, 3, 3}},
      {"top field MB under a field pair", {3, 4, true, {0}, {0, 1, 0, 0, 1, 0}}, 8, 0xF, 2, {6, 6, 7, 7}, {0, 2, 0, 2}},
      {"top field MB under a frame pair", {3, 4, true, {0}, {0, 0, 0, 0, 1, 0}}, 8, 0xF, 3, {6, 6, 7, 7}, {0, 2, 0, 2}},
      {"bottom field MB under a field pair", {3, 4, true, {0}, {0, 1, 0, 1, 1, 0}}, 9, 0xF, 3, {7, 7, 7, 7}, {0, 1, 2, 3}},
      {"top frame MB beside a field pair", {3, 4, true, {0}, {0, 0, 0, 1, 0, 0}}, 8, 0xF, 3, {6, 6, 6, 6}, {0, 0, 1, 1}},
      {"bottom frame MB beside a field pair", {3, 4, true, {0}, {0, 0, 0, 1, 0, 0}}, 9, 0x7, 8, {6, 6, 6, 6}, {2, 2, 3, 3}},
      {"bottom frame MB of a slice's first pair", {3, 4, true, {0, 8}, {0, 0, 0, 0, 0, 0}}, 9, 0x1, 8, {0}, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = DeriveAll(c.layout);
    const MbInfo& m = got[c.mbAddr];
    EXPECT_EQ(m.neighbourMask, c.mask);
    if (c.mask & 1) {
      EXPECT_EQ(m.aboveMbAddr, c.above);
    }
    if (c.mask & 2) {
      for (int r = 0; r < 4; ++r) {
        EXPECT_EQ(m.leftMbAddr[r], c.left[r]) << "row " << r;
        EXPECT_EQ(m.leftNeighbourRows[r], c.leftRows[r]) << "row " << r;
      }
    }
  }
}

TEST(DeriveNeighboursTest, LeftTableIsTable6_4AtFourRows) {
  // Frame pictures use row 7; the MBAFF rows follow the standard's locations.
  for (int row = 0; row < 8; ++row) {
    // The table index packs three flags: 4 for a current frame macroblock, 2 for a top one, 1 for
    // a left frame pair. Row 3 is thus a top field macroblock beside a frame pair, with block rows
    // 0, 2, 0, 2 in macroblocks 0, 0, 1, 1.
    const bool currFrame = row & 4, top = row & 2, leftFrame = row & 1;
    // One row of two pairs puts the left pair at addresses 0 and 1, so loc.mbAddr equals the
    // top/bottom offset held in the table's last four columns.
    Layout l{2, 2, true, {0}, {leftFrame ? 0 : 1, currFrame ? 0 : 1}};
    const int curr = top ? 2 : 3;
    for (int r = 0; r < 4; ++r) {
      const Location loc = MbaffLocation(l, curr, -1, 4 * r);
      EXPECT_EQ(MBAFF_LEFT_TABLE[row][r], loc.yM / 4) << "row " << row << " r " << r;
      EXPECT_EQ(MBAFF_LEFT_TABLE[row][4 + r], loc.mbAddr) << "row " << row << " r " << r;
    }
  }
}

TEST(IsMacroblockInSliceTest, RangeAndSliceId) {
  std::unique_ptr<FrameEncoder> fe(new FrameEncoder());
  std::vector<MbInfo> records(4);
  records[0].sliceId = 1;
  records[1].sliceId = 2;
  records[2].sliceId = 2;
  records[3].sliceId = 2;
  fe->mbInfo = records.data();
  fe->picSizeInMbs = 3;  // record 3 lies outside the picture
  fe->currentMb.sliceId = 2;
  // Address 0 is in range but in another slice; address 3 has the right slice id but equals
  // picSizeInMbs, so the range test must reject it. Negative addresses must give 0 as well.
  const struct { int addr; int expected; } cases[] = {{-1, 0}, {0, 0}, {1, 1}, {2, 1}, {3, 0}, {-32768, 0}};
  for (const auto& c : cases) EXPECT_EQ(IsMacroblockInSlice(fe.get(), c.addr), c.expected) << c.addr;
}

}  // namespace
}  // namespace sorvel
