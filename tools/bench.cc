// Encoder benchmark: pictures per second of one format mode and input code
// with one and with N host threads on one handle, mean encode attempts per
// picture and the memory of a worker; or, with --kernels-bench, the time of
// every kernel-table slot and every converter against the portable table.
//
//   bench [--mode N] [--format CODE] [--wide] [--threads N] [--seconds S | --pictures N]
//         [--runs N] [--kernels portable|sse2|ssse3] [--picture FILE]
//   bench --kernels-bench [--picture FILE]
//
// The picture is a photograph when FILE (raw 48-bit R'G'B', 1920x1080, made
// by scripts/bench-picture.sh) exists, by default bench-picture.rgb48 in the
// build directory; otherwise a procedural scene.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_monitor.h"
#include "bench_picture.h"
#include "bench_slots.h"
#include "common/cpu.h"
#include "common/memory.h"
#include "encoder/encode_call.h"
#include "encoder/encoder_handle.h"
#include "encoder/frame_encoder_setup.h"
#include "sorvel.h"
#include "state/frame_encoder.h"

namespace {

using Clock = std::chrono::steady_clock;
using sorvel_bench::HostFrame;
using sorvel_bench::KernelTable;

// Defaults hold for each flag not given. A positive `pictures` overrides `seconds`, and
// `kernelsBench` leaves only `picture` in use.
struct Options {
  uint32_t mode = 35;
  uint32_t format = INPUT_YUYV_16LSB;
  uint32_t wide = 0;
  int threads = 8;
  double seconds = 2.0;
  int pictures = 0;  // per run; 0: run for `seconds`
  int runs = 5;
  int kernels = -1;  // KernelSet, -1: chosen from CPUID
  bool kernelsBench = false;
  std::string picture;
};

void Usage() {
  std::fprintf(stderr,
               "usage: bench [--mode N] [--format CODE] [--wide] [--threads N] [--seconds S | --pictures N]\n"
               "             [--runs N] [--kernels portable|sse2|ssse3] [--picture FILE]\n"
               "       bench --kernels-bench [--picture FILE]\n");
}

// Walks the arguments once; a flag with a value takes it through `++i`, so `--threads 4` moves on
// two places. An unknown flag returns false, and the caller prints the usage text.
bool Parse(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--wide") {
      o->wide = 1;
    } else if (a == "--kernels-bench") {
      o->kernelsBench = true;
    } else if (!hasValue) {
      // The two flags without a value are tested above, so they may stand last. Whatever gets here
      // in last place either lacks its value or is unknown.
      return false;
    } else if (a == "--mode") {
      // Base 0 takes decimal, 0x hexadecimal and leading-zero octal, so `010` is mode 8. Text
      // without a number gives 0.
      o->mode = uint32_t(std::strtoul(argv[++i], nullptr, 0));
    } else if (a == "--format") {
      o->format = uint32_t(std::strtoul(argv[++i], nullptr, 0));
    } else if (a == "--threads") {
      // atoi gives 0 for text, and the clamp turns that and negative counts into one thread.
      o->threads = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--seconds") {
      o->seconds = std::atof(argv[++i]);
    } else if (a == "--pictures") {
      // Clamped to 1 because 0 in this field selects the timed run: `--pictures 0` encodes one
      // picture per run.
      o->pictures = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--runs") {
      o->runs = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--picture") {
      o->picture = argv[++i];
    } else if (a == "--kernels") {
      const std::string k = argv[++i];
      if (k == "portable") o->kernels = sorvel::KERNELS_PORTABLE;
      else if (k == "sse2") o->kernels = sorvel::KERNELS_SSE2;
      else if (k == "ssse3") o->kernels = sorvel::KERNELS_SSSE3;
      else return false;
    } else {
      return false;
    }
  }
  return true;
}

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Takes a copy, so sorting leaves the caller's order alone. An even count averages the two middle
// values: 10, 30, 20, 40 gives 25. The vector must not be empty, which holds because `runs` is at
// least 1.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// The source picture at 1920x1080 and the name it is reported by.
struct Source {
  sorvel_bench::RgbPicture rgb;
  std::string name;
};

// Tries the requested file or the default one, then falls back to the procedural scene, so the
// caller gets a picture in either case. Only a file that was asked for is named in the message.
Source LoadSource(const std::string& requested, const char* argv0) {
  std::string path = requested;
  if (path.empty()) {
    // Default: bench-picture.rgb48 in the build directory (tools/..).
    std::string dir = argv0;
    // `build/tools/bench` gives `build/tools/../bench-picture.rgb48`; a program name without a
    // slash starts from the current directory.
    const size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? "." : dir.substr(0, slash);
    path = dir + "/../bench-picture.rgb48";
  }
  Source s;
  if (sorvel_bench::LoadRgb48(path, 1920, 1080, &s.rgb)) {
    s.name = "photograph " + path;
    return s;
  }
  // Ends without a newline because the next message completes the same line.
  if (!requested.empty()) std::fprintf(stderr, "cannot read %s as 1920x1080 48-bit R'G'B'; ", requested.c_str());
  std::fprintf(stderr, "using the procedural picture (scripts/bench-picture.sh makes a photograph)\n");
  // Replaces whatever a failed load left in `s.rgb`, which is already sized when the file turns
  // out too short.
  s.rgb = sorvel_bench::ProceduralPicture(1920, 1080);
  s.name = "procedural scene";
  return s;
}

// Host frames at each raster, made once.
const HostFrame& FrameAt(const Source& s, int width, int height) {
  // The key is the raster alone, not the source, which works because main loads a single Source.
  // References returned earlier stay valid, since std::map does not move its elements on
  // insertion. There is no lock: calls come from the main thread.
  static std::map<std::pair<int, int>, HostFrame> cache;
  auto it = cache.find({width, height});
  if (it == cache.end()) {
    it = cache.emplace(std::make_pair(width, height), sorvel_bench::MakeHostFrame(sorvel_bench::Resize(s.rgb, width, height)))
             .first;
  }
  return it->second;
}

const char* ChromaName(const sorvel::EncoderHandle* h) { return h->chromaFormatIdc == 2 ? "4:2:2" : "4:2:0"; }

// Adds `count` workers up front, their tables filled for `kernels` (or from
// CPUID), so no timed call builds one.
bool AddWorkers(sorvel::EncoderHandle* h, int count, int kernels, uint32_t wide) {
  for (int i = 0; i < count; ++i) {
    auto* node = static_cast<sorvel::WorkerNode*>(sorvel::PlainAlloc(sizeof(sorvel::WorkerNode)));
    // With no node the encoder is not created, so the one test below covers both failures.
    sorvel::FrameEncoder* fe = node ? sorvel::CreateFrameEncoder(h, wide) : nullptr;
    if (!fe) {
      // Workers linked in earlier rounds stay on the handle; only the unlinked node is released.
      sorvel::PlainFree(node);
      return false;
    }
    // A negative `kernels` keeps the table the new encoder came with.
    if (kernels >= 0) sorvel::FillKernelTableFor(fe, sorvel::KernelSet(kernels));
    node->available = 1;
    node->frameEncoder = fe;
    // Pushed at the head of the list without a lock, so this must run before host threads use the
    // handle.
    node->next = h->workerList;
    h->workerList = node;
    // Both counts rise together because the node enters the list as available.
    h->workerCount += 1;
    h->freeWorkerCount += 1;
  }
  return true;
}

struct RunResult {
  double rate = 0;  // pictures per second
  // `pictures` counts finished calls, failed ones included, and the rate is built on it.
  uint64_t pictures = 0, failures = 0;
};

// One run: `threads` host threads encode until `pictures` are done or
// `seconds` have passed.
RunResult TimedRun(::EncoderHandle* h, const std::vector<uint8_t>& picture, const Options& o, int threads,
                   uint32_t auSize, uint64_t* attempts, double* qpSum) {
  // In a timed run the counter starts so high that only the clock ends the loop.
  std::atomic<int64_t> remaining(o.pictures > 0 ? o.pictures : INT64_MAX);
  std::atomic<uint64_t> done(0), failed(0);
  std::atomic<int> ready(0);
  std::atomic<bool> go(false);
  // A function rather than a value, so the seconds count from the moment it is called, after the
  // threads have been started. With a picture count the limit is never reached.
  const auto deadline = [&] { return o.pictures > 0 ? Clock::time_point::max() : Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.seconds)); };
  Clock::time_point start, stop;
  // A plain variable shared by the threads: it is written before `go` is stored and read after
  // `go` is seen, and that order makes the write visible to them.
  Clock::time_point end = Clock::time_point::max();
  auto body = [&](int t) {
    // Each thread writes to its own access unit buffer, while the source picture is shared and
    // only read.
    std::vector<uint8_t> au(auSize);
    ready.fetch_add(1);
    while (!go.load()) std::this_thread::yield();
    // Spreads the starting numbers by thread: thread 2 passes 2001 with its first call.
    uint32_t count = uint32_t(t) * 1000;
    // fetch_sub returns the old value, so a counter of 3 admits the claims 3, 2 and 1 and then
    // stops. The clock is checked before a call, never during one, so a timed run lasts slightly
    // longer than asked.
    while (remaining.fetch_sub(1) > 0 && Clock::now() < end) {
      if (SorvelEncodeAFrame(h, picture.data(), au.data(), ++count, o.format, o.wide) != SORVEL_OK) failed.fetch_add(1);
      // With several threads the last encode could belong to another thread's call, and the two
      // sums are plain variables without a lock. They are therefore gathered in single-thread runs
      // only.
      if (threads == 1) {
        int32_t qp = 0;
        uint32_t n = 0;
        sorvel::LastEncodeInfo(reinterpret_cast<sorvel::EncoderHandle*>(h), &qp, &n);
        *attempts += n;
        *qpSum += qp;
      }
      done.fetch_add(1);
    }
  };
  std::vector<std::thread> pool;
  // Starts at 1 because the calling thread does the work of thread 0.
  for (int t = 1; t < threads; ++t) pool.emplace_back(body, t);
  while (ready.load() < threads - 1) std::this_thread::yield();
  // Taken once the other threads are waiting at `go`, which keeps thread creation out of the
  // measured time.
  start = Clock::now();
  // Must come before `go` is stored, or a thread could read the old limit.
  end = deadline();
  go.store(true);
  body(0);
  // The threads use locals of this function by reference, so they must end before it returns; the
  // counters are final only after this.
  for (auto& th : pool) th.join();
  // Includes the calls that were still running at the limit, which matches `done`, where they are
  // counted too.
  stop = Clock::now();
  RunResult r;
  r.pictures = done.load();
  r.failures = failed.load();
  r.rate = double(r.pictures) / Seconds(start, stop);
  return r;
}

// Builds one handle with a worker per host thread, warms it up, then measures one thread and, if
// asked, N threads on it. Returns 2 for a setting that cannot be run, 1 for lack of memory or
// failed encode calls, otherwise 0.
int EncodeBench(const Options& o, const Source& src) {
  sorvel::EncoderHandle* h = sorvel::CreateEncoder(o.mode);
  if (!h) {
    std::fprintf(stderr, "mode %u is not a format mode\n", o.mode);
    return 2;
  }
  // Only an explicit choice needs this test, as the automatic one asks CPUID. SSSE3 instructions
  // on a processor without them would end the program.
  if (o.kernels == sorvel::KERNELS_SSSE3 && !sorvel::CpuHasSsse3()) {
    std::fprintf(stderr, "this processor has no SSSE3\n");
    return 2;
  }
  int w = 0, hh = 0;
  // 1088 is 1080 rounded up to whole macroblocks of 16 lines (68 x 16). A 4:2:0 mode of that
  // height gets a 1440 wide host picture, or 1920 with `--wide`.
  sorvel_bench::HostRaster(h->codedHeight == 1088, h->chromaFormatIdc == 1, o.wide != 0, &w, &hh);
  const std::vector<uint8_t> picture = sorvel_bench::PackHostPicture(o.format, FrameAt(src, w, hh));
  // Codes such as 50 have no layout and come back as an empty buffer.
  if (picture.empty()) {
    std::fprintf(stderr, "input code %u has no layout\n", o.format);
    return 2;
  }
  const int workers = std::max(1, o.threads);
  if (!AddWorkers(h, workers, o.kernels, o.wide)) {
    std::fprintf(stderr, "out of memory building %d workers\n", workers);
    return 1;
  }
  // Used for the report only; the tables were already filled in AddWorkers.
  const sorvel::KernelSet set =
      o.kernels >= 0 ? sorvel::KernelSet(o.kernels) : (sorvel::CpuHasSsse3() ? sorvel::KERNELS_SSSE3 : sorvel::KERNELS_SSE2);
  std::printf("mode %u: %ux%u %s %s%s, access unit %u bytes; input code %u, %dx%d host picture; kernels %s\n", o.mode,
              h->width, h->codedHeight, ChromaName(h), h->cabac ? "CABAC" : "CAVLC", h->mbaff ? " MBAFF" : "", h->auSize,
              o.format, w, hh, sorvel_bench::KernelSetName(set));
  std::printf("picture: %s\n", src.name.c_str());
  auto* handle = reinterpret_cast<::EncoderHandle*>(h);
  const uint32_t auSize = h->auSize;

  // Warm-up: every worker encodes once.
  {
    // Separate sums, so the warm-up does not enter the mean attempts and QP.
    uint64_t a = 0;
    double q = 0;
    // A copy, so the measured runs keep their own limit. Setting `pictures` in it also switches
    // the warm-up from time to a count.
    Options warm = o;
    warm.pictures = workers;
    TimedRun(handle, picture, warm, workers, auSize, &a, &q);
  }
  uint64_t failures = 0;
  // Repeats TimedRun and reports the median. The sums add up over the runs, so later means cover
  // all of them. The printed line is left open for the caller to finish.
  auto measure = [&](int threads, uint64_t* attempts, double* qpSum, uint64_t* pictures) {
    std::vector<double> rates;
    for (int r = 0; r < o.runs; ++r) {
      const RunResult rr = TimedRun(handle, picture, o, threads, auSize, attempts, qpSum);
      rates.push_back(rr.rate);
      failures += rr.failures;
      *pictures += rr.pictures;
    }
    std::vector<double> sorted = rates;
    std::sort(sorted.begin(), sorted.end());
    std::printf("%d thread%s: %8.2f pictures/s (median of %d runs, %.2f .. %.2f)", threads, threads == 1 ? " " : "s",
                Median(rates), o.runs, sorted.front(), sorted.back());
    return Median(rates);
  };
  uint64_t attempts = 0, pictures1 = 0, picturesN = 0;
  double qpSum = 0;
  const double one = measure(1, &attempts, &qpSum, &pictures1);
  // Picture time is the inverse of the rate: 25 pictures/s is 40.0 ms.
  std::printf(", %.1f ms per picture\n", 1000.0 / one);
  if (o.threads > 1) {
    // TimedRun leaves these two untouched with several threads; they only fill the parameters.
    uint64_t ignoredAttempts = 0;
    double ignoredQp = 0;
    const double many = measure(o.threads, &ignoredAttempts, &ignoredQp, &picturesN);
    std::printf(", %.2fx the 1-thread rate\n", many / one);
  }
  std::printf("mean attempts per picture: %.3f (mean picture QP of the last attempt %.2f, %llu pictures)\n",
              double(attempts) / double(pictures1), qpSum / double(pictures1), (unsigned long long)pictures1);
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  // On Linux ru_maxrss is in KiB, so dividing by 1024 gives MiB. It covers the whole process,
  // source pictures included.
  std::printf("worker block: %.2f MiB per worker (%u workers); process peak resident %.1f MiB\n",
              sorvel::FrameEncoderBlockBytes(h) / 1048576.0, h->workerCount, ru.ru_maxrss / 1024.0);
  if (failures) std::printf("FAILED encode calls: %llu\n", (unsigned long long)failures);
  sorvel::DestroyEncoder(h);
  return failures ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Kernel mode.

struct SetTables {
  // Portable comes first, and loops over the tables go through this list, so a set the processor
  // lacks is never called.
  std::vector<sorvel::KernelSet> sets;
  // Indexed directly by the enum value and by chromaFormatIdc 1 or 2; column 0 is not filled. Row
  // 0 serves as the portable reference.
  KernelTable tables[3][3];  // [set][chromaFormatIdc]
};

SetTables AvailableTables() {
  SetTables s;
  s.sets = {sorvel::KERNELS_PORTABLE, sorvel::KERNELS_SSE2};
  if (sorvel::CpuHasSsse3()) s.sets.push_back(sorvel::KERNELS_SSSE3);
  for (sorvel::KernelSet set : s.sets) {
    for (int cf = 1; cf <= 2; ++cf) s.tables[set][cf] = sorvel_bench::TableFor(set, cf);
  }
  return s;
}

// Calls per timing sample so one sample lasts about a millisecond.
template <typename Call>
double NanosecondsPerCall(Call call) {
  // Grows the batch fourfold until it takes over 2 ms. A call of 3 ns passes 262144 (0.8 ms) and
  // settles at 1048576 (3.1 ms).
  int n = 1;
  for (;;) {
    const auto a = Clock::now();
    for (int i = 0; i < n; ++i) call();
    const double s = Seconds(a, Clock::now());
    // The second test ends the growth for calls too cheap to reach the time, well before `n` could
    // overflow.
    if (s > 2e-3 || n > (1 << 24)) break;
    n *= 4;
  }
  // The least of five batches is kept, since interruptions can only add time.
  double best = 1e30;
  for (int rep = 0; rep < 5; ++rep) {
    const auto a = Clock::now();
    for (int i = 0; i < n; ++i) call();
    best = std::min(best, Seconds(a, Clock::now()) * 1e9 / n);
  }
  return best;
}

// The column widths must match PrintRow: 44 for the label, 14 for a time and 7 for the speed-up.
void PrintHeader(const SetTables& s, const char* unit) {
  std::printf("%-44s", "slot");
  for (sorvel::KernelSet set : s.sets) {
    std::printf(" %14s", (std::string(sorvel_bench::KernelSetName(set)) + " " + unit).c_str());
    if (set != sorvel::KERNELS_PORTABLE) std::printf(" %7s", "speedup");
  }
  std::printf("\n");
}

// `t` and `same` are indexed by kernel set, with the portable time in `t[0]`: 30 against 10 prints
// 3.00x. `scale` changes the unit of the times and does not affect the ratio.
void PrintRow(const SetTables& s, const std::string& label, const double* t, const bool* same, double scale) {
  std::printf("%-44s", label.c_str());
  for (sorvel::KernelSet set : s.sets) {
    std::printf(" %14.3f", t[set] * scale);
    if (set != sorvel::KERNELS_PORTABLE) std::printf(" %6.2fx%s", t[0] / t[set], same[set] ? "=" : " ");
  }
  std::printf("\n");
}

// Cases of plain arguments: the mean over several realistic input sets.
void TimePlainCases(const SetTables& s) {
  std::vector<std::unique_ptr<sorvel_bench::SlotCase>> cases;
  for (int i = 0; i < 12; ++i) cases.emplace_back(new sorvel_bench::ScoreLumaCase(i));
  for (int i = 0; i < 12; ++i) cases.emplace_back(new sorvel_bench::PredictLuma8bCase(i));
  for (int cf = 1; cf <= 2; ++cf) {
    for (int i = 0; i < 7; ++i) cases.emplace_back(new sorvel_bench::ScoreChromaCase(i, cf));
    for (int i = 0; i < 7; ++i) cases.emplace_back(new sorvel_bench::PredictChroma8bCase(i, cf));
  }
  for (int i = 0; i < 12; ++i) cases.emplace_back(new sorvel_bench::PredictLuma10bCase(i));
  for (int cf = 1; cf <= 2; ++cf) {
    for (int i = 0; i < 7; ++i) cases.emplace_back(new sorvel_bench::PredictChroma10bCase(i, cf));
  }
  for (int cf = 1; cf <= 2; ++cf) cases.emplace_back(new sorvel_bench::AnalyseChromaCase(cf));
  cases.emplace_back(new sorvel_bench::AnalyseLumaCase());
  // Brings the rows into slot order, with 4:2:0 before 4:2:2 within a slot.
  std::sort(cases.begin(), cases.end(), [](const auto& a, const auto& b) {
    return a->slot() != b->slot() ? a->slot() < b->slot() : a->chromaFormatIdc() < b->chromaFormatIdc();
  });
  // The fixed seed gives the cases the same random stream each time the program runs.
  std::mt19937 rng(1234);
  for (auto& c : cases) {
    // A case that reports 0 is timed with the 4:2:2 tables, because column 0 holds none.
    const int cf = c->chromaFormatIdc() ? c->chromaFormatIdc() : 2;
    double t[3] = {0, 0, 0};
    bool same[3] = {false, false, false};
    for (sorvel::KernelSet set : s.sets) {
      // Equal pointers mean the set has no routine of its own here; a speed-up near 1 is then
      // expected.
      same[set] = sorvel_bench::SlotPointer(s.tables[set][cf], c->slot()) ==
                  sorvel_bench::SlotPointer(s.tables[0][cf], c->slot());
    }
    const int inputs = 4;
    for (int k = 0; k < inputs; ++k) {
      // Generated once per round, outside the timing, so every set runs on the same input.
      c->Generate(rng, 0);
      for (sorvel::KernelSet set : s.sets) {
        const KernelTable& table = s.tables[set][cf];
        t[set] += NanosecondsPerCall([&] { c->Run(table); }) / inputs;
      }
    }
    PrintRow(s, c->Label(), t, same, 1.0);
  }
}

// FrameEncoder slots on states recorded from a real encode of the picture.
void TimeRecordedSlots(const SetTables& s, const Source& src) {
  struct ModeUse {
    uint32_t mode;
    std::vector<int> slots;
  };
  const ModeUse uses[] = {{40, {58, 59, 61, 62, 63, 66, 67, 68}}, {8, {58, 59, 60, 63, 65, 68}}};
  for (const ModeUse& u : uses) {
    sorvel_bench::WorkerBlock block(u.mode);
    sorvel::FrameEncoder* fe = block.fe();
    const int cf = fe->chromaFormatIdc;
    sorvel_bench::SlotMonitor monitor(sorvel_bench::SlotMonitor::Mode::kRecord, s.tables[0][cf], s.tables[0][cf],
                                      block.blockBytes());
    monitor.captureStride = 97;
    monitor.captureLimit = 24;
    // Wraps the block's encoder in a hand-made worker node, so the normal encode path finds it as
    // the only free worker.
    auto* node = static_cast<sorvel::WorkerNode*>(sorvel::PlainAlloc(sizeof(sorvel::WorkerNode)));
    node->available = 1;
    node->next = nullptr;
    node->frameEncoder = fe;
    block.handle()->workerList = node;
    block.handle()->workerCount = block.handle()->freeWorkerCount = 1;
    int w = 0, hh = 0;
    sorvel_bench::HostRaster(fe->codedHeight == 1088, cf == 1, false, &w, &hh);
    const std::vector<uint8_t> picture = sorvel_bench::PackHostPicture(0, FrameAt(src, w, hh));
    std::vector<uint8_t> au(block.handle()->auSize);
    // Must come before the encode, which is what fills `monitor.captures`.
    monitor.Attach(fe);
    sorvel::EncodePicture(block.handle(), picture.data(), au.data(), 1, 0, 0);
    // The block stays with the WorkerBlock.
    block.handle()->workerList = nullptr;
    block.handle()->workerCount = block.handle()->freeWorkerCount = 0;
    // Frees the node only, after the handle has let go of it; the encoder belongs to `block` and
    // is used for the replays below.
    sorvel::PlainFree(node);

    // Scratch output for the slots that write outside the encoder. Those with two results place
    // the second at a fixed offset, 1280 or 96 bytes in.
    alignas(64) uint8_t out[4096];
    for (int slot : u.slots) {
      const auto& caps = monitor.captures[slot];
      // A slot the encode never recorded gets no row, which also keeps the division by the capture
      // count away from zero.
      if (caps.empty()) continue;
      double t[3] = {0, 0, 0};
      bool same[3] = {false, false, false};
      for (sorvel::KernelSet set : s.sets) {
        same[set] = sorvel_bench::SlotPointer(s.tables[set][cf], slot) == sorvel_bench::SlotPointer(s.tables[0][cf], slot);
      }
      for (const auto& c : caps) {
        for (sorvel::KernelSet set : s.sets) {
          const KernelTable& table = s.tables[set][cf];
          // Each set starts from the same recorded state. The copy stays outside `call` and is not
          // timed, so repeated calls run on what the previous one left.
          std::memcpy(static_cast<void*>(fe), c.state.data(), sizeof(sorvel::FrameEncoder));
          // Must follow the copy, which overwrites the table with the recorded one.
          fe->kernelTable = table;
          // The switch is inside the timed call and adds the same small cost to every set.
          auto call = [&] {
            switch (slot) {
              case 58: table.encodeMacroblock(fe); break;
              case 59: table.trialQuantiseMacroblock(fe); break;
              case 63: table.loadMacroblockForAnalysis(fe); break;
              case 60: table.scanLumaLevels8x8(fe, reinterpret_cast<sorvel::LevelRunList*>(out)); break;
              case 65: table.scanLumaLevels8x8Analysis(fe, reinterpret_cast<sorvel::LevelRunList*>(out)); break;
              case 61:
                table.prepareCavlcChroma422(fe, reinterpret_cast<sorvel::CavlcBlockInfo*>(out),
                                            reinterpret_cast<sorvel::CavlcChromaDcInfo*>(out + 1280));
                break;
              case 66:
                table.prepareCavlcChroma422Analysis(fe, reinterpret_cast<sorvel::CavlcBlockInfo*>(out),
                                                    reinterpret_cast<sorvel::CavlcChromaDcInfo*>(out + 1280));
                break;
              case 62: table.prepareCavlcLuma8x8(fe, reinterpret_cast<sorvel::CavlcBlockInfo*>(out)); break;
              case 67: table.prepareCavlcLuma8x8Analysis(fe, reinterpret_cast<sorvel::CavlcBlockInfo*>(out)); break;
              case 68: table.prepareLumaEdges8x8(fe, c.block, out, reinterpret_cast<uint16_t*>(out + 96)); break;
            }
          };
          // Adds up to the mean over the recorded states.
          t[set] += NanosecondsPerCall(call) / double(caps.size());
        }
      }
      PrintRow(s, sorvel_bench::SlotName(slot) + " (mode " + std::to_string(u.mode) + ")", t, same, 1.0);
    }
  }
}

// Slot 57 for every code: 4:2:2 modes at 1920x1080 and 1280x720, and the
// 4:2:0 finishing steps for code 0.
void TimeConverters(const SetTables& s, const Source& src) {
  struct Raster {
    uint32_t mode;
    uint32_t wide;
    bool everyCode;
  };
  // The 4:2:0 modes run twice: with a wide host picture that is scaled down (1920 to 1440 or 1280
  // to 960) and with one at the coded width.
  const Raster rasters[] = {{35, 0, true}, {40, 0, true}, {3, 1, false}, {3, 0, false}, {8, 1, false}, {8, 0, false}};
  for (const Raster& r : rasters) {
    sorvel_bench::WorkerBlock block(r.mode);
    sorvel::FrameEncoder* fe = block.fe();
    const int cf = fe->chromaFormatIdc;
    int w = 0, hh = 0;
    sorvel_bench::HostRaster(fe->codedHeight == 1088, cf == 1, r.wide != 0, &w, &hh);
    std::printf("\nconverters, mode %u (%ux%u %s), %dx%d host pictures%s: ms per picture\n", r.mode, fe->width,
                fe->codedHeight, cf == 2 ? "4:2:2" : "4:2:0", w, hh, r.wide ? " (scaled 4:3)" : "");
    PrintHeader(s, "ms");
    std::vector<uint32_t> codes;
    if (r.everyCode) {
      // Codes 5 to 99 have no layout and give 0 bytes, which leaves 0 to 4 and 100 to 183, 89
      // codes.
      for (uint32_t c = 0; c <= 183; ++c) {
        if (sorvel_bench::HostPictureBytes(c, w, hh)) codes.push_back(c);
      }
    } else {
      codes = {0};
    }
    for (uint32_t code : codes) {
      const std::vector<uint8_t> picture = sorvel_bench::PackHostPicture(code, FrameAt(src, w, hh));
      double t[3] = {0, 0, 0};
      bool same[3] = {false, false, false};
      for (sorvel::KernelSet set : s.sets) {
        const KernelTable& table = s.tables[set][cf];
        same[set] = table.convertInputPicture == s.tables[0][cf].convertInputPicture;
        // Keeps the encoder's own table in step with the converter under test.
        fe->kernelTable = table;
        table.convertInputPicture(fe, picture.data(), code, r.wide);  // warm
        double best = 1e30;  // the least disturbed of seven
        // One call handles a whole picture, so single calls are timed instead of batches, and `t`
        // is in seconds here.
        for (int rep = 0; rep < 7; ++rep) {
          const auto a = Clock::now();
          table.convertInputPicture(fe, picture.data(), code, r.wide);
          best = std::min(best, Seconds(a, Clock::now()));
        }
        t[set] = best;
      }
      // The scale turns seconds into milliseconds: 0.0042 prints as 4.200.
      PrintRow(s, "input code " + std::to_string(code), t, same, 1e3);
    }
  }
}

int KernelsBench(const Source& src) {
  const SetTables s = AvailableTables();
  std::printf("kernel-table slots against the portable table; picture: %s\n", src.name.c_str());
  std::printf("(x = speed-up over portable; '=' marks a slot that holds the portable member)\n\n");
  // Serves both the plain and the recorded rows, which are in ns; TimeConverters prints its own
  // header for each raster.
  PrintHeader(s, "ns");
  TimePlainCases(s);
  TimeRecordedSlots(s, src);
  TimeConverters(s, src);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!Parse(argc, argv, &o)) {
    Usage();
    return 2;
  }
  // Loaded before the choice of benchmark because both need the picture.
  const Source src = LoadSource(o.picture, argv[0]);
  return o.kernelsBench ? KernelsBench(src) : EncodeBench(o, src);
}
