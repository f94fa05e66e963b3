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
