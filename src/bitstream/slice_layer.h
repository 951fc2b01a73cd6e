// Slice headers and IDR slice NAL units: opens and closes each of the ten
// slices of a picture and packages its RBSP into the access unit.
#pragma once

#include <cstdint>

#include "encoder/frame_encoder.h"

namespace sorvel {

constexpr int32_t SLICES_PER_PICTURE = 10;
// Start code and NAL header (nal_ref_idc 3, nal_unit_type 5) before each RBSP.
constexpr int32_t SLICE_NAL_PREFIX_BYTES = 5;

// Resets the bit writer, sets mbAddr = firstMbAddr, clears bitFractionCarry
// and writes the slice header at sliceQp. CABAC modes also align the header
// with one bits and start the CABAC engine behind it (contexts for sliceQp,
// lastMbQpDelta = 0).
void StartSlice(FrameEncoder* fe, int32_t firstMbAddr);

// Ends the slice data, packages the slice at accessUnit + outPos and, after
// slice 9, appends the cabac_zero_words (CABAC) and the first run of zero
// bytes. binCount (bins coded so far in the picture) is read only for the
// last slice of a CABAC picture. Returns 0 when the slice fits, 1 with
// status = 3 when it does not (outPos and sliceBytesTotal keep their values)
// or when the cabac_zero_words do not fit behind it.
int32_t FinishSlice(FrameEncoder* fe, uint8_t* accessUnit, int32_t sliceIndex, uint32_t binCount);

// True when a slice RBSP with `storedBytes` bytes stored can no longer fit
// into the rest of the access unit: the stop bit still follows them, and the
// unit needs its 5-byte prefix.
inline bool SliceCannotFit(const FrameEncoder* fe, int64_t storedBytes) {
  return storedBytes + 1 > int64_t(fe->auSize) - int64_t(fe->outPos) - SLICE_NAL_PREFIX_BYTES;
}

// Early overflow test for the encode pass, valid between StartSlice and
// FinishSlice: returns 1 (and sets status = 3) when the slice RBSP written so
// far can no longer fit, 0 otherwise. The macroblock writers write nothing
// into such a slice, so the slice buffer never holds more than one macroblock
// beyond the room.
int32_t CheckSliceRoom(FrameEncoder* fe);

// Writes 00 00 00 01 65 and the escaped RBSP to dst, at most `capacity`
// bytes. Returns the bytes written (5 when length < 1), or -1 when capacity
// < 6 or the unit does not fit.
int32_t WriteSliceNalBounded(uint8_t* dst, const uint8_t* rbsp, int32_t length, int32_t capacity);

// Appends g = trunc((needed - have + 2) / 3) groups 00 00 03 at
// accessUnit + outPos and advances outPos; returns have + 3g, or have when
// g <= 0. Returns -1 and sets status = 3 (nothing written) when the groups do
// not fit into the rest of the access unit.
int32_t AppendCabacZeroWords(FrameEncoder* fe, uint8_t* accessUnit, int32_t have, int32_t needed);

// The slice header at the current mbAddr with slice_qp_delta = qp - 26,
// appended to the bit writer as it stands.
void WriteSliceHeaderWithQp(FrameEncoder* fe, int32_t qp);

}  // namespace sorvel
