// SPDX-License-Identifier: MIT
#pragma once
// Shared helpers of the tracker tests: states of a chosen frame size, plane painting,
// and a straightforward second computation of the scores written from the formulas.
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "analysis/WorkingState.h"
#include "plane_fixture.h"
#include "tracking/Tracking.h"

namespace tracking_test {

using plane_test::FillPlanes;
using plane_test::MakeState;
using plane_test::RandomPlanes;

// Sample value v at (x, y): 2 sets both planes, 1 only SkinRegion, 0 neither.
inline void SetCell(WorkingState &ws, int x, int y, int v) {
  ws.SkinRegion[x][y] = v >= 1;
  ws.EdgeMask[x][y] = v >= 2;
}

namespace oracle {

// sqrt((r-1)^2 - i^2) / 1.3, nearest integer, halves up.
inline int HalfWidth(int r, int i) {
  const double n = double(r - 1) * (r - 1) - double(i) * i;
  return int(std::lround(std::sqrt(n) / 1.3));
}

struct Point {
  int x, y;
  bool counted;
};

// The four ring points of row offset i, in their order, with their bound tests.
inline std::array<Point, 4> RingPoints(int cx, int cy, int h, int i, int W, int H) {
  return {{{cx + h, cy + i, cx + h < W && cy + i < H},
           {cx - h, cy + i, cx - h > 0 && cy + i < H},
           {cx + h, cy - i, cx + h < W && cy - i > 0},
           {cx - h, cy - i, cx - h > 0 && cy - i > 0}}};
}

inline double RingScore(const WorkingState &ws, int cx, int cy, int r) {
  const int W = ws.FrameWidth(), H = ws.FrameHeight();
  long total = 0;
  for (int i = 0; i <= r - 1; ++i)
    for (const Point &p : RingPoints(cx, cy, HalfWidth(r, i), i, W, H))
      if (p.counted) total += ws.SkinRegion[p.x][p.y] + ws.EdgeMask[p.x][p.y];
  return double(total) * 0.25 / r;
}

inline double InteriorScore(const WorkingState &ws, int x, int y, int r) {
  const int W = ws.FrameWidth(), H = ws.FrameHeight();
  std::vector<int> rows, columns;
  for (int i = 2; i < r; i += 4)
    rows.push_back(i);
  const int halfWidth = int(r / 1.3 + 0.5);
  for (int m = 2; m < halfWidth; m += 4)
    columns.push_back(m);
  if (rows.empty() || rows.back() == 2) return 0.0;
  long total = 0;
  for (int i : rows)
    for (int m : columns)
      for (const Point &p : RingPoints(x, y, m, i, W, H))
        if (p.counted) total += ws.SkinRegion[p.x][p.y];
  return double(total) / double((rows.back() - 2) / 4);
}

struct Best {
  bool found = false;
  int x = 0, y = 0, r = 0;
};

// The whole-frame search: the highest score above 0, first in (radius, column, row) order.
inline Best InitialSearch(const WorkingState &ws, int lower, int upper) {
  struct Scored {
    double score;
    int x, y, r;
  };
  std::vector<Scored> all;
  for (int r = std::max(lower, 1); r <= upper; ++r)
    for (int x = 0; x < ws.FrameWidth(); ++x)
      for (int y = 0; y < ws.FrameHeight(); ++y)
        all.push_back({oracle::RingScore(ws, x, y, r), x, y, r});
  double top = 0.0;
  for (const Scored &s : all)
    top = std::max(top, s.score);
  Best best;
  if (top <= 0.0) return best;
  for (const Scored &s : all)
    if (s.score == top) return {true, s.x, s.y, s.r};
  return best;
}

// The local search of a tick: the peak-weighted rule applied candidate by candidate.
inline FoundEllipse SearchNearTrack(const WorkingState &ws) {
  const int W = ws.FrameWidth(), H = ws.FrameHeight();
  const int tx = ws.TrackX, ty = ws.TrackY, tr = ws.TrackRadius;
  FoundEllipse f;
  double peak = 0.0;
  for (int r = std::max(tr - 7, 1); r <= std::min(tr + 7, 140); ++r)
    for (int x = std::max(tx - 20, 0); x <= (W <= tx + 20 ? W - 1 : tx + 20); ++x)
      for (int y = std::max(ty - 20, 0); y <= (H <= ty + 20 ? H - 1 : ty + 20); ++y) {
        const double ring = oracle::RingScore(ws, x, y, r), interior = oracle::InteriorScore(ws, x, y, r);
        if (interior > peak) {
          peak = interior;
          f.FoundScore = f.FoundRingScore * peak + f.FoundInteriorScore;
        }
        const double score = ring * peak + interior;
        if (score > f.FoundScore) {
          f.Found = true;
          f.FoundX = x;
          f.FoundY = y;
          f.FoundRadius = r;
          f.FoundScore = score;
          f.FoundRingScore = ring;
          f.FoundInteriorScore = interior;
        }
      }
  f.PeakInterior = peak;
  return f;
}

} // namespace oracle
} // namespace tracking_test
