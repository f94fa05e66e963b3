// SPDX-License-Identifier: MIT
#pragma once
// Frames in, pictures out: non-owning views of pixel memory.
#include <cstddef>
#include <cstdint>

#include "facetrack/export.h"

namespace facetrack {

// Packed RGB orders (one plane; x a padding byte, A alpha, both ignored) and the planar
// YUV layouts decoders give (I420: Y, U, V planes, chroma halved both ways; NV12: Y and an
// interleaved UV plane).
enum class PixelFormat { bgr, rgb, bgrx, rgbx, xrgb, xbgr, bgra, rgba, argb, abgr, i420, nv12 };

// Guarantees: the bytes per pixel of a packed format (3 for bgr and rgb, 4 for the
// others); 0 for i420, nv12 and a value that names no format.
FACETRACK_API int bytes_per_pixel(PixelFormat format) noexcept;

// A frame the caller owns, read during Tracker::process only. Rows run top-down; a stride
// is the byte distance from one row to the next and may be negative (a bottom-up picture)
// or larger than the row. A packed frame uses plane 0; I420 planes 0 (Y), 1 (U), 2 (V);
// NV12 planes 0 (Y) and 1 (UV).
struct FACETRACK_API FrameView {
  const std::uint8_t *data[3] = {nullptr, nullptr, nullptr};
  std::ptrdiff_t stride[3] = {0, 0, 0};
  int width = 0, height = 0;
  PixelFormat format = PixelFormat::bgr;

  // A packed frame in plane 0: `stride` 0 means rows without padding. Keeps the pointer
  // only: nothing is read or checked until Tracker::process.
  static FrameView packed(const void *pixels, int width, int height, PixelFormat format,
                          std::ptrdiff_t stride = 0) noexcept;
  // An I420 frame: the Y plane (width x height bytes a row apart by y_stride), the U and V
  // planes (width / 2 x height / 2). Keeps the pointers only, as packed().
  static FrameView i420(const void *y, std::ptrdiff_t y_stride, const void *u, std::ptrdiff_t u_stride,
                        const void *v, std::ptrdiff_t v_stride, int width, int height) noexcept;
  // An NV12 frame: the Y plane and the UV plane (height / 2 rows of width bytes, U and V
  // alternating). Keeps the pointers only, as packed().
  static FrameView nv12(const void *y, std::ptrdiff_t y_stride, const void *uv, std::ptrdiff_t uv_stride,
                        int width, int height) noexcept;
};

// A picture the tracker owns: 3 bytes per pixel in blue, green, red order, rows top-down.
// Valid until the tracker's next process(), reset() or destruction.
struct ImageView {
  const std::uint8_t *data = nullptr;
  int width = 0, height = 0;
  std::ptrdiff_t stride = 0;
};

// A mask the tracker owns: one byte per cell, non-zero where set. Cell (x, y) is at
// data[x * x_stride + y * y_stride]. Valid until the tracker's next process(), reset() or
// destruction.
struct MaskView {
  const std::uint8_t *data = nullptr;
  int width = 0, height = 0;
  std::ptrdiff_t x_stride = 0, y_stride = 0;
  // Requires: 0 <= x < width, 0 <= y < height (not checked). Guarantees: cell (x, y).
  std::uint8_t at(int x, int y) const noexcept { return data[x * x_stride + y * y_stride]; }
};

} // namespace facetrack
