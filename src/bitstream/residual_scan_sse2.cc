// Residual scan kernels with SSE2: the nonzero test of a block is a packed
// compare; the coding-order mask comes from mapping each nonzero storage
// index to its scan position (8x8) or from two byte look-ups (4x4); the
// 4:2:2 chroma DC order is gathered with scalar moves.
#include <emmintrin.h>

#include "bitstream/residual_scan.h"
#include "bitstream/residual_scan_simd.h"

namespace sorvel {
namespace {

// Storage index -> bit of the coding-order mask, per 8x8 scan.
struct ScanBits8x8 {
  uint8_t bit[64];
};
constexpr ScanBits8x8 MakeScanBits8x8(const uint8_t* scan, bool interleaved) {
  ScanBits8x8 t{};
  for (int k = 0; k < 64; ++k) t.bit[scan[k]] = uint8_t(interleaved ? 16 * (k % 4) + k / 4 : k);
  return t;
}
constexpr ScanBits8x8 SCAN_BITS_8X8[2][2] = {  // [interleaved][field]
    {MakeScanBits8x8(ZIGZAG_8X8_FRAME, false), MakeScanBits8x8(ZIGZAG_8X8_FIELD, false)},
    {MakeScanBits8x8(ZIGZAG_8X8_FRAME, true), MakeScanBits8x8(ZIGZAG_8X8_FIELD, true)}};

// Storage-order mask of a 4x4 block -> scan-order mask, by its low and high byte.
struct ScanBits4x4 {
  uint16_t low[256];
  uint16_t high[256];
};
constexpr ScanBits4x4 MakeScanBits4x4(const uint8_t* scan) {
  uint8_t position[16] = {};
  for (int k = 0; k < 16; ++k) position[scan[k]] = uint8_t(k);
  ScanBits4x4 t{};
  for (int byte = 0; byte < 256; ++byte) {
    for (int i = 0; i < 8; ++i) {
      if (byte & (1 << i)) {
        t.low[byte] = uint16_t(t.low[byte] | (1 << position[i]));
        t.high[byte] = uint16_t(t.high[byte] | (1 << position[8 + i]));
      }
    }
  }
  return t;
}
constexpr ScanBits4x4 SCAN_BITS_4X4[2] = {MakeScanBits4x4(ZIGZAG_4X4_FRAME), MakeScanBits4x4(ZIGZAG_4X4_FIELD)};

inline uint64_t ScanOrderMask(const int16_t* levels, const uint8_t* bit) {
  uint64_t storage = NonzeroStorageMask64(levels);
  uint64_t ordered = 0;
  while (storage) {
    ordered |= uint64_t(1) << bit[CountTrailingZeros(storage)];
    storage &= storage - 1;
  }
  return ordered;
}

struct Masks {
  static uint64_t Luma(const int16_t* levels, bool field) {
    return ScanOrderMask(levels, SCAN_BITS_8X8[0][field].bit);
  }
  static uint64_t LumaInterleaved(const int16_t* levels, bool field) {
    return ScanOrderMask(levels, SCAN_BITS_8X8[1][field].bit);
  }
  static uint32_t ChromaAc(const int16_t* levels, bool field) {
    const uint32_t storage = NonzeroBytes(PackLevels(levels));
    const ScanBits4x4& t = SCAN_BITS_4X4[field];
    return uint32_t(t.low[storage & 0xFF] | t.high[storage >> 8]);
  }
  static uint32_t ChromaDc(const int16_t* levels, int16_t* ordered) {
    for (int j = 0; j < 8; ++j) ordered[j] = levels[CHROMA_DC_SCAN_422[j]];
    const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(ordered));
    return NonzeroBytes(_mm_packs_epi16(v, _mm_setzero_si128())) & 0xFF;
  }
};

}  // namespace

int32_t ScanLumaLevels8x8_Sse2(FrameEncoder* fe, LevelRunList out[4]) { return ScanLumaSimd<Masks>(fe, out); }
int32_t ScanLumaLevels8x8Analysis_Sse2(FrameEncoder* fe, LevelRunList out[4]) {
  return ScanLumaSimd<Masks>(fe, out);
}
int32_t PrepareCavlcLuma8x8_Sse2(FrameEncoder* fe, CavlcBlockInfo out[16]) {
  return PrepareLumaSimd<Masks>(fe, out, false);
}
int32_t PrepareCavlcLuma8x8Analysis_Sse2(FrameEncoder* fe, CavlcBlockInfo out[16]) {
  return PrepareLumaSimd<Masks>(fe, out, true);
}
int32_t PrepareCavlcChroma422_Sse2(FrameEncoder* fe, CavlcBlockInfo ac[16], CavlcChromaDcInfo dc[2]) {
  return PrepareChroma422Simd<Masks>(fe, ac, dc, false);
}
int32_t PrepareCavlcChroma422Analysis_Sse2(FrameEncoder* fe, CavlcBlockInfo ac[16], CavlcChromaDcInfo dc[2]) {
  return PrepareChroma422Simd<Masks>(fe, ac, dc, true);
}

}  // namespace sorvel
