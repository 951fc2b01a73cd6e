// The frame-encoder block: buffer order, sizes and alignment; the kernel table.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "encoder/encoder_handle.h"
#include "encoder/frame_encoder_setup.h"
#include "state/frame_encoder.h"

namespace {

using sorvel::FrameEncoder;

// Integer addresses make every difference below a byte count, whatever type the two pointers have.
uintptr_t Addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// Expected buffer lengths for one mode. They count 16-bit entries, so the test doubles them to get
// bytes.
struct LayoutCase {
  uint32_t mode;
  size_t lumaTop, lumaLeft, chromaTop, chromaLeft;  // uint16 entries
};

TEST(FrameEncoderLayout, LineBuffersFollowEachOtherAligned) {
  const LayoutCase cases[] = {
      {1, 2912, 32, 1472, 16},  {3, 1456, 16, 736, 8},    {8, 976, 16, 496, 8},
      {33, 3872, 32, 1952, 32}, {35, 1936, 16, 976, 16}, {40, 1296, 16, 656, 16},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.mode);
    sorvel::EncoderHandle* h = sorvel::CreateEncoder(c.mode);
    FrameEncoder* fe = sorvel::CreateFrameEncoder(h, 0);
    // A fatal assertion, since the lines below dereference fe.
    ASSERT_NE(fe, nullptr);
    // The top-line pointers sit 8 entries inside their areas, so the distances must be taken from
    // the area start. The left-column pointers have no such lead.
    const uintptr_t lumaArea = Addr(fe->lumaTopLine - 8), cbArea = Addr(fe->cbTopLine - 8);
    const uintptr_t crArea = Addr(fe->crTopLine - 8);
    // Clearing the low four bits changes nothing only if the block itself starts on a 16-byte
    // boundary.
    EXPECT_EQ(Addr(fe), Addr(fe) & ~uintptr_t(15));
    for (uintptr_t a : {lumaArea, Addr(fe->lumaLeftColumn), cbArea, Addr(fe->cbLeftColumn), crArea,
                        Addr(fe->crLeftColumn), Addr(fe->bitWriter), Addr(fe->bitWriter->buffer), Addr(fe->mbInfo),
                        Addr(fe->inputPicture), Addr(fe->convertScratch)}) {
      EXPECT_EQ(a % 16, 0u);
    }
    EXPECT_GE(lumaArea, Addr(fe) + sizeof(FrameEncoder));
    // These six distances are exact, so padding or reordering between the line buffers fails here.
    // For mode 8 they are 1952, 32, 992, 16, 992 and 16 bytes, which puts the bit writer 4000
    // bytes after lumaArea.
    EXPECT_EQ(Addr(fe->lumaLeftColumn) - lumaArea, 2 * c.lumaTop);
    EXPECT_EQ(cbArea - Addr(fe->lumaLeftColumn), 2 * c.lumaLeft);
    EXPECT_EQ(Addr(fe->cbLeftColumn) - cbArea, 2 * c.chromaTop);
    EXPECT_EQ(crArea - Addr(fe->cbLeftColumn), 2 * c.chromaLeft);
    EXPECT_EQ(Addr(fe->crLeftColumn) - crArea, 2 * c.chromaTop);
    EXPECT_EQ(Addr(fe->bitWriter) - Addr(fe->crLeftColumn), 2 * c.chromaLeft);
    // 4:2:2 modes: no CABAC coder (the slice buffer follows the bit writer) and no staging picture.
    const bool is420 = h->chromaFormatIdc == 1;
    EXPECT_EQ(fe->cabacEncoder != nullptr, is420);
    EXPECT_EQ(fe->stagingPicture != nullptr, is420);
    if (!is420) {
      // Rounds the size up to a multiple of 16; 100 bytes would become 112.
      EXPECT_EQ(Addr(fe->bitWriter->buffer) - Addr(fe->bitWriter), (sizeof(sorvel::BitWriter) + 15) / 16 * 16);
    } else {
      EXPECT_LT(Addr(fe->cabacEncoder), Addr(fe->bitWriter->buffer));
    }
    // The slice buffer holds at least the access unit and a slice of I_PCM
    // macroblocks (their 10-bit samples alone) with one more trial-coded.
    const size_t pcmSamples = is420 ? 384 : 512;
    EXPECT_GE(fe->sliceBufferBytes, h->auSize);
    // One slice is a tenth of the picture. At 960x720 that is 270 of 2700 macroblocks, each 384 *
    // 10 / 8 = 480 bytes, so the bound is 129600 + 4096 = 133696 bytes, more than mode 8's access
    // unit.
    EXPECT_GE(fe->sliceBufferBytes, h->picSizeInMbs / 10 * pcmSamples * 10 / 8 + 4096);
    EXPECT_GE(Addr(fe->mbInfo), Addr(fe->bitWriter->buffer) + fe->sliceBufferBytes);
    EXPECT_EQ(Addr(fe->inputPicture) - Addr(fe->mbInfo),
              (sizeof(sorvel::MbInfo) * h->picSizeInMbs + 15) / 16 * 16);
    if (is420) {
      // The input picture takes four bytes per pixel of the coded raster, with the staging picture
      // directly behind it.
      EXPECT_EQ(Addr(fe->stagingPicture) - Addr(fe->inputPicture), size_t(4) * fe->width * fe->codedHeight);
    }
    sorvel::DestroyFrameEncoder(fe);
    sorvel::DestroyEncoder(h);
  }
}

TEST(KernelTable, EverySlotIsFilledForEverySet) {
  // One 4:2:0 mode and one 4:2:2 mode, as the chroma slots depend on the format.
  for (uint32_t mode : {1u, 35u}) {
    sorvel::EncoderHandle* h = sorvel::CreateEncoder(mode);
    FrameEncoder* fe = sorvel::CreateFrameEncoder(h, 0);
    for (sorvel::KernelSet set : {sorvel::KERNELS_PORTABLE, sorvel::KERNELS_SSE2, sorvel::KERNELS_SSSE3}) {
      sorvel::FillKernelTableFor(fe, set);
      // Views the table as a flat array of pointers. Adding, removing or moving a slot means
      // updating the count of 70 and the chroma ranges in the next test.
      const void* const* slots = reinterpret_cast<const void* const*>(&fe->kernelTable);
      for (int s = 0; s < 70; ++s) EXPECT_NE(slots[s], nullptr) << "mode " << mode << " set " << set << " slot " << s;
    }
    sorvel::DestroyFrameEncoder(fe);
    sorvel::DestroyEncoder(h);
  }
}

TEST(KernelTable, ChromaSlotsFollowTheChromaFormat) {
  sorvel::EncoderHandle* h420 = sorvel::CreateEncoder(8);
  sorvel::EncoderHandle* h422 = sorvel::CreateEncoder(40);
  FrameEncoder* a = sorvel::CreateFrameEncoder(h420, 0);
  FrameEncoder* b = sorvel::CreateFrameEncoder(h422, 0);
  for (sorvel::KernelSet set : {sorvel::KERNELS_PORTABLE, sorvel::KERNELS_SSE2, sorvel::KERNELS_SSSE3}) {
    // Both tables need the same set before comparing, or slots outside the chroma ranges could
    // differ too.
    sorvel::FillKernelTableFor(a, set);
    sorvel::FillKernelTableFor(b, set);
    const void* const* sa = reinterpret_cast<const void* const*>(&a->kernelTable);
    const void* const* sb = reinterpret_cast<const void* const*>(&b->kernelTable);
    for (int s = 0; s < 70; ++s) {
      // 14 + 7 = 21 slots must differ between the formats and the other 49 must match. A kernel
      // shared by both formats in a chroma slot therefore fails, in any set.
      const bool chroma = (s >= 24 && s <= 37) || (s >= 50 && s <= 56);
      if (chroma) {
        EXPECT_NE(sa[s], sb[s]) << "slot " << s;
      } else {
        EXPECT_EQ(sa[s], sb[s]) << "slot " << s;
      }
    }
  }
  sorvel::DestroyFrameEncoder(a);
  sorvel::DestroyFrameEncoder(b);
  sorvel::DestroyEncoder(h420);
  sorvel::DestroyEncoder(h422);
}

}  // namespace
