// libFuzzer entry: the SEI variant of the encode call (see sei_target.h).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/sei_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string failure = sorvel_hardening::RunSeiCallCase(data, size, sorvel_hardening::RunKind::kFuzzing);
  if (!failure.empty()) {
    std::fprintf(stderr, "fuzz_sei: %s\n", failure.c_str());
    std::abort();
  }
  return 0;
}
