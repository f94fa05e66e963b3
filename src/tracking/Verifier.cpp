// SPDX-License-Identifier: MIT
#include "tracking/Verifier.h"

#include <algorithm>
#include <cmath>

#include "tracking/Tracking.h"

#ifdef FACETRACK_HAVE_VERIFIER
#include <opencv2/core.hpp>
#include <opencv2/core/ocl.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "tracking/AreaResize.h"
#include "tracking/HaarCascade.h"
#endif

namespace {

// The crop is this many ellipse half-widths on each side, scaled to CropSide pixels: the
// face then spans about CropSide / 1.5 pixels, just above the cascade's 24-pixel window.
constexpr double CropHalfWidths = 1.5;
constexpr int CropSide = 48;

// The cascade's box against the model's ellipse, measured on the calibration sequences:
// the vertical radius is BoxRadius box sides, the centre lies BoxDrop sides below the
// box's. Boxes searched run from SideFloor x the smallest radius to SideCeiling x the
// largest (about 0.8 to 1.15 face widths), so only the sizes the radius range allows cost
// anything.
constexpr double BoxRadius = 0.52;
constexpr double BoxDrop = 0.055;
constexpr double SideFloor = 1.6, SideCeiling = 2.3;
// The cascade's smallest window; the picture is scaled so the smallest box just fills it.
constexpr int Window = 24;
// Near a face: sizes from NearSmaller to NearLarger times its own, centres within
// NearReach box sides of it.
constexpr double NearSmaller = 0.85, NearLarger = 1.2, NearReach = 0.4;
// Following: the face's box scaled to FollowSide pixels, looked for within FollowReach box
// sides; a normalised correlation below FollowFloor is no match.
constexpr int FollowSide = 32;
constexpr double FollowReach = 0.3;
constexpr double FollowFloor = 0.8;
// The edge search tries face middles every EdgeSpacing frame pixels from the edge, out to
// EdgeReach of the smallest box's side (beyond, Locate's edge padding takes over).
constexpr double EdgeSpacing = 14;
constexpr double EdgeReach = 0.35;
// A wide radius range is searched in bands of radii this factor apart (Schedule), each
// band's boxes reaching BandOverlap times past the next band's smallest; a search call
// costs CallCost whole-frame searches over 60..75 besides its windows (the picture made).
constexpr double BandFactor = 1.3, BandOverlap = 1.1;
constexpr double CallCost = 0.5;
// Refining: the face's box scaled so that the cascade's window covers it on one pyramid
// level past 2 (OpenCV steps one level pixel there, two below: a 24th of the box's side
// instead of a twelfth), centres within RefineReach sides of it; at least RefineWindows
// windows must pass, as the search's grouping asks (3 neighbours), each weighing at least
// RefineWeightFloor.
constexpr int RefineLevel = 9; // the level 1.1^9
constexpr double RefineReach = 0.15;
constexpr size_t RefineWindows = 4;
constexpr double RefineWeightFloor = 1e-3;

} // namespace

#ifdef FACETRACK_HAVE_VERIFIER

struct FaceVerifier::Impl {
  cv::CascadeClassifier Cascade;
  // The same cascade run by our own kernels where it can be (the same boxes, faster).
  HaarCascade Own;
  void Detect(const cv::Mat &picture, std::vector<cv::Rect> &boxes, int minNeighbours, cv::Size minSize,
              cv::Size maxSize, std::vector<double> *weights = nullptr) {
    if (Own.Ready()) return Own.Detect(picture, boxes, 1.1, minNeighbours, minSize, maxSize, weights);
    if (!weights) return Cascade.detectMultiScale(picture, boxes, 1.1, minNeighbours, 0, minSize, maxSize);
    std::vector<int> levels;
    Cascade.detectMultiScale(picture, boxes, levels, *weights, 1.1, minNeighbours, 0, minSize, maxSize, true);
  }
  // The face Remember kept: its patch of the grey plane at FollowScale, and where it was.
  cv::Mat Patch;
  double Scale = 0;
  Face At;
};

FaceVerifier::FaceVerifier() : P(std::make_unique<Impl>()) {}
FaceVerifier::~FaceVerifier() = default;

bool FaceVerifier::Built() { return true; }

void FaceVerifier::OneThreadForTheProcess() {
  // Crops are tiny: worker threads cost more than they save, and the machine is shared.
  cv::setNumThreads(1);
  cv::ocl::setUseOpenCL(false);
}

std::string FaceVerifier::DefaultCascade() { return FACETRACK_CASCADE; }

bool FaceVerifier::Load(const std::string &cascadePath) {
  try {
    // Our own kernels run the cascade where they can; OpenCV's classifier only where not
    // (it would read the same file a second time).
    if (cascadePath.empty()) return false;
    if (P->Own.Load(cascadePath)) return true;
    if (!P->Cascade.load(cascadePath)) return false;
    // The first detection sets up the cascade's tables; do it here, not on a frame.
    std::vector<cv::Rect> none;
    P->Cascade.detectMultiScale(cv::Mat(Window * 4, Window * 5, CV_8UC1, cv::Scalar(128)), none, 1.1, 3, 0,
                                cv::Size(Window, Window), cv::Size(Window * 2, Window * 2));
    return true;
  } catch (const cv::Exception &) {
    return false;
  }
}

bool FaceVerifier::Ready() const { return P->Own.Ready() || !P->Cascade.empty(); }

bool FaceVerifier::Verify(const WorkingState &ws, int x, int y, int r) const {
  if (!Ready() || r < 4) return false;
  const int W = ws.FrameWidth(), H = ws.FrameHeight();
  if (W <= 0 || H <= 0) return false;
  const double w = r / AspectDivisor;
  const double half = CropHalfWidths * w;
  const double scale = (2 * half) / CropSide; // frame pixels per crop pixel
  // Nearest-neighbour sampling of the grey plane, edges repeated: no copy of the frame.
  cv::Mat crop(CropSide, CropSide, CV_8UC1);
  for (int v = 0; v < CropSide; ++v) {
    uint8_t *row = crop.ptr<uint8_t>(v);
    const int sy = std::clamp(int(std::floor(y - half + (v + 0.5) * scale)), 0, H - 1);
    for (int u = 0; u < CropSide; ++u) {
      const int sx = std::clamp(int(std::floor(x - half + (u + 0.5) * scale)), 0, W - 1);
      row[u] = uint8_t(std::clamp(ws.GrayLevel[sx][sy], 0, 255));
    }
  }
  cv::equalizeHist(crop, crop);
  // The cascade's box spans about the face's width; allow the ring to be off in size.
  const int faceSide = int(std::lround(2 * w / scale));
  const int minSide = std::max(24, int(faceSide * 0.5)), maxSide = std::min(CropSide, int(faceSide * 1.3));
  std::vector<cv::Rect> faces;
  P->Detect(crop, faces, 3, cv::Size(minSide, minSide), cv::Size(maxSide, maxSide));
  const double c = CropSide / 2.0, reach = 0.6 * w / scale;
  for (const cv::Rect &f : faces)
    if (std::hypot(f.x + f.width / 2.0 - c, f.y + f.height / 2.0 - c) <= reach) return true;
  return false;
}

namespace {

// The grey plane's columns [x0, x1) and rows [y0, y1) scaled by `scale` (area average) and
// equalised, as the cascade was trained.
cv::Mat SmallGrey(const WorkingState &ws, int x0, int y0, int x1, int y1, double scale,
                  bool equalise = true) {
  // The planes are column-major: scale the transposed picture, read in order, and turn the
  // small result.
  cv::Mat columns(x1 - x0, y1 - y0, CV_8UC1);
  for (int x = x0; x < x1; ++x) {
    uint8_t *row = columns.ptr<uint8_t>(x - x0);
    const int32_t *grey = ws.GrayLevel[x];
    for (int y = y0; y < y1; ++y)
      row[y - y0] = uint8_t(std::clamp(grey[y], 0, 255));
  }
  cv::Mat scaled, small;
  const cv::Size size(std::max(1, int(std::lround((y1 - y0) * scale))),
                      std::max(1, int(std::lround((x1 - x0) * scale))));
  AreaResize(columns, scaled, size);
  cv::transpose(scaled, small);
  if (equalise) cv::equalizeHist(small, small);
  return small;
}

// Box sides in frame pixels for radii lower..upper; none larger than the picture, which also
// keeps huge ranges finite.
bool SideRange(int lower, int upper, int W, int H, double &sideMin, double &sideMax) {
  lower = std::max(lower, 1);
  if (upper < lower || W < Window || H < Window) return false;
  sideMin = SideFloor * lower;
  sideMax = std::min(SideCeiling * double(upper), double(std::max(W, H)));
  return sideMin <= sideMax;
}

// The windows one detectMultiScale visits over a w x h frame region for boxes of
// sideMin..sideMax frame pixels, at Locate's scale and step: the cost of a search.
double Windows(int w, int h, double sideMin, double sideMax) {
  const double scale = std::min(1.0, Window / sideMin);
  double sum = 0;
  for (double f = 1; Window * f <= sideMax * scale + 1e-9; f *= 1.1) {
    const double cols = w * scale / f - Window, rows = h * scale / f - Window;
    if (cols < 0 || rows < 0) break;
    const double step = f > 2 ? 1 : 2; // OpenCV's window step in the scaled picture
    if (Window * f >= sideMin * scale - 1e-9 || f == 1) sum += (cols / step + 1) * (rows / step + 1);
  }
  return sum;
}

} // namespace

std::vector<FaceVerifier::Slice> FaceVerifier::Schedule(int W, int H, int lower, int upper) {
  std::vector<Slice> out;
  double sMin = 0, sMax = 0;
  if (!SideRange(60, 75, W, H, sMin, sMax)) return out;
  const double unit = std::max(1.0, Windows(W, H, sMin, sMax));
  lower = std::max(lower, 1);
  if (upper < lower) return out;
  // Bands of a factor BandFactor in radius from 60 up and down (the last one down takes
  // what is left); the boxes searched (SideFloor to SideCeiling times the radii) overlap
  // between neighbours. Wider bands lost faces the narrow ones found.
  std::vector<std::pair<int, int>> bands;
  for (double r = 60; r <= upper; r *= BandFactor)
    if (r * BandFactor > lower)
      bands.push_back({std::max(lower, int(r)), std::min(upper, int(r * BandFactor))});
  for (double r = 60; r > lower; r /= BandFactor) {
    if (r / BandFactor >= upper) continue;
    const bool last = r / BandFactor < lower * 1.1; // no sliver of a band below
    bands.push_back({last ? lower : std::max(lower, int(r / BandFactor)), std::min(upper, int(r))});
    if (last) break;
  }
  for (const auto &[lo, hi] : bands) {
    double sideMin = 0, sideMax = 0;
    if (hi < lo || !SideRange(lo, hi, W, H, sideMin, sideMax)) continue;
    // Below the top band, boxes stop a little above where the next band's start: the
    // bands' boxes chain without the overlap a whole-range search would not have.
    if (hi < upper) sideMax = std::min(sideMax, SideFloor * hi * BandOverlap);
    if (sideMax < sideMin) continue;
    out.push_back({lo, hi, sideMin, sideMax, CallCost + Windows(W, H, sideMin, sideMax) / unit});
  }
  return out;
}

double FaceVerifier::SearchCost(int W, int H, int lower, int upper) {
  double sMin = 0, sMax = 0, sideMin = 0, sideMax = 0;
  if (!SideRange(60, 75, W, H, sMin, sMax) || !SideRange(lower, upper, W, H, sideMin, sideMax)) return 0;
  return CallCost + Windows(W, H, sideMin, sideMax) / std::max(1.0, Windows(W, H, sMin, sMax));
}

std::vector<FaceVerifier::Face> FaceVerifier::Locate(const WorkingState &ws, int lower, int upper, int nearX,
                                                     int nearY, int nearR) const {
  return LocateIn(ws, lower, upper, nearX, nearY, nearR, lower, upper);
}

std::vector<FaceVerifier::Face> FaceVerifier::LocateBand(const WorkingState &ws, const Slice &slice,
                                                         int rangeLower, int rangeUpper) const {
  return LocateIn(ws, slice.Lower, slice.Upper, 0, 0, 0, rangeLower, rangeUpper, slice.SideMin,
                  slice.SideMax);
}

std::vector<FaceVerifier::Face> FaceVerifier::LocateIn(const WorkingState &ws, int lower, int upper,
                                                       int nearX, int nearY, int nearR, int clampLower,
                                                       int clampUpper, double sideMinGiven,
                                                       double sideMaxGiven) const {
  std::vector<Face> out;
  const int W = ws.FrameWidth(), H = ws.FrameHeight();
  double sideMin = 0, sideMax = 0;
  if (!Ready() || !SideRange(lower, upper, W, H, sideMin, sideMax)) return out;
  if (sideMaxGiven > 0) sideMin = sideMinGiven, sideMax = sideMaxGiven;
  lower = std::max(lower, 1);
  int x0 = 0, y0 = 0, x1 = W, y1 = H;
  if (nearR > 0) {
    sideMin = std::max(sideMin, NearSmaller * nearR / BoxRadius);
    sideMax = std::min(sideMax, NearLarger * nearR / BoxRadius);
    const int reach = int(std::lround((NearReach + 0.5) * sideMax)) + 2;
    x0 = std::clamp(nearX - reach, 0, W), x1 = std::clamp(nearX + reach, 0, W);
    y0 = std::clamp(nearY - reach, 0, H), y1 = std::clamp(nearY + reach, 0, H);
  }
  if (sideMax < sideMin || x1 - x0 < Window || y1 - y0 < Window) return out;
  const double scale = std::min(1.0, Window / sideMin); // small-picture pixels per frame pixel
  cv::Mat small = SmallGrey(ws, x0, y0, x1, y1, scale);
  const double sx = double(small.cols) / (x1 - x0), sy = double(small.rows) / (y1 - y0);
  const int minSide = std::max(Window, int(std::floor(sideMin * sx))), maxSide = int(std::ceil(sideMax * sx));
  if (maxSide < minSide) return out;
  // Near a face, edge columns repeated past the frame's left and right edges, so a face the
  // edge cuts a little still fills a window; added after scaling, so the picture inside is
  // unchanged. The whole-frame search goes without (a quarter more windows): a face that
  // left is looked for at its edge by LocateAtEdge.
  const int pad = nearR > 0 ? maxSide / 4 : 0;
  const int padLeft = x0 == 0 ? pad : 0, padRight = x1 == W ? pad : 0;
  if (padLeft || padRight) cv::copyMakeBorder(small, small, 0, 0, padLeft, padRight, cv::BORDER_REPLICATE);
  std::vector<cv::Rect> boxes;
  P->Detect(small, boxes, 3, cv::Size(minSide, minSide), cv::Size(maxSide, maxSide));
  std::sort(boxes.begin(), boxes.end(),
            [](const cv::Rect &a, const cv::Rect &b) { return a.width > b.width; });
  for (const cv::Rect &b : boxes) {
    const double side = b.width / sx;
    Face f;
    f.X = int(std::lround(x0 + (b.x - padLeft + b.width / 2.0) / sx));
    f.Y = int(std::lround(y0 + (b.y + b.height / 2.0) / sy + BoxDrop * side));
    f.Radius =
        std::clamp(int(std::lround(BoxRadius * side)), std::max(clampLower, 1), std::max(clampUpper, 1));
    if (f.X < 0 || f.X >= W || f.Y < 0 || f.Y >= H) continue;
    if (nearR > 0 && std::hypot(f.X - nearX, f.Y - nearY) > NearReach * side) continue;
    out.push_back(f);
  }
  return out;
}

bool FaceVerifier::Refine(const WorkingState &ws, Face &face) const {
  const int W = ws.FrameWidth(), H = ws.FrameHeight();
  if (!Ready() || face.Radius < 1) return false;
  const int window = int(std::lround(Window * std::pow(1.1, RefineLevel))); // as the cascade rounds it
  const double side = face.Radius / BoxRadius, scale = window / side;
  const double cy = face.Y - BoxDrop * side;
  // Only a whole face: the cascade places a face the edge cuts too far inwards.
  if (face.X - side / 2 < 0 || cy - side / 2 < 0 || face.X + side / 2 > W || cy + side / 2 > H) return false;
  const double half = (0.5 + RefineReach) * side;
  const int x0 = std::max(0, int(std::floor(face.X - half))), x1 = std::min(W, int(std::ceil(face.X + half)));
  const int y0 = std::max(0, int(std::floor(cy - half))), y1 = std::min(H, int(std::ceil(cy + half)));
  const cv::Mat small = SmallGrey(ws, x0, y0, x1, y1, scale);
  if (small.cols < window || small.rows < window) return false;
  const double sx = double(small.cols) / (x1 - x0), sy = double(small.rows) / (y1 - y0);
  // Every window the whole cascade passes, with its last stage's sum.
  std::vector<cv::Rect> boxes;
  std::vector<double> weights;
  P->Detect(small, boxes, 0, cv::Size(window, window), cv::Size(window, window), &weights);
  if (boxes.size() < RefineWindows || weights.size() != boxes.size()) return false;
  // The windows' middle weighted by how far each passed beyond the weakest: the crop cuts
  // the cluster of passing windows short on the side the face lies off, and a plain mean
  // would stay near where the face was put.
  const double weakest = *std::min_element(weights.begin(), weights.end());
  long double sum = 0, bx = 0, by = 0;
  for (size_t i = 0; i < boxes.size(); ++i) {
    const long double w = weights[i] - weakest + RefineWeightFloor;
    sum += w;
    bx += w * (boxes[i].x + boxes[i].width / 2.0);
    by += w * (boxes[i].y + boxes[i].height / 2.0);
  }
  face.X = std::clamp(int(std::lround(x0 + double(bx / sum) / sx)), 0, W - 1);
  face.Y = std::clamp(int(std::lround(y0 + double(by / sum) / sy + BoxDrop * side)), 0, H - 1);
  return true;
}

void FaceVerifier::Remember(const WorkingState &ws, const Face &face) {
  P->Patch.release();
  const int W = ws.FrameWidth(), H = ws.FrameHeight();
  if (face.Radius < 1 || W < 1 || H < 1) return;
  const double side = face.Radius / BoxRadius, scale = FollowSide / side;
  const int half = int(std::lround(side / 2));
  const int cy = int(std::lround(face.Y - BoxDrop * side));
  const int x0 = face.X - half, y0 = cy - half, x1 = face.X + half, y1 = cy + half;
  if (x0 < 0 || y0 < 0 || x1 > W || y1 > H) return; // only a whole face is followed
  P->Patch = SmallGrey(ws, x0, y0, x1, y1, scale, false);
  P->Scale = double(P->Patch.cols) / (x1 - x0);
  P->At = face;
}

bool FaceVerifier::Follow(const WorkingState &ws, Face &face, double *fineX, double *fineY) const {
  if (P->Patch.empty()) return false;
  const int W = ws.FrameWidth(), H = ws.FrameHeight();
  const Face &at = P->At;
  const double side = at.Radius / BoxRadius;
  const int reach = int(std::lround(FollowReach * side));
  const int half = int(std::lround(side / 2));
  const int cy = int(std::lround(at.Y - BoxDrop * side));
  const int x0 = at.X - half - reach, y0 = cy - half - reach, x1 = at.X + half + reach,
            y1 = cy + half + reach;
  if (x0 < 0 || y0 < 0 || x1 > W || y1 > H) return false;
  const cv::Mat region = SmallGrey(ws, x0, y0, x1, y1, P->Scale, false);
  if (region.cols < P->Patch.cols || region.rows < P->Patch.rows) return false;
  cv::Mat match;
  cv::matchTemplate(region, P->Patch, match, cv::TM_CCOEFF_NORMED);
  double best = 0;
  cv::Point where;
  cv::minMaxLoc(match, nullptr, &best, nullptr, &where);
  if (!(best >= FollowFloor)) return false;
  // The patch's top left moved from `reach` frame pixels into the region to `where`.
  face = at;
  face.X = std::clamp(at.X + int(std::lround(where.x / P->Scale)) - reach, 0, W - 1);
  face.Y = std::clamp(at.Y + int(std::lround(where.y / P->Scale)) - reach, 0, H - 1);
  // A parabola through the peak and its neighbours places it between the patch's pixels
  // (a pixel is side / FollowSide frame pixels).
  auto between = [&](float before, float peak, float after) {
    const double curve = double(before) - 2.0 * peak + after;
    return curve < 0 ? std::clamp(0.5 * (double(before) - after) / curve, -0.5, 0.5) : 0.0;
  };
  double ux = 0, uy = 0;
  if (where.x > 0 && where.x + 1 < match.cols)
    ux = between(match.at<float>(where.y, where.x - 1), match.at<float>(where.y, where.x),
                 match.at<float>(where.y, where.x + 1));
  if (where.y > 0 && where.y + 1 < match.rows)
    uy = between(match.at<float>(where.y - 1, where.x), match.at<float>(where.y, where.x),
                 match.at<float>(where.y + 1, where.x));
  if (fineX) *fineX = at.X + (where.x + ux) / P->Scale - reach - face.X;
  if (fineY) *fineY = at.Y + (where.y + uy) / P->Scale - reach - face.Y;
  return true;
}

std::vector<FaceVerifier::Face> FaceVerifier::LocateAtEdge(const WorkingState &ws, int lower, int upper,
                                                           bool right, int nearY, int nearR) const {
  std::vector<Face> out;
  const int W = ws.FrameWidth(), H = ws.FrameHeight();
  double sideMin = 0, sideMax = 0;
  if (!Ready() || !SideRange(lower, upper, W, H, sideMin, sideMax)) return out;
  lower = std::max(lower, 1);
  if (nearR > 0) {
    sideMin = std::max(sideMin, NearSmaller * nearR / BoxRadius);
    sideMax = std::min(sideMax, NearLarger * nearR / BoxRadius);
    if (sideMax < sideMin) return out;
  }
  const double scale = std::min(1.0, Window / sideMin);
  const cv::Mat small = SmallGrey(ws, 0, 0, W, H, scale);
  const double sx = double(small.cols) / W, sy = double(small.rows) / H;
  const int minSide = std::max(Window, int(std::floor(sideMin * sx))), maxSide = int(std::ceil(sideMax * sx));
  if (maxSide < minSide) return out;
  // A face cut by the edge, its visible half mirrored about its own middle, is whole
  // again. Candidate middles run from the edge inwards to where the edge padding of
  // Locate takes over; the mirrored strip is just wide enough for windows centred on them.
  const int half = maxSide / 2 + 2, width = 2 * half;
  const int axes = int(EdgeReach * sideMin / EdgeSpacing);
  // Near a face, only the rows its box can cover.
  int top = 0, bottom = small.rows;
  if (nearR > 0) {
    const double reach = (0.5 + NearReach) * sideMax;
    top = std::clamp(int(std::floor((nearY - reach) * sy)), 0, small.rows);
    bottom = std::clamp(int(std::ceil((nearY + reach) * sy)), 0, small.rows);
    if (bottom - top < minSide) return out;
  }
  cv::Mat strip(bottom - top, width, CV_8UC1);
  int found = 0;
  double sumX = 0, sumY = 0, sumSide = 0;
  for (int k = 0; k <= axes; ++k) {
    const int axis = int(std::lround(k * EdgeSpacing * sx)); // small-picture columns from the edge
    for (int y = top; y < bottom; ++y) {
      const uint8_t *src = small.ptr<uint8_t>(y);
      uint8_t *dst = strip.ptr<uint8_t>(y - top);
      for (int u = 0; u < width; ++u) {
        int c = std::abs(u - half) + axis; // inwards from the edge, mirrored about the axis
        c = std::min(c, small.cols - 1);
        dst[u] = src[right ? small.cols - 1 - c : c];
      }
    }
    std::vector<cv::Rect> boxes;
    P->Detect(strip, boxes, 3, cv::Size(minSide, minSide), cv::Size(maxSide, maxSide));
    for (const cv::Rect &b : boxes) {
      if (std::abs(b.x + b.width / 2.0 - half) > 2) continue; // only faces centred on the axis
      const double at = axis + 0.5;
      sumX += right ? W - at / sx : at / sx;
      sumY += (top + b.y + b.height / 2.0) / sy + BoxDrop * b.width / sx;
      sumSide += b.width / sx;
      ++found;
      break;
    }
  }
  if (!found) return out;
  Face f;
  f.X = std::clamp(int(std::lround(sumX / found)), 0, W - 1);
  f.Y = std::clamp(int(std::lround(sumY / found)), 0, H - 1);
  f.Radius = std::clamp(int(std::lround(BoxRadius * sumSide / found)), lower, upper);
  out.push_back(f);
  return out;
}

#else

struct FaceVerifier::Impl {};

FaceVerifier::FaceVerifier() : P(std::make_unique<Impl>()) {}
FaceVerifier::~FaceVerifier() = default;
bool FaceVerifier::Built() { return false; }
void FaceVerifier::OneThreadForTheProcess() {}
std::string FaceVerifier::DefaultCascade() { return {}; }
bool FaceVerifier::Load(const std::string &) { return false; }
bool FaceVerifier::Ready() const { return false; }
bool FaceVerifier::Verify(const WorkingState &, int, int, int) const { return false; }
std::vector<FaceVerifier::Face> FaceVerifier::Locate(const WorkingState &, int, int, int, int, int) const {
  return {};
}
std::vector<FaceVerifier::Slice> FaceVerifier::Schedule(int, int, int, int) { return {}; }
double FaceVerifier::SearchCost(int, int, int, int) { return 0; }
std::vector<FaceVerifier::Face> FaceVerifier::LocateBand(const WorkingState &, const Slice &, int,
                                                         int) const {
  return {};
}
std::vector<FaceVerifier::Face> FaceVerifier::LocateIn(const WorkingState &, int, int, int, int, int, int,
                                                       int, double, double) const {
  return {};
}
bool FaceVerifier::Refine(const WorkingState &, Face &) const { return false; }
void FaceVerifier::Remember(const WorkingState &, const Face &) {}
bool FaceVerifier::Follow(const WorkingState &, Face &, double *, double *) const { return false; }
std::vector<FaceVerifier::Face> FaceVerifier::LocateAtEdge(const WorkingState &, int, int, bool, int,
                                                           int) const {
  return {};
}

#endif
