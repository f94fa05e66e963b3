// SPDX-License-Identifier: MIT
#pragma once
// The one table of option defaults: the command line, the element, the library and the
// Python module all read it. The skin bounds reach the analysis as the long double their
// shortest decimal text reads as (DecimalText, then StrToFloat), as the edit boxes do.
#include "engine/FitMode.h"
#include "tracking/FollowPolicy.h"

namespace defaults {
constexpr int MotionThreshold = 15;
constexpr int GradientThreshold = 15;
constexpr double NormRFrom = 0.35, NormRTo = 0.57;
constexpr double NormGFrom = 0.28, NormGTo = 0.35;
// Radii of the face search. Track and search modes keep the window's range; auto mode,
// with the cascade to find faces, takes every distance from far back to close up (the
// rings alone, --verify off, are lost over so wide a range: they keep the window's).
constexpr int RadiusFrom = 60, RadiusTo = 75;
constexpr int AutoRadiusFrom = 20, AutoRadiusTo = 140;
constexpr int RadiusFromFor(TrackMode m, bool verify = true) {
  return m == TrackMode::Auto && verify ? AutoRadiusFrom : RadiusFrom;
}
constexpr int RadiusToFor(TrackMode m, bool verify = true) {
  return m == TrackMode::Auto && verify ? AutoRadiusTo : RadiusTo;
}
// From calibration on scripts/eval's calibration sequences (docs/accuracy.md).
constexpr double MinConfidence = 0.5;
constexpr int LostAfter = 3;
constexpr TrackMode Mode = TrackMode::Auto;
constexpr FitMode Fit = FitMode::Crop;
constexpr bool Verify = true;
constexpr int Faces = 1; // faces reported per frame; 0: all
constexpr int StallTimeoutS = 10;

// The range the tracker can use for a face's radius in 352 x 288 rows.
constexpr int RadiusMin = 1, RadiusMax = 1000;
} // namespace defaults
