// SPDX-License-Identifier: MIT
#pragma once
// The video-capture window: a child window that shows a capture driver's live picture
// and hands single frames to a callback, answering the capture messages below.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/winapi/Windows.h"
#include "video/SourceText.h"
#include "video/VideoSource.h"

using BYTE = uint8_t;
using WORD = uint16_t;
using LONG = int32_t;

// Capture messages.
constexpr UINT WM_CAP_SET_CALLBACK_FRAME = 1029; // lParam: frame callback, or 0 to remove it
constexpr UINT WM_CAP_DRIVER_CONNECT = 1034;     // wParam: driver index
constexpr UINT WM_CAP_GET_VIDEOFORMAT = 1068;    // wParam: buffer size (0: ask the size), lParam: buffer
constexpr UINT WM_CAP_SET_PREVIEW = 1074;        // wParam: 1 on, 0 off
constexpr UINT WM_CAP_SET_PREVIEWRATE = 1076;    // wParam: milliseconds between preview frames

constexpr DWORD BI_RGB = 0;

// Device-independent bitmap header: 40 bytes, little-endian fields without gaps.
struct BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight; // positive: rows bottom-up
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);

struct RGBQUAD {
  BYTE rgbBlue;
  BYTE rgbGreen;
  BYTE rgbRed;
  BYTE rgbReserved;
};

struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
};
static_assert(sizeof(BITMAPINFO) == 44);

// One frame handed to the frame callback. lpData holds the pixels in the format
// WM_CAP_GET_VIDEOFORMAT reports; the buffer is valid during the call only.
struct VIDEOHDR {
  BYTE *lpData;
  DWORD dwBufferLength; // bytes at lpData
  DWORD dwBytesUsed;    // bytes of them that hold the frame
  DWORD dwTimeCaptured; // milliseconds since the stream began
  uintptr_t dwUser;
  DWORD dwFlags;
  uintptr_t dwReserved[4];
};
using LPVIDEOHDR = VIDEOHDR *;

using CAPVIDEOCALLBACK = LRESULT (*)(HWND window, LPVIDEOHDR header);

// A child window of `parent` at the given place and size, registered as a window that
// answers the capture messages. Null when the parent is not a live window.
HWND capCreateCaptureWindowA(const char *windowName, DWORD style, int x, int y, int width, int height,
                             HWND parent, int id);

// What driver 0 is: the system's first camera unless a source was chosen. A source
// already opened (to check it) is handed over and taken by the next connect.
// `fit` is how a source of another shape becomes 352 x 288 when the driver opens it.
void SetCaptureSource(const SourceSpec &sourceSpec, std::unique_ptr<VideoSource> opened = nullptr,
                      FitMode fit = FitMode::Crop);
SourceSpec CaptureSource();

// Where a failing driver is reported (once per connection): a line on stderr until
// something else is set. An empty function restores the default.
void SetCaptureErrorReporter(std::function<void(const std::string &message)> reporter);
void ReportCaptureError(const std::string &message);

// One preview period, now: pull the newest frame, paint it, hand it to an armed frame
// callback. What the window's preview timer runs; true when a new frame came.
bool CapturePreviewTick(HWND window);
// The last frame the window received, or null.
const VideoFrame *CaptureLastFrame(HWND window);

// What a capture window's status line tells: the driver's source, whether it is
// connected, and how many new frames have come since it connected.
struct CaptureStatus {
  bool Window = false; // a live capture window
  bool Connected = false;
  std::string SourceName;
  uint64_t Frames = 0;
};
CaptureStatus CaptureState(HWND window);
