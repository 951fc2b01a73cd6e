/*
 * Converts 4:2:2 float pictures to planar 10-bit-range words one sample at a time. The public
 * functions fix component order and field layout, then share one picture routine. It passes a row
 * decoder to ConvertStoredRows, which picks the output rows and adds the 1088-line extension.
 */
#include "convert/ycbcr_float.h"

#include <cstring>

#include "convert/ycbcr_common.h"

namespace sorvel {
namespace {

float LoadFloat(const uint8_t* p) {
  const uint32_t bits = LoadLe32(p);
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// A plain (int32_t) cast is undefined for NaN and out-of-range values; the
// vector truncation gives INT32_MIN for them, and so does this.
int32_t TruncateToInt32(float v) {
  // Written as a negated range test because NaN fails both comparisons and so lands here too.
  if (!(v >= -2147483648.0f && v < 2147483648.0f)) return INT32_MIN;
  return int32_t(v);
}

// Truncation is toward zero, so negatives round differently: luma -0.01 gives -8.26, then -8, then
// 56.
uint16_t FloatSample(float x, float offset, float scale) {
  float v = x + offset;
  v = v * scale;
  v = v + 0.5f;
  int32_t t = TruncateToInt32(v);
  t = t < -32768 ? -32768 : (t > 32767 ? 32767 : t);
  return ClampSample(t + 64);
}

uint16_t FloatLuma(const uint8_t* p) { return FloatSample(LoadFloat(p), 0.0f, 876.0f); }
uint16_t FloatChroma(const uint8_t* p) { return FloatSample(LoadFloat(p), 0.5f, 896.0f); }

void ConvertPicture(const PairOrder& order, const void* source, uint16_t* destination, int32_t is1080, int32_t wide,
                    int32_t pad1088, bool fields, bool bottomFieldFirst) {
  const YcbcrRaster r = ConverterRaster(is1080, wide, pad1088);
  const uint8_t* src = static_cast<const uint8_t*>(source);
  const size_t rowBytes = size_t(8) * r.width;
  ConvertStoredRows(destination, r, fields, bottomFieldFirst, [&](int32_t i, uint16_t* y, uint16_t* cb, uint16_t* cr) {
    // Source rows are read in storage order even for fields; only the output pointers are
    // interleaved.
    const uint8_t* pair = src + rowBytes * i;
    for (int32_t k = 0; k < r.width / 2; ++k, pair += 16) {
      // Order entries count floats, hence the factor 4 to reach bytes.
      y[2 * k] = FloatLuma(pair + 4 * order.y0);
      y[2 * k + 1] = FloatLuma(pair + 4 * order.y1);
      cb[k] = FloatChroma(pair + 4 * order.cb);
      cr[k] = FloatChroma(pair + 4 * order.cr);
    }
  });
}

}  // namespace

void ConvertYuyvFloatFrame(const void* s, uint16_t* d, int32_t is1080, int32_t wide, int32_t pad1088) {
  ConvertPicture(YUYV_ORDER, s, d, is1080, wide, pad1088, false, false);
}
void ConvertYuyvFloatFields(const void* s, uint16_t* d, int32_t is1080, int32_t wide, int32_t pad1088, int32_t bff) {
  // With bff non-zero, the first stored field fills output rows 1, 3, 5 and so on.
  ConvertPicture(YUYV_ORDER, s, d, is1080, wide, pad1088, true, bff != 0);
}
void ConvertUyvyFloatFrame(const void* s, uint16_t* d, int32_t is1080, int32_t wide, int32_t pad1088) {
  ConvertPicture(UYVY_ORDER, s, d, is1080, wide, pad1088, false, false);
}
void ConvertUyvyFloatFields(const void* s, uint16_t* d, int32_t is1080, int32_t wide, int32_t pad1088, int32_t bff) {
  ConvertPicture(UYVY_ORDER, s, d, is1080, wide, pad1088, true, bff != 0);
}

}  // namespace sorvel
