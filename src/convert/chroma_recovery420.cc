/*
 * Tests whether 4:2:2 chroma was interpolated linearly from 4:2:0 and rebuilds the smaller planes
 * while doing so. Each column is walked downwards: the last recovered sample and the next input
 * rows predict an in-between row, and if that matches, the next sample is solved from the same
 * rows. One mismatch rejects the whole picture, leaving scratch partly written. Cb is tried before
 * Cr, and both must pass.
 */
#include "convert/chroma_recovery420.h"

#include <cassert>
#include <cstddef>

namespace sorvel {
namespace {

constexpr int32_t FIELD_FRAME_ROWS = 1080;
constexpr int32_t FRAME_ROWS = 720;
constexpr int32_t FIELD_STRIP = 16;
constexpr int32_t FRAME_STRIP = 32;
constexpr int32_t TOLERANCE = 2;

// Reciprocals scaled by 4096 and truncated, as in 4096 / 7 = 585.14.
constexpr int32_t ONE_SEVENTH = 585;
constexpr int32_t ONE_FIFTH = 819;
constexpr int32_t ONE_SIXTH = 682;

inline int32_t Centred(uint16_t s) { return int32_t(s) - 512; }

// Not a correctly rounded division: Q(2055, 585) = 293, Q(9, 682) = 1.
inline int32_t Quotient(int32_t x, int32_t m) {
  // The first shift keeps two fraction bits, which the + 2 then rounds. Quotient(560, 585): 327600
  // >> 10 = 319, and (319 + 2) >> 2 = 80.
  const int32_t magnitude = (((m * (x < 0 ? -x : x)) >> 10) + 2) >> 2;
  const int32_t q = x < 0 ? -magnitude : magnitude;
  // The clamp keeps q + 512 within 0..1023 when it is stored as a sample.
  return q < -512 ? -512 : (q > 511 ? 511 : q);
}

inline bool OutsideTolerance(int32_t actual, int32_t predicted) {
  const int32_t r = actual - predicted;
  return r > TOLERANCE || r < -TOLERANCE;
}

// c and e carry the last recovered top and bottom samples of each column down the strip. The width
// must be a multiple of the strip, as 960 and 720 are.
int32_t RecoverFieldsPlane(const uint16_t* in, uint16_t* out, int32_t cw) {
  const size_t stride = size_t(cw);
  for (int32_t x0 = 0; x0 < cw; x0 += FIELD_STRIP) {
    int32_t c[FIELD_STRIP], e[FIELD_STRIP];
    for (int32_t n = 0; n < FIELD_STRIP; ++n) {
      const int32_t x = x0 + n;
      c[n] = Centred(in[x]);
      e[n] = Centred(in[stride + x]);
      // The first row of each field is taken over unchanged, as the starting point of the
      // recursion.
      out[x] = in[x];
      out[stride + x] = in[stride + x];
    }
    for (int32_t i = 0; i < FIELD_FRAME_ROWS / 4 - 1; ++i) {
      // T(2i+1), B(2i+1), T(2i+2), B(2i+2) are input rows 4i+2 .. 4i+5.
      const uint16_t* row = in + size_t(4 * i + 2) * stride;
      uint16_t* o = out + size_t(2 * i + 2) * stride;
      for (int32_t n = 0; n < FIELD_STRIP; ++n) {
        const int32_t x = x0 + n;
        const int32_t t1 = Centred(row[x]), b1 = Centred(row[stride + x]);
        const int32_t t2 = Centred(row[2 * stride + x]), b2 = Centred(row[3 * stride + x]);
        // Both tests need the old c and e, so they come before the updates. With c = 0, t1 = 30
        // and t2 = 70, the prediction is 210 / 7 = 30 and the new c is 560 / 7 = 80; interpolating
        // 5:3 and 1:7 between 0 and 80 gives 30 and 70 back.
        if (OutsideTolerance(t1, Quotient(3 * t2 + 4 * c[n], ONE_SEVENTH))) return 0;
        if (OutsideTolerance(b1, Quotient(4 * e[n] + b2, ONE_FIFTH))) return 0;
        c[n] = Quotient(8 * t2 - c[n], ONE_SEVENTH);
        e[n] = Quotient(8 * b2 - 3 * e[n], ONE_FIFTH);
        o[x] = uint16_t(c[n] + 512);
        o[stride + x] = uint16_t(e[n] + 512);
      }
    }
    const uint16_t* last = in + size_t(FIELD_FRAME_ROWS - 2) * stride;  // T(539), B(539)
    for (int32_t n = 0; n < FIELD_STRIP; ++n) {
      const int32_t x = x0 + n;
      const int32_t t = Centred(last[x]), b = Centred(last[stride + x]);
      // No row follows, so the last one stands in for its successor. With c = 0, t = 4 is
      // predicted as 2 and passes; t = 5 is also predicted as 2 and fails.
      if (OutsideTolerance(t, Quotient(3 * t + 4 * c[n], ONE_SEVENTH))) return 0;
      if (OutsideTolerance(b, Quotient(4 * e[n] + b, ONE_FIFTH))) return 0;
    }
  }
  return 1;
}

int32_t RecoverFramePlane(const uint16_t* in, uint16_t* out, int32_t cw) {
  const size_t stride = size_t(cw);
  for (int32_t x0 = 0; x0 < cw; x0 += FRAME_STRIP) {
    int32_t c[FRAME_STRIP];
    for (int32_t n = 0; n < FRAME_STRIP; ++n) {
      c[n] = Centred(in[x0 + n]);
      out[x0 + n] = in[x0 + n];
    }
    for (int32_t k = 1; k < FRAME_ROWS / 2; ++k) {
      const uint16_t* odd = in + size_t(2 * k - 1) * stride;  // R(2k-1), then R(2k)
      uint16_t* o = out + size_t(k) * stride;
      for (int32_t n = 0; n < FRAME_STRIP; ++n) {
        const int32_t x = x0 + n;
        const int32_t r1 = Centred(odd[x]), r2 = Centred(odd[stride + x]);
        // Same scheme with one sequence of rows: c = 0, r1 = 20 and r2 = 60 predict 120 / 6 = 20
        // and give a new c of 480 / 6 = 80.
        if (OutsideTolerance(r1, Quotient(4 * c[n] + 2 * r2, ONE_SIXTH))) return 0;
        c[n] = Quotient(8 * r2 - 2 * c[n], ONE_SIXTH);
        o[x] = uint16_t(c[n] + 512);
      }
    }
    const uint16_t* last = in + size_t(FRAME_ROWS - 1) * stride;
    for (int32_t n = 0; n < FRAME_STRIP; ++n) {
      const int32_t r = Centred(last[x0 + n]);
      if (OutsideTolerance(r, Quotient(4 * c[n] + 2 * r, ONE_SIXTH))) return 0;
    }
  }
  return 1;
}

}  // namespace

int32_t TryRecover420ChromaFields(const uint16_t* chroma, uint16_t* scratch, int32_t width) {
  assert(width == 1920 || width == 1440);
  const int32_t cw = width / 2;
  const size_t plane = size_t(cw) * FIELD_FRAME_ROWS;
  // The recovered Cr plane goes straight behind the half-height Cb plane, hence plane / 2.
  if (!RecoverFieldsPlane(chroma, scratch, cw)) return 0;
  return RecoverFieldsPlane(chroma + plane, scratch + plane / 2, cw);
}

int32_t TryRecover420ChromaFrame(const uint16_t* chroma, uint16_t* scratch, int32_t width) {
  assert(width == 1280 || width == 960);
  const int32_t cw = width / 2;
  const size_t plane = size_t(cw) * FRAME_ROWS;
  if (!RecoverFramePlane(chroma, scratch, cw)) return 0;
  return RecoverFramePlane(chroma + plane, scratch + plane / 2, cw);
}

}  // namespace sorvel
