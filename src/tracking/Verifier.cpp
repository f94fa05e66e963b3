#include "tracking/Verifier.h"

#include <algorithm>
#include <cmath>

#include "tracking/Tracking.h"

#ifdef FACETRACK_HAVE_VERIFIER
#include <opencv2/core.hpp>
#include <opencv2/core/ocl.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>
#endif

namespace {

// The crop is this many ellipse half-widths on each side, scaled to CropSide pixels: the
// face then spans about CropSide / 1.5 pixels, just above the cascade's 24-pixel window.
constexpr double CropHalfWidths = 1.5;
constexpr int CropSide = 48;

} // namespace

#ifdef FACETRACK_HAVE_VERIFIER

struct FaceVerifier::Impl {
  cv::CascadeClassifier Cascade;
};

FaceVerifier::FaceVerifier() : P(std::make_unique<Impl>()) {}
FaceVerifier::~FaceVerifier() = default;

bool FaceVerifier::Built() { return true; }

std::string FaceVerifier::DefaultCascade() { return FACETRACK_CASCADE; }

bool FaceVerifier::Load(const std::string &cascadePath) {
  try {
    // Crops are tiny: worker threads cost more than they save, and the machine is shared.
    cv::setNumThreads(1);
    cv::ocl::setUseOpenCL(false);
    return !cascadePath.empty() && P->Cascade.load(cascadePath);
  } catch (const cv::Exception &) {
    return false;
  }
}

bool FaceVerifier::Ready() const { return !P->Cascade.empty(); }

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
  P->Cascade.detectMultiScale(crop, faces, 1.1, 3, 0, cv::Size(minSide, minSide), cv::Size(maxSide, maxSide));
  const double c = CropSide / 2.0, reach = 0.6 * w / scale;
  for (const cv::Rect &f : faces)
    if (std::hypot(f.x + f.width / 2.0 - c, f.y + f.height / 2.0 - c) <= reach) return true;
  return false;
}

#else

struct FaceVerifier::Impl {};

FaceVerifier::FaceVerifier() : P(std::make_unique<Impl>()) {}
FaceVerifier::~FaceVerifier() = default;
bool FaceVerifier::Built() { return false; }
std::string FaceVerifier::DefaultCascade() { return {}; }
bool FaceVerifier::Load(const std::string &) { return false; }
bool FaceVerifier::Ready() const { return false; }
bool FaceVerifier::Verify(const WorkingState &, int, int, int) const { return false; }

#endif
