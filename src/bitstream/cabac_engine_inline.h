// Inline core of the CABAC engine, shared by the out-of-line operations of
// cabac_engine.cc and the residual writers, which code most of the bins.
// Same contracts as cabac_engine.h; after every operation the registers,
// the used cache bits and the buffer equal those of the bit-by-bit H.264
// procedures.
#pragma once

#include <cstdint>

#include "bitstream/cabac_cost.h"
#include "bitstream/cabac_encoder.h"
#include "bitstream/cabac_tables.h"

// The per-bin steps must inline into the residual loops.
#define SORVEL_CABAC_INLINE inline __attribute__((always_inline))

namespace sorvel {
namespace cabac_inline {

inline void StoreWord(CabacEncoder* ce, uint32_t word) {
  uint8_t* p = ce->buffer + ce->bytePos;
  p[0] = static_cast<uint8_t>(word >> 24);
  p[1] = static_cast<uint8_t>(word >> 16);
  p[2] = static_cast<uint8_t>(word >> 8);
  p[3] = static_cast<uint8_t>(word);
  ce->bytePos += 4;
}

// Appends the low n bits of value (n = 1..31, value < 2^n), most
// significant first.
inline void PutBits(CabacEncoder* ce, uint32_t value, uint32_t n) {
  if (n < ce->freeBits) {
    ce->wordCache = (ce->wordCache << n) | value;
    ce->freeBits -= n;
    return;
  }
  const uint32_t rest = n - ce->freeBits;  // bits left for the next word
  StoreWord(ce, static_cast<uint32_t>((static_cast<uint64_t>(ce->wordCache) << ce->freeBits) | (value >> rest)));
  ce->wordCache = value & ((1u << rest) - 1);
  ce->freeBits = 32 - rest;
}

// The part of PutRun that completes the current word (n >= freeBits).
void PutRunStoring(CabacEncoder* ce, uint32_t n, uint32_t b);

// Appends a run of n bits of value b (0 or 1), whole words at a time.
inline void PutRun(CabacEncoder* ce, uint32_t n, uint32_t b) {
  if (n == 0) return;
  if (n < ce->freeBits) {
    const uint32_t ones = b ? 0xFFFFFFFFu : 0u;
    ce->wordCache = (ce->wordCache << n) | (ones >> (32 - n));
    ce->freeBits -= n;
    return;
  }
  PutRunStoring(ce, n, b);
}

// H.264 PutBit: the first bit of the slice data is dropped, the outstanding
// run of the opposite value follows.
SORVEL_CABAC_INLINE void PutBit(CabacEncoder* ce, uint32_t b) {
  if (__builtin_expect(ce->firstBitFlag != 0, 0)) {
    ce->firstBitFlag = 0;
  } else {
    ce->wordCache = (ce->wordCache << 1) | b;
    if (--ce->freeBits == 0) {
      StoreWord(ce, ce->wordCache);
      ce->freeBits = 32;
    }
  }
  if (ce->bitsOutstanding) {
    PutRun(ce, ce->bitsOutstanding, b ^ 1);
    ce->bitsOutstanding = 0;
  }
}

// One step of H.264 RenormE (range < 256 on entry).
SORVEL_CABAC_INLINE void RenormaliseStep(CabacEncoder* ce) {
  if (ce->low < 256) {
    PutBit(ce, 0);
  } else if (ce->low >= 512) {
    ce->low -= 512;
    PutBit(ce, 1);
  } else {
    ce->low -= 256;
    ce->bitsOutstanding++;
  }
  ce->range <<= 1;
  ce->low <<= 1;
}

// n = 2..7 steps of RenormE at once. With d0..dn the bits 9 down to 9 - n of
// low, the steps are: while the leading ones of d last (m of them) the step
// is PutBit(1) (carry); the 0 that ends them is absorbed; every later bit
// e is outstanding (1) or PutBit(0) (0). A stretch "1^O e1..ez" ending at
// the last 0 so writes "0 1^O e1..e(z-1)".
void RenormaliseMany(CabacEncoder* ce, uint32_t n);

SORVEL_CABAC_INLINE void Renormalise(CabacEncoder* ce) {
  if (ce->range >= 256) return;
  if (ce->range >= 128) {
    RenormaliseStep(ce);
    return;
  }
  // range 2..127 (rLPS >= 6 after an LPS, 2 in the flush): 2..7 steps.
  RenormaliseMany(ce, static_cast<uint32_t>(__builtin_clz(ce->range)) - 23);
}

SORVEL_CABAC_INLINE void EncodeDecisionInline(CabacEncoder* ce, uint32_t b, CabacContext* ctx) {
  ce->binsCoded++;
  const uint32_t state = ctx->pStateIdx;
  const uint32_t rLps = RANGE_TAB_LPS[state][(ce->range >> 6) & 3];
  ce->range -= rLps;
  if (b == ctx->valMPS) {
    ctx->pStateIdx = static_cast<uint8_t>(state < 62 ? state + 1 : 62);
    if (ce->range < 256) RenormaliseStep(ce);  // an MPS needs at most one step
  } else {
    ce->low += ce->range;
    ce->range = rLps;
    if (state == 0) ctx->valMPS ^= 1;
    ctx->pStateIdx = TRANS_IDX_LPS[state];
    Renormalise(ce);
  }
}

SORVEL_CABAC_INLINE void EncodeBypassInline(CabacEncoder* ce, uint32_t bin) {
  ce->binsCoded++;
  ce->low <<= 1;
  if (bin) ce->low += ce->range;
  if (ce->low >= 1024) {
    PutBit(ce, 1);
    ce->low -= 1024;
  } else if (ce->low < 512) {
    PutBit(ce, 0);
  } else {
    ce->low -= 512;
    ce->bitsOutstanding++;
  }
}

SORVEL_CABAC_INLINE void EncodeDecisionCostInline(CabacEncoder* ce, uint32_t b, CabacContext* ctx, CostCounter* cost) {
  const BinCost& entry = BinCostOf(b, ctx->valMPS, ctx->pStateIdx);
  cost->wholeBits += entry.whole;
  cost->fractionBits += entry.fraction;
  cost->bins += 1;
  ce->binsCoded++;
  const uint32_t rLps = RANGE_TAB_LPS[ctx->pStateIdx][(ce->range >> 6) & 3];
  ce->range -= rLps;
  const bool mps = b == ctx->valMPS;
  ctx->pStateIdx = static_cast<uint8_t>(entry.nextState);
  ctx->valMPS = static_cast<uint8_t>(entry.nextMps);
  if (mps) {
    if (ce->range < 256) RenormaliseStep(ce);
  } else {
    ce->low += ce->range;
    ce->range = rLps;
    Renormalise(ce);
  }
}

}  // namespace cabac_inline
}  // namespace sorvel
