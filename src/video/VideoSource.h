// SPDX-License-Identifier: MIT
#pragma once
// Where frames come from: cameras, files, image sequences, GStreamer pipelines and the
// built-in demo scene, all delivered as 352 x 288 BGR pictures.
//
// A source is opened in one of two modes:
// - Live: what the capture window shows. PollNewest hands out the newest frame without
//   waiting; frames nobody asked for are dropped; files and sequences play at their own
//   rate and start again at their end.
// - Batch: every frame once, in order, as fast as it can be decoded. ReadNext waits for
//   the next frame and returns false when the source has ended (or failed).
// Neither mode needs a window or an event loop.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/FitMode.h"

constexpr int SourceFrameWidth = 352;
constexpr int SourceFrameHeight = 288;

// One picture: rows top-down, 3 bytes per pixel (blue, green, red), each row padded to
// 4 bytes.
struct VideoFrame {
  int Width = 0;
  int Height = 0;
  size_t Stride = 0;
  std::vector<uint8_t> Pixels;
  uint64_t Index = 0;       // 0, 1, 2... in the order the source produced them
  uint64_t TimestampMs = 0; // stream time of the frame

  bool Empty() const { return Width == 0 || Height == 0; }
  uint8_t *Row(int y) { return Pixels.data() + Stride * size_t(y); }
  const uint8_t *Row(int y) const { return Pixels.data() + Stride * size_t(y); }
  void Allocate(int width, int height);
};

enum class SourceMode { Live, Batch };

class VideoSource {
public:
  virtual ~VideoSource() = default;
  SourceMode Mode() const { return OpenedMode; }

  // Live: the newest frame since the last call, without waiting. False when no new
  // frame has come (or the source failed: see TakeError).
  virtual bool PollNewest(VideoFrame &frame) = 0;
  // Batch: the next frame, waiting for it. False at the end of the source or after a
  // failure (TakeError tells which).
  virtual bool ReadNext(VideoFrame &frame) = 0;

  // The first failure since the source started, handed out once; empty when none.
  virtual std::string TakeError() = 0;
  // Batch: the source has delivered its last frame, without a failure.
  virtual bool Ended() const = 0;

  // Frames a second as the stream announces it; 0 when it names none (a still image).
  virtual double FrameRate() const { return 0.0; }
  // The stream's announced length in ms; -1 when unknown (live, endless, not yet known).
  virtual int64_t DurationMs() { return -1; }
  // Batch, after the end: what the source announced but never delivered (a gap or a
  // damaged file in an image sequence, a stream that ended before its duration, decoder
  // warnings), as one line for the user; empty when nothing was lost.
  virtual std::string Lost() const { return {}; }
  // The same for a run stopped early: the pictures of an image sequence lost before the
  // last of the first `frames` frames handed out, not what reading ahead met after them.
  // (A stream's shortfall and its decoder warnings are known only at its end.)
  virtual std::string LostBefore(uint64_t frames) const {
    (void)frames;
    return {};
  }
  // Live: "no picture for N s" once when the source has delivered nothing for its stall
  // timeout, and again only after frames have flowed in between; empty otherwise.
  virtual std::string TakeStall() { return {}; }

protected:
  SourceMode OpenedMode = SourceMode::Live;
};

struct OpenOptions {
  FitMode Fit = FitMode::Crop;
  // Wait until the first frame has arrived (or the source failed) before returning, so
  // that a source that cannot play is refused at once. 0: return as soon as it starts.
  int FirstFrameTimeoutMs = 0;
  // A source that delivers no frame for this long has stalled (also before its first
  // frame). Batch: ReadNext gives up with an error; live: TakeStall reports it.
  int StallTimeoutMs = 10000;
  // Batch: asked between waits; true ends ReadNext as if the source had ended (a stop
  // signal), and abandons an opening still waiting (a FIFO without a writer).
  std::function<bool()> Cancelled;
};

// Tells once when no frame has come for a while, and again only after frames came.
class StallWatch {
public:
  using Clock = std::chrono::steady_clock;
  StallWatch(std::chrono::milliseconds limit, Clock::time_point start) : Limit(limit), Last(start) {}
  void Frame(Clock::time_point now) {
    Last = now;
    Told = false;
  }
  // True on the first check that finds no frame since `limit` ago.
  bool Check(Clock::time_point now) {
    if (Told || now - Last < Limit) return false;
    Told = true;
    return true;
  }
  std::chrono::milliseconds Limit;

private:
  Clock::time_point Last;
  bool Told = false;
};

// "10 s" or "1500 ms": a duration as messages give it.
std::string DurationText(int ms);
