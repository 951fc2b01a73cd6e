// Fuzz target: random format-mode codes through open, the queries and close.
//
// Input: up to 16 records of a shape byte and four code bytes. The shape
// folds the code: 0 as it stands, 1 into 0..511, 2 onto the neighbours of a
// format mode, 3 into 0..299. All handles stay open together, are queried
// again after the others were opened, and close in the order the shape bytes
// give. Host buffers have exactly the documented sizes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/access_unit_checks.h"
#include "fuzz/fuzz_common.h"
#include "sorvel.h"

namespace sorvel_hardening {

inline std::string CheckQueries(EncoderHandle* h, const ModeInfo& m) {
  uint32_t size = 0, major = 0, minor = 0;
  if (SorvelGetStreamSize(h, &size) != 0 || size != m.auSize) return "stream size " + std::to_string(size);
  if (SorvelGetEncoderVersion(h, &major, &minor) != 0 || major != 2 || minor != 3) return "version";
  AlignedBuffer text(SORVEL_LOCAL_VERSION_SIZE);
  if (SorvelGetEncoderLocalVersion(h, reinterpret_cast<char*>(text.data())) != 0 ||
      std::memcmp(text.data(), "20120405", 9) != 0) {
    return "local version";
  }
  if (SorvelGetEncoderErrorCode(h) != ERROR_CODE_NONE) return "error code of a fresh handle";
  AlignedBuffer block(SORVEL_PARAMETER_SET_BLOCK_SIZE);
  std::memset(block.data(), 0xA5, block.size());
  if (SorvelGetParameterSet(h, block.data()) != 0) return "parameter set query failed";
  const uint8_t* b = block.data();
  static const uint8_t HEAD[10] = {0, 0, 0, 1, 0x09, 0x10, 0, 0, 0, 1};
  if (std::memcmp(b, HEAD, 10) != 0 || (b[10] & 0x1F) != 7) return "AUD and SPS header";
  if (b[11] != (m.chromaFormatIdc == 1 ? 110 : 122)) return "profile_idc " + std::to_string(b[11]);
  if (b[256] != 0 || b[257] != 0 || b[258] != 0 || b[259] != 1 || (b[260] & 0x1F) != 8) return "PPS header";
  if (FindStartCodes(b, 0, 512).size() != 3) return "not three NAL units in the block";
  for (int i = 265; i < 512; ++i) {
    if (b[i] != 0) return "block byte " + std::to_string(i) + " after the PPS";
  }
  std::vector<uint8_t> rbsp;
  std::string err;
  if (!NalToRbsp(b, 10, 256, &rbsp, &err) || !NalToRbsp(b, 260, 512, &rbsp, &err)) return "parameter sets: " + err;
  return "";
}

inline std::string CheckNullHandleQueries() {
  uint32_t a = 0x11111111, c = 0x22222222;
  char text[SORVEL_LOCAL_VERSION_SIZE] = "unwritte";
  uint8_t block[SORVEL_PARAMETER_SET_BLOCK_SIZE];
  std::memset(block, 0x3C, sizeof block);
  if (SorvelGetStreamSize(nullptr, &a) != 1 || SorvelGetEncoderVersion(nullptr, &a, &c) != 1 ||
      SorvelGetEncoderLocalVersion(nullptr, text) != 1 || SorvelGetParameterSet(nullptr, block) != 1 ||
      SorvelCloseEncoder(nullptr) != 1 || SorvelGetEncoderErrorCode(nullptr) != ERROR_CODE_NULL_HANDLE) {
    return "a query on a null handle did not fail";
  }
  if (a != 0x11111111 || c != 0x22222222 || std::strcmp(text, "unwritte") != 0) return "a null-handle query wrote";
  for (uint8_t v : block) {
    if (v != 0x3C) return "the null-handle parameter-set query wrote";
  }
  return "";
}

inline uint32_t FoldModeCode(uint8_t shape, uint32_t raw) {
  switch (shape & 3) {
    case 0: return raw;
    case 1: return raw % 512;
    case 2: {
      const ModeInfo& m = Modes()[raw % MODE_COUNT];
      return m.code + uint32_t(int32_t(shape >> 2) % 5 - 2);  // the mode or up to two away
    }
    default: return raw % 300;
  }
}

inline std::string RunFormatModeCase(const uint8_t* data, size_t size) {
  InputReader in(data, size);
  struct Open {
    uint32_t code;
    EncoderHandle* handle;
    uint8_t shape;
  };
  std::vector<Open> open;
  std::string failure;
  for (int k = 0; k < 16 && in.RestSize() > 0 && failure.empty(); ++k) {
    const uint8_t shape = in.Byte();
    const uint32_t code = FoldModeCode(shape, in.Word());
    const ModeInfo* m = FindMode(code);
    EncoderHandle* h = SorvelOpenEncoder(code);
    const std::string where = "code " + std::to_string(code) + ": ";
    if (!m) {
      if (h) failure = where + "opened though it is no format mode";
      SorvelCloseEncoder(h);
      continue;
    }
    if (!h) {
      failure = where + "open failed";
      break;
    }
    open.push_back({code, h, shape});
    const std::string e = CheckQueries(h, *m);
    if (!e.empty()) failure = where + e;
  }
  // Every handle answers for its own mode with the others open.
  for (const Open& o : open) {
    if (!failure.empty()) break;
    const std::string e = CheckQueries(o.handle, *FindMode(o.code));
    if (!e.empty()) failure = "code " + std::to_string(o.code) + " with others open: " + e;
  }
  std::stable_sort(open.begin(), open.end(),
                   [](const Open& a, const Open& b) { return (a.shape >> 4) < (b.shape >> 4); });
  for (const Open& o : open) {
    if (SorvelCloseEncoder(o.handle) != 0 && failure.empty()) failure = "close failed";
  }
  if (failure.empty()) failure = CheckNullHandleQueries();
  return failure;
}

}  // namespace sorvel_hardening
