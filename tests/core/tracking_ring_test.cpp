// SPDX-License-Identifier: MIT
// The ellipse model: half-widths, ring score, the interior score of a tick and the outline.
#include <gtest/gtest.h>

#include <vector>

#include "tracking/Tracking.h"
#include "tracking_fixture.h"

using namespace tracking_test;

namespace {

struct HalfWidthCase {
  int r, i, h;
};

// Expected values are sqrt((r-1)^2 - i^2) / 1.3 to the nearest integer: for r 60 and i 57,
// sqrt(3481 - 3249) = 15.23, over 1.3 is 11.7, hence 12.
TEST(HalfWidth, MatchesTheTableOfTellingValues) {
  const HalfWidthCase cases[] = {{1, 0, 0},    {2, 0, 1},    {2, 1, 0},    {3, 0, 2},   {60, 0, 45},
                                 {60, 12, 44}, {60, 30, 39}, {60, 57, 12}, {60, 58, 8}, {60, 59, 0},
                                 {75, 0, 57},  {75, 37, 49}, {75, 73, 9},  {75, 74, 0}};
  for (const auto &c : cases)
    EXPECT_EQ(HalfWidth(c.r, c.i), c.h) << "r " << c.r << " i " << c.i;
}

TEST(HalfWidth, LastRowOffsetLiesOnTheCentreColumnAndAllAgreeWithRounding) {
  for (int r = 1; r <= 200; ++r) {
    EXPECT_EQ(HalfWidth(r, r - 1), 0) << r;
    for (int i = 0; i < r; ++i)
      ASSERT_EQ(HalfWidth(r, i), oracle::HalfWidth(r, i)) << r << " " << i;
  }
}

// 50000 squared is 2.5e9, above the largest signed 32-bit value, so the square must be formed in a
// wider type.
TEST(HalfWidth, StaysSoundForRadiiWhoseSquareLeaves32Bits) {
  EXPECT_EQ(HalfWidth(50001, 0), 38462); // 50000 / 1.3 = 38461.54
  EXPECT_EQ(HalfWidth(50001, 50000), 0);
}

// The two widths round r / 1.3 and (r - 1) / 1.3, which lie 0.77 apart, so they differ by one at
// most: 46.15 and 45.38 give 46 and 45 for radius 60.
TEST(InteriorHalfWidth, IsRadiusOverAspectRoundedAndOneWiderThanTheRingAtMost) {
  EXPECT_EQ(InteriorHalfWidth(60), 46);
  EXPECT_EQ(HalfWidth(60, 0), 45);
  for (int r = 1; r <= 140; ++r) {
    const int d = InteriorHalfWidth(r) - HalfWidth(r, 0);
    EXPECT_TRUE(d == 0 || d == 1) << r;
  }
}

TEST(SampleValue, AddsSkinRegionAndEdgeMask) {
  auto ws = MakeState(10, 10);
  ws->SkinRegion[3][4] = 1;
  ws->EdgeMask[5][6] = 1;
  SetCell(*ws, 7, 8, 2);
  EXPECT_EQ(SampleValue(*ws, 3, 4), 1);
  EXPECT_EQ(SampleValue(*ws, 5, 6), 1);
  EXPECT_EQ(SampleValue(*ws, 7, 8), 2);
  EXPECT_EQ(SampleValue(*ws, 0, 0), 0);
}

// The half-width is 0, so all four ring points fall on the centre: the sum is 4v and the score 4v
// * 0.25 / 1.
TEST(RingScore, RadiusOneInsideIsTheCentreSampleValue) {
  auto ws = MakeState(20, 20);
  for (int v = 0; v <= 2; ++v) {
    SetCell(*ws, 5, 7, v);
    EXPECT_EQ(RingSum(*ws, 5, 7, 1), 4.0 * v);
    EXPECT_EQ(RingScore(*ws, 5, 7, 1), double(v)) << v;
  }
}

// Left and upper points need a coordinate above 0, while right and lower ones need only stay below
// the frame size, so just one of the four coinciding points counts: 2 * 0.25 = 0.5.
TEST(RingScore, RadiusOneAtTheOriginCountsOnlyTheLowerRightPoint) {
  auto ws = MakeState(20, 20);
  SetCell(*ws, 0, 0, 2);
  EXPECT_EQ(RingScore(*ws, 0, 0, 1), 0.5);
  SetCell(*ws, 0, 0, 1);
  EXPECT_EQ(RingScore(*ws, 0, 0, 1), 0.25);
}

// Offset 0 has half-width 1 and offset 1 has half-width 0, and mirroring doubles each neighbour: 2
// * (2 + 1 + 0 + 1) = 8, then 8 * 0.25 / 2 = 1.
TEST(RingScore, RadiusTwoIsTheMeanOfTheFourNeighboursNotTheCentre) {
  auto ws = MakeState(20, 20);
  SetCell(*ws, 10, 10, 2); // centre: not on the ring
  SetCell(*ws, 11, 10, 2);
  SetCell(*ws, 9, 10, 1);
  SetCell(*ws, 10, 11, 0);
  SetCell(*ws, 10, 9, 1);
  EXPECT_EQ(RingSum(*ws, 10, 10, 2), 8.0); // each point counted twice
  EXPECT_EQ(RingScore(*ws, 10, 10, 2), 1.0);
}

TEST(RingScore, FullPlanesGiveTwoForOutlinesWhollyInside) {
  auto ws = MakeState(352, 288);
  FillPlanes(*ws, 1, 1);
  // A ring has 4r points worth 2 each, so 8r * 0.25 / r = 2. The centre (46, 60) with radius 60 is
  // as near the corner as it can be: its outermost points lie on column 1 and row 1.
  const struct {
    int cx, cy, r;
  } cases[] = {{1, 1, 1}, {5, 5, 2}, {100, 100, 3}, {46, 60, 60}, {170, 140, 65}, {200, 144, 140}};
  for (const auto &c : cases)
    EXPECT_EQ(RingScore(*ws, c.cx, c.cy, c.r), 2.0) << c.r;
}

TEST(RingScore, OutlineOnRowZeroCountsOnlyItsLowerPoints) {
  auto ws = MakeState(352, 288);
  FillPlanes(*ws, 1, 1);
  EXPECT_EQ(RingScore(*ws, 100, 0, 60), 1.0);
  EXPECT_EQ(RingScore(*ws, 100, 0, 7), 1.0);
  // Row 0 itself still counts, once per side, through the lower points.
  FillPlanes(*ws, 0, 0);
  // 45 is the half-width at offset 0. The upper points of that offset fail the row test, so each
  // cell adds its 2 once, not twice as it would further down.
  SetCell(*ws, 100 + 45, 0, 2);
  SetCell(*ws, 100 - 45, 0, 2);
  EXPECT_EQ(RingSum(*ws, 100, 0, 60), 4.0);
}

TEST(RingScore, LeftPointsOnColumnZeroCountNothing) {
  auto ws = MakeState(352, 288);
  FillPlanes(*ws, 1, 1);
  // h = 45 for row offsets 0..11, so both left points of those rows land on column 0.
  ASSERT_EQ(HalfWidth(60, 11), 45);
  ASSERT_EQ(HalfWidth(60, 12), 44);
  EXPECT_EQ(RingSum(*ws, 45, 140, 60), 480.0 - 12 * 2 * 2);
  EXPECT_EQ(RingScore(*ws, 45, 140, 60), 432.0 * 0.25 / 60);
  EXPECT_EQ(RingScore(*ws, 46, 140, 60), 2.0);
}

TEST(RingScore, RightPointsOutsideTheFrameCountNothing) {
  auto ws = MakeState(352, 288);
  FillPlanes(*ws, 1, 1);
  // Right points of row offsets 0..23 (h >= 42) reach column 352 or beyond.
  ASSERT_EQ(HalfWidth(60, 23), 42);
  ASSERT_EQ(HalfWidth(60, 24), 41);
  // 310 + 42 = 352 is already outside while 310 + 41 = 351 still counts, so 24 rows lose two
  // points worth 2 each.
  EXPECT_EQ(RingSum(*ws, 310, 140, 60), 480.0 - 24 * 2 * 2);
  EXPECT_EQ(RingScore(*ws, 310, 140, 60), 1.6);
}

TEST(RingScore, BoundsComeFromTheFrameNotThePlanes) {
  auto ws = MakeState(100, 80);
  // The planes hold ones beyond the frame too, so a sum bounded by the planes alone would come out
  // too high.
  FillPlanes(*ws, 1, 1);
  // The same outline in a frame 100 x 80: right points beyond column 99, lower beyond row 79 drop.
  EXPECT_EQ(RingScore(*ws, 60, 40, 60), oracle::RingScore(*ws, 60, 40, 60));
  EXPECT_LT(RingScore(*ws, 60, 40, 60), 2.0);
  // A frame wider than the planes is clipped to them.
  ws->CurFrame->SetSize(400, 300);
  EXPECT_EQ(RingScore(*ws, 351, 287, 60), oracle::RingScore(*ws, 351, 287, 60));
}

// The oracle's InitialSearch finds ties by exact equality, so equal ratios at different radii must
// give the same double: 30 * 0.25 / 60 and 31 * 0.25 / 62 are both 0.125.
TEST(RingScore, EqualRatiosGiveEqualScores) {
  auto ws = MakeState(352, 288);
  // 30 / 60 and 31 / 62: one lower right point per row offset from 1 on (offset 0 would count twice).
  for (int i = 1; i <= 30; ++i)
    SetCell(*ws, 100 + HalfWidth(60, i), 140 + i, 1);
  EXPECT_EQ(RingSum(*ws, 100, 140, 60), 30.0);
  const double at60 = RingScore(*ws, 100, 140, 60);
  FillPlanes(*ws, 0, 0);
  for (int i = 1; i <= 31; ++i)
    SetCell(*ws, 100 + HalfWidth(62, i), 140 + i, 1);
  EXPECT_EQ(RingSum(*ws, 100, 140, 62), 31.0);
  EXPECT_EQ(RingScore(*ws, 100, 140, 62), at60);
  EXPECT_EQ(at60, 0.125);
}

// Radius 0 put into the plain formula would divide 0 by 0, and a NaN equals nothing, so it needs
// its own answer of 0.
TEST(RingScore, RadiiBelowOneScoreZero) {
  auto ws = MakeState(20, 20);
  FillPlanes(*ws, 1, 1);
  for (int r : {0, -1, -5})
    EXPECT_EQ(RingScore(*ws, 5, 5, r), 0.0) << r;
}

TEST(RingScore, AgreesWithTheFormulaOnRandomPlanesAtEveryCentre) {
  auto ws = MakeState(37, 29);
  for (unsigned seed = 1; seed <= 3; ++seed) {
    RandomPlanes(*ws, seed, 0.5, 0.4, 1);
    for (int r : {1, 2, 3, 4, 7, 12, 20})
      for (int x = 0; x < 37; ++x)
        for (int y = 0; y < 29; ++y)
          ASSERT_EQ(RingScore(*ws, x, y, r), oracle::RingScore(*ws, x, y, r)) << x << "," << y << " r " << r;
  }
}

struct DivisorCase {
  int r, rows, columns, halfWidth, divisor;
};

// Row offsets run 2, 6, 10 and so on below r, column offsets likewise below halfWidth. Radius 60
// has 15 rows (to 58) and 11 columns (to 42), so the sum is 660 and the divisor (58 - 2) / 4 = 14.
// The score is therefore no mean and grows with the radius.
TEST(InteriorScore, DividesByOneLessThanTheSampledRows) {
  auto ws = MakeState(352, 288);
  FillPlanes(*ws, 1, 0);
  const DivisorCase cases[] = {
      {53, 13, 10, 41, 12}, {60, 15, 11, 46, 14}, {67, 17, 13, 52, 16}, {140, 35, 27, 108, 34}};
  for (const auto &c : cases) {
    EXPECT_EQ(InteriorHalfWidth(c.r), c.halfWidth) << c.r;
    // Every grid point inside: four points per (row, column) pair.
    EXPECT_EQ(InteriorScore(*ws, 176, 144, c.r), 4.0 * c.rows * c.columns / c.divisor) << c.r;
  }
}

TEST(InteriorScore, CountsOnlySkinRegionOverTheWholeBoundingBox) {
  auto ws = MakeState(352, 288);
  FillPlanes(*ws, 0, 1);
  EXPECT_EQ(InteriorScore(*ws, 176, 144, 60), 0.0);
  // The grid's corner (offsets 58, 42) lies outside the ellipse but inside its box.
  ws->SkinRegion[176 + 42][144 + 58] = 1;
  EXPECT_EQ(InteriorScore(*ws, 176, 144, 60), 1.0 / 14);
  // Offset 0 and odd offsets are not on the grid.
  ws->SkinRegion[176][144 + 58] = 1;
  ws->SkinRegion[176 + 41][144 + 58] = 1;
  EXPECT_EQ(InteriorScore(*ws, 176, 144, 60), 1.0 / 14);
}

// Radii up to 2 sample no row and 3 to 6 only row 2, whose divisor (2 - 2) / 4 is 0. Radius 7 adds
// row 6 and divides by 1.
TEST(InteriorScore, IsZeroForRadiiWithoutADivisor) {
  auto ws = MakeState(352, 288);
  FillPlanes(*ws, 1, 1);
  for (int r = -2; r <= 6; ++r)
    EXPECT_EQ(InteriorScore(*ws, 100, 100, r), 0.0) << r;
  EXPECT_GT(InteriorScore(*ws, 100, 100, 7), 0.0);
}

TEST(InteriorScore, AgreesWithTheFormulaOnRandomPlanesNearEdges) {
  auto ws = MakeState(41, 33);
  for (unsigned seed = 1; seed <= 3; ++seed) {
    RandomPlanes(*ws, seed, 0.6, 0.0, 1);
    for (int r : {7, 8, 10, 11, 14, 23, 40})
      for (int x = 0; x < 41; ++x)
        for (int y = 0; y < 33; ++y)
          ASSERT_EQ(InteriorScore(*ws, x, y, r), oracle::InteriorScore(*ws, x, y, r))
              << x << "," << y << " r " << r;
  }
}

// A face painted as a skin ellipse with its outline's edges, centred at (176, 144), of
// radius 66: OutlineColumn looks from beside its middle, as from a box on the features of
// a turned face.
void PaintFace(WorkingState &ws, bool skin) {
  auto inside = [](int x, int y) {
    const double u = (x - 176) * AspectDivisor / 66.0, v = (y - 144) / 66.0;
    return u * u + v * v <= 1;
  };
  for (int x = 1; x + 1 < PlaneColumns; ++x)
    for (int y = 1; y + 1 < PlaneRows; ++y) {
      // Both planes are rewritten in each cell visited, so a repeated call keeps nothing of the
      // face painted before.
      ws.SkinRegion[x][y] = skin && inside(x, y);
      // An edge cell is inside with at least one of its four neighbours outside: a thin rim,
      // painted even without skin.
      ws.EdgeMask[x][y] =
          inside(x, y) && !(inside(x - 1, y) && inside(x + 1, y) && inside(x, y - 1) && inside(x, y + 1));
    }
}

TEST(OutlineColumn, PlacesTheCentreBetweenTheOutlinesSidesWhereTheFaceIsSkin) {
  struct Case {
    bool skin;
    int from, radius, column;
  } cases[] = {
      // From either side and at smaller radii, the outline's middle; without skin inside,
      // where it was.
      {true, 169, 62, 176},
      {true, 183, 62, 176},
      {true, 176, 66, 176},
      {false, 169, 62, 169},
  };
  auto ws = MakeState(352, 288);
  for (const Case &c : cases) {
    // With skin, the start 169 is 7 columns off, within the reach of int(0.15 * 62 + 0.5) = 9.
    // Without it the skin test returns the start column untouched, hence the zero tolerance.
    PaintFace(*ws, c.skin);
    EXPECT_NEAR(OutlineColumn(*ws, c.from, 144, c.radius), c.column, c.skin ? 1 : 0)
        << c.from << " " << c.skin;
  }
}

// The outline's score ring by ring, point by point, as its comment says.
int OracleOutlineColumn(const WorkingState &ws, int x, int y, int r) {
  const int W = ws.FrameWidth(), H = ws.FrameHeight();
  auto skin = [&](int u, int v) { return u >= 0 && u < W && v >= 0 && v < H ? int(ws.SkinRegion[u][v]) : 0; };
  auto edge = [&](int u, int v) { return u >= 0 && u < W && v >= 0 && v < H && ws.EdgeMask[u][v]; };
  const int across = int(r / 1.3);
  int skinCells = 0, cells = 0;
  // Samples every other cell of the box. Cells outside the frame are counted but are not skin, so
  // a box hanging over the border passes less easily; exactly half skin is enough.
  for (int v = y - r / 2; v <= y + r / 2; v += 2)
    for (int u = x - across; u <= x + across; u += 2, ++cells)
      skinCells += skin(u, v);
  if (2 * skinCells < cells) return x;
  const int reach = int(0.15 * r + 0.5);
  double best = 0;
  int column = x;
  // Lets the first centre win even with a score of 0 or less.
  bool any = false;
  for (int k = 0; k <= 2; ++k) {
    const int radius = int(r * (1 + k * 0.05) + 0.5);
    for (int d = 0; d <= 2 * reach; ++d) {
      // Goes 0, +1, -1, +2, -2 from x. A later centre must score strictly higher, so ties stay
      // with the smaller radius, then the nearest column, the right one first.
      const int cx = x + (d % 2 ? (d + 1) / 2 : -d / 2);
      int sum = 0, points = 0;
      // Offset 0 has a single row here, so its points are not doubled as they are in RingSum.
      for (int i = 0; i < radius; ++i)
        for (int v : i ? std::vector<int>{y + i, y - i} : std::vector<int>{y})
          for (int out : {-1, 1}) {
            const int u = cx + out * HalfWidth(radius, i);
            // Adds 1 where skin ends at the outline, -1 where it begins there and 0 where both
            // sides are alike.
            sum += skin(u - out * 4, v) - skin(u + out * 4, v);
            // However many edge cells lie within 4 columns, a point gains at most 1 from them.
            bool near = false;
            for (int g = -4; g <= 4; ++g)
              near = near || edge(u + g, v);
            sum += near;
            ++points;
          }
      // A ring has 4 * radius - 2 points; dividing by them lets rings of different sizes compare.
      const double score = double(sum) / points;
      if (!any || score > best) best = score, column = cx, any = true;
    }
  }
  return column;
}

TEST(OutlineColumn, AgreesWithTheRingByRingScoreOnRandomPlanesNearEdges) {
  auto ws = MakeState(96, 80);
  int moved = 0;
  for (unsigned seed = 1; seed <= 4; ++seed) {
    RandomPlanes(*ws, seed, 0.7, 0.3, 1);
    for (int r : {1, 5, 12, 23, 40})
      for (int x : {0, 3, 30, 50, 90, 95})
        for (int y : {0, 9, 40, 79}) {
          const int got = OutlineColumn(*ws, x, y, r);
          ASSERT_EQ(got, OracleOutlineColumn(*ws, x, y, r))
              << x << "," << y << " r " << r << " seed " << seed;
          moved += got != x;
        }
  }
  EXPECT_GT(moved, 20) << "the planes must move some centres for the comparison to mean much";
}

TEST(OutlineColumn, LeavesAFaceWithoutAnOutlineWhereItWas) {
  auto ws = MakeState(352, 288);
  FillPlanes(*ws, 1, 0); // skin everywhere, no edge: every centre scores alike
  // Skin on both sides cancels to 0 at each point, and the first centre tried, x itself, keeps the
  // tie.
  EXPECT_EQ(OutlineColumn(*ws, 170, 144, 62), 170);
}

} // namespace
