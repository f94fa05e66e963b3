// SPDX-License-Identifier: MIT
#pragma once
// One video file from a run's annotated frames, through GStreamer: appsrc, videoconvert,
// an encoder and a muxer chosen by the file's extension, filesink.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/vcl/Graphics.h"

struct VideoFormat {
  const char *Extension; // ".mp4"
  const char *Codec;     // "H.264"
  const char *Muxer;     // GStreamer element
};

// The format for a file name, or null when its extension names none we write.
const VideoFormat *VideoFormatFor(const std::string &path);
// ".mp4, .mkv, .webm" for messages.
std::string VideoExtensions();
// The encoder element this machine has for the format; empty with a message naming the
// Debian package to install when there is none.
std::string FindVideoEncoder(const VideoFormat &format, std::string &error);

class VideoWriter {
public:
  // Opens the file and starts the pipeline; raises BatchError when it cannot.
  VideoWriter(const std::string &path, double framesPerSecond);
  ~VideoWriter();
  VideoWriter(const VideoWriter &) = delete;
  VideoWriter &operator=(const VideoWriter &) = delete;

  // Frames after the first are fitted to the first one's size.
  void Add(const TBitmap &frame);
  // Ends the stream, waits until the muxer has finished the file and gives it its name.
  // A writer destroyed unfinished removes its file.
  void Finish();
  long long Frames() const { return Count; }

private:
  void CheckBus();
  struct Pipeline;
  std::unique_ptr<Pipeline> P;
  std::string Path, Part;
  bool Broken = false; // the stream failed: nothing to finish
  int Num = 25, Den = 1;
  int Width = 0, Height = 0;
  long long Count = 0;
  bool Finished = false;
};
