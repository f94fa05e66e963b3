// SPDX-License-Identifier: MIT
#pragma once
// Internals of the fast sweep, shared by the per-instruction-set kernels and the tests.
#include <cstdint>
#include <cstring>

#include "analysis/Analysis.h"
#include "simd/Isa.h"

namespace sweepfast {

// round(0.299 r + 0.587 g + 0.114 b) exactly as the extended-precision sum rounds, for
// bytes r, g, b. With the double weights every product is a multiple of 2^-56 below 2^8, so
// the extended sum is exact: 1000 * 2^56 * sum = N * 2^56 + E with N = 299r + 587g + 114b
// and E = -864r - 2432g + 296b (the weights' own errors, |E| < 2^20). Away from the decimal
// ties (N = 500 mod 1000) the 24-bit fixed point below rounds like N / 1000 (its error is
// at most 255 units, the ties lie 16777 units away); at a tie it rounds up, and the sum
// lies below the half exactly when E < 0.
constexpr uint32_t FixR = 5016388, FixG = 9848226, FixB = 1912603; // round(w * 2^24)
constexpr uint32_t FixBias = (1u << 23) + 1000;                    // ties land 1000..1255 above
constexpr uint32_t FixTieBelow = 2000;
constexpr int32_t ErrR = -864, ErrG = -2432, ErrB = 296;

inline uint32_t WeightedRound(uint32_t r, uint32_t g, uint32_t b) {
  const uint32_t f = FixR * r + FixG * g + FixB * b + FixBias;
  const int32_t e = ErrR * int32_t(r) + ErrG * int32_t(g) + ErrB * int32_t(b);
  return (f >> 24) - ((f & 0xFFFFFF) < FixTieBelow && e < 0 ? 1 : 0);
}

// The same from the sums themselves, which 16-bit multiply-adds give: round(N / 1000) with
// the ties (N + 500 a multiple of 1000) rounding down where E < 0. x / 1000 for x < 2^18
// is (x / 8) * Per1000 >> Per1000Shift; x is a multiple of 1000 exactly when x / 8 is whole
// and the product has none of the bits of Per1000Inexact (its low bits are 71 q there, and
// at least Per1000 otherwise).
constexpr int32_t WeightR = 299, WeightG = 587, WeightB = 114;
constexpr uint32_t Per1000 = 33555, Per1000Shift = 22, Per1000Inexact = 0x3F8000;
inline uint32_t Thousandths(uint32_t x) { return ((x >> 3) * Per1000) >> Per1000Shift; }
inline bool WholeThousands(uint32_t x) {
  return (x & 7) == 0 && (((x >> 3) * Per1000) & Per1000Inexact) == 0;
}
inline uint32_t RoundBySums(int32_t n, int32_t e) {
  const uint32_t x = uint32_t(n) + 500;
  return Thousandths(x) - (WholeThousands(x) && e < 0 ? 1 : 0);
}
// m > threshold for m = RoundBySums(n, e), without the division.
inline bool MovingBySums(int32_t n, int32_t e, int threshold) {
  if (threshold < 0) return true;
  if (threshold >= 255) return false;
  const int32_t t = 1000 * threshold + 500;
  return n > t || (n == t && e >= 0);
}

// Skin test by table: for s = B + G + R, the accepted G form an interval (G / s as a double
// only grows with G, and each bound is fixed), and so do the accepted R. Entry s packs
// G from, G to, R from, R to as bytes; an empty interval is stored as 255..0.
constexpr int SkinSums = 766;
// ends (if given) gets the four interval ends per s before packing: G from, G to, R from,
// R to (a "from" of top + 1 or a "to" of -1 accepts nothing).
void BuildSkinTable(const AnalysisValues &values, uint32_t *table, int16_t (*ends)[4] = nullptr);

// The same intervals as straight lines in s where they fit: v passes a "from" end when
// (v << Shift) >= s * K + C, a "to" end when (v << Shift) <= s * K + C. Fitted from the ends
// and held to them at every s from 1 (the tests are monotone in v, so the ends decide); false
// when some end has no such line, and the table is used. The black pixel (s = 0, ratios 0
// by definition) is a constant of its own.
struct SkinLines {
  int32_t K[4], C[4]; // G from, G to, R from, R to
  int Shift;          // the lines' unit is 2^Shift
  bool BlackIsSkin;
  bool BlackOnLines; // the four tests at s = 0, v = 0 (0 against each C) already give BlackIsSkin
};
// At unit 2^14 every K lies in 0 .. 2^14, so that v (2^14 - K) - (s - v) K, the left side
// less s K, is one 16-bit multiply-add of the pair (v, s - v): see SkinPairWeight.
constexpr int PairShift = 14;
bool FitSkinLines(const AnalysisValues &values, const int16_t (*ends)[4], SkinLines &lines, int shift = 21);
// Tests: true makes every pass use the table even where lines fit.
void ForceSkinTable(bool force);
inline bool SkinByLines(const SkinLines &l, int s, int g, int r) {
  if (s == 0) return l.BlackIsSkin;
  const int32_t gu = g << l.Shift, ru = r << l.Shift;
  return gu >= s * l.K[0] + l.C[0] && gu <= s * l.K[1] + l.C[1] && ru >= s * l.K[2] + l.C[2] &&
         ru <= s * l.K[3] + l.C[3];
}
// The weights of test k of lines at PairShift for 16-bit multiply-adds of (v, s - v), v the
// tested channel: low half 2^14 - K, high half -K, both within int16.
inline int32_t SkinPairWeight(const SkinLines &l, int k) {
  return int32_t(uint32_t(uint16_t(int16_t((1 << PairShift) - l.K[k]))) | uint32_t(uint16_t(int16_t(-l.K[k])))
                                                                              << 16);
}
// SkinByLines at PairShift as the vector kernels compute it: one multiply-add a test, on
// (g, b + r) for green and (r, b + g) for red, and black left to the lines unless they
// disagree (BlackOnLines false), where the constant is taken.
inline bool SkinByPairs(const SkinLines &l, int b, int g, int r) {
  auto madd = [](int lo, int hi, int32_t w) {
    return lo * int32_t(int16_t(w)) + hi * int32_t(int16_t(w >> 16));
  };
  if (b + g + r == 0 && !l.BlackOnLines) return l.BlackIsSkin;
  return madd(g, b + r, SkinPairWeight(l, 0)) >= l.C[0] && madd(g, b + r, SkinPairWeight(l, 1)) <= l.C[1] &&
         madd(r, b + g, SkinPairWeight(l, 2)) >= l.C[2] && madd(r, b + g, SkinPairWeight(l, 3)) <= l.C[3];
}
inline bool SkinByTable(const uint32_t *table, int b, int g, int r) {
  const uint32_t e = table[b + g + r];
  return g >= int(e & 0xFF) && g <= int((e >> 8) & 0xFF) && r >= int((e >> 16) & 0xFF) && r <= int(e >> 24);
}

// Row-major scratch of one sweep, a few rows at a time: cell (x, y) at InRing(x, y), with
// margins left and right of each row where the neighbourhood operations read.
constexpr int Stride = 512;
constexpr int OriginColumn = 64;
constexpr int RingRows = 32; // holds a band and the rows it looks ahead to
constexpr int InRing(int x, int y) { return (y & (RingRows - 1)) * Stride + x + OriginColumn; }

// Flag bits of one cell, transposed together into the four byte planes.
constexpr uint8_t FlagMotion = 1, FlagSkin = 2, FlagRegion = 4, FlagEdge = 8;

struct Scratch {
  alignas(64) uint8_t Flags[RingRows * Stride];
  alignas(64) uint8_t Gray8[RingRows * Stride];
  alignas(64) uint8_t All[Stride];    // where the 3 x 3 all-skin test passed, for the row at hand
  alignas(64) uint8_t Column[Stride]; // one row of vertical all-skin runs (SSE2's AllSkinRowByLoads)
  // Per row, where the 3 x 3 all-skin test passed among columns x .. x + 3 (Ahead),
  // x - 1 .. x + 3 (Around) and x - 1 .. x + 1 (Close), for the last RingRows rows.
  alignas(64) uint8_t Ahead[RingRows * Stride];
  alignas(64) uint8_t Around[RingRows * Stride];
  alignas(64) uint8_t Close[RingRows * Stride];
  alignas(64) uint8_t Contour[Stride]; // one row of contour colours, 0 or 0xFF
  // The Sobel rows of the last four grey rows (row y at y & 3), left + 2 mid + right and
  // right - left per column from 0 on (the kernels that take the gradient in two passes).
  alignas(64) int16_t RowSum[4][Stride];
  alignas(64) int16_t RowDiff[4][Stride];
  alignas(64) uint8_t PrevRow[3 * Stride + 64]; // a previous row padded with zeros
  alignas(64) uint32_t SkinTable[SkinSums];
  int16_t SkinEnds[SkinSums][4];
  SkinLines Lines;
  bool Fitted;      // Lines agree with SkinTable
  bool Linear;      // and this pass uses them
  SkinLines Pairs;  // the lines at PairShift
  bool PairsFitted; // Pairs agree with SkinTable
  bool Paired;      // and this pass uses them
};

// One pass's inputs as the kernels see them.
struct Job {
  const TBitmap *Cur;
  const TBitmap *Prev;
  TBitmap *Contour;
  int W, H;
  int Motion;   // MotionThreshold
  int Gradient; // GradientThreshold
};

// The previous frame's row y as the vector kernels read it: the frame's own row when it
// has every column, else a zero-padded copy. `prevW` gets the columns it really has;
// ClearMissingMotion then gives the others no motion.
inline const uint8_t *PreviousRow(const Job &job, Scratch &s, int y, int &prevW) {
  const int W = job.W;
  prevW = y < job.Prev->Height() ? (job.Prev->Width() < W ? job.Prev->Width() : W) : 0;
  if (prevW == W) return job.Prev->ScanLine(y);
  if (prevW > 0) std::memcpy(s.PrevRow, job.Prev->ScanLine(y), size_t(3 * prevW));
  std::memset(s.PrevRow + 3 * prevW, 0, size_t(3 * (W - prevW) + 48));
  return s.PrevRow;
}

// Pixels the previous frame lacks have m = 0: motion only for a negative threshold.
inline void ClearMissingMotion(const Job &job, uint8_t *flags, int prevW) {
  const uint8_t still = 0 > job.Motion ? FlagMotion : 0;
  for (int k = prevW; k < job.W; ++k)
    flags[k] = uint8_t((flags[k] & ~FlagMotion) | still);
}

// Called with each band of rows q0 .. q1 - 1 once its flags and grey levels are final.
using BandFn = void (*)(void *context, const Scratch &s, int q0, int q1);
constexpr int BandRows = 16;

// Everything up to the planes, band by band so that the scratch rows are still in cache:
// flags (motion, skin, region, edge), grey levels, and the contour pixels written into
// the bitmap.
using RowsFn = void (*)(const Job &job, Scratch &s, BandFn band, void *context);
void RowsBaseline(const Job &job, Scratch &s, BandFn band, void *context);
void RowsAvx2(const Job &job, Scratch &s, BandFn band, void *context);
void RowsAvx512(const Job &job, Scratch &s, BandFn band, void *context);

// Moves rows q0 .. q1 - 1 of the frame's W columns from the scratch into the [column][row]
// planes; cells outside the frame keep what they hold.
using StoreBandFn = void (*)(WorkingState &ws, const Scratch &s, int W, int q0, int q1);
void StoreBandBaseline(WorkingState &ws, const Scratch &s, int W, int q0, int q1);
void StoreBandAvx2(WorkingState &ws, const Scratch &s, int W, int q0, int q1);
void StoreBandAvx512(WorkingState &ws, const Scratch &s, int W, int q0, int q1);

// The sweep's kernels for one instruction set; the pass takes the active set's.
struct SweepKernels {
  Isa Set;
  RowsFn Rows;
  StoreBandFn StoreBand;
};
const SweepKernels &SweepKernelsFor(Isa isa);
inline const SweepKernels &ActiveSweepKernels() { return SweepKernelsFor(ActiveIsa()); }

} // namespace sweepfast
