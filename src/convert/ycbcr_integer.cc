/*
 * Portable scalar conversion of interleaved 4:2:2 pictures in 8-bit and 16-bit integer encodings
 * into separate Y, Cb and Cr samples. An entry point picks a decoder type, which fixes the bytes
 * per pair and the arithmetic, and a component order, then hands both to ConvertPicture. That
 * template visits the stored rows through ConvertStoredRows and decodes, clamps and writes them
 * pair by pair. The decoders hold no state, and a frame call differs from a two-field call just in
 * the flags passed on.
 */
#include "convert/ycbcr_integer.h"

#include "convert/ycbcr_common.h"

namespace sorvel {
namespace {

// Each decoder reads component c of a pixel pair starting at `pair`.
struct Decode16Lsb {
  static constexpr int PAIR_BYTES = 8;
  // The int16_t cast turns words from 0x8000 up negative, so 0xFFFF becomes -1 and ends at the
  // lower clamp limit, not the upper one.
  static int32_t Luma(const uint8_t* pair, int c) { return int16_t(LoadLe16(pair + 2 * c)); }
  static int32_t Chroma(const uint8_t* pair, int c) { return Luma(pair, c); }
};

struct Decode8 {
  static constexpr int PAIR_BYTES = 4;
  // Four times the byte puts eight bits on the ten-bit scale: 16 gives 64, 235 gives 940, and 255
  // gives 1020, which the clamp lowers to 1019.
  static int32_t Luma(const uint8_t* pair, int c) { return 4 * int32_t(pair[c]); }
  static int32_t Chroma(const uint8_t* pair, int c) { return Luma(pair, c); }
};

// Also serves the 16U encoding: both take the top ten bits.
struct Decode16 {
  static constexpr int PAIR_BYTES = 8;
  static int32_t Luma(const uint8_t* pair, int c) { return int32_t(LoadLe16(pair + 2 * c) >> 6); }
  static int32_t Chroma(const uint8_t* pair, int c) { return Luma(pair, c); }
};

// Signed 16-bit, 16384 = 1.0. The rounding terms are 32 and 1, not half a unit.
struct Decode16Fixed {
  static constexpr int PAIR_BYTES = 8;
  static int32_t Word(const uint8_t* pair, int c) { return int16_t(LoadLe16(pair + 2 * c)); }
  // 0x40020 is 64 * 4096 + 32, the black offset and the rounding term in one constant. Word 16384
  // gives (3588096 + 262176) >> 12 = 940. So small a term leaves the result close to a floor: word
  // 10 gives 64, where half a unit would give 65.
  static int32_t Luma(const uint8_t* pair, int c) { return (219 * Word(pair, c) + 0x40020) >> 12; }
  // 0x10001 is 512 * 128 + 1. Word -8192 gives (-57344 + 65537) >> 7 = 64. The scale differs from
  // luma, so Chroma cannot forward to Luma as the other decoders do.
  static int32_t Chroma(const uint8_t* pair, int c) { return (7 * Word(pair, c) + 0x10001) >> 7; }
};

// Decode supplies PAIR_BYTES, Luma and Chroma as static members, so the choice of encoding is
// settled at compile time, while the component order stays a run-time argument.
template <typename Decode>
void ConvertPicture(const PairOrder& order, const void* source, uint16_t* destination, int32_t is1080, int32_t wide,
                    int32_t pad1088, bool fields, bool bottomFieldFirst) {
  const YcbcrRaster r = ConverterRaster(is1080, wide, pad1088);
  const uint8_t* src = static_cast<const uint8_t*>(source);
  // A pair covers two pixels: 1920 pixels make 960 pairs, 7680 bytes at 8 bytes a pair or 3840 at
  // 4.
  const int32_t rowBytes = r.width / 2 * Decode::PAIR_BYTES;
  ConvertStoredRows(destination, r, fields, bottomFieldFirst, [&](int32_t i, uint16_t* y, uint16_t* cb, uint16_t* cr) {
    // The source offset follows the stored row index alone; where the samples land is settled by
    // the three row pointers passed in.
    const uint8_t* pair = src + size_t(rowBytes) * i;
    for (int32_t k = 0; k < r.width / 2; ++k, pair += Decode::PAIR_BYTES) {
      // Decoded values are still int32_t here, so negative and oversized results reach the clamp
      // intact before they are stored in 16 bits.
      y[2 * k] = ClampSample(Decode::Luma(pair, order.y0));
      y[2 * k + 1] = ClampSample(Decode::Luma(pair, order.y1));
      cb[k] = ClampSample(Decode::Chroma(pair, order.cb));
      cr[k] = ClampSample(Decode::Chroma(pair, order.cr));
    }
  });
}

}  // namespace

void ConvertYuyv16LsbFrame(const void* s, uint16_t* d, int32_t is1080, int32_t wide, int32_t pad1088) {
  ConvertPicture<Decode16Lsb>(YUYV_ORDER, s, d, is1080, wide, pad1088, false, false);
}
void ConvertUyvy16LsbFrame(const void* s, uint16_t* d, int32_t is1080, int32_t wide, int32_t pad1088) {
  ConvertPicture<Decode16Lsb>(UYVY_ORDER, s, d, is1080, wide, pad1088, false, false);
}

void ConvertYuyv8Frame(const void* s, uint16_t* d, int32_t is1080, int32_t wide, int32_t pad1088) {
  ConvertPicture<Decode8>(YUYV_ORDER, s, d, is1080, wide, pad1088, false, false);
}
// Any nonzero bff selects bottom field first.
void ConvertYuyv8Fields(const void* s, uint16_t* d, int32_t is1080, int32_t wide, int32_t pad1088, int32_t bff) {
  ConvertPicture<Decode8>(YUYV_ORDER, s, d, is1080, wide, pad1088, true, bff != 0);
}
void ConvertYuyv16Frame(const void* s, uint16_t* d, int32_t is1080, int32_t wide, int32_t pad1088) {
  ConvertPicture<Decode16>(YUYV_ORDER, s, d, is1080, wide, pad1088, false, false);
}
void ConvertYuyv16Fields(const void* s, uint16_t* d, int32_t is1080, int32_t wide, int32_t pad1088, int32_t bff) {
  ConvertPicture<Decode16>(YUYV_ORDER, s, d, is1080, wide, pad1088, true, bff != 0);
}
void ConvertYuyv16FixedFrame(const void* s, uint16_t* d, int32_t is1080, int32_t wide, int32_t pad1088) {
  ConvertPicture<Decode16Fixed>(YUYV_ORDER, s, d, is1080, wide, pad1088, false, false);
}
void ConvertYuyv16FixedFields(const void* s, uint16_t* d, int32_t is1080, int32_t wide, int32_t pad1088,
                              int32_t bff) {
  ConvertPicture<Decode16Fixed>(YUYV_ORDER, s, d, is1080, wide, pad1088, true, bff != 0);
}
// Same instantiation as ConvertYuyv16Frame, so a change to Decode16 alters both encodings.
void ConvertYuyv16UFrame(const void* s, uint16_t* d, int32_t is1080, int32_t wide, int32_t pad1088) {
  ConvertPicture<Decode16>(YUYV_ORDER, s, d, is1080, wide, pad1088, false, false);
}
void ConvertYuyv16UFields(const void* s, uint16_t* d, int32_t is1080, int32_t wide, int32_t pad1088, int32_t bff) {
  ConvertPicture<Decode16>(YUYV_ORDER, s, d, is1080, wide, pad1088, true, bff != 0);
}

// The entry points from here on mirror the Yuyv ones above and differ in the PairOrder argument
// alone.
void ConvertUyvy8Frame(const void* s, uint16_t* d, int32_t is1080, int32_t wide, int32_t pad1088) {
  ConvertPicture<Decode8>(UYVY_ORDER, s, d, is1080, wide, pad1088, false, false);
}
void ConvertUyvy8Fields(const void* s, uint16_t* d, int32_t is1080, int32_t wide, int32_t pad1088, int32_t bff) {
  ConvertPicture<Decode8>(UYVY_ORDER, s, d, is1080, wide, pad1088, true, bff != 0);
}
void ConvertUyvy16Frame(const void* s, uint16_t* d, int32_t is1080, int32_t wide, int32_t pad1088) {
  ConvertPicture<Decode16>(UYVY_ORDER, s, d, is1080, wide, pad1088, false, false);
}
void ConvertUyvy16Fields(const void* s, uint16_t* d, int32_t is1080, int32_t wide, int32_t pad1088, int32_t bff) {
  ConvertPicture<Decode16>(UYVY_ORDER, s, d, is1080, wide, pad1088, true, bff != 0);
}
void ConvertUyvy16FixedFrame(const void* s, uint16_t* d, int32_t is1080, int32_t wide, int32_t pad1088) {
  ConvertPicture<Decode16Fixed>(UYVY_ORDER, s, d, is1080, wide, pad1088, false, false);
}
void ConvertUyvy16FixedFields(const void* s, uint16_t* d, int32_t is1080, int32_t wide, int32_t pad1088,
                              int32_t bff) {
  ConvertPicture<Decode16Fixed>(UYVY_ORDER, s, d, is1080, wide, pad1088, true, bff != 0);
}
void ConvertUyvy16UFrame(const void* s, uint16_t* d, int32_t is1080, int32_t wide, int32_t pad1088) {
  ConvertPicture<Decode16>(UYVY_ORDER, s, d, is1080, wide, pad1088, false, false);
}
void ConvertUyvy16UFields(const void* s, uint16_t* d, int32_t is1080, int32_t wide, int32_t pad1088, int32_t bff) {
  ConvertPicture<Decode16>(UYVY_ORDER, s, d, is1080, wide, pad1088, true, bff != 0);
}

}  // namespace sorvel
