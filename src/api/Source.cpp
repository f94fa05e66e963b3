// SPDX-License-Identifier: MIT
#include "facetrack/source.h"

#include <cstring>
#include <stdexcept>
#include <utility>

#include "api/Convert.h"
#include "video/FrameBitmap.h"
#include "video/OpenSource.h"
#include "video/SourceText.h"

namespace facetrack {

SourceError::~SourceError() = default;

FrameView SourceFrame::view() const noexcept {
  return FrameView::packed(pixels.get(), width, height, PixelFormat::bgr, stride);
}

// Lives on the heap so that its address survives a move of the Source: the Cancelled callback
// given to the opened video holds a plain pointer to it.
struct Source::Impl {
  std::unique_ptr<VideoSource> Video;
  VideoFrame Frame;
  bool Still = false;
  bool Ended = false;
  // Frames handed to the caller so far; lost() asks the video only about what went missing before
  // that point, until the source has ended.
  std::uint64_t Read = 0;
  std::string Failure;
  const std::function<bool()> *KeepWaiting = nullptr; // the caller's, during read()
  bool Stopped = false;                               // it said false
};

Source::Source(const std::string &text, const SourceOptions &options) : Source(text, options, {}) {}

Source::Source(const std::string &text, const SourceOptions &options,
               const std::function<bool()> &keep_waiting)
    : impl_(std::make_unique<Impl>()) {
  SourceSpec parsed;
  std::string error;
  if (!ParseSourceSpec(text, parsed, error)) throw std::invalid_argument(error);
  if (options.stall_timeout_s < 1 || options.stall_timeout_s > 86400)
    throw std::invalid_argument("stall_timeout_s must lie between 1 and 86400, got " +
                                std::to_string(options.stall_timeout_s));
  if (options.demo_frames < 1) throw std::invalid_argument("demo_frames must be at least 1");
  if (options.fit != Fit::crop && options.fit != Fit::squeeze && options.fit != Fit::pad)
    throw std::invalid_argument("fit: unknown fit");
  // A frame count in the source text wins over the option; a count of 0 means the text gave none.
  if (parsed.Kind == SourceKind::Demo && parsed.DemoFrames == 0)
    parsed.DemoFrames = uint64_t(options.demo_frames);
  impl_->Still = parsed.Kind == SourceKind::File && IsStillPicture(parsed.Location);
  OpenOptions open;
  // Cannot overflow: the largest accepted value, 86400 s, gives 86400000 ms.
  open.StallTimeoutMs = options.stall_timeout_s * 1000;
  open.Fit = ToFitMode(options.fit);
  // Captures the Impl and not the Source, which may move. Without a caller's function it lets the
  // wait go on; when the function says false, Stopped records it, so that a wanted stop can be
  // told from a failure.
  open.Cancelled = [impl = impl_.get()] {
    if (!impl->KeepWaiting || (*impl->KeepWaiting)()) return false;
    impl->Stopped = true;
    return true;
  };
  if (keep_waiting) impl_->KeepWaiting = &keep_waiting;
  impl_->Video = OpenVideoSource(parsed, SourceMode::Batch, error, open);
  // The function belongs to the constructor's caller and may be gone after it returns, so the
  // pointer must not outlive the opening.
  impl_->KeepWaiting = nullptr;
  // Tested before the null check so that a stop is reported as a stop, whatever OpenVideoSource
  // returned or wrote to error.
  if (std::exchange(impl_->Stopped, false))
    throw SourceError("cannot open source '" + EchoText(text) + "': stopped while it opened");
  if (!impl_->Video) throw SourceError("cannot open source '" + EchoText(text) + "': " + error);
}

Source::~Source() = default;
Source::Source(Source &&) noexcept = default;
Source &Source::operator=(Source &&) noexcept = default;

bool Source::read(SourceFrame &frame) {
  Impl &s = *impl_;
  if (s.Ended) return false;
  if (!s.Video->ReadNext(s.Frame)) {
    if (std::exchange(s.Stopped, false)) return false; // nothing was taken: read on later
    // Unlike a stop, a failure or the natural end is final: Ended makes each later read() return
    // false at once, and error() keeps the text.
    s.Failure = s.Video->TakeError();
    s.Ended = true;
    return false;
  }
  const VideoFrame &v = s.Frame;
  const std::size_t size = v.Stride * std::size_t(v.Height);
  // The caller's buffer is kept while the size stays the same, so reading a steady stream into one
  // SourceFrame allocates once.
  if (!frame.pixels || frame.size != size) {
    frame.pixels.reset(new std::uint8_t[size]);
    frame.size = size;
  }
  std::memcpy(frame.pixels.get(), v.Pixels.data(), size);
  frame.width = v.Width;
  frame.height = v.Height;
  frame.stride = std::ptrdiff_t(v.Stride);
  frame.index = (long long)v.Index;
  frame.time = double(v.TimestampMs) / 1000.0;
  ++impl_->Read;
  return true;
}

bool Source::read(SourceFrame &frame, const std::function<bool()> &keep_waiting) {
  // Clears both fields on every way out, also when keep_waiting throws. Otherwise a later read()
  // without a function would call through a dangling pointer or take an old stop for its own.
  struct Asking {
    Impl &S;
    ~Asking() {
      S.KeepWaiting = nullptr;
      S.Stopped = false;
    }
  } asking{*impl_};
  impl_->KeepWaiting = &keep_waiting;
  return read(frame);
}

std::string Source::error() const { return impl_->Failure; }
std::string Source::lost() const {
  return impl_->Ended ? impl_->Video->Lost() : impl_->Video->LostBefore(impl_->Read);
}
bool Source::still() const noexcept { return impl_->Still; }
double Source::frame_rate() const noexcept { return impl_->Video->FrameRate(); }

} // namespace facetrack
