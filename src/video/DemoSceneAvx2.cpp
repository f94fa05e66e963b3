// SPDX-License-Identifier: MIT
// AVX2 build of the demo renderer's row kernels; only called after a CPU check. The
// 64-bit products of the hash are put together from 32-bit ones.
#include <immintrin.h>

#include <cstdint>
#include <cstring>
#include <utility>

#include "video/DemoKernels.h"

#pragma GCC push_options
#pragma GCC target("avx2")
namespace demo_avx2 {
using namespace demo;
namespace {

inline __m256i TimesMul2(__m256i w) {
  // The low 32 bits of both cross products at once: lane halves (w_lo * hi, w_hi * lo).
  const __m256i swapped = _mm256_set1_epi64x(int64_t((Mul2 & 0xFFFFFFFF) << 32 | Mul2 >> 32));
  const __m256i cross = _mm256_mullo_epi32(w, swapped);
  const __m256i sum = _mm256_add_epi32(cross, _mm256_shuffle_epi32(cross, 0xB1));
  return _mm256_add_epi64(_mm256_mul_epu32(w, _mm256_set1_epi64x(int64_t(Mul2 & 0xFFFFFFFF))),
                          _mm256_slli_epi64(sum, 32));
}

inline __m256i Remainders(__m256i h) {
  const __m256i q = _mm256_maddubs_epi16(h, _mm256_set1_epi16(0x0401)); // low byte + 4 high byte
  const __m256i r = _mm256_add_epi16(
      _mm256_add_epi16(q, _mm256_mullo_epi16(_mm256_srli_epi64(q, 16), _mm256_set1_epi16(7))),
      _mm256_add_epi16(_mm256_slli_epi16(_mm256_srli_epi64(q, 32), 2), _mm256_srli_epi64(q, 48)));
  const __m256i ninths = _mm256_mulhi_epu16(r, _mm256_set1_epi16(int16_t(NinthMul)));
  return _mm256_sub_epi16(r, _mm256_mullo_epi16(ninths, _mm256_set1_epi16(9)));
}

inline __m256i Hash(__m256i v) {
  v = TimesMul2(_mm256_xor_si256(v, _mm256_srli_epi64(v, 27)));
  return _mm256_xor_si256(v, _mm256_srli_epi64(v, 31));
}

// Groups of four columns, two groups a step.
inline void Noise(const NoiseRow &row, uint32_t *noise) {
  const uint32_t low = row.Flip & 3, high = row.Flip & ~3u;
  const __m256i lanes =
      _mm256_add_epi64(_mm256_set_epi64x(int64_t((3 ^ low) * Mul1), int64_t((2 ^ low) * Mul1),
                                         int64_t((1 ^ low) * Mul1), int64_t((0 ^ low) * Mul1)),
                       _mm256_set1_epi64x(int64_t(row.Row)));
  const __m256i keep = _mm256_set1_epi32(0xFFFFFF);
  for (uint32_t j = GoldenLow & ~3u; j < GoldenLow + W; j += 8) {
    const __m256i a = Hash(_mm256_add_epi64(lanes, _mm256_set1_epi64x(int64_t(uint64_t(j ^ high) * Mul1))));
    const __m256i b =
        Hash(_mm256_add_epi64(lanes, _mm256_set1_epi64x(int64_t(uint64_t((j + 4) ^ high) * Mul1))));
    // The packs interleave the 128-bit halves: columns 0, 1, 4, 5, 2, 3, 6, 7 back in order.
    const __m256i n = _mm256_and_si256(
        _mm256_permute4x64_epi64(_mm256_packus_epi16(Remainders(a), Remainders(b)), 0xD8), keep);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(noise + int(j - GoldenLow)), n);
  }
}

// Three bytes of each 128-bit half's four, then the halves together: eight packed pixels
// as exactly 24 bytes.
inline void StorePixels(uint8_t *at, __m256i packed) {
  const __m256i pick = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5,
                                        6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  const __m256i join = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
  const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(packed, pick), join);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(at), _mm256_castsi256_si128(bytes));
  _mm_storel_epi64(reinterpret_cast<__m128i *>(at + 16), _mm256_extracti128_si256(bytes, 1));
}

} // namespace

constexpr int VB = 32;
using Pixels = __m256i;
#include "video/DemoSceneKernel.inc"
} // namespace demo_avx2
#pragma GCC pop_options

const demo::DemoKernels demo::KernelsAvx2 = demo_avx2::Kernels;
