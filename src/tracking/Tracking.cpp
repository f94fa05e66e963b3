// SPDX-License-Identifier: MIT
#include "tracking/Tracking.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

// Scores upright ellipses against the skin and edge masks in WorkingState and follows the best one
// from frame to frame. The outline score averages mask samples along the ellipse, and the interior
// score sums a sparse grid of skin cells inside it. The initial search tries every centre and
// writes its winner to TrackX, TrackY and TrackRadius. Each tracking step then searches a small
// window around those values, draws the winner and overwrites them with a prediction for the next
// frame. The masks must therefore belong to the current frame, and the track must be seeded,
// before a step runs.
int HalfWidth(int r, int i) {
  // 64-bit: (r - 1)^2 leaves 32 bits beyond radius 46341.
  const int64_t n = (int64_t(r) - 1) * (int64_t(r) - 1) - int64_t(i) * i;
  // Needs i within 0..r-1, otherwise n turns negative and the root is not a number. At i = r-1 the
  // width reaches 0 and closes the ellipse; for r = 60, i = 0 it is 59 / 1.3, rounded to 45.
  const double s = std::sqrt(double(n));
  return static_cast<int>(s / AspectDivisor + 0.5);
}

int InteriorHalfWidth(int r) { return static_cast<int>(r / AspectDivisor + 0.5); }

int SampleValue(const WorkingState &ws, int x, int y) { return ws.SkinRegion[x][y] + ws.EdgeMask[x][y]; }

// Adds four mirrored outline points per row offset. At i = 0 the upper and lower points coincide,
// so that row counts twice.
double RingSum(const WorkingState &ws, int cx, int cy, int r) {
  const int W = ws.FrameWidth();
  const int H = ws.FrameHeight();
  double sum = 0.0;
  for (int i = 0; i < r; ++i) {
    const int h = HalfWidth(r, i);
    // 64-bit: cy + i may pass INT_MAX for absurd radii.
    const int64_t below = int64_t(cy) + i;
    const int above = cy - i;
    int row = 0;
    // Points outside the frame add nothing, while RingScore still divides by all 4r samples, so an
    // ellipse cut off by the border scores lower.
    if (cx + h < W && below < H) row += SampleValue(ws, cx + h, int(below));
    if (cx - h > 0 && below < H) row += SampleValue(ws, cx - h, int(below));
    if (cx + h < W && above > 0) row += SampleValue(ws, cx + h, above);
    if (cx - h > 0 && above > 0) row += SampleValue(ws, cx - h, above);
    sum += row;
  }
  return sum;
}

double RingScore(const WorkingState &ws, int cx, int cy, int r) {
  if (r < 1) return 0.0; // no ring; radius 0 would be 0 / 0
  return RingSum(ws, cx, cy, r) * 0.25 / r;
}

double InteriorScore(const WorkingState &ws, int x, int y, int r) {
  // Below 7 the last sampled row offset is 2 or there is none: no divisor.
  if (r < 7) return 0.0;
  const int W = ws.FrameWidth();
  const int H = ws.FrameHeight();
  const int halfWidth = InteriorHalfWidth(r);
  double sum = 0.0;
  double divisor = 0.0;
  for (int i = 0; i < r; ++i) {
    if (i % 4 != 2) continue;
    // Keeps the index of the last sampled row, not the number of rows: radius 60 ends at i = 58
    // and gives 14.
    divisor = (i - 2) / 4;
    const int64_t below = int64_t(y) + i;
    const int above = y - i;
    for (int m = 0; m < halfWidth; ++m) {
      if (m % 4 != 2) continue;
      int cells = 0;
      if (x + m < W && below < H) cells += ws.SkinRegion[x + m][below];
      if (x - m > 0 && below < H) cells += ws.SkinRegion[x - m][below];
      if (x + m < W && above > 0) cells += ws.SkinRegion[x + m][above];
      if (x - m > 0 && above > 0) cells += ws.SkinRegion[x - m][above];
      sum += cells;
    }
  }
  return sum / divisor;
}

namespace {

// The outline's reach across (radii), its radii (OutlineSizes steps of OutlineGrowth radii
// above r) and how far inside and outside of it the skin is compared (pixels), from the
// calibration sequences.
constexpr double OutlineReach = 0.15;
constexpr double OutlineGrowth = 0.05;
constexpr int OutlineSizes = 2;
constexpr int OutlineGap = 4;

} // namespace

// Per ring point: 1 for skin just inside, -1 for skin just outside, and 1 for an edge
// within the gap; a ring's score is the mean over its points (points off the frame count
// as neither). The centres tried lie on one row, so a ring's points move with the centre
// along their rows: each row's terms are made once for every centre, the edges near a
// point counted by a sliding window.
int OutlineColumn(const WorkingState &ws, int x, int y, int r) {
  if (r < 1) return x;
  const int W = ws.FrameWidth(), H = ws.FrameHeight();
  const int across = int(r / AspectDivisor);
  int skinCells = 0, cells = 0;
  for (int v = y - r / 2; v <= y + r / 2; v += 2)
    for (int u = x - across; u <= x + across; u += 2, ++cells)
      if (u >= 0 && u < W && v >= 0 && v < H) skinCells += ws.SkinRegion[u][v];
  if (2 * skinCells < cells) return x;
  const int reach = int(OutlineReach * r + 0.5), n = 2 * reach + 1;
  thread_local std::vector<int> sums, near;
  sums.resize(size_t(n));
  near.resize(size_t(n));
  double best = 0;
  int column = x;
  bool any = false;
  for (int k = 0; k <= OutlineSizes; ++k) {
    const int radius = int(r * (1 + k * OutlineGrowth) + 0.5);
    std::fill(sums.begin(), sums.end(), 0);
    int points = 0;
    for (int i = 0; i < radius; ++i) {
      const int h = HalfWidth(radius, i);
      for (int half = 0; half < (i ? 2 : 1); ++half) { // row 0 once
        const int row = half ? y - i : y + i;
        const bool inRow = row >= 0 && row < H;
        auto skin = [&](int u) { return inRow && u >= 0 && u < W ? int(ws.SkinRegion[u][row]) : 0; };
        auto edge = [&](int u) { return inRow && u >= 0 && u < W && ws.EdgeMask[u][row] ? 1 : 0; };
        for (const int out : {-1, 1}) {
          // The point of centre x - reach + j lies at first + j on this row.
          const int first = x - reach + out * h;
          int edges = 0; // edges within the gap of first + j
          for (int u = first - OutlineGap; u < first + OutlineGap; ++u)
            edges += edge(u);
          for (int j = 0; j < n; ++j) {
            const int p = first + j;
            edges += edge(p + OutlineGap);
            near[size_t(j)] = edges > 0;
            edges -= edge(p - OutlineGap);
          }
          for (int j = 0; j < n; ++j) {
            const int p = first + j;
            sums[size_t(j)] += skin(p - out * OutlineGap) - skin(p + out * OutlineGap) + near[size_t(j)];
          }
        }
        points += 2;
      }
    }
    // Outwards from x, so that a tie keeps the nearer centre.
    for (int d = 0; d <= 2 * reach; ++d) {
      const int j = reach + (d % 2 ? (d + 1) / 2 : -d / 2);
      const double score = points ? double(sums[size_t(j)]) / points : 0.0;
      if (!any || score > best) best = score, column = x - reach + j, any = true;
    }
  }
  return column;
}

bool InitialSearchReference(WorkingState &ws, int lower, int upper) {
  const int W = ws.FrameWidth();
  const int H = ws.FrameHeight();
  double bestScore = 0.0;
  bool found = false;
  int bestX = 0, bestY = 0, bestRadius = 0;
  // Radii below 1 have no ring. 64-bit so that an upper bound of INT_MAX still ends.
  for (int64_t r = lower < 1 ? 1 : lower; r <= upper; ++r)
    for (int x = 0; x < W; ++x)
      for (int y = 0; y < H; ++y) {
        const double score = RingScore(ws, x, y, int(r));
        // Strictly greater, so a tie keeps the smallest radius, then the leftmost column, then the
        // topmost row.
        if (score > bestScore) {
          bestScore = score;
          bestX = x;
          bestY = y;
          bestRadius = int(r);
          found = true;
        }
      }
  if (!found) return false;
  ws.TrackX = bestX;
  ws.TrackY = bestY;
  ws.TrackRadius = bestRadius;
  return true;
}

// A track at column 5 with radius 60 gives columns 0..25 and radii 53..67. A radius of 150 gives
// 143..140, an empty range.
TrackWindow TrackSearchWindow(int trackX, int trackY, int trackRadius, int W, int H) {
  const int64_t x = trackX, y = trackY, r = trackRadius;
  TrackWindow w;
  w.RadiusFrom = int(r - TrackRadiusReach >= 1 ? r - TrackRadiusReach : 1);
  w.RadiusTo = int(r + TrackRadiusReach <= TrackRadiusCap ? r + TrackRadiusReach : TrackRadiusCap);
  w.ColumnFrom = int(x - TrackCentreReach >= 0 ? x - TrackCentreReach : 0);
  w.ColumnTo = int(x + TrackCentreReach < W ? x + TrackCentreReach : W - 1);
  w.RowFrom = int(y - TrackCentreReach >= 0 ? y - TrackCentreReach : 0);
  w.RowTo = int(y + TrackCentreReach < H ? y + TrackCentreReach : H - 1);
  return w;
}

// The scan order matters, because ChooseCandidate re-weights its current best whenever a higher
// interior score turns up. An empty window returns Found as false.
FoundEllipse SearchNearTrackReference(const WorkingState &ws) {
  const TrackWindow w =
      TrackSearchWindow(ws.TrackX, ws.TrackY, ws.TrackRadius, ws.FrameWidth(), ws.FrameHeight());
  FoundEllipse found;
  for (int r = w.RadiusFrom; r <= w.RadiusTo; ++r)
    for (int x = w.ColumnFrom; x <= w.ColumnTo; ++x)
      for (int y = w.RowFrom; y <= w.RowTo; ++y)
        ChooseCandidate(found, x, y, r, RingScore(ws, x, y, r), InteriorScore(ws, x, y, r));
  return found;
}

void DrawTrackOutline(TBitmap &view, const FoundEllipse &found, int W, int H) {
  if (!found.Found) return;
  static constexpr int Brush[5][2] = {{-1, 0}, {0, -1}, {0, 0}, {0, 1}, {1, 0}}; // (di, dh)
  const int X = found.FoundX;
  const int Y = found.FoundY;
  for (int i = 0; i < found.FoundRadius; ++i) {
    const int h = HalfWidth(found.FoundRadius, i);
    for (const auto &b : Brush) {
      const int ip = i + b[0];
      const int hp = h + b[1];
      // Mirrored across the centre rather than clamped, so the brush keeps its shape.
      const int farColumn = X + hp < W ? X + hp : X - hp;
      const int nearColumn = X - hp >= 0 ? X - hp : X + hp;
      const int farRow = Y + ip < H ? Y + ip : Y - ip;
      const int nearRow = Y - ip >= 0 ? Y - ip : Y + ip;
      view.Canvas->SetPixel(farColumn, farRow, clBlue);
      view.Canvas->SetPixel(nearColumn, farRow, clBlue);
      view.Canvas->SetPixel(farColumn, nearRow, clBlue);
      view.Canvas->SetPixel(nearColumn, nearRow, clBlue);
    }
  }
}

void PredictTrack(WorkingState &ws, const FoundEllipse &found) {
  if (!found.Found) return;
  const int W = ws.FrameWidth();
  const int H = ws.FrameHeight();
  // Adds the gap between the found centre and the old track value once more: track 100 and found
  // 104 give 108. The result is then clamped into the frame.
  const int64_t vx = 2 * int64_t(found.FoundX) - ws.TrackX;
  ws.TrackX = vx < 0 ? 0 : vx < W ? int(vx) : W - 1;
  const int64_t vy = 2 * int64_t(found.FoundY) - ws.TrackY;
  ws.TrackY = vy < 0 ? 0 : vy < H ? int(vy) : H - 1;
  // The floor keeps the next window from shrinking with a small find: radius 50 is stored as 60,
  // so the next search starts at 53.
  ws.TrackRadius = found.FoundRadius >= TrackRadiusFloor ? found.FoundRadius : TrackRadiusFloor;
}

FoundEllipse TrackingStep(WorkingState &ws, const TBitmap *newest, TBitmap &picture) {
  ViewBmpScope view(ws);
  ws.ViewBmp->Assign(newest);
  const FoundEllipse found = SearchNearTrack(ws);
  DrawTrackOutline(*ws.ViewBmp, found, ws.FrameWidth(), ws.FrameHeight());
  // Must follow the search, which reads the track state this overwrites. Without a find the track
  // stays put and the picture carries no outline.
  PredictTrack(ws, found);
  // ViewBmp goes at the end of the tick: its pixels move to the picture instead of a copy.
  picture.AssignSwapping(*ws.ViewBmp);
  return found;
}
