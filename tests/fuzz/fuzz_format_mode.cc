// libFuzzer entry: format-mode codes through open, the queries and close (see format_mode_target.h).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/format_mode_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string failure = sorvel_hardening::RunFormatModeCase(data, size);
  if (!failure.empty()) {
    std::fprintf(stderr, "fuzz_format_mode: %s\n", failure.c_str());
    std::abort();
  }
  return 0;
}
