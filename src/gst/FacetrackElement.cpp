// SPDX-License-Identifier: MIT
#include "gst/FacetrackElement.h"

#include <atomic>
#include <cstring>
#include <gst/video/gstvideofilter.h>
#include <gst/video/video.h>
#include <memory>
#include <vector>

#include "platform/vcl/SysUtils.h"

// Wraps the face-tracking engine as an in-place GStreamer video filter. Property calls write the
// settings under the object lock and rebuild the engine's options there; an atomic flag tells the
// streaming thread to copy them on its next frame. For a frame, TransformIp prepares the fit if
// needed, scales the frame to the 352 x 288 picture, runs the engine on it, draws a view or
// outlines if asked, and posts a message with the result. SetInfo must have stored the format
// first. A format change, a flush, a new stream or a stop raises a second flag, which makes the
// next frame start with a fresh engine.
GST_DEBUG_CATEGORY_STATIC(facetrack_debug);
#define GST_CAT_DEFAULT facetrack_debug

// Copies just what the engine needs: Draw and View stay behind because they concern the outgoing
// frame. The radii are taken as they stand, since SetProperty has already put the mode's own
// values in where the user set none. A value that does not convert leaves here as EConvertError,
// which RebuildOptions catches.
EngineOptions FacetrackEngineOptions(const FacetrackSettings &s) {
  EngineOptions o;
  o.Values = MakeAnalysisValues(s.MotionThreshold, s.NormRFrom, s.NormRTo, s.NormGFrom, s.NormGTo,
                                s.GradientThreshold);
  o.RadiusFrom = s.RadiusFrom;
  o.RadiusTo = s.RadiusTo;
  o.Mode = s.Mode;
  o.MinConfidence = s.MinConfidence;
  o.LostAfter = s.LostAfter;
  o.Fit = s.Fit;
  o.Faces = s.Faces;
  return o;
}

namespace {

// Everything the streaming thread owns; rebuilt on a caps change.
struct Work {
  // Null until the first frame after construction or Stop; TransformIp then creates it. Replacing
  // it is how the tracker forgets the stream so far.
  std::unique_ptr<Engine> Run;
  // The engine's options, made when a property changes (Settings below); reading them
  // takes the object lock, so the streaming thread copies them only when they changed.
  EngineOptions Options;
  // InInfo holds a format only while this is true: SetInfo sets it and Stop clears it.
  bool HaveInfo = false;
  GstVideoInfo InInfo{};
  // The mode that Fit, Plan, ColumnOf and RowOf were made for. It counts only while FitReady is
  // true; a difference from the current options makes TransformIp prepare the fit again.
  FitMode PreparedFit = FitMode::Crop;
  bool FitReady = false;
  FrameFit Fit;
  FitPlan Plan;
  TBitmap Picture;
  std::vector<int> ColumnOf, RowOf; // frame pixel to picture pixel, -1 outside
  // Holds the warning to one per swap: it goes back to false once the ranges are in order, so a
  // later swap warns again.
  bool WarnedSwapped = false;
};

} // namespace

// GObject allocates this as plain zeroed memory and runs no C++ constructors, so the C++ members
// are pointers, created in gst_facetrack_init and deleted in Finalize. A new member of class type
// needs a line in both.
struct GstFacetrack {
  // Must stay the first member: the GObject casts treat a pointer to this struct as a pointer to
  // its parent.
  GstVideoFilter parent;
  FacetrackSettings *Settings; // guarded by the object lock
  Work *Streaming;             // streaming thread only
  // Raised by SetInfo, SinkEvent, Stop and a change of fit; TransformIp takes it down with an
  // exchange when it builds the new engine.
  std::atomic<bool> *ResetPending;
  // Set with the properties: the engine's options, or the error that made them impossible.
  EngineOptions *Options;    // guarded by the object lock
  // Empty means that Options matches Settings. Otherwise Options still holds the last set that
  // could be made.
  std::string *OptionsError; // guarded by the object lock
  // Raised with the object lock held after the two fields above are written, and lowered under the
  // same lock, so the streaming thread sees them as a matching pair.
  std::atomic<bool> *OptionsChanged;
};

struct GstFacetrackClass {
  GstVideoFilterClass parent_class;
};

// Generates gst_facetrack_get_type and gst_facetrack_parent_class, and expects
// gst_facetrack_class_init and gst_facetrack_init, defined further down, under exactly these
// names.
G_DEFINE_TYPE(GstFacetrack, gst_facetrack, GST_TYPE_VIDEO_FILTER)

#define GST_FACETRACK(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), gst_facetrack_get_type(), GstFacetrack))

GType FacetrackElementGetType() { return gst_facetrack_get_type(); }

namespace {

enum {
  // Takes the value 0, which GObject does not accept as a property id.
  PROP_0,
  PROP_MOTION_THRESHOLD,
  PROP_GRADIENT_THRESHOLD,
  PROP_NORM_R_FROM,
  PROP_NORM_R_TO,
  PROP_NORM_G_FROM,
  PROP_NORM_G_TO,
  PROP_RADIUS_FROM,
  PROP_RADIUS_TO,
  PROP_DRAW,
  PROP_VIEW,
  PROP_FIT,
  PROP_MODE,
  PROP_MIN_CONFIDENCE,
  PROP_LOST_AFTER,
  PROP_FACES,
};

// The strings are not copied by GObject, so names and blurbs must be literals or otherwise outlive
// the class. Changes while playing are allowed because TransformIp picks up new options between
// frames.
constexpr GParamFlags PropFlags =
    GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING);

// The numeric properties: one row each, defaults from FacetrackSettings.
struct IntProperty {
  guint Id;
  const char *Name, *Nick, *Blurb;
  int Min, Max;
  // A pointer to member lets the setter, the getter and the class set-up share one loop over the
  // table. A further integer property takes an id, a field in FacetrackSettings and a row.
  int FacetrackSettings::*Field;
};
struct DoubleProperty {
  guint Id;
  const char *Name, *Nick, *Blurb;
  double Min, Max;
  double FacetrackSettings::*Field;
};

// Thresholds take any integer, as batch mode's options do.
const IntProperty IntProperties[] = {
    {PROP_MOTION_THRESHOLD, "motion-threshold", "Motion threshold",
     "Motion needs a change above this (batch mode's --motion-threshold)", G_MININT, G_MAXINT,
     &FacetrackSettings::MotionThreshold},
    {PROP_GRADIENT_THRESHOLD, "gradient-threshold", "Gradient threshold",
     "An edge needs a gradient of at least this (batch mode's --gradient-threshold)", G_MININT, G_MAXINT,
     &FacetrackSettings::GradientThreshold},
    {PROP_RADIUS_FROM, "radius-from", "Smallest radius",
     "Smallest face radius the search tries, in 352 x 288 rows (batch mode's --radius FROM..); "
     "until set, the mode's own: 20 in auto, 60 in track and search",
     1, 1000, &FacetrackSettings::RadiusFrom},
    {PROP_RADIUS_TO, "radius-to", "Largest radius",
     "Largest face radius the search tries, in 352 x 288 rows (batch mode's --radius ..TO); "
     "until set, the mode's own: 140 in auto, 75 in track and search",
     1, 1000, &FacetrackSettings::RadiusTo},
    {PROP_LOST_AFTER, "lost-after", "Lost after",
     "Frames without a reported face before the track is lost (batch mode's --lost-after)", 1, G_MAXINT,
     &FacetrackSettings::LostAfter},
    {PROP_FACES, "faces", "Faces",
     "Faces reported per frame at most, 0 for every face found (batch mode's --faces; others than the "
     "first in auto mode)",
     0, G_MAXINT, &FacetrackSettings::Faces},
};

// Normalised colour lies in 0..1, so the bounds do too. The value's shortest decimal text
// is what counts, read as batch mode reads --norm-r and --norm-g.
const DoubleProperty DoubleProperties[] = {
    {PROP_NORM_R_FROM, "norm-r-from", "Skin red from",
     "Lower bound of skin in normalised red R/(R+G+B) (batch mode's --norm-r FROM..)", 0.0, 1.0,
     &FacetrackSettings::NormRFrom},
    {PROP_NORM_R_TO, "norm-r-to", "Skin red to",
     "Upper bound of skin in normalised red R/(R+G+B) (batch mode's --norm-r ..TO)", 0.0, 1.0,
     &FacetrackSettings::NormRTo},
    {PROP_NORM_G_FROM, "norm-g-from", "Skin green from",
     "Lower bound of skin in normalised green G/(R+G+B) (batch mode's --norm-g FROM..)", 0.0, 1.0,
     &FacetrackSettings::NormGFrom},
    {PROP_NORM_G_TO, "norm-g-to", "Skin green to",
     "Upper bound of skin in normalised green G/(R+G+B) (batch mode's --norm-g ..TO)", 0.0, 1.0,
     &FacetrackSettings::NormGTo},
    {PROP_MIN_CONFIDENCE, "min-confidence", "Minimum confidence",
     "A face is reported only with this confidence or more (batch mode's --min-confidence)", 0.0, 1.0,
     &FacetrackSettings::MinConfidence},
};

// Registers the enum on the first call. g_once_init_enter admits one thread and makes others wait
// for its result, so the type name is not registered twice. The table is static because GLib keeps
// the pointer to it, and the row of zeros and nulls marks its end.
GType ViewGetType() {
  static gsize type = 0;
  static const GEnumValue values[] = {
      {int(FacetrackView::Frame), "The frame itself", "frame"},
      {int(FacetrackView::Motion), "Motion mask (white where set)", "motion"},
      {int(FacetrackView::Region), "Cleaned skin region (white where set)", "region"},
      {int(FacetrackView::Edge), "Edge mask (white where set)", "edge"},
      {int(FacetrackView::Contour), "The frame with the skin contour", "contour"},
      {0, nullptr, nullptr}};
  if (g_once_init_enter(&type)) g_once_init_leave(&type, g_enum_register_static("GstFacetrackView", values));
  return GType(type);
}

// The registered numbers are the enumerators' own values, so SetProperty can cast what it gets
// straight back to FitMode.
GType FitGetType() {
  static gsize type = 0;
  static const GEnumValue values[] = {
      {int(FitMode::Crop), "Centre crop to 352:288, then scale", "crop"},
      {int(FitMode::Squeeze), "Scale the whole frame to 352 x 288", "squeeze"},
      {int(FitMode::Pad), "Scale the whole frame to fit, black bars", "pad"},
      {0, nullptr, nullptr}};
  if (g_once_init_enter(&type)) g_once_init_leave(&type, g_enum_register_static("GstFacetrackFit", values));
  return GType(type);
}

// Same once-only registration as for the view; a new TrackMode needs a row here before the
// property can accept it.
GType ModeGetType() {
  static gsize type = 0;
  static const GEnumValue values[] = {
      {int(TrackMode::Track), "Search until found, then one tracking step per frame", "track"},
      {int(TrackMode::Search), "The full search on every frame", "search"},
      {int(TrackMode::Auto), "Track while the face is held, search again when it is in doubt", "auto"},
      {0, nullptr, nullptr}};
  if (g_once_init_enter(&type)) g_once_init_leave(&type, g_enum_register_static("GstFacetrackMode", values));
  return GType(type);
}

// Packed formats with one byte per colour and three or four bytes per pixel: what PackedRgb can
// address with one stride and three byte offsets. A planar format would also need the chroma
// planes filled in by MakePicture.
#define FACETRACK_FORMATS "{ BGR, RGB, BGRx, RGBx, xRGB, xBGR, BGRA, RGBA, ARGB, ABGR }"

// Format is the one restriction: the caps macro leaves size and frame rate open, since the fit
// brings any size to 352 x 288.
GstStaticPadTemplate SinkTemplate = GST_STATIC_PAD_TEMPLATE(
    "sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS(GST_VIDEO_CAPS_MAKE(FACETRACK_FORMATS)));
GstStaticPadTemplate SrcTemplate = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS(GST_VIDEO_CAPS_MAKE(FACETRACK_FORMATS)));

// Called with the object lock held, whenever a property changes.
void RebuildOptions(GstFacetrack *self) {
  // If the conversion throws, the assignment does not happen and the earlier options survive. The
  // error cannot be returned from a property setter, so its text is kept for TransformIp to
  // report.
  try {
    *self->Options = FacetrackEngineOptions(*self->Settings);
    self->OptionsError->clear();
  } catch (const EConvertError &err) {
    *self->OptionsError = err.Message;
  }
  // Raised after a failure too, or the streaming thread would carry on without learning of the
  // error.
  self->OptionsChanged->store(true);
}

// Runs on whichever thread sets the property, so the whole change, from the field to the rebuilt
// options, is made under one hold of the object lock.
void SetProperty(GObject *object, guint id, const GValue *value, GParamSpec *pspec) {
  GstFacetrack *self = GST_FACETRACK(object);
  GST_OBJECT_LOCK(self);
  FacetrackSettings &s = *self->Settings;
  bool known = false;
  for (const auto &p : IntProperties)
    if (p.Id == id) s.*p.Field = g_value_get_int(value), known = true;
  for (const auto &p : DoubleProperties)
    if (p.Id == id) s.*p.Field = g_value_get_double(value), known = true;
  if (id == PROP_DRAW) s.Draw = g_value_get_boolean(value), known = true;
  if (id == PROP_VIEW) s.View = FacetrackView(g_value_get_enum(value)), known = true;
  if (id == PROP_FIT) s.Fit = FitMode(g_value_get_enum(value)), known = true;
  if (id == PROP_MODE) s.Mode = TrackMode(g_value_get_enum(value)), known = true;
  // Marks a radius as the user's own before the defaults are applied below; in the other order the
  // value just set would be overwritten.
  if (id == PROP_RADIUS_FROM) s.RadiusFromSet = true;
  if (id == PROP_RADIUS_TO) s.RadiusToSet = true;
  // Runs on each call, so a change of mode brings its own radii along. With radius-from set to 30,
  // a later change of mode leaves 30 in place; without that, RadiusFrom follows the new mode.
  if (!s.RadiusFromSet) s.RadiusFrom = defaults::RadiusFromFor(s.Mode);
  if (!s.RadiusToSet) s.RadiusTo = defaults::RadiusToFor(s.Mode);
  if (known) RebuildOptions(self);
  GST_OBJECT_UNLOCK(self);
  // Warns after the unlock, so that no logging runs with the lock held.
  if (!known) G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
}

// Reads back the values in force: a radius the user has not set shows the current mode's own.
void GetProperty(GObject *object, guint id, GValue *value, GParamSpec *pspec) {
  GstFacetrack *self = GST_FACETRACK(object);
  GST_OBJECT_LOCK(self);
  const FacetrackSettings &s = *self->Settings;
  bool known = false;
  for (const auto &p : IntProperties)
    if (p.Id == id) g_value_set_int(value, s.*p.Field), known = true;
  for (const auto &p : DoubleProperties)
    if (p.Id == id) g_value_set_double(value, s.*p.Field), known = true;
  if (id == PROP_DRAW) g_value_set_boolean(value, s.Draw), known = true;
  if (id == PROP_VIEW) g_value_set_enum(value, int(s.View)), known = true;
  if (id == PROP_FIT) g_value_set_enum(value, int(s.Fit)), known = true;
  if (id == PROP_MODE) g_value_set_enum(value, int(s.Mode)), known = true;
  GST_OBJECT_UNLOCK(self);
  if (!known) G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
}

// Frees what gst_facetrack_init allocated, then hands over to the parent, which must come last
// because it releases the rest of the object.
void Finalize(GObject *object) {
  GstFacetrack *self = GST_FACETRACK(object);
  delete self->Settings;
  delete self->Streaming;
  delete self->ResetPending;
  delete self->Options;
  delete self->OptionsError;
  delete self->OptionsChanged;
  G_OBJECT_CLASS(gst_facetrack_parent_class)->finalize(object);
}

// The fit's geometry and the rows and columns it samples, once per format and fit.
void PrepareFit(GstFacetrack *self, FitMode mode) {
  // Needs InInfo from SetInfo. It runs on the streaming thread from TransformIp, so no lock is
  // taken.
  Work &e = *self->Streaming;
  const GstVideoInfo &in = e.InInfo;
  e.Fit = MakeFrameFit(GST_VIDEO_INFO_WIDTH(&in), GST_VIDEO_INFO_HEIGHT(&in), GST_VIDEO_INFO_PAR_N(&in),
                       GST_VIDEO_INFO_PAR_D(&in), mode);
  e.Plan = MakeFitPlan(e.Fit);
  e.PreparedFit = mode;
  e.FitReady = true;
  e.Picture.SetSize(PlaneColumns, PlaneRows);
  const FrameFit &f = e.Fit;
  // One table per axis spares ShowView a PictureAt call per pixel: a 1920 x 1080 frame takes 3000
  // calls here instead of about two million per frame shown. With square pixels and Crop, that
  // frame uses the 1320 columns from 300 to 1619, and the columns on either side keep -1.
  e.ColumnOf.assign(f.FrameWidth, -1);
  e.RowOf.assign(f.FrameHeight, -1);
  int x, y; // SrcX, SrcY lie inside the source rectangle, so each loop tests one axis
  for (int fx = 0; fx < f.FrameWidth; ++fx)
    if (f.PictureAt(fx, f.SrcY, x, y)) e.ColumnOf[fx] = x;
  for (int fy = 0; fy < f.FrameHeight; ++fy)
    if (f.PictureAt(f.SrcX, fy, x, y)) e.RowOf[fy] = y;
}

// Component byte offsets of a packed RGB frame.
struct PackedRgb {
  guint8 *Data;
  gint Stride, PixelStride, R, G, B;
  // Holds pointers into the mapped frame, so it must not be used after the frame is unmapped.
  explicit PackedRgb(GstVideoFrame *frame)
      : Data(static_cast<guint8 *>(GST_VIDEO_FRAME_PLANE_DATA(frame, 0))),
        Stride(GST_VIDEO_FRAME_PLANE_STRIDE(frame, 0)), PixelStride(GST_VIDEO_FRAME_COMP_PSTRIDE(frame, 0)),
        R(GST_VIDEO_FRAME_COMP_POFFSET(frame, GST_VIDEO_COMP_R)),
        G(GST_VIDEO_FRAME_COMP_POFFSET(frame, GST_VIDEO_COMP_G)),
        B(GST_VIDEO_FRAME_COMP_POFFSET(frame, GST_VIDEO_COMP_B)) {}
  // The products are formed in gsize, so a big frame's offset does not overflow an int. In a BGRx
  // frame with a stride of 7680, pixel (10, 2) lies at 2 * 7680 + 10 * 4 = 15400.
  guint8 *At(int x, int y) const { return Data + gsize(y) * Stride + gsize(x) * PixelStride; }
  // Writes the three colour bytes alone; in a four-byte format the alpha or filler byte keeps its
  // value.
  void Set(int x, int y, guint8 b, guint8 g, guint8 r) const {
    guint8 *p = At(x, y);
    p[B] = b;
    p[G] = g;
    p[R] = r;
  }
};

// The picture the engine analyses: the frame itself (exact, only the byte order may
// change) or the frame fitted to 352 x 288.
void MakePicture(Work &e, GstVideoFrame *frame) {
  // Kind keeps its default, Packed, so FitPicture looks at plane 0 alone. The byte offsets come
  // from the format: xRGB gives R 1, G 2, B 3 with four bytes per pixel. PrepareFit must have run
  // for this frame size, as the plan's rows and columns index straight into the frame.
  const PackedRgb in(frame);
  PixelPlanes planes;
  planes.Data[0] = in.Data;
  planes.Stride[0] = in.Stride;
  planes.Width = GST_VIDEO_FRAME_WIDTH(frame);
  planes.Height = GST_VIDEO_FRAME_HEIGHT(frame);
  planes.PixelBytes = in.PixelStride;
  planes.R = in.R, planes.G = in.G, planes.B = in.B;
  FitPicture(planes, e.Plan, e.Picture);
}

// Replaces the frame by a mask or the contour picture, nearest picture pixel for each
// frame pixel, black where the picture does not reach.
void ShowView(const Work &e, const Engine &run, FacetrackView view, GstVideoFrame *frame) {
  // Shows the engine's state after Process, so it must be called after that for the same frame.
  // The lookup tables have one entry per column and row of the negotiated format, which the mapped
  // frame shares.
  const PackedRgb out(frame);
  const WorkingState &ws = run.State();
  // Null stands for the contour picture; TransformIp does not call this for the Frame view.
  const BytePlane *plane = view == FacetrackView::Motion   ? &ws.MotionMask
                           : view == FacetrackView::Region ? &ws.SkinRegion
                           : view == FacetrackView::Edge   ? &ws.EdgeMask
                                                           : nullptr;
  const TBitmap &contour = run.Contour();
  const int W = GST_VIDEO_FRAME_WIDTH(frame), H = GST_VIDEO_FRAME_HEIGHT(frame);
  for (int fy = 0; fy < H; ++fy) {
    const int y = e.RowOf[fy];
    for (int fx = 0; fx < W; ++fx) {
      const int x = e.ColumnOf[fx];
      if (x < 0 || y < 0) {
        out.Set(fx, fy, 0, 0, 0);
      } else if (plane) {
        // The planes are indexed column first, then row.
        const guint8 v = (*plane)[x][y] ? 255 : 0;
        out.Set(fx, fy, v, v, v);
      } else if (x < contour.Width() && y < contour.Height()) {
        // The contour is stored as B, G, R, the order Set takes. Where the contour picture is
        // smaller than the position asked for, the frame pixel stays as it was.
        const uint8_t *p = contour.ScanLine(y) + 3 * x;
        out.Set(fx, fy, p[0], p[1], p[2]);
      }
    }
  }
}

// Gives positions twice, in frame pixels and in the 352 x 288 picture. Without a found face the
// position, radius and score are 0, but the confidence depends on HasCandidate, so it can be above
// 0 while "found" is false. A frame without a timestamp posts GST_CLOCK_TIME_NONE as it is.
void PostResult(GstFacetrack *self, const Work &e, const EngineFrame &f, GstClockTime pts) {
  const FrameFit &fit = e.Fit;
  // The arguments are variadic and read by the GType named before each, so the casts matter: a
  // value of another width would be misread. The nullptr ends the list.
  GstStructure *s = gst_structure_new(
      "facetrack", "frame", G_TYPE_UINT64, guint64(f.Index), "timestamp", G_TYPE_UINT64, guint64(pts),
      "found", G_TYPE_BOOLEAN, gboolean(f.Found), "x", G_TYPE_INT, f.Found ? fit.FrameX(f.X) : 0, "y",
      G_TYPE_INT, f.Found ? fit.FrameY(f.Y) : 0, "radius", G_TYPE_INT,
      f.Found ? fit.FrameLength(f.Radius) : 0, "x352", G_TYPE_INT, f.Found ? f.X : 0, "y352", G_TYPE_INT,
      f.Found ? f.Y : 0, "radius352", G_TYPE_INT, f.Found ? f.Radius : 0, "score", G_TYPE_DOUBLE,
      f.Found ? f.Score : 0.0, "tracking", G_TYPE_BOOLEAN, gboolean(f.HasTrack), "confidence", G_TYPE_DOUBLE,
      f.HasCandidate ? f.Confidence : 0.0, "state", G_TYPE_STRING, TrackStateName(f.State), nullptr);
  // Every reported face, the one above first, each with its id.
  GValue faces = G_VALUE_INIT;
  // The array is built even when no face is reported, so a receiver finds "faces" in each message,
  // possibly empty.
  g_value_init(&faces, GST_TYPE_ARRAY);
  for (const ReportedFace &face : ReportedFaces(f)) {
    GValue one = G_VALUE_INIT;
    g_value_init(&one, GST_TYPE_STRUCTURE);
    GstStructure *fs =
        gst_structure_new("face", "id", G_TYPE_INT, face.Id, "x", G_TYPE_INT, fit.FrameX(face.X), "y",
                          G_TYPE_INT, fit.FrameY(face.Y), "radius", G_TYPE_INT, fit.FrameLength(face.Radius),
                          "x352", G_TYPE_INT, face.X, "y352", G_TYPE_INT, face.Y, "radius352", G_TYPE_INT,
                          face.Radius, "confidence", G_TYPE_DOUBLE, face.Confidence, nullptr);
    // Setting the structure copies it, so fs is still owned here and is freed.
    gst_value_set_structure(&one, fs);
    gst_structure_free(fs);
    // Takes over the contents of `one`, which therefore must not be unset; the array passes to the
    // structure, and the structure to the message, in the same way.
    gst_value_array_append_and_take_value(&faces, &one);
  }
  gst_structure_take_value(s, "faces", &faces);
  gst_element_post_message(GST_ELEMENT(self), gst_message_new_element(GST_OBJECT(self), s));
}

// The frame is read for the analysis and written only when something is drawn on it, so
// that a frame other branches share (a tee) is copied only for a branch that draws.
GstFlowReturn TransformIp(GstBaseTransform *trans, GstBuffer *buffer) {
  GstFacetrack *self = GST_FACETRACK(trans);
  Work &e = *self->Streaming;
  // Without a format there is no size or stride to map the buffer with.
  if (!e.HaveInfo) {
    GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, ("facetrack got a frame before its format"), (nullptr));
    return GST_FLOW_NOT_NEGOTIATED;
  }
  // Copies what this frame needs and lets go before the analysis, so that setting a property does
  // not wait for the engine. Draw and View are read afresh for each frame and need no flag.
  GST_OBJECT_LOCK(self);
  const bool draw = self->Settings->Draw;
  const FacetrackView view = self->Settings->View;
  const bool changed = self->OptionsChanged->exchange(false);
  std::string optionsError;
  if (changed) {
    optionsError = *self->OptionsError;
    // After a failed rebuild this is the last good set; the error check below stops the frame
    // before it is used.
    e.Options = *self->Options;
  }
  GST_OBJECT_UNLOCK(self);
  try {
    if (!optionsError.empty()) {
      self->OptionsChanged->store(true); // still wrong on the next frame
      GST_ELEMENT_ERROR(self, LIBRARY, SETTINGS, ("facetrack: %s", optionsError.c_str()), (nullptr));
      return GST_FLOW_ERROR;
    }
    const EngineOptions &options = e.Options;
    if (changed) {
      // For example, norm-r-from 0.6 with norm-r-to 0.4. This warns rather than fails, because the
      // two ends are set one at a time and may pass through such a state.
      const bool swapped = options.Values.NormRTo < options.Values.NormRFrom ||
                           options.Values.NormGTo < options.Values.NormGFrom ||
                           options.RadiusTo < options.RadiusFrom;
      if (swapped && !e.WarnedSwapped)
        GST_ELEMENT_WARNING(self, LIBRARY, SETTINGS,
                            ("facetrack: a range's ends are swapped; it matches nothing"), (nullptr));
      e.WarnedSwapped = swapped;
    }

    // Comes before the reset check below, so a change of fit replaces the engine on this same
    // frame, before it sees the new picture.
    if (!e.FitReady || e.PreparedFit != options.Fit) {
      // Another fit is another picture: the previous frame and the track would not match it.
      if (e.FitReady) self->ResetPending->store(true);
      PrepareFit(self, options.Fit);
    }
    // The exchange stands first so that the flag is lowered even when there is no engine yet;
    // swapped round, the next frame would build a second one. A new engine receives the current
    // options at once, while a mere change of options keeps the existing engine and its track.
    if (self->ResetPending->exchange(false) || !e.Run)
      e.Run = std::make_unique<Engine>(options);
    else if (changed)
      e.Run->UpdateOptions(options);

    GstVideoFrame frame;
    if (!gst_video_frame_map(&frame, &e.InInfo, buffer, GST_MAP_READ)) {
      GST_ELEMENT_ERROR(self, STREAM, FAILED, ("facetrack could not read a frame"), (nullptr));
      return GST_FLOW_ERROR;
    }
    MakePicture(e, &frame);
    // The engine works on e.Picture, so the frame need not stay mapped during the analysis.
    gst_video_frame_unmap(&frame);
    const GstClockTime pts = GST_BUFFER_PTS(buffer);
    // The element draws on the frame itself, never the engine's overlay picture.
    const EngineFrame f = e.Run->Process(
        e.Picture,
        GST_CLOCK_TIME_IS_VALID(pts) ? std::optional<double>(double(pts) / GST_SECOND) : std::nullopt, false);

    // Mapped for reading as well as writing, since an outline changes a few pixels and the others
    // must survive.
    if (view != FacetrackView::Frame || (draw && f.Found)) {
      if (!gst_video_frame_map(&frame, &e.InInfo, buffer, GST_MAP_READWRITE)) {
        GST_ELEMENT_ERROR(self, STREAM, FAILED, ("facetrack could not write a frame"), (nullptr));
        return GST_FLOW_ERROR;
      }
      // The view replaces the whole frame, so it goes first and the outlines end up on top of it.
      if (view != FacetrackView::Frame) ShowView(e, *e.Run, view, &frame);
      if (draw && f.Found) {
        const PackedRgb out(&frame);
        // Faces are in picture coordinates; DrawOutlineOnFrame scales them to the frame and passes
        // on only positions inside it. The colour 255, 0, 0 is in B, G, R order, hence blue.
        for (const ReportedFace &face : ReportedFaces(f))
          DrawOutlineOnFrame(e.Fit, face.X, face.Y, face.Radius,
                             [&](int x, int y) { out.Set(x, y, 255, 0, 0); });
      }
      gst_video_frame_unmap(&frame);
    }
    // Posted whether or not a face was found, and before the buffer goes on downstream.
    PostResult(self, e, f, pts);
    return GST_FLOW_OK;
  } catch (const std::exception &err) {
    // The caller is C code, which a C++ exception must not reach, so a failure becomes an element
    // error and ends the stream.
    GST_ELEMENT_ERROR(self, STREAM, FAILED, ("facetrack: %s", err.what()), (nullptr));
    return GST_FLOW_ERROR;
  }
}

// Called by GstVideoFilter when caps are agreed. The outgoing format is ignored because the frame
// is changed in place. The fit is left to the next TransformIp, which knows the current mode.
gboolean SetInfo(GstVideoFilter *filter, GstCaps *, GstVideoInfo *inInfo, GstCaps *, GstVideoInfo *) {
  GstFacetrack *self = GST_FACETRACK(filter);
  Work &e = *self->Streaming;
  e.InInfo = *inInfo;
  e.HaveInfo = true;
  e.FitReady = false;
  // A new format is a new stream to the tracker: its state would be in other coordinates.
  self->ResetPending->store(true);
  return TRUE;
}

// A flush, as after a seek, or a new stream breaks the sequence of frames, so motion against the
// previous frame would mean nothing. The event still goes to the parent class, which does its own
// handling and passes it on.
gboolean SinkEvent(GstBaseTransform *trans, GstEvent *event) {
  GstFacetrack *self = GST_FACETRACK(trans);
  if (GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP || GST_EVENT_TYPE(event) == GST_EVENT_STREAM_START)
    self->ResetPending->store(true);
  return GST_BASE_TRANSFORM_CLASS(gst_facetrack_parent_class)->sink_event(trans, event);
}

// Drops the engine and the format, so a restart must negotiate again before its first frame. The
// copied options stay, and the next engine is built from them even if no property has changed
// since.
gboolean Stop(GstBaseTransform *trans) {
  GstFacetrack *self = GST_FACETRACK(trans);
  Work &e = *self->Streaming;
  e.Run.reset();
  e.FitReady = false;
  e.HaveInfo = false;
  self->ResetPending->store(true);
  return TRUE;
}

} // namespace

static void gst_facetrack_class_init(GstFacetrackClass *klass) {
  GST_DEBUG_CATEGORY_INIT(facetrack_debug, "facetrack", 0, "facetrack face tracker");
  GObjectClass *gobject = G_OBJECT_CLASS(klass);
  gobject->set_property = SetProperty;
  gobject->get_property = GetProperty;
  gobject->finalize = Finalize;

  // The same default-constructed settings that an instance starts with, so the advertised defaults
  // match the real ones.
  const FacetrackSettings defaults;
  for (const auto &p : IntProperties)
    g_object_class_install_property(
        gobject, p.Id, g_param_spec_int(p.Name, p.Nick, p.Blurb, p.Min, p.Max, defaults.*p.Field, PropFlags));
  for (const auto &p : DoubleProperties)
    g_object_class_install_property(
        gobject, p.Id,
        g_param_spec_double(p.Name, p.Nick, p.Blurb, p.Min, p.Max, defaults.*p.Field, PropFlags));
  g_object_class_install_property(gobject, PROP_DRAW,
                                  g_param_spec_boolean("draw", "Draw",
                                                       "Draw the found face as a blue ellipse on the frame",
                                                       defaults.Draw, PropFlags));
  g_object_class_install_property(
      gobject, PROP_VIEW,
      g_param_spec_enum("view", "View", "What the outgoing picture shows: the frame, or a mask for tuning",
                        ViewGetType(), int(defaults.View), PropFlags));
  g_object_class_install_property(
      gobject, PROP_FIT,
      g_param_spec_enum("fit", "Fit",
                        "How a frame of another size or shape becomes the 352 x 288 picture analysed",
                        FitGetType(), int(defaults.Fit), PropFlags));
  g_object_class_install_property(gobject, PROP_MODE,
                                  g_param_spec_enum("mode", "Mode",
                                                    "How the face is followed (batch mode's --mode)",
                                                    ModeGetType(), int(defaults.Mode), PropFlags));
  // Marks the enum types as part of the plugin's interface, so that GStreamer's documentation
  // tools list their values.
  gst_type_mark_as_plugin_api(ModeGetType(), GstPluginAPIFlags(0));
  gst_type_mark_as_plugin_api(ViewGetType(), GstPluginAPIFlags(0));
  gst_type_mark_as_plugin_api(FitGetType(), GstPluginAPIFlags(0));

  GstElementClass *element = GST_ELEMENT_CLASS(klass);
  gst_element_class_set_static_metadata(
      element, "Face tracker", "Filter/Analyzer/Video",
      "Finds and follows a face (an upright ellipse) from motion, skin colour and edges; draws it in blue "
      "and "
      "posts a 'facetrack' message per frame",
      "facetrack maintainers <maintainers@users.noreply.c-seed-a53f4e60.example>");
  gst_element_class_add_static_pad_template(element, &SinkTemplate);
  gst_element_class_add_static_pad_template(element, &SrcTemplate);

  GstBaseTransformClass *trans = GST_BASE_TRANSFORM_CLASS(klass);
  // Replaces the parent's handler, which is why SinkEvent has to call it itself.
  trans->sink_event = SinkEvent;
  trans->stop = Stop;
  trans->transform_ip = TransformIp; // in place, mapping the frame itself
  GstVideoFilterClass *video = GST_VIDEO_FILTER_CLASS(klass);
  video->set_info = SetInfo;
}

static void gst_facetrack_init(GstFacetrack *self) {
  self->Settings = new FacetrackSettings;
  self->Streaming = new Work;
  // Starts raised, as does OptionsChanged below: the first frame then copies the options into
  // Work, whose own copy is still default-made, and builds the engine from them.
  self->ResetPending = new std::atomic<bool>(true);
  // Made here outside RebuildOptions, so the defaults themselves must convert without an error.
  self->Options = new EngineOptions(FacetrackEngineOptions(*self->Settings));
  self->OptionsError = new std::string;
  self->OptionsChanged = new std::atomic<bool>(true);
  // Every frame is analysed, as in batch mode: skipping late ones would change the track.
  gst_base_transform_set_qos_enabled(GST_BASE_TRANSFORM(self), FALSE);
}

// Returns a copy taken under the lock, so the fields belong together even if another thread is
// setting properties. The element must be a facetrack.
FacetrackSettings FacetrackElementSettings(GstElement *element) {
  GstFacetrack *self = GST_FACETRACK(element);
  GST_OBJECT_LOCK(self);
  const FacetrackSettings s = *self->Settings;
  GST_OBJECT_UNLOCK(self);
  return s;
}

// With rank NONE, autoplugging passes the element over; a pipeline has to name it.
gboolean FacetrackPluginInit(GstPlugin *plugin) {
  return gst_element_register(plugin, "facetrack", GST_RANK_NONE, gst_facetrack_get_type());
}
