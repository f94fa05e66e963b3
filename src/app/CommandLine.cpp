// SPDX-License-Identifier: MIT
#include "app/CommandLine.h"

#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "Unit1.h"
#include "batch/BatchCommand.h"
#include "batch/BatchOptions.h"
#include "platform/vfw/Vfw.h"
#include "simd/Isa.h"
#include "tracking/Verifier.h"
#include "video/OpenSource.h"

namespace {

// How long a source may take to show its first picture before the start is refused.
constexpr int SourceCheckMs = 10000;

#ifndef FACETRACK_VERSION
// Stands in when the build does not pass a version, so that --version still has something to
// print.
#define FACETRACK_VERSION "unknown"
#endif

// Printed exactly as it stands, so spacing and line breaks here are what the user sees. The
// default values in the text are typed by hand and do not follow Defaults.h: a changed default,
// option or exit code must be changed here too.
const char *const Usage =
    R"(Usage: facetrack [--source SOURCE] [--fit FIT] [--mode MODE] [--faces N|all]
  or:  facetrack --batch --source SOURCE [batch options]
  or:  facetrack --help | --version

Watches a video source, grabs a frame twice a second, shows motion, skin, edge and
contour masks, and tracks a face drawn as a blue ellipse.

Window:
  --source SOURCE   where the picture comes from (default: the first camera)
  --fit crop|squeeze|pad
                    a source of another shape: its centre cut to 352:288 (default),
                    stretched, or scaled whole with black bars
  --mode auto|search|track
                    what the Tracking button does: track (default) the window's own
                    search and tracker over the radius boxes; auto or search batch
                    mode's way (see Batch Tracking) over its own radius range (auto:
                    20..140), every reported face drawn in the tracking picture and the
                    mode and confidence on the status line. For a real camera, pick
                    auto: it follows a face at any distance
  --faces N|all     with --mode auto: faces followed and drawn at most (default 1)
  --help            show this text and exit
  --version         show the name, the version, the instruction set in use and whether the
                    face verifier is built, and exit

SOURCE is one of:
  camera:N              camera number N, counting from 0 (camera:0 is the first)
  PATH or URI           a video file (clip.mp4; clip.mjpeg: JPEGs one after another, at
                        25 frames a second) or a URI (file:///..., rtsp://...)
  PHOTO                 a still picture (.jpg, .jpeg, .png, .bmp, .tif, .tiff): one frame
  PATTERN               an image sequence, one number field: frames/%04d.png (in this
                        and in a PATH or PHOTO, %% is a percent sign: 100%%.mp4)
  demo                  a built-in synthetic scene with a moving face; no camera needed
  demo:N                the same scene, N frames long in batch mode (demo: 300)
  gst:PIPELINE          a GStreamer pipeline that produces raw video, e.g.
                        gst:videotestsrc pattern=ball

Every source is shown at 352 x 288. Files and image sequences play at their own rate
(sequences at 25 frames a second) and start again at their end. A source that cannot be
opened stops the program before its window opens, with exit code 2. Without --source,
a missing camera is not an error: the window opens and no picture arrives. The line
under the controls tells the source, whether frames arrive, and the track.

Batch mode (no window, no display needed) reads every frame of the source once, in
order and as fast as it decodes (demo: 300 frames), analyses each frame against the one
before it, and finds and follows the face: in auto mode with OpenCV's face cascade from
the first frame on; in track mode by the ring search on the second frame and the ring
tracker from the third on (a still picture is searched on its only frame).

Batch Input:
  --source SOURCE          as above (required)
  --frames N               stop after N frames
Batch Analysis:
  --motion-threshold M     motion needs a change above M (default 15)
  --gradient-threshold G   an edge needs a gradient of at least G (default 15)
  --norm-r FROM..TO        skin box in normalised red (default 0.35..0.57)
  --norm-g FROM..TO        skin box in normalised green (default 0.28..0.35)
  --radius FROM..TO        radii of the face search: the face's vertical radius in rows
                           of the 352 x 288 picture, about 140 for a face filling the
                           height, 60..75 at a desk, 40 leaning back, 20 far away.
                           Default: auto mode 20..140 (every distance); track and search
                           modes, and auto with --verify off, 60..75 (the window's).
                           Given, it holds in every mode
Batch Results:
  --csv FILE               one row per frame (default, or -: standard output):
                           frame,found,x,y,radius,score,track_x,track_y,track_radius,
                           analysis_ms,tracking_ms,state,confidence,time_s (and face
                           with --faces other than 1)
  --video FILE             every frame with the face in blue, as one video at the
                           source's rate (25 for sequences and stills): .mp4 or .mkv
                           (H.264), .webm (VP8)
  --plot FILE              centre x, centre y and radius against time, stretches without
                           a face shaded: .png or .svg
  --out DIR                pictures of every K-th frame: NNNNNN-overlay.png (the face in
                           blue), -motion.png, -region.png, -edge.png, -contour.png
  --every K                with --out: every K-th frame (default 1)
Batch Tracking:
  --mode track|search|auto
                           track: search until found, then track; search: the full search
                           on every frame; auto (default): track while the face is held,
                           search again whenever the track is in doubt
  --min-confidence C       report a face (found 1) only at confidence C or more, 0..1
                           (default 0.5)
  --lost-after N           the track is lost after N frames without a face (default 3);
                           no ellipse is drawn then
  --fit crop|squeeze|pad   sources of another shape: centre cut to 352:288 (default),
                           stretched, or with black bars
  --verify on|off          auto and search modes: find and confirm faces with OpenCV's
                           face cascade (default on where it is built); off: rings and
                           cues alone
  --faces N|all            report up to N faces per frame, or every face found (default
                           1: the most face-like); faces beyond the first in auto mode
                           with the face cascade. Each face has an id that stays with it
                           while it is held; the CSV gets a last column face (the id),
                           one row per face; --video, --plot and --out show every face
  --stall-timeout S        give up on a source that delivers no frame for S seconds,
                           before the first frame too (default 10)

The CSV ends with state (searching, tracking, lost), confidence and time_s (the frame's
stream time; image sequences: frame / 25). score: ring score of the reported ellipse,
or combined ring and interior score where the ring tracker's ellipse is reported.
Numbers are read like the window's boxes: a point as the decimal mark, any locale. A
progress line goes to stderr when it is a terminal: done/total, percent and time left
when the source tells its length, the rate otherwise. The CSV file is written as
FILE.part and renamed to FILE at the end; pictures appear whole or not at all. Output
that would overwrite the source is refused. A source that gives no frame at all leaves
no output.

Every option takes its value as --option VALUE or --option=VALUE; given twice, the last
holds. -h is --help.

Exit codes:
  0  success
  1  the run failed: output that cannot be written, a source that failed or stalled,
     a source that gave no frame at all, no display for the window
  2  bad usage: options, a source that cannot be opened, an output that is the source
     or another output
  3  results written, but the source was incomplete: a gap in an image sequence, a
     damaged picture or Matroska file, a stream that ended early, with decoder warnings
     or with pictures its decoder could not decode (stderr says what was lost)
  128+N  stopped by signal N (SIGINT 130, SIGTERM 143, SIGHUP 129); the outputs are
         closed whole first
)";

// The result is the exit code for bad usage, so that a caller can refuse and leave in one return
// statement. Failures that the help text would not cure, such as a source that does not open,
// print their own message instead.
int Refuse(const std::string &message) {
  std::cerr << "facetrack: " << message << "\nTry 'facetrack --help'." << std::endl;
  return 2;
}

} // namespace

// Returns the program's exit code, or -1 when the window should open. The order is fixed:
// instruction set, help, version or batch mode, and only then the window's own options, whose
// results are passed on through SetWindowFollow and SetCaptureSource.
int HandleCommandLine(int argc, char **argv) {
  std::string isaError;
  // Comes first because --version prints the active set and batch mode runs under it. A bad
  // setting therefore ends the program even when only --help was asked for.
  if (!ApplyIsaEnvironment(isaError)) {
    std::cerr << "facetrack: " << isaError << std::endl;
    return 2;
  }
  // --help wins wherever it stands, in batch mode too, and before --version: nothing runs.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Compares each argument without regard to its place, so even "--source --help" prints the
    // help instead of taking --help as the source.
    if (arg == "--help" || arg == "-h") {
      std::cout << Usage;
      return 0;
    }
  }
  // Headless runs take every other argument as theirs, wherever --batch stands.
  std::vector<std::string> batchArgs;
  // Only noted in the loop and acted on after it, so that a --version standing behind --batch
  // still wins.
  bool batch = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--version") {
      std::cout << "facetrack " << FACETRACK_VERSION << " (instruction set: " << IsaName(ActiveIsa()) << ")\n"
                << (FaceVerifier::Built() ? "face verifier: OpenCV cascade " + FaceVerifier::DefaultCascade()
                                          : std::string("face verifier: not built (OpenCV objdetect or "
                                                        "opencv-data missing at build time)"))
                << std::endl;
      return 0;
    }
    // The switch itself is dropped and everything else keeps its order, so an option and the value
    // after it stay next to each other for BatchMain.
    if (arg == "--batch")
      batch = true;
    else
      batchArgs.push_back(arg);
  }
  // Batch mode parses and checks its own arguments; none of the window's rules below apply to it,
  // and its result becomes the exit code.
  if (batch) return BatchMain(batchArgs);

  std::string source;
  bool haveSource = false;
  FitMode fit = FitMode::Crop;
  // Empty means that --mode was not given. For the window this works out the same as track; only
  // auto and search change how it follows a face.
  std::optional<TrackMode> mode;
  int faces = defaults::Faces;
  // An option with a value, as --NAME VALUE or --NAME=VALUE; false when `arg` is not it.
  auto valued = [&](int &i, const std::string &arg, const std::string &name, std::string &value) {
    if (arg == name) {
      // A following argument that is itself a known option counts as a missing value: "--mode
      // --faces 2" is refused here instead of reading "--faces" as the mode.
      if (i + 1 >= argc || IsBatchOption(argv[i + 1])) throw BatchError(name + " needs a value");
      value = argv[++i];
      return true;
    }
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The equals sign belongs to it, so that a longer name such as "--modes=x" is not taken for
    // --mode.
    if (arg.rfind(name + "=", 0) != 0) return false;
    // For "--mode=auto" the name has 6 characters and the value starts at 7, giving "auto".
    // "--mode=" gives an empty value, which is left to the parser to judge.
    value = arg.substr(name.size() + 1);
    return true;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    std::string value;
    // Covers the lookup and the parsing alike, since a missing value and a malformed one both
    // arrive as BatchError.
    try {
      if (valued(i, arg, "--mode", value)) {
        // Simply overwrites an earlier value, which is how the last of several equal options comes
        // to hold.
        mode = ParseTrackMode(value);
        continue;
      }
      if (valued(i, arg, "--faces", value)) {
        faces = ParseFaces(value);
        continue;
      }
    } catch (const BatchError &e) {
      return Refuse(e.what());
    }
    if (arg == "--fit" || arg.rfind("--fit=", 0) == 0) {
      std::string value;
      if (arg == "--fit") {
        if (i + 1 >= argc || IsBatchOption(argv[i + 1]))
          return Refuse("--fit needs a value: crop, squeeze or pad");
        value = argv[++i];
      } else {
        // Skips the 6 characters of "--fit=", so "--fit=pad" leaves "pad".
        value = arg.substr(6);
      }
      try {
        fit = ParseFitMode("--fit", value);
      } catch (const BatchError &e) {
        return Refuse(e.what());
      }
    } else if (arg == "--source") {
      if (i + 1 >= argc || IsBatchOption(argv[i + 1]))
        return Refuse("--source needs a value, e.g. --source demo");
      source = argv[++i];
      // Kept apart from the text because an empty one is possible: "--source=" must reach
      // ParseSourceSpec as a given source and not fall back to the first camera.
      haveSource = true;
    } else if (arg.rfind("--source=", 0) == 0) {
      // Skips the 9 characters of "--source=". Later equals signs stay in the value, as pipeline
      // descriptions need them.
      source = arg.substr(9);
      haveSource = true;
    } else if (!arg.empty() && arg[0] == '-') {
      // Looks up the name without its value: "--csv=out.csv" is tested as "--csv". Without an
      // equals sign find() returns npos and substr() keeps the whole argument. A known batch
      // option gets a hint to add --batch, anything else is called unknown.
      if (IsBatchOption(arg.substr(0, arg.find('='))))
        return Refuse("'" + EchoText(arg.substr(0, arg.find('='))) +
                      "' is an option of batch mode: add --batch");
      return Refuse("unknown option '" + EchoText(arg) + "'");
    } else {
      return Refuse("unexpected argument '" + EchoText(arg) + "'");
    }
  }
  // Only a warning, since the window can still run. Naming the default count passes unnoticed, as
  // it asks for nothing different.
  if (faces != defaults::Faces && (!mode || *mode != TrackMode::Auto))
    std::cerr << "facetrack: --faces has no effect without --mode auto" << std::endl;
  // The window's own way unless another mode is asked for.
  if (mode && *mode != TrackMode::Track) {
    // Starts from the engine's defaults and sets only what the window lets the user choose, plus
    // the radii that go with the mode.
    EngineOptions follow;
    follow.Mode = *mode;
    // The radius range depends on the mode and on whether faces are verified, so Mode has to be
    // settled first. The window has no --verify option, and Verify keeps its default.
    follow.RadiusFrom = defaults::RadiusFromFor(*mode, follow.Verify);
    follow.RadiusTo = defaults::RadiusToFor(*mode, follow.Verify);
    follow.Faces = faces;
    SetWindowFollow(follow);
  }
  // Nothing is opened on this path, so a missing camera cannot stop the start here; the window
  // gets a default spec and no ready video.
  if (!haveSource) {
    SetCaptureSource(SourceSpec{}, nullptr, fit);
    return -1;
  }

  SourceSpec sourceSpec;
  std::string error;
  // Text that cannot be understood is bad usage and points to --help. A well-formed source that
  // fails to open is reported further down without that hint, though both end with code 2.
  if (!ParseSourceSpec(source, sourceSpec, error)) return Refuse("bad --source: " + error);
  OpenOptions options;
  // Bounds the wait for the first picture to 10 seconds, because the window does not appear until
  // this check is over.
  options.FirstFrameTimeoutMs = SourceCheckMs;
  options.Fit = fit;
  // Opened here, before the window exists, so that a bad source can still end the program with a
  // plain message and an exit code. Live mode is the window's, whereas the library's Source opens
  // with Batch.
  std::unique_ptr<VideoSource> opened = OpenVideoSource(sourceSpec, SourceMode::Live, error, options);
  if (!opened) {
    std::cerr << "facetrack: cannot open the source '" << EchoText(source) << "': " << error << std::endl;
    return 2;
  }
  // The window's capture driver takes the checked source as it is, already playing.
  SetCaptureSource(sourceSpec, std::move(opened), fit);
  // By now the follow options, if any, and the opened source have been handed over, so the caller
  // can go straight on to the window.
  return -1;
}
