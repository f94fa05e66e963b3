#include "batch/BatchCommand.h"

#include <cstdio>

#include "batch/Batch.h"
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
  OpenOptions open;
  open.Fit = options.Fit == FitMode::Squeeze ? SourceFit::Squeeze
             : options.Fit == FitMode::Pad   ? SourceFit::Pad
                                             : SourceFit::Crop;
  auto source = OpenVideoSource(sourceSpec, SourceMode::Batch, error, open);
  if (!source) {
    std::fprintf(stderr, "facetrack: cannot open source '%s': %s\n", options.Source.c_str(), error.c_str());
    return 2;
  }
  VideoFrame frame;
  std::string failure;
  const int rc = RunBatch(
      options,
      [&](TBitmap &bitmap) {
        if (!source->ReadNext(frame)) {
          failure = source->TakeError();
          return false;
        }
        CopyFrameToBitmap(frame, bitmap);
        return true;
      },
      total, [&]() -> std::optional<double> { return double(frame.TimestampMs) / 1000.0; });
  if (rc == 0 && !failure.empty()) {
    std::fprintf(stderr, "facetrack: source '%s' failed: %s\n", options.Source.c_str(), failure.c_str());
    return 1;
  }
  return rc;
}
