// Test-side description of what a host hands the encoder: the format modes
// (code, raster, access-unit size), the input-format codes and the byte size
// of each layout, and pictures of any layout synthesised from a few bytes
// (hostile content for fuzzing, guard-page and stress tests). Written from
// the layout definitions, sharing no code with the library.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace sorvel_hardening {

struct ModeInfo {
  uint32_t code;
  uint32_t auSize;
  int width, codedHeight;  // coded raster
  bool mbaff;
  int chromaFormatIdc;  // 1 = 4:2:0 (CABAC), 2 = 4:2:2 (CAVLC)
  uint8_t canonicalMode;
};

inline const ModeInfo* Modes() {
  static const ModeInfo MODES[42] = {
      {1, 232448, 1440, 1088, true, 1, 1},      {2, 280576, 1440, 1088, true, 1, 2},
      {3, 232448, 1440, 1088, false, 1, 3},     {4, 280576, 1440, 1088, false, 1, 4},
      {8, 116224, 960, 720, false, 1, 8},       {9, 140288, 960, 720, false, 1, 9},
      {33, 472064, 1920, 1088, true, 2, 33},    {34, 568320, 1920, 1088, true, 2, 34},
      {35, 472064, 1920, 1088, false, 2, 35},   {36, 568320, 1920, 1088, false, 2, 36},
      {40, 236032, 1280, 720, false, 2, 40},    {41, 284160, 1280, 720, false, 2, 41},
      {65, 952320, 1920, 1088, true, 2, 65},    {66, 1143808, 1920, 1088, true, 2, 66},
      {67, 952320, 1920, 1088, false, 2, 67},   {68, 1143808, 1920, 1088, false, 2, 68},
      {72, 476160, 1280, 720, false, 2, 72},    {73, 571904, 1280, 720, false, 2, 73},
      {256, 116224, 960, 720, false, 1, 8},     {257, 140288, 960, 720, false, 1, 9},
      {258, 116224, 960, 720, false, 1, 8},     {259, 232448, 1440, 1088, false, 1, 3},
      {260, 236032, 1280, 720, false, 2, 40},   {261, 284160, 1280, 720, false, 2, 41},
      {262, 236032, 1280, 720, false, 2, 40},   {263, 472064, 1920, 1088, false, 2, 35},
      {264, 140288, 960, 720, false, 1, 9},     {265, 116224, 960, 720, false, 1, 8},
      {266, 280576, 1440, 1088, false, 1, 4},   {267, 232448, 1440, 1088, false, 1, 3},
      {268, 284160, 1280, 720, false, 2, 41},   {269, 236032, 1280, 720, false, 2, 40},
      {270, 568320, 1920, 1088, false, 2, 36},  {271, 472064, 1920, 1088, false, 2, 35},
      {272, 476160, 1280, 720, false, 2, 72},   {273, 571904, 1280, 720, false, 2, 73},
      {274, 476160, 1280, 720, false, 2, 72},   {275, 571904, 1280, 720, false, 2, 73},
      {276, 476160, 1280, 720, false, 2, 72},   {277, 952320, 1920, 1088, false, 2, 67},
      {278, 1143808, 1920, 1088, false, 2, 68}, {279, 952320, 1920, 1088, false, 2, 67},
  };
  return MODES;
}
constexpr int MODE_COUNT = 42;

inline const ModeInfo* FindMode(uint32_t code) {
  for (int i = 0; i < MODE_COUNT; ++i) {
    if (Modes()[i].code == code) return &Modes()[i];
  }
  return nullptr;
}

// One mode of each of the six families: 1440 MBAFF, 1440 progressive and 960
// (4:2:0, CABAC); 1920 MBAFF, 1920 progressive and 1280 (4:2:2, CAVLC).
constexpr uint32_t FAMILY_MODES[6] = {1, 3, 8, 33, 35, 40};

inline uint32_t PrefixBytes(const ModeInfo& m) { return m.codedHeight == 1088 ? 9216 : 5120; }
inline uint32_t VancLimit(const ModeInfo& m) { return m.codedHeight == 1088 ? 5760 : 2880; }

// The host picture's raster: 4:2:2 modes always take the full raster; 4:2:0
// modes their own width, or the full width when `wide` is set.
struct HostRaster {
  int width, rows;
};
inline HostRaster HostRasterOf(const ModeInfo& m, uint32_t wide) {
  const bool is1080 = m.codedHeight == 1088;
  if (m.chromaFormatIdc == 2 || wide) return {is1080 ? 1920 : 1280, is1080 ? 1080 : 720};
  return {m.width, is1080 ? 1080 : 720};
}

inline const uint32_t* InputCodes() {
  static const uint32_t CODES[89] = {
      0,   1,   2,   3,   4,   100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 114, 115, 116, 117,
      118, 119, 120, 121, 122, 123, 124, 125, 126, 127, 128, 129, 130, 131, 132, 133, 134, 135, 136, 137, 138, 139, 140,
      141, 142, 143, 144, 145, 146, 147, 148, 149, 150, 151, 152, 153, 154, 155, 156, 157, 158, 159, 160, 161, 162, 163,
      164, 165, 166, 167, 168, 169, 170, 171, 172, 173, 174, 175, 176, 177, 178, 179, 180, 181, 182, 183};
  return CODES;
}
constexpr int INPUT_CODE_COUNT = 89;

inline bool IsInputCode(uint32_t code) { return code <= 4 || (code >= 100 && code <= 183); }

// Sample encodings of the layouts, by what junk in them can mean.
enum class Encoding { k16Lsb, k8, k16, k16Fixed, k16U, kFloat, k10Split, k10Packed, kXyuvFloat };

struct LayoutInfo {
  Encoding encoding;
  bool rgb;     // four components per pixel
  bool fields;  // two stored fields
};

inline LayoutInfo LayoutOf(uint32_t code) {
  static const Encoding FAMILY[7] = {Encoding::k8,     Encoding::k16,      Encoding::k16Fixed, Encoding::k16U,
                                     Encoding::kFloat, Encoding::k10Split, Encoding::k10Packed};
  switch (code) {
    case 0:
    case 1: return {Encoding::k16Lsb, false, false};
    case 2: return {Encoding::k10Packed, false, false};
    case 3: return {Encoding::k8, false, false};
    case 4: return {Encoding::kXyuvFloat, false, false};
    default: break;
  }
  if (code >= 142) return {FAMILY[((code - 142) / 3) % 7], true, (code - 142) % 3 != 0};
  return {FAMILY[((code - 100) / 3) % 7], false, (code - 100) % 3 != 0};
}

// Packed 10-bit R'G'B', the layouts that may start at any address.
inline bool IsPackedRgbCode(uint32_t code) { return (code >= 160 && code <= 162) || (code >= 181 && code <= 183); }
inline bool IsFloatCode(uint32_t code) {
  const Encoding e = LayoutOf(code).encoding;
  return e == Encoding::kFloat || e == Encoding::kXyuvFloat;
}

// Bytes of one stored row at width w.
inline size_t RowBytes(uint32_t code, int w) {
  const LayoutInfo l = LayoutOf(code);
  const size_t W = size_t(w);
  if (l.rgb) {
    switch (l.encoding) {
      case Encoding::k8: return 4 * W;
      case Encoding::kFloat: return 16 * W;
      case Encoding::k10Split: return 5 * W;  // a 1-byte and a 4-byte plane row
      case Encoding::k10Packed: return (4 * ((4 * W + 2) / 3) + 127) / 128 * 128;
      default: return 8 * W;
    }
  }
  switch (l.encoding) {
    case Encoding::k8: return 2 * W;
    case Encoding::kFloat: return 8 * W;
    case Encoding::k10Split: return W / 2 + 2 * W;
    case Encoding::k10Packed: return (W + 47) / 48 * 128;
    case Encoding::kXyuvFloat: return 16 * W + 32;
    default: return 4 * W;
  }
}

inline size_t PictureBytes(uint32_t code, const HostRaster& r) { return RowBytes(code, r.width) * size_t(r.rows); }

// The largest host picture of any code (code 4 at 1920x1080).
inline size_t MaxPictureBytes() { return RowBytes(4, 1920) * 1080; }

// Deterministic byte stream for picture synthesis.
struct SplitMix {
  uint64_t s;
  explicit SplitMix(uint64_t seed) : s(seed) {}
  uint64_t Next() {
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
};

// Ways to fill a host picture from a seed and a short motif.
enum class Fill : uint8_t {
  kTiledMotif = 0,     // the motif repeated over the whole picture
  kRandom = 1,         // every byte random
  kFloatSpecials = 2,  // 32-bit words drawn from NaN, infinities, huge, tiny, negative, in-range
  kJunkBits = 3,       // random values with every bit that carries no value set
  kSparseJunk = 4,     // a constant picture with random bytes at motif-chosen places
  kExtremes = 5,       // each word at the bottom or the top of its range: maximal detail
  kCount = 6,
};

inline float FloatSpecial(uint64_t r) {
  static const float SPECIALS[] = {
      std::numeric_limits<float>::quiet_NaN(),
      -std::numeric_limits<float>::quiet_NaN(),
      std::numeric_limits<float>::signaling_NaN(),
      std::numeric_limits<float>::infinity(),
      -std::numeric_limits<float>::infinity(),
      std::numeric_limits<float>::max(),
      -std::numeric_limits<float>::max(),
      std::numeric_limits<float>::denorm_min(),
      -0.0f,
      0.0f,
      1.0f,
      0.5f,
      -0.5f,
      2147483648.0f,
      -2147483904.0f,
      2147483520.0f,
      1e20f,
      -1e20f,
      65535.0f,
      1.0000001f,
      -1.0f,
      0.9999999f,
  };
  constexpr int N = sizeof SPECIALS / sizeof SPECIALS[0];
  if ((r & 3) == 0) {
    // any bit pattern
    uint32_t bits = uint32_t(r >> 8);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
  }
  return SPECIALS[(r >> 8) % N];
}

// Fills `dst` (PictureBytes(code, r) bytes) deterministically.
inline void FillHostPicture(uint8_t* dst, size_t bytes, uint32_t code, Fill fill, uint64_t seed, const uint8_t* motif,
                            size_t motifBytes) {
  SplitMix rng(seed * 0x100000001B3ull + uint64_t(fill) * 977 + code);
  static const uint8_t DEFAULT_MOTIF[4] = {0x5A, 0x00, 0xFF, 0x13};
  if (motifBytes == 0) {
    motif = DEFAULT_MOTIF;
    motifBytes = sizeof DEFAULT_MOTIF;
  }
  const Encoding e = LayoutOf(code).encoding;
  switch (fill) {
    case Fill::kTiledMotif:
      for (size_t i = 0; i < bytes; ++i) dst[i] = motif[i % motifBytes];
      return;
    case Fill::kRandom: {
      size_t i = 0;
      for (; i + 8 <= bytes; i += 8) {
        const uint64_t v = rng.Next();
        std::memcpy(dst + i, &v, 8);
      }
      for (; i < bytes; ++i) dst[i] = uint8_t(rng.Next());
      return;
    }
    case Fill::kFloatSpecials:
      for (size_t i = 0; i + 4 <= bytes; i += 4) {
        const float f = FloatSpecial(rng.Next() ^ motif[(i / 4) % motifBytes]);
        std::memcpy(dst + i, &f, 4);
      }
      for (size_t i = bytes & ~size_t(3); i < bytes; ++i) dst[i] = 0xFF;
      return;
    case Fill::kJunkBits: {
      // the bits that carry no value all set, the value bits random
      uint32_t unused = 0;
      if (e == Encoding::k10Packed) unused = 0xC0000000u;
      if (e == Encoding::k16Lsb) unused = 0xFC00FC00u;
      if (e == Encoding::k16 || e == Encoding::k16U) unused = 0x003F003Fu;
      for (size_t i = 0; i + 4 <= bytes; i += 4) {
        const uint32_t w = uint32_t(rng.Next()) | unused;
        std::memcpy(dst + i, &w, 4);
      }
      for (size_t i = bytes & ~size_t(3); i < bytes; ++i) dst[i] = 0xFF;
      return;
    }
    case Fill::kSparseJunk: {
      const uint8_t base = motif[0];
      std::memset(dst, base, bytes);
      const size_t stride = 4096 + 64 * size_t(motif[motifBytes - 1]);
      for (size_t i = size_t(rng.Next() % 4096); i < bytes; i += stride) {
        const size_t run = 1 + motif[(i / stride) % motifBytes] % 64;
        for (size_t k = 0; k < run && i + k < bytes; ++k) dst[i + k] = uint8_t(rng.Next());
      }
      // the very first and last bytes, where a stray read would start
      for (size_t k = 0; k < 256 && k < bytes; ++k) {
        dst[k] = uint8_t(rng.Next());
        dst[bytes - 1 - k] = uint8_t(rng.Next());
      }
      return;
    }
    case Fill::kExtremes:
    default:
      for (size_t i = 0; i + 4 <= bytes; i += 4) {
        const uint64_t r = rng.Next();
        uint32_t w;
        if (e == Encoding::kFloat || e == Encoding::kXyuvFloat) {
          const float f = (r & 1) ? ((r & 2) ? 1.0f : 0.0f) : ((r & 2) ? 1.5f : -0.5f);
          std::memcpy(&w, &f, 4);
        } else {
          w = (r & 1) ? 0xFFFFFFFFu : 0u;
          if (r & 2) w ^= 0x80008000u;  // signed words: both ends
        }
        std::memcpy(dst + i, &w, 4);
      }
      for (size_t i = bytes & ~size_t(3); i < bytes; ++i) dst[i] = 0;
      return;
  }
}

// A heap block of exactly `bytes` usable bytes from a 64-byte boundary plus
// `offset` (LeakSanitizer and AddressSanitizer see its true size).
class AlignedBuffer {
 public:
  explicit AlignedBuffer(size_t bytes, size_t offset = 0) : bytes_(bytes) {
    void* p = nullptr;
    if (posix_memalign(&p, 64, bytes + offset) != 0) std::abort();
    base_ = static_cast<uint8_t*>(p);
    data_ = base_ + offset;
  }
  ~AlignedBuffer() { std::free(base_); }
  AlignedBuffer(const AlignedBuffer&) = delete;
  AlignedBuffer& operator=(const AlignedBuffer&) = delete;
  uint8_t* data() const { return data_; }
  size_t size() const { return bytes_; }

 private:
  uint8_t* base_;
  uint8_t* data_;
  size_t bytes_;
};

inline std::vector<uint8_t> MakeHostPicture(uint32_t code, const HostRaster& r, Fill fill, uint64_t seed) {
  std::vector<uint8_t> p(PictureBytes(code, r));
  FillHostPicture(p.data(), p.size(), code, fill, seed, nullptr, 0);
  return p;
}

}  // namespace sorvel_hardening
