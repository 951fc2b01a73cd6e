/*
 * Out-of-line half of the arithmetic coder, working directly on the registers in CabacEncoder.
 * Contexts have to be set up before bins are coded. Bits decided from low collect in wordCache,
 * and each full word goes to the buffer at bytePos. A terminate bin of 1 flushes to a byte
 * boundary, after which either raw PCM samples follow or the tail store writes out the partial
 * word.
 */
#include "bitstream/cabac_engine.h"

#include <cstring>

#include "bitstream/cabac_cost.h"
#include "bitstream/cabac_engine_inline.h"
#include "bitstream/cabac_tables.h"
#include "state/frame_encoder.h"

namespace sorvel {

using cabac_inline::PutBit;
using cabac_inline::PutRun;
using cabac_inline::Renormalise;
using cabac_inline::StoreWord;
using cabac_inline::StoreWordAt;

cabac_inline::WordState cabac_inline::PutRunStoring(WordState s, uint32_t n, uint32_t b) {
  const uint32_t ones = b ? 0xFFFFFFFFu : 0u;
  const uint32_t fill = s.freeBits;  // 1..32
  // The shift is done in 64 bits because fill can be 32. With 5 free bits and n = 40, 5 bits
  // complete this word, 32 go out whole and 3 stay cached, leaving freeBits 29.
  const uint64_t word = (static_cast<uint64_t>(s.wordCache) << fill) | (ones >> (32 - fill));
  StoreWordAt(s.write, static_cast<uint32_t>(word));
  s.write += 4;
  n -= fill;
  while (n >= 32) {
    StoreWordAt(s.write, ones);
    s.write += 4;
    n -= 32;
  }
  s.wordCache = n ? (ones >> (32 - n)) : 0;
  s.freeBits = 32 - n;
  return s;
}

void EncodeDecision(CabacEncoder* ce, int32_t bin, CabacContext* ctx) {
  // Any non-zero bin becomes 1 because the inline core uses it as a table index.
  cabac_inline::EncodeDecisionInline(*ce, bin ? 1 : 0, ctx);
}

void EncodeOne(CabacEncoder* ce, CabacContext* ctx) { cabac_inline::EncodeDecisionInline(*ce, 1, ctx); }

void EncodeBypass(CabacEncoder* ce, int32_t bin) { cabac_inline::EncodeBypassInline(*ce, bin ? 1 : 0); }

void EncodeDecisionCost(CabacEncoder* ce, uint32_t bin, CabacContext* ctx, CostCounter* cost) {
  cabac_inline::EncodeDecisionCostInline(*ce, bin ? 1 : 0, ctx, cost);
}

void EncodeZeroShadowCost(CabacEncoder* ce, CabacContext* ctx, CostCounter* cost) {
  const uint32_t rLps = RANGE_TAB_LPS[ctx->pStateIdx][(ce->shadowRange >> 6) & 3];
  if (ctx->valMPS) {
    ce->shadowRange = rLps;
  } else {
    ce->shadowRange -= rLps;
  }
  // The shadow range is updated before the real coding step, which moves the context on. For a 0
  // that is the MPS, range 300 with rLps 100 leaves 200, so one shift to 400 adds one whole bit.
  while (ce->shadowRange < 256) {
    ce->shadowRange <<= 1;
    cost->wholeBits += 1;
  }
  cost->bins += 1;
  cabac_inline::EncodeDecisionInline(*ce, 0, ctx);
}

void EncodeTerminate(CabacEncoder* ce, int32_t bin) {
  ce->binsCoded++;
  ce->range -= 2;
  if (bin) {
    ce->low += ce->range;
    ce->range = 2;
    // Range 2 takes seven shifts to reach 256.
    Renormalise(*ce);
    FlushCabac(ce);
  } else {
    Renormalise(*ce);
  }
}

void FlushCabac(CabacEncoder* ce) {
  PutBit(*ce, (ce->low >> 9) & 1);
  // Bit 8 of low, then the rbsp_stop_one_bit (or the last bit before the
  // pcm alignment), then zero bits up to the byte boundary.
  PutRun(*ce, 1, (ce->low >> 8) & 1);
  PutRun(*ce, 1, 1);
  // Words start on byte boundaries, so freeBits modulo 8 is the padding needed: 13 free bits take
  // 5 zeros and leave 8.
  PutRun(*ce, ce->freeBits & 7, 0);
}

void StoreCabacTail(CabacEncoder* ce) {
  if (ce->freeBits != 32) {
    StoreWord(*ce, ce->wordCache << ce->freeBits);
    // StoreWord advanced by 4 bytes; the unused ones are taken back, so 8 free bits leave 3 bytes
    // counted.
    ce->bytePos -= static_cast<int32_t>(ce->freeBits / 8);
    ce->wordCache = 0;
    ce->freeBits = 32;
  }
}

void PutPcmSampleCabac(CabacEncoder* ce, uint32_t sample) {
  const uint32_t v = sample & 0x3FF;
  // Exactly 10 free bits must take the storing path, so that freeBits becomes 32 and never 0.
  if (ce->freeBits > 10) {
    ce->wordCache = (ce->wordCache << 10) | v;
    ce->freeBits -= 10;
    return;
  }
  const uint32_t rest = 10 - ce->freeBits;  // 0..9 bits left for the next word
  StoreWord(*ce, static_cast<uint32_t>((static_cast<uint64_t>(ce->wordCache) << ce->freeBits) | (v >> rest)));
  ce->wordCache = v & ((1u << rest) - 1);
  ce->freeBits = 32 - rest;
}

int32_t InitCabacContext(CabacContext* ctx, const int8_t mn[2], int32_t qp) {
  const int32_t q = qp < 0 ? 0 : (qp > 51 ? 51 : qp);
  int32_t pre = ((mn[0] * q) >> 4) + mn[1];
  pre = pre < 1 ? 1 : (pre > 126 ? 126 : pre);
  // The clip to 1..126 keeps pStateIdx within 0..62: 63 and 64 both give state 0 with opposite
  // valMPS, while 1 and 126 give 62.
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
