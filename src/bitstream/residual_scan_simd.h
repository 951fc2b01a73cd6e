// Shared body of the SSE2 and SSSE3 residual scan kernels. Everything here is
// in an anonymous namespace, so each instruction-set file compiles its own
// copy with its own flags. The file supplies a Masks class that turns a block
// into a nonzero mask in coding order:
//   Masks::Luma(levels, field)            64 bits, bit k = scan position k
//   Masks::LumaInterleaved(levels, field) 64 bits, bit 16 i + j = scan
//                                         position 4 j + i (record i, entry j)
//   Masks::ChromaAc(levels, field)        16 bits, bit k = 4x4 scan position k
//   Masks::ChromaDc(levels, ordered)      8 bits in 4:2:2 DC scan order; the
//                                         eight levels in that order go to ordered
// The records are then written by walking the set bits, so the words written
// are exactly those of the portable kernels. Only SSE2 intrinsics appear below.
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "bitstream/residual_scan.h"

namespace sorvel {
namespace {

inline bool UsesFieldScan(const FrameEncoder* fe) { return fe->mbaff && fe->currentMb.fieldMb; }

inline int CountTrailingZeros(uint64_t v) { return __builtin_ctzll(v); }

// 16 int16 levels as 16 bytes that are zero exactly where the level is
// (signed saturation keeps every nonzero level nonzero).
inline __m128i PackLevels(const int16_t* levels) {
  const __m128i* p = reinterpret_cast<const __m128i*>(levels);
  return _mm_packs_epi16(_mm_loadu_si128(p), _mm_loadu_si128(p + 1));
}

// Bit b set where byte b of v is nonzero.
inline uint32_t NonzeroBytes(__m128i v) {
  return ~uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128()))) & 0xFFFF;
}

// Nonzero levels of 64 in storage order, bit i for index i.
inline uint64_t NonzeroStorageMask64(const int16_t* levels) {
  uint64_t mask = 0;
  for (int q = 0; q < 4; ++q) mask |= uint64_t(NonzeroBytes(PackLevels(levels + 16 * q))) << (16 * q);
  return mask;
}

// One CAVLC record from the nonzero mask of its entries (bit j = entry j)
// and fetch(j), the level of entry j. Returns total_coeff.
template <int kTotalZeros, int kRuns, class Fetch>
inline int32_t FillCavlcRecord(uint16_t* record, uint32_t mask, Fetch fetch, bool capTrailingOnes) {
  int32_t count = 0, next = 0, trailingOnes = 0;
  while (mask) {
    const int j = CountTrailingZeros(mask);
    const int16_t v = fetch(j);
    record[count] = uint16_t(v);
    record[kRuns + count] = uint16_t(j - next);
    next = j + 1;
    trailingOnes = uint16_t(v + 1) <= 2 ? trailingOnes + 1 : 0;  // v is +-1 (never 0 here)
    ++count;
    mask &= mask - 1;
  }
  if (capTrailingOnes && trailingOnes > 3) trailingOnes = 3;
  record[kTotalZeros] = uint16_t(next - count);  // zeros before the last level
  record[kTotalZeros + 1] = uint16_t(trailingOnes);
  record[kTotalZeros + 2] = uint16_t(count);
  record[kTotalZeros + 3] = uint16_t(count ? count - 1 : 0);
  return count;
}

template <class Masks>
inline int32_t ScanLumaSimd(FrameEncoder* fe, LevelRunList out[4]) {
  const bool field = UsesFieldScan(fe);
  const uint8_t* scan = field ? ZIGZAG_8X8_FIELD : ZIGZAG_8X8_FRAME;
  int32_t mask = 0;
  for (int b = 0; b < 4; ++b) {
    const int16_t* levels = fe->lumaLevels[b];
    int16_t* list = out[b];
    uint64_t nonzero = Masks::Luma(levels, field);
    if (nonzero) mask |= 1 << b;
    int32_t count = 0, next = 0;
    while (nonzero) {
      const int k = CountTrailingZeros(nonzero);
      list[count] = levels[scan[k]];
      list[LEVEL_RUN_RUNS + count] = int16_t(k - next);
      next = k + 1;
      ++count;
      nonzero &= nonzero - 1;
    }
    if (count < 64) list[LEVEL_RUN_COUNT] = int16_t(~count);
  }
  return mask;
}

template <class Masks>
inline int32_t PrepareLumaSimd(FrameEncoder* fe, CavlcBlockInfo out[16], bool analysis) {
  const bool field = UsesFieldScan(fe);
  const uint8_t* scan = field ? ZIGZAG_8X8_FIELD : ZIGZAG_8X8_FRAME;
  int32_t mask = 0;
  for (int b = 0; b < 4; ++b) {
    const int16_t* levels = fe->lumaLevels[b];
    const uint64_t nonzero = Masks::LumaInterleaved(levels, field);
    if (!nonzero) continue;
    for (int i = 0; i < 4; ++i) {
      FillCavlcRecord<CAVLC_BLOCK_TOTAL_ZEROS, CAVLC_BLOCK_RUNS>(
          out[4 * b + i], uint32_t(nonzero >> (16 * i)) & 0xFFFF,
          [levels, scan, i](int j) { return levels[scan[4 * j + i]]; }, analysis);
    }
    mask |= 1 << b;
  }
  return mask;
}

template <class Masks>
inline int32_t PrepareChroma422Simd(FrameEncoder* fe, CavlcBlockInfo ac[16], CavlcChromaDcInfo dc[2],
                                    bool analysis) {
  int32_t result = 0;
  for (int c = 0; c < 2; ++c) {
    alignas(16) int16_t ordered[8];
    const uint32_t nonzero = Masks::ChromaDc(fe->chromaDcLevels + 8 * c, ordered);
    FillCavlcRecord<CAVLC_DC_TOTAL_ZEROS, CAVLC_DC_RUNS>(
        dc[c], nonzero, [&ordered](int j) { return ordered[j]; }, analysis);
    if (nonzero) result = 1;
  }
  const bool field = UsesFieldScan(fe);
  const uint8_t* scan = field ? ZIGZAG_4X4_FIELD : ZIGZAG_4X4_FRAME;
  for (int k = 0; k < 16; ++k) {
    const int16_t* levels = fe->chromaAcLevels[k];
    // Scan position 0 is the DC, coded in the DC block: entries are 1..15.
    const uint32_t nonzero = Masks::ChromaAc(levels, field) >> 1;
    if (!nonzero) {
      ac[k][CAVLC_BLOCK_TOTAL_COEFF] = 0;
      ac[k][CAVLC_BLOCK_TRAILING_ONES] = 0;
      continue;
    }
    FillCavlcRecord<CAVLC_BLOCK_TOTAL_ZEROS, CAVLC_BLOCK_RUNS>(
        ac[k], nonzero, [levels, scan](int j) { return levels[scan[1 + j]]; }, analysis);
    result = 2;
  }
  return result;
}

}  // namespace
}  // namespace sorvel
