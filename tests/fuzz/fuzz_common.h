// What the fuzz targets share: open encoders kept across inputs (opening one
// and building its worker per input would dominate the run), a flat host
// picture per raster, and byte readers for the inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/host_layouts.h"
#include "sorvel.h"

namespace sorvel_hardening {

// A few modes at a time: each worker holds tens of megabytes.
constexpr size_t CACHED_MODES = 6;

class EncoderCache {
 public:
  static EncoderHandle* For(uint32_t mode) {
    static EncoderCache cache;
    auto it = cache.handles_.find(mode);
    if (it != cache.handles_.end()) return it->second;
    if (cache.handles_.size() >= CACHED_MODES) cache.CloseAll();
    EncoderHandle* h = SorvelOpenEncoder(mode);
    if (h) cache.handles_[mode] = h;
    return h;
  }
  ~EncoderCache() { CloseAll(); }

 private:
  void CloseAll() {
    for (auto& kv : handles_) SorvelCloseEncoder(kv.second);
    handles_.clear();
  }
  std::map<uint32_t, EncoderHandle*> handles_;
};

// Input-format code 0 (16-bit words, value in the low bits): mid grey.
inline const AlignedBuffer& FlatPicture(const HostRaster& r) {
  static std::map<int, std::unique_ptr<AlignedBuffer>> pictures;
  std::unique_ptr<AlignedBuffer>& p = pictures[r.width];
  if (!p) {
    p.reset(new AlignedBuffer(PictureBytes(0, r)));
    for (size_t i = 0; i < p->size(); i += 2) {
      p->data()[i] = 0x00;
      p->data()[i + 1] = 0x02;
    }
  }
  return *p;
}

// Reads a fuzz input front to back; past its end every byte reads as 0.
class InputReader {
 public:
  InputReader(const uint8_t* data, size_t size) : p_(data), n_(size) {}
  uint8_t Byte() { return k_ < n_ ? p_[k_++] : 0; }
  uint32_t Word() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(Byte()) << (8 * i);
    return v;
  }
  void Bytes(uint8_t* out, size_t count) {
    for (size_t i = 0; i < count; ++i) out[i] = Byte();
  }
  const uint8_t* Rest() const { return p_ + (k_ < n_ ? k_ : n_); }
  size_t RestSize() const { return k_ < n_ ? n_ - k_ : 0; }

 private:
  const uint8_t* p_;
  size_t n_;
  size_t k_ = 0;
};

inline const ModeInfo& ModeFromByte(uint8_t b) { return Modes()[b % MODE_COUNT]; }

// How the targets run: a corpus replay takes every input as it asks; a fuzzing
// run takes the whole encode call (a second or more per input under the
// fuzzing instrumentation) for one in 16 of the inputs that ask for it, picked
// by a hash of the input so that a run can be repeated.
enum class RunKind { kReplay, kFuzzing };

inline bool TakeWholeCall(const uint8_t* data, size_t size, RunKind kind) {
  if (kind == RunKind::kReplay) return true;
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 16777619u;
  return (h >> 28) == 0;
}

}  // namespace sorvel_hardening
