// Test-side scalar model of the Y'CbCr 4:2:2 input layouts: what each code's
// source bytes must become, sample by sample, written from the layout
// definitions (not from the library's code).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace convert_model {

// k16Lsb is reached only through codes 0 and 1; the other seven make up the FAMILY table.
enum class Encoding { k16Lsb, k8, k16, k16U, k16Fixed, kFloat, k10Split, k10Packed };
// kYuyv stores Y0 Cb Y1 Cr for each pixel pair, kUyvy stores Cb Y0 Cr Y1.
enum class Order { kYuyv, kUyvy };
// The order of the values matters: DescribeYcbcrCode casts a remainder of 0, 1 or 2 straight to
// this type.
enum class Arrangement { kFrame, kFieldsTopFirst, kFieldsBottomFirst };

struct Layout {
  Encoding encoding;
  Order order;
  Arrangement arrangement;
};

// The Y'CbCr 4:2:2 codes: 0..3 and 100..141.
inline bool DescribeYcbcrCode(uint32_t code, Layout* out) {
  switch (code) {
    case 0: *out = {Encoding::k16Lsb, Order::kYuyv, Arrangement::kFrame}; return true;
    case 1: *out = {Encoding::k16Lsb, Order::kUyvy, Arrangement::kFrame}; return true;
    case 2: *out = {Encoding::k10Packed, Order::kUyvy, Arrangement::kFrame}; return true;
    case 3: *out = {Encoding::k8, Order::kYuyv, Arrangement::kFrame}; return true;
    default: break;
  }
  // Returns before writing, so *out keeps its old content for an unknown code.
  if (code < 100 || code > 141) return false;
  static const Encoding FAMILY[7] = {Encoding::k8,    Encoding::k16,      Encoding::k16Fixed, Encoding::k16U,
                                     Encoding::kFloat, Encoding::k10Split, Encoding::k10Packed};
  // Codes run in threes, one per arrangement. Code 138 gives index 12: kUyvy, family 5 (k10Split),
  // and remainder 2, bottom field first.
  const uint32_t index = (code - 100) / 3;  // 0..13
  out->order = index < 7 ? Order::kYuyv : Order::kUyvy;
  out->encoding = FAMILY[index % 7];
  out->arrangement = Arrangement((code - 100) % 3);
  return true;
}

struct Raster {
  int width, rows, planeRows;
};

inline Raster RasterOf(int is1080, int wide, int pad1088) {
  Raster r;
  r.width = is1080 ? (wide ? 1920 : 1440) : (wide ? 1280 : 960);
  r.rows = is1080 ? 1080 : 720;
  // pad1088 has no effect on 720-row pictures.
  r.planeRows = (is1080 && pad1088) ? 1088 : r.rows;
  return r;
}

// Bytes of one stored row (the split encoding: both blocks' rows together).
inline size_t RowBytes(Encoding e, int width) {
  switch (e) {
    case Encoding::k8: return size_t(2) * width;
    case Encoding::kFloat: return size_t(8) * width;
    case Encoding::k10Split: return size_t(width) / 2 + size_t(2) * width;
    // 48 pixels hold 96 components, three to a 32-bit word, which makes 128 bytes. A row of 1280
    // pixels is rounded up to 27 such groups, 3456 bytes.
    case Encoding::k10Packed: return size_t((width + 47) / 48) * 128;
    default: return size_t(4) * width;
  }
}

inline size_t SourceBytes(Encoding e, const Raster& r) { return RowBytes(e, r.width) * r.rows; }

// Every decoded component passes through here, so no sample of the model leaves 4..1019.
inline int32_t Clamp10(int32_t v) { return v < 4 ? 4 : (v > 1019 ? 1019 : v); }

inline uint32_t Le16(const uint8_t* p) { return p[0] | (p[1] << 8); }
inline uint32_t Le32(const uint8_t* p) { return Le16(p) | (Le16(p + 2) << 16); }

// Each step is stored as a float so that it rounds on its own. Luma 1.0 gives 876.5, cut to 876,
// plus 64 is 940; chroma 0.0 gives 448 plus 64, which is 512.
inline int32_t FloatToSample(float x, bool luma) {
  const float offset = luma ? 0.0f : 0.5f;
  const float scale = luma ? 876.0f : 896.0f;
  const float a = x + offset;
  const float b = a * scale;
  const float c = b + 0.5f;
  int64_t t;
  // Values that do not fit int32 act like the x86 conversion result, INT32_MIN, so NaN and a huge
  // positive input both end at 4, not at 1019.
  if (std::isnan(c) || double(c) >= 2147483648.0 || double(c) < -2147483648.0) {
    t = INT32_MIN;
  } else {
    t = int64_t(std::trunc(double(c)));
  }
  if (t < -32768) t = -32768;
  if (t > 32767) t = 32767;
  return Clamp10(int32_t(t) + 64);
}

// Decoded (clamped) component n (0..2W-1 in storage order) of stored row s.
inline int32_t Component(const Layout& l, const Raster& r, const uint8_t* src, int s, int n, bool luma) {
  const int W = r.width;
  switch (l.encoding) {
    case Encoding::k16Lsb: {
      const uint8_t* p = src + size_t(4) * W * s + 2 * n;
      // Read as signed: a stored word of 0x8000 or more is negative and clamps to 4.
      return Clamp10(int16_t(Le16(p)));
    }
    case Encoding::k8:
      return Clamp10(4 * src[size_t(2) * W * s + n]);
    case Encoding::k16:
    case Encoding::k16U:
      return Clamp10(int32_t(Le16(src + size_t(4) * W * s + 2 * n) / 64));
    case Encoding::k16Fixed: {
      // The constants carry the offset and a small rounding term: 262176 is 64 x 4096 + 32, and
      // 65537 is 512 x 128 + 1. A luma word of 16384 gives 940, a chroma word of 0 gives 512.
      const int32_t v = int16_t(Le16(src + size_t(4) * W * s + 2 * n));
      // floor division: the arithmetic shifts round toward minus infinity
      const double q = luma ? std::floor((219.0 * v + 262176.0) / 4096.0) : std::floor((7.0 * v + 65537.0) / 128.0);
      return Clamp10(int32_t(q));
    }
    case Encoding::kFloat: {
      uint32_t bits = Le32(src + size_t(8) * W * s + 4 * n);
      float f;
      std::memcpy(&f, &bits, 4);
      return FloatToSample(f, luma);
    }
    case Encoding::k10Split: {
      const bool fields = l.arrangement != Arrangement::kFrame;
      const int blockRows = fields ? r.rows / 2 : r.rows;
      // With fields, each field is a block of its own: first the low bits of all its rows, then
      // the high bytes.
      const int field = s / blockRows, j = s % blockRows;
      const size_t fieldBytes = size_t(blockRows) * (W / 2 + 2 * W);
      const uint8_t* base = src + fieldBytes * field;
      const uint8_t low = base[size_t(W / 2) * j + n / 4];
      const uint8_t high = base[size_t(W / 2) * blockRows + size_t(2 * W) * j + n];
      // One low byte serves four components, the first in its top two bits. With low byte 0xE4,
      // high byte 200 and n = 1, the shift is 4, the low bits are 2 and the sample is 802.
      const int shift = 6 - 2 * (n % 4);
      return Clamp10(high * 4 + ((low >> shift) & 3));
    }
    case Encoding::k10Packed: {
      const uint8_t* row = src + RowBytes(l.encoding, W) * s;
      const uint32_t word = Le32(row + 4 * (n / 3));
      // The first component sits in the lowest ten bits, and the top two bits of the word are
      // ignored. Component 7 is in word 2, shifted by 10.
      return Clamp10(int32_t((word >> (10 * (n % 3))) & 1023));
    }
  }
  return -1;
}

// The destination picture: Y of W x P, Cb and Cr of W/2 x P.
inline std::vector<uint16_t> ConvertPicture(const Layout& l, const uint8_t* src, int is1080, int wide, int pad1088) {
  const Raster r = RasterOf(is1080, wide, pad1088);
  const int W = r.width, cw = r.width / 2, P = r.planeRows;
  std::vector<uint16_t> out(size_t(W) * P * 2);
  uint16_t* Y = out.data();
  uint16_t* Cb = Y + size_t(W) * P;
  uint16_t* Cr = Cb + size_t(cw) * P;
  const bool yuyv = l.order == Order::kYuyv;
  const int posY0 = yuyv ? 0 : 1, posCb = yuyv ? 1 : 0, posY1 = yuyv ? 2 : 3, posCr = yuyv ? 3 : 2;
  for (int row = 0; row < r.rows; ++row) {
    int s = row;  // stored row
    if (l.arrangement != Arrangement::kFrame) {
      const int firstFieldParity = l.arrangement == Arrangement::kFieldsBottomFirst ? 1 : 0;
      // With 1080 rows, picture row 3 comes from stored row 541 when the top field is first and
      // from stored row 1 when the bottom field is.
      s = (row % 2 == firstFieldParity) ? row / 2 : r.rows / 2 + row / 2;
    }
    for (int k = 0; k < cw; ++k) {
      Y[size_t(W) * row + 2 * k] = uint16_t(Component(l, r, src, s, 4 * k + posY0, true));
      Y[size_t(W) * row + 2 * k + 1] = uint16_t(Component(l, r, src, s, 4 * k + posY1, true));
      Cb[size_t(cw) * row + k] = uint16_t(Component(l, r, src, s, 4 * k + posCb, false));
      Cr[size_t(cw) * row + k] = uint16_t(Component(l, r, src, s, 4 * k + posCr, false));
    }
  }
  // Runs only when P is 1088, which is why the literal 1079 is always the last real row.
  for (int row = r.rows; row < P; ++row) {
    std::memcpy(Y + size_t(W) * row, Y + size_t(W) * 1079, 2 * W);
    std::memcpy(Cb + size_t(cw) * row, Cb + size_t(cw) * 1079, 2 * cw);
    std::memcpy(Cr + size_t(cw) * row, Cr + size_t(cw) * 1079, 2 * cw);
  }
  return out;
}

}  // namespace convert_model
