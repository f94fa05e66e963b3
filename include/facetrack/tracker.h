// SPDX-License-Identifier: MIT
#pragma once
// The face tracker: frames in, one result per frame out.
#include <memory>
#include <optional>
#include <vector>

#include "facetrack/export.h"
#include "facetrack/frame.h"
#include "facetrack/options.h"

namespace facetrack {

// searching: no face held yet. tracking: a face is held. lost: the held face was not
// reported for lost_after frames; the tracker searches again.
enum class State { searching, tracking, lost };

// The name batch mode's CSV uses: "searching", "tracking", "lost".
FACETRACK_API const char *state_name(State state) noexcept;

// A face as an upright ellipse: centre and vertical radius, in the frame's own pixels and
// in the 352 x 288 picture the tracker analysed.
struct Face {
  int x = 0, y = 0, radius = 0;
  int x352 = 0, y352 = 0, radius352 = 0;
  // A reported face's id stays with it from frame to frame while it is held (1, 2, ...;
  // 0 for the held track); its confidence, 0..1.
  int id = 0;
  double confidence = 0.0;
};

struct Result {
  long long frame = 0; // 0, 1, 2... since the tracker was made or reset
  double time = 0.0;   // seconds: the time given to process(), else frame / 25
  bool ran = false;    // a search or tracking step ran (not on a first frame it cannot use)
  bool found = false;  // a face is reported
  Face face;           // the reported face; valid when found
  std::vector<Face> faces; // every reported face, up to options().faces, the reported one
                           // first (the others in auto mode only); empty when none
  double score = 0.0;      // the ring score of the reported face
  double confidence = 0.0; // how face-like the best ellipse weighed on this frame was, 0..1
  State state = State::searching;
  bool has_track = false;  // the tracker holds a track (where it looks on the next frame)
  Face track;              // the held track; valid when has_track
  double analysis_ms = 0.0, tracking_ms = 0.0;
};

// One thread at a time uses a tracker (the caller locks to share one); trackers of their
// own run on separate threads at once, and each gives what it gives alone.
class FACETRACK_API Tracker {
public:
  // Requires: options pass Options::validate(). Guarantees: a tracker at frame 0 with no
  // track. Throws std::invalid_argument for bad options.
  explicit Tracker(const Options &options = Options());
  // Guarantees: the tracker's memory is freed; views it handed out are no longer valid.
  ~Tracker();
  // Guarantees: this tracker takes the other's state (its own, when assigned to, is
  // dropped); the moved-from tracker may only be assigned to or destroyed.
  Tracker(Tracker &&) noexcept;
  Tracker &operator=(Tracker &&) noexcept;
  Tracker(const Tracker &) = delete;
  Tracker &operator=(const Tracker &) = delete;

  // Requires: a frame whose planes are readable for width x height pixels (width, height
  // from 1 to 16384; even for I420 and NV12) in the given format and strides; `time` in
  // seconds, or none for frame / 25. Guarantees: the frame is fitted to 352 x 288 (per
  // options().fit), analysed and tracked; the frame's memory is not kept. A 352 x 288
  // packed RGB frame gives exactly batch mode's result for the same pixels; YUV frames and
  // other sizes close results, the same only in the cases docs/library.md names. Throws
  // std::invalid_argument for a frame view that cannot be read, the tracker unchanged.
  Result process(const FrameView &frame, std::optional<double> time = std::nullopt);

  // Guarantees: the next frame is frame 0 of a new stream; nothing of earlier frames is kept.
  void reset();

  // Requires: options that pass validate(). Guarantees: the frames still to come use them;
  // the track and the frame count stay (a new fit also resets, as another picture would not
  // match the track). Throws std::invalid_argument for bad options, nothing changed.
  void set_options(const Options &options);
  // Guarantees: the options last given (to the constructor or set_options), as given;
  // the reference holds until the next set_options or the tracker's end.
  const Options &options() const noexcept;

  // The masks of the last frame, 352 x 288 cells (all clear before the first frame and
  // after reset() or a new fit): motion, the cleaned skin region, the edges.
  MaskView motion_mask() const noexcept;
  MaskView region_mask() const noexcept;
  MaskView edge_mask() const noexcept;
  // The last frame as analysed (352 x 288) with the skin contour drawn over it; black
  // when the masks are clear for want of a frame. Never a null view.
  ImageView contour() const noexcept;
  // The last frame as analysed with the reported face drawn as a blue ellipse; black as
  // contour(). Never a null view.
  ImageView overlay() const noexcept;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

} // namespace facetrack
