// A frame encoder for the bitstream tests, built the way the library lays one
// out (one zeroed 16-byte-aligned block: structure, bit writer, CABAC coder,
// slice buffer with slack, records), with the mode fields of a format mode
// and the scan kernels in its table.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "encoder/format_modes.h"
#include "state/frame_encoder.h"
#include "state/kernel_table.h"

namespace sorvel_test {

// Owns one block that holds all parts of the encoder; fe and the pointers inside it refer to this
// block, which is why copying is disabled. Fields not set in the constructor stay zero.
class TestFrameEncoder {
 public:
  static constexpr uint32_t SLICE_BUFFER_SLACK = 65536;

  // auSize 0 keeps the mode's access-unit size.
  explicit TestFrameEncoder(uint32_t formatMode, uint32_t auSize = 0) {
    const sorvel::FormatModeRow* row = sorvel::FindFormatMode(formatMode);
    if (!row) std::abort();
    const uint32_t au = auSize ? auSize : row->auSize;
    const uint32_t mbs = uint32_t(row->width / 16) * (row->codedHeight / 16);
    // All offsets are collected before the allocation. Take returns the current offset and rounds
    // the next one up to 16, so pos also ends as a multiple of 16, as aligned_alloc requires.
    size_t pos = Align(sizeof(sorvel::FrameEncoder));
    const size_t bitWriter = Take(pos, sizeof(sorvel::BitWriter));
    const size_t cabac = Take(pos, sizeof(sorvel::CabacEncoder));
    const size_t slice = Take(pos, au + SLICE_BUFFER_SLACK);
    const size_t records = Take(pos, sizeof(sorvel::MbInfo) * mbs);
    block_ = static_cast<uint8_t*>(std::aligned_alloc(16, pos));
    std::memset(block_, 0, pos);
    fe = reinterpret_cast<sorvel::FrameEncoder*>(block_);
    fe->width = row->width;
    fe->codedHeight = row->codedHeight;
    fe->widthInMbs = row->width / 16;
    fe->picSizeInMbs = mbs;
    fe->mbaff = row->mbaff;
    fe->canonicalMode = row->canonicalMode;
    fe->chromaFormatIdc = row->chromaFormatIdc;
    fe->cabac = row->cabac;
    fe->auSize = au;
    fe->targetBits = row->targetBits;
    fe->bitWriter = reinterpret_cast<sorvel::BitWriter*>(block_ + bitWriter);
    // Null for CAVLC modes, although the block reserves the space in either case.
    fe->cabacEncoder = row->cabac ? reinterpret_cast<sorvel::CabacEncoder*>(block_ + cabac) : nullptr;
    fe->bitWriter->buffer = block_ + slice;
    fe->sliceBufferBytes = au + SLICE_BUFFER_SLACK;
    fe->mbInfo = reinterpret_cast<sorvel::MbInfo*>(block_ + records);
    sorvel::FillScanKernels(&fe->kernelTable, sorvel::KERNELS_PORTABLE);
    accessUnit.assign(au, 0xEE);
  }
  ~TestFrameEncoder() { std::free(block_); }
  TestFrameEncoder(const TestFrameEncoder&) = delete;
  TestFrameEncoder& operator=(const TestFrameEncoder&) = delete;

  const uint8_t* sliceBuffer() const { return fe->bitWriter->buffer; }

  sorvel::FrameEncoder* fe;
  std::vector<uint8_t> accessUnit;

 private:
  static size_t Align(size_t n) { return (n + 15) & ~size_t(15); }
  static size_t Take(size_t& pos, size_t bytes) {
    const size_t at = pos;
    pos = Align(pos + bytes);
    return at;
  }
  uint8_t* block_;
};

// MSB-first reader over RBSP bytes, with Exp-Golomb codes.
class BitReader {
 public:
  BitReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint32_t Bit() {
    // Reading past the end yields zero bits and sets a lasting flag. The position keeps advancing,
    // so a test can check overrun() once after parsing.
    if (pos_ >= 8 * size_) {
      overrun_ = true;
      ++pos_;
      return 0;
    }
    const uint32_t b = data_[pos_ / 8] >> (7 - pos_ % 8) & 1;
    ++pos_;
    return b;
  }
  uint32_t Bits(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 1 | Bit();
    return v;
  }
  // Counts zeros up to the first 1 bit, which the loop consumes, then reads as many bits again.
  // For 00101 that is two zeros and the bits 01: 4 - 1 + 1 = 4.
  uint32_t Ue() {
    int zeros = 0;
    while (Bit() == 0 && zeros < 32) ++zeros;
    return (1u << zeros) - 1 + Bits(zeros);
  }
  // Odd codes are positive and even ones negative or zero: 1, 2, 3, 4 give 1, -1, 2, -2.
  int32_t Se() {
    const uint32_t k = Ue();
    return k & 1 ? int32_t((k + 1) / 2) : -int32_t(k / 2);
  }
  size_t position() const { return pos_; }
  bool overrun() const { return overrun_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  bool overrun_ = false;
};

}  // namespace sorvel_test
