// pshufb controls that gather the eight rows of an Intra_8x8 diagonal mode
// from registers holding parts of the filtered line in LumaScoreEdge entry
// numbers (luma_edges.h): the mode-cost kernels gather the 6-bit edge, the
// 8-bit predictors the same entries of their own 8-bit line. Included only
// by *_ssse3.cc files; everything is in an anonymous namespace.
#pragma once

#include <cstdint>

namespace sorvel {
namespace {

// Sample (x, y) of each mode as an entry of the line (H.264 8.3.2.2.5 to
// 8.3.2.2.10): a three-tap value centred on S[j] is entry 17 + j, a two-tap
// value of S[j] and S[j + 1] entry 49 + j.
constexpr int EntryDiagDownLeft(int x, int y) { return 27 + x + y; }
constexpr int EntryDiagDownRight(int x, int y) { return 25 + x - y; }
constexpr int EntryVerticalRight(int x, int y) {
  const int z = 2 * x - y;
  if (z >= 0 && (z & 1) == 0) return 57 + x - (y >> 1);
  if (z >= -1) return 25 + x - (y >> 1);
  return 26 + 2 * x - y;
}
constexpr int EntryHorizontalDown(int x, int y) {
  const int z = 2 * y - x;
  if (z >= 0 && (z & 1) == 0) return 56 - y + (x >> 1);
  if (z >= -1) return 25 - y + (x >> 1);
  return 24 + x - 2 * y;
}
constexpr int EntryVerticalLeft(int x, int y) { return (y & 1) == 0 ? 58 + x + (y >> 1) : 27 + x + (y >> 1); }
constexpr int EntryHorizontalUp(int x, int y) {
  const int z = x + 2 * y;
  if (z > 13) return 48;
  return (z & 1) == 0 ? 55 - y - (x >> 1) : 23 - y - (x >> 1);
}

// Register layouts, as the byte of entry e in the register that row y reads.
// Vertical_Right: odd rows entries 17..32; even rows 17..24 and 57..64.
constexpr int ByteVerticalRight(int e, int) { return e >= 48 ? e - 49 : e - 17; }
// Horizontal_Down: the line 49, 18, 50, 19, .., 56, 25, 26, 27, ..; rows 3..7
// read its bytes 0..15, rows 0..2 its bytes 10..25.
constexpr int ByteHorizontalDown(int e, int y) {
  const int pos = e >= 48 ? 2 * (e - 49) : e <= 25 ? 2 * (e - 18) + 1 : 16 + e - 26;
  return y < 3 ? pos - 10 : pos;
}
// Horizontal_Up: entries 16..23 in bytes 0..7, 48..55 in bytes 8..15.
constexpr int ByteHorizontalUp(int e, int) { return e >= 48 ? e - 40 : e - 16; }

struct RowShuffles {
  alignas(16) int8_t idx[8][16];
};

// widen: word x of row y is the byte (high byte zero), else byte x; unused
// bytes are zero.
template <class EntryFn, class ByteFn>
constexpr RowShuffles MakeRowShuffles(EntryFn entry, ByteFn byteOf, bool widen) {
  RowShuffles s{};
  for (int y = 0; y < 8; ++y) {
    for (int i = 0; i < 16; ++i) s.idx[y][i] = -128;
    for (int x = 0; x < 8; ++x) s.idx[y][widen ? 2 * x : x] = static_cast<int8_t>(byteOf(entry(x, y), y));
  }
  return s;
}

}  // namespace
}  // namespace sorvel
