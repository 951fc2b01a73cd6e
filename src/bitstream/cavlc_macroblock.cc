/*
 * Writes one Intra_8x8 macroblock to the bit writer, or an I_PCM macroblock when the coded form
 * proves too long. WriteMacroblockCavlc saves the writer position, sends the header with the
 * predicted modes, lets the kernel table prepare the residual records, then writes cbp, QP delta
 * and the blocks. The length is known only after writing, so the size test comes last and either
 * completes the record or rewinds and calls FallBackToPcmCavlc. Both paths leave modes, QP, cbp
 * and coefficient counts in fe->currentMb.
 */
#include "bitstream/cavlc_macroblock.h"

#include "bitstream/bit_writer.h"
#include "bitstream/cavlc_residual.h"
#include "bitstream/cavlc_tables.h"

namespace sorvel {
namespace {

constexpr uint32_t MB_TYPE_I_PCM_CODE = 26;  // ue(25), 9 bits
constexpr uint8_t PCM_TOTAL_COEFF = 16;

// ue(v) of intra_chroma_pred_mode 0..3: {length, code}.
constexpr uint8_t CHROMA_MODE_CODE[4][2] = {{1, 1}, {3, 2}, {3, 3}, {5, 4}};

// Zero is handled apart because __builtin_clz(0) is undefined; a zero QP delta does pass 0 here.
uint32_t BitLength(uint32_t v) { return v ? 32 - uint32_t(__builtin_clz(v)) : 0; }

bool WritesFieldFlag(const FrameEncoder* fe) { return fe->mbaff && (fe->mbAddr & 1) == 0; }

// Intra8x8PredMode of block b (8.3.2.1): own mode and its left and upper
// neighbours in the 3x3 grid.
struct ModeCell {
  uint8_t ownRow, ownCol, leftRow, leftCol, upRow, upCol;
};
// Row 0 and column 0 of the grid belong to neighbouring macroblocks. Block 3 at (2,2) takes its
// left mode from block 2 at (2,1) and its upper mode from block 1 at (1,2).
constexpr ModeCell MODE_CELLS[4] = {
    {1, 1, 1, 0, 0, 1}, {1, 2, 1, 1, 0, 2}, {2, 1, 2, 0, 1, 1}, {2, 2, 2, 1, 1, 2}};

}  // namespace

void ResetIntraModeGrid(FrameEncoder* fe) {
  fe->lumaModeGrid[1][1] = fe->lumaModeGrid[1][2] = 2;
  fe->lumaModeGrid[2][1] = fe->lumaModeGrid[2][2] = 2;
}

void WritePcmMacroblockCavlc(FrameEncoder* fe) {
  BitWriter* bw = fe->bitWriter;
  if (WritesFieldFlag(fe)) PutBits(1, fe->currentMb.fieldMb & 1, bw);
  PutBits(9, MB_TYPE_I_PCM_CODE, bw);
  AlignBits(bw, 0);  // pcm_alignment_zero_bit
  const uint16_t* luma = LumaReconOrigin(fe);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) PutBits(10, luma[y * LUMA_RECON_STRIDE + x] & 0x3FFu, bw);
  }
  // 16 rows of 8 Cb samples, then 16 rows of 8 Cr samples.
  for (int i = 0; i < 256; ++i) PutBits(10, fe->chromaPred[i] & 0x3FFu, bw);
}

void FallBackToPcmCavlc(FrameEncoder* fe, uint32_t stats[2], int32_t sliceQp, int32_t firstInSlice) {
  MbInfo* mb = &fe->currentMb;
  mb->mbType = MB_TYPE_I_PCM;
  stats[ENCODE_STATS_BITS] += PCM_MACROBLOCK_STAT_BITS_CAVLC;
  // I_PCM sends no mb_qp_delta: its QP is the predictor.
  const int32_t q = firstInSlice ? sliceQp : fe->mbInfo[fe->mbAddr - 1].qp;
  fe->prevMbQp = q;
  mb->qp = int8_t(q);
  fe->mbQpDelta = 0;
  mb->cbp = 0;
  mb->chromaPredMode = 0;
  mb->transform8x8Flag = 0;
  ResetIntraModeGrid(fe);
  WritePcmMacroblockCavlc(fe);
  for (int b = 0; b < 4; ++b) mb->lumaPredModes[b] = 2;
  // Later macroblocks derive nC from these counts, and H.264 treats an I_PCM neighbour as having
  // 16 coefficients.
  for (int i = 0; i < 32; ++i) mb->coeffContext[i] = PCM_TOTAL_COEFF;
}

void WriteMacroblockCavlc(FrameEncoder* fe, uint32_t stats[2], int32_t firstInSlice) {
  BitWriter* bw = fe->bitWriter;
  const int32_t startPos = bw->bytePos;
  const uint32_t startCount = bw->bitCount;
  const uint32_t startCache = bw->cache;
  MbInfo* mb = &fe->currentMb;

  // Header: field flag, mb_type I_NxN and transform_size_8x8_flag (11), the
  // four Intra8x8PredModes, intra_chroma_pred_mode; at most 24 bits.
  uint32_t header = 0, headerBits = 0;
  if (WritesFieldFlag(fe)) {
    header = mb->fieldMb & 1;
    headerBits = 1;
  }
  header = header << 2 | 3;
  headerBits += 2;
  for (const ModeCell& c : MODE_CELLS) {
    const int32_t mode = fe->lumaModeGrid[c.ownRow][c.ownCol];
    const int32_t left = fe->lumaModeGrid[c.leftRow][c.leftCol];
    const int32_t up = fe->lumaModeGrid[c.upRow][c.upCol];
    // A negative cell means an unavailable neighbour and forces DC (2). With left 1 and up 4 the
    // prediction is 1: mode 1 costs one bit, while mode 3 is sent as 2, since the predicted value
    // is skipped, in four bits whose leading 0 is the flag.
    const int32_t predicted = (left < 0 || up < 0) ? 2 : (left < up ? left : up);
    if (mode == predicted) {
      header = header << 1 | 1;  // prev_intra8x8_pred_mode_flag
      headerBits += 1;
    } else {
      header = header << 4 | uint32_t(mode < predicted ? mode : mode - 1);
      headerBits += 4;
    }
  }
  const uint8_t* chromaCode = CHROMA_MODE_CODE[mb->chromaPredMode & 3];
  header = header << chromaCode[0] | chromaCode[1];
  headerBits += chromaCode[0];
  PutBits(headerBits, header, bw);

  alignas(16) CavlcBlockInfo luma[16];
  alignas(16) CavlcBlockInfo chromaAc[16];
  alignas(16) CavlcChromaDcInfo chromaDc[2];
  const int32_t lumaMask = fe->kernelTable.prepareCavlcLuma8x8(fe, luma);
  const int32_t chroma = fe->kernelTable.prepareCavlcChroma422(fe, chromaAc, chromaDc);
  const uint32_t cbp = uint32_t(16 * chroma + lumaMask);

  // coded_block_pattern me(v), then mb_qp_delta se(v) when anything is coded.
  const CbpCode cbpCode = CBP_INTRA_CODE[cbp];
  if (cbp != 0) {
    const int32_t d = fe->mbQpDelta;
    // Signed Exp-Golomb mapping: d = 3 gives k = 5, so k + 1 = 6 goes out in 2 * 2 + 1 = 5 bits as
    // 00110; d = 0 gives the single bit 1. The field width supplies the leading zeros.
    const uint32_t k = d > 0 ? uint32_t(2 * d - 1) : uint32_t(-2 * d);
    const uint32_t qpBits = 2 * BitLength((k + 1) >> 1) + 1;
    PutBits(cbpCode.length + qpBits, uint32_t(cbpCode.code) << qpBits | (k + 1), bw);

    // Block order matters beyond syntax: each luma or chroma AC write stores its total_coeff in
    // neighbourCoeffContext, where later blocks read it for nC.
    for (uint32_t b = 0; b < 4; ++b) {
      if (!(lumaMask >> b & 1)) continue;
      for (uint32_t i = 0; i < 4; ++i) WriteResidualBlockCavlcOf<CAVLC_KIND_LUMA>(fe, b, i, luma[4 * b + i]);
    }
    if (chroma >= 1) {
      WriteResidualBlockCavlcOf<CAVLC_KIND_CHROMA_DC>(fe, 0, 0, chromaDc[0]);
      WriteResidualBlockCavlcOf<CAVLC_KIND_CHROMA_DC>(fe, 0, 1, chromaDc[1]);
    }
    if (chroma == 2) {
      for (uint32_t k = 0; k < 16; ++k) {
        // The outer and inner arguments recombine to k as 4 * outer + inner - 16: k = 6 gives 5
        // and 2, hence 20 + 2 - 16 = 6.
        WriteResidualBlockCavlcOf<CAVLC_KIND_CHROMA_AC>(fe, 4 + k / 4, k % 4, chromaAc[k]);
      }
    }
  } else {
    PutBits(cbpCode.length, cbpCode.code, bw);
  }

  mb->cbp = uint8_t(cbp);
  // Without coded residual no mb_qp_delta is sent, so a decoder keeps the predicted QP; the
  // encoder's state must follow it.
  if (cbp == 0) {
    fe->mbQpDelta = 0;
    fe->mbQp = fe->prevMbQp;
    mb->qp = int8_t(fe->prevMbQp);
  }

  // Pending bits count at both ends: from byte 100 with 5 pending to byte 112 with 9 pending is 96
  // - 5 + 9 = 100 bits.
  const int64_t bits = 8 * (int64_t(bw->bytePos) - startPos) - int64_t(startCount) + int64_t(bw->bitCount);
  if (bits <= PCM_THRESHOLD_CAVLC) {
    stats[ENCODE_STATS_BITS] += uint32_t(bits) + 1;
    for (int b = 0; b < 4; ++b) {
      const ModeCell& c = MODE_CELLS[b];
      mb->lumaPredModes[b] = uint8_t(fe->lumaModeGrid[c.ownRow][c.ownCol]);
    }
    // Copied only after the residual writes, which update these cells: 4x4 luma counts first, then
    // two chroma groups 2 wide and 4 high.
    const uint8_t* grid = fe->neighbourCoeffContext;
    for (int r = 0; r < 4; ++r) {
      for (int c = 0; c < 4; ++c) mb->coeffContext[4 * r + c] = grid[8 + 8 * r + c];
      for (int c = 0; c < 2; ++c) {
        mb->coeffContext[16 + 2 * r + c] = grid[48 + 8 * r + c];
        mb->coeffContext[24 + 2 * r + c] = grid[52 + 8 * r + c];
      }
    }
    return;
  }

  // Too large: rewind (the stored bytes are overwritten) and send I_PCM.
  bw->bytePos = startPos;
  // The cache goes back together with its count, because it holds bits from before this macroblock
  // that are not yet counted in bytePos.
  bw->bitCount = startCount;
  bw->cache = startCache;
  FallBackToPcmCavlc(fe, stats, fe->sliceQp, firstInSlice);
}

}  // namespace sorvel
