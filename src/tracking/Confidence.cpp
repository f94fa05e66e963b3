#include "tracking/Confidence.h"

#include <algorithm>
#include <cmath>

#include "tracking/Tracking.h"

namespace {

// Rises linearly from 0 at `from` to 1 at `to`.
double Ramp(double v, double from, double to) { return std::clamp((v - from) / (to - from), 0.0, 1.0); }

} // namespace

FaceScorer::FaceScorer()
    : Skin(size_t(PlaneColumns + 1) * (PlaneRows + 1)), Gray(size_t(PlaneColumns + 1) * (PlaneRows + 1)) {}

void FaceScorer::Build(const WorkingState &ws) {
  Ws = &ws;
  W = ws.FrameWidth();
  H = ws.FrameHeight();
  // Column-major like the planes, so both are read and written in order; the tables keep
  // their memory from frame to frame and only row 0 and column 0 need zeros. 32 bits hold
  // any sum (255 x 352 x 288 < 2^31).
  const size_t rows = size_t(H + 1), n = size_t(W + 1) * rows;
  if (Skin.size() < n) Skin.resize(n), Gray.resize(n);
  std::fill(Skin.begin(), Skin.begin() + ptrdiff_t(rows), 0);
  std::fill(Gray.begin(), Gray.begin() + ptrdiff_t(rows), 0);
  for (int x = 0; x < W; ++x) {
    const int32_t *skinLeft = &Skin[size_t(x) * rows], *grayLeft = &Gray[size_t(x) * rows];
    int32_t *skin = &Skin[size_t(x + 1) * rows], *gray = &Gray[size_t(x + 1) * rows];
    const uint8_t *skinColumn = ws.SkinMask[x];
    const int32_t *grayColumn = ws.GrayLevel[x];
    skin[0] = gray[0] = 0;
    int32_t skinRun = 0, grayRun = 0;
    for (int y = 0; y < H; ++y) {
      skinRun += skinColumn[y];
      grayRun += grayColumn[y];
      skin[y + 1] = skinLeft[y + 1] + skinRun;
      gray[y + 1] = grayLeft[y + 1] + grayRun;
    }
  }
}

int64_t FaceScorer::Box(const std::vector<int32_t> &t, int x0, int y0, int x1, int y1, int &cells) const {
  x0 = std::clamp(x0, 0, W), x1 = std::clamp(x1, 0, W);
  y0 = std::clamp(y0, 0, H), y1 = std::clamp(y1, 0, H);
  if (x1 <= x0 || y1 <= y0) {
    cells = 0;
    return 0;
  }
  cells = (x1 - x0) * (y1 - y0);
  const size_t s = size_t(H + 1);
  return int64_t(t[x1 * s + y1]) - t[x1 * s + y0] - t[x0 * s + y1] + t[x0 * s + y0];
}

double FaceScorer::Mean(const std::vector<int32_t> &t, double u0, double v0, double u1, double v1, int x,
                        int y, double w, int r, int &cells) const {
  const int64_t sum = Box(t, x + int(std::lround(u0 * w)), y + int(std::lround(v0 * r)),
                          x + int(std::lround(u1 * w)), y + int(std::lround(v1 * r)), cells);
  return cells ? double(sum) / cells : 0.0;
}

FaceCues FaceScorer::Cues(int x, int y, int r, bool withEdges) const {
  FaceCues c;
  if (!Ws || r < 8 || W < 3 || H < 3) return c;
  const double w = r / AspectDivisor;
  int n = 0, n2 = 0;
  // A face mostly outside the picture is no face to report.
  Mean(Skin, -1, -1, 1, 1, x, y, w, r, n);
  if (n < 0.5 * (2 * w) * (2 * r)) return c;

  c.SkinInside = Mean(Skin, -0.6, -0.6, 0.6, 0.6, x, y, w, r, n);
  const double left = Mean(Skin, -1.5, -0.8, -1.15, 0.8, x, y, w, r, n);
  const double right = Mean(Skin, 1.15, -0.8, 1.5, 0.8, x, y, w, r, n2);
  c.SkinBeside = n + n2 ? (left * n + right * n2) / (n + n2) : 0.0;

  const double eyeL = Mean(Gray, -0.65, -0.40, -0.15, -0.10, x, y, w, r, n);
  const double eyeR = Mean(Gray, 0.15, -0.40, 0.65, -0.10, x, y, w, r, n2);
  const double cheekL = std::max(8.0, Mean(Gray, -0.70, 0.0, -0.30, 0.30, x, y, w, r, n));
  const double cheekR = std::max(8.0, Mean(Gray, 0.30, 0.0, 0.70, 0.30, x, y, w, r, n2));
  const double bridge = Mean(Gray, -0.12, -0.40, 0.12, -0.10, x, y, w, r, n);
  const double mouth = Mean(Gray, -0.35, 0.35, 0.35, 0.55, x, y, w, r, n);
  // Each side against its own cheek, so light from one side does not hide the eyes; both
  // sides must show them.
  c.EyeBand = std::min((cheekL - eyeL) / cheekL, (cheekR - eyeR) / cheekR);
  c.Bridge = std::min((bridge - eyeL) / cheekL, (bridge - eyeR) / cheekR);
  c.MouthBand = (cheekL + cheekR - 2 * mouth) / (cheekL + cheekR);

  if (withEdges) {
    int points = 0, edges = 0;
    for (int i = 0; i < r; i += 2) {
      const int h = HalfWidth(r, i);
      const int px[4] = {x + h, x - h, x + h, x - h}, py[4] = {y + i, y + i, y - i, y - i};
      for (int k = 0; k < 4; ++k) {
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
  const double v = 0.25 * skin + 0.15 * beside + 0.30 * eyes + 0.20 * bridge + 0.10 * mouth;
  return std::clamp(v, 0.0, 1.0);
}

double WithVerdict(double cues, bool verified) {
  return verified ? VerifiedFloor + (1.0 - VerifiedFloor) * cues : RefusedScale * cues;
}
