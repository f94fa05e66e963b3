// SPDX-License-Identifier: MIT
// Start, Exit, closing by the title bar, and what may still happen after Exit.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include "capture/Capture.h"
#include "window_fixture.h"

TEST_F(MainWindow, ExitReleasesTheBitmapsStopsTrackingAndEndsTheLoop) {
  Form->Timer2->Enabled = true; // as after a successful Tracking click
  QTimer exit;
  exit.setSingleShot(true);
  QObject::connect(&exit, &QTimer::timeout, [&] { Click(Form->Button2); });
  exit.start(0);
  RunUntilTerminated();
  EXPECT_TRUE(App.Terminated());
  EXPECT_EQ(Form->CurFrame, nullptr);
  EXPECT_EQ(Form->PrevFrame, nullptr);
  EXPECT_EQ(Form->ContourBmp, nullptr);
  EXPECT_FALSE(Form->Timer2->Enabled());
  EXPECT_FALSE(Form->Timer2->Clock()->isActive());
  EXPECT_TRUE(Form->Timer1->Enabled()); // Exit leaves it alone
  EXPECT_FALSE(Form->Widget()->isVisible());
  EXPECT_TRUE(Errors.empty());
}

namespace {

// What an image shows: its size, then every pixel.
std::vector<TColor> Shown(TImage *image) {
  TBitmap *b = image->Picture->Bitmap();
  std::vector<TColor> pixels = {TColor(b->Width()), TColor(b->Height())};
  for (int y = 0; y < b->Height(); ++y)
    for (int x = 0; x < b->Width(); ++x)
      pixels.push_back(b->Canvas->GetPixel(x, y));
  return pixels;
}

} // namespace

TEST_F(MainWindow, TicksAndClicksAfterExitDoNothing) {
  LoadStepFrame();
  Click(Form->Button3);
  Form->Timer1->Tick();
  for (TButton *b : {Form->Button4, Form->Button5, Form->Button6})
    Click(b);
  std::vector<std::vector<TColor>> before;
  for (TImage *image : {Form->Image2, Form->Image3, Form->Image4, Form->Image5, Form->Image6})
    before.push_back(Shown(image));
  ASSERT_EQ(before[3][0], 6u); // the contour is on show

  Click(Form->Button2);
  ASSERT_TRUE(Form->Released());
  Form->Timer1->Tick();
  Form->Timer2->Tick();
  for (TButton *b :
       {Form->Button1, Form->Button3, Form->Button4, Form->Button5, Form->Button6, Form->Button7})
    Click(b);
  Click(Form->Button2); // Exit again is as harmless

  EXPECT_TRUE(Errors.empty());
  EXPECT_TRUE(Form->Released());
  EXPECT_EQ(Form->ViewBmp, nullptr);
  EXPECT_FALSE(Form->Timer2->Enabled());
  int i = 0;
  for (TImage *image : {Form->Image2, Form->Image3, Form->Image4, Form->Image5, Form->Image6})
    EXPECT_EQ(Shown(image), before[i++]) << image->Name;
}

TEST_F(MainWindow, ClosingByTheTitleBarEndsTheLoopWithoutExit) {
  QTimer close;
  close.setSingleShot(true);
  QObject::connect(&close, &QTimer::timeout, [&] { Form->Widget()->close(); });
  close.start(0);
  RunUntilTerminated();
  EXPECT_TRUE(App.Terminated());
  // Exit's steps are skipped: the window still owns its bitmaps until it is destroyed.
  EXPECT_NE(Form->CurFrame, nullptr);
  EXPECT_NE(Form->PrevFrame, nullptr);
  EXPECT_NE(Form->ContourBmp, nullptr);
}

TEST_F(MainWindow, DestroyingTheWindowClearsForm1) {
  EXPECT_EQ(Form1, Form);
  App.Done();
  EXPECT_EQ(Form1, nullptr);
  EXPECT_EQ(App.MainForm(), nullptr);
}

TEST_F(MainWindow, TrackingOnEmptyPlanesChangesNothing) {
  Click(Form->Button7);
  EXPECT_TRUE(Errors.empty());
  EXPECT_EQ(Form->TrackX, 0);
  EXPECT_EQ(Form->TrackY, 0);
  EXPECT_EQ(Form->TrackRadius, 0);
  EXPECT_FALSE(Form->Timer2->Enabled());
  Form->Timer2->Tick();
  EXPECT_TRUE(Errors.empty());
  EXPECT_EQ(Form->TrackX, 0);
  EXPECT_EQ(Form->TrackY, 0);
  EXPECT_EQ(Form->TrackRadius, 0);
  EXPECT_TRUE(Form->Image6->Picture->Bitmap()->Empty());
}

TEST_F(MainWindow, RunReturnsAtOnceWhenTerminatedBeforeIt) {
  Click(Form->Button2);
  RunUntilTerminated();
  EXPECT_TRUE(App.Terminated());
}

class MainWindowOnDemo : public MainWindow {
protected:
  SourceSpec Source() override {
    SourceSpec demo;
    std::string error;
    EXPECT_TRUE(ParseSourceSpec("demo", demo, error)) << error;
    return demo;
  }
  // One preview period of the capture window, without waiting for its timer.
  void PreviewFrame() { ASSERT_TRUE(CapturePreviewTick(CaptureWnd)); }
};

TEST_F(MainWindowOnDemo, EachTickAnalysesTheFrameGrabbedAfterThePreviousOne) {
  ASSERT_TRUE(IsWindow(CaptureWnd));
  PreviewFrame();
  EXPECT_TRUE(Form->Image1->Picture->Bitmap()->Empty()); // nothing armed, nothing grabbed
  Form->Timer1->Tick();                                  // arms the grab
  EXPECT_EQ(Form->CurFrame->Width(), 0);
  PreviewFrame();
  EXPECT_EQ(Form->Image1->Picture->Bitmap()->Width(), 352);
  EXPECT_EQ(Form->Image1->Picture->Bitmap()->Height(), 288);
  Click(Form->Button1);
  EXPECT_EQ(Form->CurFrame->Width(), 352);
  EXPECT_EQ(Form->CurFrame->Height(), 288);
  EXPECT_TRUE(Errors.empty());
}

TEST_F(MainWindowOnDemo, AGrabArmedBeforeExitNeverReachesAGoneWindow) {
  Form->Timer1->Tick(); // armed
  Click(Form->Button2);
  const HWND capture = CaptureWnd;
  App.Done();
  EXPECT_EQ(Form1, nullptr);
  EXPECT_FALSE(IsWindow(capture));
  EXPECT_FALSE(CapturePreviewTick(capture));
  EXPECT_TRUE(Errors.empty());
}

namespace {

struct ProgramRun {
  int ExitCode = -1;
  bool Crashed = true;
  QString Errors;
};

ProgramRun RunProgram(const QProcessEnvironment &env) {
  QProcess program;
  program.setProcessEnvironment(env);
  program.start(QString::fromUtf8(FACETRACK_BINARY), {});
  ProgramRun run;
  if (!program.waitForFinished(120000)) {
    program.kill();
    program.waitForFinished();
    return run;
  }
  run.ExitCode = program.exitCode();
  run.Crashed = program.exitStatus() != QProcess::NormalExit;
  run.Errors = QString::fromLocal8Bit(program.readAllStandardError());
  return run;
}

} // namespace

TEST(Program, ClosedByItsTitleBarItExitsWithZero) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString shot = dir.filePath("window.png");
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("FACETRACK_SCREENSHOT", shot);
  env.insert("FACETRACK_SCREENSHOT_DELAY", "600");
  const ProgramRun run = RunProgram(env);
  EXPECT_FALSE(run.Crashed);
  EXPECT_EQ(run.ExitCode, 0) << run.Errors.toStdString();
  // The client area: the outer 1091 x 706 less the frame, and room for every control.
  const QImage window(shot);
  EXPECT_LE(window.width(), 1091);
  EXPECT_LE(window.height(), 706);
  EXPECT_GE(window.width(), 1079);
  EXPECT_GE(window.height(), 667);
}

// An X display number nothing serves: no lock file and no socket.
QString DeadXDisplay() {
  for (int n = 88;; ++n)
    if (!QFile::exists(QString("/tmp/.X%1-lock").arg(n)) &&
        !QFile::exists(QString("/tmp/.X11-unix/X%1").arg(n)))
      return QString(":%1").arg(n);
}

// No display set, or one set that is gone (a stale DISPLAY, on which Qt's xcb plugin
// would abort): either way the same message and exit code 1.
TEST(Program, WithoutADisplayItSaysSoAndExitsWithOne) {
  const QString dead = DeadXDisplay();
  const struct {
    const char *Case;
    QString Display, Platform;
  } cases[] = {
      {"no display", "", ""},
      {"a stale DISPLAY", dead, ""},
      {"a stale DISPLAY, xcb chosen", dead, "xcb"},
      {"xcb chosen, no DISPLAY", "", "xcb"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Case);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "FACETRACK_SCREENSHOT"})
      env.remove(name);
    if (!c.Display.isEmpty()) env.insert("DISPLAY", c.Display);
    if (!c.Platform.isEmpty()) env.insert("QT_QPA_PLATFORM", c.Platform);
    const ProgramRun run = RunProgram(env);
    EXPECT_FALSE(run.Crashed);
    EXPECT_EQ(run.ExitCode, 1); // a script must not take it for a run that went well
    EXPECT_TRUE(run.Errors.contains("No display")) << run.Errors.toStdString();
    EXPECT_TRUE(run.Errors.contains("xvfb-run")) << run.Errors.toStdString();
  }
}
