#include "simd/Kernels.h"

namespace {

constexpr KernelTable Tables[] = {
    {Isa::Baseline, sweepfast::RowsBaseline, sweepfast::StoreBandBaseline, trackfast::RingColumnBaseline,
     trackfast::ColumnScoresBaseline, trackfast::BlockEntriesBaseline, trackfast::RingTileBaseline,
     trackfast::BestRatioBaseline},
    {Isa::Avx2, sweepfast::RowsAvx2, sweepfast::StoreBandAvx2, trackfast::RingColumnAvx2,
     trackfast::ColumnScoresAvx2, trackfast::BlockEntriesAvx2, trackfast::RingTileAvx2,
     trackfast::BestRatioAvx2},
    // The tracking step's columns stay 32 bytes wide: a window's 41 rows are read as 32 + 16
    // rather than 64, and CPUs that run 64-byte vectors as two halves gain nothing from them.
    {Isa::Avx512, sweepfast::RowsAvx512, sweepfast::StoreBandAvx512, trackfast::RingColumnAvx2,
     trackfast::ColumnScoresAvx512, trackfast::BlockEntriesAvx512, trackfast::RingTileAvx512,
     trackfast::BestRatioAvx512},
};

} // namespace

const KernelTable &KernelsFor(Isa isa) { return Tables[static_cast<int>(isa)]; }
