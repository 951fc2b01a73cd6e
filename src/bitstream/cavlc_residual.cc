#include "bitstream/cavlc_residual.h"

#include <cstring>

#include "bitstream/bit_writer.h"
#include "bitstream/cavlc_tables.h"
#include "bitstream/residual_scan.h"

namespace sorvel {
namespace {

constexpr uint8_t NC_UNAVAILABLE = 0xFF;

struct LevelCode {
  uint32_t length;  // up to 36 bits for int16 levels
  uint32_t value;
};

// level_prefix and level_suffix (H.264 9.2.2.1) of a level whose coded
// magnitude is m >= 1 (already lowered by one for the first non-trailing
// level when trailing ones < 3), sign g, under suffixLength s.
constexpr LevelCode CodeLevel(uint32_t m, uint32_t g, uint32_t s) {
  const uint32_t threshold = s == 0 ? 16 : (15u << (s - 1)) + 1;
  if (m < threshold) {
    if (s == 0) {
      if (m < 8) return {2 * m - 1 + g, 1};  // level_prefix 2(m - 1) + g, no suffix
      return {19, 2 * m + g};                // level_prefix 14, 4-bit suffix
    }
    const uint32_t prefix = (m - 1) >> (s - 1);
    return {prefix + 1 + s, (1u << s) + 2 * ((m - 1) & ((1u << (s - 1)) - 1)) + g};
  }
  // Escape: level_prefix 15 with a 12-bit suffix, or the longer prefixes.
  uint32_t e = m - threshold;
  uint32_t p = 15;
  while (e >= (2048u << (p - 15))) {
    e -= 2048u << (p - 15);
    ++p;
  }
  return {2 * p - 2, (1u << (p - 3)) + 2 * e + g};
}

// CodeLevel of the common small magnitudes, so the block loops look a level
// up instead of branching: [s][2m + g] = length << 16 | value for m 1..63
// (values stay below 2^14 there; m = 0 never occurs).
constexpr uint32_t SMALL_LEVEL_LIMIT = 64;
struct SmallLevelCodes {
  uint32_t code[7][2 * SMALL_LEVEL_LIMIT];
  uint8_t length[7][2 * SMALL_LEVEL_LIMIT];
};

constexpr SmallLevelCodes MakeSmallLevelCodes() {
  SmallLevelCodes t = {};
  for (uint32_t s = 0; s < 7; ++s) {
    for (uint32_t m = 1; m < SMALL_LEVEL_LIMIT; ++m) {
      for (uint32_t g = 0; g < 2; ++g) {
        const LevelCode c = CodeLevel(m, g, s);
        t.code[s][2 * m + g] = c.length << 16 | c.value;
        t.length[s][2 * m + g] = uint8_t(c.length);
      }
    }
  }
  return t;
}

constexpr SmallLevelCodes SMALL_LEVEL_CODES = MakeSmallLevelCodes();

// coeff_token tables by nC class: nC 0..1, 2..3, 4..7, and 8 or more (the
// 6-bit fixed-length code: 000011 for tc 0, else (tc - 1) << 2 | t1).
struct FixedLengthTokens {
  VlcCode code[4][17];
};

constexpr FixedLengthTokens MakeFixedLengthTokens() {
  FixedLengthTokens t = {};
  for (uint32_t t1 = 0; t1 < 4; ++t1) {
    for (uint32_t tc = 0; tc < 17; ++tc) t.code[t1][tc] = {uint8_t(tc == 0 ? 3 : ((tc - 1) << 2) | t1), 6};
  }
  return t;
}

constexpr FixedLengthTokens COEFF_TOKEN_FIXED = MakeFixedLengthTokens();
const VlcCode (*const COEFF_TOKEN_BY_CLASS[4])[17] = {COEFF_TOKEN_NC0, COEFF_TOKEN_NC2, COEFF_TOKEN_NC4,
                                                     COEFF_TOKEN_FIXED.code};
// Class of nC 0..16 (counts are at most 16).
constexpr uint8_t NC_CLASS[17] = {0, 0, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3};

inline uint32_t NextSuffixLength(uint32_t s, uint32_t magnitude) {
  if (s == 0) s = 1;
  return s + uint32_t(magnitude > (3u << (s - 1)) && s < 6);
}

// The writer's state held in registers for one block: the same bit sequence,
// word stores and final state as PutBits / PutLongBits field by field. Every
// field stores the cache's upper word at `out` and advances past it only once
// it is full, so there is no data-dependent branch; the store never reaches
// further than the next full-word store or FlushBits would, which the slice
// buffer's slack covers (the bytes past the writer's position are scratch).
struct LocalWriter {
  uint64_t cache;  // pending bits left-aligned; below them all zero
  uint32_t count;  // pending bits, 0..31 between fields
  uint8_t* out;    // next word store
};

inline LocalWriter OpenWriter(const BitWriter* bw) {
  return {uint64_t(bw->cache) << 32, bw->bitCount, bw->buffer + bw->bytePos};
}

inline void CloseWriter(const LocalWriter& w, BitWriter* bw) {
  bw->cache = uint32_t(w.cache >> 32);
  bw->bitCount = w.count;
  bw->bytePos = int32_t(w.out - bw->buffer);
}

// n 1..32, value below 2^n.
inline void Put(LocalWriter& w, uint32_t n, uint32_t value) {
  w.count += n;  // 1..63
  w.cache |= uint64_t(value) << (64 - w.count);
  const uint32_t word = __builtin_bswap32(uint32_t(w.cache >> 32));
  std::memcpy(w.out, &word, 4);
  const uint32_t full = w.count >> 5;
  w.out += 4 * full;
  w.cache <<= 32 * full;
  w.count &= 31;
}

// n up to 64 with value below 2^32: the leading n - 32 bits are zero.
inline void PutLong(LocalWriter& w, uint32_t n, uint32_t value) {
  if (n > 32) {
    Put(w, n - 32, 0);
    n = 32;
  }
  Put(w, n, value);
}

struct RecordLayout {
  uint32_t totalZeros, trailingOnes, totalCoeff, last, runs, maxNumCoeff;
};

inline RecordLayout LayoutOf(uint32_t kind) {
  if (kind == CAVLC_KIND_CHROMA_DC) {
    return {CAVLC_DC_TOTAL_ZEROS, CAVLC_DC_TRAILING_ONES, CAVLC_DC_TOTAL_COEFF, CAVLC_DC_LAST, CAVLC_DC_RUNS, 8};
  }
  return {CAVLC_BLOCK_TOTAL_ZEROS, CAVLC_BLOCK_TRAILING_ONES, CAVLC_BLOCK_TOTAL_COEFF,
          CAVLC_BLOCK_LAST,        CAVLC_BLOCK_RUNS,          kind == CAVLC_KIND_LUMA ? 16u : 15u};
}

// Own cell of a luma 4x4 part or chroma AC block in neighbourCoeffContext.
inline uint32_t GridSlot(uint32_t kind, uint32_t outer, uint32_t inner) {
  if (kind == CAVLC_KIND_LUMA) {
    const uint32_t x = 2 * (outer & 1) + (inner & 1);
    const uint32_t y = 2 * (outer >> 1) + (inner >> 1);
    return 8 + 8 * y + x;
  }
  return CHROMA_AC_NC_SLOT[4 * outer + inner - 16];
}

inline int32_t LevelAt(const uint16_t* record, uint32_t i) { return int16_t(record[i]); }

}  // namespace

void WriteResidualBlockCavlc(FrameEncoder* fe, uint32_t kind, uint32_t outer, uint32_t inner,
                             const uint16_t* record) {
  BitWriter* bw = fe->bitWriter;
  const RecordLayout lay = LayoutOf(kind);
  const uint32_t tc = record[lay.totalCoeff];
  const uint32_t t1 = record[lay.trailingOnes] < 3 ? record[lay.trailingOnes] : 3;

  VlcCode token;
  if (kind == CAVLC_KIND_CHROMA_DC) {
    token = COEFF_TOKEN_CHROMA_DC_422[t1][tc];
  } else {
    uint8_t* grid = fe->neighbourCoeffContext;
    const uint32_t s = GridSlot(kind, outer, inner);
    const uint32_t nA = grid[s - 1], nB = grid[s - 8];
    uint32_t nC = 0;
    if (nA != NC_UNAVAILABLE && nB != NC_UNAVAILABLE) {
      nC = (nA + nB + 1) >> 1;
    } else if (nA != NC_UNAVAILABLE) {
      nC = nA;
    } else if (nB != NC_UNAVAILABLE) {
      nC = nB;
    }
    grid[s] = uint8_t(tc);
    token = COEFF_TOKEN_BY_CLASS[NC_CLASS[nC < 16 ? nC : 16]][t1][tc];
  }
  LocalWriter w = OpenWriter(bw);
  if (tc == 0) {
    Put(w, token.length, token.code);
    CloseWriter(w, bw);
    return;
  }

  // coeff_token and the trailing ones' signs in one field (at most 19 bits).
  const uint32_t last = record[lay.last];
  // Signs of the (up to three) trailing ones, the last level first. The
  // indices wrap within the level words where t1 leaves them unused.
  const uint32_t signs = ((uint32_t(record[last]) >> 15) << 2 | (uint32_t(record[(last - 1) & 15]) >> 15) << 1 |
                          uint32_t(record[(last - 2) & 15]) >> 15) >>
                         (3 - t1);
  Put(w, token.length + t1, uint32_t(token.code) << t1 | signs);

  uint32_t suffixLength = (tc > 10 && t1 < 3) ? 1 : 0;
  uint32_t lower = t1 < 3 ? 1 : 0;  // the first non-trailing level is coded one lower
  for (int32_t i = int32_t(last) - int32_t(t1); i >= 0; --i) {
    const int32_t level = LevelAt(record, uint32_t(i));
    const uint32_t g = level < 0;
    const uint32_t a = uint32_t(level < 0 ? -level : level);
    const uint32_t m = a - lower;
    lower = 0;
    if (m < SMALL_LEVEL_LIMIT) {
      const uint32_t code = SMALL_LEVEL_CODES.code[suffixLength][2 * m + g];
      Put(w, code >> 16, code & 0xFFFF);
    } else {
      const LevelCode code = CodeLevel(m, g, suffixLength);
      PutLong(w, code.length, code.value);
    }
    suffixLength = NextSuffixLength(suffixLength, a);
  }

  const uint32_t tz = record[lay.totalZeros];
  if (tc < lay.maxNumCoeff) {
    const VlcCode z = kind == CAVLC_KIND_CHROMA_DC ? TOTAL_ZEROS_CHROMA_DC_422[tc - 1][tz] : TOTAL_ZEROS_4X4[tc - 1][tz];
    Put(w, z.length, z.code);
  }

  uint32_t zerosLeft = tz;
  for (uint32_t i = last; i > 0 && zerosLeft > 0; --i) {
    const uint32_t run = record[lay.runs + i];
    const VlcCode r = RUN_BEFORE_CODE[(zerosLeft < 7 ? zerosLeft : 7) - 1][run];
    Put(w, r.length, r.code);
    zerosLeft -= run;
  }
  CloseWriter(w, bw);
}

int32_t CountResidualBlockBitsCavlc(FrameEncoder* fe, int32_t kind, int32_t outer, int32_t inner,
                                    const uint16_t* record) {
  const RecordLayout lay = LayoutOf(uint32_t(kind));
  const uint32_t tc = record[lay.totalCoeff];
  const uint32_t t1 = record[lay.trailingOnes];
  const uint32_t tz = record[lay.totalZeros];

  uint32_t bits;
  if (kind == CAVLC_KIND_CHROMA_DC) {
    bits = CHROMA_DC_TOKEN_LENGTH[tc][t1][tz];
    if (tc == 0) return int32_t(bits);
  } else {
    const uint8_t* grid = fe->neighbourCoeffContext;
    const uint32_t s = GridSlot(uint32_t(kind), uint32_t(outer), uint32_t(inner));
    uint32_t cls = 0;
    if (grid[s - 1] != NC_UNAVAILABLE || grid[s - 8] != NC_UNAVAILABLE) {
      cls = NC_CLASS[tc];
    }
    bits = COEFF_TOKEN_LENGTH[cls][t1][tc];
    if (tc == 0) return int32_t(bits);
    if (tc < lay.maxNumCoeff) bits += TOTAL_ZEROS_LENGTH[tc][tz];
  }

  const uint32_t last = record[lay.last];
  uint32_t suffixLength = (tc > 10 && t1 < 3) ? 1 : 0;
  uint32_t lower = t1 < 3 ? 1 : 0;
  for (int32_t i = int32_t(last) - int32_t(t1); i >= 0; --i) {
    const int32_t level = LevelAt(record, uint32_t(i));
    const uint32_t g = level < 0;
    const uint32_t a = uint32_t(level < 0 ? -level : level);
    const uint32_t m = a - lower;
    lower = 0;
    bits += m < SMALL_LEVEL_LIMIT ? SMALL_LEVEL_CODES.length[suffixLength][2 * m + g]
                                  : CodeLevel(m, g, suffixLength).length;
    suffixLength = NextSuffixLength(suffixLength, a);
  }

  uint32_t zerosLeft = tz;
  for (uint32_t i = last; i > 0 && zerosLeft > 0; --i) {
    const uint32_t run = record[lay.runs + i];
    bits += RUN_BEFORE_LENGTH[(zerosLeft - 1 < 6 ? zerosLeft - 1 : 6) + run];
    zerosLeft -= run;
  }
  return int32_t(bits);
}

}  // namespace sorvel
