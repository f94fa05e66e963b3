#pragma once
// The facetrack GStreamer element: a video filter that runs each frame through the same
// per-frame engine as batch mode (BatchRun), draws the found face on the frame and posts
// one `facetrack` element message per frame.
#include <gst/gst.h>
#include <string>

#include "batch/BatchRun.h"
#include "gst/FrameFit.h"

enum class FacetrackView { Frame, Motion, Region, Edge, Contour };

// The element's properties. Numbers are kept as the user gave them and reach the engine
// through batch mode's text conversions (FacetrackBatchOptions).
struct FacetrackSettings {
  int MotionThreshold = 15;
  int GradientThreshold = 15;
  double NormRFrom = 0.35, NormRTo = 0.57;
  double NormGFrom = 0.28, NormGTo = 0.35;
  int RadiusFrom = 60, RadiusTo = 75;
  bool Draw = true;
  FacetrackView View = FacetrackView::Frame;
  FitMode Fit = FitMode::Crop;
  TrackMode Mode = TrackMode::Auto;
  double MinConfidence = DefaultMinConfidence;
  int LostAfter = DefaultLostAfter;
};

// The shortest decimal text that reads back as `v` ("0.35" for 0.35), so a skin bound
// set as a double means what the same text means in batch mode's options.
std::string DecimalText(double v);

// Engine options from the properties, through ConvertAnalysisValues and StrToInt as batch
// mode converts its options. Raises EConvertError on a value no option could hold.
BatchOptions FacetrackBatchOptions(const FacetrackSettings &settings);

GType FacetrackElementGetType();
// The current properties of a facetrack element (for tests and tools).
FacetrackSettings FacetrackElementSettings(GstElement *element);

// Registers the element `facetrack` with the plugin.
gboolean FacetrackPluginInit(GstPlugin *plugin);
