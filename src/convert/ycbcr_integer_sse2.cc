// SSE2 build of the integer Y'CbCr converters, 16 pixels per step.
#include <emmintrin.h>

#include "convert/ycbcr_integer.h"
#include "convert/ycbcr_simd.h"

namespace sorvel {
namespace {

// 8-bit samples: each 16-bit lane of the source holds one luma and one chroma
// byte of a pair; 4 x b is at most 1020, so the arithmetic never leaves int16.
template <bool kUyvy>
void Convert8Row(const uint8_t* row, const OutputRows& out, int32_t pairs) {
  // The low byte of a little-endian 16-bit lane is the one stored first: luma in Yuyv, chroma in
  // Uyvy.
  const __m128i lowBytes = _mm_set1_epi16(0x00FF);
  const __m128i lowWords = _mm_set1_epi32(0x0000FFFF);
  // Each step takes 8 pairs, 32 source bytes, and stores full vectors with no tail loop, so pairs
  // must be a multiple of 8; any other count would read and write past the row. 1920 pixels give
  // 960 pairs, 120 steps.
  for (int32_t x = 0; x < pairs; x += 8, row += 32) {
    const __m128i a = LoadU(row), b = LoadU(row + 16);
    const __m128i lowA = _mm_and_si128(a, lowBytes), lowB = _mm_and_si128(b, lowBytes);
    const __m128i highA = _mm_srli_epi16(a, 8), highB = _mm_srli_epi16(b, 8);
    // kUyvy is a template argument, so these selections are fixed at compile time and cost nothing
    // inside the loop.
    const __m128i y0 = kUyvy ? highA : lowA, y1 = kUyvy ? highB : lowB;
    const __m128i c0 = kUyvy ? lowA : highA, c1 = kUyvy ? lowB : highB;
    // The chroma lanes alternate Cb, Cr, so each 32-bit lane has Cb in its low word. Cr must be
    // masked off before the signed pack: with Cb 128 and Cr 1 the lane is 0x00010080, which would
    // saturate to 32767 instead of giving 128.
    const __m128i cb = _mm_packs_epi32(_mm_and_si128(c0, lowWords), _mm_and_si128(c1, lowWords));
    // The shift leaves Cr alone in the lane, at most 255, so this pack cannot saturate either.
    const __m128i cr = _mm_packs_epi32(_mm_srli_epi32(c0, 16), _mm_srli_epi32(c1, 16));
    // Scaling waits until the samples are split, so one shift by 2 per vector serves luma and
    // chroma alike. Offsets advance by whole 16-byte vectors, which keeps an aligned destination
    // row aligned for the streaming stores.
    Stream(out.y + 2 * x, ClampSamples(_mm_slli_epi16(y0, 2)));
    Stream(out.y + 2 * x + 8, ClampSamples(_mm_slli_epi16(y1, 2)));
    Stream(out.cb + x, ClampSamples(_mm_slli_epi16(cb, 2)));
    Stream(out.cr + x, ClampSamples(_mm_slli_epi16(cr, 2)));
  }
}

// 16Lsb: the word itself, as int16.
struct Decode16Lsb {
  static __m128i Words(__m128i v) { return v; }
};
// 16 and 16U: the top ten bits.
struct Decode16 {
  // The shift must be logical: 0xFFFF has to become 1023, while an arithmetic shift would give -1
  // and send the brightest words to the bottom of the range.
  static __m128i Words(__m128i v) { return _mm_srli_epi16(v, 6); }
};

// Serves the encodings whose luma and chroma share one formula, so Decode can work on whole
// vectors before the components are separated. 16Fixed scales the two differently and has its own
// row function.
template <class Decode, bool kUyvy>
void Convert16Row(const uint8_t* row, const OutputRows& out, int32_t pairs) {
  // Eight pairs of 8 bytes fill four vectors. As in Convert8Row, pairs must be a multiple of 8.
  for (int32_t x = 0; x < pairs; x += 8, row += 64) {
    StoreSixteenPixels<kUyvy>(Decode::Words(LoadU(row)), Decode::Words(LoadU(row + 16)), Decode::Words(LoadU(row + 32)),
                              Decode::Words(LoadU(row + 48)), out, x);
  }
}

// 16Fixed: Y (219 s + 0x40020) >> 12, chroma (7 s + 0x10001) >> 7, formed in
// 32-bit lanes by a multiply-add that weights the other word of the lane 0.
// Results lie in -1688..1815 (Y) and -1280..2303 (chroma), so they pack back
// to int16 unchanged.
template <bool kUyvy>
void Convert16FixedRow(const uint8_t* row, const OutputRows& out, int32_t pairs) {
  // The multiply-add works on signed 16-bit words, and the weight sits in the half of the lane
  // that holds luma: the low word for Yuyv, the high word for Uyvy. For a Yuyv lane holding 16384
  // and 8192 the luma sum is 219 * 16384 + 0 * 8192.
  const __m128i lumaWeight = kUyvy ? _mm_set1_epi32(219 << 16) : _mm_set1_epi32(219);
  // Chroma sits in the opposite half, so its weight does too.
  const __m128i chromaWeight = kUyvy ? _mm_set1_epi32(7) : _mm_set1_epi32(7 << 16);
  // These biases and the shifts below match the portable Decode16Fixed; change both together or
  // the two builds will give different samples.
  const __m128i lumaBias = _mm_set1_epi32(0x40020), chromaBias = _mm_set1_epi32(0x10001);
  for (int32_t x = 0; x < pairs; x += 8, row += 64) {
    __m128i y[4], c[4];
    for (int n = 0; n < 4; ++n) {
      const __m128i v = LoadU(row + 16 * n);
      // The shift has to be arithmetic. A logical one would turn a negative luma such as -1688
      // into a large positive number, which the pack would saturate to 32767 and so drive to the
      // wrong end of the range.
      y[n] = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(v, lumaWeight), lumaBias), 12);
      // One source vector yields four luma values in y[n] and four chroma values in c[n], the
      // latter still alternating Cb, Cr.
      c[n] = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(v, chromaWeight), chromaBias), 7);
    }
    // Packing halves the lanes to 16 bits: two vectors of eight luma samples, then two of
    // interleaved chroma.
    StoreSplitPixels(_mm_packs_epi32(y[0], y[1]), _mm_packs_epi32(y[2], y[3]), _mm_packs_epi32(c[0], c[1]),
                     _mm_packs_epi32(c[2], c[3]), out, x);
  }
}

// Source rows are 4 (8-bit) or 8 (16-bit) bytes a pair, back to back in
// storage order for frames and fields alike.
template <int kPairBytes, typename ConvertRowFn>
void ConvertPicture(ConvertRowFn convertRow, const void* source, uint16_t* destination, int32_t is1080, int32_t wide,
                    int32_t pad1088, bool fields, bool bottomFieldFirst) {
  const YcbcrRaster r = ConverterRaster(is1080, wide, pad1088);
  const uint8_t* src = static_cast<const uint8_t*>(source);
  const int32_t pairs = r.width / 2;
  WalkStoredRows(destination, r, fields, bottomFieldFirst, [&](int32_t i, const OutputRows& out) {
    // kPairBytes must agree with the stride inside convertRow (32 bytes per 8 pairs is 4, 64 is
    // 8), or every row after the first would start at the wrong place. The leading size_t carries
    // the whole product: 8 * 960 * i is 7680 bytes a row.
    convertRow(src + size_t(kPairBytes) * pairs * i, out, pairs);
  });
}

}  // namespace

// The explicit template arguments name one row function, from which ConvertPicture deduces
// ConvertRowFn.
void ConvertYuyv16LsbFrame_Sse2(const void* s, uint16_t* d, int32_t is1080, int32_t wide, int32_t pad1088) {
  ConvertPicture<8>(Convert16Row<Decode16Lsb, false>, s, d, is1080, wide, pad1088, false, false);
}
void ConvertUyvy16LsbFrame_Sse2(const void* s, uint16_t* d, int32_t is1080, int32_t wide, int32_t pad1088) {
  ConvertPicture<8>(Convert16Row<Decode16Lsb, true>, s, d, is1080, wide, pad1088, false, false);
}

void ConvertYuyv8Frame_Sse2(const void* s, uint16_t* d, int32_t is1080, int32_t wide, int32_t pad1088) {
  ConvertPicture<4>(Convert8Row<false>, s, d, is1080, wide, pad1088, false, false);
}
void ConvertYuyv8Fields_Sse2(const void* s, uint16_t* d, int32_t is1080, int32_t wide, int32_t pad1088, int32_t bff) {
  ConvertPicture<4>(Convert8Row<false>, s, d, is1080, wide, pad1088, true, bff != 0);
}
void ConvertYuyv16Frame_Sse2(const void* s, uint16_t* d, int32_t is1080, int32_t wide, int32_t pad1088) {
  ConvertPicture<8>(Convert16Row<Decode16, false>, s, d, is1080, wide, pad1088, false, false);
}
void ConvertYuyv16Fields_Sse2(const void* s, uint16_t* d, int32_t is1080, int32_t wide, int32_t pad1088, int32_t bff) {
  ConvertPicture<8>(Convert16Row<Decode16, false>, s, d, is1080, wide, pad1088, true, bff != 0);
}
void ConvertYuyv16FixedFrame_Sse2(const void* s, uint16_t* d, int32_t is1080, int32_t wide, int32_t pad1088) {
  ConvertPicture<8>(Convert16FixedRow<false>, s, d, is1080, wide, pad1088, false, false);
}
void ConvertYuyv16FixedFields_Sse2(const void* s, uint16_t* d, int32_t is1080, int32_t wide, int32_t pad1088,
                                   int32_t bff) {
  ConvertPicture<8>(Convert16FixedRow<false>, s, d, is1080, wide, pad1088, true, bff != 0);
}
// 16U shares the Decode16 row function with 16, as in the portable build.
void ConvertYuyv16UFrame_Sse2(const void* s, uint16_t* d, int32_t is1080, int32_t wide, int32_t pad1088) {
  ConvertPicture<8>(Convert16Row<Decode16, false>, s, d, is1080, wide, pad1088, false, false);
}
void ConvertYuyv16UFields_Sse2(const void* s, uint16_t* d, int32_t is1080, int32_t wide, int32_t pad1088, int32_t bff) {
  ConvertPicture<8>(Convert16Row<Decode16, false>, s, d, is1080, wide, pad1088, true, bff != 0);
}

// The Uyvy entry points change just the kUyvy argument; pair size and field flags match their Yuyv
// counterparts.
void ConvertUyvy8Frame_Sse2(const void* s, uint16_t* d, int32_t is1080, int32_t wide, int32_t pad1088) {
  ConvertPicture<4>(Convert8Row<true>, s, d, is1080, wide, pad1088, false, false);
}
void ConvertUyvy8Fields_Sse2(const void* s, uint16_t* d, int32_t is1080, int32_t wide, int32_t pad1088, int32_t bff) {
  ConvertPicture<4>(Convert8Row<true>, s, d, is1080, wide, pad1088, true, bff != 0);
}
void ConvertUyvy16Frame_Sse2(const void* s, uint16_t* d, int32_t is1080, int32_t wide, int32_t pad1088) {
  ConvertPicture<8>(Convert16Row<Decode16, true>, s, d, is1080, wide, pad1088, false, false);
}
void ConvertUyvy16Fields_Sse2(const void* s, uint16_t* d, int32_t is1080, int32_t wide, int32_t pad1088, int32_t bff) {
  ConvertPicture<8>(Convert16Row<Decode16, true>, s, d, is1080, wide, pad1088, true, bff != 0);
}
void ConvertUyvy16FixedFrame_Sse2(const void* s, uint16_t* d, int32_t is1080, int32_t wide, int32_t pad1088) {
  ConvertPicture<8>(Convert16FixedRow<true>, s, d, is1080, wide, pad1088, false, false);
}
void ConvertUyvy16FixedFields_Sse2(const void* s, uint16_t* d, int32_t is1080, int32_t wide, int32_t pad1088,
                                   int32_t bff) {
  ConvertPicture<8>(Convert16FixedRow<true>, s, d, is1080, wide, pad1088, true, bff != 0);
}
void ConvertUyvy16UFrame_Sse2(const void* s, uint16_t* d, int32_t is1080, int32_t wide, int32_t pad1088) {
  ConvertPicture<8>(Convert16Row<Decode16, true>, s, d, is1080, wide, pad1088, false, false);
}
void ConvertUyvy16UFields_Sse2(const void* s, uint16_t* d, int32_t is1080, int32_t wide, int32_t pad1088, int32_t bff) {
  ConvertPicture<8>(Convert16Row<Decode16, true>, s, d, is1080, wide, pad1088, true, bff != 0);
}

}  // namespace sorvel
