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

void trackfast::ColumnScoresBaseline(const uint16_t *even, const uint16_t *odd, int rows, int r,
                                     const int32_t *const *corners, double divisor, double *ringEven,
                                     double *ringOdd, double *interior) {
  trackfast_baseline::Scores(even, odd, rows, r, corners, divisor, ringEven, ringOdd, interior);
}

void trackfast::BlockEntriesBaseline(const uint8_t *lower, const uint8_t *upper, ptrdiff_t stride, int W,
                                     int n, int y0, int sb, uint8_t *out) {
  trackfast_baseline::Entries(lower, upper, stride, W, n, y0, sb, out);
}

uint16_t trackfast::RingBlockBaseline(const uint8_t *centre, const ptrdiff_t *offR, const ptrdiff_t *offL,
                                      int n, int skipR, int skipL, int sb, int rows, uint16_t *even,
                                      uint16_t *odd) {
  return trackfast_baseline::RingBlock(centre, offR, offL, n, skipR, skipL, sb, rows, even, odd);
}

void trackfast::BestRatioBaseline(const uint16_t *sums, int count, int r, int32_t *best, int32_t *radius) {
  trackfast_baseline::BestRatio(sums, count, r, best, radius);
}
