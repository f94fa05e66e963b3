// SPDX-License-Identifier: MIT
#include "capture/Capture.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "capture/FrameStream.h"
#include "platform/vcl/Classes.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/SysUtils.h"
#include "platform/vfw/Vfw.h"

HWND CaptureWnd = nullptr;

namespace {

LPVIDEOHDR CurVideoHdr = nullptr;
TBitmap *FrameTarget = nullptr;
BITMAPINFOHEADER DriverFormat{};
// The failure last shown: the same one again (every tick, as a rule) is not shown
// until a frame has loaded in between.
std::string LastFailure;

// The standard error box, or stderr when there is no application object.
void ShowFailure(const std::string &message) {
  try {
    if (Application) {
      Exception e(message);
      Application->HandleException(nullptr, e);
      return;
    }
  } catch (...) {
  }
  std::cerr << "facetrack: " << message << std::endl;
}

LRESULT FrameCallback(HWND, LPVIDEOHDR videoHdr) {
  std::string failure;
  try {
    TMemoryStream frameStream;
    CurVideoHdr = videoHdr;
    LRESULT formatSize = IsWindow(CaptureWnd) ? SendMessageA(CaptureWnd, WM_CAP_GET_VIDEOFORMAT, 0, 0) : 0;
    if (formatSize < 0) formatSize = 0;
    if (IsWindow(CaptureWnd)) {
      // Bytes the driver does not fill keep the previous header's.
      std::vector<uint8_t> format(std::max<size_t>(size_t(formatSize), sizeof DriverFormat));
      std::memcpy(format.data(), &DriverFormat, sizeof DriverFormat);
      SendMessageA(CaptureWnd, WM_CAP_GET_VIDEOFORMAT, WPARAM(formatSize),
                   reinterpret_cast<LPARAM>(format.data()));
      std::memcpy(&DriverFormat, format.data(), sizeof DriverFormat);
    }
    const VIDEOHDR noFrame{};
    BuildFrameStream(DriverFormat, CurVideoHdr ? *CurVideoHdr : noFrame, frameStream);
    frameStream.Position = 0;
    if (FrameTarget) FrameTarget->LoadFromStream(frameStream);
    LastFailure.clear();
  } catch (const std::exception &e) {
    failure = e.what();
  } catch (...) {
    failure = "The frame could not be loaded";
  }
  // Disarmed whatever happened, and before any error box can let the next frame in.
  if (IsWindow(CaptureWnd)) SendMessageA(CaptureWnd, WM_CAP_SET_CALLBACK_FRAME, 0, 0);
  if (!failure.empty() && failure != LastFailure) {
    LastFailure = failure;
    ShowFailure(failure);
  }
  return 0;
}

} // namespace

void SetUpCaptureWindow(TPanel *panel, TBitmap *target) {
  FrameTarget = target;
  SetCaptureErrorReporter(ShowFailure);
  LastFailure.clear();
  const HWND parent = panel->Handle;
  CaptureWnd = capCreateCaptureWindowA("Capture Window", WS_CHILD | WS_VISIBLE, 0, 0, panel->Width,
                                       panel->Height, parent, 0);
  if (IsWindow(CaptureWnd)) SendMessageA(CaptureWnd, WM_CAP_DRIVER_CONNECT, 0, 0);
  if (IsWindow(CaptureWnd)) SendMessageA(CaptureWnd, WM_CAP_SET_PREVIEW, 1, 0);
  if (IsWindow(CaptureWnd)) SendMessageA(CaptureWnd, WM_CAP_SET_PREVIEWRATE, 33, 0);
}

void ArmFrameCallback() {
  if (IsWindow(CaptureWnd))
    SendMessageA(CaptureWnd, WM_CAP_SET_CALLBACK_FRAME, 0, reinterpret_cast<LPARAM>(&FrameCallback));
}
