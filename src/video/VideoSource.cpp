// SPDX-License-Identifier: MIT
#include "video/VideoSource.h"

// Sizes and clears a frame's pixel buffer, and words durations for messages.
void VideoFrame::Allocate(int width, int height) {
  Width = width;
  Height = height;
  // Rounds each row up to 4 bytes: width 5 needs 15 and gets 16.
  Stride = (size_t(width) * 3 + 3) & ~size_t(3);
  Pixels.assign(Stride * size_t(height), 0);
}

std::string DurationText(int ms) {
  return ms % 1000 ? std::to_string(ms) + " ms" : std::to_string(ms / 1000) + " s";
}
