// Source-side transforms of the analysis pass and the activity classes that
// pick the adaptive QP offset (slots 64 and 69).
#pragma once

#include <cstdint>

#include "state/frame_encoder.h"

namespace sorvel {

// Walsh matrix in sequency order: row k has k sign changes.
extern const int8_t WALSH_8[8][8];

// Unnormalised sequency-ordered 8x8 Walsh-Hadamard transform of s[y][x]
// (rows of 8): out[8h + v] = sum_y sum_x W_v[y] W_h[x] s[y][x]. Inputs are
// 6-bit (0..63), so |out| <= 4032 and every intermediate fits int16.
void TransformWalsh8x8(const int16_t s[64], int16_t out[64]);

// Slot 69. luma: sample (0, 0) of analysisLuma, rows ANALYSIS_LUMA_STRIDE bytes
// apart; reads 16 x 16 bytes. Transforms each 8x8 block at 6-bit precision
// (sample >> 2) into out[b] (raster order) and sets detailClass (minimum over
// blocks, 0..3) and sequencySpreadClass (maximum, 0..3). Returns 0 (unused).
int32_t AnalyseLumaMacroblock(const uint8_t* luma, int32_t* detailClass, int32_t* spreadClass,
                              LumaHadamardBlock out[4]);
int32_t AnalyseLumaMacroblock_Sse2(const uint8_t* luma, int32_t* detailClass, int32_t* spreadClass,
                                   LumaHadamardBlock out[4]);
int32_t AnalyseLumaMacroblock_Ssse3(const uint8_t* luma, int32_t* detailClass, int32_t* spreadClass,
                                    LumaHadamardBlock out[4]);

// The luma classes from four transformed blocks: per block m = |c & ~1| for
// every coefficient but the DC (m = 0); detail value = count(m >= 20) >> 4,
// folded by minimum from 3; spread value = clamp((max Q - min Q + 126) >> 9,
// 0, 3) over the quadrant sums of m, folded by maximum from 0.
void ClassifyLumaBlocks(const LumaHadamardBlock blocks[4], int32_t* detailClass, int32_t* spreadClass);

// From the largest halved DC of the Cb blocks and of the Cr blocks: 0..3.
int32_t ChromaSaturationClass(int32_t dcCb, int32_t dcCr);

// Slot 64. src: analysisChromaSource (rows of 8 bytes, Cb rows then Cr rows;
// 8 rows each for 4:2:0, 16 for 4:2:2). Writes the ChromaHadamardBlock
// (128 or 256 entries): strips of four rows, 32 entries each, entry
// 8u + 4bx + v of a strip = (sum_r sum_c H_u[r] H_v[c] x[r][c]) >> 1 of block
// bx; Cb strips first. Sums before halving lie in -4080..4080 (DC 0..4080).
// Returns chromaSaturationClass 0..3.
int32_t AnalyseChromaMacroblock(const uint8_t* src, int16_t* out, int32_t is422);
int32_t AnalyseChromaMacroblock_Sse2(const uint8_t* src, int16_t* out, int32_t is422);
int32_t AnalyseChromaMacroblock_Ssse3(const uint8_t* src, int16_t* out, int32_t is422);

}  // namespace sorvel
