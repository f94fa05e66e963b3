// SPDX-License-Identifier: MIT
// One tracking tick: its search window, the choice rule, the local search, the outline,
// the prediction and the tick as a whole.
#include <algorithm>
#include <climits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/vcl/SysUtils.h"
#include "tracking/Tracking.h"
#include "tracking_fixture.h"

using namespace tracking_test;

namespace {

// Checks one tracking tick piece by piece, then as a whole. The window, choice and search tests
// pin down which ellipse is picked near the track held in a WorkingState; the outline and
// prediction tests take a hand-made result and check what is drawn and where the track goes next.
// Search and outline are compared with a second computation, either the oracle's or a set of
// pixels built here. The last tests chain everything through TrackingStep, which reads the track
// and then overwrites it, so expected values are worked out before the call.
void SetTrack(WorkingState &ws, int x, int y, int r) {
  ws.TrackX = x;
  ws.TrackY = y;
  ws.TrackRadius = r;
}

// Compares the doubles exactly, without a tolerance, so two searches agree only if they form their
// scores with the same arithmetic and settle ties the same way.
void ExpectSame(const FoundEllipse &a, const FoundEllipse &b) {
  EXPECT_EQ(a.Found, b.Found);
  EXPECT_EQ(a.FoundX, b.FoundX);
  EXPECT_EQ(a.FoundY, b.FoundY);
  EXPECT_EQ(a.FoundRadius, b.FoundRadius);
  EXPECT_EQ(a.FoundScore, b.FoundScore);
  EXPECT_EQ(a.FoundRingScore, b.FoundRingScore);
  EXPECT_EQ(a.FoundInteriorScore, b.FoundInteriorScore);
  EXPECT_EQ(a.PeakInterior, b.PeakInterior);
}

// ----- search window -----

TEST(TrackSearchWindow, RangesFollowTheTrackStateAndTheFrameEdges) {
  // Expected windows are the track radius plus or minus 7, cut to 1..140, and the centre plus or
  // minus 20, cut to the frame. Radius 138 gives 131..145, cut to 131..140. Only the bound that
  // overshoots is cut, so a window wholly outside comes out reversed: column -21 gives -41..-1,
  // which becomes 0..-1 and holds nothing, while -20 still reaches column 0.
  const struct {
    int x, y, r, W, H;
    TrackWindow w;
  } cases[] = {
      {100, 100, 60, 352, 288, {53, 67, 80, 120, 80, 120}},
      {100, 100, 138, 352, 288, {131, 140, 80, 120, 80, 120}},
      {100, 100, 147, 352, 288, {140, 140, 80, 120, 80, 120}},
      {100, 100, 148, 352, 288, {141, 140, 80, 120, 80, 120}}, // no radius
      {100, 100, 8, 352, 288, {1, 15, 80, 120, 80, 120}},
      {100, 100, 5, 352, 288, {1, 12, 80, 120, 80, 120}},
      {100, 100, -10, 352, 288, {1, -3, 80, 120, 80, 120}}, // no radius
      {5, 3, 60, 352, 288, {53, 67, 0, 25, 0, 23}},
      {345, 280, 60, 352, 288, {53, 67, 325, 351, 260, 287}},
      {-20, -20, 60, 352, 288, {53, 67, 0, 0, 0, 0}},
      {-21, 100, 60, 352, 288, {53, 67, 0, -1, 80, 120}}, // no column
      {371, 307, 60, 352, 288, {53, 67, 351, 351, 287, 287}},
      {372, 100, 60, 352, 288, {53, 67, 352, 351, 80, 120}}, // no column
      {10, 10, 60, 0, 0, {53, 67, 0, -1, 0, -1}},            // empty frame
  };
  for (const auto &c : cases) {
    const TrackWindow w = TrackSearchWindow(c.x, c.y, c.r, c.W, c.H);
    const std::string at = std::to_string(c.x) + "," + std::to_string(c.y) + " r " + std::to_string(c.r);
    EXPECT_EQ(w.RadiusFrom, c.w.RadiusFrom) << at;
    EXPECT_EQ(w.RadiusTo, c.w.RadiusTo) << at;
    EXPECT_EQ(w.ColumnFrom, c.w.ColumnFrom) << at;
    EXPECT_EQ(w.ColumnTo, c.w.ColumnTo) << at;
    EXPECT_EQ(w.RowFrom, c.w.RowFrom) << at;
    EXPECT_EQ(w.RowTo, c.w.RowTo) << at;
  }
}

// Adding 20 to INT_MAX or taking 20 from INT_MIN does not fit an int, so the bounds have to be
// formed without wrapping, or a far-off track could turn into a window inside the frame.
TEST(TrackSearchWindow, ExtremeTrackStatesGiveEmptyRanges) {
  EXPECT_TRUE(TrackSearchWindow(INT_MAX, 10, 60, 352, 288).Empty());
  EXPECT_TRUE(TrackSearchWindow(INT_MIN, 10, 60, 352, 288).Empty());
  EXPECT_TRUE(TrackSearchWindow(10, INT_MAX, 60, 352, 288).Empty());
  EXPECT_TRUE(TrackSearchWindow(10, INT_MIN, 60, 352, 288).Empty());
  EXPECT_TRUE(TrackSearchWindow(10, 10, INT_MAX, 352, 288).Empty());
  EXPECT_TRUE(TrackSearchWindow(10, 10, INT_MIN, 352, 288).Empty());
  // The ordinary case, so that an Empty() that is true for everything cannot pass.
  EXPECT_FALSE(TrackSearchWindow(10, 10, 60, 352, 288).Empty());
}

// ----- choice rule -----

struct Candidate {
  double ring, interior;
};

// Offers the candidates in order with their index as the x coordinate, so FoundX afterwards names
// the winner. All go into one FoundEllipse, which carries the best candidate and the peak from
// call to call.
FoundEllipse Choose(const std::vector<Candidate> &candidates) {
  FoundEllipse f;
  int n = 0;
  for (const Candidate &c : candidates)
    ChooseCandidate(f, n++, 0, 60, c.ring, c.interior);
  return f;
}

TEST(ChooseCandidate, ANewPeakRescoresTheFoundOneAndAnEqualScoreKeepsIt) {
  // A: ring 1, interior 2 -> peak 2, score 4. B: ring 0.5, interior 4 -> peak 4, A rescored 6, B 6.
  const FoundEllipse f = Choose({{1.0, 2.0}, {0.5, 4.0}});
  EXPECT_TRUE(f.Found);
  EXPECT_EQ(f.FoundX, 0);
  EXPECT_EQ(f.PeakInterior, 4.0);
  // The score is ring times peak plus interior, here 1 * 4 + 2. The ring and interior checked
  // below remain the winner's own values; only the peak and the score move when a later candidate
  // raises the peak.
  EXPECT_EQ(f.FoundScore, 6.0);
  EXPECT_EQ(f.FoundRingScore, 1.0);
  EXPECT_EQ(f.FoundInteriorScore, 2.0);
}

// The rule depends on order. In the last row the first candidate scores 0.5 * 2 + 2 = 3 and the
// second 0.9 * 2 + 1 = 2.8, so the second is dropped. The third lifts the peak to 4, where the
// first rescores to 4 and ties with it. The dropped one would now have 4.6, but it is gone.
TEST(ChooseCandidate, FollowsTheRuleOverSequences) {
  const struct {
    const char *what;
    std::vector<Candidate> seq;
    bool found;
    int winner;
    double score, peak;
  } cases[] = {
      {"nothing above zero", {{2.0, 0.0}, {1.0, 0.0}}, false, 0, 0.0, 0.0},
      {"ring alone cannot win at peak zero", {{2.0, 0.0}, {0.0, 0.5}}, true, 1, 0.5, 0.5},
      {"later higher combined score wins", {{1.0, 2.0}, {1.5, 2.0}}, true, 1, 5.0, 2.0},
      {"rescored found one beats a higher interior", {{1.0, 2.0}, {0.25, 3.0}}, true, 0, 5.0, 3.0},
      {"higher interior beats the rescored one", {{1.0, 2.0}, {0.75, 3.0}}, true, 1, 5.25, 3.0},
      {"passed-over candidates are not revisited", {{0.5, 2.0}, {0.9, 1.0}, {0.0, 4.0}}, true, 0, 4.0, 4.0},
  };
  for (const auto &c : cases) {
    const FoundEllipse f = Choose(c.seq);
    EXPECT_EQ(f.Found, c.found) << c.what;
    // Without a find there is no winner to name, so the 0 in that row is only a filler. Score and
    // peak are still compared, and must both be zero.
    if (c.found) {
      EXPECT_EQ(f.FoundX, c.winner) << c.what;
    }
    EXPECT_EQ(f.FoundScore, c.score) << c.what;
    EXPECT_EQ(f.PeakInterior, c.peak) << c.what;
  }
}

// ----- local search -----

TEST(SearchNearTrack, AgreesWithAnIndependentSearchNearEdgesAndSmallRadii) {
  // Several centres lie on or beyond the border yet within 20 pixels of it, so part of the window
  // survives: column 77 in a frame 60 wide still leaves columns 57..59. Track radii 3 and 1 push
  // the lower radius bound against 1.
  const struct {
    int width, height, x, y, r, block;
    double skin, edge;
  } cases[] = {
      {60, 50, 30, 25, 10, 1, 0.5, 0.5}, {60, 50, 0, 0, 10, 2, 0.4, 0.6},
      {60, 50, 59, 49, 12, 1, 0.3, 0.3}, {60, 50, -15, 60, 9, 3, 0.5, 0.5},
      {60, 50, 30, 25, 3, 1, 0.5, 0.5},  {60, 50, 77, 10, 1, 2, 0.5, 0.5},
      {45, 70, 40, 3, 14, 4, 0.2, 0.5},  {60, 50, 30, 25, 10, 1, 0.02, 0.9},
  };
  for (const auto &c : cases)
    for (unsigned seed = 1; seed <= 3; ++seed) {
      // Each seed gets a fresh state, so neither planes nor track carry over from the round
      // before.
      auto ws = MakeState(c.width, c.height);
      RandomPlanes(*ws, seed, c.skin, c.edge, c.block);
      SetTrack(*ws, c.x, c.y, c.r);
      SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y) + " r " + std::to_string(c.r) + " seed " +
                   std::to_string(seed));
      ExpectSame(SearchNearTrackReference(*ws), oracle::SearchNearTrack(*ws));
    }
}

TEST(SearchNearTrack, AgreesWithAnIndependentSearchOnAFullFrameAtRadiusSixty) {
  auto ws = MakeState(352, 288);
  RandomPlanes(*ws, 7, 0.5, 0.3, 4);
  // The window is columns 150..190, rows 120..160 and radii 53..67, which is 41 * 41 * 15 = 25215
  // candidates. Even the largest radius stays inside the frame from every centre, so this covers
  // the unclipped case.
  SetTrack(*ws, 170, 140, 60);
  const FoundEllipse f = SearchNearTrackReference(*ws);
  // Without this, two searches that both found nothing would count as agreement.
  EXPECT_TRUE(f.Found);
  ExpectSame(f, oracle::SearchNearTrack(*ws));
}

TEST(SearchNearTrack, FindsNothing) {
  // Most rows fail on an empty window: radius 148 gives 141..140, column -21 gives 0..-1 and row
  // 120 gives 100..99. The last row does have radii, 1..6, since -1 + 7 = 6, and every plane is
  // set, so it shows that radii this small yield no ellipse.
  const struct {
    const char *what;
    int width, height;
    uint8_t skin, edge;
    int x, y, r;
  } cases[] = {
      {"no skin on any interior grid point", 100, 100, 0, 1, 50, 50, 20},
      {"empty frame", 0, 0, 1, 1, 0, 0, 60},
      {"track radius 148", 352, 288, 1, 1, 170, 140, 148},
      {"centre far left", 100, 100, 1, 1, -21, 50, 20},
      {"centre far below", 100, 100, 1, 1, 50, 120, 20},
      {"radii of six and less", 100, 100, 1, 1, 50, 50, -1},
  };
  for (const auto &c : cases) {
    auto ws = MakeState(c.width, c.height);
    FillPlanes(*ws, c.skin, c.edge);
    SetTrack(*ws, c.x, c.y, c.r);
    EXPECT_FALSE(SearchNearTrackReference(*ws).Found) << c.what;
  }
}

// ----- outline -----

using Pixels = std::set<std::pair<int, int>>;

// Collects into a set, so a pixel the brush covers several times counts once and outlines can be
// compared whatever order they were drawn in.
Pixels BluePixels(const TBitmap &b) {
  Pixels p;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x)
      if (b.Canvas->GetPixel(x, y) == clBlue) p.insert({x, y});
  return p;
}

// The outline from its description: plus-shaped brush on each ring point, coordinates
// that leave the frame mirrored once to the other side of the centre.
Pixels ExpectedOutline(int X, int Y, int R, int W, int H, int viewWidth, int viewHeight) {
  Pixels p;
  const int brush[5][2] = {{-1, 0}, {0, -1}, {0, 0}, {0, 1}, {1, 0}};
  for (int i = 0; i < R; ++i)
    for (const auto &b : brush) {
      // The brush shifts the offsets from the centre, not the finished pixels, so one brush step
      // moves the two sides in opposite directions. At i = 0 the upper arm makes the row offset
      // -1.
      const int di = i + b[0], dh = oracle::HalfWidth(R, i) + b[1];
      // With X = 90 and W = 100, an offset of 12 would reach column 102, so the far side falls
      // back to 78, where the near side already is. An offset of 9 stays at 99 and 81.
      const int columns[2] = {X + dh < W ? X + dh : X - dh, X - dh >= 0 ? X - dh : X + dh};
      const int rows[2] = {Y + di < H ? Y + di : Y - di, Y - di >= 0 ? Y - di : Y + di};
      // A mirrored coordinate can still lie outside: around column 10 in a frame 40 wide, an
      // offset of 45 gives 55, mirrors to -35, and the near side goes the other way. Those pixels
      // are dropped here, against the view's size rather than the frame's.
      for (int row : rows)
        for (int column : columns)
          if (column >= 0 && column < viewWidth && row >= 0 && row < viewHeight) p.insert({column, row});
    }
  return p;
}

// Scores keep their defaults, so only the flag, centre and radius steer the outline and prediction
// tests.
FoundEllipse Found(int x, int y, int r) {
  FoundEllipse f;
  f.Found = true;
  f.FoundX = x;
  f.FoundY = y;
  f.FoundRadius = r;
  return f;
}

TEST(DrawTrackOutline, DrawsTheMirroredPlusBrushOutline) {
  // Some views are larger than the frame, because mirroring goes by the frame and clipping by the
  // view. With equal sizes, a pixel drawn past the frame's edge would be clipped and never
  // noticed.
  const struct {
    int x, y, r, W, H, viewWidth, viewHeight;
  } cases[] = {
      {50, 50, 20, 100, 100, 100, 100}, {90, 50, 20, 100, 100, 110, 100}, {50, 95, 20, 100, 100, 100, 108},
      {0, 0, 20, 100, 100, 100, 100},   {99, 99, 20, 100, 100, 104, 104}, {50, 0, 20, 100, 100, 100, 100},
      {10, 10, 60, 40, 30, 40, 30},     {5, 5, 1, 100, 100, 100, 100},    {50, 10, 20, 100, 100, 100, 100},
  };
  for (const auto &c : cases) {
    TBitmap view;
    view.SetSize(c.viewWidth, c.viewHeight);
    DrawTrackOutline(view, Found(c.x, c.y, c.r), c.W, c.H);
    EXPECT_EQ(BluePixels(view), ExpectedOutline(c.x, c.y, c.r, c.W, c.H, c.viewWidth, c.viewHeight))
        << c.x << "," << c.y << " r " << c.r;
  }
}

TEST(DrawTrackOutline, FarColumnsPastTheRightEdgeAreMirrored) {
  // Frame 100 wide, view 110 wide: columns 100.. would be visible if not mirrored.
  TBitmap view;
  view.SetSize(110, 100);
  const int X = 90, Y = 50, R = 20;
  // The expected columns below rest on these half widths. From X = 90 they reach columns 101, 100
  // and 99, on both sides of the frame's right edge.
  ASSERT_EQ(HalfWidth(R, 13), 11);
  ASSERT_EQ(HalfWidth(R, 14), 10);
  ASSERT_EQ(HalfWidth(R, 15), 9);
  DrawTrackOutline(view, Found(X, Y, R), 100, 100);
  for (int y = 0; y < 100; ++y)
    for (int x = 100; x < 110; ++x)
      ASSERT_NE(view.Canvas->GetPixel(x, y), clBlue) << x << "," << y;
  EXPECT_EQ(view.Canvas->GetPixel(X - 12, Y + 13), clBlue); // h' = 12 at i = 13
  EXPECT_EQ(view.Canvas->GetPixel(X - 10, Y + 14), clBlue); // h' = 10: column 100 mirrored
  EXPECT_EQ(view.Canvas->GetPixel(99, Y + 15), clBlue);     // h' = 9: column 99 stays
}

TEST(DrawTrackOutline, RowOffsetMinusOneDrawsOneRowEachSide) {
  // At the frame's last row, the brush above row offset 0 lands on its near row Y + 1, the
  // only way to reach a row below the frame in a taller view.
  TBitmap view;
  view.SetSize(100, 104);
  const int X = 50, Y = 99, R = 20;
  DrawTrackOutline(view, Found(X, Y, R), 100, 100);
  const int h = HalfWidth(R, 0);
  EXPECT_EQ(BluePixels(view).count({X + h, Y + 1}), 1u);
  EXPECT_EQ(BluePixels(view).count({X - h, Y + 1}), 1u);
  // For offset -1 the far row is 98 and the near row is 99 + 1 = 100. Offsets of 1 and more mirror
  // upwards, so row 100 gets only the single brush point of i = 0, once at each side.
  int below = 0;
  for (int x = 0; x < 100; ++x)
    below += view.Canvas->GetPixel(x, Y + 1) == clBlue;
  EXPECT_EQ(below, 2);
}

TEST(DrawTrackOutline, LeavesOtherPixelsAndDrawsNothingWithoutAnEllipse) {
  TBitmap view;
  view.SetSize(30, 30);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 30; ++x)
      view.Canvas->SetPixel(x, y, 0x123456);
  // A default FoundEllipse has Found unset, so the background must come through whole before the
  // real outline is drawn on the same view.
  DrawTrackOutline(view, FoundEllipse{}, 30, 30);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 30; ++x)
      ASSERT_EQ(view.Canvas->GetPixel(x, y), 0x123456u);
  DrawTrackOutline(view, Found(15, 15, 5), 30, 30);
  const Pixels blue = BluePixels(view);
  EXPECT_EQ(blue, ExpectedOutline(15, 15, 5, 30, 30, 30, 30));
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 30; ++x)
      if (!blue.count({x, y})) {
        ASSERT_EQ(view.Canvas->GetPixel(x, y), 0x123456u);
      }
}

// ----- prediction -----

TEST(PredictTrack, ExtrapolatesTheCentreClampsItAndFloorsTheRadius) {
  // The next centre is twice the found one minus the old track: 2 * 103 - 100 = 106 and 2 * 98 -
  // 100 = 96. It is then clamped to the frame, so 2 * 351 - 347 = 355 becomes 351. The radius is
  // the found one, raised to at least 60.
  const struct {
    const char *what;
    int trackX, trackY, foundX, foundY, foundR;
    int x, y, r;
  } cases[] = {
      {"moves on by the same offset", 100, 100, 103, 98, 67, 106, 96, 67},
      {"clamped at column 0", 5, 100, 0, 100, 60, 0, 100, 60},
      {"clamped at the last column", 347, 100, 351, 100, 60, 351, 100, 60},
      {"clamped at row 0", 100, 3, 100, 1, 60, 100, 0, 60},
      {"clamped at the last row", 100, 280, 100, 287, 60, 100, 287, 60},
      {"radius below 60 raised", 100, 100, 100, 100, 55, 100, 100, 60},
      {"small radius raised", 100, 100, 100, 100, 1, 100, 100, 60},
      {"radius 140 kept", 100, 100, 100, 100, 140, 100, 100, 140},
  };
  for (const auto &c : cases) {
    auto ws = MakeState(352, 288);
    // The old radius 99 matches no expected value, so a radius left unchanged would show.
    SetTrack(*ws, c.trackX, c.trackY, 99);
    PredictTrack(*ws, Found(c.foundX, c.foundY, c.foundR));
    EXPECT_EQ(ws->TrackX, c.x) << c.what;
    EXPECT_EQ(ws->TrackY, c.y) << c.what;
    EXPECT_EQ(ws->TrackRadius, c.r) << c.what;
  }
}

TEST(PredictTrack, NothingChangesWithoutAnEllipse) {
  auto ws = MakeState(352, 288);
  // Each value would change if clamping or the radius floor ran: 400 is past column 351, -30 is
  // above row 0 and 5 is below 60.
  SetTrack(*ws, 400, -30, 5);
  PredictTrack(*ws, FoundEllipse{});
  EXPECT_EQ(ws->TrackX, 400);
  EXPECT_EQ(ws->TrackY, -30);
  EXPECT_EQ(ws->TrackRadius, 5);
}

// ----- the whole tick -----

// A newest frame with distinct pixel colours.
void Paint(TBitmap &b, int width, int height) {
  b.SetSize(width, height);
  // The third byte stays 0x40 for heights up to 256, so no painted pixel equals clBlue and the
  // outline always stands out.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      b.Canvas->SetPixel(x, y, TColor((x * 7) | (y << 8) | (0x40 << 16)));
}

bool SamePixels(const TBitmap &a, const TBitmap &b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x)
      if (a.Canvas->GetPixel(x, y) != b.Canvas->GetPixel(x, y)) return false;
  return true;
}

TEST(TrackingStep, DrawsTheFoundEllipseOnTheNewestFrameAndMovesTheTrackOn) {
  auto ws = MakeState(120, 100);
  RandomPlanes(*ws, 3, 0.5, 0.5, 3);
  SetTrack(*ws, 58, 52, 20);
  // Must run before TrackingStep, which replaces the track this search starts from.
  const FoundEllipse expected = oracle::SearchNearTrack(*ws);
  ASSERT_TRUE(expected.Found);
  TBitmap newest, picture, drawn;
  Paint(newest, 120, 100);
  drawn.Assign(&newest);
  DrawTrackOutline(drawn, expected, 120, 100);

  TrackingStep(*ws, &newest, picture);

  EXPECT_TRUE(SamePixels(picture, drawn));
  EXPECT_EQ(ws->TrackX, std::clamp(2 * expected.FoundX - 58, 0, 119));
  EXPECT_EQ(ws->TrackY, std::clamp(2 * expected.FoundY - 52, 0, 99));
  // Track radius 20 lets the search reach only 13..27, so whatever it finds is raised to the floor
  // of 60.
  EXPECT_EQ(ws->TrackRadius, 60);
  EXPECT_EQ(ws->ViewBmp, nullptr);
}

TEST(TrackingStep, WithoutAFoundEllipseShowsThePlainFrameAndKeepsTheTrack) {
  auto ws = MakeState(120, 100);
  // With no skin set, no candidate scores, while the edge plane stays filled.
  FillPlanes(*ws, 0, 1);
  SetTrack(*ws, 58, 52, 20);
  TBitmap newest, picture;
  Paint(newest, 120, 100);
  TrackingStep(*ws, &newest, picture);
  EXPECT_TRUE(SamePixels(picture, newest));
  EXPECT_EQ(ws->TrackX, 58);
  EXPECT_EQ(ws->TrackY, 52);
  EXPECT_EQ(ws->TrackRadius, 20);
  EXPECT_EQ(ws->ViewBmp, nullptr);
}

TEST(TrackingStep, NoNewestFrameGivesAnEmptyPicture) {
  auto ws = MakeState(0, 0);
  SetTrack(*ws, 58, 52, 20);
  TBitmap picture;
  // Filled beforehand, so an empty picture at the end can only come from the step clearing it.
  Paint(picture, 10, 10);
  TrackingStep(*ws, nullptr, picture);
  EXPECT_TRUE(picture.Empty());
  EXPECT_EQ(ws->TrackX, 58);
  EXPECT_EQ(ws->ViewBmp, nullptr);
}

TEST(TrackingStep, ReleasesTheViewWhenShowingThePictureRaises) {
  auto ws = MakeState(120, 100);
  TBitmap newest, picture;
  Paint(newest, 120, 100);
  // Makes the assignment to the picture fail partway through the tick. The exception has to reach
  // the caller, and ViewBmp must be null even on that path.
  picture.OnChange = [] { throw Exception("picture refused"); };
  EXPECT_THROW(TrackingStep(*ws, &newest, picture), Exception);
  EXPECT_EQ(ws->ViewBmp, nullptr);
}

} // namespace
