/*
 * Rebuilds 10-bit components from separate 2-bit and 8-bit blocks and writes them as planar Y, Cb
 * and Cr, one pixel pair at a time. The four entry points differ only in component order and in
 * whether the source holds one frame or two stored fields. ConvertPicture finds the two source
 * rows of each stored row, while ConvertStoredRows supplies the destination row pointers.
 */
#include "convert/ycbcr_split.h"

#include "convert/ycbcr_common.h"

namespace sorvel {
namespace {

void ConvertPicture(const PairOrder& order, const void* source, uint16_t* destination, int32_t is1080, int32_t wide,
                    int32_t pad1088, bool fields, bool bottomFieldFirst) {
  const YcbcrRaster r = ConverterRaster(is1080, wide, pad1088);
  const uint8_t* src = static_cast<const uint8_t*>(source);
  const int32_t pairs = r.width / 2;
  // A frame is one block pair of H rows, two fields two block pairs of H/2.
  const int32_t blockRows = fields ? r.rows / 2 : r.rows;
  const size_t lowRowBytes = size_t(pairs), highRowBytes = size_t(4) * pairs;
  // For fields with W = 1920 and H = 1080, a row takes 960 + 3840 bytes and a block pair 540 *
  // 4800 = 2592000, which is where field 2 starts.
  const size_t blockBytes = blockRows * (lowRowBytes + highRowBytes);
  ConvertStoredRows(destination, r, fields, bottomFieldFirst, [&](int32_t i, uint16_t* y, uint16_t* cb, uint16_t* cr) {
    const uint8_t* block = src + blockBytes * (i / blockRows);
    const int32_t j = i % blockRows;
    const uint8_t* low = block + lowRowBytes * j;
    const uint8_t* high = block + lowRowBytes * blockRows + highRowBytes * j;
    for (int32_t k = 0; k < pairs; ++k, high += 4) {
      const uint32_t b = low[k];
      int32_t c[4];
      // The shift falls 6, 4, 2, 0 as n rises, so n = 0 reads bits 7-6. With high[0] = 128 and b =
      // 0xC0 the component is 4 * 128 + 3 = 515.
      for (int n = 0; n < 4; ++n) c[n] = 4 * int32_t(high[n]) + int32_t((b >> (6 - 2 * n)) & 3);
      y[2 * k] = ClampSample(c[order.y0]);
      y[2 * k + 1] = ClampSample(c[order.y1]);
      cb[k] = ClampSample(c[order.cb]);
      cr[k] = ClampSample(c[order.cr]);
    }
  });
}

}  // namespace

void ConvertYuyv10SplitFrame(const void* s, uint16_t* d, int32_t is1080, int32_t wide, int32_t pad1088) {
  ConvertPicture(YUYV_ORDER, s, d, is1080, wide, pad1088, false, false);
}
void ConvertYuyv10SplitFields(const void* s, uint16_t* d, int32_t is1080, int32_t wide, int32_t pad1088,
                              int32_t bff) {
  ConvertPicture(YUYV_ORDER, s, d, is1080, wide, pad1088, true, bff != 0);
}
void ConvertUyvy10SplitFrame(const void* s, uint16_t* d, int32_t is1080, int32_t wide, int32_t pad1088) {
  ConvertPicture(UYVY_ORDER, s, d, is1080, wide, pad1088, false, false);
}
void ConvertUyvy10SplitFields(const void* s, uint16_t* d, int32_t is1080, int32_t wide, int32_t pad1088,
                              int32_t bff) {
  ConvertPicture(UYVY_ORDER, s, d, is1080, wide, pad1088, true, bff != 0);
}

}  // namespace sorvel
