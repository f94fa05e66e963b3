// SPDX-License-Identifier: MIT
#include "batch/BatchResults.h"

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "batch/VideoWriter.h"
#include "video/SourceText.h"

namespace fs = std::filesystem;

// Throws for a setting the run cannot carry out and warns for one that merely does nothing;
// options.Warnings is the sole field changed, and the disk is looked at but not written.
void CheckResultOptions(BatchOptions &options, bool everyGiven) {
  if (!options.OutDir.empty()) {
    // With an error_code a failed lookup does not throw a filesystem_error, which is not a
    // BatchError.
    std::error_code ec;
    const fs::file_status st = fs::status(options.OutDir, ec);
    if (fs::exists(st) && !fs::is_directory(st))
      throw BatchError(
          "--out '" + EchoText(options.OutDir) +
          "' is a file, not a folder (--out takes a folder for pictures; --video FILE writes a video)");
    // Only a folder still to be made is warned about; an existing folder with a video-like name
    // passes silently.
    if (!fs::exists(st) && VideoFormatFor(options.OutDir))
      options.Warnings.push_back("--out '" + EchoText(options.OutDir) +
                                 "' makes a folder of pictures; for a video file use --video " +
                                 EchoText(options.OutDir));
  }
  if (everyGiven && options.OutDir.empty()) options.Warnings.push_back("--every has no effect without --out");
  if (!options.VideoPath.empty() && !VideoFormatFor(options.VideoPath))
    throw BatchError("--video: '" + EchoText(options.VideoPath) + "' must end in " + VideoExtensions());
  if (!options.PlotPath.empty() && !IsPlotPath(options.PlotPath))
    throw BatchError("--plot: '" + EchoText(options.PlotPath) + "' must end in .png or .svg");
}

// Options is kept as a reference, so the caller's object must outlive this one. A zero, negative
// or NaN rate becomes 25, and the video and the plot times share that value.
ResultWriters::ResultWriters(const BatchOptions &options, double frameRate)
    : Options(options), Rate(frameRate > 0 ? frameRate : 25.0) {
  if (!options.VideoPath.empty()) Video = std::make_unique<VideoWriter>(options.VideoPath, Rate);
}

// Defined here because the unique_ptr needs the complete VideoWriter to delete it, and the header
// only declares that class.
ResultWriters::~ResultWriters() = default;

void ResultWriters::Add(const EngineFrame &frame, const TBitmap &overlay) {
  if (Video) Video->Add(overlay);
  if (!Options.PlotPath.empty()) {
    const std::vector<ReportedFace> faces = ReportedFaces(frame);
    // A frame without reported faces still adds one point, taken from the frame itself.
    if (faces.empty() || Options.Faces == 1) {
      Points.push_back(PlotPointOf(frame, Rate));
    } else {
      // A point per face, each on its own line.
      for (const ReportedFace &face : faces) {
        // Each face starts from the frame's point, so they share its time: two faces on frame 50
        // at 25 fps both lie at 2.0 s.
        PlotPoint p = PlotPointOf(frame, Rate);
        p.X = face.X, p.Y = face.Y, p.Radius = face.Radius, p.Confidence = face.Confidence;
        p.Face = face.Id;
        Points.push_back(p);
      }
    }
  }
}

void ResultWriters::Finish() {
  if (Video) Video->Finish();
  if (!Options.PlotPath.empty() && !PlotTried) {
    // Set before the call, so that if WritePlot throws, a later Salvage does not try the plot
    // again.
    PlotTried = true;
    WritePlot(Points, Options.PlotPath, "facetrack: " + EchoText(Options.Source));
  }
}

// The video and the plot have separate try blocks, so a failing video does not cost the plot.
// Errors go to stderr, since one leaving a noexcept function would end the program.
void ResultWriters::Salvage() noexcept {
  try {
    if (Video) Video->Finish();
  } catch (const std::exception &e) {
    std::fprintf(stderr, "facetrack: %s\n", e.what());
  }
  // Unlike Finish, this writes no plot when no frame was added.
  if (Points.empty()) return;
  try {
    if (!Options.PlotPath.empty() && !PlotTried) {
      PlotTried = true;
      WritePlot(Points, Options.PlotPath, "facetrack: " + EchoText(Options.Source));
    }
  } catch (const std::exception &e) {
    std::fprintf(stderr, "facetrack: %s\n", e.what());
  }
}

PlotPoint PlotPointOf(const EngineFrame &frame, double frameRate) {
  PlotPoint p;
  p.TimeS = double(frame.Index) / (frameRate > 0 ? frameRate : 25.0);
  p.Found = frame.Found;
  p.X = frame.X;
  p.Y = frame.Y;
  p.Radius = frame.Radius;
  // Without a candidate the point keeps PlotPoint's default confidence.
  if (frame.HasCandidate) p.Confidence = frame.Confidence;
  return p;
}

namespace {

std::string Clock(double seconds) {
  // Rounded before it is split, so 3599.6 s shows as 1:00:00 and not as 59:60.
  const long long s = std::llround(std::max(seconds, 0.0));
  char buf[32];
  if (s >= 3600)
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(buf, sizeof buf, "%lld:%02lld", s / 60, s % 60);
  return buf;
}

} // namespace

std::string ProgressLine(long long done, std::optional<long long> total, double seconds) {
  const double rate = seconds > 0 ? double(done) / seconds : 0.0;
  char buf[160];
  if (!total) {
    std::snprintf(buf, sizeof buf, "frames %lld  %.1f fps", done, rate);
    return buf;
  }
  // A total estimated from the duration may be passed.
  const long long all = std::max(*total, done);
  // Truncated: 120 of 750 gives 16. If done passes the total, all equals done, which gives 100%
  // and 0:00 left; 0 of 0 also gives 100 without dividing by zero.
  const int percent = all > 0 ? int(done * 100 / all) : 100;
  const std::string left = rate > 0 ? Clock(double(all - done) / rate) : "?";
  std::snprintf(buf, sizeof buf, "frames %lld/%lld  %d%%  %s left  %.1f fps", done, all, percent,
                left.c_str(), rate);
  return buf;
}

std::optional<long long> FramesInDuration(int64_t durationMs, double frameRate) {
  // Written as !(frameRate > 0) so that NaN is refused too.
  if (durationMs <= 0 || !(frameRate > 0) || !std::isfinite(frameRate)) return std::nullopt;
  // At least one frame: 10 ms at 25 fps is 0.25, which rounds to 0 and is raised to 1.
  return std::max(1LL, std::llround(double(durationMs) / 1000.0 * frameRate));
}
