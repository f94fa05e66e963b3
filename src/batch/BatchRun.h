#pragma once
// The per-frame work of a headless run, without Qt: one analysis pass, then the search or
// a tracking step, and the CSV row that reports it. Batch mode and the GStreamer element
// both run frames through this, so the same frames give the same results.
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "analysis/Analysis.h"
#include "tracking/Tracking.h"

struct BatchError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct BatchOptions {
  std::string Source;
  AnalysisValues Values;
  int RadiusFrom = 60, RadiusTo = 75;
  std::optional<long long> Frames; // stop after this many
  std::string CsvPath;             // empty: standard output
  std::string OutDir;              // empty: no pictures
  long long Every = 1;
  int StallTimeoutS = 10; // give up on a source that delivers no frame for this long
};

// Everything one frame leaves behind.
struct BatchFrame {
  long long Index = 0;
  bool Searched = false, Tracked = false; // which tracker step ran on this frame
  bool Found = false;
  int X = 0, Y = 0, Radius = 0;
  double Score = 0.0;
  bool HasTrack = false;
  int TrackX = 0, TrackY = 0, TrackRadius = 0;
  double AnalysisMs = 0.0, TrackingMs = 0.0;
};

// The per-frame work: one analysis tick with `frame` as the newest, then the search (on
// the first frame with a previous one, and again on later frames until it finds a face)
// or one tracking step.
class BatchRun {
public:
  explicit BatchRun(const BatchOptions &options);
  BatchFrame Process(const TBitmap &frame);

  const WorkingState &State() const { return *Ws; }
  const TBitmap &Overlay() const { return OverlayBmp; }
  const TBitmap &Contour() const { return *Ws->ContourBmp; }

private:
  BatchOptions Options;
  std::unique_ptr<WorkingState> Ws;
  TBitmap OverlayBmp;
  long long Next = 0;
  bool Tracking = false;
};

std::string CsvHeader();
std::string CsvRow(const BatchFrame &f);
