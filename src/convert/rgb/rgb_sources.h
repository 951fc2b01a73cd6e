// Source decodings of the R'G'B' encodings: how a stored row is found and
// how one component becomes a value on the 10-bit scale (see the Source
// contract in rgb_pipeline.h). Positions are storage positions 0..3.
#pragma once

#include <cstdint>
#include <cstring>

#include "convert/rgb/rgb_pipeline.h"

namespace sorvel {

inline uint16_t LoadLe16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);  // x86: little-endian
  return v;
}

inline float LoadLeFloat(const uint8_t* p) {
  float v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Binary32 scale, two separate roundings, truncation toward zero (NaN,
// infinities and values outside int32 give INT32_MIN), limit to int16.
inline int32_t ScaleFloatComponent(float v, float scale) {
  const float p = v * scale;
  const float x = p + 0.5f;
  int32_t t;
  if (x >= -2147483648.0f && x < 2147483648.0f) {
    t = static_cast<int32_t>(x);
  } else {
    t = INT32_MIN;
  }
  return t < -32768 ? -32768 : (t > 32767 ? 32767 : t);
}

// Rows that lie at a fixed pitch, fields back to back like frame rows.
template <int kBytesPerPixel>
struct PitchedRow {
  const uint8_t* p;
  static PitchedRow At(const uint8_t* picture, const RgbRaster& r, int storedRow) {
    return {picture + static_cast<size_t>(kBytesPerPixel) * r.width * storedRow};
  }
};

// 8-bit samples: 4 x the byte.
struct Source8 {
  typedef PitchedRow<4> Row;
  static Row PrepareRow(const uint8_t* picture, const RgbRaster& r, bool, int s, uint16_t*) {
    return Row::At(picture, r, s);
  }
  static int32_t Component(const Row& row, int x, int c) { return 4 * row.p[4 * x + c]; }
};

// Unsigned 16-bit words, the code in the top ten bits. Codes 145.. and
// 151.. share this decoding.
struct Source16 {
  typedef PitchedRow<8> Row;
  static Row PrepareRow(const uint8_t* picture, const RgbRaster& r, bool, int s, uint16_t*) {
    return Row::At(picture, r, s);
  }
  static int32_t Component(const Row& row, int x, int c) { return LoadLe16(row.p + 8 * x + 2 * c) >> 6; }
};

// Signed 16-bit words, 0 -> 64 and 16384 -> 940; not clipped (-1688..1815).
struct Source16Fixed {
  typedef PitchedRow<8> Row;
  static Row PrepareRow(const uint8_t* picture, const RgbRaster& r, bool, int s, uint16_t*) {
    return Row::At(picture, r, s);
  }
  static int32_t Component(const Row& row, int x, int c) {
    const int32_t v = static_cast<int16_t>(LoadLe16(row.p + 8 * x + 2 * c));
    return (219 * v + 262176) >> 12;  // 64 * 4096 + 32
  }
};

// Binary32, 0.0..1.0 -> 0..1023. The int16 value is limited to 0..1023
// rather than wrapped, so values just outside 0.0..1.0 stay at the nearer
// end; NaN, infinities and values beyond int32 reach -32768 and give 0.
struct SourceFloat {
  typedef PitchedRow<16> Row;
  static Row PrepareRow(const uint8_t* picture, const RgbRaster& r, bool, int s, uint16_t*) {
    return Row::At(picture, r, s);
  }
  static int32_t Component(const Row& row, int x, int c) {
    const int32_t s = ScaleFloatComponent(LoadLeFloat(row.p + 16 * x + 4 * c), 1023.0f);
    return s < 0 ? 0 : (s > 1023 ? 1023 : s);
  }
};

// A plane of 2-bit extensions (position c in bits 7-6, 5-4, 3-2, 1-0) then a
// plane of 8-bit samples, per frame or per field block: 4 x byte + field.
struct Source10Split {
  struct Row {
    const uint8_t* ext;
    const uint8_t* samples;
  };
  static Row PrepareRow(const uint8_t* picture, const RgbRaster& r, bool fields, int s, uint16_t*) {
    const size_t w = static_cast<size_t>(r.width);
    const int blockRows = fields ? r.rows / 2 : r.rows;
    const int block = s / blockRows;
    const int i = s % blockRows;
    const uint8_t* base = picture + static_cast<size_t>(block) * 5 * w * blockRows;
    return {base + w * i, base + w * blockRows + 4 * w * i};
  }
  static int32_t Component(const Row& row, int x, int c) {
    return 4 * row.samples[4 * x + c] + ((row.ext[x] >> (6 - 2 * c)) & 3);
  }
};

// Three 10-bit codes per little-endian 32-bit word (bits 0-9, 10-19, 20-29),
// one stream of 4W components per row, rows padded to a multiple of 128
// bytes. Read byte by byte: the picture may start at any address.
struct Source10Packed {
  struct Row {
    const uint16_t* line;
  };
  static size_t RowPitch(int width) {
    const size_t usedBytes = 4 * ((4 * static_cast<size_t>(width) + 2) / 3);
    return (usedBytes + 127) / 128 * 128;
  }
  static Row PrepareRow(const uint8_t* picture, const RgbRaster& r, bool, int s, uint16_t* componentLine) {
    const uint8_t* p = picture + RowPitch(r.width) * s;
    const int components = 4 * r.width;
    const int whole = components / 3;
    for (int k = 0; k < whole; ++k, p += 4) {
      componentLine[3 * k] = static_cast<uint16_t>(p[0] | ((p[1] & 3) << 8));
      componentLine[3 * k + 1] = static_cast<uint16_t>((p[1] >> 2) | ((p[2] & 15) << 6));
      componentLine[3 * k + 2] = static_cast<uint16_t>((p[2] >> 4) | ((p[3] & 63) << 4));
    }
    // W = 1280: the last word carries two components; its fourth byte is
    // padding and is not read.
    if (components % 3 >= 1) {
      componentLine[3 * whole] = static_cast<uint16_t>(p[0] | ((p[1] & 3) << 8));
    }
    if (components % 3 == 2) {
      componentLine[3 * whole + 1] = static_cast<uint16_t>((p[1] >> 2) | ((p[2] & 15) << 6));
    }
    return {componentLine};
  }
  static int32_t Component(const Row& row, int x, int c) { return row.line[4 * x + c]; }
};

}  // namespace sorvel
