// SPDX-License-Identifier: MIT
// AVX-512 build of the sweep's row stages; only called after a CPU check. Like the AVX2
// one, but the channels come straight out of the frame bytes into 32-bit lanes by byte
// permutes, sixteen pixels a register, and the tests use mask registers.
// GCC 12's AVX-512 header leaves its "undefined" vectors uninitialized on purpose.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

#include <cstdint>
#include <cstring>

#include "analysis/SweepFast.h"
#include "analysis/SweepFastTiles.h"

#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vl,avx512vbmi")
namespace sweepfast_avx512 {
using namespace sweepfast;
constexpr int VB = 64;

// Pixels 16k .. 16k + 15 of a 192-byte block in 32-bit lanes, by one two-table byte permute
// each (groups 0, 1 lie in bytes 0..127, groups 2, 3 in 64..191): blue and green as the
// lane's two 16-bit halves (Index[k][0], kept by PairBytes), red alone (Index[k][1], LowBytes).
// The pairs feed 16-bit multiply-adds.
struct Spread32 {
  __m512i Index[4][2];
};

Spread32 MakeSpread32() {
  Spread32 x;
  for (int k = 0; k < 4; ++k) {
    alignas(64) uint8_t bg[64] = {}, r[64] = {};
    const int base = k < 2 ? 0 : 64;
    for (int j = 0; j < 16; ++j) {
      const int pixel = 48 * k + 3 * j - base;
      bg[4 * j] = uint8_t(pixel);
      bg[4 * j + 2] = uint8_t(pixel + 1);
      r[4 * j] = uint8_t(pixel + 2);
    }
    x.Index[k][0] = _mm512_load_si512(bg);
    x.Index[k][1] = _mm512_load_si512(r);
  }
  return x;
}

const Spread32 &TheSpread32() {
  static const Spread32 spread = MakeSpread32();
  return spread;
}

constexpr __mmask64 LowBytes = 0x1111111111111111ull, PairBytes = 0x5555555555555555ull;

// Two 16-bit weights as one lane, low half first.
constexpr int Pair(int lo, int hi) { return int(uint32_t(uint16_t(lo)) | uint32_t(uint16_t(hi)) << 16); }

// lo * blue + hi * green + r * red per lane, from the (blue, green) and (red, 0) lanes.
inline __m512i Dot(__m512i bg, __m512i red, int lo, int hi, int r) {
  return _mm512_add_epi32(_mm512_madd_epi16(bg, _mm512_set1_epi32(Pair(lo, hi))),
                          _mm512_madd_epi16(red, _mm512_set1_epi32(Pair(r, 0))));
}
inline __m512i SumN(__m512i bg, __m512i red) { return Dot(bg, red, WeightB, WeightG, WeightR); }
inline __m512i SumE(__m512i bg, __m512i red) { return Dot(bg, red, ErrB, ErrG, ErrR); }

// RoundBySums (SweepFast.h) on sixteen lanes.
inline __m512i Level16(__m512i bg, __m512i red) {
  const __m512i x = _mm512_add_epi32(SumN(bg, red), _mm512_set1_epi32(500));
  const __m512i product = _mm512_mullo_epi32(_mm512_srli_epi32(x, 3), _mm512_set1_epi32(int(Per1000)));
  const __m512i q = _mm512_srli_epi32(product, Per1000Shift);
  const __mmask16 tie = _mm512_testn_epi32_mask(x, _mm512_set1_epi32(7)) &
                        _mm512_testn_epi32_mask(product, _mm512_set1_epi32(int(Per1000Inexact)));
  if (__builtin_expect(tie == 0, 1)) return q; // decimal ties are rare
  const __mmask16 below = tie & _mm512_cmplt_epi32_mask(SumE(bg, red), _mm512_setzero_si512());
  return _mm512_mask_sub_epi32(q, below, q, _mm512_set1_epi32(1));
}

// m > M for sixteen pixels from their channel differences, M in 0 .. 254: exactly where
// the sums pass 1000 M + 500 (MovingBySums, SweepFast.h).
inline __mmask16 Moving16(__m512i dbg, __m512i dr, int motion) {
  const __m512i n = SumN(dbg, dr), t = _mm512_set1_epi32(1000 * motion + 500);
  __mmask16 moving = _mm512_cmpgt_epi32_mask(n, t);
  const __mmask16 at = _mm512_cmpeq_epi32_mask(n, t);
  if (__builtin_expect(at != 0, 0))
    moving |= at & _mm512_cmpge_epi32_mask(SumE(dbg, dr), _mm512_setzero_si512());
  return moving;
}

// Grey level and skin of sixteen pixels.
template <bool Linear>
__attribute__((always_inline)) inline void Body16(const Scratch &sc, __m512i BG, __m512i R,
                                                  __mmask16 &skinOut, uint8_t *gray8) {
  _mm_storeu_si128(reinterpret_cast<__m128i *>(gray8), _mm512_cvtepi32_epi8(Level16(BG, R)));

  const __m512i s = _mm512_add_epi32(_mm512_madd_epi16(BG, _mm512_set1_epi32(Pair(1, 1))), R);
  const __m512i G = _mm512_srli_epi32(BG, 16);
  __mmask16 skin;
  if (Linear) {
    const SkinLines &l = sc.Lines;
    auto line = [&](int k) {
      return _mm512_add_epi32(_mm512_mullo_epi32(s, _mm512_set1_epi32(l.K[k])), _mm512_set1_epi32(l.C[k]));
    };
    const __m512i g21 = _mm512_slli_epi32(G, 21), r21 = _mm512_slli_epi32(R, 21);
    skin = _mm512_cmpge_epi32_mask(g21, line(0)) & _mm512_cmple_epi32_mask(g21, line(1)) &
           _mm512_cmpge_epi32_mask(r21, line(2)) & _mm512_cmple_epi32_mask(r21, line(3));
    const __mmask16 black = _mm512_cmpeq_epi32_mask(s, _mm512_setzero_si512());
    skin = (skin & ~black) | (l.BlackIsSkin ? black : 0);
  } else {
    const __m512i e = _mm512_i32gather_epi32(s, sc.SkinTable, 4);
    const __m512i byte = _mm512_set1_epi32(0xFF);
    const __m512i gFrom = _mm512_and_si512(e, byte), gTo = _mm512_and_si512(_mm512_srli_epi32(e, 8), byte);
    const __m512i rFrom = _mm512_and_si512(_mm512_srli_epi32(e, 16), byte), rTo = _mm512_srli_epi32(e, 24);
    skin = _mm512_cmple_epi32_mask(gFrom, G) & _mm512_cmple_epi32_mask(G, gTo) &
           _mm512_cmple_epi32_mask(rFrom, R) & _mm512_cmple_epi32_mask(R, rTo);
  }
  skinOut = skin;
}

template <bool Linear, int K>
__attribute__((always_inline)) inline void Group(const Spread32 &x, const Scratch &sc, const __m512i c[3],
                                                 __mmask16 &skin, uint8_t *gray8) {
  const int lo = K < 2 ? 0 : 1; // first of the two registers the group lies in
  const __m512i bg = _mm512_maskz_permutex2var_epi8(PairBytes, c[lo], x.Index[K][0], c[lo + 1]);
  const __m512i r = _mm512_maskz_permutex2var_epi8(LowBytes, c[lo], x.Index[K][1], c[lo + 1]);
  Body16<Linear>(sc, bg, r, skin, gray8 + 16 * K);
}

// The four groups of 64 pixels by the skin lines: the grey levels and the red "from" test
// first; the other three tests only where some pixel passes that one (most blocks of a
// picture have none that does).
__attribute__((always_inline)) inline void
LinearGroups(const Spread32 &x, const Scratch &sc, const __m512i c[3], __mmask16 skin[4], uint8_t *gray8) {
  const SkinLines &l = sc.Lines;
  auto line = [&](__m512i s, int k) {
    return _mm512_add_epi32(_mm512_mullo_epi32(s, _mm512_set1_epi32(l.K[k])), _mm512_set1_epi32(l.C[k]));
  };
  __m512i bg[4], sum[4];
  __mmask16 red[4];
  for (int K = 0; K < 4; ++K) {
    const int lo = K < 2 ? 0 : 1; // first of the two registers the group lies in
    bg[K] = _mm512_maskz_permutex2var_epi8(PairBytes, c[lo], x.Index[K][0], c[lo + 1]);
    const __m512i r = _mm512_maskz_permutex2var_epi8(LowBytes, c[lo], x.Index[K][1], c[lo + 1]);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(gray8 + 16 * K), _mm512_cvtepi32_epi8(Level16(bg[K], r)));
    sum[K] = _mm512_add_epi32(_mm512_madd_epi16(bg[K], _mm512_set1_epi32(Pair(1, 1))), r);
    const __m512i r21 = _mm512_slli_epi32(r, 21);
    red[K] = _mm512_cmpge_epi32_mask(r21, line(sum[K], 2)) & _mm512_cmple_epi32_mask(r21, line(sum[K], 3));
  }
  if ((red[0] | red[1] | red[2] | red[3]) == 0) {
    for (int K = 0; K < 4; ++K)
      skin[K] = l.BlackIsSkin ? _mm512_cmpeq_epi32_mask(sum[K], _mm512_setzero_si512()) : 0;
    return;
  }
  for (int K = 0; K < 4; ++K) {
    const __m512i g21 = _mm512_slli_epi32(_mm512_srli_epi32(bg[K], 16), 21);
    const __mmask16 lines = red[K] & _mm512_cmpge_epi32_mask(g21, line(sum[K], 0)) &
                            _mm512_cmple_epi32_mask(g21, line(sum[K], 1));
    const __mmask16 black = _mm512_cmpeq_epi32_mask(sum[K], _mm512_setzero_si512());
    skin[K] = (lines & ~black) | (l.BlackIsSkin ? black : 0);
  }
}

template <int K>
__attribute__((always_inline)) inline __mmask16 MovingGroup(const Spread32 &x, const __m512i d[3],
                                                            int motion) {
  const int lo = K < 2 ? 0 : 1;
  return Moving16(_mm512_maskz_permutex2var_epi8(PairBytes, d[lo], x.Index[K][0], d[lo + 1]),
                  _mm512_maskz_permutex2var_epi8(LowBytes, d[lo], x.Index[K][1], d[lo + 1]), motion);
}

// The first `bytes` bytes at p, zeros after; nothing past them is read.
__attribute__((always_inline)) inline __m512i LoadPart(const uint8_t *p, int bytes) {
  if (bytes >= 64) return _mm512_loadu_si512(p);
  return _mm512_maskz_loadu_epi8(bytes <= 0 ? 0 : ~__mmask64(0) >> (64 - bytes), p);
}

// 64 pixels from 192 bytes of each frame, or fewer from `bytes` bytes (zeros after).
template <bool Linear>
__attribute__((always_inline)) inline void Pixels64(const Spread32 &x, const Scratch &sc, int motion,
                                                    const uint8_t *cur, const uint8_t *prev, uint8_t *flags,
                                                    uint8_t *gray8, int bytes = 192) {
  const __m512i c[3] = {LoadPart(cur, bytes), LoadPart(cur + 64, bytes - 64),
                        LoadPart(cur + 128, bytes - 128)};
  __mmask16 k[4];
  if (Linear) {
    LinearGroups(x, sc, c, k, gray8);
  } else {
    Group<Linear, 0>(x, sc, c, k[0], gray8);
    Group<Linear, 1>(x, sc, c, k[1], gray8);
    Group<Linear, 2>(x, sc, c, k[2], gray8);
    Group<Linear, 3>(x, sc, c, k[3], gray8);
  }
  const __mmask64 skin = _mm512_kunpackd(_mm512_kunpackw(k[3], k[2]), _mm512_kunpackw(k[1], k[0]));

  // Motion from the channel differences, taken on the frame bytes as they come. m never
  // exceeds the largest of them (the weights sum below 1): 64 pixels whose differences all
  // stay within M have no motion, and no pixel has any for M >= 255.
  __mmask64 moving = 0;
  if (motion < 0) {
    moving = ~__mmask64(0);
  } else if (motion < 255) {
    __m512i d[3];
    for (int i = 0; i < 3; ++i) {
      const __m512i p = LoadPart(prev + 64 * i, bytes - 64 * i);
      d[i] = _mm512_sub_epi8(_mm512_max_epu8(c[i], p), _mm512_min_epu8(c[i], p));
    }
    const __m512i most = _mm512_max_epu8(d[0], _mm512_max_epu8(d[1], d[2]));
    if (_mm512_cmpgt_epu8_mask(most, _mm512_set1_epi8(char(motion))) != 0) {
      const __mmask16 m0 = MovingGroup<0>(x, d, motion), m1 = MovingGroup<1>(x, d, motion),
                      m2 = MovingGroup<2>(x, d, motion), m3 = MovingGroup<3>(x, d, motion);
      moving = _mm512_kunpackd(_mm512_kunpackw(m3, m2), _mm512_kunpackw(m1, m0));
    }
  }
  // One store of 64 flags: the all-skin test reads them back right away, whole.
  _mm512_storeu_si512(flags, _mm512_or_si512(_mm512_maskz_mov_epi8(moving, _mm512_set1_epi8(FlagMotion)),
                                             _mm512_maskz_mov_epi8(skin, _mm512_set1_epi8(FlagSkin))));
}

template <bool Linear> void PixelRowWith(const Job &job, Scratch &s, int y) {
  const uint8_t *cur = job.Cur->ScanLine(y);
  const int W = job.W;
  int prevW;
  const uint8_t *prev = PreviousRow(job, s, y, prevW);
  uint8_t *flags = s.Flags + InRing(0, y), *gray8 = s.Gray8 + InRing(0, y);
  const Spread32 &spread = TheSpread32();
  int x = 0;
  for (; x + 64 <= W; x += 64)
    Pixels64<Linear>(spread, s, job.Motion, cur + 3 * x, prev + 3 * x, flags + x, gray8 + x);
  if (x < W) // the last pixels, by masked loads: nothing is read past the row
    Pixels64<Linear>(spread, s, job.Motion, cur + 3 * x, prev + 3 * x, flags + x, gray8 + x, 3 * (W - x));
  ClearMissingMotion(job, flags, prevW);
}

void PixelRow(const Job &job, Scratch &s, int y) {
  if (s.Linear)
    PixelRowWith<true>(job, s, y);
  else
    PixelRowWith<false>(job, s, y);
}

// Each of 64 contour bytes three times over, as three registers of output.
struct Spread3 {
  __m512i Index[3];
};

Spread3 MakeSpread3() {
  Spread3 x;
  for (int k = 0; k < 3; ++k) {
    alignas(64) uint8_t idx[64];
    for (int j = 0; j < 64; ++j)
      idx[j] = uint8_t((64 * k + j) / 3);
    x.Index[k] = _mm512_load_si512(idx);
  }
  return x;
}

const Spread3 &TheSpread3() {
  static const Spread3 spread = MakeSpread3();
  return spread;
}

// Pixels 1 .. end - 1 of row y. The contour bytes are read back the way they were stored,
// 64 from column 0 on (a load straddling two fresh stores would wait for them); masked
// stores keep pixel 0 and those from end on.
void ContourRow(const Job &job, Scratch &s, int y, int end) {
  uint8_t *line = job.Contour->ScanLine(y);
  const Spread3 &spread = TheSpread3();
  for (int x = 0; x < end; x += 64) {
    const __m512i c = _mm512_loadu_si512(s.Contour + x);
    const int from = x == 0 ? 3 : 0;                   // first byte of the block to write
    const int to = end - x < 64 ? 3 * (end - x) : 192; // one past the last
    uint8_t *out = line + 3 * x;
    for (int k = 0; k < 3; ++k) {
      const int lo = from - 64 * k, hi = to - 64 * k;
      if (hi <= 0) break;
      const __mmask64 keep = (lo <= 0 ? ~__mmask64(0) : ~__mmask64(0) << lo) &
                             (hi >= 64 ? ~__mmask64(0) : ~(~__mmask64(0) << hi));
      _mm512_mask_storeu_epi8(out + 64 * k, keep, _mm512_permutexvar_epi8(spread.Index[k], c));
    }
  }
}

#define SWEEPFAST_WIDEN(p)                                                                                   \
  (S16) _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)))
#include "analysis/SweepFastKernel.inc"
#undef SWEEPFAST_WIDEN
} // namespace sweepfast_avx512
#pragma GCC pop_options

void sweepfast::RowsAvx512(const Job &job, Scratch &s, BandFn band, void *context) {
  sweepfast_avx512::Rows(job, s, band, context);
}

namespace sweepfast {
namespace {

__attribute__((target("avx512f"))) inline void WidenAvx512(__m128i v, int32_t *out) {
  _mm512_storeu_si512(out, _mm512_cvtepu8_epi32(v));
}

__attribute__((target("avx512f"))) void TileAvx512(WorkingState &ws, const Scratch &s, int x0, int y0) {
  Tile<WidenAvx512>(ws, s, x0, y0);
}

// Four tiles side by side at once: the unpacks work within 128-bit lanes, so lane L of
// every register goes through the network of tile L.
__attribute__((target("avx512f,avx512bw"), always_inline)) inline void Transpose16x4(__m512i r[16]) {
  __m512i t[16];
#pragma GCC unroll 8
  for (int k = 0; k < 8; ++k) {
    t[2 * k] = _mm512_unpacklo_epi8(r[2 * k], r[2 * k + 1]);
    t[2 * k + 1] = _mm512_unpackhi_epi8(r[2 * k], r[2 * k + 1]);
  }
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k)
    for (int j = 0; j < 2; ++j) {
      r[4 * k + j] = _mm512_unpacklo_epi16(t[4 * k + j], t[4 * k + j + 2]);
      r[4 * k + j + 2] = _mm512_unpackhi_epi16(t[4 * k + j], t[4 * k + j + 2]);
    }
#pragma GCC unroll 2
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < 4; ++j) {
      t[8 * k + j] = _mm512_unpacklo_epi32(r[8 * k + j], r[8 * k + j + 4]);
      t[8 * k + j + 4] = _mm512_unpackhi_epi32(r[8 * k + j], r[8 * k + j + 4]);
    }
#pragma GCC unroll 8
  for (int j = 0; j < 8; ++j) {
    r[j] = _mm512_unpacklo_epi64(t[j], t[j + 8]);
    r[j + 8] = _mm512_unpackhi_epi64(t[j], t[j + 8]);
  }
}

template <int L>
__attribute__((target("avx512f,avx512bw"), always_inline)) inline void
StoreLanes(WorkingState &ws, int x, int y0, const __m512i planes[4]) {
  _mm_storeu_si128(reinterpret_cast<__m128i *>(&ws.MotionMask[x][y0]),
                   _mm512_extracti32x4_epi32(planes[0], L));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(&ws.SkinMask[x][y0]), _mm512_extracti32x4_epi32(planes[1], L));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(&ws.SkinRegion[x][y0]),
                   _mm512_extracti32x4_epi32(planes[2], L));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(&ws.EdgeMask[x][y0]), _mm512_extracti32x4_epi32(planes[3], L));
}

// Rows y0 .. y0 + 15 of a band lie one after the other in the ring (y0 is a multiple of 16);
// the flags and the grey levels go through the network one after the other, so that the
// registers hold one of them.
__attribute__((target("avx512f,avx512bw"))) void Tiles4Avx512(WorkingState &ws, const Scratch &s, int x0,
                                                              int y0) {
  static_assert(RingRows % 16 == 0, "a band's rows must not wrap around the ring");
  const uint8_t *flags = s.Flags + InRing(x0, y0), *gray = s.Gray8 + InRing(x0, y0);
  __m512i r[16];
#pragma GCC unroll 16
  for (int k = 0; k < 16; ++k)
    r[k] = _mm512_loadu_si512(flags + k * Stride);
  Transpose16x4(r);
  const __m512i one = _mm512_set1_epi8(1);
#pragma GCC unroll 16
  for (int k = 0; k < 16; ++k) {
    const __m512i c = r[k];
    const __m512i planes[4] = {_mm512_and_si512(c, one), _mm512_and_si512(_mm512_srli_epi16(c, 1), one),
                               _mm512_and_si512(_mm512_srli_epi16(c, 2), one),
                               _mm512_and_si512(_mm512_srli_epi16(c, 3), one)};
    const int x = x0 + TransposedColumn[k];
    StoreLanes<0>(ws, x, y0, planes);
    StoreLanes<1>(ws, x + 16, y0, planes);
    StoreLanes<2>(ws, x + 32, y0, planes);
    StoreLanes<3>(ws, x + 48, y0, planes);
  }
#pragma GCC unroll 16
  for (int k = 0; k < 16; ++k)
    r[k] = _mm512_loadu_si512(gray + k * Stride);
  Transpose16x4(r);
#pragma GCC unroll 16
  for (int k = 0; k < 16; ++k) {
    const int x = x0 + TransposedColumn[k];
    _mm512_storeu_si512(&ws.GrayLevel[x][y0], _mm512_cvtepu8_epi32(_mm512_castsi512_si128(r[k])));
    _mm512_storeu_si512(&ws.GrayLevel[x + 16][y0], _mm512_cvtepu8_epi32(_mm512_extracti32x4_epi32(r[k], 1)));
    _mm512_storeu_si512(&ws.GrayLevel[x + 32][y0], _mm512_cvtepu8_epi32(_mm512_extracti32x4_epi32(r[k], 2)));
    _mm512_storeu_si512(&ws.GrayLevel[x + 48][y0], _mm512_cvtepu8_epi32(_mm512_extracti32x4_epi32(r[k], 3)));
  }
}

} // namespace

void StoreBandAvx512(WorkingState &ws, const Scratch &s, int W, int q0, int q1) {
  const int fullW = q1 - q0 == 16 ? W & ~15 : 0;
  int x0 = 0;
  for (; x0 + 64 <= fullW; x0 += 64)
    Tiles4Avx512(ws, s, x0, q0);
  for (; x0 < fullW; x0 += 16)
    TileAvx512(ws, s, x0, q0);
  StoreRest(ws, s, W, fullW, q0, q1);
}

} // namespace sweepfast
