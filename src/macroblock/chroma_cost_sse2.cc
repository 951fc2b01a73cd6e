// Chroma mode-cost kernels, SSE2 build.
#include <emmintrin.h>

#include "macroblock/chroma_cost.h"
#include "macroblock/chroma_cost_simd.h"

namespace sorvel {
namespace {

struct Isa {
  static __m128i AbsDiff(__m128i a, __m128i b) { return _mm_sub_epi16(_mm_max_epi16(a, b), _mm_min_epi16(a, b)); }
  static __m128i Abs(__m128i a) { return _mm_max_epi16(a, _mm_sub_epi16(_mm_setzero_si128(), a)); }
};

}  // namespace

#define SORVEL_SCORE_CHROMA(name, mode, rows)                                         \
  int32_t name##_Sse2(const int16_t* hadamard, const uint8_t* cb, const uint8_t* cr) { \
    return ScoreChromaSimd<Isa, ChromaCostMode::mode, rows>(hadamard, cb, cr);        \
  }

SORVEL_SCORE_CHROMA(ScoreChromaDc420, Dc, 2)
SORVEL_SCORE_CHROMA(ScoreChromaHorizontal420, Horizontal, 2)
SORVEL_SCORE_CHROMA(ScoreChromaVertical420, Vertical, 2)
SORVEL_SCORE_CHROMA(ScoreChromaPlane420, Plane, 2)
SORVEL_SCORE_CHROMA(ScoreChromaDcTop420, DcTop, 2)
SORVEL_SCORE_CHROMA(ScoreChromaDcLeft420, DcLeft, 2)
SORVEL_SCORE_CHROMA(ScoreChromaDcMid420, DcMid, 2)
SORVEL_SCORE_CHROMA(ScoreChromaDc422, Dc, 4)
SORVEL_SCORE_CHROMA(ScoreChromaHorizontal422, Horizontal, 4)
SORVEL_SCORE_CHROMA(ScoreChromaVertical422, Vertical, 4)
SORVEL_SCORE_CHROMA(ScoreChromaPlane422, Plane, 4)
SORVEL_SCORE_CHROMA(ScoreChromaDcTop422, DcTop, 4)
SORVEL_SCORE_CHROMA(ScoreChromaDcLeft422, DcLeft, 4)
SORVEL_SCORE_CHROMA(ScoreChromaDcMid422, DcMid, 4)

#undef SORVEL_SCORE_CHROMA

}  // namespace sorvel
