// SPDX-License-Identifier: MIT
// The fast initial search and tracking step against the plain versions, on every
// instruction set this CPU has.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "fast_test_support.h"
#include "tracking/Tracking.h"

namespace {

using namespace fast_test;

// What one search returned, with the track fields as it left them, so that two runs can be
// compared field by field.
struct SearchResult {
  bool found;
  int x, y, r;
};

// Runs either version through the same pointer type. Resetting the track first gives every run the
// same start, so one state can serve several runs, and a failed search must hand back -7, -8, -9.
SearchResult RunSearch(bool (*search)(WorkingState &, int, int), WorkingState &ws, int lower, int upper) {
  ws.TrackX = -7;
  ws.TrackY = -8;
  ws.TrackRadius = -9; // a search that finds nothing must leave these
  const bool found = search(ws, lower, upper);
  return {found, ws.TrackX, ws.TrackY, ws.TrackRadius};
}

// The plain search runs once and its result is the standard for each instruction set. It has its
// own upper bound because a huge range would take it too long; referenceUpper must then lie at or
// past the last radius that can score, or the two would search different candidates.
void ExpectSameSearch(WorkingState &ws, int lower, int upper, const std::string &what, int referenceUpper) {
  const SearchResult want = RunSearch(InitialSearchReference, ws, lower, referenceUpper);
  for (Isa isa : AvailableIsas()) {
    IsaScope scope(isa);
    const SearchResult got = RunSearch(InitialSearch, ws, lower, upper);
    SCOPED_TRACE(what + " on " + IsaName(isa));
    EXPECT_EQ(got.found, want.found);
    EXPECT_EQ(got.x, want.x);
    EXPECT_EQ(got.y, want.y);
    EXPECT_EQ(got.r, want.r);
  }
}

// The usual case, where both versions search the same range.
void ExpectSameSearch(WorkingState &ws, int lower, int upper, const std::string &what) {
  ExpectSameSearch(ws, lower, upper, what, upper);
}

// Both planes 1 on the ring cells of one ellipse (the cells its counted points sample).
void DrawRing(WorkingState &ws, int cx, int cy, int r) {
  const int W = ws.FrameWidth(), H = ws.FrameHeight();
  // Each row offset gives four mirrored cells, which fall together in pairs at i = 0. Cells
  // outside the frame are skipped and the others are only ever set to 1, so rings can be drawn
  // over filled planes or over each other.
  for (int i = 0; i < r; ++i) {
    const int h = HalfWidth(r, i);
    const int xs[2] = {cx + h, cx - h}, ys[2] = {cy + i, cy - i};
    for (int x : xs)
      for (int y : ys)
        if (x >= 0 && x < W && y >= 0 && y < H) ws.SkinRegion[x][y] = ws.EdgeMask[x][y] = 1;
  }
}

TEST(FastInitialSearch, AgreesWithPlainOnRandomPlanesOfManySizesAndRanges) {
  struct Size {
    int w, h;
  };
  const Size sizes[] = {{48, 40}, {37, 29}, {64, 23}, {5, 70}, {1, 1}, {2, 9}, {30, 2}, {33, 65}};
  const int ranges[][2] = {{1, 12}, {-3, 5}, {3, 20}, {8, 8}, {0, 0}, {10, 4}, {1, 1}, {15, 40}};
  const double density[][2] = {{0.5, 0.5}, {0.1, 0.3}, {0.9, 0.2}, {0.02, 0.02}};
  for (unsigned seed = 0; seed < 24; ++seed) {
    const Size s = sizes[seed % 8];
    auto ws = MakeState(s.w, s.h);
    RandomPlanes(*ws, seed, density[seed % 4][0], density[seed % 4][1], 1 + seed % 3);
    // Since 5 is odd, the index runs through all eight ranges, but each size keeps one partner:
    // size 1, 37 x 29, meets range 5, the empty {10, 4}. Seeds 8 apart share size, range and
    // densities and differ in the random contents and the last argument above.
    const auto *range = ranges[(seed * 5) % 8];
    ExpectSameSearch(*ws, range[0], range[1],
                     "seed " + std::to_string(seed) + " frame " + std::to_string(s.w) + "x" +
                         std::to_string(s.h));
  }
}

TEST(FastInitialSearch, AgreesWithPlainOnStructuredPlanes) {
  struct Case {
    const char *name;
    int w, h, lower, upper;
    uint8_t skin, edge;      // whole planes
    int ringX, ringY, ringR; // one drawn ring when ringR > 0
  };
  // Rings centred on a corner or border lose the cells outside the frame: around (39, 31) in a 40
  // x 32 frame just the upper left quarter remains. The last rows cover ranges with no usable
  // radius and a frame with no cells.
  const Case cases[] = {
      {"full planes: equal scores at every radius", 60, 50, 1, 30, 1, 1, 0, 0, 0},
      {"skin only", 41, 33, 2, 17, 1, 0, 0, 0, 0},
      {"empty planes find nothing", 40, 30, 1, 10, 0, 0, 0, 0, 0},
      {"ring at the top left corner", 40, 32, 3, 9, 0, 0, 0, 0, 5},
      {"ring at the bottom right corner", 40, 32, 3, 9, 0, 0, 39, 31, 7},
      {"ring on column 0", 40, 32, 3, 9, 0, 0, 0, 16, 6},
      {"ring on row 0", 40, 32, 3, 9, 0, 0, 20, 0, 6},
      {"ring on the last column", 40, 32, 3, 9, 0, 0, 39, 12, 8},
      {"ring on the last row", 40, 32, 3, 9, 0, 0, 11, 31, 8},
      {"ring larger than the frame", 30, 20, 10, 40, 0, 0, 15, 10, 25},
      {"radius 1 everywhere", 20, 20, 1, 1, 1, 1, 0, 0, 0},
      {"one row frame", 50, 1, 1, 12, 1, 1, 0, 0, 0},
      {"one column frame", 1, 50, 1, 12, 1, 1, 0, 0, 0},
      {"empty frame", 0, 0, 1, 10, 1, 1, 0, 0, 0},
      {"negative radii only", 20, 20, -5, -1, 1, 1, 0, 0, 0},
      {"upper below lower", 20, 20, 9, 8, 1, 1, 0, 0, 0},
  };
  for (const Case &c : cases) {
    auto ws = MakeState(c.w, c.h);
    FillPlanes(*ws, c.skin, c.edge);
    if (c.ringR > 0) DrawRing(*ws, c.ringX, c.ringY, c.ringR);
    ExpectSameSearch(*ws, c.lower, c.upper, c.name);
  }
}

TEST(FastInitialSearch, PlanesBeyondASmallFrameAreNeverRead) {
  auto ws = MakeState(45, 37);
  RandomPlanes(*ws, 99, 0.3, 0.3, 1);
  // The planes keep their full size whatever the frame, so a read past column 44 or row 36 finds
  // real memory and no crash would reveal it. Filling those cells with 1 makes such a read add to
  // a score and show as a different result.
  for (int x = 0; x < PlaneColumns; ++x)
    for (int y = 0; y < PlaneRows; ++y)
      if (x >= 45 || y >= 37) ws->SkinRegion[x][y] = ws->EdgeMask[x][y] = 1;
  ExpectSameSearch(*ws, 2, 15, "filled outside the frame");
}

TEST(FastInitialSearch, ExtremeBoundsEndAndAgreeWithTheLastRadiusThatCanScore) {
  // In a 20 x 16 frame every ring point of a radius above 31 lies outside.
  auto ws = MakeState(20, 16);
  RandomPlanes(*ws, 5, 0.5, 0.5, 1);
  // With INT_MAX as the upper bound, a loop testing r <= upper never ends by itself, since every
  // int passes. The plain search therefore stops at 60, well above 31.
  ExpectSameSearch(*ws, 1, INT_MAX, "upper INT_MAX", 60);
  ExpectSameSearch(*ws, INT_MIN, 3, "lower INT_MIN");
  FillPlanes(*ws, 0, 0);
  // With nothing to score, the search must still end and leave the track fields at their preset
  // values.
  ExpectSameSearch(*ws, 25, INT_MAX, "empty planes, upper INT_MAX", 60);
}

TEST(FastInitialSearch, AgreesWithPlainAcrossBlocksOfCentreRows) {
  // Centre rows go in blocks of 64 (the last of 32 or fewer in half a block): heights on
  // either side of those sizes, and equal rings in different blocks, where scan order
  // (column, then row) must decide.
  struct Case {
    const char *name;
    int w, h, lower, upper;
    int ring[2][3]; // x, y, radius; radius 0 for none
  };
  // 96 rows leave 32 after the first block, 97 leave 33 and 129 leave a single row after two. In
  // the first ring case the centre (10, 100) lies in the second block, yet its column comes before
  // that of (30, 20), so it has to win over the equal score already found in the first block.
  const Case cases[] = {
      {"random, 32 rows", 40, 32, 2, 12, {}},
      {"random, 33 rows", 40, 33, 2, 12, {}},
      {"random, 64 rows", 30, 64, 3, 14, {}},
      {"random, 96 rows", 24, 96, 5, 16, {}},
      {"random, 97 rows", 24, 97, 5, 16, {}},
      {"random, 129 rows", 20, 129, 8, 20, {}},
      {"random, full height", 12, 288, 10, 24, {}},
      {"equal rings, the later block's in an earlier column", 40, 130, 5, 8, {{30, 20, 6}, {10, 100, 6}}},
      {"equal rings, the later block's in a later column", 40, 130, 5, 8, {{10, 20, 6}, {30, 100, 6}}},
      {"equal rings in one column, two blocks", 40, 130, 5, 8, {{20, 100, 6}, {20, 30, 6}}},
      {"equal rings either side of a block edge", 40, 130, 5, 8, {{20, 63, 6}, {20, 64, 6}}},
      {"equal rings on one row across a block's columns", 200, 40, 5, 8, {{150, 20, 6}, {70, 20, 6}}},
  };
  for (const Case &c : cases) {
    auto ws = MakeState(c.w, c.h);
    if (c.ring[0][2] == 0) {
      // The seed comes from the size, 40 x 32 giving 40032, so each case has its own contents and
      // repeats them on every run.
      RandomPlanes(*ws, unsigned(c.w * 1000 + c.h), 0.4, 0.3, 2);
    } else {
      for (const auto &ring : c.ring)
        DrawRing(*ws, ring[0], ring[1], ring[2]);
    }
    ExpectSameSearch(*ws, c.lower, c.upper, c.name);
  }
}

TEST(FastInitialSearch, HugeRadiiAgreeOnFullWidthAndFullHeightFrames) {
  // The plain search runs only up to a radius past the last that can score.
  struct Case {
    int w, h, lower, upper, referenceUpper;
  };
  // A reference bound of 0 below a lower bound near INT_MAX gives the plain search an empty range.
  // It finds nothing, and the fast one must agree, as no ring of such a radius reaches the frame.
  const Case cases[] = {
      {352, 5, 1, INT_MAX, 520},         {352, 5, 400, INT_MAX, 520},   {4, 200, 150, INT_MAX, 260},
      {352, 5, INT_MAX - 1, INT_MAX, 0}, {4, 200, INT_MAX, INT_MAX, 0},
  };
  for (const Case &c : cases) {
    auto ws = MakeState(c.w, c.h);
    RandomPlanes(*ws, unsigned(c.w + c.h), 0.5, 0.5, 1);
    ExpectSameSearch(*ws, c.lower, c.upper,
                     std::to_string(c.w) + "x" + std::to_string(c.h) + " from " + std::to_string(c.lower),
                     c.referenceUpper);
  }
}

TEST(FastInitialSearch, FindsTheDrawnEllipseAtTheDefaultRange) {
  auto ws = MakeState(352, 288);
  // Only this ring's cells are set, so the answer is known beforehand and the plain search is not
  // needed. Its radius 65 lies inside the searched range of 60 to 75.
  DrawRing(*ws, 170, 140, 65);
  for (Isa isa : AvailableIsas()) {
    IsaScope scope(isa);
    const SearchResult got = RunSearch(InitialSearch, *ws, 60, 75);
    SCOPED_TRACE(IsaName(isa));
    EXPECT_TRUE(got.found);
    EXPECT_EQ(got.x, 170);
    EXPECT_EQ(got.y, 140);
    EXPECT_EQ(got.r, 65);
  }
}

TEST(FastInitialSearch, AgreesWithPlainOnAFullFrameAtTheDefaultRange) {
  // The one full-size comparison: the plain search takes about a second.
  auto ws = MakeState(352, 288);
  RandomPlanes(*ws, 2024, 0.45, 0.35, 4);
  const SearchResult want = RunSearch(InitialSearchReference, *ws, 60, 75);
  // This runs on the instruction set active at the time, not on each one. The check that the plain
  // search found something keeps two empty results from passing as agreement.
  const SearchResult got = RunSearch(InitialSearch, *ws, 60, 75);
  EXPECT_TRUE(want.found);
  EXPECT_EQ(got.found, want.found);
  EXPECT_EQ(got.x, want.x);
  EXPECT_EQ(got.y, want.y);
  EXPECT_EQ(got.r, want.r);
}

TEST(FastRingPeaks, AreLocalMaximaOfThePlainBestScoresAndTheSameOnEveryIsa) {
  struct Case {
    int w, h, lower, upper;
  };
  const Case cases[] = {{60, 50, 3, 12}, {33, 65, 2, 9}, {40, 100, 6, 14}, {20, 130, 1, 5}, {7, 3, 1, 4}};
  for (const Case &c : cases) {
    auto ws = MakeState(c.w, c.h);
    RandomPlanes(*ws, unsigned(c.w * c.h), 0.5, 0.4, 2);
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    // Per centre the best plain score over the range, at its smallest radius.
    std::vector<double> best(size_t(c.w) * c.h, 0.0);
    // Both arrays are laid out column by column, with centre (x, y) at x * h + y.
    std::vector<int> radius(best.size(), 0);
    for (int x = 0; x < c.w; ++x)
      for (int y = 0; y < c.h; ++y)
        for (int r = c.lower; r <= c.upper; ++r) {
          const double s = RingScore(*ws, x, y, r);
          // The strict comparison keeps the smallest radius among equal scores. A centre that
          // never scores above 0 keeps radius 0.
          if (s > best[size_t(x) * c.h + y]) {
            best[size_t(x) * c.h + y] = s;
            radius[size_t(x) * c.h + y] = r;
          }
        }
    std::vector<RingPeak> first;
    for (Isa isa : AvailableIsas()) {
      IsaScope scope(isa);
      SCOPED_TRACE(IsaName(isa));
      const std::vector<RingPeak> peaks = RingPeaks(*ws, c.lower, c.upper, 6);
      ASSERT_FALSE(peaks.empty());
      // The first peak must carry the highest score of the whole frame.
      EXPECT_EQ(peaks[0].Score, *std::max_element(best.begin(), best.end()));
      for (const RingPeak &p : peaks) {
        const size_t at = size_t(p.X) * c.h + p.Y;
        // Comparing bit patterns allows no rounding difference at all, which a tolerance would
        // hide.
        EXPECT_EQ(Bits(p.Score), Bits(best[at])) << p.X << "," << p.Y;
        EXPECT_EQ(p.Radius, radius[at]) << p.X << "," << p.Y;
        for (int dx = -1; dx <= 1; ++dx)
          for (int dy = -1; dy <= 1; ++dy) {
            const int nx = p.X + dx, ny = p.Y + dy;
            if (!(dx || dy) || nx < 0 || nx >= c.w || ny < 0 || ny >= c.h) continue;
            const double u = best[size_t(nx) * c.h + ny];
            // Neighbours earlier in scan order, by column and then row, must score strictly less,
            // while later ones may be equal. Of two equal neighbours at (4, 7) and (4, 8) only the
            // first can be a peak, so a plateau does not report each of its cells.
            if (dx < 0 || (dx == 0 && dy < 0))
              EXPECT_LT(u, p.Score) << p.X << "," << p.Y;
            else
              EXPECT_LE(u, p.Score) << p.X << "," << p.Y;
          }
      }
      // The first instruction set's list becomes the standard for the rest. It cannot be empty
      // after the assertion above, so this branch is taken once per case.
      if (first.empty()) {
        first = peaks;
        continue;
      }
      // The sizes must match before the loop, which indexes both lists by the same i.
      ASSERT_EQ(peaks.size(), first.size());
      for (size_t i = 0; i < peaks.size(); ++i) {
        EXPECT_EQ(peaks[i].X, first[i].X) << i;
        EXPECT_EQ(peaks[i].Y, first[i].Y) << i;
        EXPECT_EQ(peaks[i].Radius, first[i].Radius) << i;
        EXPECT_EQ(Bits(peaks[i].Score), Bits(first[i].Score)) << i;
      }
    }
  }
}

// Positions are compared as integers and scores by their bits, so the fast version has to
// reproduce the plain arithmetic down to the last rounding.
void ExpectSameFound(const FoundEllipse &got, const FoundEllipse &want) {
  EXPECT_EQ(got.Found, want.Found);
  EXPECT_EQ(got.FoundX, want.FoundX);
  EXPECT_EQ(got.FoundY, want.FoundY);
  EXPECT_EQ(got.FoundRadius, want.FoundRadius);
  EXPECT_EQ(Bits(got.FoundScore), Bits(want.FoundScore));
  EXPECT_EQ(Bits(got.FoundRingScore), Bits(want.FoundRingScore));
  EXPECT_EQ(Bits(got.FoundInteriorScore), Bits(want.FoundInteriorScore));
  EXPECT_EQ(Bits(got.PeakInterior), Bits(want.PeakInterior));
}

// The track is set once and read by the plain search and then by each fast run. The checks after
// each run make sure that the next one starts from the same track; a changed field would otherwise
// spoil the later comparisons.
void ExpectSameStep(WorkingState &ws, int tx, int ty, int tr, const std::string &what) {
  ws.TrackX = tx;
  ws.TrackY = ty;
  ws.TrackRadius = tr;
  const FoundEllipse want = SearchNearTrackReference(ws);
  for (Isa isa : AvailableIsas()) {
    IsaScope scope(isa);
    SCOPED_TRACE(what + " track (" + std::to_string(tx) + ", " + std::to_string(ty) + ", " +
                 std::to_string(tr) + ") on " + IsaName(isa));
    ExpectSameFound(SearchNearTrack(ws), want);
    EXPECT_EQ(ws.TrackX, tx); // the search itself changes nothing
    EXPECT_EQ(ws.TrackY, ty);
    EXPECT_EQ(ws.TrackRadius, tr);
  }
}

struct Track {
  int x, y, r;
};

TEST(FastSearchNearTrack, AgreesWithPlainOnFullFramesAroundTheFrame) {
  // Besides a central track, these start near corners and borders, so that candidates and parts of
  // their ellipses fall outside the 352 x 288 frame.
  const Track tracks[] = {{176, 144, 60}, {5, 10, 60},   {345, 280, 67}, {200, 100, 138},
                          {100, 60, 147}, {20, 267, 75}, {331, 3, 61}};
  const double density[][2] = {{0.7, 0.3}, {0.15, 0.5}};
  for (unsigned seed = 0; seed < 2; ++seed) {
    auto ws = MakeState(352, 288);
    RandomPlanes(*ws, 100 + seed, density[seed][0], density[seed][1], 2 + seed);
    for (const Track &t : tracks)
      ExpectSameStep(*ws, t.x, t.y, t.r, "seed " + std::to_string(seed));
  }
}

TEST(FastSearchNearTrack, AgreesWithPlainOnSmallRadiiSmallFramesAndOddTrackStates) {
  struct Size {
    int w, h;
  };
  const Size sizes[] = {{60, 48}, {23, 41}, {9, 7}, {2, 2}, {1, 1}, {70, 3}};
  // Against the 60 x 48 frame, (-20, -20) and (79, 67) lie 20 cells outside, while (-21, 5) and
  // (80, 10) lie 21 outside in x. The INT_MIN and INT_MAX entries catch sums on the track position
  // or radius that would overflow an int.
  const Track tracks[] = {{30, 24, 8},
                          {30, 24, 7},
                          {0, 0, 1},
                          {10, 10, 6},
                          {20, 30, 13},
                          {3, 3, 2},
                          {-20, -20, 9},
                          {-21, 5, 9},
                          {79, 67, 10},
                          {80, 10, 10},
                          {30, 24, 148},
                          {30, 24, 0},
                          {INT_MIN, INT_MAX, INT_MAX},
                          {50, 50, INT_MIN},
                          {INT_MAX, INT_MIN, 60}};
  for (unsigned seed = 0; seed < 6; ++seed) {
    const Size s = sizes[seed];
    auto ws = MakeState(s.w, s.h);
    RandomPlanes(*ws, 300 + seed, 0.6, 0.4, 1 + seed % 2);
    // Each track meets each frame size, so one that is central in the first frame lies far outside
    // the 1 x 1 one.
    for (const Track &t : tracks)
      ExpectSameStep(*ws, t.x, t.y, t.r, "frame " + std::to_string(s.w) + "x" + std::to_string(s.h));
  }
}

TEST(FastSearchNearTrack, AgreesWithPlainOnStructuredPlanes) {
  struct Case {
    const char *name;
    uint8_t skin, edge;
  };
  const Case cases[] = {{"full planes", 1, 1},
                        {"skin only", 1, 0},
                        {"edges only: nothing found", 0, 1},
                        {"empty planes", 0, 0}};
  for (const Case &c : cases) {
    auto ws = MakeState(120, 100);
    FillPlanes(*ws, c.skin, c.edge);
    ExpectSameStep(*ws, 60, 50, 20, c.name);
    // The second track sits near the bottom left corner with a radius of more than half the frame,
    // so much of each ellipse is cut off even on full planes.
    ExpectSameStep(*ws, 3, 97, 60, c.name);
  }
  auto empty = MakeState(0, 0);
  // The planes are filled although the frame has no cells, so any score could only come from
  // reading outside it.
  FillPlanes(*empty, 1, 1);
  ExpectSameStep(*empty, 0, 0, 60, "empty frame");
}

} // namespace
