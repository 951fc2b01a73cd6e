/*
 * Produces the H.264 parameter sets for a format mode. A group number picks a table row, which is
 * serialised bit by bit into an SPS payload and then wrapped with start code, NAL header and
 * emulation prevention bytes; the PPS is picked from three stored NAL units. CopyParameterSets
 * maps the handle's format mode to a group and lays delimiter, SPS and PPS into one zeroed block.
 * Group numbers are not checked and must be 0..31.
 */
#include "encoder/parameter_sets.h"

#include <cstring>

#include "common/scaling_lists.h"
#include "encoder/encoder_handle.h"
#include "encoder/format_modes.h"

namespace sorvel {
namespace {

// Indexed by the groups' scalingSet.
const ScalingLists* const SCALING_LIST_SETS[5] = {
    &SCALING_LISTS_1080_422_PROGRESSIVE, &SCALING_LISTS_720_422, &SCALING_LISTS_420_PROGRESSIVE,
    &SCALING_LISTS_1080_422_MBAFF,       &SCALING_LISTS_1080_420_MBAFF,
};

// The SPS fields that differ between the 32 groups.
struct SpsGroup {
  uint8_t profileIdc, levelIdc, chromaFormatIdc;
  // A map unit is one macroblock row when frameMbsOnly is 1 and a row of macroblock pairs when it
  // is 0: 68 x 16 and 34 x 32 both give 1088 lines.
  uint8_t widthInMbs, heightInMapUnits;
  uint8_t frameMbsOnly;
  // A unit is 1 line in progressive 4:2:2, 2 in progressive 4:2:0 or MBAFF 4:2:2, and 4 in MBAFF
  // 4:2:0, so the values 8, 4, 4 and 2 each cut 1088 lines to 1080.
  uint8_t cropBottom;  // in crop units; 0 = no cropping
  uint8_t aspectRatioIdc;  // 255 = sar 3:4
  // Frame rate is timeScale / (2 x numUnitsInTick): 120000 / 2002 gives 59.94, 100 / 2 gives 50.
  uint32_t numUnitsInTick, timeScale;
  uint8_t scalingSet;  // index into SCALING_LIST_SETS
  // This field and the next are not written to the SPS; they only select the PPS.
  uint8_t entropyCodingMode;
  uint8_t chromaQpIndexOffset;
};

// The row position is the group number that format modes refer to through spsGroup, so rows must
// keep their order.
const SpsGroup PARAMETER_SET_GROUPS[PARAMETER_SET_GROUP_COUNT] = {
    {122, 50, 2, 120, 68, 1, 8, 1, 1001u, 120000u, 0, 0, 3},  // 0
    {122, 50, 2, 120, 68, 1, 8, 1, 1u, 100u, 0, 0, 3},  // 1
    {122, 50, 2, 80, 45, 1, 0, 1, 1001u, 240000u, 1, 0, 4},  // 2
    {122, 50, 2, 80, 45, 1, 0, 1, 1u, 200u, 1, 0, 4},  // 3
    {122, 42, 2, 120, 68, 1, 8, 1, 1001u, 120000u, 0, 0, 3},  // 4
    {122, 42, 2, 120, 68, 1, 8, 1, 1u, 100u, 0, 0, 3},  // 5
    {122, 42, 2, 80, 45, 1, 0, 1, 1001u, 240000u, 1, 0, 4},  // 6
    {122, 42, 2, 80, 45, 1, 0, 1, 1u, 200u, 1, 0, 4},  // 7
    {110, 42, 1, 90, 68, 1, 4, 255, 1001u, 120000u, 2, 1, 4},  // 8
    {110, 42, 1, 90, 68, 1, 4, 255, 1u, 100u, 2, 1, 4},  // 9
    {110, 42, 1, 60, 45, 1, 0, 255, 1001u, 240000u, 2, 1, 4},  // 10
    {110, 42, 1, 60, 45, 1, 0, 255, 1u, 200u, 2, 1, 4},  // 11
    {122, 41, 2, 120, 68, 1, 8, 1, 1001u, 48000u, 0, 0, 3},  // 12
    {122, 41, 2, 80, 45, 1, 0, 1, 1001u, 60000u, 1, 0, 4},  // 13
    {122, 41, 2, 80, 45, 1, 0, 1, 1u, 50u, 1, 0, 4},  // 14
    {122, 41, 2, 80, 45, 1, 0, 1, 1001u, 48000u, 1, 0, 4},  // 15
    {110, 40, 1, 90, 68, 1, 4, 255, 1001u, 48000u, 2, 1, 4},  // 16
    {110, 32, 1, 60, 45, 1, 0, 255, 1001u, 60000u, 2, 1, 4},  // 17
    {110, 32, 1, 60, 45, 1, 0, 255, 1u, 50u, 2, 1, 4},  // 18
    {110, 32, 1, 60, 45, 1, 0, 255, 1001u, 48000u, 2, 1, 4},  // 19
    {122, 41, 2, 80, 45, 1, 0, 1, 1u, 100u, 1, 0, 4},  // 20
    {122, 41, 2, 80, 45, 1, 0, 1, 1001u, 120000u, 1, 0, 4},  // 21
    {122, 41, 2, 120, 68, 1, 8, 1, 1u, 50u, 0, 0, 3},  // 22
    {122, 41, 2, 120, 68, 1, 8, 1, 1001u, 60000u, 0, 0, 3},  // 23
    {122, 41, 2, 120, 34, 0, 4, 1, 1u, 50u, 3, 0, 3},  // 24
    {122, 41, 2, 120, 34, 0, 4, 1, 1001u, 60000u, 3, 0, 3},  // 25
    {110, 32, 1, 60, 45, 1, 0, 255, 1u, 100u, 2, 1, 4},  // 26
    {110, 32, 1, 60, 45, 1, 0, 255, 1001u, 120000u, 2, 1, 4},  // 27
    {110, 40, 1, 90, 68, 1, 4, 255, 1u, 50u, 2, 1, 4},  // 28
    {110, 40, 1, 90, 68, 1, 4, 255, 1001u, 60000u, 2, 1, 4},  // 29
    {110, 40, 1, 90, 34, 0, 2, 255, 1u, 50u, 4, 1, 4},  // 30
    {110, 40, 1, 90, 34, 0, 2, 255, 1001u, 60000u, 4, 1, 4},  // 31
};

// These four arrays are complete NAL units with start codes and are used as they stand, without
// passing through EscapeRbsp.
const uint8_t ACCESS_UNIT_DELIMITER[6] = {0x00, 0x00, 0x00, 0x01, 0x09, 0x10};
const uint8_t PPS_1920_422[9] = {0x00, 0x00, 0x00, 0x01, 0x68, 0xce, 0x33, 0x48, 0xd0};
const uint8_t PPS_1280_422[9] = {0x00, 0x00, 0x00, 0x01, 0x68, 0xce, 0x31, 0x12, 0x11};
const uint8_t PPS_420[9] = {0x00, 0x00, 0x00, 0x01, 0x68, 0xee, 0x31, 0x12, 0x11};

// Bit-at-a-time writer: parameter sets are written rarely and are small.
class RbspWriter {
 public:
  // Writes are not bounds-checked, so out must hold the whole payload.
  explicit RbspWriter(uint8_t* out) : out_(out) {}
  void Bits(int n, uint32_t v) {
    for (int i = n - 1; i >= 0; --i) Bit((v >> i) & 1u);
  }
  // Exp-Golomb code: n zero bits, then v + 1 in n + 1 bits. For v = 3, x is 4 and n is 2, giving
  // 00100.
  void Ue(uint32_t v) {
    uint32_t x = v + 1;
    int n = 0;
    while ((x >> n) > 1) ++n;
    Bits(n, 0);
    Bits(n + 1, x);
  }
  // Maps 0, 1, -1, 2, -2 to 0, 1, 2, 3, 4.
  void Se(int32_t v) { Ue(v > 0 ? uint32_t(2 * v - 1) : uint32_t(-2 * v)); }
  int Finish() {  // rbsp_trailing_bits
    // The stop bit is written even when the payload is already byte-aligned, which then adds a
    // whole byte 0x80.
    Bit(1);
    while (bitPos_ % 8) Bit(0);
    return bitPos_ / 8;
  }

 private:
  void Bit(uint32_t b) {
    // Clearing each byte at its first bit lets the buffer start uninitialised.
    if (bitPos_ % 8 == 0) out_[bitPos_ / 8] = 0;
    out_[bitPos_ / 8] |= uint8_t(b << (7 - bitPos_ % 8));
    ++bitPos_;
  }
  uint8_t* out_;
  int bitPos_ = 0;
};

// Entries are sent as differences, the first against 8. They must be non-zero: a decoder takes a
// next scale of 0 as the end of the list's deltas.
void WriteScalingList(RbspWriter& w, const uint8_t* list, int n) {
  int prev = 8;
  for (int i = 0; i < n; ++i) {
    int d = list[i] - prev;
    // Decoders add modulo 256, so a step from 8 to 200 goes out as -64 instead of 192.
    d = ((d + 128) & 255) - 128;  // wrapped into -128..127
    w.Se(d);
    prev = list[i];
  }
}

// Inserts a 3 after two zero bytes when the next byte is 3 or less, so no start code can appear
// inside the payload: 00 00 01 becomes 00 00 03 01. The output can grow, so dst must not overlap
// src.
int EscapeRbsp(uint8_t* dst, const uint8_t* src, int n) {
  int zeros = 0, k = 0;
  for (int i = 0; i < n; ++i) {
    if (zeros >= 2 && src[i] <= 3) {
      dst[k++] = 3;
      zeros = 0;
    }
    dst[k++] = src[i];
    zeros = src[i] == 0 ? zeros + 1 : 0;
  }
  return k;
}

}  // namespace

int BuildSequenceParameterSet(int group, uint8_t* out) {
  const SpsGroup& g = PARAMETER_SET_GROUPS[group];
  const ScalingLists& lists = *SCALING_LIST_SETS[g.scalingSet];
  uint8_t rbsp[160];
  RbspWriter w(rbsp);
  w.Bits(8, g.profileIdc);
  w.Bits(8, 0x10);  // constraint_set3_flag: the Intra profiles
  w.Bits(8, g.levelIdc);
  w.Ue(0);  // seq_parameter_set_id
  w.Ue(g.chromaFormatIdc);
  w.Ue(2);  // bit_depth_luma_minus8
  w.Ue(2);  // bit_depth_chroma_minus8
  w.Bits(1, 0);  // qpprime_y_zero_transform_bypass_flag
  w.Bits(1, 1);  // seq_scaling_matrix_present_flag
  for (int i = 0; i < 8; ++i) {
    // Intra Cb, intra Cr and intra 8x8 luma; the lists left out fall back to the standard's
    // default lists.
    const bool present = i == 1 || i == 2 || i == 6;
    w.Bits(1, present);
    if (present) {
      if (i < 6) {
        WriteScalingList(w, lists.list4x4, 16);
      } else {
        WriteScalingList(w, lists.list8x8, 64);
      }
    }
  }
  w.Ue(0);  // log2_max_frame_num_minus4
  w.Ue(0);  // pic_order_cnt_type
  w.Ue(0);  // log2_max_pic_order_cnt_lsb_minus4
  w.Ue(0);  // max_num_ref_frames
  w.Bits(1, 0);  // gaps_in_frame_num_value_allowed_flag
  w.Ue(g.widthInMbs - 1u);
  w.Ue(g.heightInMapUnits - 1u);
  w.Bits(1, g.frameMbsOnly);
  if (!g.frameMbsOnly) w.Bits(1, 1);  // mb_adaptive_frame_field_flag
  // H.264 requires this flag to be 1 whenever frame_mbs_only_flag is 0.
  w.Bits(1, 1);  // direct_8x8_inference_flag
  w.Bits(1, g.cropBottom != 0);
  if (g.cropBottom) {
    w.Ue(0);
    w.Ue(0);
    w.Ue(0);
    w.Ue(g.cropBottom);
  }
  w.Bits(1, 1);  // vui_parameters_present_flag
  w.Bits(1, 1);  // aspect_ratio_info_present_flag
  w.Bits(8, g.aspectRatioIdc);
  if (g.aspectRatioIdc == 255) {
    w.Bits(16, 3);
    w.Bits(16, 4);
  }
  w.Bits(1, 1);  // overscan_info_present_flag
  w.Bits(1, 1);  // overscan_appropriate_flag
  w.Bits(1, 1);  // video_signal_type_present_flag
  w.Bits(3, 0);  // video_format
  w.Bits(1, 1);  // video_full_range_flag
  w.Bits(1, 1);  // colour_description_present_flag
  // Colour primaries, transfer and matrix are all 1, which is BT.709.
  w.Bits(8, 1);
  w.Bits(8, 1);
  w.Bits(8, 1);
  w.Bits(1, 0);  // chroma_loc_info_present_flag
  w.Bits(1, 1);  // timing_info_present_flag
  w.Bits(32, g.numUnitsInTick);
  w.Bits(32, g.timeScale);
  w.Bits(1, 1);  // fixed_frame_rate_flag
  w.Bits(1, 0);  // nal_hrd_parameters_present_flag
  w.Bits(1, 0);  // vcl_hrd_parameters_present_flag
  w.Bits(1, 0);  // pic_struct_present_flag
  w.Bits(1, 0);  // bitstream_restriction_flag
  const int n = w.Finish();
  static const uint8_t header[5] = {0x00, 0x00, 0x00, 0x01, 0x67};
  std::memcpy(out, header, 5);
  // Only the payload is escaped; escaping the start code as well would destroy it.
  return 5 + EscapeRbsp(out + 5, rbsp, n);
}

// The CABAC groups share one PPS; the others are told apart by chroma QP offset, 3 or 4 in the
// table. The result points to static storage.
const uint8_t* PictureParameterSet(int group) {
  const SpsGroup& g = PARAMETER_SET_GROUPS[group];
  if (g.entropyCodingMode) return PPS_420;
  return g.chromaQpIndexOffset == 3 ? PPS_1920_422 : PPS_1280_422;
}

int32_t CopyParameterSets(EncoderHandle* handle, uint8_t* block) {
  if (!handle) return 1;
  std::memset(block, 0, PARAMETER_SET_BLOCK_SIZE);
  const FormatModeRow* row = FindFormatMode(handle->formatMode);
  // An unknown format mode still returns 0 but leaves the block all zeros; a null handle returns 1
  // with the block untouched.
  if (!row) return 0;
  std::memcpy(block, ACCESS_UNIT_DELIMITER, sizeof ACCESS_UNIT_DELIMITER);
  // The SPS follows the 6-byte delimiter and, at 88 bytes at most, ends well before the PPS at
  // 256.
  BuildSequenceParameterSet(row->spsGroup, block + 6);
  std::memcpy(block + 256, PictureParameterSet(row->spsGroup), 9);
  return 0;
}

}  // namespace sorvel
