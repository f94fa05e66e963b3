// SPDX-License-Identifier: MIT
#pragma once
// Headless runs over recorded video: every frame analysed and tracked, results as CSV
// and pictures.
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "batch/BatchOptions.h"
#include "batch/Csv.h"
#include "engine/Engine.h"

// Pulls frames until it returns false.
using FrameReader = std::function<bool(TBitmap &frame)>;

// The whole run; writes CSV, pictures, video and plot, a progress line on a terminal.
// `frameRate`: the source's, for the video and the plot's time axis (0: 25). Returns the
// exit code; errors are reported on stderr. A reader that gives no frame leaves every
// output as it was (nothing written, existing files untouched) and returns 0: the caller
// knows why the source gave none.
// The stream time of the frame the reader gave last, in seconds, when the source knows it.
using FrameTimer = std::function<std::optional<double>()>;
int RunBatch(const BatchOptions &options, const FrameReader &next, std::optional<long long> knownTotal,
             double frameRate = 0.0, const FrameTimer &frameTime = {});

// SIGINT, SIGTERM and SIGHUP end a run after its current frame, with its outputs closed
// (exit code 128 + signal). The handler only notes the signal.
void WatchStopSignals();
// The stop signal caught, 0 when none.
int StopSignalSeen();

// Pictures for --out: planes as 8-bit grey (255 where set) at the frame's size.
void SavePlanePng(const BytePlane &plane, int width, int height, const std::string &path);
void SaveBitmapPng(const TBitmap &bitmap, const std::string &path);
