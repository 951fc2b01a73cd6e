// Fuzz target: the SEI variant of the encode call. Any SeiData bytes, any
// vancLength, VANC bytes that need escaping.
//
// Input: mode byte, flag byte, 200 SeiData bytes (the pointer replaced), then
// the VANC motif. Flags: bit 0 takes vancLength as it stands (most such
// lengths are refused), else it is folded to 0 .. limit + 1; bit 1 turns the
// motif into escape-heavy bytes (runs of 00 00 0x); bit 2 picture count 0
// (else the reserved bytes 179..182 give it);
// bits 3-6 all set: the whole public call with a picture (see RunKind), else
// the prefix writer alone (the part of the call that reads the SeiData).
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "encoder/au_prefix.h"
#include "fuzz/access_unit_checks.h"
#include "fuzz/fuzz_common.h"
#include "sorvel.h"
#include "state/frame_encoder.h"

namespace sorvel_hardening {

// VANC bytes of exactly `length` (so a read past them is a heap overflow).
inline std::vector<uint8_t> ExpandVanc(const uint8_t* motif, size_t motifBytes, uint32_t length, bool escapeHeavy) {
  std::vector<uint8_t> v(length);
  for (uint32_t i = 0; i < length; ++i) {
    uint8_t b = motifBytes ? motif[i % motifBytes] : uint8_t(i);
    if (motifBytes && i >= motifBytes) b = uint8_t(b + 31 * (i / motifBytes));  // vary the repeats
    if (escapeHeavy) b = b < 0xA0 ? 0 : (b & 3);                                // mostly zeros, the rest 0..3
    v[i] = b;
  }
  return v;
}

inline std::string RunSeiCallCase(const uint8_t* data, size_t size, RunKind kind = RunKind::kReplay) {
  InputReader in(data, size);
  const ModeInfo& m = ModeFromByte(in.Byte());
  const uint8_t flags = in.Byte();
  SeiData sei;
  static_assert(sizeof sei == 200, "SeiData layout");
  uint8_t raw[200];
  in.Bytes(raw, sizeof raw);
  std::memcpy(&sei, raw, sizeof sei);
  const uint32_t limit = VancLimit(m);
  if (!(flags & 1)) sei.vancLength %= limit + 2;
  uint32_t pictureCount = 0;  // from the reserved bytes: any non-zero count
  if (!(flags & 4)) {
    std::memcpy(&pictureCount, raw + 179, 4);
    pictureCount |= 1;
  }
  const bool fullCall = (flags & 0x78) == 0x78 && TakeWholeCall(data, size, kind);

  // Only lengths the library may read are backed by bytes.
  std::vector<uint8_t> vanc;
  if (sei.vancLength <= limit) vanc = ExpandVanc(in.Rest(), in.RestSize(), sei.vancLength, (flags & 2) != 0);
  sei.vancData = vanc.empty() ? nullptr : vanc.data();

  const std::string where = "mode " + std::to_string(m.code) + " vancLength " + std::to_string(sei.vancLength);
  if (sei.vancLength > limit || fullCall) {
    EncoderHandle* h = EncoderCache::For(m.code);
    if (!h) return where + ": open failed";
    AlignedBuffer au(m.auSize);
    std::memset(au.data(), 0x5C, au.size());
    const AlignedBuffer& picture = FlatPicture(HostRasterOf(m, 0));
    const int32_t r = SorvelEncodeAFrame_SEI(h, picture.data(), au.data(), pictureCount, INPUT_YUYV_16LSB, 0, &sei);
    const int32_t code = SorvelGetEncoderErrorCode(h);
    if (sei.vancLength > limit) {
      // Refused before anything is written.
      if (r != 1 || code != ERROR_CODE_UNKNOWN) return where + ": oversized VANC data not refused";
      for (size_t i = 0; i < au.size(); ++i) {
        if (au.data()[i] != 0x5C) return where + ": refused call wrote byte " + std::to_string(i);
      }
      return "";
    }
    if (r != 0 || code != ERROR_CODE_NONE) return where + ": a flat picture did not fit";
    std::string e = CheckAccessUnitPrefix(au.data(), m, pictureCount, &sei);
    if (e.empty()) e = CheckAccessUnitSlices(au.data(), m);
    return e.empty() ? "" : where + ": " + e;
  }

  // The prefix writer on a frame encoder of the mode, into exactly the prefix bytes.
  std::unique_ptr<sorvel::FrameEncoder> fe(new sorvel::FrameEncoder());
  fe->codedHeight = uint32_t(m.codedHeight);
  fe->width = uint32_t(m.width);
  fe->canonicalMode = m.canonicalMode;
  fe->cabac = m.chromaFormatIdc == 1 ? 1 : 0;
  fe->chromaFormatIdc = uint8_t(m.chromaFormatIdc);
  fe->auSize = m.auSize;
  fe->pictureCount = pictureCount;
  AlignedBuffer prefix(PrefixBytes(m));
  sorvel::WriteAccessUnitPrefixWithSei(fe.get(), prefix.data(), &sei);
  if (fe->outPos != PrefixBytes(m)) return where + ": outPos " + std::to_string(fe->outPos);
  const std::string e = CheckAccessUnitPrefix(prefix.data(), m, pictureCount, &sei);
  return e.empty() ? "" : where + ": " + e;
}

}  // namespace sorvel_hardening
