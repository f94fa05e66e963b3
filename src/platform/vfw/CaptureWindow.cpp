// SPDX-License-Identifier: MIT
#include <QImage>
#include <QPainter>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <utility>

#include "platform/vfw/Vfw.h"
#include "video/OpenSource.h"

namespace {

// Lets a window show live video from one shared driver, number 0, and pass each new picture to a
// callback. SetCaptureSource fills a process-wide choice; the connect message makes a window take
// over its opened source or open one from the description. From then on the preview timer, or
// CapturePreviewTick, runs Tick, which polls the source, keeps the newest frame for painting and
// format queries, and calls the armed callback. Problems go to the shared reporter after the
// window's own state is settled. Preview and callback may be set before a connect, but Tick does
// nothing until a source exists.
struct DriverChoice {
  SourceSpec Wanted;
  FitMode Fit = FitMode::Crop;
  std::unique_ptr<VideoSource> Opened;
};

// One choice serves every capture window; it is built on first use.
DriverChoice &Driver0() {
  static DriverChoice choice;
  return choice;
}

std::function<void(const std::string &)> &Reporter() {
  static std::function<void(const std::string &)> reporter;
  return reporter;
}

// About 15 pictures a second, until WM_CAP_SET_PREVIEWRATE changes it.
constexpr int DefaultPreviewRateMs = 66;

class CaptureWindow : public QWidget {
public:
  CaptureWindow(QWidget *parent, const QString &name) : QWidget(parent) {
    setObjectName(name);
    // Until a frame comes the parent shows through, as an empty capture window does.
    setAttribute(Qt::WA_NoSystemBackground);
    Preview.setInterval(DefaultPreviewRateMs);
    QObject::connect(&Preview, &QTimer::timeout, this, [this] { Tick(); });
    // The handler captures this, so the registration must end before the window does; the
    // destructor sees to that.
    Handle = RegisterWindow(this, [this](UINT message, WPARAM wParam, LPARAM lParam) {
      return Message(message, wParam, lParam);
    });
  }

  ~CaptureWindow() override {
    // No message may reach a half-destroyed window.
    UnregisterWindow(Handle);
    Preview.stop();
  }

  HWND WindowHandle() const { return Handle; }
  // Points into the window itself: the next fresh frame or connect changes what it shows, and it
  // dies with the window.
  const VideoFrame *LastFrame() const { return Last.Empty() ? nullptr : &Last; }
  CaptureStatus State() const { return {true, Source != nullptr, SourceName, FreshFrames}; }

  bool Tick() {
    // A callback may run an event loop in which the preview timer fires again. The nested tick
    // returns at once; otherwise it would overwrite Last and Dib while the outer callback still
    // reads them.
    if (!Source || Ticking) return false;
    Ticking = true;
    VideoFrame frame;
    const bool got = Source->PollNewest(frame);
    std::string failure = Source->TakeError();
    // A default camera that never gave a picture failed to connect: nothing is said.
    if (!failure.empty() && SilentUntilFirstFrame && !HadFrame) failure.clear();
    const std::string stall = Source->TakeStall();
    // Only a frame with pixels counts as fresh; an empty one leaves the last picture in place and
    // does not reach the callback.
    const bool fresh = got && !frame.Empty();
    if (fresh) {
      HadFrame = true;
      ++FreshFrames;
      Last = std::move(frame);
      update();
    }
    // CallBack turns exceptions into text, so the line below still clears Ticking; left set, it
    // would block every later tick.
    const std::string callbackFailure = fresh && Callback ? CallBack() : std::string();
    Ticking = false;
    // Reports last, so that an error box's own event loop finds the window settled.
    if (!failure.empty() && !ErrorShown) {
      // Set before reporting, because the reporter may run an event loop whose ticks would
      // otherwise report the same failure again.
      ErrorShown = true;
      ReportCaptureError("Video source '" + SourceName + "': " + failure);
    }
    // The source tells a stall once, and again only after frames have flowed since.
    if (!stall.empty() && !ErrorShown && !(SilentUntilFirstFrame && !HadFrame))
      ReportCaptureError("Video source '" + SourceName + "': " + stall);
    // A failing callback stays armed and is called for later frames, but it is reported once until
    // the next connect.
    if (!callbackFailure.empty() && !CallbackFailureShown) {
      CallbackFailureShown = true;
      ReportCaptureError("Frame callback failed: " + callbackFailure);
    }
    return got;
  }

protected:
  void paintEvent(QPaintEvent *) override {
    if (Last.Empty()) return;
    QPainter painter(this);
    // The image borrows Last's pixels without copying them, which holds because it is gone before
    // Last can change. It is drawn unscaled at the top left corner.
    const QImage image(Last.Pixels.data(), Last.Width, Last.Height, qsizetype(Last.Stride),
                       QImage::Format_BGR888);
    painter.drawImage(0, 0, image);
  }

private:
  // Answers 1 for a message carried out and 0 for an unknown one or a failed connect; the format
  // query answers a byte count instead.
  LRESULT Message(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CAP_DRIVER_CONNECT:
      return Connect(int(wParam)) ? 1 : 0;
    case WM_CAP_SET_PREVIEW:
      Previewing = wParam != 0;
      if (Previewing)
        Preview.start();
      else
        Preview.stop();
      return 1;
    case WM_CAP_SET_PREVIEWRATE:
      // The cap is applied before narrowing to int, so a huge value becomes 60000 rather than a
      // negative interval. Zero becomes 1 ms.
      Preview.setInterval(wParam == 0 ? 1 : int(std::min<WPARAM>(wParam, 60000)));
      return 1;
    case WM_CAP_SET_CALLBACK_FRAME:
      // Zero gives a null pointer, which disarms the callback. Connecting leaves it alone, so it
      // may be armed before or after.
      Callback = reinterpret_cast<CAPVIDEOCALLBACK>(lParam);
      return 1;
    case WM_CAP_GET_VIDEOFORMAT:
      return GetFormat(size_t(wParam), reinterpret_cast<void *>(lParam));
    default:
      return 0;
    }
  }

  bool Connect(int index) {
    // The old source is destroyed before another is opened, so the two never hold a device
    // together. This happens for any index, so a failed connect also disconnects.
    Source.reset();
    Last = VideoFrame{};
    HadFrame = ErrorShown = CallbackFailureShown = false;
    FreshFrames = 0;
    update();
    if (index != 0) return false;
    DriverChoice &choice = Driver0();
    SourceName = choice.Wanted.Text.empty() ? "first camera" : choice.Wanted.Text;
    SilentUntilFirstFrame = choice.Wanted.Kind == SourceKind::DefaultCamera;
    // An opened source can be taken once; the move empties the slot, and a later connect opens
    // anew from Wanted.
    if (choice.Opened) {
      Source = std::move(choice.Opened);
      return true;
    }
    std::string error;
    OpenOptions options;
    options.Fit = choice.Fit;
    Source = OpenVideoSource(choice.Wanted, SourceMode::Live, error, options);
    // For these two kinds a failed open shows only in the result, without a report.
    const bool quiet =
        choice.Wanted.Kind == SourceKind::DefaultCamera || choice.Wanted.Kind == SourceKind::None;
    if (!Source && !quiet) {
      ErrorShown = true;
      ReportCaptureError("Video source '" + SourceName + "': " + error);
    }
    return Source != nullptr;
  }

  BITMAPINFOHEADER Format() const {
    // Every driver delivers 352 x 288 at 24 bits until a frame says otherwise.
    const int width = Last.Empty() ? SourceFrameWidth : Last.Width;
    const int height = Last.Empty() ? SourceFrameHeight : Last.Height;
    BITMAPINFOHEADER h{};
    h.biSize = sizeof(BITMAPINFOHEADER);
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = 24;
    h.biCompression = BI_RGB;
    // Rows are padded to a multiple of 4 bytes: 350 pixels take 1050 bytes, which become 1052.
    h.biSizeImage = DWORD(((size_t(width) * 3 + 3) & ~size_t(3)) * size_t(height));
    return h;
  }

  LRESULT GetFormat(size_t size, void *buffer) const {
    if (!Source) return 0;
    // Without a buffer the answer is the size to allocate, 40 bytes. A shorter buffer gets just
    // the header's first bytes, and the answer is the number copied.
    if (size == 0 || buffer == nullptr) return sizeof(BITMAPINFOHEADER);
    const BITMAPINFOHEADER h = Format();
    const size_t n = std::min(size, sizeof h);
    std::memcpy(buffer, &h, n);
    return LRESULT(n);
  }

  // Hands the newest frame, as a bottom-up bitmap, to the armed callback. Returns what
  // went wrong in it, if anything.
  std::string CallBack() {
    const CAPVIDEOCALLBACK callback = Callback;
    const size_t stride = Last.Stride;
    // Rows are copied in reverse: of 288 rows, row 0 lands at index 287. The buffer is a member,
    // so frames of equal size reuse its memory.
    Dib.resize(stride * size_t(Last.Height));
    for (int y = 0; y < Last.Height; ++y)
      std::memcpy(Dib.data() + stride * size_t(Last.Height - 1 - y), Last.Row(y), stride);
    VIDEOHDR header{};
    header.lpData = Dib.data();
    header.dwBufferLength = DWORD(Dib.size());
    header.dwBytesUsed = DWORD(Dib.size());
    header.dwTimeCaptured = DWORD(Last.TimestampMs);
    try {
      callback(Handle, &header);
    } catch (const std::exception &e) {
      return e.what();
    } catch (...) {
      return "unknown error";
    }
    return {};
  }

  HWND Handle = nullptr;
  QTimer Preview;
  bool Previewing = false;
  bool Ticking = false;
  std::unique_ptr<VideoSource> Source;
  std::string SourceName;
  // Set at connect for the default camera; it holds back errors and stalls until HadFrame is true.
  bool SilentUntilFirstFrame = false;
  bool HadFrame = false;
  uint64_t FreshFrames = 0;
  bool ErrorShown = false;
  bool CallbackFailureShown = false;
  CAPVIDEOCALLBACK Callback = nullptr;
  VideoFrame Last;
  std::vector<uint8_t> Dib;
};

// Null for a dead handle and also for a live window of another class, so callers need one check.
CaptureWindow *FromHandle(HWND window) { return dynamic_cast<CaptureWindow *>(WindowWidget(window)); }

} // namespace

HWND capCreateCaptureWindowA(const char *windowName, DWORD style, int x, int y, int width, int height,
                             HWND parent, int) {
  QWidget *parentWidget = WindowWidget(parent);
  if (!parentWidget) return nullptr;
  // The Qt parent owns the window and deletes it, so nothing here does.
  auto *window = new CaptureWindow(parentWidget, QString::fromUtf8(windowName ? windowName : ""));
  window->setGeometry(x, y, width, height);
  // WS_VISIBLE is the one style bit looked at.
  if (style & WS_VISIBLE) window->show();
  return window->WindowHandle();
}

// Takes effect at the next connect; windows already connected keep their source. Leaving out the
// opened source drops one handed over earlier and not yet taken.
void SetCaptureSource(const SourceSpec &sourceSpec, std::unique_ptr<VideoSource> opened, FitMode fit) {
  Driver0().Wanted = sourceSpec;
  Driver0().Fit = fit;
  Driver0().Opened = std::move(opened);
}

SourceSpec CaptureSource() { return Driver0().Wanted; }

void SetCaptureErrorReporter(std::function<void(const std::string &)> reporter) {
  Reporter() = std::move(reporter);
}

void ReportCaptureError(const std::string &message) {
  if (Reporter()) {
    Reporter()(message);
    return;
  }
  std::cerr << "facetrack: " << message << std::endl;
}

bool CapturePreviewTick(HWND window) {
  CaptureWindow *w = FromHandle(window);
  return w && w->Tick();
}

const VideoFrame *CaptureLastFrame(HWND window) {
  const CaptureWindow *w = FromHandle(window);
  return w ? w->LastFrame() : nullptr;
}

CaptureStatus CaptureState(HWND window) {
  const CaptureWindow *w = FromHandle(window);
  return w ? w->State() : CaptureStatus{};
}
