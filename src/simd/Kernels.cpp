#include "simd/Kernels.h"

namespace {

constexpr KernelTable Tables[] = {
    {Isa::Baseline, sweepfast::RowsBaseline, sweepfast::StoreBandBaseline, trackfast::RingColumnBaseline,
     trackfast::ColumnScoresBaseline, trackfast::BlockEntriesBaseline, trackfast::RingTileBaseline,
     trackfast::BestRatioBaseline},
    {Isa::Avx2, sweepfast::RowsAvx2, sweepfast::StoreBandAvx2, trackfast::RingColumnAvx2,
     trackfast::ColumnScoresAvx2, trackfast::BlockEntriesAvx2, trackfast::RingTileAvx2,
     trackfast::BestRatioAvx2},
    {Isa::Avx512, sweepfast::RowsAvx512, sweepfast::StoreBandAvx512, trackfast::RingColumnAvx512,
     trackfast::ColumnScoresAvx512, trackfast::BlockEntriesAvx512, trackfast::RingTileAvx512,
     trackfast::BestRatioAvx512},
};

} // namespace

const KernelTable &KernelsFor(Isa isa) { return Tables[static_cast<int>(isa)]; }
