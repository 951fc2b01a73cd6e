// Shared body of the SSE2 and SSSE3 chroma mode-cost kernels. Everything here
// is in an anonymous namespace, so each instruction-set file compiles its own
// copy with its own flags; the file supplies Isa::AbsDiff (|a - b|) and
// Isa::Abs (|a|) on int16 lanes. Only SSE2 intrinsics appear below.
//
// A strip of the ChromaHadamardBlock is four vectors, row u = left block
// v = 0..3 then right block v = 0..3; the prediction P of a strip is built in
// the same layout straight from the neighbours. |C - P| <= 2047 and a lane
// sums eight of them (two strips) before it is widened to 32 bits.
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "analysis/chroma_neighbours8b.h"

namespace sorvel {
namespace {

enum class ChromaCostMode { Dc, Horizontal, Vertical, Plane, DcTop, DcLeft, DcMid };

inline __m128i LoadCoefficients(const int16_t* strip, int u) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(strip) + u);
}

// |C - P| of a strip whose prediction is zero outside row 0.
template <class Isa>
inline __m128i StripCostRow0(const int16_t* strip, __m128i p0) {
  __m128i s = Isa::AbsDiff(LoadCoefficients(strip, 0), p0);
  s = _mm_add_epi16(s, Isa::Abs(LoadCoefficients(strip, 1)));
  s = _mm_add_epi16(s, Isa::Abs(LoadCoefficients(strip, 2)));
  return _mm_add_epi16(s, Isa::Abs(LoadCoefficients(strip, 3)));
}

template <class Isa>
inline __m128i StripCost(const int16_t* strip, __m128i p0, __m128i p1, __m128i p2, __m128i p3) {
  __m128i s = Isa::AbsDiff(LoadCoefficients(strip, 0), p0);
  s = _mm_add_epi16(s, Isa::AbsDiff(LoadCoefficients(strip, 1), p1));
  s = _mm_add_epi16(s, Isa::AbsDiff(LoadCoefficients(strip, 2), p2));
  return _mm_add_epi16(s, Isa::AbsDiff(LoadCoefficients(strip, 3), p3));
}

// Two strips' 16-bit lane sums (at most eight terms each) added into 32 bits.
inline __m128i Widen(__m128i total, __m128i a, __m128i b) {
  return _mm_add_epi32(total, _mm_madd_epi16(_mm_add_epi16(a, b), _mm_set1_epi16(1)));
}

inline int32_t HorizontalSum(__m128i v) {
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
  return _mm_cvtsi128_si32(v);
}

// 8 * ((s + 2) >> 2) in lanes 0 and 4.
inline __m128i DcOfSums(__m128i s) {
  return _mm_slli_epi16(_mm_srli_epi16(_mm_add_epi16(s, _mm_setr_epi16(2, 0, 0, 0, 2, 0, 0, 0)), 2), 3);
}

// Doubled sequency-ordered 4-point Hadamard of p[0..3] and of p[4..7]:
// lanes 0..3 and 4..7.
inline __m128i DoubledHadamardOfEight(const uint8_t* p) {
  const __m128i x = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
  const __m128i plusPlus = _mm_set1_epi16(1);
  const __m128i plusMinus = _mm_set1_epi32(0xFFFF0001);  // (1, -1) pairs
  const __m128i pairs = _mm_packs_epi32(_mm_madd_epi16(x, plusPlus), _mm_madd_epi16(x, plusMinus));
  // pairs: x0+x1, x2+x3, x4+x5, x6+x7, x0-x1, x2-x3, x4-x5, x6-x7.
  const __m128i v03 = _mm_madd_epi16(pairs, plusPlus);   // v0 left, v0 right, v3 left, v3 right
  const __m128i v12 = _mm_madd_epi16(pairs, plusMinus);  // v1 left, v1 right, v2 left, v2 right
  const __m128i v01 = _mm_unpacklo_epi32(v03, v12);      // v0 l, v1 l, v0 r, v1 r
  const __m128i v23 = _mm_unpackhi_epi32(v12, v03);      // v2 l, v3 l, v2 r, v3 r
  const __m128i h = _mm_packs_epi32(_mm_unpacklo_epi64(v01, v23), _mm_unpackhi_epi64(v01, v23));
  return _mm_slli_epi16(h, 1);
}

// Lane u of h (0..7) in lanes 0 and 4, zero elsewhere.
inline __m128i SpreadLane(__m128i h, int u) {
  const __m128i mask = _mm_set_epi32(0, 0xFFFF, 0, 0xFFFF);
  const __m128i wide = u < 4 ? _mm_unpacklo_epi16(h, h) : _mm_unpackhi_epi16(h, h);
  __m128i spread;
  switch (u & 3) {
    case 0: spread = _mm_shuffle_epi32(wide, _MM_SHUFFLE(0, 0, 0, 0)); break;
    case 1: spread = _mm_shuffle_epi32(wide, _MM_SHUFFLE(1, 1, 1, 1)); break;
    case 2: spread = _mm_shuffle_epi32(wide, _MM_SHUFFLE(2, 2, 2, 2)); break;
    default: spread = _mm_shuffle_epi32(wide, _MM_SHUFFLE(3, 3, 3, 3)); break;
  }
  return _mm_and_si128(spread, mask);
}

// Cost of one component (n: element [0] of its neighbours, strips: its
// kRows strips), as 32-bit lane sums.
template <class Isa, ChromaCostMode kMode, int kRows>
inline __m128i ComponentCost(const int16_t* strips, const uint8_t* n) {
  __m128i total = _mm_setzero_si128();
  __m128i cost[kRows];
  switch (kMode) {
    case ChromaCostMode::DcMid: {
      const __m128i p0 = _mm_setr_epi16(1024, 0, 0, 0, 1024, 0, 0, 0);
      for (int by = 0; by < kRows; ++by) cost[by] = StripCostRow0<Isa>(strips + 32 * by, p0);
      break;
    }
    case ChromaCostMode::DcTop: {
      const __m128i p0 = DcOfSums(SumsOfFour(n));
      for (int by = 0; by < kRows; ++by) cost[by] = StripCostRow0<Isa>(strips + 32 * by, p0);
      break;
    }
    case ChromaCostMode::DcLeft: {
      for (int by = 0; by < kRows; by += 2) {
        const __m128i left = SumsOfFour(n + 8 + 4 * by);
        cost[by] = StripCostRow0<Isa>(strips + 32 * by, DcOfSums(SpreadSum(left, false)));
        cost[by + 1] = StripCostRow0<Isa>(strips + 32 * (by + 1), DcOfSums(SpreadSum(left, true)));
      }
      break;
    }
    case ChromaCostMode::Dc: {
      // Block (0, 0) and right blocks below it: (sT + sL + 4) >> 3; the other
      // two kinds use one sum, doubled here so every lane takes (w + 4) >> 3.
      const __m128i lane0 = _mm_set_epi32(0, 0, 0, 0xFFFF);
      const __m128i top = SumsOfFour(n);
      const __m128i topRight = _mm_andnot_si128(lane0, top);
      const __m128i round = _mm_setr_epi16(4, 0, 0, 0, 4, 0, 0, 0);
      const __m128i multipleOf8 = _mm_set1_epi16(-8);
      for (int by = 0; by < kRows; by += 2) {
        const __m128i left = SumsOfFour(n + 8 + 4 * by);
        for (int half = 0; half < 2; ++half) {
          const __m128i l = SpreadSum(left, half == 1);
          const __m128i base = by + half == 0 ? top : l;
          const __m128i w = _mm_add_epi16(_mm_add_epi16(base, _mm_and_si128(l, lane0)), topRight);
          const __m128i p0 = _mm_and_si128(_mm_add_epi16(w, round), multipleOf8);
          cost[by + half] = StripCostRow0<Isa>(strips + 32 * (by + half), p0);
        }
      }
      break;
    }
    case ChromaCostMode::Vertical: {
      const __m128i p0 = DoubledHadamardOfEight(n);
      for (int by = 0; by < kRows; ++by) cost[by] = StripCostRow0<Isa>(strips + 32 * by, p0);
      break;
    }
    case ChromaCostMode::Horizontal: {
      for (int by = 0; by < kRows; by += 2) {
        const __m128i h = DoubledHadamardOfEight(n + 8 + 4 * by);  // block rows by, by + 1
        for (int half = 0; half < 2; ++half) {
          const int u0 = 4 * half;
          cost[by + half] = StripCost<Isa>(strips + 32 * (by + half), SpreadLane(h, u0), SpreadLane(h, u0 + 1),
                                           SpreadLane(h, u0 + 2), SpreadLane(h, u0 + 3));
        }
      }
      break;
    }
    case ChromaCostMode::Plane: {
      const auto [a, b, c] = ChromaPlaneOf<4 * kRows>(n);
      // Block DCs, lane 2 by + bx: t = a + 16 + b (4 bx - 3) + c (4 by - 3 - yCF)
      // stays within -9084..17260.
      const __m128i bxTerm = _mm_setr_epi16(-3, 1, -3, 1, -3, 1, -3, 1);
      const __m128i byTerm = kRows == 4 ? _mm_setr_epi16(-7, -7, -3, -3, 1, 1, 5, 5)
                                        : _mm_setr_epi16(-3, -3, 1, 1, -3, -3, 1, 1);
      const __m128i ramp =
          _mm_add_epi16(_mm_set1_epi16(int16_t(a + 16)),
                        _mm_add_epi16(_mm_mullo_epi16(_mm_set1_epi16(int16_t(b)), bxTerm),
                                      _mm_mullo_epi16(_mm_set1_epi16(int16_t(c)), byTerm)));
      const __m128i zero = _mm_setzero_si128();
      __m128i dc = _mm_add_epi16(_mm_srai_epi16(_mm_max_epi16(ramp, zero), 2),
                                 _mm_set1_epi16(int16_t(((3 * b) >> 3) + ((3 * c) >> 3))));
      dc = _mm_min_epi16(_mm_max_epi16(dc, zero), _mm_set1_epi16(2047));
      const int16_t b2 = int16_t((-b) >> 2), b3 = int16_t((-b) >> 3);
      const int16_t c2 = int16_t((-c) >> 2), c3 = int16_t((-c) >> 3);
      const __m128i ac0 = _mm_setr_epi16(0, b2, 0, b3, 0, b2, 0, b3);
      const __m128i p1 = _mm_setr_epi16(c2, 0, 0, 0, c2, 0, 0, 0);
      const __m128i p3 = _mm_setr_epi16(c3, 0, 0, 0, c3, 0, 0, 0);
      for (int by = 0; by < kRows; by += 2) {
        const __m128i pair = by == 0 ? _mm_unpacklo_epi16(dc, zero) : _mm_unpackhi_epi16(dc, zero);
        const __m128i p0a = _mm_or_si128(_mm_unpacklo_epi32(pair, zero), ac0);
        const __m128i p0b = _mm_or_si128(_mm_unpackhi_epi32(pair, zero), ac0);
        cost[by] = StripCost<Isa>(strips + 32 * by, p0a, p1, zero, p3);
        cost[by + 1] = StripCost<Isa>(strips + 32 * (by + 1), p0b, p1, zero, p3);
      }
      break;
    }
  }
  for (int by = 0; by < kRows; by += 2) total = Widen(total, cost[by], cost[by + 1]);
  return total;
}

template <class Isa, ChromaCostMode kMode, int kRows>
inline int32_t ScoreChromaSimd(const int16_t* hadamard, const uint8_t* cb, const uint8_t* cr) {
  return HorizontalSum(_mm_add_epi32(ComponentCost<Isa, kMode, kRows>(hadamard, cb),
                                     ComponentCost<Isa, kMode, kRows>(hadamard + 32 * kRows, cr)));
}

}  // namespace
}  // namespace sorvel
