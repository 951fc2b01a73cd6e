// Recovery of 4:2:0 chroma from 4:2:2 chroma that is a linear up-sampling of it.
//
// Input: the staging chroma area (Cb plane of width/2 x H rows, then Cr),
// samples 0..1023, read only. Output: `scratch` (width x H/2 samples) gets the
// rebuilt 4:2:0 Cb plane (width/2 x H/2) followed by Cr, the layout of the
// filters in chroma_filter420.h; meaningful only when the result is 1. The
// result is 1 when every predicted sample of both planes is within 2 of its
// input sample, 0 at the first one that is not. Both pointers 16-byte aligned.
//
// Centred d = s - 512; divisions are Q(x, m) = sign(x) * ((((m * |x|) >> 10)
// + 2) >> 2) clipped to -512..511 (585 ~ 1/7, 819 ~ 1/5, 682 ~ 1/6). Every
// numerator fits int16 (|x| <= 5632) and m * |x| < 2^23.
//
// Fields (H = 1080, width 1920 or 1440): per field, 4:2:0 rows sited as the
// field filter sites its outputs. c = T(0), e = B(0) (output rows 0, 1 copy
// input rows 0, 1); for i = 0..268: check T(2i+1) against Q(3T(2i+2) + 4c,
// 585) and B(2i+1) against Q(4e + B(2i+2), 819), then c = Q(8T(2i+2) - c,
// 585) -> output row 2i+2, e = Q(8B(2i+2) - 3e, 819) -> output row 2i+3;
// finally check T(539), B(539) with T(540), B(540) read as T(539), B(539).
//
// Frame (H = 720, width 1280 or 960): c = R(0) (output row 0 copies input row
// 0); for k = 1..359: check R(2k-1) against Q(4c + 2R(2k), 682), then c =
// Q(8R(2k) - 2c, 682) -> output row k; finally check R(719) with R(720) read
// as R(719).
//
// Work goes plane by plane (Cb first) in strips of 16 (fields) or 32 (frame)
// columns, each from the top; only the result and the scratch on success are
// observable.
#pragma once

#include <cstdint>

namespace sorvel {

// Portable reference (the portable kernel set and the tests).
int32_t TryRecover420ChromaFields(const uint16_t* chroma, uint16_t* scratch, int32_t width);
int32_t TryRecover420ChromaFrame(const uint16_t* chroma, uint16_t* scratch, int32_t width);

// Vector builds: whole rows at a time instead of strips (the same checks, so
// the same result and, on success, the same scratch); inputs 0..1023.

int32_t TryRecover420ChromaFields_Ssse3(const uint16_t* chroma, uint16_t* scratch, int32_t width);
int32_t TryRecover420ChromaFields_Sse2(const uint16_t* chroma, uint16_t* scratch, int32_t width);
int32_t TryRecover420ChromaFrame_Ssse3(const uint16_t* chroma, uint16_t* scratch, int32_t width);
int32_t TryRecover420ChromaFrame_Sse2(const uint16_t* chroma, uint16_t* scratch, int32_t width);

}  // namespace sorvel
