#pragma once
// One table of fast kernels per instruction set; the analysis pass and the tracker both
// read the active one, so a single switch moves the whole program to another path.
#include "analysis/SweepFast.h"
#include "simd/Isa.h"
#include "tracking/TrackingFast.h"

struct KernelTable {
  Isa Set;
  sweepfast::RowsFn SweepRows;
  sweepfast::StoreBandFn StoreBand;
  trackfast::RingColumnFn RingColumn;
  trackfast::ColumnScoresFn ColumnScores;
  trackfast::BlockEntriesFn BlockEntries;
  trackfast::RingTileFn RingTile;
  trackfast::BestRatioFn BestRatio;
};

const KernelTable &KernelsFor(Isa isa);
inline const KernelTable &Kernels() { return KernelsFor(ActiveIsa()); }
