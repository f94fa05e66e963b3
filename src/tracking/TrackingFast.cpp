// SPDX-License-Identifier: MIT
// Fast initial search and tracking step, bit for bit the same as the plain versions in
// Tracking.cpp.
//
// Ring sums of the tracking step: the sample values are copied into zero-padded columns
// (a second copy has row 0 zeroed for the upper points), so one row offset of the ring adds
// four shifted columns for all centre rows of a column at once; left points at column 0 or
// beyond and right points beyond W read a zero column instead. The whole-frame search
// shares more between centres (see ForEachRingBlock). Within one radius the score is
// strictly increasing in the integer ring sum, so only each radius's first largest sum
// needs dividing.
//
// Interior sums: right points never reach column 0 and lower points never reach row 0
// (offsets start at 2), so one copy of SkinRegion with column 0 and row 0 zeroed serves
// all four point kinds, and each kind's grid is a rectangle of a phase-4 prefix sum.
#include <algorithm>
#include <cstring>
#include <vector>

#include "tracking/Tracking.h"
#include "tracking/TrackingFast.h"

const trackfast::TrackKernels &trackfast::TrackKernelsFor(Isa isa) {
  static constexpr TrackKernels tables[] = {
      {Isa::Baseline, RingColumnBaseline, ColumnScoresBaseline, BlockEntriesBaseline, RingTileBaseline,
       BestRatioBaseline},
      {Isa::Avx2, RingColumnAvx2, ColumnScoresAvx2, BlockEntriesAvx2, RingTileAvx2, BestRatioAvx2},
      // The tracking step's columns stay 32 bytes wide: a window's 41 rows are read as 32 + 16
      // rather than 64, and CPUs that run 64-byte vectors as two halves gain nothing from them.
      {Isa::Avx512, RingColumnAvx2, ColumnScoresAvx512, BlockEntriesAvx512, RingTileAvx512, BestRatioAvx512},
  };
  return tables[static_cast<int>(isa)];
}

namespace {

using namespace trackfast;

// Working memory of the search and the tracking step, kept per thread and grown only when a
// larger window needs it, so that a steady run of ticks neither allocates nor faults in pages.
struct Workspace {
  std::vector<uint8_t> Cells;
  std::vector<int32_t> Prefix;
  std::vector<int> Half;
  std::vector<ptrdiff_t> Offs;
  std::vector<uint16_t> Even, Odd;
  std::vector<double> Scores;
  std::vector<uint8_t> Entries, Acc;
  std::vector<uint16_t> Sums, Tops;
  std::vector<size_t> Start;
};

Workspace &TheWorkspace() {
  static thread_local Workspace workspace;
  return workspace;
}

// Sizes without shrinking; contents are left as they were.
template <class T> T *Grown(std::vector<T> &v, size_t n) {
  if (v.size() < n) v.resize(n);
  return v.data();
}

// Padded sample-value columns c0..c1: a zero column, the lower copy, the upper copy (row 0
// zeroed). Each column has `top` zero rows above row 0 and enough below for the kernel.
class RingPlanes {
public:
  RingPlanes(std::vector<uint8_t> &store, const WorkingState &ws, int W, int H, int c0, int c1,
             int maxRowOffset)
      : W(W), C0(c0), Columns(c1 - c0 + 1), Top(maxRowOffset) {
    const int bottom = maxRowOffset + RingColumnOverread;
    Stride = ((Top + H + bottom + 63) / 64) * 64;
    Cells = Grown(store, size_t(Stride) * (1 + 2 * Columns));
    // Only the padding needs zeroing: every cell of rows 0..H - 1 is written below.
    std::memset(Cells, 0, size_t(Stride));
    const size_t tail = size_t(Stride) - size_t(Top) - size_t(H);
    for (int x = c0; x <= c1; ++x) {
      uint8_t *lower = Cells + LowerColumn(x);
      uint8_t *upper = Cells + UpperColumn(x);
      std::memset(lower, 0, size_t(Top));
      std::memset(upper, 0, size_t(Top));
      lower += Top;
      upper += Top;
      std::memset(lower + H, 0, tail);
      std::memset(upper + H, 0, tail);
      const uint8_t *skin = ws.SkinRegion[x];
      const uint8_t *edge = ws.EdgeMask[x];
      for (int y = 0; y < H; ++y)
        lower[y] = uint8_t(skin[y] + edge[y]);
      upper[0] = 0;
      std::memcpy(upper + 1, lower + 1, size_t(H - 1));
    }
  }
  const uint8_t *Base() const { return Cells + Top; }
  ptrdiff_t ColumnStride() const { return Stride; }
  // Base for centre column cx with offs: where every point of cx - 1 and cx lies inside the
  // frame (the widest is row offset 0's), cx's points are cx - 1's one column on, so the
  // base moves and offs stay; else offs are worked out anew for the plain base.
  const uint8_t *NextBase(const uint8_t *previous, const int *h, int n, int cx, int y0, ptrdiff_t *offs,
                          bool first) const {
    if (!first && cx - 1 - h[0] > 0 && cx + h[0] < W) return previous + Stride;
    Offsets(h, n, cx, y0, offs);
    return Base();
  }
  ptrdiff_t LowerColumn(int x) const { return ptrdiff_t(1 + x - C0) * Stride; }
  ptrdiff_t UpperColumn(int x) const { return ptrdiff_t(1 + Columns + x - C0) * Stride; }

  // Offsets of the four points of every row offset for centre column cx, first centre row y0.
  void Offsets(const int *h, int n, int cx, int y0, ptrdiff_t *offs) const {
    for (int i = 0; i < n; ++i) {
      const int xr = cx + h[i], xl = cx - h[i];
      const ptrdiff_t lr = xr < W ? LowerColumn(xr) : 0, ur = xr < W ? UpperColumn(xr) : 0;
      const ptrdiff_t ll = xl > 0 ? LowerColumn(xl) : 0, ul = xl > 0 ? UpperColumn(xl) : 0;
      offs[4 * i + 0] = lr + y0 + i;
      offs[4 * i + 1] = ll + y0 + i;
      offs[4 * i + 2] = ur + y0 - i;
      offs[4 * i + 3] = ul + y0 - i;
    }
  }

private:
  int W, C0, Columns, Top;
  ptrdiff_t Stride;
  uint8_t *Cells;
};

// Sums of one column split by row parity (see RingColumnFn).
struct ColumnSums {
  ColumnSums(Workspace &w, int rows)
      : Even(Grown(w.Even, size_t(rows) / 2 + 128)), Odd(Grown(w.Odd, size_t(rows) / 2 + 128)) {}
  uint16_t At(int row) const { return (row & 1) ? Odd[row >> 1] : Even[row >> 1]; }
  uint16_t *Even, *Odd;
};

// Row offsets from H on never pass a bound test. Past the radius whose half-width at row
// offset H - 1 reaches W every point lies outside (half-widths grow with the radius), so no
// later radius can score above 0.
int LastScoringRadius(int from, int upper, int W, int H) {
  for (int64_t r = std::max(from, H + 1); r <= upper; ++r)
    if (HalfWidth(int(r), H - 1) >= W) return int(r) - 1;
  return upper;
}

// Entries are aligned to their size, so no load of them straddles a cache line.
uint8_t *Aligned64(std::vector<uint8_t> &store, size_t n) {
  uint8_t *p = Grown(store, n + 63);
  return p + ((64 - reinterpret_cast<uintptr_t>(p) % 64) % 64);
}

// Centre columns scored together: their sums for every radius stay in the first-level
// cache while the row offsets go by, and so do the entries they share.
constexpr int ColumnTile = 16;

// Ring sums of every centre for radii from..to (to >= from >= 1, W, H >= 1), handed to
// visit(r, cx, y0, rows, sb, top, sums) per radius, block of centre rows y0 .. y0 + rows - 1
// and centre column: blocks in row order, then tiles of columns, then radii in order, then
// columns in order. The sb sums hold the even rows of the block, then the odd ones; top is
// the largest of the first `rows`.
//
// A row offset's lower and upper points lie on one column, so their values are summed once
// per block and column ("entries") and shared by the centres whose right or left point it
// is, a half-width either side. Zero entries beyond the frame's columns stand for points
// outside it.
template <class Visit>
void ForEachRingBlock(const WorkingState &ws, int W, int H, int from, int to, Visit &&visit) {
  const int maxRows = std::min(to, H);
  Workspace &work = TheWorkspace();
  const RingPlanes planes(work.Cells, ws, W, H, 0, W - 1, maxRows - 1);
  const TrackKernels &kernels = ActiveTrackKernels();
  const int radii = to - from + 1;
  size_t *start = Grown(work.Start, size_t(radii) + 1);
  start[0] = 0;
  for (int k = 0; k < radii; ++k)
    start[k + 1] = start[k] + size_t(std::min(from + k, H));
  int *h = Grown(work.Half, start[radii]);
  // A half-width of W or more puts both points outside, as W itself does: the pads need
  // be no wider.
  for (int k = 0; k < radii; ++k)
    for (size_t i = 0; i < start[k + 1] - start[k]; ++i)
      h[start[k] + i] = std::min(HalfWidth(from + k, int(i)), W);
  // The widest half-width is the largest radius's at row offset 0.
  const int pad = std::min(HalfWidth(to, 0), W);
  const ptrdiff_t rowStride = (ptrdiff_t(W) + 2 * ptrdiff_t(pad)) * EntryBytes;
  uint8_t *store =
      Aligned64(work.Entries, size_t(rowStride) * size_t(maxRows) + size_t(maxRows) * EntryBytes);
  uint8_t *entries = store + ptrdiff_t(pad) * EntryBytes;
  // Pads stay 0 for every block; only columns 0 .. W - 1 are rewritten.
  for (int i = 0; i < maxRows; ++i) {
    uint8_t *e = entries + rowStride * i;
    std::memset(e - ptrdiff_t(pad) * EntryBytes, 0, size_t(pad) * EntryBytes);
    std::memset(e + ptrdiff_t(W) * EntryBytes, 0, size_t(pad) * EntryBytes);
  }
  uint8_t *column0 = store + size_t(rowStride) * size_t(maxRows);
  const int tile = std::min(W, ColumnTile);
  uint8_t *acc = Aligned64(work.Acc, size_t(radii) * size_t(tile) * EntryBytes);
  uint16_t *sums = Grown(work.Sums, size_t(radii) * size_t(tile) * 64);
  uint16_t *tops = Grown(work.Tops, size_t(radii) * size_t(tile));
  const uint8_t *lower = planes.Base() + planes.LowerColumn(0),
                *upper = planes.Base() + planes.UpperColumn(0);

  for (int y0 = 0; y0 < H; y0 += 64) {
    const int rows = std::min(64, H - y0);
    const int sb = rows > 32 ? 64 : 32;
    kernels.BlockEntries(lower, upper, planes.ColumnStride(), W, maxRows, y0, sb, entries, rowStride);
    for (int i = 0; i < maxRows; ++i) {
      uint8_t *e = entries + rowStride * i;
      std::memcpy(column0 + ptrdiff_t(i) * EntryBytes, e, EntryBytes);
      std::memset(e, 0, EntryBytes);
    }
    for (int t0 = 0; t0 < W; t0 += tile) {
      const int T = std::min(tile, W - t0);
      kernels.RingTile(entries, rowStride, t0, T, h, start, radii, from, maxRows, sb, rows, column0, acc,
                       sums, tops);
      for (int k = 0; k < radii; ++k)
        for (int c = 0; c < T; ++c) {
          const size_t cell = size_t(k) * size_t(T) + size_t(c);
          visit(from + k, t0 + c, y0, rows, sb, int(tops[cell]),
                static_cast<const uint16_t *>(sums + cell * sb));
        }
    }
  }
}

} // namespace

bool InitialSearch(WorkingState &ws, int lower, int upper) {
  const int W = ws.FrameWidth();
  const int H = ws.FrameHeight();
  const int from = lower < 1 ? 1 : lower;
  if (W <= 0 || H <= 0 || upper < from) return false;

  const int to = LastScoringRadius(from, upper, W, H);
  if (to < from) return false;

  // The plain search keeps the first best score in its order (radius, column, row); the
  // blocks come in another, so equal scores go to the earlier candidate in that order. A
  // column's block-best row is its first; an equal score from an earlier block (same radius
  // and column) has the smaller row.
  double bestScore = 0.0;
  int bestX = 0, bestY = 0, bestRadius = 0;
  ForEachRingBlock(ws, W, H, from, to,
                   [&](int r, int cx, int y0, int, int sb, int top, const uint16_t *sums) {
                     if (top == 0) return;
                     const double score = double(top) * 0.25 / r; // as RingScore computes it
                     if (score > bestScore ||
                         (score == bestScore && (r < bestRadius || (r == bestRadius && cx < bestX)))) {
                       int row = 0;
                       while (sums[(row & 1) * (sb / 2) + (row >> 1)] != top)
                         ++row;
                       bestScore = score;
                       bestX = cx;
                       bestY = y0 + row;
                       bestRadius = r;
                     }
                   });
  if (bestScore == 0.0) return false;
  ws.TrackX = bestX;
  ws.TrackY = bestY;
  ws.TrackRadius = bestRadius;
  return true;
}

std::vector<RingPeak> RingPeaks(const WorkingState &ws, int lower, int upper, int count) {
  std::vector<RingPeak> peaks;
  const int W = ws.FrameWidth();
  const int H = ws.FrameHeight();
  const int from = lower < 1 ? 1 : lower;
  if (W <= 0 || H <= 0 || upper < from || count <= 0) return peaks;
  const int to = LastScoringRadius(from, upper, W, H);
  if (to < from) return peaks;

  // Per centre the best ring sum over the radii and its radius, in the order the blocks
  // hand them over: per column and block of 64 rows, the even rows, then the odd ones.
  // Kept between calls: fresh pages for every frame cost more than the fill.
  static thread_local std::vector<int32_t> bestSum, radius;
  static thread_local std::vector<double> best;
  const size_t blocks = (size_t(H) + 63) / 64;
  bestSum.assign(size_t(W) * blocks * 64, 0);
  radius.assign(size_t(W) * blocks * 64, 1);
  const BestRatioFn bestRatio = ActiveTrackKernels().BestRatio;
  ForEachRingBlock(ws, W, H, from, to,
                   [&](int r, int cx, int y0, int, int sb, int top, const uint16_t *sums) {
                     if (top == 0) return;
                     const size_t at = (size_t(cx) * blocks + size_t(y0 / 64)) * 64;
                     bestRatio(sums, sb, r, &bestSum[at], &radius[at]);
                   });
  const auto at = [&](int x, int y) {
    const int y0 = y / 64 * 64, half = (H - y0 > 32 ? 64 : 32) / 2, k = y - y0;
    return (size_t(x) * blocks + size_t(y0 / 64)) * 64 + size_t((k & 1) * half + (k >> 1));
  };
  best.resize(size_t(W) * H);
  for (int x = 0; x < W; ++x)
    for (int y = 0; y < H; ++y) {
      const size_t i = at(x, y);
      best[size_t(x) * H + y] = double(bestSum[i]) * 0.25 / radius[i]; // as RingScore computes it
    }
  // Local maxima of the score over the centres, strongest first.
  std::vector<RingPeak> maxima;
  for (int x = 0; x < W; ++x)
    for (int y = 0; y < H; ++y) {
      const double v = best[size_t(x) * H + y];
      if (v <= 0.0) continue;
      bool peak = true;
      for (int dx = -1; dx <= 1 && peak; ++dx)
        for (int dy = -1; dy <= 1 && peak; ++dy) {
          const int nx = x + dx, ny = y + dy;
          if (!(dx || dy) || nx < 0 || nx >= W || ny < 0 || ny >= H) continue;
          // On a plateau only the first cell in scan order counts.
          const double u = best[size_t(nx) * H + ny];
          peak = (dx < 0 || (dx == 0 && dy < 0)) ? u < v : u <= v;
        }
      if (peak) maxima.push_back({x, y, radius[at(x, y)], v});
    }
  const auto stronger = [](const RingPeak &a, const RingPeak &b) {
    return a.Score > b.Score || (a.Score == b.Score && (a.X < b.X || (a.X == b.X && a.Y < b.Y)));
  };
  // Near-duplicates are few among strict maxima; a generous head is enough.
  const size_t head = std::min(maxima.size(), size_t(count) * 64);
  std::partial_sort(maxima.begin(), maxima.begin() + ptrdiff_t(head), maxima.end(), stronger);
  maxima.resize(head);
  // A ring whose centre lies within half a stronger ring's radius is the same object.
  for (const RingPeak &m : maxima) {
    bool distinct = true;
    for (const RingPeak &p : peaks) {
      const int dx = m.X - p.X, dy = m.Y - p.Y;
      if (4 * (dx * dx + dy * dy) < p.Radius * p.Radius) {
        distinct = false;
        break;
      }
    }
    if (!distinct) continue;
    peaks.push_back(m);
    if (int(peaks.size()) == count) break;
  }
  return peaks;
}

namespace {

// Phase-4 prefix sums of SkinRegion with column 0, row 0 and everything outside the frame
// zeroed, over columns x0.. and rows y0.. of a region: Q(x, y) = sum of Z(x - 4k, y - 4l).
class InteriorPrefix {
public:
  InteriorPrefix(std::vector<int32_t> &store, const WorkingState &ws, int W, int H, int x0, int x1, int y0,
                 int y1)
      : X0(x0), Y0(y0), Rows(y1 - y0 + 1), Q(Grown(store, size_t(x1 - x0 + 1) * size_t(Rows))) {
    for (int x = x0; x <= x1; ++x) {
      int32_t *q = &Q[size_t(x - x0) * Rows];
      std::fill(q, q + Rows, 0);
      if (x >= 1 && x < W) {
        const int ya = std::max(y0, 1), yb = std::min(y1, H - 1);
        for (int y = ya; y <= yb; ++y)
          q[y - y0] = ws.SkinRegion[x][y];
      }
      for (int k = 4; k < Rows; ++k)
        q[k] += q[k - 4];
      if (x - 4 >= x0) {
        const int32_t *p = q - 4 * ptrdiff_t(Rows);
        for (int k = 0; k < Rows; ++k)
          q[k] += p[k];
      }
    }
  }
  // The corners whose signed sum (+ - - +) is the grid of a x b points from (x, y) in steps
  // of 4; the next rows' grids follow each corner in memory.
  void Rect(int x, int y, int a, int b, const int32_t **corners) const {
    const int xe = x + 4 * (a - 1), ye = y + 4 * (b - 1);
    corners[0] = At(xe, ye);
    corners[1] = At(x - 4, ye);
    corners[2] = At(xe, y - 4);
    corners[3] = At(x - 4, y - 4);
  }

private:
  const int32_t *At(int x, int y) const { return &Q[size_t(x - X0) * Rows + size_t(y - Y0)]; }
  int X0, Y0, Rows;
  int32_t *Q;
};

// Interior grid points: offsets 2, 6, ... below `limit`.
int GridCount(int limit) { return limit >= 3 ? (limit - 3) / 4 + 1 : 0; }

} // namespace

FoundEllipse SearchNearTrack(const WorkingState &ws) {
  const int W = ws.FrameWidth();
  const int H = ws.FrameHeight();
  const TrackWindow w = TrackSearchWindow(ws.TrackX, ws.TrackY, ws.TrackRadius, W, H);
  FoundEllipse found;
  if (w.Empty()) return found;

  const int rows = w.RowTo - w.RowFrom + 1;
  const int maxRows = std::min(w.RadiusTo, H);
  const int reach = HalfWidth(w.RadiusTo, 0);
  Workspace &work = TheWorkspace();
  const RingPlanes planes(work.Cells, ws, W, H, std::max(w.ColumnFrom - reach, 0),
                          std::min(w.ColumnTo + reach, W - 1), maxRows - 1);
  const RingColumnFn column = ActiveTrackKernels().RingColumn;

  // Interior grid extents of the largest radius bound the prefix region.
  const int maxA = GridCount(InteriorHalfWidth(w.RadiusTo)), maxB = GridCount(w.RadiusTo);
  const int spanX = 2 + 4 * std::max(maxA - 1, 0) + 4, spanY = 2 + 4 * std::max(maxB - 1, 0) + 4;
  const InteriorPrefix prefix(work.Prefix, ws, W, H, w.ColumnFrom - spanX, w.ColumnTo + spanX,
                              w.RowFrom - spanY, w.RowTo + spanY);

  int *h = Grown(work.Half, size_t(maxRows));
  ptrdiff_t *offs = Grown(work.Offs, 4 * size_t(maxRows));
  const ColumnSums sums(work, rows);
  double *ringEven = Grown(work.Scores, 3 * size_t(rows) + 2), *ringOdd = ringEven + (rows + 1) / 2,
         *interior = ringOdd + (rows + 1) / 2;
  const ColumnScoresFn scores = ActiveTrackKernels().ColumnScores;

  // Scores come in the choice's own order (radius, column, row), so each column is chosen
  // as soon as it is scored; the choice is sequential: a new interior peak re-weights the
  // found candidate.
  for (int r = w.RadiusFrom; r <= w.RadiusTo; ++r) {
    const int n = std::min(r, H);
    for (int i = 0; i < n; ++i)
      h[i] = HalfWidth(r, i);
    const int a = GridCount(InteriorHalfWidth(r)), b = GridCount(r);
    const bool hasInterior = r >= 7 && a > 0;
    const double divisor = (r - 3) / 4;
    const uint8_t *base = planes.Base();
    for (int x = w.ColumnFrom; x <= w.ColumnTo; ++x) {
      base = planes.NextBase(base, h, n, x, w.RowFrom, offs, x == w.ColumnFrom);
      column(base, offs, n, rows, sums.Even, sums.Odd);
      const int32_t *corners[16];
      if (hasInterior) {
        const int left = x - 2 - 4 * (a - 1), y = w.RowFrom, up = y - 2 - 4 * (b - 1);
        prefix.Rect(x + 2, y + 2, a, b, corners);
        prefix.Rect(left, y + 2, a, b, corners + 4);
        prefix.Rect(x + 2, up, a, b, corners + 8);
        prefix.Rect(left, up, a, b, corners + 12);
      } else {
        std::fill(interior, interior + rows, 0.0);
      }
      // Most columns change nothing (no new interior peak, no score above the found one);
      // those are neither scored exactly nor chosen from.
      if (!scores(sums.Even, sums.Odd, rows, r, hasInterior ? corners : nullptr, divisor, found.PeakInterior,
                  found.FoundScore, ringEven, ringOdd, interior))
        continue;
      for (int k = 0; k < rows; ++k)
        ChooseCandidate(found, x, w.RowFrom + k, r, (k & 1) ? ringOdd[k >> 1] : ringEven[k >> 1],
                        interior[k]);
    }
  }
  return found;
}
