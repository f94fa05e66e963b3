#include "batch/Batch.h"

#include <QImage>
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "batch/BatchOutput.h"
#include "batch/BatchResults.h"
#include "platform/vcl/SysUtils.h"

void SavePlanePng(const BytePlane &plane, int width, int height, const std::string &path) {
  QImage img(std::max(width, 1), std::max(height, 1), QImage::Format_Grayscale8);
  img.fill(0);
  for (int y = 0; y < height; ++y) {
    uchar *line = img.scanLine(y);
    for (int x = 0; x < width; ++x)
      line[x] = plane[x][y] ? 255 : 0;
  }
  SavePngFile(img, path);
}

void SaveBitmapPng(const TBitmap &bitmap, const std::string &path) {
  QImage img(std::max(bitmap.Width(), 1), std::max(bitmap.Height(), 1), QImage::Format_BGR888);
  img.fill(0);
  for (int y = 0; y < bitmap.Height(); ++y)
    std::memcpy(img.scanLine(y), bitmap.ScanLine(y), size_t(bitmap.Width()) * 3);
  SavePngFile(img, path);
}

int RunBatch(const BatchOptions &options, const FrameReader &next, std::optional<long long> knownTotal,
             double frameRate, const FrameTimer &frameTime) {
  try {
    namespace fs = std::filesystem;
    if (!options.OutDir.empty()) {
      std::error_code ec;
      fs::create_directories(options.OutDir, ec);
      const std::string probe = (fs::path(options.OutDir) / ".facetrack-write-test").string();
      std::ofstream test(probe);
      if (ec || !test) throw BatchError("cannot write to the output folder '" + options.OutDir + "'");
      test.close();
      fs::remove(probe, ec);
    }
    CsvOutput csv(options.CsvPath);

    std::optional<long long> total = knownTotal;
    if (options.Frames && (!total || *options.Frames < *total)) total = options.Frames;
    const bool progress = isatty(fileno(stderr));
    const auto started = std::chrono::steady_clock::now();

    ResultWriters results(options, frameRate);
    // The face column only where several faces may be reported: with one, rows as they were.
    const bool faceColumn = options.Faces != 1;
    csv.Write(CsvHeader(faceColumn));
    Engine run(options);
    TBitmap frame;
    long long done = 0, withFace = 0;
    while ((!options.Frames || done < *options.Frames) && next(frame)) {
      const EngineFrame f = run.Process(frame, frameTime ? frameTime() : std::nullopt);
      withFace += f.Found;
      csv.Write(CsvRow(f, faceColumn));
      results.Add(f, run.Overlay());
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
      ++done;
      if (progress) {
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::fprintf(stderr, "\r%s \033[K", ProgressLine(done, total, secs).c_str());
      }
    }
    if (progress) std::fputc('\n', stderr);
    results.Finish();
    csv.Finish();
    // A clip without a face says so, rather than leave it to be read from the CSV.
    if (done > 0 && withFace == 0)
      std::fprintf(stderr, "facetrack: no face found in %lld frame%s\n", done, done == 1 ? "" : "s");
    return 0;
  } catch (const OutputClosed &) {
    return 0; // the reader has all it wanted
  } catch (const std::exception &e) {
    std::fprintf(stderr, "facetrack: %s\n", e.what());
    return 1;
  }
}
