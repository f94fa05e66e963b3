#include "video/DemoScene.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

// GCC 12's AVX-512 header leaves its "undefined" vectors uninitialized on purpose.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

#include "simd/Isa.h"

namespace {

constexpr double Pi = 3.14159265358979323846;

// Colours as blue, green, red. Skin sits well inside the default skin box (normalised
// red 0.42, green 0.32); hair, eyes, mouth and background sit outside it.
constexpr double SkinB = 140, SkinG = 170, SkinR = 222;
constexpr double HairB = 52, HairG = 44, HairR = 42;
constexpr double EyeB = 70, EyeG = 55, EyeR = 50;
constexpr double MouthB = 80, MouthG = 70, MouthR = 160;
constexpr double BackB = 150, BackG = 135, BackR = 110;
constexpr int NoiseAmplitude = 4; // small enough never to reach the default motion threshold

uint8_t Clamp(double v) {
  if (v <= 0) return 0;
  if (v >= 255) return 255;
  return uint8_t(v + 0.5);
}

double Square(double v) { return v * v; }

constexpr int NoiseSpan = 2 * NoiseAmplitude + 1;
constexpr int W = SourceFrameWidth;

// A pixel's noise: three values 0..NoiseSpan - 1 from one hash of frame, row and column,
// h = Mix(index * 2^32 ^ y << 16 ^ x), as h % 9 | (h >> 16) % 9 << 8 | (h >> 32) % 9 << 16
// (blue, green, red).
constexpr uint64_t Golden = 0x9E3779B97F4A7C15ull, Mul1 = 0xBF58476D1CE4E5B9ull, Mul2 = 0x94D049BB133111EBull;

constexpr uint64_t Mix(uint64_t v) {
  v += Golden;
  v = (v ^ (v >> 30)) * Mul1;
  v = (v ^ (v >> 27)) * Mul2;
  return v ^ (v >> 31);
}

// The kernels take the hash apart by rows. With key = index * 2^32 + y * 2^16, the column
// only reaches the low 16 bits of u = key + x + Golden (x + 0x7C15 carries nowhere), and
// u >> 30 does not see it at all; so the first step gives v = Row + l * Mul1 with
// l = (0x7C15 + x) ^ Flip, a 16-bit number, and Row, Flip fixed for the row. Columns whose
// 0x7C15 + x share all but the low k bits (a group of 2^k lanes) share l's high part: each
// lane adds a per-row part ((its low bits ^ Flip's) * Mul1) to the group's.
constexpr uint32_t GoldenLow = uint32_t(Golden & 0xFFFF);
static_assert(GoldenLow + W + 64 <= 0x10000, "a column must not carry out of the low 16 bits");

struct NoiseRow {
  uint64_t Row;
  uint32_t Flip;
};

constexpr NoiseRow NoiseRowOf(uint64_t index, int y) {
  const uint64_t key = index * 0x100000000ull ^ (uint64_t(y) << 16);
  const uint64_t high = key + (Golden & ~0xFFFFull), shifted = high >> 30;
  return {(high ^ (shifted & ~0xFFFFull)) * Mul1, uint32_t(shifted & 0xFFFF)};
}

// The rest of Mix after its first multiply.
constexpr uint64_t Finish(uint64_t v) {
  v = (v ^ (v >> 27)) * Mul2;
  return v ^ (v >> 31);
}

constexpr bool RowSplitHolds() {
  const uint64_t indices[] = {0, 1, 599, 600, 0xFFFFFFFFull, 0x100000000ull, 12345678901234ull, ~0ull};
  for (const uint64_t index : indices)
    for (const int y : {0, 1, 143, SourceFrameHeight - 1, 0xFFFF})
      for (int x = 0; x < W; ++x) {
        const NoiseRow r = NoiseRowOf(index, y);
        if (Finish(r.Row + uint64_t((GoldenLow + x) ^ r.Flip) * Mul1) !=
            Mix(index * 0x100000000ull ^ (uint64_t(y) << 16) ^ uint64_t(x)))
          return false;
      }
  return true;
}
static_assert(RowSplitHolds());

// The three remainders in 16-bit lanes. Each 16-bit limb of h is congruent to its low byte
// plus 4 times its high byte (2^8 = 4 mod 9), q_k <= 1275; the limbs weigh 1, 7, 4, 1
// (2^16 = 7 mod 9), so h >> 16 i is congruent to R_i = q_i + 7 q_(i+1) + 4 q_(i+2) + q_(i+3),
// at most 16575, where R / 9 is R * 7282 >> 16.
constexpr int RemainderTop = 13 * 1275;
constexpr uint32_t NinthMul = 7282;
constexpr bool NinthByMultiplyHolds() {
  for (uint32_t r = 0; r <= RemainderTop; ++r)
    if ((r * NinthMul) >> 16 != r / 9) return false;
  return true;
}
static_assert(NinthByMultiplyHolds());

// Noise buffers have this many entries either side of the row: the kernels' groups start
// before column 0 and end after the last.
constexpr int NoiseMargin = 16;

// Still background: a soft weave whose slopes stay below the default edge threshold.
// The same for every frame, so it is worked out once.
const std::vector<float> &Weave() {
  static const std::vector<float> weave = [] {
    std::vector<float> w(size_t(SourceFrameWidth) * SourceFrameHeight);
    for (int y = 0; y < SourceFrameHeight; ++y)
      for (int x = 0; x < SourceFrameWidth; ++x)
        w[size_t(y) * SourceFrameWidth + x] =
            float(12 * std::sin(x * 0.15 + 0.8 * std::sin(y * 0.07)) + 8 * std::sin(y * 0.21 + x * 0.05));
    return w;
  }();
  return weave;
}

// One channel of a pixel: the colour plus noise n in 0..NoiseSpan - 1, rounded and clamped.
uint8_t Channel(double colour, int n) { return Clamp(colour + n - NoiseAmplitude); }

// A colour whose channels are whole numbers 4..251 draws as base + noise, base its channels
// less 4, packed: (c + n) - 4 is exact and within 0..255, where Clamp keeps it.
constexpr bool Whole(double c) {
  return c == double(int(c)) && c >= NoiseAmplitude && c <= 255 - NoiseAmplitude;
}
constexpr uint32_t BaseOf(double b, double g, double r) {
  return uint32_t(b - NoiseAmplitude) | uint32_t(g - NoiseAmplitude) << 8 |
         uint32_t(r - NoiseAmplitude) << 16;
}
static_assert(Whole(HairB) && Whole(HairG) && Whole(HairR) && Whole(EyeB) && Whole(EyeG) && Whole(EyeR) &&
              Whole(MouthB) && Whole(MouthG) && Whole(MouthR));
constexpr uint32_t HairBase = BaseOf(HairB, HairG, HairR), EyeBase = BaseOf(EyeB, EyeG, EyeR),
                   MouthBase = BaseOf(MouthB, MouthG, MouthR);

// The background's channels as integers: Channel(colour, n) is base + n for every n, with
// base at most 255 - 8, packed as blue | green << 8 | red << 16. Pixels where that does not
// hold (none are expected) are listed and drawn the double way.
struct Background {
  std::vector<uint32_t> Base;
  std::vector<std::vector<int>> Odd; // per row, the columns drawn the double way
  bool AnyOdd = false;
};

const Background &TheBackground() {
  static const Background background = [] {
    const std::vector<float> &weave = Weave();
    Background bg;
    bg.Base.resize(weave.size());
    bg.Odd.resize(SourceFrameHeight);
    for (size_t i = 0; i < weave.size(); ++i) {
      const double v = weave[i];
      const double colours[3] = {BackB + v, BackG + v, BackR + v};
      bool exact = true;
      uint32_t packed = 0;
      for (int c = 0; c < 3; ++c) {
        const int base = int(std::floor(colours[c] + 0.5)) - NoiseAmplitude;
        exact = exact && base >= 0 && base <= 255 - (NoiseSpan - 1);
        for (int n = 0; n < NoiseSpan; ++n)
          exact = exact && Channel(colours[c], n) == base + n;
        packed |= uint32_t(exact ? base : 0) << (8 * c);
      }
      bg.Base[i] = exact ? packed : 0;
      if (!exact) {
        bg.Odd[i / SourceFrameWidth].push_back(int(i % SourceFrameWidth));
        bg.AnyOdd = true;
      }
    }
    return bg;
  }();
  return background;
}

// The hashes of a frame's rows as the baseline kernel keeps them: one row ahead, so that its
// integer units hash the next row while the vector unit finishes this one.
struct RowHashes {
  uint64_t Index;
  alignas(16) uint64_t Rows[2][NoiseMargin + SourceFrameWidth + NoiseMargin];
};

// The per-set kernels, all integer work or double arithmetic in the scalar code's order
// (no fused multiply-adds), so every set draws the same bytes.
struct DemoKernels {
  // Row y of frame hashes.Index (rows go 0, 1, 2, ... in order): noise[x] for columns
  // 0 .. W - 1 (up to NoiseMargin entries either side are written too, and the byte above
  // the three may hold anything), and the row's bytes, base[x] + noise[x] as three bytes a
  // pixel (no byte carries).
  void (*Row)(RowHashes &hashes, int y, const uint32_t *base, uint32_t *noise, uint8_t *row);
  // Pixels x0 .. x1 of a row in a flat colour: base + noise[x] (noise is read up to 15
  // entries past x1).
  void (*Flat)(uint32_t base, const uint32_t *noise, int x0, int x1, uint8_t *row);
  // Skin pixels x0 .. x1 of a row: channel c is Channel(Skin_c * (lit[x] - down), n_c).
  // lit and noise are read up to 7 entries past x1. Unclamped: every channel's
  // Skin_c * shade + n_c - 4 is known to lie within 0 .. 255 (exclusive), so Clamp only rounds.
  void (*Skin)(const double *lit, double down, const uint32_t *noise, int x0, int x1, uint8_t *row);
  void (*SkinUnclamped)(const double *lit, double down, const uint32_t *noise, int x0, int x1, uint8_t *row);
};

// Writes the first `count` of four packed pixels as three bytes each.
inline void PutPixels(uint8_t *row, int x, const uint32_t *packed, int count) {
  for (int i = 0; i < count; ++i)
    std::memcpy(row + 3 * (x + i), &packed[i], 3);
}

} // namespace

// Baseline: SSE2, which every x86-64 has.
namespace demo_baseline {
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

void Flat(uint32_t base, const uint32_t *noise, int x0, int x1, uint8_t *row) {
  for (int x = x0; x <= x1; x += 4) {
    const __m128i v = Twelve(_mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(noise + x)),
                                           _mm_set1_epi32(int(base))));
    if (x + 4 <= x1 + 1) {
      _mm_storel_epi64(reinterpret_cast<__m128i *>(row + 3 * x), v);
      const int top = _mm_cvtsi128_si32(_mm_srli_si128(v, 8));
      std::memcpy(row + 3 * x + 8, &top, 4);
    } else {
      alignas(16) uint8_t bytes[16];
      _mm_store_si128(reinterpret_cast<__m128i *>(bytes), v);
      std::memcpy(row + 3 * x, bytes, size_t(3 * (x1 - x + 1)));
    }
  }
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

// Channel's rounding and clamping on two lanes, in its order: (c + n) - 4, then + 0.5 and
// truncated (the clamps keep a value within 0 .. 255 as it is).
template <bool Clamped> inline __m128i ChannelBytes(__m128d colour, __m128d n) {
  __m128d v = _mm_sub_pd(_mm_add_pd(colour, n), _mm_set1_pd(NoiseAmplitude));
  if (Clamped) v = _mm_min_pd(_mm_max_pd(v, _mm_setzero_pd()), _mm_set1_pd(255));
  return _mm_cvttpd_epi32(_mm_add_pd(v, _mm_set1_pd(0.5)));
}

// Four pixels a step, two lanes of doubles at a time.
template <bool Clamped>
void SkinWith(const double *lit, double down, const uint32_t *noise, int x0, int x1, uint8_t *row) {
  const __m128d d = _mm_set1_pd(down);
  const __m128d skin[3] = {_mm_set1_pd(SkinB), _mm_set1_pd(SkinG), _mm_set1_pd(SkinR)};
  for (int x = x0; x <= x1; x += 4) {
    const __m128d shade0 = _mm_sub_pd(_mm_loadu_pd(lit + x), d),
                  shade1 = _mm_sub_pd(_mm_loadu_pd(lit + x + 2), d);
    const __m128i n = _mm_loadu_si128(reinterpret_cast<const __m128i *>(noise + x));
    __m128i out = _mm_setzero_si128();
    for (int c = 0; c < 3; ++c) {
      const __m128i nc = _mm_and_si128(_mm_srli_epi32(n, 8 * c), _mm_set1_epi32(0xFF));
      const __m128i low = ChannelBytes<Clamped>(_mm_mul_pd(skin[c], shade0), _mm_cvtepi32_pd(nc));
      const __m128i high =
          ChannelBytes<Clamped>(_mm_mul_pd(skin[c], shade1), _mm_cvtepi32_pd(_mm_unpackhi_epi64(nc, nc)));
      out = _mm_or_si128(out, _mm_slli_epi32(_mm_unpacklo_epi64(low, high), 8 * c));
    }
    if (x + 4 <= x1) { // the junk PutSixes leaves in pixel x + 4 is written over next
      PutSixes(row + 3 * x, Sixes(out));
    } else {
      alignas(16) uint32_t packed[4];
      _mm_store_si128(reinterpret_cast<__m128i *>(packed), out);
      PutPixels(row, x, packed, x1 - x + 1);
    }
  }
}

void Skin(const double *lit, double down, const uint32_t *noise, int x0, int x1, uint8_t *row) {
  SkinWith<true>(lit, down, noise, x0, x1, row);
}
void SkinUnclamped(const double *lit, double down, const uint32_t *noise, int x0, int x1, uint8_t *row) {
  SkinWith<false>(lit, down, noise, x0, x1, row);
}

} // namespace
} // namespace demo_baseline

#pragma GCC push_options
#pragma GCC target("avx2")
namespace demo_avx2 {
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

// Eight pixels a step: three bytes of each 128-bit half's four, then the halves together.
inline void Pack(const uint32_t *base, const uint32_t *noise, uint8_t *row) {
  const __m256i pick = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5,
                                        6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  const __m256i join = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
  for (int x = 0; x < W; x += 8) {
    const __m256i v = _mm256_add_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(base + x)),
                                       _mm256_loadu_si256(reinterpret_cast<const __m256i *>(noise + x)));
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(v, pick), join);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(row + 3 * x), _mm256_castsi256_si128(bytes));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(row + 3 * x + 16), _mm256_extracti128_si256(bytes, 1));
  }
}

void Row(RowHashes &hashes, int y, const uint32_t *base, uint32_t *noise, uint8_t *row) {
  Noise(NoiseRowOf(hashes.Index, y), noise);
  Pack(base, noise, row);
}

void Flat(uint32_t base, const uint32_t *noise, int x0, int x1, uint8_t *row) {
  const __m256i pick = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5,
                                        6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  const __m256i join = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
  for (int x = x0; x <= x1; x += 8) {
    const __m256i v = _mm256_add_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(noise + x)),
                                       _mm256_set1_epi32(int(base)));
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(v, pick), join);
    if (x + 8 <= x1 + 1) {
      _mm_storeu_si128(reinterpret_cast<__m128i *>(row + 3 * x), _mm256_castsi256_si128(bytes));
      _mm_storel_epi64(reinterpret_cast<__m128i *>(row + 3 * x + 16), _mm256_extracti128_si256(bytes, 1));
    } else {
      alignas(32) uint8_t out[32];
      _mm256_store_si256(reinterpret_cast<__m256i *>(out), bytes);
      std::memcpy(row + 3 * x, out, size_t(3 * (x1 - x + 1)));
    }
  }
}

template <bool Clamped>
void SkinWith(const double *lit, double down, const uint32_t *noise, int x0, int x1, uint8_t *row) {
  const __m256d d = _mm256_set1_pd(down), four = _mm256_set1_pd(NoiseAmplitude), zero = _mm256_setzero_pd(),
                top = _mm256_set1_pd(255), half = _mm256_set1_pd(0.5);
  const __m256d skin[3] = {_mm256_set1_pd(SkinB), _mm256_set1_pd(SkinG), _mm256_set1_pd(SkinR)};
  const __m128i pick = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  for (int x = x0; x <= x1; x += 4) {
    const __m256d shade = _mm256_sub_pd(_mm256_loadu_pd(lit + x), d);
    const __m128i n = _mm_loadu_si128(reinterpret_cast<const __m128i *>(noise + x));
    __m128i out = _mm_setzero_si128();
    for (int c = 0; c < 3; ++c) {
      const __m256d nc = _mm256_cvtepi32_pd(_mm_and_si128(_mm_srli_epi32(n, 8 * c), _mm_set1_epi32(0xFF)));
      __m256d v = _mm256_sub_pd(_mm256_add_pd(_mm256_mul_pd(skin[c], shade), nc), four);
      if (Clamped) v = _mm256_min_pd(_mm256_max_pd(v, zero), top);
      out = _mm_or_si128(out, _mm_slli_epi32(_mm256_cvttpd_epi32(_mm256_add_pd(v, half)), 8 * c));
    }
    if (x + 4 <= x1 + 1) { // twelve bytes exactly
      const __m128i bytes = _mm_shuffle_epi8(out, pick);
      _mm_storel_epi64(reinterpret_cast<__m128i *>(row + 3 * x), bytes);
      const int top4 = _mm_extract_epi32(bytes, 2);
      std::memcpy(row + 3 * x + 8, &top4, 4);
    } else {
      alignas(16) uint32_t packed[4];
      _mm_store_si128(reinterpret_cast<__m128i *>(packed), out);
      PutPixels(row, x, packed, x1 - x + 1);
    }
  }
}

void Skin(const double *lit, double down, const uint32_t *noise, int x0, int x1, uint8_t *row) {
  SkinWith<true>(lit, down, noise, x0, x1, row);
}
void SkinUnclamped(const double *lit, double down, const uint32_t *noise, int x0, int x1, uint8_t *row) {
  SkinWith<false>(lit, down, noise, x0, x1, row);
}

} // namespace
} // namespace demo_avx2
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512dq,avx512vl,avx512vbmi")
namespace demo_avx512 {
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

// Sixteen pixels a step, three bytes of each of the 64 by one byte permute.
inline void Pack(const uint32_t *base, const uint32_t *noise, uint8_t *row) {
  alignas(64) uint8_t pick[64];
  for (int i = 0; i < 64; ++i)
    pick[i] = uint8_t(i < 48 ? i / 3 * 4 + i % 3 : 0);
  const __m512i index = _mm512_load_si512(pick);
  for (int x = 0; x < W; x += 16) {
    const __m512i v = _mm512_add_epi32(_mm512_loadu_si512(base + x), _mm512_loadu_si512(noise + x));
    _mm512_mask_storeu_epi8(row + 3 * x, 0xFFFFFFFFFFFFull, _mm512_permutexvar_epi8(index, v));
  }
}

void Row(RowHashes &hashes, int y, const uint32_t *base, uint32_t *noise, uint8_t *row) {
  Noise(NoiseRowOf(hashes.Index, y), noise);
  Pack(base, noise, row);
}

void Flat(uint32_t base, const uint32_t *noise, int x0, int x1, uint8_t *row) {
  alignas(64) uint8_t pick[64];
  for (int i = 0; i < 64; ++i)
    pick[i] = uint8_t(i < 48 ? i / 3 * 4 + i % 3 : 0);
  const __m512i index = _mm512_load_si512(pick);
  for (int x = x0; x <= x1; x += 16) {
    const int count = std::min(16, x1 - x + 1);
    const __m512i v = _mm512_add_epi32(_mm512_loadu_si512(noise + x), _mm512_set1_epi32(int(base)));
    _mm512_mask_storeu_epi8(row + 3 * x, ~0ull >> (64 - 3 * count), _mm512_permutexvar_epi8(index, v));
  }
}

template <bool Clamped>
void SkinWith(const double *lit, double down, const uint32_t *noise, int x0, int x1, uint8_t *row) {
  const __m512d d = _mm512_set1_pd(down), four = _mm512_set1_pd(NoiseAmplitude), zero = _mm512_setzero_pd(),
                top = _mm512_set1_pd(255), half = _mm512_set1_pd(0.5);
  const __m512d skin[3] = {_mm512_set1_pd(SkinB), _mm512_set1_pd(SkinG), _mm512_set1_pd(SkinR)};
  for (int x = x0; x <= x1; x += 8) {
    const __m512d shade = _mm512_sub_pd(_mm512_loadu_pd(lit + x), d);
    const __m256i n = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(noise + x));
    __m256i out = _mm256_setzero_si256();
    for (int c = 0; c < 3; ++c) {
      const __m512d nc =
          _mm512_cvtepi32_pd(_mm256_and_si256(_mm256_srli_epi32(n, 8 * c), _mm256_set1_epi32(0xFF)));
      __m512d v = _mm512_sub_pd(_mm512_add_pd(_mm512_mul_pd(skin[c], shade), nc), four);
      if (Clamped) v = _mm512_min_pd(_mm512_max_pd(v, zero), top);
      const __m256i byte = _mm512_cvttpd_epi32(_mm512_add_pd(v, half));
      out = _mm256_or_si256(out, _mm256_slli_epi32(byte, 8 * c));
    }
    // Three bytes of each of the eight, then only the pixels up to x1.
    const int count = std::min(8, x1 - x + 1);
    const __m256i bytes =
        _mm256_permutexvar_epi8(_mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 16, 17, 18, 20, 21,
                                                 22, 24, 25, 26, 28, 29, 30, 0, 0, 0, 0, 0, 0, 0, 0),
                                out);
    _mm256_mask_storeu_epi8(row + 3 * x, __mmask32((1u << (3 * count)) - 1), bytes);
  }
}

void Skin(const double *lit, double down, const uint32_t *noise, int x0, int x1, uint8_t *row) {
  SkinWith<true>(lit, down, noise, x0, x1, row);
}
void SkinUnclamped(const double *lit, double down, const uint32_t *noise, int x0, int x1, uint8_t *row) {
  SkinWith<false>(lit, down, noise, x0, x1, row);
}

} // namespace
} // namespace demo_avx512
#pragma GCC pop_options

namespace {

const DemoKernels &DemoKernelsFor(Isa isa) {
  static const DemoKernels tables[] = {
      {demo_baseline::Row, demo_baseline::Flat, demo_baseline::Skin, demo_baseline::SkinUnclamped},
      {demo_avx2::Row, demo_avx2::Flat, demo_avx2::Skin, demo_avx2::SkinUnclamped},
      {demo_avx512::Row, demo_avx512::Flat, demo_avx512::Skin, demo_avx512::SkinUnclamped},
  };
  // 64-bit lane products need DQ, which every CPU with the set's VBMI has; checked anyway.
  if (isa == Isa::Avx512 && !__builtin_cpu_supports("avx512dq")) isa = Isa::Avx2;
  return tables[static_cast<int>(isa)];
}

// Largest d in lo..hi with accept(d), for an accept that holds from lo up to some point and
// not after; lo - 1 when it holds nowhere. The guess only saves steps.
template <class F> int LastAccepted(int lo, int hi, double guess, F accept) {
  int d = !(guess >= lo) ? lo - 1 : !(guess <= hi) ? hi : int(std::floor(guess));
  while (d < hi && accept(d + 1))
    ++d;
  while (d >= lo && !accept(d))
    --d;
  return d;
}

// Smallest d in lo..hi with accept(d), for an accept that fails up to some point and holds
// from there to hi; hi + 1 when it holds nowhere.
template <class F> int FirstAccepted(int lo, int hi, double guess, F accept) {
  int d = !(guess >= lo) ? lo : !(guess <= hi) ? hi + 1 : int(std::ceil(guess));
  while (d > lo && accept(d - 1))
    --d;
  while (d <= hi && !accept(d))
    ++d;
  return d;
}

class DemoSource : public VideoSource {
public:
  DemoSource(SourceMode mode, uint64_t frames) : Frames(frames ? frames : DemoCycleFrames) {
    OpenedMode = mode;
  }

  bool PollNewest(VideoFrame &frame) override {
    RenderDemoFrame(Next++, frame);
    return true;
  }
  bool ReadNext(VideoFrame &frame) override {
    if (OpenedMode == SourceMode::Batch && Next >= Frames) return false;
    RenderDemoFrame(Next++, frame);
    return true;
  }
  std::string TakeError() override { return {}; }
  bool Ended() const override { return OpenedMode == SourceMode::Batch && Next >= Frames; }
  double FrameRate() const override { return 30.0; } // the frames' timestamps step by 1/30 s

private:
  uint64_t Frames;
  uint64_t Next = 0;
};

} // namespace

DemoFace DemoFaceAt(uint64_t index) {
  const double t = 2 * Pi * double(index % DemoCycleFrames) / double(DemoCycleFrames);
  DemoFace face;
  face.CentreX = 176 + int(std::lround(56 * std::sin(t)));
  face.CentreY = 144 + int(std::lround(18 * std::sin(2 * t + 0.6)));
  face.Radius = 66 + int(std::lround(5 * std::sin(3 * t + 1.1)));
  return face;
}

// Every pixel is the background's colour, the face's (skin, eyes, mouth) or the hair's, plus
// its noise, rounded and clamped as Channel does. The rows are drawn by the active set's
// kernels: the noise, then base + noise for the background and the flat parts (whose colours
// are whole numbers, so the sum is exact), then the skin in doubles in the scalar order.
// The parts of a row are runs of columns: each part's test is monotone in the distance from
// the centre column, so its ends are found by a few exact tests from a guess.
void RenderDemoFrame(uint64_t index, VideoFrame &frame) {
  // Every pixel is written below: a frame of the right size is reused as it is.
  if (frame.Width != SourceFrameWidth || frame.Height != SourceFrameHeight)
    frame.Allocate(SourceFrameWidth, SourceFrameHeight);
  frame.Index = index;
  frame.TimestampMs = index * 1000 / 30;

  const DemoFace face = DemoFaceAt(index);
  const double cx = face.CentreX, cy = face.CentreY;
  const double b = face.Radius - 1; // vertical half-axis
  const double a = b / 1.3;         // horizontal half-axis
  const double eyeY = cy - 0.22 * b, eyeDx = 0.38 * a, eyeA = 0.16 * a, eyeB = 0.07 * b;
  const double mouthY = cy + 0.45 * b, mouthA = 0.30 * a, mouthB = 0.06 * b;
  const double hairCy = cy - 0.12 * b, hairA = 1.14 * a, hairB = 1.05 * b, hairBottom = cy - 0.35 * b;

  const std::vector<float> &weave = Weave();
  const Background &bg = TheBackground();
  const DemoKernels &kernels = DemoKernelsFor(ActiveIsa());

  // Columns of the hair's box: within reach (hairA) of the centre, as the tests below see
  // them (x0 .. x1, a column beyond on either side, bound the columns of the parts' tests).
  const int centre = face.CentreX;
  const int reach = hairA >= 0 ? int(std::floor(hairA)) : -1;
  const int x0 = std::max(0, int(std::ceil(cx - hairA)) - 1),
            x1 = std::min(W - 1, int(std::floor(cx + hairA)) + 1);
  const int boxL = std::max(x0, centre - reach), boxR = std::min(x1, centre + reach);

  // Per column of the box: the skin's light, 1 - 0.06 (Fx + 1); beyond it, zeros the skin
  // kernel may read but never uses.
  alignas(64) double lit[SourceFrameWidth + 16] = {};
  double litLow = 1, litHigh = 1;
  for (int x = boxL; x <= boxR; ++x) {
    lit[x] = 1.0 - 0.06 * ((x - cx) / a + 1.0);
    litLow = std::min(litLow, lit[x]), litHigh = std::max(litHigh, lit[x]);
  }

  // The parts' tests, by the distance d = |x - cx| from the centre column.
  auto inFace = [&](int d, double fy2) { return (d / a) * (d / a) + fy2 <= 1.0; };
  auto inEye = [&](int d, double eyeRow) { return Square((d - eyeDx) / eyeA) + eyeRow <= 1.0; };
  auto inMouth = [&](int d, double mouthRow) { return Square(d / mouthA) + mouthRow <= 1.0; };
  auto inHair = [&](int d, double hairRow) { return Square(d / hairA) + hairRow <= 1.0; };
  auto root = [](double v) { return v > 0 ? std::sqrt(v) : 0.0; };

  // The double way, for the background's odd pixels: every test per pixel.
  struct Column {
    double Fx, Eye, Mouth, Hair;
  };
  Column columns[SourceFrameWidth];
  if (bg.AnyOdd)
    for (int x = 0; x < W; ++x) {
      const double dx = x - cx;
      columns[x] = {dx / a, Square((std::abs(dx) - eyeDx) / eyeA), Square(dx / mouthA), Square(dx / hairA)};
    }

  alignas(64) uint32_t noiseStore[NoiseMargin + SourceFrameWidth + NoiseMargin] = {};
  uint32_t *const noise = noiseStore + NoiseMargin;
  RowHashes hashes;
  hashes.Index = index;
  for (int y = 0; y < frame.Height; ++y) {
    uint8_t *row = frame.Row(y);
    const size_t at = size_t(y) * SourceFrameWidth;
    const double fy = (y - cy) / b, eyeRow = Square((y - eyeY) / eyeB),
                 mouthRow = Square((y - mouthY) / mouthB), hairRow = Square((y - hairCy) / hairB);
    kernels.Row(hashes, y, &bg.Base[at], noise, row);
    if (y >= hairCy - hairB && y <= cy + b && boxL <= boxR) { // a row of the hair's box
      // The ends of the parts along d: face 0 .. face, eyes eye0 .. eye1 and mouth 0 .. mouth
      // within it, hair up to hair outside it.
      const double fy2 = fy * fy;
      const int faceEnd = LastAccepted(0, reach, a * root(1 - fy2), [&](int d) { return inFace(d, fy2); });
      int eye0 = 1, eye1 = 0, mouth = -1, hair = -1;
      if (faceEnd >= 0 && eyeRow <= 1.0) {
        const int left = std::clamp(int(std::floor(eyeDx)), 0, faceEnd),
                  right = std::clamp(int(std::ceil(eyeDx)), 0, faceEnd);
        const bool leftIn = inEye(left, eyeRow), rightIn = inEye(right, eyeRow);
        if (leftIn || rightIn) {
          const double halfWidth = eyeA * root(1 - eyeRow);
          eye0 = leftIn ? FirstAccepted(0, left, eyeDx - halfWidth, [&](int d) { return inEye(d, eyeRow); })
                        : right;
          eye1 = rightIn ? LastAccepted(right, faceEnd, eyeDx + halfWidth,
                                        [&](int d) { return inEye(d, eyeRow); })
                         : left;
        }
      }
      if (faceEnd >= 0 && mouthRow <= 1.0)
        mouth = LastAccepted(0, faceEnd, mouthA * root(1 - mouthRow),
                             [&](int d) { return inMouth(d, mouthRow); });
      if (y < hairBottom && hairRow <= 1.0)
        hair = LastAccepted(0, reach, hairA * root(1 - hairRow), [&](int d) { return inHair(d, hairRow); });
      auto partOf = [&](int d) {
        if (d <= faceEnd) return eye0 <= d && d <= eye1 ? EyeBase : d <= mouth ? MouthBase : 0u; // 0: skin
        return d <= hair ? HairBase : ~0u; // ~0: background
      };
      // Runs of one part between the ends, each on both sides of the centre column.
      int ends[] = {0, eye0, eye1 + 1, mouth + 1, faceEnd + 1, hair + 1, reach + 1};
      std::sort(std::begin(ends), std::end(ends));
      const double down = 0.04 * (fy + 1.0); // the shade's part from the row
      // Clamp only rounds where every skin channel, noise and all, stays well within 0 .. 255.
      const double darkest = std::min({SkinB, SkinG, SkinR}) * (litLow - down) - NoiseAmplitude,
                   brightest = std::max({SkinB, SkinG, SkinR}) * (litHigh - down) + NoiseAmplitude;
      const auto skinKernel =
          darkest > 1 && brightest < 254 && litLow - down > 0 ? kernels.SkinUnclamped : kernels.Skin;
      for (size_t k = 0; k + 1 < std::size(ends); ++k) {
        const int d0 = std::max(ends[k], 0), d1 = std::min(ends[k + 1], reach + 1) - 1; // d0 .. d1
        if (d0 > d1) continue;
        const uint32_t part = partOf(d0);
        if (part == ~0u) continue;
        const int sides[2][2] = {{std::max(centre + d0, boxL), std::min(centre + d1, boxR)},
                                 {std::max(centre - d1, boxL), std::min(centre - std::max(d0, 1), boxR)}};
        for (const auto &run : sides) {
          if (run[0] > run[1]) continue;
          if (part == 0)
            skinKernel(lit, down, noise, run[0], run[1], row);
          else
            kernels.Flat(part, noise, run[0], run[1], row);
        }
      }
    }

    if (bg.Odd[size_t(y)].empty()) continue;
    // Odd pixels of the background, every test the double way.
    for (const int x : bg.Odd[size_t(y)]) {
      const double dx = x - cx;
      // Everything but the background lies within the hair's box.
      const bool near = y >= hairCy - hairB && y <= cy + b && std::abs(dx) <= hairA;
      const Column &col = columns[x];
      double B, G, R;
      if (near && col.Fx * col.Fx + fy * fy <= 1.0) {
        if (col.Eye + eyeRow <= 1.0) {
          B = EyeB, G = EyeG, R = EyeR;
        } else if (col.Mouth + mouthRow <= 1.0) {
          B = MouthB, G = MouthG, R = MouthR;
        } else {
          // Light from the upper left; scaling keeps the skin's chromaticity.
          const double shade = 1.0 - 0.06 * (col.Fx + 1.0) - 0.04 * (fy + 1.0);
          B = SkinB * shade, G = SkinG * shade, R = SkinR * shade;
        }
      } else if (near && y < hairBottom && col.Hair + hairRow <= 1.0) {
        B = HairB, G = HairG, R = HairR;
      } else {
        const double v = weave[at + x];
        B = BackB + v, G = BackG + v, R = BackR + v;
      }
      uint8_t *p = row + 3 * x;
      const uint32_t n = noise[x];
      p[0] = Channel(B, n & 0xFF);
      p[1] = Channel(G, (n >> 8) & 0xFF);
      p[2] = Channel(R, (n >> 16) & 0xFF);
    }
  }
}

std::unique_ptr<VideoSource> OpenDemoSource(SourceMode mode, uint64_t frames) {
  return std::make_unique<DemoSource>(mode, frames);
}
