// SPDX-License-Identifier: MIT
#pragma once
// The batch command line, parsed without Qt or GStreamer (the fuzz target links it alone).
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/Defaults.h"
#include "engine/EngineOptions.h"

struct BatchError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The engine's options and what a headless run does around them.
struct BatchOptions : EngineOptions {
  std::string Source;
  std::optional<long long> Frames; // stop after this many
  std::string CsvPath;             // empty: standard output
  std::string OutDir;              // empty: no pictures
  long long Every = 1;
  std::string VideoPath;                       // empty: no video
  std::string PlotPath;                        // empty: no plot
  std::vector<std::string> Warnings;           // options that have no effect, for stderr
  bool EveryGiven = false;                     // --every was given (it needs --out)
  int StallTimeoutS = defaults::StallTimeoutS; // give up on a source that delivers no frame for this long
};

// A day: longer would overflow the milliseconds the sources count in.
constexpr int MaxStallTimeoutS = 86400;

// Options after --batch (the program name and --batch itself excluded). Numbers go
// through the edit boxes' conversions. Raises BatchError with a message for the user.
BatchOptions ParseBatchOptions(const std::vector<std::string> &args);
// An option batch mode knows (its name alone, as --csv).
bool IsBatchOption(const std::string &name);
TrackMode ParseTrackMode(const std::string &text);
// --faces: N from 1 up, or all (0).
int ParseFaces(const std::string &text);
FitMode ParseFitMode(const std::string &option, const std::string &text);
