// Test-side checks of an access unit's byte layout, read as an H.264 byte
// stream (Annex B) would be: the UMID and VANC SEI areas against what the
// host asked for, then ten IDR slice NAL units and zero fill. Each check
// returns an empty string when the bytes are sound, else what is wrong.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/host_layouts.h"
#include "sorvel.h"

namespace sorvel_hardening {

// Start-code positions (index of the 00 00 01, after any leading zero) in [from, to).
inline std::vector<size_t> FindStartCodes(const uint8_t* p, size_t from, size_t to) {
  std::vector<size_t> out;
  for (size_t i = from; i + 3 <= to; ++i) {
    if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) {
      out.push_back(i);
      i += 2;
    }
  }
  return out;
}

// Bytes of a NAL unit (header byte on) up to the next start code or the end
// of [begin, end), trailing zero bytes dropped. Removes emulation prevention
// bytes; fails on 00 00 03 followed by a byte above 3 (7.4.1).
inline bool NalToRbsp(const uint8_t* p, size_t begin, size_t end, std::vector<uint8_t>* rbsp, std::string* err) {
  while (end > begin && p[end - 1] == 0) --end;
  rbsp->clear();
  int zeros = 0;
  for (size_t i = begin; i < end; ++i) {
    const uint8_t b = p[i];
    if (zeros >= 2 && b == 3) {
      if (i + 1 < end && p[i + 1] > 3) {
        *err = "00 00 03 followed by a byte above 3 at " + std::to_string(i);
        return false;
      }
      zeros = 0;
      continue;
    }
    if (zeros >= 2 && b <= 2) {
      *err = "start-code emulation at " + std::to_string(i);
      return false;
    }
    rbsp->push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return true;
}

const uint8_t SEI_UUID_BYTES[16] = {0xf7, 0x49, 0x3e, 0xb3, 0xd4, 0x00, 0x47, 0x96,
                                    0x86, 0x86, 0xc9, 0x70, 0x7b, 0x64, 0x37, 0x2a};

// One user_data_unregistered SEI NAL unit from `rbsp` (header byte first):
// its payload, which must be followed by rbsp_trailing_bits and nothing else.
inline bool ParseUserDataSei(const std::vector<uint8_t>& rbsp, std::vector<uint8_t>* payload, std::string* err) {
  if (rbsp.size() < 4 || rbsp[0] != 0x06) {
    *err = "not an SEI NAL unit";
    return false;
  }
  size_t k = 1;
  uint32_t type = 0, size = 0;
  while (k < rbsp.size() && rbsp[k] == 0xFF) type += 255, ++k;
  if (k >= rbsp.size()) return *err = "SEI cut in payloadType", false;
  type += rbsp[k++];
  while (k < rbsp.size() && rbsp[k] == 0xFF) size += 255, ++k;
  if (k >= rbsp.size()) return *err = "SEI cut in payloadSize", false;
  size += rbsp[k++];
  if (type != 5) return *err = "payloadType " + std::to_string(type), false;
  if (k + size + 1 != rbsp.size()) {
    *err = "payloadSize " + std::to_string(size) + " but " + std::to_string(rbsp.size() - k) + " RBSP bytes follow";
    return false;
  }
  if (rbsp.back() != 0x80) return *err = "no rbsp_trailing_bits after the SEI message", false;
  payload->assign(rbsp.begin() + long(k), rbsp.begin() + long(k + size));
  if (payload->size() < 20 || std::memcmp(payload->data(), SEI_UUID_BYTES, 16) != 0) {
    return *err = "SEI uuid", false;
  }
  return true;
}

// The two SEI areas. `sei` null: the plain call's content.
inline std::string CheckAccessUnitPrefix(const uint8_t* au, const ModeInfo& m, uint32_t pictureCount,
                                         const SeiData* sei) {
  static const uint8_t AUD[6] = {0, 0, 0, 1, 0x09, 0x10};
  static const uint8_t FILLER[6] = {0, 0, 0, 1, 0x0c, 0x80};
  if (std::memcmp(au, pictureCount ? AUD : FILLER, 6) != 0) return "first NAL unit";
  const uint32_t prefix = PrefixBytes(m);
  const std::vector<size_t> starts = FindStartCodes(au, 0, prefix);
  if (starts.size() != 3 || starts[0] != 1 || starts[1] != 7 || starts[2] != 513 || au[6] != 0 || au[512] != 0) {
    return "the prefix does not hold exactly three NAL units at bytes 0, 6 and 512";
  }
  std::string err;
  std::vector<uint8_t> rbsp, payload;

  // UMID: uuid, "UMID", seven items, 144 extension bytes, 0xFF to the end.
  if (!NalToRbsp(au, 10, 512, &rbsp, &err)) return "UMID SEI: " + err;
  if (!ParseUserDataSei(rbsp, &payload, &err)) return "UMID SEI: " + err;
  if (payload.size() < 20 + 56 + 144 || std::memcmp(payload.data() + 16, "UMID", 4) != 0) return "UMID payload";
  for (int item = 0; item < 7; ++item) {
    uint8_t expect[8];
    const uint8_t* got = payload.data() + 20 + 8 * item;
    if (item == 2) {
      const uint8_t own[8] = {
          0x60, 0xff, 0xff, 0xff, 0xff, m.canonicalMode, uint8_t(m.chromaFormatIdc == 1 ? 0x10 : 0xff), 0xff};
      std::memcpy(expect, own, 8);
    } else if (sei) {
      const SorvelUmidItem* items[7] = {&sei->umidItem1, &sei->umidItem2, nullptr,        &sei->umidItem4,
                                        &sei->umidItem5, &sei->umidItem6, &sei->umidItem7};
      const uint8_t* b = items[item]->bytes;
      const uint8_t host[8] = {b[0], 0xff, b[1], b[2], 0xff, b[3], b[4], 0xff};
      std::memcpy(expect, host, 8);
    } else {
      static const uint8_t PLAIN[7][8] = {{0x13, 0xff, 0, 0, 0xff, 0, 0, 0xff},
                                          {0x14, 0xff, 0, 0, 0xff, 0, 0, 0xff},
                                          {},
                                          {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
                                          {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
                                          {0x62, 0xff, 0, 0, 0xff, 0, 0, 0xff},
                                          {0x63, 0xff, 0, 0, 0xff, 0, 0, 0xff}};
      std::memcpy(expect, PLAIN[item], 8);
    }
    if (std::memcmp(got, expect, 8) != 0) return "UMID item " + std::to_string(item + 1);
  }
  for (size_t i = 0; i < 144; ++i) {
    const uint8_t want = sei ? sei->umidExtension[i] : 0xff;
    if (payload[76 + i] != want) return "UMID extension byte " + std::to_string(i);
  }
  for (size_t i = 220; i < payload.size(); ++i) {
    if (payload[i] != 0xff) return "UMID filler byte " + std::to_string(i);
  }

  // VANC: uuid, "VANC", the host's bytes, 0xFF up to the area's data bytes.
  if (!NalToRbsp(au, 516, prefix, &rbsp, &err)) return "VANC SEI: " + err;
  if (!ParseUserDataSei(rbsp, &payload, &err)) return "VANC SEI: " + err;
  const uint32_t limit = VancLimit(m);
  if (payload.size() != 20 + limit || std::memcmp(payload.data() + 16, "VANC", 4) != 0) return "VANC payload size";
  const uint32_t n = sei ? sei->vancLength : 0;
  for (uint32_t i = 0; i < limit; ++i) {
    const uint8_t want = i < n ? sei->vancData[i] : 0xff;
    if (payload[20 + i] != want) return "VANC data byte " + std::to_string(i);
  }
  return "";
}

// Ten IDR slice NAL units from the prefix end on, each sound Annex B (the
// zero fill after the last one reads as trailing zero bytes).
inline std::string CheckAccessUnitSlices(const uint8_t* au, const ModeInfo& m) {
  const uint32_t prefix = PrefixBytes(m);
  if (au[prefix] != 0 || au[prefix + 1] != 0 || au[prefix + 2] != 0 || au[prefix + 3] != 1) {
    return "no start code at the prefix end";
  }
  const std::vector<size_t> starts = FindStartCodes(au, prefix, m.auSize);
  if (starts.size() != 10) return std::to_string(starts.size()) + " NAL units after the prefix";
  std::vector<uint8_t> rbsp;
  std::string err;
  for (size_t s = 0; s < starts.size(); ++s) {
    const size_t begin = starts[s] + 3;
    size_t end = s + 1 < starts.size() ? starts[s + 1] : m.auSize;
    if (begin >= m.auSize) return "slice " + std::to_string(s) + " cut off";
    if ((au[begin] & 0x1F) != 5 || (au[begin] & 0x60) == 0)
      return "slice " + std::to_string(s) + ": NAL header " + std::to_string(au[begin]);
    if (!NalToRbsp(au, begin, end, &rbsp, &err)) return "slice " + std::to_string(s) + ": " + err;
    if (rbsp.size() < 4) return "slice " + std::to_string(s) + " empty";
  }
  return "";
}

}  // namespace sorvel_hardening
