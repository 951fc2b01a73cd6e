// The CABAC residual writers and their cost-only twins, the analysis-pass
// macroblock estimate and the analysis slice start against the independent
// model of support/cabac_model.h, on seeded random inputs with the boundaries
// added on purpose. Every case compares the whole outcome (counters, context
// states, registers, output bits, statistics entries, records), and each test
// ends by asserting that its inputs took every branch of the model.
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
#include "bitstream/cabac_engine.h"
#include "bitstream/cabac_estimator.h"
#include "bitstream/cabac_residual.h"
#include "bitstream/cabac_tables.h"
#include "encoder/analysis_pass.h"
#include "encoder/encoder_handle.h"
#include "encoder/frame_encoder_setup.h"
#include "encoder/picture_qp.h"
#include "state/cabac_state.h"
#include "state/frame_encoder.h"
#include "state/kernel_table.h"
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

// ---------------------------------------------------------------------------
// Analysis estimator.

enum Profile {
  PROFILE_EMPTY,
  PROFILE_LUMA,
  PROFILE_DC_ONLY,
  PROFILE_DC_ONLY_NO_LUMA,
  PROFILE_ONE_DC_COMPONENT,
  PROFILE_AC,
  PROFILE_AC_NO_LUMA,
  PROFILE_DENSE,  // far above the I_PCM threshold
  PROFILE_MIXED,
  PROFILE_COUNT
};

void FillLuma(std::mt19937& rng, uint32_t density, cm::MbLevels* l) {
  for (int b = 0; b < 4; ++b) {
    if (rng() % 4 == 0) continue;
    for (int i = 0; i < 64; ++i)
      if (rng() % 100 < density) l->luma[b][i] = RandomLevel(rng);
  }
}

void FillDc(std::mt19937& rng, int component, cm::MbLevels* l) {
  for (int i = 0; i < 4; ++i)
    if (rng() % 2) l->chromaDc[4 * component + i] = RandomLevel(rng);
  if (rng() % 2) l->chromaDc[4 * component + rng() % 4] = RandomLevel(rng);
}

// Chroma AC levels; a level at position 0 of a block (its DC place) is never coded.
void FillAc(std::mt19937& rng, uint32_t density, cm::MbLevels* l) {
  for (int k = 0; k < 8; ++k) {
    if (rng() % 3 == 0) continue;
    for (int i = 0; i < 16; ++i)
      if (rng() % 100 < density) l->chromaAc[k][i] = RandomLevel(rng);
  }
  l->chromaAc[rng() % 8][1 + rng() % 15] = RandomLevel(rng);
}

cm::MbLevels RandomLevels(std::mt19937& rng, Profile p) {
  cm::MbLevels l = {};
  const uint32_t density = 1 + rng() % 30;
  switch (p) {
    case PROFILE_EMPTY:
      l.chromaAc[rng() % 8][0] = 7;  // the DC place of an AC block, never coded
      break;
    case PROFILE_LUMA:
      FillLuma(rng, density, &l);
      l.luma[rng() % 4][rng() % 64] = RandomLevel(rng);
      break;
    case PROFILE_DC_ONLY:
      FillLuma(rng, density, &l);
      l.luma[rng() % 4][rng() % 64] = RandomLevel(rng);
      FillDc(rng, 0, &l);
      FillDc(rng, 1, &l);
      break;
    case PROFILE_DC_ONLY_NO_LUMA:
      FillDc(rng, 0, &l);
      FillDc(rng, 1, &l);
      break;
    case PROFILE_ONE_DC_COMPONENT:
      FillLuma(rng, density, &l);
      FillDc(rng, static_cast<int>(rng() % 2), &l);
      if (rng() % 2) FillAc(rng, density, &l);
      break;
    case PROFILE_AC:
      FillLuma(rng, density, &l);
      if (rng() % 2) FillDc(rng, 0, &l);
      if (rng() % 2) FillDc(rng, 1, &l);
      FillAc(rng, density, &l);
      break;
    case PROFILE_AC_NO_LUMA:
      FillAc(rng, density, &l);
      break;
    case PROFILE_DENSE:
      for (auto& block : l.luma)
        for (int16_t& v : block) v = static_cast<int16_t>((rng() % 2 ? 1 : -1) * (1 + rng() % 2000));
      FillAc(rng, 60, &l);
      FillDc(rng, 0, &l);
      break;
    default:
      FillLuma(rng, 1 + rng() % 100, &l);
      if (rng() % 2) FillDc(rng, 0, &l);
      if (rng() % 2) FillDc(rng, 1, &l);
      if (rng() % 2) FillAc(rng, 1 + rng() % 100, &l);
  }
  return l;
}

// A frame encoder with what the estimator reads: levels, fieldMb, mbaff, the
// neighbour grid and the CABAC contexts.
struct EstimatorRig {
  std::unique_ptr<FrameEncoder> fe{new FrameEncoder()};
  std::unique_ptr<CabacEncoder> ce{new CabacEncoder()};
  AnalysisCostRecord record = {};
  int32_t bits[32] = {}, bins[32] = {};
  cm::EstimatorState model = {};
  int32_t modelBits[32] = {}, modelBins[32] = {};

  explicit EstimatorRig(int mbaff) {
    fe->cabacEncoder = ce.get();
    fe->mbaff = static_cast<uint8_t>(mbaff);
    fe->cabac = 1;
    fe->chromaFormatIdc = 1;
    FillScanKernels(&fe->kernelTable, KERNELS_PORTABLE);
  }

  // Slice start: contexts given (or random), carries given.
  void StartSlice(std::mt19937& rng, bool randomContexts, uint32_t lumaCarry, uint32_t chromaCarry) {
    cm::StartAnalysisSlice(&model, 0);
    if (randomContexts) {
      RandomContexts(rng, ce->contexts);
      ToModel(ce->contexts, model.ctx);
    } else {
      for (int s = 0; s < cm::SLOT_COUNT; ++s) ce->contexts[s] = {model.ctx[s].state, model.ctx[s].mps};
    }
    record = {};
    record.lumaFractionCarry = model.lumaFractionCarry = lumaCarry;
    record.chromaFractionCarry = model.chromaFractionCarry = chromaCarry;
  }

  // Runs the library and the model on one macroblock and compares everything
  // the estimator writes, and that it writes nothing else.
  void Step(std::mt19937& rng, const cm::MbInput& in) {
    FrameEncoder& f = *fe;
    std::memcpy(f.lumaLevels, in.levels.luma, sizeof in.levels.luma);
    for (auto& block : f.chromaAcLevels)
      for (int16_t& v : block) v = static_cast<int16_t>(rng());  // blocks 8..15 are 4:2:2 only
    for (int16_t& v : f.chromaDcLevels) v = static_cast<int16_t>(rng());
    std::memcpy(f.chromaAcLevels, in.levels.chromaAc, sizeof in.levels.chromaAc);
    std::memcpy(f.chromaDcLevels, in.levels.chromaDc, sizeof in.levels.chromaDc);
    std::memcpy(f.neighbourCoeffContext, in.grid, sizeof in.grid);
    uint8_t* mb = reinterpret_cast<uint8_t*>(&f.currentMb);
    for (size_t i = 0; i < sizeof f.currentMb; ++i) mb[i] = static_cast<uint8_t>(rng());
    f.currentMb.fieldMb = in.fieldMb;
    f.mbQpDelta = in.mbQpDelta;
    f.lastMbQpDelta = static_cast<int32_t>(rng() % 50) - 25;
    MbInfo mbBefore;
    std::memcpy(&mbBefore, &f.currentMb, sizeof mbBefore);
    CabacEncoder ceBefore;
    std::memcpy(&ceBefore, ce.get(), sizeof ceBefore);
    int16_t levelsBefore[4 * 64 + 16 * 16 + 16];
    std::memcpy(levelsBefore, f.lumaLevels, sizeof f.lumaLevels);
    std::memcpy(levelsBefore + 256, f.chromaAcLevels, sizeof f.chromaAcLevels);
    std::memcpy(levelsBefore + 512, f.chromaDcLevels, sizeof f.chromaDcLevels);

    EstimateMacroblockBitsCabac(&f, &record, in.gridIndex, in.period, bits, bins);
    const cm::MbEstimate want = cm::EstimateMacroblock(&model, in, modelBits, modelBins, &cov);

    SCOPED_TRACE("priced " + std::to_string(want.priced) + " cbp " + std::to_string(want.cbp));
    for (int i = 0; i < 32; ++i) {
      EXPECT_EQ(bits[i], modelBits[i]) << "periodBits[" << i << "]";
      EXPECT_EQ(bins[i], modelBins[i]) << "periodBins[" << i << "]";
    }
    EXPECT_EQ(record.bins, model.bins);
    EXPECT_EQ(record.lumaWholeBits, model.lumaWholeBits);
    EXPECT_EQ(record.chromaWholeBits, model.chromaWholeBits);
    EXPECT_EQ(record.lumaFractionCarry, model.lumaFractionCarry);
    EXPECT_EQ(record.chromaFractionCarry, model.chromaFractionCarry);
    EXPECT_SAME_CONTEXTS(ce->contexts, model.ctx);
    EXPECT_EQ(f.lastMbQpDelta, in.mbQpDelta);
    std::memcpy(mbBefore.coeffContext, want.coeffContext, sizeof want.coeffContext);
    EXPECT_EQ(0, std::memcmp(&mbBefore, &f.currentMb, sizeof mbBefore)) << "currentMb beyond coeffContext[0..13]";
    std::memcpy(ceBefore.contexts, ce->contexts, sizeof ceBefore.contexts);
    EXPECT_EQ(0, std::memcmp(&ceBefore, ce.get(), sizeof ceBefore)) << "coder registers changed";
    EXPECT_EQ(0, std::memcmp(f.neighbourCoeffContext, in.grid, sizeof in.grid));
    EXPECT_EQ(0, std::memcmp(levelsBefore, f.lumaLevels, sizeof f.lumaLevels));
    EXPECT_EQ(0, std::memcmp(levelsBefore + 256, f.chromaAcLevels, sizeof f.chromaAcLevels));
    EXPECT_EQ(0, std::memcmp(levelsBefore + 512, f.chromaDcLevels, sizeof f.chromaDcLevels));
  }

  cm::Coverage cov;
};

cm::MbInput RandomInput(std::mt19937& rng, int mbaff, Profile p) {
  cm::MbInput in = {};
  in.levels = RandomLevels(rng, p);
  in.mbaff = mbaff != 0;
  in.fieldMb = mbaff && rng() % 2;
  in.mbQpDelta = static_cast<int32_t>(rng() % 53) - 26;
  for (uint8_t& g : in.grid) g = static_cast<uint8_t>(rng() % 3 ? rng() % 2 : rng());
  in.gridIndex = static_cast<int32_t>(rng() % 9);
  in.period = 1 + static_cast<int32_t>(rng() % 20);
  return in;
}

// Fills the luma levels until the model prices the macroblock at exactly
// target whole bits from state st (carries included). Far from the target a
// step adds or removes a level, nearer it adds a 1, removes a level or moves a
// level of 3..13 by one (a fraction of a bit); a step is kept when it brings
// the price no further from the target. False if no attempt gets there.
bool TuneToPrice(std::mt19937& rng, const cm::EstimatorState& st, cm::MbInput* in, uint32_t target) {
  auto gapOf = [&]() {
    cm::EstimatorState copy = st;
    int32_t b[32] = {}, n[32] = {};
    return static_cast<int>(cm::EstimateMacroblock(&copy, *in, b, n, nullptr).priced) - static_cast<int>(target);
  };
  for (int attempt = 0; attempt < 10; ++attempt) {
    std::memset(in->levels.luma, 0, sizeof in->levels.luma);
    int gap = gapOf();
    for (int step = 0; step < 5000; ++step) {
      if (gap == 0) return true;
      int16_t& v = in->levels.luma[rng() % 4][rng() % 64];
      const int m = std::abs(static_cast<int>(v));
      const int sign = rng() % 2 ? 1 : -1;
      const int16_t old = v;
      if (gap < -12 || gap > 12) {
        if (gap < 0 && m == 0) {
          v = static_cast<int16_t>(sign * (gap > -200 || rng() % 2 ? 3 + rng() % 11 : 16 + rng() % 30000));
        } else if (gap > 0 && m != 0) {
          v = 0;
        } else {
          continue;
        }
      } else if (m >= 3 && m <= 13 && (gap >= -2 && gap <= 2 ? true : rng() % 2)) {
        v = static_cast<int16_t>(v < 0 ? -(gap < 0 ? m + 1 : m - 1) : (gap < 0 ? m + 1 : m - 1));
      } else if (gap < 0 && m == 0) {
        v = static_cast<int16_t>(sign);
      } else if (gap > 0 && m != 0) {
        v = 0;
      } else {
        continue;
      }
      const int g = gapOf();
      if (std::abs(g) <= std::abs(gap)) {
        gap = g;
      } else {
        v = old;
      }
    }
  }
  return false;
}

// Slices of macroblocks through EstimateMacroblockBitsCabac and the model,
// progressive and MBAFF (frame and field macroblocks), from QP-26 or random
// contexts and carries, on every chroma class; in some slices macroblocks
// tuned to be priced at exactly 3532 and 3533 bits. Everything the estimator
// writes is compared after every macroblock, so a wrong carry, count or
// context shows where it first happens.
TEST(CabacEstimatorModelTest, SlicesOfMacroblocksMatchTheModel) {
  const uint32_t seed = 20240611;
  std::mt19937 rng(seed);
  cm::Coverage total;
  for (int mbaff = 0; mbaff < 2; ++mbaff) {
    EstimatorRig rig(mbaff);
    for (int slice = 0; slice < 24; ++slice) {
      const bool randomStart = slice % 2;
      rig.StartSlice(rng, randomStart, randomStart ? rng() % 512 : 0, randomStart ? rng() % 512 : 0);
      for (int mb = 0; mb < 40; ++mb) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " mbaff " + std::to_string(mbaff) + " slice " +
                     std::to_string(slice) + " macroblock " + std::to_string(mb));
        cm::MbInput in = RandomInput(rng, mbaff, static_cast<Profile>(rng() % PROFILE_COUNT));
        if (slice % 4 == 3 && mb % 10 == 5) {
          const uint32_t target = 3532 + (mb / 10) % 2;
          ASSERT_TRUE(TuneToPrice(rng, rig.model, &in, target)) << target;
        }
        rig.Step(rng, in);
        if (HasFailure()) return;
      }
    }
    for (int b = 0; b < cm::BRANCH_COUNT; ++b) total.hits[b] += rig.cov.hits[b];
  }
  const std::string missing = total.Missing(cm::MB_CBP_ZERO, cm::MB_FAR_ABOVE_THRESHOLD);
  EXPECT_TRUE(missing.empty()) << missing;
}

// ---------------------------------------------------------------------------
// Analysis slice start.

// InitCabacContexts for every QP and the QP-26 image against 9.3.1.1 computed
// from the standard's (m, n): every slot, the four uninitialised ones left
// alone by the initialisation and zero in the image.
TEST(CabacSliceStartModelTest, ContextInitialisationAndQp26ImageMatchTheModel) {
  std::unique_ptr<FrameEncoder> fe(new FrameEncoder());
  std::unique_ptr<CabacEncoder> ce(new CabacEncoder());
  fe->cabacEncoder = ce.get();
  std::mt19937 rng(26);
  cm::Ctx want[cm::SLOT_COUNT];
  for (int qp = -12; qp <= 51; ++qp) {
    SCOPED_TRACE("qp " + std::to_string(qp));
    RandomContexts(rng, ce->contexts);
    CabacContext tail[4];
    std::memcpy(tail, ce->contexts + 284, sizeof tail);
    InitCabacContexts(fe.get(), qp);
    cm::InitSlots(qp, want);
    std::memcpy(want + 284, ce->contexts + 284, sizeof tail);
    EXPECT_SAME_CONTEXTS(ce->contexts, want);
    EXPECT_EQ(0, std::memcmp(tail, ce->contexts + 284, sizeof tail));
  }
  RandomContexts(rng, ce->contexts);
  LoadCabacContextsQp26(ce->contexts);
  cm::InitSlots(26, want);
  EXPECT_SAME_CONTEXTS(ce->contexts, want);
}

// The analysis pass with two seams: the analysis load, which sees the state
// every macroblock starts from, and the trial quantisation, replaced by
// random levels (and a nonzero mb_qp_delta and a QP other than 26, so that
// every slice leaves state a missing reset would carry over).
struct PassProbe {
  MacroblockFn realLoad = nullptr;
  uint32_t sliceMbs = 0, periodMbs = 0;
  std::mt19937 rng{1};
  cm::EstimatorState model = {}, keptCarries = {};
  int32_t bits[32] = {}, bins[32] = {}, keptBits[32] = {}, keptBins[32] = {};
  std::vector<std::vector<uint8_t>> coeffContext;
  cm::Coverage cov;
  int slices = 0;
};
PassProbe* g_probe = nullptr;

int32_t GridIndexOf(const FrameEncoder* fe, uint32_t m) {
  if (fe->mbaff) {
    const uint32_t a = m & ~1u;
    return static_cast<int32_t>((a / 36 + a / 2) % 9);
  }
  const uint32_t d = fe->codedHeight == 1088 ? m / 18 : 2 * (m / 18);
  return static_cast<int32_t>((m + d) % 9);
}

void ProbeLoad(FrameEncoder* fe) {
  PassProbe& p = *g_probe;
  const uint32_t m = fe->mbAddr;
  if (m % p.sliceMbs == 0) {
    SCOPED_TRACE("slice starting at macroblock " + std::to_string(m));
    cm::Ctx qp26[cm::SLOT_COUNT];
    cm::InitSlots(26, qp26);
    EXPECT_SAME_CONTEXTS(fe->cabacEncoder->contexts, qp26);
    EXPECT_EQ(fe->lastMbQpDelta, 0);
    EXPECT_EQ(fe->mbQp, 26);
    cm::StartAnalysisSlice(&p.model, m);
    // The same slice start without the record reset: what a kept carry would
    // give, so the test can show it sees one.
    const uint32_t lumaCarry = p.keptCarries.lumaFractionCarry, chromaCarry = p.keptCarries.chromaFractionCarry;
    cm::StartAnalysisSlice(&p.keptCarries, m);
    p.keptCarries.lumaFractionCarry = lumaCarry;
    p.keptCarries.chromaFractionCarry = chromaCarry;
    ++p.slices;
  }
  p.realLoad(fe);
}

void ProbeTrialQuantise(FrameEncoder* fe) {
  PassProbe& p = *g_probe;
  const uint32_t m = fe->mbAddr;
  {
    SCOPED_TRACE("macroblock " + std::to_string(m));
    EXPECT_SAME_CONTEXTS(fe->cabacEncoder->contexts, p.model.ctx);
  }
  const Profile profiles[] = {PROFILE_EMPTY, PROFILE_LUMA, PROFILE_DC_ONLY, PROFILE_DC_ONLY_NO_LUMA, PROFILE_AC,
                              PROFILE_MIXED};
  cm::MbInput in = {};
  in.levels = RandomLevels(p.rng, profiles[p.rng() % 6]);
  in.mbaff = fe->mbaff != 0;
  in.fieldMb = fe->currentMb.fieldMb != 0;
  in.mbQpDelta = 1 + static_cast<int32_t>(p.rng() % 25);
  std::memcpy(in.grid, fe->neighbourCoeffContext, sizeof in.grid);
  in.gridIndex = GridIndexOf(fe, m);
  in.period = static_cast<int32_t>((fe->mbaff ? m & ~1u : m) / p.periodMbs + 1);

  std::memcpy(fe->lumaLevels, in.levels.luma, sizeof in.levels.luma);
  std::memcpy(fe->chromaAcLevels, in.levels.chromaAc, sizeof in.levels.chromaAc);
  std::memcpy(fe->chromaDcLevels, in.levels.chromaDc, sizeof in.levels.chromaDc);
  fe->mbQpDelta = in.mbQpDelta;
  fe->mbQp = 27 + static_cast<int32_t>(p.rng() % 25);

  const cm::MbEstimate e = cm::EstimateMacroblock(&p.model, in, p.bits, p.bins, &p.cov);
  cm::EstimateMacroblock(&p.keptCarries, in, p.keptBits, p.keptBins, nullptr);
  p.coeffContext[m].assign(e.coeffContext, e.coeffContext + 14);
}

struct QpChoice {
  int32_t targets[20], budgets[20], qp;
  uint32_t atMax;
  double slope;
};

QpChoice LastChoice(const FrameEncoder* fe) {
  QpChoice c;
  std::memset(&c, 0, sizeof c);
  std::memcpy(c.targets, fe->periodBitTargets, sizeof c.targets);
  std::memcpy(c.budgets, fe->periodBinBudgets, sizeof c.budgets);
  c.qp = fe->pictureQp;
  c.atMax = fe->pictureQpAtMax;
  c.slope = fe->rateSlope;
  return c;
}

QpChoice ChooseFrom(FrameEncoder* fe, const int32_t bits[32], const int32_t bins[32]) {
  int32_t b[32], n[32];
  std::memcpy(b, bits, sizeof b);
  std::memcpy(n, bins, sizeof n);
  ChoosePictureQp(fe, b, n);
  return LastChoice(fe);
}

TEST(CabacSliceStartModelTest, EverySliceOfTheAnalysisPassStartsFromTheResetState) {
  for (uint32_t mode : {8u, 1u}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    EncoderHandle* h = CreateEncoder(mode);
    ASSERT_NE(h, nullptr);
    FrameEncoder* fe = CreateFrameEncoder(h, 0);
    ASSERT_NE(fe, nullptr);
    // A picture of flat, noisy and field-like (alternating rows) pair areas.
    std::mt19937 pic(mode);
    const uint32_t w = fe->width, hh = fe->codedHeight;
    for (uint32_t y = 0; y < hh; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        const uint32_t kind = ((x / 16) * 7 + (y / 32) * 3) % 3;
        fe->inputPicture[y * w + x] = static_cast<uint16_t>(
            kind == 0 ? ((y & 1) ? 900 : 100) + pic() % 8 : kind == 1 ? 300 + x % 64 : pic() % 1024);
      }
    }
    for (uint32_t i = 0; i < w * hh / 2; ++i) fe->inputPicture[w * hh + i] = static_cast<uint16_t>(pic() % 1024);

    PassProbe probe;
    probe.rng.seed(mode * 7919u);
    probe.sliceMbs = fe->picSizeInMbs / 10;
    probe.periodMbs = fe->picSizeInMbs / 20;
    probe.coeffContext.resize(fe->picSizeInMbs);
    probe.realLoad = fe->kernelTable.loadMacroblockForAnalysis;
    fe->kernelTable.loadMacroblockForAnalysis = ProbeLoad;
    fe->kernelTable.trialQuantiseMacroblock = ProbeTrialQuantise;
    g_probe = &probe;
    AnalysePicture(fe);
    g_probe = nullptr;

    EXPECT_EQ(probe.slices, 10);
    EXPECT_SAME_CONTEXTS(fe->cabacEncoder->contexts, probe.model.ctx);
    for (uint32_t m = 0; m < fe->picSizeInMbs; ++m) {
      ASSERT_EQ(probe.coeffContext[m].size(), 14u);
      ASSERT_EQ(0, std::memcmp(fe->mbInfo[m].coeffContext, probe.coeffContext[m].data(), 14)) << m;
    }
    if (fe->mbaff) {
      EXPECT_GT(probe.cov.hits[cm::MB_FIELD], 0u);
      EXPECT_LT(probe.cov.hits[cm::MB_FIELD], fe->picSizeInMbs);
    }
    // The per-period and per-grid sums reach the picture QP choice, whose
    // outcome shows them: equal to the model's, unlike the outcome of sums with
    // the previous slice's carries kept.
    const QpChoice got = LastChoice(fe);
    const QpChoice want = ChooseFrom(fe, probe.bits, probe.bins);
    const QpChoice kept = ChooseFrom(fe, probe.keptBits, probe.keptBins);
    EXPECT_EQ(0, std::memcmp(&got, &want, sizeof got)) << "picture QP " << got.qp << " vs " << want.qp;
    EXPECT_NE(0, std::memcmp(&kept, &want, sizeof got)) << "the sums cannot tell a kept carry";
    EXPECT_NE(0, std::memcmp(probe.keptBits, probe.bits, sizeof probe.bits));

    DestroyFrameEncoder(fe);
    DestroyEncoder(h);
  }
}

}  // namespace
}  // namespace sorvel
