// SPDX-License-Identifier: MIT
// Prints where the face is in every frame of a source, as CSV on standard output:
//   track SOURCE        (a video file, frames/%04d.png, a picture, demo, gst:PIPELINE, camera:N)
// Build against an installed facetrack:
//   cmake -S examples -B build-examples -DCMAKE_PREFIX_PATH=PREFIX && cmake --build build-examples
//   g++ -o track examples/track.cpp $(pkg-config --cflags --libs facetrack)
#include <cstdio>
#include <exception>

#include <facetrack/facetrack.h>

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s SOURCE\n", argv[0]);
    return 2;
  }
  try {
    facetrack::Source source(argv[1]);
    facetrack::Options options;
    options.search_first_frame = source.still(); // a picture has no previous frame
    facetrack::Tracker tracker(options);

    facetrack::SourceFrame frame;
    long long frames = 0;
    while (source.read(frame)) {
      if (frames++ == 0) std::printf("frame,found,x,y,radius\n");
      const facetrack::Result r = tracker.process(frame.view(), frame.time);
      // found stays empty on a frame where no step could run (the first, without a previous one).
      const char *found = !r.ran ? "" : r.found ? "1" : "0";
      if (r.found)
        std::printf("%lld,%s,%d,%d,%d\n", r.frame, found, r.face.x, r.face.y, r.face.radius);
      else
        std::printf("%lld,%s,,,\n", r.frame, found);
    }
    // Batch mode's exit codes: 1 for a failure or no frame at all, 3 for frames lost.
    if (!source.error().empty()) {
      std::fprintf(stderr, "track: the source failed: %s\n", source.error().c_str());
      return 1;
    }
    if (frames == 0) {
      std::fprintf(stderr, "track: the source gave no frame at all%s%s\n", source.lost().empty() ? "" : ": ",
                   source.lost().c_str());
      return 1;
    }
    if (!source.lost().empty()) {
      std::fprintf(stderr, "track: the source was incomplete: %s\n", source.lost().c_str());
      return 3;
    }
    return 0;
  } catch (const std::exception &e) {
    std::fprintf(stderr, "track: %s\n", e.what());
    return 2;
  }
}
