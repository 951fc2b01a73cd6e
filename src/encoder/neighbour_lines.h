// Reconstructed neighbour samples of the encode pass: loads into the
// macroblock work area before a macroblock, saves after it.
#pragma once

namespace sorvel {

struct FrameEncoder;

void LoadNeighboursFrame(FrameEncoder* fe);
void SaveNeighboursFrame(FrameEncoder* fe);
void LoadNeighboursFramePairTop(FrameEncoder* fe);
void SaveLeftNeighbours(FrameEncoder* fe);
void LoadNeighboursFramePairBottom(FrameEncoder* fe);
void SaveNeighboursFramePair(FrameEncoder* fe);
void LoadNeighboursFieldPairTop(FrameEncoder* fe);
void SaveNeighboursFieldPairTop(FrameEncoder* fe);
void LoadNeighboursFieldPairBottom(FrameEncoder* fe);
void SaveNeighboursFieldPair(FrameEncoder* fe);

}  // namespace sorvel
