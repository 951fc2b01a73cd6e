// The per-call encoding context: one 16-byte-aligned block holding every
// per-picture buffer and the kernel table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "state/bit_writer_state.h"
#include "state/cabac_state.h"
#include "state/mb_info.h"

namespace sorvel {

struct FrameEncoder;

// Analysis-pass transform blocks and reference edges.
typedef int16_t LumaHadamardBlock[64];    // 8x8 WHT at 6-bit precision, entry 8h + v
typedef int16_t ChromaHadamardBlock[256]; // 128 entries used in 4:2:0
typedef uint16_t LumaRefSamples[33];      // filtered reference samples
typedef uint8_t LumaScoreEdge[80];        // 6-bit reference for the cost kernels

// Run/level records of the scan kernels.
typedef int16_t LevelRunList[128];
typedef uint16_t CavlcBlockInfo[40];
typedef uint16_t CavlcChromaDcInfo[24];
typedef int16_t ChromaDcRunList[8];
typedef int16_t ChromaAcRunList[32];

// Chroma neighbour arrays are indexed from -1: [-1] corner, [0..7] row above,
// [8..8+n-1] left column. Storage puts [0] at entry 8 so the row above is
// 16-byte aligned; pass ChromaNeighbourOrigin() to kernels.
template <typename T>
struct ChromaNeighbours {
  alignas(16) T entries[40];
};
template <typename T>
inline T* ChromaNeighbourOrigin(ChromaNeighbours<T>& n) { return n.entries + 8; }
template <typename T>
inline const T* ChromaNeighbourOrigin(const ChromaNeighbours<T>& n) { return n.entries + 8; }

// Bits and CABAC bins coded so far in the encode pass: stats[0] bits, stats[1] bins.
enum { ENCODE_STATS_BITS = 0, ENCODE_STATS_BINS = 1 };

enum EncodeStatus : uint32_t {
  ENCODE_STATUS_OK = 0,
  ENCODE_STATUS_OUT_OF_MEMORY = 2,
  ENCODE_STATUS_OVERFLOW = 3,
  // The call was refused before anything was written (input-format code
  // without a converter, VANC data larger than its area).
  ENCODE_STATUS_REFUSED = 4,
};

// Luma8x8PredIndex: 0..8 H.264 Intra_8x8 modes, then the DC variants.
enum Luma8x8PredIndex {
  LUMA_PRED_VERTICAL = 0,
  LUMA_PRED_HORIZONTAL = 1,
  LUMA_PRED_DC = 2,
  LUMA_PRED_DIAG_DOWN_LEFT = 3,
  LUMA_PRED_DIAG_DOWN_RIGHT = 4,
  LUMA_PRED_VERTICAL_RIGHT = 5,
  LUMA_PRED_HORIZONTAL_DOWN = 6,
  LUMA_PRED_VERTICAL_LEFT = 7,
  LUMA_PRED_HORIZONTAL_UP = 8,
  LUMA_PRED_DC_TOP = 9,
  LUMA_PRED_DC_LEFT = 10,
  LUMA_PRED_DC_MID = 11,
  LUMA_PRED_COUNT = 12,
};

enum ChromaPredIndex {
  CHROMA_PRED_DC = 0,
  CHROMA_PRED_HORIZONTAL = 1,
  CHROMA_PRED_VERTICAL = 2,
  CHROMA_PRED_PLANE = 3,
  CHROMA_PRED_DC_TOP = 4,
  CHROMA_PRED_DC_LEFT = 5,
  CHROMA_PRED_DC_MID = 6,
  CHROMA_PRED_COUNT = 7,
};

typedef int32_t (*ScoreLumaFn)(const int16_t* hadamard, const uint8_t* edge);
typedef void (*PredictLuma8bFn)(uint8_t* dst, const uint16_t* ref, const void* unused);
typedef int32_t (*ScoreChromaFn)(const int16_t* hadamard, const uint8_t* cb, const uint8_t* cr);
typedef void (*PredictChroma8bFn)(uint8_t* dst, const uint8_t* cb, const uint8_t* cr);
typedef void (*PredictLuma10bFn)(uint16_t* dst, const uint16_t* ref);
typedef void (*PredictChroma10bFn)(uint16_t* dst, const uint16_t* cb, const uint16_t* cr);
typedef void (*ConvertInputPictureFn)(FrameEncoder* fe, const void* picture, uint32_t inputFormat,
                                      uint32_t wide);
typedef void (*MacroblockFn)(FrameEncoder* fe);
typedef int32_t (*ScanLumaLevelsFn)(FrameEncoder* fe, LevelRunList out[4]);
typedef int32_t (*PrepareCavlcChromaFn)(FrameEncoder* fe, CavlcBlockInfo ac[16], CavlcChromaDcInfo dc[2]);
typedef int32_t (*PrepareCavlcLumaFn)(FrameEncoder* fe, CavlcBlockInfo out[16]);
typedef int32_t (*AnalyseChromaFn)(const uint8_t* chromaSource, int16_t* out, int32_t is422);
typedef void (*PrepareLumaEdgesFn)(FrameEncoder* fe, int32_t block, uint8_t* edgeOut, uint16_t* refOut);
typedef int32_t (*AnalyseLumaFn)(const uint8_t* luma, int32_t* detailClass, int32_t* spreadClass,
                                 LumaHadamardBlock out[4]);

// 70 slots in this order.
struct KernelTable {
  ScoreLumaFn scoreLuma[12];                       // 0-11
  PredictLuma8bFn predictLuma8b[12];               // 12-23
  ScoreChromaFn scoreChroma[7];                    // 24-30
  PredictChroma8bFn predictChroma8b[7];            // 31-37
  PredictLuma10bFn predictLuma10b[12];             // 38-49
  PredictChroma10bFn predictChroma10b[7];          // 50-56
  ConvertInputPictureFn convertInputPicture;       // 57
  MacroblockFn encodeMacroblock;                   // 58
  MacroblockFn trialQuantiseMacroblock;            // 59
  ScanLumaLevelsFn scanLumaLevels8x8;              // 60
  PrepareCavlcChromaFn prepareCavlcChroma422;      // 61
  PrepareCavlcLumaFn prepareCavlcLuma8x8;          // 62
  MacroblockFn loadMacroblockForAnalysis;          // 63
  AnalyseChromaFn analyseChromaMacroblock;         // 64
  ScanLumaLevelsFn scanLumaLevels8x8Analysis;      // 65
  PrepareCavlcChromaFn prepareCavlcChroma422Analysis;  // 66
  PrepareCavlcLumaFn prepareCavlcLuma8x8Analysis;  // 67
  PrepareLumaEdgesFn prepareLumaEdges8x8;          // 68
  AnalyseLumaFn analyseLumaMacroblock;             // 69
};
static_assert(sizeof(KernelTable) == 70 * sizeof(void*), "KernelTable has 70 slots");

// Work-area strides.
constexpr int LUMA_RECON_STRIDE = 32;     // uint16 samples
constexpr int ANALYSIS_LUMA_STRIDE = 32;  // bytes

struct FrameEncoder {
  uint32_t targetBits;
  uint32_t width, codedHeight, widthInMbs, picSizeInMbs;
  uint8_t mbaff;
  uint8_t canonicalMode;
  uint8_t chromaFormatIdc;
  uint8_t cabac;
  uint32_t auSize;
  const uint32_t* quantTable4x4;
  const uint32_t* quantTable8x8;
  const uint32_t* quantOffsets4x4;
  const uint32_t* quantOffsets8x8;
  const int8_t* qpDiv6Table;
  const int8_t* qpMod6Table;
  uint32_t pictureCount;
  uint32_t mbAddr, mbX, mbPixelX, mbPixelY, mbChromaY;
  uint16_t* inputPicture;
  uint16_t* stagingPicture;
  uint16_t* lumaTopLine;
  uint16_t* lumaLeftColumn;
  uint16_t* cbTopLine;
  uint16_t* crTopLine;
  uint16_t* cbLeftColumn;
  uint16_t* crLeftColumn;
  BitWriter* bitWriter;
  CabacEncoder* cabacEncoder;
  MbInfo* mbInfo;
  uint32_t sliceBytesTotal;
  uint32_t tailReserveBytes;
  int32_t periodBitTargets[20];
  int32_t periodBinBudgets[20];
  uint32_t bitFractionCarry;
  alignas(16) int16_t lumaLevels[4][64];       // column by column: index 8x + y
  alignas(16) int16_t chromaAcLevels[16][16];  // column by column: index 4x + y
  alignas(16) int16_t chromaDcLevels[16];      // Cb then Cr, 4 or 8 each
  MbInfo currentMb;
  uint8_t neighbourCoeffContext[80];           // 8 entries a row

  // Macroblock work area. Analysis fields:
  // analysisLuma: 17 rows of 32 bytes; sample (-1,-1) is byte 0, so sample
  // (x, y) of the macroblock is at byte (y + 1) * 32 + x + 1 (row -1 carries
  // the above-right samples x = 16..23).
  alignas(16) uint8_t analysisLuma[17 * ANALYSIS_LUMA_STRIDE];
  alignas(16) uint8_t analysisLumaPred[16][16];
  alignas(16) uint8_t analysisChromaPred[32 * 8];    // rows of 8: Cb rows, then Cr rows
  alignas(16) uint8_t analysisChromaSource[32 * 8];  // rows of 8: Cb rows, then Cr rows
  ChromaNeighbours<uint8_t> analysisChromaNeighbours[2];  // Cb, Cr
  int8_t lumaCandidateCount[4];
  uint8_t lumaCandidates[4][9];
  int32_t chromaCandidateCount;
  uint8_t chromaCandidates[4];
  // Encode fields:
  // lumaRecon: 17 rows of 32 uint16; row 0 is the row above (y = -1). Sample
  // (x, y), x = -1..23, is at entry (y + 1) * 32 + x + 8, so column 0 of every
  // row is 16-byte aligned. Use LumaReconOrigin().
  alignas(16) uint16_t lumaRecon[17 * LUMA_RECON_STRIDE];
  alignas(16) uint16_t lumaSource[16][16];
  alignas(16) uint16_t chromaPred[32 * 8];    // rows of 8: Cb rows, then Cr rows
  alignas(16) uint16_t chromaSource[32 * 8];  // rows of 8: Cb rows, then Cr rows
  ChromaNeighbours<uint16_t> chromaNeighbours[2];  // Cb, Cr
  int32_t chromaPredIndex;
  int8_t lumaModeGrid[3][3];

  int32_t mbQpDelta, prevMbQp, lastMbQpDelta, mbQp;
  int32_t sliceQp;
  uint32_t outPos;
  uint32_t pictureQpAtMax;
  int32_t pictureQp;
  int32_t nextSliceQp;
  double rateSlope;
  uint32_t status;
  KernelTable kernelTable;

  // Fields added beyond the layout above (test seams, mended behaviour).
  // Add new ones here, each with a short comment.
  uint32_t sliceBufferBytes;  // slice RBSP buffer size: the largest slice of the mode, at least auSize
  // Test seams, null/negative in normal use: replaces EncodePictureAtQp, and
  // forces the picture QP chosen by the analysis pass.
  int32_t (*encodeAttemptOverride)(FrameEncoder* fe, uint8_t* accessUnit);
  int32_t forcedPictureQp;
  // Test seam: when set, every coded macroblock's reconstruction is copied
  // into this planar picture (Y of width x codedHeight, then Cb and Cr).
  uint16_t* reconCapture;
  // Line buffers of the input converters: CONVERT_SCRATCH_BYTES
  // (convert/convert_driver.h), 16-byte aligned, inside the block, so no encode
  // call allocates. The driver hands converters null when it is smaller.
  uint8_t* convertScratch;
  uint32_t convertScratchBytes;
  // Encode passes made by the last call (tools report it).
  uint32_t attemptCount;
  // Bins the macroblock writers counted in the last pass that fit (the count
  // the cabac_zero_words rule used).
  uint32_t lastPassBins;
};

// Sample (0, 0) of the macroblock in lumaRecon; stride LUMA_RECON_STRIDE.
inline uint16_t* LumaReconOrigin(FrameEncoder* fe) { return fe->lumaRecon + LUMA_RECON_STRIDE + 8; }
// Sample (0, 0) of the macroblock in analysisLuma; stride ANALYSIS_LUMA_STRIDE.
inline uint8_t* AnalysisLumaOrigin(FrameEncoder* fe) { return fe->analysisLuma + ANALYSIS_LUMA_STRIDE + 1; }

// Instruction set of a kernel table fill (encoder/frame_encoder_setup.h).
enum KernelSet { KERNELS_PORTABLE = 0, KERNELS_SSE2 = 1, KERNELS_SSSE3 = 2 };

}  // namespace sorvel
