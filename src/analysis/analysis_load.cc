#include "analysis/analysis_load.h"

#include <algorithm>
#include <cstring>

#include "analysis/neighbours.h"

namespace sorvel {
namespace {

enum : uint8_t { NB_ABOVE = 1, NB_LEFT = 2, NB_ABOVE_LEFT = 4, NB_ABOVE_RIGHT = 8 };
enum : uint8_t { EDGE_TOP = 1, EDGE_LEFT = 2, EDGE_CORNER = 4, EDGE_TOP_RIGHT = 8 };

uint8_t To8Bit(uint16_t v) { return static_cast<uint8_t>(std::min(v >> 2, 255)); }

// Per-block flags from the macroblock's neighbours; blocks 1..3 see source
// samples of the blocks before them inside the macroblock.
void SetLumaNeighbourFlags(uint8_t mask, uint8_t flags[4]) {
  const bool above = mask & NB_ABOVE, left = mask & NB_LEFT;
  const bool aboveLeft = mask & NB_ABOVE_LEFT, aboveRight = mask & NB_ABOVE_RIGHT;
  flags[0] = (above ? EDGE_TOP : 0) | (left ? EDGE_LEFT : 0) | (aboveLeft ? EDGE_CORNER : 0) |
             (above ? EDGE_TOP_RIGHT : 0);
  flags[1] = (above ? EDGE_TOP : 0) | EDGE_LEFT | (above ? EDGE_CORNER : 0) | (aboveRight ? EDGE_TOP_RIGHT : 0);
  flags[2] = EDGE_TOP | (left ? EDGE_LEFT : 0) | (left ? EDGE_CORNER : 0) | EDGE_TOP_RIGHT;
  flags[3] = EDGE_TOP | EDGE_LEFT | EDGE_CORNER;
}

// Trial order of Luma8x8PredIndex values by available sides, indexed by the
// top, left and corner flags (a corner without both sides changes nothing).
// Rows are padded to 9 so that every list is copied with one fixed-size copy.
struct LumaCandidateRow {
  uint8_t count;
  uint8_t list[9];
};
constexpr LumaCandidateRow LUMA_CANDIDATE_ROWS[8] = {
    {1, {11}},                         // none
    {4, {0, 9, 3, 7}},                 // top
    {3, {1, 10, 8}},                   // left
    {6, {0, 1, 2, 3, 7, 8}},           // top, left
    {1, {11}},                         // corner only
    {4, {0, 9, 3, 7}},                 // top, corner
    {3, {1, 10, 8}},                   // left, corner
    {9, {0, 1, 2, 3, 4, 5, 6, 7, 8}},  // top, left, corner
};
static_assert(EDGE_TOP == 1 && EDGE_LEFT == 2 && EDGE_CORNER == 4, "index of LUMA_CANDIDATE_ROWS");

void SetLumaCandidates(uint8_t flags, int8_t* count, uint8_t list[9]) {
  const LumaCandidateRow& row = LUMA_CANDIDATE_ROWS[flags & 7];
  std::memcpy(list, row.list, 9);
  *count = static_cast<int8_t>(row.count);
}

void SetChromaCandidates(uint8_t mask, int32_t* count, uint8_t list[4]) {
  const bool above = mask & NB_ABOVE, left = mask & NB_LEFT, aboveLeft = mask & NB_ABOVE_LEFT;
  int n = 0;
  list[n++] = above && left ? CHROMA_PRED_DC : above ? CHROMA_PRED_DC_TOP : left ? CHROMA_PRED_DC_LEFT : CHROMA_PRED_DC_MID;
  if (left) list[n++] = CHROMA_PRED_HORIZONTAL;
  if (above) list[n++] = CHROMA_PRED_VERTICAL;
  if (left && above && aboveLeft) list[n++] = CHROMA_PRED_PLANE;
  *count = n;
}

void SetNeighbourCoeffContext(FrameEncoder* fe, uint8_t mask) {
  uint8_t* grid = fe->neighbourCoeffContext;
  if (fe->cabac) {
    // Own cells only; the CABAC estimator reads no neighbour cell here.
    static const uint8_t OWN[14] = {8, 9, 16, 17, 19, 21, 32, 33, 36, 37, 40, 41, 44, 45};
    for (uint8_t p : OWN) grid[p] = 0;
    return;
  }
  // CAVLC: available neighbours count as having no coefficients.
  std::memset(grid, 0, 80);
  if (!(mask & NB_LEFT)) {
    for (int r = 0; r < 4; ++r) grid[7 + 8 * r] = 0xFF;
    for (int k = 0; k < 4; ++k) grid[47 + 8 * k] = grid[51 + 8 * k] = 0xFF;
  }
  if (!(mask & NB_ABOVE)) {
    for (int c = 0; c < 4; ++c) grid[c] = 0xFF;
    grid[40] = grid[41] = grid[44] = grid[45] = 0xFF;
  }
}

}  // namespace

void SetAnalysisCandidates(FrameEncoder* fe) {
  const uint8_t mask = fe->currentMb.neighbourMask;
  MbInfo& cur = fe->currentMb;
  SetLumaNeighbourFlags(mask, cur.lumaNeighbourFlags);
  for (int b = 0; b < 4; ++b) SetLumaCandidates(cur.lumaNeighbourFlags[b], &fe->lumaCandidateCount[b], fe->lumaCandidates[b]);
  SetChromaCandidates(mask, &fe->chromaCandidateCount, fe->chromaCandidates);
  SetNeighbourCoeffContext(fe, mask);
}

void LoadMacroblockForAnalysis(FrameEncoder* fe) {
  DeriveNeighbours(fe);
  const uint8_t mask = fe->currentMb.neighbourMask;
  const bool above = mask & NB_ABOVE, left = mask & NB_LEFT;
  const bool aboveLeft = mask & NB_ABOVE_LEFT, aboveRight = mask & NB_ABOVE_RIGHT;

  const int32_t step = fe->currentMb.fieldMb ? 2 : 1;
  const int32_t width = static_cast<int32_t>(fe->width);
  const int32_t px = static_cast<int32_t>(fe->mbPixelX);

  // Luma: analysisLuma holds sample (-1, -1) at byte 0, (x, y) at byte (y + 1) * 32 + x + 1.
  const uint16_t* lumaPlane = fe->inputPicture;
  const uint16_t* row0 = lumaPlane + static_cast<size_t>(fe->mbPixelY) * width + px;
  const ptrdiff_t rowStep = static_cast<ptrdiff_t>(step) * width;
  uint8_t* luma = AnalysisLumaOrigin(fe);
  for (int y = 0; y < 16; ++y) {
    const uint16_t* src = row0 + y * rowStep;
    uint8_t* dst = luma + y * ANALYSIS_LUMA_STRIDE;
    for (int x = 0; x < 16; ++x) dst[x] = To8Bit(src[x]);
    if (left) dst[-1] = To8Bit(src[-1]);
  }
  if (above || aboveLeft || aboveRight) {
    // Row mbPixelY - step: the nearest earlier row of the same parity.
    const uint16_t* rowAbove = row0 - rowStep;
    uint8_t* dstAbove = luma - ANALYSIS_LUMA_STRIDE;
    if (above)
      for (int x = 0; x < 16; ++x) dstAbove[x] = To8Bit(rowAbove[x]);
    if (aboveRight)
      for (int x = 16; x < 24; ++x) dstAbove[x] = To8Bit(rowAbove[x]);
    if (aboveLeft) dstAbove[-1] = To8Bit(rowAbove[-1]);
  }

  // Chroma: planes of width / 2 samples a row; Cb after luma, Cr after Cb.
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
    for (int y = 0; y < heightC; ++y) {
      const uint16_t* src = c0 + y * chromaStep;
      for (int x = 0; x < 8; ++x) source[8 * y + x] = To8Bit(src[x]);
      if (left) n[8 + y] = To8Bit(src[-1]);
    }
    if (above || aboveLeft) {
      const uint16_t* cAbove = c0 - chromaStep;
      if (aboveLeft) n[-1] = To8Bit(cAbove[-1]);
      if (above)
        for (int x = 0; x < 8; ++x) n[x] = To8Bit(cAbove[x]);
    }
  }

  SetAnalysisCandidates(fe);
}

}  // namespace sorvel
