// CABAC constant tables: context initialisation, the arithmetic coder's
// range and transition tables (H.264 Tables 9-44, 9-45) and the residual
// ctxIdxInc tables, plus the context slot layout.
#pragma once

#include <cstdint>

#include "state/cabac_state.h"

namespace sorvel {

// Context slots (CabacEncoder::contexts). Every significance/last region has
// the same inner layout: cat 5 from its start, cat 3 from +15, cat 4 from +30.
enum CabacSlot : int32_t {
  CTX_MB_TYPE = 0,              // ctxIdx 3..5
  CTX_MB_QP_DELTA = 33,         // 60..63
  CTX_MB_FIELD = 37,            // 70..72
  CTX_TRANSFORM_8X8 = 41,       // 399..401
  CTX_PREV_INTRA_PRED = 44,     // 68
  CTX_REM_INTRA_PRED = 45,      // 69
  CTX_CHROMA_PRED_MODE = 46,    // 64..67
  CTX_CBP_LUMA = 50,            // 73..76
  CTX_CBP_CHROMA0 = 54,         // 77..80
  CTX_CBP_CHROMA1 = 58,         // 81..84
  CTX_CBF_CHROMA_DC = 66,       // 97..100
  CTX_CBF_CHROMA_AC = 70,       // 101..104
  CTX_SIG_FRAME = 74,
  CTX_LAST_FRAME = 119,
  CTX_ABS_BIN0_LUMA = 164,      // 426..430
  CTX_ABS_BIN0_CHROMA_DC = 169, // 257..261
  CTX_ABS_BIN0_CHROMA_AC = 174, // 266..270
  CTX_ABS_GT1_LUMA = 179,       // 431..435
  CTX_ABS_GT1_CHROMA_DC = 184,  // 262..265
  CTX_ABS_GT1_CHROMA_AC = 189,  // 271..275
  CTX_SIG_FIELD = 194,
  CTX_LAST_FIELD = 239,
  CTX_REGION_CHROMA_DC = 15,    // category start inside a sig/last region
  CTX_REGION_CHROMA_AC = 30,
  CABAC_INITIALISED_SLOTS = 284,  // 284..287 are never initialised
};

// I-slice (m, n) of the ctxIdx each slot serves; (0, 64) for unread slots.
extern const int8_t CABAC_INIT_MN[CABAC_INITIALISED_SLOTS][2];
// The whole context array as InitCabacContexts leaves it for QP 26.
extern const uint8_t CABAC_CONTEXTS_QP26[CABAC_CONTEXT_COUNT * 2];

extern const uint8_t TRANS_IDX_LPS[64];
extern const uint8_t RANGE_TAB_LPS[64][4];  // [pStateIdx][(range >> 6) & 3]

// Scan position to slot step for the 4x4 categories (positions 0..14 map to
// themselves; 15 is never coded).
extern const uint8_t CHROMA_AC_CTX_INC[16];
// H.264 Table 9-43 by scan position (entry 63 unused).
extern const uint8_t SIG_CTX_INC_8X8_FRAME[64];
extern const uint8_t SIG_CTX_INC_8X8_FIELD[64];
extern const uint8_t LAST_CTX_INC_8X8[64];

}  // namespace sorvel
