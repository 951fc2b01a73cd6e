// Code 4: 4:4:4 float Y'CbCr. Each component is scaled by 1020 on its own;
// luma gets the offset of 64, chroma enters the decimation unclamped (any
// int16 value) and leaves it clamped to 4..1019.
#include <cstddef>

#include "convert/rgb/rgb_converters.h"
#include "convert/rgb/rgb_pipeline.h"
#include "convert/rgb/rgb_sources.h"

namespace sorvel {
namespace {

void ConvertXyuvFloatPicture(const void* src, uint16_t* dst, uint32_t is1080, uint32_t wide, uint32_t pad1088,
                             uint8_t* scratch) {
  if (scratch == nullptr) return;  // no line buffer: the destination is left as it is
  const RgbRaster r = DeriveRgbRaster(is1080, wide, pad1088);
  const int w = r.width;
  const size_t pitch = 16 * static_cast<size_t>(w) + 32;      // 32 skipped bytes per row
  int16_t* chromaLine = reinterpret_cast<int16_t*>(scratch);  // W Cb, then W Cr
  int16_t* cbLine = chromaLine;
  int16_t* crLine = chromaLine + w;
  uint16_t* cbPlane = dst + static_cast<size_t>(w) * r.planeHeight;
  uint16_t* crPlane = cbPlane + static_cast<size_t>(w / 2) * r.planeHeight;

  for (int row = 0; row < r.rows; ++row) {
    const uint8_t* p = static_cast<const uint8_t*>(src) + pitch * row;
    uint16_t* yRow = dst + static_cast<size_t>(w) * row;
    for (int x = 0; x < w; ++x, p += 16) {
      const int32_t y = ScaleFloatComponent(LoadLeFloat(p + 4), 1020.0f) + 64;
      yRow[x] = static_cast<uint16_t>(y < 4 ? 4 : (y > 1019 ? 1019 : y));
      cbLine[x] = static_cast<int16_t>(ScaleFloatComponent(LoadLeFloat(p + 8), 1020.0f));
      crLine[x] = static_cast<int16_t>(ScaleFloatComponent(LoadLeFloat(p + 12), 1020.0f));
    }
    DecimateChromaLine(cbLine, w, cbPlane + static_cast<size_t>(w / 2) * row, 4, 1019);
    DecimateChromaLine(crLine, w, crPlane + static_cast<size_t>(w / 2) * row, 4, 1019);
  }
  if (r.planeHeight == 1088) ExtendPlanesTo1088(dst, w);
}

}  // namespace

void ConvertXyuvFloatFrame(const void* src, uint16_t* dst, uint32_t is1080, uint32_t wide, uint32_t pad1088,
                           uint8_t* scratch) {
  ConvertXyuvFloatPicture(src, dst, is1080, wide, pad1088, scratch);
}

}  // namespace sorvel
