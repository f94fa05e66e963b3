// SPDX-License-Identifier: MIT
// The fast sweep against the plain one, and its two arithmetic shortcuts checked over
// every input they can get.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include "analysis/Analysis.h"
#include "analysis/SweepFast.h"
#include "fast_test_support.h"
#include "video/DemoScene.h"

namespace {

using namespace fast_test;

long double Extended(double w) { return static_cast<long double>(w); }

TEST(FastSweepArithmetic, IntegerWeightedSumRoundsLikeTheExtendedSumForEveryColour) {
  static constexpr double Wr = 0.299, Wg = 0.587, Wb = 0.114;
  long mismatches = 0;
  for (int r = 0; r < 256; ++r)
    for (int g = 0; g < 256; ++g)
      for (int b = 0; b < 256; ++b) {
        const int want = static_cast<int>(Extended(Wr) * r + Extended(Wg) * g + Extended(Wb) * b + 0.5);
        if (int(sweepfast::WeightedRound(r, g, b)) != want) ++mismatches;
      }
  EXPECT_EQ(mismatches, 0);
}

TEST(FastSweepArithmetic, IntegerSumsRoundAndCompareLikeTheExtendedSumForEveryColour) {
  static constexpr double Wr = 0.299, Wg = 0.587, Wb = 0.114;
  long mismatches = 0;
  for (int r = 0; r < 256; ++r)
    for (int g = 0; g < 256; ++g)
      for (int b = 0; b < 256; ++b) {
        const int want = static_cast<int>(Extended(Wr) * r + Extended(Wg) * g + Extended(Wb) * b + 0.5);
        const int32_t n = sweepfast::WeightR * r + sweepfast::WeightG * g + sweepfast::WeightB * b;
        const int32_t e = sweepfast::ErrR * r + sweepfast::ErrG * g + sweepfast::ErrB * b;
        if (int(sweepfast::RoundBySums(n, e)) != want) ++mismatches;
        // The threshold just below and at the value: the comparison turns exactly there.
        if (!sweepfast::MovingBySums(n, e, want - 1) || sweepfast::MovingBySums(n, e, want)) ++mismatches;
      }
  EXPECT_EQ(mismatches, 0);
  for (int t : {INT_MIN, -1, 255, 256, INT_MAX}) {
    EXPECT_EQ(sweepfast::MovingBySums(0, 0, t), 0 > t) << t;
    EXPECT_EQ(sweepfast::MovingBySums(255000, -806400, t), 255 > t) << t; // white against black
  }
}

TEST(FastSweepArithmetic, ThousandthsAndWholeThousandsHoldBelowTwoToTheEighteen) {
  long mismatches = 0;
  for (uint32_t x = 0; x < (1u << 18); ++x)
    if (sweepfast::Thousandths(x) != x / 1000 || sweepfast::WholeThousands(x) != (x % 1000 == 0))
      ++mismatches;
  EXPECT_EQ(mismatches, 0);
}

TEST(FastSweepArithmetic, DecimalTiesRoundByTheWeightsOwnErrors) {
  // Colours whose weighted sum is an exact decimal half. The double weights lie just below
  // 0.299 and 0.587 and just above 0.114, so the half rounds up only where blue outweighs.
  struct Case {
    int r, g, b, want;
  };
  const Case cases[] = {{0, 0, 250, 29},  {0, 60, 20, 37}, {5, 5, 255, 34}, {5, 65, 25, 42},
                        {10, 0, 215, 28}, {25, 75, 0, 51}, {40, 0, 110, 24}};
  for (const Case &c : cases) {
    const long double exact = Extended(0.299) * c.r + Extended(0.587) * c.g + Extended(0.114) * c.b;
    EXPECT_EQ(static_cast<int>(exact + 0.5), c.want) << c.r << " " << c.g << " " << c.b;
    EXPECT_EQ(int(sweepfast::WeightedRound(c.r, c.g, c.b)), c.want) << c.r << " " << c.g << " " << c.b;
  }
}

AnalysisValues Bounds(long double rFrom, long double rTo, long double gFrom, long double gTo) {
  AnalysisValues v;
  v.NormRFrom = rFrom;
  v.NormRTo = rTo;
  v.NormGFrom = gFrom;
  v.NormGTo = gTo;
  return v;
}

std::vector<AnalysisValues> BoundSets() {
  const long double inf = std::numeric_limits<long double>::infinity();
  const long double nan = std::numeric_limits<long double>::quiet_NaN();
  const long double third = static_cast<long double>(1.0 / 3.0); // equals the ratio 1 / 3
  return {
      Bounds(StrToFloat("0.35"), StrToFloat("0.57"), StrToFloat("0.28"), StrToFloat("0.35")),
      Bounds(0, 1, 0, 1),
      Bounds(0, 0, 0, 0),
      Bounds(1, 1, 1, 1),
      Bounds(third, third, third, third),
      Bounds(std::nextafter(third, 1.0L), 0.5L, 0.1L, std::nextafter(third, 0.0L)),
      Bounds(-5, -1, 2, 3),
      Bounds(0.6L, 0.4L, 0.3L, 0.2L), // empty boxes
      Bounds(-inf, inf, -inf, inf),
      Bounds(nan, nan, nan, nan),
      Bounds(0.2L, nan, nan, 0.4L),
      Bounds(1e4000L, -1e4000L, -1e4000L, 1e4000L),
      Bounds(-0.3L, 0.04L, -0.5L, 0.24L), // black is skin, though not by the lines
  };
}

TEST(FastSweepArithmetic, SkinTableAcceptsExactlyWhatTheDirectComparisonsAccept) {
  for (const AnalysisValues &v : BoundSets()) {
    uint32_t table[sweepfast::SkinSums];
    sweepfast::BuildSkinTable(v, table);
    long mismatches = 0;
    for (int s = 0; s < sweepfast::SkinSums; ++s) {
      const uint32_t e = table[s];
      for (int c = 0; c <= std::min(s, 255); ++c) {
        const double ratio = s != 0 ? static_cast<double>(c) / s : 0.0;
        const bool gWant = !(v.NormGTo < ratio) && !(ratio < v.NormGFrom);
        const bool rWant = !(v.NormRTo < ratio) && v.NormRFrom <= ratio;
        const bool gGot = c >= int(e & 0xFF) && c <= int((e >> 8) & 0xFF);
        const bool rGot = c >= int((e >> 16) & 0xFF) && c <= int(e >> 24);
        mismatches += (gGot != gWant) + (rGot != rWant);
      }
    }
    EXPECT_EQ(mismatches, 0) << "bounds " << double(v.NormRFrom) << " " << double(v.NormRTo) << " "
                             << double(v.NormGFrom) << " " << double(v.NormGTo);
  }
}

TEST(FastSweepArithmetic, FittedSkinLinesAcceptExactlyWhatTheTableAccepts) {
  const std::vector<AnalysisValues> sets = BoundSets();
  int fitted = 0;
  for (size_t k = 0; k < sets.size(); ++k) {
    uint32_t table[sweepfast::SkinSums];
    int16_t ends[sweepfast::SkinSums][4];
    sweepfast::BuildSkinTable(sets[k], table, ends);
    sweepfast::SkinLines lines;
    if (!sweepfast::FitSkinLines(sets[k], ends, lines)) continue; // the table is used then
    ++fitted;
    long mismatches = 0;
    for (int s = 0; s < sweepfast::SkinSums; ++s)
      for (int g = 0; g <= std::min(s, 255); ++g)
        for (int r = 0; r <= std::min(s - g, 255); ++r)
          mismatches +=
              sweepfast::SkinByLines(lines, s, g, r) != sweepfast::SkinByTable(table, s - g - r, g, r);
    EXPECT_EQ(mismatches, 0) << "bound set " << k;
  }
  // The default box is fitted (the sweeps below also run with the table forced).
  uint32_t table[sweepfast::SkinSums];
  int16_t ends[sweepfast::SkinSums][4];
  sweepfast::SkinLines lines;
  sweepfast::BuildSkinTable(sets[0], table, ends);
  EXPECT_TRUE(sweepfast::FitSkinLines(sets[0], ends, lines));
  EXPECT_GE(fitted, 4);
}

TEST(FastSweepArithmetic, FittedSkinPairsAcceptExactlyWhatTheTableAccepts) {
  // The lines at PairShift as the AVX2 kernel tests them: one 16-bit multiply-add on
  // (g, b + r) or (r, b + g) a bound, black by the lines or by the constant.
  const std::vector<AnalysisValues> sets = BoundSets();
  int fitted = 0, blackApart = 0;
  for (size_t k = 0; k < sets.size(); ++k) {
    uint32_t table[sweepfast::SkinSums];
    int16_t ends[sweepfast::SkinSums][4];
    sweepfast::BuildSkinTable(sets[k], table, ends);
    sweepfast::SkinLines pairs;
    if (!sweepfast::FitSkinLines(sets[k], ends, pairs, sweepfast::PairShift))
      continue; // the table is used then
    ++fitted;
    blackApart += !pairs.BlackOnLines;
    for (int j = 0; j < 4; ++j) { // the weights are those of the lines, within int16
      const int32_t w = sweepfast::SkinPairWeight(pairs, j);
      EXPECT_EQ(int16_t(w), (1 << sweepfast::PairShift) - pairs.K[j]) << "bound set " << k;
      EXPECT_EQ(int16_t(w >> 16), -pairs.K[j]) << "bound set " << k;
    }
    long mismatches = 0;
    for (int b = 0; b < 256; ++b)
      for (int g = 0; g < 256; ++g)
        for (int r = 0; r < 256; ++r)
          mismatches += sweepfast::SkinByPairs(pairs, b, g, r) != sweepfast::SkinByTable(table, b, g, r);
    EXPECT_EQ(mismatches, 0) << "bound set " << k;
  }
  // The default box is fitted with black on its lines; some sets need the constant for black
  // (the sweeps below run black pixels under them).
  uint32_t table[sweepfast::SkinSums];
  int16_t ends[sweepfast::SkinSums][4];
  sweepfast::SkinLines pairs;
  sweepfast::BuildSkinTable(sets[0], table, ends);
  ASSERT_TRUE(sweepfast::FitSkinLines(sets[0], ends, pairs, sweepfast::PairShift));
  EXPECT_TRUE(pairs.BlackOnLines);
  EXPECT_GE(fitted, 4);
  EXPECT_GE(blackApart, 1);
}

// Two states that start alike: the reference runs on one, the fast sweep on the other.
struct Pair {
  std::unique_ptr<WorkingState> want = MakeState(0, 0), got = MakeState(0, 0);
  void Each(const std::function<void(WorkingState &)> &f) {
    f(*want);
    f(*got);
  }
};

void Paint(TBitmap &bmp, int w, int h, unsigned seed, int kind) {
  bmp.SetSize(w, h);
  if (kind == 5) { // the demo camera's frame `seed`, from its top left corner
    VideoFrame frame;
    RenderDemoFrame(seed, frame);
    for (int y = 0; y < h; ++y)
      std::memcpy(bmp.ScanLine(y), frame.Row(y), size_t(3 * w));
    return;
  }
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> byte(0, 255), small(-12, 12);
  // Skin-like colours in blobs, so that the region fill, its clearing ahead and the
  // contour timing all happen.
  for (int y = 0; y < h; ++y) {
    uint8_t *line = bmp.ScanLine(y);
    for (int x = 0; x < w; ++x) {
      int b, g, r;
      if (kind == 0) {
        b = byte(gen), g = byte(gen), r = byte(gen);
      } else if (kind == 1) {
        const bool skin = ((x / 5) * 7 + (y / 4) * 3 + int(seed)) % 4 != 0;
        b = skin ? 110 + small(gen) : byte(gen);
        g = skin ? 140 + small(gen) : byte(gen);
        r = skin ? 210 + small(gen) : byte(gen);
      } else if (kind == 2) { // flat
        b = 120, g = 150, r = 215;
      } else if (kind == 4) { // black, white, saturated channels and ones just off them, in patches
        const int extremes[][3] = {{0, 0, 0},       {255, 255, 255}, {0, 0, 255},    {0, 255, 0},
                                   {255, 0, 0},     {255, 255, 0},   {0, 255, 255},  {255, 0, 255},
                                   {1, 0, 0},       {0, 1, 0},       {0, 0, 1},      {254, 255, 255},
                                   {110, 140, 210}, {0, 90, 255},    {255, 255, 254}};
        const auto &e = extremes[((x / 3) * 5 + (y / 2) * 3 + int(seed)) % 15];
        b = e[0], g = e[1], r = e[2];
      } else { // colours (and, against black, differences) whose weighted sums are decimal halves
        const int ties[][3] = {{250, 0, 0},  {20, 60, 0}, {255, 5, 5},  {25, 65, 5},
                               {215, 0, 10}, {0, 75, 25}, {110, 0, 40}, {0, 0, 0}};
        const auto &t = ties[(x + 2 * y + int(seed)) % 8];
        b = t[0], g = t[1], r = t[2];
      }
      line[3 * x] = uint8_t(b);
      line[3 * x + 1] = uint8_t(g);
      line[3 * x + 2] = uint8_t(r);
    }
  }
}

void RandomizePlanes(WorkingState &ws, unsigned seed) {
  std::mt19937 gen(seed);
  for (int x = 0; x < PlaneColumns; ++x)
    for (int y = 0; y < PlaneRows; ++y) {
      const uint32_t v = gen();
      ws.MotionMask[x][y] = v & 1;
      ws.SkinMask[x][y] = (v >> 1) & 1;
      ws.SkinRegion[x][y] = (v >> 2) & 1;
      ws.EdgeMask[x][y] = (v >> 3) & 1;
      ws.GrayLevel[x][y] = int32_t(v >> 8) & 255;
    }
}

void ExpectSameState(const WorkingState &want, const WorkingState &got) {
  EXPECT_EQ(std::memcmp(want.MotionMask, got.MotionMask, sizeof want.MotionMask), 0) << "MotionMask";
  EXPECT_EQ(std::memcmp(want.SkinMask, got.SkinMask, sizeof want.SkinMask), 0) << "SkinMask";
  EXPECT_EQ(std::memcmp(want.SkinRegion, got.SkinRegion, sizeof want.SkinRegion), 0) << "SkinRegion";
  EXPECT_EQ(std::memcmp(want.EdgeMask, got.EdgeMask, sizeof want.EdgeMask), 0) << "EdgeMask";
  EXPECT_EQ(std::memcmp(want.GrayLevel, got.GrayLevel, sizeof want.GrayLevel), 0) << "GrayLevel";
  const TBitmap &a = *want.ContourBmp, &b = *got.ContourBmp;
  ASSERT_EQ(a.Width(), b.Width());
  ASSERT_EQ(a.Height(), b.Height());
  for (int y = 0; y < a.Height(); ++y)
    EXPECT_EQ(std::memcmp(a.ScanLine(y), b.ScanLine(y), size_t(3 * a.Width())), 0) << "ContourBmp row " << y;
}

struct SweepCase {
  int w, h;   // CurFrame
  int pw, ph; // PrevFrame
  int cw, ch; // ContourBmp
  int kind;   // content, see Paint
  int motion, gradient;
  int bounds; // index into BoundSets()
};

void ExpectSameSweep(const SweepCase &c, unsigned seed) {
  const std::vector<AnalysisValues> sets = BoundSets();
  AnalysisValues values = sets[size_t(c.bounds)];
  values.MotionThreshold = c.motion;
  values.GradientThreshold = c.gradient;
  for (Isa isa : AvailableIsas())
    for (bool table : {false, true}) {
      IsaScope scope(isa);
      sweepfast::ForceSkinTable(table);
      SCOPED_TRACE(std::string("on ") + IsaName(isa) + (table ? " with the skin table" : "") + ", frame " +
                   std::to_string(c.w) + "x" + std::to_string(c.h) + ", seed " + std::to_string(seed));
      Pair p;
      p.Each([&](WorkingState &ws) {
        RandomizePlanes(ws, seed);
        Paint(*ws.CurFrame, c.w, c.h, seed, c.kind);
        Paint(*ws.PrevFrame, c.pw, c.ph, seed + 1, c.kind == 2 ? 0 : c.kind);
        Paint(*ws.ContourBmp, c.cw, c.ch, seed + 2, 0);
      });
      SweepReference(*p.want, values);
      Sweep(*p.got, values);
      sweepfast::ForceSkinTable(false);
      ExpectSameState(*p.want, *p.got);
    }
}

TEST(FastSweep, AgreesWithPlainOnRandomAndSkinFramesOverManySeeds) {
  for (unsigned seed = 0; seed < 6; ++seed) {
    ExpectSameSweep({352, 288, 352, 288, 352, 288, int(seed % 2), 15, 15, 0}, seed);
    ExpectSameSweep(
        {37 + int(seed), 29 + 2 * int(seed), 37 + int(seed), 29 + 2 * int(seed), 40, 40, 1, 10, 8, 0}, seed);
  }
}

TEST(FastSweep, AgreesWithPlainOnStructuredFramesAndThresholds) {
  const SweepCase cases[] = {
      {352, 288, 352, 288, 352, 288, 3, 15, 15, 0}, // decimal ties
      {352, 288, 352, 288, 352, 288, 2, -1, 0, 0},  // flat skin, every cell an edge
      {64, 48, 64, 48, 64, 48, 1, 0, 0, 0},         // thresholds at 0
      {64, 48, 64, 48, 64, 48, 1, 255, 192, 0},     // nothing exceeds them
      {64, 48, 64, 48, 64, 48, 0, 254, 191, 1},
      {64, 48, 64, 48, 64, 48, 1, INT_MIN, INT_MIN, 2},
      {64, 48, 64, 48, 64, 48, 1, INT_MAX, INT_MAX, 3},
      {50, 40, 50, 40, 50, 40, 0, 15, 15, 4},
      {50, 40, 50, 40, 50, 40, 0, 15, 15, 5},
      {50, 40, 50, 40, 50, 40, 0, 15, 15, 6},
      {50, 40, 50, 40, 50, 40, 1, 15, 15, 7},
      {50, 40, 50, 40, 50, 40, 0, 15, 15, 8},
      {50, 40, 50, 40, 50, 40, 0, 15, 15, 9},
      {50, 40, 50, 40, 50, 40, 0, 15, 15, 10},
      {50, 40, 50, 40, 50, 40, 0, 15, 15, 11},
  };
  unsigned seed = 50;
  for (const SweepCase &c : cases)
    ExpectSameSweep(c, seed++);
}

TEST(FastSweep, AgreesWithPlainOnBlackWhiteAndSaturatedPixelsUnderEveryBox) {
  // Black under boxes whose lines take it in and ones whose lines need the constant, channel
  // differences of 255, and weighted sums of decimal halves right at the motion threshold
  // (28: blue 250 against black gives 28 500).
  unsigned seed = 120;
  for (int bounds = 0; bounds < int(BoundSets().size()); ++bounds) {
    ExpectSameSweep({72, 40, 72, 40, 72, 40, 4, 15, 15, bounds}, seed++);
    ExpectSameSweep({72, 40, 72, 40, 72, 40, 3, 28, 15, bounds}, seed++);
  }
  ExpectSameSweep({352, 288, 352, 288, 352, 288, 4, -1, 0, 0}, seed++);
  ExpectSameSweep({352, 288, 352, 288, 352, 288, 4, 254, 256, 3}, seed++);
  ExpectSameSweep({352, 288, 352, 288, 352, 288, 3, 28, 15, 4}, seed++);
}

TEST(FastSweep, AgreesWithPlainOnDemoFrames) {
  // Large runs of background that no test passes, the face's edges, hair, eyes and mouth,
  // and motion where the face moves (the previous frame is the next one of the scene).
  for (unsigned index : {0u, 101u, 333u})
    ExpectSameSweep({352, 288, 352, 288, 352, 288, 5, 15, 15, 0}, index);
  ExpectSameSweep({200, 150, 200, 150, 200, 150, 5, 3, 8, 0}, 450);
}

TEST(FastSweep, AgreesWithPlainOnOddSizesAndMismatchedBitmaps) {
  const SweepCase cases[] = {
      {1, 1, 1, 1, 1, 1, 0, 15, 15, 0},
      {2, 5, 2, 5, 2, 5, 1, 15, 0, 0},
      {5, 2, 5, 2, 5, 2, 1, 15, 0, 0},
      {3, 3, 3, 3, 3, 3, 1, 15, 0, 0},
      {16, 16, 16, 16, 16, 16, 1, 15, 0, 0},
      {17, 33, 17, 33, 17, 33, 1, 15, 0, 0},
      {400, 300, 400, 300, 400, 300, 1, 15, 15, 0}, // larger than the planes: clipped
      {353, 289, 10, 10, 353, 289, 1, 15, 15, 0},
      {100, 80, 0, 0, 100, 80, 1, 15, 15, 0},    // first frame: no previous pixel
      {100, 80, 0, 0, 100, 80, 1, -1, 15, 0},    // and a negative threshold
      {100, 80, 60, 90, 100, 80, 1, 15, 15, 0},  // previous frame narrower
      {100, 80, 120, 50, 100, 80, 1, -3, 15, 0}, // previous frame shorter
      {100, 80, 100, 80, 0, 0, 1, 15, 15, 0},    // no contour picture yet
      {100, 80, 100, 80, 40, 30, 1, 15, 0, 0},   // contour picture smaller
      {100, 80, 100, 80, 200, 150, 1, 15, 0, 0}, // and larger
      {0, 0, 10, 10, 10, 10, 1, 15, 15, 0},      // no frame
  };
  unsigned seed = 80;
  for (const SweepCase &c : cases)
    ExpectSameSweep(c, seed++);
}

TEST(FastSweep, ChangedBoundsBetweenPassesTakeEffect) {
  const std::vector<AnalysisValues> sets = BoundSets();
  Pair p;
  p.Each([](WorkingState &ws) {
    Paint(*ws.CurFrame, 90, 70, 7, 1);
    Paint(*ws.PrevFrame, 90, 70, 8, 1);
    ws.ContourBmp->Assign(ws.CurFrame);
  });
  for (size_t k : {0, 0, 1, 0, 4, 5, 4}) {
    SweepReference(*p.want, sets[k]);
    Sweep(*p.got, sets[k]);
    ExpectSameState(*p.want, *p.got);
  }
}

TEST(FastSweep, PassesAfterReleaseDoNothing) {
  auto ws = MakeState(10, 10);
  ws->ReleaseBitmaps();
  Sweep(*ws, AnalysisValues{});
  EXPECT_EQ(ws->SkinMask[0][0], 0);
}

} // namespace
