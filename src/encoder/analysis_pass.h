// The analysis pass: modes, QP offsets, trial coding at grid QPs, MBAFF pair
// decisions, then the picture QP choice.
#pragma once

#include <cstdint>

namespace sorvel {

struct FrameEncoder;

void AnalysePicture(FrameEncoder* fe);
// 1 = code the pair as field macroblocks. topMbRow = 2 x pair row.
int32_t DecidePairFieldMode(FrameEncoder* fe, uint32_t pairColumn, uint32_t topMbRow, uint32_t mbAddr);
// Grid index of the macroblock (or pair, by its top address) m.
int32_t AnalysisGridIndex(const FrameEncoder* fe, uint32_t m);

void SetMbPositionFrame(FrameEncoder* fe, uint32_t mbAddr, uint32_t column, uint32_t row);
// Position of the top (even mbAddr) or bottom macroblock of the MBAFF pair at
// pairColumn, pairRow, coded as field or frame macroblocks; fieldMb is left as it is.
void SetPairMemberPosition(FrameEncoder* fe, uint32_t mbAddr, uint32_t pairColumn, uint32_t pairRow, bool field);

}  // namespace sorvel
