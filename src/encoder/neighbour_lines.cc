#include "encoder/neighbour_lines.h"

#include <cstring>

#include "state/frame_encoder.h"

namespace sorvel {
namespace {

// Luma line L1 (MBAFF) starts W + 16 entries after line 0; chroma W/2 + 16.
uint16_t* LumaLine1(FrameEncoder* fe) { return fe->lumaTopLine + fe->width + 16; }
uint16_t* ChromaLine1(FrameEncoder* fe, uint16_t* line0) { return line0 + fe->width / 2 + 16; }

int ChromaRows(const FrameEncoder* fe) { return fe->chromaFormatIdc == 2 ? 16 : 8; }

uint16_t* ChromaTop(FrameEncoder* fe, int comp) { return comp == 0 ? fe->cbTopLine : fe->crTopLine; }
uint16_t* ChromaLeft(FrameEncoder* fe, int comp) { return comp == 0 ? fe->cbLeftColumn : fe->crLeftColumn; }
// Row r of the component's reconstruction in chromaPred.
uint16_t* ChromaRecon(FrameEncoder* fe, int comp, int r) {
  // Cr follows Cb in rows of 8, so in 4:2:0 row 3 of Cr starts at entry (8 + 3) * 8 = 88.
  return fe->chromaPred + (comp * ChromaRows(fe) + r) * 8;
}
uint16_t* ChromaNb(FrameEncoder* fe, int comp) { return ChromaNeighbourOrigin(fe->chromaNeighbours[comp]); }

// Row above (columns -1..23) and left column of lumaRecon from a line and a
// left-column buffer read with the given start and step.
void LoadLuma(FrameEncoder* fe, const uint16_t* line, uint16_t corner, const uint16_t* left, int leftStep) {
  uint16_t* o = LumaReconOrigin(fe);
  uint16_t* above = o - LUMA_RECON_STRIDE;
  std::memcpy(above, line + fe->mbPixelX, 24 * sizeof(uint16_t));
  above[-1] = corner;
  uint16_t* dst = o - 1;
  for (int y = 0; y < 16; ++y, dst += LUMA_RECON_STRIDE, left += leftStep) *dst = *left;
}

void LoadChroma(FrameEncoder* fe, int comp, const uint16_t* line, uint16_t corner, const uint16_t* left,
                int leftStep) {
  uint16_t* nb = ChromaNb(fe, comp);
  nb[-1] = corner;
  std::memcpy(nb, line + fe->mbPixelX / 2, 8 * sizeof(uint16_t));
  const int n = ChromaRows(fe);
  for (int r = 0; r < n; ++r, left += leftStep) nb[8 + r] = *left;
}

void SaveLumaLeft(FrameEncoder* fe, uint16_t* left, int leftStep) {
  const uint16_t* src = LumaReconOrigin(fe) + 15;
  for (int y = 0; y < 16; ++y, src += LUMA_RECON_STRIDE, left += leftStep) *left = *src;
}

void SaveChromaLeft(FrameEncoder* fe, int comp, uint16_t* left, int leftStep) {
  const int n = ChromaRows(fe);
  const uint16_t* src = ChromaRecon(fe, comp, 0) + 7;
  for (int r = 0; r < n; ++r, src += 8, left += leftStep) *left = *src;
}

// Corner slot first (it holds the above-left sample for the next load), then
// the macroblock's bottom row.
void SaveLumaLine(FrameEncoder* fe, uint16_t* line, uint16_t* cornerSlot, int row) {
  const uint32_t x = fe->mbPixelX;
  *cornerSlot = line[x + 15];
  std::memcpy(line + x, LumaReconOrigin(fe) + row * LUMA_RECON_STRIDE, 16 * sizeof(uint16_t));
}

void SaveChromaLine(FrameEncoder* fe, int comp, uint16_t* line, uint16_t* cornerSlot, int row) {
  const uint32_t c = fe->mbPixelX / 2;
  *cornerSlot = line[c + 7];
  std::memcpy(line + c, ChromaRecon(fe, comp, row), 8 * sizeof(uint16_t));
}

}  // namespace

void LoadNeighboursFrame(FrameEncoder* fe) {
  LoadLuma(fe, fe->lumaTopLine, fe->lumaTopLine[-1], fe->lumaLeftColumn, 1);
  for (int comp = 0; comp < 2; ++comp) {
    uint16_t* top = ChromaTop(fe, comp);
    LoadChroma(fe, comp, top, top[-1], ChromaLeft(fe, comp), 1);
  }
}

void SaveNeighboursFrame(FrameEncoder* fe) {
  SaveLumaLine(fe, fe->lumaTopLine, &fe->lumaTopLine[-1], 15);
  SaveLumaLeft(fe, fe->lumaLeftColumn, 1);
  const int n = ChromaRows(fe);
  for (int comp = 0; comp < 2; ++comp) {
    uint16_t* top = ChromaTop(fe, comp);
    SaveChromaLeft(fe, comp, ChromaLeft(fe, comp), 1);
    SaveChromaLine(fe, comp, top, &top[-1], n - 1);
  }
}

void LoadNeighboursFramePairTop(FrameEncoder* fe) {
  uint16_t* l1 = LumaLine1(fe);
  LoadLuma(fe, l1, l1[-1], fe->lumaLeftColumn, 1);
  for (int comp = 0; comp < 2; ++comp) {
    uint16_t* c1 = ChromaLine1(fe, ChromaTop(fe, comp));
    LoadChroma(fe, comp, c1, c1[-1], ChromaLeft(fe, comp), 1);
  }
}

void SaveLeftNeighbours(FrameEncoder* fe) {
  const int n = ChromaRows(fe);
  fe->lumaTopLine[-1] = fe->lumaLeftColumn[15];
  fe->cbTopLine[-1] = fe->cbLeftColumn[n - 1];
  fe->crTopLine[-1] = fe->crLeftColumn[n - 1];
  SaveLumaLeft(fe, fe->lumaLeftColumn, 1);
  for (int comp = 0; comp < 2; ++comp) SaveChromaLeft(fe, comp, ChromaLeft(fe, comp), 1);
}

void LoadNeighboursFramePairBottom(FrameEncoder* fe) {
  uint16_t* o = LumaReconOrigin(fe);
  uint16_t* above = o - LUMA_RECON_STRIDE;
  // Row above: the top macroblock's row 15, still in place; columns 16..23
  // (never available for a bottom frame macroblock) stay as they are.
  std::memcpy(above, o + 15 * LUMA_RECON_STRIDE, 16 * sizeof(uint16_t));
  above[-1] = fe->lumaTopLine[-1];
  // Entries 16..31 still hold the left pair's lower half, as SaveLeftNeighbours writes only 0..15.
  for (int y = 0; y < 16; ++y) o[y * LUMA_RECON_STRIDE - 1] = fe->lumaLeftColumn[16 + y];
  const int n = ChromaRows(fe);
  for (int comp = 0; comp < 2; ++comp) {
    uint16_t* nb = ChromaNb(fe, comp);
    nb[-1] = ChromaTop(fe, comp)[-1];
    std::memcpy(nb, ChromaRecon(fe, comp, n - 1), 8 * sizeof(uint16_t));
    const uint16_t* left = ChromaLeft(fe, comp);
    for (int r = 0; r < n; ++r) nb[8 + r] = left[n + r];
  }
}

void SaveNeighboursFramePair(FrameEncoder* fe) {
  const uint32_t x = fe->mbPixelX;
  uint16_t* l0 = fe->lumaTopLine;
  uint16_t* l1 = LumaLine1(fe);
  // Corners come before the copies that replace them: with x = 32, entry 47 is kept as the
  // above-left sample for the pair at x = 48.
  l0[-1] = l0[x + 15];
  l1[-1] = l1[x + 15];
  const uint16_t* o = LumaReconOrigin(fe);
  // Rows 14 and 15 of the bottom macroblock are rows 30 and 31 of the pair, the last row of each
  // field, so a field pair below finds its own parity in each line.
  std::memcpy(l0 + x, o + 14 * LUMA_RECON_STRIDE, 16 * sizeof(uint16_t));
  std::memcpy(l1 + x, o + 15 * LUMA_RECON_STRIDE, 16 * sizeof(uint16_t));
  SaveLumaLeft(fe, fe->lumaLeftColumn + 16, 1);
  const int n = ChromaRows(fe);
  const uint32_t c = x / 2;
  for (int comp = 0; comp < 2; ++comp) {
    uint16_t* c0 = ChromaTop(fe, comp);
    uint16_t* c1 = ChromaLine1(fe, c0);
    SaveChromaLeft(fe, comp, ChromaLeft(fe, comp) + n, 1);
    c0[-1] = c0[c + 7];
    c1[-1] = c1[c + 7];
    std::memcpy(c0 + c, ChromaRecon(fe, comp, n - 2), 8 * sizeof(uint16_t));
    std::memcpy(c1 + c, ChromaRecon(fe, comp, n - 1), 8 * sizeof(uint16_t));
  }
}

void LoadNeighboursFieldPairTop(FrameEncoder* fe) {
  uint16_t* l0 = fe->lumaTopLine;
  // A field macroblock takes alternate rows of the left pair: row 5 of the top field reads entry
  // 10, row 5 of the bottom field entry 11.
  LoadLuma(fe, l0, l0[-1], fe->lumaLeftColumn, 2);
  for (int comp = 0; comp < 2; ++comp) {
    uint16_t* c0 = ChromaTop(fe, comp);
    LoadChroma(fe, comp, c0, c0[-1], ChromaLeft(fe, comp), 2);
  }
}

void SaveNeighboursFieldPairTop(FrameEncoder* fe) {
  SaveLumaLine(fe, fe->lumaTopLine, &fe->lumaTopLine[-1], 15);
  // Only even entries change, so the bottom field still finds the left pair's samples in the odd
  // ones.
  SaveLumaLeft(fe, fe->lumaLeftColumn, 2);
  const int n = ChromaRows(fe);
  for (int comp = 0; comp < 2; ++comp) {
    uint16_t* c0 = ChromaTop(fe, comp);
    SaveChromaLeft(fe, comp, ChromaLeft(fe, comp), 2);
    SaveChromaLine(fe, comp, c0, &c0[-1], n - 1);
  }
}

void LoadNeighboursFieldPairBottom(FrameEncoder* fe) {
  uint16_t* l1 = LumaLine1(fe);
  LoadLuma(fe, l1, l1[-1], fe->lumaLeftColumn + 1, 2);
  for (int comp = 0; comp < 2; ++comp) {
    uint16_t* c1 = ChromaLine1(fe, ChromaTop(fe, comp));
    LoadChroma(fe, comp, c1, c1[-1], ChromaLeft(fe, comp) + 1, 2);
  }
}

void SaveNeighboursFieldPair(FrameEncoder* fe) {
  uint16_t* l1 = LumaLine1(fe);
  SaveLumaLine(fe, l1, &l1[-1], 15);
  SaveLumaLeft(fe, fe->lumaLeftColumn + 1, 2);
  const int n = ChromaRows(fe);
  for (int comp = 0; comp < 2; ++comp) {
    uint16_t* c1 = ChromaLine1(fe, ChromaTop(fe, comp));
    SaveChromaLeft(fe, comp, ChromaLeft(fe, comp) + 1, 2);
    SaveChromaLine(fe, comp, c1, &c1[-1], n - 1);
  }
}

}  // namespace sorvel
