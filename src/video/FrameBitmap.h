// SPDX-License-Identifier: MIT
#pragma once
// The one bridge from a source's frames to the analysis's pictures.
#include "platform/vcl/Graphics.h"
#include "video/VideoSource.h"

// The bitmap takes the frame's size and pixels, rows in the same top-down order.
void CopyFrameToBitmap(const VideoFrame &frame, TBitmap &bitmap);
