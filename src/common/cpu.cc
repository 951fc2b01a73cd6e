/*
 * Tests for SSSE3 through CPUID; an unavailable leaf counts as no support.
 */
#include "common/cpu.h"

#include <cpuid.h>

namespace sorvel {

bool CpuHasSsse3() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  return (ecx >> 9) & 1u;
}

}  // namespace sorvel
