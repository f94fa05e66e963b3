// SPDX-License-Identifier: MIT
// AVX-512 build of the demo renderer's row kernels; only called after a CPU check (DQ
// included, for the hash's 64-bit products).
// GCC 12's AVX-512 header leaves its "undefined" vectors uninitialized on purpose.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

#include <cstdint>
#include <utility>

#include "video/DemoKernels.h"

#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512dq,avx512vl,avx512vbmi")
namespace demo_avx512 {
using namespace demo;
namespace {

inline __m512i Remainders(__m512i h) {
  const __m512i q = _mm512_maddubs_epi16(h, _mm512_set1_epi16(0x0401)); // low byte + 4 high byte
  const __m512i r = _mm512_add_epi16(
      _mm512_add_epi16(q, _mm512_mullo_epi16(_mm512_srli_epi64(q, 16), _mm512_set1_epi16(7))),
      _mm512_add_epi16(_mm512_slli_epi16(_mm512_srli_epi64(q, 32), 2), _mm512_srli_epi64(q, 48)));
  const __m512i ninths = _mm512_mulhi_epu16(r, _mm512_set1_epi16(int16_t(NinthMul)));
  return _mm512_sub_epi16(r, _mm512_mullo_epi16(ninths, _mm512_set1_epi16(9)));
}

inline __m512i Hash(__m512i v) {
  v = _mm512_mullo_epi64(_mm512_xor_si512(v, _mm512_srli_epi64(v, 27)), _mm512_set1_epi64(int64_t(Mul2)));
  return _mm512_xor_si512(v, _mm512_srli_epi64(v, 31));
}

// Groups of eight columns, two groups a step.
inline void Noise(const NoiseRow &row, uint32_t *noise) {
  const uint32_t low = row.Flip & 7, high = row.Flip & ~7u;
  alignas(64) uint64_t parts[8];
  for (uint32_t k = 0; k < 8; ++k)
    parts[k] = row.Row + (k ^ low) * Mul1;
  const __m512i lanes = _mm512_load_si512(parts);
  // The packs interleave the 128-bit quarters: 64-bit pieces 0, 2, 4, 6, 1, 3, 5, 7 in order.
  const __m512i order = _mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7);
  const __m512i keep = _mm512_set1_epi32(0xFFFFFF);
  for (uint32_t j = GoldenLow & ~7u; j < GoldenLow + W; j += 16) {
    const __m512i a = Hash(_mm512_add_epi64(lanes, _mm512_set1_epi64(int64_t(uint64_t(j ^ high) * Mul1))));
    const __m512i b =
        Hash(_mm512_add_epi64(lanes, _mm512_set1_epi64(int64_t(uint64_t((j + 8) ^ high) * Mul1))));
    const __m512i n = _mm512_and_si512(
        _mm512_permutexvar_epi64(order, _mm512_packus_epi16(Remainders(a), Remainders(b))), keep);
    _mm512_storeu_si512(noise + int(j - GoldenLow), n);
  }
}

// Three bytes of each of the 64 by one byte permute.
struct Picks {
  alignas(64) uint8_t Index[64];
};
constexpr Picks MakePicks() {
  Picks p{};
  for (int i = 0; i < 64; ++i)
    p.Index[i] = uint8_t(i < 48 ? i / 3 * 4 + i % 3 : 0);
  return p;
}
constexpr Picks ThreeOfFour = MakePicks();

// Sixteen packed pixels as exactly 48 bytes.
inline void StorePixels(uint8_t *at, __m512i packed) {
  const __m512i index = _mm512_load_si512(ThreeOfFour.Index);
  _mm512_mask_storeu_epi8(at, 0xFFFFFFFFFFFFull, _mm512_permutexvar_epi8(index, packed));
}

} // namespace

constexpr int VB = 64;
using Pixels = __m512i;
#include "video/DemoSceneKernel.inc"
} // namespace demo_avx512
#pragma GCC pop_options

const demo::DemoKernels demo::KernelsAvx512 = demo_avx512::Kernels;
