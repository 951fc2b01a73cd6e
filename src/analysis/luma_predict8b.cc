/*
 * Predicts an 8x8 luma block from already filtered 8-bit reference samples, with one function per
 * mode. Each function wraps ref in a Ref view; the directional modes pass a per-sample formula to
 * Predict, while the DC modes compute one value for Fill. The formulas are built from Tap2 and
 * Tap3, whose rounded averages of 0..255 inputs stay in 0..255, so the narrowing casts lose
 * nothing.
 */
#include "analysis/luma_predict8b.h"

namespace sorvel {
namespace {

constexpr int PRED_STRIDE = 16;

// Named views of the reference: Top(x) = p'[x, -1], Left(y) = p'[-1, y],
// Corner() = p'[-1, -1]; Top(-1) and Left(-1) are the corner too.
struct Ref {
  // Borrowed from the caller; the view must not outlive the array.
  const uint16_t* r;
  int32_t Top(int x) const { return r[16 + x]; }
  // The left column is stored bottom up, hence the minus sign. Index -1 gives r[15] here and in
  // Top, so formulas can step onto the corner without a special case.
  int32_t Left(int y) const { return r[14 - y]; }
  int32_t Corner() const { return r[15]; }
};

int32_t Tap3(int32_t a, int32_t b, int32_t c) { return (a + 2 * b + c + 2) >> 2; }
int32_t Tap2(int32_t a, int32_t b) { return (a + b + 1) >> 1; }

void Fill(uint8_t* dst, int32_t value) {
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) dst[y * PRED_STRIDE + x] = static_cast<uint8_t>(value);
}

template <typename SampleFn>
void Predict(uint8_t* dst, SampleFn sample) {
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) dst[y * PRED_STRIDE + x] = static_cast<uint8_t>(sample(x, y));
}

}  // namespace

void PredictLuma8bVertical8x8(uint8_t* dst, const uint16_t* ref, const void*) {
  const Ref p{ref};
  Predict(dst, [&](int x, int) { return p.Top(x); });
}

void PredictLuma8bHorizontal8x8(uint8_t* dst, const uint16_t* ref, const void*) {
  const Ref p{ref};
  Predict(dst, [&](int, int y) { return p.Left(y); });
}

void PredictLuma8bDc8x8(uint8_t* dst, const uint16_t* ref, const void*) {
  const Ref p{ref};
  int32_t sum = 0;
  for (int i = 0; i < 8; ++i) sum += p.Top(i) + p.Left(i);
  // Sixteen samples, so 8 is half the divisor and rounds to nearest: a sum of 1000 gives 1008 >> 4
  // = 63.
  Fill(dst, (sum + 8) >> 4);
}

void PredictLuma8bDcTop8x8(uint8_t* dst, const uint16_t* ref, const void*) {
  const Ref p{ref};
  int32_t sum = 0;
  for (int i = 0; i < 8; ++i) sum += p.Top(i);
  Fill(dst, (sum + 4) >> 3);
}

void PredictLuma8bDcLeft8x8(uint8_t* dst, const uint16_t* ref, const void*) {
  const Ref p{ref};
  int32_t sum = 0;
  for (int i = 0; i < 8; ++i) sum += p.Left(i);
  Fill(dst, (sum + 4) >> 3);
}

void PredictLuma8bDcMid8x8(uint8_t* dst, const uint16_t*, const void*) { Fill(dst, 128); }

void PredictLuma8bDiagDownLeft8x8(uint8_t* dst, const uint16_t* ref, const void*) {
  const Ref p{ref};
  Predict(dst, [&](int x, int y) {
    // The general formula would need Top(16) here. Repeating Top(15) keeps the result independent
    // of the copy in ref[32].
    if (x == 7 && y == 7) return (p.Top(14) + 3 * p.Top(15) + 2) >> 2;
    return Tap3(p.Top(x + y), p.Top(x + y + 1), p.Top(x + y + 2));
  });
}

void PredictLuma8bDiagDownRight8x8(uint8_t* dst, const uint16_t* ref, const void*) {
  const Ref p{ref};
  Predict(dst, [&](int x, int y) {
    // Samples on one diagonal share a value: (3, 1) and (4, 2) both use Top(0), Top(1), Top(2). At
    // x - y = 1 the first index is -1, the corner.
    if (x > y) return Tap3(p.Top(x - y - 2), p.Top(x - y - 1), p.Top(x - y));
    if (x < y) return Tap3(p.Left(y - x - 2), p.Left(y - x - 1), p.Left(y - x));
    return Tap3(p.Top(0), p.Corner(), p.Left(0));
  });
}

void PredictLuma8bVerticalRight8x8(uint8_t* dst, const uint16_t* ref, const void*) {
  const Ref p{ref};
  Predict(dst, [&](int x, int y) {
    // z picks the case: even and non-negative takes two taps along the top, odd and positive
    // three, -1 is centred on the corner, and lower values follow the left column. For (0, 2), z =
    // -2 reads Left(1), Left(0) and Left(-1), the corner.
    const int z = 2 * x - y;
    const int k = x - (y >> 1);
    if (z >= 0 && (z & 1) == 0) return Tap2(p.Top(k - 1), p.Top(k));
    if (z > 0) return Tap3(p.Top(k - 2), p.Top(k - 1), p.Top(k));
    if (z == -1) return Tap3(p.Left(0), p.Corner(), p.Top(0));
    return Tap3(p.Left(y - 2 * x - 1), p.Left(y - 2 * x - 2), p.Left(y - 2 * x - 3));
  });
}

void PredictLuma8bHorizontalDown8x8(uint8_t* dst, const uint16_t* ref, const void*) {
  const Ref p{ref};
  Predict(dst, [&](int x, int y) {
    // The vertical-right rule with x and y, and top and left, exchanged.
    const int z = 2 * y - x;
    const int k = y - (x >> 1);
    if (z >= 0 && (z & 1) == 0) return Tap2(p.Left(k - 1), p.Left(k));
    if (z > 0) return Tap3(p.Left(k - 2), p.Left(k - 1), p.Left(k));
    if (z == -1) return Tap3(p.Left(0), p.Corner(), p.Top(0));
    return Tap3(p.Top(x - 2 * y - 1), p.Top(x - 2 * y - 2), p.Top(x - 2 * y - 3));
  });
}

void PredictLuma8bVerticalLeft8x8(uint8_t* dst, const uint16_t* ref, const void*) {
  const Ref p{ref};
  Predict(dst, [&](int x, int y) {
    // k is at most 7 + 3 = 10, so the furthest read is Top(12) and no end case is needed.
    const int k = x + (y >> 1);
    if ((y & 1) == 0) return Tap2(p.Top(k), p.Top(k + 1));
    return Tap3(p.Top(k), p.Top(k + 1), p.Top(k + 2));
  });
}

void PredictLuma8bHorizontalUp8x8(uint8_t* dst, const uint16_t* ref, const void*) {
  const Ref p{ref};
  Predict(dst, [&](int x, int y) {
    const int z = x + 2 * y;
    const int k = y + (x >> 1);
    // From z = 13 on the formulas would pass the end of the column; at (7, 7) they would reach
    // Left(12), which is ref[2], an entry the edge preparation does not write. These two cases
    // repeat Left(7) instead.
    if (z > 13) return p.Left(7);
    if (z == 13) return (p.Left(6) + 3 * p.Left(7) + 2) >> 2;
    if ((z & 1) == 0) return Tap2(p.Left(k), p.Left(k + 1));
    return Tap3(p.Left(k), p.Left(k + 1), p.Left(k + 2));
  });
}

}  // namespace sorvel
