// SPDX-License-Identifier: MIT
#pragma once
// Moving a band of the scratch into the [column][row] planes: 16 x 16 tiles of flags and
// grey levels transposed with SSE2 unpacks, then split into the byte planes. Everything
// here has internal linkage: each instruction set's file compiles its own copy under its
// own target, and no copy built for a wider set can be picked for a narrower one.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

#include "analysis/SweepFast.h"

namespace sweepfast {
namespace {

inline void Transpose16(__m128i r[16]) {
  __m128i t[16];
  for (int k = 0; k < 8; ++k) {
    t[2 * k] = _mm_unpacklo_epi8(r[2 * k], r[2 * k + 1]);
    t[2 * k + 1] = _mm_unpackhi_epi8(r[2 * k], r[2 * k + 1]);
  }
  for (int k = 0; k < 4; ++k)
    for (int j = 0; j < 2; ++j) {
      r[4 * k + j] = _mm_unpacklo_epi16(t[4 * k + j], t[4 * k + j + 2]);
      r[4 * k + j + 2] = _mm_unpackhi_epi16(t[4 * k + j], t[4 * k + j + 2]);
    }
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < 4; ++j) {
      t[8 * k + j] = _mm_unpacklo_epi32(r[8 * k + j], r[8 * k + j + 4]);
      t[8 * k + j + 4] = _mm_unpackhi_epi32(r[8 * k + j], r[8 * k + j + 4]);
    }
  for (int j = 0; j < 8; ++j) {
    r[j] = _mm_unpacklo_epi64(t[j], t[j + 8]);
    r[j + 8] = _mm_unpackhi_epi64(t[j], t[j + 8]);
  }
}

// After Transpose16 the columns come in this order.
constexpr int TransposedColumn[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};

template <void (*Widen)(__m128i, int32_t *)>
__attribute__((always_inline)) inline void Tile(WorkingState &ws, const Scratch &s, int x0, int y0) {
  __m128i f[16], g[16];
  for (int k = 0; k < 16; ++k) {
    f[k] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s.Flags + InRing(x0, y0 + k)));
    g[k] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s.Gray8 + InRing(x0, y0 + k)));
  }
  Transpose16(f);
  Transpose16(g);
  const __m128i one = _mm_set1_epi8(1);
  for (int k = 0; k < 16; ++k) {
    const int x = x0 + TransposedColumn[k];
    const __m128i c = f[k];
    _mm_storeu_si128(reinterpret_cast<__m128i *>(&ws.MotionMask[x][y0]), _mm_and_si128(c, one));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(&ws.SkinMask[x][y0]),
                     _mm_and_si128(_mm_srli_epi16(c, 1), one));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(&ws.SkinRegion[x][y0]),
                     _mm_and_si128(_mm_srli_epi16(c, 2), one));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(&ws.EdgeMask[x][y0]),
                     _mm_and_si128(_mm_srli_epi16(c, 3), one));
    Widen(g[k], &ws.GrayLevel[x][y0]);
  }
}

inline void WidenSse2(__m128i v, int32_t *out) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i lo = _mm_unpacklo_epi8(v, zero), hi = _mm_unpackhi_epi8(v, zero);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_unpacklo_epi16(lo, zero));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 4), _mm_unpackhi_epi16(lo, zero));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 8), _mm_unpacklo_epi16(hi, zero));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 12), _mm_unpackhi_epi16(hi, zero));
}

inline void Cell(WorkingState &ws, const Scratch &s, int x, int y) {
  const uint8_t f = s.Flags[InRing(x, y)];
  ws.MotionMask[x][y] = f & FlagMotion ? 1 : 0;
  ws.SkinMask[x][y] = f & FlagSkin ? 1 : 0;
  ws.SkinRegion[x][y] = f & FlagRegion ? 1 : 0;
  ws.EdgeMask[x][y] = f & FlagEdge ? 1 : 0;
  ws.GrayLevel[x][y] = s.Gray8[InRing(x, y)];
}

// Columns of the frame past the last whole tile, and the rows of a short last band.
inline void StoreRest(WorkingState &ws, const Scratch &s, int W, int fullW, int q0, int q1) {
  for (int x = fullW; x < W; ++x)
    for (int y = q0; y < q1; ++y)
      Cell(ws, s, x, y);
}

} // namespace
} // namespace sweepfast
