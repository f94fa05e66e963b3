// AVX-512 build of the ring-sum kernel; only called after a CPU check.
#include <cstddef>
#include <cstdint>

#include "tracking/TrackingFast.h"

#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw")
namespace trackfast_avx512 {
constexpr int VB = 64;
#include "tracking/TrackingFastKernel.inc"
} // namespace trackfast_avx512
#pragma GCC pop_options

uint16_t trackfast::RingColumnAvx512(const uint8_t *base, const ptrdiff_t *offs, int n, int rows,
                                     uint16_t *even, uint16_t *odd) {
  return trackfast_avx512::Column(base, offs, n, rows, even, odd);
}

void trackfast::ColumnScoresAvx512(const uint16_t *even, const uint16_t *odd, int rows, int r,
                                   const int32_t *const *corners, double divisor, double *ringEven,
                                   double *ringOdd, double *interior) {
  trackfast_avx512::Scores(even, odd, rows, r, corners, divisor, ringEven, ringOdd, interior);
}
