// One encode attempt at the picture QP: ten slices, slice-QP updates, zero fill.
#pragma once

#include <cstdint>

namespace sorvel {

struct FrameEncoder;

// 0 when all ten slices fit, 1 when one did not (status is then 3).
int32_t EncodePictureAtQp(FrameEncoder* fe, uint8_t* accessUnit);
void UpdateSliceQp(FrameEncoder* fe, int32_t period, int32_t pictureQp, const uint32_t stats[2]);

}  // namespace sorvel
