// SPDX-License-Identifier: MIT
#pragma once
// What a run leaves beside the CSV (an annotated video, a plot of the track), the checks
// of the options that name them, the progress line, and whether the source was whole.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "batch/BatchOptions.h"
#include "batch/Plot.h"
#include "engine/Engine.h"

class VideoWriter;

// Checks --out, --video and --plot once the options are read; raises BatchError for a
// bad one and adds warnings for options that have no effect. `everyGiven`: --every was
// on the command line.
void CheckResultOptions(BatchOptions &options, bool everyGiven);

// The video and the plot of one run.
class ResultWriters {
public:
  // Opens the video now, so that a missing encoder or an unwritable file is said before
  // the run. `frameRate` 0: 25 frames a second.
  ResultWriters(const BatchOptions &options, double frameRate);
  ~ResultWriters();
  void Add(const EngineFrame &frame, const TBitmap &overlay);
  // Finishes the video and writes the plot; raises BatchError when either fails.
  void Finish();
  // After a failure elsewhere: finishes what can be finished, removes what cannot.
  void Salvage() noexcept;

private:
  const BatchOptions &Options;
  double Rate;
  std::unique_ptr<VideoWriter> Video;
  std::vector<PlotPoint> Points;
  bool PlotTried = false;
};

PlotPoint PlotPointOf(const EngineFrame &frame, double frameRate);

// "frames 120/750  16%  0:35 left  17.9 fps"; without a total: "frames 120  17.9 fps".
std::string ProgressLine(long long done, std::optional<long long> total, double seconds);

// Frames a source of this length holds at this rate; none when either is unknown.
std::optional<long long> FramesInDuration(int64_t durationMs, double frameRate);
