#pragma once
// The per-frame work of a headless run, without Qt: one analysis pass, then the search or
// a tracking step, and the CSV row that reports it. Batch mode and the GStreamer element
// both run frames through this, so the same frames give the same results.
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/Analysis.h"
#include "batch/FitMode.h"
#include "tracking/Confidence.h"
#include "tracking/Tracking.h"
#include "tracking/Verifier.h"

struct BatchError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// track: search until found, then one tracking step per frame. search: the full search on
// every frame. auto: tracking steps while the face is held, the full search whenever the
// track is in doubt or lost.
enum class TrackMode { Track, Search, Auto };
// How a source of another shape becomes 352 x 288.
// The tracker's state after a frame.
enum class TrackState { Searching, Tracking, Lost };

// From calibration on scripts/eval's calibration sequences (README, "Confidence").
constexpr double DefaultMinConfidence = 0.5;
constexpr int DefaultLostAfter = 3;

struct BatchOptions {
  std::string Source;
  AnalysisValues Values;
  int RadiusFrom = 60, RadiusTo = 75;
  std::optional<long long> Frames; // stop after this many
  std::string CsvPath;             // empty: standard output
  std::string OutDir;              // empty: no pictures
  long long Every = 1;
  TrackMode Mode = TrackMode::Auto;
  double MinConfidence = DefaultMinConfidence;
  int LostAfter = DefaultLostAfter; // frames without a reported face before the track is lost
  FitMode Fit = FitMode::Crop;
  std::string VideoPath;             // empty: no video
  std::string PlotPath;              // empty: no plot
  bool SearchFirstFrame = false;     // a one-frame source: search on frame 0 too
  std::vector<std::string> Warnings; // options that have no effect, for stderr
  bool Verify = true;                // ask the face verifier where it is available (auto and search modes)
  bool EveryGiven = false;           // --every was given (it needs --out)
  int StallTimeoutS = 10;            // give up on a source that delivers no frame for this long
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
  TrackState State = TrackState::Searching;
  bool HasCandidate = false; // an ellipse was weighed on this frame (Found: and reported)
  bool Verified = false;     // the verifier confirmed it (on this frame or recently)
  double Confidence = 0.0;
  double TimeS = 0.0;
};

// The per-frame work: one analysis tick with `frame` as the newest, then the search (on
// the first frame with a previous one, and again on later frames until it finds a face)
// or one tracking step. A still image, a source of one frame, is searched on that frame.
class BatchRun {
public:
  explicit BatchRun(const BatchOptions &options);
  // timeS: the frame's stream time; without one, the frame number / 25.
  BatchFrame Process(const TBitmap &frame, std::optional<double> timeS = std::nullopt);
  // Options for the frames still to come; the run's state (frames seen, track) stays.
  void UpdateOptions(const BatchOptions &options) { Options = options; }

  const WorkingState &State() const { return *Ws; }
  const TBitmap &Overlay() const { return OverlayBmp; }
  const TBitmap &Contour() const { return *Ws->ContourBmp; }

private:
  BatchOptions Options;
  std::unique_ptr<WorkingState> Ws;
  TBitmap OverlayBmp;
  FaceScorer Scorer;
  TBitmap Scratch; // the tracking step's own picture; the overlay is drawn here
  long long Next = 0;
  bool Tracking = false;
  TrackState Held = TrackState::Searching;
  int Misses = 0;
  FaceVerifier Verifier;
  bool Verifying = false;     // the verifier is loaded and asked in this mode
  bool TrackVerified = false; // the held track's last verdict
  int SinceVerify = 0, VerifyFails = 0;
  // Where the last face was reported.
  int LastX = 0, LastY = 0, LastRadius = 0;
  long long LastReported = -1; // frame index, -1 before the first
  int SinceConfirm = 0;        // frames the face was followed by its look since the cascade placed it
};

std::string CsvHeader();
std::string CsvRow(const BatchFrame &f);
const char *TrackStateName(TrackState s);
