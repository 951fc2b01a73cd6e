#pragma once

namespace sorvel {

// CPUID leaf 1, ECX bit 9.
bool CpuHasSsse3();

}  // namespace sorvel
