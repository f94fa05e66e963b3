// SPDX-License-Identifier: MIT
// AVX-512 build of the ring-sum kernel; only called after a CPU check.
#include <cstddef>
#include <cstdint>

#include "tracking/TrackingFast.h"

#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw")
namespace trackfast_avx512 {
// Compiles the same kernel source for AVX-512F and AVX-512BW and wraps it for the AVX-512 kernel
// table, which takes its ring-column kernel from the AVX2 build. The wrappers sit after the pop
// and so keep the default target; only the kernels use the wider set.
constexpr int VB = 64;
#include "tracking/TrackingFastKernel.inc"
} // namespace trackfast_avx512
#pragma GCC pop_options

bool trackfast::ColumnScoresAvx512(const uint16_t *even, const uint16_t *odd, int rows, int r,
                                   const int32_t *const *corners, double divisor, double peak, double bar,
                                   double *ringEven, double *ringOdd, double *interior) {
  return trackfast_avx512::Scores(even, odd, rows, r, corners, divisor, peak, bar, ringEven, ringOdd,
                                  interior);
}

void trackfast::BlockEntriesAvx512(const uint8_t *lower, const uint8_t *upper, ptrdiff_t stride, int W, int n,
                                   int y0, int sb, uint8_t *out, ptrdiff_t outStride) {
  trackfast_avx512::Entries(lower, upper, stride, W, n, y0, sb, out, outStride);
}

// start needs radii + 1 entries: radii 5 to 7 in a frame of at least 7 rows give 0, 5, 11, 18, and
// the last is the length of h.
void trackfast::RingTileAvx512(const uint8_t *entries, ptrdiff_t rowStride, int t0, int T, const int *h,
                               const size_t *start, int radii, int from, int maxRows, int sb, int rows,
                               const uint8_t *column0, uint8_t *acc, uint16_t *sums, uint16_t *tops) {
  trackfast_avx512::Tile(entries, rowStride, t0, T, h, start, radii, from, maxRows, sb, rows, column0, acc,
                         sums, tops);
}

// RingPeaks starts each centre at sum 0 and radius 1, so the first positive sum replaces it.
void trackfast::BestRatioAvx512(const uint16_t *sums, int count, int r, int32_t *best, int32_t *radius) {
  trackfast_avx512::BestRatio(sums, count, r, best, radius);
}
