// SPDX-License-Identifier: MIT
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

#include "platform/vfw/Vfw.h"
#include "video/DemoScene.h"
#include "video/OpenSource.h"

namespace {

// What the frame callbacks of these tests saw.
struct Seen {
  int Calls = 0;
  // A copy of the whole buffer, so a test can compare it after the callback has returned, whatever
  // becomes of lpData.
  std::vector<uint8_t> Data;
  DWORD BufferLength = 0, BytesUsed = 0;
  // On by default, which makes the callback a one-shot: it takes one frame and unhooks itself.
  bool Disarm = true;
  bool Throw = false;
};
// Global because the callback is a plain function whose arguments carry no pointer to the test.
// SetUp replaces it with a fresh one, so counts and flags do not leak from one test to the next.
Seen TheSeen;
HWND CallbackWindow = nullptr;

// Records first, then disarms, then throws, so a call that ends in an exception is still counted
// and its data kept.
LRESULT RecordingCallback(HWND window, LPVIDEOHDR header) {
  ++TheSeen.Calls;
  CallbackWindow = window;
  TheSeen.BufferLength = header->dwBufferLength;
  TheSeen.BytesUsed = header->dwBytesUsed;
  TheSeen.Data.assign(header->lpData, header->lpData + header->dwBufferLength);
  // Sent from inside the callback, so the window has to cope with its callback being cleared while
  // it is still running.
  if (TheSeen.Disarm) SendMessageA(window, WM_CAP_SET_CALLBACK_FRAME, 0, 0);
  if (TheSeen.Throw) throw std::runtime_error("picture rejected");
  return 0;
}

// The message carries the function's address as an integer, in the lParam of
// WM_CAP_SET_CALLBACK_FRAME; a 0 there disarms.
LPARAM Callback() { return reinterpret_cast<LPARAM>(&RecordingCallback); }

// Uses EXPECT because the ASSERT macros return without a value and so cannot stand in a function
// that returns one. After a failed parse the test runs on with whatever the spec then holds.
SourceSpec ParsedSource(const std::string &text) {
  SourceSpec sourceSpec;
  std::string error;
  EXPECT_TRUE(ParseSourceSpec(text, sourceSpec, error)) << error;
  return sourceSpec;
}

// The tests drive a capture window through SendMessageA and mostly step it by hand with
// CapturePreviewTick. On the demo source each such tick yields one frame, counted from 0, which
// makes frame indexes predictable. Connecting does not start the preview; that takes
// WM_CAP_SET_PREVIEW.
class CaptureWindowTest : public ::testing::Test {
protected:
  void SetUp() override {
    TheSeen = Seen{};
    Parent = std::make_unique<QWidget>();
    Parent->resize(400, 300);
    ParentHandle = RegisterWindow(Parent.get());
    SetCaptureErrorReporter([this](const std::string &m) { Reports.push_back(m); });
  }
  // The order matters: the parent takes its capture windows with it while the reporter is still in
  // place, and only then is the reporter dropped, since its lambda holds `this`. The default
  // source comes last, so the next test does not inherit this one's choice.
  void TearDown() override {
    Parent.reset();
    SetCaptureErrorReporter({});
    SetCaptureSource(SourceSpec{});
  }

  // A capture window over the parent, connected to `source` (driver 0).
  HWND Connected(const std::string &source, LRESULT *connected = nullptr) {
    // An empty `source` leaves this spec at its defaults, meaning the default camera.
    SourceSpec sourceSpec;
    if (source == "none")
      sourceSpec.Kind = SourceKind::None;
    else if (!source.empty())
      sourceSpec = ParsedSource(source);
    // Has to come before the connect message, which is what takes up the chosen source.
    SetCaptureSource(sourceSpec);
    HWND w =
        capCreateCaptureWindowA("Capture Window", WS_CHILD | WS_VISIBLE, 0, 0, 352, 288, ParentHandle, 0);
    // The window is returned even when the connect fails; only `connected` tells the two apart.
    const LRESULT r = SendMessageA(w, WM_CAP_DRIVER_CONNECT, 0, 0);
    if (connected) *connected = r;
    return w;
  }

  // Runs preview periods until `done` or 20 s.
  template <class Done> bool TickUntil(HWND w, Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The condition is tested after every tick, so at most one frame is delivered between two
    // checks. The wait runs only when no frame came, and lets the event loop and the pipeline get
    // on.
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      if (!CapturePreviewTick(w)) QTest::qWait(5);
    }
    return true;
  }

  // Owns the capture windows as child widgets, so resetting it also invalidates their handles.
  std::unique_ptr<QWidget> Parent;
  HWND ParentHandle = nullptr;
  std::vector<std::string> Reports;
};

} // namespace

// The handle outlives the widget as a mere value: once the parent is gone, IsWindow denies it and
// a message sent to it returns 0.
TEST_F(CaptureWindowTest, IsAChildWindowAtTheGivenPlaceThatGoesWithItsParent) {
  HWND w = capCreateCaptureWindowA("Capture Window", WS_CHILD | WS_VISIBLE, 0, 0, 352, 288, ParentHandle, 0);
  ASSERT_TRUE(IsWindow(w));
  QWidget *widget = WindowWidget(w);
  ASSERT_NE(widget, nullptr);
  EXPECT_EQ(widget->parentWidget(), Parent.get());
  EXPECT_EQ(widget->geometry(), QRect(0, 0, 352, 288));
  EXPECT_EQ(widget->objectName(), "Capture Window");
  EXPECT_FALSE(widget->isHidden());
  Parent.reset();
  EXPECT_FALSE(IsWindow(w));
  EXPECT_EQ(SendMessageA(w, WM_CAP_DRIVER_CONNECT, 0, 0), 0);
}

TEST_F(CaptureWindowTest, IsNotCreatedWithoutALiveParent) {
  EXPECT_EQ(capCreateCaptureWindowA("Capture Window", WS_CHILD | WS_VISIBLE, 0, 0, 352, 288, nullptr, 0),
            nullptr);
  // A handle that is not null but whose widget is already deleted, the second way of having no
  // live parent.
  HWND gone = RegisterWindow(new QWidget);
  delete WindowWidget(gone);
  EXPECT_EQ(capCreateCaptureWindowA("Capture Window", WS_CHILD | WS_VISIBLE, 0, 0, 352, 288, gone, 0),
            nullptr);
}

TEST_F(CaptureWindowTest, WithoutDriverNothingConnectsAndNoFrameArrives) {
  // Starts at -1 so that a result nobody wrote cannot pass for the expected 0.
  LRESULT connected = -1;
  HWND w = Connected("none", &connected);
  EXPECT_EQ(connected, 0);
  SendMessageA(w, WM_CAP_SET_PREVIEW, 1, 0);
  SendMessageA(w, WM_CAP_SET_PREVIEWRATE, 33, 0);
  SendMessageA(w, WM_CAP_SET_CALLBACK_FRAME, 0, Callback());
  EXPECT_EQ(SendMessageA(w, WM_CAP_GET_VIDEOFORMAT, 0, 0), 0);
  for (int i = 0; i < 5; ++i)
    EXPECT_FALSE(CapturePreviewTick(w));
  // Longer than the 33 ms preview period, so a timer started by the messages above would have had
  // time to fire.
  QTest::qWait(50);
  EXPECT_EQ(TheSeen.Calls, 0);
  EXPECT_EQ(CaptureLastFrame(w), nullptr);
  EXPECT_TRUE(Reports.empty());
}

// Driver 1 is tried first on purpose: its refusal must not use up the source that driver 0 then
// connects to.
TEST_F(CaptureWindowTest, OnlyDriverZeroExists) {
  SetCaptureSource(ParsedSource("demo"));
  HWND w = capCreateCaptureWindowA("Capture Window", WS_CHILD | WS_VISIBLE, 0, 0, 352, 288, ParentHandle, 0);
  EXPECT_EQ(SendMessageA(w, WM_CAP_DRIVER_CONNECT, 1, 0), 0);
  EXPECT_EQ(SendMessageA(w, WM_CAP_DRIVER_CONNECT, 0, 0), 1);
}

TEST_F(CaptureWindowTest, ReportsIts352x288TrueColourFormat) {
  HWND w = Connected("demo");
  // A size of 0 asks how many bytes the format needs; the next call fetches them.
  ASSERT_EQ(SendMessageA(w, WM_CAP_GET_VIDEOFORMAT, 0, 0), 40);
  BITMAPINFOHEADER h;
  // Filled with a non-zero byte so that a field the window fails to write stands out, biClrUsed
  // for instance, which must come back as 0.
  std::memset(&h, 0xEE, sizeof h);
  ASSERT_EQ(SendMessageA(w, WM_CAP_GET_VIDEOFORMAT, sizeof h, reinterpret_cast<LPARAM>(&h)), 40);
  EXPECT_EQ(h.biSize, 40u);
  EXPECT_EQ(h.biWidth, 352);
  EXPECT_EQ(h.biHeight, 288);
  EXPECT_EQ(h.biPlanes, 1);
  EXPECT_EQ(h.biBitCount, 24);
  EXPECT_EQ(h.biCompression, BI_RGB);
  EXPECT_EQ(h.biSizeImage, 352u * 3 * 288);
  EXPECT_EQ(h.biClrUsed, 0u);

  // A smaller buffer gets only what fits.
  uint8_t small[20];
  std::memset(small, 0xEE, sizeof small);
  // Eight bytes cover biSize and biWidth; the ninth must keep its filler.
  EXPECT_EQ(SendMessageA(w, WM_CAP_GET_VIDEOFORMAT, 8, reinterpret_cast<LPARAM>(small)), 8);
  EXPECT_EQ(std::memcmp(small, &h, 8), 0);
  EXPECT_EQ(small[8], 0xEE);
}

TEST_F(CaptureWindowTest, ArmedCallbackGetsTheNextFrameBottomUpAndDisarmsItself) {
  HWND w = Connected("demo");
  EXPECT_TRUE(CapturePreviewTick(w)); // frame 0, nobody armed
  EXPECT_EQ(TheSeen.Calls, 0);
  EXPECT_EQ(SendMessageA(w, WM_CAP_SET_CALLBACK_FRAME, 0, Callback()), 1);
  EXPECT_TRUE(CapturePreviewTick(w)); // frame 1
  ASSERT_EQ(TheSeen.Calls, 1);
  EXPECT_EQ(CallbackWindow, w);
  EXPECT_EQ(TheSeen.BufferLength, 352u * 3 * 288);
  EXPECT_EQ(TheSeen.BytesUsed, 352u * 3 * 288);
  // The demo picture depends only on the frame index, so the expected frame 1 can be drawn here
  // independently of the window.
  VideoFrame expected;
  RenderDemoFrame(1, expected);
  // The buffer is stored bottom row first: picture row 0 lies at 287 * 1056 = 303072, row 287 at
  // 0.
  for (int y : {0, 100, 287})
    EXPECT_EQ(std::memcmp(TheSeen.Data.data() + size_t(287 - y) * 352 * 3, expected.Row(y), 352 * 3), 0) << y;
  EXPECT_TRUE(CapturePreviewTick(w));
  EXPECT_EQ(TheSeen.Calls, 1);
}

// Arming replaces the callback and does not queue a second call, so four frames still make one
// call.
TEST_F(CaptureWindowTest, ArmingTwiceBeforeAFrameGrabsOneFrame) {
  HWND w = Connected("demo");
  SendMessageA(w, WM_CAP_SET_CALLBACK_FRAME, 0, Callback());
  SendMessageA(w, WM_CAP_SET_CALLBACK_FRAME, 0, Callback());
  for (int i = 0; i < 4; ++i)
    CapturePreviewTick(w);
  EXPECT_EQ(TheSeen.Calls, 1);
}

TEST_F(CaptureWindowTest, CallbackThatStaysArmedGetsEveryNewFrame) {
  HWND w = Connected("demo");
  TheSeen.Disarm = false;
  SendMessageA(w, WM_CAP_SET_CALLBACK_FRAME, 0, Callback());
  for (int i = 0; i < 3; ++i)
    CapturePreviewTick(w);
  EXPECT_EQ(TheSeen.Calls, 3);
  SendMessageA(w, WM_CAP_SET_CALLBACK_FRAME, 0, 0);
  CapturePreviewTick(w);
  EXPECT_EQ(TheSeen.Calls, 3);
}

TEST_F(CaptureWindowTest, PreviewPaintsTheNewestFrame) {
  HWND w = Connected("demo");
  ASSERT_TRUE(CapturePreviewTick(w));
  // The preview is not switched on and no further tick runs, so the frame read here is still the
  // one painted.
  const VideoFrame *frame = CaptureLastFrame(w);
  ASSERT_NE(frame, nullptr);
  const QImage shown = WindowWidget(w)->grab().toImage().convertToFormat(QImage::Format_RGB888);
  ASSERT_EQ(shown.size(), QSize(352, 288));
  for (auto [x, y] : {std::pair{0, 0}, {176, 144}, {351, 287}, {40, 250}}) {
    // Pixels are stored blue, green, red, hence the reversed indexes for qRgb.
    const uint8_t *p = frame->Row(y) + 3 * x;
    EXPECT_EQ(shown.pixel(x, y), qRgb(p[2], p[1], p[0])) << x << "," << y;
  }
}

// No tick is called by hand here: the frames come from the window's own timer while qWaitFor runs
// the event loop. Index 3 means the preview went on after the callback had disarmed itself.
TEST_F(CaptureWindowTest, PreviewRunsByItselfOnceSwitchedOn) {
  HWND w = Connected("demo");
  SendMessageA(w, WM_CAP_SET_PREVIEW, 1, 0);
  SendMessageA(w, WM_CAP_SET_PREVIEWRATE, 33, 0);
  SendMessageA(w, WM_CAP_SET_CALLBACK_FRAME, 0, Callback());
  EXPECT_TRUE(QTest::qWaitFor([&] { return TheSeen.Calls == 1; }, 10000));
  EXPECT_TRUE(QTest::qWaitFor([&] { return CaptureLastFrame(w) && CaptureLastFrame(w)->Index >= 3; }, 10000));
  EXPECT_EQ(TheSeen.Calls, 1);
}

TEST_F(CaptureWindowTest, FailingCallbackIsReportedOnceAndTheWindowGoesOn) {
  HWND w = Connected("demo");
  TheSeen.Throw = true;
  // Staying armed makes all three ticks throw the same exception, which must neither escape the
  // tick nor be reported again.
  TheSeen.Disarm = false;
  SendMessageA(w, WM_CAP_SET_CALLBACK_FRAME, 0, Callback());
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(CapturePreviewTick(w));
  EXPECT_EQ(TheSeen.Calls, 3);
  ASSERT_EQ(Reports.size(), 1u);
  EXPECT_EQ(Reports[0], "Frame callback failed: picture rejected");
}

TEST_F(CaptureWindowTest, PipelineFramesReachTheCallbackThroughTheSamePath) {
  HWND w = Connected("gst:videotestsrc is-live=true pattern=solid-color foreground-color=0xff2080e0");
  SendMessageA(w, WM_CAP_SET_CALLBACK_FRAME, 0, Callback());
  ASSERT_TRUE(TickUntil(w, [] { return TheSeen.Calls > 0; }));
  EXPECT_EQ(TheSeen.Calls, 1);
  ASSERT_EQ(TheSeen.Data.size(), 352u * 3 * 288);
  // The colour is written as alpha, red, green, blue, so 2080e0 arrives as E0, 80, 20 in the
  // frame's blue-first order.
  EXPECT_NEAR(TheSeen.Data[0], 0xE0, 4);
  EXPECT_NEAR(TheSeen.Data[1], 0x80, 4);
  EXPECT_NEAR(TheSeen.Data[2], 0x20, 4);
  EXPECT_TRUE(Reports.empty());
}

TEST_F(CaptureWindowTest, PipelineFailureWhilePlayingIsReportedOnceAndTheWindowGoesOn) {
  // The identity element raises an error after three buffers, so the pipeline starts properly and
  // breaks only while playing.
  HWND w = Connected("gst:videotestsrc is-live=true ! identity error-after=3");
  ASSERT_TRUE(TickUntil(w, [&] { return !Reports.empty(); }));
  for (int i = 0; i < 10; ++i)
    CapturePreviewTick(w);
  QTest::qWait(50);
  for (int i = 0; i < 10; ++i)
    CapturePreviewTick(w);
  ASSERT_EQ(Reports.size(), 1u);
  EXPECT_NE(Reports[0].find("identity error-after=3"), std::string::npos) << Reports[0];
  EXPECT_TRUE(IsWindow(w));
  // The window still answers with its format after the failure.
  EXPECT_EQ(SendMessageA(w, WM_CAP_GET_VIDEOFORMAT, 0, 0), 40);
}

TEST_F(CaptureWindowTest, ChosenSourceThatCannotOpenAtConnectIsReported) {
  LRESULT connected = -1;
  Connected("/nonexistent/facetrack/clip.avi", &connected);
  EXPECT_EQ(connected, 0);
  ASSERT_EQ(Reports.size(), 1u);
  EXPECT_NE(Reports[0].find("no such file"), std::string::npos) << Reports[0];
}

// Unlike a source somebody chose, an absent default camera only makes the connect return 0,
// without a message.
TEST_F(CaptureWindowTest, MissingDefaultCameraIsNotReported) {
  if (!ListCameras().empty()) GTEST_SKIP() << "this machine has a camera";
  LRESULT connected = -1;
  HWND w = Connected("", &connected);
  EXPECT_EQ(connected, 0);
  EXPECT_FALSE(CapturePreviewTick(w));
  EXPECT_TRUE(Reports.empty());
}

TEST_F(CaptureWindowTest, SourceOpenedBeforehandIsTakenByTheConnect) {
  std::string error;
  std::unique_ptr<VideoSource> opened = OpenVideoSource(ParsedSource("demo"), SourceMode::Live, error);
  VideoFrame f;
  // Takes frame 0 out of the source before it is handed over. Index 1 at the end then proves that
  // the connect went on with this very object, as a newly opened demo would begin at 0.
  ASSERT_TRUE(opened->PollNewest(f)); // frame 0 used up by the check
  SetCaptureSource(ParsedSource("demo"), std::move(opened));
  HWND w = capCreateCaptureWindowA("Capture Window", WS_CHILD | WS_VISIBLE, 0, 0, 352, 288, ParentHandle, 0);
  ASSERT_EQ(SendMessageA(w, WM_CAP_DRIVER_CONNECT, 0, 0), 1);
  ASSERT_TRUE(CapturePreviewTick(w));
  EXPECT_EQ(CaptureLastFrame(w)->Index, 1u);
}

TEST_F(CaptureWindowTest, StalledSourceIsReportedOnceWhileItStaysStalled) {
  OpenOptions options;
  // Short enough for the stall to show well within the 20 seconds of TickUntil.
  options.StallTimeoutMs = 200;
  std::string error;
  // The valve drops every buffer, so the pipeline opens but never delivers a picture.
  const SourceSpec parsed = ParsedSource("gst:videotestsrc ! valve drop=true");
  std::unique_ptr<VideoSource> opened = OpenVideoSource(parsed, SourceMode::Live, error, options);
  ASSERT_TRUE(opened) << error;
  SetCaptureSource(parsed, std::move(opened));
  HWND w = capCreateCaptureWindowA("Capture Window", WS_CHILD | WS_VISIBLE, 0, 0, 352, 288, ParentHandle, 0);
  ASSERT_EQ(SendMessageA(w, WM_CAP_DRIVER_CONNECT, 0, 0), 1);
  ASSERT_TRUE(TickUntil(w, [&] { return !Reports.empty(); }));
  for (int i = 0; i < 5; ++i) {
    QTest::qWait(100); // two more stall periods pass: still one report
    CapturePreviewTick(w);
  }
  ASSERT_EQ(Reports.size(), 1u);
  EXPECT_NE(Reports[0].find("valve drop=true': no picture for 200 ms"), std::string::npos) << Reports[0];
}
