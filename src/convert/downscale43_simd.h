// Vector body of the 3/4 down-scaler (downscale43.h), shared by the _sse2
// and _ssse3 files, which differ only in Ops (convert_simd_ops.h): how the
// four partial sums of a window are added and how chroma rounds its sign.
// A step takes 32 input samples to 24 outputs; each output multiplies the 24
// samples from c - 10 by its phase's tap row (three 16-bit multiply-adds of
// unaligned windows). Steps whose windows would leave the row read from a
// copy of the row's end with the edge sample repeated. Outputs are written
// with streaming stores; the extension rows are plain copies.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "convert/downscale43.h"

namespace sorvel {
namespace {

// in: input sample 32s - 16 of step s (index 6 + 4m + anchor offset is the
// window start of group m); windows reach index 60 at most.
template <class Ops, bool kChroma>
inline void ScaleStep(const uint16_t* in, uint16_t* out) {
  constexpr int32_t ANCHOR[3] = {0, 1, 3};
  const __m128i* taps = reinterpret_cast<const __m128i*>(&DOWNSCALE_4_3_TAPS[0][0]);
  __m128i sums[6];
#pragma GCC unroll 6
  for (int32_t g = 0; g < 6; ++g) {
    __m128i partial[4];
#pragma GCC unroll 4
    for (int32_t q = 0; q < 4; ++q) {
      const int32_t j = 4 * g + q, phase = j % 3;
      const uint16_t* w = in + 6 + 4 * (j / 3) + ANCHOR[phase];
      const __m128i a = _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w)), taps[3 * phase]);
      const __m128i b = _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 8)), taps[3 * phase + 1]);
      const __m128i c = _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 16)), taps[3 * phase + 2]);
      partial[q] = _mm_add_epi32(_mm_add_epi32(a, b), c);
    }
    const __m128i s = Ops::SumLanes4(partial[0], partial[1], partial[2], partial[3]);
    if (kChroma) {
      // Centred samples: each phase's taps sum to 2048, so S - 512 x 2048.
      const __m128i centred = _mm_sub_epi32(s, _mm_set1_epi32(512 * 2048));
      const __m128i v = _mm_srli_epi32(_mm_add_epi32(Ops::Abs32(centred), _mm_set1_epi32(1024)), 11);
      sums[g] = Ops::WithSignOf32(v, centred);
    } else {
      sums[g] = _mm_srai_epi32(_mm_add_epi32(s, _mm_set1_epi32(1024)), 11);
    }
  }
  const __m128i offset = _mm_set1_epi16(kChroma ? 512 : 0);
  for (int32_t n = 0; n < 3; ++n) {
    __m128i v = _mm_add_epi16(_mm_packs_epi32(sums[2 * n], sums[2 * n + 1]), offset);
    v = _mm_min_epi16(_mm_max_epi16(v, _mm_setzero_si128()), _mm_set1_epi16(1023));
    _mm_stream_si128(reinterpret_cast<__m128i*>(out + 8 * n), v);
  }
}

template <class Ops, bool kChroma>
void ScaleRowSimd(const uint16_t* in, uint16_t* out, int32_t n) {
  const int32_t steps = n / 32;
  alignas(16) uint16_t edge[64];
  for (int32_t s = 0; s < steps; ++s) {
    if (s == 0 || s == steps - 1) {
      for (int32_t k = 0; k < 64; ++k) {
        int32_t pos = 32 * s - 16 + k;
        pos = pos < 0 ? 0 : (pos > n - 1 ? n - 1 : pos);
        edge[k] = in[pos];
      }
      ScaleStep<Ops, kChroma>(edge, out + 24 * s);
    } else {
      ScaleStep<Ops, kChroma>(in + 32 * s - 16, out + 24 * s);
    }
  }
}

template <class Ops, bool kChroma>
void ScalePlaneSimd(const uint16_t* in, uint16_t* out, int32_t n, int32_t rows, int32_t paddedRows) {
  const size_t outWidth = size_t(n) / 4 * 3;
  for (int32_t y = 0; y < rows; ++y) ScaleRowSimd<Ops, kChroma>(in + size_t(y) * n, out + size_t(y) * outWidth, n);
  const uint16_t* lastRow = out + size_t(rows - 1) * outWidth;
  for (int32_t y = rows; y < paddedRows; ++y) {
    std::memcpy(out + size_t(y) * outWidth, lastRow, outWidth * sizeof(uint16_t));
  }
}

template <class Ops>
void DownscalePictureWidthSimd(const uint16_t* source, uint16_t* destination, int32_t is1080) {
  const int32_t w = is1080 ? 1920 : 1280;
  const int32_t h = is1080 ? 1080 : 720;
  const int32_t paddedH = is1080 ? 1088 : 720;
  const size_t outW = size_t(w) / 4 * 3;
  const uint16_t* srcCb = source + size_t(w) * h;
  const uint16_t* srcCr = srcCb + size_t(w / 2) * (h / 2);
  uint16_t* dstCb = destination + outW * paddedH;
  uint16_t* dstCr = dstCb + outW / 2 * (paddedH / 2);
  ScalePlaneSimd<Ops, false>(source, destination, w, h, paddedH);
  ScalePlaneSimd<Ops, true>(srcCb, dstCb, w / 2, h / 2, paddedH / 2);
  ScalePlaneSimd<Ops, true>(srcCr, dstCr, w / 2, h / 2, paddedH / 2);
  _mm_sfence();
}

}  // namespace
}  // namespace sorvel
