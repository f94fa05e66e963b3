// SPDX-License-Identifier: MIT
#include "api/Convert.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include "engine/Defaults.h"

namespace facetrack {

// The two enumerators written out here, automatic and crop, are the public names of engine
// defaults; the other values, apart from search_first_frame, come straight from Defaults.h.
Options::Options()
    : mode(Mode::automatic), motion_threshold(defaults::MotionThreshold),
      gradient_threshold(defaults::GradientThreshold), norm_r{defaults::NormRFrom, defaults::NormRTo},
      norm_g{defaults::NormGFrom, defaults::NormGTo}, radius{defaults::AutoRadiusFrom,
                                                             defaults::AutoRadiusTo},
      min_confidence(defaults::MinConfidence), lost_after(defaults::LostAfter), fit(Fit::crop),
      verify(defaults::Verify), faces(defaults::Faces), search_first_frame(false) {
  // Ties the enumerators above to the engine's own defaults: a change of either one in Defaults.h
  // stops the build here until the initialiser follows.
  static_assert(defaults::Mode == TrackMode::Auto && defaults::Fit == FitMode::Crop);
}

namespace {

[[noreturn]] void Bad(const std::string &option, const std::string &why) {
  throw std::invalid_argument(option + ": " + why);
}

void CheckBound(const char *option, double v) {
  // The finiteness test is needed because NaN compares false with both limits and would otherwise
  // pass.
  if (!std::isfinite(v) || v < 0 || v > 1)
    Bad(option, "each end must lie between 0 and 1, got " + DecimalText(v));
}

} // namespace

void Options::validate() const {
  // An enum can hold a value outside its named ones through a cast, and the conversions further
  // down would quietly turn such a value into automatic or crop.
  if (mode != Mode::track && mode != Mode::search && mode != Mode::automatic) Bad("mode", "unknown mode");
  if (fit != Fit::crop && fit != Fit::squeeze && fit != Fit::pad) Bad("fit", "unknown fit");
  CheckBound("norm_r", norm_r.from);
  CheckBound("norm_r", norm_r.to);
  CheckBound("norm_g", norm_g.from);
  CheckBound("norm_g", norm_g.to);
  // Equal ends pass and give a range of a single value. Both ends are known to be finite by now,
  // so the comparison means something.
  if (norm_r.to < norm_r.from) Bad("norm_r", "the range's ends are swapped");
  if (norm_g.to < norm_g.from) Bad("norm_g", "the range's ends are swapped");
  for (int r : {radius.from, radius.to})
    if (r < defaults::RadiusMin || r > defaults::RadiusMax)
      Bad("radius", "each end must lie between " + std::to_string(defaults::RadiusMin) + " and " +
                        std::to_string(defaults::RadiusMax) + ", got " + std::to_string(r));
  if (radius.to < radius.from) Bad("radius", "the range's ends are swapped");
  // Written as a negated "inside" test so that NaN, which fails each comparison, is refused too.
  if (!(min_confidence >= 0 && min_confidence <= 1))
    Bad("min_confidence", "must lie between 0 and 1, got " + DecimalText(min_confidence));
  if (lost_after < 1) Bad("lost_after", "must be at least 1, got " + std::to_string(lost_after));
  if (faces < 0) Bad("faces", "must be 0 (every face) or more, got " + std::to_string(faces));
}

Range<int> default_radius(Mode mode, bool verify) {
  // Nothing is validated here: a mode that is neither track nor search counts as automatic.
  const TrackMode m = mode == Mode::track    ? TrackMode::Track
                      : mode == Mode::search ? TrackMode::Search
                                             : TrackMode::Auto;
  return {defaults::RadiusFromFor(m, verify), defaults::RadiusToFor(m, verify)};
}

} // namespace facetrack

EngineOptions ToEngineOptions(const facetrack::Options &o) {
  // Comes before the first copy, so bad options raise without a half-filled result;
  // Tracker::set_options relies on this to keep its old settings.
  o.validate();
  EngineOptions e;
  e.Values = MakeAnalysisValues(o.motion_threshold, o.norm_r.from, o.norm_r.to, o.norm_g.from, o.norm_g.to,
                                o.gradient_threshold);
  e.Mode = o.mode == facetrack::Mode::track    ? TrackMode::Track
           : o.mode == facetrack::Mode::search ? TrackMode::Search
                                               : TrackMode::Auto;
  e.Fit = ToFitMode(o.fit);
  e.RadiusFrom = o.radius.from;
  e.RadiusTo = o.radius.to;
  e.MinConfidence = o.min_confidence;
  e.LostAfter = o.lost_after;
  e.Verify = o.verify;
  e.SearchFirstFrame = o.search_first_frame;
  e.Faces = o.faces;
  return e;
}

// Whatever is neither squeeze nor pad becomes Crop. ToEngineOptions and the Source constructor
// both refuse unknown values before they call this.
FitMode ToFitMode(facetrack::Fit fit) {
  return fit == facetrack::Fit::squeeze ? FitMode::Squeeze
         : fit == facetrack::Fit::pad   ? FitMode::Pad
                                        : FitMode::Crop;
}
