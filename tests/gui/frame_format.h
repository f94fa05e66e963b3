// SPDX-License-Identifier: MIT
#pragma once
// The format header a capture driver reports for its frames, as the capture tests build it.
#include <cstdint>

#include "platform/vfw/Vfw.h"

// A 24-bit frame of width x height whose header claims sizeImage bytes of pixels.
inline BITMAPINFOHEADER FrameFormat(int width, int height, uint32_t sizeImage,
                                    uint32_t compression = BI_RGB) {
  BITMAPINFOHEADER h{};
  h.biSize = 40;
  h.biWidth = width;
  h.biHeight = height;
  h.biPlanes = 1;
  h.biBitCount = 24;
  h.biCompression = compression;
  h.biSizeImage = sizeImage;
  return h;
}
