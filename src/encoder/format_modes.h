// The 42 format modes and what each fixes.
#pragma once

#include <cstdint>

#include "transform/quant_tables.h"

namespace sorvel {

constexpr uint32_t AU_PREFIX_1080 = 9216;
constexpr uint32_t AU_PREFIX_720 = 5120;

struct FormatModeRow {
  uint32_t code;
  uint8_t canonicalMode;
  uint16_t width, codedHeight;
  uint8_t mbaff;
  uint8_t chromaFormatIdc;
  uint8_t cabac;
  uint32_t auSize;
  uint32_t targetBits;
  QuantTablePairId quantPair;
  uint8_t spsGroup;
  uint32_t rateNum, rateDen;  // frame rate signalled by the SPS group
  uint8_t levelIdc;
};

constexpr int FORMAT_MODE_COUNT = 42;
extern const FormatModeRow FORMAT_MODE_TABLE[FORMAT_MODE_COUNT];

// Null when `code` is not a format mode.
const FormatModeRow* FindFormatMode(uint32_t code);

}  // namespace sorvel
