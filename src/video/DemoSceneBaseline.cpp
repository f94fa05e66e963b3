// SPDX-License-Identifier: MIT
// Baseline build of the demo renderer's row kernels: SSE2, which every x86-64 has. Its
// row hashes the next row on the integer units while the vector unit finishes this one.
#include <immintrin.h>

#include <cstdint>
#include <cstring>
#include <utility>

#include "video/DemoKernels.h"

namespace demo_baseline {
using namespace demo;
namespace {

// The hashes of one row, x = -1 .. W + 2, by the integer units: groups of four columns (the
// four lane parts stay in registers).
struct RowParts {
  uint32_t High;
  uint64_t Part0, Part1, Part2, Part3;
};

inline RowParts PartsOf(const NoiseRow &row) {
  const uint32_t low = row.Flip & 3;
  return {row.Flip & ~3u, row.Row + (0 ^ low) * Mul1, row.Row + (1 ^ low) * Mul1, row.Row + (2 ^ low) * Mul1,
          row.Row + (3 ^ low) * Mul1};
}

__attribute__((always_inline)) inline void HashGroup(uint32_t j, const RowParts &p, uint64_t *out) {
  const uint64_t group = uint64_t(j ^ p.High) * Mul1;
  uint64_t *at = out + int(j - GoldenLow);
  at[0] = Finish(group + p.Part0);
  at[1] = Finish(group + p.Part1);
  at[2] = Finish(group + p.Part2);
  at[3] = Finish(group + p.Part3);
}

// Multipliers from memory: GCC would multiply by constants with two instructions each, and
// this kernel is held up by how many it issues.
struct Multipliers {
  __m128i Seven, Nine, Ninth;
};

const Multipliers &TheMultipliers() {
  static const Multipliers m{_mm_set1_epi16(7), _mm_set1_epi16(9), _mm_set1_epi16(int16_t(NinthMul))};
  return m;
}

// v % 9 for v <= RemainderTop in 16-bit lanes.
inline __m128i Mod9(const Multipliers &m, __m128i v) {
  return _mm_sub_epi16(v, _mm_mullo_epi16(_mm_mulhi_epu16(v, m.Ninth), m.Nine));
}

// A 16-bit limb as (limb & 63) + (limb >> 6): congruent mod 9 (64 = 1 mod 9), at most 1086.
inline __m128i Fold(__m128i limb) {
  return _mm_add_epi16(_mm_and_si128(limb, _mm_set1_epi16(63)), _mm_srli_epi16(limb, 6));
}
constexpr int FoldTop = 63 + (0xFFFF >> 6);
static_assert(FoldTop + 7 * FoldTop <= RemainderTop,
              "a fold and seven more stay within the remainders' range");

// Four packed pixels (top byte zero) as two runs of six bytes: pixels 0, 1 in bytes 0 .. 5,
// pixels 2, 3 in bytes 8 .. 13.
inline __m128i Sixes(__m128i v) {
  return _mm_or_si128(
      _mm_and_si128(v, _mm_set_epi32(0, -1, 0, -1)),
      _mm_and_si128(_mm_srli_epi64(v, 8), _mm_set_epi32(0xFFFF, int(0xFF000000u), 0xFFFF, int(0xFF000000u))));
}

// Both runs of Sixes at p: eight bytes each, the last two of each overwritten after.
inline void PutSixes(uint8_t *p, __m128i v) {
  _mm_storel_epi64(reinterpret_cast<__m128i *>(p), v);
  _mm_storel_epi64(reinterpret_cast<__m128i *>(p + 6), _mm_unpackhi_epi64(v, v));
}

// Columns x .. x + 7 from their hashes: the remainders with the limbs side by side (limb k
// of eight columns in one register), by Horner's rule from the top limb:
// h >> 32 = 7 q3 + q2, h >> 16 = 7 (h >> 32) + q1, h = 7 (h >> 16) + q0 (mod 9).
__attribute__((always_inline)) inline void Block8(const Multipliers &m, const uint64_t *hash,
                                                  const uint32_t *base, uint32_t *noise, uint8_t *row,
                                                  bool last) {
  const __m128i *h = reinterpret_cast<const __m128i *>(hash);
  const __m128i h0 = _mm_loadu_si128(h), h1 = _mm_loadu_si128(h + 1), h2 = _mm_loadu_si128(h + 2),
                h3 = _mm_loadu_si128(h + 3);
  const __m128i t0 = _mm_unpacklo_epi16(h0, h1), t1 = _mm_unpackhi_epi16(h0, h1);
  const __m128i t2 = _mm_unpacklo_epi16(h2, h3), t3 = _mm_unpackhi_epi16(h2, h3);
  const __m128i u0 = _mm_unpacklo_epi16(t0, t1), u1 = _mm_unpackhi_epi16(t0, t1);
  const __m128i u2 = _mm_unpacklo_epi16(t2, t3), u3 = _mm_unpackhi_epi16(t2, t3);
  const __m128i q0 = Fold(_mm_unpacklo_epi64(u0, u2)), q1 = Fold(_mm_unpackhi_epi64(u0, u2));
  const __m128i q2 = Fold(_mm_unpacklo_epi64(u1, u3)), q3 = Fold(_mm_unpackhi_epi64(u1, u3));
  const __m128i r2 = Mod9(m, _mm_add_epi16(q2, _mm_mullo_epi16(q3, m.Seven)));
  const __m128i r1 = Mod9(m, _mm_add_epi16(q1, _mm_mullo_epi16(r2, m.Seven)));
  const __m128i r0 = Mod9(m, _mm_add_epi16(q0, _mm_mullo_epi16(r1, m.Seven)));
  const __m128i low = _mm_or_si128(r0, _mm_slli_epi16(r1, 8));
  const __m128i n0 = _mm_unpacklo_epi16(low, r2), n1 = _mm_unpackhi_epi16(low, r2);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(noise), n0);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(noise + 4), n1);
  const __m128i p0 = Sixes(_mm_add_epi32(n0, _mm_loadu_si128(reinterpret_cast<const __m128i *>(base)))),
                p1 = Sixes(_mm_add_epi32(n1, _mm_loadu_si128(reinterpret_cast<const __m128i *>(base + 4))));
  PutSixes(row, p0);
  if (!last) {
    PutSixes(row + 12, p1);
  } else { // the row's last four pixels exactly
    _mm_storel_epi64(reinterpret_cast<__m128i *>(row + 12), p1);
    alignas(16) uint8_t top[16];
    _mm_store_si128(reinterpret_cast<__m128i *>(top), p1);
    std::memcpy(row + 18, top + 8, 6);
  }
}

// Four packed pixels (top byte zero) as their first twelve bytes, in the low 96 bits.
inline __m128i Twelve(__m128i v) {
  const __m128i pairs = Sixes(v);
  return _mm_or_si128(_mm_move_epi64(pairs),
                      _mm_srli_si128(_mm_unpackhi_epi64(_mm_setzero_si128(), pairs), 2));
}

void Row(RowHashes &hashes, int y, const uint32_t *base, uint32_t *noise, uint8_t *row) {
  uint64_t *now = hashes.Rows[y & 1] + NoiseMargin, *ahead = hashes.Rows[(y + 1) & 1] + NoiseMargin;
  if (y == 0) {
    const RowParts first = PartsOf(NoiseRowOf(hashes.Index, 0));
    for (uint32_t j = GoldenLow & ~3u; j < GoldenLow + W; j += 4)
      HashGroup(j, first, now);
  }
  static_assert(W % 8 == 0 && (GoldenLow & 3) != 0, "one group of four more than pairs of them");
  const Multipliers &m = TheMultipliers();
  uint32_t j = GoldenLow & ~3u;
  if (y + 1 < SourceFrameHeight) {
    const RowParts next = PartsOf(NoiseRowOf(hashes.Index, y + 1));
    for (int x = 0; x < W; x += 8, j += 8) {
      HashGroup(j, next, ahead);
      HashGroup(j + 4, next, ahead);
      Block8(m, now + x, base + x, noise + x, row + 3 * x, x + 8 == W);
    }
    HashGroup(j, next, ahead);
  } else {
    for (int x = 0; x < W; x += 8)
      Block8(m, now + x, base + x, noise + x, row + 3 * x, x + 8 == W);
  }
}

// Four packed pixels as exactly twelve bytes.
inline void StorePixels(uint8_t *at, __m128i packed) {
  const __m128i v = Twelve(packed);
  _mm_storel_epi64(reinterpret_cast<__m128i *>(at), v);
  const int top = _mm_cvtsi128_si32(_mm_srli_si128(v, 8));
  std::memcpy(at + 8, &top, 4);
}

} // namespace

constexpr int VB = 16;
using Pixels = __m128i;
#define DEMO_OWN_ROW
#include "video/DemoSceneKernel.inc"
#undef DEMO_OWN_ROW
} // namespace demo_baseline

const demo::DemoKernels demo::KernelsBaseline = demo_baseline::Kernels;
