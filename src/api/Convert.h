// SPDX-License-Identifier: MIT
#pragma once
// Between the public types and the engine's.
#include "engine/EngineOptions.h"
#include "facetrack/options.h"

// Raises std::invalid_argument for options that fail validate().
EngineOptions ToEngineOptions(const facetrack::Options &options);
FitMode ToFitMode(facetrack::Fit fit);
