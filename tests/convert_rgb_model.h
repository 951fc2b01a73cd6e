// Test-side scalar model of the R'G'B' and 4:4:4 float converters, written
// straight from the layout and arithmetic rules (64-bit floor divisions,
// per-output-sample filter, destination rows mapped back to stored rows),
// sharing no code with the library.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace rgb_model {

enum class Encoding { k8, k16, k16Fixed, k16U, kFloat, k10Split, k10Packed };
// The two field values differ only in which field is stored first; StoredRowOf turns them into row
// numbers.
enum class Arrangement { kFrame, kFieldsTopFirst, kFieldsBottomFirst };

struct Raster {
  int width, rows, planeHeight;
};

inline Raster RasterFor(bool is1080, bool wide, bool pad1088) {
  if (is1080) return {wide ? 1920 : 1440, 1080, pad1088 ? 1088 : 1080};
  return {wide ? 1280 : 960, 720, 720};
}

// C++ division rounds toward zero, so a nonzero remainder with opposite signs needs one step down:
// -5 / 4 gives -1 in C++ and -2 here. b must not be zero.
inline int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

inline int64_t Clamp(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Row pitch of the packed 10-bit layout, from its table.
inline size_t PackedPitch(int width) {
  // Four components a pixel at three to a 32-bit word give 10240 bytes for 1920 pixels. At 1280
  // the data needs 6828 bytes, so the pitch of 6912 includes padding. The default covers 960, the
  // only other width RasterFor returns.
  switch (width) {
    case 1920:
      return 10240;
    case 1440:
      return 7680;
    case 1280:
      return 6912;
    default:
      return 5120;
  }
}

inline int BytesPerPixel(Encoding e) {
  switch (e) {
    case Encoding::k8:
      return 4;
    case Encoding::k16:
    case Encoding::k16Fixed:
    case Encoding::k16U:
      return 8;
    case Encoding::kFloat:
      return 16;
    case Encoding::k10Split:
      return 5;
    case Encoding::k10Packed:
      // A packed pixel takes 16/3 bytes, which has no whole value, so PictureBytes works from the
      // pitch instead.
      return 0;
  }
  return 0;
}

inline size_t PictureBytes(Encoding e, int width, int rows) {
  if (e == Encoding::k10Packed) return PackedPitch(width) * rows;
  return static_cast<size_t>(BytesPerPixel(e)) * width * rows;
}

inline size_t XyuvPictureBytes(int width, int rows) { return (16 * static_cast<size_t>(width) + 32) * rows; }

// Float rule: binary32 product and sum, truncation (NaN, infinities and
// out-of-int32 values give INT32_MIN), limit to int16.
inline int32_t FloatToS16(float v, float scale) {
  // volatile forces both results to be stored as binary32, keeping out extended precision and a
  // fused multiply-add, either of which could change the last bit.
  volatile float p = v * scale;
  volatile float x = p + 0.5f;
  const double xd = x;
  int64_t t;
  if (std::isnan(xd) || xd >= 2147483648.0 || xd < -2147483648.0) {
    t = INT32_MIN;
  } else {
    t = static_cast<int64_t>(std::trunc(xd));
  }
  // Saturating to int16 comes after the INT32_MIN substitution, so a too-large positive input ends
  // at -32768, not 32767.
  return static_cast<int32_t>(Clamp(t, -32768, 32767));
}

// bytes may be at most 4; reading byte by byte works at any alignment and on any host byte order.
inline uint32_t ReadLe(const uint8_t* p, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
  return v;
}

// Value of storage component `position` (0..3) of pixel x of stored row s,
// on the 10-bit scale. `fields` matters only for the two-plane layout.
inline int32_t DecodeComponent(Encoding e, const uint8_t* pic, const Raster& r, bool fields, int s, int x,
                               int position) {
  const size_t w = r.width;
  switch (e) {
    case Encoding::k8:
      // No limit is applied here: 255 becomes 1020, and the matrix step clamps later.
      return 4 * pic[4 * w * s + 4 * x + position];
    case Encoding::k16:
    case Encoding::k16U:
      return static_cast<int32_t>(ReadLe(pic + 8 * w * s + 8 * x + 2 * position, 2) / 64);
    case Encoding::k16Fixed: {
      const int32_t v = static_cast<int16_t>(ReadLe(pic + 8 * w * s + 8 * x + 2 * position, 2));
      // Maps 0 to 64 and 16384 to 940 for all three colors. Inputs outside that range are not
      // limited: -32768 gives -1688, and this goes on to ModelTriple as it is.
      return static_cast<int32_t>(FloorDiv(219LL * v + 64 * 4096 + 32, 4096));
    }
    case Encoding::kFloat: {
      const uint32_t bits = ReadLe(pic + 16 * w * s + 16 * x + 4 * position, 4);
      float v;
      std::memcpy(&v, &bits, 4);
      // Unlike the fixed-point case, the value is limited to 0..1023 before the matrix, with 1.0
      // mapping to 1023 and NaN to 0.
      return static_cast<int32_t>(Clamp(FloatToS16(v, 1023.0f), 0, 1023));
    }
    case Encoding::k10Split: {
      const size_t h = fields ? r.rows / 2 : r.rows;
      const size_t f = s / h, i = s % h;
      // A field block has one byte of low bits per pixel, then four high bytes per pixel, hence 5
      // x w x h bytes to skip for the second field.
      const size_t block = f * 5 * w * h;
      const int m = pic[block + w * h + 4 * w * i + 4 * x + position];
      const int ext = pic[block + w * i + x];
      // Position 0 uses the top two bits of the extension byte, position 3 the lowest two.
      return 4 * m + ((ext >> (6 - 2 * position)) & 3);
    }
    case Encoding::k10Packed: {
      const size_t q = 4 * static_cast<size_t>(x) + position;
      const uint8_t* word = pic + PackedPitch(r.width) * s + 4 * (q / 3);
      // Components run on across pixel borders: pixel 1, position 0 is component 4, found in word
      // 1 at bit 10.
      return static_cast<int32_t>((ReadLe(word, 4) >> (10 * (q % 3))) & 1023);
    }
  }
  return 0;
}

// Half of a symmetric 31-tap filter. The center plus twice the other taps is 486 + 2 x 269 = 1024,
// so a constant line keeps its value after the division by 1024.
inline const int32_t* ModelTaps() {
  // c(0), c(1) .. c(15)
  static const int32_t taps[16] = {486, 323, 26, -100, -23, 51, 20, -29, -16, 15, 11, -8, -9, 4, 5, -1};
  return taps;
}

inline void ModelDecimate(const std::vector<int32_t>& line, int lo, int hi, uint16_t* out) {
  const int w = static_cast<int>(line.size());
  for (int k = 0; k < w / 2; ++k) {
    int64_t sum = 0;
    for (int d = -15; d <= 15; ++d) {
      // Output k is centered on even sample 2k. Positions outside the line repeat its first or
      // last sample, so for k = 0 all negative d read sample 0.
      sum += ModelTaps()[d < 0 ? -d : d] * static_cast<int64_t>(line[Clamp(2 * k + d, 0, w - 1)]);
    }
    // Adding 512 before the floor division rounds to nearest. The negative taps can overshoot the
    // input range, which is why the limits apply after the sum.
    out[k] = static_cast<uint16_t>(Clamp(FloorDiv(sum + 512, 1024), lo, hi));
  }
}

// d is a destination row. With 1080 rows, row 3 maps to stored row 541 for top first and to 1 for
// bottom first.
inline int StoredRowOf(int d, int rows, Arrangement a) {
  const int h = rows / 2;
  switch (a) {
    case Arrangement::kFrame:
      return d;
    case Arrangement::kFieldsTopFirst:
      return (d % 2 == 0) ? d / 2 : h + d / 2;
    case Arrangement::kFieldsBottomFirst:
      return (d % 2 == 1) ? d / 2 : h + d / 2;
  }
  return d;
}

inline void ModelTriple(int32_t r, int32_t g, int32_t b, int32_t out[3]) {
  // The luma row sums to 16384 and each chroma row to 0, so equal r, g and b of 500 give exactly
  // 500, 512, 512. The offsets add one half for rounding, plus 512 for chroma.
  static const int64_t m[3][3] = {{3483, 11718, 1183}, {-1920, -6459, 8379}, {8379, -7611, -768}};
  static const int64_t offset[3] = {8192, 512 * 16384 + 8192, 512 * 16384 + 8192};
  for (int i = 0; i < 3; ++i) {
    out[i] = static_cast<int32_t>(
        Clamp(FloorDiv(m[i][0] * r + m[i][1] * g + m[i][2] * b + offset[i], 16384), 4, 1019));
  }
}

// Converted rows in storage order (before row placement). `fields` selects
// the two-field layout; only the two-plane layout reads differently then.
struct StoredRows {
  Raster raster;
  std::vector<uint16_t> y, cb, cr;  // rows x W, rows x W/2, rows x W/2
};

inline StoredRows ModelConvertStoredRows(Encoding e, bool xrgb, bool fields, const Raster& r,
                                         const uint8_t* pic) {
  const size_t w = r.width;
  StoredRows out{r, std::vector<uint16_t>(w * r.rows), std::vector<uint16_t>(w / 2 * r.rows),
                 std::vector<uint16_t>(w / 2 * r.rows)};
  // The fourth component is never read: position 0 with xrgb, position 3 in the B, G, R order.
  const int posR = xrgb ? 1 : 2, posG = xrgb ? 2 : 1, posB = xrgb ? 3 : 0;
  // Full-width chroma of one row, overwritten for each row before it is filtered down to half
  // width.
  std::vector<int32_t> cb(w), cr(w);
  for (int s = 0; s < r.rows; ++s) {
    for (size_t x = 0; x < w; ++x) {
      int32_t ycc[3];
      ModelTriple(DecodeComponent(e, pic, r, fields, s, x, posR),
                  DecodeComponent(e, pic, r, fields, s, x, posG),
                  DecodeComponent(e, pic, r, fields, s, x, posB), ycc);
      out.y[w * s + x] = static_cast<uint16_t>(ycc[0]);
      cb[x] = ycc[1];
      cr[x] = ycc[2];
    }
    // The inputs are already within 4..1019, but filter overshoot may use all of 0..1023 here,
    // unlike in the code-4 converter.
    ModelDecimate(cb, 0, 1023, &out.cb[w / 2 * s]);
    ModelDecimate(cr, 0, 1023, &out.cr[w / 2 * s]);
  }
  return out;
}

// The destination picture (W*Hp*2 samples): destination row d shows stored
// row StoredRowOf(d); padding rows repeat row rows-1.
inline std::vector<uint16_t> ModelPlaceRows(const StoredRows& rows, Arrangement a) {
  const Raster& r = rows.raster;
  const size_t w = r.width, hp = r.planeHeight;
  std::vector<uint16_t> out(w * hp * 2);
  for (size_t d = 0; d < hp; ++d) {
    // Padding repeats the last destination row, not the last stored one: with bottom field first,
    // row 1079 comes from stored row 539.
    const int dd = d < static_cast<size_t>(r.rows) ? static_cast<int>(d) : r.rows - 1;
    const size_t s = StoredRowOf(dd, r.rows, a);
    std::memcpy(&out[w * d], &rows.y[w * s], 2 * w);
    // w bytes are the w / 2 samples of a chroma row, while the luma copy above needs 2 * w.
    std::memcpy(&out[w * hp + w / 2 * d], &rows.cb[w / 2 * s], w);
    std::memcpy(&out[w * hp + w / 2 * hp + w / 2 * d], &rows.cr[w / 2 * s], w);
  }
  return out;
}

// Whole destination picture of the code-4 converter.
inline std::vector<uint16_t> ModelConvertXyuv(bool is1080, bool wide, bool pad1088, const uint8_t* pic) {
  const Raster r = RasterFor(is1080, wide, pad1088);
  const size_t w = r.width, hp = r.planeHeight, pitch = 16 * w + 32;
  std::vector<uint16_t> out(w * hp * 2);
  std::vector<int32_t> cb(w), cr(w);
  for (size_t d = 0; d < hp; ++d) {
    // Padding rows convert the last stored row again, giving the same samples as a copy would.
    const size_t s = d < static_cast<size_t>(r.rows) ? d : r.rows - 1;
    for (size_t x = 0; x < w; ++x) {
      float v[4];
      for (int c = 0; c < 4; ++c) {
        const uint32_t bits = ReadLe(pic + pitch * s + 16 * x + 4 * c, 4);
        std::memcpy(&v[c], &bits, 4);
      }
      // Component 0 is read but not used. Luma 0.5 gives 510 plus 64, which is 574; 1.0 would give
      // 1084 and is limited to 1019.
      out[w * d + x] = static_cast<uint16_t>(Clamp(FloatToS16(v[1], 1020.0f) + 64, 4, 1019));
      // Chroma gets no offset and is not limited to 10 bits until after the filter, so
      // out-of-range neighbors still weigh in with their full int16 value.
      cb[x] = FloatToS16(v[2], 1020.0f);
      cr[x] = FloatToS16(v[3], 1020.0f);
    }
    ModelDecimate(cb, 4, 1019, &out[w * hp + (w / 2) * d]);
    ModelDecimate(cr, 4, 1019, &out[w * hp + (w / 2) * hp + (w / 2) * d]);
  }
  return out;
}

}  // namespace rgb_model
