// residual_block_cabac for 4:2:0 chroma DC (ctxBlockCat 3), chroma AC (cat 4)
// and luma 8x8 (cat 5), each coded and priced, and its cost-only twin that
// prices the same bins and advances the same contexts without coding.
//
// Every block must hold at least one level (callers skip uncoded blocks).
// Costs are added to the CostCounter; a writer and its twin started from the
// same contexts leave the same contexts and the same counter.
#pragma once

#include <cstdint>

#include "bitstream/cabac_cost.h"
#include "bitstream/cabac_engine_inline.h"
#include "state/cabac_state.h"
#include "state/frame_encoder.h"

namespace sorvel {

// fieldMb selects the field significance/last contexts (MBAFF field pairs).
void EncodeChromaDcResidualCabac(CabacEncoder* ce, int32_t fieldMb, const ChromaDcRunList* list,
                                 CostCounter* cost);
void EncodeChromaAcResidualCabac(CabacEncoder* ce, int32_t fieldMb, const ChromaAcRunList* list,
                                 CostCounter* cost);
void EncodeLuma8x8ResidualCabac(CabacEncoder* ce, int32_t fieldMb, const LevelRunList* list,
                                CostCounter* cost);

// The same writers on coding registers held by the caller (after the first
// bit of the slice data is out, as CabacRegisters requires). The registers go
// in and come back by value, so that the caller's copy needs no memory home;
// packed is the block's packed cost, its bins included (not added to
// binsCoded).
struct CodedBlock {
  cabac_inline::CabacRegisters registers;
  uint64_t packed;
};
CodedBlock EncodeChromaDcBins(cabac_inline::CabacRegisters r, CabacContext* contexts, int32_t fieldMb,
                              const ChromaDcRunList* list);
CodedBlock EncodeChromaAcBins(cabac_inline::CabacRegisters r, CabacContext* contexts, int32_t fieldMb,
                              const ChromaAcRunList* list);
CodedBlock EncodeLuma8x8Bins(cabac_inline::CabacRegisters r, CabacContext* contexts, int32_t fieldMb,
                             const LevelRunList* list);

// Cost-only twins: read and advance ce->contexts only.
void EstimateChromaDcBitsCabac(CabacEncoder* ce, int32_t fieldMb, const ChromaDcRunList* list,
                               CostCounter* cost);
void EstimateChromaAcBitsCabac(CabacEncoder* ce, int32_t fieldMb, const ChromaAcRunList* list,
                               CostCounter* cost);
void EstimateLuma8x8BitsCabac(CabacEncoder* ce, int32_t fieldMb, const LevelRunList* list,
                              CostCounter* cost);

// Settles shadowRange (its fraction cost, then 510) and codes value as a
// 0-th order Exp-Golomb bypass suffix, 2k + 1 bins of one bit each.
// Returns 254.
uint32_t EncodeExpGolombSuffixCost(CabacEncoder* ce, uint32_t value, CostCounter* cost);
// coeff_abs_level_minus1 after bin 0, value = magnitude - 2, on the bins-1..13
// context ctx.
void EncodeAbsLevelCost(CabacEncoder* ce, uint32_t value, CabacContext* ctx, CostCounter* cost);

// The 4:2:0 chroma lists of the current macroblock: dc[0] Cb, dc[1] Cr from
// chromaDcLevels in raster order; ac[0..3] Cb, ac[4..7] Cr from positions
// 1..15 of the 4x4 frame scan (field scan for a field macroblock of an MBAFF
// picture). Returns the chroma coded_block_pattern: 2 any AC level, 1 DC
// levels only, 0 none.
int32_t BuildChromaRunLevels(const FrameEncoder* fe, ChromaDcRunList dc[2], ChromaAcRunList ac[8]);

// Level counts of the run/level records.
inline int32_t LevelCount(const LevelRunList* list) {
  const int16_t w = (*list)[127];
  return w < 0 ? -w - 1 : 64;
}
inline int32_t LevelCount(const ChromaDcRunList* list) {
  const int16_t w = (*list)[7];
  return w < 0 ? -w - 1 : 4;
}
inline int32_t LevelCount(const ChromaAcRunList* list) { return (*list)[15]; }

}  // namespace sorvel
