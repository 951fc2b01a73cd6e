// Picture QP choice from the analysis pass's bit (and bin) sums, and the
// rate targets of the encode pass.
#pragma once

#include <cstdint>

namespace sorvel {

struct FrameEncoder;

extern const int32_t QP_GRID_CABAC[9];
extern const int32_t QP_GRID_CAVLC[12];

// periodBits/periodBins: entries 0..19 per rate period, 20.. per grid index.
// Both arrays are modified in place.
void ChoosePictureQp(FrameEncoder* fe, int32_t periodBits[32], int32_t periodBins[32]);

// Bit budget B of a CABAC picture by canonical mode.
int32_t PictureBinBudget(uint32_t canonicalMode);

}  // namespace sorvel
