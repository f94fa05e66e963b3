// SPDX-License-Identifier: MIT
#pragma once
// The per-frame engine behind batch mode, the element and the library: one analysis pass,
// the follow policy, and the overlay picture. The same frames give the same results
// whichever front end feeds them.
#include <memory>
#include <optional>

#include "analysis/Analysis.h"
#include "engine/EngineOptions.h"
#include "tracking/FollowPolicy.h"

// Everything one frame leaves behind.
struct EngineFrame : FollowResult {
  long long Index = 0;
  int TrackX = 0, TrackY = 0, TrackRadius = 0;
  double AnalysisMs = 0.0, TrackingMs = 0.0;
  double TimeS = 0.0;
};

// The per-frame work: one analysis tick with `frame` as the newest, then the search (on
// the first frame with a previous one, and again on later frames until it finds a face)
// or one tracking step. A still image, a source of one frame, is searched on that frame.
class Engine {
public:
  explicit Engine(const EngineOptions &options);
  // timeS: the frame's stream time; without one, the frame number / 25. Without `overlay`
  // the overlay picture is not drawn (Overlay() keeps the last one drawn), for a caller that
  // draws on its own frames.
  EngineFrame Process(const TBitmap &frame, std::optional<double> timeS = std::nullopt, bool overlay = true);
  // Options for the frames still to come; the run's state (frames seen, track) stays.
  void UpdateOptions(const EngineOptions &options);
  const EngineOptions &Options() const { return Opts; }

  const WorkingState &State() const { return *Ws; }
  // The frame with the reported face drawn on it.
  const TBitmap &Overlay() const { return OverlayBmp; }
  const TBitmap &Contour() const { return *Ws->ContourBmp; }

private:
  void DrawOverlay(const TBitmap &frame, const FollowResult &r);

  EngineOptions Opts;
  std::unique_ptr<WorkingState> Ws;
  FollowPolicy Policy;
  TBitmap OverlayBmp;
  TBitmap Scratch; // the tracking step's own picture; the overlay is drawn here
  long long Next = 0;
};
