// SPDX-License-Identifier: MIT
#include "batch/BatchCommand.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "batch/Batch.h"
#include "batch/BatchOutput.h"
#include "batch/BatchResults.h"
#include "video/FrameBitmap.h"
#include "video/OpenSource.h"

namespace {

// An endless demo scene stops here unless --frames says otherwise.
constexpr long long DemoBatchFrames = 300;

} // namespace

// The result is 2 when the arguments or the source are refused, 128 plus the signal's number when
// a stop signal came while the source was opening, RunBatch's own code when that is not zero, 1
// when the source failed or gave no frame, 3 when frames were lost, and 0 otherwise.
int BatchMain(const std::vector<std::string> &args) {
  // A closed pipe shows as EPIPE on the next row and ends the run there.
  std::signal(SIGPIPE, SIG_IGN);
  WatchStopSignals();
  BatchOptions options;
  SourceSpec sourceSpec;
  std::string error;
  try {
    options = ParseBatchOptions(args);
    CheckResultOptions(options, options.EveryGiven);
  } catch (const BatchError &e) {
    std::fprintf(stderr, "facetrack: %s\nTry 'facetrack --help'.\n", e.what());
    return 2;
  }
  for (const std::string &warning : options.Warnings)
    std::fprintf(stderr, "facetrack: warning: %s\n", warning.c_str());
  const std::string sourceName = EchoText(options.Source);
  if (!ParseSourceSpec(options.Source, sourceSpec, error)) {
    std::fprintf(stderr, "facetrack: %s\n", error.c_str());
    return 2;
  }
  try {
    // This has to come before RunBatch creates its outputs, since from then on a file named as
    // both source and output could be overwritten.
    RefuseOutputOverSource(options, sourceSpec);
  } catch (const BatchError &e) {
    std::fprintf(stderr, "facetrack: %s\n", e.what());
    return 2;
  }
  std::optional<long long> total;
  if (sourceSpec.Kind == SourceKind::Demo) {
    // A spec without its own count takes --frames, or 300 without that option, so a demo's total
    // is known up front: --frames 50 gives 50. A count in the spec stays, and RunBatch still stops
    // earlier if --frames is smaller.
    if (sourceSpec.DemoFrames == 0)
      sourceSpec.DemoFrames = uint64_t(options.Frames.value_or(DemoBatchFrames));
    total = static_cast<long long>(sourceSpec.DemoFrames);
  }
  options.SearchFirstFrame = sourceSpec.Kind == SourceKind::File && IsStillPicture(sourceSpec.Location);
  OpenOptions openOptions;
  openOptions.StallTimeoutMs = options.StallTimeoutS * 1000;
  openOptions.Fit = options.Fit;
  openOptions.Cancelled = [] { return StopSignalSeen() != 0; };
  auto source = OpenVideoSource(sourceSpec, SourceMode::Batch, error, openOptions);
  // Asked before the null check: an opening cut short by a signal may give no source, which would
  // otherwise be reported as one that cannot be opened, with exit code 2.
  if (const int signal = StopSignalSeen()) {
    std::fprintf(stderr, "facetrack: stopped by SIG%s after 0 frames\n", sigabbrev_np(signal));
    return 128 + signal;
  }
  if (!source) {
    std::fprintf(stderr, "facetrack: cannot open source '%s': %s\n", sourceName.c_str(), error.c_str());
    return 2;
  }
  VideoFrame frame;
  std::string failure;
  long long delivered = 0;
  bool ended = false; // the source ran out, rather than --frames or an output error
  // The first frame is read ahead: after it the stream's rate and length are known.
  bool ahead = source->ReadNext(frame);
  // With ended set here, the reader's first call returns false without reading again, and the
  // error text taken now is kept for the report after the run.
  if (!ahead) failure = source->TakeError(), ended = true;
  const double rate = source->FrameRate();
  if (!total) total = FramesInDuration(source->DurationMs(), rate);
  const int rc = RunBatch(
      options,
      [&](TBitmap &bitmap) {
        if (ahead) {
          ahead = false;
        } else if (ended || !source->ReadNext(frame)) {
          if (!ended) failure = source->TakeError();
          ended = true;
          return false;
        }
        CopyFrameToBitmap(frame, bitmap);
        ++delivered;
        return true;
      },
      total, rate, [&]() -> std::optional<double> { return double(frame.TimestampMs) / 1000.0; });
  // RunBatch has already reported its own errors, so a nonzero code goes out as it is and the
  // source's faults are not reported on top.
  if (rc != 0) return rc;
  if (!failure.empty()) {
    std::fprintf(stderr, "facetrack: source '%s' failed after %lld frame%s: %s\n", sourceName.c_str(),
                 delivered, delivered == 1 ? "" : "s", failure.c_str());
    return 1;
  }
  if (ended && delivered == 0) {
    const std::string lost = source->Lost();
    std::fprintf(stderr, "facetrack: source '%s' gave no frame at all%s%s\n", sourceName.c_str(),
                 lost.empty() ? "" : ": ", lost.c_str());
    return 1;
  }
  // Stopped by --frames: what was lost among the frames read still counts.
  const std::string lost = ended ? source->Lost() : source->LostBefore(uint64_t(delivered));
  // The frames that did arrive were still delivered, so this is neither a plain success nor a
  // failed source: code 3 lets a script tell the difference.
  if (!lost.empty()) {
    std::fprintf(stderr, "facetrack: source '%s' was incomplete (%lld frame%s read): %s\n",
                 sourceName.c_str(), delivered, delivered == 1 ? "" : "s", lost.c_str());
    return 3;
  }
  return 0;
}
