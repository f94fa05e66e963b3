// SPDX-License-Identifier: MIT
// The status line under the controls: its texts, its place, and what it says about a
// source that stops giving frames.
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <gtest/gtest.h>

#include "StatusLine.h"
#include "capture/Capture.h"
#include "window_fixture.h"

// Checks the status line in two ways: StatusText gets hand-filled StatusFacts and must return the
// exact wording, while the StatusWindow tests attach a StatusLine to the real form and read its
// text, facts or label. Lines made by Attach read the time from the fixture's Now, which moves
// only when a test or Preview adds to it, so stall times come out exact. After changing the clock
// or the form, a test calls Refresh before it reads the text again.
TEST(StatusText, SaysTheSourceTheFramesTheAnalysisAndTheTrack) {
  struct Case {
    StatusFacts facts;
    const char *text;
  };
  // The base the other facts are mostly copied from, each changing only what its text needs. Its
  // values also test the rounding: 29.94 is shown as 29.9 and 0.414 as 0.41.
  StatusFacts live;
  live.Source = "demo", live.Connected = true, live.FramesPerSecond = 29.94, live.AnalysisMs = 0.414;
  StatusFacts stalled = live;
  stalled.Source = "clip.mp4", stalled.FramesPerSecond.reset(), stalled.StalledSeconds = 3;
  // Tracking without LastTickFound gives the "no ellipse" wording.
  stalled.Tracking = true;
  StatusFacts found = live;
  found.Tracking = found.LastTickFound = true, found.X = 176, found.Y = 144, found.Radius = 66;
  StatusFacts followed = found;
  followed.Mode = "auto", followed.Confidence = 0.934, followed.Faces = 2;
  StatusFacts searching = live;
  searching.Tracking = true, searching.Mode = "search";
  StatusFacts none;
  // All else stays at its defaults, which must read as not connected, not analysed and not
  // tracking.
  none.Source = "no capture driver";
  StatusFacts waiting = live;
  waiting.FramesPerSecond.reset(), waiting.AnalysisMs.reset();
  StatusFacts longName = live;
  // Too long for the line, so the middle is cut out: 23 characters, three dots and the last 22
  // make 48.
  longName.Source = "rtsp://camera.example.org:8554/a/very/long/path/to/the/stream/main";
  const std::vector<Case> cases = {
      {live, "Source: demo | 29.9 frames/s | analysis 0.41 ms | not tracking"},
      {stalled, "Source: clip.mp4 | no frames since 3 s | analysis 0.41 ms | no ellipse on the last tick"},
      {found, "Source: demo | 29.9 frames/s | analysis 0.41 ms | face at (176, 144), radius 66"},
      {followed, "Source: demo | 29.9 frames/s | analysis 0.41 ms | face at (176, 144), radius 66 | auto, "
                 "confidence 0.93, 2 faces"},
      {searching, "Source: demo | 29.9 frames/s | analysis 0.41 ms | no ellipse on the last tick | search"},
      {none, "Source: no capture driver | not connected | no analysis yet | not tracking"},
      {waiting, "Source: demo | waiting for frames | no analysis yet | not tracking"},
      {longName,
       "Source: rtsp://camera.example.o...ath/to/the/stream/main | 29.9 frames/s | analysis 0.41 ms | "
       "not tracking"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(StatusText(c.facts), c.text);
}

namespace {

class StatusWindow : public MainWindow {
protected:
  // Asked for while the main window is set up, so a test that changes SourceText has to tear the
  // window down and set it up again.
  SourceSpec Source() override {
    SourceSpec s;
    std::string error;
    EXPECT_TRUE(ParseSourceSpec(SourceText, s, error)) << error;
    return s;
  }
  // A status line whose clock the test moves.
  StatusLine *Attach() {
    // The clock is a lambda over `this`, so the line sees every later change of Now but must not
    // ask for the time once the fixture is gone.
    return new StatusLine(Form, [this] { return Now; });
  }
  // Preview frames at 33 ms steps of the test's clock, refreshing the line every 500 ms.
  void Preview(StatusLine *line, int frames) {
    for (int i = 0; i < frames; ++i) {
      // Time moves before the tick, so each frame arrives at a new moment.
      Now += 1.0 / 30;
      CapturePreviewTick(CaptureWnd);
      // Fifteen steps of 1/30 s make half a second, so the refresh falls on frames 15, 30 and so
      // on.
      if (i % 15 == 14) line->Refresh();
    }
    // Brings the text up to date when the frame count is not a multiple of 15.
    line->Refresh();
  }
  std::string SourceText = "demo";
  double Now = 100.0;
};

} // namespace

TEST_F(StatusWindow, AStalledSourceIsSaidWithTheSecondsSinceItsLastFrame) {
  StatusLine *line = Attach();
  EXPECT_EQ(line->Text(), "Source: demo | waiting for frames | no analysis yet | not tracking");
  // Two seconds of the test's clock, enough for a measured rate.
  Preview(line, 60);
  const StatusFacts live = line->Facts();
  ASSERT_TRUE(live.FramesPerSecond.has_value()) << line->Text();
  EXPECT_NEAR(*live.FramesPerSecond, 30.0, 1.0);
  EXPECT_NE(line->Text().find(" frames/s | "), std::string::npos) << line->Text();
  // The frames stop: nothing more reaches the capture window.
  Now += 1.0;
  line->Refresh();
  EXPECT_EQ(line->Text().find("no frames since"), std::string::npos) << line->Text();
  // Now 3.5 s after the last frame, shown as 3 because part seconds are cut off; the further 60 s
  // below give 63. The single second before this did not yet count as a stall.
  Now += 2.5;
  line->Refresh();
  EXPECT_EQ(line->Text(), "Source: demo | no frames since 3 s | no analysis yet | not tracking");
  Now += 60;
  line->Refresh();
  EXPECT_NE(line->Text().find("no frames since 63 s"), std::string::npos) << line->Text();
  // They come again.
  Preview(line, 30);
  EXPECT_NE(line->Text().find(" frames/s | "), std::string::npos) << line->Text();
}

TEST_F(StatusWindow, ASourceThatNeverGivesAFrameIsStalledFromTheStart) {
  SourceText = "gst:videotestsrc num-buffers=1 ! fakesink"; // builds, never reaches the window
  // The fixture has already opened the demo, so the window is built again for the new source.
  // Attach has to follow, since it uses the new Form.
  MainWindow::TearDown();
  MainWindow::SetUp();
  StatusLine *line = Attach();
  Now += 5;
  line->Refresh();
  // rfind from position 0 asks whether the text begins with this source.
  EXPECT_EQ(line->Text().rfind("Source: gst:videotestsrc num-buffers=1 ! fakesink | ", 0), 0u)
      << line->Text();
}

TEST_F(StatusWindow, TheTrackIsTheLastTicksEllipseOrItsAbsence) {
  StatusLine *line = Attach();
  // Each Timer1 tick requests a frame and Preview delivers it. Several rounds are needed because a
  // grabbed picture is analysed only on a later tick.
  for (int i = 0; i < 3; ++i) {
    Form->Timer1->Tick();
    Preview(line, 15);
  }
  Form->Button7Click(nullptr); // the demo face is found
  ASSERT_TRUE(Form->Timer2->Enabled);
  Form->Timer1->Tick();
  Preview(line, 15);
  Form->Timer2Timer(nullptr);
  line->Refresh();
  // A reference, so it follows later ticks; `where` is therefore built before the next one runs.
  const FoundEllipse &tick = Form->LastTrackTick;
  ASSERT_TRUE(tick.Found);
  const std::string where = "face at (" + std::to_string(tick.FoundX) + ", " + std::to_string(tick.FoundY) +
                            "), radius " + std::to_string(tick.FoundRadius);
  EXPECT_NE(line->Text().find(where), std::string::npos) << line->Text();
  // A tick on a picture without the face finds nothing.
  Form->Image1->Picture->Bitmap()->SetSize(352, 288);
  // Takes the resized picture into the analysis. No Preview follows, so no demo frame can replace
  // it before the tracking step.
  Form->Timer1->Tick();
  Form->Timer2Timer(nullptr);
  line->Refresh();
  EXPECT_NE(line->Text().find("| no ellipse on the last tick"), std::string::npos) << line->Text();
}

TEST_F(StatusWindow, TheAnalysisTimeComesFromTheRunningTimer) {
  StatusLine *line = Attach();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        // The text is renewed on each poll while the event loop runs the form's timers. Before the
        // first analysis it says "no analysis yet", which the search string does not match because
        // of its leading bar.
        line->Refresh();
        return line->Text().find("| analysis ") != std::string::npos;
      },
      5000))
      << line->Text();
  EXPECT_TRUE(Errors.empty());
}

TEST_F(StatusWindow, ATickThatHeldAnErrorBoxOpenIsNotTimed) {
  App.OnException = nullptr; // the real box, which holds its tick until it is closed
  StatusLine *line = Attach();
  Type(Form->Edit1, "abc");
  bool closed = false;
  QTimer reader; // runs inside the box's own loop
  QObject::connect(&reader, &QTimer::timeout, [&] {
    if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
      Now += 5; // the user reads it for five seconds
      Type(Form->Edit1, "15");
      box->accept();
      closed = true;
    }
  });
  reader.start(20);
  ASSERT_TRUE(QTest::qWaitFor([&] { return closed; }, 10000));
  reader.stop();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        line->Refresh();
        return line->Facts().AnalysisMs.has_value();
      },
      5000))
      << line->Text();
  EXPECT_LT(*line->Facts().AnalysisMs, 1000.0) << line->Text();
}

TEST_F(StatusWindow, ItSitsInTheFreeStripNeverTakesFocusAndShowsNoBox) {
  // Counted before the line is attached, so that a label added to the form's components would
  // change the number.
  const int components = Form->ComponentCount();
  StatusLine *line = AttachStatusLine(Form);
  ASSERT_NE(line, nullptr);
  QLabel *label = line->Label();
  EXPECT_EQ(Form->ComponentCount(), components); // not one of the form's components
  EXPECT_EQ(components, 34);
  EXPECT_TRUE(label->isVisible());
  EXPECT_EQ(label->parentWidget(), Form->Widget());
  EXPECT_EQ(label->focusPolicy(), Qt::NoFocus);
  EXPECT_EQ(label->frameShape(), QFrame::NoFrame);
  EXPECT_EQ(label->textInteractionFlags(), Qt::NoTextInteraction);
  EXPECT_TRUE(Form->Widget()->rect().contains(label->geometry())) << Form->Widget()->width();
  for (TControl *control : Form->Controls()) {
    // A hidden control takes up no visible space, so overlapping its rectangle does no harm.
    if (!control->Widget()->isVisible()) continue;
    EXPECT_FALSE(label->geometry().intersects(control->Widget()->geometry())) << control->Name;
  }
  // Clicking it leaves the focus where it was.
  Form->Edit1->Widget()->setFocus();
  QTest::mouseClick(label, Qt::LeftButton);
  EXPECT_NE(QApplication::focusWidget(), label);
}
