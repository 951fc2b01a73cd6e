/*
 * Builds a worker's FrameEncoder as one zeroed, aligned block that holds the struct and its
 * buffers. ComputeLayout works out the offsets from the handle's mode, and CreateFrameEncoder
 * turns them into pointers, so a single free releases everything. The rest picks the function
 * kernels for the CPU and the rounding offset tables, which the QP loop switches for its last try.
 */
#include "encoder/frame_encoder_setup.h"

#include <cstring>

#include "bitstream/slice_layer.h"
#include "common/cpu.h"
#include "common/memory.h"
#include "convert/convert_driver.h"
#include "encoder/encoder_handle.h"
#include "state/kernel_table.h"
#include "transform/quant_tables.h"

namespace sorvel {
namespace {

// Rounds up to a multiple of 16: 16 stays 16 and 17 becomes 32.
size_t Align16(size_t n) { return (n + 15) & ~size_t(15); }

// auSize bytes, or more where a slice of the mode can grow larger.
uint32_t SliceBufferBytes(const EncoderHandle* h) {
  const uint32_t bound = SliceBufferBytesFor(h->picSizeInMbs / SLICES_PER_PICTURE, h->cabac != 0);
  return bound > h->auSize ? bound : h->auSize;
}

struct Layout {
  size_t lumaTop, lumaLeft, cbTop, cbLeft, crTop, crLeft;  // offsets in bytes
  size_t bitWriter, cabacEncoder, sliceBuffer, mbInfo, inputPicture, stagingPicture, convertScratch;
  size_t total;
};

// A new buffer needs a field in Layout, a take here and a pointer in CreateFrameEncoder. All
// offsets count from the start of the block, with the FrameEncoder itself at 0.
Layout ComputeLayout(const EncoderHandle* h) {
  const size_t w = h->width, hh = h->codedHeight;
  const size_t ch = h->chromaFormatIdc == 2 ? 16 : 8;
  const size_t pairs = h->mbaff ? 2 : 1;
  Layout l{};
  size_t pos = Align16(sizeof(FrameEncoder));
  // Hands out the current position and moves it on, rounded up, so each buffer starts on a
  // multiple of 16.
  auto take = [&pos](size_t bytes) {
    size_t at = pos;
    pos = Align16(pos + bytes);
    return at;
  };
  // Two bytes a sample, with 8 spare samples at each end of the width and twice the room for
  // MBAFF. At 1920 without MBAFF that is 2 x 1936 = 3872 bytes.
  l.lumaTop = take(2 * pairs * (w + 16));
  l.lumaLeft = take(2 * pairs * 16);
  l.cbTop = take(2 * pairs * (w / 2 + 16));
  l.cbLeft = take(2 * pairs * ch);
  l.crTop = take(2 * pairs * (w / 2 + 16));
  l.crLeft = take(2 * pairs * ch);
  l.bitWriter = take(sizeof(BitWriter));
  // Offset 0 stands for no encoder here; CreateFrameEncoder checks cabac and stores null instead
  // of using it.
  l.cabacEncoder = h->cabac ? take(sizeof(CabacEncoder)) : 0;
  l.sliceBuffer = take(SliceBufferBytes(h));
  l.mbInfo = take(sizeof(MbInfo) * h->picSizeInMbs);
  // Four bytes a pixel is two 16-bit samples, enough for luma plus 4:2:2 chroma.
  l.inputPicture = take(4 * w * hh);
  if (h->chromaFormatIdc == 1) {
    // Sized for the full 1920x1080 or 1280x720 picture, not from the mode's width or its coded
    // height of 1088. Modes other than 4:2:0 have none.
    l.stagingPicture = hh == 1088 ? take(4 * 1920 * 1080) : take(4 * 1280 * 720);
  }
  l.convertScratch = take(CONVERT_SCRATCH_BYTES);
  l.total = pos;
  return l;
}

}  // namespace

FrameEncoder* CreateFrameEncoder(EncoderHandle* h, uint32_t /*wide*/) {
  const Layout l = ComputeLayout(h);
  uint8_t* block = static_cast<uint8_t*>(AlignedAlloc(l.total));
  if (!block) return nullptr;
  // Zeroed once, so output never depends on stale memory of a fresh block.
  std::memset(block, 0, l.total);
  FrameEncoder* fe = reinterpret_cast<FrameEncoder*>(block);

  fe->targetBits = h->targetBits;
  fe->width = h->width;
  fe->codedHeight = h->codedHeight;
  fe->widthInMbs = h->widthInMbs;
  fe->picSizeInMbs = h->picSizeInMbs;
  fe->mbaff = h->mbaff;
  fe->canonicalMode = h->canonicalMode;
  fe->chromaFormatIdc = h->chromaFormatIdc;
  fe->cabac = h->cabac;
  fe->auSize = h->auSize;
  fe->status = ENCODE_STATUS_OK;
  fe->quantTable4x4 = h->quantTable4x4;
  fe->quantTable8x8 = h->quantTable8x8;
  // Reads fe->mbaff, so it must come after the mode fields are set.
  SelectQuantOffsets(fe, /*lastTry=*/false);
  fe->qpDiv6Table = QP_DIV6_TABLE;
  fe->qpMod6Table = QP_MOD6_TABLE;

  // Skips the 8 spare samples, so indexes from -8 are still inside the buffer.
  fe->lumaTopLine = reinterpret_cast<uint16_t*>(block + l.lumaTop) + 8;
  fe->lumaLeftColumn = reinterpret_cast<uint16_t*>(block + l.lumaLeft);
  fe->cbTopLine = reinterpret_cast<uint16_t*>(block + l.cbTop) + 8;
  fe->cbLeftColumn = reinterpret_cast<uint16_t*>(block + l.cbLeft);
  fe->crTopLine = reinterpret_cast<uint16_t*>(block + l.crTop) + 8;
  fe->crLeftColumn = reinterpret_cast<uint16_t*>(block + l.crLeft);
  fe->bitWriter = reinterpret_cast<BitWriter*>(block + l.bitWriter);
  fe->cabacEncoder = h->cabac ? reinterpret_cast<CabacEncoder*>(block + l.cabacEncoder) : nullptr;
  // Must match the size reserved in ComputeLayout; both use SliceBufferBytes, as does the limit
  // stored next.
  fe->bitWriter->buffer = block + l.sliceBuffer;
  fe->sliceBufferBytes = SliceBufferBytes(h);
  fe->mbInfo = reinterpret_cast<MbInfo*>(block + l.mbInfo);
  fe->inputPicture = reinterpret_cast<uint16_t*>(block + l.inputPicture);
  fe->stagingPicture =
      h->chromaFormatIdc == 1 ? reinterpret_cast<uint16_t*>(block + l.stagingPicture) : nullptr;
  fe->convertScratch = block + l.convertScratch;
  fe->convertScratchBytes = uint32_t(CONVERT_SCRATCH_BYTES);
  fe->encodeAttemptOverride = nullptr;
  fe->forcedPictureQp = -1;
  fe->reconCapture = nullptr;

  // Comes after chromaFormatIdc is set, because the chroma and prediction kernels are chosen by
  // it.
  FillKernelTable(fe);
  return fe;
}

// The buffers lie inside the block and must not be freed on their own.
void DestroyFrameEncoder(FrameEncoder* fe) { AlignedFree(fe); }

size_t FrameEncoderBlockBytes(const EncoderHandle* h) { return ComputeLayout(h).total; }

void FillKernelTableFor(FrameEncoder* fe, KernelSet set) {
  KernelTable* t = &fe->kernelTable;
  // Clears the table first, so an entry that no fill function sets is null and not a leftover from
  // an earlier set.
  std::memset(t, 0, sizeof *t);
  FillLumaAnalysisKernels(t, set);
  FillChromaAnalysisKernels(t, set, fe->chromaFormatIdc);
  FillPrediction10bKernels(t, set, fe->chromaFormatIdc);
  FillConvertKernels(t, set);
  FillMacroblockCoderKernels(t, set);
  FillTrialQuantiseKernels(t, set);
  FillScanKernels(t, set);
  FillAnalysisLoadKernels(t, set);
}

void FillKernelTable(FrameEncoder* fe) { FillKernelTableFor(fe, CpuHasSsse3() ? KERNELS_SSSE3 : KERNELS_SSE2); }

}  // namespace sorvel

namespace sorvel {

// Only swaps pointers to constant tables, so switching to the last-try offsets and back costs
// nothing and leaves no other state changed.
void SelectQuantOffsets(FrameEncoder* fe, bool lastTry) {
  if (fe->mbaff) {
    fe->quantOffsets4x4 = lastTry ? QUANT_OFFSETS_4X4_MBAFF_LAST_TRY : QUANT_OFFSETS_4X4_MBAFF;
    fe->quantOffsets8x8 = lastTry ? QUANT_OFFSETS_8X8_MBAFF_LAST_TRY : QUANT_OFFSETS_8X8_MBAFF;
  } else {
    fe->quantOffsets4x4 = lastTry ? QUANT_OFFSETS_4X4_PROGRESSIVE_LAST_TRY : QUANT_OFFSETS_4X4_PROGRESSIVE;
    fe->quantOffsets8x8 = lastTry ? QUANT_OFFSETS_8X8_PROGRESSIVE_LAST_TRY : QUANT_OFFSETS_8X8_PROGRESSIVE;
  }
}

}  // namespace sorvel
