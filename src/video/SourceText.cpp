// SPDX-License-Identifier: MIT
#include "video/SourceText.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <vector>

#include "video/PictureHeader.h"

namespace {

// Turns the text of a source argument into a kind with its details, and builds the file names of
// an image sequence. ParseSourceSpec tries the fixed words and prefixes first, then looks for ://,
// and scans only what is left for number fields, which tells a sequence from a plain file.
// SequenceFileName hands the pattern itself to snprintf as the format, so it depends on that scan
// having accepted the pattern first. Nothing here touches the disk.
bool ParseCount(const std::string &digits, uint64_t max, uint64_t &value) {
  // Eighteen digits stay below 10^18, so the uint64_t arithmetic cannot wrap before the limit is
  // compared. Leading zeros count towards the eighteen.
  if (digits.empty() || digits.size() > 18) return false;
  value = 0;
  for (char c : digits) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    value = value * 10 + uint64_t(c - '0');
  }
  return value <= max;
}

// Number of %d fields in an image-sequence pattern; -1 when it holds any other
// conversion, which the file-name formatting must never see.
int SequenceFieldCount(const std::string &pattern) {
  int fields = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') continue;
    if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
      ++i;
      continue;
    }
    // %d with an optional zero flag and a width of at most 99: the only field a file
    // index may use.
    size_t j = i + 1;
    if (j < pattern.size() && pattern[j] == '0') ++j;
    const size_t widthFrom = j;
    while (j < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[j])))
      ++j;
    // For %04d the zero flag is skipped and the width is the single digit 4; %d has no width
    // digits; %123d has three and makes the whole pattern refused.
    if (j < pattern.size() && pattern[j] == 'd' && j - widthFrom <= 2) {
      ++fields;
      i = j;
    } else {
      return -1;
    }
  }
  return fields;
}

} // namespace

std::string SequenceFileName(const std::string &pattern, int index) {
  // The pattern holds exactly one %d field at most 99 wide (checked when it was parsed).
  std::vector<char> name(pattern.size() + 128);
  std::snprintf(name.data(), name.size(), pattern.c_str(), index);
  return name.data();
}

std::string EchoText(const std::string &text) {
  constexpr size_t Most = 200;
  return text.size() <= Most ? text : text.substr(0, Most) + "...";
}

bool LocalFileUriPath(const std::string &uri, std::string &path) {
  // Schemes and host names are read whatever their case.
  std::string head = uri.substr(0, 17);
  for (char &c : head)
    c = char(std::tolower(static_cast<unsigned char>(c)));
  size_t at = 0;
  if (head.rfind("file:///", 0) == 0)
    at = 7;
  else if (head.rfind("file://localhost/", 0) == 0)
    at = 16;
  else
    return false;
  // A query or fragment is no part of a file's name.
  if (uri.find_first_of("?#", at) != std::string::npos) return false;
  path.clear();
  for (; at < uri.size(); ++at) {
    if (uri[at] != '%') {
      path += uri[at];
      continue;
    }
    const auto hex = [&](size_t i) -> int {
      const char c = i < uri.size() ? uri[i] : '\0';
      return c >= '0' && c <= '9'   ? c - '0'
             : c >= 'a' && c <= 'f' ? c - 'a' + 10
             : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                    : -1;
    };
    const int high = hex(at + 1), low = hex(at + 2);
    if (high < 0 || low < 0 || (high == 0 && low == 0)) return false;
    path += char(high * 16 + low);
    at += 2;
  }
  return true;
}

bool ParseSourceSpec(const std::string &text, SourceSpec &sourceSpec, std::string &error) {
  sourceSpec = SourceSpec{};
  sourceSpec.Text = text;
  if (text.empty()) {
    error = "the source is empty";
    return false;
  }
  if (text == "demo") {
    sourceSpec.Kind = SourceKind::Demo;
    return true;
  }
  if (text.rfind("demo:", 0) == 0) {
    sourceSpec.Kind = SourceKind::Demo;
    constexpr uint64_t MostDemoFrames = 1000000000;
    if (!ParseCount(text.substr(5), MostDemoFrames, sourceSpec.DemoFrames) || sourceSpec.DemoFrames == 0) {
      const std::string digits = text.substr(5);
      const bool large = !digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos &&
                         digits.find_first_not_of('0') != std::string::npos;
      error = "'" + EchoText(text) + "': demo:N needs a frame count of 1 or more" +
              (large ? ", at most " + std::to_string(MostDemoFrames) : std::string());
      return false;
    }
    return true;
  }
  if (text == "camera" || text.rfind("camera:", 0) == 0) {
    sourceSpec.Kind = SourceKind::Camera;
    uint64_t index = 0;
    if (text != "camera" && !ParseCount(text.substr(7), 999, index)) {
      error = "'" + EchoText(text) + "': camera:N needs a camera number (0 is the first camera)";
      return false;
    }
    sourceSpec.CameraIndex = int(index);
    return true;
  }
  if (text.rfind("gst:", 0) == 0) {
    sourceSpec.Kind = SourceKind::Pipeline;
    sourceSpec.Location = text.substr(4);
    if (sourceSpec.Location.find_first_not_of(" \t") == std::string::npos) {
      error = "'" + EchoText(text) + "': gst: needs a pipeline description, e.g. gst:videotestsrc";
      return false;
    }
    return true;
  }
  sourceSpec.Location = text;
  if (text.find("://") != std::string::npos) {
    sourceSpec.Kind = SourceKind::Uri;
    // A still picture named by its file:// URI is the still its path names: one frame,
    // searched on its own; a Motion JPEG stream is read as the file it names too.
    if (std::string path; LocalFileUriPath(text, path) && PictureFileKind(path) != PictureFile::Other) {
      sourceSpec.Kind = SourceKind::File;
      sourceSpec.Location = path;
    }
    return true;
  }
  const int fields = SequenceFieldCount(text);
  if (fields < 0 || fields > 1) {
    error = "'" + EchoText(text) +
            "': an image sequence takes one number field such as %04d (write %% for a percent sign)";
    return false;
  }
  sourceSpec.Kind = fields == 1 ? SourceKind::Sequence : SourceKind::File;
  // A file's name is written as a sequence's is: %% for a percent sign.
  if (fields == 0) {
    sourceSpec.Location.clear();
    for (size_t at = 0; at < text.size(); ++at) {
      sourceSpec.Location += text[at];
      if (text[at] == '%' && at + 1 < text.size() && text[at + 1] == '%') ++at;
    }
  }
  return true;
}

namespace {
std::string Extension(const std::string &path) {
  const size_t dot = path.find_last_of("./");
  if (dot == std::string::npos || path[dot] != '.') return {};
  std::string ext = path.substr(dot);
  for (char &c : ext)
    c = char(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// Whether another JPEG starts where the file's first one ends (zero bytes of padding
// between them): pictures one after another, as a camera streams them, unless the first
// names pictures after it (a photo's gain map). The first picture is looked for in the
// file's first 16 MB.
bool JpegFollowsJpeg(std::FILE *f, off_t size) {
  std::vector<uint8_t> head(size_t(std::min<off_t>(size, off_t(16) << 20)));
  head.resize(std::fread(head.data(), 1, head.size(), f));
  size_t end = PictureEnd(head.data(), head.size());
  if (end == 0 || JpegHoldsMorePictures(head.data(), end)) return false;
  while (end < head.size() && head[end] == 0) // padding
    ++end;
  return end + 3 <= head.size() && head[end] == 0xFF && head[end + 1] == 0xD8 && head[end + 2] == 0xFF;
}
} // namespace

std::string PatternForName(const std::string &name) {
  std::string pattern;
  for (char c : name)
    pattern += c == '%' ? std::string("%%") : std::string(1, c);
  return pattern;
}

bool IsStillImagePath(const std::string &path) {
  const std::string ext = Extension(path);
  return ext == ".jpg" || ext == ".jpeg" || ext == ".png" || ext == ".bmp" || ext == ".tif" || ext == ".tiff";
}

bool IsMotionJpegPath(const std::string &path) {
  const std::string ext = Extension(path);
  return ext == ".mjpeg" || ext == ".mjpg";
}

PictureFile PictureFileKind(const std::string &path) {
  // Only a regular file is read ahead: a FIFO would wait for a writer here. One that cannot
  // be read goes by its name.
  struct stat st;
  std::FILE *f =
      stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? std::fopen(path.c_str(), "rb") : nullptr;
  if (!f) return IsStillImagePath(path) && !IsMotionJpegPath(path) ? PictureFile::Still : PictureFile::Other;
  uint8_t head[16];
  const std::string type = PictureType(head, std::fread(head, 1, sizeof head, f));
  // Pictures one after another in a file not named as one picture are a stream (a photo
  // named as one keeps what follows its picture apart: a second picture of the same shot).
  const bool stream =
      type == "image/jpeg" &&
      (IsMotionJpegPath(path) ||
       (!IsStillImagePath(path) && std::fseek(f, 0, SEEK_SET) == 0 && JpegFollowsJpeg(f, st.st_size)));
  std::fclose(f);
  if (stream) return PictureFile::MotionJpeg;
  // Bytes that begin no picture (a clip saved as .jpg, an empty file) are left to what
  // reads media, which names them; so is a file named as a stream.
  const bool picture =
      type == "image/png" || type == "image/jpeg" || type == "image/bmp" || type == "image/tiff";
  return picture && !IsMotionJpegPath(path) ? PictureFile::Still : PictureFile::Other;
}

bool IsStillPicture(const std::string &path) { return PictureFileKind(path) == PictureFile::Still; }
