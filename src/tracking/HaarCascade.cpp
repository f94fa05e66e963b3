// SPDX-License-Identifier: MIT
#include "tracking/HaarCascade.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unistd.h>

#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "simd/Isa.h"

namespace haarkernel {
StagesFn StagesFor(int isa) { return ForIsa(Isa(isa), StagesBaseline(), StagesAvx2(), StagesAvx512()); }
} // namespace haarkernel

namespace {

// OpenCV's cvRound: to nearest, ties to even, in the type the product was made in.
int Round(double v) { return int(std::lrint(v)); }
int Round(float v) { return int(std::lrintf(v)); }

// What OpenCV subtracts from every stage threshold as it reads a cascade.
constexpr float StageEpsilon = 1e-5f;
// OpenCV's grouping of neighbouring boxes.
constexpr double GroupEps = 0.2;
// Integers past a row's last window that the kernel's lanes may read, in either layout
// (the split one's odd columns start half a row in).
constexpr int LanePadding = 48;

} // namespace

bool HaarCascade::Load(const std::string &path) {
  Features.clear(), Sources.clear(), Stages.clear(), Plain.clear(), Split.clear();
  Stride = 0;
  // OpenCV's reader logs a file it cannot open; OpenCV's classifier, tried next, says so.
  if (access(path.c_str(), R_OK) != 0) return false;
  try {
    cv::FileStorage fs(path, cv::FileStorage::READ);
    if (!fs.isOpened()) return false;
    const cv::FileNode root = fs.getFirstTopLevelNode();
    if (std::string(root["stageType"]) != "BOOST" || std::string(root["featureType"]) != "HAAR") return false;
    Window = cv::Size(int(root["width"]), int(root["height"]));
    const cv::FileNode params = root["featureParams"];
    if (Window.width < 3 || Window.height < 3 || params.empty() || int(params["maxCatCount"]) != 0)
      return false;
    std::vector<haarkernel::Stage> stages;
    for (const cv::FileNode &sn : root["stages"]) {
      haarkernel::Stage stage;
      stage.Threshold = float(sn["stageThreshold"]) - StageEpsilon;
      stage.First = int(Sources.size());
      for (const cv::FileNode &weak : sn["weakClassifiers"]) {
        const cv::FileNode nodes = weak["internalNodes"], leaves = weak["leafValues"];
        if (nodes.size() != 4 || leaves.size() != 2) return false; // trees deeper than a stump
        StumpSource s;
        s.FeatureIdx = int(nodes[2]);
        s.Threshold = float(nodes[3]);
        s.Left = float(leaves[0]);
        s.Right = float(leaves[1]);
        Sources.push_back(s);
      }
      stage.Count = int(Sources.size()) - stage.First;
      if (stage.Count == 0) return false;
      stages.push_back(stage);
    }
    for (const cv::FileNode &fn : root["features"]) {
      if (!fn["tilted"].empty() && int(fn["tilted"]) != 0) return false;
      Feature f;
      int ri = 0;
      for (const cv::FileNode &rn : fn["rects"]) {
        if (ri == 3) return false;
        Rectangle &r = f.Rects[ri++];
        cv::FileNodeIterator it = rn.begin();
        it >> r.X >> r.Y >> r.W >> r.H >> r.Weight;
        if (r.X < 0 || r.Y < 0 || r.W < 0 || r.H < 0 || r.X + r.W > Window.width || r.Y + r.H > Window.height)
          return false;
      }
      Features.push_back(f);
    }
    if (stages.empty()) return false;
    for (const StumpSource &s : Sources)
      if (s.FeatureIdx < 0 || s.FeatureIdx >= int(Features.size())) return false;
    Stages = std::move(stages);
    return true;
  } catch (const cv::Exception &) {
    Features.clear(), Sources.clear();
    return false;
  }
}

void HaarCascade::Layout(int stride) const {
  if (stride == Stride && Plain.size() == Sources.size()) return;
  Stride = stride;
  Plain.resize(Sources.size());
  Split.resize(Sources.size());
  // A corner dx columns and dy rows from the window's: dx + stride * dy in the plain
  // layout; in the split one (even columns, then odd ones from half the row on) the
  // windows two columns apart become neighbours.
  auto plain = [&](int dx, int dy) { return dx + stride * dy; };
  auto split = [&](int dx, int dy) { return stride * dy + (dx % 2 ? stride / 2 : 0) + dx / 2; };
  for (size_t i = 0; i < Sources.size(); ++i) {
    const StumpSource &src = Sources[i];
    const Feature &f = Features[src.FeatureIdx];
    for (int layout = 0; layout < 2; ++layout) {
      haarkernel::Stump &s = layout ? Split[i] : Plain[i];
      for (int r = 0; r < 3; ++r) {
        const Rectangle &q = f.Rects[r];
        const int corners[4][2] = {{q.X, q.Y}, {q.X + q.W, q.Y}, {q.X, q.Y + q.H}, {q.X + q.W, q.Y + q.H}};
        for (int c = 0; c < 4; ++c)
          s.Ofs[r][c] = layout ? split(corners[c][0], corners[c][1]) : plain(corners[c][0], corners[c][1]);
        s.Weight[r] = q.Weight;
      }
      s.Threshold = src.Threshold;
      s.Left = src.Left;
      s.Right = src.Right;
    }
  }
}

void HaarCascade::Detect(const cv::Mat &gray, std::vector<cv::Rect> &boxes, double scaleFactor,
                         int minNeighbors, cv::Size minSize, cv::Size maxSize,
                         std::vector<double> *weights) const {
  boxes.clear();
  if (weights) weights->clear();
  const cv::Size image = gray.size();
  if (!Ready() || gray.type() != CV_8UC1 || !(scaleFactor > 1)) return;
  if (maxSize.width == 0 || maxSize.height == 0) maxSize = image;
  if (image.height < Window.height || image.width < Window.width) return;

  // The pyramid's levels: every factor whose window fits the picture, then those within
  // the sizes asked for, or else the one nearest the smallest size.
  std::vector<float> all, scales;
  for (double factor = 1;; factor *= scaleFactor) {
    if (Round(Window.width * factor) > image.width || Round(Window.height * factor) > image.height) break;
    all.push_back(float(factor));
  }
  for (const float f : all) {
    const int w = Round(Window.width * f), h = Round(Window.height * f);
    if (w > maxSize.width || h > maxSize.height) break;
    if (w < minSize.width || h < minSize.height) continue;
    scales.push_back(f);
  }
  if (scales.empty() && !all.empty()) {
    size_t best = 0;
    double bestD = 0;
    for (size_t v = 0; v < all.size(); ++v) {
      const int w = Round(Window.width * all[v]), h = Round(Window.height * all[v]);
      const double d =
          (minSize.width - w) * (minSize.width - w) + (minSize.height - h) * (minSize.height - h);
      if (v == 0 || bestD > d) best = v, bestD = d;
    }
    scales.push_back(all[best]);
  }
  if (scales.empty()) return;

  struct Level {
    float Scale;
    cv::Size Size; // the scaled picture; its integral is one larger each way
    int Step;
  };
  std::vector<Level> levels;
  for (const float sc : scales)
    levels.push_back({sc, cv::Size(Round(image.width / sc), Round(image.height / sc)), sc >= 2 ? 1 : 2});
  // The rows are cut in stripes, which can leave out a level's last row of windows.
  auto working = [&](const Level &l) {
    return cv::Size(std::max(l.Size.width + 1 - Window.width, 0),
                    std::max(l.Size.height + 1 - Window.height, 0));
  };
  const int stripes = int(std::ceil(working(levels[0]).width / 32.0));
  if (stripes <= 0) return;

  // One row length for every level, so that the stumps' offsets are laid out once; the
  // buffers only grow. Past each row's last window the lanes read padding.
  int widest = 0, tallest = 0;
  for (const Level &l : levels)
    widest = std::max(widest, l.Size.width + 1), tallest = std::max(tallest, l.Size.height + 1);
  const int stride = (widest + LanePadding + 7) / 8 * 8;
  if (SumBuffer.cols < stride || SumBuffer.rows < tallest) {
    const int cols = std::max(SumBuffer.cols, stride), rows = std::max(SumBuffer.rows, tallest);
    SumBuffer = cv::Mat::zeros(rows, cols, CV_32S);
    SquareBuffer = cv::Mat::zeros(rows, cols, CV_32S);
    SplitBuffer = cv::Mat::zeros(rows, cols, CV_32S);
  }
  const int rowInts = int(SumBuffer.step1());
  Layout(rowInts);

  const haarkernel::StagesFn run = haarkernel::StagesFor(int(ActiveIsa()));
  const int nstages = int(Stages.size());
  const cv::Rect norm(1, 1, Window.width - 2, Window.height - 2);
  const double area = double(norm.area());
  const int n0 = norm.x + rowInts * norm.y, n1 = norm.x + norm.width + rowInts * norm.y,
            n2 = norm.x + rowInts * (norm.y + norm.height),
            n3 = norm.x + norm.width + rowInts * (norm.y + norm.height);
  constexpr int L = haarkernel::Lanes;
  std::vector<float> &normOf = Rows.Norm;
  std::vector<double> &sums = Rows.Sum;
  std::vector<uint8_t> &alive = Rows.Alive, &valid = Rows.Valid;
  std::vector<int32_t> &stageOf = Rows.Stage;

  // OpenCV's scan on one thread: level after level, every stripe of rows in one go.
  for (const Level &l : levels) {
    const cv::Size szw = working(l);
    const int step = l.Step;
    const int stripe = std::max((szw.height / step + stripes - 1) / stripes, 1) * step;
    const int rowsEnd = std::min(stripes * stripe, szw.height);
    const int nx = (szw.width + step - 1) / step;
    if (nx <= 0 || rowsEnd <= 0) continue;
    // The bit-exact bilinear scaling OpenCV's cascade uses.
    cv::resize(gray, Scaled, l.Size, 1. / l.Scale, 1. / l.Scale, cv::INTER_LINEAR_EXACT);
    const cv::Rect layer(0, 0, l.Size.width + 1, l.Size.height + 1);
    cv::Mat sum(SumBuffer, layer), square(SquareBuffer, layer);
    cv::integral(Scaled, sum, square, cv::noArray(), CV_32S, CV_32S);
    if (step == 2)
      for (int y = 0; y < layer.height; ++y) {
        const int32_t *in = SumBuffer.ptr<int32_t>(y);
        int32_t *out = SplitBuffer.ptr<int32_t>(y);
        for (int x = 0; x < layer.width; ++x)
          out[(x % 2 ? rowInts / 2 : 0) + x / 2] = in[x];
      }
    const haarkernel::Stump *stumps = step == 2 ? Split.data() : Plain.data();
    const cv::Size win(Round(Window.width * l.Scale), Round(Window.height * l.Scale));
    const int padded = (nx + L - 1) / L * L;
    normOf.assign(padded, 1.0f), sums.assign(padded, 0.0);
    alive.assign(padded, 0), valid.assign(padded, 0), stageOf.assign(padded, -1);
    for (int y = 0; y < rowsEnd; y += step) {
      const int32_t *row = SumBuffer.ptr<int32_t>(y);
      const uint32_t *sq = SquareBuffer.ptr<uint32_t>(y);
      // Window j's corner in the layout its stumps read.
      const int32_t *first = step == 2 ? SplitBuffer.ptr<int32_t>(y) : row;
      for (int j = 0; j < nx; ++j) {
        const int x = j * step;
        const int32_t *p = row + x;
        const uint32_t *q = sq + x;
        // The window's contrast: sums of squares wrap in 32 bits as OpenCV's do.
        const int valsum = p[n0] - p[n1] - p[n2] + p[n3];
        const unsigned valsqsum = q[n0] - q[n1] - q[n2] + q[n3];
        double nf = area * valsqsum - double(valsum) * valsum;
        bool ok = false;
        float f = 1.0f;
        if (nf > 0.) {
          nf = std::sqrt(nf);
          f = float(1. / nf);
          ok = area * f < 1e-1;
        }
        normOf[j] = f;
        valid[j] = ok;
        alive[j] = ok;
        stageOf[j] = -1;
        sums[j] = 0;
      }
      for (int b = 0; b < padded; b += L)
        run(first + b, normOf.data() + b, stumps, Stages.data(), 0, 1, alive.data() + b, stageOf.data() + b,
            sums.data() + b);
      // A window the first stage turns down lets its neighbour go unlooked at, as OpenCV's
      // scan does: only the windows it looks at can pass.
      bool skip = false;
      for (int j = 0; j < nx; ++j) {
        if (skip) {
          alive[j] = 0, skip = false;
          continue;
        }
        skip = valid[j] && stageOf[j] == 0;
      }
      if (nstages > 1)
        for (int b = 0; b < padded; b += L)
          if (std::any_of(alive.begin() + b, alive.begin() + b + L, [](uint8_t a) { return a != 0; }))
            run(first + b, normOf.data() + b, stumps, Stages.data(), 1, nstages, alive.data() + b,
                stageOf.data() + b, sums.data() + b);
      for (int j = 0; j < nx; ++j)
        if (alive[j]) {
          boxes.emplace_back(Round(float(j * step) * l.Scale), Round(float(y) * l.Scale), win.width,
                             win.height);
          if (weights) weights->push_back(sums[j]);
        }
    }
  }

  if (weights) {
    std::vector<int> rejectLevels(boxes.size(), nstages);
    cv::groupRectangles(boxes, rejectLevels, *weights, minNeighbors, GroupEps);
  } else {
    cv::groupRectangles(boxes, minNeighbors, GroupEps);
  }
  // Boxes are cut to the picture, and dropped when nothing is left.
  const cv::Rect whole(0, 0, image.width, image.height);
  size_t kept = 0;
  for (size_t i = 0; i < boxes.size(); ++i) {
    const cv::Rect r = whole & boxes[i];
    if (r.area() <= 0) continue;
    boxes[kept] = r;
    if (weights && i < weights->size()) (*weights)[kept] = (*weights)[i];
    ++kept;
  }
  boxes.resize(kept);
  if (weights && weights->size() > kept) weights->resize(kept);
}
