// Fuzz target: input-format codes with hostile picture bytes, in every mode
// family. A picture is megabytes, so the input is a recipe for one: mode,
// code, flags, a seed and a motif, expanded by FillHostPicture.
//
// Input: mode byte; code byte (below 178 one of the 89 codes, above it a code
// with no converter); flag byte: bit 0 wide (any non-zero value), bits 1-3
// the Fill, bit 4 the whole public call (see RunKind; else the conversion
// alone, the only reader of the picture, in every kernel build), bit 5
// picture count 0, bit 6 the packed R'G'B' picture one to fifteen bytes off
// its 16-byte boundary; four seed bytes; the motif.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/cpu.h"
#include "encoder/encoder_handle.h"
#include "encoder/frame_encoder_setup.h"
#include "fuzz/access_unit_checks.h"
#include "fuzz/fuzz_common.h"
#include "sorvel.h"
#include "state/frame_encoder.h"

namespace sorvel_hardening {

// A frame encoder outside any pool, for calling the conversion entry on its
// own. The conversion depends on the mode only through its coded height and
// chroma format, so one per such pair.
class ConverterCache {
 public:
  static sorvel::FrameEncoder* For(const ModeInfo& m) {
    static ConverterCache cache;
    Entry& e = cache.entries_[m.codedHeight * 4 + m.chromaFormatIdc];
    if (!e.fe) {
      e.handle = sorvel::CreateEncoder(m.code);
      e.fe = e.handle ? sorvel::CreateFrameEncoder(e.handle, 0) : nullptr;
    }
    return e.fe;
  }
  ~ConverterCache() {
    for (auto& kv : entries_) {
      if (kv.second.fe) sorvel::DestroyFrameEncoder(kv.second.fe);
      if (kv.second.handle) sorvel::DestroyEncoder(kv.second.handle);
    }
  }

 private:
  struct Entry {
    sorvel::EncoderHandle* handle = nullptr;
    sorvel::FrameEncoder* fe = nullptr;
  };
  std::map<int, Entry> entries_;
};

// Y, then Cb and Cr at half width and full or half height.
inline size_t EncoderPictureSamples(const sorvel::FrameEncoder* fe) {
  const size_t luma = size_t(fe->width) * fe->codedHeight;
  return luma + (fe->chromaFormatIdc == 2 ? luma : luma / 2);
}

// Every sample of the encoder picture is a 10-bit value.
inline std::string CheckEncoderPicture(const sorvel::FrameEncoder* fe) {
  const size_t luma = size_t(fe->width) * fe->codedHeight;
  const uint16_t* p = fe->inputPicture;
  for (size_t i = 0; i < EncoderPictureSamples(fe); ++i) {
    if (p[i] > 1023) {
      return "encoder picture sample " + std::to_string(i) + (i < luma ? " (Y)" : " (chroma)") + " is " +
             std::to_string(p[i]);
    }
  }
  return "";
}

inline uint32_t CodeFromByte(uint8_t b, uint32_t seed) {
  if (b < 2 * INPUT_CODE_COUNT) return InputCodes()[b % INPUT_CODE_COUNT];
  static const uint32_t OUTSIDE[] = {5, 6, 99, 184, 255, 256, 1000, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu};
  return (b & 1) ? OUTSIDE[seed % (sizeof OUTSIDE / sizeof OUTSIDE[0])] : 5 + seed % 95;
}

inline std::string RunInputFormatCase(const uint8_t* data, size_t size, RunKind kind = RunKind::kReplay) {
  InputReader in(data, size);
  const ModeInfo& m = ModeFromByte(in.Byte());
  const uint8_t codeByte = in.Byte();
  const uint8_t flags = in.Byte();
  const uint32_t seed = in.Word();
  const uint32_t code = CodeFromByte(codeByte, seed);
  const uint32_t wide = (flags & 1) ? 1 + (seed >> 8) : 0;  // any non-zero value means full width
  const Fill fill = Fill(((flags >> 1) & 7) % uint8_t(Fill::kCount));
  const bool fullCall = (flags & 0x10) != 0 && TakeWholeCall(data, size, kind);
  const uint32_t pictureCount = (flags & 0x20) ? 0 : seed | 1;
  const std::string where = "mode " + std::to_string(m.code) + " code " + std::to_string(code) + " wide " +
                            std::to_string(wide) + " fill " + std::to_string(int(fill)) + " seed " +
                            std::to_string(seed);

  if (!IsInputCode(code)) {
    // Refused before anything is read or written: no picture at all.
    EncoderHandle* h = EncoderCache::For(m.code);
    AlignedBuffer au(m.auSize);
    std::memset(au.data(), 0x5C, au.size());
    const int32_t r = SorvelEncodeAFrame(h, nullptr, au.data(), pictureCount, code, wide);
    if (r != 1 || SorvelGetEncoderErrorCode(h) != ERROR_CODE_UNKNOWN) return where + ": not refused";
    for (size_t i = 0; i < au.size(); ++i) {
      if (au.data()[i] != 0x5C) return where + ": refused call wrote byte " + std::to_string(i);
    }
    return "";
  }

  const HostRaster raster = HostRasterOf(m, wide);
  const size_t offset = (IsPackedRgbCode(code) && (flags & 0x40)) ? 1 + seed % 15 : 0;
  AlignedBuffer picture(PictureBytes(code, raster), offset);
  FillHostPicture(picture.data(), picture.size(), code, fill, seed, in.Rest(),
                  in.RestSize() > 256 ? 256 : in.RestSize());

  if (!fullCall) {
    // Portable, SSE2 and (where the processor has it) SSSE3 conversions:
    // 10-bit samples, and the same samples from every build.
    sorvel::FrameEncoder* fe = ConverterCache::For(m);
    if (!fe) return where + ": no frame encoder";
    std::vector<uint16_t> first;
    for (sorvel::KernelSet set : {sorvel::KERNELS_PORTABLE, sorvel::KERNELS_SSE2, sorvel::KERNELS_SSSE3}) {
      if (set == sorvel::KERNELS_SSSE3 && !sorvel::CpuHasSsse3()) continue;
      sorvel::FillKernelTableFor(fe, set);
      fe->kernelTable.convertInputPicture(fe, picture.data(), code, wide);
      const std::string e = CheckEncoderPicture(fe);
      if (!e.empty()) return where + " kernels " + std::to_string(int(set)) + ": " + e;
      const size_t samples = EncoderPictureSamples(fe);
      if (first.empty()) {
        first.assign(fe->inputPicture, fe->inputPicture + samples);
      } else if (!std::equal(first.begin(), first.end(), fe->inputPicture)) {
        size_t at = 0;
        while (first[at] == fe->inputPicture[at]) ++at;
        return where + ": kernels " + std::to_string(int(set)) + " give sample " + std::to_string(at) + " = " +
               std::to_string(fe->inputPicture[at]) + ", the portable build " + std::to_string(first[at]);
      }
    }
    return "";
  }

  EncoderHandle* h = EncoderCache::For(m.code);
  if (!h) return where + ": open failed";
  AlignedBuffer au(m.auSize);
  const int32_t r = SorvelEncodeAFrame(h, picture.data(), au.data(), pictureCount, code, wide);
  const int32_t error = SorvelGetEncoderErrorCode(h);
  if (r == 1) return error == ERROR_CODE_OVERFLOW ? "" : where + ": failed with error code " + std::to_string(error);
  if (r != 0 || error != ERROR_CODE_NONE)
    return where + ": result " + std::to_string(r) + " error " + std::to_string(error);
  std::string e = CheckAccessUnitPrefix(au.data(), m, pictureCount, nullptr);
  if (e.empty()) e = CheckAccessUnitSlices(au.data(), m);
  return e.empty() ? "" : where + ": " + e;
}

}  // namespace sorvel_hardening
