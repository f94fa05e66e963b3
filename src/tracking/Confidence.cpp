#include "tracking/Confidence.h"

#include <algorithm>
#include <cmath>

#include "tracking/Tracking.h"

namespace {

struct Mean {
  double Sum = 0, SumSq = 0;
  int Count = 0;
  void Add(double v) {
    Sum += v;
    SumSq += v * v;
    ++Count;
  }
  double Value() const { return Count ? Sum / Count : 0.0; }
  double Spread() const {
    if (!Count) return 0.0;
    const double m = Value();
    return std::sqrt(std::max(0.0, SumSq / Count - m * m));
  }
};

// Rises linearly from 0 at `from` to 1 at `to`.
double Ramp(double v, double from, double to) { return std::clamp((v - from) / (to - from), 0.0, 1.0); }

} // namespace

FaceCues MeasureFaceCues(const WorkingState &ws, int x, int y, int r) {
  FaceCues c;
  const int W = ws.FrameWidth(), H = ws.FrameHeight();
  if (r < 8 || W < 3 || H < 3) return c;
  const double w = r / AspectDivisor;
  auto inside = [&](int px, int py) { return px >= 1 && px < W - 1 && py >= 1 && py < H - 1; };

  int ringPoints = 0, ringEdges = 0;
  for (int i = 0; i < r; i += 2) {
    const int h = HalfWidth(r, i);
    const int px[4] = {x + h, x - h, x + h, x - h}, py[4] = {y + i, y + i, y - i, y - i};
    for (int k = 0; k < 4; ++k) {
      if (!inside(px[k], py[k])) continue;
      ++ringPoints;
      bool edge = false;
      for (int dx = -1; dx <= 1 && !edge; ++dx)
        for (int dy = -1; dy <= 1 && !edge; ++dy)
          edge = ws.EdgeMask[px[k] + dx][py[k] + dy] != 0;
      ringEdges += edge;
    }
  }
  // A ring mostly outside the picture supports nothing.
  c.EdgeSupport = ringPoints >= r ? double(ringEdges) / ringPoints : 0.0;

  Mean skinIn, skinOut, eyes, cheeks, mouth;
  const int reach = int(1.5 * r) + 1;
  for (int dy = -reach; dy <= reach; dy += 3)
    for (int dx = -reach; dx <= reach; dx += 3) {
      const int px = x + dx, py = y + dy;
      if (!inside(px, py)) continue;
      const double u = dx / w, v = double(dy) / r;
      const double d = u * u + v * v;
      if (d <= 0.75 * 0.75)
        skinIn.Add(ws.SkinMask[px][py]);
      else if (d >= 1.2 * 1.2 && d <= 1.5 * 1.5)
        skinOut.Add(ws.SkinMask[px][py]);
      const double au = std::abs(u);
      const double g = ws.GrayLevel[px][py];
      if (v >= -0.40 && v <= -0.10 && au >= 0.15 && au <= 0.65) eyes.Add(g);
      if (v >= 0.0 && v <= 0.30 && au >= 0.30 && au <= 0.70) cheeks.Add(g);
      if (v >= 0.35 && v <= 0.55 && au <= 0.35) mouth.Add(g);
    }
  c.SkinInside = skinIn.Value();
  c.SkinAround = skinOut.Value();
  const double skin = std::max(cheeks.Value(), 8.0);
  if (eyes.Count && cheeks.Count) c.EyeBand = (cheeks.Value() - eyes.Value()) / skin;
  if (mouth.Count && cheeks.Count) c.MouthBand = (cheeks.Value() - mouth.Value()) / skin;
  c.Flatness = cheeks.Count ? 1.0 - std::min(1.0, cheeks.Spread() / skin) : 0.0;
  return c;
}

double FaceConfidence(const FaceCues &c) {
  // Each cue is mapped onto 0..1 between what a non-face and a face typically show.
  const double skin = Ramp(c.SkinInside, 0.25, 0.70);
  const double contrast = Ramp(c.SkinInside - c.SkinAround, -0.10, 0.35);
  const double eyes = Ramp(c.EyeBand, 0.02, 0.15);
  const double mouth = Ramp(c.MouthBand, -0.05, 0.10);
  const double edges = Ramp(c.EdgeSupport, 0.15, 0.50);
  const double even = Ramp(c.Flatness, 0.60, 0.90);
  const double v = 0.20 * skin + 0.15 * contrast + 0.35 * eyes + 0.10 * mouth + 0.10 * edges + 0.10 * even;
  return std::clamp(v, 0.0, 1.0);
}
