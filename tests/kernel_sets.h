// The kernel builds a test can run on this machine, and their names.
#pragma once

#include <vector>

#include "common/cpu.h"
#include "state/frame_encoder.h"

namespace sorvel_test {

inline std::vector<sorvel::KernelSet> RunnableKernelSets() {
  std::vector<sorvel::KernelSet> sets = {sorvel::KERNELS_PORTABLE, sorvel::KERNELS_SSE2};
  if (sorvel::CpuHasSsse3()) sets.push_back(sorvel::KERNELS_SSSE3);
  return sets;
}

inline const char* KernelSetName(sorvel::KernelSet s) {
  return s == sorvel::KERNELS_PORTABLE ? "portable" : s == sorvel::KERNELS_SSE2 ? "sse2" : "ssse3";
}

}  // namespace sorvel_test
