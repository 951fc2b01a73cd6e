/*
 * Builds 8-bit chroma predictions sample by sample in scalar code, one function per mode and
 * chroma height. Each generated function passes a fixed mode to PredictChroma, which fills the Cb
 * block and then the Cr block directly behind it, each from its own neighbour set. The DC kinds
 * work per 4x4 block from four-sample edge sums, while the other modes compute every sample on its
 * own.
 */
#include "analysis/chroma_predict8b.h"

#include <algorithm>

#include "analysis/chroma_neighbours8b.h"

namespace sorvel {
namespace {

// The enumerator names must match the mode tokens of the kernel list, because the macro below
// pastes them after Mode::.
enum class Mode { Dc, Horizontal, Vertical, Plane, DcTop, DcLeft, DcMid };

int32_t SumTop(const uint8_t* n, int bx) { return n[4 * bx] + n[4 * bx + 1] + n[4 * bx + 2] + n[4 * bx + 3]; }
int32_t SumLeft(const uint8_t* n, int by) {
  const uint8_t* l = n + 8 + 4 * by;
  return l[0] + l[1] + l[2] + l[3];
}

template <int kHeightC>
void PredictComponent(Mode mode, const uint8_t* n, uint8_t* dst) {
  auto put = [dst](int x, int y, int32_t v) { dst[8 * y + x] = static_cast<uint8_t>(v); };
  switch (mode) {
    case Mode::Dc:
    case Mode::DcTop:
    case Mode::DcLeft:
    case Mode::DcMid:
      for (int by = 0; by < kHeightC / 4; ++by) {
        for (int bx = 0; bx < 2; ++bx) {
          int32_t dc = 128;
          if (mode == Mode::Dc) {
            if ((bx == 0 && by == 0) || (bx == 1 && by >= 1)) {
              // Two sums cover eight samples, hence + 4 and >> 3: sums 400 and 440 give 844 >> 3 =
              // 105. The top right block uses only the row above, and the left blocks below the
              // first use only the left column.
              dc = (SumTop(n, bx) + SumLeft(n, by) + 4) >> 3;
            } else if (bx == 1) {
              dc = (SumTop(n, 1) + 2) >> 2;
            } else {
              dc = (SumLeft(n, by) + 2) >> 2;
            }
          } else if (mode == Mode::DcTop) {
            dc = (SumTop(n, bx) + 2) >> 2;
          } else if (mode == Mode::DcLeft) {
            dc = (SumLeft(n, by) + 2) >> 2;
          }
          for (int y = 4 * by; y < 4 * by + 4; ++y)
            for (int x = 4 * bx; x < 4 * bx + 4; ++x) put(x, y, dc);
        }
      }
      break;
    case Mode::Horizontal:
      for (int y = 0; y < kHeightC; ++y)
        for (int x = 0; x < 8; ++x) put(x, y, n[8 + y]);
      break;
    case Mode::Vertical:
      for (int y = 0; y < kHeightC; ++y)
        for (int x = 0; x < 8; ++x) put(x, y, n[x]);
      break;
    case Mode::Plane: {
      constexpr int kYcf = kHeightC == 16 ? 4 : 0;
      const auto [a, b, c] = ChromaPlaneOf<kHeightC>(n);
      // With all neighbours 100, a = 3200 and b = c = 0, so each sample is 3216 >> 5 = 100. Steep
      // gradients leave the byte range, so the clamp must come before put narrows the value.
      for (int y = 0; y < kHeightC; ++y)
        for (int x = 0; x < 8; ++x) put(x, y, std::clamp((a + b * (x - 3) + c * (y - 3 - kYcf) + 16) >> 5, 0, 255));
      break;
    }
  }
}

template <int kHeightC>
void PredictChroma(Mode mode, uint8_t* dst, const uint8_t* cb, const uint8_t* cr) {
  PredictComponent<kHeightC>(mode, cb, dst);
  PredictComponent<kHeightC>(mode, cr, dst + 8 * kHeightC);
}

}  // namespace

#define SORVEL_PREDICT_CHROMA8B(suffix, mode, heightC)                             \
  void PredictChroma8b##suffix(uint8_t* dst, const uint8_t* cb, const uint8_t* cr) { \
    PredictChroma<heightC>(Mode::mode, dst, cb, cr);                                 \
  }

SORVEL_CHROMA_ANALYSIS_KERNELS(SORVEL_PREDICT_CHROMA8B)

#undef SORVEL_PREDICT_CHROMA8B

}  // namespace sorvel
