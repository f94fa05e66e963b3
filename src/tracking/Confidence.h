#pragma once
// How much a found ellipse looks like a face, from the planes of the pass that found it.
// Cheap: a few hundred plane reads per candidate, no Qt, no allocation.
#include "analysis/WorkingState.h"

// The cues, each about 0..1 (see the README for how they are combined).
struct FaceCues {
  double EdgeSupport = 0; // ring points with an edge within one pixel
  double SkinInside = 0;  // skin-mask cells inside the inner ellipse
  double SkinAround = 0;  // skin-mask cells in the annulus just outside the ellipse
  double EyeBand = 0;     // how much darker the eye band is than the cheek band (grey plane)
  double MouthBand = 0;   // how much darker the mouth band is than the cheek band
  double Flatness = 0;    // 1 - grey spread of the cheek band: walls and skin are even, foliage is not
};

FaceCues MeasureFaceCues(const WorkingState &ws, int x, int y, int r);

// The cues combined into [0, 1].
double FaceConfidence(const FaceCues &cues);

// Both in one.
inline double FaceConfidence(const WorkingState &ws, int x, int y, int r) {
  return FaceConfidence(MeasureFaceCues(ws, x, y, r));
}
