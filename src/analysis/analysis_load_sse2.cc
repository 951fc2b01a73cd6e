// SSE2 build of the analysis load: whole rows of 16 (luma) or 8 (chroma)
// samples go to bytes with a shift and an unsigned saturating pack, which is
// min(v >> 2, 255) for any uint16 v; single columns and corners are copied
// sample by sample. SSSE3 adds nothing here, so both members are this code.
#include <emmintrin.h>

#include "analysis/analysis_load.h"
#include "analysis/neighbours.h"

namespace sorvel {
namespace {

enum : uint8_t { NB_ABOVE = 1, NB_LEFT = 2, NB_ABOVE_LEFT = 4, NB_ABOVE_RIGHT = 8 };

uint8_t To8Bit(uint16_t v) { return static_cast<uint8_t>(v >= 1020 ? 255 : v >> 2); }

__m128i Shifted(const uint16_t* p) {
  return _mm_srli_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), 2);
}
// Samples p[0..15] as bytes.
__m128i Row16(const uint16_t* p) { return _mm_packus_epi16(Shifted(p), Shifted(p + 8)); }
// Samples a[0..7] in bytes 0..7 and b[0..7] in bytes 8..15.
__m128i Rows8(const uint16_t* a, const uint16_t* b) { return _mm_packus_epi16(Shifted(a), Shifted(b)); }

// The picture is read once per pass in macroblock order; asking for the cache
// line two macroblocks ahead hides most of the miss latency.
void Prefetch(const uint16_t* p) { _mm_prefetch(reinterpret_cast<const char*>(p), _MM_HINT_T0); }

void Store16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
void Store8(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }

}  // namespace

void LoadMacroblockForAnalysis_Sse2(FrameEncoder* fe) {
  DeriveNeighbours(fe);
  const uint8_t mask = fe->currentMb.neighbourMask;
  const bool above = mask & NB_ABOVE, left = mask & NB_LEFT;
  const bool aboveLeft = mask & NB_ABOVE_LEFT, aboveRight = mask & NB_ABOVE_RIGHT;

  const int32_t step = fe->currentMb.fieldMb ? 2 : 1;
  const int32_t width = static_cast<int32_t>(fe->width);
  const int32_t px = static_cast<int32_t>(fe->mbPixelX);

  const uint16_t* lumaPlane = fe->inputPicture;
  const uint16_t* row0 = lumaPlane + static_cast<size_t>(fe->mbPixelY) * width + px;
  const ptrdiff_t rowStep = static_cast<ptrdiff_t>(step) * width;
  uint8_t* luma = AnalysisLumaOrigin(fe);
  for (int y = 0; y < 16; ++y) {
    const uint16_t* src = row0 + y * rowStep;
    uint8_t* dst = luma + y * ANALYSIS_LUMA_STRIDE;
    Prefetch(src + 32);
    Store16(dst, Row16(src));
    if (left) dst[-1] = To8Bit(src[-1]);
  }
  if (above || aboveLeft || aboveRight) {
    // Row mbPixelY - step: the nearest earlier row of the same parity.
    const uint16_t* rowAbove = row0 - rowStep;
    uint8_t* dstAbove = luma - ANALYSIS_LUMA_STRIDE;
    if (above) Store16(dstAbove, Row16(rowAbove));
    if (aboveRight) Store8(dstAbove + 16, Rows8(rowAbove + 16, rowAbove + 16));
    if (aboveLeft) dstAbove[-1] = To8Bit(rowAbove[-1]);
  }

  const int32_t heightC = fe->chromaFormatIdc == 2 ? 16 : 8;
  const int32_t chromaWidth = width / 2;
  const size_t planeRows = fe->chromaFormatIdc == 2 ? fe->codedHeight : fe->codedHeight / 2;
  const ptrdiff_t chromaStep = static_cast<ptrdiff_t>(step) * chromaWidth;
  for (int k = 0; k < 2; ++k) {
    const uint16_t* plane = lumaPlane + static_cast<size_t>(width) * fe->codedHeight +
                            static_cast<size_t>(k) * chromaWidth * planeRows;
    const uint16_t* c0 = plane + static_cast<size_t>(fe->mbChromaY) * chromaWidth + px / 2;
    uint8_t* source = fe->analysisChromaSource + k * heightC * 8;
    uint8_t* n = ChromaNeighbourOrigin(fe->analysisChromaNeighbours[k]);
    for (int y = 0; y < heightC; y += 2) {
      const uint16_t* src = c0 + y * chromaStep;
      Prefetch(src + 32);
      Prefetch(src + chromaStep + 32);
      Store16(source + 8 * y, Rows8(src, src + chromaStep));
      if (left) {
        n[8 + y] = To8Bit(src[-1]);
        n[9 + y] = To8Bit(src[chromaStep - 1]);
      }
    }
    if (above || aboveLeft) {
      const uint16_t* cAbove = c0 - chromaStep;
      if (aboveLeft) n[-1] = To8Bit(cAbove[-1]);
      if (above) Store8(n, Rows8(cAbove, cAbove));
    }
  }

  SetAnalysisCandidates(fe);
}

void LoadMacroblockForAnalysis_Ssse3(FrameEncoder* fe) { LoadMacroblockForAnalysis_Sse2(fe); }

}  // namespace sorvel
