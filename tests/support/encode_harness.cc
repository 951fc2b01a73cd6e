/*
 * Drives one whole encode at a time and checks its output against an independent decoder. The
 * constructor creates an encoder with one worker already in place, Encode fills the access unit
 * and the captured reconstruction, and Stream and Reconstruction reshape those two buffers for the
 * checks. Both check functions describe the last Encode only, so one has to run first, and they
 * answer with an empty string on success or a message naming the first failure. The remaining
 * functions build synthetic 10-bit 4:2:2 input pictures.
 */
#include "support/encode_harness.h"

#include <cmath>
#include <cstring>
#include <random>
#include <sstream>

#include "common/memory.h"
#include "encoder/encoder_handle.h"
#include "encoder/format_modes.h"
#include "encoder/frame_encoder_setup.h"
#include "sorvel.h"
#include "state/frame_encoder.h"

namespace sorvel_test {

// When creation fails, handle_ and fe_ stay null and the buffers stay empty, so a test must look
// at handle() before calling auSize(), which dereferences it.
TestEncoder::TestEncoder(uint32_t mode, uint32_t wide) : mode_(mode) {
  handle_ = sorvel::CreateEncoder(mode);
  if (!handle_) return;
  auto* node = static_cast<sorvel::WorkerNode*>(sorvel::PlainAlloc(sizeof(sorvel::WorkerNode)));
  fe_ = sorvel::CreateFrameEncoder(handle_, wide);
  node->available = 1;
  node->next = nullptr;
  node->frameEncoder = fe_;
  // One idle worker is described three times, by the list node, the worker count and the free
  // count, and the three have to agree.
  handle_->workerList = node;
  handle_->workerCount = 1;
  handle_->freeWorkerCount = 1;
  au_.assign(handle_->auSize, 0);
  // Room for 4:2:2, luma plus two half-width planes of full height: 1920x1088 gives 2088960 + 2 x
  // 1044480 = 4177920 samples. With 4:2:0 the last quarter stays unused.
  recon_.assign(size_t(fe_->width) * fe_->codedHeight * 2, 0);
  // The worker keeps a raw pointer into recon_, so the vector must not be resized from here on;
  // Encode refills it in place.
  fe_->reconCapture = recon_.data();
}

TestEncoder::~TestEncoder() {
  // The encoder is destroyed while recon_ is still alive, since members go only after this body.
  if (handle_) sorvel::DestroyEncoder(handle_);
}

uint32_t TestEncoder::auSize() const { return handle_->auSize; }

int32_t TestEncoder::Encode(const void* picture, uint32_t inputFormat, uint32_t wide, uint32_t pictureCount) {
  // 0xFFFF lies above the 10-bit maximum of 1023, so a sample this call leaves unwritten shows up
  // as a mismatch instead of matching through the previous picture's value.
  std::fill(recon_.begin(), recon_.end(), 0xFFFF);
  return SorvelEncodeAFrame(reinterpret_cast<::EncoderHandle*>(handle_), picture, au_.data(), pictureCount,
                            inputFormat, wide);
}

Planar TestEncoder::Reconstruction() const {
  Planar p;
  p.width = int(fe_->width);
  p.height = int(fe_->codedHeight);
  p.chromaWidth = p.width / 2;
  p.chromaHeight = fe_->chromaFormatIdc == 2 ? p.height : p.height / 2;
  // The capture is three planes back to back without row padding, Y, Cb, Cr, so each plane starts
  // where the sizes before it end.
  const size_t ly = size_t(p.width) * p.height, lc = size_t(p.chromaWidth) * p.chromaHeight;
  p.y.assign(recon_.begin(), recon_.begin() + ly);
  p.cb.assign(recon_.begin() + ly, recon_.begin() + ly + lc);
  p.cr.assign(recon_.begin() + ly + lc, recon_.begin() + ly + 2 * lc);
  return p;
}

std::vector<uint8_t> TestEncoder::Stream() const {
  std::vector<uint8_t> block(512);
  SorvelGetParameterSet(reinterpret_cast<::EncoderHandle*>(handle_), block.data());
  // The first set is zero-padded to 256 bytes. A NAL unit never ends in a zero byte, so cutting
  // after the last nonzero one recovers its length: last nonzero at 40 copies 41 bytes.
  size_t spsEnd = 255;
  while (spsEnd > 0 && block[spsEnd] == 0) --spsEnd;
  std::vector<uint8_t> s(block.begin(), block.begin() + spsEnd + 1);
  // The second set is copied as exactly nine bytes, 256 to 264, without trimming.
  s.insert(s.end(), block.begin() + 256, block.begin() + 265);
  s.insert(s.end(), au_.begin(), au_.end());
  return s;
}

namespace {

// Reports the first mismatch in raster order; with width 1920, index 1930 reads as x 10 y 1. The
// size test comes first because the loop indexes b by a's length.
std::string ComparePlane(const char* name, const std::vector<uint16_t>& a, const std::vector<uint16_t>& b,
                         int width) {
  if (a.size() != b.size()) return std::string(name) + ": size differs";
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) {
      std::ostringstream os;
      os << name << " differs at x " << (i % width) << " y " << (i / width) << ": decoded " << a[i]
         << ", encoder " << b[i];
      return os.str();
    }
  }
  return "";
}

}  // namespace

std::string CheckDecodesToReconstruction(const TestEncoder& enc) {
  const DecodeResult r = DecodeAnnexB(enc.Stream());
  if (!r.ok) return "decoder: " + r.error;
  if (r.pictures.size() != 1) return "decoder returned " + std::to_string(r.pictures.size()) + " pictures";
  const DecodedPicture& d = r.pictures[0];
  const Planar p = enc.Reconstruction();
  if (d.width != p.width || d.height != p.height || d.chromaHeight != p.chromaHeight) {
    return "decoded raster " + std::to_string(d.width) + "x" + std::to_string(d.height);
  }
  std::string e = ComparePlane("Y", d.y, p.y, p.width);
  if (e.empty()) e = ComparePlane("Cb", d.cb, p.cb, p.chromaWidth);
  if (e.empty()) e = ComparePlane("Cr", d.cr, p.cr, p.chromaWidth);
  return e;
}

std::string CheckCabacBinBound(const TestEncoder& enc) {
  const sorvel::FrameEncoder* fe = enc.worker();
  // Without a CABAC encoder there are no bins to bound, so the check passes.
  if (!fe->cabacEncoder) return "";
  const uint64_t coded = fe->cabacEncoder->binsCoded, counted = fe->lastPassBins;
  if (coded > counted) {
    return "coded " + std::to_string(coded) + " bins, counted " + std::to_string(counted);
  }
  // NumBytesInVclNALunits: each slice unit from its header byte to the next
  // start code, the last one to its last nonzero byte (its cabac_zero_words
  // end in 0x03).
  const std::vector<uint8_t>& au = enc.accessUnit();
  std::vector<size_t> starts;
  for (size_t i = 0; i + 4 < au.size(); ++i) {
    // The low five bits of the byte after the start code are nal_unit_type: 0x65 & 31 = 5, an IDR
    // slice.
    if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 0 && au[i + 3] == 1 && (au[i + 4] & 31) == 5) starts.push_back(i);
  }
  size_t last = au.size();
  while (last > 0 && au[last - 1] == 0) --last;
  uint64_t bytes = 0;
  // The 4 leaves out the start code: slices starting at 100 and 600 give the first one 496 bytes.
  for (size_t k = 0; k < starts.size(); ++k) bytes += (k + 1 < starts.size() ? starts[k + 1] : last) - (starts[k] + 4);
  // BinCount <= 32/3 x NumBytes + RawMbBits x PicSizeInMbs / 32, RawMbBits 3840.
  if (96 * coded > 1024 * bytes + uint64_t(3) * 3840 * fe->picSizeInMbs) {
    // Both sides were multiplied by 96 to stay in integers: 32/3 becomes 1024 and 3840/32 becomes
    // 3 x 3840. For 8160 macroblocks in 1000000 bytes the limit is 11645866 bins.
    return "bin/byte bound broken: " + std::to_string(coded) + " bins in " + std::to_string(bytes) + " bytes";
  }
  return "";
}

int CountSliceNalUnits(const std::vector<uint8_t>& au) {
  int n = 0;
  for (size_t i = 0; i + 4 < au.size(); ++i) {
    if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 0 && au[i + 3] == 1 && (au[i + 4] & 31) == 5) ++n;
  }
  return n;
}

// Width must be even, because two luma samples share one Cb and Cr. In row 0, x = 6 fills words 12
// to 15 with Y6 Cb3 Y7 Cr3.
std::vector<uint16_t> HostPicture::PackYuyv16Lsb() const {
  std::vector<uint16_t> out(size_t(width) * height * 2);
  for (int r = 0; r < height; ++r) {
    for (int x = 0; x < width; x += 2) {
      uint16_t* p = &out[(size_t(r) * width + x) * 2];
      p[0] = y[size_t(r) * width + x];
      p[1] = cb[size_t(r) * (width / 2) + x / 2];
      p[2] = y[size_t(r) * width + x + 1];
      p[3] = cr[size_t(r) * (width / 2) + x / 2];
    }
  }
  return out;
}

HostPicture BlankHostPicture(int width, int height) {
  HostPicture p;
  p.width = width;
  p.height = height;
  p.y.resize(size_t(width) * height);
  p.cb.resize(size_t(width / 2) * height);
  p.cr.resize(size_t(width / 2) * height);
  return p;
}

// One generator serves luma and chroma, row by row, so an added or removed draw changes every
// later random sample. Values stay within 4..1019.
HostPicture MakePicture(int width, int height, Pattern pattern, uint32_t seed) {
  HostPicture p = BlankHostPicture(width, height);
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> any(4, 1019);
  for (int r = 0; r < height; ++r) {
    for (int x = 0; x < width; ++x) {
      int v = 512;
      const double fx = double(x) / width, fy = double(r) / height;
      switch (pattern) {
        case Pattern::Noise:
          v = any(rng);
          break;
        case Pattern::Gradient:
          v = 64 + int(880 * (0.6 * fx + 0.4 * fy));
          break;
        case Pattern::DiagonalEdges:
          v = ((x + r) / 12) % 2 ? 900 : 120;
          // The 4000 keeps the dividend from going negative in rows up to 4000; division truncates
          // toward zero, which would otherwise make the stripe around x = r twice as wide.
          if (((x - r + 4000) / 20) % 3 == 0) v = 500;
          break;
        case Pattern::Flat:
          v = 300;
          break;
        case Pattern::FieldRows:
          v = (r & 1) ? 900 : 100;
          // The left half alternates 100 and 900 by row, so its two fields differ strongly, while
          // the right half is a smooth vertical ramp.
          if (fx > 0.5) v = 200 + int(600 * fy);
          break;
        case Pattern::FineDetail:
          v = ((x ^ r) & 1) ? 1019 : 4;
          if (((x / 3) + (r / 5)) % 2) v = any(rng);
          break;
        case Pattern::SparseNoise:
          // binary noise of full amplitude: the costliest residual for CABAC
          v = ((x / 16) * 5 + (r / 16) * 3) % 16 == 0 ? ((rng() & 1) ? 1019 : 4) : 400;
          break;
        case Pattern::Natural: {
          double l = 300 + 350 * fx + 150 * std::sin(fy * 12 + fx * 5) + 60 * std::sin(x * 0.37) * std::cos(r * 0.23);
          if ((fx - 0.35) * (fx - 0.35) + (fy - 0.4) * (fy - 0.4) < 0.02) l = 850;
          if (((x / 48) + (r / 48)) % 2 == 0 && fy > 0.65) l += 120;
          // The cast precedes the subtraction because the generator's result is unsigned; the
          // noise spans -8..8.
          l += int(rng() % 17) - 8;
          v = int(std::lround(std::fmin(std::fmax(l, 4), 1019)));
          break;
        }
      }
      p.y[size_t(r) * width + x] = uint16_t(std::min(std::max(v, 4), 1019));
    }
    for (int x = 0; x < width / 2; ++x) {
      int cb = 512, cr = 512;
      const double fx = double(2 * x) / width, fy = double(r) / height;
      switch (pattern) {
        case Pattern::SparseNoise:
          // x is doubled to its luma column so that chroma noise falls in the same macroblocks as
          // luma noise: chroma x 8 is luma 16, macroblock column 1. As 5 is odd, sixteen
          // neighbouring macroblocks in a row contain exactly one hit.
          if (((2 * x / 16) * 5 + (r / 16) * 3) % 16 != 0) break;
          cb = (rng() & 1) ? 1019 : 4;
          cr = (rng() & 1) ? 1019 : 4;
          break;
        case Pattern::Noise:
        case Pattern::FineDetail:
          cb = any(rng);
          cr = any(rng);
          break;
        case Pattern::Flat:
          cb = 400;
          cr = 600;
          break;
        default:
          cb = 512 + int(300 * std::sin(fx * 4 + fy));
          cr = 512 + int(250 * std::cos(fy * 5 - fx));
          break;
      }
      p.cb[size_t(r) * (width / 2) + x] = uint16_t(std::min(std::max(cb, 4), 1019));
      p.cr[size_t(r) * (width / 2) + x] = uint16_t(std::min(std::max(cr, 4), 1019));
    }
  }
  return p;
}

std::vector<uint32_t> AllFormatModeCodes() {
  std::vector<uint32_t> codes;
  for (const sorvel::FormatModeRow& row : sorvel::FORMAT_MODE_TABLE) codes.push_back(row.code);
  return codes;
}

}  // namespace sorvel_test
