// Test-side driving of whole encode calls: the access unit, the encoder's own
// reconstruction, and libavcodec's decoding of the result.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/h264_decoder.h"

namespace sorvel {
struct EncoderHandle;
struct FrameEncoder;
}  // namespace sorvel

namespace sorvel_test {

struct Planar {
  int width = 0, height = 0, chromaWidth = 0, chromaHeight = 0;
  std::vector<uint16_t> y, cb, cr;
};

// An encoder whose single worker exists up front, so tests can set its seams.
class TestEncoder {
 public:
  explicit TestEncoder(uint32_t mode, uint32_t wide = 0);
  ~TestEncoder();
  TestEncoder(const TestEncoder&) = delete;
  TestEncoder& operator=(const TestEncoder&) = delete;

  sorvel::EncoderHandle* handle() const { return handle_; }
  sorvel::FrameEncoder* worker() const { return fe_; }
  uint32_t auSize() const;
  uint32_t mode() const { return mode_; }

  // Encodes through the public call with the reconstruction captured.
  int32_t Encode(const void* picture, uint32_t inputFormat, uint32_t wide, uint32_t pictureCount = 1);
  const std::vector<uint8_t>& accessUnit() const { return au_; }
  // The captured reconstruction, all coded rows.
  Planar Reconstruction() const;
  // Parameter sets followed by the last access unit.
  std::vector<uint8_t> Stream() const;

 private:
  uint32_t mode_;
  sorvel::EncoderHandle* handle_ = nullptr;
  sorvel::FrameEncoder* fe_ = nullptr;
  std::vector<uint8_t> au_;
  std::vector<uint16_t> recon_;
};

// Decodes the encoder's last access unit and compares it with the encoder's
// reconstruction sample for sample; returns an empty string when equal.
std::string CheckDecodesToReconstruction(const TestEncoder& enc);

// CABAC modes: the bins really coded are at most the bins the writers counted
// (which the cabac_zero_words rule uses), and the bin/byte bound of H.264
// 7.4.2.10 holds on the real NAL unit sizes. Empty string when it holds.
std::string CheckCabacBinBound(const TestEncoder& enc);

// Counts the slice NAL units (type 5) of an access unit.
int CountSliceNalUnits(const std::vector<uint8_t>& au);

// Host picture helpers: planar 10-bit 4:2:2 at the host raster, packed as
// input-format 0 (Y0 Cb Y1 Cr 16-bit words, value in the low bits).
struct HostPicture {
  int width = 0, height = 0;
  std::vector<uint16_t> y, cb, cr;  // cb/cr: width/2 x height
  std::vector<uint16_t> PackYuyv16Lsb() const;
};
// A picture of width x height with every sample 0.
HostPicture BlankHostPicture(int width, int height);

// SparseNoise: a flat picture with one noise macroblock in every sixteen, which
// low QPs turn into I_PCM macroblocks.
enum class Pattern { Noise, Gradient, DiagonalEdges, Flat, FieldRows, FineDetail, Natural, SparseNoise };
HostPicture MakePicture(int width, int height, Pattern pattern, uint32_t seed = 1);

// The codes of all 42 format modes, in table order.
std::vector<uint32_t> AllFormatModeCodes();

}  // namespace sorvel_test
