// The vector builds of the input conversion against their portable
// references: every Y'CbCr and R'G'B' converter at every raster, frame and
// both field orders; the 4:2:0 chroma filters, recovery tests and the 3/4
// scaler; and the three conversion drivers. Inputs are seeded random bytes
// (junk bits included), floats mixing realistic values with NaN, infinities,
// subnormals and rounding edges, and constant extremes. Sources end at an
// unmapped page, so reading past them faults; destinations are compared
// whole, guard words before and after included.
//
// SORVEL_SEED=N reruns the random inputs with another seed (printed on failure).
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "common/cpu.h"
#include "convert/chroma420.h"
#include "convert/chroma_filter420.h"
#include "convert/chroma_recovery420.h"
#include "convert/convert_driver.h"
#include "convert/downscale43.h"
#include "convert/rgb/rgb_converters.h"
#include "convert/rgb/rgb_sources.h"
#include "convert/ycbcr_float.h"
#include "convert/ycbcr_integer.h"
#include "convert/ycbcr_packed.h"
#include "convert/ycbcr_split.h"
#include "sorvel.h"
#include "state/frame_encoder.h"
#include "state/kernel_table.h"

namespace {

using namespace sorvel;

uint32_t BaseSeed() {
  const char* s = std::getenv("SORVEL_SEED");
  return s ? uint32_t(std::strtoul(s, nullptr, 0)) : 20261227u;
}

std::string SeedNote(uint32_t seed) {
  return "SORVEL_SEED=" + std::to_string(BaseSeed()) + ", case seed " + std::to_string(seed);
}

// --- Buffers ---------------------------------------------------------------

// Bytes that end `tail` bytes before an unmapped page, starting `offset`
// bytes past a 16-byte boundary: a read past the end faults.
class FencedBytes {
 public:
  FencedBytes(size_t n, size_t offset = 0) : n_(n) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    // The end lands on the fence when offset is 0; otherwise 16 - offset
    // bytes before it, so the start keeps its offset from a 16-byte boundary.
    const size_t tail = offset ? 16 - offset : 0;
    const size_t pages = (n + tail + page - 1) / page + 1;
    mapped_ = pages * page;
    base_ = static_cast<uint8_t*>(mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (base_ == MAP_FAILED) std::abort();
    uint8_t* fence = base_ + (pages - 1) * page;
    mprotect(fence, page, PROT_NONE);
    data_ = fence - tail - n;
  }
  ~FencedBytes() { munmap(base_, mapped_); }
  FencedBytes(const FencedBytes&) = delete;
  FencedBytes& operator=(const FencedBytes&) = delete;
  uint8_t* data() { return data_; }
  size_t size() const { return n_; }

 private:
  uint8_t* base_;
  size_t mapped_;
  uint8_t* data_;
  size_t n_;
};

constexpr size_t GUARD_WORDS = 64;
constexpr uint16_t GUARD = 0xA5C3;  // no converter or kernel ever writes it

// 16-byte aligned samples with GUARD_WORDS guard words on each side; the
// body starts filled with a pattern that no kernel writes either.
class GuardedWords {
 public:
  explicit GuardedWords(size_t n) : storage_(n + 2 * GUARD_WORDS + 8), n_(n) {
    const uintptr_t p = reinterpret_cast<uintptr_t>(storage_.data());
    start_ = storage_.data() + ((16 - p % 16) % 16) / 2;
    Reset();
  }
  void Reset() {
    for (size_t i = 0; i < n_ + 2 * GUARD_WORDS; ++i)
      start_[i] = i < GUARD_WORDS || i >= GUARD_WORDS + n_ ? GUARD : 0xF00F;
  }
  uint16_t* data() { return start_ + GUARD_WORDS; }
  const uint16_t* data() const { return start_ + GUARD_WORDS; }
  size_t size() const { return n_; }
  // Everything, guards included.
  std::vector<uint16_t> All() const { return std::vector<uint16_t>(start_, start_ + n_ + 2 * GUARD_WORDS); }

 private:
  std::vector<uint16_t> storage_;
  uint16_t* start_;
  size_t n_;
};

// Index of the first difference, relative to the body (negative: before it).
std::string FirstDifference(const std::vector<uint16_t>& want, const std::vector<uint16_t>& got) {
  for (size_t i = 0; i < want.size(); ++i) {
    if (want[i] != got[i]) {
      return "first difference at sample " + std::to_string(int64_t(i) - int64_t(GUARD_WORDS)) + ": want " +
             std::to_string(want[i]) + ", got " + std::to_string(got[i]);
    }
  }
  return "";
}

// Scratch of the R'G'B' converters with guard bytes behind it.
class GuardedScratch {
 public:
  explicit GuardedScratch(size_t n) : storage_(n + 64 + 16), n_(n) {
    const uintptr_t p = reinterpret_cast<uintptr_t>(storage_.data());
    data_ = storage_.data() + (16 - p % 16) % 16;
    for (size_t i = 0; i < n_ + 64; ++i) data_[i] = uint8_t(i * 37 + 11);
  }
  uint8_t* data() { return data_; }
  bool TailIntact() const {
    for (size_t i = n_; i < n_ + 64; ++i) {
      if (data_[i] != uint8_t(i * 37 + 11)) return false;
    }
    return true;
  }

 private:
  std::vector<uint8_t> storage_;
  uint8_t* data_;
  size_t n_;
};

// --- Inputs ----------------------------------------------------------------

// splitmix64: cheap enough to fill tens of megabytes per case.
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}
  uint64_t Next64() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint32_t operator()() { return uint32_t(Next64() >> 32); }
  // Uniform in [lo, hi).
  float Uniform(float lo, float hi) { return lo + (hi - lo) * float(Next64() >> 40) * (1.0f / 16777216.0f); }

 private:
  uint64_t state_;
};

void FillRandomBytes(uint8_t* p, size_t n, Rng& rng) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const uint64_t r = rng.Next64();
    std::memcpy(p + i, &r, 8);
  }
  for (const uint64_t r = rng.Next64(); i < n; ++i) p[i] = uint8_t(r >> (8 * (i % 8)));
}

float FromBits(uint32_t b) {
  float f;
  std::memcpy(&f, &b, 4);
  return f;
}

// Realistic values around 0..1 and -0.5..0.5, values whose scaled result
// lies a few ulps from a half, the specials, and raw bit patterns.
float RandomFloat(Rng& rng) {
  static const float SPECIALS[] = {0.0f,
                                   -0.0f,
                                   1.0f,
                                   -1.0f,
                                   0.5f,
                                   -0.5f,
                                   2.0f,
                                   40.0f,
                                   1.0e6f,
                                   3.0e9f,
                                   -3.0e9f,
                                   2105376.0f,
                                   2105376.25f,
                                   2099201.75f,
                                   2099202.0f,
                                   32.12402f,
                                   -32.12598f,
                                   0.12598039f,
                                   0.3768328428f,
                                   1.00048864f,
                                   1.00048876f,
                                   -0.00146627566f,
                                   FLT_MAX,
                                   -FLT_MAX,
                                   FLT_MIN,
                                   -FLT_MIN,
                                   FromBits(1),
                                   FromBits(0x80000001u),
                                   FromBits(0x007FFFFFu),
                                   std::numeric_limits<float>::infinity(),
                                   -std::numeric_limits<float>::infinity(),
                                   std::numeric_limits<float>::quiet_NaN(),
                                   FromBits(0xFFC00001u),
                                   FromBits(0x7F800001u),
                                   2147483520.0f,
                                   -2147483648.0f,
                                   2147483648.0f};
  static const float SCALES[] = {876.0f, 896.0f, 1020.0f, 1023.0f};
  const uint32_t r = rng();
  switch (r % 8) {
    case 0:
    case 1:
    case 2: return rng.Uniform(-0.15f, 1.15f);
    case 3: return rng.Uniform(-0.6f, 0.6f);
    case 4: {
      // (k + 0.5) / scale, nudged by up to 3 ulps either way.
      const float scale = SCALES[(r >> 3) % 4];
      float v = (float(int(rng() % 1100) - 40) + 0.5f) / scale;
      const int nudge = int((r >> 5) % 7) - 3;
      uint32_t b;
      std::memcpy(&b, &v, 4);
      b += uint32_t(nudge);
      return FromBits(b);
    }
    case 5: return SPECIALS[(r >> 3) % (sizeof SPECIALS / sizeof SPECIALS[0])];
    default: return FromBits(rng());
  }
}

void FillRandomFloats(uint8_t* p, size_t n, Rng& rng) {
  for (size_t i = 0; i + 4 <= n; i += 4) {
    const float f = RandomFloat(rng);
    std::memcpy(p + i, &f, 4);
  }
}

// Contents of a source: random; floats of nominal ranges with a rare
// special (whole rows of ordinary values, others with one NaN or huge
// value); constant 0x00 and 0xFF bytes (every clamp at both ends).
enum class Content { kRandom, kNominal, kZeros, kOnes };
const Content CONTENTS[] = {Content::kRandom, Content::kNominal, Content::kZeros, Content::kOnes};
const char* ContentName(Content c) {
  switch (c) {
    case Content::kRandom: return "random";
    case Content::kNominal: return "nominal";
    case Content::kZeros: return "zeros";
    default: return "ones";
  }
}

void FillSource(uint8_t* p, size_t n, bool floats, Content c, Rng& rng) {
  if (c == Content::kNominal) {
    for (size_t i = 0; i + 4 <= n; i += 4) {
      const uint32_t r = rng();
      const float f = r % 20000 == 0 ? RandomFloat(rng) : rng.Uniform(-0.6f, 1.15f);
      std::memcpy(p + i, &f, 4);
    }
  } else if (c == Content::kZeros) {
    std::memset(p, 0, n);
  } else if (c == Content::kOnes) {
    std::memset(p, 0xFF, n);
  } else if (floats) {
    FillRandomFloats(p, n, rng);
  } else {
    FillRandomBytes(p, n, rng);
  }
}

// --- Rasters ---------------------------------------------------------------

struct RasterCase {
  const char* name;
  int32_t is1080, wide, pad1088;
  int32_t Width() const { return is1080 ? (wide ? 1920 : 1440) : (wide ? 1280 : 960); }
  int32_t Rows() const { return is1080 ? 1080 : 720; }
  size_t PictureSamples() const { return size_t(Width()) * (is1080 && pad1088 ? 1088 : Rows()) * 2; }
};

// The converter calls the driver makes: 4:2:2 1080 lines (padded), the four
// staging widths of 4:2:0 modes, and 1280 x 720 4:2:2 (same call as staging).
const RasterCase RASTERS[] = {
    {"1920x1080+pad", 1, 1, 1}, {"1920x1080", 1, 1, 0}, {"1440x1080", 1, 0, 0},
    {"1280x720", 0, 1, 0},      {"960x720", 0, 0, 0},
};

enum class Arrangement { kFrame, kTopFirst, kBottomFirst };
const Arrangement ARRANGEMENTS[] = {Arrangement::kFrame, Arrangement::kTopFirst, Arrangement::kBottomFirst};
const char* ArrangementName(Arrangement a) {
  return a == Arrangement::kFrame ? "frame" : (a == Arrangement::kTopFirst ? "fields bff=0" : "fields bff=1");
}

// What one converter is run on. Frames at every raster with random
// contents; both field orders at both row counts and three widths (the row
// placement depends on the rows, the per-row code on the width alone); the
// constant extremes as frames at the smallest raster; nominal floats as
// frames at the smallest and the largest. The portable
// references are slow, and this keeps the binary fast.
bool Planned(const RasterCase& r, Arrangement a, Content c, bool floats) {
  const bool smallest = !r.is1080 && !r.wide;
  if (c == Content::kNominal) return floats && a == Arrangement::kFrame && (smallest || r.pad1088);
  if (c != Content::kRandom) return a == Arrangement::kFrame && smallest;
  if (a == Arrangement::kFrame) return true;
  return r.pad1088 || smallest || (r.is1080 && !r.wide);
}

// --- Y'CbCr converters -------------------------------------------------------

typedef void (*YcbcrFrameFn)(const void*, uint16_t*, int32_t, int32_t, int32_t);
typedef void (*YcbcrFieldsFn)(const void*, uint16_t*, int32_t, int32_t, int32_t, int32_t);

enum class YcbcrEncoding { k16Lsb, k8, k16, k16Fixed, k16U, kFloat, k10Split, k10Packed };

size_t YcbcrSourceBytes(YcbcrEncoding e, int32_t w, int32_t rows) {
  switch (e) {
    case YcbcrEncoding::k8: return size_t(2) * w * rows;
    case YcbcrEncoding::kFloat: return size_t(8) * w * rows;
    case YcbcrEncoding::k10Split: return (size_t(w) / 2 + size_t(2) * w) * rows;
    case YcbcrEncoding::k10Packed: return size_t(PackedRowBytes(w)) * rows;
    default: return size_t(4) * w * rows;
  }
}

// The portable Y0 Cb Y1 Cr packed converters take a line buffer; these give
// them one with the common call.
alignas(16) uint8_t g_packedLine[YUYV_PACKED_SCRATCH_BYTES];
void PortableYuyv10PackedFrame(const void* s, uint16_t* d, int32_t is1080, int32_t wide, int32_t pad) {
  ConvertYuyv10PackedFrame(s, d, is1080, wide, pad, g_packedLine);
}
void PortableYuyv10PackedFields(const void* s, uint16_t* d, int32_t is1080, int32_t wide, int32_t pad, int32_t bff) {
  ConvertYuyv10PackedFields(s, d, is1080, wide, pad, bff, g_packedLine);
}

struct YcbcrMembers {
  const char* name;
  YcbcrEncoding encoding;
  YcbcrFrameFn frame, frameSse2;
  YcbcrFieldsFn fields, fieldsSse2;  // null for the 16Lsb encoding (frames only)
};

#define YCBCR_MEMBERS(order, enc, encoding)                                                                          \
  {                                                                                                                  \
#order #enc, encoding, Convert##order##enc##Frame, Convert##order##enc##Frame_Sse2, Convert##order##enc##Fields, \
        Convert##order##enc##Fields_Sse2                                                                             \
  }

const YcbcrMembers YCBCR_MEMBERS_TABLE[] = {
    {"Yuyv16Lsb", YcbcrEncoding::k16Lsb, ConvertYuyv16LsbFrame, ConvertYuyv16LsbFrame_Sse2, nullptr, nullptr},
    {"Uyvy16Lsb", YcbcrEncoding::k16Lsb, ConvertUyvy16LsbFrame, ConvertUyvy16LsbFrame_Sse2, nullptr, nullptr},
    YCBCR_MEMBERS(Yuyv, 8, YcbcrEncoding::k8),
    YCBCR_MEMBERS(Yuyv, 16, YcbcrEncoding::k16),
    YCBCR_MEMBERS(Yuyv, 16Fixed, YcbcrEncoding::k16Fixed),
    YCBCR_MEMBERS(Yuyv, 16U, YcbcrEncoding::k16U),
    YCBCR_MEMBERS(Yuyv, Float, YcbcrEncoding::kFloat),
    YCBCR_MEMBERS(Yuyv, 10Split, YcbcrEncoding::k10Split),
    {"Yuyv10Packed", YcbcrEncoding::k10Packed, PortableYuyv10PackedFrame, ConvertYuyv10PackedFrame_Sse2,
     PortableYuyv10PackedFields, ConvertYuyv10PackedFields_Sse2},
    YCBCR_MEMBERS(Uyvy, 8, YcbcrEncoding::k8),
    YCBCR_MEMBERS(Uyvy, 16, YcbcrEncoding::k16),
    YCBCR_MEMBERS(Uyvy, 16Fixed, YcbcrEncoding::k16Fixed),
    YCBCR_MEMBERS(Uyvy, 16U, YcbcrEncoding::k16U),
    YCBCR_MEMBERS(Uyvy, Float, YcbcrEncoding::kFloat),
    YCBCR_MEMBERS(Uyvy, 10Split, YcbcrEncoding::k10Split),
    YCBCR_MEMBERS(Uyvy, 10Packed, YcbcrEncoding::k10Packed),
};
#undef YCBCR_MEMBERS
void PrintTo(const YcbcrMembers& m, std::ostream* os) { *os << m.name; }

class YcbcrConverters : public ::testing::TestWithParam<YcbcrMembers> {};

TEST_P(YcbcrConverters, Sse2MatchesPortableEverywhere) {
  const YcbcrMembers& m = GetParam();
  for (const RasterCase& r : RASTERS) {
    const size_t bytes = YcbcrSourceBytes(m.encoding, r.Width(), r.Rows());
    FencedBytes src(bytes);
    GuardedWords want(r.PictureSamples()), got(r.PictureSamples());
    for (Arrangement a : ARRANGEMENTS) {
      if (a != Arrangement::kFrame && !m.fields) continue;
      for (Content c : CONTENTS) {
        if (!Planned(r, a, c, m.encoding == YcbcrEncoding::kFloat)) continue;
        const uint32_t seed =
            BaseSeed() ^ uint32_t(std::hash<std::string>()(std::string(m.name) + r.name)) ^ uint32_t(a) * 7919u;
        Rng rng(seed);
        FillSource(src.data(), bytes, m.encoding == YcbcrEncoding::kFloat, c, rng);
        want.Reset();
        got.Reset();
        if (a == Arrangement::kFrame) {
          m.frame(src.data(), want.data(), r.is1080, r.wide, r.pad1088);
          m.frameSse2(src.data(), got.data(), r.is1080, r.wide, r.pad1088);
        } else {
          const int32_t bff = a == Arrangement::kBottomFirst ? 1 : 0;
          m.fields(src.data(), want.data(), r.is1080, r.wide, r.pad1088, bff);
          m.fieldsSse2(src.data(), got.data(), r.is1080, r.wide, r.pad1088, bff);
        }
        const std::string e = FirstDifference(want.All(), got.All());
        EXPECT_EQ(e, "") << m.name << "_Sse2, " << r.name << ", " << ArrangementName(a) << ", " << ContentName(c)
                         << " (" << SeedNote(seed) << ")";
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryMember, YcbcrConverters, ::testing::ValuesIn(YCBCR_MEMBERS_TABLE),
                         [](const ::testing::TestParamInfo<YcbcrMembers>& i) { return std::string(i.param.name); });

// A 1280 packed row is 3456 bytes; what its last word holds beyond bits 0-9,
// and the 40 bytes behind it, never reaches the picture in either build.
TEST(YcbcrPackedRows, PaddingOf1280RowsNeverMatters) {
  const RasterCase r = {"1280x720", 0, 1, 0};
  const size_t bytes = YcbcrSourceBytes(YcbcrEncoding::k10Packed, 1280, 720);
  FencedBytes src(bytes);
  Rng rng(BaseSeed());
  FillRandomBytes(src.data(), bytes, rng);
  GuardedWords clean(r.PictureSamples()), junk(r.PictureSamples());
  for (int uyvy = 0; uyvy < 2; ++uyvy) {
    clean.Reset();
    junk.Reset();
    const YcbcrFrameFn fn = uyvy ? ConvertUyvy10PackedFrame_Sse2 : ConvertYuyv10PackedFrame_Sse2;
    for (size_t row = 0; row < 720; ++row) {
      uint8_t* tail = src.data() + row * 3456 + 853 * 4;
      tail[1] &= 0x03;  // the 854th word: bits 10-31 zero
      tail[2] = tail[3] = 0;
      std::memset(tail + 4, 0, 40);
    }
    fn(src.data(), clean.data(), r.is1080, r.wide, r.pad1088);
    for (size_t row = 0; row < 720; ++row) {
      uint8_t* tail = src.data() + row * 3456 + 853 * 4;
      tail[1] |= 0xFC;
      tail[2] = tail[3] = 0xFF;
      std::memset(tail + 4, 0xFF, 40);
    }
    fn(src.data(), junk.data(), r.is1080, r.wide, r.pad1088);
    EXPECT_EQ(FirstDifference(clean.All(), junk.All()), "") << (uyvy ? "Uyvy" : "Yuyv");
  }
}

// --- R'G'B' and code-4 converters ----------------------------------------------

enum class RgbEncoding { k8, k16, k16Fixed, k16U, kFloat, k10Split, k10Packed };

size_t RgbSourceBytes(RgbEncoding e, int32_t w, int32_t rows) {
  switch (e) {
    case RgbEncoding::k8: return size_t(4) * w * rows;
    case RgbEncoding::kFloat: return size_t(16) * w * rows;
    case RgbEncoding::k10Split: return size_t(5) * w * rows;
    case RgbEncoding::k10Packed: return Source10Packed::RowPitch(w) * rows;
    default: return size_t(8) * w * rows;
  }
}

struct RgbMembers {
  const char* name;
  RgbEncoding encoding;
  RgbFrameConverterFn frame, frameSse2, frameSsse3;
  RgbFieldsConverterFn fields, fieldsSse2, fieldsSsse3;
};

#define RGB_MEMBERS(order, enc, encoding)                                                                \
  {                                                                                                      \
#order #enc, encoding, Convert##order##enc##Frame, Convert##order##enc##Frame_Sse2,                  \
        Convert##order##enc##Frame_Ssse3, Convert##order##enc##Fields, Convert##order##enc##Fields_Sse2, \
        Convert##order##enc##Fields_Ssse3                                                                \
  }

const RgbMembers RGB_MEMBERS_TABLE[] = {
    RGB_MEMBERS(Bgrx, 8, RgbEncoding::k8),
    RGB_MEMBERS(Bgrx, 16, RgbEncoding::k16),
    RGB_MEMBERS(Bgrx, 16Fixed, RgbEncoding::k16Fixed),
    RGB_MEMBERS(Bgrx, 16U, RgbEncoding::k16U),
    RGB_MEMBERS(Bgrx, Float, RgbEncoding::kFloat),
    RGB_MEMBERS(Bgrx, 10Split, RgbEncoding::k10Split),
    RGB_MEMBERS(Bgrx, 10Packed, RgbEncoding::k10Packed),
    RGB_MEMBERS(Xrgb, 8, RgbEncoding::k8),
    RGB_MEMBERS(Xrgb, 16, RgbEncoding::k16),
    RGB_MEMBERS(Xrgb, 16Fixed, RgbEncoding::k16Fixed),
    RGB_MEMBERS(Xrgb, 16U, RgbEncoding::k16U),
    RGB_MEMBERS(Xrgb, Float, RgbEncoding::kFloat),
    RGB_MEMBERS(Xrgb, 10Split, RgbEncoding::k10Split),
    RGB_MEMBERS(Xrgb, 10Packed, RgbEncoding::k10Packed),
};
#undef RGB_MEMBERS
void PrintTo(const RgbMembers& m, std::ostream* os) { *os << m.name; }

// Runs one member into `out` with a fresh guarded scratch; false when it
// wrote past the scratch.
bool RunRgb(RgbFrameConverterFn frame, RgbFieldsConverterFn fields, Arrangement a, const uint8_t* src,
            const RasterCase& r, GuardedWords* out) {
  GuardedScratch scratch(RGB_CONVERT_SCRATCH_BYTES);
  out->Reset();
  if (a == Arrangement::kFrame) {
    frame(src, out->data(), uint32_t(r.is1080), uint32_t(r.wide), uint32_t(r.pad1088), scratch.data());
  } else {
    fields(src, out->data(), uint32_t(r.is1080), uint32_t(r.wide), uint32_t(r.pad1088),
           a == Arrangement::kBottomFirst ? 1u : 0u, scratch.data());
  }
  return scratch.TailIntact();
}

class RgbConverters : public ::testing::TestWithParam<RgbMembers> {};

TEST_P(RgbConverters, VectorBuildsMatchPortableEverywhere) {
  const RgbMembers& m = GetParam();
  for (const RasterCase& r : RASTERS) {
    // Packed sources may start anywhere: every other raster starts one
    // byte past a 16-byte boundary, and 1280 x 720 three bytes past it.
    const size_t offset = m.encoding == RgbEncoding::k10Packed ? (r.wide ? (r.is1080 ? 0 : 3) : 1) : 0;
    const size_t bytes = RgbSourceBytes(m.encoding, r.Width(), r.Rows());
    FencedBytes src(bytes, offset);
    GuardedWords want(r.PictureSamples()), got(r.PictureSamples());
    for (Arrangement a : ARRANGEMENTS) {
      for (Content c : CONTENTS) {
        if (!Planned(r, a, c, m.encoding == RgbEncoding::kFloat)) continue;
        const uint32_t seed =
            BaseSeed() ^ uint32_t(std::hash<std::string>()(std::string(m.name) + r.name)) ^ uint32_t(a) * 7919u;
        Rng rng(seed);
        FillSource(src.data(), bytes, m.encoding == RgbEncoding::kFloat, c, rng);
        const std::string where = std::string(m.name) + ", " + r.name + ", " + ArrangementName(a) + ", " +
                                  ContentName(c) + ", source offset " + std::to_string(offset) + " (" + SeedNote(seed) +
                                  ")";
        ASSERT_TRUE(RunRgb(m.frame, m.fields, a, src.data(), r, &want)) << where;
        const std::vector<uint16_t> reference = want.All();
        ASSERT_TRUE(RunRgb(m.frameSse2, m.fieldsSse2, a, src.data(), r, &got)) << "_Sse2 scratch overrun, " << where;
        EXPECT_EQ(FirstDifference(reference, got.All()), "") << "_Sse2, " << where;
        ASSERT_TRUE(RunRgb(m.frameSsse3, m.fieldsSsse3, a, src.data(), r, &got)) << "_Ssse3 scratch overrun, " << where;
        EXPECT_EQ(FirstDifference(reference, got.All()), "") << "_Ssse3, " << where;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryMember, RgbConverters, ::testing::ValuesIn(RGB_MEMBERS_TABLE),
                         [](const ::testing::TestParamInfo<RgbMembers>& i) { return std::string(i.param.name); });

TEST(XyuvFloatConverter, VectorBuildsMatchPortableEverywhere) {
  for (const RasterCase& r : RASTERS) {
    const size_t bytes = (size_t(16) * r.Width() + 32) * r.Rows();
    FencedBytes src(bytes);
    GuardedWords want(r.PictureSamples()), got(r.PictureSamples());
    for (Content c : CONTENTS) {
      if (!Planned(r, Arrangement::kFrame, c, true)) continue;
      const uint32_t seed = BaseSeed() ^ uint32_t(std::hash<std::string>()(std::string("Xyuv") + r.name));
      Rng rng(seed);
      FillSource(src.data(), bytes, true, c, rng);
      const std::string where = std::string(r.name) + ", " + ContentName(c) + " (" + SeedNote(seed) + ")";
      ASSERT_TRUE(RunRgb(ConvertXyuvFloatFrame, nullptr, Arrangement::kFrame, src.data(), r, &want)) << where;
      const std::vector<uint16_t> reference = want.All();
      for (RgbFrameConverterFn fn : {ConvertXyuvFloatFrame_Sse2, ConvertXyuvFloatFrame_Ssse3}) {
        ASSERT_TRUE(RunRgb(fn, nullptr, Arrangement::kFrame, src.data(), r, &got)) << "scratch overrun, " << where;
        EXPECT_EQ(FirstDifference(reference, got.All()), "")
            << (fn == ConvertXyuvFloatFrame_Sse2 ? "_Sse2, " : "_Ssse3, ") << where;
      }
    }
  }
}

// A uniform chroma line of extreme values, and lines that swing between the
// ends of 4..1019 every sample or every few samples, reach every clamp of
// the decimation; random bytes rarely give such lines.
TEST(RgbConverters, ChromaExtremesMatchPortable) {
  const RasterCase r = {"960x720", 0, 0, 0};
  const size_t bytes = RgbSourceBytes(RgbEncoding::k8, 960, 720);
  FencedBytes src(bytes);
  GuardedWords want(r.PictureSamples()), got(r.PictureSamples());
  // Blue, yellow, red, cyan, black and white pixels in runs of 1..8.
  const uint8_t COLOURS[6][4] = {{255, 0, 0, 0},   {0, 255, 255, 0}, {0, 0, 255, 0},
                                 {255, 255, 0, 0}, {0, 0, 0, 0},     {255, 255, 255, 0}};
  for (size_t row = 0; row < 720; ++row) {
    const int run = 1 + int(row % 8);
    for (size_t x = 0; x < 960; ++x) {
      const uint8_t* c = COLOURS[(x / run + row / 8) % 6];
      std::memcpy(src.data() + (row * 960 + x) * 4, c, 4);
    }
  }
  ASSERT_TRUE(RunRgb(ConvertBgrx8Frame, ConvertBgrx8Fields, Arrangement::kFrame, src.data(), r, &want));
  const std::vector<uint16_t> reference = want.All();
  for (RgbFrameConverterFn fn : {ConvertBgrx8Frame_Sse2, ConvertBgrx8Frame_Ssse3}) {
    ASSERT_TRUE(RunRgb(fn, nullptr, Arrangement::kFrame, src.data(), r, &got));
    EXPECT_EQ(FirstDifference(reference, got.All()), "");
  }
}

// --- 4:2:0 chroma filters -------------------------------------------------------

bool HaveSsse3() { return CpuHasSsse3(); }

struct ChromaAreaCase {
  const char* name;
  bool fields;
  int32_t width;
  int32_t Rows() const { return fields ? 1080 : 720; }
  size_t Samples() const { return size_t(width) * Rows(); }  // both planes
};
const ChromaAreaCase CHROMA_AREAS[] = {
    {"fields1920", true, 1920}, {"fields1440", true, 1440}, {"frame1280", false, 1280}, {"frame960", false, 960}};

// Chroma area contents: random 0..1023, constant 0 and 1023, columns
// alternating 0 / 1023 by row (the largest sums), and random runs.
void FillChroma(uint16_t* p, size_t n, int kind, Rng& rng) {
  for (size_t i = 0; i < n; ++i) {
    switch (kind) {
      case 0: p[i] = uint16_t(rng() % 1024); break;
      case 1: p[i] = 0; break;
      case 2: p[i] = 1023; break;
      case 3: p[i] = uint16_t(((i / 960) + (i / 7)) % 2 ? 1023 : 0); break;
      default: p[i] = uint16_t((rng() % 4 == 0) ? (rng() % 2 ? 1023 : 0) : 500 + rng() % 24); break;
    }
  }
}

TEST(ChromaFilters420, VectorBuildsMatchPortable) {
  typedef void (*FilterFn)(uint16_t*, int32_t);
  for (const ChromaAreaCase& c : CHROMA_AREAS) {
    const FilterFn portable = c.fields ? DownsampleChromaFields : DownsampleChromaFrame;
    std::vector<std::pair<const char*, FilterFn>> builds = {
        {"_Sse2", c.fields ? DownsampleChromaFields_Sse2 : DownsampleChromaFrame_Sse2}};
    if (HaveSsse3())
      builds.push_back({"_Ssse3", c.fields ? DownsampleChromaFields_Ssse3 : DownsampleChromaFrame_Ssse3});
    GuardedWords want(c.Samples()), got(c.Samples());
    for (int kind = 0; kind < 5; ++kind) {
      const uint32_t seed = BaseSeed() + uint32_t(kind) * 31u + uint32_t(c.width);
      Rng rng(seed);
      want.Reset();
      FillChroma(want.data(), c.Samples(), kind, rng);
      const std::vector<uint16_t> input = want.All();
      portable(want.data(), c.width);
      for (const auto& b : builds) {
        std::vector<uint16_t> all = input;
        std::memcpy(got.data() - GUARD_WORDS, all.data(), all.size() * 2);
        b.second(got.data(), c.width);
        EXPECT_EQ(FirstDifference(want.All(), got.All()), "")
            << c.name << b.first << ", contents " << kind << " (" << SeedNote(seed) << ")";
      }
    }
  }
}

// --- 4:2:0 recovery tests -------------------------------------------------------

// 4:2:2 chroma made by the recovery tests' model from 4:2:0 samples that are
// multiples of 8 (fields) or 4 (frame): every interpolated value is exact.
void UpsampleChroma(uint16_t* area, const ChromaAreaCase& c, Rng& rng, bool smooth) {
  const int32_t cw = c.width / 2;
  for (int plane = 0; plane < 2; ++plane) {
    uint16_t* p = area + size_t(cw) * c.Rows() * plane;
    for (int32_t x = 0; x < cw; ++x) {
      const int32_t step = c.fields ? 8 : 4;
      // step .. 1024 - 2 step: no interpolated value meets a converter clamp.
      auto sample = [&](int32_t i) {
        if (!smooth) return (1 + int32_t(rng() % (1024 / step - 2))) * step;
        return (1 + (x * 3 + i * 5 + plane * 11) % (1024 / step - 2)) * step;
      };
      if (c.fields) {
        std::vector<int32_t> top(270), bottom(270);
        for (int32_t i = 0; i < 270; ++i) {
          top[i] = sample(i);
          bottom[i] = sample(i + 300);
        }
        for (int32_t i = 0; i < 270; ++i) {
          const int32_t cm = top[i > 0 ? i - 1 : 0], c0 = top[i], cp = top[i < 269 ? i + 1 : 269];
          const int32_t em = bottom[i > 0 ? i - 1 : 0], e0 = bottom[i], ep = bottom[i < 269 ? i + 1 : 269];
          p[size_t(4 * i) * cw + x] = uint16_t((cm + 7 * c0) / 8);          // T(2i)
          p[size_t(4 * i + 2) * cw + x] = uint16_t((5 * c0 + 3 * cp) / 8);  // T(2i+1)
          p[size_t(4 * i + 1) * cw + x] = uint16_t((3 * em + 5 * e0) / 8);  // B(2i)
          p[size_t(4 * i + 3) * cw + x] = uint16_t((7 * e0 + ep) / 8);      // B(2i+1)
        }
      } else {
        std::vector<int32_t> s(360);
        for (int32_t k = 0; k < 360; ++k) s[k] = sample(k);
        for (int32_t k = 0; k < 360; ++k) {
          const int32_t cm = s[k > 0 ? k - 1 : 0], c0 = s[k], cp = s[k < 359 ? k + 1 : 359];
          p[size_t(2 * k) * cw + x] = uint16_t((cm + 3 * c0) / 4);
          p[size_t(2 * k + 1) * cw + x] = uint16_t((3 * c0 + cp) / 4);
        }
      }
    }
  }
}

TEST(ChromaRecovery420, VectorBuildsMatchPortable) {
  typedef int32_t (*RecoverFn)(const uint16_t*, uint16_t*, int32_t);
  for (const ChromaAreaCase& c : CHROMA_AREAS) {
    const RecoverFn portable = c.fields ? TryRecover420ChromaFields : TryRecover420ChromaFrame;
    std::vector<std::pair<const char*, RecoverFn>> builds = {
        {"_Sse2", c.fields ? TryRecover420ChromaFields_Sse2 : TryRecover420ChromaFrame_Sse2}};
    if (HaveSsse3()) {
      builds.push_back({"_Ssse3", c.fields ? TryRecover420ChromaFields_Ssse3 : TryRecover420ChromaFrame_Ssse3});
    }
    GuardedWords area(c.Samples()), areaAfter(c.Samples());
    GuardedWords want(c.Samples() / 2), got(c.Samples() / 2);
    int passes = 0, refusals = 0;
    // Up-sampled chroma (random and smooth), then with residuals of 1..3 put
    // into random rows, the last rows and the Cr plane included, then
    // random chroma and constants.
    for (int variant = 0; variant < 14; ++variant) {
      const uint32_t seed = BaseSeed() + uint32_t(variant) * 131u + uint32_t(c.width);
      Rng rng(seed);
      area.Reset();
      if (variant < 10) {
        UpsampleChroma(area.data(), c, rng, variant % 2 == 1);
        if (variant >= 2) {
          const int32_t residual = 1 + (variant - 2) % 3;
          const size_t rows = size_t(c.Rows()) * 2;  // both planes
          for (int n = 0; n < 1 + variant % 4; ++n) {
            size_t row = rng() % rows;
            if (n == 1) row = size_t(c.Rows()) - 1 - rng() % 2;  // last rows of Cb
            if (n == 2) row = rows - 1 - rng() % 2;              // last rows of Cr
            uint16_t& s = area.data()[row * (c.width / 2) + rng() % (c.width / 2)];
            s = uint16_t(rng() % 2 ? std::min(1023, s + residual) : std::max(0, s - residual));
          }
        }
      } else {
        FillChroma(area.data(), c.Samples(), variant == 10 ? 0 : (variant == 11 ? 1 : (variant == 12 ? 2 : 4)), rng);
      }
      const std::vector<uint16_t> input = area.All();
      want.Reset();
      const int32_t r = portable(area.data(), want.data(), c.width);
      (r ? passes : refusals)++;
      for (const auto& b : builds) {
        got.Reset();
        const int32_t rb = b.second(area.data(), got.data(), c.width);
        const std::string where =
            std::string(c.name) + b.first + ", variant " + std::to_string(variant) + " (" + SeedNote(seed) + ")";
        EXPECT_EQ(rb, r) << where;
        // The scratch is observable only when the chroma was rebuilt.
        if (r && rb) {
          EXPECT_EQ(FirstDifference(want.All(), got.All()), "") << where;
        } else {
          const std::vector<uint16_t> g = got.All();
          EXPECT_TRUE(std::equal(g.begin(), g.begin() + GUARD_WORDS, input.begin()) &&
                      std::equal(g.end() - GUARD_WORDS, g.end(), input.end() - GUARD_WORDS))
              << "write outside the scratch, " << where;
        }
        EXPECT_EQ(area.All(), input) << "the chroma area was written, " << where;
      }
    }
    // The variants must reach both answers, or the comparison proves little.
    EXPECT_GT(passes, 2) << c.name;
    EXPECT_GT(refusals, 2) << c.name;
  }
}

// --- 3/4 scaler --------------------------------------------------------------------

TEST(Downscale43, VectorBuildsMatchPortable) {
  typedef void (*ScaleFn)(const uint16_t*, uint16_t*, int32_t);
  std::vector<std::pair<const char*, ScaleFn>> builds = {{"_Sse2", DownscalePictureWidth_Sse2}};
  if (HaveSsse3()) builds.push_back({"_Ssse3", DownscalePictureWidth_Ssse3});
  for (int32_t is1080 = 0; is1080 < 2; ++is1080) {
    const int32_t w = is1080 ? 1920 : 1280, h = is1080 ? 1080 : 720, ph = is1080 ? 1088 : 720;
    const size_t inSamples = size_t(w) * h + size_t(w / 2) * (h / 2) * 2;
    const size_t outSamples = size_t(w / 4 * 3) * ph + size_t(w / 8 * 3) * (ph / 2) * 2;
    FencedBytes src(inSamples * 2);
    uint16_t* in = reinterpret_cast<uint16_t*>(src.data());
    GuardedWords want(outSamples), got(outSamples);
    for (int kind = 0; kind < 5; ++kind) {
      const uint32_t seed = BaseSeed() + uint32_t(kind) * 17u + uint32_t(is1080);
      Rng rng(seed);
      FillChroma(in, inSamples, kind, rng);
      want.Reset();
      DownscalePictureWidth(in, want.data(), is1080);
      for (const auto& b : builds) {
        got.Reset();
        b.second(in, got.data(), is1080);
        EXPECT_EQ(FirstDifference(want.All(), got.All()), "")
            << (is1080 ? "1080" : "720") << b.first << ", contents " << kind << " (" << SeedNote(seed) << ")";
      }
    }
  }
}

// --- Conversion drivers ------------------------------------------------------------

struct DriverMode {
  const char* name;
  uint32_t width, codedHeight;
  uint8_t chromaFormatIdc;
  uint32_t wide;
};

// The fields the driver reads, around guarded pictures and scratch.
class DriverFrame {
 public:
  explicit DriverFrame(const DriverMode& m)
      : input_(size_t(2) * m.width * m.codedHeight),
        staging_(m.chromaFormatIdc == 1 ? size_t(2) * (m.codedHeight == 1088 ? 1920 * 1080 : 1280 * 720) : 8),
        scratch_(CONVERT_SCRATCH_BYTES) {
    std::memset(&fe_, 0, sizeof fe_);
    fe_.width = m.width;
    fe_.codedHeight = m.codedHeight;
    fe_.chromaFormatIdc = m.chromaFormatIdc;
    fe_.inputPicture = input_.data();
    fe_.stagingPicture = m.chromaFormatIdc == 1 ? staging_.data() : nullptr;
    fe_.convertScratch = scratch_.data();
    fe_.convertScratchBytes = uint32_t(CONVERT_SCRATCH_BYTES);
  }
  // Both pictures, guards included, after slot 57 of `set`.
  std::vector<uint16_t> Convert(KernelSet set, const void* picture, uint32_t code, uint32_t wide) {
    input_.Reset();
    staging_.Reset();
    FillConvertKernels(&fe_.kernelTable, set);
    fe_.kernelTable.convertInputPicture(&fe_, picture, code, wide);
    std::vector<uint16_t> all = input_.All();
    const std::vector<uint16_t> s = staging_.All();
    all.insert(all.end(), s.begin(), s.end());
    EXPECT_TRUE(scratch_.TailIntact()) << "write past the scratch";
    return all;
  }

 private:
  alignas(16) FrameEncoder fe_;
  GuardedWords input_, staging_;
  GuardedScratch scratch_;
};

// Bytes of the host picture of `code` (0 for codes without a layout).
size_t HostBytes(uint32_t code, int32_t w, int32_t rows) {
  if (code == 2) code = 139;
  if (code == 3) code = 100;
  if (code == 0 || code == 1) return size_t(4) * w * rows;
  if (code == 4) return (size_t(16) * w + 32) * rows;
  if (code >= 100 && code <= 141) {
    static const YcbcrEncoding FAMILY[7] = {YcbcrEncoding::k8,       YcbcrEncoding::k16,    YcbcrEncoding::k16Fixed,
                                            YcbcrEncoding::k16U,     YcbcrEncoding::kFloat, YcbcrEncoding::k10Split,
                                            YcbcrEncoding::k10Packed};
    return YcbcrSourceBytes(FAMILY[(code - 100) / 3 % 7], w, rows);
  }
  if (code >= 142 && code <= 183) {
    static const RgbEncoding FAMILY[7] = {RgbEncoding::k8,       RgbEncoding::k16,    RgbEncoding::k16Fixed,
                                          RgbEncoding::k16U,     RgbEncoding::kFloat, RgbEncoding::k10Split,
                                          RgbEncoding::k10Packed};
    return RgbSourceBytes(FAMILY[(code - 142) / 3 % 7], w, rows);
  }
  return 0;
}

bool IsFloatCode(uint32_t code) {
  return code == 4 || (code >= 112 && code <= 114) || (code >= 133 && code <= 135) || (code >= 154 && code <= 156) ||
         (code >= 175 && code <= 177);
}

std::vector<KernelSet> VectorSets() {
  std::vector<KernelSet> s = {KERNELS_SSE2};
  if (HaveSsse3()) s.push_back(KERNELS_SSSE3);
  return s;
}

// Every code through the portable and the vector drivers in 1280 x 720
// 4:2:2 (the converter alone), then one code of each kind (a Y'CbCr frame,
// Y'CbCr fields, R'G'B', code 4 and a code without a layout) in every other
// mode and width: the 4:2:0 step and the copy or scaling behind it.
TEST(ConversionDrivers, VectorDriversMatchPortable) {
  const DriverMode MODES[] = {{"1280x720 4:2:2", 1280, 720, 2, 1},          {"960x720 4:2:0 narrow", 960, 720, 1, 0},
                              {"960x720 4:2:0 wide", 960, 720, 1, 1},       {"1920x1080 4:2:2", 1920, 1088, 2, 1},
                              {"1440x1080 4:2:0 narrow", 1440, 1088, 1, 0}, {"1440x1080 4:2:0 wide", 1440, 1088, 1, 1}};
  for (const DriverMode& m : MODES) {
    DriverFrame frame(m);
    const bool is1080 = m.codedHeight == 1088;
    const int32_t w = m.chromaFormatIdc == 1 ? (is1080 ? (m.wide ? 1920 : 1440) : (m.wide ? 1280 : 960)) : m.width;
    const int32_t rows = is1080 ? 1080 : 720;
    FencedBytes src(HostBytes(4, w, rows));
    std::vector<uint32_t> codes = {INPUT_YUYV_16LSB, INPUT_UYVY_10PACKED_FIELDS_BOTTOM_FIRST,
                                   INPUT_BGRX_16FIXED_FIELDS_TOP_FIRST, INPUT_XYUV_FLOAT, 184};
    if (&m == &MODES[0]) {
      codes.clear();
      for (uint32_t code = 0; code <= 185; ++code) {
        if (HostBytes(code, w, rows) || code == 5 || code == 184) codes.push_back(code);
      }
    }
    for (uint32_t code : codes) {
      const uint32_t seed = BaseSeed() ^ (code << 8) ^ uint32_t(m.width);
      Rng rng(seed);
      FillSource(src.data(), HostBytes(code, w, rows), IsFloatCode(code), Content::kRandom, rng);
      const std::vector<uint16_t> want = frame.Convert(KERNELS_PORTABLE, src.data(), code, m.wide);
      for (KernelSet set : VectorSets()) {
        const std::vector<uint16_t> got = frame.Convert(set, src.data(), code, m.wide);
        EXPECT_TRUE(got == want) << m.name << ", code " << code << ", set " << int(set) << " (" << SeedNote(seed)
                                 << ")";
      }
    }
  }
}

// 4:2:0 modes whose chroma is a linear up-sampling take the rebuild path:
// a 16-bit Y'CbCr picture made from up-sampled planes, through all drivers.
TEST(ConversionDrivers, RebuiltChromaMatchesPortable) {
  const DriverMode MODES[] = {{"960x720 4:2:0 wide", 960, 720, 1, 1}, {"1440x1080 4:2:0 narrow", 1440, 1088, 1, 0}};
  for (const DriverMode& m : MODES) {
    const bool is1080 = m.codedHeight == 1088;
    const ChromaAreaCase area = {"", is1080, is1080 ? (m.wide ? 1920 : 1440) : (m.wide ? 1280 : 960)};
    const int32_t w = area.width, rows = area.Rows();
    Rng rng(BaseSeed());
    std::vector<uint16_t> chroma(area.Samples());
    UpsampleChroma(chroma.data(), area, rng, false);
    std::vector<uint16_t> rebuilt(area.Samples() / 2);
    ASSERT_EQ((is1080 ? TryRecover420ChromaFields : TryRecover420ChromaFrame)(chroma.data(), rebuilt.data(), w), 1);
    // Code 103: Y0 Cb Y1 Cr words with the value in the top ten bits.
    FencedBytes src(HostBytes(103, w, rows));
    uint16_t* words = reinterpret_cast<uint16_t*>(src.data());
    const size_t plane = size_t(w / 2) * rows;
    for (int32_t y = 0; y < rows; ++y) {
      for (int32_t k = 0; k < w / 2; ++k) {
        uint16_t* pair = words + (size_t(y) * (w / 2) + k) * 4;
        pair[0] = uint16_t((64 + rng() % 896) << 6);
        pair[2] = uint16_t((64 + rng() % 896) << 6);
        pair[1] = uint16_t(std::max<int>(4, std::min<int>(1019, chroma[size_t(y) * (w / 2) + k])) << 6);
        pair[3] = uint16_t(std::max<int>(4, std::min<int>(1019, chroma[plane + size_t(y) * (w / 2) + k])) << 6);
      }
    }
    DriverFrame frame(m);
    const std::vector<uint16_t> want = frame.Convert(KERNELS_PORTABLE, src.data(), 103, m.wide);
    for (KernelSet set : VectorSets()) {
      EXPECT_TRUE(frame.Convert(set, src.data(), 103, m.wide) == want) << m.name << ", set " << int(set);
    }
  }
}

}  // namespace
