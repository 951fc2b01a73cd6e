// The fourteen 8-bit chroma kernels of the analysis pass, as
// X(suffix, mode, heightC): the suffix follows the family's name (ScoreChroma,
// PredictChroma8b), heightC is MbHeightC. Neighbours read: Dc T and L,
// Horizontal L, Vertical T, Plane Q, T and L, DcTop T, DcLeft L, DcMid none.
#pragma once

#define SORVEL_CHROMA_ANALYSIS_KERNELS(X)                                                                \
  X(Dc420, Dc, 8) X(Horizontal420, Horizontal, 8) X(Vertical420, Vertical, 8) X(Plane420, Plane, 8)     \
  X(DcTop420, DcTop, 8) X(DcLeft420, DcLeft, 8) X(DcMid420, DcMid, 8)                                   \
  X(Dc422, Dc, 16) X(Horizontal422, Horizontal, 16) X(Vertical422, Vertical, 16) X(Plane422, Plane, 16) \
  X(DcTop422, DcTop, 16) X(DcLeft422, DcLeft, 16) X(DcMid422, DcMid, 16)
