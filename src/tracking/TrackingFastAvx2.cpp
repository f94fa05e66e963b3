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

uint16_t trackfast::RingColumnAvx2(const uint8_t *base, const ptrdiff_t *offs, int n, int rows,
                                   uint16_t *even, uint16_t *odd) {
  return trackfast_avx2::Column(base, offs, n, rows, even, odd);
}

void trackfast::ColumnScoresAvx2(const uint16_t *even, const uint16_t *odd, int rows, int r,
                                 const int32_t *const *corners, double divisor, double *ringEven,
                                 double *ringOdd, double *interior) {
  trackfast_avx2::Scores(even, odd, rows, r, corners, divisor, ringEven, ringOdd, interior);
}
