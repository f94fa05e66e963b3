#pragma once
// Any frame into the 352 x 288 BGR picture the analysis works on, by the geometry of a
// FrameFit: packed RGB in any byte order, or planar YUV (I420, NV12). The picture's every
// pixel is the mean of the frame pixels it covers, so each frame pixel is read once when
// the frame is larger; a 352 x 288 packed frame is copied exactly.
#include <cstddef>
#include <cstdint>

#include "engine/FrameFit.h"
#include "platform/vcl/Graphics.h"

struct PixelPlanes {
  enum class Layout { Packed, I420, Nv12 };
  Layout Kind = Layout::Packed;
  const uint8_t *Data[3] = {nullptr, nullptr, nullptr};
  std::ptrdiff_t Stride[3] = {0, 0, 0};
  int Width = 0, Height = 0;
  // Packed: bytes per pixel and where red, green and blue sit in a pixel.
  int PixelBytes = 3, R = 2, G = 1, B = 0;
};

// Fills `picture` (made 352 x 288) from `frame`; outside the fit's destination it is black.
void FitPicture(const PixelPlanes &frame, const FrameFit &fit, TBitmap &picture);
