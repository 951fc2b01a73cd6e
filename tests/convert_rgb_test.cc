// R'G'B' and 4:4:4 float Y'CbCr converters: worked values of the matrix,
// the chroma decimation and every source decoding, and every member against
// the scalar model in convert_rgb_model.h on random pictures, with guard
// words around the destination and the scratch area.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "convert/convert_driver.h"
#include "convert/input_formats.h"
#include "convert/rgb/rgb_converters.h"
#include "convert/rgb/rgb_pipeline.h"
#include "convert/rgb/rgb_sources.h"
#include "convert_rgb_model.h"
#include "state/frame_encoder.h"

namespace {

using namespace sorvel;
using rgb_model::Arrangement;
using rgb_model::Encoding;
using rgb_model::Raster;
using rgb_model::RasterFor;

// The value is 42405, far above the 1023 that a 10-bit sample can reach, so an overwritten guard
// word cannot pass for an untouched one.
constexpr uint16_t GUARD = 0xA5A5;  // never a 10-bit value
// Both sides get 64 samples, which is 128 bytes, so the picture start keeps the 16-byte alignment
// of the buffer around it.
constexpr size_t GUARD_SAMPLES = 64;

// Byte buffer whose data() starts `offset` bytes past a 16-byte boundary.
class Bytes {
 public:
  // Aligning uses up at most 15 of the 32 spare bytes, so n bytes still fit behind `offset`. The
  // vector zero-fills the storage, so a new buffer reads as zeros until it is written.
  explicit Bytes(size_t n, size_t offset = 0) : storage_(n + 32 + offset), n_(n) {
    uintptr_t p = reinterpret_cast<uintptr_t>(storage_.data());
    // The outer % 16 makes an already aligned block advance by 0 instead of 16. With p % 16 == 3
    // the start moves 13 bytes, then `offset` is added to misalign it on purpose.
    data_ = storage_.data() + ((16 - p % 16) % 16) + offset;
  }
  Bytes(const Bytes&) = delete;
  Bytes& operator=(const Bytes&) = delete;
  Bytes(Bytes&&) = default;  // the heap block, and so data_, stays put
  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return n_; }

 private:
  std::vector<uint8_t> storage_;
  uint8_t* data_;
  size_t n_;
};

uint32_t FloatBits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

// One component order combined with one source encoding, with its entry points. The index into
// `frame` and `fields` is the `build` number used throughout the tests: 0 for _Ssse3, 1 for _Sse2.
struct RgbMembers {
  const char* name;
  Encoding encoding;
  bool xrgb;
  // Input code of the frame member. The codes of the two field orders follow it directly, so a
  // code minus frameCode is the numeric value of its Arrangement.
  int frameCode;
  RgbFrameConverterFn frame[2];    // _Ssse3, _Sse2
  RgbFieldsConverterFn fields[2];  // _Ssse3, _Sse2
};

// Pastes `order` and `enc` into the four function names and joins their spellings into the name:
// Bgrx and 16Fixed give "Bgrx16Fixed" and ConvertBgrx16FixedFrame_Ssse3. The name also ends up in
// the parameterized test's name, so it must stay alphanumeric and unique.
#define MEMBERS(order, enc, encoding, xrgb, code)                               \
  RgbMembers {                                                                  \
#order #enc, encoding, xrgb, code,                                          \
        {Convert##order##enc##Frame_Ssse3, Convert##order##enc##Frame_Sse2 }, { \
      Convert##order##enc##Fields_Ssse3, Convert##order##enc##Fields_Sse2       \
    }                                                                           \
  }

// The order of the table matters: entries follow their frame codes in steps of three, and the
// driver test finds a member as (code - 142) / 3. RgbModelTest addresses it by index as well.
const std::vector<RgbMembers>& AllMembers() {
  static const std::vector<RgbMembers> all = {
      MEMBERS(Bgrx, 8, Encoding::k8, false, 142),
      MEMBERS(Bgrx, 16, Encoding::k16, false, 145),
      MEMBERS(Bgrx, 16Fixed, Encoding::k16Fixed, false, 148),
      MEMBERS(Bgrx, 16U, Encoding::k16U, false, 151),
      MEMBERS(Bgrx, Float, Encoding::kFloat, false, 154),
      MEMBERS(Bgrx, 10Split, Encoding::k10Split, false, 157),
      MEMBERS(Bgrx, 10Packed, Encoding::k10Packed, false, 160),
      MEMBERS(Xrgb, 8, Encoding::k8, true, 163),
      MEMBERS(Xrgb, 16, Encoding::k16, true, 166),
      MEMBERS(Xrgb, 16Fixed, Encoding::k16Fixed, true, 169),
      MEMBERS(Xrgb, 16U, Encoding::k16U, true, 172),
      MEMBERS(Xrgb, Float, Encoding::kFloat, true, 175),
      MEMBERS(Xrgb, 10Split, Encoding::k10Split, true, 178),
      MEMBERS(Xrgb, 10Packed, Encoding::k10Packed, true, 181),
  };
  return all;
}
#undef MEMBERS

// Linear search by encoding and order. The table holds each pair of the seven encodings and two
// orders once, so the last return is reached only for an encoding outside the table, which then
// yields Bgrx8.
const RgbMembers& Members(Encoding e, bool xrgb) {
  for (const RgbMembers& m : AllMembers()) {
    if (m.encoding == e && m.xrgb == xrgb) return m;
  }
  return AllMembers()[0];
}

// Runs one member into a guard-banded destination and a guard-banded scratch
// area filled with junk; fails the test on a write outside either.
std::vector<uint16_t> RunConverter(const RgbMembers* m, int build, Arrangement a, bool is1080, bool wide,
                                   bool pad1088, const uint8_t* src) {
  const Raster r = RasterFor(is1080, wide, pad1088);
  // Luma takes width x planeHeight samples and the two half-width chroma planes of the same height
  // take as many again. A 960 x 720 raster gives 1382400 samples.
  const size_t n = static_cast<size_t>(r.width) * r.planeHeight * 2;
  Bytes dstBytes((n + 2 * GUARD_SAMPLES) * 2);
  uint16_t* guarded = reinterpret_cast<uint16_t*>(dstBytes.data());
  std::fill(guarded, guarded + n + 2 * GUARD_SAMPLES, GUARD);
  uint16_t* dst = guarded + GUARD_SAMPLES;

  Bytes scratch(RGB_CONVERT_SCRATCH_BYTES + 64);
  // The junk makes a member that relies on cleared scratch memory give wrong samples. As 37 is
  // odd, the 64 bytes behind the official size all differ, so no constant fill can match them.
  for (size_t i = 0; i < scratch.size(); ++i) scratch.data()[i] = static_cast<uint8_t>(i * 37 + 11);
  // Copy of the tail taken before the call, compared with the live bytes afterwards.
  std::vector<uint8_t> scratchTail(scratch.data() + RGB_CONVERT_SCRATCH_BYTES,
                                   scratch.data() + scratch.size());

  // A null member stands for code 4, whose converter has no field variant, so `a` is ignored here.
  // Build 2 exists only on this path: the arrays in RgbMembers have two entries.
  if (m == nullptr) {
    // Code 4 has a portable member too: build 2.
    const RgbFrameConverterFn xyuv[3] = {ConvertXyuvFloatFrame_Ssse3, ConvertXyuvFloatFrame_Sse2,
                                         ConvertXyuvFloatFrame};
    xyuv[build](src, dst, is1080, wide, pad1088, scratch.data());
  } else if (a == Arrangement::kFrame) {
    m->frame[build](src, dst, is1080, wide, pad1088, scratch.data());
  } else {
    m->fields[build](src, dst, is1080, wide, pad1088, a == Arrangement::kFieldsBottomFirst ? 1 : 0,
                     scratch.data());
  }

  // These checks are EXPECT and not ASSERT because the function returns a value, and a gtest
  // ASSERT needs a void function.
  for (size_t i = 0; i < GUARD_SAMPLES; ++i) {
    EXPECT_EQ(guarded[i], GUARD) << "write before the picture at " << i;
    EXPECT_EQ(dst[n + i], GUARD) << "write after the picture at " << i;
  }
  EXPECT_TRUE(std::equal(scratchTail.begin(), scratchTail.end(), scratch.data() + RGB_CONVERT_SCRATCH_BYTES))
      << "write past the scratch area";
  // The samples are copied out because the guarded buffer dies on return.
  return std::vector<uint16_t>(dst, dst + n);
}

// Writes storage component `position` of pixel x of stored row s. `raw` is
// the byte (8-bit), the word (16-bit encodings), the float bits (Float), or
// the 10-bit code (10Split, 10Packed; other bits of the packed word kept).
void PutComponent(Encoding e, uint8_t* pic, const Raster& r, bool fields, int s, int x, int position,
                  uint32_t raw) {
  const size_t w = r.width;
  switch (e) {
    case Encoding::k8:
      pic[4 * w * s + 4 * x + position] = static_cast<uint8_t>(raw);
      break;
    case Encoding::k16:
    case Encoding::k16U:
    case Encoding::k16Fixed: {
      // A pixel is 8 bytes, and the word is stored low byte first whatever the byte order of the
      // host.
      uint8_t* p = pic + 8 * w * s + 8 * x + 2 * position;
      p[0] = static_cast<uint8_t>(raw);
      p[1] = static_cast<uint8_t>(raw >> 8);
      break;
    }
    case Encoding::kFloat: {
      // A pixel is 16 bytes. Writing the bits byte by byte keeps NaN patterns exactly as given.
      uint8_t* p = pic + 16 * w * s + 16 * x + 4 * position;
      for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(raw >> (8 * i));
      break;
    }
    case Encoding::k10Split: {
      // A block is w x h extension bytes followed by 4 x w x h sample bytes. A frame is one block;
      // in field layout each field has its own block of half the rows. With w 1920 and 1080 rows,
      // stored row 540 is row 0 of block 1, which starts at byte 5 x 1920 x 540 = 5184000.
      const size_t h = fields ? r.rows / 2 : r.rows;
      const size_t block = (s / h) * 5 * w * h, i = s % h;
      // The sample byte holds the upper eight bits of the code and the extension byte the lower
      // two. Code 941 is stored as 235 here and 1 there.
      pic[block + w * h + 4 * w * i + 4 * x + position] = static_cast<uint8_t>(raw >> 2);
      uint8_t& ext = pic[block + w * i + x];
      // Position 0 uses bits 7-6 of the extension byte and position 3 uses bits 1-0. The byte is
      // shared by the four components of the pixel, so only the two bits of this one are replaced.
      const int shift = 6 - 2 * position;
      ext = static_cast<uint8_t>((ext & ~(3 << shift)) | ((raw & 3) << shift));
      break;
    }
    case Encoding::k10Packed: {
      // Components run on without regard to pixel borders, three to a 32-bit word, so three pixels
      // fill 16 bytes. Position 0 of pixel 1 is component 4, found in word 1 at bit 10.
      const size_t q = 4 * static_cast<size_t>(x) + position;
      uint8_t* p = pic + rgb_model::PackedPitch(r.width) * s + 4 * (q / 3);
      uint32_t word = rgb_model::ReadLe(p, 4);
      const int shift = 10 * (q % 3);
      // Clearing the field first allows a component to be rewritten, while its neighbours and bits
      // 30-31 keep their contents. The tests with junk bits depend on that.
      word = (word & ~(1023u << shift)) | ((raw & 1023u) << shift);
      for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(word >> (8 * i));
      break;
    }
  }
}

// Storage positions of R, G, B, X.
void Positions(bool xrgb, int pos[4]) {
  // Maps the component index (R, G, B, X) to its place in storage: {2, 1, 0, 3} for Bgrx and {1,
  // 2, 3, 0} for Xrgb.
  pos[0] = xrgb ? 1 : 2;
  pos[1] = xrgb ? 2 : 1;
  pos[2] = xrgb ? 3 : 0;
  pos[3] = xrgb ? 0 : 3;
}

// A picture of one pixel value everywhere (raw R, G, B, X): row 0 written
// component by component, then repeated (both planes of the two-plane layout).
Bytes UniformPicture(Encoding e, bool xrgb, const Raster& r, const uint32_t rgbx[4]) {
  Bytes pic(rgb_model::PictureBytes(e, r.width, r.rows));
  // PutComponent keeps the bits it does not own in the two 10-bit layouts, so these and the row
  // padding start from zero.
  std::memset(pic.data(), 0, pic.size());
  int pos[4];
  Positions(xrgb, pos);
  for (int x = 0; x < r.width; ++x) {
    for (int c = 0; c < 4; ++c) PutComponent(e, pic.data(), r, false, 0, x, pos[c], rgbx[c]);
  }
  const size_t w = r.width;
  // The extension rows and the sample rows lie in separate planes with different pitches, so row 0
  // of each is repeated on its own. This holds for the frame layout only, matching the `false`
  // given to PutComponent above.
  if (e == Encoding::k10Split) {
    uint8_t* samples = pic.data() + w * r.rows;
    for (int s = 1; s < r.rows; ++s) {
      std::memcpy(pic.data() + w * s, pic.data(), w);
      std::memcpy(samples + 4 * w * s, samples, 4 * w);
    }
  } else {
    // Rows of the other layouts are equally long, so the pitch follows from the size and includes
    // the padding of packed rows.
    const size_t pitch = pic.size() / r.rows;
    for (int s = 1; s < r.rows; ++s) std::memcpy(pic.data() + pitch * s, pic.data(), pitch);
  }
  return pic;
}

void ExpectPlanes(const std::vector<uint16_t>& out, const Raster& r, int y, int cb, int cr,
                  const std::string& what) {
  // Planes are stored as luma, Cb, Cr. For 960 x 720 luma ends at sample 691200 and Cb at 1036800.
  const size_t luma = static_cast<size_t>(r.width) * r.planeHeight, chroma = luma / 2;
  int bad = 0;
  // Stops after three wrong samples, so that a fully wrong picture does not flood the log.
  for (size_t i = 0; i < out.size() && bad < 3; ++i) {
    const int want = i < luma ? y : (i < luma + chroma ? cb : cr);
    if (out[i] != want) {
      ADD_FAILURE() << what << ": sample " << i << " is " << out[i] << ", want " << want;
      ++bad;
    }
  }
}

// ---------------------------------------------------------------------------
// Matrix and decimation stages.

TEST(RgbPipeline, MatrixTriples) {
  struct Case {
    int r, g, b, y, cb, cr;
  };
  // Equal components keep their level in luma and give 512 in both chroma values; results are
  // limited to 4..1019, so grey 1020 gives 1019 and black gives 4. The inputs -1688 and 1815 are
  // the ends of the signed 16-bit decoding, which reaches the matrix unclipped. The last two
  // triples differ only by what the two-plane extension bits add.
  const Case cases[] = {
      {0, 0, 0, 4, 512, 512},         {1020, 1020, 1020, 1019, 512, 512}, {64, 64, 64, 64, 512, 512},
      {940, 940, 940, 940, 512, 512}, {0, 0, 1020, 74, 1019, 464},        {1020, 0, 0, 217, 392, 1019},
      {0, 1020, 0, 730, 110, 38},     {1020, 1020, 0, 946, 4, 560},       {940, 64, 64, 250, 409, 960},
      {64, 940, 64, 691, 167, 105},   {64, 64, 940, 127, 960, 471},       {1815, 64, 64, 436, 307, 1019},
      {-1688, 64, 64, 4, 717, 4},     {-1688, -1688, -1688, 4, 512, 512}, {1815, 1815, 1815, 1019, 512, 512},
      {941, 514, 67, 572, 233, 751},  {940, 512, 64, 571, 233, 752},
  };
  for (const Case& c : cases) {
    int32_t y, cb, cr;
    RgbToYCbCr(c.r, c.g, c.b, &y, &cb, &cr);
    EXPECT_EQ(y, c.y) << c.r << "," << c.g << "," << c.b;
    EXPECT_EQ(cb, c.cb) << c.r << "," << c.g << "," << c.b;
    EXPECT_EQ(cr, c.cr) << c.r << "," << c.g << "," << c.b;
  }
}

TEST(RgbPipeline, DecimationStepAndImpulses) {
  const int w = 960;
  auto decimate = [&](const std::vector<int16_t>& line) {
    std::vector<uint16_t> out(w / 2);
    // The limits 0 and 1023 are wider than the 4..1019 expected of the converters, which leaves
    // more of the filter's overshoot visible: the step reaches both ends.
    DecimateChromaLine(line.data(), w, out.data(), 0, 1023);
    return out;
  };
  struct Case {
    const char* what;
    std::vector<int16_t> line;
    // Index of the output that want[0] belongs to.
    int firstK;
    std::vector<uint16_t> want;
  };
  // Output k is centred on pixel 2k, and pixels beyond the ends repeat the end value. With 1019 at
  // pixel 0 only, output 0 sees it through c(-15) to c(0), which sum to 755: 4 + 1015 x 755 / 1024
  // = 752.4, giving 752. The last output is centred on pixel 958, so pixel 959 reaches it only
  // through c(1) to c(15), which sum to 269, and it gives 271.
  std::vector<int16_t> step(w, 4), first(w, 4), last(w, 4), alternating(w), uniform(w, 733);
  for (int i = 480; i < w; ++i) step[i] = 1019;
  first[0] = 1019;
  last[w - 1] = 1019;
  // Even pixels are 4 and odd pixels 1019, so each output weighs the taps at even distances
  // against those at odd ones.
  for (int i = 0; i < w; ++i) alternating[i] = i % 2 ? 1019 : 4;
  const Case cases[] = {
      {"step", step, 236, {5, 0, 24, 0, 752, 1023, 976, 1023, 1002, 1023, 1011, 1020}},
      {"first sample", first, 0, {752, 0, 24, 0, 5, 6, 3, 8, 4, 4}},
      {"last sample", last, 470, {4, 4, 3, 12, 0, 21, 0, 47, 0, 271}},
      {"alternating head", alternating, 0, {257, 577, 478, 528, 500, 514, 507, 511}},
      {"alternating tail", alternating, 473, {514, 506, 516, 501, 520, 498, 523}},
  };
  for (const Case& c : cases) {
    const std::vector<uint16_t> out = decimate(c.line);
    for (size_t i = 0; i < c.want.size(); ++i) {
      EXPECT_EQ(out[c.firstK + i], c.want[i]) << c.what << " k=" << c.firstK + i;
    }
  }
  const std::vector<uint16_t> alt = decimate(alternating);
  // For k from 8 to 472 the 31 taps stay inside the line: 2 x 8 - 15 = 1 and 2 x 472 + 15 = 959.
  // The result is 510 and not the mean 511.5, because the taps at odd distances sum to 510 of
  // 1024: (4 x 514 + 1019 x 510 + 512) >> 10 = 510.
  for (int k = 8; k <= 472; ++k) EXPECT_EQ(alt[k], 510) << "k=" << k;
  // Taps that sum to 1024 leave a constant line unchanged, right up to both ends.
  for (uint16_t v : decimate(uniform)) EXPECT_EQ(v, 733);
}

TEST(RgbPipeline, TapTableLayout) {
  // The tap for distance d is entry 16 + d, for d from -15 to 15. Entry 0 belongs to no distance
  // and must be zero, or it would change the sum checked below.
  EXPECT_EQ(CHROMA_DECIMATION_TAPS[0], 0);
  EXPECT_EQ(CHROMA_DECIMATION_TAPS[16], 486);
  int sum = 0;
  for (int d = 1; d <= 15; ++d) {
    // The vector builds add the two pixels at distance d before multiplying once, which is correct
    // only while both taps are equal.
    EXPECT_EQ(CHROMA_DECIMATION_TAPS[16 - d], CHROMA_DECIMATION_TAPS[16 + d]) << d;
  }
  for (int16_t t : CHROMA_DECIMATION_TAPS) sum += t;
  EXPECT_EQ(sum, 1024);
}

// ---------------------------------------------------------------------------
// Source decodings.

TEST(RgbSources, Signed16Decoding) {
  // 0 decodes to 64 and 16384 to 940, a slope of 876 / 16384 without clipping at either end. The
  // table also pins the rounding: 10 lies at 64.53 and gives 64, so it is not to nearest, yet 56
  // lies at 66.994 and gives 67, so it is not a plain floor either.
  const struct {
    int v, decoded;
  } cases[] = {{-32768, -1688}, {-1198, -1},  {-1197, 0},    {-1, 63},      {0, 64},
               {10, 64},        {18, 64},     {19, 65},      {56, 67},      {8192, 502},
               {16383, 939},    {16384, 940}, {17954, 1023}, {17955, 1024}, {32767, 1815}};
  for (const auto& c : cases) {
    uint8_t px[8] = {};
    // The value goes to position 1 of pixel 0, bytes 2 and 3, low byte first, which is the
    // position asked for in the call below.
    px[2] = static_cast<uint8_t>(c.v);
    px[3] = static_cast<uint8_t>(c.v >> 8);
    EXPECT_EQ(Source16Fixed::Component(Source16Fixed::Row{px}, 0, 1), c.decoded) << c.v;
  }
}

TEST(RgbSources, Unsigned16Decoding) {
  // The code is the upper ten bits, so the lower six do not matter: 0x003F gives 0, 0x0040 gives 1
  // and 0xEB00 gives 60160 / 64 = 940.
  const struct {
    uint16_t w;
    int code;
  } cases[] = {{0x0000, 0},   {0x003F, 0},   {0x0040, 1},    {0x1000, 64},  {0x7FFF, 511},
               {0x8000, 512}, {0xEB00, 940}, {0xFFC0, 1023}, {0xFFFF, 1023}};
  for (const auto& c : cases) {
    const uint8_t px[8] = {0, 0, 0, 0, static_cast<uint8_t>(c.w), static_cast<uint8_t>(c.w >> 8), 0, 0};
    EXPECT_EQ(Source16::Component(Source16::Row{px}, 0, 2), c.code) << std::hex << c.w;
  }
}

// The float R'G'B' codes limit to 0..1023 where the wrapped low ten bits
// would turn a hair below 0.0 into full scale and a hair above 1.0 into 0.
TEST(RgbSources, FloatDecodingLimitsInsteadOfWrapping) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The scale is 1023, rounded to nearest: 0.25 is 255.75 and gives 256. Large values still limit
  // to 1023 while the product fits 32 bits. 2099202 x 1023 = 2147483646 rounds to 2^31 as a float,
  // which no longer fits; the SSE conversion turns that into the most negative integer, which
  // limits to 0. Infinity and NaN end at 0 in the same way.
  const struct {
    float v;
    int code;
  } cases[] = {
      {-0.00146627554f, 0},
      {0.0f, 0},
      {-0.0f, 0},
      {1e-40f, 0},
      {-0.00146627566f, 0},
      {-0.00244379253f, 0},
      {-0.00244379276f, 0},
      {-1.0f, 0},
      {1.00048864f, 1023},
      {1.00048876f, 1023},
      {1.5f, 1023},
      {2.0f, 1023},
      {32.0f, 1023},
      {32.0298157f, 1023},
      {2099201.75f, 1023},
      {2099202.0f, 0},
      {inf, 0},
      {-32.0317688f, 0},
      {-inf, 0},
      {nan, 0},
      {0.25f, 256},
      {0.5f, 512},
      {1.0f, 1023},
      {0.3768328428f, 386},
      {0.0625f, 64},
      {0.919f, 940},
      {40.0f, 1023},
      {3.0e6f, 0},
  };
  for (const auto& c : cases) {
    uint8_t px[16] = {};
    // Bytes 8 to 11 are position 2 of the first pixel.
    std::memcpy(px + 8, &c.v, 4);
    EXPECT_EQ(SourceFloat::Component(SourceFloat::Row{px}, 0, 2), c.code) << c.v;
  }
}

TEST(RgbSources, FloatScalingToS16) {
  const float inf = std::numeric_limits<float>::infinity();
  // The expected values follow from adding 0.5 and then truncating toward zero, so negative values
  // are not rounded to nearest: -0.05 is -51, becomes -50.5 and gives -50. Results saturate to 16
  // bits. 2105376 x 1020 = 2147483520 still fits 32 bits and gives 32767; with 0.25 more the
  // product rounds to 2^31, overflows and gives -32768.
  const struct {
    float v;
    int s;
  } cases[] = {
      {std::numeric_limits<float>::quiet_NaN(), -32768},
      {-inf, -32768},
      {-32.12598f, -32768},
      {-0.059313726f, -60},
      {-32.125977f, -32767},
      {-0.05f, -50},
      {-0.0014705883f, -1},
      {-0.0f, 0},
      {1e-40f, 0},
      {-0.00049f, 0},
      {0.0004901961f, 1},
      {0.12598039f, 129},
      {0.25f, 255},
      {0.5f, 510},
      {0.93578434f, 955},
      {1.0f, 1020},
      {32.12402f, 32767},
      {2105376.0f, 32767},
      {2105376.25f, -32768},
      {inf, -32768},
  };
  for (const auto& c : cases) EXPECT_EQ(ScaleFloatComponent(c.v, 1020.0f), c.s) << c.v;
}

TEST(RgbSources, PackedRowPitch) {
  // Four components per pixel, three per 4-byte word: 1920 pixels need exactly 10240 bytes. 1280
  // pixels need 1707 words, 6828 bytes, and the pitch of 6912 adds 84 bytes of padding.
  EXPECT_EQ(Source10Packed::RowPitch(1920), 10240u);
  EXPECT_EQ(Source10Packed::RowPitch(1440), 7680u);
  EXPECT_EQ(Source10Packed::RowPitch(1280), 6912u);
  EXPECT_EQ(Source10Packed::RowPitch(960), 5120u);
}

// ---------------------------------------------------------------------------
// Uniform pictures through every order and build: the worked pixels.

struct UniformCase {
  Encoding encoding;
  // Raw values in the form PutComponent takes: bytes, words, float bits or 10-bit codes, depending
  // on the encoding.
  uint32_t r, g, b, x;
  int y, cb, cr;
};

// The matrix works pixel by pixel and the decimation leaves constant lines alone, so one expected
// triple holds for whole planes. Full scale depends on the encoding: an 8-bit 255 becomes 1020 and
// 0xFFC0 becomes 1023, which is why pure green gives luma 730 in one and 732 in the other. Several
// rows carry a conspicuous X, such as NaN, that must not show.
TEST(RgbConverters, UniformPicturesGiveTheWorkedValues) {
  const uint32_t one = FloatBits(1.0f), zero = FloatBits(0.0f);
  const uint32_t nan = FloatBits(std::numeric_limits<float>::quiet_NaN());
  const uint32_t inf = FloatBits(std::numeric_limits<float>::infinity());
  const UniformCase cases[] = {
      // 8-bit.
      {Encoding::k8, 255, 255, 255, 0x5A, 1019, 512, 512},
      {Encoding::k8, 0, 0, 0, 0xFF, 4, 512, 512},
      {Encoding::k8, 16, 16, 16, 0, 64, 512, 512},
      {Encoding::k8, 235, 235, 235, 0, 940, 512, 512},
      {Encoding::k8, 0, 0, 255, 0, 74, 1019, 464},
      {Encoding::k8, 255, 0, 0, 0, 217, 392, 1019},
      {Encoding::k8, 0, 255, 0, 0, 730, 110, 38},
      {Encoding::k8, 255, 255, 0, 0, 946, 4, 560},
      // 16-bit, top ten bits (both code sets).
      {Encoding::k16, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 1019, 512, 512},
      {Encoding::k16U, 0x0000, 0x0000, 0x0000, 0x0000, 4, 512, 512},
      {Encoding::k16, 0xFFC0, 0xFFC0, 0xFFC0, 0, 1019, 512, 512},
      {Encoding::k16U, 0x003F, 0x003F, 0x003F, 0x1234, 4, 512, 512},
      {Encoding::k16, 0x8000, 0x8000, 0x8000, 0, 512, 512, 512},
      {Encoding::k16U, 0x7FFF, 0x7FFF, 0x7FFF, 0, 511, 512, 512},
      {Encoding::k16, 0x1000, 0x1000, 0x1000, 0, 64, 512, 512},
      {Encoding::k16U, 0xEB00, 0xEB00, 0xEB00, 0, 940, 512, 512},
      {Encoding::k16, 0xFFC0, 0, 0, 0, 217, 392, 1019},
      {Encoding::k16U, 0, 0xFFC0, 0, 0, 732, 109, 37},
      {Encoding::k16, 0, 0, 0xFFC0, 0, 74, 1019, 464},
      {Encoding::k16U, 0xEB00, 0x1000, 0x1000, 0, 250, 409, 960},
      // Signed 16-bit, 16384 = full scale, not clipped before the matrix.
      {Encoding::k16Fixed, 0, 0, 0, 0x8000, 64, 512, 512},
      {Encoding::k16Fixed, 8192, 8192, 8192, 0, 502, 512, 512},
      {Encoding::k16Fixed, 16384, 16384, 16384, 0, 940, 512, 512},
      {Encoding::k16Fixed, 0x8000, 0x8000, 0x8000, 0, 4, 512, 512},
      {Encoding::k16Fixed, 32767, 32767, 32767, 0, 1019, 512, 512},
      {Encoding::k16Fixed, 16384, 0, 0, 0, 250, 409, 960},
      {Encoding::k16Fixed, 0, 16384, 0, 0, 691, 167, 105},
      {Encoding::k16Fixed, 0, 0, 16384, 0, 127, 960, 471},
      {Encoding::k16Fixed, 32767, 0, 0, 0, 436, 307, 1019},
      {Encoding::k16Fixed, 0x8000, 0, 0, 0, 4, 717, 4},
      // Float, limited to 0..1023.
      {Encoding::kFloat, one, one, one, nan, 1019, 512, 512},
      {Encoding::kFloat, zero, zero, zero, inf, 4, 512, 512},
      {Encoding::kFloat, FloatBits(0.0625f), FloatBits(0.0625f), FloatBits(0.0625f), 0, 64, 512, 512},
      {Encoding::kFloat, FloatBits(0.919f), FloatBits(0.919f), FloatBits(0.919f), 0, 940, 512, 512},
      {Encoding::kFloat, FloatBits(1.0005f), zero, zero, 0, 217, 392, 1019},  // as R' = 1.0
      {Encoding::kFloat, FloatBits(-0.002f), zero, zero, 0, 4, 512, 512},     // as R' = 0.0
      {Encoding::kFloat, FloatBits(40.0f), FloatBits(40.0f), FloatBits(40.0f), 0, 1019, 512, 512},
      {Encoding::kFloat, FloatBits(3.0e6f), FloatBits(3.0e6f), FloatBits(3.0e6f), 0, 4, 512, 512},
      {Encoding::kFloat, inf, inf, inf, 0, 4, 512, 512},
      {Encoding::kFloat, FloatBits(-std::numeric_limits<float>::infinity()), nan, nan, 0, 4, 512, 512},
      // Two-plane and packed 10-bit (raw values are the 10-bit codes).
      {Encoding::k10Split, 1023, 1023, 1023, 1023, 1019, 512, 512},
      {Encoding::k10Split, 0, 0, 0, 0, 4, 512, 512},
      {Encoding::k10Split, 941, 514, 67, 0, 572, 233, 751},
      {Encoding::k10Split, 940, 512, 64, 3, 571, 233, 752},
      {Encoding::k10Packed, 1023, 1023, 1023, 0, 1019, 512, 512},
      {Encoding::k10Packed, 0, 0, 0, 1023, 4, 512, 512},
      {Encoding::k10Packed, 64, 64, 64, 0, 64, 512, 512},
      {Encoding::k10Packed, 940, 940, 940, 0, 940, 512, 512},
  };
  const Raster r = RasterFor(false, false, false);
  for (const UniformCase& c : cases) {
    const uint32_t rgbx[4] = {c.r, c.g, c.b, c.x};
    for (bool xrgb : {false, true}) {
      const RgbMembers& m = Members(c.encoding, xrgb);
      const Bytes pic = UniformPicture(c.encoding, xrgb, r, rgbx);
      for (int build = 0; build < 2; ++build) {
        ExpectPlanes(RunConverter(&m, build, Arrangement::kFrame, false, false, false, pic.data()), r, c.y,
                     c.cb, c.cr,
                     std::string(m.name) + (build ? "_Sse2" : "_Ssse3") + " rgbx " + std::to_string(c.r) +
                         "," + std::to_string(c.g) + "," + std::to_string(c.b));
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Layout properties.

Bytes RandomPicture(Encoding e, const Raster& r, std::mt19937& rng, size_t offset = 0);

// X never matters, the two orders agree for the same components, and the
// second 16-bit codes and 8-bit-as-16-bit pictures decode alike.
TEST(RgbConverters, OrderAndXAndEquivalentCodes) {
  std::mt19937 rng(20120405);
  const Raster r = RasterFor(false, false, false);
  for (Encoding e : {Encoding::k8, Encoding::k16, Encoding::k16Fixed, Encoding::k16U, Encoding::kFloat,
                     Encoding::k10Split, Encoding::k10Packed}) {
    // Components as raw values of a random BGRX picture.
    const Bytes bgrx = RandomPicture(e, r, rng);
    // `xrgb` receives the same R, G and B in the other order, and `bgrxOtherX` keeps them in
    // place; both get fresh random X values.
    Bytes xrgb(bgrx.size()), bgrxOtherX(bgrx.size());
    std::memset(xrgb.data(), 0, xrgb.size());
    std::memcpy(bgrxOtherX.data(), bgrx.data(), bgrx.size());
    int from[4], to[4];
    Positions(false, from);
    Positions(true, to);
    for (int s = 0; s < r.rows; ++s) {
      for (int x = 0; x < r.width; ++x) {
        for (int c = 0; c < 3; ++c) {
          uint32_t raw;
          // PutComponent takes 10-bit codes for these two layouts, so the decoded value can be
          // written back without loss. For the others decoding would drop bits, such as the lower
          // six of a 16-bit word, so the stored bits are moved as they are.
          if (e == Encoding::k10Split || e == Encoding::k10Packed) {
            raw = static_cast<uint32_t>(rgb_model::DecodeComponent(e, bgrx.data(), r, false, s, x, from[c]));
          } else {
            // Bytes per component. These layouts have four components per pixel and no padding
            // between rows.
            const int bytes = e == Encoding::k8 ? 1 : (e == Encoding::kFloat ? 4 : 2);
            const size_t pixel = static_cast<size_t>(bytes) * 4 * (static_cast<size_t>(r.width) * s + x);
            raw = rgb_model::ReadLe(bgrx.data() + pixel + bytes * from[c], bytes);
          }
          PutComponent(e, xrgb.data(), r, false, s, x, to[c], raw);
        }
        // PutComponent keeps as many low bits of the 32 random ones as the component has room for.
        PutComponent(e, xrgb.data(), r, false, s, x, to[3], rng());
        PutComponent(e, bgrxOtherX.data(), r, false, s, x, from[3], rng());
      }
    }
    // The reference comes from the _Ssse3 build and both comparisons below run the _Sse2 one, so a
    // difference between the builds fails here as well.
    const auto want =
        RunConverter(&Members(e, false), 0, Arrangement::kFrame, false, false, false, bgrx.data());
    EXPECT_EQ(want, RunConverter(&Members(e, true), 1, Arrangement::kFrame, false, false, false, xrgb.data()))
        << Members(e, true).name;
    EXPECT_EQ(want, RunConverter(&Members(e, false), 1, Arrangement::kFrame, false, false, false,
                                 bgrxOtherX.data()))
        << Members(e, false).name << " with other X";
  }

  // 145 = 151 and 166 = 172 on the same bytes; 8-bit samples x 256 as 16-bit.
  for (bool order : {false, true}) {
    const Bytes words = RandomPicture(Encoding::k16, r, rng);
    for (Arrangement a : {Arrangement::kFrame, Arrangement::kFieldsBottomFirst}) {
      EXPECT_EQ(RunConverter(&Members(Encoding::k16, order), 0, a, false, false, false, words.data()),
                RunConverter(&Members(Encoding::k16U, order), 1, a, false, false, false, words.data()));
    }
    const Bytes bytes = RandomPicture(Encoding::k8, r, rng);
    // A byte v with a zero byte below it is the word 256 x v, whose upper ten bits are 4 x v, the
    // same code as the 8-bit decoding gives: 235 becomes 0xEB00 and 940 either way.
    Bytes widened(bytes.size() * 2);
    for (size_t i = 0; i < bytes.size(); ++i) {
      widened.data()[2 * i] = 0;
      widened.data()[2 * i + 1] = bytes.data()[i];
    }
    EXPECT_EQ(RunConverter(&Members(Encoding::k8, order), 0, Arrangement::kFrame, false, false, false,
                           bytes.data()),
              RunConverter(&Members(Encoding::k16, order), 0, Arrangement::kFrame, false, false, false,
                           widened.data()));
  }
}

// First stored field white, second black: even rows white with
// bottomFieldFirst 0, odd rows white with 1; the padding repeats row 1079.
TEST(RgbConverters, FieldPlacementAndPadding) {
  const Raster r = RasterFor(true, true, true);
  Bytes pic(rgb_model::PictureBytes(Encoding::k8, r.width, r.rows));
  // The first 540 stored rows form one field and the next 540 the other.
  const size_t half = pic.size() / 2;
  std::memset(pic.data(), 0xFF, half);
  std::memset(pic.data() + half, 0x00, half);
  for (bool xrgb : {false, true}) {
    for (uint32_t bff : {0u, 1u}) {
      const Arrangement a = bff ? Arrangement::kFieldsBottomFirst : Arrangement::kFieldsTopFirst;
      // Each order runs with one build only; RgbModelTest covers all combinations.
      const int build = xrgb ? 1 : 0;
      const std::vector<uint16_t> out =
          RunConverter(&Members(Encoding::k8, xrgb), build, a, true, true, true, pic.data());
      for (int row = 0; row < 1088; ++row) {
        const int source = row < 1080 ? row : 1079;
        // White rows are the even ones for bff 0 and the odd ones for bff 1. Rows 1080 to 1087
        // take the colour of row 1079, an odd row, so the padding is white only for bff 1.
        const bool white = (source % 2 == 0) == (bff == 0);
        ASSERT_EQ(out[static_cast<size_t>(r.width) * row], white ? 1019 : 4) << "row " << row;
        // Checking the last pixel too catches a row that is filled only in part.
        ASSERT_EQ(out[static_cast<size_t>(r.width) * row + r.width - 1], white ? 1019 : 4) << "row " << row;
      }
    }
  }
}

TEST(RgbConverters, TwoPlaneExampleBytes) {
  const Raster r = RasterFor(false, false, false);
  // One extension byte per pixel, followed by four sample bytes per pixel, hence the 5 x extBytes
  // allocated below.
  const size_t w = r.width, extBytes = w * r.rows;
  struct Case {
    bool xrgb;
    uint8_t b0, b1, b2, b3, ext;
    int y, cb, cr;
  };
  // 0xE4 is 11 10 01 00, adding 3 to B, 2 to G and 1 to R: (0x10, 0x80, 0xEB) becomes 67, 514, 941
  // instead of 64, 512, 940. Xrgb stores the components the other way round, so 0x1B, 00 01 10 11,
  // describes the same pixel.
  const Case cases[] = {
      {false, 0x10, 0x80, 0xEB, 0x37, 0xE4, 572, 233, 751},
      {false, 0x10, 0x80, 0xEB, 0x00, 0x00, 571, 233, 752},
      {false, 0x10, 0x80, 0xEB, 0x00, 0x03, 571, 233, 752},  // X field only
      {true, 0x99, 0xEB, 0x80, 0x10, 0x1B, 572, 233, 751},
      {true, 0x00, 0xEB, 0x80, 0x10, 0xC0, 571, 233, 752},  // X field only
  };
  for (const Case& c : cases) {
    Bytes pic(5 * extBytes);
    std::memset(pic.data(), c.ext, extBytes);
    for (size_t i = 0; i < extBytes; ++i) {
      uint8_t* p = pic.data() + extBytes + 4 * i;
      p[0] = c.b0, p[1] = c.b1, p[2] = c.b2, p[3] = c.b3;
    }
    ExpectPlanes(RunConverter(&Members(Encoding::k10Split, c.xrgb), 0, Arrangement::kFrame, false, false,
                              false, pic.data()),
                 r, c.y, c.cb, c.cr, "ext " + std::to_string(c.ext));
  }
  // An extension of 1 in B's field adds 1 to B': (0,0,1) differs from (0,0,0) in Cb.
  for (bool xrgb : {false, true}) {
    Bytes pic(5 * extBytes);
    std::memset(pic.data(), 0, pic.size());
    // B is at position 3 in Xrgb, bits 1-0 of the extension byte, and at position 0 in Bgrx, bits
    // 7-6. Each constant sets the lower bit of that pair.
    std::memset(pic.data(), xrgb ? 0x01 : 0x40, extBytes);
    int32_t y, cb, cr;
    // The expected triple comes from the matrix itself, so this part tests the placing of the bits
    // and not the arithmetic.
    RgbToYCbCr(0, 0, 1, &y, &cb, &cr);
    ExpectPlanes(RunConverter(&Members(Encoding::k10Split, xrgb), 1, Arrangement::kFrame, false, false, false,
                              pic.data()),
                 r, y, cb, cr, "B extension");
  }
}

TEST(RgbConverters, TwoPlaneFieldBlocksSwapped) {
  std::mt19937 rng(7);
  const Raster r = RasterFor(true, true, true);
  const Bytes pic = RandomPicture(Encoding::k10Split, r, rng);
  Bytes swapped(pic.size());
  // Half of the picture is one whole field, with its extension bytes and its samples.
  const size_t block = pic.size() / 2;
  std::memcpy(swapped.data(), pic.data() + block, block);
  std::memcpy(swapped.data() + block, pic.data(), block);
  // Swapping the stored fields and also reversing the field order cancel out: the block that lands
  // on the even rows is the same in both runs.
  EXPECT_EQ(RunConverter(&Members(Encoding::k10Split, false), 0, Arrangement::kFieldsTopFirst, true, true,
                         true, swapped.data()),
            RunConverter(&Members(Encoding::k10Split, false), 1, Arrangement::kFieldsBottomFirst, true, true,
                         true, pic.data()));
}

TEST(RgbConverters, PackedExampleAndJunkBits) {
  // Three pixels (B 64, G 512, R 940, X 0), (1, 2, 3, 1023), (1023, 0, 4, 5).
  const uint8_t group[16] = {0x40, 0x00, 0xC8, 0x3A, 0x00, 0x04, 0x20, 0x00,
                             0x03, 0xFC, 0xFF, 0x3F, 0x00, 0x10, 0x50, 0x00};
  const Raster r = RasterFor(false, false, false);
  Bytes pic(rgb_model::PictureBytes(Encoding::k10Packed, r.width, r.rows));
  // A row of 960 pixels is 320 groups of 16 bytes, 5120 bytes with no padding, so the group can
  // simply be repeated over the picture.
  for (size_t i = 0; i < pic.size(); i += 16) std::memcpy(pic.data() + i, group, 16);
  const std::vector<uint16_t> out = RunConverter(&Members(Encoding::k10Packed, false), 0, Arrangement::kFrame,
                                                 false, false, false, pic.data());
  // (R 3, G 2, B 1) is about 2 and is raised to the lower limit 4. (R 4, G 0, B 1023) gives 0.85 +
  // 73.86, rounded to 75. Only luma is compared, because the chroma filter mixes neighbouring
  // pixels.
  const int wantY[3] = {571, 4, 75};
  for (int x = 0; x < 12; ++x) EXPECT_EQ(out[x], wantY[x % 3]) << "pixel " << x;

  // The same pixels written component by component.
  Bytes built(pic.size());
  std::memset(built.data(), 0, built.size());
  const uint32_t pixels[3][4] = {{64, 512, 940, 0}, {1, 2, 3, 1023}, {1023, 0, 4, 5}};
  for (int s = 0; s < r.rows; ++s) {
    for (int x = 0; x < r.width; ++x) {
      for (int c = 0; c < 4; ++c)
        PutComponent(Encoding::k10Packed, built.data(), r, false, s, x, c, pixels[x % 3][c]);
    }
  }
  // Whole buffers can be compared because bits 30-31 are zero in the example and in the cleared
  // copy, and no padding exists at this width. This also confirms that PutComponent agrees with
  // the hand-written bytes.
  EXPECT_EQ(0, std::memcmp(built.data(), pic.data(), pic.size()));

  // 1280 wide: bits 30-31, bits 20-31 of the row's last word, the X
  // components and the 84 padding bytes never reach the output.
  std::mt19937 rng(99);
  for (bool xrgb : {false, true}) {
    const Raster r1280 = RasterFor(false, true, false);
    Bytes clean = RandomPicture(Encoding::k10Packed, r1280, rng);
    const size_t pitch = 6912;
    for (int s = 0; s < r1280.rows; ++s) {
      uint8_t* row = clean.data() + pitch * s;
      // A row has 5120 components, which fill 1706 words and leave two for word 1706. Bits 30-31
      // of each full word carry nothing.
      for (size_t k = 0; k < 1706; ++k) row[4 * k + 3] &= 0x3F;
      // The last word uses bits 0-19. This clears bits 20-23, and the memset clears bits 24-31
      // together with the 84 padding bytes behind them.
      row[4 * 1706 + 2] &= 0x0F;
      std::memset(row + 4 * 1706 + 3, 0, pitch - 4 * 1706 - 3);
      int pos[4];
      Positions(xrgb, pos);
      for (int x = 0; x < r1280.width; ++x)
        PutComponent(Encoding::k10Packed, clean.data(), r1280, false, s, x, pos[3], 0);
    }
    Bytes junk(clean.size());
    // The junk picture starts as a copy, so its R, G and B are identical and only the unused bits,
    // the padding and X are changed below.
    std::memcpy(junk.data(), clean.data(), clean.size());
    for (int s = 0; s < r1280.rows; ++s) {
      uint8_t* row = junk.data() + pitch * s;
      for (size_t k = 0; k < 1706; ++k) row[4 * k + 3] |= 0xC0;
      row[4 * 1706 + 2] |= 0xF0;
      // Starts at the top byte of the last word, 6827, and runs to the end of the pitch.
      for (size_t i = 4 * 1706 + 3; i < pitch; ++i) row[i] = static_cast<uint8_t>(rng());
      int pos[4];
      Positions(xrgb, pos);
      for (int x = 0; x < r1280.width; ++x)
        PutComponent(Encoding::k10Packed, junk.data(), r1280, false, s, x, pos[3], rng());
    }
    const RgbMembers& m = Members(Encoding::k10Packed, xrgb);
    EXPECT_EQ(RunConverter(&m, 0, Arrangement::kFrame, false, true, false, clean.data()),
              RunConverter(&m, 1, Arrangement::kFrame, false, true, false, junk.data()))
        << m.name;
  }
}

// Without a line buffer a converter leaves the destination as it was.
TEST(RgbConverters, NullScratchWritesNothing) {
  const Raster r = RasterFor(false, false, false);
  const size_t n = static_cast<size_t>(r.width) * r.planeHeight * 2;
  Bytes src(rgb_model::XyuvPictureBytes(r.width, r.rows));  // large enough for every layout
  std::memset(src.data(), 0x40, src.size());
  Bytes dstBytes(2 * n);
  uint16_t* dst = reinterpret_cast<uint16_t*>(dstBytes.data());
  // Captures by reference, so each call examines the current contents of the whole destination.
  auto untouched = [&] { return std::all_of(dst, dst + n, [](uint16_t v) { return v == GUARD; }); };
  for (const RgbMembers& m : AllMembers()) {
    for (int build = 0; build < 2; ++build) {
      std::fill(dst, dst + n, GUARD);
      // The zero flags select the 960 x 720 raster that the destination was sized for. The frame
      // and the fields member share one check, so a failure names the member but not which of the
      // two wrote.
      m.frame[build](src.data(), dst, 0, 0, 0, nullptr);
      m.fields[build](src.data(), dst, 0, 0, 0, 1, nullptr);
      EXPECT_TRUE(untouched()) << m.name;
    }
  }
  std::fill(dst, dst + n, GUARD);
  ConvertXyuvFloatFrame_Ssse3(src.data(), dst, 0, 0, 0, nullptr);
  ConvertXyuvFloatFrame_Sse2(src.data(), dst, 0, 0, 0, nullptr);
  EXPECT_TRUE(untouched());
}

// ---------------------------------------------------------------------------
// Code 4.

Bytes XyuvPicture(const Raster& r, float y, float cb, float cr) {
  Bytes pic(rgb_model::XyuvPictureBytes(r.width, r.rows));
  // A pixel is four floats, and 32 bytes are skipped after the pixels of each row.
  const size_t pitch = 16 * static_cast<size_t>(r.width) + 32;
  std::memset(pic.data(), 0xFF, pic.size());  // X and the skipped bytes: NaN patterns
  for (int s = 0; s < r.rows; ++s) {
    for (int x = 0; x < r.width; ++x) {
      float* p = reinterpret_cast<float*>(pic.data() + pitch * s + 16 * x);
      // X is float 0 of the pixel. Luma and chroma follow it in the order Y, Cb, Cr.
      p[1] = y, p[2] = cb, p[3] = cr;
    }
  }
  return pic;
}

TEST(XyuvFloat, UniformPictures) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Each value is scaled by 1020 to S. Luma is S + 64 and chroma is S itself, both limited to
  // 4..1019: Y 0.5 gives 510 + 64 = 574 and chroma 0.25 gives 255. Y 40.0 saturates at 32767, and
  // adding 64 must not wrap, hence 1019. NaN, infinity and 3.0e6 all decode to -32768 and give 4.
  const struct {
    float y, cb, cr;
    int wy, wcb, wcr;
  } cases[] = {
      {0.0f, 0.5f, 0.5f, 64, 510, 510},
      {1.0f, 0.25f, 1.0f, 1019, 255, 1019},
      {0.93578434f, 0.0f, 40.0f, 1019, 4, 1019},
      {2105376.0f, -1.0f, 2.0f, 1019, 4, 1019},
      {40.0f, 0.0f, 0.0f, 1019, 4, 4},
      {0.5f, 0.5f, 0.5f, 574, 510, 510},
      {-0.05f, 0.5f, 0.5f, 14, 510, 510},
      {-0.1f, 0.5f, 0.5f, 4, 510, 510},
      {0.12598039f, 0.12598039f, 0.12598039f, 193, 129, 129},
      {nan, 0.5f, 0.5f, 4, 510, 510},
      {inf, nan, inf, 4, 4, 4},
      {-inf, -inf, 3.0e6f, 4, 4, 4},
      {3.0e6f, 0.5f, 0.5f, 4, 510, 510},
  };
  for (bool is1080 : {false, true}) {
    // The 1080-line case is the narrow raster with padding, a combination that RASTERS does not
    // contain.
    const Raster r = RasterFor(is1080, false, is1080);
    for (const auto& c : cases) {
      const Bytes pic = XyuvPicture(r, c.y, c.cb, c.cr);
      for (int build = 0; build < 2; ++build) {
        ExpectPlanes(RunConverter(nullptr, build, Arrangement::kFrame, is1080, false, is1080, pic.data()), r,
                     c.wy, c.wcb, c.wcr, "Y " + std::to_string(c.y));
      }
    }
  }
}

TEST(XyuvFloat, ChromaStepAndNaN) {
  const Raster r = RasterFor(false, false, false);
  const size_t w = r.width, hp = r.planeHeight, pitch = 16 * w + 32;
  Bytes pic = XyuvPicture(r, 0.5f, 0.5f, 0.0f);
  for (int s = 0; s < r.rows; ++s) {
    float* row = reinterpret_cast<float*>(pic.data() + pitch * s);
    // NaN decodes to -32768 among values of 510. It lies within 15 pixels of the centre 2k for k
    // from 43 to 57, which are the 15 outputs in wantCb; the wide swings to both limits come from
    // the sign changes of the taps.
    row[4 * 100 + 2] = std::numeric_limits<float>::quiet_NaN();  // Cb of pixel 100
    // S steps from 0 to 1020 at pixel 480, the centre of output 240. That output gets 755 of the
    // 1024 tap weight from the upper side: 755 x 1020 / 1024 = 752.
    for (size_t x = 480; x < w; ++x) row[4 * x + 3] = 1.0f;      // Cr step
  }
  const std::vector<uint16_t> out =
      RunConverter(nullptr, 1, Arrangement::kFrame, false, false, false, pic.data());
  const uint16_t* cb = &out[w * hp];
  const uint16_t* cr = cb + (w / 2) * hp;
  const int wantCb[15] = {348, 802, 153, 1019, 4, 1019, 4, 4, 4, 1019, 4, 1019, 153, 802, 348};
  const int wantCr[20] = {4,   4,    4,   4,    4,    4,    4,    4,    20,   4,
                          752, 1019, 977, 1019, 1003, 1019, 1012, 1019, 1019, 1019};
  // Samples rows 0, 359 and 718 instead of all 720, which hold the same chroma.
  for (int row = 0; row < r.rows; row += 359) {
    for (int k = 0; k < static_cast<int>(w / 2); ++k) {
      const int want = (k >= 43 && k <= 57) ? wantCb[k - 43] : 510;
      ASSERT_EQ(cb[(w / 2) * row + k], want) << "Cb row " << row << " k " << k;
    }
    for (int k = 230; k < 250; ++k) ASSERT_EQ(cr[(w / 2) * row + k], wantCr[k - 230]) << "Cr k " << k;
  }
}

// ---------------------------------------------------------------------------
// Every member against the model: random pictures, every raster, frame and
// both field orders, both builds.

uint32_t RandomFloatBits(std::mt19937& rng) {
  // Of 64 draws about one is any bit pattern and one is infinity; the rest lie slightly beyond
  // 0..1, so the limits are reached often without drowning the ordinary values.
  const uint32_t pick = rng() % 64;
  if (pick == 0) return rng();  // any bit pattern: NaN, infinities, huge values
  if (pick == 1) return FloatBits(std::numeric_limits<float>::infinity());
  // The standard fixes the sequence of mt19937 but not the algorithm of this distribution, so a
  // seed reproduces a float picture only with the same standard library.
  std::uniform_real_distribution<float> nominal(-0.05f, 1.05f);
  return FloatBits(nominal(rng));
}

// The default for `offset` stands on the declaration further up; C++ does not allow it to be
// repeated here.
Bytes RandomPicture(Encoding e, const Raster& r, std::mt19937& rng, size_t offset) {
  Bytes pic(rgb_model::PictureBytes(e, r.width, r.rows), offset);
  // Whole 4-byte units are filled, and up to three bytes at the end would stay zero. Integer
  // layouts get plain random bits, so unused bits and row padding are junk too. memcpy permits the
  // odd addresses used for packed pictures.
  for (size_t i = 0; i + 4 <= pic.size(); i += 4) {
    const uint32_t v = e == Encoding::kFloat ? RandomFloatBits(rng) : rng();
    std::memcpy(pic.data() + i, &v, 4);
  }
  return pic;
}

struct RasterFlags {
  bool is1080, wide, pad1088;
};
// Padding to 1088 occurs only with 1080 lines, so it is tried on the wide 1080 raster and left off
// for the 720-line ones.
const RasterFlags RASTERS[] = {{true, true, true},
                               {true, true, false},
                               {true, false, false},
                               {false, true, false},
                               {false, false, false}};

std::string RasterName(const RasterFlags& f) {
  const Raster r = RasterFor(f.is1080, f.wide, f.pad1088);
  return std::to_string(r.width) + "x" + std::to_string(r.rows) + (f.pad1088 ? " pad1088" : "");
}

void ExpectSame(const std::vector<uint16_t>& got, const std::vector<uint16_t>& want,
                const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  // The fast comparison handles the normal case, and the loop only locates the first difference.
  // Its ASSERT leaves just this helper, so the caller goes on with the next combination.
  if (got == want) return;
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i], want[i]) << what << ": first difference at sample " << i;
  }
}

// The parameter is an index into AllMembers().
class RgbModelTest : public ::testing::TestWithParam<int> {};

TEST_P(RgbModelTest, MatchesModelEverywhere) {
  const RgbMembers& m = AllMembers()[GetParam()];
  // Each member has its own seed, so it can be run alone with the same pictures. The generator
  // runs on from raster to raster, so the picture of a later raster depends on the earlier ones
  // having been made.
  const uint32_t seed = 1000 + m.frameCode;
  std::mt19937 rng(seed);
  SCOPED_TRACE(std::string(m.name) + " seed " + std::to_string(seed));
  for (const RasterFlags& f : RASTERS) {
    const Raster r = RasterFor(f.is1080, f.wide, f.pad1088);
    // Packed pictures may start anywhere: use an odd address.
    const Bytes pic = RandomPicture(m.encoding, r, rng, m.encoding == Encoding::k10Packed ? 1 : 0);
    // The model converts the stored rows once per picture, and ModelPlaceRows then only arranges
    // them for each field order, which keeps the slow scalar work out of the inner loops.
    const rgb_model::StoredRows frameRows =
        rgb_model::ModelConvertStoredRows(m.encoding, m.xrgb, false, r, pic.data());
    // In the two-plane layout the position of a row's bytes depends on whether the picture is one
    // block or two, so the same bytes must be decoded again as fields. In the other layouts stored
    // row s has the same address either way.
    const rgb_model::StoredRows fieldRows =
        m.encoding == Encoding::k10Split
            ? rgb_model::ModelConvertStoredRows(m.encoding, m.xrgb, true, r, pic.data())
            : frameRows;
    for (Arrangement a :
         {Arrangement::kFrame, Arrangement::kFieldsTopFirst, Arrangement::kFieldsBottomFirst}) {
      const std::vector<uint16_t> want =
          rgb_model::ModelPlaceRows(a == Arrangement::kFrame ? frameRows : fieldRows, a);
      for (int build = 0; build < 2; ++build) {
        ExpectSame(RunConverter(&m, build, a, f.is1080, f.wide, f.pad1088, pic.data()), want,
                   RasterName(f) + " code " + std::to_string(m.frameCode + static_cast<int>(a)) +
                       (build ? " _Sse2" : " _Ssse3"));
      }
    }
  }
}

// The range excludes 14, matching the 14 table entries; a member added to the table is not tested
// until this bound is raised.
INSTANTIATE_TEST_SUITE_P(AllRgbMembers, RgbModelTest, ::testing::Range(0, 14),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(AllMembers()[info.param].name);
                         });

TEST(XyuvFloat, MatchesModelEverywhere) {
  std::mt19937 rng(4);
  for (const RasterFlags& f : RASTERS) {
    const Raster r = RasterFor(f.is1080, f.wide, f.pad1088);
    Bytes pic(rgb_model::XyuvPictureBytes(r.width, r.rows));
    // Random values also go into X and the skipped bytes at the row ends, so reading either would
    // show as a difference from the model.
    for (size_t i = 0; i < pic.size(); i += 4) {
      const uint32_t v = RandomFloatBits(rng);
      std::memcpy(pic.data() + i, &v, 4);
    }
    const std::vector<uint16_t> want = rgb_model::ModelConvertXyuv(f.is1080, f.wide, f.pad1088, pic.data());
    for (int build = 0; build < 2; ++build) {
      ExpectSame(RunConverter(nullptr, build, Arrangement::kFrame, f.is1080, f.wide, f.pad1088, pic.data()),
                 want, RasterName(f) + (build ? " _Sse2" : " _Ssse3"));
    }
  }
}

// The vector builds fold the 31 taps on their symmetry, adding x[c - d] and
// x[c + d] in 16 bits, only for rows whose chroma lies in -16384..16383.
// Rows of zero chroma but for one value at pixels 101 and 131 (the taps
// c(-15) and c(+15) of output 58) just inside and just outside that range,
// in Cb or in Cr: outside, the pair sum would wrap and move output 58 by 64.
TEST(XyuvFloat, ChromaPairSumsAtTheFoldingLimit) {
  const Raster r = RasterFor(false, true, false);  // 1280 x 720
  const size_t w = r.width, pitch = 16 * w + 32;
  // The float of each S, found from S / 1020 and checked against the decoding.
  auto valueOf = [](int32_t s) {
    // Starts near the target and moves by one representable float at a time until the model
    // decodes exactly s. The division alone is not enough, since decoding truncates after adding
    // 0.5: -51 / 1020 = -0.05 decodes to -50.
    float v = static_cast<float>(s) / 1020.0f;
    while (rgb_model::FloatToS16(v, 1020.0f) < s) v = std::nextafter(v, 1e9f);
    while (rgb_model::FloatToS16(v, 1020.0f) > s) v = std::nextafter(v, -1e9f);
    return v;
  };
  struct Row {
    int row;
    int component;  // 2 Cb, 3 Cr (float index within the pixel)
    float value;
    int32_t s;      // its decoding
    int output58;   // (c(15) (x[101] + x[131]) + 512) >> 10, clamped to 4..1019
  };
  // The expected outputs follow from c(15) = -1. Row 5 sums to -32770, so the output is (32770 +
  // 512) >> 10 = 32. Row 3 sums to 32768, and (-32768 + 512) >> 10 = -32 is raised to 4. The cases
  // use different picture rows, so one picture holds them all.
  const Row rows[] = {
      {2, 2, 16.08f, 16402, 4},             // outside: -32804 would wrap to 32732, giving 32
      {3, 2, valueOf(16384), 16384, 4},     // just outside: 32768 would wrap to -32768
      {4, 2, valueOf(16383), 16383, 4},     // just inside: 32766
      {5, 3, valueOf(-16385), -16385, 32},  // just outside: -32770 would wrap to 32766, giving 4
      {6, 3, valueOf(-16384), -16384, 32},  // just inside: -32768
      {7, 3, valueOf(16384), 16384, 4},
      {8, 2, valueOf(-16385), -16385, 32},
  };
  Bytes pic = XyuvPicture(r, 0.5f, 0.0f, 0.0f);
  for (const Row& row : rows) {
    // Confirms that each float really decodes to the S listed; otherwise the row would not sit on
    // the side of the limit it is meant to test.
    ASSERT_EQ(rgb_model::FloatToS16(row.value, 1020.0f), row.s) << "row " << row.row;
    // Both pixels are 15 away from 116, the centre of output 58, and the other 29 taps of that
    // output see zero chroma.
    for (size_t x : {101, 131}) {
      reinterpret_cast<float*>(pic.data() + pitch * row.row + 16 * x)[row.component] = row.value;
    }
  }
  const std::vector<uint16_t> want = rgb_model::ModelConvertXyuv(false, true, false, pic.data());
  const uint16_t* cb = &want[w * r.planeHeight];
  for (const Row& row : rows) {
    const uint16_t* plane = row.component == 2 ? cb : cb + (w / 2) * r.planeHeight;
    // The model is checked against the hand-computed values first, since the builds below are
    // judged only by the model.
    ASSERT_EQ(plane[(w / 2) * row.row + 58], row.output58) << "model, row " << row.row;
  }
  const char* names[3] = {"_Ssse3", "_Sse2", "portable"};
  // The portable member runs here too, as build 2.
  for (int build = 0; build < 3; ++build) {
    ExpectSame(RunConverter(nullptr, build, Arrangement::kFrame, false, true, false, pic.data()), want,
               names[build]);
  }
}

// ---------------------------------------------------------------------------
// The conversion driver calls the member of each code with the field order
// of the code: a 4:2:2 mode gets the full raster, a 4:2:0 mode the host's
// width in the staging picture (its luma is kept as converted).

TEST(RgbDriverWiring, EveryCodeReachesItsMember) {
  struct ModeCase {
    uint32_t width, codedHeight;
    uint8_t chromaFormatIdc;
    uint32_t wide;
  };
  const ModeCase modes[] = {{1280, 720, 2, 0}, {960, 720, 1, 0}, {960, 720, 1, 1}};
  std::mt19937 rng(183);
  // Sized for the code 4 layout at 1280 x 720, the largest source read here, so the same bytes can
  // serve as a picture for each code.
  Bytes src(rgb_model::XyuvPictureBytes(1280, 720));
  for (size_t i = 0; i < src.size(); i += 4) {
    const uint32_t v = RandomFloatBits(rng);
    std::memcpy(src.data() + i, &v, 4);
  }
  for (const ModeCase& mode : modes) {
    // A 4:2:2 mode uses the wide raster although its `wide` argument is 0; in a 4:2:0 mode the
    // argument decides.
    const bool wide = mode.chromaFormatIdc == 2 || mode.wide != 0;
    const Raster r = RasterFor(false, wide, false);
    Bytes input(2 * 2 * static_cast<size_t>(mode.width) * mode.codedHeight);
    // Sized for the 1280-wide raster, because the third mode converts at that width although its
    // coded width is 960.
    Bytes staging(2 * 2 * 1280 * 720);
    Bytes scratch(CONVERT_SCRATCH_BYTES);
    Bytes feBytes(sizeof(FrameEncoder));
    // Fields that are not set below are zero when the driver runs.
    std::memset(feBytes.data(), 0, feBytes.size());
    FrameEncoder* fe = reinterpret_cast<FrameEncoder*>(feBytes.data());
    fe->width = mode.width;
    fe->codedHeight = mode.codedHeight;
    fe->chromaFormatIdc = mode.chromaFormatIdc;
    fe->inputPicture = reinterpret_cast<uint16_t*>(input.data());
    fe->stagingPicture = reinterpret_cast<uint16_t*>(staging.data());
    // The converters write nothing without a line buffer, so the scratch pointer has to be set for
    // the comparison to mean anything.
    fe->convertScratch = scratch.data();
    fe->convertScratchBytes = static_cast<uint32_t>(CONVERT_SCRATCH_BYTES);
    uint16_t* written = mode.chromaFormatIdc == 2 ? fe->inputPicture : fe->stagingPicture;
    // 4:2:0 modes rework the staging chroma afterwards: compare luma only.
    const size_t compared = static_cast<size_t>(r.width) * r.rows * (mode.chromaFormatIdc == 2 ? 2 : 1);

    // Every code in the 4:2:2 mode; in the 4:2:0 modes a few, for the flags.
    std::vector<uint32_t> codes = {4};
    if (mode.chromaFormatIdc == 2) {
      // These are 42 codes, three for each of the 14 members.
      for (uint32_t c = 142; c <= 183; ++c) codes.push_back(c);
    } else {
      codes.insert(codes.end(), {143, 162, 183});
    }
    for (uint32_t code : codes) {
      EXPECT_TRUE(IsSupportedInputFormat(code)) << code;
      // Code 162 gives 20 / 3 = 6, the entry Bgrx10Packed, and remainder 2, the last Arrangement
      // value; code 183 gives entry 13 with remainder 2. This depends on the order of
      // AllMembers().
      const RgbMembers* m = code == 4 ? nullptr : &AllMembers()[(code - 142) / 3];
      const Arrangement a = static_cast<Arrangement>(code == 4 ? 0 : (code - 142) % 3);
      // The reference is the _Sse2 member called directly, for both driver builds. That the two
      // builds agree with each other is established by the model tests.
      const std::vector<uint16_t> want = RunConverter(m, 1, a, false, wide, false, src.data());
      for (int build = 0; build < 2; ++build) {
        // Refilled before each run, so a driver call that converts nothing cannot pass on the
        // result of the previous one.
        std::fill(written, written + compared, GUARD);
        (build == 0 ? ConvertInputPicture_Ssse3 : ConvertInputPicture_Sse2)(fe, src.data(), code, mode.wide);
        EXPECT_TRUE(std::equal(want.begin(), want.begin() + compared, written))
            << "code " << code << (build ? " _Sse2" : " _Ssse3") << " chroma format "
            << int(mode.chromaFormatIdc) << " wide " << mode.wide;
      }
    }
  }
}

}  // namespace
