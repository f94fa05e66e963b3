// SPDX-License-Identifier: MIT
// Batch mode's results beyond the CSV: the annotated video, the plot, the command line's
// manners, still pictures and incomplete sources.
#include <QFile>
#include <QImage>
#include <QXmlStreamReader>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gst/gst.h>
#include <gst/pbutils/pbutils.h>
#include <gtest/gtest.h>
#include <regex>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "batch/Batch.h"
#include "batch/BatchResults.h"
#include "batch/Plot.h"
#include "batch/VideoWriter.h"
#include "terminal_run.h"
#include "video/DemoScene.h"
#include "video/FrameBitmap.h"
#include "video/GstSource.h"
#include "video/OpenSource.h"

namespace fs = std::filesystem;

namespace {

// Code is the exit status, or -1 when the shell did not exit normally; Out and Err hold the whole
// captured text.
struct ProgramResult {
  int Code;
  std::string Out, Err;
};

// Reads in binary, so pictures and clips come back byte for byte. A file that cannot be opened
// gives an empty string, not an error.
std::string Slurp(const fs::path &file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The program with `args` (shell words), stdout and stderr captured.
ProgramResult Facetrack(const std::string &args) {
  // The process id keeps test processes that run at the same time apart. Within one process each
  // call reuses the same two files, so calls must not overlap.
  const fs::path base = fs::temp_directory_path() / ("facetrack-results-" + std::to_string(getpid()));
  // The arguments reach the shell as they are, so a caller must quote whatever the shell would
  // split or expand. Input comes from /dev/null, so the program cannot wait for someone to type.
  const std::string cmd = std::string(FACETRACK_BINARY) + " " + args + " >" + base.string() + ".out 2>" +
                          base.string() + ".err </dev/null";
  const int status = std::system(cmd.c_str());
  // Both files must be read before they are removed below. The -1 equals none of the exit codes
  // the tests expect, so an abnormal end shows up as a failure.
  ProgramResult r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(base.string() + ".out"),
                  Slurp(base.string() + ".err")};
  fs::remove(base.string() + ".out");
  fs::remove(base.string() + ".err");
  return r;
}

// Empties what an earlier process with the same id may have left. Each test removes its folder at
// its end, so one that stops at a failed ASSERT leaves its files behind to look at.
fs::path FreshDir(const std::string &name) {
  const fs::path dir = fs::temp_directory_path() / (name + "-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// getline drops the newline, and a final newline adds no empty entry: "a\nb\n" gives two lines and
// an empty text none. The row counts in the tests rely on this.
std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

// Width and Height are those of the last frame read, and everything stays zero or false when the
// source does not open. Ended is the source's own answer once it gives no more frames.
struct Decoded {
  long long Frames = 0;
  int Width = 0, Height = 0;
  bool Ended = false;
};

// Every frame of a file through the program's own batch source (GStreamer decoding).
Decoded DecodeAll(const fs::path &file) {
  SourceSpec parsed;
  std::string error;
  EXPECT_TRUE(ParseSourceSpec(file.string(), parsed, error)) << error;
  auto source = OpenVideoSource(parsed, SourceMode::Batch, error);
  Decoded d;
  // An ASSERT cannot be used in a function that returns a value, so the failure is added by hand
  // and the zeros go back to the caller.
  if (!source) {
    ADD_FAILURE() << error;
    return d;
  }
  VideoFrame frame;
  while (source->ReadNext(frame))
    ++d.Frames, d.Width = frame.Width, d.Height = frame.Height;
  d.Ended = source->Ended();
  return d;
}

// The index selects the demo frame, so a test can compare its results with what DemoFaceAt says
// for the same index. The ASSERT inside leaves only this function; the calling test goes on.
void SaveDemoPicture(uint64_t index, const fs::path &file) {
  VideoFrame frame;
  RenderDemoFrame(index, frame);
  // QImage uses the frame's pixels without copying them, so the frame must outlive the image. The
  // stride is passed because a row need not end where its last pixel does.
  const QImage image(frame.Pixels.data(), frame.Width, frame.Height, qsizetype(frame.Stride),
                     QImage::Format_BGR888);
  // With no format given, Qt chooses it from the file's suffix; 95 is the quality, which matters
  // for JPEG.
  ASSERT_TRUE(image.save(QString::fromStdString(file.string()), nullptr, 95));
}

} // namespace

// ---- the annotated video

TEST(BatchVideo, EachContainerDecodesBackToEveryFrameAtTheSourcesSizeAndRate) {
  const fs::path dir = FreshDir("facetrack-video");
  // The discoverer below runs in the test's own process, which needs GStreamer initialised; what
  // the program does in its process does not count here.
  gst_init(nullptr, nullptr);
  for (const char *name : {"tracked.mp4", "tracked.mkv", "tracked.webm"}) {
    SCOPED_TRACE(name);
    const fs::path video = dir / name;
    const ProgramResult r =
        Facetrack("--batch --source demo --frames 24 --csv /dev/null --video " + video.string());
    ASSERT_EQ(r.Code, 0) << r.Err;
    EXPECT_FALSE(fs::exists(dir / "000000-overlay.png")); // no --out, no pictures

    // The file is finished: a discoverer finds one video stream, its size, its length
    // (24 frames at the demo's 30 a second) and that it can seek.
    gchar *uri = gst_filename_to_uri(video.c_str(), nullptr);
    // Ten seconds is the longest the discoverer may take over one file.
    GstDiscoverer *discoverer = gst_discoverer_new(10 * GST_SECOND, nullptr);
    ASSERT_NE(discoverer, nullptr);
    GstDiscovererInfo *info = gst_discoverer_discover_uri(discoverer, uri, nullptr);
    g_free(uri);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(gst_discoverer_info_get_result(info), GST_DISCOVERER_OK);
    GList *streams = gst_discoverer_info_get_video_streams(info);
    ASSERT_EQ(g_list_length(streams), 1u);
    // Borrowed from the list, so it is valid only until the list is freed below.
    auto *stream = GST_DISCOVERER_VIDEO_INFO(streams->data);
    EXPECT_EQ(gst_discoverer_video_info_get_width(stream), 352u);
    EXPECT_EQ(gst_discoverer_video_info_get_height(stream), 288u);
    // Whole-number division: 30/1 gives 30, while 30000/1001 would give 29 and fail. The max keeps
    // a denominator of 0 from dividing by zero.
    EXPECT_EQ(gst_discoverer_video_info_get_framerate_num(stream) /
                  std::max(1u, gst_discoverer_video_info_get_framerate_denom(stream)),
              30u);
    // 24 frames at 30 a second last 0.8 s; the tolerance of 0.05 s is one and a half frames.
    EXPECT_NEAR(double(gst_discoverer_info_get_duration(info)) / GST_SECOND, 24 / 30.0, 0.05);
    EXPECT_TRUE(gst_discoverer_info_get_seekable(info));
    gst_discoverer_stream_info_list_free(streams);
    gst_discoverer_info_unref(info);
    g_object_unref(discoverer);

    // The discoverer's answers describe the container; decoding it all also proves that no frame
    // was lost, such as ones an encoder still held when the input ended.
    const Decoded d = DecodeAll(video);
    EXPECT_EQ(d.Frames, 24);
    EXPECT_EQ(d.Width, 352);
    EXPECT_EQ(d.Height, 288);
    EXPECT_TRUE(d.Ended);
  }
  fs::remove_all(dir);
}

TEST(BatchVideo, ImageSequencesAreWrittenAtTwentyFiveFramesASecond) {
  const fs::path dir = FreshDir("facetrack-video-seq");
  // Writes f0.png to f4.png, the names the pattern f%d.png below stands for.
  for (int i = 0; i < 5; ++i)
    SaveDemoPicture(uint64_t(i), dir / ("f" + std::to_string(i) + ".png"));
  const fs::path video = dir / "seq.mkv";
  // The single quotes make the shell hand the pattern over untouched.
  const ProgramResult r = Facetrack("--batch --source '" + (dir / "f%d.png").string() +
                                    "' --csv /dev/null --video " + video.string());
  ASSERT_EQ(r.Code, 0) << r.Err;
  SourceSpec parsed;
  std::string error;
  ASSERT_TRUE(ParseSourceSpec(video.string(), parsed, error));
  // Opened in the test's own process, because the frame rate is asked of the source object itself.
  auto source = OpenVideoSource(parsed, SourceMode::Batch, error);
  ASSERT_NE(source, nullptr) << error;
  VideoFrame frame;
  long long frames = 0;
  while (source->ReadNext(frame))
    ++frames;
  EXPECT_EQ(frames, 5);
  // The demo pictures are saved without any rate, so the 25 read back is the one the program chose
  // when it wrote the file.
  EXPECT_DOUBLE_EQ(source->FrameRate(), 25.0);
  fs::remove_all(dir);
}

TEST(BatchVideo, ACodecWithoutAnInstalledEncoderIsNamedInTheMessage) {
  // An invented codec, so no installed plugin can supply it and the result is the same on every
  // machine.
  const VideoFormat unknown{".xyz", "NoSuchCodec", "matroskamux"};
  std::string error;
  // Failure is told by the empty name, and the reason goes into the error text.
  EXPECT_EQ(FindVideoEncoder(unknown, error), "");
  EXPECT_EQ(error, "no NoSuchCodec encoder is installed for .xyz files");
  // What Debian installs: scripts/deps brings x264enc and vp8enc.
  for (const char *file : {"a.mp4", "a.MKV", "a.webm"}) {
    // The suffix is compared without regard to case, which is why a.MKV is among the names.
    const VideoFormat *f = VideoFormatFor(file);
    ASSERT_NE(f, nullptr) << file;
    // The error text still holds the message from the invented codec, so success is judged by the
    // returned name alone.
    EXPECT_NE(FindVideoEncoder(*f, error), "") << file << ": " << error;
  }
  // An unknown suffix gives null, which a caller must check before it uses the format.
  EXPECT_EQ(VideoFormatFor("a.avi"), nullptr);
}

TEST(BatchVideo, AnUnwritableVideoFileFailsBeforeTheRun) {
  const ProgramResult r =
      Facetrack("--batch --source demo --frames 3 --csv /dev/null --video /nonexistent/dir/t.mp4");
  // Exit code 1 is for an output that cannot be written; options that are wrong in themselves end
  // with 2, as the tests of the command line below show.
  EXPECT_EQ(r.Code, 1);
  EXPECT_NE(r.Err.find("cannot write the video '/nonexistent/dir/t.mp4'"), std::string::npos) << r.Err;
  // A folder where the video is written first is named, not the video.
  const fs::path dir = FreshDir("facetrack-video-part");
  // A folder under the name of the temporary file makes opening it fail whatever rights the user
  // has, which a write-protected file would not do for root.
  fs::create_directory(dir / "t.mkv.part");
  const ProgramResult part =
      Facetrack("--batch --source demo --frames 3 --csv /dev/null --video " + (dir / "t.mkv").string());
  EXPECT_EQ(part.Code, 1);
  EXPECT_NE(part.Err.find("cannot write the video '" + (dir / "t.mkv.part").string() + "': "),
            std::string::npos)
      << part.Err;
  fs::remove_all(dir);
}

// ---- the plot

namespace {

// Found from 0 to 1 s, lost until 2 s, found again until 3 s, at 10 frames a second.
std::vector<PlotPoint> TrackWithAGap(bool confidence) {
  std::vector<PlotPoint> points;
  for (int i = 0; i < 30; ++i) {
    PlotPoint p;
    p.TimeS = i / 10.0;
    // Points 0 to 9 and 20 to 29 are found, so the gap runs from 1.0 s to 1.9 s, with the next
    // found point at 2.0 s.
    p.Found = i < 10 || i >= 20;
    // X climbs from 100 to 129 while Y falls from 150 to 121 and the radius stays at 65, so the
    // three series are separate curves.
    p.X = 100 + i, p.Y = 150 - i, p.Radius = 65;
    // Without the flag the confidence keeps its default, and the plot is then expected to leave
    // that series out.
    if (confidence) p.Confidence = p.Found ? 0.9 : 0.1;
    points.push_back(p);
  }
  return points;
}

// Compares exactly, with alpha masked away, so the blended pixels at the edge of a smoothed line
// do not count. One pixel of the pure colour is enough.
bool HasColour(const QImage &image, QRgb colour) {
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if ((image.pixel(x, y) & 0xffffff) == (colour & 0xffffff)) return true;
  return false;
}

// The text elements of an SVG file; empty when it is not well-formed XML.
std::vector<std::string> SvgTexts(const fs::path &file, bool &wellFormed, int &paths) {
  // The results come back three ways: the texts as the return value, and wellFormed and paths
  // through references. Texts read before an XML error are still returned, so wellFormed has to be
  // checked first.
  QFile f(QString::fromStdString(file.string()));
  std::vector<std::string> texts;
  paths = 0;
  wellFormed = f.open(QIODevice::ReadOnly);
  if (!wellFormed) return texts;
  QXmlStreamReader xml(&f);
  bool svg = false;
  while (!xml.atEnd()) {
    if (xml.readNext() != QXmlStreamReader::StartElement) continue;
    if (xml.name() == QLatin1String("svg")) svg = true;
    if (xml.name() == QLatin1String("path") || xml.name() == QLatin1String("polyline")) ++paths;
    // readElementText moves the reader on to the closing tag. A child element inside the text
    // counts as an error by default, which then makes wellFormed false.
    if (xml.name() == QLatin1String("text")) texts.push_back(xml.readElementText().trimmed().toStdString());
  }
  // A file that breaks off early also sets the reader's error, and XML without an svg element is
  // refused even when it parses.
  wellFormed = svg && !xml.hasError();
  return texts;
}

// Matches whole texts only: "0.3" is not found in "0.35".
bool Contains(const std::vector<std::string> &texts, const std::string &t) {
  return std::find(texts.begin(), texts.end(), t) != texts.end();
}

} // namespace

// Held to two CPUs, the decoder gets one thread: the rows stay the same, time columns
// aside (a 720p clip, so that the frames are also fitted on the streaming thread).
TEST(BatchSource, HeldToTwoCpusAClipGivesTheSameRows) {
  // The CPUs allowed at the start, kept so that they can be put back after the second run.
  cpu_set_t all;
  CPU_ZERO(&all);
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  if (CPU_COUNT(&all) < 3) GTEST_SKIP() << "fewer than three CPUs to choose two from";
  const fs::path dir = FreshDir("facetrack-cpus");
  const fs::path small = dir / "small.mp4", clip = dir / "clip.mp4";
  ASSERT_EQ(Facetrack("--batch --source demo:40 --csv /dev/null --video " + small.string()).Code, 0);
  // The program writes the demo at its own size, so gst-launch scales the clip up to 1280x720 for
  // the two runs that are compared.
  ASSERT_EQ(std::system(("gst-launch-1.0 -q filesrc location=" + small.string() +
                         " ! decodebin ! videoconvert ! videoscale ! video/x-raw,width=1280,height=720 ! "
                         "x264enc speed-preset=ultrafast ! mp4mux ! filesink location=" +
                         clip.string())
                            .c_str()),
            0);
  // Runs the program on the clip and returns its rows without the columns that measure time. It
  // uses EXPECT, not ASSERT, and always returns, so the CPU mask set further down does get
  // restored.
  const auto rows = [&] {
    const ProgramResult r = Facetrack("--batch --csv - --source " + clip.string());
    EXPECT_EQ(r.Code, 0) << r.Err;
    std::string kept;
    for (const std::string &line : Lines(r.Out)) {
      std::vector<std::string> cells;
      std::stringstream in(line);
      for (std::string cell; std::getline(in, cell, ',');)
        cells.push_back(cell);
      // The columns are picked by position: 9, 10 and the last one. Adding or moving a CSV column
      // means changing these numbers.
      for (size_t i = 0; i < cells.size(); ++i)
        if (i != 9 && i != 10 && i + 1 != cells.size())
          kept += cells[i] + ","; // analysis_ms, tracking_ms, time_s
      kept += "\n";
    }
    return kept;
  };
  const std::string free = rows();
  cpu_set_t two;
  CPU_ZERO(&two);
  // Takes the first two CPUs from the allowed set and not simply 0 and 1, which a container may
  // not be allowed to use.
  for (int cpu = 0, n = 0; cpu < CPU_SETSIZE && n < 2; ++cpu)
    if (CPU_ISSET(cpu, &all)) CPU_SET(cpu, &two), ++n;
  ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0); // the program started next inherits it
  const std::string held = rows();
  // The mask belongs to the test's thread and is inherited by every program it starts, so without
  // this the later tests would also run on two CPUs.
  sched_setaffinity(0, sizeof all, &all);
  // The header and 40 frames. Without this check, two runs that both lost the same frames would
  // still compare equal.
  EXPECT_EQ(Lines(free).size(), 41u);
  EXPECT_EQ(held, free);
  fs::remove_all(dir);
}

TEST(BatchSource, DecoderThreadsFollowTheCpusTheProcessMayUse) {
  struct Case {
    // How many CPUs the process may use, out of the Online ones of the machine.
    int Allowed;
    long Online;
    bool Batch;
    int Threads;
  };
  // In batch mode one allowed CPU is left out, but never the last: 4 of 16 gives 3 threads, 2
  // gives 1 and 1 still gives 1. Live, 2 of 15 gives 2, while 15 of 15 gives 0. An allowed count
  // of 0 gives 0 as well.
  for (const Case &c :
       {Case{2, 15, true, 1}, Case{2, 15, false, 2}, Case{1, 15, true, 1}, Case{4, 16, true, 3},
        Case{2, 2, true, 1}, Case{15, 15, true, 14}, Case{15, 15, false, 0}, Case{0, 15, true, 0}})
    EXPECT_EQ(DecoderThreadsFor(c.Allowed, c.Online, c.Batch), c.Threads)
        << c.Allowed << " of " << c.Online << (c.Batch ? " batch" : " live");
}

TEST(BatchPlot, PngShowsTheThreeSeriesAndShadesTheStretchWithoutAFace) {
  const fs::path dir = FreshDir("facetrack-plot-png");
  const fs::path file = dir / "track.png";
  WritePlot(TrackWithAGap(false), file.string(), "facetrack: test");
  const QImage png(QString::fromStdString(file.string()));
  ASSERT_FALSE(png.isNull());
  EXPECT_EQ(png.width(), 1000);
  for (QRgb series : {qRgb(31, 119, 180), qRgb(255, 127, 14), qRgb(44, 160, 44)})
    EXPECT_TRUE(HasColour(png, series)) << std::hex << series;
  // The same colour search must fail for the fourth series, which shows that HasColour is not
  // satisfied by just any plot.
  EXPECT_FALSE(HasColour(png, qRgb(148, 103, 189))); // no confidence in this run
  // Inside the gap (1.3 s of 0..3 s), away from the grid lines: shaded.
  const int x = 70 + 13 * (1000 - 70 - 20) / 30;
  EXPECT_EQ(png.pixel(x, 60 + 120) & 0xffffff, qRgb(225, 225, 225) & 0xffffff);
  // Before it (0.3 s), the same place is plain white.
  EXPECT_EQ(png.pixel(70 + 3 * (1000 - 70 - 20) / 30, 60 + 120) & 0xffffff, 0xffffffu);
  fs::remove_all(dir);
}

// Two faces on every frame draw two lines, not dots: as many line pixels as one face's.
TEST(BatchPlot, EveryFaceIsALineWhenAFrameHasSeveral) {
  const fs::path dir = FreshDir("facetrack-plot-faces");
  // Draws the same track once for each face and counts the pixels that have exactly the first
  // series' colour.
  const auto linePixels = [&](int faces) {
    std::vector<PlotPoint> points;
    for (const PlotPoint &p : TrackWithAGap(false))
      for (int face = 1; face <= faces; ++face) {
        // The faces share their coordinates, so their lines lie on top of each other and the pixel
        // count should hardly change with a second face.
        points.push_back(p);
        // A single face is numbered 0 and several count from 1. The points of the faces alternate
        // frame by frame, so the plot has to sort them by this number before it joins them.
        points.back().Face = faces == 1 ? 0 : face;
      }
    WritePlot(points, (dir / "faces.png").string(), "facetrack: test");
    const QImage png(QString::fromStdString((dir / "faces.png").string()));
    long n = 0;
    for (int y = 0; y < png.height(); ++y)
      for (int x = 0; x < png.width(); ++x)
        n += (png.pixel(x, y) & 0xffffff) == (qRgb(31, 119, 180) & 0xffffff);
    return n;
  };
  const long one = linePixels(1);
  // Only 20 points are found, so more than 300 pixels means that they are joined by lines. It also
  // keeps the comparison below from passing on an empty plot.
  EXPECT_GT(one, 300);
  // Allows a tenth less than the single line: if that has 1000 pixels, two faces need more than
  // 900. Separate dots would stay far below.
  EXPECT_GT(linePixels(2), one * 9 / 10);
  fs::remove_all(dir);
}

TEST(BatchPlot, SvgIsWellFormedAndNamesItsSeriesAxesAndTheConfidenceWhenPresent) {
  const fs::path dir = FreshDir("facetrack-plot-svg");
  for (bool confidence : {false, true}) {
    SCOPED_TRACE(confidence);
    // The suffix in capitals must select SVG too. Both passes write this same file, so the second
    // also shows that an existing plot is replaced.
    const fs::path file = dir / "track.SVG";
    WritePlot(TrackWithAGap(confidence), file.string(), "facetrack: clip.mp4");
    bool wellFormed = false;
    int paths = 0;
    const std::vector<std::string> texts = SvgTexts(file, wellFormed, paths);
    ASSERT_TRUE(wellFormed);
    for (const char *t :
         {"facetrack: clip.mp4", "centre x", "centre y", "radius", "no face", "time (s)", "pixels"})
      EXPECT_TRUE(Contains(texts, t)) << t;
    // Expects the label exactly when the points have a confidence, so a legend that always names
    // it fails in the first pass.
    EXPECT_EQ(Contains(texts, "confidence"), confidence);
    // Its ticks at quarters, labelled as they lie.
    for (const char *tick : {"0.25", "0.75"})
      EXPECT_EQ(Contains(texts, tick), confidence) << tick;
    // 0.25 rounded to one decimal would read 0.3, a label that does not match where its tick lies.
    EXPECT_FALSE(Contains(texts, "0.3"));
    // At least one curve for each series, three or four; the minimum leaves room for curves split
    // at the gap and for other paths.
    EXPECT_GE(paths, confidence ? 4 : 3);
  }
  fs::remove_all(dir);
}

TEST(BatchPlot, TheProgramWritesThePlotOfItsRun) {
  const fs::path dir = FreshDir("facetrack-plot-run");
  // The option is given twice, once with a space and once with an equals sign, so both spellings
  // are tried in one run.
  const ProgramResult r = Facetrack("--batch --source demo --frames 30 --csv /dev/null --plot " +
                                    (dir / "t.svg").string() + " --plot=" + (dir / "t.png").string());
  ASSERT_EQ(r.Code, 0) << r.Err;
  EXPECT_EQ(r.Err, "");
  EXPECT_FALSE(fs::exists(dir / "t.svg")); // the last --plot counts
  bool wellFormed = false;
  int paths = 0;
  EXPECT_FALSE(QImage(QString::fromStdString((dir / "t.png").string())).isNull());
  const ProgramResult svg =
      Facetrack("--batch --source demo --frames 30 --csv /dev/null --plot " + (dir / "t.svg").string());
  ASSERT_EQ(svg.Code, 0) << svg.Err;
  // SvgTexts fills in wellFormed, so that is checked only after this call. The title is built from
  // the source's name.
  EXPECT_TRUE(Contains(SvgTexts(dir / "t.svg", wellFormed, paths), "facetrack: demo"));
  EXPECT_TRUE(wellFormed);
  fs::remove_all(dir);
}

// ---- command-line manners

TEST(BatchManners, BadResultOptionsAreRefusedWithExitCodeTwo) {
  const fs::path dir = FreshDir("facetrack-manners");
  const fs::path file = dir / "clip.mp4";
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // before the program looks at it.
  std::ofstream(file) << "not a folder";
  struct Case {
    std::string args;
    std::string says;
  };
  const std::vector<Case> cases = {
      {"--video t.avi", "--video: 't.avi' must end in .mp4 or .mkv (H.264), .webm (VP8/VP9)"},
      {"--plot t.jpg", "--plot: 't.jpg' must end in .png or .svg"},
      {"--out " + file.string(), "--out '" + file.string() + "' is a file, not a folder"},
  };
  for (const Case &c : cases) {
    const ProgramResult r = Facetrack("--batch --source demo --frames 2 --csv /dev/null " + c.args);
    // Exit code 2 means that the command line was refused.
    EXPECT_EQ(r.Code, 2) << c.args;
    EXPECT_NE(r.Err.find(c.says), std::string::npos) << c.args << "\n" << r.Err;
    EXPECT_NE(r.Err.find("Try 'facetrack --help'."), std::string::npos) << r.Err;
  }
  fs::remove_all(dir);
}

TEST(BatchManners, OptionsWithoutEffectAreWarnedAboutAndTheRunGoesOn) {
  const fs::path dir = FreshDir("facetrack-warnings");
  struct Case {
    std::string args;
    std::string warning;
  };
  const std::vector<Case> cases = {
      {"--every 5", "facetrack: warning: --every has no effect without --out\n"},
      {"--out " + (dir / "clip.mp4").string(),
       "facetrack: warning: --out '" + (dir / "clip.mp4").string() +
           "' makes a folder of pictures; for a video file use --video " + (dir / "clip.mp4").string() +
           "\n"},
      {"--mode track --verify on", "facetrack: warning: --verify has no effect in track mode\n"},
      {"--mode search --faces 2",
       "facetrack: warning: --faces: only auto mode with --verify on finds more than one face; this run "
       "reports one a frame\n"},
      {"--verify off --faces all",
       "facetrack: warning: --faces: only auto mode with --verify on finds more than one face; this run "
       "reports one a frame\n"},
  };
  for (const Case &c : cases) {
    const ProgramResult r = Facetrack("--batch --source demo --frames 2 --csv /dev/null " + c.args);
    EXPECT_EQ(r.Code, 0) << c.args << "\n" << r.Err;
    // Compares the whole error output, so a second warning or any other message fails as well.
    EXPECT_EQ(r.Err, c.warning);
  }
  // The counterparts that must stay silent: --every together with --out, one face where only one
  // can be found, and two faces with the defaults, which allow several.
  for (const std::string &args :
       {"--every 5 --out " + dir.string(), std::string("--mode auto --verify off --faces 1"),
        std::string("--faces 2")}) {
    const ProgramResult quiet = Facetrack("--batch --source demo --frames 2 --csv /dev/null " + args);
    EXPECT_EQ(quiet.Err, "") << args;
  }
  fs::remove_all(dir);
}

TEST(BatchManners, CsvDashIsStandardOutput) {
  const fs::path dir = FreshDir("facetrack-csv-dash");
  const fs::path cwd = fs::current_path();
  // The program inherits this folder. If it took the dash for a file name, the file would appear
  // here, where the check below looks for it.
  fs::current_path(dir);
  const ProgramResult r = Facetrack("--batch --source demo --frames 3 --csv -");
  // Put back before the first ASSERT, so that a failure cannot leave the later tests in a folder
  // that is about to go.
  fs::current_path(cwd);
  ASSERT_EQ(r.Code, 0) << r.Err;
  const std::vector<std::string> lines = Lines(r.Out);
  ASSERT_EQ(lines.size(), 4u);
  // Lines took the newline off and CsvHeader has one, so it is added again for the comparison.
  EXPECT_EQ(lines[0] + "\n", CsvHeader());
  EXPECT_FALSE(fs::exists(dir / "-"));
  fs::remove_all(dir);
}

TEST(BatchManners, VersionNamesTheProgramItsVersionAndTheInstructionSet) {
  const ProgramResult r = Facetrack("--version");
  EXPECT_EQ(r.Code, 0);
  // regex_match has to cover the whole output, so exactly these two lines are allowed and nothing
  // around them.
  EXPECT_TRUE(std::regex_match(
      r.Out, std::regex(R"(facetrack \d+\.\d+\.\d+ \(instruction set: (baseline|avx2|avx512)\)\n)"
                        R"(face verifier: (OpenCV cascade .+|not built .+)\n)")))
      << r.Out;
  const ProgramResult baseline = Facetrack("--batch --source demo --version");
  EXPECT_EQ(baseline.Code, 0);
  EXPECT_EQ(baseline.Out, r.Out); // asked anywhere, nothing runs
  // Set in the test's own environment, which the program inherits. It is removed right after the
  // run, so that later tests are not held to the baseline.
  setenv("FACETRACK_ISA", "baseline", 1);
  const ProgramResult forced = Facetrack("--version");
  unsetenv("FACETRACK_ISA");
  EXPECT_NE(forced.Out.find("(instruction set: baseline)"), std::string::npos) << forced.Out;
}

TEST(WindowOptions, FitIsCheckedBeforeAnyWindowOpens) {
  // A bad fit stops the program before it needs a display; a good one reaches the source check.
  const ProgramResult bad = Facetrack("--fit stretch --source demo");
  EXPECT_EQ(bad.Code, 2);
  EXPECT_NE(bad.Err.find("--fit takes crop, squeeze or pad, got 'stretch'"), std::string::npos) << bad.Err;
  const ProgramResult missing = Facetrack("--fit");
  EXPECT_EQ(missing.Code, 2);
  EXPECT_NE(missing.Err.find("--fit needs a value"), std::string::npos) << missing.Err;
  // The clip does not exist, so the run ends without a window. That the message is about the
  // source shows that --fit=pad was accepted, since the exit code is 2 either way.
  const ProgramResult source = Facetrack("--fit=pad --source no-such-clip.mp4");
  EXPECT_EQ(source.Code, 2);
  EXPECT_NE(source.Err.find("cannot open the source"), std::string::npos) << source.Err;
  // Said before the source is tried: a misplaced option, one of batch mode's, --faces without auto.
  const struct {
    std::string args, says;
  } cases[] = {
      {"--source --mode auto", "--source needs a value"},
      {"--source demo --frames 3", "'--frames' is an option of batch mode: add --batch"},
      {"--csv=x.csv --source demo", "'--csv' is an option of batch mode: add --batch"},
      {"--faces 2 --source no-such-clip.mp4", "--faces has no effect without --mode auto"},
  };
  // In the first case the option that follows --source must not be taken as its value. In the last
  // the clip is missing too, yet the complaint has to be about --faces, which is checked first.
  for (const auto &c : cases) {
    const ProgramResult r = Facetrack(c.args);
    EXPECT_EQ(r.Code, 2) << c.args;
    EXPECT_NE(r.Err.find(c.says), std::string::npos) << c.args << "\n" << r.Err;
  }
}

TEST(BatchManners, HelpGroupsTheOptionsAndListsTheExitCodes) {
  const ProgramResult r = Facetrack("--batch --help");
  EXPECT_EQ(r.Code, 0);
  // Each search starts where the previous heading was found, so the headings must also come in
  // this order.
  size_t at = 0;
  for (const char *heading :
       {"Window:", "SOURCE is one of:", " Input:", " Analysis:", " Results:", "Exit codes:"}) {
    const size_t found = r.Out.find(heading, at);
    EXPECT_NE(found, std::string::npos) << heading;
    // A missing heading leaves the position as it was, so the ones after it are still looked for
    // and reported.
    if (found != std::string::npos) at = found;
  }
  for (const char *option :
       {"--version", "--video FILE", "--plot FILE", "--csv FILE", "  3  results written"})
    EXPECT_NE(r.Out.find(option), std::string::npos) << option;
}

TEST(BatchManners, ProgressLineShowsTotalPercentAndTimeLeftOrTheRate) {
  struct Case {
    long long done;
    // No value means that the length is unknown; the line then shows only the count and the rate.
    std::optional<long long> total;
    double seconds;
    const char *line;
  };
  // The first case: 120 frames in 6 s are 20 a second, the other 630 need 31.5 s, shown as 0:32.
  // The third: 99990 frames at 10 a second are 9999 s, or 2:46:39. With nothing done there is no
  // rate to divide by, so the time left is a question mark.
  const std::vector<Case> cases = {
      {120, 750, 6.0, "frames 120/750  16%  0:32 left  20.0 fps"},
      {750, 750, 30.0, "frames 750/750  100%  0:00 left  25.0 fps"},
      {10, 100000, 1.0, "frames 10/100000  0%  2:46:39 left  10.0 fps"},
      {800, 750, 32.0, "frames 800/800  100%  0:00 left  25.0 fps"}, // the duration's estimate was short
      {0, 10, 0.0, "frames 0/10  0%  ? left  0.0 fps"},
      {42, std::nullopt, 2.0, "frames 42  21.0 fps"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(ProgressLine(c.done, c.total, c.seconds), c.line);
  // 4000 milliseconds at 30 frames a second are 120 frames. A negative duration or a rate of 0
  // gives no total instead of a wrong one.
  EXPECT_EQ(FramesInDuration(4000, 30.0), 120);
  EXPECT_EQ(FramesInDuration(-1, 30.0), std::nullopt);
  EXPECT_EQ(FramesInDuration(4000, 0.0), std::nullopt);
}

TEST(BatchManners, ProgressOnATerminalShowsTheEstimatedTotalOfAFile) {
  // The other runs send their output to files; this one needs a terminal, which script(1)
  // supplies.
  if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "script(1) is not installed";
  const fs::path dir = FreshDir("facetrack-progress");
  const fs::path clip = dir / "c.mkv";
  // The clip is made by the program itself, so its true length of 15 frames is known and the total
  // estimated from the file can be checked against it.
  ASSERT_EQ(Facetrack("--batch --source demo --frames 15 --csv /dev/null --video " + clip.string()).Code, 0);
  std::string out;
  ASSERT_NO_FATAL_FAILURE(RunOnTerminal("--batch --source " + clip.string() + " --csv /dev/null", out));
  EXPECT_NE(out.find("frames 15/15  100%"), std::string::npos) << out;
  EXPECT_NE(out.find(" left "), std::string::npos) << out;
  fs::remove_all(dir);
}

// ---- still pictures

TEST(BatchStill, APhotoIsOneFrameAndItsFaceIsFound) {
  const fs::path dir = FreshDir("facetrack-still");
  // The face's true place in demo frame 40, the same index that the pictures are saved from.
  const DemoFace truth = DemoFaceAt(40);
  for (const char *name : {"photo.png", "photo.jpg", "photo.bmp"}) {
    SCOPED_TRACE(name);
    SaveDemoPicture(40, dir / name);
    const ProgramResult r = Facetrack("--batch --csv - --source " + (dir / name).string());
    ASSERT_EQ(r.Code, 0) << r.Err;
    const std::vector<std::string> lines = Lines(r.Out);
    // The header and one row: the photo must not be repeated as if it were a video.
    ASSERT_EQ(lines.size(), 2u) << r.Out;
    std::smatch m;
    // Frame 0, found, then three numbers. The first two are the centre that is compared below; the
    // third only has to be there.
    ASSERT_TRUE(std::regex_search(lines[1], m, std::regex(R"(^0,1,(\d+),(\d+),(\d+),)"))) << lines[1];
    // Auto mode's cascade places the cartoon face within a hit, a few pixels off its centre.
    EXPECT_NEAR(std::stoi(m[1]), truth.CentreX, 15);
    EXPECT_NEAR(std::stoi(m[2]), truth.CentreY, 15);
  }
  fs::remove_all(dir);
}

// JPEGs one after another in one file, as a camera streams them: every picture is a frame,
// as in the sequence of the same pictures; a file named as a photo stays one picture.
TEST(BatchStill, AMotionJpegStreamIsReadAsTheSequenceOfItsPictures) {
  const fs::path dir = FreshDir("facetrack-mjpeg");
  constexpr int Pictures = 12;
  std::string stream;
  for (int i = 0; i < Pictures; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "%03d.jpg", i);
    // Every third demo frame, so that the face moves between pictures and a lost or repeated one
    // changes the rows.
    SaveDemoPicture(uint64_t(i) * 3, dir / name);
    stream += Slurp(dir / name);
  }
  // Without the timings, which differ from run to run.
  const auto rows = [](const std::string &csv) {
    std::vector<std::string> out;
    for (const std::string &line : Lines(csv)) {
      std::vector<std::string> cells;
      std::stringstream in(line);
      for (std::string cell; std::getline(in, cell, ',');)
        cells.push_back(cell);
      // Removes columns 9 and 10, since the end of an erased range is not included. The other
      // columns stay, so the stream has to give its pictures the same times as the sequence does.
      if (cells.size() > 11) cells.erase(cells.begin() + 9, cells.begin() + 11);
      std::string row;
      for (const std::string &cell : cells)
        row += cell + ",";
      out.push_back(row);
    }
    return out;
  };
  const ProgramResult sequence = Facetrack("--batch --csv - --source " + (dir / "%03d.jpg").string());
  ASSERT_EQ(sequence.Code, 0) << sequence.Err;
  // The sequence is what everything below is compared with, so it must itself be complete: the
  // header and 12 rows.
  ASSERT_EQ(Lines(sequence.Out).size(), size_t(Pictures) + 1);
  const std::string uri = "file://" + (dir / "u.mjpeg").string();
  for (const std::string name : {"s.mjpeg", "S.MJPG", "noname", "u.mjpeg"}) {
    SCOPED_TRACE(name);
    std::ofstream(dir / name, std::ios::binary) << stream;
    const ProgramResult r =
        Facetrack("--batch --csv - --source " + (name == "u.mjpeg" ? uri : (dir / name).string()));
    EXPECT_EQ(r.Code, 0) << r.Err;
    EXPECT_EQ(rows(r.Out), rows(sequence.Out));
  }
  // Through a FIFO too, where no name tells it and the pictures come in pieces of any size.
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
  // Opening a FIFO for writing waits until somebody opens it for reading, so the writer needs its
  // own thread while the program runs. It uses stream by reference and must be joined before the
  // test ends.
  std::thread writer([&] { std::ofstream(dir / "pipe", std::ios::binary) << stream; });
  const ProgramResult piped = Facetrack("--batch --csv - --source " + (dir / "pipe").string());
  writer.join();
  EXPECT_EQ(piped.Code, 0) << piped.Err;
  EXPECT_EQ(rows(piped.Out), rows(sequence.Out));
  // Zero bytes between the pictures are padding.
  std::string padded;
  for (int i = 0; i < Pictures; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "%03d.jpg", i);
    // The padding follows each picture, the last one included, so zeros at the end of the file
    // must not count as a damaged picture.
    padded += Slurp(dir / name) + std::string(3, '\0');
  }
  std::ofstream(dir / "padded", std::ios::binary) << padded;
  const ProgramResult pad = Facetrack("--batch --csv - --source " + (dir / "padded").string());
  EXPECT_EQ(pad.Code, 0) << pad.Err;
  EXPECT_EQ(rows(pad.Out), rows(sequence.Out));
  // A photo: named as one, or naming the pictures stored after it (a gain map).
  std::ofstream(dir / "photo.jpg", std::ios::binary) << stream;
  // Built from a list of characters because it contains zero bytes, at which a string literal
  // would be cut off.
  const std::string index = {char(0xFF), char(0xE2), 0, 10, 'M', 'P', 'F', 0, 0, 0, 0, 0};
  // Goes in behind the first two bytes, the JPEG start marker, so it is the first segment of the
  // first picture. The file name says nothing here, so only the content can tell that this is a
  // photo.
  std::ofstream(dir / "gainmap", std::ios::binary) << stream.substr(0, 2) + index + stream.substr(2);
  for (const char *name : {"photo.jpg", "gainmap"}) {
    SCOPED_TRACE(name);
    const ProgramResult photo = Facetrack("--batch --csv - --source " + (dir / name).string());
    EXPECT_EQ(photo.Code, 0) << photo.Err;
    EXPECT_EQ(Lines(photo.Out).size(), 2u);
  }
  // Cut inside its last picture, or inside one in the middle: the stream names no length,
  // its pictures walked say what was lost, and the rest is read.
  std::ofstream(dir / "cut.mjpeg", std::ios::binary) << stream.substr(0, stream.size() - 100);
  const ProgramResult cut = Facetrack("--batch --csv - --source " + (dir / "cut.mjpeg").string());
  // Exit code 3: the results were written, but the source was incomplete.
  EXPECT_EQ(cut.Code, 3) << cut.Err;
  EXPECT_NE(cut.Err.find("its last picture is cut short"), std::string::npos) << cut.Err;
  // The header and at least 11 rows. Whether the damaged picture still gives a row is left open.
  EXPECT_GE(Lines(cut.Out).size(), size_t(Pictures));
  const std::string fifth = Slurp(dir / "005.jpg");
  // Looks for the bytes of 005.jpg, which is the sixth picture because the count starts at 0. At
  // 25 pictures a second it belongs at 5 / 25 = 0.20 s, the time in the message below.
  const size_t at = stream.find(fifth);
  ASSERT_NE(at, std::string::npos);
  std::ofstream(dir / "broken.mjpeg", std::ios::binary)
      << stream.substr(0, at + fifth.size() / 2) + stream.substr(at + fifth.size());
  const ProgramResult broken = Facetrack("--batch --csv - --source " + (dir / "broken.mjpeg").string());
  EXPECT_EQ(broken.Code, 3) << broken.Err;
  EXPECT_NE(broken.Err.find("1 picture is damaged or cut short (the first at 0.20 s)"), std::string::npos)
      << broken.Err;
  EXPECT_GE(Lines(broken.Out).size(), size_t(Pictures));
  // A run that --frames stops early tells the damage among the frames it read, and only that.
  for (const auto &[frames, code] : {std::pair{8, 3}, std::pair{5, 0}}) {
    SCOPED_TRACE(frames);
    const ProgramResult early = Facetrack("--batch --csv /dev/null --frames " + std::to_string(frames) +
                                          " --source " + (dir / "broken.mjpeg").string());
    EXPECT_EQ(early.Code, code) << early.Err;
  }
  fs::remove_all(dir);
}

TEST(BatchStill, TheFirstFrameIsSearchedOnlyForAStill) {
  TBitmap frame;
  VideoFrame v;
  RenderDemoFrame(40, v);
  CopyFrameToBitmap(v, frame);
  for (bool still : {false, true}) {
    // Track mode: auto mode's cascade looks at every first frame.
    BatchOptions options = ParseBatchOptions({"--source", "demo", "--mode", "track"});
    options.SearchFirstFrame = still;
    // A new engine for each pass, because only its first frame is of interest and an engine that
    // has already seen one would not show it.
    Engine run(options);
    const EngineFrame f = run.Process(frame);
    EXPECT_EQ(f.Searched, still);
    EXPECT_EQ(f.Found, still);
    // A frame without a face leaves its cells empty and writes no zeros, so the row begins with
    // the frame number and three commas.
    EXPECT_EQ(CsvRow(f).substr(0, 4), still ? "0,1," : "0,,,");
  }
  EXPECT_TRUE(IsStillImagePath("a/Photo.JPEG"));
  EXPECT_TRUE(IsStillImagePath("x.bmp"));
  EXPECT_TRUE(IsStillImagePath("scan.TIF"));
  EXPECT_FALSE(IsStillImagePath("clip.mp4"));
  // Only a suffix counts: a bare "png" has no dot, and in the next case the suffix belongs to the
  // folder and not to the file.
  EXPECT_FALSE(IsStillImagePath("png"));
  EXPECT_FALSE(IsStillImagePath("dir.png/clip"));
}

// ---- incomplete sources

TEST(BatchIncomplete, ATruncatedClipWritesItsResultsAndExitsWithThree) {
  const fs::path dir = FreshDir("facetrack-truncated");
  for (const char *name : {"clip.mkv", "clip.webm"}) {
    SCOPED_TRACE(name);
    const fs::path whole = dir / name, half = dir / (std::string("half-") + name);
    ASSERT_EQ(Facetrack("--batch --source demo --frames 60 --csv /dev/null --video " + whole.string()).Code,
              0);
    const std::string bytes = Slurp(whole);
    // Keeps the first half of the bytes, so the header still announces the full length while the
    // frames stop early.
    std::ofstream(half, std::ios::binary) << bytes.substr(0, bytes.size() / 2);

    const ProgramResult full = Facetrack("--batch --csv /dev/null --source " + whole.string());
    EXPECT_EQ(full.Code, 0) << full.Err;
    // The whole clip must pass without a word, so the messages about the half one come from the
    // cut and not from how the clip was written.
    EXPECT_EQ(full.Err, "");
    const ProgramResult cut = Facetrack("--batch --csv - --source " + half.string());
    EXPECT_EQ(cut.Code, 3) << cut.Err;
    EXPECT_NE(cut.Err.find("was incomplete"), std::string::npos) << cut.Err;
    EXPECT_NE(cut.Err.find("it announced"), std::string::npos) << cut.Err;
    // Leaves out the header. If there were no output at all, this would wrap around to a huge
    // number, which the upper limit below catches.
    const size_t rows = Lines(cut.Out).size() - 1;
    // Of 60 frames about half should be left. The limits are wide because the frames do not all
    // take the same number of bytes.
    EXPECT_GT(rows, 10u);
    EXPECT_LT(rows, 50u);
  }
  // Stopped by --frames, a clip is not judged incomplete.
  const ProgramResult part =
      Facetrack("--batch --csv /dev/null --frames 5 --source " + (dir / "half-clip.mkv").string());
  // The same half clip that ended with 3 above: five frames are read before the place where it
  // breaks off, so the run counts as complete.
  EXPECT_EQ(part.Code, 0) << part.Err;
  fs::remove_all(dir);
}
