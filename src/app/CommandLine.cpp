#include "app/CommandLine.h"

#include <iostream>
#include <string>
#include <vector>

#include "platform/vfw/Vfw.h"

namespace {

// How long a source may take to show its first picture before the start is refused.
constexpr int SourceCheckMs = 10000;

const char *const Usage = R"(Usage: facetrack [--source SPEC]

Watches a video source, grabs a frame twice a second, shows motion, skin, edge and
contour masks, and tracks a face drawn as a blue ellipse.

Options:
  --source SPEC   where the picture comes from (default: the first camera)
  --help          show this text and exit

SPEC is one of:
  camera:N              camera number N, counting from 0 (camera:0 is the first)
  PATH or URI           a video file (clip.mp4) or a URI (file:///..., rtsp://...)
  PATTERN               an image sequence, one number field: frames/%04d.png
  demo                  a built-in synthetic scene with a moving face; no camera needed
  gst:PIPELINE          a GStreamer pipeline that produces raw video, e.g.
                        gst:videotestsrc pattern=ball

Every source is shown at 352 x 288. Files and image sequences play at their own rate
(sequences at 25 frames a second) and start again at their end. A source that cannot be
opened stops the program before its window opens, with exit code 2. Without --source,
a missing camera is not an error: the window opens and no picture arrives.
)";

int Refuse(const std::string &message) {
  std::cerr << "facetrack: " << message << "\nTry 'facetrack --help'." << std::endl;
  return 2;
}

// Headless runs over a source; everything after --batch belongs to them.
int RunBatchCommand(const std::vector<std::string> &) {
  std::cerr << "facetrack: --batch is not available in this version" << std::endl;
  return 2;
}

} // namespace

int HandleCommandLine(int argc, char **argv) {
  std::string source;
  bool haveSource = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << Usage;
      return 0;
    }
    if (arg == "--batch") return RunBatchCommand(std::vector<std::string>(argv + i + 1, argv + argc));
    if (arg == "--source") {
      if (i + 1 >= argc) return Refuse("--source needs a value, e.g. --source demo");
      source = argv[++i];
      haveSource = true;
    } else if (arg.rfind("--source=", 0) == 0) {
      source = arg.substr(9);
      haveSource = true;
    } else if (!arg.empty() && arg[0] == '-') {
      return Refuse("unknown option '" + arg + "'");
    } else {
      return Refuse("unexpected argument '" + arg + "'");
    }
  }
  if (!haveSource) return -1;

  SourceSpec spec;
  std::string error;
  if (!ParseSourceSpec(source, spec, error)) return Refuse("bad --source: " + error);
  OpenOptions options;
  options.FirstFrameTimeoutMs = SourceCheckMs;
  std::unique_ptr<VideoSource> opened = OpenVideoSource(spec, SourceMode::Live, error, options);
  if (!opened) {
    std::cerr << "facetrack: cannot open the source '" << source << "': " << error << std::endl;
    return 2;
  }
  // The window's capture driver takes the checked source as it is, already playing.
  SetCaptureSource(spec, std::move(opened));
  return -1;
}
