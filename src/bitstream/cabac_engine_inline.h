// Inline core of the CABAC engine, shared by the out-of-line operations of
// cabac_engine.cc and the residual writers, which code most of the bins.
// Same contracts as cabac_engine.h; after every operation the registers,
// the used cache bits and the buffer equal those of the bit-by-bit H.264
// procedures.
//
// Every step is a template over the register set E: the CabacEncoder itself
// (the out-of-line operations), or CabacRegisters, a copy held in locals for
// a whole residual block. Context and buffer stores are byte stores that may
// alias anything, so registers that live in the CabacEncoder are reloaded
// and stored around every bin; locals whose address is never taken stay in
// machine registers.
#pragma once

#include <cstdint>

#include "bitstream/cabac_cost.h"
#include "bitstream/cabac_tables.h"
#include "state/cabac_state.h"

// The per-bin steps must inline into the residual loops.
#define SORVEL_CABAC_INLINE inline __attribute__((always_inline))

namespace sorvel {
namespace cabac_inline {

// The coding registers of a CabacEncoder as locals, for stretches coded
// after the first bit of the slice data (or of the data after an I_PCM
// restart) is out: firstBitFlag is 0 throughout. Bins are not counted here:
// the block writers add them to binsCoded once, from their counters.
struct CabacRegisters {
  uint32_t low;
  uint32_t range;
  uint32_t wordCache;
  uint32_t freeBits;
  uint32_t bitsOutstanding;
  uint32_t shadowRange;
  uint8_t* write;  // buffer + bytePos
};

// Only with ce->firstBitFlag 0.
SORVEL_CABAC_INLINE CabacRegisters LoadRegisters(const CabacEncoder* ce) {
  return {ce->low,          ce->range,       ce->wordCache, ce->freeBits,
          ce->bitsOutstanding, ce->shadowRange, ce->buffer + ce->bytePos};
}

SORVEL_CABAC_INLINE void StoreRegisters(const CabacRegisters& r, CabacEncoder* ce) {
  ce->low = r.low;
  ce->range = r.range;
  ce->wordCache = r.wordCache;
  ce->freeBits = r.freeBits;
  ce->bitsOutstanding = r.bitsOutstanding;
  ce->shadowRange = r.shadowRange;
  ce->bytePos = static_cast<int32_t>(r.write - ce->buffer);
}

SORVEL_CABAC_INLINE void CountBin(CabacEncoder& e) { e.binsCoded++; }
SORVEL_CABAC_INLINE void CountBin(CabacRegisters&) {}

SORVEL_CABAC_INLINE bool FirstBitPending(const CabacEncoder& e) { return e.firstBitFlag != 0; }
SORVEL_CABAC_INLINE bool FirstBitPending(const CabacRegisters&) { return false; }
SORVEL_CABAC_INLINE void ClearFirstBit(CabacEncoder& e) { e.firstBitFlag = 0; }
SORVEL_CABAC_INLINE void ClearFirstBit(CabacRegisters&) {}

SORVEL_CABAC_INLINE uint8_t* WritePointer(const CabacEncoder& e) { return e.buffer + e.bytePos; }
SORVEL_CABAC_INLINE uint8_t* WritePointer(const CabacRegisters& e) { return e.write; }
SORVEL_CABAC_INLINE void SetWritePointer(CabacEncoder& e, uint8_t* p) {
  e.bytePos = static_cast<int32_t>(p - e.buffer);
}
SORVEL_CABAC_INLINE void SetWritePointer(CabacRegisters& e, uint8_t* p) { e.write = p; }

SORVEL_CABAC_INLINE void StoreWordAt(uint8_t* p, uint32_t word) {
  p[0] = static_cast<uint8_t>(word >> 24);
  p[1] = static_cast<uint8_t>(word >> 16);
  p[2] = static_cast<uint8_t>(word >> 8);
  p[3] = static_cast<uint8_t>(word);
}

template <typename E>
SORVEL_CABAC_INLINE void StoreWord(E& e, uint32_t word) {
  uint8_t* p = WritePointer(e);
  StoreWordAt(p, word);
  SetWritePointer(e, p + 4);
}

// Appends the low n bits of value (n = 1..31, value < 2^n), most
// significant first.
template <typename E>
SORVEL_CABAC_INLINE void PutBits(E& e, uint32_t value, uint32_t n) {
  if (n < e.freeBits) {
    e.wordCache = (e.wordCache << n) | value;
    e.freeBits -= n;
    return;
  }
  const uint32_t rest = n - e.freeBits;  // bits left for the next word
  StoreWord(e, static_cast<uint32_t>((static_cast<uint64_t>(e.wordCache) << e.freeBits) | (value >> rest)));
  e.wordCache = value & ((1u << rest) - 1);
  e.freeBits = 32 - rest;
}

// The output side of the registers, passed by value to the rare long-run
// store so that the caller's registers need no memory home.
struct WordState {
  uint8_t* write;
  uint32_t wordCache;
  uint32_t freeBits;
};

// The part of PutRun that completes the current word (n >= freeBits).
WordState PutRunStoring(WordState s, uint32_t n, uint32_t b);

// Appends a run of n bits of value b (0 or 1), whole words at a time.
template <typename E>
SORVEL_CABAC_INLINE void PutRun(E& e, uint32_t n, uint32_t b) {
  if (n == 0) return;
  if (n < e.freeBits) {
    const uint32_t ones = b ? 0xFFFFFFFFu : 0u;
    e.wordCache = (e.wordCache << n) | (ones >> (32 - n));
    e.freeBits -= n;
    return;
  }
  const WordState s = PutRunStoring({WritePointer(e), e.wordCache, e.freeBits}, n, b);
  SetWritePointer(e, s.write);
  e.wordCache = s.wordCache;
  e.freeBits = s.freeBits;
}

// H.264 PutBit: the first bit of the slice data is dropped, the outstanding
// run of the opposite value follows.
template <typename E>
SORVEL_CABAC_INLINE void PutBit(E& e, uint32_t b) {
  const uint32_t o = e.bitsOutstanding;
  if (__builtin_expect(o < e.freeBits - 1 && !FirstBitPending(e), 1)) {  // freeBits 1..32
    // b and the run of !b after it, o + 1 <= 31 bits: b * 2^o + !b * (2^o - 1).
    e.wordCache = (e.wordCache << (o + 1)) | ((1u << o) - 1 + b);
    e.freeBits -= o + 1;
    e.bitsOutstanding = 0;
    return;
  }
  if (FirstBitPending(e)) {
    ClearFirstBit(e);
  } else {
    e.wordCache = (e.wordCache << 1) | b;
    if (--e.freeBits == 0) {
      StoreWord(e, e.wordCache);
      e.freeBits = 32;
    }
  }
  if (o) {
    PutRun(e, o, b ^ 1);
    e.bitsOutstanding = 0;
  }
}

// A decision step of RenormE or of a bypass bin: decided 1 is PutBit(b),
// decided 0 one more outstanding bit. Without branches while the bits fit in
// the current word.
template <typename E>
SORVEL_CABAC_INLINE void PutBitOrOutstanding(E& e, uint32_t decided, uint32_t b) {
  const uint32_t o = e.bitsOutstanding;
  if (__builtin_expect(o < e.freeBits - 1 && !FirstBitPending(e), 1)) {
    const uint32_t keep = decided - 1;  // all ones when outstanding
    const uint32_t n = (o + 1) & ~keep;
    e.wordCache = (e.wordCache << n) | (((1u << o) - 1 + b) & ~keep);
    e.freeBits -= n;
    e.bitsOutstanding = (o + 1) & keep;
    return;
  }
  if (decided) {
    PutBit(e, b);
  } else {
    e.bitsOutstanding = o + 1;
  }
}

// One step of H.264 RenormE (range < 256 on entry): bits 9 and 8 of low
// decide: 00 PutBit(0), 1x PutBit(1) and low -= 512, 01 outstanding and
// low -= 256.
template <typename E>
SORVEL_CABAC_INLINE void RenormaliseStep(E& e) {
  const uint32_t t = e.low >> 8;  // 0..3
  const uint32_t outstanding = t == 1;
  e.low -= ((t & 2) | outstanding) << 8;
  PutBitOrOutstanding(e, outstanding ^ 1, t >> 1);
  e.range <<= 1;
  e.low <<= 1;
}

// n = 2..7 steps of RenormE at once. With d0..dn the bits 9 down to 9 - n of
// low, the steps are: while the leading ones of d last (m of them) the step
// is PutBit(1) (carry); the 0 that ends them is absorbed; every later bit
// e is outstanding (1) or PutBit(0) (0). A stretch "1^O e1..ez" ending at
// the last 0 so writes "0 1^O e1..e(z-1)".
template <typename E>
SORVEL_CABAC_INLINE void RenormaliseMany(E& e, uint32_t n) {
  const uint32_t low = e.low;                 // < 1024
  const uint32_t top = low >> (9 - n);        // d0..dn, d0 the most significant
  const uint32_t mask = (2u << n) - 1;        // n + 1 bits
  const uint32_t notTop = ~top & mask;
  // m: the leading ones of d0..dn.
  const uint32_t m = notTop ? n + 1 - (32 - static_cast<uint32_t>(__builtin_clz(notTop))) : n + 1;
  e.range <<= n;
  if (m > 0) {
    PutBit(e, 1);  // the carry resolves the outstanding run as zeros
    PutRun(e, (m < n ? m : n) - 1, 1);
    if (m >= n) {
      e.low = (m > n ? 512u : 0u) + ((low << n) & 511);
      return;
    }
  }
  e.low = (low << n) & 511;
  // The bits after the carry: e1..ek, ek the least significant.
  const uint32_t k = n - m;
  const uint32_t kMask = (1u << k) - 1;
  const uint32_t bits = top & kMask;
  const uint32_t zeros = ~bits & kMask;
  if (zeros == 0) {
    e.bitsOutstanding += k;
    return;
  }
  const uint32_t trailingOnes = static_cast<uint32_t>(__builtin_ctz(zeros));
  PutBit(e, 0);
  const uint32_t middle = k - trailingOnes - 1;  // e1..e(z-1) before the last 0
  if (middle) PutBits(e, bits >> (trailingOnes + 1), middle);
  e.bitsOutstanding = trailingOnes;
}

template <typename E>
SORVEL_CABAC_INLINE void Renormalise(E& e) {
  if (e.range >= 256) return;
  if (e.range >= 128) {
    RenormaliseStep(e);
    return;
  }
  // range 2..127 (rLPS >= 6 after an LPS, 2 in the flush): 2..7 steps.
  RenormaliseMany(e, static_cast<uint32_t>(__builtin_clz(e.range)) - 23);
}

// The range, low and renormalisation of one regular bin described by step.
template <typename E>
SORVEL_CABAC_INLINE void ApplyBinStep(E& e, const BinStep& step) {
  CountBin(e);
  const uint32_t rLps = step.rangeLps[(e.range >> 6) & 3];
  const uint32_t rMps = e.range - rLps;
  if (step.lps) {
    e.low += rMps;
    e.range = rLps;
    Renormalise(e);
  } else {
    e.range = rMps;
    if (rMps < 256) RenormaliseStep(e);  // an MPS needs at most one step
  }
}

// A regular bin through its BinStep; returns the packed cost of the bin.
template <typename E>
SORVEL_CABAC_INLINE uint64_t EncodeBinInline(E& e, uint32_t b, CabacContext* ctx) {
  const BinStep& step = BinStepOf(b, *ctx);
  *ctx = step.next;
  ApplyBinStep(e, step);
  return step.cost;
}

template <typename E>
SORVEL_CABAC_INLINE void EncodeDecisionInline(E& e, uint32_t b, CabacContext* ctx) {
  EncodeBinInline(e, b, ctx);
}

// n one-bins on ctx, its state kept in a register across the run.
template <typename E>
SORVEL_CABAC_INLINE void EncodeOnesInline(E& e, uint32_t n, CabacContext* ctx) {
  CabacContext c = *ctx;
  for (uint32_t i = 0; i < n; ++i) {
    const BinStep& step = BinStepOf(1, c);
    c = step.next;
    ApplyBinStep(e, step);
  }
  *ctx = c;
}

// low = 2 low + bin * range, then bits 10 and 9 decide: 00 PutBit(0), 1x
// PutBit(1) and low -= 1024, 01 outstanding and low -= 512.
template <typename E>
SORVEL_CABAC_INLINE void EncodeBypassInline(E& e, uint32_t bin) {
  CountBin(e);
  const uint32_t low = (e.low << 1) + (e.range & (0u - bin));
  const uint32_t t = low >> 9;  // 0..3
  const uint32_t outstanding = t == 1;
  e.low = low - (((t & 2) | outstanding) << 9);
  PutBitOrOutstanding(e, outstanding ^ 1, t >> 1);
}

// The packed-cost form of EncodeDecisionCost: the bin's cost is added to acc.
template <typename E>
SORVEL_CABAC_INLINE void EncodeDecisionPackedInline(E& e, uint32_t b, CabacContext* ctx, uint64_t* acc) {
  *acc += EncodeBinInline(e, b, ctx);
}

template <typename E>
SORVEL_CABAC_INLINE void EncodeDecisionCostInline(E& e, uint32_t b, CabacContext* ctx, CostCounter* cost) {
  AddPackedCost(EncodeBinInline(e, b, ctx), cost);
}

}  // namespace cabac_inline
}  // namespace sorvel
