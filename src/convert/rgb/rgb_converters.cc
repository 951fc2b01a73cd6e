// The portable members: thin wrappers over ConvertRgbPicture.
#include "convert/rgb/rgb_converters.h"

#include "convert/rgb/rgb_pipeline.h"
#include "convert/rgb/rgb_sources.h"

namespace sorvel {

// The order token is pasted twice, into the member name and into the Order struct that gives the
// positions of R', G' and B'; the encoding token only names the member, and source alone picks the
// decoding. Frame members can pass 0 for bottomFieldFirst because DestinationRow returns the
// stored row before looking at it when kFields is false.
#define SORVEL_DEFINE_RGB_MEMBERS(order, encoding, source)                                                     \
  void Convert##order##encoding##Frame(const void* src, uint16_t* dst, uint32_t is1080, uint32_t wide,         \
                                       uint32_t pad1088, uint8_t* scratch) {                                   \
    ConvertRgbPicture<source, Order##order, false>(src, dst, is1080, wide, pad1088, 0, scratch);               \
  }                                                                                                            \
  void Convert##order##encoding##Fields(const void* src, uint16_t* dst, uint32_t is1080, uint32_t wide,        \
                                        uint32_t pad1088, uint32_t bottomFieldFirst, uint8_t* scratch) {       \
    ConvertRgbPicture<source, Order##order, true>(src, dst, is1080, wide, pad1088, bottomFieldFirst, scratch); \
  }

// Each line defines a Frame and a Fields member, so (Bgrx, 8, Source8) gives ConvertBgrx8Frame and
// ConvertBgrx8Fields. 16 and 16U both take Source16 and so give the same samples.
SORVEL_DEFINE_RGB_MEMBERS(Bgrx, 8, Source8)
SORVEL_DEFINE_RGB_MEMBERS(Bgrx, 16, Source16)
SORVEL_DEFINE_RGB_MEMBERS(Bgrx, 16Fixed, Source16Fixed)
SORVEL_DEFINE_RGB_MEMBERS(Bgrx, 16U, Source16)
SORVEL_DEFINE_RGB_MEMBERS(Bgrx, Float, SourceFloat)
SORVEL_DEFINE_RGB_MEMBERS(Bgrx, 10Split, Source10Split)
SORVEL_DEFINE_RGB_MEMBERS(Bgrx, 10Packed, Source10Packed)
SORVEL_DEFINE_RGB_MEMBERS(Xrgb, 8, Source8)
SORVEL_DEFINE_RGB_MEMBERS(Xrgb, 16, Source16)
SORVEL_DEFINE_RGB_MEMBERS(Xrgb, 16Fixed, Source16Fixed)
SORVEL_DEFINE_RGB_MEMBERS(Xrgb, 16U, Source16)
SORVEL_DEFINE_RGB_MEMBERS(Xrgb, Float, SourceFloat)
SORVEL_DEFINE_RGB_MEMBERS(Xrgb, 10Split, Source10Split)
SORVEL_DEFINE_RGB_MEMBERS(Xrgb, 10Packed, Source10Packed)

#undef SORVEL_DEFINE_RGB_MEMBERS

}  // namespace sorvel
