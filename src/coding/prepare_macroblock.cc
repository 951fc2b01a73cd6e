#include "coding/prepare_macroblock.h"

#include <cassert>
#include <cstring>

namespace sorvel {

namespace {

constexpr uint8_t MASK_ABOVE = 1, MASK_LEFT = 2;

// The neighbours a macroblock reads: A above, L[r] left of 4x4 row r at the
// left macroblock's 4x4 row y[r]. Null when not available.
struct Neighbours {
  const MbInfo* above;
  const MbInfo* left[4];
  int32_t leftRow[4];
};

Neighbours GatherNeighbours(const FrameEncoder* fe) {
  const MbInfo& cur = fe->currentMb;
  Neighbours n = {};
  if (cur.neighbourMask & MASK_ABOVE) n.above = &fe->mbInfo[cur.aboveMbAddr];
  if (cur.neighbourMask & MASK_LEFT)
    for (int r = 0; r < 4; ++r) {
      n.left[r] = &fe->mbInfo[cur.leftMbAddr[r]];
      n.leftRow[r] = cur.leftNeighbourRows[r];
    }
  return n;
}

void SetQp(FrameEncoder* fe, int32_t mbAddr, int32_t sliceIndex, int32_t firstInSlice) {
  MbInfo& cur = fe->currentMb;
  cur.mbType = MB_TYPE_I_NXN;
  cur.cbp = 0;
  cur.sliceId = static_cast<uint8_t>(sliceIndex);
  cur.transform8x8Flag = 1;

  int32_t qp = fe->sliceQp + cur.qpOffset;
  qp = qp < -12 ? -12 : qp > 51 ? 51 : qp;
  fe->mbQp = qp;
  cur.qp = static_cast<int8_t>(qp);

  assert(firstInSlice || mbAddr > 0);
  fe->prevMbQp = firstInSlice ? fe->sliceQp : fe->mbInfo[mbAddr - 1].qp;
  // 10-bit QP'Y has 64 values (QpBdOffsetY 12), so mb_qp_delta wraps into
  // -32..31 (H.264 7.4.5).
  fe->mbQpDelta = ((qp - fe->prevMbQp + 32) & 63) - 32;
}

void CopySource(FrameEncoder* fe, int32_t mbAddr) {
  const uint32_t width = fe->width, height = fe->codedHeight;
  const uint32_t step = fe->currentMb.fieldMb ? 2 : 1;
  assert(fe->mbPixelY + step * 15 < height);
  const uint16_t* luma = fe->inputPicture + fe->mbPixelX;
  // Row pointers step through the picture: no multiply per row.
  const size_t lumaStep = size_t(step) * width;
  const uint16_t* src = luma + size_t(fe->mbPixelY) * width;
  for (uint32_t y = 0; y < 16; ++y, src += lumaStep)
    std::memcpy(fe->lumaSource[y], src, 16 * sizeof(uint16_t));

  const uint32_t chromaWidth = width / 2;
  const uint32_t chromaHeight = fe->chromaFormatIdc == 2 ? height : height / 2;
  const uint32_t rows = 8 * fe->chromaFormatIdc;
  assert(fe->mbChromaY + step * (rows - 1) < chromaHeight);
  const uint16_t* cb = fe->inputPicture + width * height + fe->mbPixelX / 2;
  const size_t chromaStep = size_t(step) * chromaWidth;
  const size_t planeSize = size_t(chromaWidth) * chromaHeight;
  const uint16_t* cbRow = cb + size_t(fe->mbChromaY) * chromaWidth;
  uint16_t* cbDst = fe->chromaSource;
  uint16_t* crDst = fe->chromaSource + rows * 8;
  for (uint32_t r = 0; r < rows; ++r, cbRow += chromaStep) {
    std::memcpy(cbDst + r * 8, cbRow, 8 * sizeof(uint16_t));
    std::memcpy(crDst + r * 8, cbRow + planeSize, 8 * sizeof(uint16_t));
  }

  // Starts the loads of the next macroblock's rows (the one to the right; in
  // MBAFF modes the next pair, from its top macroblock) while this one is
  // coded: the rows lie a picture row apart and the copies above would wait
  // on each. A hint only (kept here: in a side-effect-free helper the compiler
  // drops it).
  if (fe->mbPixelX + 16 >= width || (fe->mbaff && (mbAddr & 1))) return;
  uint32_t lumaRows = fe->mbaff ? 32 : 16;
  if (fe->mbPixelY + lumaRows > height) lumaRows = height - fe->mbPixelY;
  const uint16_t* nextLuma = luma + 16 + size_t(fe->mbPixelY) * width;
  for (uint32_t y = 0; y < lumaRows; ++y, nextLuma += width) __builtin_prefetch(nextLuma);
  uint32_t chromaRows = lumaRows * fe->chromaFormatIdc / 2;
  if (fe->mbChromaY + chromaRows > chromaHeight) chromaRows = chromaHeight - fe->mbChromaY;
  const uint16_t* nextCb = cb + 8 + size_t(fe->mbChromaY) * chromaWidth;
  for (uint32_t r = 0; r < chromaRows; ++r, nextCb += chromaWidth) {
    __builtin_prefetch(nextCb);
    __builtin_prefetch(nextCb + planeSize);
  }
}

int32_t ChooseChromaPredIndex(const MbInfo& cur) {
  if (cur.chromaPredMode != 0) return cur.chromaPredMode;
  const bool above = cur.neighbourMask & MASK_ABOVE, left = cur.neighbourMask & MASK_LEFT;
  if (above && left) return CHROMA_PRED_DC;
  if (above) return CHROMA_PRED_DC_TOP;
  if (left) return CHROMA_PRED_DC_LEFT;
  return CHROMA_PRED_DC_MID;
}

void BuildLumaModeGrid(FrameEncoder* fe, const Neighbours& n) {
  int8_t (*g)[3] = fe->lumaModeGrid;
  const MbInfo& cur = fe->currentMb;
  g[0][1] = n.above ? static_cast<int8_t>(n.above->lumaPredModes[2]) : -1;
  g[0][2] = n.above ? static_cast<int8_t>(n.above->lumaPredModes[3]) : -1;
  // The right-hand 8x8 block of the left neighbour's 8x8 row that holds the
  // neighbouring 4x4 row of rows 0 and 2.
  g[1][0] = n.left[0] ? static_cast<int8_t>(n.left[0]->lumaPredModes[2 * (n.leftRow[0] / 2) + 1]) : -1;
  g[2][0] = n.left[2] ? static_cast<int8_t>(n.left[2]->lumaPredModes[2 * (n.leftRow[2] / 2) + 1]) : -1;
  g[1][1] = static_cast<int8_t>(cur.lumaPredModes[0]);
  g[1][2] = static_cast<int8_t>(cur.lumaPredModes[1]);
  g[2][1] = static_cast<int8_t>(cur.lumaPredModes[2]);
  g[2][2] = static_cast<int8_t>(cur.lumaPredModes[3]);
}

// Left neighbour of chroma 4x4 row k: 4:2:0 rows are two luma 4x4 rows high.
void ChromaLeft(const FrameEncoder* fe, const Neighbours& n, int k, const MbInfo** mb, int32_t* row) {
  if (fe->chromaFormatIdc == 2) {
    *mb = n.left[k];
    *row = n.leftRow[k];
  } else {
    *mb = n.left[2 * k];
    *row = n.leftRow[2 * k] / 2;
  }
}

// CAVLC cells hold total_coeff, 0xFF for an unavailable neighbour.
void BuildCavlcGrid(FrameEncoder* fe, const Neighbours& n) {
  uint8_t* g = fe->neighbourCoeffContext;
  std::memset(g, 0xFF, 80);
  if (n.left[0]) {
    for (int r = 0; r < 4; ++r) g[7 + 8 * r] = n.left[r]->coeffContext[4 * n.leftRow[r] + 3];
    for (int k = 0; k < 4; ++k) {
      const MbInfo* mb;
      int32_t row;
      ChromaLeft(fe, n, k, &mb, &row);
      g[47 + 8 * k] = mb->coeffContext[17 + 2 * row];
      g[51 + 8 * k] = mb->coeffContext[25 + 2 * row];
    }
  }
  if (n.above) {
    for (int x = 0; x < 4; ++x) g[x] = n.above->coeffContext[12 + x];
    g[40] = n.above->coeffContext[22];
    g[41] = n.above->coeffContext[23];
    g[44] = n.above->coeffContext[30];
    g[45] = n.above->coeffContext[31];
  }
  for (int r = 0; r < 4; ++r) std::memset(g + 8 + 8 * r, 0, 4);
  for (int k = 0; k < 4; ++k) {
    g[48 + 8 * k] = g[49 + 8 * k] = 0;
    g[52 + 8 * k] = g[53 + 8 * k] = 0;
  }
}

// CABAC cells hold coded flags; an unavailable neighbour of an intra
// macroblock counts as coded (H.264 9.3.3.1.1.4, 9.3.3.1.1.9).
void BuildCabacGrid(FrameEncoder* fe, const Neighbours& n) {
  uint8_t* g = fe->neighbourCoeffContext;
  std::memset(g, 1, 64);
  if (n.left[0]) {
    g[7] = n.left[0]->coeffContext[2 * (n.leftRow[0] / 2) + 1];
    g[15] = n.left[2]->coeffContext[2 * (n.leftRow[2] / 2) + 1];
    g[18] = n.left[0]->coeffContext[12];
    g[20] = n.left[0]->coeffContext[13];
    for (int k = 0; k < 2; ++k) {
      const MbInfo* mb;
      int32_t row;
      ChromaLeft(fe, n, k, &mb, &row);
      g[31 + 8 * k] = mb->coeffContext[5 + 2 * row];
      g[35 + 8 * k] = mb->coeffContext[9 + 2 * row];
    }
  }
  if (n.above) {
    g[0] = n.above->coeffContext[2];
    g[1] = n.above->coeffContext[3];
    g[11] = n.above->coeffContext[12];
    g[13] = n.above->coeffContext[13];
    g[24] = n.above->coeffContext[6];
    g[25] = n.above->coeffContext[7];
    g[28] = n.above->coeffContext[10];
    g[29] = n.above->coeffContext[11];
  }
  static const uint8_t OWN[] = {8, 9, 16, 17, 19, 21, 32, 33, 40, 41, 36, 37, 44, 45};
  for (uint8_t cell : OWN) g[cell] = 0;
}

void SetCabacIncrements(FrameEncoder* fe, const Neighbours& n) {
  CabacEncoder* ce = fe->cabacEncoder;
  const MbInfo* sides[2] = {n.left[0], n.above};
  uint32_t mbType = 0, chromaPred = 0, field = 0, transform = 0, cbp0 = 0, cbp1 = 0;
  for (int i = 0; i < 2; ++i) {
    const MbInfo* mb = sides[i];
    if (!mb) continue;
    const uint32_t weight = i == 0 ? 1 : 2;
    const bool pcm = mb->mbType == MB_TYPE_I_PCM;
    mbType += mb->mbType != MB_TYPE_I_NXN;
    chromaPred += mb->chromaPredMode != 0;
    field += mb->fieldMb;
    transform += mb->transform8x8Flag;
    if (pcm || mb->cbp > 15) cbp0 += weight;
    if (pcm || (mb->cbp & ~15) == 32) cbp1 += weight;
  }
  ce->ctxIncMbType = mbType;
  ce->ctxIncCbpChroma0 = cbp0;
  ce->ctxIncCbpChroma1 = cbp1;
  ce->ctxIncChromaPredMode = chromaPred;
  ce->ctxIncMbField = field;
  ce->ctxIncTransform8x8 = transform;
}

}  // namespace

void PrepareMacroblock(FrameEncoder* fe, int32_t mbAddr, int32_t sliceIndex, int32_t firstInSlice) {
  SetQp(fe, mbAddr, sliceIndex, firstInSlice);
  CopySource(fe, mbAddr);
  fe->chromaPredIndex = ChooseChromaPredIndex(fe->currentMb);
  const Neighbours n = GatherNeighbours(fe);
  BuildLumaModeGrid(fe, n);
  if (fe->cabac) {
    BuildCabacGrid(fe, n);
    SetCabacIncrements(fe, n);
  } else {
    BuildCavlcGrid(fe, n);
  }
}

}  // namespace sorvel
