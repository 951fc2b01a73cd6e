/*
 * Predicts 8x8 luma blocks at 10 bits from the reconstructed samples around them.
 * PredictLumaBlock8x8 filters the neighbours into a small array on the stack, resolves mode and
 * availability flags to a kernel index and calls through the kernel table. The kernels here take
 * their samples from that array rather than the frame, so missing neighbours are dealt with
 * beforehand, by the filter and by the choice of DC variant. The array is one continuous line: the
 * left column runs backwards from the corner at entry 15, and the row above runs forwards from it.
 */
#include "coding/predict10b.h"

#include <cassert>

namespace sorvel {

namespace {

constexpr int S = LUMA_RECON_STRIDE;

// Bits of lumaNeighbourFlags. The corner and top-right bits affect the filtering, the left bit the
// DC choice, and the top bit both.
constexpr uint32_t FLAG_TOP = 1, FLAG_LEFT = 2, FLAG_CORNER = 4, FLAG_TOP_RIGHT = 8;

// Filtered reference accessors in H.264 notation: T(x) = p'[x, -1] with
// T(-1) = p'[-1, -1]; L(y) = p'[-1, y] with L(-1) = p'[-1, -1].
inline uint32_t T(const uint16_t* ref, int x) { return ref[16 + x]; }
inline uint32_t L(const uint16_t* ref, int y) { return ref[14 - y]; }

// The weights add up to 4, so 10-bit inputs give a 10-bit result; the largest sum is 4 * 1023 + 2
// = 4094.
inline uint32_t Tap3(uint32_t a, uint32_t b, uint32_t c) { return (a + 2 * b + c + 2) >> 2; }
inline uint32_t Tap2(uint32_t a, uint32_t b) { return (a + b + 1) >> 1; }

inline void Fill8x8(uint16_t* dst, uint32_t v) {
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) dst[y * S + x] = static_cast<uint16_t>(v);
}

}  // namespace

void FilterLumaReference10b(const uint16_t* blockOrigin, uint32_t flags, uint16_t* ref) {
  const uint16_t* above = blockOrigin - S;
  uint32_t top[16], left[8];
  // Sixteen samples above and eight to the left are read whatever the flags say, so that memory
  // must be readable even at picture edges.
  for (int x = 0; x < 16; ++x) top[x] = above[x];
  // A missing top-right block is replaced by repeating the last sample above the block, before the
  // filter runs, so that top[7] is also smoothed against the replacement.
  if ((flags & FLAG_TOP) && !(flags & FLAG_TOP_RIGHT))
    for (int x = 8; x < 16; ++x) top[x] = top[7];
  for (int y = 0; y < 8; ++y) left[y] = blockOrigin[y * S - 1];
  const uint32_t corner = above[-1];
  const bool hasCorner = (flags & FLAG_CORNER) != 0;

  // Without a corner, the end sample takes over its weight: top[0] = 100 and top[1] = 108 give 410
  // >> 2 = 102, while a corner of 92 would give 402 >> 2 = 100.
  ref[16] = static_cast<uint16_t>(hasCorner ? Tap3(corner, top[0], top[1])
                                            : (3 * top[0] + top[1] + 2) >> 2);
  for (int x = 1; x < 15; ++x) ref[16 + x] = static_cast<uint16_t>(Tap3(top[x - 1], top[x], top[x + 1]));
  ref[31] = static_cast<uint16_t>((top[14] + 3 * top[15] + 2) >> 2);
  // With T(16) equal to T(15), a plain Tap3 at the far end equals the 1:3 end case of
  // DiagDownLeft, so a kernel can do without a branch there.
  ref[32] = ref[31];

  // Only the modes that need top, left and corner read it.
  ref[15] = static_cast<uint16_t>(Tap3(top[0], corner, left[0]));

  ref[14] = static_cast<uint16_t>(hasCorner ? Tap3(corner, left[0], left[1])
                                            : (3 * left[0] + left[1] + 2) >> 2);
  for (int y = 1; y < 7; ++y) ref[14 - y] = static_cast<uint16_t>(Tap3(left[y - 1], left[y], left[y + 1]));
  ref[7] = static_cast<uint16_t>((left[6] + 3 * left[7] + 2) >> 2);
  ref[6] = ref[7];
  ref[5] = ref[7];
}

int32_t ResolveLuma8x8PredIndex(int32_t mode, uint32_t flags) {
  // Other modes pass without an availability check, so the caller must have chosen one whose
  // neighbours exist.
  if (mode != LUMA_PRED_DC) return mode;
  const bool top = (flags & FLAG_TOP) != 0, left = (flags & FLAG_LEFT) != 0;
  if (top && left) return LUMA_PRED_DC;
  if (top) return LUMA_PRED_DC_TOP;
  if (left) return LUMA_PRED_DC_LEFT;
  return LUMA_PRED_DC_MID;
}

void PredictLumaBlock8x8(FrameEncoder* fe, uint16_t* blockOrigin, int32_t b, int32_t mode) {
  assert(b >= 0 && b < 4 && mode >= 0 && mode <= 8);
  alignas(16) uint16_t ref[33];
  const uint32_t flags = fe->currentMb.lumaNeighbourFlags[b];
  FilterLumaReference10b(blockOrigin, flags, ref);
  fe->kernelTable.predictLuma10b[ResolveLuma8x8PredIndex(mode, flags)](blockOrigin, ref);
}

// H.264 8.3.2.2.2 to 8.3.2.2.10.

void PredictLuma10bVertical8x8(uint16_t* dst, const uint16_t* ref) {
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) dst[y * S + x] = static_cast<uint16_t>(T(ref, x));
}

void PredictLuma10bHorizontal8x8(uint16_t* dst, const uint16_t* ref) {
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) dst[y * S + x] = static_cast<uint16_t>(L(ref, y));
}

void PredictLuma10bDc8x8(uint16_t* dst, const uint16_t* ref) {
  // Starts at half the divisor to round to nearest; sixteen samples of 500 give 8008 >> 4 = 500.
  uint32_t sum = 8;
  for (int i = 0; i < 8; ++i) sum += T(ref, i) + L(ref, i);
  Fill8x8(dst, sum >> 4);
}

void PredictLuma10bDiagDownLeft8x8(uint16_t* dst, const uint16_t* ref) {
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const int z = x + y;
      // z = 14 occurs at sample (7, 7) alone, where the third tap would lie beyond T(15).
      const uint32_t v = z == 14 ? (T(ref, 14) + 3 * T(ref, 15) + 2) >> 2
                                 : Tap3(T(ref, z), T(ref, z + 1), T(ref, z + 2));
      dst[y * S + x] = static_cast<uint16_t>(v);
    }
}

void PredictLuma10bDiagDownRight8x8(uint16_t* dst, const uint16_t* ref) {
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      // The three cases are one Tap3 centred on ref[15 + x - y], split by which side of the corner
      // it falls on.
      uint32_t v;
      if (x > y)
        v = Tap3(T(ref, x - y - 2), T(ref, x - y - 1), T(ref, x - y));
      else if (x < y)
        v = Tap3(L(ref, y - x - 2), L(ref, y - x - 1), L(ref, y - x));
      else
        v = Tap3(T(ref, 0), T(ref, -1), L(ref, 0));
      dst[y * S + x] = static_cast<uint16_t>(v);
    }
}

void PredictLuma10bVerticalRight8x8(uint16_t* dst, const uint16_t* ref) {
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      // Even z falls between two samples above and odd z on one of them; z = -1 straddles the
      // corner, and lower values run down the left column. Sample (2, 1) has z = 3 and i = 2 and
      // uses T(0..2); sample (0, 3) has z = -3 and uses L(2), L(1), L(0).
      const int z = 2 * x - y, i = x - (y >> 1);
      uint32_t v;
      if (z >= 0 && (z & 1) == 0)
        v = Tap2(T(ref, i - 1), T(ref, i));
      else if (z > 0)
        v = Tap3(T(ref, i - 2), T(ref, i - 1), T(ref, i));
      else if (z == -1)
        v = Tap3(L(ref, 0), L(ref, -1), T(ref, 0));
      else
        v = Tap3(L(ref, y - 2 * x - 1), L(ref, y - 2 * x - 2), L(ref, y - 2 * x - 3));
      dst[y * S + x] = static_cast<uint16_t>(v);
    }
}

void PredictLuma10bHorizontalDown8x8(uint16_t* dst, const uint16_t* ref) {
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      // VerticalRight mirrored about the main diagonal: x and y, and T and L, change places.
      const int z = 2 * y - x, i = y - (x >> 1);
      uint32_t v;
      if (z >= 0 && (z & 1) == 0)
        v = Tap2(L(ref, i - 1), L(ref, i));
      else if (z > 0)
        v = Tap3(L(ref, i - 2), L(ref, i - 1), L(ref, i));
      else if (z == -1)
        v = Tap3(L(ref, 0), L(ref, -1), T(ref, 0));
      else
        v = Tap3(T(ref, x - 2 * y - 1), T(ref, x - 2 * y - 2), T(ref, x - 2 * y - 3));
      dst[y * S + x] = static_cast<uint16_t>(v);
    }
}

void PredictLuma10bVerticalLeft8x8(uint16_t* dst, const uint16_t* ref) {
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      // Steps one sample right every two rows; at (7, 7), i = 10 and the tap reads up to T(12),
      // well into the top-right part.
      const int i = x + (y >> 1);
      const uint32_t v = (y & 1) == 0 ? Tap2(T(ref, i), T(ref, i + 1))
                                      : Tap3(T(ref, i), T(ref, i + 1), T(ref, i + 2));
      dst[y * S + x] = static_cast<uint16_t>(v);
    }
}

void PredictLuma10bHorizontalUp8x8(uint16_t* dst, const uint16_t* ref) {
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const int z = x + 2 * y, i = y + (x >> 1);
      uint32_t v;
      // Beyond z = 13 the direction points below the last left sample, so L(7) is repeated; z = 13
      // itself folds the missing L(8) into L(7).
      if (z > 13)
        v = L(ref, 7);
      else if (z == 13)
        v = (L(ref, 6) + 3 * L(ref, 7) + 2) >> 2;
      else if ((z & 1) == 0)
        v = Tap2(L(ref, i), L(ref, i + 1));
      else
        v = Tap3(L(ref, i), L(ref, i + 1), L(ref, i + 2));
      dst[y * S + x] = static_cast<uint16_t>(v);
    }
}

void PredictLuma10bDcTop8x8(uint16_t* dst, const uint16_t* ref) {
  uint32_t sum = 4;
  for (int i = 0; i < 8; ++i) sum += T(ref, i);
  Fill8x8(dst, sum >> 3);
}

void PredictLuma10bDcLeft8x8(uint16_t* dst, const uint16_t* ref) {
  uint32_t sum = 4;
  for (int i = 0; i < 8; ++i) sum += L(ref, i);
  Fill8x8(dst, sum >> 3);
}

// 512 is the middle of the 10-bit range, used when neither side is available.
void PredictLuma10bDcMid8x8(uint16_t* dst, const uint16_t*) { Fill8x8(dst, 512); }

}  // namespace sorvel
