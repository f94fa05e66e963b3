// SPDX-License-Identifier: MIT
#pragma once
// The facetrack GStreamer element: a video filter that runs each frame through the same
// per-frame engine as batch mode (Engine), draws the found face on the frame and posts
// one `facetrack` element message per frame.
#include <gst/gst.h>
#include <string>

#include "engine/Defaults.h"
#include "engine/Engine.h"
#include "engine/FrameFit.h"
#include "engine/PictureFit.h"

enum class FacetrackView { Frame, Motion, Region, Edge, Contour };

// The element's properties, as the user set them.
struct FacetrackSettings {
  int MotionThreshold = defaults::MotionThreshold;
  int GradientThreshold = defaults::GradientThreshold;
  double NormRFrom = defaults::NormRFrom, NormRTo = defaults::NormRTo;
  double NormGFrom = defaults::NormGFrom, NormGTo = defaults::NormGTo;
  // Until set, the radius ends follow the mode's own range, as batch mode's --radius does.
  int RadiusFrom = defaults::RadiusFromFor(defaults::Mode), RadiusTo = defaults::RadiusToFor(defaults::Mode);
  bool RadiusFromSet = false, RadiusToSet = false;
  bool Draw = true;
  FacetrackView View = FacetrackView::Frame;
  FitMode Fit = defaults::Fit;
  TrackMode Mode = defaults::Mode;
  double MinConfidence = defaults::MinConfidence;
  int LostAfter = defaults::LostAfter;
  int Faces = defaults::Faces;
};

// Engine options from the properties: the skin bounds mean what their shortest decimal
// text means on the command line. Raises EConvertError on a value no option could hold.
EngineOptions FacetrackEngineOptions(const FacetrackSettings &settings);

GType FacetrackElementGetType();
// The current properties of a facetrack element (for tests and tools).
FacetrackSettings FacetrackElementSettings(GstElement *element);

// Registers the element `facetrack` with the plugin.
gboolean FacetrackPluginInit(GstPlugin *plugin);
