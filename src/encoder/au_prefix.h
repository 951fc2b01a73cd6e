// The fixed-size UMID and VANC SEI areas at the start of every access unit.
#pragma once

#include <cstdint>

#include "sorvel.h"

namespace sorvel {

struct FrameEncoder;

constexpr uint32_t VANC_DATA_BYTES_1080 = 5760;
constexpr uint32_t VANC_DATA_BYTES_720 = 2880;

// Data bytes of the mode's VANC area: the most VANC bytes a host may hand.
uint32_t VancDataBytes(const FrameEncoder* fe);

void WriteAccessUnitPrefix(FrameEncoder* fe, uint8_t* accessUnit);
// sei must be non-null. Returns 0, or 1 without writing anything (outPos
// unchanged) when vancLength exceeds VancDataBytes(fe).
int32_t WriteAccessUnitPrefixWithSei(FrameEncoder* fe, uint8_t* accessUnit, const ::SeiData* sei);

}  // namespace sorvel
