#include "bitstream/cabac_engine.h"

#include <cstring>

#include "bitstream/cabac_cost.h"
#include "bitstream/cabac_tables.h"
#include "encoder/frame_encoder.h"

namespace sorvel {

namespace {

inline void StoreWord(CabacEncoder* ce, uint32_t word) {
  uint8_t* p = ce->buffer + ce->bytePos;
  p[0] = static_cast<uint8_t>(word >> 24);
  p[1] = static_cast<uint8_t>(word >> 16);
  p[2] = static_cast<uint8_t>(word >> 8);
  p[3] = static_cast<uint8_t>(word);
  ce->bytePos += 4;
}

// Appends a run of n bits of value b (0 or 1), whole words at a time.
void PutRun(CabacEncoder* ce, uint32_t n, uint32_t b) {
  if (n == 0) return;
  const uint32_t ones = b ? 0xFFFFFFFFu : 0u;
  if (n < ce->freeBits) {
    ce->wordCache = (ce->wordCache << n) | (ones >> (32 - n));
    ce->freeBits -= n;
    return;
  }
  const uint32_t fill = ce->freeBits;  // 1..32
  const uint64_t word = (static_cast<uint64_t>(ce->wordCache) << fill) | (ones >> (32 - fill));
  StoreWord(ce, static_cast<uint32_t>(word));
  n -= fill;
  while (n >= 32) {
    StoreWord(ce, ones);
    n -= 32;
  }
  ce->wordCache = n ? (ones >> (32 - n)) : 0;
  ce->freeBits = 32 - n;
}

// H.264 PutBit: the first bit of the slice data is dropped, the outstanding
// run of the opposite value follows.
inline void PutBit(CabacEncoder* ce, uint32_t b) {
  if (ce->firstBitFlag) {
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

inline void Renormalise(CabacEncoder* ce) {
  while (ce->range < 256) {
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
}

// Interval subdivision of one regular bin; the caller updates the context.
inline void CodeRegularBin(CabacEncoder* ce, uint32_t bin, const CabacContext* ctx) {
  const uint32_t rLps = RANGE_TAB_LPS[ctx->pStateIdx][(ce->range >> 6) & 3];
  ce->range -= rLps;
  if (bin != ctx->valMPS) {
    ce->low += ce->range;
    ce->range = rLps;
  }
}

}  // namespace

void EncodeDecision(CabacEncoder* ce, int32_t bin, CabacContext* ctx) {
  const uint32_t b = bin ? 1 : 0;
  ce->binsCoded++;
  CodeRegularBin(ce, b, ctx);
  if (b == ctx->valMPS) {
    if (ctx->pStateIdx < 62) ctx->pStateIdx++;
  } else {
    if (ctx->pStateIdx == 0) ctx->valMPS ^= 1;
    ctx->pStateIdx = TRANS_IDX_LPS[ctx->pStateIdx];
  }
  Renormalise(ce);
}

void EncodeOne(CabacEncoder* ce, CabacContext* ctx) { EncodeDecision(ce, 1, ctx); }

void EncodeBypass(CabacEncoder* ce, int32_t bin) {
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

void EncodeDecisionCost(CabacEncoder* ce, uint32_t bin, CabacContext* ctx, CostCounter* cost) {
  const uint32_t b = bin ? 1 : 0;
  const BinCost& entry = BinCostOf(b, ctx->valMPS, ctx->pStateIdx);
  ce->binsCoded++;
  CodeRegularBin(ce, b, ctx);
  ctx->pStateIdx = static_cast<uint8_t>(entry.nextState);
  ctx->valMPS = static_cast<uint8_t>(entry.nextMps);
  cost->wholeBits += entry.whole;
  cost->fractionBits += entry.fraction;
  cost->bins += 1;
  Renormalise(ce);
}

void EncodeZeroShadowCost(CabacEncoder* ce, CabacContext* ctx, CostCounter* cost) {
  const uint32_t rLps = RANGE_TAB_LPS[ctx->pStateIdx][(ce->shadowRange >> 6) & 3];
  if (ctx->valMPS) {
    ce->shadowRange = rLps;
  } else {
    ce->shadowRange -= rLps;
  }
  while (ce->shadowRange < 256) {
    ce->shadowRange <<= 1;
    cost->wholeBits += 1;
  }
  cost->bins += 1;
  EncodeDecision(ce, 0, ctx);
}

void EncodeTerminate(CabacEncoder* ce, int32_t bin) {
  ce->binsCoded++;
  ce->range -= 2;
  if (bin) {
    ce->low += ce->range;
    ce->range = 2;
    Renormalise(ce);
    FlushCabac(ce);
  } else {
    Renormalise(ce);
  }
}

void FlushCabac(CabacEncoder* ce) {
  PutBit(ce, (ce->low >> 9) & 1);
  // Bit 8 of low, then the rbsp_stop_one_bit (or the last bit before the
  // pcm alignment), then zero bits up to the byte boundary.
  PutRun(ce, 1, (ce->low >> 8) & 1);
  PutRun(ce, 1, 1);
  PutRun(ce, ce->freeBits & 7, 0);
}

void StoreCabacTail(CabacEncoder* ce) {
  if (ce->freeBits != 32) {
    StoreWord(ce, ce->wordCache << ce->freeBits);
    ce->bytePos -= static_cast<int32_t>(ce->freeBits / 8);
    ce->wordCache = 0;
    ce->freeBits = 32;
  }
}

void PutPcmSampleCabac(CabacEncoder* ce, uint32_t sample) {
  const uint32_t v = sample & 0x3FF;
  if (ce->freeBits > 10) {
    ce->wordCache = (ce->wordCache << 10) | v;
    ce->freeBits -= 10;
    return;
  }
  const uint32_t rest = 10 - ce->freeBits;  // 0..9 bits left for the next word
  StoreWord(ce, static_cast<uint32_t>((static_cast<uint64_t>(ce->wordCache) << ce->freeBits) | (v >> rest)));
  ce->wordCache = v & ((1u << rest) - 1);
  ce->freeBits = 32 - rest;
}

int32_t InitCabacContext(CabacContext* ctx, const int8_t mn[2], int32_t qp) {
  const int32_t q = qp < 0 ? 0 : (qp > 51 ? 51 : qp);
  int32_t pre = ((mn[0] * q) >> 4) + mn[1];
  pre = pre < 1 ? 1 : (pre > 126 ? 126 : pre);
  if (pre <= 63) {
    ctx->pStateIdx = static_cast<uint8_t>(63 - pre);
    ctx->valMPS = 0;
  } else {
    ctx->pStateIdx = static_cast<uint8_t>(pre - 64);
    ctx->valMPS = 1;
  }
  return ctx->pStateIdx;
}

void InitCabacContexts(FrameEncoder* fe, int32_t qp) {
  CabacContext* contexts = fe->cabacEncoder->contexts;
  for (int32_t s = 0; s < CABAC_INITIALISED_SLOTS; ++s) {
    InitCabacContext(&contexts[s], CABAC_INIT_MN[s], qp);
  }
}

void LoadCabacContextsQp26(CabacContext* contexts) {
  static_assert(sizeof(CabacContext) == 2, "context image is 2 bytes a slot");
  std::memcpy(contexts, CABAC_CONTEXTS_QP26, sizeof(CABAC_CONTEXTS_QP26));
}

}  // namespace sorvel
