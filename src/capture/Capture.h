// SPDX-License-Identifier: MIT
#pragma once
// The capture window inside the main window's panel and the single-frame grab.
#include "platform/winapi/Windows.h"

class TBitmap;
class TPanel;

// Set once when the window is created; null when no capture window could be made.
extern HWND CaptureWnd;

// Body of the form's creation handler: capture window over the panel, driver 0,
// preview on at 33 ms. Grabbed frames load into target (the hidden Image1's picture),
// which must outlive the capture window; null drops them.
void SetUpCaptureWindow(TPanel *panel, TBitmap *target);

// Asks the capture window for its next frame (into the target).
void ArmFrameCallback();
