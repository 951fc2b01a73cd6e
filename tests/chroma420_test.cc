// 4:2:0 input step: vertical chroma filters, exact recovery of up-sampled
// 4:2:0 chroma, the 3/4 horizontal scaler and the staging-to-encoder transfer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/cpu.h"
#include "common/memory.h"
#include "convert/chroma420.h"
#include "convert/chroma_filter420.h"
#include "convert/chroma_recovery420.h"
#include "convert/convert_driver.h"
#include "convert/downscale43.h"
#include "sorvel.h"
#include "state/frame_encoder.h"

namespace sorvel {
namespace {

constexpr uint16_t GUARD = 0xDEAD;     // never a 10-bit sample
// Being above 1023, it can't be mistaken for a sample, so a test such as x <= 1023 is enough to
// find places that were left unwritten.
constexpr uint16_t SENTINEL = 0xBEEF;  // "not written" marker
constexpr size_t GUARD_WORDS = 64;

// 16-byte-aligned samples followed by guard words.
class GuardedSamples {
 public:
  // The guard words sit directly behind the last sample in the same allocation, so a kernel that
  // writes one vector too far changes a GUARD word instead of unrelated memory. The samples start
  // as SENTINEL unless a test asks for a flat fill such as 512.
  explicit GuardedSamples(size_t size, uint16_t fill = SENTINEL) : size_(size) {
    data_ = static_cast<uint16_t*>(AlignedAlloc((size + GUARD_WORDS) * sizeof(uint16_t)));
    std::fill(data_, data_ + size, fill);
    std::fill(data_ + size, data_ + size + GUARD_WORDS, GUARD);
  }
  ~GuardedSamples() { AlignedFree(data_); }
  // The destructor frees data_, so a copied object would free the same block twice.
  GuardedSamples(const GuardedSamples&) = delete;
  GuardedSamples& operator=(const GuardedSamples&) = delete;

  uint16_t* data() { return data_; }
  const uint16_t* data() const { return data_; }
  size_t size() const { return size_; }
  uint16_t& operator[](size_t i) { return data_[i]; }
  // Notices writes into the GUARD_WORDS words after the last sample. Tests call it after the
  // kernel has run.
  bool GuardsIntact() const {
    return std::all_of(data_ + size_, data_ + size_ + GUARD_WORDS, [](uint16_t v) { return v == GUARD; });
  }
  std::vector<uint16_t> Copy(size_t from, size_t count) const {
    return std::vector<uint16_t>(data_ + from, data_ + from + count);
  }

 private:
  uint16_t* data_;
  size_t size_;
};

// Both lo and hi can occur. The caller supplies the generator, so a fixed seed repeats the same
// samples, and later calls on the same generator continue its sequence.
void FillRandom(uint16_t* p, size_t n, int lo, int hi, std::mt19937& rng) {
  std::uniform_int_distribution<int> dist(lo, hi);
  for (size_t i = 0; i < n; ++i) p[i] = uint16_t(dist(rng));
}

// Random samples that are multiples of `step` in lo..hi.
void FillRandomMultiples(uint16_t* p, size_t n, int step, int lo, int hi, std::mt19937& rng) {
  // The bounds are divided down to whole multiples: hi = 1023 with step 8 gives 127, so the
  // largest sample is 1016, and with step 4 it is 1020. A lo that is no multiple of step would let
  // in values below it; 0 and 64 divide evenly by both 4 and 8.
  std::uniform_int_distribution<int> dist(lo / step, hi / step);
  for (size_t i = 0; i < n; ++i) p[i] = uint16_t(dist(rng) * step);
}

// Moves the neutral chroma value 512 to zero, giving -512..511, so that rounding can be written
// symmetrically around neutral.
int Centred(uint16_t s) { return int(s) - 512; }

// ---------------------------------------------------------------------------
// Vertical filters

struct FilterShape {
  const char* name;
  bool fields;
  int32_t width;
  void (*run)(uint16_t*, int32_t);
  int rows() const { return fields ? 1080 : 720; }
  int chromaWidth() const { return width / 2; }
  // Size of one 4:2:2 input plane: half the width but the full number of rows. A filter halves the
  // rows, so an output plane takes plane() / 2 samples.
  size_t plane() const { return size_t(chromaWidth()) * rows(); }
};

// Tests pick entries by position: 1 is the narrow field shape and 3 the narrow frame shape, so a
// new shape belongs at the end.
const FilterShape FILTER_SHAPES[] = {
    {"fields1920", true, 1920, DownsampleChromaFields},
    {"fields1440", true, 1440, DownsampleChromaFields},
    {"frame1280", false, 1280, DownsampleChromaFrame},
    {"frame960", false, 960, DownsampleChromaFrame},
};

// Output sample straight from the definition, one column at a time.
uint16_t OracleOutput(const uint16_t* plane, int cw, bool fields, int row, int col) {
  auto sample = [&](int r) { return Centred(plane[size_t(r) * cw + col]); };
  // Rows beyond the plane edge are replaced by the nearest row of the same field or frame, so the
  // edge row gets the weights of its missing neighbours.
  auto clamp = [](int v, int hi) { return std::min(std::max(v, 0), hi); };
  int x = 0;
  if (fields) {
    const int i = row / 2;
    const bool bottom = row % 2 == 1;
    const int w[4] = {bottom ? 1 : 3, bottom ? 5 : 7, bottom ? 7 : 5, bottom ? 3 : 1};
    for (int k = 0; k < 4; ++k) x += w[k] * sample(2 * clamp(2 * i - 1 + k, 539) + (bottom ? 1 : 0));
  } else {
    // Output row k reads input rows 2k - 1 to 2k + 2. These weights also add up to 16, so one
    // shift by 4 scales both filters.
    const int w[4] = {2, 6, 6, 2};
    for (int k = 0; k < 4; ++k) x += w[k] * sample(clamp(2 * row - 1 + k, 719));
  }
  // Rounds the magnitude, so results are symmetric around 512 and an exact half goes towards 512:
  // x = 8 gives 15 >> 4 = 0, x = 9 gives 16 >> 4 = 1, and x = -9 gives -1.
  const int m = (std::abs(x) + 7) >> 4;
  return uint16_t(std::min(std::max(512 + (x < 0 ? -m : m), 0), 1023));
}

// Flat input must survive exactly, including the ends of the range, because the weights add up to
// the divisor. Cb and Cr get v and 1023 - v, which can never be equal as 1023 is odd, so output
// taken from the wrong plane shows up.
TEST(ChromaFilter420, ConstantPlanesStayConstant) {
  for (const FilterShape& s : FILTER_SHAPES) {
    for (int v : {0, 1, 511, 512, 513, 1022, 1023}) {
      SCOPED_TRACE(std::string(s.name) + " v=" + std::to_string(v));
      GuardedSamples area(2 * s.plane());
      std::fill(area.data(), area.data() + s.plane(), uint16_t(v));
      std::fill(area.data() + s.plane(), area.data() + 2 * s.plane(), uint16_t(1023 - v));
      s.run(area.data(), s.width);
      const uint16_t* cb = area.data();
      // After the filter the two planes are packed: Cr starts right after the halved Cb, not at
      // its input position s.plane().
      const uint16_t* cr = cb + s.plane() / 2;
      EXPECT_TRUE(std::all_of(cb, cb + s.plane() / 2, [v](uint16_t x) { return x == v; }));
      EXPECT_TRUE(std::all_of(cr, cr + s.plane() / 2, [v](uint16_t x) { return x == 1023 - v; }));
      EXPECT_TRUE(area.GuardsIntact());
    }
  }
}

// In place, Cr output over the second half of the Cb input: must equal the
// per-column definition computed out of place.
TEST(ChromaFilter420, InPlaceResultMatchesDefinition) {
  for (const FilterShape& s : FILTER_SHAPES) {
    const unsigned seed = 0x420u + s.width;
    SCOPED_TRACE(std::string(s.name) + " seed=" + std::to_string(seed));
    std::mt19937 rng(seed);
    GuardedSamples area(2 * s.plane());
    FillRandom(area.data(), area.size(), 0, 1023, rng);
    // The filter overwrites its own input, so the definition needs a copy taken before the run.
    const std::vector<uint16_t> input = area.Copy(0, area.size());
    s.run(area.data(), s.width);
    const int cw = s.chromaWidth();
    int mismatches = 0;
    for (int p = 0; p < 2; ++p) {
      const uint16_t* in = input.data() + p * s.plane();
      const uint16_t* out = area.data() + p * s.plane() / 2;
      for (int row = 0; row < s.rows() / 2; ++row) {
        for (int col = 0; col < cw; ++col) {
          // The counter rises on each mismatch, but only the first four print their position. A
          // kernel that is wrong everywhere would otherwise flood the log.
          if (out[size_t(row) * cw + col] != OracleOutput(in, cw, s.fields, row, col) && ++mismatches < 5) {
            ADD_FAILURE() << "plane " << p << " row " << row << " col " << col;
          }
        }
      }
    }
    // The full count is checked here, including mismatches that were not printed.
    EXPECT_EQ(mismatches, 0);
    // The area after the two output planes keeps its contents.
    EXPECT_TRUE(std::equal(area.data() + s.plane(), area.data() + 2 * s.plane(), input.data() + s.plane()));
    EXPECT_TRUE(area.GuardsIntact());
  }
}

// Output rows of the Cb plane that differ between two runs.
std::set<int> ChangedOutputRows(const FilterShape& s, const std::vector<uint16_t>& a,
                                const std::vector<uint16_t>& b) {
  // Rows are compared whole, so one differing column is enough to list a row. Both vectors must
  // hold at least the halved Cb plane, as FilteredCb returns it.
  std::set<int> rows;
  const int cw = s.chromaWidth();
  for (int row = 0; row < s.rows() / 2; ++row) {
    if (!std::equal(a.begin() + size_t(row) * cw, a.begin() + size_t(row + 1) * cw, b.begin() + size_t(row) * cw)) {
      rows.insert(row);
    }
  }
  return rows;
}

// Works on a fresh guarded buffer, so the caller's input stays intact and can be filtered again
// after a small change. Only the Cb half of the output is returned, which is why the tests built
// on it change samples in the first plane.
std::vector<uint16_t> FilteredCb(const FilterShape& s, const std::vector<uint16_t>& input) {
  GuardedSamples area(2 * s.plane());
  std::copy(input.begin(), input.end(), area.data());
  s.run(area.data(), s.width);
  return area.Copy(0, s.plane() / 2);
}

// Changes one input sample at a time and looks at which output rows react. An output row of the
// other parity would mean that lines of the two fields, which were taken at different times, had
// been blended.
TEST(ChromaFilter420, FieldFilterKeepsFieldsApart) {
  const FilterShape& s = FILTER_SHAPES[1];
  std::mt19937 rng(7);
  std::vector<uint16_t> input(2 * s.plane());
  // Keeping samples at or below 900 leaves room for the + 100 further down, so the changed sample
  // is still a 10-bit value.
  FillRandom(input.data(), input.size(), 100, 900, rng);
  const std::vector<uint16_t> base = FilteredCb(s, input);
  for (int row : {0, 1, 2, 3, 400, 401, 1076, 1077, 1078, 1079}) {
    SCOPED_TRACE("input row " + std::to_string(row));
    std::vector<uint16_t> changed = input;
    // Even through the smallest weight, 1, a step of 100 moves the sum by 100 and the output by
    // about 6, so rounding can't hide the change and an empty row set means a real loss.
    changed[size_t(row) * s.chromaWidth() + 100] += 100;
    const std::set<int> rows = ChangedOutputRows(s, base, FilteredCb(s, changed));
    ASSERT_FALSE(rows.empty());
    for (int r : rows) EXPECT_EQ(r % 2, row % 2) << "output row " << r;
  }
}

// Sends one raised sample through the filter and reads the weights back from the output, checking
// every other output sample for 512.
TEST(ChromaFilter420, FieldFilterImpulse) {
  const FilterShape& s = FILTER_SHAPES[1];
  const int cw = s.chromaWidth(), col = 37, j = 100;
  struct Case {
    int inputRow;
    std::vector<std::pair<int, int>> outputs;  // output row, value; all others 512
  };
  const Case cases[] = {
      {4 * j, {{2 * j, 519}, {2 * j - 2, 513}}},
      {4 * j + 2, {{2 * j, 517}, {2 * j + 2, 515}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("input row " + std::to_string(c.inputRow));
    GuardedSamples area(2 * s.plane(), 512);
    area[size_t(c.inputRow) * cw + col] = 528;
    s.run(area.data(), s.width);
    for (int p = 0; p < 2; ++p) {
      for (int row = 0; row < 540; ++row) {
        for (int x = 0; x < cw; ++x) {
          int expected = 512;
          for (const auto& o : c.outputs) {
            if (p == 0 && x == col && row == o.first) expected = o.second;
          }
          const uint16_t got = area[p * s.plane() / 2 + size_t(row) * cw + x];
          if (got != expected) {
            ADD_FAILURE() << "plane " << p << " row " << row << " col " << x << ": " << got;
            // One wrong sample is enough here; leaving at once avoids a failure for each further
            // one.
            return;
          }
        }
      }
    }
  }
}

TEST(ChromaFilter420, EdgeRowsDependOnlyOnTheirInputRows) {
  struct Case {
    const FilterShape* shape;
    int outputRow;
    std::vector<int> probedRows;
    std::set<int> expected;
  };
  const Case cases[] = {
      {&FILTER_SHAPES[1], 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {0, 2, 4}},
      {&FILTER_SHAPES[1], 539, {1070, 1071, 1072, 1073, 1074, 1075, 1076, 1077, 1078, 1079}, {1075, 1077, 1079}},
      {&FILTER_SHAPES[3], 0, {0, 1, 2, 3, 4, 5}, {0, 1, 2}},
      {&FILTER_SHAPES[3], 359, {714, 715, 716, 717, 718, 719}, {717, 718, 719}},
  };
  for (const Case& c : cases) {
    const FilterShape& s = *c.shape;
    SCOPED_TRACE(std::string(s.name) + " output row " + std::to_string(c.outputRow));
    std::set<int> influencing;
    for (int row : c.probedRows) {
      std::vector<uint16_t> input(2 * s.plane(), 512);
      // 1012 is 500 above neutral. With weight 1 the output still moves by (500 + 7) >> 4 = 31, so
      // each row that takes part at all is recorded.
      input[size_t(row) * s.chromaWidth() + 5] = 1012;
      if (FilteredCb(s, input)[size_t(c.outputRow) * s.chromaWidth() + 5] != 512) influencing.insert(row);
    }
    EXPECT_EQ(influencing, c.expected);
  }
}

// Sums of +-8 are halves and stay at 512; one step further moves by one.
TEST(ChromaFilter420, RoundingOfHalves) {
  struct Case {
    const FilterShape* shape;
    int inputRow;   // weight 1 (fields) or 2 (frame) in `outputRow`
    int outputRow;
    // What counts is this value times the weight of inputRow. For the field filter 24 stays 24 and
    // (24 + 7) >> 4 = 1 gives 513, while 25 gives 2 and 514. For the frame filter 12 doubles to 24
    // and 13 to 26, with the same two results.
    int centred;    // sample - 512
    int expected;
  };
  const FilterShape* fields = &FILTER_SHAPES[1];
  const FilterShape* frame = &FILTER_SHAPES[3];
  // Field filter: T(2i + 2) (input row 4i + 4) has weight 1 in output row 2i.
  // Frame filter: R(2k + 2) has weight 2 in output row k.
  const Case cases[] = {
      {fields, 204, 100, 8, 512},   {fields, 204, 100, 9, 513},   {fields, 204, 100, -8, 512},
      {fields, 204, 100, -9, 511},  {fields, 204, 100, 24, 513},  {fields, 204, 100, 25, 514},
      {fields, 204, 100, -24, 511}, {fields, 204, 100, -25, 510}, {frame, 102, 50, 4, 512},
      {frame, 102, 50, 5, 513},     {frame, 102, 50, -4, 512},    {frame, 102, 50, -5, 511},
      {frame, 102, 50, 12, 513},    {frame, 102, 50, 13, 514},
  };
  for (const Case& c : cases) {
    const FilterShape& s = *c.shape;
    SCOPED_TRACE(std::string(s.name) + " centred " + std::to_string(c.centred));
    std::vector<uint16_t> input(2 * s.plane(), 512);
    input[size_t(c.inputRow) * s.chromaWidth() + 3] = uint16_t(512 + c.centred);
    EXPECT_EQ(FilteredCb(s, input)[size_t(c.outputRow) * s.chromaWidth() + 3], c.expected);
  }
}

// ---------------------------------------------------------------------------
// Recovery of up-sampled 4:2:0 chroma

// The test's own copy of the quotient, used only to aim residuals at exact
// values in the last rows.
int QuotientOf(int x, int m) {
  // Fixed-point division: the two shifts divide by 4096 with rounding in between, so m = 585, 819
  // and 682 act as division by 7, 5 and 6. Exact multiples come back exactly: for x = 7c with c
  // from 1 to 512, 585 * 7c >> 10 is 4c - 1, and (4c + 1) >> 2 is c.
  const int q = (((m * std::abs(x)) >> 10) + 2) >> 2;
  // The limits keep 512 + q a 10-bit sample, 0..1023.
  return std::min(std::max(x < 0 ? -q : q, -512), 511);
}

// 4:2:2 chroma area from two 4:2:0 planes (cw x rows420 each) by the linear
// up-sampling the recovery test inverts; exact division is required.
void UpsampleChroma(const uint16_t* c420, uint16_t* area, int cw, bool fields) {
  // Rows of one 4:2:0 plane; the 4:2:2 plane written from it has twice as many, which is why the
  // destination offset is doubled.
  const int rows420 = fields ? 540 : 360;
  for (int p = 0; p < 2; ++p) {
    const uint16_t* src = c420 + size_t(p) * cw * rows420;
    uint16_t* dst = area + size_t(p) * cw * rows420 * 2;
    for (int col = 0; col < cw; ++col) {
      auto put = [&](int row, int numerator, int denominator) {
        // A remainder would mean the up-sampled value had to be rounded, and exact recovery could
        // no longer be expected. Multiples of 8 (fields) or 4 (frame) pass, since 512 is a
        // multiple of both and the centred values stay multiples. In a lambda the assertion ends
        // only this call of put.
        ASSERT_EQ(numerator % denominator, 0);
        dst[size_t(row) * cw + col] = uint16_t(512 + numerator / denominator);
      };
      if (fields) {
        // Top field c(i) = row 2i, bottom field e(i) = row 2i + 1 of the 4:2:0 plane.
        auto c = [&](int i) { return Centred(src[size_t(2 * std::min(std::max(i, 0), 269)) * cw + col]); };
        auto e = [&](int i) { return Centred(src[size_t(2 * std::min(std::max(i, 0), 269) + 1) * cw + col]); };
        // One step of i turns two 4:2:0 rows, one per field, into four 4:2:2 rows. The index is
        // clamped to 0..269, so T(0) = (c(0) + 7c(0)) / 8 = c(0), and the last top line equals
        // c(269).
        for (int i = 0; i < 270; ++i) {
          put(4 * i, c(i - 1) + 7 * c(i), 8);          // T(2i)
          put(4 * i + 2, 5 * c(i) + 3 * c(i + 1), 8);  // T(2i + 1)
          put(4 * i + 1, 3 * e(i - 1) + 5 * e(i), 8);  // B(2i)
          put(4 * i + 3, 7 * e(i) + e(i + 1), 8);      // B(2i + 1)
        }
      } else {
        auto c = [&](int k) { return Centred(src[size_t(std::min(std::max(k, 0), 359)) * cw + col]); };
        // Each 4:2:0 row yields two rows, weighted 3 to 1 towards the nearer sample. The first and
        // last output rows repeat the edge sample because k is clamped.
        for (int k = 0; k < 360; ++k) {
          put(2 * k, c(k - 1) + 3 * c(k), 4);
          put(2 * k + 1, 3 * c(k) + c(k + 1), 4);
        }
      }
    }
  }
}

struct RecoveryShape {
  const char* name;
  bool fields;
  int32_t width;
  // Takes the 4:2:2 chroma area, a scratch for the rebuilt planes and the luma width. The tests
  // expect 1 when the chroma was recovered and 0 when it was refused.
  int32_t (*run)(const uint16_t*, uint16_t*, int32_t);
  int step;  // 4:2:0 samples that are multiples of it up-sample exactly
  int chromaWidth() const { return width / 2; }
  // Samples in one 4:2:0 plane. Both rebuilt planes take twice this, and the 4:2:2 chroma area of
  // both planes four times.
  size_t plane420() const { return size_t(chromaWidth()) * (fields ? 540 : 360); }
};

// As with the filter shapes, entries 1 and 3 are the narrow widths that later tests address by
// position.
const RecoveryShape RECOVERY_SHAPES[] = {
    {"fields1920", true, 1920, TryRecover420ChromaFields, 8},
    {"fields1440", true, 1440, TryRecover420ChromaFields, 8},
    {"frame1280", false, 1280, TryRecover420ChromaFrame, 4},
    {"frame960", false, 960, TryRecover420ChromaFrame, 4},
};

// The recovery test of each build this machine runs, at the narrow width.
std::vector<RecoveryShape> RecoveryBuilds(bool fields) {
  std::vector<RecoveryShape> builds;
  if (fields) {
    builds.push_back({"portable", true, 1440, TryRecover420ChromaFields, 8});
    builds.push_back({"_Sse2", true, 1440, TryRecover420ChromaFields_Sse2, 8});
    // Calling this build on a processor without SSSE3 would stop the whole test program with an
    // illegal instruction, so it is listed only after the run-time check.
    if (CpuHasSsse3()) builds.push_back({"_Ssse3", true, 1440, TryRecover420ChromaFields_Ssse3, 8});
  } else {
    builds.push_back({"portable", false, 960, TryRecover420ChromaFrame, 4});
    builds.push_back({"_Sse2", false, 960, TryRecover420ChromaFrame_Sse2, 4});
    if (CpuHasSsse3()) builds.push_back({"_Ssse3", false, 960, TryRecover420ChromaFrame_Ssse3, 4});
  }
  return builds;
}

// Runs the test on `area`; the area must come back unchanged and the scratch
// (exactly width x H/2 samples) must not be overrun.
int32_t RunRecovery(const RecoveryShape& s, GuardedSamples& area, std::vector<uint16_t>* rebuilt) {
  // Keeps the area as it was, because a refusal must leave the 4:2:2 chroma usable for the filter,
  // and because callers run several builds on the same area.
  const std::vector<uint16_t> before = area.Copy(0, area.size());
  GuardedSamples scratch(2 * s.plane420());
  const int32_t result = s.run(area.data(), scratch.data(), s.width);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), area.data())) << "chroma area written";
  EXPECT_TRUE(scratch.GuardsIntact());
  EXPECT_TRUE(area.GuardsIntact());
  // The scratch is copied whatever the result. After a refusal it may hold a partly rebuilt
  // picture or SENTINEL values, so callers look at it only when the result is 1.
  if (rebuilt) *rebuilt = scratch.Copy(0, scratch.size());
  return result;
}

// A flat plane is the up-sampling of a flat 4:2:0 plane, so each prediction is exact for all these
// values, including odd ones such as 1 that are not multiples of the step: dividing 7c, 5c or 6c
// gives c again.
TEST(ChromaRecovery420, ConstantChromaComesBackUnchanged) {
  for (const RecoveryShape& s : RECOVERY_SHAPES) {
    for (int v : {0, 1, 511, 512, 1023}) {
      SCOPED_TRACE(std::string(s.name) + " v=" + std::to_string(v));
      GuardedSamples area(4 * s.plane420());
      std::fill(area.data(), area.data() + 2 * s.plane420(), uint16_t(v));
      std::fill(area.data() + 2 * s.plane420(), area.data() + area.size(), uint16_t(1023 - v));
      std::vector<uint16_t> rebuilt;
      ASSERT_EQ(RunRecovery(s, area, &rebuilt), 1);
      EXPECT_TRUE(std::all_of(rebuilt.begin(), rebuilt.begin() + s.plane420(), [v](uint16_t x) { return x == v; }));
      EXPECT_TRUE(std::all_of(rebuilt.begin() + s.plane420(), rebuilt.end(), [v](uint16_t x) { return x == 1023 - v; }));
    }
  }
}

// Round trip: multiples of the step are up-sampled without rounding and the recovery has to return
// the same 4:2:0 samples bit for bit, at all four widths.
TEST(ChromaRecovery420, ModelUpsampledChromaIsRebuiltExactly) {
  for (const RecoveryShape& s : RECOVERY_SHAPES) {
    const unsigned seed = 0x103u + s.width;
    SCOPED_TRACE(std::string(s.name) + " seed=" + std::to_string(seed));
    std::mt19937 rng(seed);
    std::vector<uint16_t> c420(2 * s.plane420());
    FillRandomMultiples(c420.data(), c420.size(), s.step, 0, 1023, rng);
    GuardedSamples area(4 * s.plane420());
    UpsampleChroma(c420.data(), area.data(), s.chromaWidth(), s.fields);
    std::vector<uint16_t> rebuilt;
    ASSERT_EQ(RunRecovery(s, area, &rebuilt), 1);
    EXPECT_TRUE(rebuilt == c420);
  }
}

TEST(ChromaRecovery420, IndependentRandomChromaIsRefused) {
  for (const RecoveryShape& s : RECOVERY_SHAPES) {
    SCOPED_TRACE(s.name);
    std::mt19937 rng(99);
    GuardedSamples area(4 * s.plane420());
    FillRandom(area.data(), area.size(), 0, 1023, rng);
    // No rebuilt planes are requested, since the content of the scratch has no meaning after a
    // refusal.
    EXPECT_EQ(RunRecovery(s, area, nullptr), 0);
  }
}

// A residual of +-2 passes and +-3 fails, in any column of either plane and
// in the last rows (predicted from a repeated row).
TEST(ChromaRecovery420, ResidualThreshold) {
  // Tells which prediction formula a last-row case uses; the other cases don't depend on it.
  enum Row { TOP, BOTTOM, FRAME };
  struct Case {
    const RecoveryShape* shape;
    int plane, column, inputRow;
    bool lastRow;
    Row kind;
  };
  const RecoveryShape* fields = &RECOVERY_SHAPES[1];  // 720 chroma columns
  const RecoveryShape* frame = &RECOVERY_SHAPES[3];   // 480 chroma columns
  const Case cases[] = {
      {fields, 0, 0, 2, false, TOP},        // T(1)
      {fields, 0, 719, 403, false, BOTTOM}, // B(201)
      {fields, 1, 17, 402, false, TOP},     // T(201)
      {fields, 1, 400, 1075, false, BOTTOM},// B(537)
      {fields, 0, 33, 1078, true, TOP},     // T(539)
      {fields, 1, 719, 1079, true, BOTTOM}, // B(539)
      {frame, 0, 0, 1, false, FRAME},
      {frame, 1, 479, 717, false, FRAME},
      {frame, 0, 40, 719, true, FRAME},
      {frame, 1, 479, 719, true, FRAME},
  };
  for (const Case& c : cases) {
    const RecoveryShape& s = *c.shape;
    const int cw = s.chromaWidth();
    std::mt19937 rng(c.inputRow * 1000 + c.column);
    std::vector<uint16_t> c420(2 * s.plane420());
    // The narrower range 64..960 leaves headroom, so that shifting one up-sampled sample by up to
    // 12 can't leave 0..1023.
    FillRandomMultiples(c420.data(), c420.size(), s.step, 64, 960, rng);
    for (int target : {2, -2, 3, -3}) {
      SCOPED_TRACE(std::string(s.name) + " plane " + std::to_string(c.plane) + " col " +
                   std::to_string(c.column) + " row " + std::to_string(c.inputRow) + " residual " +
                   std::to_string(target));
      GuardedSamples area(4 * s.plane420());
      UpsampleChroma(c420.data(), area.data(), cw, s.fields);
      // A reference into the area, used both to read the original sample and to change it. A 4:2:2
      // plane is twice plane420(), hence the doubled offset for Cr.
      uint16_t& sample = area[size_t(c.plane) * 2 * s.plane420() + size_t(c.inputRow) * cw + c.column];
      int delta = target;  // an odd (checked-only) row: the residual is the change itself
      if (c.lastRow) {
        // The last row also enters its own prediction, together with the last
        // 4:2:0 sample of its field (or frame).
        const int fromRow = c.kind == TOP ? 538 : (c.kind == BOTTOM ? 539 : 359);
        const int from = Centred(c420[size_t(c.plane) * s.plane420() + size_t(fromRow) * cw + c.column]);
        // Difference between the changed sample and its prediction, which moves along with the
        // change. Take a top-field row with from = 0: d = 3 gives Q(9) = 1 and a residual of 2,
        // whereas d = 5 gives Q(15) = 2 and a residual of 3. Using d itself as the residual would
        // aim at the wrong side of the threshold.
        auto residual = [&](int d) {
          const int v = Centred(sample) + d;
          switch (c.kind) {
            case TOP: return v - QuotientOf(3 * v + 4 * from, 585);
            case BOTTOM: return v - QuotientOf(4 * from + v, 819);
            default: return v - QuotientOf(4 * from + 2 * v, 682);
          }
        };
        // Zero doubles as "nothing found yet": d = 0 leaves a residual of 0, which is none of the
        // targets. The scan takes the lowest matching d. The residual grows by at least 4/7 of d
        // apart from rounding, so 12 steps either way reach 3 easily.
        delta = 0;
        for (int d = -12; d <= 12 && !delta; ++d) {
          if (residual(d) == target) delta = d;
        }
        ASSERT_NE(delta, 0);
      }
      sample = uint16_t(sample + delta);
      for (const RecoveryShape& build : RecoveryBuilds(s.fields)) {
        SCOPED_TRACE(build.name);
        std::vector<uint16_t> rebuilt;
        const int32_t result = RunRecovery(build, area, &rebuilt);
        if (std::abs(target) <= 2) {
          EXPECT_EQ(result, 1);
          // The tolerated change must not reach the output: the rebuilt planes still equal the
          // 4:2:0 samples from before the change.
          EXPECT_TRUE(rebuilt == c420);
        } else {
          EXPECT_EQ(result, 0);
        }
      }
    }
  }
}

// The rebuilt sample is the quotient formula, not a correctly rounded
// division: 2055 / 7 gives 293, 2053 / 5 gives 410, 1030 / 6 gives 171.
TEST(ChromaRecovery420, RebuildUsesTheQuotientFormula) {
  // The expected values follow from solving the up-sampling for the newer sample. T(2) = (c(0) +
  // 7c(1)) / 8 gives c(1) = (8 * 257 - 1) / 7 = 293.57. Correct rounding would give 294, but the
  // quotient gives 2055 * 585 >> 10 = 1173 and (1173 + 2) >> 2 = 293.
  const int col = 5;
  {
    const RecoveryShape& s = RECOVERY_SHAPES[1];
    const int cw = s.chromaWidth();
    // The columns around the tested one stay neutral and are accepted as flat chroma, so this
    // column alone decides the result.
    GuardedSamples area(4 * s.plane420(), 512);
    // Top field T(0..2) = 1, 111, 257, then 293; bottom B(0..2) = 1, 52, 257, then 410.
    // c(1) = Q(8 * 257 - 1) = Q(2055, 585); e(1) = Q(8 * 257 - 3) = Q(2053, 819).
    const int top[3] = {1, 111, 257}, bottom[3] = {1, 52, 257};
    for (int j = 0; j < 540; ++j) {
      area[size_t(2 * j) * cw + col] = uint16_t(512 + (j < 3 ? top[j] : 293));
      area[size_t(2 * j + 1) * cw + col] = uint16_t(512 + (j < 3 ? bottom[j] : 410));
    }
    std::vector<uint16_t> rebuilt;
    ASSERT_EQ(RunRecovery(s, area, &rebuilt), 1);
    EXPECT_EQ(rebuilt[0 * cw + col], 513);
    EXPECT_EQ(rebuilt[1 * cw + col], 513);
    for (int row = 2; row < 540; ++row) {
      ASSERT_EQ(rebuilt[size_t(row) * cw + col], row % 2 ? 512 + 410 : 512 + 293) << "row " << row;
    }
  }
  {
    const RecoveryShape& s = RECOVERY_SHAPES[3];
    const int cw = s.chromaWidth();
    GuardedSamples area(4 * s.plane420(), 512);
    // R(0..2) = 1, 44, 129, then 171: c(1) = Q(8 * 129 - 2) = Q(1030, 682).
    const int first[3] = {1, 44, 129};
    for (int j = 0; j < 720; ++j) area[size_t(j) * cw + col] = uint16_t(512 + (j < 3 ? first[j] : 171));
    std::vector<uint16_t> rebuilt;
    ASSERT_EQ(RunRecovery(s, area, &rebuilt), 1);
    EXPECT_EQ(rebuilt[col], 513);
    for (int row = 1; row < 360; ++row) ASSERT_EQ(rebuilt[size_t(row) * cw + col], 512 + 171) << "row " << row;
  }
}

// Columns whose rebuilt sample reaches the clip of Q, at 511 (rebuilt 1023)
// or at -512 (rebuilt 0). The next residual is 2 only because of the clip:
// with 512 or -513 in its place it is 3 and the chroma is refused, and with
// 510 or -511 the rebuilt samples change. Each list gives the leading
// samples of a field (or, in `top`, of the frame); its last value repeats.
struct ClipColumn {
  const char* name;
  bool fields;
  std::vector<int> top, bottom;                // T(j) and B(j), or R(j)
  std::vector<int> rebuiltTop, rebuiltBottom;  // c(i) and e(i), or the frame's c(k)

  // Past its end a list goes on with its last value, so it must not be empty. The empty bottom
  // lists of frame columns are never passed in, since Input and Rebuilt use only the top lists
  // when fields is false.
  static int Lead(const std::vector<int>& v, int i) { return v[std::min(size_t(i), v.size() - 1)]; }
  // The 1080 (fields) or 720 samples of the 4:2:2 column.
  std::vector<uint16_t> Input() const {
    std::vector<uint16_t> column(fields ? 1080 : 720);
    for (int r = 0; r < int(column.size()); ++r) {
      // For fields the parity of r picks the list and r / 2 the position in it; a frame column
      // runs straight through top.
      column[r] = uint16_t(fields ? Lead(r % 2 ? bottom : top, r / 2) : Lead(top, r));
    }
    return column;
  }
  // The 540 (fields: top-field rows even, bottom-field rows odd) or 360
  // rebuilt 4:2:0 samples.
  std::vector<uint16_t> Rebuilt() const {
    std::vector<uint16_t> column(fields ? 540 : 360);
    for (int r = 0; r < int(column.size()); ++r) {
      column[r] = uint16_t(fields ? Lead(r % 2 ? rebuiltBottom : rebuiltTop, r / 2) : Lead(rebuiltTop, r));
    }
    return column;
  }
  // True for columns that survive a clamp to 4..1019 unchanged. The two bottom-field columns
  // contain 1021 and 1023, or 2 and 0, and fail.
  bool WithinConverterRange() const {
    const std::vector<uint16_t> column = Input();
    return std::all_of(column.begin(), column.end(), [](uint16_t s) { return s >= 4 && s <= 1019; });
  }
};

// "frame 1023" traced in centred values: R(0) = -508 and R(2) = 507 give c(1) = Q(5072), about
// 845, clipped to 511. R(3) = 507 is then predicted as Q(4 * 511 + 2 * 507) = 509, a residual of
// -2; with 512 it would be 510 and -3. Next, c(2) = Q(8 * 507 - 2 * 511) = 505, stored as 1017.
const ClipColumn CLIP_COLUMNS[] = {
    {"frame 1023", false, {4, 342, 1019}, {}, {4, 1023, 1017, 1019}, {}},
    {"frame 0", false, {1019, 681, 4}, {}, {1019, 0, 6, 4}, {}},
    {"top field 1023", true, {4, 439, 1019}, {512}, {4, 1023, 1018, 1019}, {512}},
    {"top field 0", true, {1019, 584, 4}, {512}, {1019, 0, 5, 4}, {512}},
    {"bottom field 1023", true, {512}, {4, 207, 1019, 1021, 1023}, {512}, {4, 1023}},
    {"bottom field 0", true, {512}, {1019, 816, 4, 2, 0}, {512}, {1019, 0}},
};

// First sample of `got` that differs from `want`, or "" when none does.
std::string FirstMismatch(const uint16_t* got, const std::vector<uint16_t>& want) {
  // Checks want.size() samples, so got must have at least that many. Returning text rather than a
  // flag lets the failure message name the position and both values.
  for (size_t i = 0; i < want.size(); ++i) {
    if (got[i] != want[i]) {
      return "sample " + std::to_string(i) + " is " + std::to_string(got[i]) + ", want " + std::to_string(want[i]);
    }
  }
  return "";
}

TEST(ChromaRecovery420, QuotientClipDecidesTheResult) {
  for (const ClipColumn& c : CLIP_COLUMNS) {
    const std::vector<uint16_t> column = c.Input(), rebuiltColumn = c.Rebuilt();
    for (const RecoveryShape& s : RecoveryBuilds(c.fields)) {
      SCOPED_TRACE(std::string(c.name) + " " + s.name);
      const size_t cw = size_t(s.chromaWidth());
      // The column in every column of both planes.
      GuardedSamples area(4 * s.plane420());
      std::vector<uint16_t> want(2 * s.plane420());
      // i / cw is the row counted across both planes; the remainder restarts the column at the
      // first row of Cr. The line below does the same with half the rows.
      for (size_t i = 0; i < area.size(); ++i) area[i] = column[i / cw % column.size()];
      for (size_t i = 0; i < want.size(); ++i) want[i] = rebuiltColumn[i / cw % rebuiltColumn.size()];
      std::vector<uint16_t> rebuilt;
      ASSERT_EQ(RunRecovery(s, area, &rebuilt), 1);
      EXPECT_EQ(FirstMismatch(rebuilt.data(), want), "");
    }
  }
}

// ---------------------------------------------------------------------------
// Horizontal 3/4 scaler

struct ScalerPicture {
  // The output is 3/4 as wide: 1920 becomes 1440 and 1280 becomes 960. The 1080-line output has
  // 1088 rows, so it holds eight more luma rows than the source, and four more in each chroma
  // plane.
  explicit ScalerPicture(bool is1080)
      : is1080(is1080),
        w(is1080 ? 1920 : 1280),
        h(is1080 ? 1080 : 720),
        outW(w / 4 * 3),
        outH(is1080 ? 1088 : 720),
        source(size_t(w) * h * 3 / 2),
        destination(size_t(outW) * outH * 3 / 2) {}
  // Planes are packed without gaps as Y, Cb, Cr, with chroma halved in both directions. Cr
  // therefore starts one quarter-size plane after Cb.
  uint16_t* SourcePlane(int p) { return source.data() + (p == 0 ? 0 : size_t(w) * h + (p - 1) * size_t(w / 2) * (h / 2)); }
  uint16_t* OutputPlane(int p) {
    return destination.data() + (p == 0 ? 0 : size_t(outW) * outH + (p - 1) * size_t(outW / 2) * (outH / 2));
  }
  int SourceWidth(int p) const { return p == 0 ? w : w / 2; }
  int SourceRows(int p) const { return p == 0 ? h : h / 2; }
  int OutputWidth(int p) const { return p == 0 ? outW : outW / 2; }
  int OutputRows(int p) const { return p == 0 ? outH : outH / 2; }
  void Run() { DownscalePictureWidth(source.data(), destination.data(), is1080); }

  bool is1080;
  // Members are initialised in the order of declaration, so these sizes must stay ahead of the two
  // buffers that are sized from them.
  int w, h, outW, outH;
  GuardedSamples source, destination;
};

// Each phase must sum to 2048, the unit gain that keeps flat areas flat. Entries 21 to 23 are
// padding and must be zero. Phase 0 is symmetric, and phase 2 is phase 1 read backwards, so the
// scaler treats left and right alike.
TEST(Downscale43, TapTable) {
  for (int p = 0; p < 3; ++p) {
    int sum = 0;
    for (int t = 0; t < 21; ++t) sum += DOWNSCALE_4_3_TAPS[p][t];
    EXPECT_EQ(sum, 2048) << "phase " << p;
    for (int t = 21; t < 24; ++t) EXPECT_EQ(DOWNSCALE_4_3_TAPS[p][t], 0);
  }
  for (int t = 0; t < 21; ++t) {
    EXPECT_EQ(DOWNSCALE_4_3_TAPS[0][t], DOWNSCALE_4_3_TAPS[0][20 - t]);
    EXPECT_EQ(DOWNSCALE_4_3_TAPS[2][t], DOWNSCALE_4_3_TAPS[1][20 - t]);
  }
}

TEST(Downscale43, ConstantPlanesStayConstant) {
  for (bool is1080 : {false, true}) {
    for (int v : {0, 77, 512, 1023}) {
      SCOPED_TRACE(std::string(is1080 ? "1080" : "720") + " v=" + std::to_string(v));
      ScalerPicture pic(is1080);
      // The three planes get different values for each v, for example 512, 511 and 812, so a plane
      // scaled from the wrong source doesn't pass.
      const int values[3] = {v, 1023 - v, (v + 300) % 1024};
      for (int p = 0; p < 3; ++p) {
        std::fill_n(pic.SourcePlane(p), size_t(pic.SourceWidth(p)) * pic.SourceRows(p), uint16_t(values[p]));
      }
      pic.Run();
      for (int p = 0; p < 3; ++p) {
        const uint16_t* out = pic.OutputPlane(p);
        const size_t n = size_t(pic.OutputWidth(p)) * pic.OutputRows(p);
        EXPECT_TRUE(std::all_of(out, out + n, [&](uint16_t x) { return x == values[p]; })) << "plane " << p;
      }
      EXPECT_TRUE(pic.destination.GuardsIntact());
    }
  }
}

// Single rows with known responses, each in its own row of a picture whose
// other rows are flat; the flat rows must come out flat (rows never mix).
TEST(Downscale43, RowResponses) {
  // Places the stimulus at source sample 320, which lines up with output 240 because four source
  // samples become three. That is far enough from both ends that the edge handling doesn't affect
  // it.
  constexpr int m = 80;
  struct Case {
    const char* name;
    int plane;
    int row;  // -1: last row of the plane
    std::function<void(uint16_t*, int)> build;
    std::vector<std::pair<int, int>> expected;  // output index (negative: from the end), value
    bool othersFlat;  // every output not listed equals the flat value (0 luma, 512 chroma)
  };
  // The half cases pin down the rounding. Luma: 1 * 2 + 2 * 511 = 1024, half of 2048, and the
  // result is 1. Chroma is rounded around 512: the same sum above neutral gives 513 and its mirror
  // image below gives 511, so halves move away from 512, unlike in the vertical filters.
  const Case cases[] = {
      {"luma impulse", 0, 0, [](uint16_t* r, int) { r[4 * m] = 1023; },
       {{3 * m - 7, 1}, {3 * m - 5, 12}, {3 * m - 3, 37}, {3 * m - 1, 61}, {3 * m, 701},
        {3 * m + 1, 61}, {3 * m + 3, 37}, {3 * m + 5, 12}, {3 * m + 7, 1}},
       true},
      {"luma step", 0, 1, [](uint16_t* r, int n) { std::fill(r + 4 * m, r + n, 1023); },
       {{3 * m - 3, 15}, {3 * m - 2, 0}, {3 * m - 1, 0}, {3 * m, 862}, {3 * m + 1, 1023},
        {3 * m + 2, 984}, {3 * m + 3, 1023}, {3 * m + 4, 1012}, {3 * m + 5, 1023}, {0, 0}, {-1, 1023}},
       false},
      {"luma first sample", 0, 2, [](uint16_t* r, int) { r[0] = 1023; },
       {{0, 862}, {1, 0}, {2, 0}, {3, 15}}, false},
      {"luma last sample", 0, -1, [](uint16_t* r, int n) { r[n - 1] = 1023; }, {{-1, 635}}, false},
      {"chroma impulse high", 1, 0, [](uint16_t* r, int) { r[4 * m] = 1023; },
       {{3 * m - 1, 543}, {3 * m, 862}, {3 * m + 1, 543}}, false},
      {"chroma impulse low", 2, -1, [](uint16_t* r, int) { r[4 * m] = 1; },
       {{3 * m - 1, 481}, {3 * m, 162}, {3 * m + 1, 481}}, false},
      // Taps 0 and 1 of phase 0 (1 and 2) make S = +-1024 at output 3m: an exact half.
      {"luma half rounds up", 0, 3, [](uint16_t* r, int) { r[4 * m - 10] = 2, r[4 * m - 9] = 511; },
       {{3 * m, 1}}, false},
      {"chroma half above 512", 1, 1, [](uint16_t* r, int) { r[4 * m - 10] = 514, r[4 * m - 9] = 1023; },
       {{3 * m, 513}}, false},
      {"chroma half below 512", 2, 0, [](uint16_t* r, int) { r[4 * m - 10] = 510, r[4 * m - 9] = 1; },
       {{3 * m, 511}}, false},
  };
  for (bool is1080 : {false, true}) {
    ScalerPicture pic(is1080);
    for (int p = 0; p < 3; ++p) {
      std::fill_n(pic.SourcePlane(p), size_t(pic.SourceWidth(p)) * pic.SourceRows(p), uint16_t(p ? 512 : 0));
    }
    std::set<std::pair<int, int>> caseRows;
    for (const Case& c : cases) {
      const int row = c.row < 0 ? pic.SourceRows(c.plane) - 1 : c.row;
      // Remembers which rows carry a stimulus, so the flat check at the end can leave them out.
      // The cases must use different rows within a plane, as one picture holds all of them for a
      // single run.
      caseRows.insert({c.plane, row});
      c.build(pic.SourcePlane(c.plane) + size_t(row) * pic.SourceWidth(c.plane), pic.SourceWidth(c.plane));
    }
    pic.Run();
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (is1080 ? " 1920" : " 1280"));
      const int row = c.row < 0 ? pic.SourceRows(c.plane) - 1 : c.row;
      const int n = pic.OutputWidth(c.plane);
      const uint16_t* out = pic.OutputPlane(c.plane) + size_t(row) * n;
      // -1 marks outputs without an expectation. The flat value, if asked for, is filled in first
      // so that the listed responses then replace it.
      std::vector<int> expected(n, -1);
      if (c.othersFlat) std::fill(expected.begin(), expected.end(), c.plane ? 512 : 0);
      for (const auto& e : c.expected) expected[e.first < 0 ? n + e.first : e.first] = e.second;
      for (int j = 0; j < n; ++j) {
        if (expected[j] >= 0) {
          EXPECT_EQ(out[j], expected[j]) << "output " << j;
        }
      }
    }
    for (int p = 0; p < 3; ++p) {
      // Stops at the source rows. The extension rows of a 1080-line picture repeat the last row,
      // which carries a stimulus in some planes and so isn't flat.
      for (int row = 0; row < pic.SourceRows(p); ++row) {
        if (caseRows.count({p, row})) continue;
        const uint16_t* out = pic.OutputPlane(p) + size_t(row) * pic.OutputWidth(p);
        ASSERT_TRUE(std::all_of(out, out + pic.OutputWidth(p), [p](uint16_t x) { return x == (p ? 512 : 0); }))
            << "plane " << p << " row " << row;
      }
    }
  }
}

// Random input fills the whole picture, so each output row has its own content and an extension
// row copied from the wrong place would differ from the last real one.
TEST(Downscale43, ExtensionRowsAndBounds) {
  for (bool is1080 : {false, true}) {
    SCOPED_TRACE(is1080 ? "1080" : "720");
    ScalerPicture pic(is1080);
    std::mt19937 rng(1088);
    FillRandom(pic.source.data(), pic.source.size(), 0, 1023, rng);
    pic.Run();
    // Every destination sample is written (no sentinel left), nothing after Cr.
    EXPECT_TRUE(std::all_of(pic.destination.data(), pic.destination.data() + pic.destination.size(),
                            [](uint16_t x) { return x <= 1023; }));
    EXPECT_TRUE(pic.destination.GuardsIntact());
    // The 720-line picture has as many output rows as source rows, so there is nothing to extend.
    if (!is1080) continue;
    for (int p = 0; p < 3; ++p) {
      const int n = pic.OutputWidth(p);
      const uint16_t* plane = pic.OutputPlane(p);
      const int last = pic.SourceRows(p) - 1;
      for (int row = last + 1; row < pic.OutputRows(p); ++row) {
        EXPECT_TRUE(std::equal(plane + size_t(row) * n, plane + size_t(row + 1) * n, plane + size_t(last) * n))
            << "plane " << p << " row " << row;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// The whole 4:2:0 step on a frame encoder

// A frame encoder of a 4:2:0 mode with the picture buffers of the sizes the
// frame-encoder block gives them, each followed by guard words.
struct TestFrameEncoder {
  // The encoder picture gets 4:2:2 size, two samples per pixel, although 4:2:0 needs only one and
  // a half. The staging picture is sized for the full-width raster, so it also holds a narrow one.
  explicit TestFrameEncoder(bool is1080)
      : width(is1080 ? 1440 : 960),
        codedHeight(is1080 ? 1088 : 720),
        input(size_t(2) * width * codedHeight),
        staging(is1080 ? size_t(2) * 1920 * 1080 : size_t(2) * 1280 * 720) {
    fe = static_cast<FrameEncoder*>(AlignedAlloc(sizeof(FrameEncoder)));
    // The encoder is raw zeroed memory rather than a constructed object. The step under test
    // therefore sees zero in each field that isn't set below.
    std::memset(static_cast<void*>(fe), 0, sizeof(FrameEncoder));
    fe->width = width;
    fe->codedHeight = codedHeight;
    fe->chromaFormatIdc = 1;
    // The encoder only borrows the two buffers; they belong to the GuardedSamples members and are
    // freed with them, while the destructor frees just the encoder block.
    fe->inputPicture = input.data();
    fe->stagingPicture = staging.data();
  }
  ~TestFrameEncoder() { AlignedFree(fe); }
  // Samples of the encoder picture the encoder reads.
  size_t UsedInputSamples() const { return size_t(width) * codedHeight * 3 / 2; }

  // Declared before the buffers because their sizes are computed from these two during
  // initialisation.
  uint32_t width, codedHeight;
  GuardedSamples input, staging;
  FrameEncoder* fe;
};

struct HostRaster {
  // A wide raster has the full 1920 or 1280 samples per row and goes through the horizontal
  // scaler; a narrow one already has the encoder's width, 1440 or 960.
  HostRaster(bool is1080, uint32_t wide)
      : is1080(is1080), w(is1080 ? (wide ? 1920 : 1440) : (wide ? 1280 : 960)), h(is1080 ? 1080 : 720) {}
  size_t Luma() const { return size_t(w) * h; }
  size_t Chroma422Plane() const { return size_t(w / 2) * h; }
  size_t Chroma420Plane() const { return size_t(w / 2) * (h / 2); }
  bool is1080;
  int w, h;
};

// The encoder picture from a staging picture whose chroma area already holds
// the 4:2:0 planes.
std::vector<uint16_t> ExpectedInputPicture(const std::vector<uint16_t>& staging420, const HostRaster& r,
                                           uint32_t wide) {
  const int outW = wide ? r.w / 4 * 3 : r.w;
  const int outH = r.is1080 ? 1088 : 720;
  std::vector<uint16_t> out(size_t(outW) * outH * 3 / 2);
  // The wide expectation uses the scaler itself, whose output the Downscale43 tests check
  // separately. What is compared here is thus the transfer around it. The guarded buffers provide
  // the 16-byte alignment that a vector doesn't promise.
  if (wide) {
    GuardedSamples src(staging420.size()), dst(out.size());
    std::copy(staging420.begin(), staging420.end(), src.data());
    DownscalePictureWidth(src.data(), dst.data(), r.is1080);
    std::copy(dst.data(), dst.data() + dst.size(), out.begin());
    return out;
  }
  const uint16_t* srcPlanes[3] = {staging420.data(), staging420.data() + r.Luma(),
                                  staging420.data() + r.Luma() + r.Chroma420Plane()};
  uint16_t* dstPlanes[3] = {out.data(), out.data() + size_t(outW) * outH,
                            out.data() + size_t(outW) * outH + size_t(outW / 2) * (outH / 2)};
  for (int p = 0; p < 3; ++p) {
    const int n = p ? r.w / 2 : r.w;
    const int rows = p ? r.h / 2 : r.h;
    const int paddedRows = p ? outH / 2 : outH;
    for (int row = 0; row < paddedRows; ++row) {
      // Rows past the source repeat its last row: luma rows 1080..1087 come from 1079 and chroma
      // rows 540..543 from 539. At 720 lines the limit never takes effect.
      const uint16_t* src = srcPlanes[p] + size_t(std::min(row, rows - 1)) * n;
      std::copy(src, src + n, dstPlanes[p] + size_t(row) * n);
    }
  }
  return out;
}

using FinishFn = void (*)(FrameEncoder*, uint32_t);

struct DriverCase {
  const char* name;
  bool is1080;
  uint32_t wide;
  FinishFn finish;
};

// GoogleTest finds this overload through the namespace and prints the case name in place of the
// raw bytes of the struct.
void PrintTo(const DriverCase& c, std::ostream* os) { *os << c.name; }

// Each test builds 4:2:2 chroma, loads it with LoadStaging, works out the 4:2:0 planes it should
// turn into and passes them through Staging420 to RunAndCheck. That order matters: Staging420
// copies the loaded luma, so the staging picture must be filled first.
class FinishStaging420 : public ::testing::TestWithParam<DriverCase> {
 protected:
  // Fills the staging picture as a converter would: random luma, `chroma422` chroma.
  static void LoadStaging(TestFrameEncoder& t, const HostRaster& r, const std::vector<uint16_t>& chroma422,
                          std::mt19937& rng) {
    FillRandom(t.staging.data(), r.Luma(), 4, 1019, rng);
    std::copy(chroma422.begin(), chroma422.end(), t.staging.data() + r.Luma());
  }

  // Runs the step and compares the encoder picture with `staging420`'s transfer.
  static void RunAndCheck(TestFrameEncoder& t, const HostRaster& r, uint32_t wide, FinishFn finish,
                          const std::vector<uint16_t>& staging420) {
    // Resets the whole encoder picture, so samples left by an earlier run on the same encoder
    // can't pass for new output.
    std::fill(t.input.data(), t.input.data() + t.input.size(), SENTINEL);
    const std::vector<uint16_t> lumaBefore = t.staging.Copy(0, r.Luma());
    finish(t.fe, wide);
    const std::vector<uint16_t> expected = ExpectedInputPicture(staging420, r, wide);
    // Fatal on purpose: the loops below index the encoder picture by the expected size.
    ASSERT_EQ(expected.size(), t.UsedInputSamples());
    size_t firstBad = expected.size();
    // Stops at the first difference, so one index is reported rather than one failure for each
    // wrong sample.
    for (size_t i = 0; i < expected.size() && firstBad == expected.size(); ++i) {
      if (t.input[i] != expected[i]) firstBad = i;
    }
    EXPECT_EQ(firstBad, expected.size()) << "first wrong encoder-picture sample";
    // The scratch of the recovery test lies inside the used area; nothing
    // beyond it is touched.
    EXPECT_TRUE(std::all_of(t.input.data() + expected.size(), t.input.data() + t.input.size(),
                            [](uint16_t x) { return x == SENTINEL; }));
    EXPECT_TRUE(std::equal(lumaBefore.begin(), lumaBefore.end(), t.staging.data())) << "staging luma written";
    EXPECT_TRUE(t.input.GuardsIntact());
    EXPECT_TRUE(t.staging.GuardsIntact());
    // Compares the extension rows directly with the last real row, so a failure names the plane
    // and row instead of a bare sample index.
    if (r.is1080) {
      const int outW = wide ? r.w / 4 * 3 : r.w;
      const uint16_t* planes[3] = {t.input.data(), t.input.data() + size_t(outW) * 1088,
                                   t.input.data() + size_t(outW) * 1088 + size_t(outW / 2) * 544};
      for (int p = 0; p < 3; ++p) {
        const int n = p ? outW / 2 : outW;
        const int last = p ? 539 : 1079;
        for (int row = last + 1; row <= (p ? 543 : 1087); ++row) {
          EXPECT_TRUE(std::equal(planes[p] + size_t(row) * n, planes[p] + size_t(row + 1) * n, planes[p] + size_t(last) * n))
              << "plane " << p << " extension row " << row;
        }
      }
    }
  }

  // Staging picture after the chroma step: luma as loaded, 4:2:0 planes at the chroma area.
  static std::vector<uint16_t> Staging420(const TestFrameEncoder& t, const HostRaster& r,
                                          const std::vector<uint16_t>& planes420) {
    // The result is shorter than the staging picture: just luma and the two 4:2:0 planes, packed
    // as the transfer expects to read them.
    std::vector<uint16_t> s = t.staging.Copy(0, r.Luma());
    s.insert(s.end(), planes420.begin(), planes420.end());
    return s;
  }

  // Expected planes for refused chroma, made with the filters that InPlaceResultMatchesDefinition
  // compares with the definition. It filters its own copy, so the vector given to LoadStaging
  // keeps the 4:2:2 samples.
  static std::vector<uint16_t> Filtered(const HostRaster& r, const std::vector<uint16_t>& chroma422) {
    GuardedSamples area(chroma422.size());
    std::copy(chroma422.begin(), chroma422.end(), area.data());
    if (r.is1080) {
      DownsampleChromaFields(area.data(), r.w);
    } else {
      DownsampleChromaFrame(area.data(), r.w);
    }
    return area.Copy(0, 2 * r.Chroma420Plane());
  }

  // Returns the 4:2:2 area and hands back the 4:2:0 planes it was made from, which are exactly
  // what a correct recovery must produce. The step of 8 or 4 keeps the up-sampling free of
  // rounding.
  static std::vector<uint16_t> ModelChroma(const HostRaster& r, std::mt19937& rng, std::vector<uint16_t>* planes420) {
    planes420->resize(2 * r.Chroma420Plane());
    FillRandomMultiples(planes420->data(), planes420->size(), r.is1080 ? 8 : 4, 0, 1023, rng);
    std::vector<uint16_t> chroma422(2 * r.Chroma422Plane());
    UpsampleChroma(planes420->data(), chroma422.data(), r.w / 2, r.is1080);
    return chroma422;
  }
};

// Up-sampled 4:2:0 chroma comes back exactly (followed by the repeated last row).
TEST_P(FinishStaging420, UpsampledChromaIsRebuiltExactly) {
  const DriverCase& c = GetParam();
  const HostRaster r(c.is1080, c.wide);
  TestFrameEncoder t(c.is1080);
  std::mt19937 rng(41);
  std::vector<uint16_t> planes420;
  const std::vector<uint16_t> chroma422 = ModelChroma(r, rng, &planes420);
  LoadStaging(t, r, chroma422, rng);
  RunAndCheck(t, r, c.wide, c.finish, Staging420(t, r, planes420));
}

// Chroma that is not an up-sampling is filtered from the untouched staging
// chroma, and the recovery test's scratch writes leave no trace.
TEST_P(FinishStaging420, OtherChromaIsFiltered) {
  const DriverCase& c = GetParam();
  const HostRaster r(c.is1080, c.wide);
  TestFrameEncoder t(c.is1080);
  std::mt19937 rng(42);
  {
    SCOPED_TRACE("random chroma");
    std::vector<uint16_t> chroma422(2 * r.Chroma422Plane());
    FillRandom(chroma422.data(), chroma422.size(), 0, 1023, rng);
    LoadStaging(t, r, chroma422, rng);
    RunAndCheck(t, r, c.wide, c.finish, Staging420(t, r, Filtered(r, chroma422)));
  }
  {
    // Fails at the very last check, after the scratch is almost fully written.
    SCOPED_TRACE("up-sampled chroma broken in its last sample");
    std::vector<uint16_t> planes420;
    std::vector<uint16_t> chroma422 = ModelChroma(r, rng, &planes420);
    // This is the last column of the last Cr row. A change of 40 leaves a residual of about 32 for
    // fields (4/5 of it) or 27 for a frame (2/3), far beyond the tolerance of 2. Moving towards
    // 512 keeps the sample within 10 bits.
    uint16_t& last = chroma422.back();
    last = uint16_t(last < 512 ? last + 40 : last - 40);
    LoadStaging(t, r, chroma422, rng);
    RunAndCheck(t, r, c.wide, c.finish, Staging420(t, r, Filtered(r, chroma422)));
  }
}

// A frame encoder that served a narrow picture serves a full-width one and
// back, within its buffers.
TEST_P(FinishStaging420, AlternatingWidthsStayInsideBuffers) {
  const DriverCase& c = GetParam();
  TestFrameEncoder t(c.is1080);
  std::mt19937 rng(43);
  // Runs the other width, the case's own width and the other one again on one encoder. The
  // subtraction relies on wide being 0 or 1.
  for (uint32_t wide : {1u - c.wide, c.wide, 1u - c.wide}) {
    SCOPED_TRACE("wide " + std::to_string(wide));
    const HostRaster r(c.is1080, wide);
    std::vector<uint16_t> planes420;
    const std::vector<uint16_t> chroma422 = ModelChroma(r, rng, &planes420);
    LoadStaging(t, r, chroma422, rng);
    RunAndCheck(t, r, wide, c.finish, Staging420(t, r, planes420));
  }
}

const DriverCase DRIVER_CASES[] = {
    {"Ssse3_1080_narrow", true, 0, FinishStagingPicture420_Ssse3},
    {"Ssse3_1080_wide", true, 1, FinishStagingPicture420_Ssse3},
    {"Ssse3_720_narrow", false, 0, FinishStagingPicture420_Ssse3},
    {"Ssse3_720_wide", false, 1, FinishStagingPicture420_Ssse3},
    {"Sse2_1080_narrow", true, 0, FinishStagingPicture420_Sse2},
    {"Sse2_1080_wide", true, 1, FinishStagingPicture420_Sse2},
    {"Sse2_720_narrow", false, 0, FinishStagingPicture420_Sse2},
    {"Sse2_720_wide", false, 1, FinishStagingPicture420_Sse2},
};

// The case names become part of the test names, so they must be unique and consist of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Modes, FinishStaging420, ::testing::ValuesIn(DRIVER_CASES),
                         [](const ::testing::TestParamInfo<DriverCase>& info) { return info.param.name; });

// The clip columns through the conversion driver of a 4:2:0 mode, as the
// chroma of a narrow code-0 picture (whose converter clamps to 4..1019, so
// the bottom-field columns, which need 0 and 1023, stay at the kernel): the
// encoder picture holds the luma and the rebuilt column in every chroma
// column, with row 539 repeated in 1080-line modes.
TEST(ConvertInputPicture420, ClippedRebuildReachesTheEncoderPicture) {
  using DriverFn = void (*)(FrameEncoder*, const void*, uint32_t, uint32_t);
  std::vector<std::pair<const char*, DriverFn>> drivers = {{"portable", ConvertInputPicture},
                                                           {"_Sse2", ConvertInputPicture_Sse2}};
  if (CpuHasSsse3()) drivers.push_back({"_Ssse3", ConvertInputPicture_Ssse3});
  for (const ClipColumn& c : CLIP_COLUMNS) {
    // A converter that clamps would change the samples of such a column and with them the expected
    // rebuild, so it is left out here.
    if (!c.WithinConverterRange()) continue;
    const HostRaster r(c.fields, 0);
    const std::vector<uint16_t> column = c.Input(), rebuiltColumn = c.Rebuilt();
    // Stays within 4..1019, so the clamp leaves it alone: the remainder is at most 1015. The value
    // changes by 7 per column and 3 per row, modulo 1016, so a shifted row or column is noticed.
    auto luma = [](size_t x, size_t y) { return uint16_t(4 + (7 * x + 3 * y) % 1016); };
    // Code 0: Y0 Cb Y1 Cr words, the value in the low bits.
    std::vector<uint16_t> host(2 * r.Luma());
    for (size_t y = 0; y < size_t(r.h); ++y) {
      for (size_t k = 0; k < size_t(r.w / 2); ++k) {
        uint16_t* pair = &host[(y * (r.w / 2) + k) * 4];
        pair[0] = luma(2 * k, y);
        // Cb and Cr carry the same column, so one rebuilt column serves as the expectation for
        // both planes.
        pair[1] = pair[3] = column[y];
        pair[2] = luma(2 * k + 1, y);
      }
    }
    TestFrameEncoder t(c.fields);
    std::vector<uint16_t> want(t.UsedInputSamples());
    const size_t lumaSamples = size_t(t.width) * t.codedHeight, cw = t.width / 2;
    // The row is limited to the last host row, which fills luma rows 1080..1087 of a 1088-row
    // picture with row 1079.
    for (size_t i = 0; i < lumaSamples; ++i) want[i] = luma(i % t.width, std::min(i / t.width, size_t(r.h - 1)));
    for (size_t i = lumaSamples; i < want.size(); ++i) {
      // Row within its own chroma plane; the remainder restarts the count at Cr. With 544 coded
      // chroma rows and 540 rebuilt ones, the limit in the next line repeats row 539 four times.
      const size_t row = (i - lumaSamples) / cw % (t.codedHeight / 2);
      want[i] = rebuiltColumn[std::min(row, rebuiltColumn.size() - 1)];
    }
    for (const auto& d : drivers) {
      SCOPED_TRACE(std::string(c.name) + " " + d.first);
      // All drivers share one encoder, so without this refill a driver that wrote nothing would
      // pass on the output of the one before it.
      std::fill(t.input.data(), t.input.data() + t.input.size(), SENTINEL);
      d.second(t.fe, host.data(), INPUT_YUYV_16LSB, 0);
      EXPECT_EQ(FirstMismatch(t.input.data(), want), "");
      EXPECT_TRUE(t.input.GuardsIntact());
      EXPECT_TRUE(t.staging.GuardsIntact());
    }
  }
}

// The return value is the number of bytes copied: n rounded up to a multiple of 16, so 17 copies
// 32, and zero for n of 0 or below. Callers must therefore provide room for the rounded size on
// both sides.
TEST(CopyBlocks16, RoundsUpToWholeUnits) {
  struct Case {
    int32_t n, copied;
  };
  for (const Case& c : {Case{0, 0}, Case{-16, 0}, Case{1, 16}, Case{16, 16}, Case{17, 32}, Case{64, 64}}) {
    SCOPED_TRACE("n=" + std::to_string(c.n));
    // The destination is one unit longer than the source, so a copy that goes one block too far
    // changes bytes that the loop below checks.
    alignas(16) uint8_t src[64], dst[80];
    // Source bytes run from 1 to 64 and never equal the 0xEE fill, so copied and untouched bytes
    // can't be confused.
    for (int i = 0; i < 64; ++i) src[i] = uint8_t(i + 1);
    std::memset(dst, 0xEE, sizeof(dst));
    EXPECT_EQ(CopyBlocks16(dst, src, c.n), c.copied);
    for (int i = 0; i < 80; ++i) ASSERT_EQ(dst[i], i < c.copied ? src[i] : 0xEE) << "byte " << i;
  }
}

}  // namespace
}  // namespace sorvel
