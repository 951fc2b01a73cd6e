// Every kernel-table slot of every instruction set this processor has, against
// the portable table: seeded random inputs from the kernels' value ranges plus
// their edges, outputs in guard-banded buffers; every call of real encodes
// checked where it happens; and whole access units byte-identical across the
// portable, SSE2 and SSSE3 tables.
//
// SORVEL_SEED=N reruns the random walks with another seed (printed on failure).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../tools/bench_monitor.h"
#include "../tools/bench_picture.h"
#include "../tools/bench_slots.h"
#include "analysis/luma_cost.h"
#include "analysis/luma_predict8b.h"
#include "coding/macroblock_coder.h"
#include "common/cpu.h"
#include "encoder/encoder_handle.h"
#include "encoder/frame_encoder_setup.h"
#include "sorvel.h"
#include "state/frame_encoder.h"
#include "support/encode_harness.h"

namespace {

using sorvel::KernelSet;
using sorvel_bench::KernelTable;
using sorvel_bench::SlotCase;
using sorvel_test::Pattern;

// Seed shared by the random walks. Base 0 lets strtoul take decimal, 0x hexadecimal and leading-0
// octal, so a seed can be given in any of these forms; text that is not a number gives 0, not the
// default.
uint32_t BaseSeed() {
  const char* s = std::getenv("SORVEL_SEED");
  return s ? uint32_t(std::strtoul(s, nullptr, 0)) : 20261227u;
}

// SSE2 is listed unconditionally, SSSE3 only when the processor reports it, because running its
// members elsewhere would raise an illegal instruction. Tests that loop over this list therefore
// cover fewer sets on an older processor without failing.
std::vector<KernelSet> SimdSets() {
  std::vector<KernelSet> s = {sorvel::KERNELS_SSE2};
  if (sorvel::CpuHasSsse3()) s.push_back(sorvel::KERNELS_SSSE3);
  return s;
}

// A scene with gradients, a disc, stripes of rising frequency, hard-edged
// blocks and grain: cheap to make at any raster.
sorvel_bench::RgbPicture QuickScene(int w, int h, uint32_t seed) {
  sorvel_bench::RgbPicture p;
  p.width = w;
  p.height = h;
  // Interleaved R, G, B, three 16-bit values per pixel, rows without padding.
  p.rgb.resize(size_t(w) * h * 3);
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const double u = double(x) / w, v = double(y) / h;
      double c[3] = {0.2 + 0.6 * u, 0.3 + 0.5 * v, 0.8 - 0.5 * u * v};
      // The angular step per pixel grows with v from 0.02 at the top to nearly 0.62 radians at the
      // bottom, so wavelengths shrink from about 314 pixels to about 10.
      const double stripes = 0.15 * std::sin(x * (0.02 + 0.6 * v));
      for (double& k : c) k += stripes;
      // Centre at 30% of the width and half the height, normalised radius sqrt(0.03), about 0.17.
      // The distance is measured in u and v, so the disc is stretched to an ellipse on a raster
      // that is not square.
      if ((u - 0.3) * (u - 0.3) + (v - 0.5) * (v - 0.5) < 0.03) c[0] = 0.95, c[1] = 0.2, c[2] = 0.1;
      // Tiles of 40 by 40 pixels along every fifth diagonal lose nearly all green, which gives
      // sharp steps in luma and chroma.
      if (((x / 40) + (y / 40)) % 5 == 0) c[1] = 0.05;
      for (double& k : c) k += (int(rng() % 9) - 4) / 256.0;
      // Stripes and grain can push a component outside 0..1, so it is clamped before scaling;
      // without that, the cast to 16 bits would wrap, turning a slightly too bright pixel dark.
      for (int i = 0; i < 3; ++i) p.rgb[(size_t(y) * w + x) * 3 + i] = uint16_t(std::lround(std::fmin(std::fmax(c[i], 0), 1) * 65535));
    }
  }
  return p;
}

// Runs the case with the portable table and with each set; returns the first
// difference or stray write.
std::string CompareWithSets(SlotCase& c, const KernelTable& ref, const std::vector<std::pair<KernelSet, KernelTable>>& sets) {
  // The inputs come from the caller's last Generate. Each table gets its own Reset before Run, so
  // no run starts from what the previous one left in the outputs.
  c.Reset();
  c.Run(ref);
  std::string g = c.CheckGuards();
  // A stray write by the portable member ends the comparison at once, as its outputs are about to
  // become the reference.
  if (!g.empty()) return std::string("portable: ") + g;
  std::vector<std::vector<uint8_t>> want;
  // Outputs() hands out pointer and length views, so the portable bytes are copied before the same
  // case runs again with the next table.
  for (const auto& s : c.Outputs()) want.emplace_back(s.data, s.data + s.bytes);
  for (const auto& [set, table] : sets) {
    c.Reset();
    c.Run(table);
    const std::string who = sorvel_bench::KernelSetName(set);
    g = c.CheckGuards();
    if (!g.empty()) return who + ": " + g;
    const auto got = c.Outputs();
    // Spans are matched by index, which relies on a case listing its outputs in the same order and
    // with the same sizes after every run.
    for (size_t i = 0; i < got.size(); ++i) {
      if (want[i].empty() || std::memcmp(got[i].data, want[i].data(), want[i].size()) == 0) continue;
      // The search needs no bound: memcmp has just found a difference inside this span, so the
      // loop stops before its end.
      size_t k = 0;
      while (got[i].data[k] == want[i][k]) ++k;
      return who + ": " + got[i].name + " differs at byte " + std::to_string(k) + ": " + std::to_string(got[i].data[k]) +
             ", portable " + std::to_string(want[i][k]);
    }
  }
  return "";
}

// Every variant of every case, `iterations` input sets each (realistic
// content gets four times as many).
void Walk(std::vector<std::unique_ptr<SlotCase>>& cases, int iterations, int chromaFormatIdcOverride = 0) {
  const uint32_t base = BaseSeed();
  for (auto& c : cases) {
    // Format for the tables: the override wins, then the format the case names, and a case that
    // names none (0) gets 2, which is 4:2:2.
    const int cf = chromaFormatIdcOverride ? chromaFormatIdcOverride : (c->chromaFormatIdc() ? c->chromaFormatIdc() : 2);
    const KernelTable ref = sorvel_bench::TableFor(sorvel::KERNELS_PORTABLE, cf);
    std::vector<std::pair<KernelSet, KernelTable>> sets;
    for (KernelSet s : SimdSets()) sets.push_back({s, sorvel_bench::TableFor(s, cf)});
    bool failed = false;
    for (int v = 0; v < c->VariantCount() && !failed; ++v) {
      // Variant 0 is the realistic content. With iterations = 25 it gets 100 input sets and each
      // other variant 25.
      const int n = v == 0 ? 4 * iterations : iterations;
      for (int it = 0; it < n && !failed; ++it) {
        // Each input set has a seed of its own, mixed from base, slot, format, variant and
        // iteration, so a reported case seed regenerates that set without replaying the ones
        // before it. The products wrap modulo 2^32, which is well defined for uint32_t.
        const uint32_t seed = base ^ (uint32_t(c->slot()) * 0x9E3779B1u) ^ (uint32_t(cf) << 28) ^ (uint32_t(v) * 7919u) ^
                              (uint32_t(it) * 104729u);
        std::mt19937 rng(seed);
        c->Generate(rng, v);
        const std::string e = CompareWithSets(*c, ref, sets);
        if (!e.empty()) {
          ADD_FAILURE() << c->Label() << ", " << c->DescribeVariant(v) << ", input set " << it << " (SORVEL_SEED=" << base
                        << ", case seed " << seed << "): " << e;
          failed = true;  // one report per case
        }
      }
    }
  }
}

TEST(SimdTable, PlainArgumentSlotsMatchThePortableTable) {
  std::vector<std::unique_ptr<SlotCase>> cases;
  for (int i = 0; i < 12; ++i) {
    cases.emplace_back(new sorvel_bench::ScoreLumaCase(i));
    cases.emplace_back(new sorvel_bench::PredictLuma8bCase(i));
    cases.emplace_back(new sorvel_bench::PredictLuma10bCase(i));
  }
  // Chroma block sizes depend on the format, so these cases are built for both 4:2:0 (1) and 4:2:2
  // (2).
  for (int cf = 1; cf <= 2; ++cf) {
    for (int i = 0; i < 7; ++i) {
      cases.emplace_back(new sorvel_bench::ScoreChromaCase(i, cf));
      cases.emplace_back(new sorvel_bench::PredictChroma8bCase(i, cf));
      cases.emplace_back(new sorvel_bench::PredictChroma10bCase(i, cf));
    }
    cases.emplace_back(new sorvel_bench::AnalyseChromaCase(cf));
  }
  cases.emplace_back(new sorvel_bench::AnalyseLumaCase());
  Walk(cases, 25);
}

TEST(SimdTable, FrameEncoderSlotsMatchThePortableTable) {
  // Scan kernels and luma edges read only struct fields.
  auto bare = std::make_unique<sorvel::FrameEncoder>();
  // The cases keep working on the raw pointer from `bare`, which is declared first and so
  // destroyed after them.
  std::vector<std::unique_ptr<SlotCase>> cases;
  for (int slot : {60, 61, 62, 65, 66, 67}) cases.emplace_back(new sorvel_bench::ScanCase(slot, bare.get()));
  cases.emplace_back(new sorvel_bench::LumaEdgesCase(bare.get()));
  Walk(cases, 25);

  // Trial quantisation reads the mode's quantisation tables.
  for (uint32_t mode : {8u, 40u, 1u, 33u}) {
    // One worker block per mode, declared before the cases that borrow its frame encoder so that
    // it outlives them.
    sorvel_bench::WorkerBlock block(mode);
    ASSERT_NE(block.fe(), nullptr);
    std::vector<std::unique_ptr<SlotCase>> trial;
    trial.emplace_back(new sorvel_bench::TrialQuantiseCase(block.fe()->chromaFormatIdc, block.fe(), block.blockBytes()));
    // The override makes Walk build its tables for the chroma format of this very frame encoder,
    // not for the default 4:2:2.
    Walk(trial, 10, block.fe()->chromaFormatIdc);
  }
}

// Members with the faults the harness exists to find.
int32_t ScoreOffByOneSometimes(const int16_t* h, const uint8_t* e) {
  // Wrong only when the low two bits of h[9] are 01, about one random input in four, so a single
  // comparison may well miss it and the harness has to try several.
  return sorvel::ScoreLumaDc8x8(h, e) + ((h[9] & 3) == 1 ? 1 : 0);
}
void PredictWritingBeforeDst(uint8_t* dst, const uint16_t* ref, const void* unused) {
  sorvel::PredictLuma8bDc8x8(dst, ref, unused);
  // XOR changes the byte whatever it held; storing a constant could match the guard pattern and go
  // unnoticed.
  dst[-1] ^= 1;
}
void PredictTouchingRowTails(uint8_t* dst, const uint16_t* ref, const void* unused) {
  sorvel::PredictLuma8bVertical8x8(dst, ref, unused);
  dst[7 * 16 + 8] ^= 1;  // past the 8 bytes of the last row
}
void EncodeMacroblockWrongNowAndThen(sorvel::FrameEncoder* fe) {
  sorvel::EncodeMacroblock(fe);
  // Hits macroblocks 41, 138, 235 and so on. A 1280x720 picture has 80 * 45 = 3600 macroblocks, so
  // 37 of them are altered.
  if (fe->mbAddr % 97 == 41) fe->chromaDcLevels[1] += 1;
}

TEST(SimdTable, HarnessReportsWrongResultsAndStrayWrites) {
  // The table is portable throughout except for the four members replaced below, so a reported
  // difference can only come from those wrappers.
  KernelTable faulty = sorvel_bench::TableFor(sorvel::KERNELS_PORTABLE, 2);
  faulty.scoreLuma[sorvel::LUMA_PRED_DC] = ScoreOffByOneSometimes;
  faulty.predictLuma8b[sorvel::LUMA_PRED_DC] = PredictWritingBeforeDst;
  faulty.predictLuma8b[sorvel::LUMA_PRED_VERTICAL] = PredictTouchingRowTails;
  faulty.encodeMacroblock = EncodeMacroblockWrongNowAndThen;
  const KernelTable ref = sorvel_bench::TableFor(sorvel::KERNELS_PORTABLE, 2);
  // KERNELS_SSE2 serves only as a label in the report; no SSE2 member runs through this entry.
  const std::vector<std::pair<KernelSet, KernelTable>> sets = {{sorvel::KERNELS_SSE2, faulty}};

  // Tries up to 40 input sets, cycling through the variants, and returns the first report or an
  // empty string. Seeds are the loop index, so a second call, as in the failure messages below,
  // repeats the same search.
  auto firstReport = [&](SlotCase& c) {
    std::string e;
    for (int it = 0; it < 40 && e.empty(); ++it) {
      std::mt19937 rng(it);
      c.Generate(rng, it % c.VariantCount());
      e = CompareWithSets(c, ref, sets);
    }
    return e;
  };
  sorvel_bench::ScoreLumaCase score(sorvel::LUMA_PRED_DC);
  // The expected words come from CompareWithSets, which joins the output's name and "differs"; the
  // two guard-related faults below are told apart by their wording in the same way.
  EXPECT_NE(firstReport(score).find("result differs"), std::string::npos) << firstReport(score);
  sorvel_bench::PredictLuma8bCase before(sorvel::LUMA_PRED_DC);
  EXPECT_NE(firstReport(before).find("before the output"), std::string::npos) << firstReport(before);
  sorvel_bench::PredictLuma8bCase tails(sorvel::LUMA_PRED_VERTICAL);
  // Unlike the write before dst, this one is expected as an output difference: the row tails
  // belong to the compared bytes, so they are checked against the portable run and not by the
  // guards.
  EXPECT_NE(firstReport(tails).find("output differs"), std::string::npos) << firstReport(tails);

  // In a real encode the monitor finds the macroblock coder's occasional fault.
  sorvel_test::TestEncoder enc(40);
  sorvel_bench::SlotMonitor monitor(sorvel_bench::SlotMonitor::Mode::kCheck, ref, faulty,
                                    sorvel::FrameEncoderBlockBytes(enc.handle()));
  monitor.Attach(enc.worker());
  const auto picture = sorvel_test::MakePicture(1280, 720, Pattern::Natural, 5).PackYuyv16Lsb();
  enc.Encode(picture.data(), INPUT_YUYV_16LSB, 0);
  // Active() must not keep pointing at the monitor, a local object that dies at the end of the
  // test.
  sorvel_bench::SlotMonitor::Active() = nullptr;
  // Slot numbers: 58 is encodeMacroblock, the luma scores start at 0 and the 8-bit luma
  // predictions at 12, each group indexed by mode.
  EXPECT_GT(monitor.slotFailures[58], 0u);
  EXPECT_GT(monitor.slotFailures[sorvel::LUMA_PRED_DC], 0u);
  EXPECT_GT(monitor.slotFailures[12 + sorvel::LUMA_PRED_DC], 0u);
  EXPECT_GT(monitor.slotFailures[12 + sorvel::LUMA_PRED_VERTICAL], 0u);
  // Slots whose members were not replaced must stay at zero, which shows that the monitor blames
  // the faulty member and not its neighbours.
  EXPECT_EQ(monitor.slotFailures[59] + monitor.slotFailures[63] + monitor.slotFailures[12 + sorvel::LUMA_PRED_HORIZONTAL], 0u);
}

std::vector<uint32_t> AllCodes() {
  std::vector<uint32_t> codes;
  for (uint32_t c = 0; c <= 183; ++c) {
    // A code counts as supported when its picture size is not zero; the 1920x1080 raster is only a
    // probe.
    if (sorvel_bench::HostPictureBytes(c, 1920, 1080)) codes.push_back(c);
  }
  return codes;
}

// The scene without colour: constant chroma, which the 4:2:0 recovery test
// takes for up-sampled 4:2:0 chroma and rebuilds.
sorvel_bench::RgbPicture Gray(sorvel_bench::RgbPicture p) {
  for (size_t i = 0; i < p.rgb.size(); i += 3) {
    // The weights add up to 10000, so white stays 65535, and the largest sum, 65535 * 10000 =
    // 655350000, fits in 32 bits.
    const uint16_t v = uint16_t((p.rgb[i] * 2126u + p.rgb[i + 1] * 7152u + p.rgb[i + 2] * 722u) / 10000u);
    p.rgb[i] = p.rgb[i + 1] = p.rgb[i + 2] = v;
  }
  return p;
}

// Runs the convert cases of one raster: `contents` of natural, random, extremes.
void WalkConverter(uint32_t mode, uint32_t wide, const std::vector<uint32_t>& codes, std::vector<int> contents,
                   bool gray = false) {
  sorvel_bench::WorkerBlock block(mode);
  ASSERT_NE(block.fe(), nullptr);
  sorvel::FrameEncoder* fe = block.fe();
  int w = 0, h = 0;
  // The host raster follows from the mode's coded height, its chroma format and the wide flag, so
  // the scene is made at the size the converter expects.
  sorvel_bench::HostRaster(fe->codedHeight == 1088, fe->chromaFormatIdc == 1, wide != 0, &w, &h);
  const sorvel_bench::RgbPicture scene = QuickScene(w, h, mode);
  const sorvel_bench::HostFrame frame = sorvel_bench::MakeHostFrame(gray ? Gray(scene) : scene);
  // The case borrows both the frame encoder and `frame`, so they are declared before it and
  // outlive it.
  sorvel_bench::ConvertCase c(fe, block.blockBytes(), wide, codes, &frame);
  const int cf = fe->chromaFormatIdc;
  const KernelTable ref = sorvel_bench::TableFor(sorvel::KERNELS_PORTABLE, cf);
  std::vector<std::pair<KernelSet, KernelTable>> sets;
  for (KernelSet s : SimdSets()) sets.push_back({s, sorvel_bench::TableFor(s, cf)});
  for (size_t i = 0; i < codes.size(); ++i) {
    for (int content : contents) {
      // Variants are numbered three per code, by position in `codes` and not by code value: the
      // third code (i = 2) with random content (1) is variant 7.
      const int v = int(i) * 3 + content;
      // v stays below 3 * 89 = 267, so it never reaches the wide bit at 19 or the mode from bit 20
      // up, and each raster and variant gets a different seed.
      const uint32_t seed = BaseSeed() ^ (mode << 20) ^ (wide << 19) ^ uint32_t(v);
      std::mt19937 rng(seed);
      c.Generate(rng, v);
      const std::string e = CompareWithSets(c, ref, sets);
      if (!e.empty()) {
        // The loop carries on after a failure, so one run lists every code that differs; Walk
        // stops at the first failure of a case.
        ADD_FAILURE() << c.Label() << ", " << c.DescribeVariant(v) << " (SORVEL_SEED=" << BaseSeed() << ", case seed "
                      << seed << "): " << e;
      }
    }
  }
}

// Subsets of the supported codes, which let the costlier content run on fewer of them. A code can
// be in several lists.
struct CodeLists {
  std::vector<uint32_t> every, frames, fields, floats;
};

// Codes 0..4 with one code of each arrangement, encoding and order.
CodeLists Codes() {
  CodeLists l;
  l.every = AllCodes();
  for (uint32_t c : l.every) {
    sorvel_bench::LayoutOf layout;
    sorvel_bench::DescribeLayout(c, &layout);
    const bool isFloat =
        layout.encoding == sorvel_bench::Encoding::kFloat || layout.encoding == sorvel_bench::Encoding::kXyuvFloat;
    // Codes 0 to 4 go into both the frame and the field list whatever their arrangement; later
    // codes are sorted by arrangement, 0 for frames and 1 for fields.
    if (c <= 4 || layout.arrangement == 0) l.frames.push_back(c);
    if (c <= 4 || layout.arrangement == 1) l.fields.push_back(c);
    if (isFloat && (c == 4 || layout.arrangement == 0)) l.floats.push_back(c);
  }
  return l;
}

TEST(SimdTable, ConvertersMatchThePortableTableAt720) {
  const CodeLists l = Codes();
  // Pins the number of supported codes. If HostPictureBytes began to return 0 for one, the walk
  // would otherwise shrink without any test failing.
  ASSERT_EQ(l.every.size(), 89u);
  // Every code gets random content; natural and extreme content run only on the shorter lists.
  WalkConverter(40, 0, l.every, {1});
  WalkConverter(40, 0, l.frames, {0});
  WalkConverter(40, 0, l.floats, {2});  // NaN, infinities, huge and tiny values
}

TEST(SimdTable, ConvertersMatchThePortableTableAt1080AndIn420Modes) {
  WalkConverter(35, 0, Codes().fields, {1});  // 540-row fields and the 1088-row extension
  // 4:2:0: chroma filtered (colour) or rebuilt (gray), then copied or scaled 4:3.
  const std::vector<uint32_t> some = {0, 4, 104, 118, 142, 181};
  for (uint32_t mode : {3u, 8u}) {
    for (uint32_t wide : {0u, 1u}) {
      WalkConverter(mode, wide, some, {0});
      WalkConverter(mode, wide, {0, 118, 142}, {0}, /*gray=*/true);
    }
  }
}

// The slots a mode's passes call: CAVLC (4:2:2) modes have no CABAC scans,
// CABAC (4:2:0) modes no CAVLC records.
std::set<int> SlotsOfMode(const sorvel::EncoderHandle* h) {
  // Starts from all slots and drops those of the entropy coder the mode does not use. The caller
  // requires a call for each slot returned, so a new slot that only some modes use must be
  // excluded here.
  std::set<int> s;
  for (int i = 0; i < sorvel_bench::SLOT_COUNT; ++i) {
    const bool cavlcOnly = i == 61 || i == 62 || i == 66 || i == 67;
    const bool cabacOnly = i == 60 || i == 65;
    if ((h->cabac && cavlcOnly) || (!h->cabac && cabacOnly)) continue;
    s.insert(i);
  }
  return s;
}

struct ModeCase {
  uint32_t mode;
  uint32_t wide;
};
const ModeCase MODES[] = {{35, 0}, {33, 0}, {40, 0}, {1, 0}, {3, 1}, {8, 0}};

// googletest needs unique names of letters, digits and underscores; mode and wide flag together
// give, for example, Mode3Wide, so MODES must not hold the same pair twice.
std::string ModeName(const ::testing::TestParamInfo<ModeCase>& info) {
  return "Mode" + std::to_string(info.param.mode) + (info.param.wide ? "Wide" : "");
}

// A host picture of the mode as input code 0.
std::vector<uint16_t> HostPicture(const sorvel::EncoderHandle* h, uint32_t wide, Pattern p, uint32_t seed) {
  int w = 0, hh = 0;
  sorvel_bench::HostRaster(h->codedHeight == 1088, h->chromaFormatIdc == 1, wide != 0, &w, &hh);
  return sorvel_test::MakePicture(w, hh, p, seed).PackYuyv16Lsb();
}

class SimdTableEncode : public ::testing::TestWithParam<ModeCase> {};

// Every call the passes make, with the states they really make: the portable
// member answers, the other set's member must give the same bytes.
TEST_P(SimdTableEncode, EveryCallOfARealEncodeMatches) {
  const ModeCase m = GetParam();
  for (KernelSet set : SimdSets()) {
    // A fresh encoder for each set keeps state from one set's pictures out of the next set's run.
    sorvel_test::TestEncoder enc(m.mode, m.wide);
    ASSERT_NE(enc.worker(), nullptr);
    const int cf = enc.worker()->chromaFormatIdc;
    sorvel_bench::SlotMonitor monitor(sorvel_bench::SlotMonitor::Mode::kCheck,
                                      sorvel_bench::TableFor(sorvel::KERNELS_PORTABLE, cf),
                                      sorvel_bench::TableFor(set, cf), sorvel::FrameEncoderBlockBytes(enc.handle()));
    monitor.Attach(enc.worker());
    // Natural content, then noise at the lowest QP (largest levels, I_PCM).
    const auto natural = HostPicture(enc.handle(), m.wide, Pattern::Natural, 3);
    EXPECT_EQ(enc.Encode(natural.data(), INPUT_YUYV_16LSB, m.wide), 0);
    // Set only after the first encode, so the natural picture is coded at the QP the encoder picks
    // itself.
    enc.worker()->forcedPictureQp = 0;
    const auto noise = HostPicture(enc.handle(), m.wide, Pattern::SparseNoise, 4);
    enc.Encode(noise.data(), INPUT_YUYV_16LSB, m.wide);
    sorvel_bench::SlotMonitor::Active() = nullptr;

    for (const std::string& f : monitor.failures) ADD_FAILURE() << sorvel_bench::KernelSetName(set) << ": " << f;
    EXPECT_EQ(monitor.failureCount, 0u) << sorvel_bench::KernelSetName(set);
    // A slot that was never called has no failures either, so without this check it would pass
    // untested.
    std::string unchecked;
    for (int slot : SlotsOfMode(enc.handle())) {
      if (monitor.checks[slot] == 0) unchecked += " " + sorvel_bench::SlotName(slot) + ";";
    }
    EXPECT_EQ(unchecked, "") << "slots the encodes never called";
  }
}

// Access units of the three tables, byte for byte, with the reconstruction.
TEST_P(SimdTableEncode, AccessUnitsAreByteIdenticalAcrossTables) {
  const ModeCase m = GetParam();
  struct Input {
    Pattern pattern;
    uint32_t code;
  };
  // Code 0 patterns, and one R'G'B' and one float code through their converters.
  const Input inputs[] = {{Pattern::Natural, INPUT_YUYV_16LSB}, {Pattern::SparseNoise, INPUT_YUYV_16LSB},
                          {Pattern::Natural, INPUT_BGRX_10PACKED_FRAME}, {Pattern::Natural, INPUT_UYVY_FLOAT_FIELDS_TOP_FIRST}};
  // The other codes in one raster each (the converter walk covers every code).
  const bool otherCodes = m.mode == 40 || m.mode == 8 || m.wide;
  for (const Input& in : inputs) {
    if (in.code != INPUT_YUYV_16LSB && !otherCodes) continue;
    // Both buffers live outside the probe's scope because `picture` points into one of them and is
    // read by every encode below.
    std::vector<uint8_t> packed;
    std::vector<uint16_t> code0;
    const void* picture = nullptr;
    {
      // This encoder codes nothing; it is built only to learn the coded height and chroma format
      // that fix the host raster.
      sorvel_test::TestEncoder probe(m.mode, m.wide);
      if (in.code == INPUT_YUYV_16LSB) {
        code0 = HostPicture(probe.handle(), m.wide, in.pattern, 7);
        picture = code0.data();
      } else {
        int w = 0, h = 0;
        sorvel_bench::HostRaster(probe.handle()->codedHeight == 1088, probe.handle()->chromaFormatIdc == 1, m.wide != 0, &w, &h);
        packed = sorvel_bench::PackHostPicture(in.code, sorvel_bench::MakeHostFrame(QuickScene(w, h, 11)));
        picture = packed.data();
      }
    }
    std::vector<uint8_t> portableAu;
    sorvel_test::Planar portableRecon;
    // The portable set has to come first: its pass stores the access unit and reconstruction that
    // the later passes are compared with.
    for (KernelSet set : {sorvel::KERNELS_PORTABLE, sorvel::KERNELS_SSE2, sorvel::KERNELS_SSSE3}) {
      if (set == sorvel::KERNELS_SSSE3 && !sorvel::CpuHasSsse3()) continue;
      sorvel_test::TestEncoder enc(m.mode, m.wide);
      ASSERT_NE(enc.worker(), nullptr);
      // Replaces the worker's table after construction and before Encode, so the set under test is
      // used and not the one the encoder was set up with.
      sorvel::FillKernelTableFor(enc.worker(), set);
      ASSERT_EQ(enc.Encode(picture, in.code, m.wide), 0) << sorvel_bench::KernelSetName(set) << ", code " << in.code;
      if (set == sorvel::KERNELS_PORTABLE) {
        portableAu = enc.accessUnit();
        portableRecon = enc.Reconstruction();
        continue;
      }
      const std::vector<uint8_t>& au = enc.accessUnit();
      // Equal sizes are required first, so that k reaching au.size() below means the whole unit
      // matches and not just a common prefix.
      ASSERT_EQ(au.size(), portableAu.size());
      size_t k = 0;
      while (k < au.size() && au[k] == portableAu[k]) ++k;
      EXPECT_EQ(k, au.size()) << sorvel_bench::KernelSetName(set) << ", code " << in.code
                              << ": access unit differs from the portable one at byte " << k;
      // Checked apart from the stream, because equal bytes alone do not show that the encoder's
      // own decoded planes agree.
      const sorvel_test::Planar r = enc.Reconstruction();
      EXPECT_TRUE(r.y == portableRecon.y && r.cb == portableRecon.cb && r.cr == portableRecon.cr)
          << sorvel_bench::KernelSetName(set) << ", code " << in.code << ": reconstruction differs";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, SimdTableEncode, ::testing::ValuesIn(MODES), ModeName);

}  // namespace
