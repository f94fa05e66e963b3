/*
 * Takes frames one by one through analysis and then a face search or a tracking step, and turns
 * each result into a CSV row. The working state and the Tracking flag carry over between calls, so
 * frames must arrive in order. Frame 0 is only analysed; later frames search until a face is
 * found, and from then on each takes a tracking step.
 */
#include "batch/BatchRun.h"

#include <chrono>
#include <cstdio>

namespace {

double MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

BatchRun::BatchRun(const BatchOptions &options) : Options(options), Ws(std::make_unique<WorkingState>()) {
  Ws->MakeBitmaps();
}

BatchFrame BatchRun::Process(const TBitmap &frame) {
  BatchFrame f;
  f.Index = Next++;
  auto start = std::chrono::steady_clock::now();
  // The contour picture is this frame with the pass's contour drawn over it.
  CopyContourBackground(*Ws, &frame);
  AnalysisPass(*Ws, &frame, Options.Values);
  f.AnalysisMs = MsSince(start);

  // A tracking step leaves its own picture in the overlay.
  if (f.Index < 1 || !Tracking) OverlayBmp.Assign(&frame);
  if (f.Index >= 1) {
    start = std::chrono::steady_clock::now();
    if (!Tracking) {
      f.Searched = true;
      // Until a face is found, every frame searches again, as a user would press
      // Tracking again.
      if (InitialSearch(*Ws, Options.RadiusFrom, Options.RadiusTo)) {
        Tracking = true;
        f.Found = true;
        f.X = Ws->TrackX;
        f.Y = Ws->TrackY;
        f.Radius = Ws->TrackRadius;
        // InitialSearch leaves the position in the working state, so the score is computed here
        // from that position.
        f.Score = RingScore(*Ws, f.X, f.Y, f.Radius);
        FoundEllipse shown;
        shown.Found = true;
        shown.FoundX = f.X;
        shown.FoundY = f.Y;
        shown.FoundRadius = f.Radius;
        DrawTrackOutline(OverlayBmp, shown, Ws->FrameWidth(), Ws->FrameHeight());
      }
    } else {
      f.Tracked = true;
      // A miss here does not clear Tracking, so the next frame takes another tracking step, not a
      // new search.
      const FoundEllipse found = TrackingStep(*Ws, &frame, OverlayBmp);
      f.Found = found.Found;
      f.X = found.FoundX;
      f.Y = found.FoundY;
      f.Radius = found.FoundRadius;
      f.Score = found.FoundScore;
    }
    f.TrackingMs = MsSince(start);
  }
  // Stays true on a missed frame, whose row then has found 0 but still fills the track columns.
  f.HasTrack = Tracking;
  f.TrackX = Ws->TrackX;
  f.TrackY = Ws->TrackY;
  f.TrackRadius = Ws->TrackRadius;
  return f;
}

std::string CsvHeader() {
  return "frame,found,x,y,radius,score,track_x,track_y,track_radius,analysis_ms,tracking_ms\n";
}

// Missing values leave empty cells, so each row keeps the header's eleven columns: frame 0 gives
// "0,,,,,,,,,1.234,".
std::string CsvRow(const BatchFrame &f) {
  char buf[512];
  std::string row = std::to_string(f.Index) + ",";
  const bool ran = f.Searched || f.Tracked;
  row += ran ? (f.Found ? "1," : "0,") : ",";
  if (f.Found) {
    // 17 significant digits let the score be read back as the same double.
    std::snprintf(buf, sizeof buf, "%d,%d,%d,%.17g,", f.X, f.Y, f.Radius, f.Score);
    row += buf;
  } else {
    row += ",,,,";
  }
  if (f.HasTrack) {
    std::snprintf(buf, sizeof buf, "%d,%d,%d,", f.TrackX, f.TrackY, f.TrackRadius);
    row += buf;
  } else {
    row += ",,,";
  }
  std::snprintf(buf, sizeof buf, "%.3f,", f.AnalysisMs);
  row += buf;
  if (ran) {
    std::snprintf(buf, sizeof buf, "%.3f", f.TrackingMs);
    row += buf;
  }
  return row + "\n";
}
