/*
 * Scalar transforms and quantisers for luma 8x8 and chroma 4x4 blocks, in two families. The first
 * works on 16-bit samples: a forward transform, a quantiser that leaves levels and overwrites the
 * coefficients with their dequantised values, then an inverse transform that adds the residual to
 * the prediction in place. The second works on 8-bit samples with 16-bit coefficients and stops at
 * the levels. Chroma DC values travel in their own array through a second Hadamard stage, and the
 * inverse transform puts them back at position 0 of each block. Coefficients are stored column by
 * column, matching the quantiser rows.
 */
#include "transform/transform.h"

namespace sorvel {
namespace {

constexpr int LUMA_SOURCE_STRIDE = 16;
// Counted in 16-bit samples, not bytes. Here the prediction has the wider stride; in the analysis
// functions the source has it.
constexpr int LUMA_RECON_STRIDE_SAMPLES = 32;
constexpr int ANALYSIS_SOURCE_STRIDE = 32;
constexpr int ANALYSIS_PRED_STRIDE = 16;
constexpr int CHROMA_STRIDE = 8;

inline int16_t SaturateInt16(int32_t v) {
  return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}

inline uint16_t Clip10(int32_t v) { return static_cast<uint16_t>(v < 0 ? 0 : v > 1023 ? 1023 : v); }

// sign(c) x ((|c| x mf + offset) >> shift), product and sum modulo 2^32.
inline int32_t QuantiseValue(int32_t c, uint32_t mf, uint32_t offset, int32_t shift) {
  if (c == 0) return 0;
  // Negating in unsigned arithmetic is defined even for the most negative int32. Working on the
  // magnitude makes rounding symmetric: with mf 13107, offset 28672 and shift 16, 100 gives
  // 1339372 >> 16 = 20 and -100 gives -20.
  const uint32_t magnitude = c < 0 ? 0u - static_cast<uint32_t>(c) : static_cast<uint32_t>(c);
  const int32_t level = static_cast<int32_t>((magnitude * mf + offset) >> shift);
  return c < 0 ? -level : level;
}

// v x LS rescaled by 2^(per - limit), rounding to nearest when per < limit.
inline int32_t Dequantise(int32_t level, uint32_t ls, int32_t per, int32_t limit) {
  const int32_t product = level * static_cast<int32_t>(ls);
  // Multiplying by a power of two avoids left-shifting a negative value, which is undefined before
  // C++20. Below the limit, level -20 with scale 320, per 0 and limit 6 gives (-6400 + 32) >> 6 =
  // -100.
  if (per >= limit) return product * (1 << (per - limit));
  return (product + (1 << (limit - 1 - per))) >> (limit - per);
}

// One dimension of the 8x8 forward transform (the transpose of H.264 8.5.13.2).
inline void Forward8(const int32_t x[8], int32_t X[8]) {
  const int32_t s07 = x[0] + x[7], s16 = x[1] + x[6], s25 = x[2] + x[5], s34 = x[3] + x[4];
  const int32_t d07 = x[0] - x[7], d16 = x[1] - x[6], d25 = x[2] - x[5], d34 = x[3] - x[4];
  const int32_t a0 = s07 + s34, a1 = s16 + s25, a2 = s07 - s34, a3 = s16 - s25;
  const int32_t a4 = d16 + d25 + (d07 + (d07 >> 1));
  const int32_t a5 = d07 - d34 - (d25 + (d25 >> 1));
  const int32_t a6 = d07 + d34 - (d16 + (d16 >> 1));
  const int32_t a7 = d16 - d25 + (d34 + (d34 >> 1));
  X[0] = a0 + a1;
  X[1] = a4 + (a7 >> 2);
  X[2] = a2 + (a3 >> 1);
  X[3] = a5 + (a6 >> 2);
  X[4] = a0 - a1;
  X[5] = a6 - (a5 >> 2);
  X[6] = (a2 >> 1) - a3;
  X[7] = (a4 >> 2) - a7;
}

// H.264 8.5.13.2, one dimension: d -> g.
inline void Inverse8(const int32_t d[8], int32_t g[8]) {
  const int32_t e0 = d[0] + d[4];
  const int32_t e1 = -d[3] + d[5] - d[7] - (d[7] >> 1);
  const int32_t e2 = d[0] - d[4];
  const int32_t e3 = d[1] + d[7] - d[3] - (d[3] >> 1);
  const int32_t e4 = (d[2] >> 1) - d[6];
  const int32_t e5 = -d[1] + d[7] + d[5] + (d[5] >> 1);
  const int32_t e6 = d[2] + (d[6] >> 1);
  const int32_t e7 = d[3] + d[5] + d[1] + (d[1] >> 1);
  const int32_t f0 = e0 + e6, f1 = e1 + (e7 >> 2), f2 = e2 + e4, f3 = e3 + (e5 >> 2);
  const int32_t f4 = e2 - e4, f5 = (e3 >> 2) - e5, f6 = e0 - e6, f7 = e7 - (e1 >> 2);
  g[0] = f0 + f7;
  g[1] = f2 + f5;
  g[2] = f4 + f3;
  g[3] = f6 + f1;
  g[4] = f6 - f1;
  g[5] = f4 - f3;
  g[6] = f2 - f5;
  g[7] = f0 - f7;
}

// residual[y][x] -> out[8x + y]: columns first (vertical frequencies), then rows.
void Transform8x8(const int32_t residual[8][8], int32_t out[64]) {
  int32_t vertical[8][8];  // [y frequency][x]
  for (int x = 0; x < 8; ++x) {
    int32_t column[8], freq[8];
    for (int y = 0; y < 8; ++y) column[y] = residual[y][x];
    Forward8(column, freq);
    for (int v = 0; v < 8; ++v) vertical[v][x] = freq[v];
  }
  for (int v = 0; v < 8; ++v) {
    int32_t freq[8];
    Forward8(vertical[v], freq);
    for (int u = 0; u < 8; ++u) out[8 * u + v] = freq[u];
  }
}

// H.264 4x4 forward core transform, one dimension (rows of Cf).
inline void Forward4(const int32_t x[4], int32_t X[4]) {
  X[0] = x[0] + x[1] + x[2] + x[3];
  X[1] = 2 * x[0] + x[1] - x[2] - 2 * x[3];
  X[2] = x[0] - x[1] - x[2] + x[3];
  X[3] = x[0] - 2 * x[1] + 2 * x[2] - x[3];
}

// H.264 8.5.12.2, one dimension.
inline void Inverse4(const int32_t d[4], int32_t h[4]) {
  const int32_t e0 = d[0] + d[2], e1 = d[0] - d[2];
  const int32_t e2 = (d[1] >> 1) - d[3], e3 = d[1] + (d[3] >> 1);
  h[0] = e0 + e3;
  h[1] = e1 + e2;
  h[2] = e1 - e2;
  h[3] = e0 - e3;
}

// Y = Cf E Cf^T of residual[y][x], to out[4x + y].
void Transform4x4(const int32_t residual[4][4], int32_t out[16]) {
  int32_t horizontal[4][4];  // [y][x frequency]
  for (int y = 0; y < 4; ++y) Forward4(residual[y], horizontal[y]);
  for (int u = 0; u < 4; ++u) {
    int32_t column[4], freq[4];
    for (int y = 0; y < 4; ++y) column[y] = horizontal[y][u];
    Forward4(column, freq);
    for (int v = 0; v < 4; ++v) out[4 * u + v] = freq[v];
  }
}

// Chroma block k of n in the sample area: first sample of its 4x4 area.
inline int ChromaBlockOffset(int k, int is422) {
  const int perComponent = is422 ? 8 : 4;
  const int component = k / perComponent, local = k % perComponent;
  const int componentRows = is422 ? 16 : 8;
  return (component * componentRows + 4 * (local >> 1)) * CHROMA_STRIDE + 4 * (local & 1);
}

// 2x2 Hadamard of [c00, c01, c10, c11] (forward and inverse alike).
template <typename T>
inline void Hadamard2x2(const T c[4], int32_t F[4]) {
  F[0] = c[0] + c[1] + c[2] + c[3];
  F[1] = c[0] - c[1] + c[2] - c[3];
  F[2] = c[0] + c[1] - c[2] - c[3];
  F[3] = c[0] - c[1] - c[2] + c[3];
}

// F = A C H2 for the 4x2 matrix C in raster order (H.264 8.5.11.1).
template <typename T>
inline void Hadamard4x2(const T c[8], int32_t F[8]) {
  for (int j = 0; j < 2; ++j) {
    int32_t g[4];
    for (int i = 0; i < 4; ++i) g[i] = j == 0 ? c[2 * i] + c[2 * i + 1] : c[2 * i] - c[2 * i + 1];
    F[0 + j] = g[0] + g[1] + g[2] + g[3];
    F[2 + j] = g[0] + g[1] - g[2] - g[3];
    F[4 + j] = g[0] - g[1] - g[2] + g[3];
    F[6 + j] = g[0] - g[1] + g[2] - g[3];
  }
}

}  // namespace

void ForwardTransform8x8(int32_t out[64], const uint16_t* source, const uint16_t* prediction) {
  int32_t residual[8][8];
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      residual[y][x] = int32_t(source[y * LUMA_SOURCE_STRIDE + x]) -
                       int32_t(prediction[y * LUMA_RECON_STRIDE_SAMPLES + x]);
  Transform8x8(residual, out);
}

// quantRow holds 64 multipliers followed by 64 scales, and offsets must come from the row for the
// same per, as they are fractions of 2^(per + 16). On return coef is ready for
// InverseTransformAdd8x8, at the scale the forward transform produced.
void QuantiseDequantise8x8(int32_t coef[64], int16_t levels[64], int32_t per,
                           const uint32_t* quantRow, const uint32_t* offsets) {
  for (int i = 0; i < 64; ++i) {
    const int32_t level = QuantiseValue(coef[i], quantRow[i], offsets[i], per + 16);
    levels[i] = SaturateInt16(level);
    coef[i] = Dequantise(level, quantRow[64 + i], per, 6);
  }
}

// predRecon holds the prediction on entry and the reconstruction on return. The horizontal pass
// must come first to match the standard's rounding; adding 32 before the shift by 6 rounds to
// nearest.
void InverseTransformAdd8x8(uint16_t* predRecon, const int32_t coef[64]) {
  int32_t rows[8][8];  // [y][x] after the horizontal pass
  for (int i = 0; i < 8; ++i) {
    int32_t d[8];
    for (int j = 0; j < 8; ++j) d[j] = coef[8 * j + i];
    Inverse8(d, rows[i]);
  }
  for (int j = 0; j < 8; ++j) {
    int32_t g[8], m[8];
    for (int i = 0; i < 8; ++i) g[i] = rows[i][j];
    Inverse8(g, m);
    for (int i = 0; i < 8; ++i) {
      uint16_t* s = predRecon + i * LUMA_RECON_STRIDE_SAMPLES + j;
      *s = Clip10(int32_t(*s) + ((m[i] + 32) >> 6));
    }
  }
}

void ForwardTransformChroma4x4(int32_t out[][16], const uint16_t* source,
                               const uint16_t* prediction, int32_t* dc, int32_t is422) {
  const int n = is422 ? 16 : 8;
  for (int k = 0; k < n; ++k) {
    const int o = ChromaBlockOffset(k, is422);
    int32_t residual[4][4];
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x)
        residual[y][x] = int32_t(source[o + y * CHROMA_STRIDE + x]) -
                         int32_t(prediction[o + y * CHROMA_STRIDE + x]);
    Transform4x4(residual, out[k]);
    // The copy lets the DC stage work apart from the AC quantiser, which also overwrites position
    // 0 of each block.
    dc[k] = out[k][0];
  }
}

// The shift is one more than for AC because the Hadamard stage adds gain. A flat residual of 10
// gives four DCs of 160 and F[0] = 640; with mf0 13107, ls0 160, offset 28672 and per 0 the level
// is 128, each DC returns as 128 x 160 >> 5 = 640, and the inverse transform yields (640 + 32) >>
// 6 = 10.
void QuantiseChromaDc420(int32_t dc[8], int16_t levels[8], int32_t per, uint32_t mf0, uint32_t ls0,
                         uint32_t offset) {
  for (int component = 0; component < 2; ++component) {
    int32_t* c = dc + 4 * component;
    int32_t F[4], level[4], f[4];
    Hadamard2x2(c, F);
    for (int k = 0; k < 4; ++k) {
      level[k] = QuantiseValue(F[k], mf0, offset, per + 16);
      levels[4 * component + k] = SaturateInt16(level[k]);
    }
    Hadamard2x2(level, f);
    // ((f x LS0) << per) >> 5 of H.264 8.5.11.2: no rounding term.
    for (int k = 0; k < 4; ++k) {
      const int32_t product = f[k] * static_cast<int32_t>(ls0);
      c[k] = per >= 5 ? product * (1 << (per - 5)) : product >> (5 - per);
    }
  }
}

void QuantiseChromaDc422(int32_t dc[16], int16_t levels[16], int32_t per, uint32_t mf0,
                         uint32_t ls0, uint32_t offset) {
  for (int component = 0; component < 2; ++component) {
    int32_t* c = dc + 8 * component;
    int32_t F[8], level[8], f[8];
    Hadamard4x2(c, F);
    for (int k = 0; k < 8; ++k) {
      level[k] = QuantiseValue(F[k], mf0, offset, per + 16);
      levels[8 * component + k] = SaturateInt16(level[k]);
    }
    Hadamard4x2(level, f);
    // Unlike the 4:2:0 case, this rescaling rounds to nearest when per is below 6.
    for (int k = 0; k < 8; ++k) c[k] = Dequantise(f[k], ls0, per, 6);
  }
}

// Position 0 is processed like the others, but the inverse transform ignores coef[k][0]. The round
// trip also raises the scale by 4 at such positions, as Inverse4 expects: with multiplier 13107,
// scale 160, offset 14336 and per 0, coefficient 160 becomes level 64 and returns as 640.
void QuantiseDequantiseChromaAc(int32_t coef[][16], int16_t levels[][16], int32_t per,
                                const uint32_t* quantRow, const uint32_t* offsets, int32_t is422) {
  const int n = is422 ? 16 : 8;
  for (int k = 0; k < n; ++k)
    for (int i = 0; i < 16; ++i) {
      const int32_t level = QuantiseValue(coef[k][i], quantRow[i], offsets[i], per + 15);
      levels[k][i] = SaturateInt16(level);
      coef[k][i] = Dequantise(level, quantRow[16 + i], per, 4);
    }
}

void InverseTransformAddChroma(uint16_t* predRecon, const int32_t coef[][16], const int32_t* dc,
                               int32_t is422) {
  const int n = is422 ? 16 : 8;
  for (int k = 0; k < n; ++k) {
    uint16_t* block = predRecon + ChromaBlockOffset(k, is422);
    int32_t rows[4][4];  // [y][x] after the horizontal pass
    for (int i = 0; i < 4; ++i) {
      int32_t d[4];
      // The DC comes from the separate array, so both the DC and AC quantisers must have run
      // before this call, in either order.
      for (int j = 0; j < 4; ++j) d[j] = i == 0 && j == 0 ? dc[k] : coef[k][4 * j + i];
      Inverse4(d, rows[i]);
    }
    for (int j = 0; j < 4; ++j) {
      int32_t g[4], h[4];
      for (int i = 0; i < 4; ++i) g[i] = rows[i][j];
      Inverse4(g, h);
      for (int i = 0; i < 4; ++i) {
        uint16_t* s = block + i * CHROMA_STRIDE + j;
        *s = Clip10(int32_t(*s) + ((h[i] + 32) >> 6));
      }
    }
  }
}

void ForwardTransformAnalysis8x8(int16_t out[4][64], const uint8_t* source,
                                 const uint8_t* prediction) {
  for (int b = 0; b < 4; ++b) {
    const int bx = 8 * (b & 1), by = 8 * (b >> 1);
    int32_t residual[8][8], coef[64];
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x)
        residual[y][x] = int32_t(source[(by + y) * ANALYSIS_SOURCE_STRIDE + bx + x]) -
                         int32_t(prediction[(by + y) * ANALYSIS_PRED_STRIDE + bx + x]);
    Transform8x8(residual, coef);
    // A flat difference of 255 gives 64 x 255 = 16320, so the cast to 16 bits loses nothing for
    // 8-bit samples.
    for (int i = 0; i < 64; ++i) out[b][i] = static_cast<int16_t>(coef[i]);
  }
}

void QuantiseAnalysis8x8(int16_t coef[4][64], int32_t per, const uint32_t* mfRow,
                         const uint32_t* offsets) {
  for (int b = 0; b < 4; ++b)
    for (int i = 0; i < 64; ++i)
      coef[b][i] = SaturateInt16(QuantiseValue(coef[b][i], mfRow[i], offsets[i] >> 2, per + 14));
}

void TransformQuantiseChromaAnalysis(int16_t levels[][16], const uint8_t* source,
                                     const uint8_t* prediction, int16_t* dc, int32_t per,
                                     const uint32_t* mfRow, const uint32_t* offsets,
                                     int32_t is422) {
  const int n = is422 ? 16 : 8;
  for (int k = 0; k < n; ++k) {
    const int o = ChromaBlockOffset(k, is422);
    int32_t residual[4][4], coef[16];
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x)
        residual[y][x] = int32_t(source[o + y * CHROMA_STRIDE + x]) -
                         int32_t(prediction[o + y * CHROMA_STRIDE + x]);
    Transform4x4(residual, coef);
    // The DC is saved before quantisation because the chroma DC functions below need the raw
    // value; levels[k][0] still receives a quantised one.
    dc[k] = static_cast<int16_t>(coef[0]);
    for (int i = 0; i < 16; ++i)
      levels[k][i] = SaturateInt16(QuantiseValue(coef[i], mfRow[i], offsets[i] >> 2, per + 13));
  }
}

void QuantiseChromaDc420Analysis(int16_t dc[8], int32_t per, uint32_t mf0, uint32_t o0) {
  for (int component = 0; component < 2; ++component) {
    int16_t* c = dc + 4 * component;
    int32_t F[4];
    Hadamard2x2(c, F);
    // With o0 from a 4x4 offset row, 14336 at per 0, o0 >> 1 is 7168, again 7/16 of the divisor
    // 2^14. F is a separate array, so c can be overwritten with the levels.
    for (int k = 0; k < 4; ++k) c[k] = SaturateInt16(QuantiseValue(F[k], mf0, o0 >> 1, per + 14));
  }
}

void QuantiseChromaDc422Analysis(int16_t dc[16], int32_t per, uint32_t mf0, uint32_t o0) {
  for (int component = 0; component < 2; ++component) {
    int16_t* c = dc + 8 * component;
    int32_t F[8];
    Hadamard4x2(c, F);
    // Eight DCs of up to 4080 sum to 32640; the sums are formed in 32 bits before being scaled and
    // saturated.
    for (int k = 0; k < 8; ++k) c[k] = SaturateInt16(QuantiseValue(F[k], mf0, o0 >> 1, per + 14));
  }
}

}  // namespace sorvel
