// SPDX-License-Identifier: MIT
#pragma once
// How the tracker works: the same options, with the same defaults, as the command line's
// batch mode (docs/cli.md) and the GStreamer element.
#include "facetrack/export.h"

namespace facetrack {

// track: search until a face is found, then follow it by the ring tracker alone (the
// window's way). search: the full search on every frame. auto: follow the face while it is
// held, search again when it is in doubt or lost; the face verifier confirms faces.
enum class Mode { track, search, automatic };

// How a frame of another shape becomes the 352 x 288 picture the tracker analyses: its
// centre cut to 352:288 (crop), stretched (squeeze), or whole with black bars (pad).
enum class Fit { crop, squeeze, pad };

template <class T> struct Range {
  T from, to;
};

struct FACETRACK_API Options {
  // Guarantees: every field holds the default that batch mode and the element use.
  Options();

  Mode mode;
  int motion_threshold;   // a change above this counts as motion
  int gradient_threshold; // an edge needs a gradient of at least this
  Range<double> norm_r;   // skin: red / (red + green + blue) within this, inclusive
  Range<double> norm_g;   // skin: green / (red + green + blue) within this, inclusive
  // Face radius in 352 x 288 rows that the search tries: by default 20..140, auto mode's
  // range, whatever `mode` and `verify` are set to afterwards. Track and search modes, and
  // auto without the verifier, are made for 60..75: batch mode takes that range for them,
  // so set radius = default_radius(mode, verify) for batch mode's results.
  Range<int> radius;
  double min_confidence;  // a face is reported only with this confidence or more, 0..1
  int lost_after;         // frames without a reported face before the track is lost
  Fit fit;
  bool verify;            // ask the face verifier where it is available (auto, search)
  // Faces reported per frame at most (Result::faces), 0 for every face found; default 1.
  // Faces other than the first are found and followed in auto mode with the verifier.
  int faces;
  // Search on the very first frame too. Set it for a source of one still picture, which
  // has no previous frame to compare with (Source::still()).
  bool search_first_frame;

  // Requires nothing. Guarantees: returns only when every value is usable.
  // Throws std::invalid_argument naming the option for a swapped range, a radius outside
  // 1..1000, a skin bound outside 0..1 or not a number, min_confidence outside 0..1,
  // lost_after below 1, faces below 0, or an unknown mode or fit.
  void validate() const;
};

// Requires nothing. Guarantees: the radius range batch mode searches in `mode` when it is
// given none: 20..140 for auto mode with the verifier, 60..75 for track and search modes
// and auto without it (the range they are made for). Options() holds auto's.
FACETRACK_API Range<int> default_radius(Mode mode, bool verify = true);

} // namespace facetrack
