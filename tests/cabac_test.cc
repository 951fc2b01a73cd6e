// CABAC cost model, residual coding, macroblock layer and analysis estimator.
// Coded data is read back with the test-side decoder of
// cabac_test_decoder.h, which numbers its contexts by the standard's ctxIdx
// and derives every ctxIdxInc from H.264 9.3.3.1, so a wrong context slot or
// binarisation in the writers fails the round trip.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bitstream/cabac_cost.h"
#include "bitstream/cabac_engine.h"
#include "bitstream/cabac_estimator.h"
#include "bitstream/cabac_macroblock.h"
#include "bitstream/cabac_residual.h"
#include "bitstream/cabac_tables.h"
#include "bitstream/residual_scan.h"
#include "bitstream/slice_layer.h"
#include "cabac_test_decoder.h"
#include "state/frame_encoder.h"
#include "support/h264_scans.h"

namespace sorvel {
namespace {

using cabac_test::CabacTestDecoder;
using cabac_test::CAT_CHROMA_AC;
using cabac_test::CAT_CHROMA_DC;
using cabac_test::CAT_LUMA_8X8;
using cabac_test::MbInput;
using cabac_test::ParsedMb;
using cabac_test::ParseMacroblock;
using cabac_test::ParseResidualBlock;

// ---------------------------------------------------------------------------
// Fixture: a frame encoder with just what the CABAC writers touch.

struct CabacFixture {
  std::unique_ptr<FrameEncoder> fe{new FrameEncoder()};
  CabacEncoder ce = {};
  // StartSlice rewinds bytePos but does not clear these bytes, so after a second start on the same
  // fixture, bytes above the new bytePos are left over from the earlier coding. Read only up to
  // bytePos.
  std::vector<uint8_t> buffer = std::vector<uint8_t>(1 << 20, 0);
  std::vector<MbInfo> records;

  // The frame encoder keeps raw pointers to ce and to the storage of records, so a fixture must
  // stay where it was built and records must not be resized. mbCount has to cover the highest
  // macroblock index a test stores a record for.
  explicit CabacFixture(int mbaff = 0, int mbCount = 64) : records(mbCount, MbInfo()) {
    fe->cabacEncoder = &ce;
    fe->mbInfo = records.data();
    fe->mbaff = static_cast<uint8_t>(mbaff);
    fe->cabac = 1;
    fe->chromaFormatIdc = 1;
    fe->auSize = static_cast<uint32_t>(buffer.size() / 2);  // the rest is slack
    fe->outPos = 0;
    fe->kernelTable.scanLumaLevels8x8 = ScanLumaLevels8x8;
    fe->kernelTable.scanLumaLevels8x8Analysis = ScanLumaLevels8x8Analysis;
  }

  // The engine start and context set-up of a slice.
  void StartSlice(int qp) {
    // These are the start values of the arithmetic encoder in the standard: low 0, range 510, no
    // outstanding bits and a first bit that is dropped. The 32-bit word cache starts empty, and
    // shadowRange, the range the cost model tracks, starts at the same 510. The running total
    // binsCoded is not reset here.
    ce.low = 0;
    ce.range = 510;
    ce.shadowRange = 510;
    ce.bitsOutstanding = 0;
    ce.firstBitFlag = 1;
    ce.buffer = buffer.data();
    ce.bytePos = 0;
    ce.wordCache = 0;
    ce.freeBits = 32;
    fe->sliceQp = qp;
    // Both values pass from one macroblock to the next, so a slice must not inherit them: the
    // carry would shift the first priced residual, and a nonzero last delta would pick another
    // context for the first mb_qp_delta.
    fe->bitFractionCarry = 0;
    fe->lastMbQpDelta = 0;
    // The test decoder has to be given the same qp in InitContexts. With other start states it
    // would lose step with the coded bins.
    InitCabacContexts(fe.get(), qp);
  }

  // The terminating bin with value 1 is the end_of_slice_flag of the last macroblock, and the tail
  // store moves the bits still held in the registers to the buffer. bytePos is the length of the
  // slice only after both, so a decoder may be built only after this call.
  void EndSlice() {
    EncodeTerminate(&ce, 1);
    StoreCabacTail(&ce);
  }

  // Own cells 0, every neighbour coded (nothing available).
  void ResetNeighbours() {
    uint8_t* g = fe->neighbourCoeffContext;
    std::memset(g, 1, 64);
    // The grid is eight cells wide: the cell above is 8 lower and the cell to the left is 1 lower.
    // The 14 cells cleared here belong to the macroblock itself, four for luma and ten for chroma,
    // as many as a record has coeffContext entries.
    for (int c : {8, 9, 16, 17, 19, 21, 32, 33, 40, 41, 36, 37, 44, 45}) g[c] = 0;
    // The grid has a border row above and a border column to the left, here -1 for not available.
    // The own block b sits at [1 + b / 2][1 + b % 2], so block 3 is [2][2]. With no neighbour the
    // predicted mode is 2, so own modes of 2 all match their prediction and cost one flag each.
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) fe->lumaModeGrid[r][c] = -1;
    for (int b = 0; b < 4; ++b) fe->lumaModeGrid[1 + b / 2][1 + b % 2] = 2;
    ce.ctxIncMbType = ce.ctxIncCbpChroma0 = ce.ctxIncCbpChroma1 = 0;
    ce.ctxIncChromaPredMode = ce.ctxIncMbField = ce.ctxIncTransform8x8 = 0;
  }

  // The fill loops in the tests write only the positions that get a level, so whatever an earlier
  // macroblock left would stay without this call.
  void ClearLevels() {
    std::memset(fe->lumaLevels, 0, sizeof(fe->lumaLevels));
    std::memset(fe->chromaAcLevels, 0, sizeof(fe->chromaAcLevels));
    std::memset(fe->chromaDcLevels, 0, sizeof(fe->chromaDcLevels));
  }
};

// Gives a nonzero level: 1 in 55 % of the draws, 2 in 20 %, 3 to 14 in 15 % and 1 to maxMagnitude
// in the rest. Only the last branch respects maxMagnitude, so RandomLevel(rng, 8) can still return
// 14. maxMagnitude must lie in 1..32767, because it is a divisor and the result has to fit 16
// bits. Zeros come from the density test of the caller.
int16_t RandomLevel(std::mt19937& rng, int maxMagnitude) {
  int m;
  const uint32_t r = rng() % 100;
  if (r < 55) m = 1;
  else if (r < 75) m = 2;
  else if (r < 90) m = 3 + static_cast<int>(rng() % 12);
  else m = 1 + static_cast<int>(rng() % static_cast<uint32_t>(maxMagnitude));
  return static_cast<int16_t>(rng() % 2 ? -m : m);
}

// ---------------------------------------------------------------------------
// Writer input as the reference parser needs it.

MbInput Capture(const CabacFixture& f) {
  // Must run before WriteMacroblockCabac: the writer changes the current macroblock, its QP and
  // its delta when it falls back to I_PCM or finds cbp 0, and the parser needs the values that
  // went in.
  const FrameEncoder* fe = f.fe.get();
  MbInput in;
  std::memcpy(in.grid, fe->neighbourCoeffContext, 80);
  std::memcpy(in.modeGrid, fe->lumaModeGrid, sizeof(in.modeGrid));
  in.incMbType = f.ce.ctxIncMbType;
  in.incCbp0 = f.ce.ctxIncCbpChroma0;
  in.incCbp1 = f.ce.ctxIncCbpChroma1;
  in.incChroma = f.ce.ctxIncChromaPredMode;
  in.incField = f.ce.ctxIncMbField;
  in.incTransform = f.ce.ctxIncTransform8x8;
  // In an MBAFF picture the even address is the top macroblock of a pair. It carries the field
  // flag of the pair and is not followed by an end_of_slice_flag.
  in.pairTop = fe->mbaff && (fe->mbAddr & 1) == 0;
  in.field = fe->currentMb.fieldMb;
  in.chromaMode = fe->currentMb.chromaPredMode;
  in.qpDelta = fe->mbQpDelta;
  std::memcpy(in.luma, fe->lumaLevels, sizeof(in.luma));
  std::memcpy(in.ac, fe->chromaAcLevels, sizeof(in.ac));
  std::memcpy(in.dc, fe->chromaDcLevels, sizeof(in.dc));
  // The macroblock starts one row down and eight samples in, behind the border of the
  // reconstruction buffer. FillMacroblock writes from the same origin.
  const uint16_t* recon = fe->lumaRecon + LUMA_RECON_STRIDE + 8;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) in.samples[16 * y + x] = recon[y * LUMA_RECON_STRIDE + x];
  // The 256 luma samples are followed by the 128 chroma samples of a 4:2:0 macroblock, 384 in all,
  // in the order the I_PCM check walks them.
  for (int i = 0; i < 128; ++i) in.samples[256 + i] = fe->chromaPred[i];
  return in;
}

// Levels and classes the writer should have derived from its input.
int ExpectedCbp(const MbInput& in) {
  // Bits 0 to 3 flag the luma 8x8 blocks and the chroma class sits above them: 0 none, 1 DC only,
  // 2 with AC. Levels in luma block 2 and one AC level give 4 | 2 << 4 = 36.
  int cbp = 0, chroma = 0;
  for (int b = 0; b < 4; ++b)
    for (int i = 0; i < 64; ++i)
      if (in.luma[b][i]) cbp |= 1 << b;
  for (int i = 0; i < 8; ++i)
    if (in.dc[i]) chroma = 1;
  // This loop comes after the DC loop so that class 2 replaces class 1. It starts at 1 because
  // entry 0 of an AC block is its DC position and does not count as a level.
  for (int k = 0; k < 8; ++k)
    for (int i = 1; i < 16; ++i)
      if (in.ac[k][i]) chroma = 2;
  return cbp | chroma << 4;
}

// The parser returns levels in scan order while the encoder arrays are indexed by raster position,
// so each comparison goes through the frame or field scan. A failed ASSERT leaves only this
// helper, and the calling test goes on.
void ExpectLevels(const ParsedMb& mb, const MbInput& in) {
  const uint8_t* scan8 = sorvel_test::ColumnMajorScan8x8(in.field);
  const uint8_t* scan4 = sorvel_test::ColumnMajorScan4x4(in.field);
  for (int b = 0; b < 4; ++b) {
    // A block without parsed levels is skipped rather than compared with zeros. The caller has
    // already compared the parsed cbp with ExpectedCbp, which covers a luma block that was wrongly
    // left out.
    if (mb.luma[b].empty()) continue;
    for (int p = 0; p < 64; ++p) ASSERT_EQ(mb.luma[b][p], in.luma[b][scan8[p]]) << "luma block " << b << " pos " << p;
  }
  for (int c = 0; c < 2; ++c) {
    for (int i = 0; i < 4; ++i) {
      const int got = mb.dc[c].empty() ? 0 : mb.dc[c][i];
      ASSERT_EQ(got, in.dc[4 * c + i]) << "dc " << c << " " << i;
    }
  }
  for (int k = 0; k < 8; ++k) {
    for (int p = 1; p < 16; ++p) {
      // Parsed AC blocks hold 15 values beginning at scan position 1, hence the shift by one.
      const int got = mb.ac[k].empty() ? 0 : mb.ac[k][p - 1];
      const int want = (mb.cbp >> 4) == 2 ? in.ac[k][scan4[p]] : 0;
      ASSERT_EQ(got, want) << "ac " << k << " pos " << p;
    }
  }
}

// ---------------------------------------------------------------------------
// Cost tables.

TEST(CabacCostTablesTest, TellingRows) {
  // Entry k prices a range of 256 + k against the full 510 in 1/512 bit. Entry 0 is 512 * log2(510
  // / 256), rounded to 509. Entry 254 is the full range and costs nothing, and entry 255 would
  // come out at -1 and is held at 0.
  EXPECT_EQ(RANGE_FRACTION_COST[0], 509);
  EXPECT_EQ(RANGE_FRACTION_COST[1], 506);
  EXPECT_EQ(RANGE_FRACTION_COST[2], 503);
  EXPECT_EQ(RANGE_FRACTION_COST[3], 501);
  EXPECT_EQ(RANGE_FRACTION_COST[253], 1);
  EXPECT_EQ(RANGE_FRACTION_COST[254], 0);
  EXPECT_EQ(RANGE_FRACTION_COST[255], 0);
  // The index is 63 * bin + 126 * mps + state. Row 63 is bin 1 against MPS 0 in state 0, an LPS at
  // probability 240 / 510: 557 units, that is 1 bit and 45/512, and the MPS flips to 1. Row 125 is
  // the LPS in state 62, 5 * 512 + 422 = 2982 units.
  struct Row {
    int index, whole, fraction, state, mps;
  } rows[] = {{0, 0, 470, 1, 0}, {63, 1, 45, 0, 1}, {62, 0, 13, 62, 0}, {125, 5, 422, 38, 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.index);
    EXPECT_EQ(BIN_COST_TABLE[r.index].whole, r.whole);
    EXPECT_EQ(BIN_COST_TABLE[r.index].fraction, r.fraction);
    EXPECT_EQ(BIN_COST_TABLE[r.index].nextState, r.state);
    EXPECT_EQ(BIN_COST_TABLE[r.index].nextMps, r.mps);
  }
  // One bin of value 1 from state 0 and range 510. As the MPS it leaves 510 - 240 = 270 with no
  // shift. As the LPS it leaves 240, which is doubled once to 480, and flips the MPS because the
  // state was 0.
  EXPECT_EQ(UNARY_RUN_COST_MPS1[0].range, 270);
  EXPECT_EQ(UNARY_RUN_COST_MPS1[0].shifts, 0);
  EXPECT_EQ(UNARY_RUN_COST_MPS0[0].range, 480);
  EXPECT_EQ(UNARY_RUN_COST_MPS0[0].shifts, 1);
  EXPECT_EQ(UNARY_RUN_COST_MPS0[0].stateAfter, 0);
  EXPECT_EQ(UNARY_RUN_COST_MPS0[0].mpsAfter, 1);
}

// Every entry follows its rule, recomputed from the standard's tables.
TEST(CabacCostTablesTest, EntriesFollowTheirRules) {
  using cabac_test::REF_RANGE_LPS;
  using cabac_test::REF_TRANS_LPS;
  for (int k = 0; k < 256; ++k) {
    const long want = std::max(0L, std::lround(512.0 * std::log2(510.0 / (256 + k))));
    EXPECT_EQ(RANGE_FRACTION_COST[k], want) << k;
  }
  for (int bin = 0; bin < 2; ++bin) {
    for (int mps = 0; mps < 2; ++mps) {
      // State 63 is reserved by the standard for the terminating bin, so the tables and the random
      // contexts stop at 62.
      for (int s = 0; s < 63; ++s) {
        const BinCost& e = BIN_COST_TABLE[63 * bin + 126 * mps + s];
        // The model has one LPS probability per state, taken from the column for the highest
        // quarter of the range and divided by 510. The actual range at the time of coding does not
        // enter the price.
        const double pLps = REF_RANGE_LPS[s][3] / 510.0;
        const bool isMps = bin == mps;
        const long c = std::lround(-512.0 * std::log2(isMps ? 1.0 - pLps : pLps));
        EXPECT_EQ(e.whole * 512 + e.fraction, c) << bin << mps << s;
        EXPECT_LT(e.fraction, 512);
        EXPECT_EQ(e.nextState, isMps ? std::min(s + 1, 62) : REF_TRANS_LPS[s]);
        // The MPS changes only when an LPS arrives in state 0. In other states an LPS merely moves
        // to a less certain state.
        EXPECT_EQ(e.nextMps, (!isMps && s == 0) ? 1 - mps : mps);
      }
    }
  }
  // Replays runs of 1 to 13 one-bins from each state with the range starting at 510, once with MPS
  // 1 and once with MPS 0. Thirteen is the longest run of one-bins a level prefix has after its
  // first bin.
  for (int s0 = 0; s0 < 63; ++s0) {
    int range1 = 510, s1 = s0, shifts1 = 0;
    int range0 = 510, st0 = s0, mps0 = 0, shifts0 = 0;
    for (int n = 1; n <= 13; ++n) {
      range1 -= REF_RANGE_LPS[s1][(range1 >> 6) & 3];
      s1 = std::min(s1 + 1, 62);
      while (range1 < 256) range1 *= 2, ++shifts1;
      const int rLps = REF_RANGE_LPS[st0][(range0 >> 6) & 3];
      // While the MPS is still 0, every one-bin is an LPS and the state falls. Once state 0 is
      // passed the MPS becomes 1, and the rest of the run is priced as MPS bins with a rising
      // state.
      if (mps0 == 0) {
        range0 = rLps;
        if (st0 == 0) mps0 = 1;
        st0 = REF_TRANS_LPS[st0];
      } else {
        range0 -= rLps;
        st0 = std::min(st0 + 1, 62);
      }
      while (range0 < 256) range0 *= 2, ++shifts0;
      // Each start state owns 13 neighbouring entries, one per run length: state 2 with a run of 3
      // is entry 13 * 2 + 3 - 1 = 28.
      const int i = 13 * s0 + n - 1;
      EXPECT_EQ(UNARY_RUN_COST_MPS1[i].range, range1) << i;
      EXPECT_EQ(UNARY_RUN_COST_MPS1[i].shifts, shifts1) << i;
      EXPECT_EQ(UNARY_RUN_COST_MPS0[i].range, range0) << i;
      EXPECT_EQ(UNARY_RUN_COST_MPS0[i].shifts, shifts0) << i;
      EXPECT_EQ(UNARY_RUN_COST_MPS0[i].stateAfter, st0) << i;
      EXPECT_EQ(UNARY_RUN_COST_MPS0[i].mpsAfter, mps0) << i;
    }
  }
}

// ---------------------------------------------------------------------------
// Residual blocks.

void RandomiseContexts(CabacEncoder* ce, std::mt19937& rng) {
  for (int s = 0; s < CABAC_CONTEXT_COUNT; ++s) {
    ce->contexts[s].pStateIdx = static_cast<uint8_t>(rng() % 63);
    ce->contexts[s].valMPS = static_cast<uint8_t>(rng() % 2);
  }
}

void ExpectSameState(const CabacEncoder& a, const CabacEncoder& b, const CostCounter& ca, const CostCounter& cb) {
  EXPECT_EQ(ca.wholeBits, cb.wholeBits);
  EXPECT_EQ(ca.fractionBits, cb.fractionBits);
  EXPECT_EQ(ca.bins, cb.bins);
  for (int s = 0; s < CABAC_CONTEXT_COUNT; ++s) {
    ASSERT_EQ(a.contexts[s].pStateIdx, b.contexts[s].pStateIdx) << "slot " << s;
    ASSERT_EQ(a.contexts[s].valMPS, b.contexts[s].valMPS) << "slot " << s;
  }
}

// The coder registers of two engines that coded the same bins.
void ExpectSameRegisters(const CabacEncoder& a, const CabacEncoder& b) {
  // The buffer pointer is left out on purpose, since compared engines write to separate buffers.
  // bytePos is not checked here either, so callers compare it together with the coded bytes.
  EXPECT_EQ(a.low, b.low);
  EXPECT_EQ(a.range, b.range);
  EXPECT_EQ(a.wordCache, b.wordCache);
  EXPECT_EQ(a.freeBits, b.freeBits);
  EXPECT_EQ(a.bitsOutstanding, b.bitsOutstanding);
  EXPECT_EQ(a.firstBitFlag, b.firstBitFlag);
  EXPECT_EQ(a.shadowRange, b.shadowRange);
  EXPECT_EQ(a.binsCoded, b.binsCoded);
}

// Checks a run/level record (levels from word 0, runs from word runsAt)
// against a plain walk of value(first..end-1); returns the level count.
template <class List, class Value>
int ExpectPlainRunLevels(const List& list, int runsAt, Value value, int first, int end) {
  // A run is the number of zeros right before its level, and zeros after the last level leave no
  // trace. The values 0, 0, 5, 0, -1, 0 give levels 5, -1 and runs 2, 1.
  std::vector<int> levels, runs;
  int run = 0;
  for (int i = first; i < end; ++i) {
    const int v = value(i);
    if (v == 0) {
      ++run;
      continue;
    }
    levels.push_back(v);
    runs.push_back(run);
    run = 0;
  }
  const int n = static_cast<int>(levels.size());
  EXPECT_EQ(LevelCount(&list), n);
  // With a different count the words below mean something else in the two lists, so the entries
  // are not compared.
  if (LevelCount(&list) != n) return n;
  for (int j = 0; j < n; ++j) {
    EXPECT_EQ(list[j], levels[j]) << "level " << j;
    EXPECT_EQ(list[runsAt + j], runs[j]) << "run " << j;
  }
  return n;
}

// The chroma records against a plain walk of the scan: DC in raster order,
// AC from scan positions 1..15 (raster 0 is ignored), field scan only for a
// field macroblock of an MBAFF picture.
TEST(CabacResidualTest, ChromaRunLevelsFollowTheScan) {
  struct ScanCase {
    const char* name;
    int mbaff, fieldMb;
  } const cases[] = {{"frame picture", 0, 0}, {"fieldMb without MBAFF", 0, 1},
                     {"MBAFF frame pair", 1, 0}, {"MBAFF field pair", 1, 1}};
  // The values 256, -256 and 0x7F00 have a zero low byte and 0x00FF a zero high byte, so a scan
  // that tests only part of a word for zero would lose a level. The other four are the smallest
  // magnitudes and the ends of the 16-bit range.
  const int16_t edges[] = {1, -1, 32767, -32768, 256, -256, 0x7F00, 0x00FF};
  std::mt19937 rng(11);
  for (const ScanCase& sc : cases) {
    SCOPED_TRACE(sc.name);
    CabacFixture f(sc.mbaff);
    f.fe->currentMb.fieldMb = static_cast<uint8_t>(sc.fieldMb);
    const uint8_t* scan = sc.mbaff && sc.fieldMb ? ZIGZAG_4X4_FIELD : ZIGZAG_4X4_FRAME;
    for (int iter = 0; iter < 400; ++iter) {
      SCOPED_TRACE(iter);
      f.ClearLevels();
      // Every fourth round fills all positions, which reaches the full records: 4 DC levels and 15
      // AC levels.
      const int density = iter % 4 == 0 ? 100 : static_cast<int>(rng() % 60);
      auto level = [&] { return iter % 2 ? edges[rng() % 8] : RandomLevel(rng, 300); };
      for (int k = 0; k < 8; ++k)
        for (int i = 0; i < 16; ++i)
          if (static_cast<int>(rng() % 100) < density) f.fe->chromaAcLevels[k][i] = level();
      for (int i = 0; i < 8; ++i)
        if (static_cast<int>(rng() % 100) < density) f.fe->chromaDcLevels[i] = level();
      ChromaDcRunList dc[2];
      ChromaAcRunList ac[8];
      const int chroma = BuildChromaRunLevels(f.fe.get(), dc, ac);

      int anyDc = 0, anyAc = 0;
      for (int c = 0; c < 2; ++c) {
        SCOPED_TRACE("DC " + std::to_string(c));
        // A DC record is four levels followed by four runs. The helper returns the number of
        // levels, so OR-ing the results gives a value that is nonzero as soon as one block has a
        // level.
        anyDc |= ExpectPlainRunLevels(dc[c], 4, [&](int i) { return f.fe->chromaDcLevels[4 * c + i]; }, 0, 4);
      }
      for (int k = 0; k < 8; ++k) {
        SCOPED_TRACE("AC " + std::to_string(k));
        anyAc |= ExpectPlainRunLevels(ac[k], 16, [&](int pos) { return f.fe->chromaAcLevels[k][scan[pos]]; }, 1, 16);
      }
      EXPECT_EQ(chroma, anyAc ? 2 : (anyDc ? 1 : 0));
    }
  }
}

TEST(CabacResidualTest, WriterAndTwinLeaveTheSameCountersAndContexts) {
  // The fixture is an MBAFF one because fieldMb selects the field scan of the chroma records only
  // there.
  CabacFixture f(1);
  std::mt19937 rng(7);
  // The values sit around the steps of the binarisation: 14 is the last magnitude without a
  // suffix, 15 the first with one. The suffix codes the magnitude minus 15, so 46 gives 31, the
  // first value that needs five extra bits after its own prefix.
  const int magnitudes[] = {1, 2, 3, 13, 14, 15, 16, 17, 46, 1000, 32767};
  for (int iter = 0; iter < 300; ++iter) {
    SCOPED_TRACE(iter);
    f.StartSlice(static_cast<int>(rng() % 52));
    RandomiseContexts(&f.ce, rng);
    f.ClearLevels();
    f.fe->currentMb.fieldMb = static_cast<uint8_t>(rng() % 2);
    const int density = 1 + static_cast<int>(rng() % 100);
    for (int b = 0; b < 4; ++b)
      for (int i = 0; i < 64; ++i)
        if (static_cast<int>(rng() % 100) < density)
          f.fe->lumaLevels[b][i] = iter % 3 == 0 ? static_cast<int16_t>(magnitudes[rng() % 11] * (rng() % 2 ? -1 : 1))
                                                 : RandomLevel(rng, 300);
    for (int k = 0; k < 8; ++k)
      for (int i = 0; i < 16; ++i)
        if (static_cast<int>(rng() % 100) < density) f.fe->chromaAcLevels[k][i] = RandomLevel(rng, 40);
    for (int i = 0; i < 8; ++i)
      if (static_cast<int>(rng() % 100) < density) f.fe->chromaDcLevels[i] = RandomLevel(rng, 200);
    LevelRunList luma[4];
    ChromaDcRunList dc[2];
    ChromaAcRunList ac[8];
    const int mask = ScanLumaLevels8x8(f.fe.get(), luma);
    BuildChromaRunLevels(f.fe.get(), dc, ac);
    const int field = f.fe->currentMb.fieldMb;

    // The copy is taken after the contexts are randomised and before the first block. From here
    // each side adapts its own contexts, so a slip in one block also shows in the prices of the
    // blocks after it.
    CabacEncoder twin = f.ce;
    CostCounter coded = {0, 0, 0}, priced = {0, 0, 0};
    for (int b = 0; b < 4; ++b) {
      // A block without levels must not reach the writers: the significance map has no form for
      // it, and its absence is signalled by cbp or coded_block_flag instead.
      if (!((mask >> b) & 1)) continue;
      EncodeLuma8x8ResidualCabac(&f.ce, field, &luma[b], &coded);
      EstimateLuma8x8BitsCabac(&twin, field, &luma[b], &priced);
    }
    for (int c = 0; c < 2; ++c) {
      if (LevelCount(&dc[c]) == 0) continue;
      EncodeChromaDcResidualCabac(&f.ce, field, &dc[c], &coded);
      EstimateChromaDcBitsCabac(&twin, field, &dc[c], &priced);
    }
    for (int k = 0; k < 8; ++k) {
      if (LevelCount(&ac[k]) == 0) continue;
      EncodeChromaAcResidualCabac(&f.ce, field, &ac[k], &coded);
      EstimateChromaAcBitsCabac(&twin, field, &ac[k], &priced);
    }
    ExpectSameState(f.ce, twin, coded, priced);
    // Between blocks the tracked range is back at its start value, so the fraction of a block is
    // fully charged to that block and nothing is left pending for the next one.
    EXPECT_EQ(f.ce.shadowRange, 510u);
  }
}

// A residual block bin by bin through the engine's own per-bin operations,
// which keep every register in the CabacEncoder: the reference for the block
// writers, which code on registers held in locals. Costs and bin counts come
// from the same per-bin operations.
struct BlockShape {
  // Describes one block category: the first and last scan position, the offset of its significance
  // and last contexts, the first context for bin 0 of a magnitude and for the bins after it, and
  // the cap on the count of levels above 1. The cap is 3 for chroma DC and 4 otherwise.
  int firstPos, lastPos, region, bin0, gt1, gt1Max;
  const uint8_t* sigInc;
  const uint8_t* lastInc;
};

// Codes in two passes, as the syntax does: first the significance map forwards with one flag per
// zero of each run, then the magnitudes and signs from the last level back to the first. levels
// holds no zeros and count is at least 1.
void EncodeBlockBinByBin(CabacEncoder* ce, int field, const BlockShape& shape, const int16_t* levels,
                         const int16_t* runs, int count, CostCounter* cost) {
  CabacContext* sig = ce->contexts + (field ? CTX_SIG_FIELD : CTX_SIG_FRAME) + shape.region;
  CabacContext* last = ce->contexts + (field ? CTX_LAST_FIELD : CTX_LAST_FRAME) + shape.region;
  int pos = shape.firstPos;
  for (int i = 0; i < count; ++i) {
    for (int z = runs[i]; z > 0; --z, ++pos) EncodeDecisionCost(ce, 0, sig + shape.sigInc[pos], cost);
    if (pos == shape.lastPos) break;  // the last level on pEnd: its flags are inferred
    EncodeDecisionCost(ce, 1, sig + shape.sigInc[pos], cost);
    // The second flag says whether this level is the last. It is 1 exactly once, and no flags
    // follow it, so trailing zeros cost nothing.
    EncodeDecisionCost(ce, i == count - 1, last + shape.lastInc[pos], cost);
    ++pos;
  }
  // c1 counts the magnitudes of 1 met so far and drops to 0 for good at the first greater level.
  // Levels met in the order 1, 1, 3, 1 use the bin 0 contexts 1, 2, 3 and 0. Above 4 the context
  // stays at 4.
  int c1 = 1, numGt1 = 0;
  for (int i = count - 1; i >= 0; --i) {
    const int a = std::abs(levels[i]);
    EncodeDecisionCost(ce, a > 1, ce->contexts + shape.bin0 + std::min(c1, 4), cost);
    if (a == 1) {
      if (c1) ++c1;
    } else {
      // Bin 0 has already said that the magnitude is above 1, so the rest codes the magnitude
      // minus 2: 0 for a level of 2, 12 for 14.
      EncodeAbsLevelCost(ce, static_cast<uint32_t>(a - 2), ce->contexts + shape.gt1 + std::min(numGt1, shape.gt1Max),
                         cost);
      ++numGt1;
      c1 = 0;
    }
    EncodeBypass(ce, levels[i] < 0);
    // EncodeBypass takes no cost counter. A bypass bin costs exactly one bit whatever the range
    // is, so the sign is added by hand.
    cost->wholeBits += 1;
    cost->bins += 1;
  }
}

// Registers, counters, contexts and every byte up to bytePos equal the
// bin-by-bin reference for every category, from engine states that start
// with the first bit still to be dropped, with long outstanding runs and at
// every cache fill.
TEST(CabacResidualTest, BlockWritersEqualTheBinByBinEngine) {
  std::mt19937 rng(11);
  const int magnitudes[] = {1, 2, 3, 13, 14, 15, 16, 17, 46, 1000, 32767};
  std::vector<uint8_t> bufA(1 << 16), bufB(1 << 16);
  for (int iter = 0; iter < 1500; ++iter) {
    SCOPED_TRACE(::testing::Message() << "iter " << iter);
    CabacEncoder a = {};
    a.range = 510;
    a.shadowRange = 510;
    a.firstBitFlag = 1;
    a.buffer = bufA.data();
    // The cache starts with 0, 8, 16 or 24 bits in use, and the random prelude below moves it on
    // from there.
    a.freeBits = 32 - 8 * static_cast<uint32_t>(rng() % 4);
    a.wordCache = static_cast<uint32_t>(rng()) & ((a.freeBits == 32 ? 0u : (1u << (32 - a.freeBits))) - 1);
    RandomiseContexts(&a, rng);
    // A prelude of random bins leaves a natural low, range and cache fill.
    const int prelude = iter % 7 == 0 ? 0 : static_cast<int>(rng() % 300);
    for (int i = 0; i < prelude; ++i) {
      if (rng() % 3 == 0) {
        EncodeBypass(&a, static_cast<int32_t>(rng() % 2));
      } else {
        EncodeDecision(&a, static_cast<int32_t>(rng() % 2), &a.contexts[rng() % 8]);
      }
    }
    if (iter % 5 == 1) a.bitsOutstanding += static_cast<uint32_t>(rng() % 80);

    const int category = iter % 3;  // 0 luma 8x8, 1 chroma DC, 2 chroma AC
    const int field = static_cast<int>(rng() % 2);
    // An AC block has 15 entries because its first scan position belongs to the DC level. Entry 0
    // of the scan here is therefore position 1 of the block, and runs are counted from there.
    const int size = category == 0 ? 64 : (category == 1 ? 4 : 15);
    const int density = 1 + static_cast<int>(rng() % 100);
    std::vector<int16_t> scan(static_cast<size_t>(size), 0);
    for (int16_t& v : scan) {
      if (static_cast<int>(rng() % 100) < density)
        v = iter % 4 == 0 ? static_cast<int16_t>(magnitudes[rng() % 11] * (rng() % 2 ? -1 : 1)) : RandomLevel(rng, 300);
    }
    // At least one level is needed, as an empty block cannot be coded by these writers.
    if (std::all_of(scan.begin(), scan.end(), [](int16_t v) { return v == 0; })) scan[rng() % size] = -1;
    // Run/level records as the scans build them.
    LevelRunList luma;
    ChromaDcRunList dc;
    ChromaAcRunList ac;
    int16_t* levels = category == 0 ? luma : (category == 1 ? dc : ac);
    int16_t* runs = levels + (category == 0 ? 64 : (category == 1 ? 4 : 16));
    int count = 0, run = 0;
    for (int p = 0; p < size; ++p) {
      if (scan[p] == 0) {
        ++run;
        continue;
      }
      levels[count] = scan[p];
      runs[count] = static_cast<int16_t>(run);
      ++count;
      run = 0;
    }
    // A record with room to spare keeps its count inverted in the last run word. Three levels
    // store ~3 = -4, which is negative, while a full record has an ordinary run of 0 there, so the
    // sign tells the two apart. AC records hold at most 15 levels and leave word 15 free for the
    // plain count.
    if (category == 0 && count < 64) luma[127] = static_cast<int16_t>(~count);
    if (category == 1 && count < 4) dc[7] = static_cast<int16_t>(~count);
    if (category == 2) ac[15] = static_cast<int16_t>(count);

    // The second engine takes over in mid-stream, so its buffer needs the bytes of the prelude as
    // well: the comparison at the end starts from the first byte.
    std::copy(bufA.begin(), bufA.begin() + 64 + a.bytePos, bufB.begin());
    CabacEncoder b = a;
    b.buffer = bufB.data();
    const uint32_t binsBefore = a.binsCoded;
    // The counters start away from zero to show that the writers add to them and do not overwrite
    // them. The bin check below takes the 9 off again.
    CostCounter costA = {5, 7, 9}, costB = {5, 7, 9};
    BlockShape shape;
    if (category == 0) {
      shape = {0, 63, 0, CTX_ABS_BIN0_LUMA, CTX_ABS_GT1_LUMA, 4,
               field ? SIG_CTX_INC_8X8_FIELD : SIG_CTX_INC_8X8_FRAME, LAST_CTX_INC_8X8};
      EncodeLuma8x8ResidualCabac(&a, field, &luma, &costA);
    } else if (category == 1) {
      shape = {0, 3, CTX_REGION_CHROMA_DC, CTX_ABS_BIN0_CHROMA_DC, CTX_ABS_GT1_CHROMA_DC, 3, CHROMA_AC_CTX_INC,
               CHROMA_AC_CTX_INC};
      EncodeChromaDcResidualCabac(&a, field, &dc, &costA);
    } else {
      shape = {1, 15, CTX_REGION_CHROMA_AC, CTX_ABS_BIN0_CHROMA_AC, CTX_ABS_GT1_CHROMA_AC, 4, CHROMA_AC_CTX_INC,
               CHROMA_AC_CTX_INC};
      EncodeChromaAcResidualCabac(&a, field, &ac, &costA);
    }
    EncodeBlockBinByBin(&b, field, shape, levels, runs, count, &costB);

    ExpectSameRegisters(a, b);
    EXPECT_EQ(a.binsCoded - binsBefore, costA.bins - 9);
    ASSERT_EQ(a.bytePos, b.bytePos);
    // Only bytes below bytePos are final. Everything younger is still in low, the cache and the
    // outstanding count, which were compared just before.
    ASSERT_TRUE(std::equal(bufA.begin(), bufA.begin() + a.bytePos, bufB.begin())) << "coded bytes differ";
    ExpectSameState(a, b, costA, costB);
  }
}

// A block that leaves 64 or more bits outstanding: its own bins resolve
// nothing (MPS bins that keep the range above 256, then a sign bin that adds
// one more outstanding bit), and the run comes out later, in the flush or in
// the renormalisation after an LPS of the next block, as one long run of
// whole words. Both the writers that load and store the registers per block
// and the macroblock form that carries them from block to block in locals
// equal the bin-by-bin engine.
TEST(CabacResidualTest, LongOutstandingRunAfterABlockEqualsTheBinByBinEngine) {
  // The block adds one outstanding bit, so these starts give runs of 63, 64, 65, 96, 97 and 201
  // bits, on both sides of two and three 32-bit words. The cache fills of 0, 7 and 31 bits shift
  // where the run falls within the words.
  const uint32_t outstanding[] = {62, 63, 64, 95, 96, 200};
  const uint32_t cacheBits[] = {0, 7, 31};
  struct Category {
    const char* name;
    BlockShape shape;
  } const categories[] = {
      {"luma 8x8", {0, 63, 0, CTX_ABS_BIN0_LUMA, CTX_ABS_GT1_LUMA, 4, SIG_CTX_INC_8X8_FRAME, LAST_CTX_INC_8X8}},
      {"chroma DC",
       {0, 3, CTX_REGION_CHROMA_DC, CTX_ABS_BIN0_CHROMA_DC, CTX_ABS_GT1_CHROMA_DC, 3, CHROMA_AC_CTX_INC,
        CHROMA_AC_CTX_INC}}};
  std::vector<uint8_t> bufA(4096), bufB(4096), bufC(4096);
  for (const Category& cat : categories) {
    for (uint32_t o : outstanding) {
      for (uint32_t used : cacheBits) {
        for (int thenLps = 0; thenLps < 2; ++thenLps) {
          SCOPED_TRACE(::testing::Message() << cat.name << ", " << o << " outstanding, " << used
                                            << " cache bits, " << (thenLps ? "LPS block" : "flush"));
          std::fill(bufA.begin(), bufA.end(), 0);
          std::fill(bufB.begin(), bufB.end(), 0);
          std::fill(bufC.begin(), bufC.end(), 0);
          CabacEncoder a = {};
          // State 62 with the expected value as MPS makes each context-coded bin take the smallest
          // slice of the range, 9 at this range. Three bins leave 510 - 27 = 483, above 256, so
          // nothing is shifted out. The sign bin of level -1 then makes low 2 * 100 + 483 = 683,
          // which falls in the undecided zone and adds one outstanding bit.
          for (CabacContext& c : a.contexts) c = {62, 1};
          for (int i = 0; i < 5; ++i) a.contexts[cat.shape.bin0 + i] = {62, 0};  // bin 0 of a magnitude 1
          a.low = 100;  // 2 * 100 + range after three MPS bins lies in 512..1023: outstanding
          a.range = 510;
          a.shadowRange = 510;
          a.buffer = bufA.data();
          a.freeBits = 32 - used;
          a.wordCache = used ? 0x5A5A5A5Au & ((1u << used) - 1) : 0;
          a.bitsOutstanding = o;
          CabacEncoder b = a;
          b.buffer = bufB.data();
          CabacEncoder c = a;
          c.buffer = bufC.data();
          // The third engine lives in this local copy of its registers. From here until
          // StoreRegisters the register fields of c are stale, while its contexts are updated in
          // place.
          cabac_inline::CabacRegisters carried = cabac_inline::LoadRegisters(&c);
          uint32_t carriedBins = 0;

          // One level at scan position 0: sig 1, last 1, bin 0 0, a sign.
          LevelRunList luma = {};
          ChromaDcRunList dc = {};
          const bool isLuma = cat.shape.lastPos == 63;
          int16_t* levels = isLuma ? luma : dc;
          int16_t* runs = levels + (isLuma ? 64 : 4);
          auto code = [&](int16_t level) {
            // One record serves all three engines. Its count word is ~1 = -2, the form for a
            // record that is not full.
            levels[0] = level;
            runs[0] = 0;
            if (isLuma) luma[127] = static_cast<int16_t>(~1);
            else dc[7] = static_cast<int16_t>(~1);
            CostCounter costA = {0, 0, 0}, costB = {0, 0, 0};
            if (isLuma) EncodeLuma8x8ResidualCabac(&a, 0, &luma, &costA);
            else EncodeChromaDcResidualCabac(&a, 0, &dc, &costA);
            EncodeBlockBinByBin(&b, 0, cat.shape, levels, runs, 1, &costB);
            ExpectSameState(a, b, costA, costB);
            const CodedBlock coded = isLuma ? EncodeLuma8x8Bins(carried, c.contexts, 0, &luma)
                                            : EncodeChromaDcBins(carried, c.contexts, 0, &dc);
            carried = coded.registers;
            CostCounter costC = {0, 0, 0};
            AddPackedCost(coded.packed, &costC);
            // The register form reports bins only inside its packed cost, so they are summed here
            // and added to binsCoded after the registers are stored.
            carriedBins += costC.bins;
            EXPECT_EQ(costC.wholeBits, costB.wholeBits);
            EXPECT_EQ(costC.fractionBits, costB.fractionBits);
            EXPECT_EQ(costC.bins, costB.bins);
          };
          code(-1);
          ASSERT_EQ(b.bitsOutstanding, o + 1) << "the block must resolve nothing";
          EXPECT_EQ(a.bitsOutstanding, b.bitsOutstanding);
          EXPECT_EQ(a.low, b.low);
          EXPECT_EQ(a.range, b.range);
          // Without a second block the run stays outstanding and is resolved by the flush. With
          // one, the first bin settles it during renormalisation. The significance contexts are
          // changed the same way in all three engines, so they stay comparable.
          if (thenLps) {
            // The significance bin 1 of the next block becomes an LPS.
            for (int i = 0; i < 64; ++i) {
              a.contexts[CTX_SIG_FRAME + i].valMPS = b.contexts[CTX_SIG_FRAME + i].valMPS = 0;
              c.contexts[CTX_SIG_FRAME + i].valMPS = 0;
            }
            code(1);
            ASSERT_LT(b.bitsOutstanding, o) << "the LPS must resolve the run";
          }
          ExpectSameRegisters(a, b);
          ASSERT_EQ(a.bytePos, b.bytePos);
          cabac_inline::StoreRegisters(carried, &c);
          c.binsCoded += carriedBins;
          ExpectSameState(c, b, CostCounter{0, 0, 0}, CostCounter{0, 0, 0});
          ExpectSameRegisters(c, b);
          // Every engine is closed the same way, so that the bits still held in registers also end
          // up in the compared bytes.
          for (CabacEncoder* e : {&a, &b, &c}) {
            EncodeTerminate(e, 1);
            StoreCabacTail(e);
          }
          ASSERT_EQ(a.bytePos, b.bytePos);
          ASSERT_EQ(c.bytePos, b.bytePos);
          EXPECT_GE(8 * b.bytePos, static_cast<int32_t>(o + used));
          // The four bytes after the end are compared too, which the zero fill at the start of the
          // round makes meaningful.
          EXPECT_TRUE(std::equal(bufA.begin(), bufA.begin() + a.bytePos + 4, bufB.begin())) << "coded bytes differ";
          EXPECT_TRUE(std::equal(bufC.begin(), bufC.begin() + c.bytePos + 4, bufB.begin()))
              << "coded bytes of the carried registers differ";
        }
      }
    }
  }
}

// The price follows the coder: over many blocks the priced bits and the bits
// the engine actually produced agree within 1 % (the model takes each LPS
// probability at the top range quarter, so it is not exact).
TEST(CabacResidualTest, PriceMatchesTheCodedLength) {
  CabacFixture f;
  f.StartSlice(10);
  std::mt19937 rng(1);
  CostCounter cost = {0, 0, 0};
  for (int mb = 0; mb < 400; ++mb) {
    f.ClearLevels();
    const int density = mb % 3 == 0 ? 90 : 20;
    for (int b = 0; b < 4; ++b)
      for (int i = 0; i < 64; ++i)
        if (static_cast<int>(rng() % 100) < density) f.fe->lumaLevels[b][i] = RandomLevel(rng, mb % 4 ? 8 : 400);
    for (int k = 0; k < 8; ++k)
      for (int i = 1; i < 16; ++i)
        if (rng() % 4 == 0) f.fe->chromaAcLevels[k][i] = RandomLevel(rng, 20);
    // RandomLevel never returns 0, so both DC blocks have four levels in every round and can be
    // coded below without a check for an empty block.
    for (int i = 0; i < 8; ++i) f.fe->chromaDcLevels[i] = RandomLevel(rng, 50);
    LevelRunList luma[4];
    ChromaDcRunList dc[2];
    ChromaAcRunList ac[8];
    const int mask = ScanLumaLevels8x8(f.fe.get(), luma);
    BuildChromaRunLevels(f.fe.get(), dc, ac);
    for (int b = 0; b < 4; ++b)
      if ((mask >> b) & 1) EncodeLuma8x8ResidualCabac(&f.ce, 0, &luma[b], &cost);
    for (int c = 0; c < 2; ++c) EncodeChromaDcResidualCabac(&f.ce, 0, &dc[c], &cost);
    for (int k = 0; k < 8; ++k)
      if (LevelCount(&ac[k])) EncodeChromaAcResidualCabac(&f.ce, 0, &ac[k], &cost);
  }
  // Bits out of the engine: stored words, the cache, the outstanding run and
  // the 9 bits still held in low (the first dropped bit counted back).
  const double produced = 8.0 * f.ce.bytePos + (32 - f.ce.freeBits) + f.ce.bitsOutstanding + 9 + 1;
  const double priced = cost.wholeBits + cost.fractionBits / 512.0;
  // The sample has to be long enough for the 1 % limit to mean something: over 100000 bits, the
  // few bits held in the registers do not matter.
  EXPECT_GT(priced, 100000.0);
  EXPECT_NEAR(produced / priced, 1.0, 0.01) << "produced " << produced << " priced " << priced;
}

// One block coded after a fresh slice start, parsed back.
struct BlockCase {
  // One block given by its levels and the number of bins it must take, signs included and the
  // terminating bin excluded. pos and level run in parallel, with positions in rising order.
  const char* name;
  int cat;                 // 3, 4 or 5
  std::vector<int> pos;    // scan positions (DC: 0..3, AC: 1..15, luma: 0..63)
  std::vector<int> level;
  int bins;
};

TEST(CabacResidualTest, WorkedBlocksCodeTheExpectedBins) {
  // Each count is written as map + magnitudes + signs. Magnitude 16 at position 5 takes 5 zero
  // flags, a significance and a last flag, bin 0, 13 one-bins, 3 suffix bins and the sign: 25. A
  // level on the final position has no flags of its own, so the lone level at 63 takes 63 zero
  // flags plus bin 0 and the sign.
  const BlockCase cases[] = {
      {"chroma DC level only at position 3", CAT_CHROMA_DC, {3}, {1}, 3 + 2},
      {"luma level only at position 63", CAT_LUMA_8X8, {63}, {-1}, 63 + 2},
      {"magnitude 2", CAT_LUMA_8X8, {0}, {2}, 2 + 1 + 1 + 1},
      {"magnitude 14: 12 one-bins and a closing 0", CAT_LUMA_8X8, {0}, {14}, 2 + 1 + 13 + 1},
      {"magnitude 15: 13 one-bins, suffix of 0", CAT_LUMA_8X8, {0}, {-15}, 2 + 1 + 13 + 1 + 1},
      {"magnitude 16: suffix of 1", CAT_LUMA_8X8, {5}, {16}, 5 + 2 + 1 + 13 + 3 + 1},
      {"chroma AC full block, last on position 15", CAT_CHROMA_AC,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
       {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 14 * 2 + 15 * 2},
      {"c1 past 4, then levels above 1", CAT_LUMA_8X8, {0, 1, 2, 3, 4, 5, 6, 7},
       {3, 1, -1, 1, 1, 1, -1, 1}, 8 * 2 + 8 * 2 + 2},
      {"chroma DC numGt1 past 3", CAT_CHROMA_DC, {0, 1, 2, 3}, {5, -4, 3, 7}, 3 * 2 + 4 * 2 + (3 + 2 + 1 + 5) + 4},
  };
  for (const BlockCase& bc : cases) {
    SCOPED_TRACE(bc.name);
    for (int field = 0; field < 2; ++field) {
      CabacFixture f(field);
      f.fe->currentMb.fieldMb = static_cast<uint8_t>(field);
      f.StartSlice(30);
      f.ClearLevels();
      const uint8_t* scan8 = sorvel_test::ColumnMajorScan8x8(field);
      const uint8_t* scan4 = sorvel_test::ColumnMajorScan4x4(field);
      // Levels go in through the same scan the parser side uses, since the encoder arrays are in
      // raster order. For chroma DC the two orders are the same.
      for (size_t i = 0; i < bc.pos.size(); ++i) {
        const int16_t v = static_cast<int16_t>(bc.level[i]);
        if (bc.cat == CAT_LUMA_8X8) f.fe->lumaLevels[0][scan8[bc.pos[i]]] = v;
        if (bc.cat == CAT_CHROMA_AC) f.fe->chromaAcLevels[0][scan4[bc.pos[i]]] = v;
        if (bc.cat == CAT_CHROMA_DC) f.fe->chromaDcLevels[bc.pos[i]] = v;
      }
      LevelRunList luma[4];
      ChromaDcRunList dc[2];
      ChromaAcRunList ac[8];
      ScanLumaLevels8x8(f.fe.get(), luma);
      BuildChromaRunLevels(f.fe.get(), dc, ac);
      CabacEncoder twin = f.ce;
      CostCounter cost = {0, 0, 0}, priced = {0, 0, 0};
      if (bc.cat == CAT_LUMA_8X8) {
        EncodeLuma8x8ResidualCabac(&f.ce, field, &luma[0], &cost);
        EstimateLuma8x8BitsCabac(&twin, field, &luma[0], &priced);
      } else if (bc.cat == CAT_CHROMA_AC) {
        EncodeChromaAcResidualCabac(&f.ce, field, &ac[0], &cost);
        EstimateChromaAcBitsCabac(&twin, field, &ac[0], &priced);
      } else {
        EncodeChromaDcResidualCabac(&f.ce, field, &dc[0], &cost);
        EstimateChromaDcBitsCabac(&twin, field, &dc[0], &priced);
      }
      EXPECT_EQ(cost.bins, static_cast<uint32_t>(bc.bins));
      ExpectSameState(f.ce, twin, cost, priced);
      f.EndSlice();

      CabacTestDecoder d(f.buffer.data(), static_cast<size_t>(f.ce.bytePos));
      d.InitContexts(30);
      d.StartEngine();
      const std::vector<int> got = ParseResidualBlock(d, bc.cat, field);
      // Read before the terminating bin, so the decoder has seen exactly the bins of the block.
      EXPECT_EQ(d.bins, static_cast<uint64_t>(bc.bins));
      std::vector<int> want(got.size(), 0);
      const int first = bc.cat == CAT_CHROMA_AC ? 1 : 0;
      for (size_t i = 0; i < bc.pos.size(); ++i) want[bc.pos[i] - first] = bc.level[i];
      EXPECT_EQ(got, want);
      // Finding the end bin right after the block shows that both sides still agree on the range
      // and offset, which equal levels alone would not prove.
      EXPECT_EQ(d.DecodeTerminate(), 1);
    }
  }
}

TEST(CabacResidualTest, ExpGolombSuffixSettlesTheShadowRange) {
  CabacFixture f;
  f.StartSlice(26);
  // A range of 300 has a fraction still to be charged: 512 * log2(510 / 300), about 392 units. The
  // suffix must charge it and set the range back to 510. The suffix itself is two ones, a zero and
  // two value bits, five bypass bins of one bit each.
  f.ce.shadowRange = 300;
  CostCounter cost = {0, 0, 0};
  EXPECT_EQ(EncodeExpGolombSuffixCost(&f.ce, 5, &cost), 254u);  // 5 = 1 + 2 + 2: k = 2
  EXPECT_EQ(f.ce.shadowRange, 510u);
  EXPECT_EQ(cost.fractionBits, RANGE_FRACTION_COST[300 - 256]);
  EXPECT_EQ(cost.wholeBits, 5u);
  EXPECT_EQ(cost.bins, 5u);
}

// ---------------------------------------------------------------------------
// Syntax elements.

TEST(CabacSyntaxTest, BinCountsAndDecodedValues) {
  CabacFixture f;
  f.StartSlice(20);
  struct QpCase {
    // A delta d is coded in unary as 2d - 1 when positive and as -2d otherwise, plus a closing
    // zero: 31 becomes 61 and takes 62 bins, -32 becomes 64 and takes 65. The previous delta only
    // selects the context of the first bin.
    int delta, previous, bins;
  } qpCases[] = {{0, 0, 1}, {1, 0, 2}, {-1, 0, 3}, {-1, 5, 3}, {31, 1, 62}, {-32, 0, 65}, {7, 0, 14}};
  for (const QpCase& c : qpCases) EXPECT_EQ(EncodeMbQpDelta(&f.ce, c.delta, c.previous), c.bins) << c.delta;
  // The code is unary cut off at 3, so mode 3 needs no closing zero and takes as many bins as mode
  // 2.
  const int chromaBins[4] = {1, 2, 3, 3};
  for (int mode = 0; mode < 4; ++mode) {
    f.ce.ctxIncChromaPredMode = static_cast<uint32_t>(mode % 3);
    EXPECT_EQ(EncodeIntraChromaPredMode(&f.ce, mode), chromaBins[mode]);
  }
  f.EndSlice();

  CabacTestDecoder d(f.buffer.data(), static_cast<size_t>(f.ce.bytePos));
  d.InitContexts(20);
  d.StartEngine();
  // Elements have to be read in the order they were written, because the contexts adapt from one
  // to the next.
  for (const QpCase& c : qpCases) {
    const uint64_t before = d.bins;
    int m = 0;
    if (d.DecodeDecision(60 + (c.previous != 0))) {
      m = 1;
      if (d.DecodeDecision(62)) {
        m = 2;
        while (d.DecodeDecision(63)) ++m;
      }
    }
    // Undoes the mapping: odd codes are positive and even codes are zero or negative, so 3 gives 2
    // and 4 gives -2.
    EXPECT_EQ((m & 1) ? (m + 1) / 2 : -(m / 2), c.delta);
    EXPECT_EQ(d.bins - before, static_cast<uint64_t>(c.bins));
  }
  for (int mode = 0; mode < 4; ++mode) {
    int got = 0;
    if (d.DecodeDecision(64 + mode % 3)) {
      got = 1;
      if (d.DecodeDecision(67)) got = d.DecodeDecision(67) ? 3 : 2;
    }
    EXPECT_EQ(got, mode);
  }
  EXPECT_EQ(d.DecodeTerminate(), 1);
}

// ---------------------------------------------------------------------------
// Macroblock layer.

enum Profile { PROFILE_EMPTY, PROFILE_SPARSE, PROFILE_DENSE, PROFILE_CHROMA_DC, PROFILE_CHROMA_AC, PROFILE_PCM };

void FillMacroblock(CabacFixture& f, std::mt19937& rng, Profile p) {
  FrameEncoder* fe = f.fe.get();
  f.ClearLevels();
  // I_PCM cannot be asked for, so the profile forces the fallback: all 256 levels are at least
  // 400, and each costs at least 17 suffix bits and a sign. That is 4608 bits, well over the
  // threshold of 3532.
  const int lumaDensity = p == PROFILE_SPARSE ? 4 : (p == PROFILE_DENSE ? 40 : (p == PROFILE_PCM ? 100 : 0));
  for (int b = 0; b < 4; ++b) {
    // Leaves out about a third of the luma blocks, so that cbp values with some luma bits clear
    // occur.
    if (p == PROFILE_SPARSE && rng() % 3 == 0) continue;
    for (int i = 0; i < 64; ++i)
      if (static_cast<int>(rng() % 100) < lumaDensity)
        fe->lumaLevels[b][i] = p == PROFILE_PCM ? static_cast<int16_t>(400 + rng() % 2000) : RandomLevel(rng, 100);
  }
  if (p == PROFILE_CHROMA_DC || p == PROFILE_DENSE || p == PROFILE_SPARSE) {
    for (int i = 0; i < 8; ++i)
      if (rng() % 3 == 0) fe->chromaDcLevels[i] = RandomLevel(rng, 60);
  }
  if (p == PROFILE_CHROMA_AC || p == PROFILE_DENSE) {
    for (int k = 0; k < 8; ++k)
      for (int i = 0; i < 16; ++i)  // entry 0 is the block's DC position: never coded here
        if (rng() % 5 == 0) fe->chromaAcLevels[k][i] = RandomLevel(rng, 30);
  }
  // The samples are 10-bit and are filled for every profile, because the writer decides for itself
  // when a macroblock becomes I_PCM and then needs them.
  uint16_t* recon = fe->lumaRecon + LUMA_RECON_STRIDE + 8;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) recon[y * LUMA_RECON_STRIDE + x] = static_cast<uint16_t>(rng() % 1024);
  for (int i = 0; i < 128; ++i) fe->chromaPred[i] = static_cast<uint16_t>(rng() % 1024);
}

// Neighbour state the macroblock set-up would leave: random neighbour flags
// and modes, own cells 0, random ctxInc values.
void RandomNeighbours(CabacFixture& f, std::mt19937& rng) {
  FrameEncoder* fe = f.fe.get();
  f.ResetNeighbours();
  // These are the 16 cells above and to the left of the own cells. Block cell 8 has 0 above it and
  // 7 to its left, and cell 19 has 11 and 18.
  for (int c : {0, 1, 7, 15, 11, 13, 18, 20, 24, 25, 28, 29, 31, 39, 35, 43})
    fe->neighbourCoeffContext[c] = static_cast<uint8_t>(rng() % 2);
  // Modes run from 0 to 8, and -1 stands for a neighbour that is not available.
  fe->lumaModeGrid[0][1] = static_cast<int8_t>(static_cast<int>(rng() % 10) - 1);
  fe->lumaModeGrid[0][2] = static_cast<int8_t>(static_cast<int>(rng() % 10) - 1);
  fe->lumaModeGrid[1][0] = static_cast<int8_t>(static_cast<int>(rng() % 10) - 1);
  fe->lumaModeGrid[2][0] = static_cast<int8_t>(static_cast<int>(rng() % 10) - 1);
  // The blocks must be taken in this order: blocks 1 to 3 are predicted from own cells set earlier
  // in the loop. The prediction is the smaller neighbour mode, or 2 if one is missing. Half of the
  // draws take the prediction itself, so both the short and the long form of the mode syntax are
  // coded.
  for (int b = 0; b < 4; ++b) {
    const int r = 1 + b / 2, c = 1 + b % 2;
    const int l = fe->lumaModeGrid[r][c - 1], u = fe->lumaModeGrid[r - 1][c];
    const int predicted = (l < 0 || u < 0) ? 2 : std::min(l, u);
    fe->lumaModeGrid[r][c] = static_cast<int8_t>(rng() % 2 ? predicted : static_cast<int>(rng() % 9));
  }
  // The increments are drawn at random within their valid ranges and need not fit the neighbour
  // flags. Capture hands the same values to the parser, so both sides still use the same contexts.
  f.ce.ctxIncMbType = rng() % 3;
  f.ce.ctxIncCbpChroma0 = rng() % 4;
  f.ce.ctxIncCbpChroma1 = rng() % 4;
  f.ce.ctxIncChromaPredMode = rng() % 3;
  f.ce.ctxIncMbField = rng() % 3;
  f.ce.ctxIncTransform8x8 = rng() % 3;
}

// Keeps both sides of a coded macroblock: what the writer was given, captured before the call, and
// what it left behind in its record and statistics.
struct WrittenMb {
  MbInput in;
  MbInfo record;
  uint32_t bits, bins;
  int predictor;  // QP predictor, kept by I_PCM and cbp-0 macroblocks
};

// Codes a slice of macroblocks, then parses it back.
void RunSliceRoundTrip(int mbaff, uint32_t seed, int mbCount, int sliceQp) {
  SCOPED_TRACE(::testing::Message() << "mbaff " << mbaff << " seed " << seed);
  CabacFixture f(mbaff, mbCount);
  FrameEncoder* fe = f.fe.get();
  std::mt19937 rng(seed);
  f.StartSlice(sliceQp);
  uint32_t stats[2] = {0, 0};
  std::vector<WrittenMb> written;
  int field = 0;
  for (int i = 0; i < mbCount; ++i) {
    fe->mbAddr = static_cast<uint32_t>(i);
    const bool pairTop = mbaff && (i & 1) == 0;
    // Both macroblocks of a pair share the field decision, so it is drawn at the top one and kept
    // for the bottom one.
    if (pairTop) field = static_cast<int>(rng() % 2);
    fe->currentMb = MbInfo();
    fe->currentMb.fieldMb = static_cast<uint8_t>(mbaff ? field : 0);
    fe->currentMb.chromaPredMode = static_cast<uint8_t>(rng() % 4);
    fe->currentMb.transform8x8Flag = 1;
    RandomNeighbours(f, rng);
    // I_PCM at the slice start and at the bottom of a pair; cbp 0 before a
    // coded macroblock.
    Profile p = static_cast<Profile>(rng() % 6);
    if (i == 0 || i == 3) p = PROFILE_PCM;
    if (i == 5) p = PROFILE_EMPTY;
    if (i == 6) p = PROFILE_DENSE;
    FillMacroblock(f, rng, p);
    // The predictor is read from the stored record and not from the QP wished for. A macroblock
    // without a coded delta puts its own predictor there, which is what a decoder would carry on
    // with.
    const int predictor = i == 0 ? sliceQp : f.records[i - 1].qp;
    fe->prevMbQp = predictor;
    fe->mbQp = -12 + static_cast<int>(rng() % 64);
    fe->currentMb.qp = static_cast<int8_t>(fe->mbQp);
    // Wraps the difference into -32..31. Going from -12 to 51 is 63, and (63 + 32 & 63) - 32 = -1,
    // since the QP of 10-bit video is taken modulo 64.
    fe->mbQpDelta = ((fe->mbQp - predictor + 32) & 63) - 32;

    WrittenMb w;
    w.in = Capture(f);
    w.predictor = predictor;
    const uint32_t bits0 = stats[0], bins0 = stats[1];
    // The second argument asks for the end_of_slice_flag 0 of the macroblock before, which is why
    // it is off for the first macroblock and for the bottom of a pair. The final flag of 1 comes
    // from EndSlice.
    WriteMacroblockCabac(fe, i > 0 && (!mbaff || pairTop), stats, i == 0);
    w.bits = stats[0] - bits0;
    w.bins = stats[1] - bins0;
    w.record = fe->currentMb;
    f.records[i] = fe->currentMb;
    written.push_back(w);
  }
  f.EndSlice();

  CabacTestDecoder d(f.buffer.data(), static_cast<size_t>(f.ce.bytePos));
  d.InitContexts(sliceQp);
  d.StartEngine();
  bool previousDeltaNonZero = false;
  uint64_t totalWriterBins = 0;
  int pcmCount = 0;
  for (int i = 0; i < mbCount; ++i) {
    SCOPED_TRACE(i);
    const WrittenMb& w = written[i];
    const uint64_t bins0 = d.bins;
    const ParsedMb mb = ParseMacroblock(d, w.in, previousDeltaNonZero);
    if (!mb.pcm) {
      EXPECT_EQ(mb.transformFlag, 1);
    }
    if (w.in.pairTop) {
      EXPECT_EQ(mb.fieldFlag, w.in.field);
    } else {
      EXPECT_EQ(d.DecodeTerminate(), i + 1 == mbCount ? 1 : 0) << "end_of_slice_flag";
    }
    // Taken after the end_of_slice_flag was read, because the writer counts that bin with the
    // macroblock it closes.
    const uint64_t parsedBins = d.bins - bins0;
    totalWriterBins += w.bins;
    if (mb.pcm) {
      ++pcmCount;
      EXPECT_EQ(w.record.mbType, MB_TYPE_I_PCM);
      for (int s = 0; s < 384; ++s) ASSERT_EQ(mb.samples[s], w.in.samples[s]) << "sample " << s;
      // Later macroblocks take their contexts and predictions from this record. An I_PCM
      // macroblock has to look like one with every block coded, mode 2 throughout and the QP
      // unchanged.
      for (int e = 0; e < 14; ++e) EXPECT_EQ(w.record.coeffContext[e], 1);
      for (int b = 0; b < 4; ++b) EXPECT_EQ(w.record.lumaPredModes[b], 2);
      EXPECT_EQ(w.record.cbp, 0);
      EXPECT_EQ(w.record.chromaPredMode, 0);
      EXPECT_EQ(w.record.transform8x8Flag, 0);
      EXPECT_EQ(w.record.qp, w.predictor);
      EXPECT_EQ(w.bits, PCM_BITS_CABAC);
      EXPECT_EQ(w.bins, PCM_BINS_CABAC);
      // The writer charges a fixed number of bins for I_PCM, so the parser may see fewer. That is
      // also why the slice total below is checked as an upper limit only.
      EXPECT_LE(parsedBins, w.bins);
      // For the context of the next mb_qp_delta, a macroblock without that element counts as
      // having a delta of 0. The same holds for cbp 0 at the end of the loop.
      previousDeltaNonZero = false;
      continue;
    }
    ASSERT_EQ(w.record.mbType, MB_TYPE_I_NXN);
    const int cbp = ExpectedCbp(w.in);
    EXPECT_EQ(mb.cbp, cbp);
    EXPECT_EQ(w.record.cbp, cbp);
    for (int b = 0; b < 4; ++b) {
      const int own = w.in.modeGrid[1 + b / 2][1 + b % 2];
      EXPECT_EQ(mb.modes[b], own) << "mode of block " << b;
      EXPECT_EQ(w.record.lumaPredModes[b], own);
    }
    EXPECT_EQ(mb.chromaMode, w.in.chromaMode);
    if (cbp) {
      EXPECT_EQ(mb.qpDelta, w.in.qpDelta);
    } else {
      // Without levels no mb_qp_delta is sent, so the record has to go back to the QP the decoder
      // will assume.
      EXPECT_EQ(w.record.qp, w.predictor);
    }
    ExpectLevels(mb, w.in);
    for (int e = 0; e < 14; ++e) EXPECT_EQ(w.record.coeffContext[e], mb.coded[e]) << "coeffContext " << e;
    EXPECT_EQ(parsedBins, w.bins) << "bins counted for the macroblock";
    previousDeltaNonZero = cbp != 0 && mb.qpDelta != 0;
  }
  EXPECT_LE(d.bins, totalWriterBins);
  // Macroblocks 0 and 3 are forced to I_PCM, so the engine restart after raw samples is exercised
  // in every run.
  EXPECT_GE(pcmCount, 2);
  // The decoder must not have read past the end of the coded bytes.
  EXPECT_FALSE(d.overrun);
}

TEST(CabacMacroblockTest, ProgressiveSliceRoundTrips) {
  // The six seeds start at slice QPs 8, 16, 24, 32, 40 and 48.
  for (uint32_t seed = 1; seed <= 6; ++seed) RunSliceRoundTrip(0, seed, 40, static_cast<int>(seed * 8 % 52));
}

TEST(CabacMacroblockTest, MbaffSliceWithMixedPairsRoundTrips) {
  // The macroblock count must be even. A slice ending on the top of a pair would leave the end
  // flag unread, because the parser looks for it only after the bottom one.
  for (uint32_t seed = 11; seed <= 16; ++seed) RunSliceRoundTrip(1, seed, 40, static_cast<int>(seed * 5 % 52));
}

TEST(CabacMacroblockTest, CbpZeroKeepsThePredictedQpAndClearsTheDelta) {
  CabacFixture f;
  f.StartSlice(30);
  f.ResetNeighbours();
  f.ClearLevels();
  f.fe->prevMbQp = 28;
  f.fe->mbQp = 33;
  f.fe->mbQpDelta = 5;
  f.fe->lastMbQpDelta = 2;
  uint32_t stats[2] = {0, 0};
  WriteMacroblockCabac(f.fe.get(), 0, stats, 1);
  EXPECT_EQ(f.fe->currentMb.cbp, 0);
  EXPECT_EQ(f.fe->currentMb.qp, 28);
  EXPECT_EQ(f.fe->mbQp, 28);
  EXPECT_EQ(f.fe->mbQpDelta, 0);
  EXPECT_EQ(f.fe->lastMbQpDelta, 0);
  // The header is charged at a flat 20 bits, however many bins it takes. The same 20 is added to a
  // coded residual in the threshold test.
  EXPECT_EQ(stats[0], 20u);
  EXPECT_EQ(stats[1], 7u + 4u + 1u + 1u);  // cbp-0 header, four mode flags, chroma mode 0, end_of_slice
}

// A slice that has run past the room left in the access unit is coded to its
// end as if there were room: same bytes, records and statistics; the slice
// layer fails it only when it is packaged.
TEST(CabacMacroblockTest, SliceBeyondTheAccessUnitRoomIsCodedToItsEnd) {
  std::vector<uint8_t> bytes[2];
  std::vector<MbInfo> records[2];
  uint32_t stats[2][2] = {{0, 0}, {0, 0}};
  for (int small = 0; small < 2; ++small) {
    CabacFixture f;
    if (small) {
      // Leaves 6000 - 2000 = 4000 bytes of room, while the slice comes to more than 6000: the ten
      // I_PCM macroblocks alone hold 480 bytes of samples each.
      f.fe->auSize = 6000;
      f.fe->outPos = 2000;
    }
    f.StartSlice(20);
    // Both rounds start from the same seed, so they code identical macroblocks and differ only in
    // the room.
    std::mt19937 rng(3);
    for (int i = 0; i < 30; ++i) {
      f.fe->mbAddr = static_cast<uint32_t>(i);
      f.ResetNeighbours();
      FillMacroblock(f, rng, i % 3 ? PROFILE_DENSE : PROFILE_PCM);
      f.fe->prevMbQp = f.fe->mbQp = 20;
      f.fe->mbQpDelta = 0;
      WriteMacroblockCabac(f.fe.get(), i > 0, stats[small], i == 0);
      f.records[size_t(i)] = f.fe->currentMb;
    }
    f.EndSlice();
    bytes[small].assign(f.buffer.begin(), f.buffer.begin() + f.ce.bytePos);
    records[small] = f.records;
  }
  EXPECT_GT(bytes[1].size(), 4000u + 2000) << "far past the room";
  EXPECT_TRUE(bytes[1] == bytes[0]);
  for (size_t i = 0; i < 30; ++i) EXPECT_EQ(0, std::memcmp(&records[1][i], &records[0][i], sizeof(MbInfo))) << i;
  EXPECT_EQ(stats[1][0], stats[0][0]);
  EXPECT_EQ(stats[1][1], stats[0][1]);
}

// Luma levels whose priced residual, from the contexts of qp 26, is 3532
// whole bits plus a nonzero fraction below one bit.
struct ThresholdBlock {
  int16_t luma[4][64];
  uint32_t fraction;  // 1/512-bit part of the price
  uint32_t bins;      // luma bins
};

CostCounter PriceLuma(CabacFixture& f) {
  // Prices on a copy, so the contexts of the fixture stay at their start and repeated calls give
  // the same price for the same levels.
  CabacEncoder copy = f.ce;
  LevelRunList luma[4];
  const int mask = ScanLumaLevels8x8(f.fe.get(), luma);
  CostCounter c = {0, 0, 0};
  for (int b = 0; b < 4; ++b)
    if ((mask >> b) & 1) EstimateLuma8x8BitsCabac(&copy, 0, &luma[b], &c);
  return c;
}

// Searches for the block by a random walk: it starts far above the threshold with every level at
// 60 or -60, then changes one level at a time, downwards while the price is too high and upwards
// otherwise. The seed is fixed, so every caller gets the same block.
ThresholdBlock FindThresholdBlock() {
  CabacFixture f;
  f.StartSlice(26);
  f.ClearLevels();
  std::mt19937 rng(99);
  for (int b = 0; b < 4; ++b)
    for (int i = 0; i < 64; ++i) f.fe->lumaLevels[b][i] = static_cast<int16_t>(rng() % 2 ? 60 : -60);
  for (int iter = 0; iter < 200000; ++iter) {
    const CostCounter c = PriceLuma(f);
    const uint32_t base = c.wholeBits + c.fractionBits / 512;
    // The fraction must not be 0, because the tests add a carry of 512 - fraction to push the
    // price up by exactly one bit.
    if (base == PCM_THRESHOLD_CABAC && c.fractionBits % 512 != 0) {
      ThresholdBlock t;
      std::memcpy(t.luma, f.fe->lumaLevels, sizeof(t.luma));
      t.fraction = c.fractionBits % 512;
      t.bins = c.bins;
      return t;
    }
    int16_t& v = f.fe->lumaLevels[rng() % 4][rng() % 64];
    const int sign = v < 0 ? -1 : 1;
    const int a = std::abs(v);
    int n;
    // A large level drops straight to 2..14, which brings the price down quickly, and smaller ones
    // move by 1. Raising stops at 14, the largest magnitude without a suffix, so the last steps
    // change the price only a little.
    if (base > PCM_THRESHOLD_CABAC) n = a > 14 ? 2 + static_cast<int>(rng() % 13) : (a > 0 ? a - 1 : 0);
    else n = a < 14 ? a + 1 : a;
    v = static_cast<int16_t>(sign * n);
  }
  ADD_FAILURE() << "no block priced at the threshold";
  return ThresholdBlock();
}

TEST(CabacMacroblockTest, PricedResidualOf3532IsCodedAnd3533FallsBackToPcm) {
  const ThresholdBlock t = FindThresholdBlock();
  for (int over = 0; over < 2; ++over) {
    SCOPED_TRACE(over);
    CabacFixture f;
    f.StartSlice(26);
    f.ResetNeighbours();
    f.ClearLevels();
    std::memcpy(f.fe->lumaLevels, t.luma, sizeof(t.luma));
    // With the carry, the fractions add up to 512, one whole bit: a fraction of 100 gets a carry
    // of 412. The price becomes 3533 and the carry left over is 0. Without it, 3532 is still kept
    // and the fraction passes on to the next macroblock.
    f.fe->bitFractionCarry = over ? 512 - t.fraction : 0;
    f.fe->prevMbQp = 26;
    f.fe->mbQp = 26;
    f.fe->mbQpDelta = 0;
    uint32_t stats[2] = {0, 0};
    WriteMacroblockCabac(f.fe.get(), 0, stats, 1);
    if (over) {
      EXPECT_EQ(f.fe->currentMb.mbType, MB_TYPE_I_PCM);
      // 384 samples of 10 bits are 3840, plus the flat 20 of the header.
      EXPECT_EQ(stats[0], 3860u);
      EXPECT_EQ(stats[1], 15u);
      EXPECT_EQ(f.fe->bitFractionCarry, 0u);  // kept also for an I_PCM macroblock
    } else {
      EXPECT_EQ(f.fe->currentMb.mbType, MB_TYPE_I_NXN);
      EXPECT_EQ(stats[0], 3532u + 20u);
      EXPECT_EQ(f.fe->bitFractionCarry, t.fraction);
    }
  }
}

// The bounds the slice buffer is sized by, on the writer itself: an I_PCM
// macroblock, a macroblock kept at the threshold behind the costliest header,
// and the trial coding of the costliest residual before its fallback.
TEST(CabacMacroblockTest, MacroblocksStayWithinTheSliceBufferBounds) {
  const ThresholdBlock t = FindThresholdBlock();
  struct Case {
    const char* name;
    int kind;  // 0 I_PCM, 1 kept at the threshold, 2 extreme levels
    uint32_t sliceBits;  // bound of the slice it ends as
  };
  const Case cases[] = {
      {"I_PCM", 0, 1 + 2 * CABAC_BIN_MAX_BITS + 8 + 10 + 3840},
      {"kept at the threshold", 1, CABAC_MACROBLOCK_KEPT_MAX_BITS},
      {"extreme levels", 2, 1 + 2 * CABAC_BIN_MAX_BITS + 8 + 10 + 3840},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CabacFixture f(1);
    f.StartSlice(26);
    f.ResetNeighbours();
    f.ClearLevels();
    // The marker shows how far writing went at any time. bytePos cannot tell, as it goes back when
    // the trial coding is dropped for I_PCM.
    std::fill(f.buffer.begin(), f.buffer.end(), 0xEE);
    std::mt19937 rng(5);
    if (c.kind == 0) FillMacroblock(f, rng, PROFILE_PCM);
    if (c.kind == 1) std::memcpy(f.fe->lumaLevels, t.luma, sizeof(t.luma));
    if (c.kind == 2) {
      // The largest magnitude that 16 bits can hold, at every position, gives the longest
      // suffixes.
      for (auto& b : f.fe->lumaLevels)
        for (auto& v : b) v = -32768;
      for (auto& b : f.fe->chromaAcLevels)
        for (auto& v : b) v = -32768;
      for (auto& v : f.fe->chromaDcLevels) v = 32767;
    }
    // Every mode away from its prediction, chroma mode 3, mb_qp_delta -32.
    for (int b = 0; b < 4; ++b) f.fe->lumaModeGrid[1 + b / 2][1 + b % 2] = 8;
    f.fe->currentMb.chromaPredMode = 3;
    f.fe->currentMb.fieldMb = 1;
    f.fe->mbAddr = 0;
    f.fe->prevMbQp = 26;
    // -6 is within the 10-bit QP range, and a delta of -32 is the longest one to code, 65 bins.
    f.fe->mbQp = 26 - 32;
    f.fe->mbQpDelta = -32;
    uint32_t stats[2] = {0, 0};
    WriteMacroblockCabac(f.fe.get(), 0, stats, 1);
    EXPECT_EQ(f.fe->currentMb.mbType, c.kind == 1 ? MB_TYPE_I_NXN : MB_TYPE_I_PCM);
    f.EndSlice();
    // bytePos counts whole bytes, so up to 7 padding bits come on top of the bound.
    EXPECT_LE(8 * uint32_t(f.ce.bytePos), c.sliceBits + SLICE_HEADER_AND_END_MAX_BITS + 7);
    size_t last = 0;
    for (size_t i = 0; i < f.buffer.size(); ++i) {
      if (f.buffer[i] != 0xEE) last = i;
    }
    EXPECT_LT(last, CABAC_MACROBLOCK_MAX_BYTES) << "trial coding";
    if (c.kind == 2) {
      // The I_PCM samples fill only 480 bytes, so a byte written beyond 1000 must come from the
      // trial coding that was given up.
      EXPECT_GT(last, 1000u) << "the trial coding did run";
    }
  }
}

// ---------------------------------------------------------------------------
// Analysis estimator.

struct EstimatorFixture : CabacFixture {
  // Collects what the estimator keeps between macroblocks: the fraction carries in the record and
  // the bit and bin totals in 32 entries each. Entries 0 to 19 belong to periods and 20 to 28 to
  // grid positions.
  AnalysisCostRecord record = {};
  int32_t periodBits[32] = {};
  int32_t periodBins[32] = {};
  EstimatorFixture() {
    // The estimator starts from the fixed contexts of QP 26. No slice is started, since these
    // tests look at totals, carries and contexts and not at coded bytes.
    LoadCabacContextsQp26(ce.contexts);
    ResetNeighbours();
    ClearLevels();
  }
  // period counts from 1 and goes to entry period - 1, while grid counts from 0 and goes to entry
  // 20 + grid. Estimate(4, 7) adds to entries 24 and 6.
  void Estimate(int grid = 2, int period = 1) {
    EstimateMacroblockBitsCabac(fe.get(), &record, grid, period, periodBits, periodBins);
  }
};

TEST(CabacEstimatorTest, MacroblockWithoutLevelsAddsNoBitsAnd25Bins) {
  EstimatorFixture f;
  f.fe->mbQpDelta = 3;
  f.Estimate(4, 7);
  EXPECT_EQ(f.periodBits[6], 0);
  EXPECT_EQ(f.periodBins[6], 25);
  EXPECT_EQ(f.periodBits[24], 0);
  EXPECT_EQ(f.periodBins[24], 25);
  // The estimator keeps the delta even without levels. The macroblock writer differs here and sets
  // it to 0 for cbp 0.
  EXPECT_EQ(f.fe->lastMbQpDelta, 3);
}

TEST(CabacEstimatorTest, ThresholdAt3532Bits) {
  const ThresholdBlock t = FindThresholdBlock();
  for (int over = 0; over < 2; ++over) {
    EstimatorFixture f;
    std::memcpy(f.fe->lumaLevels, t.luma, sizeof(t.luma));
    // Plays the part bitFractionCarry has in the writer: it tips the price from 3532 to 3533 bits.
    f.record.lumaFractionCarry = over ? 512 - t.fraction : 0;
    f.Estimate(0, 20);
    // The totals leave out the 20 header bits that the writer adds to its statistics, so the
    // fallback counts the 3840 sample bits alone.
    EXPECT_EQ(f.periodBits[19], over ? 3840 : 3532);
    EXPECT_EQ(f.periodBins[19], over ? 15 : static_cast<int32_t>(8 + t.bins + 18));
    EXPECT_EQ(f.periodBits[20], f.periodBits[19]);
    EXPECT_EQ(f.periodBins[20], f.periodBins[19]);
  }
}

// Luma and chroma fractions carry separately from macroblock to macroblock;
// chroma bins are counted once, with their 10 coded_block_flags.
TEST(CabacEstimatorTest, FractionsCarryAndChromaBinsCountOnce) {
  EstimatorFixture f;
  std::mt19937 rng(5);
  uint32_t lumaCarry = 0, chromaCarry = 0;
  for (int mb = 0; mb < 30; ++mb) {
    SCOPED_TRACE(mb);
    f.ClearLevels();
    FillMacroblock(f, rng, mb % 2 ? PROFILE_DENSE : PROFILE_SPARSE);
    // Forces an AC level, so the chroma class is 2 in every round and the expected bins always
    // include the flags of all ten chroma blocks, two DC and eight AC.
    f.fe->chromaAcLevels[mb % 8][3] = 1;  // chroma class 2
    // Expected prices from the same contexts.
    CabacEncoder copy = f.ce;
    LevelRunList luma[4];
    ChromaDcRunList dc[2];
    ChromaAcRunList ac[8];
    const int mask = ScanLumaLevels8x8(f.fe.get(), luma);
    ASSERT_EQ(BuildChromaRunLevels(f.fe.get(), dc, ac), 2);
    CostCounter l = {0, 0, 0}, c = {0, 0, 0};
    for (int b = 0; b < 4; ++b)
      if ((mask >> b) & 1) EstimateLuma8x8BitsCabac(&copy, 0, &luma[b], &l);
    for (int k = 0; k < 2; ++k)
      if (LevelCount(&dc[k])) EstimateChromaDcBitsCabac(&copy, 0, &dc[k], &c);
    for (int k = 0; k < 8; ++k)
      if (LevelCount(&ac[k])) EstimateChromaAcBitsCabac(&copy, 0, &ac[k], &c);
    // Each carry turns into bits by itself. With 300 units in luma and 300 in chroma no bit is
    // added, though the two together would exceed 512.
    const uint32_t want = l.wholeBits + c.wholeBits + (l.fractionBits + lumaCarry) / 512 +
                          (c.fractionBits + chromaCarry) / 512;
    // Keeps the case below the I_PCM fallback, where the totals would be fixed numbers and this
    // sum would not apply.
    ASSERT_LE(want, 3532u);
    lumaCarry = (l.fractionBits + lumaCarry) % 512;
    chromaCarry = (c.fractionBits + chromaCarry) % 512;
    // The estimator adds to its entries, so they are cleared to leave the amount of one
    // macroblock. The carries and contexts are kept.
    std::memset(f.periodBits, 0, sizeof(f.periodBits));
    std::memset(f.periodBins, 0, sizeof(f.periodBins));
    f.Estimate(8, 3);
    EXPECT_EQ(f.periodBits[2], static_cast<int32_t>(want));
    EXPECT_EQ(f.periodBins[2], static_cast<int32_t>(9 + l.bins + 10 + c.bins + 18));
    EXPECT_EQ(f.record.lumaFractionCarry, lumaCarry);
    EXPECT_EQ(f.record.chromaFractionCarry, chromaCarry);
    for (int s = 0; s < CABAC_CONTEXT_COUNT; ++s) {
      ASSERT_EQ(f.ce.contexts[s].pStateIdx, copy.contexts[s].pStateIdx);
      ASSERT_EQ(f.ce.contexts[s].valMPS, copy.contexts[s].valMPS);
    }
  }
}

TEST(CabacEstimatorTest, PeriodAndGridEntriesReceiveTheSameTotals) {
  EstimatorFixture f;
  std::mt19937 rng(17);
  for (int mb = 0; mb < 60; ++mb) {
    FillMacroblock(f, rng, static_cast<Profile>(rng() % 6));
    // Sixty macroblocks spread over periods 1 to 20, three to each, and over random grid positions
    // 0 to 8. Every macroblock is added once to each group, so the two sums must agree.
    f.Estimate(static_cast<int>(rng() % 9), 1 + mb / 3);
  }
  int64_t periodBits = 0, periodBins = 0, gridBits = 0, gridBins = 0;
  for (int i = 0; i < 20; ++i) periodBits += f.periodBits[i], periodBins += f.periodBins[i];
  for (int i = 20; i < 29; ++i) gridBits += f.periodBits[i], gridBins += f.periodBins[i];
  EXPECT_EQ(periodBits, gridBits);
  EXPECT_EQ(periodBins, gridBins);
  EXPECT_GT(periodBits, 0);
  // The last three entries belong to neither group and must stay untouched.
  for (int i = 29; i < 32; ++i) EXPECT_EQ(f.periodBits[i], 0);
}

}  // namespace
}  // namespace sorvel
