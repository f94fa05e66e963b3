// SPDX-License-Identifier: MIT
#pragma once
// What --source names: a camera, a file or URI, an image sequence, the demo scene or a
// GStreamer pipeline. Parsing only; whether the source exists is known when it opens.
#include <cstdint>
#include <string>
#include <vector>

enum class SourceKind {
  None,          // no driver at all: connecting fails
  DefaultCamera, // the system's first camera; its absence or failure is not reported
  Camera,        // camera:N
  Uri,           // scheme://...
  File,          // a video file path
  Sequence,      // an image-file pattern with a %d field, e.g. frames/%04d.png
  Demo,          // demo or demo:FRAMES
  Pipeline,      // gst:DESCRIPTION
};

struct SourceSpec {
  SourceKind Kind = SourceKind::DefaultCamera;
  std::string Text;        // as given (for messages)
  int CameraIndex = 0;     // Camera
  std::string Location;    // Uri, File, Sequence: the URI, path or pattern; Pipeline: its description
  uint64_t DemoFrames = 0; // Demo: frames before a batch run ends; 0 = one full cycle
};

// Parses a --source value. False with a message for a malformed one; whether the
// source exists is only known when it is opened.
bool ParseSourceSpec(const std::string &text, SourceSpec &sourceSpec, std::string &error);

// A file's name as a source text or a sequence's pattern writes it: every % doubled.
std::string PatternForName(const std::string &name);

// A still picture file by its name (.jpg, .jpeg, .png, .bmp, .tif, .tiff): a source of
// one frame.
bool IsStillImagePath(const std::string &path);
// A Motion JPEG stream by its name (.mjpeg, .mjpg): JPEG pictures one after another.
bool IsMotionJpegPath(const std::string &path);
// What a file that may be there is, read from its first bytes: a regular file that begins
// a PNG, JPEG, BMP or TIFF picture is a still whatever its name, but for a Motion JPEG
// stream (named so, or a JPEG followed by another in a file not named as a still); a file
// that cannot be read goes by its name. Other: a video, or no file (left to what reads
// media).
enum class PictureFile { Other, Still, MotionJpeg };
PictureFile PictureFileKind(const std::string &path);
bool IsStillPicture(const std::string &path); // PictureFileKind(path) == Still

// The path of a file:// URI on this machine (file:///p or file://localhost/p), its %XX
// escapes decoded; false for any other URI, one with a query or fragment, or an escape that
// is no byte or a NUL.
bool LocalFileUriPath(const std::string &uri, std::string &path);

// The file name of an image sequence's picture number `index`; the pattern is one that
// ParseSourceSpec accepted as a sequence.
std::string SequenceFileName(const std::string &pattern, int index);

// An argument as messages echo it: at most 200 characters, then "...".
std::string EchoText(const std::string &text);
