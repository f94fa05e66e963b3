#include "capture/Capture.h"

HWND CaptureWnd = nullptr;

void SetUpCaptureWindow(TPanel *) {}

void ArmFrameCallback() {}
