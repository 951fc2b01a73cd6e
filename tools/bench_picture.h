// Pictures for the benchmark and the kernel harness: a photograph (raw
// 16-bit R'G'B' made by scripts/bench-picture.sh) or a procedural scene with
// texture, edges and gradients, packed into any host input layout.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace sorvel_bench {

// 16-bit R'G'B', interleaved, full range.
struct RgbPicture {
  int width = 0, height = 0;
  std::vector<uint16_t> rgb;
};

// Raw little-endian R'G'B' 48-bit pixels of exactly width x height.
inline bool LoadRgb48(const std::string& path, int width, int height, RgbPicture* out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  out->width = width;
  out->height = height;
  out->rgb.assign(size_t(width) * height * 3, 0);
  const size_t n = std::fread(out->rgb.data(), 2, out->rgb.size(), f);
  std::fclose(f);
  return n == out->rgb.size();
}

namespace detail {

inline uint32_t HashCell(int x, int y, uint32_t seed) {
  uint32_t h = uint32_t(x) * 0x8da6b343u ^ uint32_t(y) * 0xd8163841u ^ seed * 0xcb1ab31fu;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  return h ^ (h >> 15);
}

// Smooth value noise in 0..1 with cell size `cell` pixels.
inline double ValueNoise(double x, double y, double cell, uint32_t seed) {
  const double fx = x / cell, fy = y / cell;
  const int ix = int(std::floor(fx)), iy = int(std::floor(fy));
  double tx = fx - ix, ty = fy - iy;
  tx = tx * tx * (3 - 2 * tx);
  ty = ty * ty * (3 - 2 * ty);
  auto v = [&](int a, int b) { return (HashCell(ix + a, iy + b, seed) & 0xFFFF) / 65535.0; };
  const double top = v(0, 0) + (v(1, 0) - v(0, 0)) * tx;
  const double bottom = v(0, 1) + (v(1, 1) - v(0, 1)) * tx;
  return top + (bottom - top) * ty;
}

// Fractal noise: octaves from `cell` down to 2-pixel cells, 0..1.
inline double Fbm(double x, double y, double cell, uint32_t seed) {
  double sum = 0, weight = 0, amp = 1;
  for (int o = 0; cell >= 2 && o < 7; ++o, cell /= 2, amp *= 0.55) {
    sum += amp * ValueNoise(x, y, cell, seed + o);
    weight += amp;
  }
  return sum / weight;
}

}  // namespace detail

// A landscape: sky gradient with clouds, a sun with a soft rim, a ridge line,
// textured hills, a lake with ripples, buildings with hard edges and lit
// windows, and fine grass; every area carries detail at several scales.
// Coordinates are relative, so any raster shows the same scene.
inline RgbPicture ProceduralPicture(int width, int height) {
  using detail::Fbm;
  RgbPicture p;
  p.width = width;
  p.height = height;
  p.rgb.resize(size_t(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double u = double(x) / width, v = double(y) / height;
      const double px = u * 1920, py = v * 1080;  // scene coordinates
      double r, g, b;
      const double ridge = 0.42 + 0.10 * std::sin(u * 7.0) + 0.12 * (Fbm(px, 0, 220, 7) - 0.5);
      const double shore = 0.70 + 0.02 * std::sin(u * 23.0);
      if (v < ridge) {
        // sky: vertical gradient, clouds, sun
        const double cloud = std::max(0.0, Fbm(px, py * 2.2, 260, 11) - 0.48) * 2.2;
        r = 0.30 + 0.35 * v + cloud * 0.6;
        g = 0.45 + 0.30 * v + cloud * 0.6;
        b = 0.85 - 0.10 * v + cloud * 0.4;
        const double d = std::hypot(px - 1420, py - 180) / 70.0;
        if (d < 1.4) {
          const double t = d < 1 ? 1.0 : (1.4 - d) / 0.4;
          r += (1.0 - r) * t;
          g += (0.95 - g) * t;
          b += (0.75 - b) * t;
        }
      } else if (v < shore) {
        // hills: green-brown texture, darker towards the ridge, tree speckle
        const double t = Fbm(px, py, 96, 23);
        const double fine = Fbm(px, py, 6, 29);
        const double shade = 0.55 + 0.45 * (v - ridge) / (shore - ridge);
        r = (0.20 + 0.25 * t + 0.10 * fine) * shade;
        g = (0.32 + 0.30 * t + 0.12 * fine) * shade;
        b = (0.10 + 0.10 * t) * shade;
        if (detail::HashCell(int(px / 5), int(py / 5), 31) % 23 == 0) {
          r *= 0.5;
          g *= 0.6;
          b *= 0.5;
        }
      } else {
        // lake with ripples reflecting the sky, then a grass bank
        const double w = (v - shore) / (1 - shore);
        if (w < 0.55) {
          const double ripple = 0.06 * std::sin(py * 0.9 + 3 * Fbm(px, py, 40, 37)) + 0.08 * (Fbm(px, py * 4, 64, 41) - 0.5);
          r = 0.22 + 0.20 * w + ripple;
          g = 0.35 + 0.15 * w + ripple;
          b = 0.55 + 0.10 * w + ripple;
        } else {
          const double blade = Fbm(px * 3, py * 0.5, 8, 43);
          r = 0.25 + 0.35 * blade;
          g = 0.40 + 0.40 * blade;
          b = 0.10 + 0.10 * blade;
        }
      }
      // buildings on the left hill: flat walls with hard edges and windows
      for (int k = 0; k < 5; ++k) {
        const double left = 120 + 150 * k, right = left + 110 + 20 * (k % 2), top = 430 + 40 * ((k * 3) % 4);
        if (px >= left && px < right && py >= top && py < 1080 * shore) {
          const double wall = 0.45 + 0.1 * k + 0.05 * (Fbm(px, py, 12, 53 + k) - 0.5);
          r = wall;
          g = wall * 0.92;
          b = wall * 0.85;
          const bool window = std::fmod(px - left, 22) > 8 && std::fmod(py - top, 30) > 12;
          if (window) {
            const bool lit = detail::HashCell(int((px - left) / 22), int((py - top) / 30), 59 + k) % 3 == 0;
            r = lit ? 0.95 : 0.12;
            g = lit ? 0.85 : 0.14;
            b = lit ? 0.45 : 0.20;
          }
        }
      }
      uint16_t* out = &p.rgb[(size_t(y) * width + x) * 3];
      const double c[3] = {r, g, b};
      for (int i = 0; i < 3; ++i) out[i] = uint16_t(std::lround(std::clamp(c[i], 0.0, 1.0) * 65535));
    }
  }
  return p;
}

// Box-filtered resize (area average of the covered source pixels).
inline RgbPicture Resize(const RgbPicture& src, int width, int height) {
  if (src.width == width && src.height == height) return src;
  RgbPicture d;
  d.width = width;
  d.height = height;
  d.rgb.resize(size_t(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    const int y0 = y * src.height / height, y1 = std::max(y0 + 1, (y + 1) * src.height / height);
    for (int x = 0; x < width; ++x) {
      const int x0 = x * src.width / width, x1 = std::max(x0 + 1, (x + 1) * src.width / width);
      for (int c = 0; c < 3; ++c) {
        uint64_t sum = 0;
        for (int sy = y0; sy < y1; ++sy) {
          for (int sx = x0; sx < x1; ++sx) sum += src.rgb[(size_t(sy) * src.width + sx) * 3 + c];
        }
        d.rgb[(size_t(y) * width + x) * 3 + c] = uint16_t(sum / uint64_t((y1 - y0) * (x1 - x0)));
      }
    }
  }
  return d;
}

// The host picture in 10-bit studio levels: R'G'B' 64..940, Y'CbCr 4:4:4
// (BT.709) and its 4:2:2 form (chroma of each pixel pair averaged).
struct HostFrame {
  int width = 0, height = 0;
  std::vector<uint16_t> r, g, b;        // width x height
  std::vector<uint16_t> y, cb444, cr444;  // width x height
  std::vector<uint16_t> cb, cr;         // width/2 x height
};

inline HostFrame MakeHostFrame(const RgbPicture& pic) {
  HostFrame f;
  f.width = pic.width;
  f.height = pic.height;
  const size_t n = size_t(pic.width) * pic.height;
  for (auto* v : {&f.r, &f.g, &f.b, &f.y, &f.cb444, &f.cr444}) v->resize(n);
  f.cb.resize(n / 2);
  f.cr.resize(n / 2);
  for (size_t i = 0; i < n; ++i) {
    const double r = 64 + 876 * pic.rgb[3 * i] / 65535.0, g = 64 + 876 * pic.rgb[3 * i + 1] / 65535.0,
                 b = 64 + 876 * pic.rgb[3 * i + 2] / 65535.0;
    f.r[i] = uint16_t(std::lround(r));
    f.g[i] = uint16_t(std::lround(g));
    f.b[i] = uint16_t(std::lround(b));
    const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    const double k = 896.0 / 876.0;
    f.y[i] = uint16_t(std::lround(std::clamp(y, 4.0, 1019.0)));
    f.cb444[i] = uint16_t(std::lround(std::clamp(512 + k * (b - y) / 1.8556, 4.0, 1019.0)));
    f.cr444[i] = uint16_t(std::lround(std::clamp(512 + k * (r - y) / 1.5748, 4.0, 1019.0)));
  }
  for (size_t i = 0; i < n / 2; ++i) {
    f.cb[i] = uint16_t((f.cb444[2 * i] + f.cb444[2 * i + 1] + 1) / 2);
    f.cr[i] = uint16_t((f.cr444[2 * i] + f.cr444[2 * i + 1] + 1) / 2);
  }
  return f;
}

// Host raster of a mode: 4:2:2 modes take the full raster; 4:2:0 modes take
// their coded width, or the full width when `wide` is set.
inline void HostRaster(bool is1080, bool is420, bool wide, int* width, int* height) {
  *height = is1080 ? 1080 : 720;
  if (is420 && !wide) {
    *width = is1080 ? 1440 : 960;
  } else {
    *width = is1080 ? 1920 : 1280;
  }
}

// Encodings of the Y'CbCr (100..141) and R'G'B' (142..183) families, in code order.
enum class Encoding { k8, k16, k16Fixed, k16U, kFloat, k10Split, k10Packed, k16Lsb, kXyuvFloat };

struct LayoutOf {
  Encoding encoding = Encoding::k16Lsb;
  bool rgb = false;
  bool swapped = false;  // UYVY or XRGB order
  int arrangement = 0;   // 0 frame, 1 fields top first, 2 fields bottom first
};

inline bool DescribeLayout(uint32_t code, LayoutOf* l) {
  static const Encoding FAMILY[7] = {Encoding::k8,    Encoding::k16,      Encoding::k16Fixed, Encoding::k16U,
                                     Encoding::kFloat, Encoding::k10Split, Encoding::k10Packed};
  *l = LayoutOf{};
  switch (code) {
    case 0: l->encoding = Encoding::k16Lsb; return true;
    case 1: l->encoding = Encoding::k16Lsb; l->swapped = true; return true;
    case 2: l->encoding = Encoding::k10Packed; l->swapped = true; return true;
    case 3: l->encoding = Encoding::k8; return true;
    case 4: l->encoding = Encoding::kXyuvFloat; return true;
    default: break;
  }
  if (code < 100 || code > 183) return false;
  const uint32_t index = (code - 100) / 3;  // 0..27
  l->rgb = index >= 14;
  l->swapped = (index % 14) >= 7;
  l->encoding = FAMILY[index % 7];
  l->arrangement = int((code - 100) % 3);
  return true;
}

// Row pitch of the packed 10-bit R'G'B' layout.
inline size_t RgbPackedPitch(int width) {
  return width == 1920 ? 10240 : width == 1440 ? 7680 : width == 1280 ? 6912 : 5120;
}

inline size_t RowBytes(const LayoutOf& l, int w) {
  if (l.encoding == Encoding::kXyuvFloat) return size_t(16) * w + 32;
  if (l.rgb) {
    switch (l.encoding) {
      case Encoding::k8: return size_t(4) * w;
      case Encoding::kFloat: return size_t(16) * w;
      case Encoding::k10Split: return size_t(5) * w;
      case Encoding::k10Packed: return RgbPackedPitch(w);
      default: return size_t(8) * w;
    }
  }
  switch (l.encoding) {
    case Encoding::k8: return size_t(2) * w;
    case Encoding::kFloat: return size_t(8) * w;
    case Encoding::k10Split: return size_t(w) / 2 + size_t(2) * w;
    case Encoding::k10Packed: return size_t((w + 47) / 48) * 128;
    default: return size_t(4) * w;
  }
}

// Bytes of a host picture of `code` (0 for a code without a layout).
inline size_t HostPictureBytes(uint32_t code, int width, int rows) {
  LayoutOf l;
  if (!DescribeLayout(code, &l)) return 0;
  return RowBytes(l, width) * rows;
}

namespace detail {

inline void Put16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void PutFloat(uint8_t* p, float f) { std::memcpy(p, &f, 4); }
inline void Or10(uint8_t* word, int slot, uint32_t v) {
  uint32_t w;
  std::memcpy(&w, word, 4);
  w |= (v & 1023u) << (10 * slot);
  std::memcpy(word, &w, 4);
}
inline int32_t Fixed16Luma(int d) { return std::clamp(int(std::lround((d - 64) * 4096.0 / 219.0)), -32768, 32767); }
inline int32_t Fixed16Chroma(int d) { return std::clamp(int(std::lround((d - 512) * 128.0 / 7.0)), -32768, 32767); }
inline int32_t Fixed16Rgb(int d) { return std::clamp(int(std::lround((d - 64) * 4096.0 / 219.0)), -32768, 32767); }

// Stored row of display row d.
inline int StoredRow(int d, int rows, int arrangement) {
  if (arrangement == 0) return d;
  const int firstParity = arrangement == 2 ? 1 : 0;
  return (d % 2 == firstParity) ? d / 2 : rows / 2 + d / 2;
}

}  // namespace detail

// Packs the frame into the layout of `code`; empty for a code without one.
// 64 spare bytes follow the picture.
inline std::vector<uint8_t> PackHostPicture(uint32_t code, const HostFrame& f) {
  using namespace detail;
  LayoutOf l;
  if (!DescribeLayout(code, &l)) return {};
  const int W = f.width, H = f.height;
  const size_t pitch = RowBytes(l, W);
  std::vector<uint8_t> out(pitch * H + 64, 0);
  for (int d = 0; d < H; ++d) {
    const int s = StoredRow(d, H, l.arrangement);
    uint8_t* row = out.data() + pitch * s;
    const size_t at = size_t(d) * W;
    if (l.encoding == Encoding::kXyuvFloat) {
      for (int x = 0; x < W; ++x) {
        PutFloat(row + 16 * x, 1.0f);
        PutFloat(row + 16 * x + 4, float((f.y[at + x] - 64) / 1020.0));
        PutFloat(row + 16 * x + 8, float(f.cb444[at + x] / 1020.0));
        PutFloat(row + 16 * x + 12, float(f.cr444[at + x] / 1020.0));
      }
      continue;
    }
    if (l.rgb) {
      // BGRX: B G R X; XRGB: X R G B.
      const int fields = l.arrangement != 0;
      const int blockRows = fields ? H / 2 : H, field = s / blockRows, i = s % blockRows;
      for (int x = 0; x < W; ++x) {
        const int c[4] = {l.swapped ? 1023 : f.b[at + x], l.swapped ? f.r[at + x] : f.g[at + x],
                          l.swapped ? f.g[at + x] : f.r[at + x], l.swapped ? f.b[at + x] : 1023};
        for (int k = 0; k < 4; ++k) {
          const int v = c[k];
          switch (l.encoding) {
            case Encoding::k8: row[4 * x + k] = uint8_t(v >> 2); break;
            case Encoding::k16:
            case Encoding::k16U: Put16(row + 8 * x + 2 * k, uint32_t(v) * 64 + 32); break;
            case Encoding::k16Fixed: Put16(row + 8 * x + 2 * k, uint32_t(Fixed16Rgb(v)) & 0xFFFF); break;
            case Encoding::kFloat: PutFloat(row + 16 * x + 4 * k, float(v / 1023.0)); break;
            case Encoding::k10Split: {
              uint8_t* block = out.data() + size_t(field) * 5 * W * blockRows;
              block[size_t(W) * blockRows + size_t(4) * W * i + 4 * x + k] = uint8_t(v >> 2);
              block[size_t(W) * i + x] |= uint8_t((v & 3) << (6 - 2 * k));
              break;
            }
            case Encoding::k10Packed: {
              const size_t q = 4 * size_t(x) + k;
              Or10(row + 4 * (q / 3), int(q % 3), uint32_t(v));
              break;
            }
            default: break;
          }
        }
      }
      continue;
    }
    // Y'CbCr 4:2:2: YUYV is Y0 Cb Y1 Cr, UYVY is Cb Y0 Cr Y1.
    const int fields = l.arrangement != 0;
    const int blockRows = fields ? H / 2 : H, field = s / blockRows, j = s % blockRows;
    for (int k = 0; k < W / 2; ++k) {
      const size_t ci = size_t(d) * (W / 2) + k;
      const int y0 = f.y[at + 2 * k], y1 = f.y[at + 2 * k + 1], cb = f.cb[ci], cr = f.cr[ci];
      const int comp[4] = {l.swapped ? cb : y0, l.swapped ? y0 : cb, l.swapped ? cr : y1, l.swapped ? y1 : cr};
      const bool luma[4] = {!l.swapped, l.swapped, !l.swapped, l.swapped};
      for (int m = 0; m < 4; ++m) {
        const int n = 4 * k + m, v = comp[m];
        switch (l.encoding) {
          case Encoding::k16Lsb: Put16(row + 2 * n, uint32_t(v)); break;
          case Encoding::k8: row[n] = uint8_t(v >> 2); break;
          case Encoding::k16:
          case Encoding::k16U: Put16(row + 2 * n, uint32_t(v) * 64 + 32); break;
          case Encoding::k16Fixed:
            Put16(row + 2 * n, uint32_t(luma[m] ? Fixed16Luma(v) : Fixed16Chroma(v)) & 0xFFFF);
            break;
          case Encoding::kFloat:
            PutFloat(row + 4 * n, luma[m] ? float((v - 64) / 876.0) : float((v - 64) / 896.0 - 0.5));
            break;
          case Encoding::k10Split: {
            uint8_t* base = out.data() + size_t(field) * blockRows * (W / 2 + 2 * W);
            base[size_t(W / 2) * blockRows + size_t(2 * W) * j + n] = uint8_t(v >> 2);
            base[size_t(W / 2) * j + n / 4] |= uint8_t((v & 3) << (6 - 2 * (n % 4)));
            break;
          }
          case Encoding::k10Packed: Or10(row + 4 * (n / 3), n % 3, uint32_t(v)); break;
          default: break;
        }
      }
    }
  }
  return out;
}

}  // namespace sorvel_bench
