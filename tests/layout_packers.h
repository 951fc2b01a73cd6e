// Test-side packing of one picture into every host layout: the inverse of the
// converters' source decoding, written from the layout definitions. Bits and
// bytes that a layout never reads (X components, the low six bits of 16-bit
// words, bits 30-31 and the row padding of packed words, the 32 bytes after
// each code-4 row) keep the junk the buffer was filled with.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/encode_harness.h"

namespace layout_packers {

using sorvel_test::HostPicture;  // 10-bit Y'CbCr 4:2:2, chroma width/2

enum class Family { kYcbcr, kRgb, kXyuvFloat };
enum class Encoding { k16Lsb, k8, k16, k16U, k16Fixed, kFloat, k10Split, k10Packed };
enum class Arrangement { kFrame, kFieldsTopFirst, kFieldsBottomFirst };

struct CodeLayout {
  uint32_t code;
  Family family;
  Encoding encoding;
  bool secondOrder;  // Y'CbCr: Cb Y0 Cr Y1 (else Y0 Cb Y1 Cr); R'G'B': X,R,G,B (else B,G,R,X)
  Arrangement arrangement;
};

// R'G'B' picture of 10-bit code values (0..1023, video range 64..940).
struct RgbImage {
  int width = 0, height = 0;
  std::vector<uint16_t> r, g, b;
};

// The 89 input-format codes.
inline std::vector<CodeLayout> AllInputFormats() {
  std::vector<CodeLayout> all = {
      {0, Family::kYcbcr, Encoding::k16Lsb, false, Arrangement::kFrame},
      {1, Family::kYcbcr, Encoding::k16Lsb, true, Arrangement::kFrame},
      {2, Family::kYcbcr, Encoding::k10Packed, true, Arrangement::kFrame},
      {3, Family::kYcbcr, Encoding::k8, false, Arrangement::kFrame},
      {4, Family::kXyuvFloat, Encoding::kFloat, false, Arrangement::kFrame},
  };
  static const Encoding YCBCR[7] = {Encoding::k8,    Encoding::k16,      Encoding::k16Fixed, Encoding::k16U,
                                    Encoding::kFloat, Encoding::k10Split, Encoding::k10Packed};
  for (uint32_t code = 100; code <= 183; ++code) {
    const bool rgb = code >= 142;
    const uint32_t index = (code - (rgb ? 142 : 100)) / 3;  // 0..13
    all.push_back({code, rgb ? Family::kRgb : Family::kYcbcr, YCBCR[index % 7], index >= 7,
                   Arrangement((code - 100) % 3)});
  }
  return all;
}

inline CodeLayout LayoutOf(uint32_t code) {
  for (const CodeLayout& l : AllInputFormats()) {
    if (l.code == code) return l;
  }
  return {};
}

inline std::string EncodingName(Encoding e) {
  switch (e) {
    case Encoding::k16Lsb: return "16lsb";
    case Encoding::k8: return "8";
    case Encoding::k16: return "16";
    case Encoding::k16U: return "16u";
    case Encoding::k16Fixed: return "16fixed";
    case Encoding::kFloat: return "float";
    case Encoding::k10Split: return "10split";
    case Encoding::k10Packed: return "10packed";
  }
  return "?";
}

inline std::string LayoutName(const CodeLayout& l) {
  std::string order = l.family == Family::kXyuvFloat ? "xyuv"
                      : l.family == Family::kRgb     ? (l.secondOrder ? "xrgb" : "bgrx")
                                                     : (l.secondOrder ? "uyvy" : "yuyv");
  static const char* const ARRANGEMENT[3] = {"frame", "fields top first", "fields bottom first"};
  return "code " + std::to_string(l.code) + " (" + order + " " + EncodingName(l.encoding) + " " +
         ARRANGEMENT[int(l.arrangement)] + ")";
}

// Host picture storage whose data() lies `offset` bytes past a 64-byte
// boundary, filled with seeded junk.
class HostBuffer {
 public:
  HostBuffer(size_t bytes, size_t offset, uint32_t junkSeed) : storage_(bytes + 64 + offset), size_(bytes) {
    const uintptr_t p = reinterpret_cast<uintptr_t>(storage_.data());
    data_ = storage_.data() + (64 - p % 64) % 64 + offset;
    uint64_t x = 0x9E3779B97F4A7C15ull * (junkSeed + 1);  // xorshift64: cheap junk, 8 bytes a step
    for (size_t i = 0; i < storage_.size(); i += 8) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      for (size_t k = 0; k < 8 && i + k < storage_.size(); ++k) storage_[i + k] = uint8_t(x >> (8 * k));
    }
  }
  HostBuffer(HostBuffer&&) = default;
  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  std::vector<uint8_t> storage_;
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// --- Field and sample helpers ------------------------------------------------

// Picture row held by stored row s (two stored fields: the first field's
// H/2 rows, then the second's; the first field is the even rows when the top
// field comes first).
inline int PictureRowOf(Arrangement a, int s, int rows) {
  const int h = rows / 2;
  switch (a) {
    case Arrangement::kFrame: return s;
    case Arrangement::kFieldsTopFirst: return s < h ? 2 * s : 2 * (s - h) + 1;
    case Arrangement::kFieldsBottomFirst: return s < h ? 2 * s + 1 : 2 * (s - h);
  }
  return s;
}

inline int64_t CeilDiv(int64_t a, int64_t b) {  // b > 0
  return a >= 0 ? (a + b - 1) / b : -((-a) / b);
}

inline void PutLe16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline uint32_t GetLe16(const uint8_t* p) { return p[0] | (uint32_t(p[1]) << 8); }
inline void PutLe32(uint8_t* p, uint32_t v) {
  PutLe16(p, v & 0xFFFF);
  PutLe16(p + 2, v >> 16);
}
inline uint32_t GetLe32(const uint8_t* p) { return GetLe16(p) | (GetLe16(p + 2) << 16); }

inline void PutFloat(uint8_t* p, float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  PutLe32(p, bits);
}

// Replaces bits [shift, shift + 10) of the little-endian word at p.
inline void Put10(uint8_t* p, int shift, uint32_t v) {
  const uint32_t w = GetLe32(p);
  PutLe32(p, (w & ~(1023u << shift)) | ((v & 1023u) << shift));
}

// 8-bit sample standing for v (v = 4 x byte): nearest, halves up.
inline uint8_t To8(int v) { return uint8_t(std::min((v + 2) >> 2, 255)); }
// A value on the 10-bit scale as the 8-bit layouts carry it.
inline int Quantise8(int v) { return 4 * To8(v); }

// Signed 16-bit word that the 16384-full-scale decoding (219 s + 262176) >> 12
// takes to v (Y'CbCr luma and every R'G'B' component); steps of 219/4096.
inline uint16_t Fixed16Luma(int v) { return uint16_t(int16_t(CeilDiv(4096LL * v - 262176, 219))); }
// The same for Y'CbCr chroma: (7 s + 65537) >> 7.
inline uint16_t Fixed16Chroma(int v) { return uint16_t(int16_t(CeilDiv(128LL * v - 65537, 7))); }

// Float whose binary32 scaling x = v * scale + 0.5 truncates to t (toward zero):
// aim at the middle of the interval of x that gives t.
inline float FloatForTruncation(int t, float scale, float offset) {
  const double target = t >= 0 ? t : t - 1.0;  // x = target + 0.5
  return float(target / scale - offset);
}

// --- Y'CbCr 4:2:2 layouts ---------------------------------------------------

inline size_t Packed10Pitch(int componentsPerRow) {  // three per word, rows padded to 128 bytes
  const size_t words = (componentsPerRow + 2) / 3;
  return (words * 4 + 127) / 128 * 128;
}

inline size_t YcbcrPictureBytes(Encoding e, int width, int rows) {
  const size_t w = width;
  switch (e) {
    case Encoding::k8: return 2 * w * rows;
    case Encoding::kFloat: return 8 * w * rows;
    case Encoding::k10Split: return (w / 2 + 2 * w) * rows;
    case Encoding::k10Packed: return Packed10Pitch(2 * width) * rows;
    default: return 4 * w * rows;
  }
}

// Packs a 4:2:2 picture (values 4..1019) into a Y'CbCr layout.
inline HostBuffer PackYcbcr(const CodeLayout& l, const HostPicture& pic, size_t offset = 0, uint32_t seed = 7) {
  const int W = pic.width, H = pic.height, cw = W / 2;
  const size_t w = W;
  HostBuffer buf(YcbcrPictureBytes(l.encoding, W, H), offset, seed);
  uint8_t* base = buf.data();
  const bool fields = l.arrangement != Arrangement::kFrame;
  const int blockRows = fields ? H / 2 : H;  // rows of one split block pair
  for (int s = 0; s < H; ++s) {
    const int row = PictureRowOf(l.arrangement, s, H);
    for (int n = 0; n < 2 * W; ++n) {
      const int k = n / 4, pos = l.secondOrder ? (n % 4) ^ 1 : n % 4;  // position in Y0 Cb Y1 Cr
      const bool luma = pos % 2 == 0;
      const int v = luma ? pic.y[size_t(row) * W + 2 * k + pos / 2]
                         : (pos == 1 ? pic.cb : pic.cr)[size_t(row) * cw + k];
      switch (l.encoding) {
        case Encoding::k16Lsb: PutLe16(base + 4 * w * s + 2 * n, uint32_t(v)); break;
        case Encoding::k8: base[2 * w * s + n] = To8(v); break;
        case Encoding::k16:
        case Encoding::k16U: {
          uint8_t* p = base + 4 * w * s + 2 * n;
          PutLe16(p, (uint32_t(v) << 6) | (GetLe16(p) & 63));
          break;
        }
        case Encoding::k16Fixed:
          PutLe16(base + 4 * w * s + 2 * n, luma ? Fixed16Luma(v) : Fixed16Chroma(v));
          break;
        case Encoding::kFloat:
          PutFloat(base + 8 * w * s + 4 * n,
                   luma ? FloatForTruncation(v - 64, 876.0f, 0.0f) : FloatForTruncation(v - 64, 896.0f, 0.5f));
          break;
        case Encoding::k10Split: {
          const int field = s / blockRows, j = s % blockRows;
          uint8_t* block = base + size_t(field) * blockRows * (w / 2 + 2 * w);
          block[w / 2 * blockRows + 2 * w * j + n] = uint8_t(v >> 2);
          uint8_t& low = block[w / 2 * j + n / 4];
          const int shift = 6 - 2 * (n % 4);
          low = uint8_t((low & ~(3 << shift)) | ((v & 3) << shift));
          break;
        }
        case Encoding::k10Packed:
          Put10(base + Packed10Pitch(2 * W) * s + 4 * (n / 3), 10 * (n % 3), uint32_t(v));
          break;
      }
    }
  }
  return buf;
}

// The picture an 8-bit Y'CbCr layout carries for `pic`.
inline HostPicture Quantised8(const HostPicture& pic) {
  HostPicture q = pic;
  for (auto* plane : {&q.y, &q.cb, &q.cr}) {
    for (uint16_t& v : *plane) v = uint16_t(std::min(Quantise8(v), 1019));
  }
  return q;
}

// --- 4:4:4 float Y'CbCr (code 4) --------------------------------------------

inline size_t XyuvPitch(int width) { return 16 * size_t(width) + 32; }

// Full-resolution chroma of a 4:2:2 row: the even samples as they stand, the
// odd ones halfway between their neighbours.
inline int UpsampledChroma(const std::vector<uint16_t>& plane, int cw, int row, int x) {
  const uint16_t* p = &plane[size_t(row) * cw];
  const int k = x / 2;
  if (x % 2 == 0 || k + 1 >= cw) return p[k];
  return (p[k] + p[k + 1] + 1) / 2;
}

// Packs a 4:2:2 picture as code 4: luma exactly (S = v - 64), chroma up-sampled
// to 4:4:4 on the 1020 scale (S = the 10-bit value).
inline HostBuffer PackXyuvFloat(const HostPicture& pic, size_t offset = 0, uint32_t seed = 7) {
  const int W = pic.width, H = pic.height, cw = W / 2;
  HostBuffer buf(XyuvPitch(W) * H, offset, seed);
  for (int r = 0; r < H; ++r) {
    for (int x = 0; x < W; ++x) {
      uint8_t* p = buf.data() + XyuvPitch(W) * r + 16 * size_t(x);  // X at p[0..3] keeps its junk
      PutFloat(p + 4, FloatForTruncation(pic.y[size_t(r) * W + x] - 64, 1020.0f, 0.0f));
      PutFloat(p + 8, FloatForTruncation(UpsampledChroma(pic.cb, cw, r, x), 1020.0f, 0.0f));
      PutFloat(p + 12, FloatForTruncation(UpsampledChroma(pic.cr, cw, r, x), 1020.0f, 0.0f));
    }
  }
  return buf;
}

// --- R'G'B' layouts ---------------------------------------------------------

inline size_t RgbPictureBytes(Encoding e, int width, int rows) {
  const size_t w = width;
  switch (e) {
    case Encoding::k8: return 4 * w * rows;
    case Encoding::kFloat: return 16 * w * rows;
    case Encoding::k10Split: return 5 * w * rows;
    case Encoding::k10Packed: return Packed10Pitch(4 * width) * rows;
    default: return 8 * w * rows;
  }
}

// Packs an R'G'B' picture (codes 0..1023) into an R'G'B' layout.
inline HostBuffer PackRgb(const CodeLayout& l, const RgbImage& img, size_t offset = 0, uint32_t seed = 7) {
  const int W = img.width, H = img.height;
  const size_t w = W;
  HostBuffer buf(RgbPictureBytes(l.encoding, W, H), offset, seed);
  uint8_t* base = buf.data();
  const bool fields = l.arrangement != Arrangement::kFrame;
  const size_t h = fields ? H / 2 : H;  // rows of one two-plane field block
  // Storage positions of R, G, B.
  const int pos[3] = {l.secondOrder ? 1 : 2, l.secondOrder ? 2 : 1, l.secondOrder ? 3 : 0};
  for (int s = 0; s < H; ++s) {
    const size_t i = size_t(PictureRowOf(l.arrangement, s, H)) * W;
    for (int x = 0; x < W; ++x) {
      const int value[3] = {img.r[i + x], img.g[i + x], img.b[i + x]};
      for (int c = 0; c < 3; ++c) {
        const int v = value[c], p = pos[c];
        switch (l.encoding) {
          case Encoding::k8: base[4 * w * s + 4 * x + p] = To8(v); break;
          case Encoding::k16:
          case Encoding::k16U: {
            uint8_t* q = base + 8 * w * s + 8 * x + 2 * p;
            PutLe16(q, (uint32_t(v) << 6) | (GetLe16(q) & 63));
            break;
          }
          case Encoding::k16Fixed: PutLe16(base + 8 * w * s + 8 * x + 2 * p, Fixed16Luma(v)); break;
          case Encoding::kFloat:
            PutFloat(base + 16 * w * s + 16 * x + 4 * p, FloatForTruncation(v, 1023.0f, 0.0f));
            break;
          case Encoding::k10Split: {
            uint8_t* block = base + (s / h) * 5 * w * h;
            const size_t j = s % h;
            block[w * h + 4 * w * j + 4 * x + p] = uint8_t(v >> 2);
            uint8_t& ext = block[w * j + x];
            const int shift = 6 - 2 * p;
            ext = uint8_t((ext & ~(3 << shift)) | ((v & 3) << shift));
            break;
          }
          case Encoding::k10Packed: {
            const size_t q = 4 * size_t(x) + p;
            Put10(base + Packed10Pitch(4 * W) * s + 4 * (q / 3), 10 * int(q % 3), uint32_t(v));
            break;
          }
          case Encoding::k16Lsb: break;  // no such R'G'B' layout
        }
      }
    }
  }
  return buf;
}

inline RgbImage Quantised8(const RgbImage& img) {
  RgbImage q = img;
  for (auto* plane : {&q.r, &q.g, &q.b}) {
    for (uint16_t& v : *plane) v = uint16_t(Quantise8(v));
  }
  return q;
}

// A natural-looking R'G'B' picture: smooth colour fields, fine texture, a
// saturated red disc and a blue block with hard edges, light noise.
inline RgbImage MakeRgbPicture(int width, int height, uint32_t seed) {
  RgbImage img;
  img.width = width;
  img.height = height;
  const size_t n = size_t(width) * height;
  img.r.resize(n);
  img.g.resize(n);
  img.b.resize(n);
  std::mt19937 rng(seed);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double fx = double(x) / width, fy = double(y) / height;
      const double base = 0.45 + 0.2 * std::sin(fx * 5 + fy * 3);
      const double texture = 0.05 * std::sin(x * 0.31) * std::cos(y * 0.27);
      double c[3] = {base + 0.2 * std::sin(fx * 7 - fy * 2), base + 0.15 * std::cos(fy * 6 + fx),
                     base + 0.25 * std::sin(fx * 2 + fy * 8)};
      if ((fx - 0.3) * (fx - 0.3) + (fy - 0.4) * (fy - 0.4) < 0.02) {
        c[0] = 0.95, c[1] = 0.1, c[2] = 0.08;
      } else if (fx > 0.6 && fx < 0.85 && fy > 0.55 && fy < 0.8) {
        c[0] = 0.1, c[1] = 0.2, c[2] = 0.9;
      }
      uint16_t* out[3] = {&img.r[size_t(y) * width + x], &img.g[size_t(y) * width + x],
                          &img.b[size_t(y) * width + x]};
      for (int k = 0; k < 3; ++k) {
        const double code = 64 + 876 * (c[k] + texture) + int(rng() % 7) - 3;
        *out[k] = uint16_t(std::lround(std::fmin(std::fmax(code, 0.0), 1023.0)));
      }
    }
  }
  return img;
}

// Floating-point BT.709 Y'CbCr of an R'G'B' picture of video-range codes, chroma
// taken to 4:2:2 co-sited with a 1-2-1 filter: an independent rendering of the
// conversion, for loose comparisons.
inline HostPicture FloatYcbcrOf(const RgbImage& img) {
  HostPicture p;
  p.width = img.width;
  p.height = img.height;
  const int W = img.width, cw = W / 2;
  p.y.resize(size_t(W) * img.height);
  p.cb.resize(size_t(cw) * img.height);
  p.cr.resize(size_t(cw) * img.height);
  auto clamp = [](double v) { return uint16_t(std::lround(std::fmin(std::fmax(v, 4.0), 1019.0))); };
  std::vector<double> cb(W), cr(W);
  for (int y = 0; y < img.height; ++y) {
    for (int x = 0; x < W; ++x) {
      const size_t i = size_t(y) * W + x;
      const double Y = 0.2126 * img.r[i] + 0.7152 * img.g[i] + 0.0722 * img.b[i];
      p.y[i] = clamp(Y);
      cb[x] = (img.b[i] - Y) / 1.8556 * 224.0 / 219.0;
      cr[x] = (img.r[i] - Y) / 1.5748 * 224.0 / 219.0;
    }
    for (int k = 0; k < cw; ++k) {
      const int l = std::max(2 * k - 1, 0), r = std::min(2 * k + 1, W - 1);
      p.cb[size_t(y) * cw + k] = clamp(512 + (cb[l] + 2 * cb[2 * k] + cb[r]) / 4);
      p.cr[size_t(y) * cw + k] = clamp(512 + (cr[l] + 2 * cr[2 * k] + cr[r]) / 4);
    }
  }
  return p;
}

// A natural-looking Y'CbCr picture: the float conversion of a natural-looking
// R'G'B' picture, so that its chroma edges sit where its luma edges are.
inline HostPicture MakeNaturalYcbcrPicture(int width, int height, uint32_t seed) {
  return FloatYcbcrOf(MakeRgbPicture(width, height, seed));
}

}  // namespace layout_packers
