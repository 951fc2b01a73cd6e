// Reference checksums of whole access units: a table of seeded procedural
// pictures, each encoded through the public calls, whose QP, number of encode
// passes, result and 64-bit FNV-1a hash of the whole access unit are recorded.
// Every row runs with the default kernel table and with every kernel set the
// processor has (portable, SSE2, SSSE3), which must all give the recorded
// values. Each row also records what its macroblock records show (I_PCM
// macroblocks, field pairs, DC-only chroma, the adaptive QP offsets seen), and
// one test checks that the table as a whole still reaches retries, a failing
// call, I_PCM, mixed frame and field pairs, every QP offset and DC-only
// chroma.
//
// A deliberate change of the encoder's output changes recorded values: update
// the table in the same commit and give the reason in the commit message.
// To print the table anew, run
//
//   SORVEL_PRINT_CHECKSUMS=1 build/tests/reference_checksums_test | grep '^    {'
//
// and replace the lines of EXPECTED with the output (in that mode the rows
// print their values in source form and do not fail on recorded values; the
// kernel sets must still agree). Never change a row of ROWS: its picture
// would change with it; add a row instead.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/cpu.h"
#include "encoder/encoder_handle.h"
#include "encoder/format_modes.h"
#include "encoder/frame_encoder_setup.h"
#include "sorvel.h"
#include "state/frame_encoder.h"
#include "support/encode_harness.h"

namespace {

// ---- Pictures ---------------------------------------------------------------
// Integer-only generators over a stateless hash: a picture depends on its
// scene, raster and seed alone (not on generation order, a standard
// library's distributions or libm). Their definitions are part of the
// recorded hashes: never change one, add a scene.

uint32_t Mix(uint32_t a, uint32_t b, uint32_t c) {
  uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u ^ (c + 0x165667B1u) * 0xC2B2AE3Du;
  h ^= h >> 16;
  h *= 0x7FEB352Du;
  h ^= h >> 15;
  h *= 0x846CA68Bu;
  return h ^ (h >> 16);
}

int Clamp10(int v) { return v < 4 ? 4 : v > 1019 ? 1019 : v; }

// Uniform in -amp..amp.
int Jitter(uint32_t h, int amp) { return amp ? int(h % uint32_t(2 * amp + 1)) - amp : 0; }

enum class Scene {
  // 16x16 tiles of mixed content: flat, noise of six strengths, bands in
  // either direction, checkers, diagonals, combed (field) rows; chroma flat
  // at neutral or saturated levels, ramped or noisy. Reaches every adaptive
  // QP offset and, in MBAFF modes, frame and field pairs.
  Tiles,
  // A quiet ramp with full-amplitude binary noise in one tile of 8, 16, 32
  // or 64 (seed % 4): a low picture QP with macroblocks above the I_PCM
  // threshold.
  Sparse,
  // Binary noise in (seed % 16 + 1) sixteenths of the tiles, Tiles content
  // in the rest: QP 51 and, for dense noise, the last try.
  Binary,
  // Tiles content, with binary noise in the macroblocks that the analysis
  // pass of a progressive mode trial-codes at grid indices 0 .. seed % 8 (and
  // in (seed / 8 % 8) eighths of those at the next index). The QP choice
  // walks down from QP 51 and never reaches the lowest grid QPs, so the noise
  // goes unseen until the encode pass: the first attempts overflow.
  HiddenNoise,
  // A quiet ramp; in one tile of 16 binary noise of one of 64 amplitudes, in
  // four of 16 combed rows of one of 32 depths under light noise: MBAFF
  // pairs on both sides of the field decision, some at its threshold.
  Ladder,
};

const char* SceneName(Scene s) {
  switch (s) {
    case Scene::Tiles: return "Scene::Tiles";
    case Scene::Sparse: return "Scene::Sparse";
    case Scene::Binary: return "Scene::Binary";
    case Scene::HiddenNoise: return "Scene::HiddenNoise";
    case Scene::Ladder: return "Scene::Ladder";
  }
  return "?";
}

// One picture in planar 10-bit 4:2:2 at the host raster.
using Picture = sorvel_test::HostPicture;

struct Sample {
  int y, cb, cr;
};

Sample BinaryNoise(uint32_t p) { return {(p & 1) ? 1019 : 4, (p & 2) ? 1019 : 4, (p & 4) ? 1019 : 4}; }

Sample TilesAt(int x, int r, uint32_t seed) {
  static const int NOISE[8] = {0, 0, 4, 10, 20, 36, 70, 200};
  static const int BAND_AMP[4] = {24, 70, 150, 320};
  static const int CHROMA[8] = {512, 512, 512, 430, 600, 640, 680, 740};
  const uint32_t h = Mix(uint32_t(x >> 4), uint32_t(r >> 4), seed);
  const uint32_t p = Mix(uint32_t(x), uint32_t(r), seed ^ 0xA5A5A5A5u);
  int luma = 96 + int(h % 832u) + Jitter(p, NOISE[(h >> 10) & 7]);
  const int period = 2 + int((h >> 16) & 7);
  const int amp = BAND_AMP[(h >> 19) & 3];
  switch ((h >> 13) & 7) {
    case 3: luma += (r / period) % 2 ? amp : -amp; break;
    case 4: luma += (x / period) % 2 ? amp : -amp; break;
    case 5: luma += (x / period + r / period) % 2 ? amp : -amp; break;
    case 6: luma += (r & 1) ? amp : -amp; break;
    case 7: luma += ((x + r) / period) % 2 ? amp / 2 : -amp / 2; break;
    default: break;
  }
  int cb = CHROMA[(h >> 21) & 7], cr = CHROMA[(h >> 24) & 7];
  switch ((h >> 27) & 3) {
    case 1:
      cb += (x & 15) * 6 - 45;
      cr -= (r & 15) * 5 - 38;
      break;
    case 2:
      cb += Jitter(p >> 8, 40);
      cr += Jitter(p >> 20, 40);
      break;
    default: break;
  }
  return {luma, cb, cr};
}

// The analysis grid index of a progressive mode for macroblock address m,
// from the raster of the mode family (4:2:2 rasters 1920 and 1280 are CAVLC
// with 12 grid QPs, 4:2:0 rasters 1440 and 960 CABAC with 9).
int ProgressiveGridIndex(int m, int width, int height) {
  const bool is1080 = height == 1080;
  if (width == 1920 || width == 1280) return (m + (is1080 ? m / 24 : 3 * (m / 24))) % 12;
  return (m + (is1080 ? m / 18 : 2 * (m / 18))) % 9;
}

Sample SceneAt(Scene scene, int x, int r, int width, int height, uint32_t seed) {
  const uint32_t p = Mix(uint32_t(x), uint32_t(r), seed);
  const uint32_t tile = Mix(uint32_t(x >> 4), uint32_t(r >> 4), seed);
  switch (scene) {
    case Scene::Tiles:
      return TilesAt(x, r, seed);
    case Scene::Sparse:
      if (tile % (8u << (seed % 4)) == 0) return BinaryNoise(p);
      return {200 + 500 * x / width + Jitter(p, 2), 480 + 60 * r / height, 540};
    case Scene::Binary:
      return tile % 16 <= seed % 16 ? BinaryNoise(p) : TilesAt(x, r, seed);
    case Scene::HiddenNoise: {
      const int k = ProgressiveGridIndex((r / 16) * (width / 16) + x / 16, width, height);
      const int last = int(seed % 8);
      const bool partial = k == last + 1 && Mix(uint32_t(x >> 4), uint32_t(r >> 4), 77) % 8 < seed / 8 % 8;
      return k <= last || partial ? BinaryNoise(p) : TilesAt(x, r, seed);
    }
    case Scene::Ladder: {
      const int step = int((tile >> 8) % 64u);
      if (tile % 16 == 0) {
        const int amp = 200 + 5 * step;  // binary noise of +-amp
        return {(p & 1) ? 512 + amp : 512 - amp, (p & 2) ? 512 + amp : 512 - amp, (p & 4) ? 512 + amp : 512 - amp};
      }
      if (tile % 16 < 5) return {400 + ((r & 1) ? step / 2 : -(step / 2)) + Jitter(p, 16), 500, 530};
      return {200 + 500 * x / width + Jitter(p, 2), 480 + 60 * r / height, 540};
    }
  }
  return {512, 512, 512};
}

Picture MakeScene(Scene scene, int width, int height, uint32_t seed) {
  Picture pic = sorvel_test::BlankHostPicture(width, height);
  for (int r = 0; r < height; ++r) {
    for (int x = 0; x < width; ++x) {
      const Sample s = SceneAt(scene, x, r, width, height, seed);
      pic.y[size_t(r) * width + x] = uint16_t(Clamp10(s.y));
      if (x & 1) continue;
      pic.cb[size_t(r) * (width / 2) + x / 2] = uint16_t(Clamp10(s.cb));
      pic.cr[size_t(r) * (width / 2) + x / 2] = uint16_t(Clamp10(s.cr));
    }
  }
  return pic;
}

// Input-format 142: bytes B, G, R, X per pixel, from the Y'CbCr picture
// through BT.709 in integer arithmetic (X is junk, which the converter ignores).
std::vector<uint8_t> PackBgrx8(const Picture& p) {
  std::vector<uint8_t> out(size_t(p.width) * p.height * 4);
  auto byte = [](int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); };
  for (int r = 0; r < p.height; ++r) {
    for (int x = 0; x < p.width; ++x) {
      const size_t c = size_t(r) * (p.width / 2) + x / 2;
      const int y8 = (p.y[size_t(r) * p.width + x] - 64) * 255 / 876;
      const int cb8 = (p.cb[c] - 512) * 255 / 896, cr8 = (p.cr[c] - 512) * 255 / 896;
      uint8_t* d = &out[(size_t(r) * p.width + x) * 4];
      d[0] = byte(y8 + 18556 * cb8 / 10000);
      d[1] = byte(y8 - (1873 * cb8 + 4681 * cr8) / 10000);
      d[2] = byte(y8 + 15748 * cr8 / 10000);
      d[3] = uint8_t(Mix(uint32_t(x), uint32_t(r), 3));
    }
  }
  return out;
}

// ---- Rows -------------------------------------------------------------------

enum class Call { Plain, Sei };

struct RowDef {
  const char* name;
  uint32_t mode;
  uint32_t inputFormat;
  uint32_t wide;
  Call call;
  uint32_t pictureCount;
  Scene scene;
  uint32_t seed;
};

// What the macroblock records show after the call (the last pass's).
struct Reach {
  uint32_t pcmMbs;        // I_PCM macroblocks
  uint32_t fieldPairs;    // MBAFF pairs coded as field macroblocks
  uint32_t dcOnlyChroma;  // macroblocks whose coded_block_pattern chroma part is 1
  uint32_t qpOffsets;     // bit offset + 6 set for every adaptive QP offset seen
};

struct Expected {
  const char* name;
  int32_t qp;         // picture QP of the last encode pass
  uint32_t attempts;  // encode passes the call made
  int32_t result;     // the encode call's result
  uint64_t hash;      // FNV-1a of the whole access unit (the buffer starts as 0xEE bytes)
  Reach reach;
};

// The pictures. Never edit a row (its picture and hashes would change with
// it): add rows. 720-line rows where they cover a family, 1080 lines for
// MBAFF and for the 1440-wide down-scaling.
const RowDef ROWS[] = {
    {"cavlc720_tiles", 40, INPUT_YUYV_16LSB, 0, Call::Plain, 1, Scene::Tiles, 1},
    {"cabac720_tiles", 8, INPUT_YUYV_16LSB, 0, Call::Plain, 1, Scene::Tiles, 2},
    {"cavlc720_sei", 40, INPUT_YUYV_16LSB, 0, Call::Sei, 7, Scene::Tiles, 3},
    {"cabac720_sei_count0", 8, INPUT_YUYV_16LSB, 0, Call::Sei, 0, Scene::Tiles, 4},
    {"cavlc720_bgrx8", 40, INPUT_BGRX_8_FRAME, 0, Call::Plain, 2, Scene::Tiles, 5},
    {"cabac720_bgrx8", 8, INPUT_BGRX_8_FRAME, 0, Call::Plain, 3, Scene::Tiles, 6},
    {"cabac720_wide", 8, INPUT_YUYV_16LSB, 1, Call::Plain, 1, Scene::Tiles, 7},
    {"cavlc720_sparse_pcm", 40, INPUT_YUYV_16LSB, 0, Call::Plain, 1, Scene::Sparse, 1},
    {"cabac720_sparse_pcm", 8, INPUT_YUYV_16LSB, 0, Call::Plain, 1, Scene::Sparse, 7},
    {"cavlc720_hidden_noise_retries", 40, INPUT_YUYV_16LSB, 0, Call::Plain, 1, Scene::HiddenNoise, 18},
    {"cavlc720_last_try_fits", 40, INPUT_YUYV_16LSB, 0, Call::Plain, 1, Scene::Binary, 9},
    {"cavlc720_overflow", 40, INPUT_YUYV_16LSB, 0, Call::Plain, 1, Scene::Binary, 15},
    {"cabac720_noise_qp51", 8, INPUT_YUYV_16LSB, 0, Call::Plain, 1, Scene::Binary, 15},
    {"cabac1080_wide", 3, INPUT_YUYV_16LSB, 1, Call::Plain, 1, Scene::Tiles, 8},
    {"cabac1080_mbaff", 1, INPUT_YUYV_16LSB, 0, Call::Plain, 1, Scene::Sparse, 7},
    {"cavlc1080_mbaff_sei", 33, INPUT_YUYV_16LSB, 0, Call::Sei, 1, Scene::Sparse, 1},
    {"cavlc1080_mbaff_ladder", 33, INPUT_YUYV_16LSB, 0, Call::Plain, 1, Scene::Ladder, 1},
};

// Recorded values, one line per row of ROWS in the same order.
const Expected EXPECTED[] = {
    {"cavlc720_tiles", 25, 1, 0, 0x170d05894b9f26b8ull, {0, 0, 2050, 0x1ffd}},
    {"cabac720_tiles", 25, 1, 0, 0xc1adb4044ae3ec2full, {0, 0, 1261, 0x1ffd}},
    {"cavlc720_sei", 25, 1, 0, 0xc73276a16423979bull, {0, 0, 2196, 0x1ffd}},
    {"cabac720_sei_count0", 26, 1, 0, 0xa7298bf5ec9e035eull, {0, 0, 1482, 0x1ffd}},
    {"cavlc720_bgrx8", 27, 1, 0, 0x026cce38e2fa9c8dull, {0, 0, 952, 0x1ffd}},
    {"cabac720_bgrx8", 27, 1, 0, 0xbbc17b75ede5e748ull, {0, 0, 1008, 0x1ffd}},
    {"cabac720_wide", 30, 1, 0, 0x3ffc142781e981f9ull, {0, 0, 772, 0x1ffd}},
    {"cavlc720_sparse_pcm", 9, 1, 0, 0x47b383a61d9d92b6ull, {136, 0, 1189, 0x1ff0}},
    {"cabac720_sparse_pcm", 5, 1, 0, 0xefd118f049042d54ull, {10, 0, 707, 0x1f50}},
    {"cavlc720_hidden_noise_retries", 28, 3, 0, 0xcbe8454a5c028a4cull, {0, 0, 2439, 0x1ffd}},
    {"cavlc720_last_try_fits", 51, 2, 0, 0xf652f21622196a63ull, {0, 0, 1328, 0x1ffd}},
    {"cavlc720_overflow", 51, 2, 1, 0x584154f10c3730d4ull, {0, 0, 0, 0x1ff8}},
    {"cabac720_noise_qp51", 51, 1, 0, 0x2bfd45f4b2b62b73ull, {0, 0, 0, 0x1ff0}},
    {"cabac1080_wide", 31, 1, 0, 0xc410b8920d89f8f7ull, {0, 0, 1420, 0x1ffd}},
    {"cabac1080_mbaff", 6, 1, 0, 0x1afb2bb3cc03a286ull, {2, 65, 1144, 0x1ffd}},
    {"cavlc1080_mbaff_sei", 10, 1, 0, 0xa7b2bc0e434d0998ull, {25, 342, 1537, 0x1ffd}},
    {"cavlc1080_mbaff_ladder", 13, 1, 0, 0x383d75f735243784ull, {0, 1619, 3912, 0x1ffd}},
};

constexpr size_t ROW_COUNT = sizeof(ROWS) / sizeof(ROWS[0]);
static_assert(ROW_COUNT == sizeof(EXPECTED) / sizeof(EXPECTED[0]), "one recorded line per row");

// ---- Encoding ---------------------------------------------------------------

uint64_t Fnv1a64(const std::vector<uint8_t>& bytes) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (uint8_t b : bytes) {
    h ^= b;
    h *= 0x100000001b3ull;
  }
  return h;
}

std::vector<uint8_t> HostPicture(const RowDef& row) {
  const sorvel::FormatModeRow* m = sorvel::FindFormatMode(row.mode);
  const bool is1080 = m->codedHeight == 1088;
  int width = int(m->width);
  if (m->chromaFormatIdc == 1 && row.wide) width = is1080 ? 1920 : 1280;
  const Picture pic = MakeScene(row.scene, width, is1080 ? 1080 : 720, row.seed);
  if (row.inputFormat == INPUT_BGRX_8_FRAME) return PackBgrx8(pic);
  const std::vector<uint16_t> words = pic.PackYuyv16Lsb();
  std::vector<uint8_t> bytes(words.size() * 2);
  std::memcpy(bytes.data(), words.data(), bytes.size());
  return bytes;
}

// Fixed SEI data: distinct UMID items and extension bytes, and VANC bytes
// with 00 00 0x runs that need emulation prevention.
struct FixedSei {
  std::vector<uint8_t> vanc;
  SeiData sei{};
  FixedSei() {
    SorvelUmidItem* items[7] = {&sei.umidItem1, &sei.umidItem2, &sei.umidItem3, &sei.umidItem4,
                                &sei.umidItem5, &sei.umidItem6, &sei.umidItem7};
    for (int k = 0; k < 7; ++k) {
      for (int i = 0; i < 5; ++i) items[k]->bytes[i] = uint8_t(0x10 * (k + 1) + i);
    }
    for (int i = 0; i < 144; ++i) sei.umidExtension[i] = uint8_t(i * 7 + 3);
    for (int i = 0; i < 700; ++i) vanc.push_back(i % 5 < 2 ? 0 : i % 5 == 2 ? uint8_t(1 + i % 3) : uint8_t(i));
    sei.vancLength = uint32_t(vanc.size());
    sei.vancData = vanc.data();
  }
};

struct Outcome {
  int32_t qp = 0;
  uint32_t attempts = 0;
  int32_t result = 0;
  uint64_t hash = 0;
  Reach reach{};
};

bool operator==(const Outcome& a, const Outcome& b) {
  return a.qp == b.qp && a.attempts == b.attempts && a.result == b.result && a.hash == b.hash &&
         a.reach.pcmMbs == b.reach.pcmMbs && a.reach.fieldPairs == b.reach.fieldPairs &&
         a.reach.dcOnlyChroma == b.reach.dcOnlyChroma && a.reach.qpOffsets == b.reach.qpOffsets;
}

// One call through the public functions on a handle whose first worker does
// the work.
Outcome Encode(sorvel::EncoderHandle* h, const RowDef& row, const std::vector<uint8_t>& picture) {
  static const FixedSei fixedSei;
  std::vector<uint8_t> au(h->auSize, 0xEE);
  EncoderHandle* pub = reinterpret_cast<EncoderHandle*>(h);
  Outcome o;
  o.result = row.call == Call::Sei ? SorvelEncodeAFrame_SEI(pub, picture.data(), au.data(), row.pictureCount,
                                                             row.inputFormat, row.wide, &fixedSei.sei)
                                   : SorvelEncodeAFrame(pub, picture.data(), au.data(), row.pictureCount,
                                                        row.inputFormat, row.wide);
  o.hash = Fnv1a64(au);
  const sorvel::FrameEncoder* fe = h->workerList->frameEncoder;
  o.qp = fe->pictureQp;
  o.attempts = fe->attemptCount;
  for (uint32_t m = 0; m < fe->picSizeInMbs; ++m) {
    const sorvel::MbInfo& mb = fe->mbInfo[m];
    o.reach.pcmMbs += mb.mbType == sorvel::MB_TYPE_I_PCM;
    o.reach.fieldPairs += fe->mbaff && (m & 1) == 0 && mb.fieldMb;
    o.reach.dcOnlyChroma += (mb.cbp >> 4) == 1;
    if (mb.qpOffset >= -6 && mb.qpOffset <= 6) o.reach.qpOffsets |= 1u << (mb.qpOffset + 6);
  }
  return o;
}

std::string SourceLine(const char* name, const Outcome& o) {
  char line[256];
  std::snprintf(line, sizeof line, "    {\"%s\", %d, %u, %d, 0x%016" PRIx64 "ull, {%u, %u, %u, 0x%04x}},", name, o.qp,
                o.attempts, o.result, o.hash, o.reach.pcmMbs, o.reach.fieldPairs, o.reach.dcOnlyChroma,
                o.reach.qpOffsets);
  return line;
}

Outcome Recorded(const Expected& e) { return {e.qp, e.attempts, e.result, e.hash, e.reach}; }

bool PrintMode() {
  const char* v = std::getenv("SORVEL_PRINT_CHECKSUMS");
  return v && *v && std::strcmp(v, "0") != 0;
}

const char* SetName(sorvel::KernelSet s) {
  return s == sorvel::KERNELS_PORTABLE ? "portable" : s == sorvel::KERNELS_SSE2 ? "SSE2" : "SSSE3";
}

class ReferenceChecksums : public ::testing::TestWithParam<size_t> {};

TEST_P(ReferenceChecksums, EveryKernelTableGivesTheRecordedAccessUnit) {
  const RowDef& row = ROWS[GetParam()];
  const Expected& expected = EXPECTED[GetParam()];
  ASSERT_STREQ(row.name, expected.name) << "EXPECTED is out of step with ROWS";
  const std::vector<uint8_t> picture = HostPicture(row);

  // The default table, chosen from the processor as a host's first call does.
  ::EncoderHandle* pub = SorvelOpenEncoder(row.mode);
  ASSERT_NE(pub, nullptr);
  const Outcome got = Encode(reinterpret_cast<sorvel::EncoderHandle*>(pub), row, picture);
  SorvelCloseEncoder(pub);
  if (PrintMode()) {
    std::printf("%s\n", SourceLine(row.name, got).c_str());
  } else {
    EXPECT_TRUE(got == Recorded(expected))
        << row.name << " (" << SceneName(row.scene) << ", seed " << row.seed << ") with the default table\n"
        << "  recorded:\n" << SourceLine(expected.name, Recorded(expected)) << "\n  got:\n"
        << SourceLine(row.name, got)
        << "\n  A deliberate change of output: SORVEL_PRINT_CHECKSUMS=1 prints every row (see the file header).";
  }

  std::vector<sorvel::KernelSet> sets = {sorvel::KERNELS_PORTABLE, sorvel::KERNELS_SSE2};
  if (sorvel::CpuHasSsse3()) sets.push_back(sorvel::KERNELS_SSSE3);
  for (sorvel::KernelSet set : sets) {
    sorvel_test::TestEncoder enc(row.mode, row.wide);
    ASSERT_NE(enc.worker(), nullptr);
    sorvel::FillKernelTableFor(enc.worker(), set);
    enc.worker()->reconCapture = nullptr;
    const Outcome o = Encode(enc.handle(), row, picture);
    EXPECT_TRUE(o == got) << row.name << ": the " << SetName(set) << " table gives\n"
                          << SourceLine(row.name, o) << "\n  the default table\n" << SourceLine(row.name, got);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, ReferenceChecksums, ::testing::Range<size_t>(0, ROW_COUNT),
                         [](const ::testing::TestParamInfo<size_t>& info) { return std::string(ROWS[info.param].name); });

// The table's coverage, from the recorded values (each row's test holds them
// to the real encode): retries, a call that fails, I_PCM, mixed frame and
// field pairs and DC-only chroma in both entropy coders, and every adaptive
// QP offset.
TEST(ReferenceChecksumTable, ReachesRetriesPcmMixedPairsDcOnlyChromaAndEveryQpOffset) {
  bool retried = false, failed = false;
  bool pcm[2] = {}, mixedPairs[2] = {}, dcOnly[2] = {};
  uint32_t offsets = 0;
  for (size_t i = 0; i < ROW_COUNT; ++i) {
    ASSERT_STREQ(ROWS[i].name, EXPECTED[i].name) << "EXPECTED is out of step with ROWS";
    const sorvel::FormatModeRow* m = sorvel::FindFormatMode(ROWS[i].mode);
    ASSERT_NE(m, nullptr) << ROWS[i].name;
    const Expected& e = EXPECTED[i];
    const int cabac = m->cabac;
    // Overflowed below QP 51 and fit at a higher QP.
    retried |= e.attempts > 1 && e.qp < 51 && e.result == 0;
    // Overflowed even at the last try.
    failed |= e.result == 1;
    pcm[cabac] |= e.reach.pcmMbs > 0;
    const uint32_t pairs = uint32_t(m->width / 16) * (m->codedHeight / 32);
    mixedPairs[cabac] |= m->mbaff && e.reach.fieldPairs > 0 && e.reach.fieldPairs < pairs;
    dcOnly[cabac] |= e.reach.dcOnlyChroma > 0;
    offsets |= e.reach.qpOffsets;
  }
  EXPECT_TRUE(retried) << "no row overflows and then fits at a higher QP";
  EXPECT_TRUE(failed) << "no row overflows even at the last try";
  for (int cabac = 0; cabac < 2; ++cabac) {
    const char* coder = cabac ? "CABAC" : "CAVLC";
    EXPECT_TRUE(pcm[cabac]) << "no " << coder << " row has an I_PCM macroblock";
    EXPECT_TRUE(mixedPairs[cabac]) << "no " << coder << " MBAFF row mixes frame and field pairs";
    EXPECT_TRUE(dcOnly[cabac]) << "no " << coder << " row has a macroblock with DC-only chroma";
  }
  // Every value of the offset table (-6..6; -5 is not among them).
  const int TABLE_VALUES[] = {-6, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6};
  uint32_t all = 0;
  for (int v : TABLE_VALUES) all |= 1u << (v + 6);
  EXPECT_EQ(offsets, all) << std::hex << "adaptive QP offsets seen, bit offset + 6: 0x" << offsets;
}

}  // namespace
