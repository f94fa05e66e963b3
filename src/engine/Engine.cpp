// SPDX-License-Identifier: MIT
#include "engine/Engine.h"

#include <chrono>

namespace {

double MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

Engine::Engine(const EngineOptions &options)
    : Opts(options), Ws(std::make_unique<WorkingState>()), Policy(options) {
  Ws->MakeBitmaps();
}

void Engine::UpdateOptions(const EngineOptions &options) {
  Opts = options;
  Policy.SetOptions(options);
}

EngineFrame Engine::Process(const TBitmap &frame, std::optional<double> timeS, bool overlay) {
  EngineFrame f;
  f.Index = Next++;
  f.TimeS = timeS ? *timeS : double(f.Index) / 25.0;
  auto start = std::chrono::steady_clock::now();
  // The contour picture is this frame with the pass's contour drawn over it.
  CopyContourBackground(*Ws, &frame);
  AnalysisPass(*Ws, &frame, Opts.Values);
  f.AnalysisMs = MsSince(start);

  start = std::chrono::steady_clock::now();
  static_cast<FollowResult &>(f) = Policy.Step(*Ws, f.Index, frame, Scratch);
  if (overlay) DrawOverlay(frame, f);
  if (f.Searched || f.Tracked) f.TrackingMs = MsSince(start);
  f.TrackX = Ws->TrackX;
  f.TrackY = Ws->TrackY;
  f.TrackRadius = Ws->TrackRadius;
  return f;
}

// A tracking step whose ellipse is the one reported has already drawn exactly this picture.
void Engine::DrawOverlay(const TBitmap &frame, const FollowResult &r) {
  auto outline = [&](int x, int y, int radius) {
    FoundEllipse shown;
    shown.Found = true;
    shown.FoundX = x;
    shown.FoundY = y;
    shown.FoundRadius = radius;
    DrawTrackOutline(OverlayBmp, shown, Ws->FrameWidth(), Ws->FrameHeight());
  };
  if (!r.Found) {
    OverlayBmp.Assign(&frame);
  } else if (r.StepPicture) {
    OverlayBmp.AssignSwapping(Scratch);
  } else {
    OverlayBmp.Assign(&frame);
    outline(r.X, r.Y, r.Radius);
  }
  // Every other reported face, the same way.
  for (const ReportedFace &face : r.Others)
    outline(face.X, face.Y, face.Radius);
}
