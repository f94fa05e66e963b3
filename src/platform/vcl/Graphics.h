// SPDX-License-Identifier: MIT
#pragma once
// Pictures: 24-bit bitmaps with a pixel canvas, and the picture an image shows.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/vcl/Classes.h"

// 0x00BBGGRR
using TColor = uint32_t;
constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clBlue = 0xFF0000;

class TBitmap;

class TCanvas {
public:
  explicit TCanvas(TBitmap &owner) : Owner(owner) {}
  // Points outside the bitmap are left alone.
  void SetPixel(int x, int y, TColor color);
  TColor GetPixel(int x, int y) const; // 0 outside

private:
  TBitmap &Owner;
};

// 24 bits per pixel, bytes blue-green-red, rows top-down, each row padded to 4 bytes.
class TBitmap {
public:
  TBitmap();
  TBitmap(const TBitmap &) = delete;
  TBitmap &operator=(const TBitmap &) = delete;

  int Width() const { return W; }
  int Height() const { return H; }
  bool Empty() const { return W == 0 || H == 0; }
  // Resizes; pixels become black.
  void SetSize(int width, int height);
  size_t Stride() const { return RowBytes; }

  uint8_t *ScanLine(int y);
  const uint8_t *ScanLine(int y) const;

  // Value copy of size and pixels; a null source empties the bitmap.
  void Assign(const TBitmap *source);
  // What Assign(&source) shows, without the copy: the two swap size and pixels, so source is
  // left with this bitmap's old ones. Told like Assign; source is not.
  void AssignSwapping(TBitmap &source);

  // Uncompressed 24-bit BMP (file header + info header + pixels), rows bottom-up or
  // top-down, read from the stream's position. Anything else raises Exception and
  // leaves the bitmap as it was.
  void LoadFromStream(TStream &stream);

  std::unique_ptr<TCanvas> Canvas;
  // Told after the size or all pixels changed (not after single canvas writes).
  std::function<void()> OnChange;

  static constexpr int MaxSide = 16384;
  // What one picture read from a stream may cost: 8192 x 8192 at 3 bytes a pixel.
  static constexpr uint64_t MaxPixelBytes = uint64_t(8192) * 8192 * 3;

private:
  void Changed();
  int W = 0, H = 0;
  size_t RowBytes = 0;
  std::vector<uint8_t> Pixels;
};

// What an image shows: owns a bitmap, made on first use.
class TPicture {
public:
  TBitmap *Bitmap();
  // The picture keeps its own copy.
  void Assign(const TBitmap *source) { Bitmap()->Assign(source); }
  std::function<void()> OnChange;

private:
  std::unique_ptr<TBitmap> Bmp;
};
