// SPDX-License-Identifier: MIT
#include "batch/Batch.h"

#include <QImage>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "batch/BatchOutput.h"
#include "batch/BatchResults.h"
#include "platform/vcl/SysUtils.h"

// Turns a mask into a black and white picture. The plane is indexed column first, [x][y], while
// QImage is filled row by row, which is why the indices look swapped. Any value other than 0
// becomes 255, so a mask need not store 255 itself.
void SavePlanePng(const BytePlane &plane, int width, int height, const std::string &path) {
  // A QImage with a zero side is a null image without pixels. At least 1 x 1 gives an empty frame
  // a black dot instead.
  QImage img(std::max(width, 1), std::max(height, 1), QImage::Format_Grayscale8);
  img.fill(0);
  for (int y = 0; y < height; ++y) {
    uchar *line = img.scanLine(y);
    for (int x = 0; x < width; ++x)
      line[x] = plane[x][y] ? 255 : 0;
  }
  SavePngFile(img, path);
}

// Copies a picture of three bytes per pixel in blue, green, red order, so the bitmap must hold its
// rows that way. Rows are copied one at a time because QImage pads each to a multiple of 4 bytes:
// a width of 3 needs 9 bytes but takes up 12, and one copy of the whole block would slant the
// picture.
void SaveBitmapPng(const TBitmap &bitmap, const std::string &path) {
  QImage img(std::max(bitmap.Width(), 1), std::max(bitmap.Height(), 1), QImage::Format_BGR888);
  img.fill(0);
  for (int y = 0; y < bitmap.Height(); ++y)
    std::memcpy(img.scanLine(y), bitmap.ScanLine(y), size_t(bitmap.Width()) * 3);
  SavePngFile(img, path);
}

namespace {

// The type the language allows a signal handler to write. volatile makes the frame loop read it
// afresh at each turn.
volatile std::sig_atomic_t StopSignal = 0;

// Only stores the number: files, memory and stdio must not be touched from a handler, so the
// closing of outputs is left to RunBatch.
void OnStopSignal(int signal) { StopSignal = signal; }

// Every output's folder, before the first frame: a run is not spent on results that
// cannot be kept. The CSV and the video find theirs when they are created.
void CheckOutputFolder(const std::string &option, const std::string &path) {
  namespace fs = std::filesystem;
  // An empty path means the output was not asked for.
  if (path.empty()) return;
  const fs::path parent = fs::path(path).parent_path();
  // A bare name such as "plot.png" has no parent path, and the folder to test is then the current
  // one.
  const std::string folder = parent.empty() ? "." : parent.string();
  struct stat st;
  // A file that does not exist yet is the normal case, so ENOENT passes. A missing folder also
  // shows as ENOENT and is caught by its own test below.
  if (stat(path.c_str(), &st) != 0 && errno != ENOENT) // a name too long, a symlink loop
    throw BatchError("cannot write " + option + " '" + EchoText(path) + "': " + std::strerror(errno));
  std::error_code ec;
  if (fs::is_directory(path, ec))
    throw BatchError(option + " '" + EchoText(path) + "' is a folder; it takes a file name");
  if (!fs::is_directory(folder, ec))
    throw BatchError("cannot write " + option + " '" + EchoText(path) + "': the folder '" + EchoText(folder) +
                     "' does not exist");
  // Making a new entry in a folder takes both write and search permission on it. errno is read
  // straight away for the message.
  if (access(folder.c_str(), W_OK | X_OK) != 0)
    throw BatchError("cannot write " + option + " '" + EchoText(path) + "': the folder '" + EchoText(folder) +
                     "': " + std::strerror(errno));
}

} // namespace

void WatchStopSignals() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // A second signal while the outputs are being closed ends the program at once.
  action.sa_flags = SA_RESETHAND | SA_RESTART;
  // Whichever signal arrives, its own number is what the handler stores and what the exit code is
  // built from: SIGINT is 2 and gives 130.
  for (int signal : {SIGINT, SIGTERM, SIGHUP})
    sigaction(signal, &action, nullptr);
}

int StopSignalSeen() { return StopSignal; }

int RunBatch(const BatchOptions &options, const FrameReader &next, std::optional<long long> knownTotal,
             double frameRate, const FrameTimer &frameTime) {
  namespace fs = std::filesystem;
  std::optional<CsvOutput> csv;
  std::optional<ResultWriters> results;
  long long done = 0;
  bool madeOutDir = false;
  // The CSV of a run that ends early keeps its whole rows under its own name.
  auto keepCsv = [&] {
    if (csv && csv->Keep())
      std::fprintf(stderr, "facetrack: '%s' keeps the %lld frame%s done\n", EchoText(options.CsvPath).c_str(),
                   done, done == 1 ? "" : "s");
  };
  try {
    CheckOutputFolder("--plot", options.PlotPath);
    // The video is written beside its name and renamed at the end: a folder there would
    // only show then.
    if (std::error_code ec; !options.VideoPath.empty() && fs::is_directory(options.VideoPath, ec))
      throw BatchError("--video '" + EchoText(options.VideoPath) + "' is a folder; it takes a file name");
    if (!options.PlotPath.empty())
      RefuseSpecialFile(options.PlotPath, "--plot '" + EchoText(options.PlotPath) + "'");
    if (!options.OutDir.empty()) {
      std::error_code ec;
      madeOutDir = fs::create_directories(options.OutDir, ec);
      const std::string probe = (fs::path(options.OutDir) / ".facetrack-write-test").string();
      std::ofstream test(probe);
      if (ec || !test)
        throw BatchError("cannot write to the output folder '" + EchoText(options.OutDir) +
                         "': " + std::strerror(ec ? ec.value() : errno));
      test.close();
      fs::remove(probe, ec);
    }
    csv.emplace(options.CsvPath, options.StallTimeoutS * 1000);

    std::optional<long long> total = knownTotal;
    if (options.Frames && (!total || *options.Frames < *total)) total = options.Frames;
    const bool progress = isatty(fileno(stderr));
    const auto started = std::chrono::steady_clock::now();

    results.emplace(options, frameRate);
    // The face column only where several faces may be reported: with one, rows as they were.
    const bool faceColumn = options.Faces != 1;
    Engine run(options);
    TBitmap frame;
    long long withFace = 0;
    // The overlay picture only goes into the video and the pictures.
    const bool overlay = !options.VideoPath.empty() || !options.OutDir.empty();
    while ((!options.Frames || done < *options.Frames) && !StopSignal && next(frame)) {
      const EngineFrame f = run.Process(frame, frameTime ? frameTime() : std::nullopt, overlay);
      withFace += f.Found;
      results->Add(f, run.Overlay());
      if (!options.OutDir.empty() && f.Index % options.Every == 0) {
        char stem[32];
        std::snprintf(stem, sizeof stem, "%06lld-", f.Index);
        const std::string base = (fs::path(options.OutDir) / stem).string();
        const WorkingState &ws = run.State();
        const int w = ws.FrameWidth(), h = ws.FrameHeight();
        SaveBitmapPng(run.Overlay(), base + "overlay.png");
        SavePlanePng(ws.MotionMask, w, h, base + "motion.png");
        SavePlanePng(ws.SkinRegion, w, h, base + "region.png");
        SavePlanePng(ws.EdgeMask, w, h, base + "edge.png");
        SaveBitmapPng(run.Contour(), base + "contour.png");
      }
      // The row comes last: a row in the CSV means every output of its frame was written.
      // The header waits for the first row, so that a source with no frame writes nothing.
      if (done == 0) csv->Write(CsvHeader(faceColumn));
      csv->Write(CsvRow(f, faceColumn));
      ++done;
      if (progress) {
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::fprintf(stderr, "\r%s \033[K", ProgressLine(done, total, secs).c_str());
      }
    }
    if (progress) std::fputc('\n', stderr);
    if (const int signal = StopSignal) {
      results->Salvage();
      std::error_code ec;
      if (madeOutDir && done == 0) fs::remove(options.OutDir, ec);
      std::fprintf(stderr, "facetrack: stopped by SIG%s after %lld frame%s\n", sigabbrev_np(signal), done,
                   done == 1 ? "" : "s");
      keepCsv();
      return 128 + signal;
    }
    if (done == 0) {
      // No frame, no results: every output stays as it was (absent, or the old file);
      // the caller says why the source gave none.
      results->Salvage();
      csv.reset();
      std::error_code ec;
      if (madeOutDir) fs::remove(options.OutDir, ec); // only when empty
      return 0;
    }
    results->Finish();
    csv->Finish();
    // A clip without a face says so, rather than leave it to be read from the CSV.
    if (done > 0 && withFace == 0)
      std::fprintf(stderr, "facetrack: no face found in %lld frame%s\n", done, done == 1 ? "" : "s");
    return 0;
  } catch (const OutputClosed &) {
    if (results) results->Salvage();
    return 0; // the reader has all it wanted
  } catch (const std::exception &e) {
    std::fprintf(stderr, "facetrack: %s\n", e.what());
    if (results) results->Salvage();
    std::error_code ec;
    if (madeOutDir && done == 0) fs::remove(options.OutDir, ec);
    keepCsv();
    return 1;
  }
}
