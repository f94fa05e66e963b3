// The fast initial search and tracking step against the plain versions, on every
// instruction set this CPU has.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "fast_test_support.h"
#include "tracking/Tracking.h"

namespace {

using namespace fast_test;

struct SearchResult {
  bool found;
  int x, y, r;
};

SearchResult RunSearch(bool (*search)(WorkingState &, int, int), WorkingState &ws, int lower, int upper) {
  ws.TrackX = -7;
  ws.TrackY = -8;
  ws.TrackRadius = -9; // a search that finds nothing must leave these
  const bool found = search(ws, lower, upper);
  return {found, ws.TrackX, ws.TrackY, ws.TrackRadius};
}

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

void ExpectSameSearch(WorkingState &ws, int lower, int upper, const std::string &what) {
  ExpectSameSearch(ws, lower, upper, what, upper);
}

// Both planes 1 on the ring cells of one ellipse (the cells its counted points sample).
void DrawRing(WorkingState &ws, int cx, int cy, int r) {
  const int W = ws.FrameWidth(), H = ws.FrameHeight();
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
    RandomRingPlanes(*ws, seed, density[seed % 4][0], density[seed % 4][1], 1 + seed % 3);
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
    FillRingPlanes(*ws, c.skin, c.edge);
    if (c.ringR > 0) DrawRing(*ws, c.ringX, c.ringY, c.ringR);
    ExpectSameSearch(*ws, c.lower, c.upper, c.name);
  }
}

TEST(FastInitialSearch, PlanesBeyondASmallFrameAreNeverRead) {
  auto ws = MakeState(45, 37);
  RandomRingPlanes(*ws, 99, 0.3, 0.3, 1);
  for (int x = 0; x < PlaneColumns; ++x)
    for (int y = 0; y < PlaneRows; ++y)
      if (x >= 45 || y >= 37) ws->SkinRegion[x][y] = ws->EdgeMask[x][y] = 1;
  ExpectSameSearch(*ws, 2, 15, "filled outside the frame");
}

TEST(FastInitialSearch, ExtremeBoundsEndAndAgreeWithTheLastRadiusThatCanScore) {
  // In a 20 x 16 frame every ring point of a radius above 31 lies outside.
  auto ws = MakeState(20, 16);
  RandomRingPlanes(*ws, 5, 0.5, 0.5, 1);
  ExpectSameSearch(*ws, 1, INT_MAX, "upper INT_MAX", 60);
  ExpectSameSearch(*ws, INT_MIN, 3, "lower INT_MIN");
  FillRingPlanes(*ws, 0, 0);
  ExpectSameSearch(*ws, 25, INT_MAX, "empty planes, upper INT_MAX", 60);
}

TEST(FastInitialSearch, FindsTheDrawnEllipseAtTheDefaultRange) {
  auto ws = MakeState(352, 288);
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
  RandomRingPlanes(*ws, 2024, 0.45, 0.35, 4);
  const SearchResult want = RunSearch(InitialSearchReference, *ws, 60, 75);
  const SearchResult got = RunSearch(InitialSearch, *ws, 60, 75);
  EXPECT_TRUE(want.found);
  EXPECT_EQ(got.found, want.found);
  EXPECT_EQ(got.x, want.x);
  EXPECT_EQ(got.y, want.y);
  EXPECT_EQ(got.r, want.r);
}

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
  const Track tracks[] = {{176, 144, 60}, {5, 10, 60},   {345, 280, 67}, {200, 100, 138},
                          {100, 60, 147}, {20, 267, 75}, {331, 3, 61}};
  const double density[][2] = {{0.7, 0.3}, {0.15, 0.5}};
  for (unsigned seed = 0; seed < 2; ++seed) {
    auto ws = MakeState(352, 288);
    RandomRingPlanes(*ws, 100 + seed, density[seed][0], density[seed][1], 2 + seed);
    for (const Track &t : tracks)
      ExpectSameStep(*ws, t.x, t.y, t.r, "seed " + std::to_string(seed));
  }
}

TEST(FastSearchNearTrack, AgreesWithPlainOnSmallRadiiSmallFramesAndOddTrackStates) {
  struct Size {
    int w, h;
  };
  const Size sizes[] = {{60, 48}, {23, 41}, {9, 7}, {2, 2}, {1, 1}, {70, 3}};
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
    RandomRingPlanes(*ws, 300 + seed, 0.6, 0.4, 1 + seed % 2);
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
    FillRingPlanes(*ws, c.skin, c.edge);
    ExpectSameStep(*ws, 60, 50, 20, c.name);
    ExpectSameStep(*ws, 3, 97, 60, c.name);
  }
  auto empty = MakeState(0, 0);
  FillRingPlanes(*empty, 1, 1);
  ExpectSameStep(*empty, 0, 0, 60, "empty frame");
}

} // namespace
