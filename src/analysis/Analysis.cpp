// SPDX-License-Identifier: MIT
#include "analysis/Analysis.h"

#include <cstdlib>

namespace {

// BT.601 luma weights as doubles; every weighted sum widens them to long double first.
// (0.299L and friends are different numbers.)
static constexpr double Wr = 0.299;
static constexpr double Wg = 0.587;
static constexpr double Wb = 0.114;

// Add 0.5, truncate toward zero.
int Round(long double v) { return static_cast<int>(v + 0.5); }

} // namespace

void AnalysisPass(WorkingState &ws, const TBitmap *newest, const AnalysisValues &values) {
  // After Exit the bitmaps are gone; a late tick must not touch them.
  if (ws.Released()) return;
  // PrevFrame takes CurFrame's pixels by a swap rather than a copy: CurFrame's are all
  // replaced right after (unless newest is CurFrame itself).
  if (newest != ws.CurFrame && newest != ws.PrevFrame)
    ws.PrevFrame->AssignSwapping(*ws.CurFrame);
  else
    ws.PrevFrame->Assign(ws.CurFrame);
  ws.CurFrame->Assign(newest); // no frame yet: empty
  Sweep(ws, values);
}

void SweepReference(WorkingState &ws, const AnalysisValues &values) {
  if (ws.Released()) return;
  const TBitmap &cur = *ws.CurFrame;
  const TBitmap &prev = *ws.PrevFrame;
  const int W = ws.FrameWidth();
  const int H = ws.FrameHeight();

  for (int y = 0; y < H; ++y) {
    const uint8_t *line = cur.ScanLine(y);
    // The first frame or a size change leaves PrevFrame without this row or pixel:
    // such pixels count as unchanged.
    const uint8_t *prevLine = y < prev.Height() ? prev.ScanLine(y) : nullptr;
    const int prevW = prevLine ? prev.Width() : 0;

    for (int x = 0; x < W; ++x) {
      const int B = line[3 * x];
      const int G = line[3 * x + 1];
      const int R = line[3 * x + 2];

      // Motion against the previous frame.
      int m = 0;
      if (x < prevW) {
        const int B0 = prevLine[3 * x];
        const int G0 = prevLine[3 * x + 1];
        const int R0 = prevLine[3 * x + 2];
        m = Round((long double)Wr * std::abs(R - R0) + (long double)Wg * std::abs(G - G0) +
                  (long double)Wb * std::abs(B - B0));
      }
      ws.MotionMask[x][y] = values.MotionThreshold < m ? 1 : 0;

      // Normalised colour, stored as doubles.
      const int s = B + G + R;
      double r = 0, g = 0;
      if (s != 0) {
        g = static_cast<double>(G) / s;
        r = static_cast<double>(R) / s;
      }

      // Skin box, stopping at the first bound that fails. The double is widened;
      // the bound keeps its extended value.
      uint8_t skin;
      if (values.NormGTo < g)
        skin = 0;
      else if (g < values.NormGFrom)
        skin = 0;
      else if (values.NormRTo < r)
        skin = 0;
      else
        skin = values.NormRFrom <= r ? 1 : 0;
      ws.SkinMask[x][y] = skin;

      // Cleared even where an earlier fill reached ahead to this cell.
      ws.SkinRegion[x][y] = 0;

      // 3 x 3 all-skin test, 5 x 5 fill, both centred on (x - 1, y - 1).
      if (x >= 2 && y >= 2) {
        bool all = true;
        for (int i = x - 2; i <= x; ++i)
          for (int j = y - 2; j <= y; ++j)
            if (ws.SkinMask[i][j] != 1) all = false;
        if (all)
          for (int i = x - 3; i <= x + 1; ++i)
            for (int j = y - 3; j <= y + 1; ++j)
              if (i >= 0 && i < W && j >= 0 && j < H) ws.SkinRegion[i][j] = 1;
      }

      ws.GrayLevel[x][y] = Round((long double)Wr * R + (long double)Wg * G + (long double)Wb * B);

      ws.EdgeMask[x][y] = 0;

      // Sobel at (x - 1, y - 1); its contour pixel sees SkinRegion as it is now,
      // before the fills of the next row.
      if (x >= 2 && y >= 2) {
        const auto &L = ws.GrayLevel;
        const int Gv =
            L[x - 2][y - 2] + 2 * L[x - 1][y - 2] + L[x][y - 2] - L[x - 2][y] - 2 * L[x - 1][y] - L[x][y];
        const int Gh =
            L[x][y - 2] + 2 * L[x][y - 1] + L[x][y] - L[x - 2][y - 2] - 2 * L[x - 2][y - 1] - L[x - 2][y];
        const int e = Round((std::abs(Gv) + std::abs(Gh)) * 0.125);
        const bool edge = values.GradientThreshold <= e;
        ws.EdgeMask[x - 1][y - 1] = edge ? 1 : 0;
        ws.ContourBmp->Canvas->SetPixel(x - 1, y - 1,
                                        edge && ws.SkinRegion[x - 1][y - 1] == 1 ? clWhite : clBlack);
      }
    }
  }
}

void DrawPlaneView(const WorkingState &ws, const BytePlane &plane, const TBitmap *newest, TBitmap &out) {
  out.Assign(newest);
  const int W = ws.FrameWidth();
  const int H = ws.FrameHeight();
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      out.Canvas->SetPixel(x, y, plane[x][y] != 0 ? clWhite : clBlack);
}

void CopyContourBackground(WorkingState &ws, const TBitmap *newest) {
  if (ws.ContourBmp) ws.ContourBmp->Assign(newest);
}
