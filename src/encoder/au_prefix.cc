/*
 * Lays down the fixed-length head of an access unit: a 512-byte UMID area, then a VANC area that
 * fills the rest of the prefix. Both entry points build the UMID head, write the VANC area and end
 * in FinishPrefix, which moves outPos past the whole prefix; the SEI variant puts host bytes over
 * the defaults in between. Sizes depend on the coded height alone. Host bytes can grow when
 * escaped, so each area takes the growth out of its own filler and keeps its length.
 */
#include "encoder/au_prefix.h"

#include <cstring>

#include "bitstream/emulation_prevention.h"
#include "encoder/format_modes.h"
#include "state/frame_encoder.h"

namespace sorvel {
namespace {

constexpr uint32_t UMID_AREA_BYTES = 512;
// The extension follows the 90 template bytes directly and ends at byte 233 when nothing is
// escaped. In the plain call these bytes stay 0xFF.
constexpr uint32_t UMID_EXTENSION_START = 90;
constexpr uint32_t UMID_EXTENSION_BYTES = 144;
constexpr uint32_t UMID_PAYLOAD_SIZE = 497;  // bytes 14..510
constexpr uint32_t TAIL_RESERVE_1080 = 17905;
constexpr uint32_t TAIL_RESERVE_720 = 9478;

const uint8_t SEI_UUID[16] = {0xf7, 0x49, 0x3e, 0xb3, 0xd4, 0x00, 0x47, 0x96,
                              0x86, 0x86, 0xc9, 0x70, 0x7b, 0x64, 0x37, 0x2a};

// Bytes 0..89 of the plain call's UMID area.
const uint8_t UMID_SEI_TEMPLATE[90] = {
    0x00, 0x00, 0x00, 0x01, 0x0c, 0x80,                          // filler NAL (picture count 0)
    0x00, 0x00, 0x00, 0x01, 0x06,                                // SEI NAL unit
    0x05, 0xff, 0xf2,                                            // user_data_unregistered, 497 bytes
    0xf7, 0x49, 0x3e, 0xb3, 0xd4, 0x00, 0x47, 0x96, 0x86, 0x86, 0xc9, 0x70, 0x7b, 0x64, 0x37, 0x2a,
    'U', 'M', 'I', 'D',
    0x13, 0xff, 0x00, 0x00, 0xff, 0x00, 0x00, 0xff,              // item 1
    0x14, 0xff, 0x00, 0x00, 0xff, 0x00, 0x00, 0xff,              // item 2
    0x60, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,              // item 3: mode and coder at 55, 56
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,              // item 4
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,              // item 5
    0x62, 0xff, 0x00, 0x00, 0xff, 0x00, 0x00, 0xff,              // item 6
    0x63, 0xff, 0x00, 0x00, 0xff, 0x00, 0x00, 0xff,              // item 7
};

const uint8_t VANC_SEI_START[5] = {0x00, 0x00, 0x00, 0x01, 0x06};

bool Is1080(const FrameEncoder* fe) { return fe->codedHeight == 1088; }

// The VANC header up to and including "VANC"; returns its length (49 or 38).
uint32_t WriteVancHeader(const FrameEncoder* fe, uint8_t* area) {
  uint32_t k = 0;
  std::memcpy(area, VANC_SEI_START, 5);
  k = 5;
  area[k++] = 0x05;
  // payloadSize 5780 = 22 x 255 + 170, or 2900 = 11 x 255 + 95
  const uint32_t ffCount = Is1080(fe) ? 22 : 11;
  std::memset(area + k, 0xff, ffCount);
  k += ffCount;
  area[k++] = Is1080(fe) ? 0xaa : 0x5f;
  std::memcpy(area + k, SEI_UUID, 16);
  k += 16;
  std::memcpy(area + k, "VANC", 4);
  return k + 4;
}

// The prefix less the UMID area: 8704 bytes at 1080, 4608 at 720. This holds the header, the data
// at the worst escaping rate of one extra byte for two, and the stop byte: 49 + 8640 + 1 = 8690 at
// 1080.
uint32_t VancAreaBytes(const FrameEncoder* fe) { return Is1080(fe) ? 9216 - 512 : 5120 - 512; }

void WriteUmidHead(const FrameEncoder* fe, uint8_t* au) {
  std::memset(au, 0xff, UMID_AREA_BYTES);
  std::memcpy(au, UMID_SEI_TEMPLATE, sizeof UMID_SEI_TEMPLATE);
  au[55] = fe->canonicalMode;
  if (fe->cabac) au[56] = 0x10;
  // The delimiter NAL takes up the same six bytes as the template's filler NAL, so the SEI that
  // starts at byte 6 does not move.
  if (fe->pictureCount != 0) {
    au[4] = 0x09;  // access unit delimiter, primary_pic_type 0
    au[5] = 0x10;
  }
  au[UMID_AREA_BYTES - 1] = 0x80;
}

// Adds to outPos although the areas are written from the start of the buffer, so the caller must
// have set outPos to 0 before.
void FinishPrefix(FrameEncoder* fe) {
  fe->outPos += Is1080(fe) ? AU_PREFIX_1080 : AU_PREFIX_720;
  fe->tailReserveBytes = Is1080(fe) ? TAIL_RESERVE_1080 : TAIL_RESERVE_720;
}

void WritePlainVancArea(const FrameEncoder* fe, uint8_t* area) {
  const uint32_t areaBytes = VancAreaBytes(fe);
  std::memset(area, 0xff, areaBytes);
  const uint32_t header = WriteVancHeader(fe, area);
  const uint32_t end = header + VancDataBytes(fe);
  // At 1080 the stop byte lands at 49 + 5760 = 5809, and 2894 zero bytes follow it to the end of
  // the area.
  area[end] = 0x80;
  std::memset(area + end + 1, 0, areaBytes - end - 1);
}

// The fixed 0xFF bytes leave at most two host bytes side by side, so an item cannot form a
// start-code prefix and is copied without escaping.
void CopyUmidItem(uint8_t* dst, const SorvelUmidItem& item) {
  const uint8_t* b = item.bytes;
  const uint8_t out[8] = {b[0], 0xff, b[1], b[2], 0xff, b[3], b[4], 0xff};
  std::memcpy(dst, out, 8);
}

}  // namespace

uint32_t VancDataBytes(const FrameEncoder* fe) { return Is1080(fe) ? VANC_DATA_BYTES_1080 : VANC_DATA_BYTES_720; }

void WriteAccessUnitPrefix(FrameEncoder* fe, uint8_t* au) {
  WriteUmidHead(fe, au);
  WritePlainVancArea(fe, au + UMID_AREA_BYTES);
  FinishPrefix(fe);
}

int32_t WriteAccessUnitPrefixWithSei(FrameEncoder* fe, uint8_t* au, const ::SeiData* sei) {
  if (sei->vancLength > VancDataBytes(fe)) return 1;
  WriteUmidHead(fe, au);
  const SorvelUmidItem* items[7] = {&sei->umidItem1, &sei->umidItem2, nullptr,        &sei->umidItem4,
                                    &sei->umidItem5, &sei->umidItem6, &sei->umidItem7};
  for (int k = 0; k < 7; ++k) {
    if (items[k]) CopyUmidItem(au + 34 + 8 * k, *items[k]);  // item 3 stays the library's own
  }
  // The host's extension bytes may hold a start-code prefix: escape them and
  // take the inserted bytes out of the 0xFF filler, so the area stays 512 bytes.
  const int32_t written = CopyWithEmulationPrevention(au + UMID_EXTENSION_START, sei->umidExtension,
                                                      int32_t(UMID_EXTENSION_BYTES));
  const uint32_t inserted = uint32_t(written) - UMID_EXTENSION_BYTES;
  // The size field counts bytes before escaping while the area's length is fixed, so each inserted
  // byte shortens the payload by one. With 2 inserted it is 495, coded as 0xFF and 240.
  const uint32_t payloadSize = UMID_PAYLOAD_SIZE - inserted;
  au[12] = 0xff;
  au[13] = uint8_t(payloadSize - 255);
  std::memset(au + UMID_EXTENSION_START + written, 0xff,
              UMID_AREA_BYTES - 1 - (UMID_EXTENSION_START + uint32_t(written)));
  au[UMID_AREA_BYTES - 1] = 0x80;

  uint8_t* area = au + UMID_AREA_BYTES;
  if (sei->vancLength == 0) {
    WritePlainVancArea(fe, area);
  } else {
    const uint32_t areaBytes = VancAreaBytes(fe);
    std::memset(area, 0, areaBytes);
    const uint32_t header = WriteVancHeader(fe, area);
    const int32_t k = CopyWithEmulationPrevention(area + header, sei->vancData, int32_t(sei->vancLength));
    // Pad with 0xFF to the data bytes the payload size announces.
    const uint32_t fill = VancDataBytes(fe) - sei->vancLength;
    // The announced size counts unescaped bytes, so inserted ones do not reduce the fill; they use
    // up zeros behind the stop byte instead. At 1080, 100 bytes with 2 inserted put the stop byte
    // at 49 + 102 + 5660 = 5811.
    std::memset(area + header + k, 0xff, fill);
    area[header + uint32_t(k) + fill] = 0x80;
  }
  FinishPrefix(fe);
  return 0;
}

}  // namespace sorvel
