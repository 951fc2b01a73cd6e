// Test-side H.264 decoding with libavcodec (a standard decoder used as a client).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sorvel_test {

struct DecodedPicture {
  int width = 0, height = 0;        // luma, all coded rows (cropping off)
  int chromaWidth = 0, chromaHeight = 0;
  int bitDepth = 0;
  std::vector<uint16_t> y, cb, cr;  // planar, rows back to back
};

struct DecodeResult {
  bool ok = false;
  std::string error;                // decoder errors and warnings
  std::vector<DecodedPicture> pictures;
};

// Decodes an Annex B stream. Decoder errors are fatal (ok = false); every log
// line at warning level or above is collected into `error`.
DecodeResult DecodeAnnexB(const std::vector<uint8_t>& stream);

// Parsed sequence and picture parameter set fields of an Annex B block.
struct ParsedParameterSets {
  bool ok = false;
  std::string error;
  int profileIdc = 0, levelIdc = 0, chromaFormatIdc = 0;
  int bitDepthLuma = 0, bitDepthChroma = 0;
  int mbWidth = 0, mbHeight = 0;    // in macroblocks (frame)
  int frameMbsOnly = 0, mbAff = 0;
  int cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;  // in luma samples
  int timeScale = 0, numUnitsInTick = 0;
  int sarNum = 0, sarDen = 0;
  int entropyCodingMode = 0;
  int chromaQpIndexOffset = 0, secondChromaQpIndexOffset = 0;
  int transform8x8Mode = 0;
  int fullRange = 0, colourPrimaries = 0, transferCharacteristics = 0, matrixCoefficients = 0;
};

ParsedParameterSets ParseParameterSets(const std::vector<uint8_t>& stream);

}  // namespace sorvel_test
