// SPDX-License-Identifier: MIT
#include "video/GstSource.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <netdb.h>
#include <optional>
#include <poll.h>
#include <regex>
#include <sched.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

#include "engine/PictureFit.h"
#include "video/MatroskaTrack.h"
#include "video/PictureHeader.h"
#include "video/Sequence.h"

namespace {

// Everything after the source: any raw video up to the size limit becomes 352 x 288 BGR,
// its shape kept by cutting the centre to 352:288 (crop) or adding black bars (pad), or
// stretched (squeeze). The limit stands before any conversion, so a decoder is refused its
// output format before it allocates one picture.
constexpr int MaxSourceSide = 8192;
// The formats videocrop crops itself (gst-inspect-1.0 videocrop).
const char *const CropFormats =
    "video/x-raw,format=(string){RGB,BGR,RGB16,RGB15,RGBx,xRGB,BGRx,xBGR,RGBA,ARGB,BGRA,ABGR,GRAY8,GRAY16_LE,"
    "GRAY16_BE,AYUV,YVYU,YUY2,UYVY,v210,I420,A420,YV12,Y444,Y42B,Y41B,I420_10BE,A420_10BE,Y444_10BE,A444_"
    "10BE,"
    "I422_10BE,A422_10BE,I420_10LE,A420_10LE,Y444_10LE,A444_10LE,I422_10LE,A422_10LE,I420_12BE,Y444_12BE,"
    "I422_12BE,I420_12LE,Y444_12LE,I422_12LE,GBR,GBR_10BE,GBR_10LE,GBR_12BE,GBR_12LE,GBRA,GBRA_10BE,GBRA_"
    "10LE,"
    "GBRA_12BE,GBRA_12LE,NV12,NV21}";
// Frames are scaled first, in the decoder's own format, and only the 352 x 288 result is
// converted to BGR: converting a 1080p frame costs more than decoding it. Large 4:2:0
// frames skip GStreamer's scaler altogether (Route): they reach the sink as they are and
// are fitted by the engine's own fit, which reads only the rows it samples.
std::string SmallCaps(FitMode fit) {
  return fit == FitMode::Squeeze ? "video/x-raw,width=352,height=288"
                                 : "video/x-raw,width=352,height=288,pixel-aspect-ratio=1/1";
}
const char *const SinkCaps = "video/x-raw,format=BGR";
// In batch mode a queue before the sink gives the last steps (the fit of large frames
// among them, GstSource::Prefit) a thread of their own, apart from the decoder's; a live
// source goes without, so that the sink's newest frame is the camera's.
// `turn` stands pictures stored on their side upright before they are fitted: "90r",
// "180", "90l" (a clip's matrix) or "auto" (each picture's orientation tag); none when
// empty. The converter gives the turner a format it takes.
std::string Tail(FitMode fit, bool batch, const std::string &turn) {
  const std::string limit =
      "capsfilter name=facetrack_limit caps=\"video/x-raw,width=(int)[1,8192],height=(int)[1,8192]\" ! " +
      (turn.empty() ? std::string() : "videoconvert ! videoflip video-direction=" + turn + " ! ");
  const std::string small = "capsfilter name=facetrack_small caps=\"" + SmallCaps(fit) + "\"";
  const std::string sink = std::string(" ! videoconvert ! capsfilter name=facetrack_out caps=") + SinkCaps +
                           (batch ? " ! queue max-size-buffers=3 max-size-bytes=0 max-size-time=0" : "") +
                           " ! appsink name=facetrack_sink";
  switch (fit) {
  case FitMode::Squeeze:
    return limit + "videoconvert ! videoscale ! " + small + sink;
  case FitMode::Pad:
    return limit + "videoconvert ! videoscale add-borders=true ! " + small + sink;
  default:
    // The crop is rounded to whole pixels: stretch the last fraction rather than add a bar.
    // The cropper takes fewer formats than the converter makes: a format it knows is kept
    // as it is, any other is converted to one it knows (16-bit RGB, palettes, 10-bit tiles).
    return limit + "videoconvert ! " + CropFormats +
           " ! aspectratiocrop name=facetrack_crop aspect-ratio=11/9 ! videoscale add-borders=false ! " +
           small + sink;
  }
}

// Frames at least this many times the picture's size each way, in I420 or NV12 with
// limited range and a BT.601 or BT.709 matrix, are fitted by the engine (the fit's YUV
// path); smaller ones and every other format keep GStreamer's scaler and converter.
constexpr int DirectFactor = 2;
bool FitsDirectly(const GstVideoInfo &info) {
  const GstVideoFormat format = GST_VIDEO_INFO_FORMAT(&info);
  const GstVideoColorimetry &c = GST_VIDEO_INFO_COLORIMETRY(&info);
  return (format == GST_VIDEO_FORMAT_I420 || format == GST_VIDEO_FORMAT_NV12) &&
         GST_VIDEO_INFO_WIDTH(&info) >= DirectFactor * SourceFrameWidth &&
         GST_VIDEO_INFO_HEIGHT(&info) >= DirectFactor * SourceFrameHeight &&
         c.range == GST_VIDEO_COLOR_RANGE_16_235 &&
         (c.matrix == GST_VIDEO_COLOR_MATRIX_BT601 || c.matrix == GST_VIDEO_COLOR_MATRIX_BT709) &&
         !GST_VIDEO_INFO_IS_INTERLACED(&info);
}

// A stream that ends this much before its announced duration has lost its end.
constexpr GstClockTime EndTolerance = 500 * GST_MSECOND;
// The most pictures an H.264/H.265 decoder holds back to put them in order (its DPB).
constexpr uint64_t ReorderDepth = 16;

// Image sequences have no rate of their own.
const char *const SequenceRate = "25/1";
constexpr double SequenceFps = 25.0;

// A Motion JPEG file's pictures, walked through its mapped bytes (read once); none for a
// file that cannot be mapped.
JpegStream MotionJpegPictures(const std::string &path) {
  JpegStream stream;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0) return stream;
  if (fstat(fd, &st) == 0 && st.st_size > 0) {
    void *bytes = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (bytes != MAP_FAILED) {
      madvise(bytes, size_t(st.st_size), MADV_SEQUENTIAL);
      stream = WalkJpegStream(static_cast<const uint8_t *>(bytes), size_t(st.st_size));
      munmap(bytes, size_t(st.st_size));
    }
  }
  close(fd);
  return stream;
}

bool EnsureGstreamer(std::string &error) {
  static std::once_flag once;
  static std::string failure;
  std::call_once(once, [] {
    GError *err = nullptr;
    if (!gst_init_check(nullptr, nullptr, &err)) {
      failure = std::string("GStreamer could not start: ") + (err ? err->message : "unknown error");
      if (err) g_error_free(err);
    }
  });
  if (!failure.empty()) error = failure;
  return failure.empty();
}

std::vector<GstDevice *> CameraDevices() {
  std::vector<GstDevice *> devices;
  GstDeviceMonitor *monitor = gst_device_monitor_new();
  gst_device_monitor_add_filter(monitor, "Video/Source", nullptr);
  // Without start() the monitor probes once, which is all we need.
  GList *list = gst_device_monitor_get_devices(monitor);
  for (GList *l = list; l; l = l->next)
    devices.push_back(GST_DEVICE(l->data)); // takes the list's references
  g_list_free(list);
  gst_object_unref(monitor);
  return devices;
}

void Release(std::vector<GstDevice *> &devices) {
  for (GstDevice *d : devices)
    gst_object_unref(d);
  devices.clear();
}

std::string MessageText(GstMessage *message) {
  GError *err = nullptr;
  gchar *debug = nullptr;
  if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_WARNING)
    gst_message_parse_warning(message, &err, &debug);
  else
    gst_message_parse_error(message, &err, &debug);
  std::string text = err ? err->message : "unknown error";
  if (debug && std::strstr(debug, "not-negotiated"))
    text = "no raw video format could be agreed (not negotiated; pictures larger than " +
           std::to_string(MaxSourceSide) + " x " + std::to_string(MaxSourceSide) + " are refused)";
  if (err) g_error_free(err);
  g_free(debug);
  return text;
}

// Why a TCP connection to the host and port of a network URI fails, asked after GStreamer
// failed to open it (its own words rarely say): "Connection refused"; empty when it
// connects, or when the answer does not come within `waitMs` (name lookup included).
std::string ConnectFailure(const std::string &uri, int waitMs) {
  GstUri *parsed = gst_uri_from_string(uri.c_str());
  if (!parsed) return {};
  const std::string scheme = gst_uri_get_scheme(parsed) ? gst_uri_get_scheme(parsed) : "";
  const std::string host = gst_uri_get_host(parsed) ? gst_uri_get_host(parsed) : "";
  guint port = gst_uri_get_port(parsed);
  gst_uri_unref(parsed);
  if (port == GST_URI_NO_PORT) {
    const std::pair<const char *, guint> defaults[] = {{"http", 80},   {"https", 443}, {"rtsp", 554},
                                                       {"rtsps", 322}, {"rtspt", 554}, {"rtmp", 1935}};
    for (const auto &[name, number] : defaults)
      if (g_ascii_strcasecmp(scheme.c_str(), name) == 0) port = number;
  }
  if (host.empty() || port == GST_URI_NO_PORT) return {};
  // Name lookup may block: on a thread of its own, abandoned when it takes too long.
  auto answer = std::make_shared<std::promise<std::string>>();
  std::future<std::string> result = answer->get_future();
  std::thread([host, port, waitMs, answer] {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo *found = nullptr;
    const std::string service = std::to_string(port);
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || !found) {
      answer->set_value("the host name '" + EchoText(host) + "' is not known");
      return;
    }
    int error = 0;
    const int fd = socket(found->ai_family, found->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd >= 0) {
      if (connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
        error = errno;
        if (error == EINPROGRESS) {
          pollfd p{fd, POLLOUT, 0};
          socklen_t size = sizeof error;
          error = poll(&p, 1, waitMs) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 ? error
                                                                                                       : 0;
        }
      }
      close(fd);
    }
    freeaddrinfo(found);
    answer->set_value(error ? "cannot connect to " + EchoText(host) + " port " + std::to_string(port) + ": " +
                                  std::strerror(error)
                            : std::string());
  }).detach();
  if (result.wait_for(std::chrono::milliseconds(waitMs)) != std::future_status::ready) return {};
  return result.get();
}

// Stands in for `stat` on a local source: a missing file, a symlink loop and a folder are
// named as such before GStreamer sees them.
bool CheckLocalFile(const std::string &path, struct stat &st, std::string &error) {
  if (stat(path.c_str(), &st) != 0) {
    error = errno == ENOENT  ? "no such file: " + EchoText(path)
            : errno == ELOOP ? "'" + EchoText(path) + "': " + std::strerror(errno) + " (a symbolic link loop)"
                             : "'" + EchoText(path) + "': " + std::strerror(errno);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    error = "'" + EchoText(path) +
            "' is a folder, not a video file (pictures numbered in it are read with a pattern such as " +
            EchoText((std::filesystem::path(path) / "%04d.png").string()) + ")";
    return false;
  }
  return true;
}

// The frame count an AVI file's main header announces; 0 for any other file.
uint64_t AviTotalFrames(const std::string &path) {
  std::FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return 0;
  uint8_t h[52];
  const size_t n = std::fread(h, 1, sizeof h, f);
  std::fclose(f);
  if (n < sizeof h || std::memcmp(h, "RIFF", 4) != 0 || std::memcmp(h + 8, "AVI LIST", 8) != 0 ||
      std::memcmp(h + 20, "hdrlavih", 8) != 0)
    return 0;
  return uint64_t(h[48]) | uint64_t(h[49]) << 8 | uint64_t(h[50]) << 16 | uint64_t(h[51]) << 24;
}

// An MP4/QuickTime file (its first box ftyp) whose top-level boxes, read to the end,
// hold no index (moov): cut short, or still being written.
bool Mp4WithoutIndex(const std::string &path) {
  std::FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  bool mp4 = false, index = false;
  for (uint8_t h[16]; !index && std::fread(h, 1, 8, f) == 8;) {
    if (!mp4 && std::memcmp(h + 4, "ftyp", 4) != 0) break;
    mp4 = true;
    index = std::memcmp(h + 4, "moov", 4) == 0;
    uint64_t size = uint64_t(h[0]) << 24 | uint64_t(h[1]) << 16 | uint64_t(h[2]) << 8 | h[3], header = 8;
    if (size == 1) { // a 64-bit size follows
      if (std::fread(h + 8, 1, 8, f) != 8) break;
      size = 0;
      for (int i = 8; i < 16; ++i)
        size = size << 8 | h[i];
      header = 16;
    }
    // Size 0 runs to the end of the file; a size smaller than its header is no box.
    if (size == 0 || size < header || size - header > uint64_t(INT64_MAX) ||
        fseeko(f, off_t(size - header), SEEK_CUR) != 0)
      break;
  }
  std::fclose(f);
  return mp4 && !index;
}

// An MP4/QuickTime clip's first video track: the degrees (90, 180, 270) its matrix asks it
// to be turned clockwise to stand upright (decoders hand out the pictures as they were
// stored, on their side; 0 for no turn, a mirrored matrix or any other file), and its own
// length in seconds (0 when unknown): a clip's length is its longest track's, and the
// sound may run on past the pictures. The boxes are walked by their sizes: only the
// headers are read, however large the index.
struct FileTrack {
  int Turn = 0;
  double Seconds = 0;
  bool LastPicture = false;                // Seconds is when the last picture starts (a Matroska file's)
  double DamagedFrom = -1, DamagedTo = -1; // a Matroska file's (ReadMatroskaVideo)
};

FileTrack Mp4VideoTrack(const std::string &path) {
  std::FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return {};
  const auto be32 = [](const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
  };
  const auto is = [](const uint8_t *type, const char *name) { return std::memcmp(type, name, 4) == 0; };
  // The boxes in [from, to): each with its type, where its body starts and where it ends.
  struct Box {
    uint8_t Type[4];
    uint64_t Body, End;
  };
  const auto boxes = [&](uint64_t from, uint64_t to, auto &&each) {
    for (uint64_t at = from; at + 8 <= to;) {
      uint8_t h[16];
      if (fseeko(f, off_t(at), SEEK_SET) != 0 || std::fread(h, 1, 8, f) != 8) return;
      uint64_t size = be32(h), header = 8;
      if (size == 1) {
        if (std::fread(h + 8, 1, 8, f) != 8) return;
        size = uint64_t(be32(h + 8)) << 32 | be32(h + 12);
        header = 16;
      }
      if (size == 0) size = to - at; // to the end
      if (size < header || size > to - at) return;
      Box box{{h[4], h[5], h[6], h[7]}, at + header, at + size};
      if (!each(box)) return;
      at += size;
    }
  };
  const auto read = [&](uint64_t at, uint8_t *out, size_t n) {
    return fseeko(f, off_t(at), SEEK_SET) == 0 && std::fread(out, 1, n, f) == n;
  };
  struct stat st;
  FileTrack video;
  if (fstat(fileno(f), &st) == 0 && st.st_size > 0) {
    bool first = true;
    boxes(0, uint64_t(st.st_size), [&](const Box &top) {
      // An MP4 starts with its type; an old QuickTime file may start with any of these.
      if (first && !is(top.Type, "ftyp") && !is(top.Type, "moov") && !is(top.Type, "mdat") &&
          !is(top.Type, "wide") && !is(top.Type, "free") && !is(top.Type, "skip"))
        return false;
      first = false;
      if (!is(top.Type, "moov")) return true;
      uint32_t timescale = 0; // the movie's, which track headers count their length in
      boxes(top.Body, top.End, [&](const Box &trak) {
        if (is(trak.Type, "mvhd")) {
          // After version and flags: two times (32 or 64 bits), then the timescale.
          uint8_t head[24];
          if (trak.Body + 24 <= trak.End && read(trak.Body, head, 24))
            timescale = be32(head + (head[0] == 1 ? 4 + 16 : 4 + 8));
          return true;
        }
        if (!is(trak.Type, "trak")) return true;
        uint8_t matrix[36];
        bool haveMatrix = false, isVideo = false;
        uint64_t length = 0;
        boxes(trak.Body, trak.End, [&](const Box &b) {
          if (is(b.Type, "tkhd")) {
            // After version and flags: times, track id and duration (32 or 64 bits), then
            // reserved words, layer, group and volume.
            uint8_t head[36];
            if (b.Body + 36 <= b.End && read(b.Body, head, 36)) {
              const bool wide = head[0] == 1;
              length = wide ? uint64_t(be32(head + 28)) << 32 | be32(head + 32) : be32(head + 20);
              const uint64_t at = b.Body + (wide ? 4 + 32 + 8 + 8 : 4 + 20 + 8 + 8);
              haveMatrix = at + 36 <= b.End && read(at, matrix, 36);
            }
          }
          if (is(b.Type, "mdia"))
            boxes(b.Body, b.End, [&](const Box &m) {
              uint8_t handler[4];
              if (is(m.Type, "hdlr") && m.Body + 12 <= m.End && read(m.Body + 8, handler, 4))
                isVideo = is(handler, "vide");
              return !is(m.Type, "hdlr");
            });
          return true;
        });
        if (!isVideo) return true;
        if (timescale > 0 && length > 0 && length != UINT32_MAX && length != UINT64_MAX)
          video.Seconds = double(length) / double(timescale);
        if (!haveMatrix) return false;
        // a b (first row) and c d (second row), 16.16 fixed point.
        const int32_t a = int32_t(be32(matrix)), b = int32_t(be32(matrix + 4));
        const int32_t c = int32_t(be32(matrix + 12)), d = int32_t(be32(matrix + 16));
        constexpr int32_t One = 0x10000;
        video.Turn = a == 0 && b == One && c == -One && d == 0    ? 90
                     : a == -One && b == 0 && c == 0 && d == -One ? 180
                     : a == 0 && b == -One && c == One && d == 0  ? 270
                                                                  : 0;
        return false; // the first video track
      });
      return false;
    });
  }
  std::fclose(f);
  return video;
}

// A clip's first video track as its file describes it: an MP4's turn and track length,
// or, for a batch run (which reads every element header), a whole Matroska file's.
FileTrack FileVideoTrack(const std::string &path, bool batch) {
  std::FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return {};
  uint8_t magic[4];
  const bool matroska = std::fread(magic, 1, 4, f) == 4 && std::memcmp(magic, "\x1A\x45\xDF\xA3", 4) == 0;
  std::fclose(f);
  if (!matroska) return Mp4VideoTrack(path);
  FileTrack track;
  if (batch) {
    const MatroskaVideo video = ReadMatroskaFile(path);
    track.Seconds = video.LastPicture;
    track.LastPicture = true;
    track.DamagedFrom = video.DamagedFrom;
    track.DamagedTo = video.DamagedTo;
  }
  return track;
}

// A JPEG file's EXIF orientation (JpegOrientation), read segment by segment: only their
// headers and the EXIF segment, wherever it lies among the others.
int FileJpegOrientation(const std::string &path) {
  std::FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return 1;
  uint8_t h[4];
  int orientation = 1;
  const auto readAt = [&](off_t at, uint8_t *out, size_t n) {
    return fseeko(f, at, SEEK_SET) == 0 && std::fread(out, 1, n, f) == n;
  };
  // The same steps as JpegOrientation, over the file: the first EXIF segment decides.
  off_t at = 2;
  if (readAt(0, h, 2) && h[0] == 0xFF && h[1] == 0xD8) {
    for (int steps = 0; steps < 4096 && readAt(at, h, 4) && h[0] == 0xFF; ++steps) {
      const uint8_t marker = h[1];
      if (marker == 0xFF) {
        at += 1;
        continue;
      }
      if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
        at += 2;
        continue;
      }
      if (marker == 0xDA || marker == 0xD9) break;
      const size_t length = size_t(h[2]) << 8 | h[3];
      if (length < 2) break;
      if (marker == 0xE1 && length - 2 >= 14) {
        // The start marker and this segment alone: JpegOrientation reads them as a file.
        std::vector<uint8_t> exif = {0xFF, 0xD8, h[0], h[1], h[2], h[3]};
        exif.resize(6 + length - 2);
        if (!readAt(at + 4, exif.data() + 6, length - 2)) break;
        if (std::memcmp(exif.data() + 6, "Exif\0\0", 6) == 0) {
          orientation = JpegOrientation(exif.data(), exif.size());
          break;
        }
      }
      at += off_t(2 + length);
    }
  }
  std::fclose(f);
  return orientation;
}

// The turner's direction that stands a picture of this EXIF orientation upright.
const char *ExifDirection(int orientation) {
  static const char *const directions[9] = {"", "", "horiz", "180", "vert", "ul-lr", "90r", "ur-ll", "90l"};
  return orientation >= 1 && orientation <= 8 ? directions[orientation] : "";
}

// The pictures of a GIF file, counted from its blocks; 0 for any other file.
uint64_t GifPictures(const std::string &path) {
  std::FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return 0;
  std::vector<uint8_t> bytes(6);
  if (std::fread(bytes.data(), 1, 6, f) != 6 || (std::memcmp(bytes.data(), "GIF8", 4) != 0)) {
    std::fclose(f);
    return 0;
  }
  // GIF pictures are small; a file too large to count is read as it comes.
  constexpr size_t Most = size_t(64) << 20;
  uint8_t chunk[65536];
  for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, f)) > 0 && bytes.size() <= Most;)
    bytes.insert(bytes.end(), chunk, chunk + got);
  std::fclose(f);
  const int64_t pictures = GifPictureCount(bytes.data(), bytes.size());
  return pictures > 0 ? uint64_t(pictures) : 0;
}

// In hundredths, with a point whatever the locale a host program set.
std::string Seconds(GstClockTime t) {
  const uint64_t hundredths = (t + 5 * GST_MSECOND) / (10 * GST_MSECOND);
  char text[32];
  std::snprintf(text, sizeof text, "%llu.%02llu s", (unsigned long long)(hundredths / 100),
                (unsigned long long)(hundredths % 100));
  return text;
}

// The pictures' media type: what the first file's own bytes say, else its extension. Only
// a regular file is read ahead (a FIFO would wait for a writer here).
std::string CapsFor(const std::string &pattern, const std::string &firstFile) {
  std::string ext = std::filesystem::path(pattern).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  uint8_t head[16];
  std::size_t got = 0;
  struct stat st;
  if (stat(firstFile.c_str(), &st) == 0 && S_ISREG(st.st_mode))
    if (FILE *f = std::fopen(firstFile.c_str(), "rb")) {
      got = std::fread(head, 1, sizeof head, f);
      std::fclose(f);
    }
  std::string type = PictureType(head, got);
  if (!type.empty()) return type + ",framerate=(fraction)" + SequenceRate;
  if (ext == ".png")
    type = "image/png";
  else if (ext == ".jpg" || ext == ".jpeg")
    type = "image/jpeg";
  else if (ext == ".bmp")
    type = "image/bmp";
  else if (ext == ".gif")
    type = "image/gif";
  else if (ext == ".tif" || ext == ".tiff")
    type = "image/tiff";
  else if (ext == ".ppm" || ext == ".pnm")
    type = "image/x-portable-pixmap";
  if (type.empty()) return {};
  return type + ",framerate=(fraction)" + SequenceRate;
}

// A large 4:2:0 frame (GstSource::Route) fitted to the 352 x 288 picture as the element
// fits one, with the plan for the size and pixel aspect it was made for.
struct DirectFit {
  FitPlan Plan;
  bool Ready = false;
  int Width = 0, Height = 0, ParN = 0, ParD = 0;
  TBitmap Picture;

  bool Run(const GstVideoInfo &info, GstBuffer *buffer, FitMode fit, VideoFrame &frame) {
    GstVideoFrame in;
    if (!gst_video_frame_map(&in, &info, buffer, GST_MAP_READ)) return false;
    const int width = GST_VIDEO_INFO_WIDTH(&info), height = GST_VIDEO_INFO_HEIGHT(&info);
    const int parN = std::max(GST_VIDEO_INFO_PAR_N(&info), 1),
              parD = std::max(GST_VIDEO_INFO_PAR_D(&info), 1);
    if (!Ready || width != Width || height != Height || parN != ParN || parD != ParD) {
      Plan = MakeFitPlan(MakeFrameFit(width, height, parN, parD, fit));
      Ready = true, Width = width, Height = height, ParN = parN, ParD = parD;
    }
    PixelPlanes planes;
    const bool nv12 = GST_VIDEO_INFO_FORMAT(&info) == GST_VIDEO_FORMAT_NV12;
    planes.Kind = nv12 ? PixelPlanes::Layout::Nv12 : PixelPlanes::Layout::I420;
    for (int i = 0; i < (nv12 ? 2 : 3); ++i) {
      planes.Data[i] = static_cast<const uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(&in, i));
      planes.Stride[i] = GST_VIDEO_FRAME_PLANE_STRIDE(&in, i);
    }
    planes.Width = width;
    planes.Height = height;
    planes.Colours = GST_VIDEO_INFO_COLORIMETRY(&info).matrix == GST_VIDEO_COLOR_MATRIX_BT709
                         ? PixelPlanes::Matrix::Bt709
                         : PixelPlanes::Matrix::Bt601;
    FitPicture(planes, Plan, Picture);
    gst_video_frame_unmap(&in);
    frame.Allocate(SourceFrameWidth, SourceFrameHeight);
    for (int y = 0; y < SourceFrameHeight; ++y)
      std::memcpy(frame.Row(y), Picture.ScanLine(y), size_t(SourceFrameWidth) * 3);
    return true;
  }
};

class GstSource : public VideoSource {
public:
  GstSource(SourceMode mode, bool loop, const OpenOptions &options)
      : Loop(loop), Fit(options.Fit), Cancelled(options.Cancelled),
        StallMs(std::max(options.StallTimeoutMs, 1)),
        Watch(std::chrono::milliseconds(StallMs), StallWatch::Clock::now()) {
    OpenedMode = mode;
  }
  ~GstSource() override {
    // A pipeline still opening (a device that does not answer) is left to the thread
    // blocked in it: taking it down would wait for that thread. (HeldSource keeps such a
    // source until its opening ends.)
    if (Abandoned) return;
    if (Pending) gst_sample_unref(Pending);
    if (Pipeline) gst_element_set_state(Pipeline, GST_STATE_NULL);
    if (Sink) gst_object_unref(Sink);
    if (Bus) gst_object_unref(Bus);
    if (Pipeline) gst_object_unref(Pipeline);
    if (ReadFd >= 0) close(ReadFd);
  }

  bool Build(const std::string &head, GstElement *firstElement, std::string &error) {
    std::string description = head + " ! " + Tail(Fit, OpenedMode == SourceMode::Batch, Turner);
    GError *err = nullptr;
    Pipeline = gst_parse_launch_full(description.c_str(), nullptr, GST_PARSE_FLAG_FATAL_ERRORS, &err);
    if (!Pipeline || err) {
      error = std::string("cannot build the pipeline: ") + (err ? err->message : "unknown error");
      // The link to our own tail failed: what the user gave ends in no video.
      if (err && err->domain == GST_PARSE_ERROR && err->code == GST_PARSE_ERROR_LINK &&
          std::strstr(err->message, " to facetrack_"))
        error += " (the pipeline gives no raw video at its end)";
      if (err) g_error_free(err);
      if (firstElement) gst_object_unref(firstElement);
      return false;
    }
    if (!GST_IS_PIPELINE(Pipeline)) {
      // A description whose elements all sit in one bin comes back as that bin.
      GstElement *pipeline = gst_pipeline_new(nullptr);
      gst_bin_add(GST_BIN(pipeline), Pipeline);
      Pipeline = pipeline;
    }
    if (firstElement) {
      GstElement *decoder = gst_bin_get_by_name(GST_BIN(Pipeline), "facetrack_dec");
      gst_bin_add(GST_BIN(Pipeline), firstElement);
      gst_object_unref(firstElement); // the pipeline holds it now
      const bool linked = decoder && gst_element_link(firstElement, decoder);
      if (decoder) gst_object_unref(decoder);
      if (!linked) {
        error = "cannot connect the camera to its decoder";
        return false;
      }
    }
    if (const int threads = DecoderThreads(OpenedMode == SourceMode::Batch))
      g_signal_connect(Pipeline, "deep-element-added", G_CALLBACK(&GstSource::ElementAdded),
                       GINT_TO_POINTER(threads));
    // The decoders in the description are there already; the others come as they are made.
    GstIterator *made = gst_bin_iterate_recurse(GST_BIN(Pipeline));
    gst_iterator_foreach(
        made,
        [](const GValue *item, gpointer self) {
          auto *source = static_cast<GstSource *>(self);
          GstElement *element = GST_ELEMENT(g_value_get_object(item));
          DecodePicturesStraight(nullptr, nullptr, element, self);
          WatchJpegDecoder(nullptr, nullptr, element, self);
          if (source->OpenedMode == SourceMode::Batch) WatchDecoding(nullptr, nullptr, element, self);
        },
        this);
    gst_iterator_free(made);
    if (OpenedMode == SourceMode::Batch)
      g_signal_connect(Pipeline, "deep-element-added", G_CALLBACK(&GstSource::WatchDecoding), this);
    g_signal_connect(Pipeline, "deep-element-added", G_CALLBACK(&GstSource::DecodePicturesStraight), this);
    g_signal_connect(Pipeline, "deep-element-added", G_CALLBACK(&GstSource::WatchJpegDecoder), this);
    Sink = gst_bin_get_by_name(GST_BIN(Pipeline), "facetrack_sink");
    if (!Sink) {
      error = "the pipeline has no frame sink";
      return false;
    }
    if (GstElement *limit = Element("facetrack_limit")) {
      GstPad *pad = gst_element_get_static_pad(limit, "sink");
      gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, &GstSource::WatchSize, this, nullptr);
      if (OpenedMode == SourceMode::Batch)
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &GstSource::Enter, this, nullptr);
      gst_object_unref(pad);
      gst_object_unref(limit);
    }
    if (GstElement *crop = Element("facetrack_crop")) {
      GstPad *pad = gst_element_get_static_pad(crop, "sink");
      gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_QUERY_DOWNSTREAM, &GstSource::AnyShapeToCrop, nullptr,
                        nullptr);
      gst_object_unref(pad);
      gst_object_unref(crop);
    }
    if (OpenedMode == SourceMode::Live)
      g_object_set(Sink, "max-buffers", 1u, "drop", TRUE, "sync", TRUE, nullptr);
    else
      g_object_set(Sink, "max-buffers", 4u, "drop", FALSE, "sync", FALSE, nullptr);
    // A live sink drops frames: fitting them ahead would be wasted.
    if (OpenedMode == SourceMode::Batch) WatchBuffers();
    Bus = gst_element_get_bus(Pipeline);
    return true;
  }

  GstElement *Element(const char *name) { return gst_bin_get_by_name(GST_BIN(Pipeline), name); }

  // The cropper takes pictures of any shape, but asked while it holds the last one's crop
  // it answers with sizes at least that crop's: a sequence whose next picture is narrower
  // (a portrait after a landscape) failed to negotiate. The question is answered here
  // with what it takes, any size in its formats; the new caps then set its new crop.
  static GstPadProbeReturn AnyShapeToCrop(GstPad *, GstPadProbeInfo *info, gpointer) {
    GstQuery *query = GST_PAD_PROBE_INFO_QUERY(info);
    if (GST_QUERY_TYPE(query) != GST_QUERY_CAPS && GST_QUERY_TYPE(query) != GST_QUERY_ACCEPT_CAPS)
      return GST_PAD_PROBE_OK;
    GstCaps *any = gst_caps_from_string(CropFormats);
    if (GST_QUERY_TYPE(query) == GST_QUERY_CAPS) {
      GstCaps *filter = nullptr;
      gst_query_parse_caps(query, &filter);
      GstCaps *result =
          filter ? gst_caps_intersect_full(filter, any, GST_CAPS_INTERSECT_FIRST) : gst_caps_ref(any);
      gst_query_set_caps_result(query, result);
      gst_caps_unref(result);
    } else {
      GstCaps *caps = nullptr;
      gst_query_parse_accept_caps(query, &caps);
      gst_query_set_accept_caps_result(query, caps && gst_caps_can_intersect(caps, any));
    }
    gst_caps_unref(any);
    return GST_PAD_PROBE_HANDLED;
  }

  // Starts the pipeline on a thread of its own: opening a file or device may block (a
  // FIFO waits for a writer), and no open may hold the caller past the stall timeout.
  // False when it did not return in time; the pipeline is then abandoned.
  // A FIFO opens when its writer has written, or has come and gone, a device when it has
  // something to read; bounded as a pipeline's start is, and a stop asked for meanwhile
  // ends the wait.
  bool AwaitWriter() {
    if (ReadFd < 0) return true;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(StallMs);
    for (;;) {
      pollfd p{ReadFd, POLLIN, 0};
      if (poll(&p, 1, 100) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR))) {
        // Read as a blocking file from here on: the reader waits for data between polls.
        const int flags = fcntl(ReadFd, F_GETFL);
        if (flags >= 0) fcntl(ReadFd, F_SETFL, flags & ~O_NONBLOCK);
        return true;
      }
      if (std::chrono::steady_clock::now() >= until || (Cancelled && Cancelled())) return false;
    }
  }

  bool StartBounded(GstStateChangeReturn &result) {
    auto done = std::make_shared<std::promise<GstStateChangeReturn>>();
    std::shared_future<GstStateChangeReturn> started = done->get_future().share();
    Opening = started;
    GstElement *pipeline = Pipeline;
    std::thread([pipeline, done] {
      done->set_value(gst_element_set_state(pipeline, GST_STATE_PLAYING));
    }).detach();
    // A stop asked for meanwhile (a signal) ends the wait too.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(StallMs);
    while (started.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
      if (std::chrono::steady_clock::now() >= until || (Cancelled && Cancelled())) {
        Abandoned = true;
        return false;
      }
    result = started.get();
    return true;
  }

  bool Start(const OpenOptions &options, std::string &error) {
    Watch.Frame(StallWatch::Clock::now());
    GstStateChangeReturn started = GST_STATE_CHANGE_FAILURE;
    if (!AwaitWriter() || !StartBounded(started)) {
      // Where the caller waits for a first picture (the window), a source that did not
      // open is refused; a batch run says it as a stall, like a source that opened and
      // then sent nothing.
      if (options.FirstFrameTimeoutMs > 0) {
        error = "the source did not open within " + DurationText(StallMs);
        return false;
      }
      Fail("stalled: the source did not open within " + DurationText(StallMs));
      return true;
    }
    if (started == GST_STATE_CHANGE_FAILURE) {
      DrainBus();
      if ((Pending = PullLeft())) return true; // frames that came before the failure
      error = Error.empty() ? "the pipeline does not start" : Error;
      return false;
    }
    if (options.FirstFrameTimeoutMs <= 0 || Failed) return true;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(options.FirstFrameTimeoutMs);
    for (;;) {
      Pending = gst_app_sink_try_pull_sample(GST_APP_SINK(Sink), 20 * GST_MSECOND);
      if (Pending) return true;
      DrainBus();
      // A picture refused by its size is dropped before its decoder: nothing else comes
      // (a batch sequence goes on after it instead).
      if (const std::string refusal = Refusal(); !refusal.empty() && Files.empty()) {
        error = refusal;
        return false;
      }
      if (Failed || Eos) {
        // Frames that came before the failure or the end still count.
        Pending = PullLeft();
        if (Pending) return true;
        std::lock_guard<std::mutex> lock(SizeMutex);
        error = Failed             ? Error
                : StillCut.empty() ? "the source ended without a picture"
                                   : EchoText(LocalPath) + " could not be read (" + StillCut + ")";
        return false;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        error = "no picture within " + DurationText(options.FirstFrameTimeoutMs);
        return false;
      }
    }
  }

  // A stream error can come before the pipeline plays, while the first frames are on their
  // way to the sink (it holds them until then). In batch mode the pipeline is played on,
  // once, so that they are handed out before the error. True when it was.
  bool PlayOn() {
    if (!Failed || PlayedOn || OpenedMode != SourceMode::Batch) return false;
    GstState state = GST_STATE_NULL;
    gst_element_get_state(Pipeline, &state, nullptr, 0);
    if (state == GST_STATE_PLAYING) return false;
    if (Entered.load(std::memory_order_acquire) <= Count) return false;
    PlayedOn = true;
    return gst_element_set_state(Pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
  }

  // A frame the sink still has after a failure or an end; frames on their way are waited
  // for when the pipeline is played on for them.
  GstSample *PullLeft() {
    return gst_app_sink_try_pull_sample(GST_APP_SINK(Sink),
                                        PlayOn() ? GstClockTime(StallMs) * GST_MSECOND : 0);
  }

  bool PollNewest(VideoFrame &frame) override {
    if (Abandoned) return false;
    DrainBus();
    GstSample *sample = Pending ? Pending : gst_app_sink_try_pull_sample(GST_APP_SINK(Sink), 0);
    Pending = nullptr;
    const auto now = StallWatch::Clock::now();
    if (!sample) {
      if (Watch.Check(now)) StallNews = "no picture for " + DurationText(StallMs);
      return false;
    }
    Watch.Frame(now);
    const bool ok = ToFrame(sample, frame);
    gst_sample_unref(sample);
    return ok;
  }

  std::string TakeStall() override { return std::exchange(StallNews, std::string()); }

  bool ReadNext(VideoFrame &frame) override {
    // Only the time spent waiting here counts towards a stall, not the caller's work.
    auto waitingSince = std::chrono::steady_clock::now();
    if (Abandoned) return false;
    for (;;) {
      if (Cancelled && Cancelled()) return false;
      if (LastPicture > 0 && Count >= LastPicture && !Pending) {
        // GIF's demuxer does not see the end of its file: the count of pictures does.
        Eos = true;
        return false;
      }
      GstSample *sample =
          Pending ? Pending : gst_app_sink_try_pull_sample(GST_APP_SINK(Sink), 100 * GST_MSECOND);
      Pending = nullptr;
      if (!sample) {
        DrainBus();
        // Frames that came before a failure are still handed out, in order.
        if (Failed) sample = PullLeft();
        if (!sample) {
          const bool ended = !Failed && gst_app_sink_is_eos(GST_APP_SINK(Sink));
          const std::string refusal = Refusal();
          if ((Failed || ended) && !refusal.empty() && Files.empty()) {
            Failed = true;
            Error = refusal;
            return false;
          }
          if ((Failed || ended) && RestartSequence()) {
            waitingSince = std::chrono::steady_clock::now();
            continue;
          }
          if (Failed) return false;
          if (ended) {
            Eos = true;
            CheckEnd();
            return false;
          }
          if (std::chrono::steady_clock::now() - waitingSince >= std::chrono::milliseconds(StallMs)) {
            Fail("stalled: no frame for " + DurationText(StallMs));
            return false;
          }
          continue;
        }
      }
      const bool ok = ToFrame(sample, frame);
      if (ok && Count == 1) QueryDuration();
      gst_sample_unref(sample);
      if (ok) return true;
    }
  }

  std::string Lost() const override { return LostBefore(UINT64_MAX); }

  std::string LostBefore(uint64_t frames) const override {
    std::string text;
    std::vector<Loss> lost;
    {
      std::lock_guard<std::mutex> lock(SizeMutex);
      lost = Dropped;
      // Why a still gave nothing, where its bytes say it; or that its one frame shows only
      // what of it decoded.
      if (!StillCut.empty())
        text = EchoText(LocalPath) + (Count == 0 ? " could not be read (" : " was read only in part (") +
               StillCut + ")";
    }
    // In the order they came in the stream, whichever check found them.
    lost.insert(lost.end(), Losses.begin(), Losses.end());
    std::stable_sort(lost.begin(), lost.end(), [](const Loss &a, const Loss &b) { return a.At < b.At; });
    for (const Loss &l : lost)
      if (l.At < frames) text += (text.empty() ? "" : "; ") + l.Text;
    // A Motion JPEG file names no length: its pictures, walked, say what was lost among
    // the first `frames` (those that could not be decoded only for the whole file).
    if (Walked && Count > 0) {
      const JpegStream &w = *Walked;
      const uint64_t broken =
          uint64_t(std::lower_bound(w.BrokenAt.begin(), w.BrokenAt.end(), frames) - w.BrokenAt.begin());
      const auto add = [&](const std::string &loss) { text += (text.empty() ? "" : "; ") + loss; };
      if (broken > 0)
        add(std::to_string(broken) + (broken == 1 ? " picture is" : " pictures are") +
            " damaged or cut short (the first at " +
            Seconds(GstClockTime(double(w.BrokenAt.front()) * double(GST_SECOND) / SequenceFps)) + ")");
      if (frames == UINT64_MAX && Count < w.Pictures)
        add(std::to_string(w.Pictures - Count) + " of its " + std::to_string(w.Pictures) +
            " pictures could not be decoded");
      if (w.LastCut && w.Pictures + w.BrokenAt.size() < frames) add("its last picture is cut short");
    }
    // Decoder warnings are read off the bus when the reader waits, not at their frame:
    // they count only for the whole stream.
    if (frames == UINT64_MAX && !Warnings.empty()) {
      text += (text.empty() ? "" : "; ") + std::to_string(WarningCount) + " decoder warning" +
              (WarningCount == 1 ? "" : "s") + ": " + Warnings.front();
      if (WarningCount > 1) text += " ...";
    }
    return text;
  }

  // Image sequences in batch mode: the numbers on disk, so a gap or a damaged file is
  // passed over and told instead of ending the run in silence.
  void WatchSequence(const std::string &pattern, std::vector<SequenceFile> files) {
    Pattern = pattern;
    Files = std::move(files);
    StartIndex = Files.front().Index;
  }

  // The decoder threads for the CPUs this process may use (DecoderThreadsFor).
  static int DecoderThreads(bool batch) {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
    return DecoderThreadsFor(CPU_COUNT(&set), sysconf(_SC_NPROCESSORS_ONLN), batch);
  }
  // The name of the factory that made `element` ("" for none): which element it is.
  static std::string FactoryName(GstElement *element) {
    GstElementFactory *factory = gst_element_get_factory(element);
    const gchar *name = factory ? gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)) : nullptr;
    return name ? name : "";
  }

  static void ElementAdded(GstBin *, GstBin *, GstElement *element, gpointer threads) {
    if (FactoryName(element).rfind("avdec_", 0) != 0) return;
    GParamSpec *property = g_object_class_find_property(G_OBJECT_GET_CLASS(element), "max-threads");
    if (property && property->value_type == G_TYPE_INT)
      g_object_set(element, "max-threads", GPOINTER_TO_INT(threads), nullptr);
  }

  // A picture file is one picture already: a parser would only reframe it, and it ends on a
  // cut or damaged picture with words of its own, before the checks that name such a file.
  static void DecodePicturesStraight(GstBin *, GstBin *, GstElement *element, gpointer self) {
    if (FactoryName(element) == "decodebin")
      g_signal_connect(element, "autoplug-select", G_CALLBACK(&GstSource::SkipPictureParser), self);
  }

  // Also notes a bare H.264/H.265 stream, the first thing a decodebin fed by the source
  // itself is given (not a demuxer's output): its length is only a guess from its bit rate.
  static int SkipPictureParser(GstElement *bin, GstPad *, GstCaps *caps, GstElementFactory *factory,
                               gpointer self) {
    auto *source = static_cast<GstSource *>(self);
    if (!source->SawFirstCaps.exchange(true) && caps && gst_caps_get_size(caps) > 0 && FedBySource(bin)) {
      const GstStructure *st = gst_caps_get_structure(caps, 0);
      source->BareStream =
          gst_structure_has_name(st, "video/x-h264") || gst_structure_has_name(st, "video/x-h265");
    }
    const gchar *name = gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory));
    constexpr int Try = 0, Skip = 2; // GstAutoplugSelectResult
    return name && (std::strcmp(name, "pngparse") == 0 || std::strcmp(name, "jpegparse") == 0) ? Skip : Try;
  }

  // Whether what flows into `element` comes straight from a source (through queues at most).
  static bool FedBySource(GstElement *element) {
    GstElement *at = GST_ELEMENT(gst_object_ref(element));
    for (int steps = 0; steps < 8; ++steps) {
      GstPad *sink = gst_element_get_static_pad(at, "sink");
      GstPad *peer = sink ? gst_pad_get_peer(sink) : nullptr;
      if (sink) gst_object_unref(sink);
      gst_object_unref(at);
      // A ghost pad's inside leads on to the element behind it.
      if (peer && GST_IS_PROXY_PAD(peer) && !GST_IS_GHOST_PAD(peer)) {
        GstPad *outer = GST_PAD(gst_proxy_pad_get_internal(GST_PROXY_PAD(peer)));
        gst_object_unref(peer);
        peer = outer ? gst_pad_get_peer(outer) : nullptr;
        if (outer) gst_object_unref(outer);
      }
      GstElement *up = peer ? gst_pad_get_parent_element(peer) : nullptr;
      if (peer) gst_object_unref(peer);
      if (!up) return false;
      if (GST_OBJECT_FLAG_IS_SET(up, GST_ELEMENT_FLAG_SOURCE) && !GST_IS_BIN(up)) {
        gst_object_unref(up);
        return true;
      }
      const std::string name = FactoryName(up);
      if (name != "queue2" && name != "queue" && name != "typefind") {
        gst_object_unref(up);
        return false;
      }
      at = up;
    }
    return false;
  }

  // An H.264, H.265 or Motion JPEG decoder passes over a picture it cannot decode without a
  // word on the bus (its error budget is unlimited), so the pictures that went in and never
  // came out are counted, by their times. One decoder, progressive pictures only: a field
  // goes in as a picture of its own and comes out joined to its pair.
  static void WatchDecoding(GstBin *, GstBin *, GstElement *element, gpointer self) {
    static const char *const watched[] = {"avdec_h264", "avdec_h265", "jpegdec", "avdec_mjpeg"};
    const std::string name = FactoryName(element);
    if (std::find(std::begin(watched), std::end(watched), name) == std::end(watched)) return;
    auto *source = static_cast<GstSource *>(self);
    {
      std::lock_guard<std::mutex> lock(source->Decoding.M);
      if (source->Decoding.Decoders++ > 0) return;
    }
    GstPad *in = gst_element_get_static_pad(element, "sink"),
           *out = gst_element_get_static_pad(element, "src");
    const auto both = GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM);
    if (in) gst_pad_add_probe(in, both, &GstSource::DecoderIn, source, nullptr);
    if (out) gst_pad_add_probe(out, both, &GstSource::DecoderOut, source, nullptr);
    if (in) gst_object_unref(in);
    if (out) gst_object_unref(out);
  }

  // Interlaced caps, on either side of the decoder, stop the count; the segment on its
  // input says which pictures it clips, by design.
  static void WatchEvent(GstSource *source, GstEvent *event, bool input) {
    auto &d = source->Decoding;
    if (GST_EVENT_TYPE(event) == GST_EVENT_CAPS) {
      GstCaps *caps = nullptr;
      gst_event_parse_caps(event, &caps);
      const GstStructure *st =
          caps && gst_caps_get_size(caps) > 0 ? gst_caps_get_structure(caps, 0) : nullptr;
      const gchar *interlace = st ? gst_structure_get_string(st, "interlace-mode") : nullptr;
      // JPEG bytes with no rate come straight from a reader (a Motion JPEG stream): the
      // decoder finds the pictures in pieces of any size, which count as none.
      const bool bare = input && IsBareJpeg(caps);
      std::lock_guard<std::mutex> lock(d.M);
      if (interlace && std::strcmp(interlace, "progressive") != 0) d.Fields = true;
      if (bare) d.Pieces = true;
    } else if (input && GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT) {
      std::lock_guard<std::mutex> lock(d.M);
      gst_event_copy_segment(event, &d.Segment);
      d.HaveSegment = true;
      // The pictures still held for reordering when the next edit starts come out under
      // it, and those it does not hold are clipped, by design.
      for (auto at = d.Pending.begin(); at != d.Pending.end();)
        if (at->second + ReorderDepth >= d.In && d.Segment.format == GST_FORMAT_TIME &&
            !gst_segment_clip(&d.Segment, GST_FORMAT_TIME, at->first, at->first + 1, nullptr, nullptr))
          at = d.Pending.erase(at);
        else
          ++at;
    }
  }

  static GstPadProbeReturn DecoderIn(GstPad *, GstPadProbeInfo *info, gpointer self) {
    DecoderWatch &d = static_cast<GstSource *>(self)->Decoding;
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
      WatchEvent(static_cast<GstSource *>(self), GST_PAD_PROBE_INFO_EVENT(info), true);
      return GST_PAD_PROBE_OK;
    }
    GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DECODE_ONLY)) return GST_PAD_PROBE_OK;
    const GstClockTime pts = GST_BUFFER_PTS(buffer), duration = GST_BUFFER_DURATION(buffer);
    std::lock_guard<std::mutex> lock(d.M);
    if (!GST_CLOCK_TIME_IS_VALID(pts)) {
      // A bare stream's pictures go in without times: they are only counted.
      ++d.In, ++d.Untimed;
      return GST_PAD_PROBE_OK;
    }
    if (d.HaveSegment && d.Segment.format == GST_FORMAT_TIME &&
        !gst_segment_clip(&d.Segment, GST_FORMAT_TIME, pts,
                          GST_CLOCK_TIME_IS_VALID(duration) ? pts + duration : GST_CLOCK_TIME_NONE, nullptr,
                          nullptr))
      return GST_PAD_PROBE_OK; // outside the edit: the decoder drops it
    d.Pending.emplace(pts, d.In++);
    return GST_PAD_PROBE_OK;
  }

  static GstPadProbeReturn DecoderOut(GstPad *, GstPadProbeInfo *info, gpointer self) {
    DecoderWatch &d = static_cast<GstSource *>(self)->Decoding;
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
      WatchEvent(static_cast<GstSource *>(self), GST_PAD_PROBE_INFO_EVENT(info), false);
      return GST_PAD_PROBE_OK;
    }
    const GstClockTime pts = GST_BUFFER_PTS(GST_PAD_PROBE_INFO_BUFFER(info));
    std::lock_guard<std::mutex> lock(d.M);
    ++d.Out;
    if (!GST_CLOCK_TIME_IS_VALID(pts)) return GST_PAD_PROBE_OK;
    if (auto at = d.Pending.find(pts); at != d.Pending.end()) d.Pending.erase(at);
    if (!GST_CLOCK_TIME_IS_VALID(d.First) || pts < d.First) d.First = pts;
    if (!GST_CLOCK_TIME_IS_VALID(d.Last) || pts > d.Last) d.Last = pts;
    return GST_PAD_PROBE_OK;
  }

  // The pictures lost inside the decoder, told at the end of the stream. Only those between
  // the first and last picture out count: the ones before and after the stream's edit are
  // dropped by design, and so are the ones before a decoder's first picture it can start
  // from. Never more than went in and did not come out (a decoder that retimes its pictures
  // loses none by it).
  uint64_t CheckDecoding() {
    std::lock_guard<std::mutex> lock(Decoding.M);
    if (Decoding.Decoders != 1 || Decoding.Fields || Decoding.Pieces || Decoding.Out == 0) return 0;
    const uint64_t missing = Decoding.In > Decoding.Out ? Decoding.In - Decoding.Out : 0;
    uint64_t lost = missing; // pictures without times are counted whole
    GstClockTime first = GST_CLOCK_TIME_NONE;
    if (Decoding.Untimed == 0) {
      if (!GST_CLOCK_TIME_IS_VALID(Decoding.First)) return 0;
      uint64_t between = 0;
      for (const auto &[pts, in] : Decoding.Pending)
        if (pts > Decoding.First && pts < Decoding.Last && between++ == 0) first = pts;
      lost = std::min(between, missing);
    }
    if (lost > 0)
      Losses.push_back(
          {Count,
           std::to_string(lost) + " frame" + (lost == 1 ? "" : "s") + " could not be decoded" +
               (GST_CLOCK_TIME_IS_VALID(first) ? " (the first at " + Seconds(SegmentStart + first) + ")"
                                               : std::string())});
    return lost;
  }

  // Watches a decoder's output pads: their size is known before the first picture is
  // decoded. Sequences also relink after a restart (the description links only once).
  void WatchDecoder(const char *name) {
    if (GstElement *decoder = Element(name)) {
      g_signal_connect(decoder, "pad-added", G_CALLBACK(&GstSource::Exposed), this);
      g_signal_connect(decoder, "unknown-type", G_CALLBACK(&GstSource::Undecodable), this);
      gst_object_unref(decoder);
    }
  }

  static void Exposed(GstElement *, GstPad *pad, gpointer self) {
    auto *source = static_cast<GstSource *>(self);
    if (GstCaps *caps = gst_pad_get_current_caps(pad)) {
      source->NoteSize(caps);
      gst_caps_unref(caps);
    }
    {
      std::lock_guard<std::mutex> lock(source->SizeMutex);
      source->VideoExposed = true; // the decoder's caps let only video out
    }
    if (source->Files.empty()) return;
    GstElement *limit = source->Element("facetrack_limit");
    if (!limit) return;
    GstPad *sink = gst_element_get_static_pad(limit, "sink");
    if (!gst_pad_is_linked(sink)) gst_pad_link(pad, sink);
    gst_object_unref(sink);
    gst_object_unref(limit);
  }

  // A stream the decoder could make no raw video of (audio, subtitles, a video codec with
  // no decoder installed): kept to say why no picture came.
  static void Undecodable(GstElement *, GstPad *, GstCaps *caps, gpointer self) {
    auto *source = static_cast<GstSource *>(self);
    const GstStructure *st = caps && gst_caps_get_size(caps) ? gst_caps_get_structure(caps, 0) : nullptr;
    if (!st) return;
    std::lock_guard<std::mutex> lock(source->SizeMutex);
    const std::string type = gst_structure_get_name(st);
    if (std::find(source->Undecoded.begin(), source->Undecoded.end(), type) == source->Undecoded.end())
      source->Undecoded.push_back(type);
  }

  void NoteSize(GstCaps *caps) {
    const GstStructure *st = gst_caps_get_size(caps) ? gst_caps_get_structure(caps, 0) : nullptr;
    int width = 0, height = 0;
    if (st && gst_structure_get_int(st, "width", &width) && gst_structure_get_int(st, "height", &height) &&
        (width > MaxSourceSide || height > MaxSourceSide)) {
      std::lock_guard<std::mutex> lock(SizeMutex);
      SizeRefusal = "the pictures are " + std::to_string(width) + " x " + std::to_string(height) +
                    ", larger than the " + std::to_string(MaxSourceSide) + " x " +
                    std::to_string(MaxSourceSide) + " facetrack reads";
    }
  }

  // Pictures are measured from their headers before a decoder sees them: one too large
  // is dropped (a sequence goes on after it, named) instead of being decoded whole; a
  // sequence's picture cut short is dropped and named rather than read half black.
  // `src` hands out one whole file per buffer (multifilesrc).
  void CheckPictureSizes(GstElement *src) { WatchPad(src, "src", &GstSource::MeasurePicture); }

  // Every buffer through `element`'s pad `name` goes past `probe` first.
  void WatchPad(GstElement *element, const char *name, GstPadProbeCallback probe) {
    GstPad *pad = gst_element_get_static_pad(element, name);
    if (!pad) return;
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, probe, this, nullptr);
    gst_object_unref(pad);
  }

  static GstPadProbeReturn MeasurePicture(GstPad *pad, GstPadProbeInfo *info, gpointer self) {
    auto *source = static_cast<GstSource *>(self);
    GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    std::string refusal;
    size_t end = 0, size = 0;
    int orientation = 0; // none to send
    if (GstMapInfo map; gst_buffer_map(buffer, &map, GST_MAP_READ)) {
      size = map.size;
      refusal = source->Refuse(map.data, map.size);
      PictureSize unused;
      if (refusal.empty()) end = PictureEnd(map.data, map.size);
      if (refusal.empty() && source->TurnsEachPicture() && ReadPictureSize(map.data, map.size, unused))
        orientation = JpegOrientation(map.data, map.size);
      gst_buffer_unmap(buffer, &map);
    }
    if (refusal.empty()) {
      // Bytes after a picture's end (a phone's motion clip, a second picture) are cut off:
      // a decoder that parses its input as a stream would read them as a picture of their
      // own or as the start of the next one.
      if (end > 0 && end < size) {
        buffer = gst_buffer_make_writable(buffer);
        gst_buffer_resize(buffer, 0, gssize(end));
        GST_PAD_PROBE_INFO_DATA(info) = buffer;
      }
      if (orientation) source->Orient(pad, orientation);
    }
    std::lock_guard<std::mutex> lock(source->SizeMutex);
    if (refusal.empty()) {
      ++source->PicturesPassed;
      return GST_PAD_PROBE_OK;
    }
    if (source->Pattern.empty()) {
      // A still cut short is still shown (what of it decodes); only its size refuses it.
      if (refusal.find("larger than") == std::string::npos) {
        source->StillCut = refusal;
        return GST_PAD_PROBE_OK;
      }
      source->SizeRefusal = refusal;
    } else {
      // The source counts on past the file it has just read.
      GstObject *src = gst_pad_get_parent(pad);
      gint next = 0;
      if (src) g_object_get(src, "index", &next, nullptr);
      if (src) gst_object_unref(src);
      source->Dropped.push_back({source->PicturesPassed, SequenceFileName(source->Pattern, next - 1) +
                                                             " could not be read (" + refusal + ")"});
    }
    return GST_PAD_PROBE_DROP;
  }

  // Why a whole picture file is kept from its decoder; empty when it is not.
  std::string Refuse(const uint8_t *data, size_t size) const {
    // An empty file in a sequence reaches no decoder: the one that parses its input as a
    // stream would begin the next picture at it, with its time and out of step; nor does a
    // file of no picture kind in a sequence of a kind known by its bytes.
    if (!Pattern.empty() && size == 0) return "it is empty";
    if (KindsKnown && PictureType(data, size).empty()) return "it is not a picture";
    std::string refusal = PictureTooLarge(data, size, MaxSourceSide);
    if (refusal.empty()) refusal = PictureCutShort(data, size);
    if (refusal.empty()) refusal = PictureDamaged(data, size);
    return refusal;
  }

  // A JPEG's EXIF orientation goes before its picture as the tag the turner reads; only a
  // change is sent (streaming thread).
  void Orient(GstPad *pad, int orientation) {
    static const char *const names[9] = {"",           "rotate-0",        "flip-rotate-0",
                                         "rotate-180", "flip-rotate-180", "flip-rotate-270",
                                         "rotate-90",  "flip-rotate-90",  "rotate-270"};
    if (orientation == Orientation) return;
    Orientation = orientation;
    gst_pad_push_event(
        pad, gst_event_new_tag(gst_tag_list_new(GST_TAG_IMAGE_ORIENTATION, names[orientation], nullptr)));
  }

  static std::string TooLarge(GstBuffer *buffer) {
    GstMapInfo map;
    if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_READ)) return {};
    std::string refusal = PictureTooLarge(map.data, map.size, MaxSourceSide);
    gst_buffer_unmap(buffer, &map);
    return refusal;
  }

  // uridecodebin's reader: its first bytes say a picture's size before typefinding.
  static void SourceMade(GstElement *, GstElement *reader, gpointer self) {
    GstPad *pad = gst_element_get_static_pad(reader, "src");
    if (!pad) return;
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &GstSource::MeasureStart, self, nullptr);
    gst_object_unref(pad);
  }

  static GstPadProbeReturn MeasureStart(GstPad *pad, GstPadProbeInfo *info, gpointer self) {
    auto *source = static_cast<GstSource *>(self);
    GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (!source->AnyBytes.load(std::memory_order_relaxed) && gst_buffer_get_size(buffer) > 0)
      source->AnyBytes = true;
    if (GST_BUFFER_OFFSET(buffer) != 0) return GST_PAD_PROBE_OK;
    const std::string refusal = TooLarge(buffer);
    if (refusal.empty()) return GST_PAD_PROBE_OK;
    {
      std::lock_guard<std::mutex> lock(source->SizeMutex);
      source->SizeRefusal = refusal;
    }
    GstObject *reader = gst_pad_get_parent(pad);
    GError *err = g_error_new_literal(GST_STREAM_ERROR, GST_STREAM_ERROR_FAILED, refusal.c_str());
    if (reader) gst_element_post_message(GST_ELEMENT(reader), gst_message_new_error(reader, err, nullptr));
    g_error_free(err);
    if (reader) gst_object_unref(reader);
    return GST_PAD_PROBE_DROP;
  }

  std::string Refusal() {
    std::lock_guard<std::mutex> lock(SizeMutex);
    return SizeRefusal;
  }

  std::string TakeError() override {
    DrainBus();
    if (!Failed || ErrorTaken) return {};
    ErrorTaken = true;
    return Error;
  }

  // A source that failed did not end: it broke off.
  bool Ended() const override { return Eos && !Failed && OpenedMode == SourceMode::Batch; }

  double FrameRate() const override { return Rate; }

  int64_t DurationMs() override {
    gint64 ns = -1;
    if (!Pipeline || Abandoned || !gst_element_query_duration(Pipeline, GST_FORMAT_TIME, &ns) || ns < 0)
      return -1;
    return int64_t(ns / GST_MSECOND);
  }

  // Where the source is a local file or a network URI (for the messages).
  std::string LocalPath, NetworkUri;
  std::string Turner; // the turn that stands the pictures upright (Tail), set before Build
  // A sequence of JPEGs stored turned: each picture says its turn (Orient).
  bool TurnsEachPicture() const { return Turner == "auto"; }
  bool KindsKnown = false; // a sequence of a picture kind its files' first bytes tell (CapsFor)
  void TakeTrack(const FileTrack &video) {
    Turner = video.Turn == 90 ? "90r" : video.Turn == 180 ? "180" : video.Turn == 270 ? "90l" : "";
    VideoLength = video.Seconds > 0 ? GstClockTime(video.Seconds * double(GST_SECOND)) : GST_CLOCK_TIME_NONE;
    VideoLengthIsLastPicture = video.LastPicture;
    DamagedFrom = video.DamagedFrom;
    DamagedTo = video.DamagedTo;
  }
  bool Device = false;                   // a character or block device read as a file
  std::atomic<bool> BarePictures{false}; // a Motion JPEG stream: its pictures have no times
  std::optional<JpegStream> Walked;      // a Motion JPEG file's pictures, in batch mode
  std::atomic<bool> AnyBytes{false};     // the reader gave bytes (watched where it is our own)
  uint64_t PicturesTimed = 0;            // on the decoder's streaming thread
  // An opening given up on goes on in its own thread: the pipeline and what it calls back
  // must stay until it ends.
  bool OpeningAbandoned() const { return Abandoned; }
  void AwaitAbandonedOpening() {
    Opening.wait();
    Abandoned = false;
  }
  // A file read by a reader of our own, not by a URI's: its first bytes are measured too.
  // Bare JPEG from it is a Motion JPEG stream of no rate, timed here (a network camera's
  // pictures come when they come, and are left as they are).
  bool OwnReader = false;
  void MeasureStartOf(GstElement *reader) {
    OwnReader = true;
    SourceMade(nullptr, reader, this);
  }
  // A FIFO or a character device is opened here, once, without waiting, and read from that
  // descriptor when it has something. A reader that opens a FIFO by its name opens it twice
  // (once to answer whether it can seek), and a writer that met the first opening has gone
  // by the second; a reader blocked in opening it, or in reading a silent device, could not
  // be stopped, and a FIFO's would be a reader still when the next source opens it.
  int ReadFd = -1;
  bool ReadDescriptor(const std::string &path, std::string &error) {
    ReadFd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (ReadFd < 0) {
      error = "'" + EchoText(path) + "': " + std::strerror(errno);
      return false;
    }
    if (!Build("fdsrc name=facetrack_src ! decodebin name=facetrack_dec", nullptr, error)) return false;
    GstElement *src = Element("facetrack_src");
    g_object_set(src, "fd", ReadFd, nullptr);
    MeasureStartOf(src);
    gst_object_unref(src);
    WatchDecoder("facetrack_dec");
    return true;
  }

private:
  // GStreamer's words for a failure, with the cause where they leave it out ("missing a
  // plug-in" for a file with only audio, "Internal data stream error", a refused
  // connection, a symlink loop) and where it can be known.
  std::string Explain(GstMessage *message) {
    std::string text = MessageText(message);
    GError *err = nullptr;
    gchar *debug = nullptr;
    gst_message_parse_error(message, &err, &debug);
    const std::string details = debug ? debug : "";
    const bool resource = err && err->domain == GST_RESOURCE_ERROR;
    const bool typeNotFound =
        err && err->domain == GST_STREAM_ERROR && err->code == GST_STREAM_ERROR_TYPE_NOT_FOUND;
    const bool demux = err && err->domain == GST_STREAM_ERROR && err->code == GST_STREAM_ERROR_DEMUX;
    if (err) g_error_free(err);
    g_free(debug);
    std::vector<std::string> undecoded;
    bool video = false;
    {
      std::lock_guard<std::mutex> lock(SizeMutex);
      undecoded = Undecoded;
      video = VideoExposed;
    }
    // decodebin names the streams it left undecoded only in its details: "Missing
    // decoder: Vorbis (audio/x-vorbis, rate=...)".
    static const std::regex missing(R"(Missing decoder: [^\n]*?\(([a-z]+/[^,)\s]+))");
    for (auto it = std::sregex_iterator(details.begin(), details.end(), missing);
         it != std::sregex_iterator(); ++it)
      if (std::find(undecoded.begin(), undecoded.end(), (*it)[1].str()) == undecoded.end())
        undecoded.push_back((*it)[1].str());
    const auto isVideo = [](const std::string &type) {
      return type.rfind("video/", 0) == 0 || type.rfind("image/", 0) == 0;
    };
    if (!video && !undecoded.empty()) {
      const auto codec = std::find_if(undecoded.begin(), undecoded.end(), isVideo);
      if (codec != undecoded.end()) return "no decoder for its video (" + *codec + ") is installed";
      std::string kinds;
      for (const std::string &type : undecoded)
        kinds += (kinds.empty() ? "" : ", ") + type;
      const bool audio = std::all_of(undecoded.begin(), undecoded.end(),
                                     [](const std::string &type) { return type.rfind("audio/", 0) == 0; });
      return "it holds no video stream, only " + (audio ? "audio (" + kinds + ")" : kinds);
    }
    struct stat st;
    const bool empty = !LocalPath.empty() && !Device && stat(LocalPath.c_str(), &st) == 0 &&
                       S_ISREG(st.st_mode) && st.st_size == 0;
    if (typeNotFound && empty) return "'" + EchoText(LocalPath) + "' is empty";
    // A FIFO whose writer came and went, or a device, that gave nothing to read.
    if (typeNotFound && ReadFd >= 0 && !AnyBytes)
      return "'" + EchoText(LocalPath) + "' gave nothing to read" +
             (Device ? "" : " (its writer wrote nothing)");
    if (demux && !LocalPath.empty() && !Device && Mp4WithoutIndex(LocalPath))
      return text + " ('" + EchoText(LocalPath) +
             "' is an MP4 without its index: cut short, or still being written)";
    if (typeNotFound && !LocalPath.empty())
      return "'" + EchoText(LocalPath) +
             (Device ? "' is a device, and what it gives is no video or picture format GStreamer knows"
                     : "' is no video or picture format GStreamer knows (its type could not be told from "
                       "its data)");
    // With libsoup 3 a refused connection ends the HTTP reader with a bare flow error.
    if ((resource || Count == 0) && !NetworkUri.empty()) {
      const std::string why = ConnectFailure(NetworkUri, std::min(StallMs, 3000));
      if (!why.empty()) return why;
    }
    // filesrc and the network readers put the system's reason in the details only.
    for (const char *lead : {"system error: ", "Could not connect: "}) {
      const size_t at = details.find(lead);
      if (at == std::string::npos) continue;
      std::string reason = details.substr(at + std::strlen(lead));
      reason = reason.substr(0, reason.find_first_of("\n(,"));
      while (!reason.empty() && reason.back() == ' ')
        reason.pop_back();
      if (!reason.empty()) return text + " (" + reason + ")";
    }
    // "Internal data stream error" says only that streaming stopped; the reason is known.
    if (details.find("not-linked") != std::string::npos)
      return "a stream found nothing to take it (not linked): the source gives no video the pipeline could "
             "link, such as audio only";
    // An element that stopped with an error of its own without saying it: a decoder (pngdec
    // on a checksum that does not match) refusing its data.
    if (details.find("reason error (-5)") != std::string::npos &&
        text.rfind("Internal data stream error", 0) == 0)
      return "the data could not be decoded";
    // A reader's own words on what it could not reach follow the line naming it
    // ("Resource not found." alone, for a pipeline's file that is missing).
    if (resource) {
      const size_t line = details.find('\n');
      std::string said = line == std::string::npos ? std::string() : details.substr(line + 1);
      said = said.substr(0, said.find('\n'));
      while (!said.empty() && (said.back() == ' ' || said.back() == '\r'))
        said.pop_back();
      if (!said.empty() && text.find(said) == std::string::npos) return text + " (" + EchoText(said) + ")";
    }
    return text;
  }

  void Fail(const std::string &message) {
    if (Failed) return;
    Failed = true;
    Error = message;
  }

  void DrainBus() {
    if (!Bus) return;
    while (GstMessage *message = gst_bus_pop_filtered(
               Bus, GstMessageType(GST_MESSAGE_ERROR | GST_MESSAGE_EOS | GST_MESSAGE_WARNING))) {
      if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        if (!Failed) Fail(Refusal().empty() ? Explain(message) : Refusal());
      } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_WARNING) {
        if (OpenedMode == SourceMode::Batch && ++WarningCount <= 1) Warnings.push_back(MessageText(message));
      } else if (Loop && !Failed && (Count > 0 || Entered.load(std::memory_order_acquire) > 0 || Pending)) {
        // Start again from the top; a source that cannot seek stays on its last picture.
        // One that ended before any picture has nothing to start again with.
        // Bare JPEG pictures have no times to seek by, only their bytes.
        if (!gst_element_seek_simple(Pipeline, BarePictures ? GST_FORMAT_BYTES : GST_FORMAT_TIME,
                                     GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT), 0))
          Fail("the source cannot start again at its end");
      } else {
        Eos = true;
      }
      gst_message_unref(message);
    }
  }

  bool ToFrame(GstSample *sample, VideoFrame &frame) {
    GstVideoInfo info;
    GstCaps *caps = gst_sample_get_caps(sample);
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    if (!caps || !buffer || !gst_video_info_from_caps(&info, caps)) return false;
    if (GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_BGR) {
      if (!TakePrefit(buffer, frame) && !MainFit.Run(info, buffer, Fit, frame)) return false;
    } else {
      const int width = GST_VIDEO_INFO_WIDTH(&info), height = GST_VIDEO_INFO_HEIGHT(&info);
      const size_t srcStride = size_t(GST_VIDEO_INFO_PLANE_STRIDE(&info, 0));
      GstMapInfo map;
      if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return false;
      frame.Allocate(width, height);
      const size_t rowBytes = size_t(width) * 3;
      for (int y = 0; y < height; ++y) {
        const size_t at = srcStride * size_t(y);
        if (at + rowBytes > map.size) break; // a short buffer leaves the rest black
        std::memcpy(frame.Row(y), map.data + at, rowBytes);
      }
      gst_buffer_unmap(buffer, &map);
    }
    frame.Index = Count++;
    if (GST_VIDEO_INFO_FPS_N(&info) > 0 && GST_VIDEO_INFO_FPS_D(&info) > 0)
      Rate = double(GST_VIDEO_INFO_FPS_N(&info)) / double(GST_VIDEO_INFO_FPS_D(&info));
    if (BarePictures) Rate = SequenceFps;
    const GstClockTime pts = GST_BUFFER_PTS(buffer);
    frame.TimestampMs = GST_CLOCK_TIME_IS_VALID(pts) ? (SegmentStart + pts) / GST_MSECOND : 0;
    const GstClockTime duration = GST_BUFFER_DURATION(buffer);
    if (GST_CLOCK_TIME_IS_VALID(pts))
      LastEnd = SegmentStart + pts + (GST_CLOCK_TIME_IS_VALID(duration) ? duration : 0);
    return true;
  }

  // A JPEG decoder given bare JPEG bytes (no rate: straight from a reader of our own) gives
  // pictures without times: they are timed at a sequence's rate, counted again from the top
  // after a seek, as a window plays a source by its times.
  static void WatchJpegDecoder(GstBin *, GstBin *, GstElement *element, gpointer self) {
    if (FactoryName(element) != "jpegdec") return;
    if (GstPad *in = gst_element_get_static_pad(element, "sink")) {
      gst_pad_add_probe(in, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, &GstSource::NoteBareJpeg, self, nullptr);
      gst_object_unref(in);
    }
    if (GstPad *out = gst_element_get_static_pad(element, "src")) {
      gst_pad_add_probe(out, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_FLUSH),
                        &GstSource::TimePicture, self, nullptr);
      gst_object_unref(out);
    }
  }

  static bool IsBareJpeg(const GstCaps *caps) {
    const GstStructure *st = caps && gst_caps_get_size(caps) > 0 ? gst_caps_get_structure(caps, 0) : nullptr;
    gint rate = 0, per = 1;
    return st && gst_structure_has_name(st, "image/jpeg") &&
           (!gst_structure_get_fraction(st, "framerate", &rate, &per) || rate == 0);
  }

  static GstPadProbeReturn NoteBareJpeg(GstPad *, GstPadProbeInfo *info, gpointer self) {
    GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info);
    if (GST_EVENT_TYPE(event) == GST_EVENT_CAPS) {
      GstCaps *caps = nullptr;
      gst_event_parse_caps(event, &caps);
      auto *source = static_cast<GstSource *>(self);
      if (source->OwnReader && IsBareJpeg(caps)) source->BarePictures = true;
    }
    return GST_PAD_PROBE_OK;
  }

  static GstPadProbeReturn TimePicture(GstPad *, GstPadProbeInfo *info, gpointer self) {
    auto *source = static_cast<GstSource *>(self);
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_EVENT_FLUSH) {
      if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_FLUSH_STOP) source->PicturesTimed = 0;
      return GST_PAD_PROBE_OK;
    }
    if (!source->BarePictures) return GST_PAD_PROBE_OK;
    GstBuffer *buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
    const auto at = [](uint64_t n) { return GstClockTime(double(n) * double(GST_SECOND) / SequenceFps); };
    GST_BUFFER_PTS(buffer) = at(source->PicturesTimed);
    GST_BUFFER_DURATION(buffer) = at(source->PicturesTimed + 1) - at(source->PicturesTimed);
    ++source->PicturesTimed;
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    return GST_PAD_PROBE_OK;
  }

  static GstPadProbeReturn Enter(GstPad *, GstPadProbeInfo *, gpointer self) {
    static_cast<GstSource *>(self)->Entered.fetch_add(1, std::memory_order_release);
    return GST_PAD_PROBE_OK;
  }

  // Runs on a streaming thread: notes a picture size above the limit, which the
  // capsfilter then refuses, so that the error says why.
  static GstPadProbeReturn WatchSize(GstPad *, GstPadProbeInfo *info, gpointer self) {
    GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info);
    if (GST_EVENT_TYPE(event) != GST_EVENT_CAPS) return GST_PAD_PROBE_OK;
    GstCaps *caps = nullptr;
    gst_event_parse_caps(event, &caps);
    if (caps) static_cast<GstSource *>(self)->NoteSize(caps);
    if (caps) static_cast<GstSource *>(self)->Route(caps);
    return GST_PAD_PROBE_OK;
  }

  // Runs on a streaming thread, before the caps reach the elements after the limit: large
  // 4:2:0 frames pass the cropper, the scaler and the converter untouched (ToFrame fits
  // them); any other frames take them as built. The stream's first format decides, once:
  // changing the elements' caps mid-stream lets frames through under the caps before, and
  // the direct route takes any later size and format (converted to the first one's).
  void Route(GstCaps *caps) {
    if (Routed) return;
    Routed = true;
    GstVideoInfo info;
    const bool direct = gst_video_info_from_caps(&info, caps) && FitsDirectly(info);
    if (!direct) return;
    Direct.store(OpenedMode == SourceMode::Batch, std::memory_order_release);
    auto setCaps = [&](const char *name, const std::string &text) {
      if (GstElement *filter = Element(name)) {
        GstCaps *c = gst_caps_from_string(text.c_str());
        g_object_set(filter, "caps", c, nullptr);
        gst_caps_unref(c);
        gst_object_unref(filter);
      }
    };
    setCaps("facetrack_small", "video/x-raw");
    setCaps("facetrack_out",
            std::string("video/x-raw,format=") + gst_video_format_to_string(GST_VIDEO_INFO_FORMAT(&info)));
    if (GstElement *crop = Element("facetrack_crop")) {
      g_object_set(crop, "aspect-ratio", 0, 1, nullptr);
      gst_object_unref(crop);
    }
  }

  // Batch mode fits large 4:2:0 frames on the streaming thread that hands them to the
  // sink, as they come, so that the fit runs beside the analysis of the frame before (and
  // reads a frame the decoder has just written). The fitted frames wait here in order, each
  // with the buffer it came from; a frame that finds none is fitted where it is taken.
  static constexpr size_t PrefitSlots = 8;
  struct Prefitted {
    GstBuffer *Buffer = nullptr; // identity only, never dereferenced
    GstClockTime Pts = GST_CLOCK_TIME_NONE;
    VideoFrame Frame;
  };

  void WatchBuffers() { WatchPad(Sink, "sink", &GstSource::Prefit); }

  static GstPadProbeReturn Prefit(GstPad *pad, GstPadProbeInfo *info, gpointer self) {
    auto *source = static_cast<GstSource *>(self);
    if (!source->Direct.load(std::memory_order_acquire)) return GST_PAD_PROBE_OK;
    GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    GstCaps *caps = gst_pad_get_current_caps(pad);
    if (!caps) return GST_PAD_PROBE_OK;
    GstVideoInfo vinfo;
    const bool known = gst_video_info_from_caps(&vinfo, caps);
    gst_caps_unref(caps);
    if (!known || GST_VIDEO_INFO_FORMAT(&vinfo) == GST_VIDEO_FORMAT_BGR) return GST_PAD_PROBE_OK;
    VideoFrame frame;
    {
      std::lock_guard<std::mutex> lock(source->PrefitMutex);
      if (!source->SparePixels.empty()) {
        frame.Pixels = std::move(source->SparePixels.back());
        source->SparePixels.pop_back();
      }
    }
    const bool fitted = source->StreamFit.Run(vinfo, buffer, source->Fit, frame);
    std::lock_guard<std::mutex> lock(source->PrefitMutex);
    if (!fitted) {
      source->Spare(std::move(frame.Pixels));
      return GST_PAD_PROBE_OK;
    }
    if (source->PrefitCount == PrefitSlots) source->DropOldestPrefit();
    Prefitted &slot = source->PrefitRing[(source->PrefitHead + source->PrefitCount++) % PrefitSlots];
    slot.Buffer = buffer;
    slot.Pts = GST_BUFFER_PTS(buffer);
    slot.Frame = std::move(frame);
    return GST_PAD_PROBE_OK;
  }

  // With PrefitMutex held: pixels kept to fit the next frames into, so that steady frames
  // allocate nothing; a few are enough.
  void Spare(std::vector<uint8_t> &&pixels) {
    if (pixels.capacity() > 0 && SparePixels.size() < PrefitSlots) SparePixels.push_back(std::move(pixels));
  }
  void DropOldestPrefit() {
    Spare(std::move(PrefitRing[PrefitHead].Frame.Pixels));
    PrefitRing[PrefitHead].Frame.Pixels.clear();
    PrefitHead = (PrefitHead + 1) % PrefitSlots;
    --PrefitCount;
  }

  void ClearPrefits() {
    std::lock_guard<std::mutex> lock(PrefitMutex);
    while (PrefitCount)
      DropOldestPrefit();
  }

  // The frame fitted for `buffer` on the streaming thread, if there is one; older ones
  // (frames the sink never handed out) are let go.
  bool TakePrefit(GstBuffer *buffer, VideoFrame &frame) {
    std::lock_guard<std::mutex> lock(PrefitMutex);
    while (PrefitCount) {
      Prefitted &slot = PrefitRing[PrefitHead];
      if (slot.Buffer == buffer && slot.Pts == GST_BUFFER_PTS(buffer)) {
        std::swap(frame, slot.Frame); // the caller's pixels go back to the spares
        DropOldestPrefit();
        return true;
      }
      DropOldestPrefit();
    }
    return false;
  }

  void QueryDuration() {
    gint64 d = -1;
    if (gst_element_query_duration(Pipeline, GST_FORMAT_TIME, &d) && d > 0) Duration = GstClockTime(d);
  }

  // At the end of a batch run: did the stream stop before the length it announced?
  void CheckEnd() {
    if (!Files.empty()) {
      const size_t expected = Files.size();
      if (Count < expected) {
        const std::string refusal = Refusal();
        const bool told = std::any_of(Losses.begin(), Losses.end(), [&](const Loss &l) {
          return !refusal.empty() && l.Text.find(refusal) != std::string::npos;
        });
        size_t dropped = 0;
        {
          std::lock_guard<std::mutex> lock(SizeMutex);
          dropped = Dropped.size();
        }
        // Files refused by their size or broken are named already; only losses beyond them
        // are counted.
        if (Count + dropped + NamedBroken >= expected) return;
        Losses.push_back({Count, std::to_string(expected - Count) + " of " + std::to_string(expected) +
                                     " pictures of the sequence gave no frame" +
                                     (refusal.empty() || told ? "" : " (" + refusal + ")")});
      }
      return;
    }
    const uint64_t undecoded = CheckDecoding();
    if (AnnouncedFrames > 0 && Count + undecoded < AnnouncedFrames) {
      // AVI: the demuxer rebuilds a lost index from what is there, so only the header
      // still knows the length (the pictures told as undecoded are not told again).
      Losses.push_back({Count, "the file announces " + std::to_string(AnnouncedFrames) + " frames, " +
                                   std::to_string(Count) + " came"});
      return;
    }
    if (!GST_CLOCK_TIME_IS_VALID(Duration)) QueryDuration();
    // The pictures' own track, where the file says it, may end before the sound.
    bool lastPicture = false; // the length is when the file's last picture starts
    if (GST_CLOCK_TIME_IS_VALID(Duration) && GST_CLOCK_TIME_IS_VALID(VideoLength) && VideoLength < Duration) {
      Duration = VideoLength;
      lastPicture = VideoLengthIsLastPicture;
    }
    // A bare stream's length is a guess from its bit rate, not a length it announces.
    if (!BareStream && GST_CLOCK_TIME_IS_VALID(Duration) && GST_CLOCK_TIME_IS_VALID(LastEnd) && Count > 0 &&
        LastEnd + EndTolerance < Duration) {
      Losses.push_back({Count, "the stream ended at " + Seconds(LastEnd) +
                                   (lastPicture ? ", before the file's last picture at " + Seconds(Duration)
                                                : " of the " + Seconds(Duration) + " it announced")});
    }
    // A demuxer passes over a damaged stretch to the next cluster without a word (told too
    // where the stream also ended early: the loss there is another).
    const auto At = [](double seconds) { return Seconds(GstClockTime(seconds * double(GST_SECOND))); };
    if (DamagedFrom >= 0 && Count > 0)
      Losses.push_back({Count, "the file is damaged " +
                                   (DamagedTo >= 0 ? "from " + At(DamagedFrom) + " to " + At(DamagedTo)
                                                   : "after " + At(DamagedFrom))});
  }

  // A sequence that broke off before its last number on disk starts again after the
  // file that stopped it. False when there is nothing left to read.
  bool RestartSequence() {
    if (Files.empty() || OpenedMode != SourceMode::Batch) return false;
    GstElement *src = Element("facetrack_src");
    if (!src) return false;
    gint next = 0;
    g_object_get(src, "index", &next, nullptr);
    // After a failure the file read last is the one that broke; at an end the next number
    // is missing.
    const int broken = Failed ? std::max(next - 1, StartIndex) : next;
    if (broken > Files.back().Index) {
      gst_object_unref(src);
      return false;
    }
    const auto after =
        std::find_if(Files.begin(), Files.end(), [&](const SequenceFile &f) { return f.Index > broken; });
    const bool missing =
        std::none_of(Files.begin(), Files.end(), [&](const SequenceFile &f) { return f.Index == broken; });
    const std::string name = SequenceFileName(Pattern, broken);
    const std::string refusal = Refusal();
    if (Failed || !refusal.empty())
      Losses.push_back({Count, name + " could not be read (" + (refusal.empty() ? Error : refusal) + ")"});
    else
      Losses.push_back({Count, name + (missing ? " is missing" : " gave no frame")});
    if (!missing) ++NamedBroken;
    if (after == Files.end()) {
      gst_object_unref(src);
      Failed = false; // what was lost is told; the frames before it stand
      Error.clear();
      return false;
    }
    gst_element_set_state(Pipeline, GST_STATE_NULL);
    ClearPrefits();
    StartIndex = after->Index;
    g_object_set(src, "index", StartIndex, "start-index", StartIndex, nullptr);
    gst_object_unref(src);
    Failed = Eos = PlayedOn = false;
    Entered.store(Count, std::memory_order_release); // what the restart flushed will not come
    Error.clear();
    // The decoder counts time from each start: the frames go on from where they stopped.
    if (GST_CLOCK_TIME_IS_VALID(LastEnd)) SegmentStart = LastEnd;
    {
      std::lock_guard<std::mutex> lock(SizeMutex);
      SizeRefusal.clear();
      PicturesPassed = Count; // the next picture read is the next frame
    }
    Orientation = 0; // the turner may keep the last turn across the restart
    return gst_element_set_state(Pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
  }

  bool Loop;
  FitMode Fit;
  bool Routed = false;             // the first format chose the elements' caps (Route); streaming thread
  std::atomic<bool> Direct{false}; // ... and it was the direct route
  DirectFit MainFit;               // for frames taken without a fitted one
  DirectFit StreamFit;             // on the streaming thread (Prefit)
  std::mutex PrefitMutex;
  std::array<Prefitted, PrefitSlots> PrefitRing;
  size_t PrefitHead = 0, PrefitCount = 0;
  std::vector<std::vector<uint8_t>> SparePixels; // frames' pixels to fit into again
  std::function<bool()> Cancelled;
  bool Abandoned = false;
  std::shared_future<GstStateChangeReturn> Opening; // the pipeline's start, in a thread of its own
  GstElement *Pipeline = nullptr;
  GstElement *Sink = nullptr;
  GstBus *Bus = nullptr;
  GstSample *Pending = nullptr; // the first frame, kept from the opening wait
  bool Failed = false;
  bool ErrorTaken = false;
  bool Eos = false;
  std::string Error;
  double Rate = 0.0;
  uint64_t Count = 0;
  int StallMs;
  StallWatch Watch;
  std::string StallNews;
  mutable std::mutex SizeMutex;
  std::string SizeRefusal; // set on a streaming thread
  std::string StillCut;    // a still picture's bytes end early (streaming thread)
  // What was lost, each with the frames handed out before it (for a run stopped early).
  struct Loss {
    uint64_t At;
    std::string Text;
  };
  int Orientation = 0;         // the EXIF orientation sent last (Orient; 0: none yet), streaming thread
  std::vector<Loss> Dropped;   // sequence files refused by their header (size, cut), on a streaming thread
  uint64_t PicturesPassed = 0; // sequence files that went on to the decoder (streaming thread)
  std::vector<Loss> Losses;
  struct DecoderWatch {
    std::mutex M;
    int Decoders = 0;
    bool Fields = false;
    bool Pieces = false; // what goes in is no picture at a time
    uint64_t In = 0, Out = 0;
    uint64_t Untimed = 0; // pictures that went in without a time
    GstSegment Segment{};
    bool HaveSegment = false;
    std::multimap<GstClockTime, uint64_t> Pending; // times gone in and not come out yet, with their place in
    GstClockTime First = GST_CLOCK_TIME_NONE, Last = GST_CLOCK_TIME_NONE; // of the pictures out
  } Decoding;                                                             // on the streaming threads
  std::atomic<bool> SawFirstCaps{false}; // the first thing a decodebin was given was seen
  std::atomic<bool> BareStream{false};   // and was a bare H.264/H.265 stream
  std::vector<std::string> Warnings;
  std::vector<std::string> Undecoded; // media types no decoder took, on a streaming thread
  bool VideoExposed = false;          // on a streaming thread
  int WarningCount = 0;
  bool PlayedOn = false;            // after a failure before the pipeline played (PlayOn)
  std::atomic<uint64_t> Entered{0}; // frames that reached the last steps before the sink
  GstClockTime Duration = GST_CLOCK_TIME_NONE, LastEnd = GST_CLOCK_TIME_NONE;
  // The video track's own length where the file says it, or when its last picture starts.
  GstClockTime VideoLength = GST_CLOCK_TIME_NONE;
  bool VideoLengthIsLastPicture = false;
  double DamagedFrom = -1, DamagedTo = -1; // where the file's own structure is damaged
  // Batch image sequences.
  std::string Pattern;
  std::vector<SequenceFile> Files;
  int StartIndex = 0;
  size_t NamedBroken = 0;        // files on disk named as lost by the restarts
  GstClockTime SegmentStart = 0; // the time the frames since the last (re)start go on from

public:
  uint64_t AnnouncedFrames = 0; // from a file's own header, where one says
  uint64_t LastPicture = 0;     // a GIF's pictures: the stream ends after them
};

} // namespace

std::vector<std::string> ListGstCameras() {
  std::string error;
  if (!EnsureGstreamer(error)) return {};
  std::vector<GstDevice *> devices = CameraDevices();
  std::vector<std::string> names;
  for (GstDevice *d : devices) {
    gchar *name = gst_device_get_display_name(d);
    names.push_back(name ? name : "camera");
    g_free(name);
  }
  Release(devices);
  return names;
}

int DecoderThreadsFor(int allowed, long online, bool batch) {
  if (allowed <= 0) return 0;
  if (batch) return std::max(1, allowed - 1);
  return online > allowed ? allowed : 0;
}

// The source its user holds. One whose opening was given up on is kept, for the thread
// still in its pipeline and the callbacks that may yet come, until that opening ends (a
// device answers late): it is then taken down. One still opening when the program ends
// is left.
class HeldSource final : public VideoSource {
public:
  explicit HeldSource(std::shared_ptr<GstSource> source) : Source(std::move(source)) {
    OpenedMode = Source->Mode();
  }
  ~HeldSource() override { Release(std::move(Source)); }
  static void Release(std::shared_ptr<GstSource> source) {
    if (!source || !source->OpeningAbandoned()) return;
    std::thread([source = std::move(source)] { source->AwaitAbandonedOpening(); }).detach();
  }

  bool PollNewest(VideoFrame &frame) override { return Source->PollNewest(frame); }
  bool ReadNext(VideoFrame &frame) override { return Source->ReadNext(frame); }
  std::string TakeError() override { return Source->TakeError(); }
  bool Ended() const override { return Source->Ended(); }
  double FrameRate() const override { return Source->FrameRate(); }
  int64_t DurationMs() override { return Source->DurationMs(); }
  std::string Lost() const override { return Source->Lost(); }
  std::string LostBefore(uint64_t frames) const override { return Source->LostBefore(frames); }
  std::string TakeStall() override { return Source->TakeStall(); }

private:
  std::shared_ptr<GstSource> Source;
};

std::unique_ptr<VideoSource> OpenGstSource(const SourceSpec &sourceSpec, SourceMode mode, std::string &error,
                                           const OpenOptions &options) {
  if (!EnsureGstreamer(error)) return nullptr;
  const bool loop = mode == SourceMode::Live;
  auto source = std::make_shared<GstSource>(mode, loop, options);

  switch (sourceSpec.Kind) {
  case SourceKind::DefaultCamera:
  case SourceKind::Camera: {
    std::vector<GstDevice *> devices = CameraDevices();
    const size_t index = sourceSpec.Kind == SourceKind::Camera ? size_t(sourceSpec.CameraIndex) : 0;
    if (index >= devices.size()) {
      error = devices.empty() ? "no camera found"
                              : "no camera " + std::to_string(index) + " (found " +
                                    std::to_string(devices.size()) + ", numbered from 0)";
      Release(devices);
      return nullptr;
    }
    GstElement *camera = gst_device_create_element(devices[index], nullptr);
    Release(devices);
    if (!camera) {
      error = "the camera cannot be opened";
      return nullptr;
    }
    gst_object_ref_sink(camera);
    if (!source->Build("decodebin name=facetrack_dec", camera, error)) return nullptr;
    break;
  }
  case SourceKind::File:
  case SourceKind::Uri: {
    std::string uri = sourceSpec.Location;
    if (sourceSpec.Kind == SourceKind::File) {
      // FIFOs and devices are read too: their opening is bounded by the stall timeout.
      struct stat st;
      if (!CheckLocalFile(sourceSpec.Location, st, error)) return nullptr;
      const bool regular = S_ISREG(st.st_mode);
      source->LocalPath = sourceSpec.Location;
      source->Device = S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode);
      if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
        if (!source->ReadDescriptor(sourceSpec.Location, error)) return nullptr;
        break;
      }
      const PictureFile kind = PictureFileKind(sourceSpec.Location);
      if (kind == PictureFile::Still) {
        // Refused here as an unreadable video is, not as a failed read of its one frame.
        if (regular && access(sourceSpec.Location.c_str(), R_OK) != 0) {
          error = "'" + EchoText(sourceSpec.Location) + "': " + std::strerror(errno);
          return nullptr;
        }
        if (regular) source->Turner = ExifDirection(FileJpegOrientation(sourceSpec.Location));
        // One buffer holding the whole file, as some decoders (BMP) need; the window
        // keeps showing the picture.
        const char *head = loop ? "multifilesrc name=facetrack_src num-buffers=1 ! decodebin ! imagefreeze"
                                : "multifilesrc name=facetrack_src num-buffers=1 ! decodebin";
        if (!source->Build(head, nullptr, error)) return nullptr;
        GstElement *src = source->Element("facetrack_src");
        GstCaps *caps = gst_caps_from_string(CapsFor(sourceSpec.Location, sourceSpec.Location).c_str());
        // The name is a pattern to multifilesrc.
        g_object_set(src, "location", PatternForName(sourceSpec.Location).c_str(), "caps", caps, nullptr);
        gst_caps_unref(caps);
        source->CheckPictureSizes(src);
        gst_object_unref(src);
        break;
      }
      if (kind == PictureFile::MotionJpeg) {
        // Its pictures come in pieces of any size, which the decoder takes apart itself (the
        // parser would end the run at a damaged one); what was lost is told from a walk of
        // the file's pictures.
        if (mode == SourceMode::Batch) source->Walked = MotionJpegPictures(sourceSpec.Location);
        if (!source->Build("filesrc name=facetrack_src ! decodebin name=facetrack_dec", nullptr, error))
          return nullptr;
        GstElement *src = source->Element("facetrack_src");
        g_object_set(src, "location", sourceSpec.Location.c_str(), nullptr);
        source->MeasureStartOf(src);
        gst_object_unref(src);
        source->WatchDecoder("facetrack_dec");
        break;
      }
      GError *err = nullptr;
      gchar *u = gst_filename_to_uri(sourceSpec.Location.c_str(), &err);
      if (!u) {
        error = std::string("bad file name: ") + (err ? err->message : sourceSpec.Location);
        if (err) g_error_free(err);
        return nullptr;
      }
      uri = u;
      g_free(u);
      if (regular) source->TakeTrack(FileVideoTrack(sourceSpec.Location, mode == SourceMode::Batch));
      if (mode == SourceMode::Batch && regular) {
        source->AnnouncedFrames = AviTotalFrames(sourceSpec.Location);
        source->LastPicture = GifPictures(sourceSpec.Location);
      }
    }
    if (sourceSpec.Kind == SourceKind::Uri) {
      if (gchar *path = g_filename_from_uri(uri.c_str(), nullptr, nullptr)) {
        const std::string local = path;
        g_free(path);
        struct stat st;
        if (!CheckLocalFile(local, st, error)) return nullptr;
        source->LocalPath = local;
        source->Device = S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode);
        if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
          if (!source->ReadDescriptor(local, error)) return nullptr;
          break;
        }
        if (S_ISREG(st.st_mode)) source->TakeTrack(FileVideoTrack(local, mode == SourceMode::Batch));
      } else if (uri.find("://") != std::string::npos) {
        source->NetworkUri = uri;
      }
    }
    if (!source->Build("uridecodebin name=facetrack_src", nullptr, error)) return nullptr;
    source->WatchDecoder("facetrack_src");
    GstElement *src = source->Element("facetrack_src");
    g_signal_connect(src, "source-setup", G_CALLBACK(&GstSource::SourceMade), source.get());
    GstCaps *video = gst_caps_from_string("video/x-raw(ANY)");
    g_object_set(src, "uri", uri.c_str(), "caps", video, "expose-all-streams", FALSE, nullptr);
    gst_caps_unref(video);
    gst_object_unref(src);
    break;
  }
  case SourceKind::Sequence: {
    std::string unreadable;
    std::vector<SequenceFile> files = ListSequence(sourceSpec.Location, &unreadable);
    if (!unreadable.empty()) {
      error =
          "'" + EchoText(unreadable) + "' in the sequence is no picture file (a FIFO, a device or a socket)";
      return nullptr;
    }
    const int first = files.empty() ? -1 : files.front().Index;
    if (first < 0) {
      error = "no file matches " + EchoText(sourceSpec.Location);
      // A name with a percent sign of its own reads as a pattern.
      struct stat st;
      if (stat(sourceSpec.Location.c_str(), &st) == 0)
        error += " (for the file of that name, write " + EchoText(PatternForName(sourceSpec.Location)) + ")";
      return nullptr;
    }
    if (std::any_of(files.begin(), files.end(),
                    [](const SequenceFile &f) { return FileJpegOrientation(f.Path) != 1; }))
      source->Turner = "auto";
    if (!source->Build("multifilesrc name=facetrack_src ! decodebin name=facetrack_seqdec", nullptr, error))
      return nullptr;
    GstElement *src = source->Element("facetrack_src");
    g_object_set(src, "location", sourceSpec.Location.c_str(), "index", first, "start-index", first, "loop",
                 loop, nullptr);
    const std::string caps = CapsFor(sourceSpec.Location, files.front().Path);
    source->KindsKnown = !caps.empty();
    if (!caps.empty()) {
      GstCaps *c = gst_caps_from_string(caps.c_str());
      g_object_set(src, "caps", c, nullptr);
      gst_caps_unref(c);
    }
    source->CheckPictureSizes(src);
    gst_object_unref(src);
    if (mode == SourceMode::Batch) source->WatchSequence(sourceSpec.Location, std::move(files));
    source->WatchDecoder("facetrack_seqdec");
    break;
  }
  case SourceKind::Pipeline:
    if (!source->Build(sourceSpec.Location, nullptr, error)) return nullptr;
    break;
  default:
    error = "not a GStreamer source";
    return nullptr;
  }

  if (!source->Start(options, error)) {
    HeldSource::Release(std::move(source));
    return nullptr;
  }
  return std::make_unique<HeldSource>(std::move(source));
}
