/*
 * Wraps posix_memalign, malloc and free; every allocation first consults two global counters that
 * can force a null result.
 */
#include "common/memory.h"

#include <atomic>
#include <cstdlib>

namespace sorvel {
namespace {

std::atomic<int> g_failSkip{0};
std::atomic<int> g_failCount{0};

bool ShouldFail() {
  // While disarmed, the skip counter is not used up. With skip 2 and count 1, two requests pass
  // and the third fails.
  if (g_failCount.load(std::memory_order_relaxed) == 0) return false;
  if (g_failSkip.load(std::memory_order_relaxed) > 0) {
    g_failSkip.fetch_sub(1, std::memory_order_relaxed);
    return false;
  }
  g_failCount.fetch_sub(1, std::memory_order_relaxed);
  return true;
}

}  // namespace

void* AlignedAlloc(size_t size) {
  if (ShouldFail()) return nullptr;
  void* p = nullptr;
  // A zero size is raised so that null can only mean failure.
  if (posix_memalign(&p, 16, size == 0 ? 16 : size) != 0) return nullptr;
  return p;
}

void AlignedFree(void* p) { std::free(p); }

void* PlainAlloc(size_t size) {
  if (ShouldFail()) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}

void PlainFree(void* p) { std::free(p); }

void SetAllocationFailure(int skip, int count) {
  g_failSkip.store(skip, std::memory_order_relaxed);
  g_failCount.store(count, std::memory_order_relaxed);
}

}  // namespace sorvel
