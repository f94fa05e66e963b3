// SPDX-License-Identifier: MIT
#include "video/FrameBitmap.h"

#include <cstring>

// Copies a frame row by row, resizing the bitmap only when its size differs.
void CopyFrameToBitmap(const VideoFrame &frame, TBitmap &bitmap) {
  if (bitmap.Width() != frame.Width || bitmap.Height() != frame.Height)
    bitmap.SetSize(frame.Width, frame.Height);
  // Three bytes a pixel: 352 columns give 1056.
  const size_t rowBytes = size_t(frame.Width) * 3;
  for (int y = 0; y < frame.Height; ++y)
    std::memcpy(bitmap.ScanLine(y), frame.Row(y), rowBytes);
}
