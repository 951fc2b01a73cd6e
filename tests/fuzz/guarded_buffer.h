// Host buffers between two PROT_NONE pages, for tests that prove the
// library reads and writes nothing outside them.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace sorvel_hardening {

enum class Place { kAtStart, kAtEnd };

// `bytes` bytes between two PROT_NONE pages. kAtStart: the first byte lies
// `slack` bytes after the leading guard page; kAtEnd: the last byte lies
// `slack` bytes before the trailing one.
class GuardedBuffer {
 public:
  GuardedBuffer(size_t bytes, Place place, size_t slack = 0) : bytes_(bytes) {
    page_ = size_t(sysconf(_SC_PAGESIZE));
    dataPages_ = (bytes + slack + page_ - 1) / page_;
    total_ = (dataPages_ + 2) * page_;
    void* m = mmap(nullptr, total_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) std::abort();
    base_ = static_cast<uint8_t*>(m);
    mprotect(base_, page_, PROT_NONE);
    mprotect(base_ + (dataPages_ + 1) * page_, page_, PROT_NONE);
    data_ = place == Place::kAtStart ? base_ + page_ + slack : base_ + (dataPages_ + 1) * page_ - slack - bytes;
  }
  ~GuardedBuffer() { munmap(base_, total_); }
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;

  uint8_t* data() const { return data_; }
  size_t size() const { return bytes_; }
  // Read-only from now on: a write into the host's picture faults too.
  void MakeReadOnly() { mprotect(base_ + page_, dataPages_ * page_, PROT_READ); }

 private:
  size_t page_, dataPages_, total_, bytes_;
  uint8_t* base_;
  uint8_t* data_;
};

}  // namespace sorvel_hardening
