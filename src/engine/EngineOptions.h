// SPDX-License-Identifier: MIT
#pragma once
// What the per-frame engine needs to know: the analysis numbers, the follow policy's
// options and the fit. A default-made EngineOptions holds the table of defaults.
#include <string>

#include "analysis/Analysis.h"
#include "engine/FitMode.h"
#include "tracking/FollowPolicy.h"

struct EngineOptions : FollowOptions {
  EngineOptions();
  AnalysisValues Values;
  FitMode Fit;
};

// The shortest decimal text that reads back as `v` ("0.35" for 0.35), so a skin bound
// given as a double means what the same text means on the command line.
std::string DecimalText(double v);

// The analysis numbers from plain numbers, through the edit boxes' conversions (the skin
// bounds as their DecimalText). Raises EConvertError for a bound that is not a number.
AnalysisValues MakeAnalysisValues(int motionThreshold, double normRFrom, double normRTo, double normGFrom,
                                  double normGTo, int gradientThreshold);
