// 8-bit chroma predictors with SSE2. Every kernel writes two rows per store;
// pshufb would only replace a few unpacks here, so the SSSE3 members are
// these same functions.
#include <emmintrin.h>

#include "analysis/chroma_neighbours8b.h"
#include "analysis/chroma_predict8b.h"

namespace sorvel {
namespace {

// The enumerators are named by the mode tokens of the kernel list, so a new token needs a member
// here as well.
enum class Mode { Dc, Horizontal, Vertical, Plane, DcTop, DcLeft, DcMid };

// pair counts 16-byte units, that is two rows of 8 samples, so row y lies in pair y / 2. The store
// is unaligned and dst needs no alignment.
inline void StoreRows(uint8_t* dst, int pair, __m128i rows) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst) + pair, rows);
}

// Lanes 0 and 4 hold the left and right block values: two rows of a block row.
inline __m128i BlockRow(__m128i dc) {
  // The shuffles copy lane 0 over the low four lanes and lane 4 over the high four; packing the
  // vector with itself then yields the same row twice. Lanes 100 and 50 become 100 x 4, 50 x 4,
  // 100 x 4, 50 x 4.
  const __m128i spread = _mm_shufflehi_epi16(_mm_shufflelo_epi16(dc, 0), 0);
  return _mm_packus_epi16(spread, spread);
}

// Adding 2 to the empty lanes is harmless, since 2 >> 2 is 0. The largest sum, 1020, gives 255.
inline __m128i DcOfSum(__m128i s) { return _mm_srli_epi16(_mm_add_epi16(s, _mm_set1_epi16(2)), 2); }

template <int kHeightC>
void PredictComponent(Mode mode, const uint8_t* n, uint8_t* dst) {
  constexpr int kBlockRows = kHeightC / 4;
  switch (mode) {
    case Mode::DcMid:
      for (int pair = 0; pair < kHeightC / 2; ++pair) StoreRows(dst, pair, _mm_set1_epi8(char(128)));
      break;
    case Mode::DcTop: {
      const __m128i rows = BlockRow(DcOfSum(SumsOfFour(n)));
      for (int pair = 0; pair < kHeightC / 2; ++pair) StoreRows(dst, pair, rows);
      break;
    }
    case Mode::DcLeft:
      for (int by = 0; by < kBlockRows; ++by) {
        // The eight-byte load always starts at an even block row and by & 1 picks its half. For by
        // = 3 it reads n[16..23] and takes the high sum, left rows 12 to 15; loading at block row
        // 3 itself would run past the end of the left column.
        const __m128i rows = BlockRow(DcOfSum(SpreadSum(SumsOfFour(n + 8 + 4 * (by & ~1)), by & 1)));
        StoreRows(dst, 2 * by, rows);
        StoreRows(dst, 2 * by + 1, rows);
      }
      break;
    case Mode::Dc: {
      // (sT + sL + 4) >> 3 for block (0, 0) and the right blocks below it;
      // the one-sided blocks take (2 s + 4) >> 3 = (s + 2) >> 2.
      const __m128i lane0 = _mm_set_epi32(0, 0, 0, 0xFFFF);
      const __m128i top = SumsOfFour(n);
      const __m128i topRight = _mm_andnot_si128(lane0, top);
      for (int by = 0; by < kBlockRows; ++by) {
        const __m128i l = SpreadSum(SumsOfFour(n + 8 + 4 * (by & ~1)), by & 1);
        const __m128i base = by == 0 ? top : l;
        // For by = 0, lane 0 is sT + sL of the left block and lane 4 is twice the top right sum.
        // For later rows, lane 0 is twice the left sum and lane 4 is that left sum plus the top
        // right one. One rounding and shift by 3 therefore fits every block.
        const __m128i w = _mm_add_epi16(_mm_add_epi16(base, _mm_and_si128(l, lane0)), topRight);
        const __m128i rows = BlockRow(_mm_srli_epi16(_mm_add_epi16(w, _mm_set1_epi16(4)), 3));
        StoreRows(dst, 2 * by, rows);
        StoreRows(dst, 2 * by + 1, rows);
      }
      break;
    }
    case Mode::Vertical: {
      const __m128i t = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(n));
      const __m128i rows = _mm_unpacklo_epi64(t, t);
      for (int pair = 0; pair < kHeightC / 2; ++pair) StoreRows(dst, pair, rows);
      break;
    }
    case Mode::Horizontal:
      // Each half covers eight rows of the left column and fills four stores; 4:2:2 needs two
      // halves.
      for (int half = 0; half < kHeightC / 8; ++half) {
        const __m128i l = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(n + 8 + 8 * half));
        const __m128i twice = _mm_unpacklo_epi8(l, l);
        const __m128i four0 = _mm_unpacklo_epi16(twice, twice);  // L0..L3, four each
        const __m128i four1 = _mm_unpackhi_epi16(twice, twice);  // L4..L7
        // Doubling each group of four equal bytes gives a full row: L0 eight times, then L1 eight
        // times.
        StoreRows(dst, 4 * half + 0, _mm_unpacklo_epi32(four0, four0));
        StoreRows(dst, 4 * half + 1, _mm_unpackhi_epi32(four0, four0));
        StoreRows(dst, 4 * half + 2, _mm_unpacklo_epi32(four1, four1));
        StoreRows(dst, 4 * half + 3, _mm_unpackhi_epi32(four1, four1));
      }
      break;
    case Mode::Plane: {
      constexpr int kYcf = kHeightC == 16 ? 4 : 0;
      const auto [a, b, c] = ChromaPlaneOf<kHeightC>(n);
      // a + 16 + b (x - 3) + c (y - 3 - yCF) lies within -11140..19332, and so
      // does every partial sum below: exact in 16 bits.
      const __m128i step = _mm_set1_epi16(int16_t(c));
      // Lane x starts as the unshifted value of sample (x, 0), with the rounding 16 already
      // included; later rows only add c.
      __m128i row = _mm_add_epi16(_mm_set1_epi16(int16_t(a + 16 + c * (-3 - kYcf))),
                                  _mm_mullo_epi16(_mm_set1_epi16(int16_t(b)), _mm_setr_epi16(-3, -2, -1, 0, 1, 2, 3, 4)));
      for (int pair = 0; pair < kHeightC / 2; ++pair) {
        const __m128i next = _mm_add_epi16(row, step);
        // The arithmetic shift must precede the pack: it brings the lanes down to -349..604, and
        // unsigned saturation then does the clip to 0..255.
        StoreRows(dst, pair, _mm_packus_epi16(_mm_srai_epi16(row, 5), _mm_srai_epi16(next, 5)));
        row = _mm_add_epi16(next, step);
      }
      break;
    }
  }
}

template <int kHeightC>
void PredictChroma(Mode mode, uint8_t* dst, const uint8_t* cb, const uint8_t* cr) {
  PredictComponent<kHeightC>(mode, cb, dst);
  // Cr follows the 8 * kHeightC bytes of Cb, at offset 64 or 128.
  PredictComponent<kHeightC>(mode, cr, dst + 8 * kHeightC);
}

}  // namespace

#define SORVEL_PREDICT_CHROMA8B(suffix, mode, heightC)                                      \
  void PredictChroma8b##suffix##_Sse2(uint8_t* dst, const uint8_t* cb, const uint8_t* cr) {   \
    PredictChroma<heightC>(Mode::mode, dst, cb, cr);                                          \
  }                                                                                           \
  void PredictChroma8b##suffix##_Ssse3(uint8_t* dst, const uint8_t* cb, const uint8_t* cr) {  \
    PredictChroma<heightC>(Mode::mode, dst, cb, cr);                                          \
  }

SORVEL_CHROMA_ANALYSIS_KERNELS(SORVEL_PREDICT_CHROMA8B)

#undef SORVEL_PREDICT_CHROMA8B

}  // namespace sorvel
