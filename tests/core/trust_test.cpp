// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "batch/Batch.h"
#include "video/DemoScene.h"
#include "video/FrameBitmap.h"
#include "video/OpenSource.h"

namespace {

// Checks which options are accepted and when the engine reports a face, keeps a track or gives it
// up, then the CSV row and the fitting of wide sources. Frames come from the demo scene, whose
// true face position is known, or from flat walls without a face. An Engine carries its state from
// one Process call to the next, so each test feeds frames in order and starts a new Engine for
// each independent run.
void DemoBitmap(uint64_t index, TBitmap &bmp) {
  VideoFrame frame;
  RenderDemoFrame(index, frame);
  CopyFrameToBitmap(frame, bmp);
}

void Flat(TBitmap &bmp, uint8_t b, uint8_t g, uint8_t r) {
  bmp.SetSize(352, 288);
  for (int y = 0; y < 288; ++y)
    for (int x = 0; x < 352; ++x) {
      uint8_t *p = bmp.ScanLine(y) + 3 * x;
      // Blue varies by 0 to 4 with position, so the base value must stay at or below 251 or it
      // would wrap around.
      p[0] = uint8_t(b + (x * 7 + y * 3) % 5), p[1] = g, p[2] = r; // a little texture
    }
}

// Starts from parsed options, so everything except the mode keeps the defaults a user would get.
BatchOptions Mode(TrackMode mode) {
  BatchOptions o = ParseBatchOptions({"--source", "demo"});
  o.Mode = mode;
  return o;
}

} // namespace

TEST(TrustOptions, ModeConfidenceLostAfterAndFitAreParsedAndChecked) {
  const BatchOptions d = ParseBatchOptions({"--source", "demo"});
  EXPECT_EQ(d.Mode, TrackMode::Auto);
  EXPECT_EQ(d.MinConfidence, defaults::MinConfidence);
  EXPECT_EQ(d.LostAfter, defaults::LostAfter);
  EXPECT_EQ(d.Fit, FitMode::Crop);
  // Mixes the "--name value" and "--name=value" spellings, so both are covered.
  const BatchOptions o = ParseBatchOptions(
      {"--source", "demo", "--mode", "search", "--min-confidence", "0.7", "--lost-after=5", "--fit", "pad"});
  EXPECT_EQ(o.Mode, TrackMode::Search);
  EXPECT_DOUBLE_EQ(o.MinConfidence, 0.7);
  EXPECT_EQ(o.LostAfter, 5);
  EXPECT_EQ(o.Fit, FitMode::Pad);
  // Each row breaks one option: an unknown word, a confidence above 1, text instead of a number, a
  // count of zero. Only the first row spells out its type; the braced list takes its element type
  // from it.
  for (const std::vector<std::string> &bad :
       {std::vector<std::string>{"--source", "demo", "--mode", "follow"},
        {"--source", "demo", "--min-confidence", "1.5"},
        {"--source", "demo", "--min-confidence", "x"},
        {"--source", "demo", "--lost-after", "0"},
        {"--source", "demo", "--fit", "stretch"}})
    EXPECT_THROW(ParseBatchOptions(bad), BatchError) << bad[2] << " " << bad[3];
}

TEST(TrustPolicy, TrackModeFollowsTheRingTrackerFrameByFrame) {
  Engine run(Mode(TrackMode::Track));
  WorkingState ws;
  ws.MakeBitmaps();
  TBitmap frame, picture;
  bool tracking = false;
  for (uint64_t n = 0; n < 40; ++n) {
    DemoBitmap(n, frame);
    const EngineFrame f = run.Process(frame);
    // The engine's work repeated by hand on a separate state. Frame 0 goes through these passes
    // too, since the next frame is analysed against it, but the comparison starts at frame 1.
    CopyContourBackground(ws, &frame);
    AnalysisPass(ws, &frame, AnalysisValues{});
    if (n == 0) continue;
    int x = 0, y = 0, r = 0;
    if (!tracking) {
      ASSERT_TRUE(InitialSearch(ws, 60, 75));
      tracking = true;
      // The initial search leaves its result in the track itself. Later, TrackingStep returns the
      // ellipse and moves the track on to its prediction, so the two differ and are compared
      // separately.
      x = ws.TrackX, y = ws.TrackY, r = ws.TrackRadius;
    } else {
      const FoundEllipse e = TrackingStep(ws, &frame, picture);
      ASSERT_TRUE(e.Found);
      x = e.FoundX, y = e.FoundY, r = e.FoundRadius;
    }
    ASSERT_TRUE(f.Found) << n << " confidence " << f.Confidence;
    EXPECT_EQ(f.X, x) << n;
    EXPECT_EQ(f.Y, y) << n;
    EXPECT_EQ(f.Radius, r) << n;
    EXPECT_EQ(f.TrackX, ws.TrackX) << n;
    EXPECT_EQ(f.TrackY, ws.TrackY) << n;
    EXPECT_EQ(f.State, TrackState::Tracking);
  }
}

TEST(TrustPolicy, AutoModeLosesTheFaceThatLeavesAndFindsItAgain) {
  Engine run(Mode(TrackMode::Auto));
  TBitmap frame;
  std::vector<EngineFrame> frames;
  for (uint64_t n = 0; n < 40; ++n) {
    if (n >= 15 && n < 25)
      Flat(frame, 60, 90, 70); // the face has left: a dull green wall
    else
      DemoBitmap(n, frame);
    frames.push_back(run.Process(frame));
  }
  EXPECT_EQ(frames[10].State, TrackState::Tracking);
  EXPECT_TRUE(frames[14].Found);
  for (int n = 15; n < 25; ++n)
    EXPECT_FALSE(frames[n].Found) << n;
  // Frame 15 is the first miss, so miss number LostAfter falls on frame 15 + LostAfter - 1. With a
  // count of 3, frame 16 would still be tracking and frame 17 lost.
  EXPECT_EQ(frames[15 + defaults::LostAfter - 2].State, TrackState::Tracking);
  EXPECT_EQ(frames[15 + defaults::LostAfter - 1].State, TrackState::Lost);
  // Frame 20 is the sixth miss, so this check holds only while LostAfter is at most 6.
  EXPECT_FALSE(frames[20].HasTrack);
  EXPECT_EQ(frames[24].State, TrackState::Lost);
  // The first frame back is analysed against the wall; from the next one the face is found.
  for (int n = 26; n < 40; ++n) {
    EXPECT_TRUE(frames[n].Found) << n;
    EXPECT_EQ(frames[n].State, TrackState::Tracking) << n;
    const DemoFace face = DemoFaceAt(n);
    EXPECT_NEAR(frames[n].X, face.CentreX, 15) << n;
    EXPECT_NEAR(frames[n].Y, face.CentreY, 15) << n;
  }
}

TEST(TrustPolicy, NoFaceIsReportedOnFacelessScenes) {
  struct Scene {
    const char *Name;
    uint8_t B, G, R;
  };
  for (const Scene &s : {Scene{"skin-coloured wall", 120, 150, 200}, Scene{"grey wall", 128, 128, 128},
                         Scene{"dark", 10, 10, 10}})
    for (TrackMode mode : {TrackMode::Auto, TrackMode::Search, TrackMode::Track}) {
      // A new engine for each scene and mode, so no track or background is left from the one
      // before.
      Engine run(Mode(mode));
      TBitmap frame;
      Flat(frame, s.B, s.G, s.R);
      for (int n = 0; n < 12; ++n) {
        const EngineFrame f = run.Process(frame);
        EXPECT_FALSE(f.Found) << s.Name << " frame " << n;
        // Rules out only Tracking; whether the engine is searching or lost is left open.
        EXPECT_NE(f.State, TrackState::Tracking) << s.Name;
      }
    }
}

TEST(TrustCsv, NewColumnsComeLastWithStateConfidenceAndTime) {
  EXPECT_EQ(CsvHeader(), "frame,found,x,y,radius,score,track_x,track_y,track_radius,analysis_ms,tracking_ms,"
                         "state,confidence,time_s\n");
  // Without the cascade nothing looks at the first frame, which has no previous one.
  BatchOptions o = Mode(TrackMode::Auto);
  o.Verify = false;
  Engine run(o);
  TBitmap frame;
  DemoBitmap(0, frame);
  const std::string first = CsvRow(run.Process(frame));
  // The two commas in a row are an empty confidence field, as nothing was measured. The newline in
  // the pattern ties the match to the end of the row.
  EXPECT_NE(first.find(",searching,,0.000\n"), std::string::npos) << first;
  DemoBitmap(1, frame);
  const std::string second = CsvRow(run.Process(frame, 2.5));
  EXPECT_NE(second.find(",tracking,"), std::string::npos) << second;
  EXPECT_NE(second.find(",2.500\n"), std::string::npos) << second;
}

TEST(TrustFit, SixteenByNineSourcesAreCutPaddedOrSqueezed) {
  // SMPTE bars: seven equal columns, grey then yellow at the top. Cropping 640 x 360 to
  // 11:9 keeps columns 100..539, so the picture starts inside the yellow bar.
  struct Case {
    FitMode Fit;
    int Row;
    bool Yellow, Black;
  };
  // Column 5 is sampled each time. Crop maps it to source column 100 + 5 * 440 / 640-wide scale,
  // about 106, inside the yellow bar that starts near 91; squeeze maps it to about 9, in the grey
  // one. Pad shrinks the picture to 352 x 198 and leaves 45 black rows above it, so row 5 is
  // black.
  for (const Case &c : {Case{FitMode::Crop, 40, true, false}, Case{FitMode::Squeeze, 40, false, false},
                        Case{FitMode::Pad, 5, false, true}}) {
    SourceSpec parsed;
    std::string error;
    ASSERT_TRUE(
        ParseSourceSpec("gst:videotestsrc num-buffers=2 ! video/x-raw,width=640,height=360", parsed, error));
    OpenOptions options;
    options.Fit = c.Fit;
    auto source = OpenVideoSource(parsed, SourceMode::Batch, error, options);
    ASSERT_TRUE(source) << error;
    VideoFrame frame;
    ASSERT_TRUE(source->ReadNext(frame));
    // The output size is the same for every fit; only the content differs.
    ASSERT_EQ(frame.Width, 352);
    ASSERT_EQ(frame.Height, 288);
    const uint8_t *p = frame.Row(c.Row) + 3 * 5;
    if (c.Black) {
      EXPECT_LT(p[0] + p[1] + p[2], 30);
    } else if (c.Yellow) {
      // Pixels are stored blue, green, red: yellow has little blue and much green, while grey is
      // high in both.
      EXPECT_LT(p[0], 60);
      EXPECT_GT(p[1], 150);
    } else {
      EXPECT_GT(p[0], 150);
      EXPECT_GT(p[1], 150);
    }
  }
}
