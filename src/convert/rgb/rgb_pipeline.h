// The pipeline every R'G'B' converter shares: per-pixel triple -> Q14
// BT.709 matrix -> full-width chroma line -> 31-tap decimation to 4:2:2,
// rows placed for a frame or two stored fields, 1080 rows extended to 1088.
// This is the portable reference: one template over the source decoding,
// the component order and the arrangement; the plain-named members in
// rgb_converters.cc are thin wrappers over it. The _Sse2 and _Ssse3 members
// (rgb_converters_sse2.cc, rgb_simd.h) give the same samples.
#pragma once

#include <cstdint>

#include "convert/rgb/rgb_converters.h"

namespace sorvel {

// Raster of one call, from is1080, wide and pad1088.
struct RgbRaster {
  int width;        // W: 1920, 1440, 1280 or 960
  int rows;         // rows converted: 1080 or 720
  int planeHeight;  // Hp: 1088 with pad1088 on a 1080-line raster, else rows
};

inline RgbRaster DeriveRgbRaster(uint32_t is1080, uint32_t wide, uint32_t pad1088) {
  RgbRaster r;
  if (is1080) {
    r.width = wide ? 1920 : 1440;
    r.rows = 1080;
    r.planeHeight = pad1088 ? 1088 : 1080;
  } else {
    r.width = wide ? 1280 : 960;
    r.rows = 720;
    r.planeHeight = 720;
  }
  return r;
}

// Q14 BT.709 on video-range code values; rows Y', Cb, Cr; columns R', G', B'
// and the constant added before the shift by 14. Each chroma row sums to 0.
extern const int32_t RGB_TO_YCBCR_COEFFS[3][4];

// 32 words: a zero word, then c(-15)..c(15); c(0) is word 16. Symmetric,
// sums to 1024.
extern const int16_t CHROMA_DECIMATION_TAPS[32];

// Matrix stage for one triple (any int16 values: every product and sum fits
// int32). Results clamped to 4..1019.
inline void RgbToYCbCr(int32_t r, int32_t g, int32_t b, int32_t* y, int32_t* cb, int32_t* cr) {
  const int32_t(&m)[3][4] = RGB_TO_YCBCR_COEFFS;
  int32_t out[3];
  for (int i = 0; i < 3; ++i) {
    int32_t v = (m[i][0] * r + m[i][1] * g + m[i][2] * b + m[i][3]) >> 14;
    out[i] = v < 4 ? 4 : (v > 1019 ? 1019 : v);
  }
  *y = out[0];
  *cb = out[1];
  *cr = out[2];
}

// Halves one chroma line of `width` int16 samples: output k is centred on
// line sample 2k, samples beyond the ends repeat the end samples, and
// (sum + 512) >> 10 is clamped to lo..hi. |sum| < 2^26 for any int16 line.
// Writes width/2 samples.
void DecimateChromaLine(const int16_t* line, int width, uint16_t* out, int32_t lo, int32_t hi);

// Rows 1080..1087 of each plane of a 1088-row picture repeat row 1079.
void ExtendPlanesTo1088(uint16_t* dst, int width);

// Destination row of stored row s.
inline int DestinationRow(int s, int rows, bool fields, uint32_t bottomFieldFirst) {
  if (!fields) return s;
  const int h = rows / 2;
  const int bff = bottomFieldFirst ? 1 : 0;
  return s < h ? 2 * s + bff : 2 * (s - h) + 1 - bff;
}

// Storage positions (0..3 within a pixel) of R', G' and B'.
struct OrderBgrx {
  static constexpr int kR = 2, kG = 1, kB = 0;
};
struct OrderXrgb {
  static constexpr int kR = 1, kG = 2, kB = 3;
};

// A Source provides
//   struct Row;                      // one stored row, ready to decode
//   static Row PrepareRow(const uint8_t* picture, const RgbRaster& r,
//                         bool fields, int storedRow, uint16_t* componentLine);
//   static int32_t Component(const Row& row, int x, int position);
// Component returns the value on the 10-bit scale as an int16 value.
template <class Source, class Order, bool kFields>
void ConvertRgbPicture(const void* src, uint16_t* dst, uint32_t is1080, uint32_t wide, uint32_t pad1088,
                       uint32_t bottomFieldFirst, uint8_t* scratch) {
  if (scratch == nullptr) return;  // no line buffer: the destination is left as it is
  const RgbRaster r = DeriveRgbRaster(is1080, wide, pad1088);
  const int w = r.width;
  const uint8_t* picture = static_cast<const uint8_t*>(src);
  int16_t* chromaLine = reinterpret_cast<int16_t*>(scratch);  // W Cb, then W Cr
  int16_t* cbLine = chromaLine;
  int16_t* crLine = chromaLine + w;
  uint16_t* componentLine = reinterpret_cast<uint16_t*>(scratch + RGB_CONVERT_CHROMA_LINE_BYTES);
  uint16_t* cbPlane = dst + static_cast<size_t>(w) * r.planeHeight;
  uint16_t* crPlane = cbPlane + static_cast<size_t>(w / 2) * r.planeHeight;

  for (int s = 0; s < r.rows; ++s) {
    const int d = DestinationRow(s, r.rows, kFields, bottomFieldFirst);
    const typename Source::Row row = Source::PrepareRow(picture, r, kFields, s, componentLine);
    uint16_t* yRow = dst + static_cast<size_t>(w) * d;
    for (int x = 0; x < w; ++x) {
      int32_t y, cb, cr;
      RgbToYCbCr(Source::Component(row, x, Order::kR), Source::Component(row, x, Order::kG),
                 Source::Component(row, x, Order::kB), &y, &cb, &cr);
      yRow[x] = static_cast<uint16_t>(y);
      cbLine[x] = static_cast<int16_t>(cb);
      crLine[x] = static_cast<int16_t>(cr);
    }
    DecimateChromaLine(cbLine, w, cbPlane + static_cast<size_t>(w / 2) * d, 0, 1023);
    DecimateChromaLine(crLine, w, crPlane + static_cast<size_t>(w / 2) * d, 0, 1023);
  }
  if (r.planeHeight == 1088) ExtendPlanesTo1088(dst, w);
}

}  // namespace sorvel
