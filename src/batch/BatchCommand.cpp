#include "batch/BatchCommand.h"

#include <algorithm>
#include <cstdio>

#include "batch/Batch.h"
#include "batch/BatchResults.h"
#include "video/FrameBitmap.h"
#include "video/OpenSource.h"

namespace {

// An endless demo scene stops here unless --frames says otherwise.
constexpr long long DemoBatchFrames = 300;

} // namespace

int BatchMain(const std::vector<std::string> &args) {
  BatchOptions options;
  SourceSpec sourceSpec;
  std::string error;
  try {
    options = ParseBatchOptions(args);
  } catch (const BatchError &e) {
    std::fprintf(stderr, "facetrack: %s\nTry 'facetrack --help'.\n", e.what());
    return 2;
  }
  for (const std::string &warning : options.Warnings)
    std::fprintf(stderr, "facetrack: warning: %s\n", warning.c_str());
  if (!ParseSourceSpec(options.Source, sourceSpec, error)) {
    std::fprintf(stderr, "facetrack: %s\n", error.c_str());
    return 2;
  }
  std::optional<long long> total;
  if (sourceSpec.Kind == SourceKind::Demo) {
    if (sourceSpec.DemoFrames == 0)
      sourceSpec.DemoFrames = uint64_t(options.Frames.value_or(DemoBatchFrames));
    total = static_cast<long long>(sourceSpec.DemoFrames);
  }
  options.SearchFirstFrame = sourceSpec.Kind == SourceKind::File && IsStillImagePath(sourceSpec.Location);
  OpenOptions open;
  open.Fit = options.Fit == FitMode::Squeeze ? SourceFit::Squeeze
             : options.Fit == FitMode::Pad   ? SourceFit::Pad
                                             : SourceFit::Crop;
  auto source = OpenVideoSource(sourceSpec, SourceMode::Batch, error, open);
  if (!source) {
    std::fprintf(stderr, "facetrack: cannot open source '%s': %s\n", options.Source.c_str(), error.c_str());
    return 2;
  }
  // The first frame is read ahead: after it the stream's rate and length are known.
  VideoFrame frame;
  std::string failure;
  bool ahead = source->ReadNext(frame);
  if (!ahead) failure = source->TakeError();
  const double rate = source->FrameRate();
  const int64_t announcedMs = source->DurationMs();
  if (!total) total = FramesInDuration(announcedMs, rate);
  std::optional<uint64_t> lastTimestampMs;
  const int rc = RunBatch(
      options,
      [&](TBitmap &bitmap) {
        if (ahead) {
          ahead = false;
        } else if (!failure.empty() || !source->ReadNext(frame)) {
          if (failure.empty()) failure = source->TakeError();
          return false;
        }
        lastTimestampMs = frame.TimestampMs;
        CopyFrameToBitmap(frame, bitmap);
        return true;
      },
      total, rate, [&]() -> std::optional<double> { return double(frame.TimestampMs) / 1000.0; });
  if (rc == 0 && !failure.empty()) {
    std::fprintf(stderr, "facetrack: source '%s' failed: %s\n", options.Source.c_str(), failure.c_str());
    return 1;
  }
  if (rc != 0) return rc;
  // Results are written; a source that was not whole is said and gives exit code 3.
  std::vector<std::string> notes;
  if (source->Ended())
    notes.push_back(TruncationNote(std::max(announcedMs, source->DurationMs()), lastTimestampMs, rate));
  notes.push_back(DecoderWarningNote(source->TakeWarnings()));
  int code = 0;
  for (const std::string &note : notes)
    if (!note.empty()) {
      std::fprintf(stderr, "facetrack: source '%s' is incomplete: %s\n", options.Source.c_str(),
                   note.c_str());
      code = 3;
    }
  return code;
}
