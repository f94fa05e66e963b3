// SPDX-License-Identifier: MIT
#pragma once
// Internals of the fast search and tracking step, shared by the per-instruction-set
// kernels and the tests.
#include <cstddef>
#include <cstdint>

#include "simd/Isa.h"

namespace trackfast {

// Sums the ring contributions of one centre column for `rows` consecutive centre rows.
// `base` is the zero column's row-0 cell of a block of padded sample-value columns; `offs`
// holds, per row offset i < n, the byte offsets (from base) of the block's first centre row
// for the lower right, lower left, upper right and upper left points. Sums land split by
// row parity: even[k] for block row 2k, odd[k] for row 2k + 1. Returns the largest of the
// `rows` sums.
using RingColumnFn = uint16_t (*)(const uint8_t *base, const ptrdiff_t *offs, int n, int rows, uint16_t *even,
                                  uint16_t *odd);

uint16_t RingColumnBaseline(const uint8_t *base, const ptrdiff_t *offs, int n, int rows, uint16_t *even,
                            uint16_t *odd);
uint16_t RingColumnAvx2(const uint8_t *base, const ptrdiff_t *offs, int n, int rows, uint16_t *even,
                        uint16_t *odd);

// Scores of `rows` consecutive centres of one column at radius r: ring scores from the
// parity-split ring sums (ringEven[k] for block row 2k, ringOdd[k] for 2k + 1, as
// sum * 0.25 / r), and, unless corners is null, interior scores: interior[k] is the int32 sum
// over four rectangles of c[0][k] - c[1][k] - c[2][k] + c[3][k] (c = corners + 4 * rect),
// divided by divisor. Only where a centre may change the choice (an interior score above
// peak, or ring * peak + interior above bar; peak, bar >= 0): otherwise nothing is written
// and the result is false.
using ColumnScoresFn = bool (*)(const uint16_t *even, const uint16_t *odd, int rows, int r,
                                const int32_t *const *corners, double divisor, double peak, double bar,
                                double *ringEven, double *ringOdd, double *interior);
bool ColumnScoresBaseline(const uint16_t *even, const uint16_t *odd, int rows, int r,
                          const int32_t *const *corners, double divisor, double peak, double bar,
                          double *ringEven, double *ringOdd, double *interior);
bool ColumnScoresAvx2(const uint16_t *even, const uint16_t *odd, int rows, int r,
                      const int32_t *const *corners, double divisor, double peak, double bar,
                      double *ringEven, double *ringOdd, double *interior);
bool ColumnScoresAvx512(const uint16_t *even, const uint16_t *odd, int rows, int r,
                        const int32_t *const *corners, double divisor, double peak, double bar,
                        double *ringEven, double *ringOdd, double *interior);

// Bytes from one column's ring entry to the next.
constexpr int EntryBytes = 64;

// Ring entries of one block of centre rows y0 .. y0 + sb - 1 (sb is 32 or 64): for row
// offset i < n and column x < W, the first sb bytes at out + i * outStride + x * EntryBytes
// hold, per centre row, the lower point's value plus the upper one's: lower[y0 + i + k] +
// upper[y0 - i + k] of column x, where column x of the padded sample-value copies starts at
// lower + x * stride (upper + x * stride).
using BlockEntriesFn = void (*)(const uint8_t *lower, const uint8_t *upper, ptrdiff_t stride, int W, int n,
                                int y0, int sb, uint8_t *out, ptrdiff_t outStride);
void BlockEntriesBaseline(const uint8_t *lower, const uint8_t *upper, ptrdiff_t stride, int W, int n, int y0,
                          int sb, uint8_t *out, ptrdiff_t outStride);
void BlockEntriesAvx2(const uint8_t *lower, const uint8_t *upper, ptrdiff_t stride, int W, int n, int y0,
                      int sb, uint8_t *out, ptrdiff_t outStride);
void BlockEntriesAvx512(const uint8_t *lower, const uint8_t *upper, ptrdiff_t stride, int W, int n, int y0,
                        int sb, uint8_t *out, ptrdiff_t outStride);

// Ring sums of T centre columns t0 .. t0 + T - 1 over one block of sb centre rows, for the
// radii from .. from + radii - 1, from the block's entries (`entries` is column 0's entry of
// row offset 0; columns left of 0 and from W on hold 0, as does column 0 itself, whose real
// entries are column0 + i * EntryBytes). Radius k's half-widths are h[start[k] + i] for its
// row offsets i < start[k + 1] - start[k]; maxRows is the largest count. Per radius k and
// column c, sums + (k * T + c) * sb holds the block's even rows, then its odd ones, and
// tops[k * T + c] the largest of the first `rows`. acc is scratch of radii * T * EntryBytes.
using RingTileFn = void (*)(const uint8_t *entries, ptrdiff_t rowStride, int t0, int T, const int *h,
                            const size_t *start, int radii, int from, int maxRows, int sb, int rows,
                            const uint8_t *column0, uint8_t *acc, uint16_t *sums, uint16_t *tops);
void RingTileBaseline(const uint8_t *entries, ptrdiff_t rowStride, int t0, int T, const int *h,
                      const size_t *start, int radii, int from, int maxRows, int sb, int rows,
                      const uint8_t *column0, uint8_t *acc, uint16_t *sums, uint16_t *tops);
void RingTileAvx2(const uint8_t *entries, ptrdiff_t rowStride, int t0, int T, const int *h,
                  const size_t *start, int radii, int from, int maxRows, int sb, int rows,
                  const uint8_t *column0, uint8_t *acc, uint16_t *sums, uint16_t *tops);
void RingTileAvx512(const uint8_t *entries, ptrdiff_t rowStride, int t0, int T, const int *h,
                    const size_t *start, int radii, int from, int maxRows, int sb, int rows,
                    const uint8_t *column0, uint8_t *acc, uint16_t *sums, uint16_t *tops);

// Per centre, the best ring sum over the radii so far and its radius: sums[j] of radius r
// replaces best[j] of radius[j] when its score is higher, sums[j] * radius[j] > best[j] * r
// (exact in integers; an equal score keeps the smaller radius).
using BestRatioFn = void (*)(const uint16_t *sums, int count, int r, int32_t *best, int32_t *radius);
void BestRatioBaseline(const uint16_t *sums, int count, int r, int32_t *best, int32_t *radius);
void BestRatioAvx2(const uint16_t *sums, int count, int r, int32_t *best, int32_t *radius);
void BestRatioAvx512(const uint16_t *sums, int count, int r, int32_t *best, int32_t *radius);

// Rows a kernel may read past the block's last centre row (it works in whole vectors).
constexpr int RingColumnOverread = 64;

// The search's and tracking step's kernels for one instruction set; both take the active set's.
struct TrackKernels {
  Isa Set;
  RingColumnFn RingColumn;
  ColumnScoresFn ColumnScores;
  BlockEntriesFn BlockEntries;
  RingTileFn RingTile;
  BestRatioFn BestRatio;
};
const TrackKernels &TrackKernelsFor(Isa isa);
inline const TrackKernels &ActiveTrackKernels() { return TrackKernelsFor(ActiveIsa()); }

} // namespace trackfast
