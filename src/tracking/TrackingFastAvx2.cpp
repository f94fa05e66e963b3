// SPDX-License-Identifier: MIT
// AVX2 build of the ring-sum kernel; only called after a CPU check.
#include <cstddef>
#include <cstdint>

#include "tracking/TrackingFast.h"

#pragma GCC push_options
#pragma GCC target("avx2")
namespace trackfast_avx2 {
constexpr int VB = 32;
#include "tracking/TrackingFastKernel.inc"
} // namespace trackfast_avx2
#pragma GCC pop_options

// The AVX-512 table points here too, so this also runs when that set is active. A window of 41
// rows gives 21 even and 20 odd sums.
uint16_t trackfast::RingColumnAvx2(const uint8_t *base, const ptrdiff_t *offs, int n, int rows,
                                   uint16_t *even, uint16_t *odd) {
  return trackfast_avx2::Column(base, offs, n, rows, even, odd);
}

bool trackfast::ColumnScoresAvx2(const uint16_t *even, const uint16_t *odd, int rows, int r,
                                 const int32_t *const *corners, double divisor, double peak, double bar,
                                 double *ringEven, double *ringOdd, double *interior) {
  return trackfast_avx2::Scores(even, odd, rows, r, corners, divisor, peak, bar, ringEven, ringOdd, interior);
}

void trackfast::BlockEntriesAvx2(const uint8_t *lower, const uint8_t *upper, ptrdiff_t stride, int W, int n,
                                 int y0, int sb, uint8_t *out, ptrdiff_t outStride) {
  trackfast_avx2::Entries(lower, upper, stride, W, n, y0, sb, out, outStride);
}

void trackfast::RingTileAvx2(const uint8_t *entries, ptrdiff_t rowStride, int t0, int T, const int *h,
                             const size_t *start, int radii, int from, int maxRows, int sb, int rows,
                             const uint8_t *column0, uint8_t *acc, uint16_t *sums, uint16_t *tops) {
  trackfast_avx2::Tile(entries, rowStride, t0, T, h, start, radii, from, maxRows, sb, rows, column0, acc,
                       sums, tops);
}

// The comparison is strict, so a tie keeps the smaller radius only while radii are passed in
// rising order.
void trackfast::BestRatioAvx2(const uint16_t *sums, int count, int r, int32_t *best, int32_t *radius) {
  trackfast_avx2::BestRatio(sums, count, r, best, radius);
}
