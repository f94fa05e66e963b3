// Fast sweep, bit for bit the same as SweepReference (Analysis.cpp).
//
// The pass is computed row-major, the order the frame comes in, in stages over bands of
// 16 rows: per pixel motion, skin and grey level (exact integer arithmetic, see SweepFast.h);
// the 3 x 3 all-skin test; the region and the edge bit of each cell as the sweep would have
// left them (see RegionRow); the contour pixels. The four byte planes travel as bits of one
// flag byte and are transposed into the [column][row] planes in 16 x 16 tiles, a band at a time.
#include "analysis/SweepFast.h"

// GCC 12's AVX-512 header leaves its "undefined" vectors uninitialized on purpose.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>

#include "analysis/FastIsa.h"

namespace sweepfast {
namespace {

// Largest v in -1..top with accept(v), for an accept that holds up to some point and not after.
template <class F> int LastAccepted(long double guess, int top, F accept) {
  int v = !(guess >= -1) ? -1 : !(guess <= top) ? top : int(std::floor(guess));
  while (v < top && accept(v + 1))
    ++v;
  while (v >= 0 && !accept(v))
    --v;
  return v;
}

// Smallest v in 0..top + 1 with accept(v), for an accept that fails up to some point and holds after.
template <class F> int FirstAccepted(long double guess, int top, F accept) {
  int v = !(guess >= 0) ? 0 : !(guess <= top + 1) ? top + 1 : int(std::ceil(guess));
  while (v > 0 && accept(v - 1))
    --v;
  while (v <= top && !accept(v))
    ++v;
  return v;
}

uint32_t Pack(int from, int to) { return from > to ? 0x00FF : uint32_t(from) | uint32_t(to) << 8; }

} // namespace

void BuildSkinTable(const AnalysisValues &values, uint32_t *table, int16_t (*ends)[4]) {
  for (int s = 0; s < SkinSums; ++s) {
    const int top = s < 255 ? s : 255;
    auto ratio = [s](int v) { return s != 0 ? static_cast<double>(v) / s : 0.0; };
    const int gTo =
        LastAccepted(values.NormGTo * s, top, [&](int v) { return !(values.NormGTo < ratio(v)); });
    const int gFrom =
        FirstAccepted(values.NormGFrom * s, top, [&](int v) { return !(ratio(v) < values.NormGFrom); });
    const int rTo =
        LastAccepted(values.NormRTo * s, top, [&](int v) { return !(values.NormRTo < ratio(v)); });
    const int rFrom =
        FirstAccepted(values.NormRFrom * s, top, [&](int v) { return values.NormRFrom <= ratio(v); });
    table[s] = Pack(gFrom, gTo) | Pack(rFrom, rTo) << 16;
    if (ends) {
      ends[s][0] = int16_t(gFrom);
      ends[s][1] = int16_t(gTo);
      ends[s][2] = int16_t(rFrom);
      ends[s][3] = int16_t(rTo);
    }
  }
}

bool FitSkinLines(const AnalysisValues &values, const int16_t (*ends)[4], SkinLines &lines) {
  const long double bounds[4] = {values.NormGFrom, values.NormGTo, values.NormRFrom, values.NormRTo};
  constexpr int64_t unit = int64_t(1) << 21;
  for (int k = 0; k < 4; ++k) {
    const long double b = bounds[k];
    const int64_t K = b >= 0 && b <= 1 ? int64_t(std::llround(b * unit)) : 0;
    const bool from = k % 2 == 0;
    int64_t lo = INT32_MIN, hi = INT32_MAX; // the C that keep every end
    for (int s = 1; s < SkinSums; ++s) {
      const int top = s < 255 ? s : 255, t = ends[s][k];
      const int64_t sk = s * K;
      if (from) {
        if (t <= top) hi = std::min(hi, t * unit - sk);
        if (t > 0) lo = std::max(lo, (t - 1) * unit - sk + 1);
      } else {
        if (t >= 0) lo = std::max(lo, t * unit - sk);
        if (t < top) hi = std::min(hi, (t + 1) * unit - sk - 1);
      }
    }
    if (lo > hi) return false;
    lines.K[k] = int32_t(K);
    lines.C[k] = int32_t(lo);
  }
  lines.BlackIsSkin = ends[0][0] == 0 && ends[0][1] == 0 && ends[0][2] == 0 && ends[0][3] == 0;
  return true;
}

} // namespace sweepfast

namespace sweepfast_portable {
using namespace sweepfast;
constexpr int VB = 16;

void PixelRow(const Job &job, Scratch &s, int y) {
  const uint8_t *cur = job.Cur->ScanLine(y);
  const bool hasPrev = y < job.Prev->Height();
  const uint8_t *prev = hasPrev ? job.Prev->ScanLine(y) : nullptr;
  const int prevW = hasPrev ? job.Prev->Width() : 0;
  uint8_t *flags = s.Flags + InRing(0, y), *gray8 = s.Gray8 + InRing(0, y);
  for (int x = 0; x < job.W; ++x) {
    const int b = cur[3 * x], g = cur[3 * x + 1], r = cur[3 * x + 2];
    int m = 0; // no previous pixel: no motion
    if (x < prevW)
      m = int(WeightedRound(std::abs(r - prev[3 * x + 2]), std::abs(g - prev[3 * x + 1]),
                            std::abs(b - prev[3 * x])));
    const uint32_t level = WeightedRound(r, g, b);
    flags[x] =
        uint8_t((job.Motion < m ? FlagMotion : 0) | (SkinByTable(s.SkinTable, b, g, r) ? FlagSkin : 0));
    gray8[x] = uint8_t(level);
  }
}

void ContourRow(const Job &job, Scratch &s, int y, int end) {
  uint8_t *line = job.Contour->ScanLine(y);
  for (int x = 1; x < end; ++x)
    std::memset(line + 3 * x, s.Contour[x], 3);
}

#include "analysis/SweepFastKernel.inc"
} // namespace sweepfast_portable

void sweepfast::RowsPortable(const Job &job, Scratch &s, BandFn band, void *context) {
  sweepfast_portable::Rows(job, s, band, context);
}

namespace {

using namespace sweepfast;

bool TableForced = false;

// The fill runs ahead of the sweep and leaves stale cells; only the tables and the margins
// need to be right, and they are rewritten where read.
Scratch &TheScratch() {
  static thread_local std::unique_ptr<Scratch> scratch(new Scratch());
  return *scratch;
}

// The skin table depends on the four bounds only; a run of passes keeps them.
void SkinTableFor(const AnalysisValues &v, Scratch &s) {
  static thread_local bool valid = false;
  static thread_local unsigned char last[4][10];
  const long double bounds[4] = {v.NormRFrom, v.NormRTo, v.NormGFrom, v.NormGTo};
  unsigned char now[4][10];
  for (int k = 0; k < 4; ++k)
    std::memcpy(now[k], &bounds[k], 10); // the x87 value's 80 bits
  if (valid && std::memcmp(now, last, sizeof now) == 0) return;
  BuildSkinTable(v, s.SkinTable, s.SkinEnds);
  s.Fitted = FitSkinLines(v, s.SkinEnds, s.Lines);
  std::memcpy(last, now, sizeof now);
  valid = true;
}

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

__attribute__((target("avx512f"))) inline void WidenAvx512(__m128i v, int32_t *out) {
  _mm512_storeu_si512(out, _mm512_cvtepu8_epi32(v));
}

void TileSse2(WorkingState &ws, const Scratch &s, int x0, int y0) { Tile<WidenSse2>(ws, s, x0, y0); }
__attribute__((target("avx512f"))) void TileAvx512(WorkingState &ws, const Scratch &s, int x0, int y0) {
  Tile<WidenAvx512>(ws, s, x0, y0);
}

// Four tiles side by side at once: the unpacks work within 128-bit lanes, so lane L of
// every register goes through the network of tile L.
__attribute__((target("avx512f,avx512bw"), always_inline)) inline void Transpose16x4(__m512i r[16]) {
  __m512i t[16];
  for (int k = 0; k < 8; ++k) {
    t[2 * k] = _mm512_unpacklo_epi8(r[2 * k], r[2 * k + 1]);
    t[2 * k + 1] = _mm512_unpackhi_epi8(r[2 * k], r[2 * k + 1]);
  }
  for (int k = 0; k < 4; ++k)
    for (int j = 0; j < 2; ++j) {
      r[4 * k + j] = _mm512_unpacklo_epi16(t[4 * k + j], t[4 * k + j + 2]);
      r[4 * k + j + 2] = _mm512_unpackhi_epi16(t[4 * k + j], t[4 * k + j + 2]);
    }
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < 4; ++j) {
      t[8 * k + j] = _mm512_unpacklo_epi32(r[8 * k + j], r[8 * k + j + 4]);
      t[8 * k + j + 4] = _mm512_unpackhi_epi32(r[8 * k + j], r[8 * k + j + 4]);
    }
  for (int j = 0; j < 8; ++j) {
    r[j] = _mm512_unpacklo_epi64(t[j], t[j + 8]);
    r[j + 8] = _mm512_unpackhi_epi64(t[j], t[j + 8]);
  }
}

template <int L>
__attribute__((target("avx512f,avx512bw"), always_inline)) inline void
StoreLane(WorkingState &ws, int x, int y0, __m512i m, __m512i sk, __m512i rg, __m512i ed, __m512i g) {
  _mm_storeu_si128(reinterpret_cast<__m128i *>(&ws.MotionMask[x][y0]), _mm512_extracti32x4_epi32(m, L));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(&ws.SkinMask[x][y0]), _mm512_extracti32x4_epi32(sk, L));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(&ws.SkinRegion[x][y0]), _mm512_extracti32x4_epi32(rg, L));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(&ws.EdgeMask[x][y0]), _mm512_extracti32x4_epi32(ed, L));
  _mm512_storeu_si512(&ws.GrayLevel[x][y0], _mm512_cvtepu8_epi32(_mm512_extracti32x4_epi32(g, L)));
}

__attribute__((target("avx512f,avx512bw"))) void Tiles4Avx512(WorkingState &ws, const Scratch &s, int x0,
                                                              int y0) {
  __m512i f[16], g[16];
  for (int k = 0; k < 16; ++k) {
    f[k] = _mm512_loadu_si512(s.Flags + InRing(x0, y0 + k));
    g[k] = _mm512_loadu_si512(s.Gray8 + InRing(x0, y0 + k));
  }
  Transpose16x4(f);
  Transpose16x4(g);
  const __m512i one = _mm512_set1_epi8(1);
  for (int k = 0; k < 16; ++k) {
    const __m512i c = f[k];
    const __m512i m = _mm512_and_si512(c, one), sk = _mm512_and_si512(_mm512_srli_epi16(c, 1), one);
    const __m512i rg = _mm512_and_si512(_mm512_srli_epi16(c, 2), one),
                  ed = _mm512_and_si512(_mm512_srli_epi16(c, 3), one);
    const int x = x0 + TransposedColumn[k];
    StoreLane<0>(ws, x, y0, m, sk, rg, ed, g[k]);
    StoreLane<1>(ws, x + 16, y0, m, sk, rg, ed, g[k]);
    StoreLane<2>(ws, x + 32, y0, m, sk, rg, ed, g[k]);
    StoreLane<3>(ws, x + 48, y0, m, sk, rg, ed, g[k]);
  }
}

void Cell(WorkingState &ws, const Scratch &s, int x, int y) {
  const uint8_t f = s.Flags[InRing(x, y)];
  ws.MotionMask[x][y] = f & FlagMotion ? 1 : 0;
  ws.SkinMask[x][y] = f & FlagSkin ? 1 : 0;
  ws.SkinRegion[x][y] = f & FlagRegion ? 1 : 0;
  ws.EdgeMask[x][y] = f & FlagEdge ? 1 : 0;
  ws.GrayLevel[x][y] = s.Gray8[InRing(x, y)];
}

struct BandTarget {
  WorkingState *ws;
  int W;
};

// Only cells of the frame are written: the others keep what they hold.
void ToPlanes(void *context, const Scratch &s, int q0, int q1) {
  WorkingState &ws = *static_cast<BandTarget *>(context)->ws;
  const int W = static_cast<BandTarget *>(context)->W;
  const int fullW = q1 - q0 == 16 ? W & ~15 : 0;
  const bool wide = ActiveFastIsa() == FastIsa::Avx512;
  int x0 = 0;
  if (wide)
    for (; x0 + 64 <= fullW; x0 += 64)
      Tiles4Avx512(ws, s, x0, q0);
  for (; x0 < fullW; x0 += 16)
    (wide ? TileAvx512 : TileSse2)(ws, s, x0, q0);
  for (int x = fullW; x < W; ++x)
    for (int y = q0; y < q1; ++y)
      Cell(ws, s, x, y);
}

} // namespace

void sweepfast::ForceSkinTable(bool force) { TableForced = force; }

void Sweep(WorkingState &ws, const AnalysisValues &values) {
  if (ws.Released()) return;
  const int W = ws.FrameWidth(), H = ws.FrameHeight();
  if (W <= 0 || H <= 0) return;
  Scratch &s = TheScratch();
  SkinTableFor(values, s);
  s.Linear = s.Fitted && !TableForced;
  const Job job{ws.CurFrame, ws.PrevFrame,           ws.ContourBmp,           W,
                H,           values.MotionThreshold, values.GradientThreshold};
  BandTarget target{&ws, W};
  switch (ActiveFastIsa()) {
  case FastIsa::Avx512:
    RowsAvx512(job, s, ToPlanes, &target);
    break;
  case FastIsa::Avx2:
    RowsAvx2(job, s, ToPlanes, &target);
    break;
  default:
    RowsPortable(job, s, ToPlanes, &target);
    break;
  }
}
