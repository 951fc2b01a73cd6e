// The Y'CbCr 4:2:2 converters, called directly: edge values of every
// encoding, the float rounding, row placement, the 1088-line extension, the
// packed row padding, and agreement with the scalar model on random pictures.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include "convert/ycbcr_float.h"
#include "convert/ycbcr_integer.h"
#include "convert/ycbcr_packed.h"
#include "convert/ycbcr_split.h"
#include "convert_model.h"

namespace {

using convert_model::Arrangement;
using convert_model::Encoding;
using convert_model::Layout;
using convert_model::Order;
using convert_model::Raster;

using FrameFn = void (*)(const void*, uint16_t*, int32_t, int32_t, int32_t);
using FieldsFn = void (*)(const void*, uint16_t*, int32_t, int32_t, int32_t, int32_t);

// Line buffer handed to the Yuyv packed converters; null runs them without one.
uint8_t* g_packedScratch = nullptr;

// The packed Yuyv converters take a line buffer as an extra argument, which FrameFn and FieldsFn
// have no room for. These two adapters supply it from g_packedScratch, read at the moment of the
// call, so a test picks the path by setting that global before it converts.
void YuyvPackedFrame(const void* s, uint16_t* d, int32_t a, int32_t b, int32_t c) {
  sorvel::ConvertYuyv10PackedFrame(s, d, a, b, c, g_packedScratch);
}
void YuyvPackedFields(const void* s, uint16_t* d, int32_t a, int32_t b, int32_t c, int32_t f) {
  sorvel::ConvertYuyv10PackedFields(s, d, a, b, c, f, g_packedScratch);
}

struct ConverterPair {
  Encoding encoding;
  Order order;
  FrameFn frame;
  FieldsFn fields;  // null for the 16Lsb encoding
};

// Looked up by encoding and order together, so each pair needs its own row. A row with a null
// fields pointer can be used with Arrangement::kFrame only.
const ConverterPair CONVERTERS[] = {
    {Encoding::k16Lsb, Order::kYuyv, sorvel::ConvertYuyv16LsbFrame, nullptr},
    {Encoding::k16Lsb, Order::kUyvy, sorvel::ConvertUyvy16LsbFrame, nullptr},
    {Encoding::k8, Order::kYuyv, sorvel::ConvertYuyv8Frame, sorvel::ConvertYuyv8Fields},
    {Encoding::k16, Order::kYuyv, sorvel::ConvertYuyv16Frame, sorvel::ConvertYuyv16Fields},
    {Encoding::k16Fixed, Order::kYuyv, sorvel::ConvertYuyv16FixedFrame, sorvel::ConvertYuyv16FixedFields},
    {Encoding::k16U, Order::kYuyv, sorvel::ConvertYuyv16UFrame, sorvel::ConvertYuyv16UFields},
    {Encoding::kFloat, Order::kYuyv, sorvel::ConvertYuyvFloatFrame, sorvel::ConvertYuyvFloatFields},
    {Encoding::k10Split, Order::kYuyv, sorvel::ConvertYuyv10SplitFrame, sorvel::ConvertYuyv10SplitFields},
    {Encoding::k10Packed, Order::kYuyv, YuyvPackedFrame, YuyvPackedFields},
    {Encoding::k8, Order::kUyvy, sorvel::ConvertUyvy8Frame, sorvel::ConvertUyvy8Fields},
    {Encoding::k16, Order::kUyvy, sorvel::ConvertUyvy16Frame, sorvel::ConvertUyvy16Fields},
    {Encoding::k16Fixed, Order::kUyvy, sorvel::ConvertUyvy16FixedFrame, sorvel::ConvertUyvy16FixedFields},
    {Encoding::k16U, Order::kUyvy, sorvel::ConvertUyvy16UFrame, sorvel::ConvertUyvy16UFields},
    {Encoding::kFloat, Order::kUyvy, sorvel::ConvertUyvyFloatFrame, sorvel::ConvertUyvyFloatFields},
    {Encoding::k10Split, Order::kUyvy, sorvel::ConvertUyvy10SplitFrame, sorvel::ConvertUyvy10SplitFields},
    {Encoding::k10Packed, Order::kUyvy, sorvel::ConvertUyvy10PackedFrame, sorvel::ConvertUyvy10PackedFields},
};

// Returns a reference into the static table. A pair with no row ends the whole test program,
// because there is no converter that could stand in for it.
const ConverterPair& FindConverter(Encoding e, Order o) {
  for (const ConverterPair& c : CONVERTERS) {
    if (c.encoding == e && c.order == o) return c;
  }
  std::abort();
}

// Picks the converter from the layout's encoding and order, then the entry point from its
// arrangement. Top field first and bottom field first share one fields function and differ only in
// its last argument.
void RunConverter(const Layout& l, const void* src, uint16_t* dst, int is1080, int wide, int pad1088) {
  const ConverterPair& c = FindConverter(l.encoding, l.order);
  if (l.arrangement == Arrangement::kFrame) {
    c.frame(src, dst, is1080, wide, pad1088);
  } else {
    // The pointer is called without a null check, so a field layout must name an encoding that has
    // a fields converter; 16Lsb has none.
    c.fields(src, dst, is1080, wide, pad1088, l.arrangement == Arrangement::kFieldsBottomFirst ? 1 : 0);
  }
}

// Memory from aligned_alloc has to go back through free; the default deleter of unique_ptr<T[]>
// would use delete[], which is undefined for it.
struct AlignedDelete {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using AlignedBuffer = std::unique_ptr<T[], AlignedDelete>;

template <typename T>
AlignedBuffer<T> AllocAligned(size_t count) {
  // aligned_alloc wants a size that is a multiple of the alignment, so the byte count is rounded
  // up to 64: 100 samples of 2 bytes are 200 bytes and become 256. The contents start out
  // uninitialised.
  void* p = std::aligned_alloc(64, (count * sizeof(T) + 63) / 64 * 64);
  return AlignedBuffer<T>(static_cast<T*>(p));
}

// 64 words are 128 bytes, a multiple of the 64-byte allocation alignment, so the picture behind
// the leading guard is still 64-byte aligned.
constexpr size_t GUARD_WORDS = 64;
// Far above 1019, the largest sample after clamping, so a stray converted sample cannot pass for
// an untouched guard word.
constexpr uint16_t GUARD_VALUE = 0xA5C3;

// A destination of `words` samples with guard words before and after it.
struct GuardedPicture {
  explicit GuardedPicture(size_t words) : size(words), storage(AllocAligned<uint16_t>(words + 2 * GUARD_WORDS)) {
    // The picture area is filled with the guard value too, so a sample that a converter fails to
    // write shows up as 0xA5C3 in the comparison and not as a plausible number.
    std::fill(storage.get(), storage.get() + words + 2 * GUARD_WORDS, GUARD_VALUE);
  }
  uint16_t* data() { return storage.get() + GUARD_WORDS; }
  // Checks both guards in one pass: word i of the leading one and word i of the one that begins
  // right after the `size` picture words.
  bool GuardsIntact() const {
    for (size_t i = 0; i < GUARD_WORDS; ++i) {
      if (storage[i] != GUARD_VALUE || storage[GUARD_WORDS + size + i] != GUARD_VALUE) return false;
    }
    return true;
  }
  size_t size;
  AlignedBuffer<uint16_t> storage;
};

// Luma takes width * planeRows words and each chroma plane half of that, which adds up to twice
// the luma size: 1440 x 1080 gives 3110400 words. planeRows is used because padded planes hold
// more rows than the source.
size_t PictureWords(const Raster& r) { return size_t(r.width) * r.planeRows * 2; }

// Converts with the library into a guarded destination; fails the test on a
// stray write.
std::vector<uint16_t> Convert(const Layout& l, const uint8_t* src, int is1080, int wide, int pad1088) {
  const Raster r = convert_model::RasterOf(is1080, wide, pad1088);
  GuardedPicture dst(PictureWords(r));
  RunConverter(l, src, dst.data(), is1080, wide, pad1088);
  // EXPECT and not ASSERT: the function returns a value, and the fatal form works only in
  // functions returning void. The caller still gets the picture to compare.
  EXPECT_TRUE(dst.GuardsIntact()) << "write outside the picture";
  return std::vector<uint16_t>(dst.data(), dst.data() + dst.size);
}

// Stores the low 16 bits of v, low byte first, whatever the byte order of the host. Higher bits
// are dropped, which lets callers pass negative or full 32-bit random values.
void PutLe16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void PutLe32(uint8_t* p, uint32_t v) {
  PutLe16(p, v & 0xFFFF);
  PutLe16(p + 2, v >> 16);
}
uint32_t FloatBits(float f) {
  uint32_t b;
  // memcpy reads the bit pattern without breaking the aliasing rules, as a pointer cast would.
  std::memcpy(&b, &f, 4);
  return b;
}

// Random source bytes of realistic and extreme values for an encoding.
std::vector<uint8_t> RandomSource(Encoding e, size_t bytes, std::mt19937& rng) {
  // The spare 64 bytes are cut off again by the resize at the end; the loops below stop at
  // `bytes`.
  std::vector<uint8_t> s(bytes + 64);
  std::uniform_int_distribution<uint32_t> any(0, 0xFFFFFFFFu);
  std::uniform_int_distribution<int> percent(0, 99);
  switch (e) {
    case Encoding::k16Lsb:
      // Seven in ten values lie in 0..1099, on both sides of the 1019 limit. The rest are
      // arbitrary 16-bit words, including those with the sign bit set.
      for (size_t i = 0; i + 2 <= bytes; i += 2) PutLe16(&s[i], percent(rng) < 70 ? any(rng) % 1100 : any(rng));
      break;
    case Encoding::k16Fixed:
      for (size_t i = 0; i + 2 <= bytes; i += 2) {
        // Six in ten values lie in -9000..17999, slightly beyond the span from -0.5 to 1.0 when
        // 16384 stands for 1.0, so that both clamps are reached without swamping the ordinary
        // range.
        PutLe16(&s[i], percent(rng) < 60 ? uint32_t(int32_t(any(rng) % 27000) - 9000) : any(rng));
      }
      break;
    case Encoding::kFloat: {
      std::uniform_real_distribution<float> nominal(-0.7f, 1.2f);
      // The remaining eight percent are raw bit patterns, which brings in NaNs, infinities,
      // denormals and values too large for an integer conversion.
      for (size_t i = 0; i + 4 <= bytes; i += 4) PutLe32(&s[i], percent(rng) < 92 ? FloatBits(nominal(rng)) : any(rng));
      break;
    }
    default:
      // In the remaining encodings every bit pattern is a possible source word, so plain random
      // bits cover the full range.
      for (size_t i = 0; i + 4 <= bytes; i += 4) PutLe32(&s[i], any(rng));
      break;
  }
  s.resize(bytes);
  return s;
}

// Copies bytes into a 16-byte-aligned buffer (the converters' precondition).
AlignedBuffer<uint8_t> AlignedCopy(const std::vector<uint8_t>& v) {
  // The 64-byte alignment of the allocation covers the 16 bytes needed. The 16 extra bytes past
  // the data are left unset, so no expected result may depend on them.
  AlignedBuffer<uint8_t> b = AllocAligned<uint8_t>(v.size() + 16);
  std::memcpy(b.get(), v.data(), v.size());
  return b;
}

// Codes 0 to 3 and 100 to 141, 46 in all. The model test requires DescribeYcbcrCode to accept each
// one, so a code added here must be known to the model as well.
std::vector<uint32_t> YcbcrCodes() {
  std::vector<uint32_t> codes = {0, 1, 2, 3};
  for (uint32_t c = 100; c <= 141; ++c) codes.push_back(c);
  return codes;
}

// Scratch for the Yuyv packed converters with guard bytes after it.
struct GuardedScratch {
  GuardedScratch() : storage(AllocAligned<uint8_t>(sorvel::YUYV_PACKED_SCRATCH_BYTES + 64)) {
    // The usable part gets the same fill as the guard, so the buffer never starts out zeroed and a
    // converter that relied on that would disagree with the model.
    std::memset(storage.get(), 0x5A, sorvel::YUYV_PACKED_SCRATCH_BYTES + 64);
  }
  uint8_t* data() { return storage.get(); }
  // Only the 64 bytes after the buffer are watched; a write before its start is not detected here.
  bool GuardIntact() const {
    for (int i = 0; i < 64; ++i) {
      if (storage[sorvel::YUYV_PACKED_SCRATCH_BYTES + i] != 0x5A) return false;
    }
    return true;
  }
  AlignedBuffer<uint8_t> storage;
};

// --- Agreement with the scalar model -------------------------------------

struct RasterFlags {
  int is1080, wide, pad1088;
};
// The 4:2:2 calls (full raster, 1080 extended), the 4:2:0 staging calls (no
// extension) and pad1088 without is1080, which must not extend 720 lines.
const RasterFlags MODEL_RASTERS[] = {{1, 1, 1}, {1, 1, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {0, 1, 1}};

class ModelAgreementTest : public ::testing::TestWithParam<uint32_t> {};

// One random source per code is converted under every raster in MODEL_RASTERS, and each result is
// compared word by word with the scalar model. The guards of the picture and of the line buffer
// are checked along the way.
TEST_P(ModelAgreementTest, EveryRasterMatchesTheModelWithNoStrayWrites) {
  const uint32_t code = GetParam();
  Layout l;
  ASSERT_TRUE(convert_model::DescribeYcbcrCode(code, &l));
  // A fixed seed for each code makes a failure repeatable: code 100 always uses 0x5EED0064.
  const uint32_t seed = 0x5EED0000u + code;
  SCOPED_TRACE("code " + std::to_string(code) + " seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  // Sized for the wide 1080-line raster so that one buffer serves all six; the smaller rasters
  // read only its beginning.
  const AlignedBuffer<uint8_t> src = AlignedCopy(
      RandomSource(l.encoding, convert_model::SourceBytes(l.encoding, convert_model::RasterOf(1, 1, 0)), rng));
  GuardedScratch scratch;
  // Set before the first conversion and cleared after the last, since the buffer dies with this
  // test while the global pointer lives on.
  g_packedScratch = scratch.data();
  for (const RasterFlags& f : MODEL_RASTERS) {
    SCOPED_TRACE("is1080 " + std::to_string(f.is1080) + " wide " + std::to_string(f.wide) + " pad1088 " +
                 std::to_string(f.pad1088));
    const std::vector<uint16_t> expected = convert_model::ConvertPicture(l, src.get(), f.is1080, f.wide, f.pad1088);
    const std::vector<uint16_t> got = Convert(l, src.get(), f.is1080, f.wide, f.pad1088);
    ASSERT_EQ(got.size(), expected.size());
    size_t mismatches = 0, first = 0;
    for (size_t i = 0; i < got.size(); ++i) {
      // The && stops at equal words, so the counter moves only on a difference and `first` is
      // stored only while the count is still zero. One summary line then replaces what could be
      // millions of failures.
      if (got[i] != expected[i] && mismatches++ == 0) first = i;
    }
    ASSERT_EQ(mismatches, 0u) << "first at word " << first << ": " << got[first] << " vs " << expected[first];
  }
  g_packedScratch = nullptr;
  EXPECT_TRUE(scratch.GuardIntact()) << "line buffer overrun";
}

INSTANTIATE_TEST_SUITE_P(AllYcbcrCodes, ModelAgreementTest, ::testing::ValuesIn(YcbcrCodes()),
                         [](const ::testing::TestParamInfo<uint32_t>& info) {
                           return "code" + std::to_string(info.param);
                         });

// --- Edge values of every encoding ---------------------------------------

// Writes component n of stored row s of a frame source. `raw` is the stored
// word (16-bit encodings), byte (8), float bits, or the 10-bit value (split,
// packed).
void SetComponent(Encoding e, const Raster& r, uint8_t* src, int s, int n, uint32_t raw) {
  // n counts components in stored order, 2 * W to a row, so its meaning (luma, Cb or Cr) depends
  // on the layout's order. A row takes 2 * W bytes in 8-bit, 4 * W in the 16-bit encodings and 8 *
  // W in float.
  const int W = r.width;
  switch (e) {
    case Encoding::k8: src[size_t(2) * W * s + n] = uint8_t(raw); break;
    case Encoding::kFloat: PutLe32(src + size_t(8) * W * s + 4 * n, raw); break;
    // All rows of 2-bit remainders come first, four components to a byte with the first in bits
    // 6-7, then all rows of upper 8-bit parts. Component 5 has its low bits in byte 1 at shift 4.
    // The value 515 is stored as 3 in the low block and 128 in the high block.
    case Encoding::k10Split: {
      uint8_t& low = src[size_t(W / 2) * s + n / 4];
      const int shift = 6 - 2 * (n % 4);
      low = uint8_t((low & ~(3 << shift)) | ((raw & 3) << shift));
      src[size_t(W / 2) * r.rows + size_t(2 * W) * s + n] = uint8_t(raw >> 2);
      break;
    }
    // Three components share a little-endian 32-bit word, the first in the lowest bits: component
    // 5 is in word 1 at shift 20. Reading, masking and writing back keeps the two neighbours and
    // bits 30-31.
    case Encoding::k10Packed: {
      uint8_t* word = src + convert_model::RowBytes(e, W) * s + 4 * (n / 3);
      const int shift = 10 * (n % 3);
      PutLe32(word, (convert_model::Le32(word) & ~(0x3FFu << shift)) | ((raw & 0x3FF) << shift));
      break;
    }
    default: PutLe16(src + size_t(4) * W * s + 2 * n, raw); break;
  }
}

// One stored value and the 10-bit samples it must give when it stands in a luma or in a chroma
// position.
struct EdgeCase {
  uint32_t raw;
  uint16_t luma, chroma;
};

struct EncodingEdges {
  Encoding encoding;
  std::vector<EdgeCase> cases;
};

uint32_t Bits(float f) { return FloatBits(f); }

std::string Hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%X", v);
  return b;
}

// The expected numbers come from scaling, then clamping to 4..1019. An 8-bit 255 becomes 1020 and
// is cut to 1019; 16-bit 0x0140 shifted right by 6 is 5. For the fixed and float encodings luma is
// 64 + 876 * v and chroma 512 + 896 * v, so 0.5 gives 502 and 960, while 1.0 gives 940 and a
// chroma of 1408, cut to 1019.
const std::vector<EncodingEdges>& EdgeTables() {
  // Float luma adds 0.5 and drops the fraction towards zero: for -0.001, -0.876 + 0.5 = -0.376
  // becomes 0 and the sample is 64, not 63. At 2.4e6 luma scales to 2102400000, which still fits
  // in 32 signed bits and clamps high, but chroma scales to 2150400000, which does not fit and
  // ends at 4.
  static const std::vector<EncodingEdges> tables = {
      {Encoding::k8, {{0, 4, 4}, {1, 4, 4}, {2, 8, 8}, {128, 512, 512}, {254, 1016, 1016}, {255, 1019, 1019}}},
      {Encoding::k16,
       {{0x0000, 4, 4}, {0x00FF, 4, 4}, {0x0100, 4, 4}, {0x0140, 5, 5}, {0x803F, 512, 512}, {0x8000, 512, 512},
        {0xFEFF, 1019, 1019}, {0xFF00, 1019, 1019}, {0xFFC0, 1019, 1019}, {0xFFFF, 1019, 1019}}},
      {Encoding::k16U,
       {{0x00FF, 4, 4}, {0x0140, 5, 5}, {0x803F, 512, 512}, {0xFF00, 1019, 1019}, {0xFFC0, 1019, 1019}}},
      {Encoding::k16Lsb,
       {{0x0003, 4, 4}, {0x0004, 4, 4}, {0x0005, 5, 5}, {0x03FB, 1019, 1019}, {0x03FC, 1019, 1019},
        {0x0400, 1019, 1019}, {0x7FFF, 1019, 1019}, {0x8000, 4, 4}, {0xFFFF, 4, 4}}},
      {Encoding::k16Fixed,
       {{0, 64, 512}, {16384, 940, 1019}, {16383, 939, 1019}, {8192, 502, 960}, {uint16_t(-8192), 4, 64},
        {uint16_t(-1), 63, 511}, {32767, 1019, 1019}, {0x8000, 4, 4}}},
      {Encoding::kFloat,
       {{Bits(0.0f), 64, 512},
        {Bits(0.5f), 502, 960},
        {Bits(1.0f), 940, 1019},
        {Bits(-0.5f), 4, 64},
        {Bits(-0.001f), 64, 511},
        {Bits(-0.002f), 63, 510},
        {Bits(2.0f), 1019, 1019},
        {Bits(40.0f), 1019, 1019},
        {Bits(1.0e6f), 1019, 1019},
        {Bits(2.4e6f), 1019, 4},  // chroma's scaled value passes 2^31 first
        {Bits(-1.0f), 4, 4},
        {0x7FC00000u, 4, 4},  // NaN
        {0xFFC00001u, 4, 4},  // negative NaN
        {0x7F800000u, 4, 4},  // +infinity
        {0xFF800000u, 4, 4},  // -infinity
        {Bits(3.0e9f), 4, 4},
        // Separate binary32 roundings: -16.5003 is rounded to -16.5 before the
        // 0.5 is added; a fused multiply-add would give -15.99999 and 49.
        {0xBC9A4D26u, 48, 495}}},
      {Encoding::k10Split,
       {{0, 4, 4}, {3, 4, 4}, {(1 << 2) | 3, 7, 7}, {(128 << 2) | 2, 514, 514}, {(254 << 2) | 3, 1019, 1019},
        {(255 << 2) | 0, 1019, 1019}, {(255 << 2) | 3, 1019, 1019}}},
      {Encoding::k10Packed,
       {{0, 4, 4}, {3, 4, 4}, {4, 4, 4}, {512, 512, 512}, {1019, 1019, 1019}, {1020, 1019, 1019},
        {1023, 1019, 1019}}},
  };
  return tables;
}

TEST(YcbcrEdgeValuesTest, EveryEncodingAndOrderDecodesAndClampsItsEdgeValues) {
  const Raster r = convert_model::RasterOf(0, 0, 0);
  for (const EncodingEdges& t : EdgeTables()) {
    for (Order order : {Order::kYuyv, Order::kUyvy}) {
      const Layout l = {t.encoding, order, Arrangement::kFrame};
      std::vector<uint8_t> bytes(convert_model::SourceBytes(t.encoding, r), 0);
      // Pair k of row 0 carries case k in all four components.
      for (size_t k = 0; k < t.cases.size(); ++k) {
        // With the same raw value in all four places of a pair, one expected pair of numbers
        // serves both storage orders. Which position feeds which plane is left to other tests.
        for (int c = 0; c < 4; ++c) SetComponent(t.encoding, r, bytes.data(), 0, int(4 * k + c), t.cases[k].raw);
      }
      const AlignedBuffer<uint8_t> src = AlignedCopy(bytes);
      const std::vector<uint16_t> out = Convert(l, src.get(), 0, 0, 0);
      // The output is planar without gaps: luma, then Cb, then Cr, each chroma plane half as wide.
      // r.rows can serve as the plane height because this raster is not extended.
      const uint16_t* cb = out.data() + size_t(r.width) * r.rows;
      const uint16_t* cr = cb + size_t(r.width / 2) * r.rows;
      for (size_t k = 0; k < t.cases.size(); ++k) {
        SCOPED_TRACE("encoding " + std::to_string(int(t.encoding)) + " order " + std::to_string(int(order)) +
                     " raw " + Hex(t.cases[k].raw));
        // Pair k produces the luma samples 2k and 2k + 1 and one sample k in each chroma plane.
        EXPECT_EQ(out[2 * k], t.cases[k].luma);
        EXPECT_EQ(out[2 * k + 1], t.cases[k].luma);
        EXPECT_EQ(cb[k], t.cases[k].chroma);
        EXPECT_EQ(cr[k], t.cases[k].chroma);
      }
    }
  }
}

// A 2-bit byte 0xC0 extends only the pair's first stored component.
TEST(YcbcrEdgeValuesTest, SplitExtensionBitsFollowTheStorageOrder) {
  const Raster r = convert_model::RasterOf(0, 0, 0);
  std::vector<uint8_t> bytes(convert_model::SourceBytes(Encoding::k10Split, r), 128);
  // Upper parts of 128 with cleared 2-bit parts make every component 512, so a single changed
  // field stands out.
  std::fill(bytes.begin(), bytes.begin() + size_t(r.width / 2) * r.rows, 0);
  // Sets bits 6-7 of the first byte, which raises component 0 from 512 to 515. That component is
  // Y0 in Yuyv order and Cb in Uyvy order, as the two expectations below show.
  bytes[0] = 0xC0;
  const AlignedBuffer<uint8_t> src = AlignedCopy(bytes);
  struct Expect {
    Order order;
    uint16_t y0, cb, y1, cr;
  };
  for (const Expect& e : {Expect{Order::kYuyv, 515, 512, 512, 512}, Expect{Order::kUyvy, 512, 515, 512, 512}}) {
    const std::vector<uint16_t> out = Convert({Encoding::k10Split, e.order, Arrangement::kFrame}, src.get(), 0, 0, 0);
    const size_t cbAt = size_t(r.width) * r.rows, crAt = cbAt + size_t(r.width / 2) * r.rows;
    EXPECT_EQ(out[0], e.y0);
    EXPECT_EQ(out[cbAt], e.cb);
    EXPECT_EQ(out[1], e.y1);
    EXPECT_EQ(out[crAt], e.cr);
  }
}

// --- Row placement and the 1088-line extension ---------------------------

// Luma 400 on stored row 0 and 800 on stored row H/2, for every encoding.
struct PlacementRaw {
  Encoding encoding;
  uint32_t raw400, raw800;
};
const PlacementRaw PLACEMENT_RAWS[] = {
    {Encoding::k8, 100, 200},           {Encoding::k16, 400 << 6, 800 << 6},
    {Encoding::k16U, 400 << 6, 800 << 6}, {Encoding::k16Fixed, 6285, 13766},
    {Encoding::k10Split, 400, 800},     {Encoding::k10Packed, 400, 800},
};

// Writes luma component n of stored row s of a two-field source (split: in its
// own field's blocks).
void SetFieldLuma(Encoding e, const Raster& r, uint8_t* src, int s, int n, uint32_t raw) {
  // Outside the split encoding the second field simply continues the rows of the first, so stored
  // row rows / 2 is its first row and the frame addressing holds.
  if (e != Encoding::k10Split) {
    SetComponent(e, r, src, s, n, raw);
    return;
  }
  const int half = r.rows / 2;
  const size_t fieldBytes = size_t(half) * (r.width / 2 + 2 * r.width);
  // Each split field is laid out like a small frame of half the rows. Halving `rows` moves the
  // start of the 8-bit block accordingly, s / half selects the field and s % half the row in it:
  // with 1080 rows, s = 540 is row 0 of the second field.
  Raster fieldRaster = r;
  fieldRaster.rows = half;
  SetComponent(e, fieldRaster, src + fieldBytes * (s / half), s % half, n, raw);
}

TEST(YcbcrPlacementTest, FirstStoredFieldGoesToTheRowsItsCodeNames) {
  for (const RasterFlags& f : {RasterFlags{0, 0, 0}, RasterFlags{1, 0, 0}}) {
    const Raster r = convert_model::RasterOf(f.is1080, f.wide, f.pad1088);
    for (const PlacementRaw& p : PLACEMENT_RAWS) {
      for (Order order : {Order::kYuyv, Order::kUyvy}) {
        // The first luma sample of a pair is component 0 in Yuyv order and component 1 in Uyvy
        // order, where Cb comes first.
        const int y0 = order == Order::kYuyv ? 0 : 1;
        std::vector<uint8_t> bytes(convert_model::SourceBytes(p.encoding, r), 0);
        SetFieldLuma(p.encoding, r, bytes.data(), 0, y0, p.raw400);
        SetFieldLuma(p.encoding, r, bytes.data(), r.rows / 2, y0, p.raw800);
        const AlignedBuffer<uint8_t> src = AlignedCopy(bytes);
        for (Arrangement a : {Arrangement::kFieldsTopFirst, Arrangement::kFieldsBottomFirst}) {
          SCOPED_TRACE("encoding " + std::to_string(int(p.encoding)) + " order " + std::to_string(int(order)) +
                       " bottomFieldFirst " + std::to_string(a == Arrangement::kFieldsBottomFirst));
          const std::vector<uint16_t> out = Convert({p.encoding, order, a}, src.get(), f.is1080, f.wide, f.pad1088);
          const bool bff = a == Arrangement::kFieldsBottomFirst;
          // The first stored field fills the even output rows when the top field comes first and
          // the odd rows otherwise, so the two marked samples trade places between output rows 0
          // and 1.
          EXPECT_EQ(out[size_t(r.width) * (bff ? 1 : 0)], 400);
          EXPECT_EQ(out[size_t(r.width) * (bff ? 0 : 1)], 800);
        }
      }
    }
  }
}

TEST(YcbcrPlacementTest, FloatFieldsPlaceRowsByBottomFieldFirst) {
  const Raster r = convert_model::RasterOf(0, 1, 0);
  std::vector<uint8_t> bytes(convert_model::SourceBytes(Encoding::kFloat, r), 0);
  SetComponent(Encoding::kFloat, r, bytes.data(), 0, 0, Bits(0.5f));
  SetComponent(Encoding::kFloat, r, bytes.data(), r.rows / 2, 0, Bits(1.0f));
  const AlignedBuffer<uint8_t> src = AlignedCopy(bytes);
  for (int bff = 0; bff <= 1; ++bff) {
    const Arrangement a = bff ? Arrangement::kFieldsBottomFirst : Arrangement::kFieldsTopFirst;
    const std::vector<uint16_t> out = Convert({Encoding::kFloat, Order::kYuyv, a}, src.get(), 0, 1, 0);
    // The first stored field's 0.5 (502) must land on row `bff`, and the second field's 1.0 (940)
    // on the other of the first two rows.
    EXPECT_EQ(out[size_t(r.width) * bff], 502);
    EXPECT_EQ(out[size_t(r.width) * (1 - bff)], 940);
  }
}

// The second field's 2-bit block follows the first field's 8-bit block.
TEST(YcbcrPlacementTest, SplitFieldsReadEachFieldsOwnExtensionBlock) {
  const Raster r = convert_model::RasterOf(0, 0, 0);
  const int half = r.rows / 2;
  // A field is its 2-bit block followed by its 8-bit block, and the second field starts after
  // both. A converter that expected one 2-bit block for the whole picture would read the
  // remainders from the wrong place.
  const size_t lowBytes = size_t(half) * (r.width / 2), fieldBytes = lowBytes + size_t(half) * 2 * r.width;
  std::vector<uint8_t> bytes(2 * fieldBytes, 128);
  std::fill(bytes.begin(), bytes.begin() + lowBytes, 0x00);                            // field 1: +0
  std::fill(bytes.begin() + fieldBytes, bytes.begin() + fieldBytes + lowBytes, 0xFF);  // field 2: +3
  const AlignedBuffer<uint8_t> src = AlignedCopy(bytes);
  const std::vector<uint16_t> out =
      Convert({Encoding::k10Split, Order::kYuyv, Arrangement::kFieldsTopFirst}, src.get(), 0, 0, 0);
  for (int row = 0; row < r.rows; ++row) {
    // Odd rows come from the second field, whose remainders are all 3: 128 * 4 + 3 = 515. The
    // constant picture makes the choice of column 5 irrelevant.
    ASSERT_EQ(out[size_t(r.width) * row + 5], row % 2 ? 515 : 512) << "row " << row;
  }
}

TEST(YcbcrExtensionTest, PaddedPlanesStartAfter1088RowsAndRepeatRow1079) {
  const Raster r = convert_model::RasterOf(1, 1, 1);
  std::vector<uint8_t> bytes(convert_model::SourceBytes(Encoding::k8, r));
  for (size_t i = 0; i < bytes.size(); i += 4) {  // Y0 Cb Y1 Cr: Y 400, Cb 200, Cr 600 ...
    bytes[i] = 100;
    bytes[i + 1] = 50;
    bytes[i + 2] = 100;
    bytes[i + 3] = 150;
  }
  // Four bytes for each of the W / 2 pairs, times the row number. The pattern written there
  // differs from the flat rows, so repeating any other row would fail the comparison below.
  const size_t lastRow = size_t(r.width / 2) * 4 * 1079;
  for (size_t i = 0; i < size_t(r.width) * 2; ++i) bytes[lastRow + i] = uint8_t(i * 7 + 3);  // ... but row 1079
  const AlignedBuffer<uint8_t> src = AlignedCopy(bytes);
  for (Arrangement a : {Arrangement::kFrame, Arrangement::kFieldsTopFirst}) {
    const std::vector<uint16_t> out = Convert({Encoding::k8, Order::kYuyv, a}, src.get(), 1, 1, 1);
    const int W = r.width, cw = W / 2;
    // Frame: row 1079 is stored row 1079; top first: the second field's last row.
    const uint16_t* y = out.data();
    const uint16_t* cb = y + size_t(W) * 1088;
    const uint16_t* cr = cb + size_t(cw) * 1088;
    // These hold only if each chroma plane begins after 1088 rows, padding included: 50 * 4 = 200
    // and 150 * 4 = 600.
    EXPECT_EQ(cb[0], 200);
    EXPECT_EQ(cr[0], 600);
    // Row 1079 starts with byte 3, hence luma 12. This proves that the pattern reached row 1079,
    // without which the repeats below could match on flat data.
    EXPECT_NE(y[size_t(W) * 1079], 400);
    for (int row = 1080; row < 1088; ++row) {
      // memcmp counts bytes, so 2 * W covers W samples of two bytes, and 2 * cw a whole chroma
      // row.
      EXPECT_EQ(0, std::memcmp(y + size_t(W) * row, y + size_t(W) * 1079, 2 * W)) << "Y row " << row;
      EXPECT_EQ(0, std::memcmp(cb + size_t(cw) * row, cb + size_t(cw) * 1079, 2 * cw)) << "Cb row " << row;
      EXPECT_EQ(0, std::memcmp(cr + size_t(cw) * row, cr + size_t(cw) * 1079, 2 * cw)) << "Cr row " << row;
    }
  }
}

// The staging call of a 1440-wide 4:2:0 mode: planes of exactly 1080 rows.
TEST(YcbcrExtensionTest, UnpaddedPlanesStartAfter1080Rows) {
  const Raster r = convert_model::RasterOf(1, 0, 0);
  std::vector<uint8_t> bytes(convert_model::SourceBytes(Encoding::k8, r));
  for (size_t i = 0; i < bytes.size(); i += 4) {
    bytes[i] = 50;      // Cb 200
    bytes[i + 1] = 100;  // Y 400
    bytes[i + 2] = 150;  // Cr 600
    bytes[i + 3] = 100;
  }
  const AlignedBuffer<uint8_t> src = AlignedCopy(bytes);
  // Convert() checks the guard words right after the Cr plane.
  const std::vector<uint16_t> out = Convert({Encoding::k8, Order::kUyvy, Arrangement::kFrame}, src.get(), 1, 0, 0);
  ASSERT_EQ(out.size(), size_t(1440) * 1080 * 2);
  // Samples on both sides of each plane boundary are checked: the last luma, the first and last Cb
  // and the first Cr. Flat planes with distinct values turn an offset of even one sample into a
  // wrong number.
  EXPECT_EQ(out[size_t(1440) * 1080 - 1], 400);
  EXPECT_EQ(out[size_t(1440) * 1080], 200);
  EXPECT_EQ(out[size_t(1440) * 1080 + 720 * 1080 - 1], 200);
  EXPECT_EQ(out[size_t(1440) * 1080 + 720 * 1080], 600);
}

// pad1088 on a 720-line raster extends nothing (it would run past the planes).
TEST(YcbcrExtensionTest, Pad1088WithoutIs1080WritesOnly720Rows) {
  for (int wide = 0; wide <= 1; ++wide) {
    const Raster r = convert_model::RasterOf(0, wide, 1);
    ASSERT_EQ(r.planeRows, 720);
    const std::vector<uint8_t> bytes(convert_model::SourceBytes(Encoding::k16, r), 0x77);
    const AlignedBuffer<uint8_t> src = AlignedCopy(bytes);
    const Layout l = {Encoding::k16, Order::kYuyv, Arrangement::kFrame};
    // Convert() guards the words right after the 720-row planes.
    EXPECT_EQ(Convert(l, src.get(), 0, wide, 1), Convert(l, src.get(), 0, wide, 0));
  }
}

// --- Packed rows ----------------------------------------------------------

// Random 10-bit components in every used field; `junk` fills bits 30-31, the
// unused bits of a 1280 row's last word and the row padding.
std::vector<uint8_t> PackedSource(const Raster& r, bool junk, uint32_t seed) {
  // Separate generators keep the component values independent of `junk`: with equal seeds, the
  // clean and the junk source carry the same picture and differ only in bits that must be ignored.
  std::mt19937 rng(seed);
  std::mt19937 junkRng(seed ^ 0xABCDEF);
  const size_t rowBytes = convert_model::RowBytes(Encoding::k10Packed, r.width);
  std::vector<uint8_t> bytes(rowBytes * r.rows, 0);
  const int components = 2 * r.width;
  for (int s = 0; s < r.rows; ++s) {
    uint8_t* row = bytes.data() + rowBytes * s;
    for (size_t w = 0; w < rowBytes / 4; ++w) {
      uint32_t word = 0;
      for (int f = 0; f < 3; ++f) {
        const int n = int(3 * w) + f;
        // Drawn even for fields past the row's end, so the sequence stays in step in every case. A
        // 1280 row has 2560 components in 864 words: word 853 uses one field, and words 854 to 863
        // are padding.
        const uint32_t v = rng() & 0x3FF;
        if (n < components) {
          word |= v << (10 * f);
        } else if (junk) {
          word |= (junkRng() & 0x3FF) << (10 * f);
        }
      }
      if (junk) word |= junkRng() & 0xC0000000u;
      PutLe32(row + 4 * w, word);
    }
  }
  return bytes;
}

TEST(YcbcrPackedTest, Width1280RowsOf3456BytesIgnoreJunkInPaddingAndTopBits) {
  for (const RasterFlags& f : {RasterFlags{0, 1, 0}, RasterFlags{1, 1, 1}}) {
    const Raster r = convert_model::RasterOf(f.is1080, f.wide, f.pad1088);
    if (r.width == 1280) {
      ASSERT_EQ(convert_model::RowBytes(Encoding::k10Packed, r.width), 3456u);
      EXPECT_EQ(sorvel::PackedRowBytes(1280), 3456);
    }
    const AlignedBuffer<uint8_t> clean = AlignedCopy(PackedSource(r, false, 7));
    const AlignedBuffer<uint8_t> junk = AlignedCopy(PackedSource(r, true, 7));
    GuardedScratch scratch;
    for (Order order : {Order::kYuyv, Order::kUyvy}) {
      for (Arrangement a : {Arrangement::kFrame, Arrangement::kFieldsBottomFirst}) {
        g_packedScratch = scratch.data();
        const Layout l = {Encoding::k10Packed, order, a};
        // The clean source, converted with the line buffer, is the reference. The junk source must
        // match it with the buffer, without it, and in the model. For Uyvy order, whose converter
        // takes no buffer, the second and third runs are alike.
        const std::vector<uint16_t> expected = Convert(l, clean.get(), f.is1080, f.wide, f.pad1088);
        EXPECT_EQ(Convert(l, junk.get(), f.is1080, f.wide, f.pad1088), expected);
        g_packedScratch = nullptr;
        EXPECT_EQ(Convert(l, junk.get(), f.is1080, f.wide, f.pad1088), expected);
        EXPECT_EQ(convert_model::ConvertPicture(l, junk.get(), f.is1080, f.wide, f.pad1088), expected);
      }
    }
    EXPECT_TRUE(scratch.GuardIntact());
  }
}

// At W = 1280 the row's last component is bits 0-9 of its 854th word: the last
// Cr in Y0 Cb Y1 Cr order, the last Y1 in Cb Y0 Cr Y1 order.
TEST(YcbcrPackedTest, Width1280LastComponentComesFromWord853) {
  const Raster r = convert_model::RasterOf(0, 1, 0);
  std::vector<uint8_t> bytes(convert_model::SourceBytes(Encoding::k10Packed, r), 0);
  // Component 2559 is the last one, and 2559 / 3 = 853 with remainder 0. All the other bits of the
  // word are set, so reading a neighbouring field would give 1019 instead of 777.
  for (int s = 0; s < r.rows; ++s) PutLe32(bytes.data() + 3456 * s + 4 * 853, 0xFFFFFC00u | 777);
  const AlignedBuffer<uint8_t> src = AlignedCopy(bytes);
  const size_t cbAt = size_t(1280) * 720, crAt = cbAt + 640 * 720;
  const std::vector<uint16_t> yuyv =
      Convert({Encoding::k10Packed, Order::kYuyv, Arrangement::kFrame}, src.get(), 0, 1, 0);
  const std::vector<uint16_t> uyvy =
      Convert({Encoding::k10Packed, Order::kUyvy, Arrangement::kFrame}, src.get(), 0, 1, 0);
  for (int row : {0, 1, 719}) {
    EXPECT_EQ(yuyv[crAt + 640 * row + 639], 777);
    // The last luma in this order is component 2558, in the zeroed word 852, and zero clamps to 4.
    // The last Cr in the other order is the same component.
    EXPECT_EQ(yuyv[size_t(1280) * row + 1279], 4);
    EXPECT_EQ(uyvy[size_t(1280) * row + 1279], 777);
    EXPECT_EQ(uyvy[crAt + 640 * row + 639], 4);
  }
}

// The Cb Y0 Cr Y1 packing is the common 10-bit 4:2:2 packing: a standard
// decoder, clamped to 4..1019, must agree.
TEST(YcbcrPackedTest, CbY0CrY1OrderDecodesLikeAStandardV210Decoder) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_V210);
  if (!codec) GTEST_SKIP() << "no v210 decoder";
  for (const RasterFlags& f : {RasterFlags{1, 1, 1}, RasterFlags{0, 1, 0}}) {
    const Raster r = convert_model::RasterOf(f.is1080, f.wide, f.pad1088);
    const std::vector<uint8_t> bytes = PackedSource(r, true, 99);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ASSERT_NE(ctx, nullptr);
    // The raw v210 data has no header, so the decoder must be told the picture size before it is
    // opened.
    ctx->width = r.width;
    ctx->height = r.rows;
    // With frame threading a decoder may hold pictures back; a single thread lets the receive call
    // below get the frame right after its packet.
    ctx->thread_count = 1;
    ASSERT_EQ(avcodec_open2(ctx, codec, nullptr), 0);
    AVPacket* pkt = av_packet_alloc();
    // av_new_packet also allocates the zeroed padding after the payload that libavcodec decoders
    // may read into.
    ASSERT_EQ(av_new_packet(pkt, int(bytes.size())), 0);
    std::memcpy(pkt->data, bytes.data(), bytes.size());
    AVFrame* frame = av_frame_alloc();
    ASSERT_EQ(avcodec_send_packet(ctx, pkt), 0);
    ASSERT_EQ(avcodec_receive_frame(ctx, frame), 0);
    ASSERT_EQ(frame->format, AV_PIX_FMT_YUV422P10LE);

    const AlignedBuffer<uint8_t> src = AlignedCopy(bytes);
    const std::vector<uint16_t> out =
        Convert({Encoding::k10Packed, Order::kUyvy, Arrangement::kFrame}, src.get(), f.is1080, f.wide, f.pad1088);
    const int W = r.width, cw = W / 2;
    size_t mismatches = 0;
    for (int row = 0; row < r.rows; ++row) {
      // linesize is in bytes and can exceed the width of a row, so the row start is found on the
      // byte pointer before the cast to 16-bit samples.
      const uint16_t* dy = reinterpret_cast<const uint16_t*>(frame->data[0] + size_t(frame->linesize[0]) * row);
      const uint16_t* dcb = reinterpret_cast<const uint16_t*>(frame->data[1] + size_t(frame->linesize[1]) * row);
      const uint16_t* dcr = reinterpret_cast<const uint16_t*>(frame->data[2] + size_t(frame->linesize[2]) * row);
      // The decoder returns the stored 10-bit values as they are, while the converter limits them,
      // so the reference is clamped before the comparison.
      for (int x = 0; x < W; ++x) mismatches += out[size_t(W) * row + x] != convert_model::Clamp10(dy[x]);
      for (int x = 0; x < cw; ++x) {
        mismatches += out[size_t(W) * r.planeRows + size_t(cw) * row + x] != convert_model::Clamp10(dcb[x]);
        // Plane offsets use planeRows, 1088 for an extended picture, while the loop covers only
        // the r.rows rows that the decoder knows. The extension rows are left out.
        mismatches += out[size_t(W) * r.planeRows + size_t(cw) * (r.planeRows + row) + x] !=
                      convert_model::Clamp10(dcr[x]);
      }
    }
    EXPECT_EQ(mismatches, 0u) << "width " << W;
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
  }
}

}  // namespace
