// SPDX-License-Identifier: MIT
#pragma once
// How a frame of any size becomes the 352 x 288 picture the analysis works on, and how
// results in that picture map back onto the frame. No GStreamer here, so the geometry
// can be tested on its own.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "engine/FitMode.h"
#include "tracking/Tracking.h"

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
// it sets exactly the pixels DrawTrackOutline sets. `set(x, y)` receives frame pixels inside
// the frame only; written here so that it is inlined into the caller's pixel loop.
template <class Set> void DrawOutlineOnFrame(const FrameFit &fit, int x, int y, int radius, Set &&set) {
  if (radius < 1) return;
  const int W = fit.FrameWidth, H = fit.FrameHeight;
  const double sx = fit.ScaleX(), sy = fit.ScaleY();
  const int X = fit.FrameX(x), Y = fit.FrameY(y);
  // The brush grows with the picture so the line keeps its weight; 1 at scale 1.
  const int arm = std::max(1, int(std::floor(std::min(sx, sy) + 0.5)));
  const double reach = double(radius) - 1; // the outline's rows in picture units
  const int rows = int(std::floor(reach * sy)) + 1;
  auto put = [&](int px, int py) {
    if (px >= 0 && px < W && py >= 0 && py < H) set(px, py);
  };
  for (int i = 0; i < rows; ++i) {
    // At scale 1 this is HalfWidth(radius, i) to the bit: the same double operations.
    const double t = double(i) / sy;
    const double s = std::sqrt(std::max(0.0, reach * reach - t * t));
    const int h = static_cast<int>(sx * s / AspectDivisor + 0.5);
    for (int d = -arm; d <= arm; ++d) {
      for (int axis = 0; axis < 2; ++axis) {
        if (axis == 1 && d == 0) continue; // the centre once
        const int ip = i + (axis == 0 ? d : 0);
        const int hp = h + (axis == 1 ? d : 0);
        // Mirrored across the centre rather than clamped, as the tracker's outline is.
        const int farColumn = X + hp < W ? X + hp : X - hp;
        const int nearColumn = X - hp >= 0 ? X - hp : X + hp;
        const int farRow = Y + ip < H ? Y + ip : Y - ip;
        const int nearRow = Y - ip >= 0 ? Y - ip : Y + ip;
        put(farColumn, farRow);
        put(nearColumn, farRow);
        put(farColumn, nearRow);
        put(nearColumn, nearRow);
      }
    }
  }
}
