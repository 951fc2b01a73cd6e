// SSE2 build of the Intra_8x8 reference filtering of the analysis pass. The
// left column and the sixteen top samples are filtered at once in bytes with
// the exact identity (a + 2b + c + 2) >> 2 = avg(avg(a, c) - ((a ^ c) & 1), b);
// the 6-bit filter runs on the samples >> 2, and the two score lines are
// byte averages of the shifted 6-bit line. SSSE3 would only replace a few
// shift pairs by palignr, so the _Ssse3 member is this code too.
#include <emmintrin.h>

#include "analysis/luma_edges.h"

namespace sorvel {
namespace {

__m128i Tap3(__m128i a, __m128i b, __m128i c) {
  const __m128i ac = _mm_sub_epi8(_mm_avg_epu8(a, c), _mm_and_si128(_mm_xor_si128(a, c), _mm_set1_epi8(1)));
  return _mm_avg_epu8(ac, b);
}

// Bytes v >> 2 (8-bit samples to 6 bits).
__m128i Shift6(__m128i v) { return _mm_and_si128(_mm_srli_epi16(v, 2), _mm_set1_epi8(0x3F)); }
uint64_t Shift6(uint64_t v) { return (v >> 2) & 0x3F3F3F3F3F3F3F3Full; }

__m128i FromU64(uint64_t v) { return _mm_cvtsi64_si128(static_cast<long long>(v)); }

// Bytes N .. N + 15 of hi:lo.
template <int N>
__m128i AlignRight(__m128i hi, __m128i lo) {
  return _mm_or_si128(_mm_srli_si128(lo, N), _mm_slli_si128(hi, 16 - N));
}

void StoreBytes(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
void StoreWords(uint16_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

}  // namespace

void PrepareLumaEdges8x8_Sse2(FrameEncoder* fe, int32_t block, uint8_t* edge, uint16_t* ref) {
  const uint8_t* origin = AnalysisLumaOrigin(fe);
  const int x0 = 8 * (block & 1);
  const int y0 = 8 * (block / 2);
  const uint8_t flags = fe->currentMb.lumaNeighbourFlags[block];
  const bool cornerAvailable = (flags & 4) != 0;
  const uint8_t* above = origin + (y0 - 1) * ANALYSIS_LUMA_STRIDE + x0;
  const uint8_t* leftColumn = origin + y0 * ANALYSIS_LUMA_STRIDE + x0 - 1;

  // Left column in line order L[7] .. L[0], with its neighbours in the line:
  // L[7] repeated below, the corner (or L[0] itself) above.
  auto at = [&](int y) { return static_cast<uint64_t>(leftColumn[y * ANALYSIS_LUMA_STRIDE]); };
  const uint64_t left = at(7) | at(6) << 8 | at(5) << 16 | at(4) << 24 | at(3) << 32 | at(2) << 40 | at(1) << 48 |
                        at(0) << 56;
  const uint32_t corner = above[-1], l0 = leftColumn[0], t0 = above[0];
  const uint64_t leftPrev = (left << 8) | (left & 0xFF);
  const uint64_t leftNext = (left >> 8) | (static_cast<uint64_t>(cornerAvailable ? corner : l0) << 56);

  // Top row T[0..15]; missing top-right samples become T[7].
  __m128i top = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above));
  if ((flags & 9) == 1) top = _mm_unpacklo_epi64(top, _mm_set1_epi8(static_cast<char>(above[7])));
  const __m128i byte15 = _mm_slli_si128(_mm_cvtsi32_si128(0xFF), 15);
  const __m128i topPrev = _mm_or_si128(_mm_slli_si128(top, 1), _mm_cvtsi32_si128(cornerAvailable ? corner : t0));
  const __m128i topNext = _mm_or_si128(_mm_srli_si128(top, 1), _mm_and_si128(top, byte15));

  // 8-bit reference samples.
  const __m128i zero = _mm_setzero_si128();
  const __m128i left8 = Tap3(FromU64(leftPrev), FromU64(left), FromU64(leftNext));  // L'[7] .. L'[0]
  const __m128i top8 = Tap3(topPrev, top, topNext);
  const uint16_t l7f = static_cast<uint16_t>(_mm_cvtsi128_si32(left8) & 0xFF);
  ref[5] = ref[6] = l7f;
  StoreWords(ref + 7, _mm_unpacklo_epi8(left8, zero));
  ref[15] = static_cast<uint16_t>((t0 + 2 * corner + l0 + 2) >> 2);
  StoreWords(ref + 16, _mm_unpacklo_epi8(top8, zero));
  StoreWords(ref + 24, _mm_unpackhi_epi8(top8, zero));
  ref[32] = static_cast<uint16_t>(_mm_extract_epi16(top8, 7) >> 8);

  // 6-bit line S[0..24] = L'[7] .. L'[0], C', T'[0..15].
  const __m128i left6 = Tap3(FromU64(Shift6(leftPrev)), FromU64(Shift6(left)), FromU64(Shift6(leftNext)));
  const __m128i top6 = Tap3(Shift6(topPrev), Shift6(top), Shift6(topNext));
  const uint32_t corner6 = ((t0 >> 2) + 2 * (corner >> 2) + (l0 >> 2) + 2) >> 2;
  StoreBytes(edge, _mm_unpacklo_epi64(left6, top6));  // S[0..7], S[9..16]

  // f[k] = S[k - 2] with the ends repeated: f0 = f[0..15], f1 = f[16..27].
  const __m128i word0 = _mm_cvtsi32_si128(0xFFFF);
  __m128i f0 = _mm_or_si128(_mm_slli_si128(left6, 2), _mm_and_si128(_mm_unpacklo_epi8(left6, left6), word0));
  f0 = _mm_or_si128(f0, _mm_slli_si128(_mm_cvtsi32_si128(static_cast<int>(corner6)), 10));
  f0 = _mm_or_si128(f0, _mm_slli_si128(top6, 11));
  const __m128i byte11 = _mm_slli_si128(_mm_cvtsi32_si128(0xFF), 11);
  const __m128i f1 = _mm_or_si128(_mm_srli_si128(top6, 5), _mm_and_si128(_mm_srli_si128(top6, 4), byte11));

  // Entry 16 + m = three-tap of f[m], f[m + 1], f[m + 2]; entry 48 + m =
  // two-tap of f[m + 1], f[m + 2]; m = 0..25.
  const __m128i b0 = AlignRight<1>(f1, f0), c0 = AlignRight<2>(f1, f0);
  const __m128i b1 = _mm_srli_si128(f1, 1), c1 = _mm_srli_si128(f1, 2);
  const __m128i three0 = Tap3(f0, b0, c0), three1 = Tap3(f1, b1, c1);
  const __m128i two0 = _mm_avg_epu8(b0, c0), two1 = _mm_avg_epu8(b1, c1);
  // m = 10..25 stored over m = 10..15 again: entries 42..47 and 74..79 stay untouched.
  StoreBytes(edge + 16, three0);
  StoreBytes(edge + 26, AlignRight<10>(three1, three0));
  StoreBytes(edge + 48, two0);
  StoreBytes(edge + 58, AlignRight<10>(two1, two0));
}

void PrepareLumaEdges8x8_Ssse3(FrameEncoder* fe, int32_t block, uint8_t* edge, uint16_t* ref) {
  PrepareLumaEdges8x8_Sse2(fe, block, edge, ref);
}

}  // namespace sorvel
