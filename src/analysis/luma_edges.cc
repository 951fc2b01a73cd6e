/*
 * Smooths the neighbours of one 8x8 luma block twice, once at 8 bits for prediction and once at 6
 * bits for mode costs. PrepareLumaEdges8x8 gathers the left, top and corner samples, fills in a
 * missing top-right, and runs FilterReference on each precision. The 8-bit result goes straight to
 * ref; the 6-bit one is first laid out as a single padded line, from which edge gets its plain,
 * three-tap and two-tap values.
 */
#include "analysis/luma_edges.h"

namespace sorvel {
namespace {

struct FilteredEdge {
  int32_t left[8];  // L'[0..7]
  int32_t top[16];  // T'[0..15]
  int32_t corner;   // C'
};

// H.264 8.3.2.2.1 on one precision of the samples.
void FilterReference(const int32_t left[8], const int32_t top[16], int32_t corner, bool cornerAvailable,
                     FilteredEdge* f) {
  // Without a corner, top[0] takes its place. For top 104, 108 and corner 100 the result is 418 >>
  // 2 = 104; without the corner it is 422 >> 2 = 105.
  f->top[0] = cornerAvailable ? (corner + 2 * top[0] + top[1] + 2) >> 2 : (3 * top[0] + top[1] + 2) >> 2;
  for (int x = 1; x < 15; ++x) f->top[x] = (top[x - 1] + 2 * top[x] + top[x + 1] + 2) >> 2;
  f->top[15] = (top[14] + 3 * top[15] + 2) >> 2;
  f->left[0] = cornerAvailable ? (corner + 2 * left[0] + left[1] + 2) >> 2 : (3 * left[0] + left[1] + 2) >> 2;
  for (int y = 1; y < 7; ++y) f->left[y] = (left[y - 1] + 2 * left[y] + left[y + 1] + 2) >> 2;
  f->left[7] = (left[6] + 3 * left[7] + 2) >> 2;
  // Meaningful only with top, left and corner available.
  f->corner = (top[0] + 2 * corner + left[0] + 2) >> 2;
}

}  // namespace

void PrepareLumaEdges8x8(FrameEncoder* fe, int32_t block, uint8_t* edge, uint16_t* ref) {
  // analysisLuma holds sample (-1, -1) at byte 0; origin is sample (0, 0).
  const uint8_t* origin = AnalysisLumaOrigin(fe);
  // Blocks are numbered in raster order, so block 3 starts at (8, 8).
  const int x0 = 8 * (block & 1);
  const int y0 = 8 * (block / 2);
  const uint8_t flags = fe->currentMb.lumaNeighbourFlags[block];
  const bool topAvailable = (flags & 1) != 0;
  const bool cornerAvailable = (flags & 4) != 0;
  const bool topRightAvailable = (flags & 8) != 0;

  const uint8_t* above = origin + (y0 - 1) * ANALYSIS_LUMA_STRIDE + x0;
  int32_t left[8], top[16];
  for (int y = 0; y < 8; ++y) left[y] = origin[(y0 + y) * ANALYSIS_LUMA_STRIDE + x0 - 1];
  for (int x = 0; x < 16; ++x) top[x] = above[x];
  const int32_t corner = above[-1];
  if (topAvailable && !topRightAvailable) {
    for (int x = 8; x < 16; ++x) top[x] = top[7];
  }

  FilteredEdge f8;
  FilterReference(left, top, corner, cornerAvailable, &f8);
  ref[5] = ref[6] = static_cast<uint16_t>(f8.left[7]);
  // Storing the left column backwards makes ref one continuous line from bottom left through the
  // corner to top right.
  for (int y = 0; y < 8; ++y) ref[14 - y] = static_cast<uint16_t>(f8.left[y]);
  ref[15] = static_cast<uint16_t>(f8.corner);
  for (int x = 0; x < 16; ++x) ref[16 + x] = static_cast<uint16_t>(f8.top[x]);
  ref[32] = static_cast<uint16_t>(f8.top[15]);

  // The 6-bit line is filtered from the 6-bit samples, not shifted from f8.
  int32_t left6[8], top6[16];
  // The order matters: samples 3, 3, 7 filter to 4, which shifts to 1, while shifted first they
  // are 0, 0, 1 and filter to 0.
  for (int y = 0; y < 8; ++y) left6[y] = left[y] >> 2;
  for (int x = 0; x < 16; ++x) top6[x] = top[x] >> 2;
  FilteredEdge f6;
  FilterReference(left6, top6, corner >> 2, cornerAvailable, &f6);

  int32_t line[29];  // line[j + 2] = S[j], j = -2..26
  int32_t* s = line + 2;
  for (int y = 0; y < 8; ++y) s[7 - y] = f6.left[y];
  s[8] = f6.corner;
  for (int x = 0; x < 16; ++x) s[9 + x] = f6.top[x];
  // The loop below reads s[-2] at j = -1 and s[25] at j = 24, so the ends must be padded before it
  // runs.
  s[-2] = s[-1] = s[0];
  s[25] = s[26] = s[24];

  for (int i = 0; i < 8; ++i) edge[i] = static_cast<uint8_t>(s[i]);
  // Starts at s[9] to skip the corner, which reaches edge only through the filtered lines.
  for (int i = 0; i < 8; ++i) edge[8 + i] = static_cast<uint8_t>(s[9 + i]);
  for (int j = -1; j <= 24; ++j) {
    edge[17 + j] = static_cast<uint8_t>((s[j - 1] + 2 * s[j] + s[j + 1] + 2) >> 2);
    edge[49 + j] = static_cast<uint8_t>((s[j] + s[j + 1] + 1) >> 1);
  }
}

}  // namespace sorvel
