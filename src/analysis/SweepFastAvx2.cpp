// SPDX-License-Identifier: MIT
// AVX2 build of the sweep's row stages; only called after a CPU check. Where the skin box
// fits lines at PairShift (the default box does), 32 pixels at a time: each pixel's bytes
// spread by shuffles into the 16-bit pairs (g, b + r) and (r, b + g), from which 16-bit
// multiply-adds give the weighted sum of RoundBySums and the four skin tests, and the
// levels are finished in 16-bit lanes. Otherwise sixteen pixels at a time: the weighted sums
// in 32-bit lanes exactly as WeightedRound (SweepFast.h), the skin test by one table gather.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "analysis/SweepFast.h"
#include "analysis/SweepFastTiles.h"

#pragma GCC push_options
#pragma GCC target("avx2")
namespace sweepfast_avx2 {
using namespace sweepfast;
constexpr int VB = 32;

// Two 16-bit weights as one lane, low half first.
constexpr int32_t Pair(int lo, int hi) {
  return int32_t(uint32_t(uint16_t(lo)) | uint32_t(uint16_t(hi)) << 16);
}

struct Masks {
  __m128i Split[3][3]; // [channel][16-byte chunk]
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

// The sums of RoundBySums and MovingBySums from the pairs P = (g, b + r) and Q = (r, b + g):
// N = 587 g + 114 (b + r) + 185 r, E = -2432 g + 296 (b + r) - 1160 r.
constexpr int32_t PairN = Pair(WeightG, WeightB), PairNr = Pair(WeightR - WeightB, 0);
constexpr int32_t PairE = Pair(ErrG, ErrB), PairEr = Pair(ErrR - ErrB, 0);
// N alone in one multiply-add: the bytes (g, r, b, r) weighted 1, 1, 19, -48 make the pair
// (g + r, 19 b - 48 r), and 587 (g + r) + 6 (19 b - 48 r) = 587 g + 299 r + 114 b.
constexpr int8_t LevelG = 1, LevelR = 1, LevelB = 19, LevelRb = -48;
constexpr int32_t PairLevel = Pair(WeightG, 6);
static_assert(WeightG * LevelG == WeightG && 6 * LevelB == WeightB &&
                  WeightG * LevelR + 6 * LevelRb == WeightR,
              "the pair (g + r, 19 b - 48 r) must weigh to N");

// Where the 32 pixels of a 96-byte block go: block k (0..3) holds pixels 4k .. 4k + 3 in its
// low 128 bits (bytes 12k .. 12k + 11, from a window at 12k) and pixels 16 + 4k .. 16 + 4k + 3
// in its high 128 bits (from a window at 44 + 12k, the pixels at its bytes 4 .. 15, so that
// no window reaches past byte 95). Pixel j of a half sits in 32-bit lane j.
struct PairMasks {
  __m256i GBR, RBG; // bytes g, 0, b, r and r, 0, b, g per 32-bit lane
  __m256i Sum;      // byte weights 1, 0, 1, 1: the multiply-add makes (g, b + r) and (r, b + g)
  __m256i GRBR;     // bytes g, r, b, r per 32-bit lane, for LevelBytes
  __m256i Order;    // natural order back from the packed halves, see Pixels32
  __m256i Thousand; // 1000 in 16-bit lanes, from memory: GCC would multiply by shifts
};

PairMasks MakePairMasks() {
  alignas(32) int8_t gbr[32], rbg[32], sum[32], grbr[32], order[32];
  for (int half = 0; half < 2; ++half)
    for (int j = 0; j < 4; ++j) {
      const int px = 4 * half + 3 * j, at = 16 * half + 4 * j;
      const int8_t bytesGBR[4] = {int8_t(px + 1), -128, int8_t(px), int8_t(px + 2)};
      const int8_t bytesRBG[4] = {int8_t(px + 2), -128, int8_t(px), int8_t(px + 1)};
      const int8_t bytesGRBR[4] = {int8_t(px + 1), int8_t(px + 2), int8_t(px), int8_t(px + 2)};
      const int8_t weights[4] = {1, 0, 1, 1};
      for (int i = 0; i < 4; ++i) {
        gbr[at + i] = bytesGBR[i];
        rbg[at + i] = bytesRBG[i];
        sum[at + i] = weights[i];
        grbr[at + i] = bytesGRBR[i];
      }
    }
  // The packs leave each half's sixteen pixels as 0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, ...
  static constexpr int8_t back[16] = {0, 2, 4, 6, 1, 3, 5, 7, 8, 10, 12, 14, 9, 11, 13, 15};
  for (int i = 0; i < 32; ++i)
    order[i] = back[i % 16];
  PairMasks m;
  m.GBR = _mm256_load_si256(reinterpret_cast<const __m256i *>(gbr));
  m.RBG = _mm256_load_si256(reinterpret_cast<const __m256i *>(rbg));
  m.Sum = _mm256_load_si256(reinterpret_cast<const __m256i *>(sum));
  m.GRBR = _mm256_load_si256(reinterpret_cast<const __m256i *>(grbr));
  m.Order = _mm256_load_si256(reinterpret_cast<const __m256i *>(order));
  m.Thousand = _mm256_set1_epi16(1000);
  return m;
}

const PairMasks &ThePairMasks() {
  static const PairMasks masks = MakePairMasks();
  return masks;
}

__attribute__((always_inline)) inline __m256i Window(const uint8_t *p, int k) {
  return _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 12 * k))),
      _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 44 + 12 * k)), 1);
}

__attribute__((always_inline)) inline void Spread(const PairMasks &m, __m256i v, __m256i &P, __m256i &Q) {
  P = _mm256_maddubs_epi16(_mm256_shuffle_epi8(v, m.GBR), m.Sum);
  Q = _mm256_maddubs_epi16(_mm256_shuffle_epi8(v, m.RBG), m.Sum);
}

// N of one block of pixel bytes v.
__attribute__((always_inline)) inline __m256i SumN(const PairMasks &m, __m256i v) {
  const __m256i weights = _mm256_set1_epi32(
      Pair(uint8_t(LevelG) | uint8_t(LevelR) << 8, uint8_t(LevelB) | uint8_t(LevelRb) << 8));
  return _mm256_madd_epi16(_mm256_maddubs_epi16(_mm256_shuffle_epi8(v, m.GRBR), weights),
                           _mm256_set1_epi32(PairLevel));
}

__attribute__((always_inline)) inline __m256i Sums(__m256i P, __m256i Q, int32_t wp, int32_t wq) {
  return _mm256_add_epi32(_mm256_madd_epi16(P, _mm256_set1_epi32(wp)),
                          _mm256_madd_epi16(Q, _mm256_set1_epi32(wq)));
}

// Two blocks' 32-bit lanes as one register of 16-bit lanes: the low halves of a's lanes in
// the even lanes, of b's in the odd ones.
__attribute__((always_inline)) inline __m256i Interleave(__m256i a, __m256i b) {
  return _mm256_blend_epi16(a, _mm256_slli_epi32(b, 16), 0xAA);
}

// Levels of two blocks from x = N + 500 (below 2^18), as Interleave orders them: RoundBySums
// with the division on x / 8 in 16-bit lanes, and the ties (x a multiple of 1000: the low 16
// bits of x - 1000 level are zero) marked in `tie`.
__attribute__((always_inline)) inline __m256i Levels(const PairMasks &m, __m256i x0, __m256i x1,
                                                     __m256i &tie) {
  const __m256i eighths = _mm256_blend_epi16(_mm256_srli_epi32(x0, 3), _mm256_slli_epi32(x1, 13), 0xAA);
  const __m256i level =
      _mm256_srli_epi16(_mm256_mulhi_epu16(eighths, _mm256_set1_epi16(int16_t(Per1000))), Per1000Shift - 16);
  tie = _mm256_cmpeq_epi16(Interleave(x0, x1), _mm256_mullo_epi16(level, m.Thousand));
  return level;
}

// Fails (-1) of the red "from" test at PairShift: the one most pixels that are not skin fail.
__attribute__((always_inline)) inline __m256i RedFromFails(const SkinLines &l, const int32_t w[4],
                                                           __m256i Q) {
  return _mm256_cmpgt_epi32(_mm256_set1_epi32(l.C[2]), _mm256_madd_epi16(Q, _mm256_set1_epi32(w[2])));
}

// Skin fails (-1) of one block by the four line tests at PairShift, the red "from" test's
// given.
template <bool FixBlack>
__attribute__((always_inline)) inline __m256i SkinFails(const SkinLines &l, const int32_t w[4], __m256i P,
                                                        __m256i Q, __m256i redFrom) {
  const __m256i g0 = _mm256_madd_epi16(P, _mm256_set1_epi32(w[0]));
  const __m256i g1 = _mm256_madd_epi16(P, _mm256_set1_epi32(w[1]));
  const __m256i r1 = _mm256_madd_epi16(Q, _mm256_set1_epi32(w[3]));
  __m256i fail = _mm256_or_si256(_mm256_or_si256(_mm256_cmpgt_epi32(_mm256_set1_epi32(l.C[0]), g0),
                                                 _mm256_cmpgt_epi32(g1, _mm256_set1_epi32(l.C[1]))),
                                 _mm256_or_si256(redFrom, _mm256_cmpgt_epi32(r1, _mm256_set1_epi32(l.C[3]))));
  if (FixBlack) { // P is (0, 0) exactly for black
    const __m256i black = _mm256_cmpeq_epi32(P, _mm256_setzero_si256());
    fail = l.BlackIsSkin ? _mm256_andnot_si256(black, fail) : _mm256_or_si256(fail, black);
  }
  return fail;
}

// Motion (-1) of one block against the previous frame's, for a threshold M in 0 .. 254:
// MovingBySums on the channel differences.
__attribute__((always_inline)) inline __m256i MovingBlock(const PairMasks &m, const uint8_t *cur,
                                                          const uint8_t *prev, int k, __m256i t) {
  const __m256i c = Window(cur, k), p = Window(prev, k);
  const __m256i d = _mm256_sub_epi8(_mm256_max_epu8(c, p), _mm256_min_epu8(c, p));
  const __m256i n = SumN(m, d);
  __m256i moving = _mm256_cmpgt_epi32(n, t);
  const __m256i at = _mm256_cmpeq_epi32(n, t);
  if (__builtin_expect(!_mm256_testz_si256(at, at), 0)) {
    __m256i P, Q;
    Spread(m, d, P, Q);
    const __m256i e = Sums(P, Q, PairE, PairEr);
    moving = _mm256_or_si256(moving, _mm256_andnot_si256(_mm256_cmpgt_epi32(_mm256_setzero_si256(), e), at));
  }
  return moving;
}

// The pairs again, from the frame: kept from the first look they would hold registers all
// along, so the compiler is kept from reusing them.
inline const uint8_t *Again(const uint8_t *cur) {
  asm("" : "+r"(cur));
  return cur;
}

// Levels of blocks k and k + 1 as Levels gives them; their red "from" fails go into allFail.
__attribute__((always_inline)) inline __m256i LevelPair(const PairMasks &m, const SkinLines &l,
                                                        const int32_t w[4], const uint8_t *cur, int k,
                                                        __m256i &tie, __m256i &allFail) {
  __m256i x[2];
  for (int j = 0; j < 2; ++j) {
    const __m256i v = Window(cur, k + j);
    x[j] = _mm256_add_epi32(SumN(m, v), _mm256_set1_epi32(500));
    const __m256i Q = _mm256_maddubs_epi16(_mm256_shuffle_epi8(v, m.RBG), m.Sum);
    allFail = _mm256_and_si256(allFail, RedFromFails(l, w, Q));
  }
  return Levels(m, x[0], x[1], tie);
}

// 32 pixels from 96 bytes of each frame: grey levels and flags, 32 bytes each.
template <bool FixBlack>
__attribute__((always_inline)) inline void Pixels32(const PairMasks &m, const SkinLines &l,
                                                    const int32_t w[4], int motion, const uint8_t *cur,
                                                    const uint8_t *prev, uint8_t *flags, uint8_t *gray8) {
  // The levels and the red "from" test, a pair of blocks at a time.
  __m256i tie01, tie23, allFail = _mm256_set1_epi32(-1);
  __m256i level01 = LevelPair(m, l, w, cur, 0, tie01, allFail);
  __m256i level23 = LevelPair(m, l, w, cur, 2, tie23, allFail);
  // Where every pixel fails one test (as most blocks of a picture do) the other three can
  // wait; unless black is skin where the lines refuse it.
  // Each flag is packed into bytes only where some pixel may have it.
  __m256i skinFlags = _mm256_setzero_si256();
  if ((FixBlack && l.BlackIsSkin) || !_mm256_testc_si256(allFail, _mm256_set1_epi32(-1))) {
    const uint8_t *again = Again(cur);
    __m256i fail[4];
    for (int k = 0; k < 4; ++k) {
      __m256i P, Q;
      Spread(m, Window(again, k), P, Q);
      fail[k] = SkinFails<FixBlack>(l, w, P, Q, RedFromFails(l, w, Q));
    }
    const __m256i skin16 = _mm256_set1_epi16(FlagSkin);
    skinFlags =
        _mm256_shuffle_epi8(_mm256_packus_epi16(_mm256_andnot_si256(Interleave(fail[0], fail[1]), skin16),
                                                _mm256_andnot_si256(Interleave(fail[2], fail[3]), skin16)),
                            m.Order);
  }
  const __m256i ties = _mm256_or_si256(tie01, tie23);
  if (__builtin_expect(!_mm256_testz_si256(ties, ties), 0)) { // a tie rounds down where E < 0
    const uint8_t *again = Again(cur);
    __m256i below[4];
    for (int k = 0; k < 4; ++k) {
      __m256i P, Q;
      Spread(m, Window(again, k), P, Q);
      below[k] = _mm256_cmpgt_epi32(_mm256_setzero_si256(), Sums(P, Q, PairE, PairEr));
    }
    level01 = _mm256_add_epi16(level01, _mm256_and_si256(tie01, Interleave(below[0], below[1])));
    level23 = _mm256_add_epi16(level23, _mm256_and_si256(tie23, Interleave(below[2], below[3])));
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(gray8),
                      _mm256_shuffle_epi8(_mm256_packus_epi16(level01, level23), m.Order));

  // m never exceeds the largest channel difference (the weights sum below 1): a block
  // whose differences all stay within M has no motion.
  __m256i motionFlags = _mm256_setzero_si256();
  if (motion < 0) {
    motionFlags = _mm256_set1_epi8(FlagMotion);
  } else if (motion < 255) {
    __m256i most = _mm256_setzero_si256();
    for (int i = 0; i < 3; ++i) {
      const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(cur + 32 * i));
      const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(prev + 32 * i));
      most = _mm256_max_epu8(most, _mm256_sub_epi8(_mm256_max_epu8(c, p), _mm256_min_epu8(c, p)));
    }
    const __m256i above = _mm256_subs_epu8(most, _mm256_set1_epi8(char(motion)));
    if (!_mm256_testz_si256(above, above)) {
      const __m256i t = _mm256_set1_epi32(1000 * motion + 500);
      const __m256i motion16 = _mm256_set1_epi16(FlagMotion);
      const __m256i moving01 = Interleave(MovingBlock(m, cur, prev, 0, t), MovingBlock(m, cur, prev, 1, t));
      const __m256i moving23 = Interleave(MovingBlock(m, cur, prev, 2, t), MovingBlock(m, cur, prev, 3, t));
      motionFlags = _mm256_shuffle_epi8(
          _mm256_packus_epi16(_mm256_and_si256(moving01, motion16), _mm256_and_si256(moving23, motion16)),
          m.Order);
    }
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(flags), _mm256_or_si256(skinFlags, motionFlags));
}

template <bool FixBlack> void PixelRowPaired(const Job &job, Scratch &s, int y) {
  const PairMasks &m = ThePairMasks();
  const uint8_t *cur = job.Cur->ScanLine(y);
  const int W = job.W;
  int prevW;
  const uint8_t *prev = PreviousRow(job, s, y, prevW);
  uint8_t *flags = s.Flags + InRing(0, y), *gray8 = s.Gray8 + InRing(0, y);
  // Copies the compiler can keep in registers: the stores into the rows might alias the originals.
  const SkinLines lines = s.Pairs;
  const int motion = job.Motion;
  int32_t w[4];
  for (int k = 0; k < 4; ++k)
    w[k] = SkinPairWeight(lines, k);
  int x = 0;
  for (; x + 32 <= W; x += 32)
    Pixels32<FixBlack>(m, lines, w, motion, cur + 3 * x, prev + 3 * x, flags + x, gray8 + x);
  if (x < W) { // the last pixels, from copies: nothing is read past the row
    alignas(32) uint8_t c[96] = {}, p[96] = {};
    std::memcpy(c, cur + 3 * x, size_t(3 * (W - x)));
    std::memcpy(p, prev + 3 * x, size_t(3 * (W - x)));
    Pixels32<FixBlack>(m, lines, w, motion, c, p, flags + x, gray8 + x);
  }
  ClearMissingMotion(job, flags, prevW);
}

void PixelRowByTable(const Job &job, Scratch &s, int y) {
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

void PixelRow(const Job &job, Scratch &s, int y) {
  if (!s.Paired)
    PixelRowByTable(job, s, y);
  else if (s.Pairs.BlackOnLines)
    PixelRowPaired<false>(job, s, y);
  else
    PixelRowPaired<true>(job, s, y);
}

// Each of 32 contour bytes three times over: the thirds of 96 output bytes, 16 at a time,
// come from the low (L) or high (H) 16 contour bytes as L, L | L, H | H, H.
struct Spread3 {
  __m256i LL, LH, HH;
};

Spread3 MakeSpread3() {
  alignas(32) int8_t idx[3][32];
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 32; ++i) {
      const int out = 32 * k + i, from = out / 3;
      idx[k][i] = int8_t(from % 16);
    }
  Spread3 x;
  x.LL = _mm256_load_si256(reinterpret_cast<const __m256i *>(idx[0]));
  x.LH = _mm256_load_si256(reinterpret_cast<const __m256i *>(idx[1]));
  x.HH = _mm256_load_si256(reinterpret_cast<const __m256i *>(idx[2]));
  return x;
}

const Spread3 &TheSpread3() {
  static const Spread3 spread = MakeSpread3();
  return spread;
}

__attribute__((always_inline)) inline void Spread96(const Spread3 &spread, const uint8_t *contour,
                                                    uint8_t *out) {
  const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(contour));
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(out),
                      _mm256_shuffle_epi8(_mm256_permute4x64_epi64(c, 0x44), spread.LL));
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 32), _mm256_shuffle_epi8(c, spread.LH));
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 64),
                      _mm256_shuffle_epi8(_mm256_permute4x64_epi64(c, 0xEE), spread.HH));
}

// Pixels 1 .. end - 1 of row y. The contour bytes are read back the way they were stored,
// 32 from column 0 on (a load straddling two fresh stores would wait for them). The blocks
// write whole, at most up to pixel end: pixel 0 and pixel end, where the row has it, are put
// back afterwards; a last block that would reach further goes through a copy.
void ContourRow(const Job &job, Scratch &s, int y, int end) {
  const Spread3 &spread = TheSpread3();
  uint8_t *line = job.Contour->ScanLine(y);
  const int width = job.Contour->Width();
  uint8_t first[3], after[3] = {};
  std::memcpy(first, line, 3);
  if (end < width) std::memcpy(after, line + 3 * end, 3);
  int x = 0;
  for (; x + 32 <= end + 1 && x + 32 <= width; x += 32)
    Spread96(spread, s.Contour + x, line + 3 * x);
  if (x < end) {
    alignas(32) uint8_t last[96];
    Spread96(spread, s.Contour + x, last);
    std::memcpy(line + 3 * x, last, size_t(3 * (end - x)));
  }
  std::memcpy(line, first, 3);
  if (end < width) std::memcpy(line + 3 * end, after, 3);
}

__attribute__((always_inline)) inline __m256i Load32(const void *p) {
  return _mm256_loadu_si256(static_cast<const __m256i *>(p));
}
__attribute__((always_inline)) inline void Store32(void *p, __m256i v) {
  _mm256_storeu_si256(static_cast<__m256i *>(p), v);
}

__attribute__((always_inline)) inline __m256i Widen(const uint8_t *p) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
}

// The Sobel row of grey row r for columns c .. c + 15: left + 2 mid + right and right - left.
__attribute__((always_inline)) inline void SobelRow16(const uint8_t *gray, int c, __m256i &sum,
                                                      __m256i &diff) {
  const __m256i l = Widen(gray + c - 1), m = Widen(gray + c), r = Widen(gray + c + 1);
  sum = _mm256_add_epi16(_mm256_add_epi16(l, r), _mm256_add_epi16(m, m));
  diff = _mm256_sub_epi16(r, l);
}

// Edge decisions (-1) of columns c .. c + 15 of row q: Gv = sum(q - 1) - sum(q + 1) and
// Gh = diff(q - 1) + 2 diff(q) + diff(q + 1) from the Sobel rows, row q + 1's made here and
// kept for the rows after; |Gv| + |Gh| > below.
__attribute__((always_inline)) inline __m256i Edges16(Scratch &s, const uint8_t *down, int q, int c,
                                                      __m256i below) {
  __m256i sum, diff;
  SobelRow16(down, c, sum, diff);
  Store32(s.RowSum[(q + 1) & 3] + c, sum);
  Store32(s.RowDiff[(q + 1) & 3] + c, diff);
  const __m256i gv = _mm256_sub_epi16(Load32(s.RowSum[(q - 1) & 3] + c), sum);
  const __m256i dm = Load32(s.RowDiff[q & 3] + c);
  const __m256i gh =
      _mm256_add_epi16(_mm256_add_epi16(Load32(s.RowDiff[(q - 1) & 3] + c), diff), _mm256_add_epi16(dm, dm));
  return _mm256_cmpgt_epi16(_mm256_add_epi16(_mm256_abs_epi16(gv), _mm256_abs_epi16(gh)), below);
}

// Row q of the flags gets its region bit and, inside the frame's border, its edge bit; the
// contour row gets the colours of (x, q). As the generic RegionEdgeRow (SweepFastKernel.inc),
// but the gradient from Sobel rows made once per grey row (row q + 1's here, rows q - 1 and
// q kept from the rows before): every load meets whole earlier stores.
void RegionEdgeRow(const Job &job, Scratch &s, int q) {
  const uint8_t *ahead = s.Ahead + InRing(0, q), *close = s.Close + InRing(0, q + 1);
  const uint8_t *a1 = s.Around + InRing(0, q + 1), *a2 = s.Around + InRing(0, q + 2),
                *a3 = s.Around + InRing(0, q + 3);
  uint8_t *flags = s.Flags + InRing(0, q);
  const int W = job.W;
  if (W < 3 || q < 1 || q > job.H - 2) {
    for (int x = 0; x < W; x += 32)
      Store32(flags + x, _mm256_or_si256(_mm256_or_si256(Load32(flags + x), Load32(ahead + x)),
                                         _mm256_or_si256(_mm256_or_si256(Load32(a1 + x), Load32(a2 + x)),
                                                         Load32(a3 + x))));
    return;
  }
  if (q == 1) // the first row with a gradient: the Sobel rows before it
    for (int r = 0; r < 2; ++r) {
      const uint8_t *gray = s.Gray8 + InRing(0, r);
      for (int c = 0; c < ((W + 31) & ~31); c += 16) { // the columns the loop below reads
        __m256i sum, diff;
        SobelRow16(gray, c, sum, diff);
        Store32(s.RowSum[r] + c, sum);
        Store32(s.RowDiff[r] + c, diff);
      }
    }
  const uint8_t *down = s.Gray8 + InRing(0, q + 1);
  // e lies in 0..255: thresholds outside 0..256 act like their clamp; e >= t is
  // |Gv| + |Gh| >= 8 t - 4.
  const __m256i below = _mm256_set1_epi16(int16_t(8 * (job.Gradient < 0     ? 0
                                                       : job.Gradient > 256 ? 256
                                                                            : job.Gradient) -
                                                  4 - 1));
  const __m256i zero = _mm256_setzero_si256();
  for (int x = 0; x < W; x += 32) {
    const __m256i edge = _mm256_permute4x64_epi64(
        _mm256_packs_epi16(Edges16(s, down, q, x, below), Edges16(s, down, q, x + 16, below)), 0xD8);
    const __m256i h4 = Load32(ahead + x);
    const __m256i region =
        _mm256_or_si256(_mm256_or_si256(Load32(flags + x), h4),
                        _mm256_or_si256(_mm256_or_si256(Load32(a1 + x), Load32(a2 + x)), Load32(a3 + x)));
    Store32(flags + x, _mm256_or_si256(region, _mm256_and_si256(edge, _mm256_set1_epi8(FlagEdge))));
    Store32(s.Contour + x,
            _mm256_andnot_si256(_mm256_cmpeq_epi8(_mm256_or_si256(h4, Load32(close + x)), zero), edge));
  }
  // Column 0 and column W - 1 have no gradient.
  flags[0] &= uint8_t(~FlagEdge);
  flags[W - 1] &= uint8_t(~FlagEdge);
}

// Bytes i - K of cur, the first K from the end of prev; bytes i + K of cur, the last K from
// the start of next: neighbours in registers, as loads straddling fresh stores would wait.
template <int K> __attribute__((always_inline)) inline __m256i FromLeft(__m256i prev, __m256i cur) {
  return _mm256_alignr_epi8(cur, _mm256_permute2x128_si256(prev, cur, 0x21), 16 - K);
}
template <int K> __attribute__((always_inline)) inline __m256i FromRight(__m256i cur, __m256i next) {
  return _mm256_alignr_epi8(_mm256_permute2x128_si256(cur, next, 0x21), cur, K);
}

// As the generic AllSkinRow (SweepFastKernel.inc): for row y, FlagRegion where the 3 x 3
// all-skin test passes, and from that the ring rows Ahead, Around and Close.
void AllSkinRow(const Job &job, Scratch &s, int y) {
  uint8_t *ahead = s.Ahead + InRing(0, y), *around = s.Around + InRing(0, y), *close = s.Close + InRing(0, y);
  const int W = job.W;
  if (y < 2 || y >= job.H || W < 3) {
    std::memset(ahead - OriginColumn, 0, Stride);
    std::memset(around - OriginColumn, 0, Stride);
    std::memset(close - OriginColumn, 0, Stride);
    return;
  }
  const uint8_t *f0 = s.Flags + InRing(0, y - 2), *f1 = s.Flags + InRing(0, y - 1),
                *f2 = s.Flags + InRing(0, y);
  const __m256i zero = _mm256_setzero_si256(), skin = _mm256_set1_epi8(FlagSkin);
  const __m256i iota = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
                                        20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
  __m256i column = zero;           // vertical all-skin runs of the block before
  __m256i prev = zero, cur = zero; // passes of the two blocks before the one at hand
  // Block x gives the passes of block x and the ring bytes of block x - 32.
  for (int x = 0; x < W + 32; x += 32) {
    __m256i next = zero;
    if (x < W) {
      const __m256i c = _mm256_and_si256(_mm256_and_si256(Load32(f0 + x), Load32(f1 + x)),
                                         _mm256_and_si256(Load32(f2 + x), skin));
      const __m256i all =
          _mm256_and_si256(c, _mm256_and_si256(FromLeft<1>(column, c), FromLeft<2>(column, c)));
      column = c;
      next = _mm256_add_epi8(all, all); // FlagSkin (2) twice over is FlagRegion (4)
      if (x + 32 > W) next = _mm256_and_si256(next, _mm256_cmpgt_epi8(_mm256_set1_epi8(char(W - x)), iota));
    }
    if (x > 0) {
      const __m256i r1 = FromRight<1>(cur, next);
      const __m256i a4 = _mm256_or_si256(_mm256_or_si256(cur, r1),
                                         _mm256_or_si256(FromRight<2>(cur, next), FromRight<3>(cur, next)));
      const __m256i left = FromLeft<1>(prev, cur);
      Store32(ahead + x - 32, a4);
      Store32(around + x - 32, _mm256_or_si256(a4, left));
      Store32(close + x - 32, _mm256_or_si256(_mm256_or_si256(left, cur), r1));
    }
    prev = cur;
    cur = next;
  }
}

#define SWEEPFAST_OWN_ALL_SKIN_ROW
#define SWEEPFAST_OWN_REGION_EDGE_ROW
#define SWEEPFAST_WIDEN(p) (S16) _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)))
#include "analysis/SweepFastKernel.inc"
#undef SWEEPFAST_WIDEN
#undef SWEEPFAST_OWN_REGION_EDGE_ROW
#undef SWEEPFAST_OWN_ALL_SKIN_ROW
} // namespace sweepfast_avx2
#pragma GCC pop_options

void sweepfast::RowsAvx2(const Job &job, Scratch &s, BandFn band, void *context) {
  sweepfast_avx2::Rows(job, s, band, context);
}

namespace sweepfast {
namespace {

// Two tiles side by side at once: the unpacks work within 128-bit lanes, so lane L of every
// register goes through the network of tile L.
__attribute__((target("avx2"), always_inline)) inline void Transpose16x2(__m256i r[16]) {
  __m256i t[16];
#pragma GCC unroll 8
  for (int k = 0; k < 8; ++k) {
    t[2 * k] = _mm256_unpacklo_epi8(r[2 * k], r[2 * k + 1]);
    t[2 * k + 1] = _mm256_unpackhi_epi8(r[2 * k], r[2 * k + 1]);
  }
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k)
    for (int j = 0; j < 2; ++j) {
      r[4 * k + j] = _mm256_unpacklo_epi16(t[4 * k + j], t[4 * k + j + 2]);
      r[4 * k + j + 2] = _mm256_unpackhi_epi16(t[4 * k + j], t[4 * k + j + 2]);
    }
#pragma GCC unroll 2
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < 4; ++j) {
      t[8 * k + j] = _mm256_unpacklo_epi32(r[8 * k + j], r[8 * k + j + 4]);
      t[8 * k + j + 4] = _mm256_unpackhi_epi32(r[8 * k + j], r[8 * k + j + 4]);
    }
#pragma GCC unroll 8
  for (int j = 0; j < 8; ++j) {
    r[j] = _mm256_unpacklo_epi64(t[j], t[j + 8]);
    r[j + 8] = _mm256_unpackhi_epi64(t[j], t[j + 8]);
  }
}

__attribute__((target("avx2"), always_inline)) inline void Store2(uint8_t *lo, uint8_t *hi, __m256i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i *>(lo), _mm256_castsi256_si128(v));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(hi), _mm256_extracti128_si256(v, 1));
}

__attribute__((target("avx2"), always_inline)) inline void Widen16(int32_t *out, __m128i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), _mm256_cvtepu8_epi32(v));
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 8), _mm256_cvtepu8_epi32(_mm_unpackhi_epi64(v, v)));
}

// Rows y0 .. y0 + 15 of a band lie one after the other in the ring (y0 is a multiple of 16).
__attribute__((target("avx2"))) void Tiles2Avx2(WorkingState &ws, const Scratch &s, int x0, int y0) {
  static_assert(RingRows % 16 == 0, "a band's rows must not wrap around the ring");
  const uint8_t *flags = s.Flags + InRing(x0, y0), *gray = s.Gray8 + InRing(x0, y0);
  __m256i r[16];
#pragma GCC unroll 16
  for (int k = 0; k < 16; ++k)
    r[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(flags + k * Stride));
  Transpose16x2(r);
  const __m256i one = _mm256_set1_epi8(1);
#pragma GCC unroll 16
  for (int k = 0; k < 16; ++k) {
    const __m256i c = r[k];
    const int x = x0 + TransposedColumn[k];
    Store2(&ws.MotionMask[x][y0], &ws.MotionMask[x + 16][y0], _mm256_and_si256(c, one));
    Store2(&ws.SkinMask[x][y0], &ws.SkinMask[x + 16][y0], _mm256_and_si256(_mm256_srli_epi16(c, 1), one));
    Store2(&ws.SkinRegion[x][y0], &ws.SkinRegion[x + 16][y0], _mm256_and_si256(_mm256_srli_epi16(c, 2), one));
    Store2(&ws.EdgeMask[x][y0], &ws.EdgeMask[x + 16][y0], _mm256_and_si256(_mm256_srli_epi16(c, 3), one));
  }
#pragma GCC unroll 16
  for (int k = 0; k < 16; ++k)
    r[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(gray + k * Stride));
  Transpose16x2(r);
#pragma GCC unroll 16
  for (int k = 0; k < 16; ++k) {
    const int x = x0 + TransposedColumn[k];
    Widen16(&ws.GrayLevel[x][y0], _mm256_castsi256_si128(r[k]));
    Widen16(&ws.GrayLevel[x + 16][y0], _mm256_extracti128_si256(r[k], 1));
  }
}

} // namespace

void StoreBandAvx2(WorkingState &ws, const Scratch &s, int W, int q0, int q1) {
  const int fullW = q1 - q0 == 16 ? W & ~15 : 0;
  int x0 = 0;
  for (; x0 + 32 <= fullW; x0 += 32)
    Tiles2Avx2(ws, s, x0, q0);
  for (; x0 < fullW; x0 += 16)
    Tile<WidenSse2>(ws, s, x0, q0);
  StoreRest(ws, s, W, fullW, q0, q1);
}

} // namespace sweepfast
