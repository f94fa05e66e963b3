// SPDX-License-Identifier: MIT
// Baseline build of the ring-column kernel: SSE2, which every x86-64 has.
#include "tracking/TrackingFast.h"

namespace trackfast_baseline {
constexpr int VB = 16;
#include "tracking/TrackingFastKernel.inc"
} // namespace trackfast_baseline

uint16_t trackfast::RingColumnBaseline(const uint8_t *base, const ptrdiff_t *offs, int n, int rows,
                                       uint16_t *even, uint16_t *odd) {
  return trackfast_baseline::Column(base, offs, n, rows, even, odd);
}

// corners must be null for radii below 7: SearchNearTrack's divisor, (r - 3) / 4 in integers, is 0
// at radius 6 and 1 at radius 7. The caller then fills interior with zeros itself before the call.
bool trackfast::ColumnScoresBaseline(const uint16_t *even, const uint16_t *odd, int rows, int r,
                                     const int32_t *const *corners, double divisor, double peak, double bar,
                                     double *ringEven, double *ringOdd, double *interior) {
  return trackfast_baseline::Scores(even, odd, rows, r, corners, divisor, peak, bar, ringEven, ringOdd,
                                    interior);
}

// A frame of 90 rows comes as blocks of 64 and 26 rows, the second with sb 32; entries stay 64
// bytes apart either way.
void trackfast::BlockEntriesBaseline(const uint8_t *lower, const uint8_t *upper, ptrdiff_t stride, int W,
                                     int n, int y0, int sb, uint8_t *out, ptrdiff_t outStride) {
  trackfast_baseline::Entries(lower, upper, stride, W, n, y0, sb, out, outStride);
}

void trackfast::RingTileBaseline(const uint8_t *entries, ptrdiff_t rowStride, int t0, int T, const int *h,
                                 const size_t *start, int radii, int from, int maxRows, int sb, int rows,
                                 const uint8_t *column0, uint8_t *acc, uint16_t *sums, uint16_t *tops) {
  trackfast_baseline::Tile(entries, rowStride, t0, T, h, start, radii, from, maxRows, sb, rows, column0, acc,
                           sums, tops);
}

// Cross-multiplying avoids a division: sum 30 at radius 10 does not replace 20 at radius 5, as 30
// * 5 is below 20 * 10.
void trackfast::BestRatioBaseline(const uint16_t *sums, int count, int r, int32_t *best, int32_t *radius) {
  trackfast_baseline::BestRatio(sums, count, r, best, radius);
}
