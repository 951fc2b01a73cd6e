// Replays the fuzz corpora (tests/fuzz/corpus/<target>/) through the same
// entry functions the libFuzzer targets call, built with the normal compiler:
// every seed and every input a fuzzing run kept as a finding stays a test.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/format_mode_target.h"
#include "fuzz/input_format_target.h"
#include "fuzz/sei_target.h"

namespace {

namespace fs = std::filesystem;

fs::path CorpusDir(const char* target) { return fs::path(__FILE__).parent_path() / "fuzz" / "corpus" / target; }

std::vector<fs::path> CorpusFiles(const char* target) {
  std::vector<fs::path> files;
  for (const fs::directory_entry& e : fs::directory_iterator(CorpusDir(target))) {
    if (e.is_regular_file()) files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<uint8_t> ReadFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

using Entry = std::string (*)(const uint8_t*, size_t);

void Replay(const char* target, Entry entry) {
  const std::vector<fs::path> files = CorpusFiles(target);
  ASSERT_FALSE(files.empty()) << "no corpus in " << CorpusDir(target);
  for (const fs::path& p : files) {
    const std::vector<uint8_t> input = ReadFile(p);
    EXPECT_EQ(entry(input.data(), input.size()), "") << p.filename();
  }
}

TEST(FuzzCorpusReplay, SeiCall) {
  Replay("sei", [](const uint8_t* d, size_t n) { return sorvel_hardening::RunSeiCallCase(d, n); });
}
TEST(FuzzCorpusReplay, InputFormat) {
  Replay("input_format", [](const uint8_t* d, size_t n) { return sorvel_hardening::RunInputFormatCase(d, n); });
}
TEST(FuzzCorpusReplay, FormatMode) { Replay("format_mode", sorvel_hardening::RunFormatModeCase); }

// Inputs shorter than their records read as zeros past the end.
TEST(FuzzCorpusReplay, EmptyAndTruncatedInputs) {
  const uint8_t bytes[3] = {4, 0, 0};
  for (size_t n = 0; n <= sizeof bytes; ++n) {
    EXPECT_EQ(sorvel_hardening::RunSeiCallCase(bytes, n), "");
    EXPECT_EQ(sorvel_hardening::RunFormatModeCase(bytes, n), "");
    EXPECT_EQ(sorvel_hardening::RunInputFormatCase(bytes, n), "");
  }
}

}  // namespace
