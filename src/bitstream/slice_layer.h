// Slice headers and IDR slice NAL units: opens and closes each of the ten
// slices of a picture and packages its RBSP into the access unit.
#pragma once

#include <cstdint>

#include "bitstream/cabac_macroblock.h"
#include "bitstream/cavlc_macroblock.h"
#include "state/frame_encoder.h"

namespace sorvel {

constexpr int32_t SLICES_PER_PICTURE = 10;
// Start code and NAL header (nal_ref_idc 3, nal_unit_type 5) before each RBSP.
constexpr int32_t SLICE_NAL_PREFIX_BYTES = 5;

// The writers check no room: the slice RBSP buffer holds the largest slice
// they can produce, and FinishSlice's bounded copy decides whether it fits.
// Bounds in bits unless named _BYTES.
//
// Slice header: first_mb_in_slice below 8160 (25 bits), the 24-bit fixed
// part, slice_qp_delta with disable_deblocking_filter_idc (14 bits),
// cabac_alignment_one_bits (7); then the CABAC end: the terminate bin (8)
// and the flush (10), or the CAVLC stop bit and its alignment.
constexpr uint32_t SLICE_HEADER_AND_END_MAX_BITS = 25 + 24 + 14 + 7 + 8 + 10;
// CAVLC: a macroblock keeps at most PCM_THRESHOLD_CAVLC bits, or is I_PCM:
// field flag, ue(25), pcm_alignment_zero_bits and 512 10-bit samples.
constexpr uint32_t CAVLC_MACROBLOCK_KEPT_MAX_BITS = 1 + 9 + 7 + 512 * 10;
static_assert(CAVLC_MACROBLOCK_KEPT_MAX_BITS >= PCM_THRESHOLD_CAVLC, "a kept coded macroblock is within the bound");
// CABAC: a bin takes log2(R / R') bits of the output for its range R before
// and R' after it (summed over a run of bins started at range 510, the
// renormalisation shifts are at most that sum), below 6 (R' >= 6 while
// R < 384, R' >= 8 above). Its price falls short of that share by less than
// CABAC_PRICE_EXCESS_512 / 512 bits, rounding included: the table takes each
// LPS probability at the top range quarter, and the unary runs simulate a
// range of their own.
constexpr uint32_t CABAC_BIN_MAX_BITS = 6;
constexpr uint32_t CABAC_PRICE_EXCESS_512 = 236;
// Unpriced bins of a coded macroblock: field flag, mb_type, transform flag,
// four modes of up to 4 bins, chroma mode 3, coded_block_pattern 6,
// mb_qp_delta of -32..31 up to 65, ten coded_block_flags and the
// end_of_slice_flag before it.
constexpr uint32_t CABAC_UNPRICED_BINS_MAX = 3 + 16 + 3 + 6 + 65 + 10 + 1;
// Regular residual bins: significance, last and 14 of coeff_abs_level_minus1
// for each of 384 coefficients (the rest is bypass bins, priced exactly).
constexpr uint32_t CABAC_RESIDUAL_REGULAR_BINS_MAX = 16 * 384;
// A coded macroblock keeps a price of at most PCM_THRESHOLD_CABAC bits (one
// more for the fraction carried into it).
constexpr uint32_t CABAC_MACROBLOCK_KEPT_MAX_BITS =
    CABAC_BIN_MAX_BITS * CABAC_UNPRICED_BINS_MAX + PCM_THRESHOLD_CABAC + 1 +
    (CABAC_PRICE_EXCESS_512 * CABAC_RESIDUAL_REGULAR_BINS_MAX + 511) / 512;
// I_PCM: end_of_slice_flag, field flag, mb_type, the terminate bin (at most
// 8 bits), the flush with its alignment (10) and 384 10-bit samples.
static_assert(CABAC_MACROBLOCK_KEPT_MAX_BITS >= 1 + 2 * CABAC_BIN_MAX_BITS + 8 + 10 + 384 * 10,
              "an I_PCM macroblock is within the bound");
// The trial coding of one macroblock before the fallback decision, every bin
// at its most, with a 29-bin Exp-Golomb suffix and a sign per coefficient.
constexpr uint32_t CABAC_MACROBLOCK_MAX_BYTES = 8192;
static_assert(CABAC_BIN_MAX_BITS * (CABAC_UNPRICED_BINS_MAX + CABAC_RESIDUAL_REGULAR_BINS_MAX) + 30 * 384 + 64 <=
                  8 * CABAC_MACROBLOCK_MAX_BYTES,
              "trial coding bound");
// Word stores reach up to 4 bytes past the position; FlushBits stores a word.
constexpr uint32_t SLICE_BUFFER_STORE_SLACK = 8;

// Bytes of the slice RBSP buffer: a slice of sliceMbs kept macroblocks, the
// trial coding of one more behind them, and the word stores.
constexpr uint32_t SliceBufferBytesFor(uint32_t sliceMbs, bool cabac) {
  const uint64_t kept = cabac ? CABAC_MACROBLOCK_KEPT_MAX_BITS : CAVLC_MACROBLOCK_KEPT_MAX_BITS;
  const uint64_t trial = cabac ? CABAC_MACROBLOCK_MAX_BYTES : uint32_t(CAVLC_MACROBLOCK_MAX_BYTES);
  return uint32_t((SLICE_HEADER_AND_END_MAX_BITS + sliceMbs * kept + 7) / 8 + trial + SLICE_BUFFER_STORE_SLACK);
}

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
