// SPDX-License-Identifier: MIT
// The frame grab inside the main window: FrameCallback against a capture window of the
// test's own, then the whole path on the demo camera and on a GStreamer pipeline.
#include <QWidget>

#include <cmath>
#include <cstring>
#include <memory>

#include "capture/Capture.h"
#include "frame_format.h"
#include "platform/vfw/Vfw.h"
#include "video/DemoScene.h"
#include "window_fixture.h"

namespace {

constexpr uint32_t FrameBytes = 352 * 3 * 288;

// A stand-in capture window: answers the format question with `Format` and keeps the
// frame callback it is given.
class FakeCaptureWindow {
public:
  FakeCaptureWindow() {
    Handle = RegisterWindow(&Widget, [this](UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
      Messages.push_back(message);
      if (message == WM_CAP_SET_CALLBACK_FRAME) Armed = reinterpret_cast<CAPVIDEOCALLBACK>(lParam);
      if (message == WM_CAP_GET_VIDEOFORMAT) {
        if (wParam == 0) return sizeof Format;
        std::memcpy(reinterpret_cast<void *>(lParam), &Format, std::min<size_t>(wParam, sizeof Format));
        return LRESULT(std::min<size_t>(wParam, sizeof Format));
      }
      return 1;
    });
  }

  // Hands one frame to the armed callback, as the preview would.
  LRESULT Deliver(std::vector<uint8_t> &pixels, DWORD bytesUsed = 0) {
    VIDEOHDR h{};
    h.lpData = pixels.data();
    h.dwBufferLength = DWORD(pixels.size());
    h.dwBytesUsed = bytesUsed;
    const CAPVIDEOCALLBACK callback = Armed;
    EXPECT_NE(callback, nullptr);
    return callback ? callback(Handle, &h) : -1;
  }

  QWidget Widget;
  HWND Handle = nullptr;
  BITMAPINFOHEADER Format = FrameFormat(352, 288, FrameBytes);
  CAPVIDEOCALLBACK Armed = nullptr;
  std::vector<UINT> Messages;
};

std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i)
    v[i] = uint8_t(i % 253);
  return v;
}

// The main window with its capture window replaced by a fake one.
class FrameGrab : public MainWindow {
protected:
  void SetUp() override {
    MainWindow::SetUp();
    Real = CaptureWnd;
    CaptureWnd = Fake.Handle;
  }
  void TearDown() override {
    CaptureWnd = Real;
    MainWindow::TearDown();
  }
  HWND Real = nullptr;
  FakeCaptureWindow Fake;
};

} // namespace

TEST_F(FrameGrab, ArmedCallbackLoadsTheFrameIntoImage1AndDisarms) {
  ArmFrameCallback();
  ASSERT_EQ(Fake.Messages, std::vector<UINT>{WM_CAP_SET_CALLBACK_FRAME});
  std::vector<uint8_t> pixels = Pattern(FrameBytes);
  Fake.Messages.clear();
  EXPECT_EQ(Fake.Deliver(pixels), 0);
  // Format size, format, then disarm.
  EXPECT_EQ(Fake.Messages,
            (std::vector<UINT>{WM_CAP_GET_VIDEOFORMAT, WM_CAP_GET_VIDEOFORMAT, WM_CAP_SET_CALLBACK_FRAME}));
  EXPECT_EQ(Fake.Armed, nullptr);
  TBitmap *bmp = Form->Image1->Picture->Bitmap();
  ASSERT_EQ(bmp->Width(), 352);
  ASSERT_EQ(bmp->Height(), 288);
  EXPECT_EQ(std::memcmp(bmp->ScanLine(287), pixels.data(), 352 * 3), 0);
  EXPECT_EQ(std::memcmp(bmp->ScanLine(0), pixels.data() + 287 * 352 * 3, 352 * 3), 0);
  EXPECT_TRUE(Errors.empty());
}

TEST_F(FrameGrab, ShortFrameBufferLoadsWithBlackRowsAndZeroImageSizeLoads) {
  ArmFrameCallback();
  std::vector<uint8_t> pixels = Pattern(352 * 3 * 10); // ten rows: the bottom ten of the picture
  Fake.Deliver(pixels);
  TBitmap *bmp = Form->Image1->Picture->Bitmap();
  ASSERT_EQ(bmp->Height(), 288);
  EXPECT_EQ(std::memcmp(bmp->ScanLine(287), pixels.data(), 352 * 3), 0);
  EXPECT_EQ(bmp->Canvas->GetPixel(100, 0), clBlack);
  EXPECT_EQ(bmp->Canvas->GetPixel(351, 277), clBlack);

  Fake.Format = FrameFormat(352, 288, 0);
  ArmFrameCallback();
  std::vector<uint8_t> full = Pattern(FrameBytes);
  Fake.Deliver(full);
  EXPECT_EQ(bmp->Height(), 288);
  EXPECT_EQ(std::memcmp(bmp->ScanLine(0), full.data() + 287 * 352 * 3, 352 * 3), 0);
  EXPECT_TRUE(Errors.empty());
}

TEST_F(FrameGrab, FrameTheBitmapCannotReadIsShownOnceAndStillDisarms) {
  Fake.Format = FrameFormat(352, 288, 352 * 2 * 288);
  Fake.Format.biBitCount = 16;
  std::vector<uint8_t> pixels = Pattern(352 * 2 * 288);
  for (int i = 0; i < 3; ++i) {
    ArmFrameCallback();
    Fake.Messages.clear();
    EXPECT_EQ(Fake.Deliver(pixels), 0);
    EXPECT_EQ(Fake.Messages.back(), WM_CAP_SET_CALLBACK_FRAME);
    EXPECT_EQ(Fake.Armed, nullptr);
  }
  ASSERT_EQ(Errors.size(), 1u); // the same failure every tick is not repeated
  EXPECT_NE(Errors[0].find("16 bits"), std::string::npos) << Errors[0];
  EXPECT_TRUE(Form->Image1->Picture->Bitmap()->Empty());

  // A good frame in between: the next failure is news again.
  Fake.Format = FrameFormat(352, 288, FrameBytes);
  std::vector<uint8_t> good = Pattern(FrameBytes);
  ArmFrameCallback();
  Fake.Deliver(good);
  Fake.Format.biBitCount = 16;
  ArmFrameCallback();
  Fake.Deliver(pixels);
  EXPECT_EQ(Errors.size(), 2u);
  EXPECT_EQ(Form->Image1->Picture->Bitmap()->Width(), 352); // the last good frame stays
}

TEST_F(FrameGrab, NothingIsArmedWithoutALiveCaptureWindow) {
  CaptureWnd = nullptr;
  ArmFrameCallback();
  EXPECT_TRUE(Fake.Messages.empty());
}

namespace {

// The main window on a chosen source; ticks are driven by hand, not by the timers.
class LiveWindow : public MainWindow {
protected:
  void Start(const std::string &source) {
    std::string error;
    if (source == "none")
      Chosen.Kind = SourceKind::None;
    else
      ASSERT_TRUE(ParseSourceSpec(source, Chosen, error)) << error;
    MainWindow::SetUp();
  }
  void SetUp() override {}
  void TearDown() override {
    if (Form) MainWindow::TearDown();
  }
  SourceSpec Source() override { return Chosen; }

  // One analysis tick, the preview frame that answers its grab, then `more` preview
  // frames before the next tick (a 500 ms tick sees about 15 at 33 ms). Returns the
  // index of the grabbed frame.
  uint64_t Step(int more = 14) {
    Form->Timer1->Tick();
    EXPECT_TRUE(CapturePreviewTick(CaptureWnd));
    const uint64_t grabbed = CaptureLastFrame(CaptureWnd)->Index;
    for (int i = 0; i < more; ++i)
      CapturePreviewTick(CaptureWnd);
    return grabbed;
  }

  SourceSpec Chosen;
};

// Distance of (x, y) from the face outline, in outline units (0 on it, < 0 inside).
double FromOutline(const DemoFace &f, int x, int y) {
  const double a = (f.Radius - 1) / 1.3, b = f.Radius - 1;
  return std::sqrt((x - f.CentreX) * (x - f.CentreX) / (a * a) +
                   (y - f.CentreY) * (y - f.CentreY) / (b * b)) -
         1.0;
}

} // namespace

TEST_F(LiveWindow, WithoutAnyDriverTheWindowRunsAndImage1StaysEmpty) {
  Start("none");
  ASSERT_TRUE(IsWindow(CaptureWnd));
  EXPECT_EQ(WindowWidget(CaptureWnd)->parentWidget(), Form->Panel1->Widget());
  for (int i = 0; i < 3; ++i) {
    Form->Timer1->Tick();
    EXPECT_FALSE(CapturePreviewTick(CaptureWnd));
  }
  QTest::qWait(100); // the real timers too
  EXPECT_TRUE(Form->Image1->Picture->Bitmap()->Empty());
  EXPECT_TRUE(Form->CurFrame->Empty());
  EXPECT_TRUE(Errors.empty());
}

TEST_F(LiveWindow, CaptureWindowCoversPanel1) {
  Start("demo");
  QWidget *capture = WindowWidget(CaptureWnd);
  ASSERT_NE(capture, nullptr);
  EXPECT_EQ(capture->parentWidget(), Form->Panel1->Widget());
  EXPECT_EQ(capture->geometry(), QRect(0, 0, 352, 288));
  EXPECT_TRUE(capture->isVisible());
  EXPECT_EQ(capture->objectName(), "Capture Window");
}

TEST_F(LiveWindow, DemoFramesReachImage1UnchangedAndMotionIsMarkedWhereTheFaceMoves) {
  Start("demo");
  Step();
  const uint64_t previous = Step();
  const uint64_t current = Step();
  // Image1 holds the last grab, CurFrame the one before, PrevFrame the one before that.
  VideoFrame expected;
  RenderDemoFrame(current, expected);
  const TBitmap *image1 = Form->Image1->Picture->Bitmap();
  ASSERT_EQ(image1->Width(), 352);
  ASSERT_EQ(image1->Height(), 288);
  for (int y = 0; y < 288; ++y)
    ASSERT_EQ(std::memcmp(image1->ScanLine(y), expected.Row(y), 352 * 3), 0) << y;
  ASSERT_EQ(Form->CurFrame->Width(), 352);

  const DemoFace now = DemoFaceAt(previous), before = DemoFaceAt(previous - 15);
  ASSERT_NE(now.CentreX, before.CentreX);
  int nearMoving = 0, elsewhere = 0;
  for (int x = 0; x < 352; ++x)
    for (int y = 0; y < 288; ++y) {
      if (!Form->MotionMask[x][y]) continue;
      const double d = std::min(std::abs(FromOutline(now, x, y)), std::abs(FromOutline(before, x, y)));
      // Motion on the outline (left and right flanks), or inside: eyes and mouth moved too.
      if (d < 0.2 || FromOutline(now, x, y) < 0)
        ++nearMoving;
      else if (y > now.CentreY - now.Radius + 10)
        ++elsewhere; // above: the hair moved with the face
    }
  EXPECT_GT(nearMoving, 300);
  EXPECT_EQ(elsewhere, 0);
  // The face is skin region; a background corner is not.
  EXPECT_EQ(Form->SkinRegion[now.CentreX][now.CentreY], 1);
  EXPECT_EQ(Form->SkinRegion[5][5], 0);
  EXPECT_TRUE(Errors.empty());
}

TEST_F(LiveWindow, ArmingTwiceBeforeTheNextFrameGrabsOneFrame) {
  Start("demo");
  Form->Timer1->Tick();
  Click(Form->Button1); // Start right after a tick
  ASSERT_TRUE(CapturePreviewTick(CaptureWnd));
  const uint64_t grabbed = CaptureLastFrame(CaptureWnd)->Index;
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(CapturePreviewTick(CaptureWnd));
  VideoFrame expected;
  RenderDemoFrame(grabbed, expected);
  EXPECT_EQ(std::memcmp(Form->Image1->Picture->Bitmap()->ScanLine(100), expected.Row(100), 352 * 3), 0);
}

TEST_F(LiveWindow, TrackingFollowsTheDemoFaceWithinAFewPixels) {
  Start("demo");
  Step();
  uint64_t analysed = Step(); // CurFrame after the next tick
  uint64_t grabbed = Step();
  Click(Form->Button7); // default radius range, 60 to 75

  ASSERT_TRUE(Errors.empty());
  ASSERT_TRUE(Form->Timer2->Enabled());
  const DemoFace first = DemoFaceAt(analysed);
  EXPECT_NEAR(Form->TrackX, first.CentreX, 3);
  EXPECT_NEAR(Form->TrackY, first.CentreY, 3);

  int worst = 0;
  for (int tick = 0; tick < 24; ++tick) {
    analysed = grabbed;
    grabbed = Step(); // analyses `analysed`
    const int oldX = Form->TrackX, oldY = Form->TrackY;
    Form->Timer2->Tick();
    ASSERT_TRUE(Errors.empty()) << Errors[0];
    // The step moves the track on by as much as the found centre is off the old one.
    const int foundX = (Form->TrackX + oldX) / 2, foundY = (Form->TrackY + oldY) / 2;
    const DemoFace truth = DemoFaceAt(analysed);
    worst = std::max({worst, std::abs(foundX - truth.CentreX), std::abs(foundY - truth.CentreY)});
    // The blue outline is drawn over the newest frame around the found centre.
    const TBitmap *shown = Form->Image6->Picture->Bitmap();
    ASSERT_EQ(shown->Width(), 352);
    // (The demo's radii are all above the track's floor, so TrackRadius is the found one.)
    EXPECT_EQ(shown->Canvas->GetPixel(foundX, foundY - (Form->TrackRadius - 1)), clBlue);
    EXPECT_EQ(shown->Canvas->GetPixel(foundX, foundY + (Form->TrackRadius - 1)), clBlue);
  }
  EXPECT_LE(worst, 4);
}

TEST_F(LiveWindow, PipelineFramesReachImage1ThroughTheSamePath) {
  Start("gst:videotestsrc is-live=true pattern=solid-color foreground-color=0xff2080e0");
  Form->Timer1->Tick();
  ASSERT_TRUE(QTest::qWaitFor([&] { return CapturePreviewTick(CaptureWnd); }, 20000));
  const TBitmap *image1 = Form->Image1->Picture->Bitmap();
  ASSERT_EQ(image1->Width(), 352);
  ASSERT_EQ(image1->Height(), 288);
  const TColor c = image1->Canvas->GetPixel(176, 144); // 0x00BBGGRR
  EXPECT_NEAR(int(c & 0xFF), 0x20, 4);
  EXPECT_NEAR(int((c >> 8) & 0xFF), 0x80, 4);
  EXPECT_NEAR(int((c >> 16) & 0xFF), 0xE0, 4);
  EXPECT_TRUE(Errors.empty());
}
