// Vector pipeline of the R'G'B' and code-4 converters: the Q14 matrix on
// lane pairs, the 31-tap decimation, the row walk and the 1088-row extension.
// Included only by the SSE2 converter files; everything is in an anonymous
// namespace, so each object keeps its own copy.
//
// Scratch layout (inside RGB_CONVERT_SCRATCH_BYTES): the Cb line, the Cr
// line and the folded decimation's swapped line, W int16 each with EDGE
// samples before and after it (the decimation reads up to 16 samples beyond
// either end), then the packed converters' component line of 4W + 32 uint16.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "convert/rgb/rgb_pipeline.h"

namespace sorvel {
namespace {

constexpr int EDGE = 16;

inline __m128i LoadU(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline void Stream(uint16_t* p, __m128i v) { _mm_stream_si128(reinterpret_cast<__m128i*>(p), v); }
inline __m128i Clamp16(__m128i v, int16_t lo, int16_t hi) {
  return _mm_min_epi16(_mm_max_epi16(v, _mm_set1_epi16(lo)), _mm_set1_epi16(hi));
}
// Lanes 0, 2, 4, 6 of a, then of b, and lanes 1, 3, 5, 7 (int16 values).
inline __m128i EvenWords(__m128i a, __m128i b) {
  return _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(a, 16), 16), _mm_srai_epi32(_mm_slli_epi32(b, 16), 16));
}
inline __m128i OddWords(__m128i a, __m128i b) { return _mm_packs_epi32(_mm_srai_epi32(a, 16), _mm_srai_epi32(b, 16)); }
// 16-bit lanes (a, b) repeated: the multiplier of one lane pair.
inline __m128i PairOf(int16_t a, int16_t b) {
  return _mm_set1_epi32(int32_t(uint32_t(uint16_t(a)) | (uint32_t(uint16_t(b)) << 16)));
}

struct RgbScratch {
  int16_t* cb;           // sample 0 of the Cb line
  int16_t* cr;           // sample 0 of the Cr line
  int16_t* swapped;      // sample 0 of the swapped line
  uint16_t* components;  // packed converters' component line
};

static_assert(3 * (RGB_CONVERT_MAX_WIDTH + 2 * EDGE) * 2 + (4 * RGB_CONVERT_MAX_WIDTH + 32) * 2 <=
                  RGB_CONVERT_SCRATCH_BYTES,
              "the lines fit the scratch");

// Every line starts on a 16-byte boundary (W is a multiple of 16).
inline RgbScratch LayOutScratch(uint8_t* scratch, int width) {
  int16_t* lines = reinterpret_cast<int16_t*>(scratch);
  const size_t line = size_t(width) + 2 * EDGE;
  return {lines + EDGE, lines + line + EDGE, lines + 2 * line + EDGE, reinterpret_cast<uint16_t*>(lines + 3 * line)};
}

// Storage position of X (the positions add up to 6).
template <class Order>
constexpr int XPosition() {
  return 6 - Order::kR - Order::kG - Order::kB;
}

// Matrix weights for the two lane pairs of a pixel, in the order the
// decoders deliver them: storage positions (0, 2) and (1, 3). The X lane is
// set to X_LANE before the matrix and weighted 16 (Y') or 16400 (Cb, Cr),
// which adds the constants 8192 and 8396800 of RGB_TO_YCBCR_COEFFS.
constexpr int16_t X_LANE = 512;
struct MatrixWeights {
  __m128i y02, y13, cb02, cb13, cr02, cr13;
};

template <class Order>
inline MatrixWeights WeightsFor() {
  static_assert(XPosition<Order>() == 0 || XPosition<Order>() == 3, "X is the first or the last component");
  const int32_t(&m)[3][4] = RGB_TO_YCBCR_COEFFS;
  int16_t w[3][4];  // row, storage position
  for (int i = 0; i < 3; ++i) {
    w[i][XPosition<Order>()] = int16_t(m[i][3] / X_LANE);
    w[i][Order::kR] = int16_t(m[i][0]);
    w[i][Order::kG] = int16_t(m[i][1]);
    w[i][Order::kB] = int16_t(m[i][2]);
  }
  return {PairOf(w[0][0], w[0][2]), PairOf(w[0][1], w[0][3]), PairOf(w[1][0], w[1][2]),
          PairOf(w[1][1], w[1][3]), PairOf(w[2][0], w[2][2]), PairOf(w[2][1], w[2][3])};
}

// Position 0 is the low lane of p02, position 3 the high lane of p13.
template <class Order>
inline void SetXLane(__m128i* p02, __m128i* p13) {
  if (XPosition<Order>() == 0) {
    *p02 = _mm_or_si128(_mm_and_si128(*p02, PairOf(0, -1)), PairOf(X_LANE, 0));
  } else {
    *p13 = _mm_or_si128(_mm_and_si128(*p13, PairOf(-1, 0)), PairOf(0, X_LANE));
  }
}

// Four pixels: p02 holds their (position 0, position 2) lanes, p13 their
// (1, 3) lanes, values on the 10-bit scale (any int16: products and sums
// fit int32), the X lane X_LANE. One output component, shifted by 14.
inline __m128i MatrixRow(__m128i p02, __m128i p13, __m128i w02, __m128i w13) {
  return _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(p02, w02), _mm_madd_epi16(p13, w13)), 14);
}

// Eight pixels (a: pixels 0..3, b: 4..7) -> Y' streamed to y, Cb and Cr to
// the lines, all clamped to 4..1019 (the 16-bit saturation before the clamp
// changes nothing).
template <class Order>
inline void MatrixEight(__m128i a02, __m128i a13, __m128i b02, __m128i b13, const MatrixWeights& w, uint16_t* y,
                        int16_t* cb, int16_t* cr) {
  SetXLane<Order>(&a02, &a13);
  SetXLane<Order>(&b02, &b13);
  const __m128i yv = _mm_packs_epi32(MatrixRow(a02, a13, w.y02, w.y13), MatrixRow(b02, b13, w.y02, w.y13));
  const __m128i cbv = _mm_packs_epi32(MatrixRow(a02, a13, w.cb02, w.cb13), MatrixRow(b02, b13, w.cb02, w.cb13));
  const __m128i crv = _mm_packs_epi32(MatrixRow(a02, a13, w.cr02, w.cr13), MatrixRow(b02, b13, w.cr02, w.cr13));
  Stream(y, Clamp16(yv, 4, 1019));
  _mm_store_si128(reinterpret_cast<__m128i*>(cb), Clamp16(cbv, 4, 1019));
  _mm_store_si128(reinterpret_cast<__m128i*>(cr), Clamp16(crv, 4, 1019));
}

// Repeats the end samples of a line into its EDGE samples on each side.
inline void FillLineEdges(int16_t* line, int width) {
  const __m128i first = _mm_set1_epi16(line[0]), last = _mm_set1_epi16(line[width - 1]);
  for (int i = 0; i < EDGE; i += 8) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(line - EDGE + i), first);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(line + width + i), last);
  }
}

// Output k = (sum over d of c(d) x[2k + d] + 512) >> 10, clamped to lo..hi.
// With the zero word in front, tap words 2n and 2n + 1 are c(2n - 16) and
// c(2n - 15): one multiply-add of the window at 2k + 2n - 16 adds two taps
// for four outputs at once. Any int16 line: |sum| < 2^26.
inline void DecimateLineSimd(const int16_t* line, int width, uint16_t* out, int16_t lo, int16_t hi) {
  __m128i taps[16];
  for (int n = 0; n < 16; ++n) taps[n] = PairOf(CHROMA_DECIMATION_TAPS[2 * n], CHROMA_DECIMATION_TAPS[2 * n + 1]);
  const __m128i round = _mm_set1_epi32(512);
  for (int k = 0; k < width / 2; k += 8) {
    const int16_t* x = line + 2 * k - 16;
    __m128i a = _mm_madd_epi16(LoadU(x), taps[0]);
    __m128i b = _mm_madd_epi16(LoadU(x + 8), taps[0]);
#pragma GCC unroll 15
    for (int n = 1; n < 16; ++n) {
      a = _mm_add_epi32(a, _mm_madd_epi16(LoadU(x + 2 * n), taps[n]));
      b = _mm_add_epi32(b, _mm_madd_epi16(LoadU(x + 8 + 2 * n), taps[n]));
    }
    a = _mm_srai_epi32(_mm_add_epi32(a, round), 10);
    b = _mm_srai_epi32(_mm_add_epi32(b, round), 10);
    Stream(out + k, Clamp16(_mm_packs_epi32(a, b), lo, hi));
  }
}

// The same for a line of 0..16383 (the R'G'B' lines hold 4..1019), folded
// on the symmetry c(-d) = c(d): the pair sums x[c - d] + x[c + d] fit int16,
// so one multiply-add takes four taps. swapped (width + 2 EDGE int16, sample
// 0 at EDGE) receives x[i ^ 1], which lines up x[c - 2m - 1] and x[c - 2m - 2]
// with x[c + 2m + 1] and x[c + 2m + 2]; lane pair m then holds the two
// folded distances 2m + 1 and 2m + 2 (c(16) = 0) of one output.
struct FoldedTaps {
  __m128i distance[8];  // (c(2m + 1), c(2m + 2))
  __m128i centre;       // (c(0), 0)
};

// Outputs k..k+3 of the line, x = line + 2k, y = swapped + 2k: the shifted sums.
inline __m128i FoldedFour(const int16_t* x, const int16_t* y, const FoldedTaps& t) {
  __m128i even = _mm_madd_epi16(LoadU(x), t.centre);
  __m128i odd = _mm_madd_epi16(_mm_add_epi16(LoadU(x + 1), LoadU(y - 2)), t.distance[0]);
  even = _mm_add_epi32(even, _mm_madd_epi16(_mm_add_epi16(LoadU(x + 3), LoadU(y - 4)), t.distance[1]));
  odd = _mm_add_epi32(odd, _mm_madd_epi16(_mm_add_epi16(LoadU(x + 5), LoadU(y - 6)), t.distance[2]));
  even = _mm_add_epi32(even, _mm_madd_epi16(_mm_add_epi16(LoadU(x + 7), LoadU(y - 8)), t.distance[3]));
  odd = _mm_add_epi32(odd, _mm_madd_epi16(_mm_add_epi16(LoadU(x + 9), LoadU(y - 10)), t.distance[4]));
  even = _mm_add_epi32(even, _mm_madd_epi16(_mm_add_epi16(LoadU(x + 11), LoadU(y - 12)), t.distance[5]));
  odd = _mm_add_epi32(odd, _mm_madd_epi16(_mm_add_epi16(LoadU(x + 13), LoadU(y - 14)), t.distance[6]));
  even = _mm_add_epi32(even, _mm_madd_epi16(_mm_add_epi16(LoadU(x + 15), LoadU(y - 16)), t.distance[7]));
  return _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(even, odd), _mm_set1_epi32(512)), 10);
}

inline void DecimateLineFolded(const int16_t* line, int16_t* swapped, int width, uint16_t* out, int16_t lo,
                               int16_t hi) {
  for (int i = -EDGE; i < width + EDGE; i += 8) {
    const __m128i v = LoadU(line + i);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(swapped + i),
                     _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, _MM_SHUFFLE(2, 3, 0, 1)), _MM_SHUFFLE(2, 3, 0, 1)));
  }
  const int16_t* c = CHROMA_DECIMATION_TAPS + 16;  // c[d], d = -15..15
  FoldedTaps taps;
  for (int m = 0; m < 8; ++m) taps.distance[m] = PairOf(c[2 * m + 1], m == 7 ? 0 : c[2 * m + 2]);
  taps.centre = PairOf(c[0], 0);
  for (int k = 0; k < width / 2; k += 8) {
    const __m128i a = FoldedFour(line + 2 * k, swapped + 2 * k, taps);
    const __m128i b = FoldedFour(line + 2 * k + 8, swapped + 2 * k + 8, taps);
    Stream(out + k, Clamp16(_mm_packs_epi32(a, b), lo, hi));
  }
}

// Rows 1080..1087 of each plane of a 1088-row picture repeat row 1079.
inline void StreamExtensionRows(uint16_t* dst, int width) {
  uint16_t* plane = dst;
  const int widths[3] = {width, width / 2, width / 2};
  for (int p = 0; p < 3; ++p) {
    const uint16_t* last = plane + size_t(widths[p]) * 1079;
    for (int x = 0; x < widths[p]; x += 8) {
      const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(last + x));
      for (int row = 1080; row < 1088; ++row) Stream(plane + size_t(widths[p]) * row + x, v);
    }
    plane += size_t(widths[p]) * 1088;
  }
}

// convertRow(s, yRow) fills the luma row and both chroma lines of stored row
// s and says whether every chroma sample lies in -16384..16383 (always, for
// matrix outputs); the walk decimates the lines into destination row d with
// the folded filter when they do, else with the plain one, clamped to lo..hi.
template <typename ConvertRow>
void WalkRgbRows(uint16_t* dst, const RgbRaster& r, bool fields, uint32_t bottomFieldFirst, const RgbScratch& lines,
                 int16_t chromaLo, int16_t chromaHi, ConvertRow convertRow) {
  const int w = r.width;
  uint16_t* cbPlane = dst + size_t(w) * r.planeHeight;
  uint16_t* crPlane = cbPlane + size_t(w / 2) * r.planeHeight;
  for (int s = 0; s < r.rows; ++s) {
    const size_t d = size_t(DestinationRow(s, r.rows, fields, bottomFieldFirst));
    const bool foldable = convertRow(s, dst + w * d);
    FillLineEdges(lines.cb, w);
    FillLineEdges(lines.cr, w);
    if (foldable) {
      DecimateLineFolded(lines.cb, lines.swapped, w, cbPlane + w / 2 * d, chromaLo, chromaHi);
      DecimateLineFolded(lines.cr, lines.swapped, w, crPlane + w / 2 * d, chromaLo, chromaHi);
    } else {
      DecimateLineSimd(lines.cb, w, cbPlane + w / 2 * d, chromaLo, chromaHi);
      DecimateLineSimd(lines.cr, w, crPlane + w / 2 * d, chromaLo, chromaHi);
    }
  }
  if (r.planeHeight == 1088) StreamExtensionRows(dst, w);
  _mm_sfence();
}

}  // namespace
}  // namespace sorvel
