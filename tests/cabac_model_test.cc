// The CABAC residual writers and their cost-only twins against the independent
// model of support/cabac_model.h, on seeded random inputs with the boundaries
// added on purpose. Every case compares the whole outcome (counters, context
// states, registers, output bits), and each test ends by asserting that its
// inputs took every branch of the model.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "bitstream/cabac_cost.h"
#include "bitstream/cabac_encoder.h"
#include "bitstream/cabac_residual.h"
#include "bitstream/cabac_tables.h"
#include "support/cabac_model.h"

namespace sorvel {
namespace {

namespace cm = cabac_model;

// ---------------------------------------------------------------------------
// Shared helpers.

void ToModel(const CabacContext* in, cm::Ctx* out) {
  for (int s = 0; s < cm::SLOT_COUNT; ++s) out[s] = {in[s].pStateIdx, in[s].valMPS};
}

// First slot whose state differs, -1 when all 288 agree.
int FirstContextDifference(const CabacContext* lib, const cm::Ctx* model) {
  for (int s = 0; s < cm::SLOT_COUNT; ++s) {
    if (lib[s].pStateIdx != model[s].state || lib[s].valMPS != model[s].mps) return s;
  }
  return -1;
}

std::string DescribeSlot(const CabacContext* lib, const cm::Ctx* model, int s) {
  return "slot " + std::to_string(s) + ": library " + std::to_string(lib[s].pStateIdx) + "/" +
         std::to_string(lib[s].valMPS) + ", model " + std::to_string(model[s].state) + "/" +
         std::to_string(model[s].mps);
}

#define EXPECT_SAME_CONTEXTS(lib, model)                                           \
  do {                                                                             \
    const int diff_ = FirstContextDifference(lib, model);                          \
    EXPECT_EQ(diff_, -1) << (diff_ >= 0 ? DescribeSlot(lib, model, diff_) : "");   \
  } while (0)

void RandomContexts(std::mt19937& rng, CabacContext* c) {
  for (int s = 0; s < CABAC_CONTEXT_COUNT; ++s) {
    c[s].pStateIdx = static_cast<uint8_t>(rng() % 63);
    c[s].valMPS = static_cast<uint8_t>(rng() % 2);
  }
}

// A level magnitude: mostly 1 and 2, then the unary range, the suffix
// boundaries and the long suffixes.
int RandomMagnitude(std::mt19937& rng) {
  const uint32_t r = rng() % 100;
  if (r < 45) return 1;
  if (r < 60) return 2;
  if (r < 80) return 3 + static_cast<int>(rng() % 12);  // 3..14
  if (r < 88) return 15 + static_cast<int>(rng() % 3);  // 15..17
  if (r < 96) return 18 + static_cast<int>(rng() % 300);
  return 1 + static_cast<int>(rng() % 32767);
}

int16_t RandomLevel(std::mt19937& rng) {
  const int m = RandomMagnitude(rng);
  return static_cast<int16_t>(rng() % 2 ? -m : m);
}

// ---------------------------------------------------------------------------
// Residual blocks: the library's run/level records built from scan-order
// coefficients as the scan kernels lay them out, unused words filled with junk.

struct Records {
  LevelRunList luma;
  ChromaDcRunList dc;
  ChromaAcRunList ac;
};

Records BuildRecords(const cm::Block& b, std::mt19937& rng) {
  Records r;
  for (int16_t& w : r.luma) w = static_cast<int16_t>(rng());
  for (int16_t& w : r.dc) w = static_cast<int16_t>(rng());
  for (int16_t& w : r.ac) w = static_cast<int16_t>(rng());
  const int first = b.cat == cm::CAT_CHROMA_AC ? 1 : 0;
  const int end = b.cat == cm::CAT_CHROMA_DC ? 4 : b.cat == cm::CAT_CHROMA_AC ? 16 : 64;
  int16_t* levels = b.cat == cm::CAT_LUMA_8X8 ? r.luma : b.cat == cm::CAT_CHROMA_DC ? r.dc : r.ac;
  const int runsAt = b.cat == cm::CAT_LUMA_8X8 ? 64 : b.cat == cm::CAT_CHROMA_DC ? 4 : 16;
  int n = 0, run = 0;
  for (int pos = first; pos < end; ++pos) {
    if (!b.coeff[pos]) {
      ++run;
      continue;
    }
    levels[n] = b.coeff[pos];
    levels[runsAt + n] = static_cast<int16_t>(run);
    ++n;
    run = 0;
  }
  if (b.cat == cm::CAT_CHROMA_AC) {
    r.ac[15] = static_cast<int16_t>(n);
  } else if (n < end) {
    levels[2 * runsAt - 1] = static_cast<int16_t>(~n);
  }
  return r;
}

cm::Block RandomBlock(std::mt19937& rng, cm::Category cat, bool field) {
  cm::Block b = {cat, field, {}};
  const int first = cat == cm::CAT_CHROMA_AC ? 1 : 0;
  const int end = cat == cm::CAT_CHROMA_DC ? 4 : cat == cm::CAT_CHROMA_AC ? 16 : 64;
  switch (rng() % 8) {
    case 0:  // one level anywhere
      b.coeff[first + rng() % (end - first)] = RandomLevel(rng);
      break;
    case 1:  // one level on the last position
      b.coeff[end - 1] = RandomLevel(rng);
      break;
    case 2:  // every position
      for (int p = first; p < end; ++p) b.coeff[p] = RandomLevel(rng);
      break;
    case 3:  // long runs of ones (the bin-0 increment saturates)
      for (int p = first; p < end; ++p)
        if (rng() % 3) b.coeff[p] = static_cast<int16_t>(rng() % 2 ? 1 : -1);
      break;
    default: {
      const uint32_t density = 1 + rng() % 100;
      for (int p = first; p < end; ++p)
        if (rng() % 100 < density) b.coeff[p] = RandomLevel(rng);
    }
  }
  bool any = false;
  for (int p = first; p < end; ++p) any = any || b.coeff[p];
  if (!any) b.coeff[first + rng() % (end - first)] = RandomLevel(rng);
  return b;
}

// The bits a CabacEncoder has put out: the stored bytes, then the used part
// of the word cache.
std::vector<uint8_t> OutputBits(const CabacEncoder& ce) {
  std::vector<uint8_t> bits;
  for (int32_t i = 0; i < ce.bytePos; ++i)
    for (int k = 7; k >= 0; --k) bits.push_back(static_cast<uint8_t>((ce.buffer[i] >> k) & 1));
  for (int k = static_cast<int>(32 - ce.freeBits) - 1; k >= 0; --k)
    bits.push_back(static_cast<uint8_t>((ce.wordCache >> k) & 1));
  return bits;
}

enum class Target { BLOCK, LEVEL_SUFFIX, EXP_GOLOMB };

struct PricingCase {
  const char* name;
  Target target;
  cm::Category cat;
  bool writer;  // codes through the engine; else cost-only
  void (*fn)(CabacEncoder*, int32_t, const void*, CostCounter*);
};

template <class List, void (*F)(CabacEncoder*, int32_t, const List*, CostCounter*)>
void Call(CabacEncoder* ce, int32_t field, const void* list, CostCounter* cost) {
  F(ce, field, static_cast<const List*>(list), cost);
}

const PricingCase PRICING_CASES[] = {
    {"EncodeChromaDcResidualCabac", Target::BLOCK, cm::CAT_CHROMA_DC, true,
     Call<ChromaDcRunList, EncodeChromaDcResidualCabac>},
    {"EncodeChromaAcResidualCabac", Target::BLOCK, cm::CAT_CHROMA_AC, true,
     Call<ChromaAcRunList, EncodeChromaAcResidualCabac>},
    {"EncodeLuma8x8ResidualCabac", Target::BLOCK, cm::CAT_LUMA_8X8, true,
     Call<LevelRunList, EncodeLuma8x8ResidualCabac>},
    {"EstimateChromaDcBitsCabac", Target::BLOCK, cm::CAT_CHROMA_DC, false,
     Call<ChromaDcRunList, EstimateChromaDcBitsCabac>},
    {"EstimateChromaAcBitsCabac", Target::BLOCK, cm::CAT_CHROMA_AC, false,
     Call<ChromaAcRunList, EstimateChromaAcBitsCabac>},
    {"EstimateLuma8x8BitsCabac", Target::BLOCK, cm::CAT_LUMA_8X8, false,
     Call<LevelRunList, EstimateLuma8x8BitsCabac>},
    {"EncodeAbsLevelCost", Target::LEVEL_SUFFIX, cm::CAT_LUMA_8X8, true, nullptr},
    {"EncodeExpGolombSuffixCost", Target::EXP_GOLOMB, cm::CAT_LUMA_8X8, true, nullptr},
};

void PrintTo(const PricingCase& c, std::ostream* os) { *os << c.name; }

// The case's position in PRICING_CASES, its seed.
uint32_t CaseIndex(const PricingCase& c) {
  uint32_t i = 0;
  while (std::strcmp(PRICING_CASES[i].name, c.name) != 0) ++i;
  return i;
}

class CabacPricingModelTest : public ::testing::TestWithParam<PricingCase> {};

// One input: a block (or a level suffix, or an Exp-Golomb value) with the
// context states, registers and counters it starts from.
struct PricingInput {
  cm::Block block;
  int slot;  // the bins-1..13 context of a level suffix
  uint32_t value;
};

// The random engine state of a writer: any valid registers (low + range <=
// 1024 is what the coder keeps), a partly filled word cache, long outstanding
// runs, the first bit still to drop.
void RandomRegisters(std::mt19937& rng, CabacEncoder* ce, uint8_t* buffer) {
  ce->range = 256 + rng() % 255;
  ce->low = rng() % (1024 - ce->range + 1);
  ce->bitsOutstanding = rng() % 4 == 0 ? rng() % 80 : rng() % 3;
  ce->firstBitFlag = rng() % 5 == 0;
  const uint32_t used = rng() % 32;
  ce->freeBits = 32 - used;
  ce->wordCache = used ? static_cast<uint32_t>(rng()) & ((1u << used) - 1) : 0;
  ce->buffer = buffer;
  ce->bytePos = 0;
  ce->shadowRange = rng() % 2 ? 510 : 256 + rng() % 255;
  ce->binsCoded = rng() % 1000;
  ce->ctxIncMbType = rng();
  ce->ctxIncCbpChroma0 = rng();
  ce->ctxIncCbpChroma1 = rng();
  ce->ctxIncChromaPredMode = rng();
  ce->ctxIncMbField = rng();
  ce->ctxIncTransform8x8 = rng();
}

// Writers and twins from random context states, frame and field maps: the
// counters, the context states and (writers) the engine registers, the output
// bits, the bin count and shadowRange equal the bin-by-bin model; a twin
// touches nothing but the contexts. After the random blocks, every context
// state with every magnitude 1..17 as the only level and with a level of 1
// before it, so that every unary run and closing bin is reached.
TEST_P(CabacPricingModelTest, MatchesTheBinByBinModel) {
  const PricingCase& pc = GetParam();
  const uint32_t seed = 0x5eed0000u + CaseIndex(pc);
  std::mt19937 rng(seed);
  std::vector<uint8_t> buffer(1 << 16);
  std::unique_ptr<CabacEncoder> ce(new CabacEncoder());
  cm::Coverage cov;
  const int first = pc.cat == cm::CAT_CHROMA_AC ? 1 : 0;
  const int end = pc.cat == cm::CAT_CHROMA_DC ? 4 : pc.cat == cm::CAT_CHROMA_AC ? 16 : 64;

  const int randomCases = 6000;
  const int sweepCases = 2 * 63 * 17 * 2;
  for (int iter = 0; iter < randomCases + sweepCases; ++iter) {
    const bool field = rng() % 2;
    PricingInput in = {};
    RandomContexts(rng, ce->contexts);
    if (iter < randomCases) {
      in.block = RandomBlock(rng, pc.cat, field);
      in.slot = static_cast<int>(rng() % CABAC_INITIALISED_SLOTS);
      in.value = rng() % 4 == 0 ? rng() % 70000 : rng() % 20;
    } else {
      // The sweep: state and MPS of the bins-1..13 context, magnitude, and
      // whether a level of 1 comes first (bin-0 increment 2).
      const int k = iter - randomCases;
      const int mps = k % 2, state = (k / 2) % 63, magnitude = 1 + (k / 126) % 17, withOne = k / (126 * 17);
      in.block = {pc.cat, field, {}};
      in.block.coeff[withOne ? end - 1 : first] = static_cast<int16_t>(rng() % 2 ? magnitude : -magnitude);
      if (withOne) in.block.coeff[first + rng() % (end - 1 - first)] = 1;
      const int gt1First = pc.cat == cm::CAT_CHROMA_DC ? 184 : pc.cat == cm::CAT_CHROMA_AC ? 189 : 179;
      ce->contexts[gt1First] = {static_cast<uint8_t>(state), static_cast<uint8_t>(mps)};
      in.slot = gt1First;
      in.value = static_cast<uint32_t>(magnitude - 1) + (withOne ? 13 : 0);
    }
    RandomRegisters(rng, ce.get(), buffer.data());
    CabacEncoder before;
    std::memcpy(&before, ce.get(), sizeof before);
    const std::vector<uint8_t> prefix = OutputBits(before);
    const CostCounter start = {static_cast<uint32_t>(rng() % 5000), static_cast<uint32_t>(rng() % 5000),
                               static_cast<uint32_t>(rng() % 5000)};
    CostCounter cost = start;

    cm::Ctx model[cm::SLOT_COUNT], engineCtx[cm::SLOT_COUNT];
    ToModel(ce->contexts, model);
    std::memcpy(engineCtx, model, sizeof model);
    uint32_t shadow = before.shadowRange;
    cm::Cost want = {0, 0, 0};
    std::vector<cm::Bin> bins;
    uint32_t result = 0;
    switch (pc.target) {
      case Target::BLOCK: {
        const Records r = BuildRecords(in.block, rng);
        const void* list = pc.cat == cm::CAT_LUMA_8X8 ? static_cast<const void*>(&r.luma)
                           : pc.cat == cm::CAT_CHROMA_DC ? static_cast<const void*>(&r.dc)
                                                         : static_cast<const void*>(&r.ac);
        pc.fn(ce.get(), field, list, &cost);
        cm::PriceBlock(model, in.block, &shadow, &want, &bins, &cov);
        break;
      }
      case Target::LEVEL_SUFFIX:
        EncodeAbsLevelCost(ce.get(), in.value, ce->contexts + in.slot, &cost);
        cm::PriceLevelSuffix(model, in.slot, in.value, &shadow, &want, &bins, &cov);
        break;
      case Target::EXP_GOLOMB:
        result = EncodeExpGolombSuffixCost(ce.get(), in.value, &cost);
        cm::PriceExpGolombSuffix(in.value, &shadow, &want, &bins, &cov);
        break;
    }

    SCOPED_TRACE("seed " + std::to_string(seed) + " case " + std::to_string(iter));
    EXPECT_EQ(cost.wholeBits - start.wholeBits, want.whole);
    EXPECT_EQ(cost.fractionBits - start.fractionBits, want.fraction);
    EXPECT_EQ(cost.bins - start.bins, want.bins);
    EXPECT_EQ(want.bins, bins.size());
    EXPECT_SAME_CONTEXTS(ce->contexts, model);
    if (pc.target == Target::EXP_GOLOMB) {
      EXPECT_EQ(result, 254u);
    }
    if (pc.writer) {
      cm::Engine e = {before.low, before.range, before.bitsOutstanding, before.firstBitFlag != 0, prefix};
      cm::EncodeBins(&e, engineCtx, bins);
      ASSERT_EQ(0, std::memcmp(engineCtx, model, sizeof model)) << "model engine and pricing disagree";
      EXPECT_EQ(ce->low, e.low);
      EXPECT_EQ(ce->range, e.range);
      EXPECT_EQ(ce->bitsOutstanding, e.outstanding);
      EXPECT_EQ(ce->firstBitFlag != 0, e.firstBit);
      EXPECT_EQ(OutputBits(*ce), e.bits);
      EXPECT_EQ(ce->shadowRange, shadow);
      EXPECT_EQ(ce->binsCoded - before.binsCoded, bins.size());
      EXPECT_EQ(ce->buffer, before.buffer);
      EXPECT_EQ(ce->ctxIncMbType, before.ctxIncMbType);
      EXPECT_EQ(ce->ctxIncTransform8x8, before.ctxIncTransform8x8);
    } else {
      CabacEncoder expect;
      std::memcpy(&expect, &before, sizeof expect);
      std::memcpy(expect.contexts, ce->contexts, sizeof expect.contexts);
      EXPECT_EQ(0, std::memcmp(&expect, ce.get(), sizeof expect)) << "a twin changed more than its contexts";
    }
    if (HasFailure()) return;
  }

  // Every branch the function's bins can take was taken.
  using B = cm::Branch;
  std::vector<B> need;
  if (pc.target == Target::BLOCK) {
    need = {B::SIG_FLAG_ZERO, B::SIG_FLAG_ONE_NOT_LAST, B::SIG_FLAG_ONE_LAST, B::LAST_LEVEL_ON_FINAL_POSITION,
            B::ONLY_LEVEL_ON_FINAL_POSITION, B::FIELD_MAPS, B::LEVEL_ONE, B::LEVEL_TWO, B::LEVEL_THREE,
            B::LEVEL_FOURTEEN, B::LEVEL_FIFTEEN, B::LEVEL_SUFFIX_LONG, B::LEVEL_SUFFIX_K8, B::BIN0_INC_0,
            B::SIGN_NEGATIVE, B::SIGN_POSITIVE};
    need.push_back(pc.cat == cm::CAT_CHROMA_DC   ? B::GT1_INC_3_CAT3
                   : pc.cat == cm::CAT_CHROMA_AC ? B::GT1_INC_SATURATED_CAT4
                                                 : B::GT1_INC_SATURATED_CAT5);
    if (pc.cat != cm::CAT_CHROMA_DC) need.push_back(B::BIN0_INC_4_SATURATED);
  }
  if (pc.target != Target::EXP_GOLOMB) {
    for (B b : {B::RUN_ON_MPS1, B::RUN_ON_MPS0, B::RUN_FLIPS_MPS, B::RUN_REACHES_STATE_62, B::CLOSING_BIN_LPS,
                B::CLOSING_BIN_MPS, B::CLOSING_BIN_FLIPS_MPS, B::CLOSING_NO_SHIFT, B::CLOSING_SHIFTS,
                B::CLOSING_QUARTER_0, B::CLOSING_QUARTER_1, B::CLOSING_QUARTER_2, B::CLOSING_QUARTER_3})
      need.push_back(b);
  } else {
    need = {B::SETTLED_AT_510, B::LEVEL_SUFFIX_LONG, B::LEVEL_SUFFIX_K8};
  }
  for (B b : need) EXPECT_GT(cov.hits[b], 0u) << cov.Missing(b, b);
  if (pc.target != Target::EXP_GOLOMB) {
    for (int mps = 0; mps < 2; ++mps)
      for (int s = 0; s < 63; ++s)
        for (int u = 0; u < 13; ++u) ASSERT_TRUE(cov.run[mps][s][u]) << mps << " " << s << " " << u + 1;
  }
  if (pc.target == Target::BLOCK) {
    for (int bin = 0; bin < 2; ++bin)
      for (int mps = 0; mps < 2; ++mps)
        for (int s = 0; s < 63; ++s) ASSERT_TRUE(cov.binPriced[bin][mps][s]) << bin << " " << mps << " " << s;
  }
}

INSTANTIATE_TEST_SUITE_P(Functions, CabacPricingModelTest, ::testing::ValuesIn(PRICING_CASES),
                         [](const ::testing::TestParamInfo<PricingCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace sorvel
