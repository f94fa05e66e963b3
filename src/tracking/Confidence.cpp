// SPDX-License-Identifier: MIT
#include "tracking/Confidence.h"

#include <algorithm>
#include <cmath>

#include "tracking/Tracking.h"

namespace {

// Rises linearly from 0 at `from` to 1 at `to`.
double Ramp(double v, double from, double to) { return std::clamp((v - from) / (to - from), 0.0, 1.0); }

} // namespace

// Keeps a pointer, not a copy, so the state must outlive the scoring. The size is stored here, so
// a frame of another size needs a new call.
void FaceScorer::Use(const WorkingState &ws) {
  Ws = &ws;
  W = ws.FrameWidth();
  H = ws.FrameHeight();
}

// The ends are exclusive and clipped first: columns -5 to 10 count as 10. Cells outside the frame
// are left out of the count, so they do not darken a mean.
int64_t FaceScorer::Box(Plane plane, int x0, int y0, int x1, int y1, int &cells) const {
  x0 = std::clamp(x0, 0, W), x1 = std::clamp(x1, 0, W);
  y0 = std::clamp(y0, 0, H), y1 = std::clamp(y1, 0, H);
  if (x1 <= x0 || y1 <= y0) {
    cells = 0;
    return 0;
  }
  cells = (x1 - x0) * (y1 - y0);
  if (plane == Plane::None) return 0;
  // Per column in 32 bits: a column holds at most 255 x PlaneRows.
  int64_t sum = 0;
  for (int x = x0; x < x1; ++x) {
    int32_t column = 0;
    if (plane == Plane::Skin)
      for (const uint8_t *p = Ws->SkinMask[x] + y0, *e = Ws->SkinMask[x] + y1; p < e; ++p)
        column += *p;
    else
      for (const int32_t *p = Ws->GrayLevel[x] + y0, *e = Ws->GrayLevel[x] + y1; p < e; ++p)
        column += *p;
    sum += column;
  }
  return sum;
}

// The box is given relative to the ellipse: u in half-widths w, v in radii r. With y = 100 and r =
// 50, v from -0.40 to -0.10 covers rows 80 up to, not including, 95. A box wholly outside gives 0.
double FaceScorer::Mean(Plane t, double u0, double v0, double u1, double v1, int x, int y, double w, int r,
                        int &cells) const {
  const int64_t sum = Box(t, x + int(std::lround(u0 * w)), y + int(std::lround(v0 * r)),
                          x + int(std::lround(u1 * w)), y + int(std::lround(v1 * r)), cells);
  return cells ? double(sum) / cells : 0.0;
}

FaceCues FaceScorer::Cues(int x, int y, int r, bool withEdges) const {
  FaceCues c;
  // Without planes, or with too small a ring or frame, every cue stays 0.
  if (!Ws || r < 8 || W < 3 || H < 3) return c;
  const double w = r / AspectDivisor;
  int n = 0, n2 = 0;
  // A face mostly outside the picture is no face to report.
  Mean(Plane::None, -1, -1, 1, 1, x, y, w, r, n);
  // Compares the cells left after clipping with the full box around the ellipse.
  if (n < 0.5 * (2 * w) * (2 * r)) return c;

  c.SkinInside = Mean(Plane::Skin, -0.6, -0.6, 0.6, 0.6, x, y, w, r, n);
  const double left = Mean(Plane::Skin, -1.5, -0.8, -1.15, 0.8, x, y, w, r, n);
  const double right = Mean(Plane::Skin, 1.15, -0.8, 1.5, 0.8, x, y, w, r, n2);
  // Weighted by cells, so a side box cut by the frame counts for less and one wholly outside for
  // nothing.
  c.SkinBeside = n + n2 ? (left * n + right * n2) / (n + n2) : 0.0;

  const double eyeL = Mean(Plane::Gray, -0.65, -0.40, -0.15, -0.10, x, y, w, r, n);
  const double eyeR = Mean(Plane::Gray, 0.15, -0.40, 0.65, -0.10, x, y, w, r, n2);
  // The floor of 8 keeps the divisions below from zero and stops tiny differences in near-black
  // pictures from looking like strong contrast.
  const double cheekL = std::max(8.0, Mean(Plane::Gray, -0.70, 0.0, -0.30, 0.30, x, y, w, r, n));
  const double cheekR = std::max(8.0, Mean(Plane::Gray, 0.30, 0.0, 0.70, 0.30, x, y, w, r, n2));
  const double bridge = Mean(Plane::Gray, -0.12, -0.40, 0.12, -0.10, x, y, w, r, n);
  const double mouth = Mean(Plane::Gray, -0.35, 0.35, 0.35, 0.55, x, y, w, r, n);
  // Each side against its own cheek, so light from one side does not hide the eyes; both
  // sides must show them.
  c.EyeBand = std::min((cheekL - eyeL) / cheekL, (cheekR - eyeR) / cheekR);
  // The weaker side decides: with cheeks at 100, a bridge of 110 and eyes of 90 and 100 give 0.2
  // and 0.1, so 0.1.
  c.Bridge = std::min((bridge - eyeL) / cheekL, (bridge - eyeR) / cheekR);
  // Measured against both cheeks together: cheeks of 120 and a mouth of 108 give 24 / 240 = 0.1.
  c.MouthBand = (cheekL + cheekR - 2 * mouth) / (cheekL + cheekR);

  if (withEdges) {
    int points = 0, edges = 0;
    // Every second row offset gives four mirrored ring points; at offset 0 the upper and lower
    // pairs coincide and count twice.
    for (int i = 0; i < r; i += 2) {
      const int h = HalfWidth(r, i);
      const int px[4] = {x + h, x - h, x + h, x - h}, py[4] = {y + i, y + i, y - i, y - i};
      for (int k = 0; k < 4; ++k) {
        // The one-pixel margin keeps the 3 x 3 neighbourhood inside the mask. Points skipped here
        // do not lower the ratio.
        if (px[k] < 1 || px[k] >= W - 1 || py[k] < 1 || py[k] >= H - 1) continue;
        ++points;
        bool edge = false;
        for (int dx = -1; dx <= 1 && !edge; ++dx)
          for (int dy = -1; dy <= 1 && !edge; ++dy)
            edge = Ws->EdgeMask[px[k] + dx][py[k] + dy] != 0;
        edges += edge;
      }
    }
    c.EdgeSupport = points ? double(edges) / points : 0.0;
  }
  return c;
}

double FaceScorer::Combine(const FaceCues &c) {
  // Each cue mapped onto 0..1 between what non-faces and faces typically show.
  const double skin = Ramp(c.SkinInside, 0.20, 0.60);
  const double beside = Ramp(c.SkinInside - c.SkinBeside, -0.10, 0.30);
  const double eyes = Ramp(c.EyeBand, 0.03, 0.20);
  const double bridge = Ramp(c.Bridge, 0.0, 0.10);
  const double mouth = Ramp(c.MouthBand, -0.05, 0.10);
  // The weights add up to 1, with the eyes counting most; EdgeSupport has no part in the sum.
  const double v = 0.25 * skin + 0.15 * beside + 0.30 * eyes + 0.20 * bridge + 0.10 * mouth;
  return std::clamp(v, 0.0, 1.0);
}

double WithVerdict(double cues, bool verified) {
  // Cues of 0.4 become 0.7 when confirmed and 0.24 when refused, so a confirmed face with weak
  // cues can outrank a refused one with strong cues.
  return verified ? VerifiedFloor + (1.0 - VerifiedFloor) * cues : RefusedScale * cues;
}
