// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "batch/Batch.h"
#include "batch/BatchOptions.h"
#include "batch/Csv.h"
#include "engine/Engine.h"
#include "tracking/Verifier.h"
#include "video/DemoScene.h"
#include "video/FrameBitmap.h"

namespace {

// The demo face sits at the left here; the right half is free for a decoy.
constexpr uint64_t LeftFaceFrame = 450;

void DemoBitmap(uint64_t index, TBitmap &bmp) {
  VideoFrame frame;
  RenderDemoFrame(index, frame);
  CopyFrameToBitmap(frame, bmp);
}

// An even skin-coloured ellipse with a crisp dark rim: a strong ring with nothing of a face.
void PaintDecoy(TBitmap &bmp, int cx, int cy, int r) {
  const double b = r - 1, a = b / 1.3;
  for (int y = 0; y < bmp.Height(); ++y)
    for (int x = 0; x < bmp.Width(); ++x) {
      const double d = std::hypot((x - cx) / a, (y - cy) / b);
      uint8_t *p = bmp.ScanLine(y) + 3 * x;
      if (d <= 0.97)
        p[0] = 120, p[1] = 150, p[2] = 210;
      else if (d <= 1.05)
        p[0] = 20, p[1] = 20, p[2] = 30;
    }
}

// Two passes over the same picture, as batch mode sees a still scene.
void Analyse(WorkingState &ws, const TBitmap &frame) {
  for (int i = 0; i < 2; ++i) {
    CopyContourBackground(ws, &frame);
    AnalysisPass(ws, &frame, AnalysisValues{});
  }
}

// The demo face at the left, an even skin-coloured ellipse at the right, analysed.
DemoFace DecoyScene(WorkingState &ws) {
  ws.MakeBitmaps();
  TBitmap frame;
  DemoBitmap(LeftFaceFrame, frame);
  PaintDecoy(frame, 270, 144, 66);
  Analyse(ws, frame);
  return DemoFaceAt(LeftFaceFrame);
}

FaceVerifier &Loaded() {
  static FaceVerifier v;
  static const bool ok = v.Load();
  (void)ok;
  return v;
}

} // namespace

TEST(FaceVerifier, ConfirmsTheDemoFaceAndRefusesSkinWithoutOne) {
  if (!Loaded().Ready()) GTEST_SKIP() << "built without OpenCV or no cascade file";
  WorkingState ws;
  const DemoFace face = DecoyScene(ws);
  EXPECT_TRUE(Loaded().Verify(ws, face.CentreX, face.CentreY, face.Radius));
  EXPECT_FALSE(Loaded().Verify(ws, 270, 144, 66)) << "an even skin-coloured ellipse";
  // Far outside, fully clipped, or too small: refused, never a crash.
  EXPECT_FALSE(Loaded().Verify(ws, -500, 9000, 66));
  EXPECT_FALSE(Loaded().Verify(ws, 100, 100, 2));
}

TEST(FaceVerifier, WithoutACascadeItIsNotReadyAndRefusesEverything) {
  FaceVerifier v;
  EXPECT_FALSE(v.Load("/nonexistent/cascade.xml"));
  EXPECT_FALSE(v.Ready());
  WorkingState ws;
  ws.MakeBitmaps();
  TBitmap frame;
  DemoBitmap(1, frame);
  Analyse(ws, frame);
  const DemoFace face = DemoFaceAt(1);
  EXPECT_FALSE(v.Verify(ws, face.CentreX, face.CentreY, face.Radius));
}

TEST(FaceVerifier, VerdictRaisesOrLowersTheCueConfidence) {
  for (double cues : {0.0, 0.3, 0.8, 1.0}) {
    EXPECT_GE(WithVerdict(cues, true), VerifiedFloor) << cues;
    EXPECT_LE(WithVerdict(cues, false), RefusedScale * cues + 1e-12) << cues;
    EXPECT_GE(WithVerdict(cues, true), WithVerdict(cues, false)) << cues;
  }
  EXPECT_DOUBLE_EQ(WithVerdict(1.0, true), 1.0);
}

TEST(RingCandidates, AreDistinctStrongestFirstAndStartWithTheSearchsBest) {
  WorkingState ws;
  DecoyScene(ws);
  const std::vector<RingPeak> peaks = RingPeaks(ws, 60, 75, 8);
  ASSERT_GE(peaks.size(), 2u);
  ASSERT_TRUE(InitialSearch(ws, 60, 75));
  EXPECT_EQ(peaks[0].Score, RingScore(ws, ws.TrackX, ws.TrackY, ws.TrackRadius));
  for (size_t i = 0; i < peaks.size(); ++i) {
    EXPECT_EQ(peaks[i].Score, RingScore(ws, peaks[i].X, peaks[i].Y, peaks[i].Radius)) << i;
    if (i) {
      EXPECT_GE(peaks[i - 1].Score, peaks[i].Score) << i;
    }
    for (size_t j = 0; j < i; ++j)
      EXPECT_GE(4 * (std::pow(peaks[i].X - peaks[j].X, 2) + std::pow(peaks[i].Y - peaks[j].Y, 2)),
                std::pow(peaks[j].Radius, 2))
          << i << " near " << j;
  }
  EXPECT_TRUE(RingPeaks(ws, 60, 75, 0).empty());
  EXPECT_TRUE(RingPeaks(ws, 75, 60, 8).empty());
}

TEST(RingCandidates, TheVerifiedCandidateWinsOverAStrongerRing) {
  if (!Loaded().Ready()) GTEST_SKIP() << "built without OpenCV or no cascade file";
  TBitmap frame;
  DemoBitmap(LeftFaceFrame, frame);
  PaintDecoy(frame, 270, 144, 66);
  const DemoFace face = DemoFaceAt(LeftFaceFrame);
  // Precondition: the single strongest ring is the decoy, which the plain search would take.
  WorkingState ws;
  ws.MakeBitmaps();
  Analyse(ws, frame);
  ASSERT_TRUE(InitialSearch(ws, 60, 75));
  ASSERT_GT(ws.TrackX, 200) << "the decoy must be the strongest ring";
  for (TrackMode mode : {TrackMode::Search, TrackMode::Auto}) {
    BatchOptions o;
    o.Source = "demo";
    o.Mode = mode;
    Engine run(o);
    run.Process(frame);
    const EngineFrame f = run.Process(frame);
    ASSERT_TRUE(f.Found) << "confidence " << f.Confidence;
    EXPECT_TRUE(f.Verified);
    EXPECT_LE(std::hypot(f.X - face.CentreX, f.Y - face.CentreY), 15.0) << f.X << "," << f.Y;
    EXPECT_GE(f.Confidence, VerifiedFloor);
  }
}

TEST(FaceVerifier, VerifyOptionIsOnByDefaultAndTakesOnOrOff) {
  EXPECT_TRUE(ParseBatchOptions({"--source", "demo"}).Verify);
  EXPECT_FALSE(ParseBatchOptions({"--source", "demo", "--verify", "off"}).Verify);
  EXPECT_TRUE(ParseBatchOptions({"--source", "demo", "--verify=on"}).Verify);
  EXPECT_THROW(ParseBatchOptions({"--source", "demo", "--verify", "maybe"}), BatchError);
}

namespace {

// The demo frame moved `shift` pixels to the left, the uncovered columns grey: a face that
// leaves at the left edge.
void Shifted(uint64_t index, int shift, TBitmap &bmp) {
  TBitmap whole;
  DemoBitmap(index, whole);
  bmp.SetSize(whole.Width(), whole.Height());
  for (int y = 0; y < whole.Height(); ++y)
    for (int x = 0; x < whole.Width(); ++x) {
      uint8_t *p = bmp.ScanLine(y) + 3 * x;
      const int from = x + shift;
      if (from < whole.Width())
        std::memcpy(p, whole.ScanLine(y) + 3 * from, 3);
      else
        p[0] = p[1] = p[2] = 128;
    }
}

} // namespace

TEST(FaceVerifier, LocatesTheFaceOverTheFrameAndNearAGivenOne) {
  if (!Loaded().Ready()) GTEST_SKIP() << "built without OpenCV or no cascade file";
  WorkingState ws;
  const DemoFace face = DecoyScene(ws);
  const auto faces = Loaded().Locate(ws, 60, 75);
  ASSERT_EQ(faces.size(), 1u) << "the face, not the decoy";
  EXPECT_LE(std::hypot(faces[0].X - face.CentreX, faces[0].Y - face.CentreY), 15.0)
      << faces[0].X << "," << faces[0].Y << " against " << face.CentreX << "," << face.CentreY;
  EXPECT_GE(faces[0].Radius, 60);
  EXPECT_LE(faces[0].Radius, 75);
  // Near the face it is found; near the decoy, or at another size, nothing is.
  EXPECT_EQ(Loaded().Locate(ws, 60, 75, face.CentreX + 10, face.CentreY - 5, face.Radius).size(), 1u);
  EXPECT_TRUE(Loaded().Locate(ws, 60, 75, 270, 144, 66).empty());
  struct Range {
    int Lower, Upper;
  };
  for (const Range r : {Range{20, 30}, Range{150, 200}, Range{75, 60}, Range{0, 0}, Range{-5, -1},
                        Range{INT_MIN, INT_MIN + 1}})
    EXPECT_TRUE(Loaded().Locate(ws, r.Lower, r.Upper).empty()) << r.Lower << ".." << r.Upper;
  // Ranges that reach far beyond the picture are cut to it, never overflow.
  EXPECT_EQ(Loaded().Locate(ws, 60, INT_MAX).size(), 1u);
  const auto all = Loaded().Locate(ws, INT_MIN, 75);
  EXPECT_TRUE(std::any_of(all.begin(), all.end(), [&](const FaceVerifier::Face &f) {
    return std::hypot(f.X - face.CentreX, f.Y - face.CentreY) <= 15.0;
  })) << "every size from 1 up";
}

TEST(FaceVerifier, FindsAFaceTheLeftEdgeCutsOnlyWhenAskedAtThatEdge) {
  if (!Loaded().Ready()) GTEST_SKIP() << "built without OpenCV or no cascade file";
  const DemoFace face = DemoFaceAt(LeftFaceFrame);
  // The face's centre 14 px inside the left edge: most of its left half is gone.
  const int shift = face.CentreX - 14;
  TBitmap frame;
  Shifted(LeftFaceFrame, shift, frame);
  WorkingState ws;
  ws.MakeBitmaps();
  Analyse(ws, frame);
  const auto atEdge = Loaded().LocateAtEdge(ws, 60, 75, false);
  ASSERT_EQ(atEdge.size(), 1u);
  EXPECT_LE(std::hypot(atEdge[0].X - 14, atEdge[0].Y - face.CentreY), 15.0)
      << atEdge[0].X << "," << atEdge[0].Y;
  EXPECT_TRUE(Loaded().LocateAtEdge(ws, 60, 75, true).empty()) << "nothing at the right edge";
  EXPECT_TRUE(Loaded().LocateAtEdge(ws, 75, 60, false).empty());
}

TEST(RingCandidates, AutoModeLooksAtTheFirstFrameAndFollowsAFaceOutOfTheLeftEdgeAndBack) {
  if (!Loaded().Ready()) GTEST_SKIP() << "built without OpenCV or no cascade file";
  BatchOptions o;
  o.Source = "demo";
  Engine run(o);
  const DemoFace face = DemoFaceAt(LeftFaceFrame);
  // Out 16 px a frame until the centre has left, a few frames away, then back the same way.
  std::vector<int> centres;
  for (int x = face.CentreX; x >= -40; x -= 16)
    centres.push_back(x);
  for (int k = 0; k < 3; ++k)
    centres.push_back(-60);
  for (int x = -40; x <= face.CentreX; x += 16)
    centres.push_back(x);
  TBitmap frame;
  int inView = 0, hits = 0;
  for (size_t n = 0; n < centres.size(); ++n) {
    Shifted(LeftFaceFrame, face.CentreX - centres[n], frame);
    const EngineFrame f = run.Process(frame);
    if (n == 0) {
      EXPECT_TRUE(f.Found) << "the cascade needs no previous frame";
    }
    if (centres[n] < 0) {
      continue;
    }
    ++inView;
    hits += f.Found && std::hypot(f.X - centres[n], f.Y - face.CentreY) <= 15;
  }
  EXPECT_GE(hits, inView - 1) << "of " << inView << " frames with the face's centre in view";
}

namespace {

// The demo frame zoomed about its face so that the face's radius becomes `radius`, its
// centre at (cx, cy); outside the demo frame, its edges repeat.
DemoFace Zoomed(uint64_t index, double radius, int cx, int cy, TBitmap &bmp) {
  TBitmap whole;
  DemoBitmap(index, whole);
  const DemoFace face = DemoFaceAt(index);
  const double k = face.Radius / radius; // demo pixels per output pixel
  bmp.SetSize(whole.Width(), whole.Height());
  for (int y = 0; y < bmp.Height(); ++y)
    for (int x = 0; x < bmp.Width(); ++x) {
      const int sx = std::clamp(int(std::lround(face.CentreX + (x - cx) * k)), 0, whole.Width() - 1);
      const int sy = std::clamp(int(std::lround(face.CentreY + (y - cy) * k)), 0, whole.Height() - 1);
      std::memcpy(bmp.ScanLine(y) + 3 * x, whole.ScanLine(sy) + 3 * sx, 3);
    }
  return {cx, cy, int(std::lround(radius))};
}

} // namespace

// Auto mode's default radius range takes a face far back and close up, finds it within
// one round of its search slices, and holds it on every later frame while it grows or
// shrinks.
TEST(AutoMode, FindsAndHoldsAFaceAtEveryDistanceByDefault) {
  if (!Loaded().Ready()) GTEST_SKIP() << "built without OpenCV or no cascade file";
  struct Case {
    double From, To; // the face's radius on the first and the last frame
  };
  constexpr int Frames = 70, FoundBy = 45;
  for (const Case c : {Case{25, 25}, Case{120, 120}, Case{30, 110}, Case{110, 30}}) {
    Engine run{EngineOptions{}};
    TBitmap frame;
    int first = -1, misses = 0;
    for (int n = 0; n < Frames; ++n) {
      const double radius = c.From + (c.To - c.From) * n / (Frames - 1);
      // A slow drift too, so the frames are not all alike.
      const DemoFace want = Zoomed(LeftFaceFrame, radius, 176 + n % 7, 150, frame);
      const EngineFrame f = run.Process(frame);
      const bool hit = f.Found &&
                       std::hypot(f.X - want.CentreX, f.Y - want.CentreY) <= std::max(10.0, 0.25 * radius) &&
                       std::abs(f.Radius - radius) <= 0.25 * radius;
      if (hit && first < 0) first = n;
      if (first >= 0 && !hit) ++misses;
    }
    EXPECT_GE(first, 0) << c.From << ".." << c.To << ": never found";
    EXPECT_LT(first, FoundBy) << c.From << ".." << c.To;
    EXPECT_EQ(misses, 0) << c.From << ".." << c.To << ": frames without the face once found";
  }
}

// A face in view from the start is found on the first frame whatever its size; with every
// face asked for, one far back beside one close up are both found by the first look (the
// other face reported from its second sighting, the next frame, on).
TEST(AutoMode, FindsAFaceInViewFromTheStartOnTheFirstFrameAtAnySize) {
  if (!Loaded().Ready()) GTEST_SKIP() << "built without OpenCV or no cascade file";
  auto hit = [](const ReportedFace &f, const DemoFace &want) {
    return std::hypot(f.X - want.CentreX, f.Y - want.CentreY) <= std::max(10.0, 0.25 * want.Radius) &&
           std::abs(f.Radius - want.Radius) <= 0.25 * want.Radius;
  };
  for (const double radius : {24.0, 130.0}) {
    Engine run{EngineOptions{}};
    TBitmap frame;
    const DemoFace want = Zoomed(LeftFaceFrame, radius, 176, 144, frame);
    const EngineFrame f = run.Process(frame);
    ASSERT_TRUE(f.Found) << "radius " << radius;
    EXPECT_TRUE(hit(ReportedFaces(f)[0], want))
        << "radius " << radius << ": " << f.X << "," << f.Y << " r " << f.Radius;
  }
  TBitmap far, near, frame;
  const DemoFace small = Zoomed(LeftFaceFrame, 24, 88, 150, far);
  const DemoFace large = Zoomed(LeftFaceFrame, 60, 264, 144, near);
  frame.SetSize(far.Width(), far.Height());
  for (int y = 0; y < frame.Height(); ++y) {
    std::memcpy(frame.ScanLine(y), far.ScanLine(y), 3 * 176);
    std::memcpy(frame.ScanLine(y) + 3 * 176, near.ScanLine(y) + 3 * 176, 3 * (frame.Width() - 176));
  }
  EngineOptions o;
  o.Faces = 0;
  Engine run(o);
  EXPECT_EQ(ReportedFaces(run.Process(frame)).size(), 1u) << "the other face not yet seen twice";
  const std::vector<ReportedFace> faces = ReportedFaces(run.Process(frame));
  ASSERT_EQ(faces.size(), 2u);
  EXPECT_TRUE(hit(faces[0], small) || hit(faces[1], small)) << "the face far back";
  EXPECT_TRUE(hit(faces[0], large) || hit(faces[1], large)) << "the face close up";
}

TEST(FaceVerifier, ScheduleCutsAWideRangeIntoBandsDeskSizesFirstAndANarrowOneNot) {
  const auto narrow = FaceVerifier::Schedule(352, 288, 60, 75);
  if (narrow.empty()) GTEST_SKIP() << "built without OpenCV";
  EXPECT_EQ(narrow.size(), 1u);
  const auto slices = FaceVerifier::Schedule(352, 288, 20, 140);
  ASSERT_GT(slices.size(), 1u);
  EXPECT_LE(slices[0].Lower, 60);
  EXPECT_GE(slices[0].Upper, 75) << "the desk sizes first";
  EXPECT_NEAR(slices[0].Cost, 1.0, 0.5);
  for (int r = 20; r <= 140; ++r)
    EXPECT_TRUE(std::any_of(slices.begin(), slices.end(),
                            [r](const FaceVerifier::Slice &s) { return s.Lower <= r && r <= s.Upper; }))
        << "radius " << r;
  // Smaller faces cost more: their picture is scaled down less.
  const auto smallest = std::min_element(slices.begin(), slices.end(),
                                         [](const auto &a, const auto &b) { return a.Lower < b.Lower; });
  EXPECT_GT(smallest->Cost, slices[0].Cost);
  EXPECT_TRUE(FaceVerifier::Schedule(352, 288, 75, 60).empty());
}

namespace {

// The demo face at the left and its mirror image at the right: two faces, `drift` pixels
// to the right of where they were.
void TwoFaces(int drift, TBitmap &bmp) {
  TBitmap whole;
  DemoBitmap(LeftFaceFrame, whole);
  bmp.SetSize(whole.Width(), whole.Height());
  const int w = whole.Width();
  for (int y = 0; y < whole.Height(); ++y)
    for (int x = 0; x < w; ++x) {
      const int from = std::clamp(x < w / 2 ? x - drift : w - 1 - x + drift, 0, w - 1);
      std::memcpy(bmp.ScanLine(y) + 3 * x, whole.ScanLine(y) + 3 * from, 3);
    }
}

} // namespace

TEST(EveryFace, ReportsEachFaceOnceWithAnIdThatStaysWithIt) {
  if (!Loaded().Ready()) GTEST_SKIP() << "built without OpenCV or no cascade file";
  const DemoFace face = DemoFaceAt(LeftFaceFrame);
  struct Case {
    int Faces;    // the option
    size_t Shown; // faces reported once both are held
  };
  for (const Case c : {Case{0, 2}, Case{2, 2}, Case{1, 1}}) {
    EngineOptions o;
    o.Faces = c.Faces;
    Engine run(o);
    TBitmap frame;
    std::vector<int> ids; // by side: left, right
    int stable = 0;
    for (int n = 0; n < 50; ++n) {
      const int drift = n % 5;
      TwoFaces(drift, frame);
      const EngineFrame f = run.Process(frame);
      const std::vector<ReportedFace> faces = ReportedFaces(f);
      if (faces.size() != c.Shown) continue;
      ASSERT_TRUE(f.Found);
      EXPECT_EQ(faces[0].X, f.X) << "the reported face first";
      std::vector<int> now(2, 0);
      for (const ReportedFace &r : faces) {
        const bool left = r.X < 176;
        const int want = left ? face.CentreX + drift : 351 - face.CentreX + drift;
        EXPECT_LE(std::abs(r.X - want), 15) << "face " << r.Id << " at " << r.X << " frame " << n;
        EXPECT_EQ(now[left ? 0 : 1], 0) << "one face reported twice, frame " << n;
        now[left ? 0 : 1] = r.Id;
      }
      if (!ids.empty()) {
        for (int side = 0; side < 2; ++side)
          if (now[side] && ids[side]) {
            EXPECT_EQ(now[side], ids[side]) << "side " << side << " frame " << n;
          }
      }
      if (c.Shown == 2) {
        EXPECT_NE(now[0], now[1]);
      }
      ids = now;
      ++stable;
    }
    EXPECT_GE(stable, 20) << "--faces " << c.Faces << ": frames with " << c.Shown << " faces";
  }
}

// Asking for every face never reports fewer than asking for one: from the start the first
// face listed is the one a run for one face reports, and when it leaves, the other face
// held goes on being reported on every frame (it is then the face followed).
TEST(EveryFace, NeverFewerThanOneFaceAndTheFirstIsTheOneReportedAlone) {
  if (!Loaded().Ready()) GTEST_SKIP() << "built without OpenCV or no cascade file";
  // The demo face at the left, its mirror image at six tenths of its size at the right:
  // a run for one face reports the larger (the sizes of a face at a desk come first).
  const DemoFace face = DemoFaceAt(LeftFaceFrame);
  TBitmap whole;
  DemoBitmap(LeftFaceFrame, whole);
  const auto frames = [&](int gone, int n, TBitmap &frame) {
    TwoFaces(n % 5, frame);
    const int cx = 351 - face.CentreX + n % 5;
    for (int y = 0; y < frame.Height(); ++y)
      for (int x = 176; x < 352; ++x) {
        const int sx = std::clamp(cx + int((x - cx) / 0.6), 0, 351);
        const int sy = std::clamp(face.CentreY + int((y - face.CentreY) / 0.6), 0, frame.Height() - 1);
        std::memcpy(frame.ScanLine(y) + 3 * x, whole.ScanLine(sy) + 3 * std::clamp(351 - sx + n % 5, 0, 351),
                    3);
      }
    // The larger face half faded to grey: the smaller one is the more face-like by the cues.
    for (int y = 0; y < frame.Height(); ++y)
      for (int x = 0; x < 176; ++x)
        for (int c = 0; c < 3; ++c) {
          uint8_t &v = frame.ScanLine(y)[3 * x + c];
          v = uint8_t((v + 128) / 2);
        }
    if (gone < 0 || n < 15 || n >= 25) return;
    // The face on side `gone` leaves for ten frames.
    for (int y = 0; y < frame.Height(); ++y)
      for (int x = gone == 0 ? 0 : 176; x < (gone == 0 ? 176 : 352); ++x)
        std::memset(frame.ScanLine(y) + 3 * x, 128, 3);
  };
  // Which face goes: the one both runs report first at frame 14.
  EngineOptions all, one;
  all.Faces = 0, one.Faces = 1;
  Engine probe(all);
  TBitmap frame;
  int gone = -1;
  for (int n = 0; n < 15; ++n) {
    frames(-1, n, frame);
    const EngineFrame f = probe.Process(frame);
    if (n == 14) {
      ASSERT_TRUE(f.Found);
      gone = f.X < 176 ? 0 : 1;
    }
  }
  Engine every(all), single(one);
  int both = 0;
  for (int n = 0; n < 40; ++n) {
    frames(gone, n, frame);
    const std::vector<ReportedFace> a = ReportedFaces(every.Process(frame)),
                                    b = ReportedFaces(single.Process(frame));
    EXPECT_GE(a.size(), b.size()) << "frame " << n;
    if (n >= 15 && n < 25) {
      EXPECT_EQ(a.size(), 1u) << "frame " << n << ": the face that stayed";
    }
    if (n < 15 && !b.empty()) {
      EXPECT_LE(std::abs(a[0].X - b[0].X), 15) << "frame " << n << ": not the face reported alone";
    }
    both += a.size() == 2;
  }
  EXPECT_GE(both, 20);
}

// Every face listed passes the confidence gate the reported one passes.
TEST(EveryFace, EveryFaceListedPassesTheConfidenceGate) {
  if (!Loaded().Ready()) GTEST_SKIP() << "built without OpenCV or no cascade file";
  EngineOptions o;
  o.Faces = 0;
  o.MinConfidence = 0.91;
  Engine run(o);
  TBitmap frame;
  size_t listed = 0;
  for (int n = 0; n < 50; ++n) {
    TwoFaces(n % 5, frame);
    for (const ReportedFace &f : ReportedFaces(run.Process(frame))) {
      EXPECT_GE(f.Confidence, 0.91) << "frame " << n << " face " << f.Id;
      ++listed;
    }
  }
  EXPECT_GT(listed, 0u);
}

// A still picture is looked at twice on its one frame, as a stream's next frame would look:
// its faces are listed at once, and what the second look does not find again is not.
TEST(EveryFace, AStillPictureListsEveryFaceOnItsOneFrame) {
  if (!Loaded().Ready()) GTEST_SKIP() << "built without OpenCV or no cascade file";
  TBitmap frame;
  TwoFaces(0, frame);
  for (const bool still : {true, false}) {
    EngineOptions o;
    o.Faces = 0;
    o.SearchFirstFrame = still;
    Engine run(o);
    const std::vector<ReportedFace> faces = ReportedFaces(run.Process(frame));
    ASSERT_EQ(faces.size(), still ? 2u : 1u) << (still ? "still" : "stream");
    if (still) {
      EXPECT_NE(faces[0].X < 176, faces[1].X < 176) << "one face on each side";
    }
  }
}

TEST(FaceVerifier, RefinePlacesAFaceAlikeFromWhereverTheSearchPutIt) {
  if (!Loaded().Ready()) GTEST_SKIP() << "built without OpenCV or no cascade file";
  const DemoFace face = DemoFaceAt(LeftFaceFrame);
  // The face panned a pixel a frame; the search's face, and that face put 9 px off (about
  // the search's step), each refined: they land within a few pixels of one another and
  // keep their place on the face as it moves.
  int lowX = INT_MAX, highX = INT_MIN, lowY = INT_MAX, highY = INT_MIN;
  for (int shift = 0; shift < 12; ++shift) {
    TBitmap frame;
    Shifted(LeftFaceFrame, shift, frame);
    WorkingState ws;
    ws.MakeBitmaps();
    Analyse(ws, frame);
    const auto near = Loaded().Locate(ws, 60, 75, face.CentreX - shift, face.CentreY, face.Radius);
    ASSERT_EQ(near.size(), 1u) << shift;
    FaceVerifier::Face from = near[0];
    ASSERT_TRUE(Loaded().Refine(ws, from)) << shift;
    EXPECT_EQ(from.Radius, near[0].Radius) << "the size is the search's";
    for (const int off : {9, -9}) {
      FaceVerifier::Face f = near[0];
      f.X += off, f.Y -= off;
      ASSERT_TRUE(Loaded().Refine(ws, f)) << shift << " " << off;
      EXPECT_LE(std::abs(f.X - from.X), 3) << shift << " " << off;
      EXPECT_LE(std::abs(f.Y - from.Y), 3) << shift << " " << off;
    }
    lowX = std::min(lowX, from.X + shift), highX = std::max(highX, from.X + shift);
    lowY = std::min(lowY, from.Y), highY = std::max(highY, from.Y);
  }
  EXPECT_LE(highX - lowX, 5);
  EXPECT_LE(highY - lowY, 5);
  // Nothing face-like there, or a face the edge cuts: no answer, the face unchanged.
  WorkingState ws;
  DecoyScene(ws);
  FaceVerifier::Face decoy{270, 144, 66};
  EXPECT_FALSE(Loaded().Refine(ws, decoy));
  EXPECT_EQ(decoy.X, 270);
  EXPECT_EQ(decoy.Y, 144);
  FaceVerifier::Face cut{10, face.CentreY, face.Radius};
  EXPECT_FALSE(Loaded().Refine(ws, cut));
  EXPECT_EQ(cut.X, 10);
}
