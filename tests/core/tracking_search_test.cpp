// SPDX-License-Identifier: MIT
// The whole-frame search for the face ellipse.
#include <gtest/gtest.h>

#include "tracking/Tracking.h"
#include "tracking_fixture.h"

using namespace tracking_test;

namespace {

// Both planes 1 exactly on the counted ring points of (cx, cy, r).
void SetRing(WorkingState &ws, int cx, int cy, int r) {
  // Points that fail their bound test are skipped, which also keeps SetCell from writing outside
  // the planes. The ring scores a full 2.0 only if its whole outline passes.
  for (int i = 0; i < r; ++i)
    for (const auto &p : oracle::RingPoints(cx, cy, HalfWidth(r, i), i, ws.FrameWidth(), ws.FrameHeight()))
      if (p.counted) SetCell(ws, p.x, p.y, 2);
}

// Gives the track known values before a search, so that a test can tell an untouched track from a
// written one.
void SetTrack(WorkingState &ws, int x, int y, int r) {
  ws.TrackX = x;
  ws.TrackY = y;
  ws.TrackRadius = r;
}

void ExpectTrack(const WorkingState &ws, int x, int y, int r) {
  EXPECT_EQ(ws.TrackX, x);
  EXPECT_EQ(ws.TrackY, y);
  EXPECT_EQ(ws.TrackRadius, r);
}

// Only the cells of this outline are painted, so within radii 60 to 75 no other candidate has all
// its points on painted cells.
TEST(InitialSearch, FindsTheOnlyFullRingOnTheDefaultRange) {
  auto ws = MakeState(352, 288);
  SetRing(*ws, 170, 140, 65);
  ASSERT_EQ(RingScore(*ws, 170, 140, 65), 2.0);
  EXPECT_TRUE(InitialSearchReference(*ws, 60, 75));
  ExpectTrack(*ws, 170, 140, 65);
}

// For radius 5 the half-width is 4 / 1.3 = 3.08, so 3. The left points need x - 3 > 0 and the top
// ones y - 4 > 0, which makes (4, 5) the first full score. The state is reused, so each search
// must also ignore the track left by the one before.
TEST(InitialSearch, EqualBoundsSearchExactlyThatRadius) {
  auto ws = MakeState(40, 40);
  FillPlanes(*ws, 1, 1);
  // Full planes: the first centre whose ring lies wholly inside, left of it column 0, above it row 0.
  const struct { int r, x, y; } cases[] = {{1, 1, 1}, {5, 4, 5}, {12, 9, 12}};
  for (const auto &c : cases) {
    EXPECT_TRUE(InitialSearchReference(*ws, c.r, c.r));
    ExpectTrack(*ws, c.x, c.y, c.r);
  }
}

// A failed search must return false and leave all three track fields alone. Most cases use full
// planes, so that the radius range or the frame size, not a lack of samples, is what stops the
// search.
TEST(InitialSearch, NothingFoundChangesNothing) {
  const struct {
    const char *what;
    int width, height;
    uint8_t planes;
    int lower, upper;
  } cases[] = {
      {"upper below lower", 30, 30, 1, 10, 9}, {"all radii negative", 30, 30, 1, -5, -1},
      {"radius zero only", 30, 30, 1, 0, 0},   {"empty frame", 0, 0, 1, 1, 10},
      {"planes all zero", 30, 30, 0, 1, 10},
  };
  for (const auto &c : cases) {
    auto ws = MakeState(c.width, c.height);
    FillPlanes(*ws, c.planes, c.planes);
    SetTrack(*ws, 7, 8, 9);
    EXPECT_FALSE(InitialSearchReference(*ws, c.lower, c.upper)) << c.what;
    ExpectTrack(*ws, 7, 8, 9);
  }
}

// The planes can be filled without MakeBitmaps, so here only the absent frame keeps the search
// from finding something.
TEST(InitialSearch, WithoutACurrentFrameFindsNothing) {
  WorkingState ws; // no bitmaps at all
  FillPlanes(ws, 1, 1);
  EXPECT_FALSE(InitialSearchReference(ws, 1, 5));
  ExpectTrack(ws, 0, 0, 0);
}

TEST(InitialSearch, RadiiBelowOneAreSkipped) {
  auto ws = MakeState(30, 30);
  FillPlanes(*ws, 1, 1);
  // Of -3 to 1 only radius 1 is usable. Centres in column 0 or row 0 lose points there, so (1, 1)
  // is the first to score 2.0.
  EXPECT_TRUE(InitialSearchReference(*ws, -3, 1));
  ExpectTrack(*ws, 1, 1, 1);
}

// At radius 1 a cell away from row 0 and column 0 scores its own value, so each list of cells is a
// list of scores. Columns are visited before rows and only a strictly greater score replaces the
// best, so the first of equals stays.
TEST(InitialSearch, TiesGoToTheSmallerColumnThenTheSmallerRow) {
  struct Cell {
    int x, y, v;
  };
  const struct {
    const char *what;
    std::vector<Cell> cells;
    int x, y;
  } cases[] = {
      {"same column", {{5, 7, 2}, {5, 3, 2}}, 5, 3},
      {"smaller column, larger row", {{6, 2, 2}, {4, 9, 2}}, 4, 9},
      {"strictly greater wins later", {{3, 3, 1}, {9, 9, 2}}, 9, 9},
  };
  for (const auto &c : cases) {
    auto ws = MakeState(20, 20);
    for (const Cell &cell : c.cells)
      SetCell(*ws, cell.x, cell.y, cell.v);
    EXPECT_TRUE(InitialSearchReference(*ws, 1, 1)) << c.what;
    ExpectTrack(*ws, c.x, c.y, 1);
  }
}

// Radius is the outermost order, so radius 60 wins although its centre column, 120, is larger than
// 60. Where the two outlines cross, painting only sets cells and so takes nothing from either
// ring. The second search, over radius 61 alone, shows that the other ring could be found too.
TEST(InitialSearch, EqualRatiosAcrossRadiiGoToTheSmallerRadius) {
  auto ws = MakeState(200, 150);
  // Two full rings, 2.0 each: radius 61 further left than radius 60.
  SetRing(*ws, 120, 70, 60);
  SetRing(*ws, 60, 72, 61);
  ASSERT_EQ(RingScore(*ws, 120, 70, 60), 2.0);
  ASSERT_EQ(RingScore(*ws, 60, 72, 61), 2.0);
  EXPECT_TRUE(InitialSearchReference(*ws, 60, 61));
  ExpectTrack(*ws, 120, 70, 60);
  EXPECT_TRUE(InitialSearchReference(*ws, 61, 61));
  ExpectTrack(*ws, 60, 72, 61);
}

// Only the very last plane cell is painted, so the search has to reach the planes' final column
// and row without stepping past them into the larger frame.
TEST(InitialSearch, FrameWiderThanThePlanesIsSearchedWithinThem) {
  auto ws = MakeState(400, 300);
  SetCell(*ws, PlaneColumns - 1, PlaneRows - 1, 2);
  EXPECT_TRUE(InitialSearchReference(*ws, 1, 1));
  ExpectTrack(*ws, PlaneColumns - 1, PlaneRows - 1, 1);
}

// The oracle scores every candidate first and then takes the first one equal to the maximum, so it
// checks the tie order by another route. Blocks larger than one cell make ties frequent, and the
// 17 x 11 case has radii up to 30, whose outlines exceed the frame.
TEST(InitialSearch, AgreesWithAnIndependentSearchOnRandomPlanes) {
  const struct {
    int width, height, lower, upper, block;
    double density;
  } cases[] = {
      {30, 25, -2, 12, 1, 0.5}, {23, 31, 1, 9, 2, 0.3},  {64, 48, 14, 18, 3, 0.5},
      {17, 11, 1, 30, 1, 0.7},  {50, 40, 5, 8, 4, 0.05},
  };
  for (const auto &c : cases)
    for (unsigned seed = 1; seed <= 3; ++seed) {
      auto ws = MakeState(c.width, c.height);
      RandomPlanes(*ws, seed, c.density, c.density, c.block);
      // No centre or radius can be -1, so these values survive only if the search wrote nothing.
      SetTrack(*ws, -1, -1, -1);
      const oracle::Best best = oracle::InitialSearch(*ws, c.lower, c.upper);
      EXPECT_EQ(InitialSearchReference(*ws, c.lower, c.upper), best.found) << c.width << " seed " << seed;
      if (best.found)
        ExpectTrack(*ws, best.x, best.y, best.r);
      else
        ExpectTrack(*ws, -1, -1, -1);
    }
}

} // namespace
