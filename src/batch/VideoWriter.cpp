// SPDX-License-Identifier: MIT
#include "batch/VideoWriter.h"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

#include "batch/BatchOptions.h"
#include "batch/BatchOutput.h"
#include "video/SourceText.h"

namespace {

// What appsrc holds before Add waits: about 27 frames of 352 x 288.
constexpr guint64 QueueBytes = 8u << 20;

// VideoFormatFor hands out pointers into this table, so they stay valid for the whole run. Codec
// is also the key into Encoders and must be spelled the same there, or no encoder matches.
const VideoFormat Formats[] = {
    {".mp4", "H.264", "mp4mux"},
    {".mkv", "H.264", "matroskamux"},
    {".webm", "VP8/VP9", "webmmux"},
};

struct Encoder {
  const char *Codec;
  const char *Element;
  const char *Settings; // key frames every two seconds or so, so that players seek quickly
  const char *Package;
};

// The order is the preference: FindVideoEncoder takes the first row of the codec whose element is
// installed, so openh264enc serves only where x264enc is missing.
const Encoder Encoders[] = {
    {"H.264", "x264enc", "key-int-max=50", "gstreamer1.0-plugins-ugly"},
    {"H.264", "openh264enc", "gop-size=50", "gstreamer1.0-plugins-bad"},
    {"VP8/VP9", "vp8enc", "keyframe-max-dist=50 deadline=1", "gstreamer1.0-plugins-good"},
    {"VP8/VP9", "vp9enc", "keyframe-max-dist=50 deadline=1", "gstreamer1.0-plugins-good"},
};

// The unsigned char parameter matters: std::tolower is undefined for the negative values a plain
// char can hold, as in UTF-8 names.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

// Looks in the plugin registry without creating the element, so GStreamer must be initialised
// first. The lookup returns a reference, dropped here.
bool Has(const char *element) {
  GstElementFactory *f = gst_element_factory_find(element);
  if (!f) return false;
  gst_object_unref(f);
  return true;
}

// gst_init_check reports a failure where gst_init would end the process. Calling it again once
// GStreamer runs is harmless, so each encoder lookup may do so.
void InitGstreamer() {
  GError *err = nullptr;
  if (!gst_init_check(nullptr, nullptr, &err)) {
    const std::string why = err ? err->message : "unknown error";
    if (err) g_error_free(err);
    throw BatchError("GStreamer could not start: " + why);
  }
}

// Parsing hands over copies of the error and the debug text, both freed here; the message itself
// still belongs to the caller.
std::string BusError(GstMessage *message) {
  GError *err = nullptr;
  gchar *debug = nullptr;
  gst_message_parse_error(message, &err, &debug);
  std::string text = err ? err->message : "unknown error";
  if (err) g_error_free(err);
  g_free(debug);
  return text;
}

} // namespace

// Only the last extension counts, in any letter case: "run.1.MP4" gives ".mp4". A name without one
// gives an empty string, which matches no row.
const VideoFormat *VideoFormatFor(const std::string &path) {
  const std::string ext = Lower(std::filesystem::path(path).extension().string());
  for (const VideoFormat &f : Formats)
    if (ext == f.Extension) return &f;
  return nullptr;
}

// Written by hand, not built from Formats: a new row there needs a change here too.
std::string VideoExtensions() { return ".mp4 or .mkv (H.264), .webm (VP8/VP9)"; }

std::string FindVideoEncoder(const VideoFormat &format, std::string &error) {
  InitGstreamer();
  std::string packages;
  for (const Encoder &e : Encoders) {
    if (std::strcmp(e.Codec, format.Codec) != 0) continue;
    // Element and settings are returned as one piece of pipeline text, such as "x264enc
    // key-int-max=50", which the constructor pastes into its description.
    if (Has(e.Element)) return std::string(e.Element) + " " + e.Settings;
    // Both VP8/VP9 rows name the same package, which is listed once; the two H.264 packages are
    // joined with " or ".
    if (packages.find(e.Package) == std::string::npos)
      packages += (packages.empty() ? "" : " or ") + std::string(e.Package);
  }
  error = std::string("no ") + format.Codec + " encoder is installed for " + format.Extension + " files";
  if (!packages.empty()) error += " (install " + packages + ")";
  return {};
}

struct VideoWriter::Pipeline {
  GstElement *Bin = nullptr;
  GstElement *Src = nullptr;
  GstBus *Bus = nullptr;
  // The pipeline must reach the NULL state before its last reference goes. That also stops its
  // threads and closes the output file, so callers reset P before they rename or remove the file.
  // Src and Bus are references of their own.
  ~Pipeline() {
    if (Bin) gst_element_set_state(Bin, GST_STATE_NULL);
    if (Src) gst_object_unref(Src);
    if (Bus) gst_object_unref(Bus);
    if (Bin) gst_object_unref(Bin);
  }
};

// Builds the pipeline but leaves it stopped: the caps need a frame size, which only the first Add
// knows.
VideoWriter::VideoWriter(const std::string &path, double framesPerSecond) : Path(path) {
  const VideoFormat *format = VideoFormatFor(path);
  if (!format) throw BatchError("--video: '" + EchoText(path) + "' must end in " + VideoExtensions());
  std::string error;
  const std::string encoder = FindVideoEncoder(*format, error);
  if (encoder.empty()) throw BatchError("cannot write the video '" + EchoText(path) + "': " + error);
  // A rate that is zero, negative, infinite or NaN leaves the 25/1 the members start with; 12.5
  // becomes 25/2.
  if (framesPerSecond > 0 && std::isfinite(framesPerSecond))
    gst_util_double_to_fraction(framesPerSecond, &Num, &Den);
  if (Num <= 0 || Den <= 0) Num = 25, Den = 1;
  // Written as FILE.part and renamed when the muxer has finished it: an existing FILE is
  // never cut, and a run that breaks off leaves a playable video or none. Creating it now
  // says at once when the folder is missing or read-only.
  RefuseSpecialFile(path, "the video '" + EchoText(path) + "'");
  Part = path + ".part";
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = open(Part.c_str(), flags, 0666);
  // A part file left by an earlier run is removed and creation tried once more. If unlink fails,
  // fd stays negative and errno tells why, which the message below relies on.
  if (fd < 0 && errno == EEXIST && unlink(Part.c_str()) == 0) fd = open(Part.c_str(), flags, 0666);
  if (fd < 0) {
    // Where the part file is what stands in the way (a folder of that name), it is named.
    const bool part = errno == EISDIR || errno == EEXIST;
    throw BatchError("cannot write the video '" + EchoText(part ? Part : path) +
                     "': " + std::strerror(errno));
  }
  // Only the creation was wanted; filesink opens the file again by its name.
  close(fd);
  // format=time makes appsrc take the nanosecond timestamps Add sets. The I420 filter fixes 4:2:0
  // for the encoder, and the two names let the ends be found again below.
  const std::string description = "appsrc name=facetrack_video_src format=time ! videoconvert ! "
                                  "video/x-raw,format=I420 ! " +
                                  encoder + " ! " + format->Muxer + " ! filesink name=facetrack_video_sink";
  GError *err = nullptr;
  GstElement *bin = gst_parse_launch_full(description.c_str(), nullptr, GST_PARSE_FLAG_FATAL_ERRORS, &err);
  if (!bin || err) {
    const std::string why = err ? err->message : "unknown error";
    if (err) g_error_free(err);
    if (bin) gst_object_unref(bin);
    throw BatchError("cannot write the video '" + EchoText(path) + "': " + why);
  }
  P = std::make_unique<Pipeline>();
  P->Bin = bin;
  P->Src = gst_bin_get_by_name(GST_BIN(bin), "facetrack_video_src");
  GstElement *sink = gst_bin_get_by_name(GST_BIN(bin), "facetrack_video_sink");
  // Set as a property, not in the description, where spaces or quotes in a path would be read as
  // pipeline syntax.
  g_object_set(sink, "location", Part.c_str(), nullptr);
  gst_object_unref(sink);
  P->Bus = gst_element_get_bus(bin);
}

VideoWriter::~VideoWriter() {
  if (Finished) return;
  // The pipeline goes first, so that nothing still has the part file open when it is removed.
  P.reset();
  std::remove(Part.c_str());
}

// Does not wait: it returns at once when no error is queued and throws on the first one. Broken is
// set before the throw, so a later Finish discards the file.
void VideoWriter::CheckBus() {
  while (GstMessage *m = gst_bus_pop_filtered(P->Bus, GST_MESSAGE_ERROR)) {
    const std::string why = BusError(m);
    gst_message_unref(m);
    Broken = true;
    throw BatchError("writing the video '" + EchoText(Path) + "' failed: " + why);
  }
}

void VideoWriter::Add(const TBitmap &frame) {
  if (Finished) return;
  // The first frame fixes the size and caps for the whole stream and starts the pipeline.
  if (Count == 0) {
    Width = std::max(frame.Width(), 2) & ~1; // 4:2:0 needs even sizes
    Height = std::max(frame.Height(), 2) & ~1;
    GstCaps *caps =
        gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGR", "width", G_TYPE_INT, Width,
                            "height", G_TYPE_INT, Height, "framerate", GST_TYPE_FRACTION, Num, Den, nullptr);
    // Not appsrc's own blocking: a pipeline that failed downstream (a full disk) never
    // drains its queue, and a push blocked on it would never return. Add waits instead.
    g_object_set(P->Src, "caps", caps, "block", FALSE, "max-bytes", guint64(QueueBytes), nullptr);
    gst_caps_unref(caps);
    if (gst_element_set_state(P->Bin, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
      // Throws the element's own error if the bus has one; the general message below is for when
      // it has none.
      CheckBus();
      Broken = true;
      throw BatchError("cannot write the video '" + EchoText(Path) +
                       "': the encoding pipeline does not start");
    }
  }
  // Room in the queue, the bus watched meanwhile for a failure downstream.
  while (gst_app_src_get_current_level_bytes(GST_APP_SRC(P->Src)) >= QueueBytes)
    if (GstMessage *m = gst_bus_timed_pop_filtered(P->Bus, 20 * GST_MSECOND, GST_MESSAGE_ERROR)) {
      const std::string why = BusError(m);
      gst_message_unref(m);
      Broken = true;
      throw BatchError("writing the video '" + EchoText(Path) + "' failed: " + why);
    }
  // Rows are padded to 4 bytes, as GStreamer lays out BGR by default: 354 pixels take 1062 bytes,
  // so the stride is 1064.
  const size_t stride = (size_t(Width) * 3 + 3) & ~size_t(3);
  GstBuffer *buffer = gst_buffer_new_allocate(nullptr, stride * size_t(Height), nullptr);
  GstMapInfo map;
  gst_buffer_map(buffer, &map, GST_MAP_WRITE);
  // Later frames are not scaled: a smaller one keeps black at the right and bottom, a larger one
  // is cut there.
  std::memset(map.data, 0, map.size);
  const int rows = std::min(Height, frame.Height());
  const size_t bytes = size_t(std::min(Width, frame.Width())) * 3;
  for (int y = 0; y < rows; ++y)
    std::memcpy(map.data + stride * size_t(y), frame.ScanLine(y), bytes);
  gst_buffer_unmap(buffer, &map);
  // Computed from the frame number, not by adding durations, so rounding never builds up: at 30/1
  // a duration is 33333333 ns, yet frame 30 falls on exactly 1 s.
  GST_BUFFER_PTS(buffer) = gst_util_uint64_scale(guint64(Count), GST_SECOND * guint64(Den), guint64(Num));
  GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale(GST_SECOND, guint64(Den), guint64(Num));
  ++Count;
  // The push takes over the buffer even when it fails, so it is not unreferenced here.
  if (gst_app_src_push_buffer(GST_APP_SRC(P->Src), buffer) != GST_FLOW_OK) {
    CheckBus();
    Broken = true;
    throw BatchError("writing the video '" + EchoText(Path) + "' failed");
  }
  CheckBus();
}

void VideoWriter::Finish() {
  if (Finished) return;
  // Set before the work, so that after a throw neither a second call nor the destructor touches
  // the file again; each path below removes or renames it itself.
  Finished = true;
  if (Count == 0 || Broken) {
    P.reset();
    std::remove(Part.c_str()); // no frame (or a broken stream), no video
    return;
  }
  gst_app_src_end_of_stream(GST_APP_SRC(P->Src));
  // The muxer writes its index when the end reaches it: only then is the file complete.
  GstMessage *m = gst_bus_timed_pop_filtered(P->Bus, 300 * GST_SECOND,
                                             GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  // Failures are collected rather than thrown at once, because the pipeline must be closed and the
  // part file removed first. No message within 300 s counts as one.
  std::string failure;
  if (!m)
    failure = "the encoder did not finish";
  else if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR)
    failure = BusError(m);
  if (m) gst_message_unref(m);
  P.reset();
  // Runs only after P.reset() has closed the file. The part file lies in the same folder, so the
  // rename replaces an existing video in one step.
  if (failure.empty() && std::rename(Part.c_str(), Path.c_str()) != 0)
    failure = "cannot rename '" + EchoText(Part) + "' to it: " + std::strerror(errno);
  if (!failure.empty()) {
    std::remove(Part.c_str());
    throw BatchError("writing the video '" + EchoText(Path) + "' failed: " + failure);
  }
}
