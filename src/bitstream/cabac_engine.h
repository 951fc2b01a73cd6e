// CABAC arithmetic coder (H.264 9.3.4) with a word-cached output.
#pragma once

#include <cstdint>

#include "state/cabac_state.h"

namespace sorvel {

struct FrameEncoder;
struct CostCounter;

// Contexts hold pStateIdx 0..62, valMPS 0/1. Between operations range is
// 256..510 and low < 1024; output words are stored big-endian at
// buffer + bytePos, so the buffer needs 4 bytes of slack past the data.
void EncodeDecision(CabacEncoder* ce, int32_t bin, CabacContext* ctx);
void EncodeOne(CabacEncoder* ce, CabacContext* ctx);
void EncodeBypass(CabacEncoder* ce, int32_t bin);
// Codes like EncodeDecision and adds the bin's BIN_COST_TABLE cost (and one
// bin) to cost.
void EncodeDecisionCost(CabacEncoder* ce, uint32_t bin, CabacContext* ctx, CostCounter* cost);
// Codes a 0 and runs it through shadowRange (256..510) too: its
// renormalisation shifts are added as whole bits, one bin is counted. The
// caller settles the fraction of shadowRange.
void EncodeZeroShadowCost(CabacEncoder* ce, CabacContext* ctx, CostCounter* cost);
// Tail of EncodeFlush: the final bits, the stop bit and zero bits up to the
// byte boundary. The partial word stays in the cache.
void FlushCabac(CabacEncoder* ce);
// Terminate bin (end_of_slice_flag, the I_PCM mb_type bin): range -= 2; bin 1
// adds low += range and does EncodeFlush (range = 2, renormalise, FlushCabac).
void EncodeTerminate(CabacEncoder* ce, int32_t bin);
// After a flush: stores the partial word and advances bytePos by the bytes in
// use, so bytePos becomes the byte length of the data.
void StoreCabacTail(CabacEncoder* ce);
// One 10-bit I_PCM sample straight into the word cache (after a flush: no
// first-bit dropping, no outstanding bits).
void PutPcmSampleCabac(CabacEncoder* ce, uint32_t sample);
// H.264 9.3.1.1 for slots 0..283 of fe->cabacEncoder (qp clipped to
// 0..51); slots 284..287 are not touched.
void InitCabacContexts(FrameEncoder* fe, int32_t qp);
// One slot from its (m, n); returns pStateIdx.
int32_t InitCabacContext(CabacContext* ctx, const int8_t mn[2], int32_t qp);
// Copies the QP-26 image over all 288 slots (284..287 become zero).
void LoadCabacContextsQp26(CabacContext* contexts);

}  // namespace sorvel
