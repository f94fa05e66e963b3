// SPDX-License-Identifier: MIT
#include "engine/EngineOptions.h"

#include <charconv>

#include "engine/Defaults.h"

// Fills the options from the defaults table and turns plain numbers into analysis values through
// their text, so they take the same conversion as typed ones. The radii are set after Mode because
// they depend on it: the default Auto gives 20 to 140.
EngineOptions::EngineOptions()
    : Values(MakeAnalysisValues(defaults::MotionThreshold, defaults::NormRFrom, defaults::NormRTo,
                                defaults::NormGFrom, defaults::NormGTo, defaults::GradientThreshold)),
      Fit(defaults::Fit) {
  Mode = defaults::Mode;
  RadiusFrom = defaults::RadiusFromFor(Mode);
  RadiusTo = defaults::RadiusToFor(Mode);
  MinConfidence = defaults::MinConfidence;
  LostAfter = defaults::LostAfter;
  Verify = defaults::Verify;
  Faces = defaults::Faces;
}

std::string DecimalText(double v) {
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  // to_chars adds no terminating zero, so the string ends at res.ptr.
  return std::string(buf, res.ptr);
}

AnalysisValues MakeAnalysisValues(int motionThreshold, double normRFrom, double normRTo, double normGFrom,
                                  double normGTo, int gradientThreshold) {
  return ConvertAnalysisValues(std::to_string(motionThreshold), DecimalText(normRFrom), DecimalText(normRTo),
                               DecimalText(normGFrom), DecimalText(normGTo),
                               std::to_string(gradientThreshold));
}
