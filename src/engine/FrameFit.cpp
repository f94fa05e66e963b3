// SPDX-License-Identifier: MIT
#include "engine/FrameFit.h"

#include <algorithm>
#include <cmath>

#include "analysis/WorkingState.h"
#include "tracking/Tracking.h"

namespace {

int RoundHalfUp(double v) { return int(std::floor(v + 0.5)); }

} // namespace

bool FrameFit::Identity() const {
  return FrameWidth == PlaneColumns && FrameHeight == PlaneRows && SrcX == 0 && SrcY == 0 &&
         SrcWidth == PlaneColumns && SrcHeight == PlaneRows && DstX == 0 && DstY == 0 &&
         DstWidth == PlaneColumns && DstHeight == PlaneRows;
}

int FrameFit::FrameX(int x) const { return SrcX + RoundHalfUp((x - DstX + 0.5) * ScaleX() - 0.5); }
int FrameFit::FrameY(int y) const { return SrcY + RoundHalfUp((y - DstY + 0.5) * ScaleY() - 0.5); }
int FrameFit::FrameLength(int r) const { return RoundHalfUp(r * ScaleY()); }

bool FrameFit::PictureAt(int fx, int fy, int &x, int &y) const {
  const double px = std::floor((fx - SrcX + 0.5) / ScaleX());
  const double py = std::floor((fy - SrcY + 0.5) / ScaleY());
  if (px < 0 || px >= DstWidth || py < 0 || py >= DstHeight) return false;
  x = DstX + int(px);
  y = DstY + int(py);
  return true;
}

FrameFit MakeFrameFit(int width, int height, int parN, int parD, FitMode mode) {
  FrameFit f;
  f.FrameWidth = width;
  f.FrameHeight = height;
  f.SrcWidth = width;
  f.SrcHeight = height;
  f.DstWidth = PlaneColumns;
  f.DstHeight = PlaneRows;
  if (parN < 1 || parD < 1) parN = parD = 1;
  const double incoming = double(width) * parN / (double(height) * parD);
  const double wanted = double(PlaneColumns) / PlaneRows;
  if (mode == FitMode::Crop && incoming != wanted) {
    // Truncated, symmetric, and no crop when it would take half the frame: as
    // aspectratiocrop does it, so the element sees what a source would deliver.
    if (wanted > incoming) {
      const int crop = std::abs(int((double(PlaneRows) / PlaneColumns * parN / parD * width - height) / 2));
      if (crop < height / 2) {
        f.SrcY = crop;
        f.SrcHeight = height - 2 * crop;
      }
    } else {
      const int crop = std::abs(int((wanted * parD / parN * height - width) / 2));
      if (crop < width / 2) {
        f.SrcX = crop;
        f.SrcWidth = width - 2 * crop;
      }
    }
  } else if (mode == FitMode::Pad && incoming != wanted) {
    if (incoming > wanted) {
      f.DstHeight = std::clamp(RoundHalfUp(PlaneColumns / incoming), 1, PlaneRows);
      f.DstY = (PlaneRows - f.DstHeight) / 2;
    } else {
      f.DstWidth = std::clamp(RoundHalfUp(PlaneRows * incoming), 1, PlaneColumns);
      f.DstX = (PlaneColumns - f.DstWidth) / 2;
    }
  }
  return f;
}

void DrawOutlineOnFrame(const FrameFit &fit, int x, int y, int radius,
                        const std::function<void(int, int)> &set) {
  if (radius < 1) return;
  const int W = fit.FrameWidth, H = fit.FrameHeight;
  const double sx = fit.ScaleX(), sy = fit.ScaleY();
  const int X = fit.FrameX(x), Y = fit.FrameY(y);
  // The brush grows with the picture so the line keeps its weight; 1 at scale 1.
  const int arm = std::max(1, RoundHalfUp(std::min(sx, sy)));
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
