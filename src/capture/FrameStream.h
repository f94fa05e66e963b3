// SPDX-License-Identifier: MIT
#pragma once
// The in-memory BMP a grabbed frame is wrapped into before the bitmap loads it.
#include <cstdint>

#include "platform/vcl/Classes.h"
#include "platform/vfw/Vfw.h"

constexpr uint32_t FrameStreamHeaderBytes = 54; // file header 14 + info header 40

// Pixel bytes the stream carries: the format's biSizeImage, or, for an uncompressed
// format that leaves it 0, the size its width, height and depth give (rows padded to
// 4 bytes).
uint32_t FramePixelBytes(const BITMAPINFOHEADER &format);

// Replaces the stream's content with: file header ("BM", size, 0, 0, offset 54) written
// field by field, the format's 40 bytes unchanged and a zero colour entry at 14, then
// the frame's pixel bytes from 54 on. Never reads past the frame's buffer (its
// dwBufferLength, and dwBytesUsed when set); pixel bytes the buffer lacks are zero.
// The pixel bytes are capped by the larger of the shape's size and the buffer, and by the
// bitmap reader's limit, so a header claiming gigabytes costs no more than its picture.
void BuildFrameStream(const BITMAPINFOHEADER &format, const VIDEOHDR &frame, TMemoryStream &stream);
