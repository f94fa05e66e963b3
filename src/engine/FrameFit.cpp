// SPDX-License-Identifier: MIT
#include "engine/FrameFit.h"

#include <algorithm>
#include <cmath>

#include "analysis/WorkingState.h"
#include "tracking/Tracking.h"

namespace {

// Halves go up on both sides of zero: -0.5 gives 0, where std::round would give -1.
int RoundHalfUp(double v) { return int(std::floor(v + 0.5)); }

} // namespace

bool FrameFit::Identity() const {
  return FrameWidth == PlaneColumns && FrameHeight == PlaneRows && SrcX == 0 && SrcY == 0 &&
         SrcWidth == PlaneColumns && SrcHeight == PlaneRows && DstX == 0 && DstY == 0 &&
         DstWidth == PlaneColumns && DstHeight == PlaneRows;
}

int FrameFit::FrameX(int x) const { return SrcX + RoundHalfUp((x - DstX + 0.5) * ScaleX() - 0.5); }
int FrameFit::FrameY(int y) const { return SrcY + RoundHalfUp((y - DstY + 0.5) * ScaleY() - 0.5); }
// A radius has one value, so the vertical scale alone decides it.
int FrameFit::FrameLength(int r) const { return RoundHalfUp(r * ScaleY()); }

// Floored and compared as doubles: a plain cast would turn -0.3 into 0 and accept a point just
// outside. On false, x and y are left alone.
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
  // An unusable pixel aspect ratio counts as square pixels.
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
      // 640 x 480 with square pixels: (1.2222 * 480 - 640) / 2 = -26.7, so 26 columns go from each
      // side and 588 stay.
      const int crop = std::abs(int((wanted * parD / parN * height - width) / 2));
      if (crop < width / 2) {
        f.SrcX = crop;
        f.SrcWidth = width - 2 * crop;
      }
    }
  } else if (mode == FitMode::Pad && incoming != wanted) {
    if (incoming > wanted) {
      // 640 x 480 gives 352 / 1.3333 = 264 rows with 12 black ones above and below. The clamp
      // keeps at least one row for extreme shapes.
      f.DstHeight = std::clamp(RoundHalfUp(PlaneColumns / incoming), 1, PlaneRows);
      f.DstY = (PlaneRows - f.DstHeight) / 2;
    } else {
      f.DstWidth = std::clamp(RoundHalfUp(PlaneRows * incoming), 1, PlaneColumns);
      f.DstX = (PlaneColumns - f.DstWidth) / 2;
    }
  }
  return f;
}
