// SPDX-License-Identifier: MIT
// Baseline build of the sweep's row stages and band store: SSE2, which every x86-64 has.
#include <cstdlib>
#include <cstring>

#include "analysis/SweepFast.h"
#include "analysis/SweepFastTiles.h"

namespace sweepfast_baseline {
using namespace sweepfast;
constexpr int VB = 16;

// Each flag byte is assigned, not OR-ed, which also clears the region and edge bits an earlier row
// left in this ring slot.
void PixelRow(const Job &job, Scratch &s, int y) {
  const uint8_t *cur = job.Cur->ScanLine(y);
  // The previous frame may be smaller. prev is null only when prevW is 0, so the x < prevW test
  // below also guards the pointer.
  const bool hasPrev = y < job.Prev->Height();
  const uint8_t *prev = hasPrev ? job.Prev->ScanLine(y) : nullptr;
  const int prevW = hasPrev ? job.Prev->Width() : 0;
  uint8_t *flags = s.Flags + InRing(0, y), *gray8 = s.Gray8 + InRing(0, y);
  for (int x = 0; x < job.W; ++x) {
    const int b = cur[3 * x], g = cur[3 * x + 1], r = cur[3 * x + 2];
    int m = 0; // no previous pixel: no motion
    if (x < prevW)
      m = int(WeightedRound(std::abs(r - prev[3 * x + 2]), std::abs(g - prev[3 * x + 1]),
                            std::abs(b - prev[3 * x])));
    const uint32_t level = WeightedRound(r, g, b);
    // The comparison is strict: with a threshold of 20, a difference of 20 is no motion and 21 is.
    flags[x] =
        uint8_t((job.Motion < m ? FlagMotion : 0) | (SkinByTable(s.SkinTable, b, g, r) ? FlagSkin : 0));
    gray8[x] = uint8_t(level);
  }
}

void ContourRow(const Job &job, Scratch &s, int y, int end) {
  uint8_t *line = job.Contour->ScanLine(y);
  for (int x = 1; x < end; ++x)
    std::memset(line + 3 * x, s.Contour[x], 3);
}

#include "analysis/SweepFastKernel.inc"
} // namespace sweepfast_baseline

void sweepfast::RowsBaseline(const Job &job, Scratch &s, BandFn band, void *context) {
  sweepfast_baseline::Rows(job, s, band, context);
}

void sweepfast::StoreBandBaseline(WorkingState &ws, const Scratch &s, int W, int q0, int q1) {
  // Tile moves exactly 16 rows, so a shorter band gets no tiles and StoreRest copies it all. In a
  // full band W = 350 gives 336: 21 tiles, then columns 336 to 349 cell by cell.
  const int fullW = q1 - q0 == 16 ? W & ~15 : 0;
  for (int x0 = 0; x0 < fullW; x0 += 16)
    Tile<WidenSse2>(ws, s, x0, q0);
  StoreRest(ws, s, W, fullW, q0, q1);
}
