// SPDX-License-Identifier: MIT
#pragma once
// How a frame of any size becomes the 352 x 288 picture the analysis works on, and how
// results in that picture map back onto the frame. No GStreamer here, so the geometry
// can be tested on its own.
#include <cstdint>
#include <functional>

#include "engine/FitMode.h"

// A source rectangle of the frame shown in a destination rectangle of the 352 x 288
// picture; outside the destination (pad) the picture is black.
struct FrameFit {
  int FrameWidth = 0, FrameHeight = 0;
  int SrcX = 0, SrcY = 0, SrcWidth = 0, SrcHeight = 0;
  int DstX = 0, DstY = 0, DstWidth = 0, DstHeight = 0;

  // Frame and picture are the same pixels: the copy is exact, coordinates map 1:1.
  bool Identity() const;
  double ScaleX() const { return double(SrcWidth) / DstWidth; }
  double ScaleY() const { return double(SrcHeight) / DstHeight; }
  // Picture column/row to frame column/row (pixel centres, rounded).
  int FrameX(int x) const;
  int FrameY(int y) const;
  // A vertical length (the radius) in frame rows.
  int FrameLength(int r) const;
  // Frame pixel to the picture pixel shown there (nearest); false outside the picture's
  // destination rectangle.
  bool PictureAt(int fx, int fy, int &x, int &y) const;
};

// Crop: the centred 352:288 part (the same arithmetic as GStreamer's aspectratiocrop,
// which the program's sources use), scaled. Squeeze: the whole frame, stretched. Pad:
// the whole frame, scaled to fit, with black bars. Pixel aspect ratio parN/parD.
FrameFit MakeFrameFit(int width, int height, int parN, int parD, FitMode mode);

// The tracker's blue outline (DrawTrackOutline) at the frame's scale: on an identity fit
// it sets exactly the pixels DrawTrackOutline sets. `set` receives frame pixels inside
// the frame only.
void DrawOutlineOnFrame(const FrameFit &fit, int x, int y, int radius,
                        const std::function<void(int, int)> &set);
