// SPDX-License-Identifier: MIT
#pragma once
// Frames from anything the program's --source takes: a video file or URI, an image
// sequence ("frames/%04d.png"), a still picture, "demo" or "demo:N", "gst:PIPELINE",
// "camera:N". Frames come fitted to 352 x 288 BGR, every frame once, in order.
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "facetrack/export.h"
#include "facetrack/frame.h"
#include "facetrack/options.h"

namespace facetrack {

// A source that cannot be opened (missing file, no such camera, a pipeline that fails).
class FACETRACK_API SourceError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
  ~SourceError() override;
};

struct SourceOptions {
  Fit fit = Fit::crop;
  int stall_timeout_s = 10; // a source that gives no frame for this long has failed; 1..86400
  // Frames of an endless "demo" source before it ends (batch mode's default), unless the
  // text says demo:N.
  long long demo_frames = 300;
};

// One frame of a source: 352 x 288 BGR pixels the Frame owns.
struct FACETRACK_API SourceFrame {
  long long index = 0; // 0, 1, 2... in source order
  double time = 0.0;   // stream time in seconds
  int width = 0, height = 0;
  std::ptrdiff_t stride = 0;
  std::unique_ptr<std::uint8_t[]> pixels;
  std::size_t size = 0;
  // A view for Tracker::process; valid while this frame lives and is not read into again.
  FrameView view() const noexcept;
};

// One thread at a time uses a source (the caller locks to share one); sources of their own
// are read on separate threads at once.
class FACETRACK_API Source {
public:
  // Requires nothing. Guarantees: the source is open and its first frame (if any) is on
  // its way. Throws std::invalid_argument for a malformed text or option, SourceError for a
  // source that cannot be opened (the message says why).
  explicit Source(const std::string &text, const SourceOptions &options = SourceOptions());
  // As above, and `keep_waiting` (which must not throw) is asked on this thread about every
  // 0.1 s while the source opens (a FIFO waits for its writer, a device may not answer):
  // when it says false, the opening is given up and SourceError thrown ("stopped while it
  // opened").
  Source(const std::string &text, const SourceOptions &options, const std::function<bool()> &keep_waiting);
  // Guarantees: the source is closed (its pipeline stopped, a camera let go).
  ~Source();
  // Guarantees: this source takes the other's stream (its own, when assigned to, is
  // closed); the moved-from source may only be assigned to or destroyed.
  Source(Source &&) noexcept;
  Source &operator=(Source &&) noexcept;
  Source(const Source &) = delete;
  Source &operator=(const Source &) = delete;

  // Guarantees: true with the next frame in `frame`, or false at the end of the source
  // (then error() and lost() tell how it ended). Never throws for a failing source.
  bool read(SourceFrame &frame);
  // As read(), and `keep_waiting` is asked on this thread before it waits for a frame and
  // about every 0.1 s while it waits (a caller's way to let a user stop a wait, or to
  // bound it; a demo source never waits and never asks). Guarantees:
  // when it says false, returns false at once with the source still open, error() empty;
  // the next read() goes on with the next frame. An exception it throws leaves the same
  // way.
  bool read(SourceFrame &frame, const std::function<bool()> &keep_waiting);

  // After read() returned false: why the source failed (it stalled, a decoder error), or
  // empty when it simply ended. Batch mode exits 1 for such a failure, and for a source
  // whose first read() gave no frame (then lost() may say why).
  std::string error() const;
  // What the source announced but never delivered (a gap or a damaged picture in a
  // sequence, a stream shorter than its duration), or empty: after the end, all of it;
  // before, the pictures of an image sequence lost among the frames read so far (for a
  // reader that stops early, as batch mode's --frames; a stream's shortfall and its
  // decoder warnings are known only at its end). Batch mode exits 3 when this is not empty.
  std::string lost() const;
  // A single still picture: one frame, to be searched on its own (Options::search_first_frame).
  bool still() const noexcept;
  // Frames a second: 30 for demo; for the others known once a frame is read (0 before):
  // as a stream announces it, 0 when it names none; 25 for an image sequence and a still
  // picture, which name none but batch mode plays at 25.
  double frame_rate() const noexcept;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

} // namespace facetrack
