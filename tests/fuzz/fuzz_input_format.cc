// libFuzzer entry: input-format codes with hostile picture bytes (see input_format_target.h).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/input_format_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string failure = sorvel_hardening::RunInputFormatCase(data, size, sorvel_hardening::RunKind::kFuzzing);
  if (!failure.empty()) {
    std::fprintf(stderr, "fuzz_input_format: %s\n", failure.c_str());
    std::abort();
  }
  return 0;
}
