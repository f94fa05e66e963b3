// AVX2 build of the sweep's row stages; only called after a CPU check. Sixteen pixels at a
// time: bytes split into channels with shuffles, the weighted sums in 32-bit lanes exactly
// as WeightedRound (SweepFast.h), the skin test by one table gather.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "analysis/SweepFast.h"

#pragma GCC push_options
#pragma GCC target("avx2")
namespace sweepfast_avx2 {
using namespace sweepfast;
constexpr int VB = 32;

struct Masks {
  __m128i Split[3][3]; // [channel][16-byte chunk]
  __m128i Spread[3];   // one byte to three
};

Masks MakeMasks() {
  Masks m;
  for (int ch = 0; ch < 3; ++ch)
    for (int k = 0; k < 3; ++k) {
      alignas(16) int8_t b[16];
      for (int j = 0; j < 16; ++j) {
        const int src = 3 * j + ch;
        b[j] = int8_t(src / 16 == k ? src % 16 : -128);
      }
      m.Split[ch][k] = _mm_load_si128(reinterpret_cast<const __m128i *>(b));
    }
  for (int k = 0; k < 3; ++k) {
    alignas(16) int8_t b[16];
    for (int j = 0; j < 16; ++j)
      b[j] = int8_t((16 * k + j) / 3);
    m.Spread[k] = _mm_load_si128(reinterpret_cast<const __m128i *>(b));
  }
  return m;
}

const Masks &TheMasks() {
  static const Masks masks = MakeMasks();
  return masks;
}

inline void Split(const Masks &m, const uint8_t *p, __m128i &b, __m128i &g, __m128i &r) {
  const __m128i c0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
  const __m128i c1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16));
  const __m128i c2 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 32));
  __m128i out[3];
  for (int ch = 0; ch < 3; ++ch)
    out[ch] =
        _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(c0, m.Split[ch][0]), _mm_shuffle_epi8(c1, m.Split[ch][1])),
                     _mm_shuffle_epi8(c2, m.Split[ch][2]));
  b = out[0];
  g = out[1];
  r = out[2];
}

inline __m256i Round8(__m256i r, __m256i g, __m256i b) {
  const __m256i f = _mm256_add_epi32(
      _mm256_add_epi32(_mm256_mullo_epi32(r, _mm256_set1_epi32(int(FixR))),
                       _mm256_mullo_epi32(g, _mm256_set1_epi32(int(FixG)))),
      _mm256_add_epi32(_mm256_mullo_epi32(b, _mm256_set1_epi32(int(FixB))), _mm256_set1_epi32(int(FixBias))));
  const __m256i q = _mm256_srli_epi32(f, 24);
  const __m256i tie = _mm256_cmpgt_epi32(_mm256_set1_epi32(int(FixTieBelow)),
                                         _mm256_and_si256(f, _mm256_set1_epi32(0xFFFFFF)));
  if (__builtin_expect(_mm256_testz_si256(tie, tie), 1)) return q; // decimal ties are rare
  const __m256i e = _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(r, _mm256_set1_epi32(ErrR)),
                                                      _mm256_mullo_epi32(g, _mm256_set1_epi32(ErrG))),
                                     _mm256_mullo_epi32(b, _mm256_set1_epi32(ErrB)));
  const __m256i below = _mm256_and_si256(tie, _mm256_cmpgt_epi32(_mm256_setzero_si256(), e));
  return _mm256_add_epi32(q, below); // below is -1 where the tie rounds down
}

inline __m256i Lo32(__m128i v) { return _mm256_cvtepu8_epi32(v); }
inline __m256i Hi32(__m128i v) { return _mm256_cvtepu8_epi32(_mm_srli_si128(v, 8)); }

// 2 x 8 lanes of 32 bits, in order, to 16 lanes of 16 bits (signed saturation).
inline __m256i Pack16(__m256i lo, __m256i hi) {
  return _mm256_permute4x64_epi64(_mm256_packs_epi32(lo, hi), 0xD8);
}
inline __m128i Pack8(__m256i v16) {
  return _mm_packs_epi16(_mm256_castsi256_si128(v16), _mm256_extracti128_si256(v16, 1));
}

inline __m256i Skin8(const uint32_t *table, __m256i b, __m256i g, __m256i r) {
  const __m256i s = _mm256_add_epi32(_mm256_add_epi32(b, g), r);
  const __m256i e = _mm256_i32gather_epi32(reinterpret_cast<const int *>(table), s, 4);
  const __m256i byte = _mm256_set1_epi32(0xFF);
  const __m256i gFrom = _mm256_and_si256(e, byte), gTo = _mm256_and_si256(_mm256_srli_epi32(e, 8), byte);
  const __m256i rFrom = _mm256_and_si256(_mm256_srli_epi32(e, 16), byte), rTo = _mm256_srli_epi32(e, 24);
  const __m256i out =
      _mm256_or_si256(_mm256_or_si256(_mm256_cmpgt_epi32(gFrom, g), _mm256_cmpgt_epi32(g, gTo)),
                      _mm256_or_si256(_mm256_cmpgt_epi32(rFrom, r), _mm256_cmpgt_epi32(r, rTo)));
  return _mm256_andnot_si256(out, _mm256_set1_epi32(-1));
}

inline __m128i AbsDiff(__m128i a, __m128i b) {
  return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
}

__attribute__((always_inline)) inline void Pixels16(const Masks &m, const uint32_t *table, int motion,
                                                    const uint8_t *cur, const uint8_t *prev, uint8_t *flags,
                                                    uint8_t *gray8) {
  __m128i b, g, r, pb, pg, pr;
  Split(m, cur, b, g, r);
  Split(m, prev, pb, pg, pr);
  const __m128i db = AbsDiff(b, pb), dg = AbsDiff(g, pg), dr = AbsDiff(r, pr);

  const __m256i b0 = Lo32(b), b1 = Hi32(b), g0 = Lo32(g), g1 = Hi32(g), r0 = Lo32(r), r1 = Hi32(r);
  const __m256i level = Pack16(Round8(r0, g0, b0), Round8(r1, g1, b1));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(gray8),
                   _mm_packus_epi16(_mm256_castsi256_si128(level), _mm256_extracti128_si256(level, 1)));

  // m never exceeds the largest channel difference (the weights sum below 1): a block
  // whose differences all stay within M has no motion.
  __m128i moving = _mm_setzero_si128();
  const __m128i above =
      _mm_subs_epu8(_mm_max_epu8(dr, _mm_max_epu8(dg, db)), _mm_set1_epi8(char(motion > 255 ? 255 : motion)));
  if (motion < 0 || !_mm_testz_si128(above, above)) {
    const __m256i threshold = _mm256_set1_epi32(motion);
    const __m256i m0 = _mm256_cmpgt_epi32(Round8(Lo32(dr), Lo32(dg), Lo32(db)), threshold);
    const __m256i m1 = _mm256_cmpgt_epi32(Round8(Hi32(dr), Hi32(dg), Hi32(db)), threshold);
    moving = Pack8(Pack16(m0, m1));
  }
  const __m128i skin = Pack8(Pack16(Skin8(table, b0, g0, r0), Skin8(table, b1, g1, r1)));
  const __m128i f = _mm_or_si128(_mm_and_si128(moving, _mm_set1_epi8(FlagMotion)),
                                 _mm_and_si128(skin, _mm_set1_epi8(FlagSkin)));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(flags), f);
}

void PixelRow(const Job &job, Scratch &s, int y) {
  const Masks &m = TheMasks();
  const uint8_t *cur = job.Cur->ScanLine(y);
  const int W = job.W;
  int prevW;
  const uint8_t *prev = PreviousRow(job, s, y, prevW);
  uint8_t *flags = s.Flags + InRing(0, y), *gray8 = s.Gray8 + InRing(0, y);
  int x = 0;
  for (; x + 16 <= W; x += 16)
    Pixels16(m, s.SkinTable, job.Motion, cur + 3 * x, prev + 3 * x, flags + x, gray8 + x);
  if (x < W) { // the last pixels, from copies: nothing is read past the row
    alignas(16) uint8_t c[48] = {}, p[48] = {};
    std::memcpy(c, cur + 3 * x, size_t(3 * (W - x)));
    std::memcpy(p, prev + 3 * x, size_t(3 * (W - x)));
    Pixels16(m, s.SkinTable, job.Motion, c, p, flags + x, gray8 + x);
  }
  ClearMissingMotion(job, flags, prevW);
}

void ContourRow(const Job &job, Scratch &s, int y, int end) {
  const Masks &m = TheMasks();
  uint8_t *line = job.Contour->ScanLine(y);
  int x = 1;
  for (; x + 16 <= end; x += 16) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s.Contour + x));
    uint8_t *out = line + 3 * x;
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_shuffle_epi8(c, m.Spread[0]));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16), _mm_shuffle_epi8(c, m.Spread[1]));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 32), _mm_shuffle_epi8(c, m.Spread[2]));
  }
  for (; x < end; ++x)
    std::memset(line + 3 * x, s.Contour[x], 3);
}

#define SWEEPFAST_WIDEN(p) (S16) _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)))
#include "analysis/SweepFastKernel.inc"
#undef SWEEPFAST_WIDEN
} // namespace sweepfast_avx2
#pragma GCC pop_options

void sweepfast::RowsAvx2(const Job &job, Scratch &s, BandFn band, void *context) {
  sweepfast_avx2::Rows(job, s, band, context);
}
