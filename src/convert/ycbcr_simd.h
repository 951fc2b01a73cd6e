// What the SSE2 Y'CbCr converters share: the row walk (frame or two stored
// fields), the split of decoded component words into Y, Cb and Cr with the
// 4..1019 clamp, streaming stores and the 1088-row extension. Included only
// by the *_sse2.cc converter files; everything is in an anonymous namespace,
// so each object keeps its own copy.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "convert/ycbcr_common.h"

namespace sorvel {
namespace {

inline __m128i LoadU(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline void Stream(uint16_t* p, __m128i v) { _mm_stream_si128(reinterpret_cast<__m128i*>(p), v); }

inline __m128i ClampSamples(__m128i v) {
  return _mm_min_epi16(_mm_max_epi16(v, _mm_set1_epi16(4)), _mm_set1_epi16(1019));
}

// Lanes 0, 2, 4, 6 of a, then of b (int16 values).
inline __m128i EvenWords(__m128i a, __m128i b) {
  return _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(a, 16), 16), _mm_srai_epi32(_mm_slli_epi32(b, 16), 16));
}
// Lanes 1, 3, 5, 7 of a, then of b (int16 values).
inline __m128i OddWords(__m128i a, __m128i b) { return _mm_packs_epi32(_mm_srai_epi32(a, 16), _mm_srai_epi32(b, 16)); }

// The three output rows of one stored row; Convert16 fills 16 pixels.
struct OutputRows {
  uint16_t* y;
  uint16_t* cb;
  uint16_t* cr;
};

// y0, y1: 16 luma samples; ch0, ch1: the 16 chroma samples of the same
// eight pairs alternating Cb, Cr (all int16, before the clamp).
inline void StoreSplitPixels(__m128i y0, __m128i y1, __m128i ch0, __m128i ch1, const OutputRows& out, int32_t x) {
  Stream(out.y + 2 * x, ClampSamples(y0));
  Stream(out.y + 2 * x + 8, ClampSamples(y1));
  Stream(out.cb + x, ClampSamples(EvenWords(ch0, ch1)));
  Stream(out.cr + x, ClampSamples(OddWords(ch0, ch1)));
}

// c0..c3: the 32 decoded components of 16 pixels (eight pairs from pair x)
// in storage order, as int16. Yuyv pairs hold luma in the even lanes, Uyvy
// pairs in the odd lanes; the chroma lanes alternate Cb, Cr in both orders.
template <bool kUyvy>
inline void StoreSixteenPixels(__m128i c0, __m128i c1, __m128i c2, __m128i c3, const OutputRows& out, int32_t x) {
  if (kUyvy) {
    StoreSplitPixels(OddWords(c0, c1), OddWords(c2, c3), EvenWords(c0, c1), EvenWords(c2, c3), out, x);
  } else {
    StoreSplitPixels(EvenWords(c0, c1), EvenWords(c2, c3), OddWords(c0, c1), OddWords(c2, c3), out, x);
  }
}

// Rows 1080..1087 of each plane repeat row 1079, with streaming stores.
inline void StreamExtensionRows(uint16_t* destination, int32_t width) {
  const int32_t chromaWidth = width / 2;
  uint16_t* planes[3] = {destination, destination + size_t(width) * 1088,
                         destination + size_t(width) * 1088 + size_t(chromaWidth) * 1088};
  const int32_t widths[3] = {width, chromaWidth, chromaWidth};
  for (int p = 0; p < 3; ++p) {
    const uint16_t* last = planes[p] + size_t(widths[p]) * 1079;
    for (int32_t x = 0; x < widths[p]; x += 8) {
      const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(last + x));
      for (int32_t row = 1080; row < 1088; ++row) Stream(planes[p] + size_t(widths[p]) * row + x, v);
    }
  }
}

// Converts every stored row in storage order: convertRow(i, rows) writes
// stored row i (0..H-1) into the output rows it maps to. Then the extension
// and a store fence, so the picture is complete for whoever reads it next.
template <typename ConvertRow>
void WalkStoredRows(uint16_t* destination, const YcbcrRaster& r, bool fields, bool bottomFieldFirst,
                    ConvertRow convertRow) {
  const int32_t chromaWidth = r.width / 2;
  uint16_t* yPlane = destination;
  uint16_t* cbPlane = yPlane + size_t(r.width) * r.planeRows;
  uint16_t* crPlane = cbPlane + size_t(chromaWidth) * r.planeRows;
  for (int32_t i = 0; i < r.rows; ++i) {
    const size_t out = size_t(OutputRowOf(i, r.rows, fields, bottomFieldFirst));
    convertRow(i, OutputRows{yPlane + r.width * out, cbPlane + chromaWidth * out, crPlane + chromaWidth * out});
  }
  if (r.planeRows == 1088) StreamExtensionRows(destination, r.width);
  _mm_sfence();
}

}  // namespace
}  // namespace sorvel
