// CABAC arithmetic coder state with its 288 context slots (the engine is
// bitstream/cabac_engine.h).
#pragma once

#include <cstdint>

namespace sorvel {

struct CabacContext {
  uint8_t pStateIdx;  // 0..62
  uint8_t valMPS;     // 0 or 1
};

constexpr int CABAC_CONTEXT_COUNT = 288;

struct CabacEncoder {
  uint32_t low;
  uint32_t range;            // 256..510 between operations
  uint32_t wordCache;        // right-aligned; newest bit is bit 0
  uint32_t freeBits;         // 32 = empty
  uint32_t bitsOutstanding;
  uint32_t firstBitFlag;
  uint32_t shadowRange;      // cost model register, 510 after every settlement
  uint8_t* buffer;
  int32_t bytePos;
  uint32_t ctxIncMbType;
  uint32_t ctxIncCbpChroma0;
  uint32_t ctxIncCbpChroma1;
  uint32_t ctxIncChromaPredMode;
  uint32_t ctxIncMbField;
  uint32_t ctxIncTransform8x8;
  CabacContext contexts[CABAC_CONTEXT_COUNT];
  // Bins coded since the encode pass began (regular, bypass and terminate);
  // lets tests check the bin/byte bound against what was really coded.
  uint32_t binsCoded;
};

}  // namespace sorvel
