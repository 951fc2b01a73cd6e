// Residual scan kernels with SSSE3: the levels are packed to bytes (zero
// exactly where a level is zero) and pshufb gathers them into coding order,
// sixteen scan positions per vector, before one compare and movemask; the
// 4:2:2 chroma DC order is one word shuffle.
#include <tmmintrin.h>

#include "bitstream/residual_scan.h"
#include "bitstream/residual_scan_simd.h"

namespace sorvel {
namespace {

// pshufb controls: output vector g of an 8x8 block takes its bytes from the
// four packed source vectors; 0x80 where a byte comes from another source.
struct Shuffles8x8 {
  alignas(16) uint8_t control[4][4][16];  // [output][source][byte]
};
constexpr Shuffles8x8 MakeShuffles8x8(const uint8_t* scan, bool interleaved) {
  Shuffles8x8 t{};
  for (int g = 0; g < 4; ++g) {
    for (int j = 0; j < 16; ++j) {
      const int index = scan[interleaved ? 4 * j + g : 16 * g + j];
      for (int s = 0; s < 4; ++s) t.control[g][s][j] = uint8_t(index / 16 == s ? index % 16 : 0x80);
    }
  }
  return t;
}
constexpr Shuffles8x8 SHUFFLES_8X8[2][2] = {  // [interleaved][field]
    {MakeShuffles8x8(ZIGZAG_8X8_FRAME, false), MakeShuffles8x8(ZIGZAG_8X8_FIELD, false)},
    {MakeShuffles8x8(ZIGZAG_8X8_FRAME, true), MakeShuffles8x8(ZIGZAG_8X8_FIELD, true)}};

struct Shuffle4x4 {
  alignas(16) uint8_t control[16];
};
constexpr Shuffle4x4 MakeShuffle4x4(const uint8_t* scan) {
  Shuffle4x4 t{};
  for (int k = 0; k < 16; ++k) t.control[k] = scan[k];
  return t;
}
constexpr Shuffle4x4 SHUFFLES_4X4[2] = {MakeShuffle4x4(ZIGZAG_4X4_FRAME), MakeShuffle4x4(ZIGZAG_4X4_FIELD)};

// Word shuffle into the 4:2:2 chroma DC order.
constexpr Shuffle4x4 MakeChromaDcShuffle() {
  Shuffle4x4 t{};
  for (int j = 0; j < 8; ++j) {
    t.control[2 * j] = uint8_t(2 * CHROMA_DC_SCAN_422[j]);
    t.control[2 * j + 1] = uint8_t(2 * CHROMA_DC_SCAN_422[j] + 1);
  }
  return t;
}
constexpr Shuffle4x4 CHROMA_DC_SHUFFLE = MakeChromaDcShuffle();

inline __m128i Control(const uint8_t* bytes) { return _mm_load_si128(reinterpret_cast<const __m128i*>(bytes)); }

inline uint64_t ScanOrderMask(const int16_t* levels, const Shuffles8x8& t) {
  const __m128i s0 = PackLevels(levels), s1 = PackLevels(levels + 16);
  const __m128i s2 = PackLevels(levels + 32), s3 = PackLevels(levels + 48);
  const __m128i any = _mm_or_si128(_mm_or_si128(s0, s1), _mm_or_si128(s2, s3));
  if (NonzeroBytes(any) == 0) return 0;
  uint64_t mask = 0;
  for (int g = 0; g < 4; ++g) {
    const __m128i a = _mm_or_si128(_mm_shuffle_epi8(s0, Control(t.control[g][0])),
                                   _mm_shuffle_epi8(s1, Control(t.control[g][1])));
    const __m128i b = _mm_or_si128(_mm_shuffle_epi8(s2, Control(t.control[g][2])),
                                   _mm_shuffle_epi8(s3, Control(t.control[g][3])));
    mask |= uint64_t(NonzeroBytes(_mm_or_si128(a, b))) << (16 * g);
  }
  return mask;
}

struct Masks {
  static uint64_t Luma(const int16_t* levels, bool field) { return ScanOrderMask(levels, SHUFFLES_8X8[0][field]); }
  static uint64_t LumaInterleaved(const int16_t* levels, bool field) {
    return ScanOrderMask(levels, SHUFFLES_8X8[1][field]);
  }
  static uint32_t ChromaAc(const int16_t* levels, bool field) {
    return NonzeroBytes(_mm_shuffle_epi8(PackLevels(levels), Control(SHUFFLES_4X4[field].control)));
  }
  static uint32_t ChromaDc(const int16_t* levels, int16_t* ordered) {
    const __m128i v = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(levels)),
                                       Control(CHROMA_DC_SHUFFLE.control));
    _mm_store_si128(reinterpret_cast<__m128i*>(ordered), v);
    return NonzeroBytes(_mm_packs_epi16(v, _mm_setzero_si128())) & 0xFF;
  }
};

}  // namespace

int32_t ScanLumaLevels8x8_Ssse3(FrameEncoder* fe, LevelRunList out[4]) { return ScanLumaSimd<Masks>(fe, out); }
int32_t ScanLumaLevels8x8Analysis_Ssse3(FrameEncoder* fe, LevelRunList out[4]) {
  return ScanLumaSimd<Masks>(fe, out);
}
int32_t PrepareCavlcLuma8x8_Ssse3(FrameEncoder* fe, CavlcBlockInfo out[16]) {
  return PrepareLumaSimd<Masks>(fe, out, false);
}
int32_t PrepareCavlcLuma8x8Analysis_Ssse3(FrameEncoder* fe, CavlcBlockInfo out[16]) {
  return PrepareLumaSimd<Masks>(fe, out, true);
}
int32_t PrepareCavlcChroma422_Ssse3(FrameEncoder* fe, CavlcBlockInfo ac[16], CavlcChromaDcInfo dc[2]) {
  return PrepareChroma422Simd<Masks>(fe, ac, dc, false);
}
int32_t PrepareCavlcChroma422Analysis_Ssse3(FrameEncoder* fe, CavlcBlockInfo ac[16], CavlcChromaDcInfo dc[2]) {
  return PrepareChroma422Simd<Masks>(fe, ac, dc, true);
}

}  // namespace sorvel
