#include "batch/Batch.h"

#include <QImage>
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "batch/BatchResults.h"
#include "platform/vcl/SysUtils.h"

namespace {

struct Range {
  String From, To;
};

Range SplitRange(const std::string &option, const std::string &text) {
  const size_t dots = text.find("..");
  if (dots == std::string::npos) throw BatchError(option + " takes a range FROM..TO, got '" + text + "'");
  return {text.substr(0, dots), text.substr(dots + 2)};
}

long long PositiveCount(const std::string &option, const std::string &text) {
  int v;
  try {
    v = StrToInt(text);
  } catch (const EConvertError &e) {
    throw BatchError(option + ": " + e.Message);
  }
  if (v < 1) throw BatchError(option + " must be at least 1, got " + text);
  return v;
}

double UnitFraction(const std::string &option, const std::string &text) {
  long double v;
  try {
    v = StrToFloat(text);
  } catch (const EConvertError &e) {
    throw BatchError(option + ": " + e.Message);
  }
  if (!(v >= 0 && v <= 1)) throw BatchError(option + " must lie between 0 and 1, got " + text);
  return double(v);
}

} // namespace

TrackMode ParseTrackMode(const std::string &text) {
  if (text == "track") return TrackMode::Track;
  if (text == "search") return TrackMode::Search;
  if (text == "auto") return TrackMode::Auto;
  throw BatchError("--mode takes track, search or auto, got '" + text + "'");
}

FitMode ParseFitMode(const std::string &option, const std::string &text) {
  if (text == "crop") return FitMode::Crop;
  if (text == "squeeze") return FitMode::Squeeze;
  if (text == "pad") return FitMode::Pad;
  throw BatchError(option + " takes crop, squeeze or pad, got '" + text + "'");
}

BatchOptions ParseBatchOptions(const std::vector<std::string> &args) {
  BatchOptions o;
  String motion = "15", gradient = "15";
  Range normR{"0.35", "0.57"}, normG{"0.28", "0.35"}, radius{"60", "75"};
  bool haveSource = false, everyGiven = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i], value;
    const size_t eq = name.find('=');
    const bool inlineValue = name.rfind("--", 0) == 0 && eq != std::string::npos;
    if (inlineValue) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    static const char *const known[] = {"--source",
                                        "--motion-threshold",
                                        "--gradient-threshold",
                                        "--norm-r",
                                        "--norm-g",
                                        "--radius",
                                        "--frames",
                                        "--csv",
                                        "--out",
                                        "--every",
                                        "--mode",
                                        "--min-confidence",
                                        "--lost-after",
                                        "--fit",
                                        "--video",
                                        "--plot",
                                        "--verify"};
    if (std::find_if(std::begin(known), std::end(known), [&](const char *k) { return name == k; }) ==
        std::end(known))
      throw BatchError("unknown option '" + args[i] + "'");
    if (!inlineValue) {
      if (i + 1 >= args.size()) throw BatchError(name + " needs a value");
      value = args[++i];
    }
    if (name == "--source")
      o.Source = value, haveSource = true;
    else if (name == "--motion-threshold")
      motion = value;
    else if (name == "--gradient-threshold")
      gradient = value;
    else if (name == "--norm-r")
      normR = SplitRange(name, value);
    else if (name == "--norm-g")
      normG = SplitRange(name, value);
    else if (name == "--radius")
      radius = SplitRange(name, value);
    else if (name == "--frames")
      o.Frames = PositiveCount(name, value);
    else if (name == "--csv")
      o.CsvPath = value;
    else if (name == "--out")
      o.OutDir = value;
    else if (name == "--every")
      o.Every = PositiveCount(name, value), everyGiven = true;
    else if (name == "--mode")
      o.Mode = ParseTrackMode(value);
    else if (name == "--min-confidence")
      o.MinConfidence = UnitFraction(name, value);
    else if (name == "--lost-after")
      o.LostAfter = int(PositiveCount(name, value));
    else if (name == "--fit")
      o.Fit = ParseFitMode(name, value);
    else if (name == "--video")
      o.VideoPath = value;
    else if (name == "--plot")
      o.PlotPath = value;
    else if (name == "--verify") {
      if (value != "on" && value != "off") throw BatchError("--verify takes on or off, got '" + value + "'");
      o.Verify = value == "on";
    }
  }
  if (!haveSource || o.Source.empty()) throw BatchError("--batch needs --source SOURCE");
  try {
    o.Values = ConvertAnalysisValues(motion, normR.From, normR.To, normG.From, normG.To, gradient);
    o.RadiusFrom = StrToInt(radius.From);
    o.RadiusTo = StrToInt(radius.To);
  } catch (const EConvertError &e) {
    throw BatchError(e.Message);
  }
  if (o.Values.NormRTo < o.Values.NormRFrom) throw BatchError("--norm-r: the range's ends are swapped");
  if (o.Values.NormGTo < o.Values.NormGFrom) throw BatchError("--norm-g: the range's ends are swapped");
  if (o.RadiusTo < o.RadiusFrom) throw BatchError("--radius: the range's ends are swapped");
  CheckResultOptions(o, everyGiven);
  return o;
}

void SavePlanePng(const BytePlane &plane, int width, int height, const std::string &path) {
  QImage img(std::max(width, 1), std::max(height, 1), QImage::Format_Grayscale8);
  img.fill(0);
  for (int y = 0; y < height; ++y) {
    uchar *line = img.scanLine(y);
    for (int x = 0; x < width; ++x)
      line[x] = plane[x][y] ? 255 : 0;
  }
  if (!img.save(QString::fromStdString(path), "PNG")) throw BatchError("cannot write " + path);
}

void SaveBitmapPng(const TBitmap &bitmap, const std::string &path) {
  QImage img(std::max(bitmap.Width(), 1), std::max(bitmap.Height(), 1), QImage::Format_BGR888);
  img.fill(0);
  for (int y = 0; y < bitmap.Height(); ++y)
    std::memcpy(img.scanLine(y), bitmap.ScanLine(y), size_t(bitmap.Width()) * 3);
  if (!img.save(QString::fromStdString(path), "PNG")) throw BatchError("cannot write " + path);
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
    std::FILE *csv = stdout;
    if (!options.CsvPath.empty() && options.CsvPath != "-") {
      csv = std::fopen(options.CsvPath.c_str(), "w");
      if (!csv)
        throw BatchError("cannot write the CSV file '" + options.CsvPath + "': " + std::strerror(errno));
    }
    struct Closer {
      std::FILE *f;
      ~Closer() {
        if (f != stdout) std::fclose(f);
      }
    } closer{csv};

    std::optional<long long> total = knownTotal;
    if (options.Frames && (!total || *options.Frames < *total)) total = options.Frames;
    const bool progress = isatty(fileno(stderr));
    const auto started = std::chrono::steady_clock::now();

    ResultWriters results(options, frameRate);
    std::fputs(CsvHeader().c_str(), csv);
    BatchRun run(options);
    TBitmap frame;
    long long done = 0;
    while ((!options.Frames || done < *options.Frames) && next(frame)) {
      const BatchFrame f = run.Process(frame, frameTime ? frameTime() : std::nullopt);
      std::fputs(CsvRow(f).c_str(), csv);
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
    if (std::fflush(csv) != 0 || std::ferror(csv)) throw BatchError("writing the CSV failed");
    return 0;
  } catch (const std::exception &e) {
    std::fprintf(stderr, "facetrack: %s\n", e.what());
    return 1;
  }
}
