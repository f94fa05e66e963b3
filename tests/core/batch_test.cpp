// SPDX-License-Identifier: MIT
#include <QImage>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "batch/Batch.h"
#include "batch/BatchOptions.h"
#include "batch/Csv.h"
#include "terminal_run.h"
#include "video/DemoScene.h"
#include "video/FrameBitmap.h"

namespace fs = std::filesystem;

namespace {

// Checks batch processing at three levels: option parsing, the frame engine with its CSV rows and
// pictures in this process, and the built program run through a shell. The in-process tests turn
// rendered demo frames into bitmaps and compare what comes back with the scene's known face, or
// with the same analysis and drawing calls made directly. The command tests see the program from
// outside, by its exit code, its stderr and the files it leaves in a temporary folder. An Engine
// carries its search and track from one frame to the next, so a test must feed it frames in order,
// starting from a new one.
void DemoBitmap(uint64_t index, TBitmap &bmp) {
  VideoFrame frame;
  RenderDemoFrame(index, frame);
  CopyFrameToBitmap(frame, bmp);
}

// Code is the exit code, or -1 when there was no normal exit. Err holds everything written to
// stderr; stdout is thrown away.
struct ProgramRun {
  int Code;
  std::string Err;
};

// The arguments go into a shell command line as they are, so a caller must quote a value with
// spaces itself, as the gst sources below do. The error file is named by process id alone: calls
// in one process share it and must run one after the other.
ProgramRun RunProgram(const std::string &args) {
  const std::string errFile =
      (fs::temp_directory_path() / ("facetrack-batch-test-" + std::to_string(getpid()) + ".err")).string();
  // The single > empties the error file at the start of each run, so messages from an earlier call
  // cannot show up in this one.
  const std::string cmd = std::string(FACETRACK_BINARY) + " " + args + " >/dev/null 2>" + errFile;
  const int status = std::system(cmd.c_str());
  std::ifstream in(errFile);
  std::stringstream ss;
  ss << in.rdbuf();
  // std::system returns a wait status, not an exit code. WEXITSTATUS means something only after
  // WIFEXITED, hence the -1, which also covers a shell that could not be started.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ss.str()};
}

// Removes leftovers but does not create the folder; a caller that needs it beforehand creates it.
// The process id in the name keeps test processes running side by side apart.
fs::path FreshDir(const std::string &name) {
  const fs::path dir = fs::temp_directory_path() / (name + "-" + std::to_string(getpid()));
  fs::remove_all(dir);
  return dir;
}

} // namespace

TEST(BatchOptions, DefaultsAreTheWindowsDefaults) {
  const BatchOptions o = ParseBatchOptions({"--source", "demo", "--mode", "track"});
  EXPECT_EQ(o.Source, "demo");
  EXPECT_EQ(o.Values.MotionThreshold, 15);
  EXPECT_EQ(o.Values.GradientThreshold, 15);
  // The bounds are long double, so the expected value goes through StrToFloat. A plain 0.35 is a
  // double and would differ in the low bits where long double is wider.
  EXPECT_EQ(o.Values.NormRFrom, StrToFloat("0.35"));
  EXPECT_EQ(o.Values.NormRTo, StrToFloat("0.57"));
  EXPECT_EQ(o.Values.NormGFrom, StrToFloat("0.28"));
  EXPECT_EQ(o.Values.NormGTo, StrToFloat("0.35"));
  EXPECT_EQ(o.RadiusFrom, 60);
  EXPECT_EQ(o.RadiusTo, 75);
  EXPECT_FALSE(o.Frames.has_value());
  EXPECT_EQ(o.Every, 1);
  EXPECT_EQ(o.StallTimeoutS, 10);
}

// Leaving out --mode must give the same range as auto. The radius is given both before and after
// the mode, so a parser that applied the mode's default as soon as it read --mode would overwrite
// 30..50 and fail.
TEST(BatchOptions, RadiusDefaultsToTheModesOwnRangeAndAGivenOneHoldsInEveryMode) {
  struct Case {
    std::vector<std::string> Args;
    int From, To;
  };
  for (const Case &c :
       {Case{{}, 20, 140}, Case{{"--mode", "auto"}, 20, 140}, Case{{"--mode", "track"}, 60, 75},
        Case{{"--mode", "search"}, 60, 75}, Case{{"--radius", "30..50"}, 30, 50},
        Case{{"--radius", "30..50", "--mode", "track"}, 30, 50},
        Case{{"--mode", "search", "--radius=40..90"}, 40, 90}}) {
    std::vector<std::string> args{"--source", "demo"};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    const BatchOptions o = ParseBatchOptions(args);
    // args.back() names the case on failure. It is valid even for the case without arguments of
    // its own, where it is "demo".
    EXPECT_EQ(o.RadiusFrom, c.From) << args.back();
    EXPECT_EQ(o.RadiusTo, c.To) << args.back();
  }
}

// Mixes the two spellings, --name value and --name=value. A value may start with a single dash
// (-3), and a range end may have spaces around it or no leading zero: " .25..0.4 " splits at the
// two dots into 0.25 and 0.4.
TEST(BatchOptions, ParsesEveryOptionWithTheEditBoxConversions) {
  const BatchOptions o = ParseBatchOptions({"--source=clip.mp4",
                                            "--motion-threshold",
                                            "-3",
                                            "--gradient-threshold=200",
                                            "--norm-r",
                                            "0.3..0.6",
                                            "--norm-g",
                                            " .25..0.4 ",
                                            "--radius",
                                            "5..9",
                                            "--frames",
                                            "12",
                                            "--csv",
                                            "t.csv",
                                            "--out",
                                            "o",
                                            "--every",
                                            "4",
                                            "--stall-timeout",
                                            "3"});
  EXPECT_EQ(o.Source, "clip.mp4");
  EXPECT_EQ(o.Values.MotionThreshold, -3);
  EXPECT_EQ(o.Values.GradientThreshold, 200);
  EXPECT_EQ(o.Values.NormRFrom, 0.3L);
  EXPECT_EQ(o.Values.NormRTo, 0.6L);
  EXPECT_EQ(o.Values.NormGFrom, 0.25L);
  EXPECT_EQ(o.Values.NormGTo, 0.4L);
  EXPECT_EQ(o.RadiusFrom, 5);
  EXPECT_EQ(o.RadiusTo, 9);
  // Frames is an optional; comparing it with 12 also fails when it is unset.
  EXPECT_EQ(o.Frames, 12);
  EXPECT_EQ(o.CsvPath, "t.csv");
  EXPECT_EQ(o.OutDir, "o");
  EXPECT_EQ(o.Every, 4);
  EXPECT_EQ(o.StallTimeoutS, 3);
}

// Each message is compared in full, so changing its wording means changing this table.
TEST(BatchOptions, RejectsBadOptionsWithAClearMessage) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Quoted input is cut to 200 characters plus "...": the unknown option keeps its two dashes and
  // 198 x's, the number 200 sevens. A count too large for int, such as 9999999999, is reported as
  // over the limit and not as an invalid number, so it has to be read in a wider type first.
  const std::vector<Case> cases = {
      {{}, "--batch needs --source SOURCE"},
      {{"--source", "demo", "--speed", "2"}, "unknown option '--speed'"},
      {{"--source"}, "--source needs a value"},
      // An option where the value belongs is a missing value, not an odd one.
      {{"--source", "--csv", "x.csv"}, "--source needs a value"},
      {{"--source", "demo", "--radius", "--frames", "3"}, "--radius needs a value"},
      // An empty name would quietly mean standard output or no output.
      {{"--source", "demo", "--csv", ""}, "--csv needs a file name (- for standard output)"},
      {{"--source", "demo", "--video="}, "--video needs a file name"},
      {{"--source", "demo", "--plot", ""}, "--plot needs a file name"},
      {{"--source", "demo", "--out", ""}, "--out needs a file name"},
      {{"--source", "demo", "--motion-threshold", "abc"},
       "--motion-threshold: 'abc' is not a valid integer value"},
      {{"--source", "demo", "--norm-r", "0,35..0.57"},
       "--norm-r: '0,35' is not a valid floating point value"},
      {{"--source", "demo", "--norm-g", "0.28"}, "--norm-g takes a range FROM..TO, got '0.28'"},
      {{"--source", "demo", "--norm-r", "0.57..0.35"}, "--norm-r: the range's ends are swapped"},
      {{"--source", "demo", "--norm-g", "0.4..0.3"}, "--norm-g: the range's ends are swapped"},
      {{"--source", "demo", "--radius", "75..60"}, "--radius: the range's ends are swapped"},
      {{"--source", "demo", "--radius", "60..x"}, "--radius: 'x' is not a valid integer value"},
      {{"--source", "demo", "--frames", "0"}, "--frames must be at least 1, got 0"},
      {{"--source", "demo", "--every", "-2"}, "--every must be at least 1, got -2"},
      {{"--source", "demo", "--lost-after", "2147483648"},
       "--lost-after takes at most 2147483647, got 2147483648"},
      {{"--source", "demo", "--motion-threshold", "nan"},
       "--motion-threshold: 'nan' is not a valid integer value"},
      {{"--source", "demo", "--gradient-threshold", "1e3"},
       "--gradient-threshold: '1e3' is not a valid integer value"},
      {{"--source", "demo", "--norm-g", "0.2..inf"}, "--norm-g: 'inf' is not a valid floating point value"},
      {{"--source", "demo", "--stall-timeout", "0"}, "--stall-timeout must be at least 1, got 0"},
      {{"--source", "demo", "--stall-timeout", "2147484"},
       "--stall-timeout takes at most 86400 seconds, got 2147484"},
      {{"--source", "demo", "--radius", "0..0"}, "--radius takes radii from 1 to 1000, got 0..0"},
      {{"--source", "demo", "--radius", "-5..5"}, "--radius takes radii from 1 to 1000, got -5..5"},
      {{"--source", "demo", "--radius", "1..100000"}, "--radius takes radii from 1 to 1000, got 1..100000"},
      {{"--source", "demo", "--frames", "9999999999"}, "--frames takes at most 2147483647, got 9999999999"},
      {{"--source", "demo", "--" + std::string(100000, 'x')},
       "unknown option '--" + std::string(198, 'x') + "...'"},
      {{"--source", "demo", "--motion-threshold", std::string(100000, '7')},
       "--motion-threshold: '" + std::string(200, '7') + "...' is not a valid integer value"},
  };
  for (const Case &c : cases) {
    try {
      ParseBatchOptions(c.args);
      // Reached only when nothing was thrown. ADD_FAILURE does not end the test, so the remaining
      // cases still run.
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const BatchError &e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

// Track mode reports nothing for frame 0, searches on frame 1 and follows the face from frame 2
// on. A second search within the 40 frames would mean that the track was lost.
TEST(BatchRun, SearchesOnTheSecondFrameThenTracksTheDemoFace) {
  // The window's way; auto mode's cascade also looks at the first frame.
  BatchOptions options = ParseBatchOptions({"--source", "demo", "--mode", "track"});
  Engine run(options);
  TBitmap frame;
  for (uint64_t i = 0; i < 40; ++i) {
    DemoBitmap(i, frame);
    const EngineFrame f = run.Process(frame);
    ASSERT_EQ(f.Index, static_cast<long long>(i));
    EXPECT_EQ(f.Searched, i == 1);
    EXPECT_EQ(f.Tracked, i >= 2);
    if (i == 0) {
      EXPECT_FALSE(f.HasTrack);
      // Nine commas follow the index, so even the found column is empty: no search or tracking ran
      // on this frame. A frame that was searched without success prints 0 there instead.
      EXPECT_EQ(CsvRow(f).substr(0, 10), "0,,,,,,,,,");
      continue;
    }
    // Fatal, because the position means nothing when no face was found.
    ASSERT_TRUE(f.Found) << "frame " << i;
    const DemoFace truth = DemoFaceAt(i);
    // The estimate may be up to 6 pixels off the drawn centre in either direction.
    EXPECT_NEAR(f.X, truth.CentreX, 6) << "frame " << i;
    EXPECT_NEAR(f.Y, truth.CentreY, 6) << "frame " << i;
    EXPECT_TRUE(f.HasTrack);
  }
}

// Builds the expected picture separately, from the frame and the reported position and radius
// alone, then compares pixels. Any other mark on the overlay, such as a candidate's outline, would
// show up as a differing row.
TEST(BatchRun, OverlayIsTheFrameWithOnlyTheReportedFaceDrawn) {
  for (const char *mode : {"track", "auto"}) {
    SCOPED_TRACE(mode);
    Engine run(ParseBatchOptions({"--source", "demo", "--mode", mode}));
    TBitmap bmp, expected;
    int drawn = 0;
    for (uint64_t i = 0; i < 12; ++i) {
      DemoBitmap(i, bmp);
      const EngineFrame f = run.Process(bmp);
      expected.Assign(&bmp);
      if (f.Found) {
        FoundEllipse shown;
        shown.Found = true;
        shown.FoundX = f.X, shown.FoundY = f.Y, shown.FoundRadius = f.Radius;
        DrawTrackOutline(expected, shown, bmp.Width(), bmp.Height());
        ++drawn;
      }
      const TBitmap &overlay = run.Overlay();
      ASSERT_EQ(overlay.Width(), expected.Width());
      ASSERT_EQ(overlay.Height(), expected.Height());
      // Compares three bytes a pixel and leaves out any padding at the end of a row.
      for (int y = 0; y < expected.Height(); ++y)
        ASSERT_EQ(std::memcmp(overlay.ScanLine(y), expected.ScanLine(y), size_t(expected.Width()) * 3), 0)
            << "frame " << i << " row " << y;
    }
    // Without this the comparison would also hold for a run that found nothing and drew nothing.
    // In track mode at most 11 of the 12 frames can have a face, since frame 0 has none.
    EXPECT_GE(drawn, 10);
  }
}

// The score is printed with 17 significant digits, enough to read the same double back, which is
// why 0.1 becomes 0.10000000000000001. Times and confidence get three decimals; 0.8125 lies
// exactly halfway and goes to the even digit, 0.812.
TEST(BatchRun, CsvRowsPrintScoresExactly) {
  EngineFrame f;
  f.Index = 7;
  f.Tracked = f.Found = f.HasTrack = true;
  f.X = 170, f.Y = 140, f.Radius = 65, f.Score = 0.1;
  f.TrackX = 171, f.TrackY = 141, f.TrackRadius = 65;
  f.AnalysisMs = 0.25, f.TrackingMs = 1.5;
  EXPECT_EQ(CsvHeader(), "frame,found,x,y,radius,score,track_x,track_y,track_radius,analysis_ms,tracking_ms,"
                         "state,confidence,time_s\n");
  f.State = TrackState::Tracking, f.HasCandidate = true, f.Confidence = 0.8125, f.TimeS = 0.28;
  EXPECT_EQ(CsvRow(f), "7,1,170,140,65,0.10000000000000001,171,141,65,0.250,1.500,tracking,0.812,0.280\n");
  // Clearing Found empties x, y, radius and score but leaves the track columns, which depend on
  // HasTrack.
  f.Found = false;
  EXPECT_EQ(CsvRow(f), "7,0,,,,,171,141,65,0.250,1.500,tracking,0.812,0.280\n");
}

// Runs the same two frames through RunBatch and straight through AnalysisPass, then compares the
// PNG files with the drawn planes pixel by pixel.
TEST(BatchRun, WrittenMasksEqualTheWindowsViewsOfTheSameTwoFrames) {
  const fs::path dir = FreshDir("facetrack-batch-masks");
  TBitmap first, second;
  DemoBitmap(10, first);
  DemoBitmap(11, second);

  BatchOptions options =
      ParseBatchOptions({"--source", "demo", "--out", dir.string(), "--csv", (dir / "t.csv").string()});
  std::vector<const TBitmap *> frames = {&first, &second};
  size_t next = 0;
  // The callback hands over one frame a call and ends the run by returning false. Files are
  // numbered by position in the run, so demo frames 10 and 11 become 000000 and 000001.
  ASSERT_EQ(RunBatch(
                options,
                [&](TBitmap &bmp) {
                  if (next == frames.size()) return false;
                  bmp.Assign(frames[next++]);
                  return true;
                },
                std::nullopt),
            0);

  // What the window shows after two ticks on the same frames.
  auto ws = std::make_unique<WorkingState>();
  ws->MakeBitmaps();
  AnalysisPass(*ws, &first, options.Values);
  // Both passes work on one state and in this order, because the motion mask depends on the frame
  // before. Only the masks of the second pass are compared.
  AnalysisPass(*ws, &second, options.Values);
  // Refers to a plane inside ws without copying it, so ws must outlive the loop.
  struct View {
    const char *file;
    const BytePlane &plane;
  };
  for (const View &v : {View{"000001-motion.png", ws->MotionMask}, View{"000001-region.png", ws->SkinRegion},
                        View{"000001-edge.png", ws->EdgeMask}}) {
    TBitmap shown;
    DrawPlaneView(*ws, v.plane, &second, shown);
    QImage png(QString::fromStdString((dir / v.file).string()));
    // Fatal, since the loop below indexes the PNG by the drawn view's size. A file that is absent
    // or unreadable loads as a null image of width 0 and stops here.
    ASSERT_EQ(png.width(), shown.Width()) << v.file;
    ASSERT_EQ(png.height(), shown.Height()) << v.file;
    // Gives one byte a pixel whatever format the PNG was loaded in, so that constScanLine(y)[x] is
    // pixel x.
    png = png.convertToFormat(QImage::Format_Grayscale8);
    // Counts the differing pixels to give one failure a view instead of thousands. A grey other
    // than 0 or 255 counts as different too.
    int differing = 0;
    for (int y = 0; y < shown.Height(); ++y)
      for (int x = 0; x < shown.Width(); ++x)
        differing += png.constScanLine(y)[x] != (shown.Canvas->GetPixel(x, y) == clWhite ? 255 : 0);
    EXPECT_EQ(differing, 0) << v.file;
  }
  for (const char *name :
       {"000000-overlay.png", "000000-contour.png", "000001-overlay.png", "000001-contour.png"})
    EXPECT_TRUE(fs::exists(dir / name)) << name;
  fs::remove_all(dir);
}

// Pictures follow --every, CSV rows do not: 5 frames with --every 2 give pictures for 0, 2 and 4,
// but the file has a header and 5 rows, 6 lines in all.
TEST(BatchCommand, WritesCsvAndEveryKthFramesPictures) {
  const fs::path dir = FreshDir("facetrack-batch-cli");
  const fs::path csv = dir / "track.csv";
  // The CSV file goes straight into this folder, so it is created before the program starts.
  fs::create_directories(dir);
  const ProgramRun r = RunProgram("--batch --source demo --frames 5 --every 2 --csv " + csv.string() +
                                  " --out " + (dir / "frames").string());
  ASSERT_EQ(r.Code, 0) << r.Err;
  EXPECT_EQ(r.Err, ""); // no progress line when stderr is not a terminal
  std::ifstream in(csv);
  std::string line;
  std::vector<std::string> lines;
  while (std::getline(in, line))
    lines.push_back(line);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0] + "\n", CsvHeader());
  // lines[0] is the header and lines[1] frame 0, so this is frame 1, with its found column at 1.
  EXPECT_EQ(lines[2].substr(0, 4), "1,1,");
  for (const char *name : {"000000-overlay.png", "000002-edge.png", "000004-contour.png"})
    EXPECT_TRUE(fs::exists(dir / "frames" / name)) << name;
  EXPECT_FALSE(fs::exists(dir / "frames" / "000001-overlay.png"));
  fs::remove_all(dir);
}

// Finding no face is a result and not an error: the exit code stays 0 and the notice goes to
// stderr. The second run, with a face, shows that the notice is not printed regardless.
TEST(BatchCommand, AClipWithoutAFaceSaysSo) {
  const ProgramRun none = RunProgram("--batch --source 'gst:videotestsrc pattern=ball num-buffers=10'");
  EXPECT_EQ(none.Code, 0) << none.Err;
  EXPECT_NE(none.Err.find("no face found in 10 frames"), std::string::npos) << none.Err;
  const ProgramRun face = RunProgram("--batch --source demo:5");
  EXPECT_EQ(face.Code, 0) << face.Err;
  EXPECT_EQ(face.Err.find("no face found"), std::string::npos) << face.Err;
}

// No --frames is given, so the run has to stop by itself when the source ends.
TEST(BatchCommand, ReadsEveryFrameOfAFiniteSourceOnce) {
  const fs::path dir = FreshDir("facetrack-batch-finite");
  fs::create_directories(dir);
  const fs::path csv = dir / "t.csv";
  const ProgramRun r =
      RunProgram("--batch --csv " + csv.string() + " --source 'gst:videotestsrc num-buffers=7'");
  ASSERT_EQ(r.Code, 0) << r.Err;
  std::ifstream in(csv);
  std::string line, last;
  // Starts at -1 so that the header is not counted: 8 lines give 7 rows.
  int rows = -1;
  while (std::getline(in, line))
    ++rows, last = line;
  EXPECT_EQ(rows, 7);
  // Indices start at 0, so the seventh and last frame is 6. Together with the row count this rules
  // out a dropped or repeated last frame.
  EXPECT_EQ(last.substr(0, 2), "6,");
  fs::remove_all(dir);
}

TEST(BatchCommand, ShowsProgressOnlyOnATerminal) {
  // script(1) gives the program a terminal for stdout and stderr.
  if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "script(1) is not installed";
  std::string out;
  // A fatal failure inside the helper returns only from the helper; the wrapper makes it end this
  // test too, before out is searched.
  ASSERT_NO_FATAL_FAILURE(RunOnTerminal("--batch --source demo --frames 3 --csv /dev/null", out));
  EXPECT_NE(out.find("frames 3/3"), std::string::npos) << out;
  EXPECT_NE(out.find(" fps"), std::string::npos) << out;
}

// The paths are ones that cannot be opened or created: /proc takes no new folders, even from root.
TEST(BatchCommand, BadOptionsSourcesAndFoldersExitNonZeroWithAMessage) {
  struct Case {
    std::string args;
    const char *says;
  };
  const std::vector<Case> cases = {
      {"--batch", "--batch needs --source SOURCE"},
      {"--batch --source demo --bogus", "unknown option '--bogus'"},
      {"--batch --source demo --radius 75..60", "swapped"},
      {"--batch --source /nonexistent/clip.mp4", "/nonexistent/clip.mp4"},
      {"--batch --source demo --frames 2 --out /proc/facetrack-no", "cannot write to the output folder"},
      {"--batch --source demo --frames 2 --csv /nonexistent/dir/t.csv", "cannot write the CSV file"},
  };
  for (const Case &c : cases) {
    const ProgramRun r = RunProgram(c.args);
    EXPECT_NE(r.Code, 0) << c.args;
    // A crash would also give a nonzero code, so the message has to be there as well.
    EXPECT_NE(r.Err.find(c.says), std::string::npos) << c.args << "\n" << r.Err;
  }
}

// With the face column on, the reported face's row comes first and is the single-face row plus its
// id. The other faces follow, a row each, with the score left empty.
TEST(Csv, SeveralFacesGiveOneRowEachWithTheirIdAndOneFaceKeepsTheRowsAsTheyWere) {
  EngineFrame f;
  f.Index = 7;
  f.Searched = f.Found = f.HasCandidate = true;
  f.X = 100, f.Y = 120, f.Radius = 60, f.Score = 2.5, f.Confidence = 0.9;
  f.Id = 3, f.FaceConfidence = 0.9;
  // As the row checked below shows, the values are id 5, centre 250,110, radius 40 and confidence
  // 0.7.
  f.Others = {{5, 250, 110, 40, 0.7}};
  // Without the second argument the other face is left out although Others is filled, so the
  // result is a single line.
  const std::string one = CsvRow(f);
  EXPECT_EQ(CsvHeader().find("face\n"), std::string::npos);
  EXPECT_EQ(std::count(one.begin(), one.end(), '\n'), 1);
  // The header ends in a newline; one character is cut off so that the new column can go in before
  // it.
  EXPECT_EQ(CsvHeader(true), CsvHeader().substr(0, CsvHeader().size() - 1) + ",face\n");
  const std::string rows = CsvRow(f, true);
  const std::string first = one.substr(0, one.size() - 1) + ",3\n";
  ASSERT_EQ(rows.substr(0, first.size()), first) << "the reported face's row, as with one face";
  const std::string second = rows.substr(first.size());
  // rfind with position 0 matches only at the start, so this is a prefix test. The double comma at
  // its end is the empty score.
  EXPECT_EQ(second.rfind("7,1,250,110,40,,", 0), 0u) << second << "(no score for the others)";
  EXPECT_NE(second.find(",0.700,"), std::string::npos) << second;
  EXPECT_EQ(second.substr(second.size() - 3), ",5\n");
  // A frame without a face: one row, found 0, the face column empty.
  EngineFrame none;
  none.Index = 8;
  none.Searched = true;
  const std::string empty = CsvRow(none, true);
  EXPECT_EQ(empty, CsvRow(none).substr(0, CsvRow(none).size() - 1) + ",\n");
  EXPECT_EQ(empty.rfind("8,0,", 0), 0u);
}

// "all" is stored as 0, yet a typed 0 is refused, so 0 in Faces can only come from the word.
TEST(BatchOptions, FacesTakesANumberOrAllAndDefaultsToOne) {
  EXPECT_EQ(ParseBatchOptions({"--source", "demo"}).Faces, 1);
  EXPECT_EQ(ParseBatchOptions({"--source", "demo", "--faces", "3"}).Faces, 3);
  EXPECT_EQ(ParseBatchOptions({"--source", "demo", "--faces=all"}).Faces, 0);
  for (const char *bad : {"0", "-2", "many", ""})
    EXPECT_THROW(ParseBatchOptions({"--source", "demo", "--faces", bad}), BatchError) << bad;
  // Too large is said as such, as for every count.
  EXPECT_EQ(ParseBatchOptions({"--source", "demo", "--faces", "2147483647"}).Faces, 2147483647);
  // One above the largest int, next to the accepted 2147483647: the limit is exact and the value
  // does not wrap to a negative number.
  try {
    ParseBatchOptions({"--source", "demo", "--faces", "2147483648"});
    ADD_FAILURE() << "accepted";
  } catch (const BatchError &e) {
    EXPECT_EQ(std::string(e.what()), "--faces takes at most 2147483647, got 2147483648");
  }
}
