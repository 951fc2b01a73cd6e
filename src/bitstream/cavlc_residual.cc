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

// Word offsets and sizes of one record kind.
template <uint32_t kKind>
struct Layout {
  static constexpr bool DC = kKind == CAVLC_KIND_CHROMA_DC;
  static constexpr uint32_t TOTAL_ZEROS = DC ? CAVLC_DC_TOTAL_ZEROS : CAVLC_BLOCK_TOTAL_ZEROS;
  static constexpr uint32_t TRAILING_ONES = DC ? CAVLC_DC_TRAILING_ONES : CAVLC_BLOCK_TRAILING_ONES;
  static constexpr uint32_t TOTAL_COEFF = DC ? CAVLC_DC_TOTAL_COEFF : CAVLC_BLOCK_TOTAL_COEFF;
  static constexpr uint32_t LAST = DC ? CAVLC_DC_LAST : CAVLC_BLOCK_LAST;
  static constexpr uint32_t RUNS = DC ? CAVLC_DC_RUNS : CAVLC_BLOCK_RUNS;
  static constexpr uint32_t MAX_NUM_COEFF = DC ? 8 : kKind == CAVLC_KIND_LUMA ? 16 : 15;
  static constexpr uint32_t LEVEL_MASK = DC ? 7 : 15;  // keeps wrapped level indices in the level words
};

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

// One level's code: magnitude a, sign g, coded one lower when `lower`.
struct LevelField {
  uint32_t length, value;
};

inline LevelField LevelFieldOf(int32_t level, uint32_t lower, uint32_t s) {
  const uint32_t g = level < 0;
  const uint32_t a = uint32_t(level < 0 ? -level : level);
  const uint32_t m = a - lower;
  if (__builtin_expect(m < SMALL_LEVEL_LIMIT, 1)) {
    const uint32_t code = SMALL_LEVEL_CODES.code[s][2 * m + g];
    return {code >> 16, code & 0xFFFF};
  }
  const LevelCode code = CodeLevel(m, g, s);
  return {code.length, code.value};
}

inline uint32_t LevelLength(int32_t level, uint32_t lower, uint32_t s) {
  const uint32_t g = level < 0;
  const uint32_t a = uint32_t(level < 0 ? -level : level);
  const uint32_t m = a - lower;
  if (__builtin_expect(m < SMALL_LEVEL_LIMIT, 1)) return SMALL_LEVEL_CODES.length[s][2 * m + g];
  return CodeLevel(m, g, s).length;
}

inline uint32_t Magnitude(int32_t level) { return uint32_t(level < 0 ? -level : level); }

}  // namespace

template <uint32_t kKind>
void WriteResidualBlockCavlcOf(FrameEncoder* fe, uint32_t outer, uint32_t inner, const uint16_t* record) {
  using L = Layout<kKind>;
  BitWriter* bw = fe->bitWriter;
  const uint32_t tc = record[L::TOTAL_COEFF];
  const uint32_t t1 = record[L::TRAILING_ONES] < 3 ? record[L::TRAILING_ONES] : 3;

  VlcCode token;
  if (L::DC) {
    token = COEFF_TOKEN_CHROMA_DC_422[t1][tc];
  } else {
    uint8_t* grid = fe->neighbourCoeffContext;
    const uint32_t s = GridSlot(kKind, outer, inner);
    const uint32_t nA = grid[s - 1], nB = grid[s - 8];
    // Either neighbour alone, the rounded mean of both, 0 for neither.
    const uint32_t both = (nA + nB + 1) >> 1;
    uint32_t nC = nA != NC_UNAVAILABLE ? nA : 0;
    if (nB != NC_UNAVAILABLE) nC = nA != NC_UNAVAILABLE ? both : nB;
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
  const uint32_t last = record[L::LAST];
  // Signs of the (up to three) trailing ones, the last level first. The
  // indices wrap within the level words where t1 leaves them unused.
  const uint32_t signs = ((uint32_t(record[last]) >> 15) << 2 |
                          (uint32_t(record[(last - 1) & L::LEVEL_MASK]) >> 15) << 1 |
                          uint32_t(record[(last - 2) & L::LEVEL_MASK]) >> 15) >>
                         (3 - t1);
  Put(w, token.length + t1, uint32_t(token.code) << t1 | signs);

  uint32_t suffixLength = (tc > 10 && t1 < 3) ? 1 : 0;
  uint32_t lower = t1 < 3 ? 1 : 0;  // the first non-trailing level is coded one lower
  for (int32_t i = int32_t(last) - int32_t(t1); i >= 0; --i) {
    const int32_t level = LevelAt(record, uint32_t(i));
    const LevelField f = LevelFieldOf(level, lower, suffixLength);
    lower = 0;
    PutLong(w, f.length, f.value);
    suffixLength = NextSuffixLength(suffixLength, Magnitude(level));
  }

  const uint32_t tz = record[L::TOTAL_ZEROS];
  if (tc < L::MAX_NUM_COEFF) {
    const VlcCode z = L::DC ? TOTAL_ZEROS_CHROMA_DC_422[tc - 1][tz] : TOTAL_ZEROS_4X4[tc - 1][tz];
    Put(w, z.length, z.code);
  }
  uint32_t zerosLeft = tz;
  for (uint32_t i = last; i > 0 && zerosLeft > 0; --i) {
    const uint32_t run = record[L::RUNS + i];
    const VlcCode r = RUN_BEFORE_CODE[(zerosLeft < 7 ? zerosLeft : 7) - 1][run];
    Put(w, r.length, r.code);
    zerosLeft -= run;
  }
  CloseWriter(w, bw);
}

template <uint32_t kKind>
int32_t CountResidualBlockBitsCavlcOf(FrameEncoder* fe, uint32_t outer, uint32_t inner, const uint16_t* record) {
  using L = Layout<kKind>;
  const uint32_t tc = record[L::TOTAL_COEFF];
  const uint32_t t1 = record[L::TRAILING_ONES];
  const uint32_t tz = record[L::TOTAL_ZEROS];

  uint32_t bits;
  if (L::DC) {
    bits = CHROMA_DC_TOKEN_LENGTH[tc][t1][tz];
    if (tc == 0) return int32_t(bits);
  } else {
    const uint8_t* grid = fe->neighbourCoeffContext;
    const uint32_t s = GridSlot(kKind, outer, inner);
    const bool any = grid[s - 1] != NC_UNAVAILABLE || grid[s - 8] != NC_UNAVAILABLE;
    const uint32_t cls = any ? NC_CLASS[tc] : 0;
    bits = COEFF_TOKEN_LENGTH[cls][t1][tc];
    if (tc == 0) return int32_t(bits);
    if (tc < L::MAX_NUM_COEFF) bits += TOTAL_ZEROS_LENGTH[tc][tz];
  }

  const uint32_t last = record[L::LAST];
  uint32_t suffixLength = (tc > 10 && t1 < 3) ? 1 : 0;
  uint32_t lower = t1 < 3 ? 1 : 0;
  for (int32_t i = int32_t(last) - int32_t(t1); i >= 0; --i) {
    const int32_t level = LevelAt(record, uint32_t(i));
    bits += LevelLength(level, lower, suffixLength);
    lower = 0;
    suffixLength = NextSuffixLength(suffixLength, Magnitude(level));
  }

  uint32_t zerosLeft = tz;
  for (uint32_t i = last; i > 0 && zerosLeft > 0; --i) {
    const uint32_t run = record[L::RUNS + i];
    bits += RUN_BEFORE_LENGTH[(zerosLeft - 1 < 6 ? zerosLeft - 1 : 6) + run];
    zerosLeft -= run;
  }
  return int32_t(bits);
}

template void WriteResidualBlockCavlcOf<CAVLC_KIND_LUMA>(FrameEncoder*, uint32_t, uint32_t, const uint16_t*);
template void WriteResidualBlockCavlcOf<CAVLC_KIND_CHROMA_DC>(FrameEncoder*, uint32_t, uint32_t, const uint16_t*);
template void WriteResidualBlockCavlcOf<CAVLC_KIND_CHROMA_AC>(FrameEncoder*, uint32_t, uint32_t, const uint16_t*);
template int32_t CountResidualBlockBitsCavlcOf<CAVLC_KIND_LUMA>(FrameEncoder*, uint32_t, uint32_t, const uint16_t*);
template int32_t CountResidualBlockBitsCavlcOf<CAVLC_KIND_CHROMA_DC>(FrameEncoder*, uint32_t, uint32_t,
                                                                    const uint16_t*);
template int32_t CountResidualBlockBitsCavlcOf<CAVLC_KIND_CHROMA_AC>(FrameEncoder*, uint32_t, uint32_t,
                                                                    const uint16_t*);

void WriteResidualBlockCavlc(FrameEncoder* fe, uint32_t kind, uint32_t outer, uint32_t inner,
                             const uint16_t* record) {
  if (kind == CAVLC_KIND_LUMA) return WriteResidualBlockCavlcOf<CAVLC_KIND_LUMA>(fe, outer, inner, record);
  if (kind == CAVLC_KIND_CHROMA_DC) return WriteResidualBlockCavlcOf<CAVLC_KIND_CHROMA_DC>(fe, outer, inner, record);
  WriteResidualBlockCavlcOf<CAVLC_KIND_CHROMA_AC>(fe, outer, inner, record);
}

int32_t CountResidualBlockBitsCavlc(FrameEncoder* fe, int32_t kind, int32_t outer, int32_t inner,
                                    const uint16_t* record) {
  if (kind == CAVLC_KIND_LUMA) return CountResidualBlockBitsCavlcOf<CAVLC_KIND_LUMA>(fe, uint32_t(outer), uint32_t(inner), record);
  if (kind == CAVLC_KIND_CHROMA_DC) return CountResidualBlockBitsCavlcOf<CAVLC_KIND_CHROMA_DC>(fe, 0, 0, record);
  return CountResidualBlockBitsCavlcOf<CAVLC_KIND_CHROMA_AC>(fe, uint32_t(outer), uint32_t(inner), record);
}

}  // namespace sorvel
