/*
 * Portable conversion of rows packed three 10-bit components to a 32-bit word into separate,
 * clamped Y, Cb and Cr samples. ConvertDirect looks up each component in the source by index,
 * while ConvertThroughLineBuffer first unpacks a row into caller memory. Both finish each pair in
 * SplitPair, where the component order is applied. Yuyv calls choose between the two paths by
 * whether scratch is null; Uyvy calls go direct.
 */
#include "convert/ycbcr_packed.h"

#include "convert/ycbcr_common.h"

namespace sorvel {
namespace {

// Component s of a stored row.
uint16_t PackedComponent(const uint8_t* row, int32_t s) {
  // Component 7 sits in word 7 / 3 = 2, at byte offset 8, shifted down by 10 * (7 % 3) = 10 bits.
  return uint16_t((LoadLe32(row + 4 * (s / 3)) >> (10 * (s % 3))) & 0x3FF);
}

void SplitPair(const PairOrder& order, const uint16_t c[4], int32_t k, uint16_t* y, uint16_t* cb, uint16_t* cr) {
  // Inputs are already masked to 0..1023, so the clamp alters just 0..3 and 1020..1023.
  y[2 * k] = ClampSample(c[order.y0]);
  y[2 * k + 1] = ClampSample(c[order.y1]);
  cb[k] = ClampSample(c[order.cb]);
  cr[k] = ClampSample(c[order.cr]);
}

// Picks every pair's four components from the words that hold them.
void ConvertDirect(const PairOrder& order, const void* source, uint16_t* destination, int32_t is1080, int32_t wide,
                   int32_t pad1088, bool fields, bool bottomFieldFirst) {
  const YcbcrRaster r = ConverterRaster(is1080, wide, pad1088);
  const uint8_t* src = static_cast<const uint8_t*>(source);
  const size_t rowBytes = size_t(PackedRowBytes(r.width));
  ConvertStoredRows(destination, r, fields, bottomFieldFirst, [&](int32_t i, uint16_t* y, uint16_t* cb, uint16_t* cr) {
    const uint8_t* row = src + rowBytes * i;
    for (int32_t k = 0; k < r.width / 2; ++k) {
      // Pairs do not line up with words: pair 1 takes components 4 to 7, the last two of word 1
      // and the first two of word 2.
      const uint16_t c[4] = {PackedComponent(row, 4 * k), PackedComponent(row, 4 * k + 1),
                             PackedComponent(row, 4 * k + 2), PackedComponent(row, 4 * k + 3)};
      SplitPair(order, c, k, y, cb, cr);
    }
  });
}

// Unpacks each row into the line buffer in storage order, then splits it.
void ConvertThroughLineBuffer(const PairOrder& order, const void* source, uint16_t* destination, int32_t is1080,
                              int32_t wide, int32_t pad1088, bool fields, bool bottomFieldFirst, uint16_t* line) {
  const YcbcrRaster r = ConverterRaster(is1080, wide, pad1088);
  const uint8_t* src = static_cast<const uint8_t*>(source);
  const size_t rowBytes = size_t(PackedRowBytes(r.width));
  const int32_t components = 2 * r.width;
  // The line buffer is refilled for each row and carries nothing between rows, but calls running
  // at the same time need separate buffers.
  ConvertStoredRows(destination, r, fields, bottomFieldFirst, [&](int32_t i, uint16_t* y, uint16_t* cb, uint16_t* cr) {
    const uint8_t* word = src + rowBytes * i;
    // Whole words first; at W = 1280 one more word contributes its bits 0-9.
    int32_t s = 0;
    for (; s + 3 <= components; s += 3, word += 4) {
      const uint32_t w = LoadLe32(word);
      line[s] = uint16_t(w & 0x3FF);
      line[s + 1] = uint16_t((w >> 10) & 0x3FF);
      line[s + 2] = uint16_t((w >> 20) & 0x3FF);
    }
    // 1280 pixels give 2560 components, 853 words of three and one left over. This tail fills one
    // entry, so it does not cover a width that leaves two.
    if (s < components) line[s] = uint16_t(LoadLe32(word) & 0x3FF);
    for (int32_t k = 0; k < r.width / 2; ++k) SplitPair(order, line + 4 * k, k, y, cb, cr);
  });
}

void ConvertYuyv(const void* source, uint16_t* destination, int32_t is1080, int32_t wide, int32_t pad1088,
                 bool fields, bool bottomFieldFirst, uint8_t* scratch) {
  // The buffer needs 2W uint16_t entries: 3840 entries, or 7680 bytes, at 1920 pixels.
  if (scratch) {
    ConvertThroughLineBuffer(YUYV_ORDER, source, destination, is1080, wide, pad1088, fields, bottomFieldFirst,
                             reinterpret_cast<uint16_t*>(scratch));
  } else {
    ConvertDirect(YUYV_ORDER, source, destination, is1080, wide, pad1088, fields, bottomFieldFirst);
  }
}

}  // namespace

void ConvertYuyv10PackedFrame(const void* s, uint16_t* d, int32_t is1080, int32_t wide, int32_t pad1088,
                              uint8_t* scratch) {
  ConvertYuyv(s, d, is1080, wide, pad1088, false, false, scratch);
}
void ConvertYuyv10PackedFields(const void* s, uint16_t* d, int32_t is1080, int32_t wide, int32_t pad1088,
                               int32_t bff, uint8_t* scratch) {
  ConvertYuyv(s, d, is1080, wide, pad1088, true, bff != 0, scratch);
}
// Takes no scratch, since the Uyvy order has no line buffer path here.
void ConvertUyvy10PackedFrame(const void* s, uint16_t* d, int32_t is1080, int32_t wide, int32_t pad1088) {
  ConvertDirect(UYVY_ORDER, s, d, is1080, wide, pad1088, false, false);
}
void ConvertUyvy10PackedFields(const void* s, uint16_t* d, int32_t is1080, int32_t wide, int32_t pad1088,
                               int32_t bff) {
  ConvertDirect(UYVY_ORDER, s, d, is1080, wide, pad1088, true, bff != 0);
}

}  // namespace sorvel
