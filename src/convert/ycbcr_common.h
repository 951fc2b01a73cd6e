// What every Y'CbCr 4:2:2 converter shares: the raster its flags imply, the
// planar destination, the placement of stored rows (frame or two fields), the
// 4..1019 clamp and the 1088-line extension.
//
// Converter call: (source, destination, is1080, wide, pad1088[, bottomFieldFirst]).
// Flags are read as zero / non-zero. W = 1920, 1440, 1280 or 960 (is1080, wide);
// H = 1080 or 720; P = 1088 when is1080 and pad1088 are both set, else H
// (pad1088 without is1080 is ignored: 720-line planes have no extension).
// Destination: Y of W x P words, then Cb and Cr of W/2 x P words each, rows
// back to back; rows 0..H-1 and, with the extension, 1080..1087 of each plane
// are written and nothing else. Both pointers 16-byte aligned.
#pragma once

#include <cstdint>
#include <cstring>

namespace sorvel {

struct YcbcrRaster {
  int32_t width;      // W, luma samples per row
  int32_t rows;       // H, rows converted
  int32_t planeRows;  // P, rows per output plane
};

inline YcbcrRaster ConverterRaster(int32_t is1080, int32_t wide, int32_t pad1088) {
  YcbcrRaster r;
  r.width = is1080 ? (wide ? 1920 : 1440) : (wide ? 1280 : 960);
  r.rows = is1080 ? 1080 : 720;
  r.planeRows = (is1080 && pad1088) ? 1088 : r.rows;
  return r;
}

inline uint16_t ClampSample(int32_t v) { return uint16_t(v < 4 ? 4 : (v > 1019 ? 1019 : v)); }

inline uint32_t LoadLe16(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8); }
inline uint32_t LoadLe32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Position of each component inside a pixel pair of four components.
struct PairOrder {
  int y0, cb, y1, cr;
};
constexpr PairOrder YUYV_ORDER = {0, 1, 2, 3};  // Y0 Cb Y1 Cr
constexpr PairOrder UYVY_ORDER = {1, 0, 3, 2};  // Cb Y0 Cr Y1

// Output row of stored row i (0..H-1 in storage order). Two stored fields: the
// first H/2 rows go to rows 2i + bottomFieldFirst, the rest to the other parity.
inline int32_t OutputRowOf(int32_t i, int32_t rows, bool fields, bool bottomFieldFirst) {
  if (!fields) return i;
  const int32_t half = rows / 2;
  const int32_t parity = (i < half ? 0 : 1) ^ (bottomFieldFirst ? 1 : 0);
  return 2 * (i < half ? i : i - half) + parity;
}

// Rows 1080..1087 of each plane repeat row 1079.
inline void ExtendPlanesTo1088(uint16_t* destination, int32_t width) {
  const int32_t chromaWidth = width / 2;
  uint16_t* planes[3] = {destination, destination + width * 1088, destination + width * 1088 + chromaWidth * 1088};
  const int32_t widths[3] = {width, chromaWidth, chromaWidth};
  for (int p = 0; p < 3; ++p) {
    const uint16_t* last = planes[p] + widths[p] * 1079;
    for (int32_t row = 1080; row < 1088; ++row) {
      std::memcpy(planes[p] + widths[p] * row, last, sizeof(uint16_t) * widths[p]);
    }
  }
}

// The walk shared by every Y'CbCr converter: convertRow(i, y, cb, cr) decodes
// stored row i into the three output rows; the extension follows.
template <typename ConvertRow>
void ConvertStoredRows(uint16_t* destination, const YcbcrRaster& r, bool fields, bool bottomFieldFirst,
                       ConvertRow convertRow) {
  const int32_t chromaWidth = r.width / 2;
  uint16_t* yPlane = destination;
  uint16_t* cbPlane = yPlane + r.width * r.planeRows;
  uint16_t* crPlane = cbPlane + chromaWidth * r.planeRows;
  for (int32_t i = 0; i < r.rows; ++i) {
    const int32_t out = OutputRowOf(i, r.rows, fields, bottomFieldFirst);
    convertRow(i, yPlane + r.width * out, cbPlane + chromaWidth * out, crPlane + chromaWidth * out);
  }
  if (r.planeRows == 1088) ExtendPlanesTo1088(destination, r.width);
}

}  // namespace sorvel
