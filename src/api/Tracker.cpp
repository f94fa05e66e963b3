// SPDX-License-Identifier: MIT
#include "facetrack/tracker.h"

#include <stdexcept>
#include <string>

#include "api/Convert.h"
#include "engine/Engine.h"
#include "engine/PictureFit.h"
#include "facetrack/version.h"

namespace facetrack {

const char *version() noexcept { return FACETRACK_VERSION_STRING; }

// The text comes from the engine's names, so the two cannot drift apart. A value that is neither
// tracking nor lost reads as searching.
const char *state_name(State state) noexcept {
  return TrackStateName(state == State::tracking ? TrackState::Tracking
                        : state == State::lost   ? TrackState::Lost
                                                 : TrackState::Searching);
}

// The 0 for planar and unknown formats is also a signal: Planes() takes the packed path only for a
// result above 0.
int bytes_per_pixel(PixelFormat format) noexcept {
  switch (format) {
  case PixelFormat::bgr:
  case PixelFormat::rgb:
    return 3;
  case PixelFormat::bgrx:
  case PixelFormat::rgbx:
  case PixelFormat::xrgb:
  case PixelFormat::xbgr:
  case PixelFormat::bgra:
  case PixelFormat::rgba:
  case PixelFormat::argb:
  case PixelFormat::abgr:
    return 4;
  default:
    return 0;
  }
}

FrameView FrameView::packed(const void *pixels, int width, int height, PixelFormat format,
                            std::ptrdiff_t stride) noexcept {
  FrameView v;
  v.data[0] = static_cast<const std::uint8_t *>(pixels);
  // A stride of 0 means rows without padding: 352 bgr pixels give 352 * 3 = 1056 bytes. Any other
  // stride, negative ones included, is kept as given and checked only in Planes().
  v.stride[0] = stride ? stride : std::ptrdiff_t(width) * bytes_per_pixel(format);
  v.width = width;
  v.height = height;
  v.format = format;
  return v;
}

FrameView FrameView::i420(const void *y, std::ptrdiff_t yStride, const void *u, std::ptrdiff_t uStride,
                          const void *v, std::ptrdiff_t vStride, int width, int height) noexcept {
  FrameView f;
  f.data[0] = static_cast<const std::uint8_t *>(y);
  f.data[1] = static_cast<const std::uint8_t *>(u);
  f.data[2] = static_cast<const std::uint8_t *>(v);
  f.stride[0] = yStride, f.stride[1] = uStride, f.stride[2] = vStride;
  f.width = width, f.height = height;
  f.format = PixelFormat::i420;
  return f;
}

FrameView FrameView::nv12(const void *y, std::ptrdiff_t yStride, const void *uv, std::ptrdiff_t uvStride,
                          int width, int height) noexcept {
  FrameView f;
  f.data[0] = static_cast<const std::uint8_t *>(y);
  f.data[1] = static_cast<const std::uint8_t *>(uv);
  f.stride[0] = yStride, f.stride[1] = uvStride;
  f.width = width, f.height = height;
  f.format = PixelFormat::nv12;
  return f;
}

namespace {

// Also bounds the row arithmetic below: the widest packed row is 16384 * 4 = 65536 bytes.
constexpr int MaxSide = 16384;

[[noreturn]] void BadFrame(const std::string &why) { throw std::invalid_argument("frame: " + why); }

// The frame as the picture fit reads it; refuses what cannot be read.
PixelPlanes Planes(const FrameView &v) {
  if (v.width < 1 || v.height < 1 || v.width > MaxSide || v.height > MaxSide)
    BadFrame("width and height must lie between 1 and " + std::to_string(MaxSide) + ", got " +
             std::to_string(v.width) + " x " + std::to_string(v.height));
  PixelPlanes p;
  p.Width = v.width;
  p.Height = v.height;
  const int bpp = bytes_per_pixel(v.format);
  // Checks one plane and then enters it in p. A stride may run either way through memory but must
  // span a whole row: for 1056 row bytes, 1056 and -1056 pass while 1000 and -1000 are refused.
  auto plane = [&](int i, std::ptrdiff_t rowBytes, const char *name) {
    if (!v.data[i]) BadFrame(std::string("no ") + name + " plane");
    if (v.stride[i] < rowBytes && v.stride[i] > -rowBytes) // never negated: it may be PTRDIFF_MIN
      BadFrame(std::string("the ") + name + " plane's stride " + std::to_string(v.stride[i]) +
               " is shorter than a row of " + std::to_string(rowBytes) + " bytes");
    p.Data[i] = v.data[i];
    p.Stride[i] = v.stride[i];
  };
  if (bpp > 0) {
    // Byte offsets of red, green and blue within one pixel: xrgb has its unused byte first, hence
    // 1, 2, 3. A format added to bytes_per_pixel() needs a row here as well, or its frames are
    // refused as unknown.
    static const struct {
      PixelFormat Format;
      int R, G, B;
    } orders[] = {{PixelFormat::bgr, 2, 1, 0},  {PixelFormat::rgb, 0, 1, 2},  {PixelFormat::bgrx, 2, 1, 0},
                  {PixelFormat::rgbx, 0, 1, 2}, {PixelFormat::xrgb, 1, 2, 3}, {PixelFormat::xbgr, 3, 2, 1},
                  {PixelFormat::bgra, 2, 1, 0}, {PixelFormat::rgba, 0, 1, 2}, {PixelFormat::argb, 1, 2, 3},
                  {PixelFormat::abgr, 3, 2, 1}};
    bool known = false;
    for (const auto &o : orders)
      if (o.Format == v.format) p.R = o.R, p.G = o.G, p.B = o.B, known = true;
    if (!known) BadFrame("unknown pixel format");
    p.Kind = PixelPlanes::Layout::Packed;
    p.PixelBytes = bpp;
    plane(0, std::ptrdiff_t(v.width) * bpp, "pixel");
    return p;
  }
  if (v.format != PixelFormat::i420 && v.format != PixelFormat::nv12) BadFrame("unknown pixel format");
  // Both formats store one colour sample for each 2 x 2 block of pixels, so an odd side would
  // leave a block cut in half.
  if (v.width % 2 || v.height % 2)
    BadFrame("I420 and NV12 frames need an even width and height, got " + std::to_string(v.width) + " x " +
             std::to_string(v.height));
  plane(0, v.width, "Y");
  if (v.format == PixelFormat::i420) {
    p.Kind = PixelPlanes::Layout::I420;
    // Row lengths at 352 pixels: U and V take 176 bytes each here, whereas NV12 interleaves the
    // two and needs 352 bytes in its single UV plane.
    plane(1, v.width / 2, "U");
    plane(2, v.width / 2, "V");
  } else {
    p.Kind = PixelPlanes::Layout::Nv12;
    plane(1, v.width, "UV");
  }
  return p;
}

// Gives the ellipse twice: in the 352-wide analysis picture as the engine found it, and mapped
// back through the fit to the caller's frame. The id and confidence are left for process() to fill
// in.
Face ToFace(const FrameFit &fit, int x, int y, int r) {
  Face f;
  f.x352 = x, f.y352 = y, f.radius352 = r;
  f.x = fit.FrameX(x);
  f.y = fit.FrameY(y);
  f.radius = fit.FrameLength(r);
  return f;
}

State ToState(TrackState s) {
  return s == TrackState::Tracking ? State::tracking : s == TrackState::Lost ? State::lost : State::searching;
}

} // namespace

// Given is what options() returns, EngineOpts the same settings in the engine's form; both change
// together. Plan is meaningful only while HaveFit is true, and belongs to one frame size and one
// fit mode.
struct Tracker::Impl {
  Options Given;
  EngineOptions EngineOpts;
  std::unique_ptr<Engine> Run;
  TBitmap Picture;
  bool HaveFit = false;
  FitPlan Plan;

  // Drops the track and all analysis state. Clearing HaveFit makes the next process() build a new
  // plan even for a frame of the same size, which a changed fit mode needs.
  void Restart() {
    Run = std::make_unique<Engine>(EngineOpts);
    HaveFit = false;
  }
};

Tracker::Tracker(const Options &options) : impl_(std::make_unique<Impl>()) {
  impl_->EngineOpts = ToEngineOptions(options);
  impl_->Given = options;
  impl_->Restart();
}

Tracker::~Tracker() = default;
Tracker::Tracker(Tracker &&) noexcept = default;
Tracker &Tracker::operator=(Tracker &&) noexcept = default;

Result Tracker::process(const FrameView &frame, std::optional<double> time) {
  Impl &t = *impl_;
  // Runs before any state is touched, so a refused frame raises and leaves the track and the plan
  // as they were.
  const PixelPlanes planes = Planes(frame);
  if (!t.HaveFit || t.Plan.Fit.FrameWidth != frame.width || t.Plan.Fit.FrameHeight != frame.height) {
    // A frame of another size is another stream: the track would be in other coordinates.
    if (t.HaveFit) t.Run = std::make_unique<Engine>(t.EngineOpts);
    // Worked out once per frame size and reused for each following frame. The engine above is
    // replaced only when it has already seen frames, since one fresh from Restart() has no track
    // to drop.
    t.Plan = MakeFitPlan(MakeFrameFit(frame.width, frame.height, 1, 1, t.EngineOpts.Fit));
    t.HaveFit = true;
  }
  FitPicture(planes, t.Plan, t.Picture);
  const FrameFit &fit = t.Plan.Fit;
  const EngineFrame f = t.Run->Process(t.Picture, time);
  Result r;
  r.frame = f.Index;
  r.time = f.TimeS;
  r.ran = f.Searched || f.Tracked;
  r.found = f.Found;
  // Without a face, r.face and r.score keep their defaults, so callers must look at found first.
  if (f.Found) {
    r.face = ToFace(fit, f.X, f.Y, f.Radius);
    r.score = f.Score;
  }
  for (const ReportedFace &face : ReportedFaces(f)) {
    r.faces.push_back(ToFace(fit, face.X, face.Y, face.Radius));
    r.faces.back().id = face.Id;
    r.faces.back().confidence = face.Confidence;
  }
  // The single face takes its id and confidence from the first reported face; its position was set
  // above from the engine's main result.
  if (!r.faces.empty()) r.face.id = r.faces[0].id, r.face.confidence = r.faces[0].confidence;
  // Depends on there being a candidate and not on found, so that the two can be told apart.
  r.confidence = f.HasCandidate ? f.Confidence : 0.0;
  r.state = ToState(f.State);
  r.has_track = f.HasTrack;
  // The track is reported on its own, whether or not this frame counted as found.
  if (f.HasTrack) r.track = ToFace(fit, f.TrackX, f.TrackY, f.TrackRadius);
  r.analysis_ms = f.AnalysisMs;
  r.tracking_ms = f.TrackingMs;
  return r;
}

void Tracker::reset() { impl_->Restart(); }

void Tracker::set_options(const Options &options) {
  Impl &t = *impl_;
  // Converts, and so validates, into a local first: bad options raise here and the tracker carries
  // on with the old ones.
  EngineOptions next = ToEngineOptions(options);
  const bool refit = next.Fit != t.EngineOpts.Fit;
  t.EngineOpts = next;
  t.Given = options;
  // Another fit maps the frame to other picture coordinates, so the old track would be in the
  // wrong place and the engine starts afresh. Other changes reach the running engine, which is not
  // replaced.
  if (refit)
    t.Restart();
  else
    t.Run->UpdateOptions(t.EngineOpts);
}

const Options &Tracker::options() const noexcept { return impl_->Given; }

namespace {

// The planes are stored [column][row], so a step in x is 288 bytes and a step in y is 1: cell (10,
// 5) lies at 10 * 288 + 5 = 2885. The view covers the whole plane even if the picture is smaller,
// copies nothing, and is valid only as long as the plane itself.
MaskView Mask(const BytePlane &plane) {
  MaskView m;
  m.data = &plane[0][0];
  m.width = PlaneColumns;
  m.height = PlaneRows;
  m.x_stride = PlaneRows;
  m.y_stride = 1;
  return m;
}

// Before the first frame: a black picture, as the masks are all clear.
const std::uint8_t Black[PlaneRows * PlaneColumns * 3] = {};

ImageView Image(const TBitmap &b) {
  ImageView v;
  // The stand-by picture has static storage, so this view, unlike one of a real bitmap, does not
  // depend on the tracker.
  if (b.Width() < 1 || b.Height() < 1) {
    v.data = Black;
    v.width = PlaneColumns;
    v.height = PlaneRows;
    v.stride = PlaneColumns * 3;
    return v;
  }
  v.data = b.ScanLine(0);
  v.width = b.Width();
  v.height = b.Height();
  // Taken from the addresses of two rows, so it is right for row padding and for bitmaps stored
  // bottom-up, where it is negative. A picture of one row has no second address to compare, and
  // its packed length serves.
  v.stride = b.Height() > 1 ? b.ScanLine(1) - b.ScanLine(0) : std::ptrdiff_t(b.Width()) * 3;
  return v;
}

} // namespace

MaskView Tracker::motion_mask() const noexcept { return Mask(impl_->Run->State().MotionMask); }
MaskView Tracker::region_mask() const noexcept { return Mask(impl_->Run->State().SkinRegion); }
MaskView Tracker::edge_mask() const noexcept { return Mask(impl_->Run->State().EdgeMask); }
ImageView Tracker::contour() const noexcept { return Image(impl_->Run->Contour()); }
ImageView Tracker::overlay() const noexcept { return Image(impl_->Run->Overlay()); }

} // namespace facetrack
