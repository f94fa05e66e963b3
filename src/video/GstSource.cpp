#include "video/GstSource.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <utility>

namespace {

// Everything after the source: any raw video becomes 352 x 288 BGR, its shape kept by
// cutting the centre to 352:288 (crop) or adding black bars (pad), or stretched (squeeze).
std::string Tail(SourceFit fit) {
  const std::string sink = "video/x-raw,format=BGR,width=352,height=288";
  const std::string square = ",pixel-aspect-ratio=1/1";
  switch (fit) {
  case SourceFit::Squeeze:
    return "videoconvert ! videoscale ! " + sink + " ! appsink name=facetrack_sink";
  case SourceFit::Pad:
    return "videoconvert ! videoscale add-borders=true ! " + sink + square + " ! appsink name=facetrack_sink";
  default:
    // The crop is rounded to whole pixels: stretch the last fraction rather than add a bar.
    return "videoconvert ! aspectratiocrop aspect-ratio=11/9 ! videoconvert ! videoscale add-borders=false "
           "! " +
           sink + square + " ! appsink name=facetrack_sink";
  }
}

// Image sequences have no rate of their own.
const char *const SequenceRate = "25/1";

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
  if (err) g_error_free(err);
  g_free(debug);
  return text;
}

std::string CapsFor(const std::string &pattern) {
  std::string ext = std::filesystem::path(pattern).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  std::string type;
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

std::string SequenceFile(const std::string &pattern, int index) {
  // The pattern holds exactly one %d field (checked when it was parsed).
  std::vector<char> name(pattern.size() + 128); // a field is at most 99 wide
  std::snprintf(name.data(), name.size(), pattern.c_str(), index);
  return name.data();
}

// The first index whose file exists, or -1.
int FirstSequenceIndex(const std::string &pattern) {
  std::error_code ec;
  for (int i = 0; i <= 10000; ++i)
    if (std::filesystem::is_regular_file(SequenceFile(pattern, i), ec)) return i;
  return -1;
}

class GstSource : public VideoSource {
public:
  GstSource(SourceMode mode, bool loop, SourceFit fit) : Loop(loop), Fit(fit) { OpenedMode = mode; }
  ~GstSource() override {
    if (Pending) gst_sample_unref(Pending);
    if (Pipeline) gst_element_set_state(Pipeline, GST_STATE_NULL);
    if (Sink) gst_object_unref(Sink);
    if (Bus) gst_object_unref(Bus);
    if (Pipeline) gst_object_unref(Pipeline);
  }

  bool Build(const std::string &head, GstElement *firstElement, std::string &error) {
    std::string description = head + " ! " + Tail(Fit);
    GError *err = nullptr;
    Pipeline = gst_parse_launch_full(description.c_str(), nullptr, GST_PARSE_FLAG_FATAL_ERRORS, &err);
    if (!Pipeline || err) {
      error = std::string("cannot build the pipeline: ") + (err ? err->message : "unknown error");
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
    Sink = gst_bin_get_by_name(GST_BIN(Pipeline), "facetrack_sink");
    if (!Sink) {
      error = "the pipeline has no frame sink";
      return false;
    }
    if (OpenedMode == SourceMode::Live)
      g_object_set(Sink, "max-buffers", 1u, "drop", TRUE, "sync", TRUE, nullptr);
    else
      g_object_set(Sink, "max-buffers", 4u, "drop", FALSE, "sync", FALSE, nullptr);
    Bus = gst_element_get_bus(Pipeline);
    return true;
  }

  GstElement *Element(const char *name) { return gst_bin_get_by_name(GST_BIN(Pipeline), name); }

  bool Start(const OpenOptions &options, std::string &error) {
    if (gst_element_set_state(Pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
      DrainBus();
      error = Error.empty() ? "the pipeline does not start" : Error;
      return false;
    }
    if (options.FirstFrameTimeoutMs <= 0) return true;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(options.FirstFrameTimeoutMs);
    for (;;) {
      Pending = gst_app_sink_try_pull_sample(GST_APP_SINK(Sink), 20 * GST_MSECOND);
      if (Pending) return true;
      DrainBus();
      if (Failed || Eos) {
        // Frames that came before the failure or the end still count.
        Pending = gst_app_sink_try_pull_sample(GST_APP_SINK(Sink), 0);
        if (Pending) return true;
        error = Failed ? Error : "the source ended without a picture";
        return false;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        const int ms = options.FirstFrameTimeoutMs;
        error = "no picture within " +
                (ms % 1000 ? std::to_string(ms) + " ms" : std::to_string(ms / 1000) + " s");
        return false;
      }
    }
  }

  bool PollNewest(VideoFrame &frame) override {
    DrainBus();
    GstSample *sample = Pending ? Pending : gst_app_sink_try_pull_sample(GST_APP_SINK(Sink), 0);
    Pending = nullptr;
    if (!sample) return false;
    const bool ok = ToFrame(sample, frame);
    gst_sample_unref(sample);
    return ok;
  }

  bool ReadNext(VideoFrame &frame) override {
    for (;;) {
      GstSample *sample =
          Pending ? Pending : gst_app_sink_try_pull_sample(GST_APP_SINK(Sink), 100 * GST_MSECOND);
      Pending = nullptr;
      if (!sample) {
        DrainBus();
        // Frames that came before a failure are still handed out, in order.
        if (Failed) sample = gst_app_sink_try_pull_sample(GST_APP_SINK(Sink), 0);
        if (!sample) {
          if (Failed) return false;
          if (gst_app_sink_is_eos(GST_APP_SINK(Sink))) {
            Eos = true;
            return false;
          }
          continue;
        }
      }
      const bool ok = ToFrame(sample, frame);
      gst_sample_unref(sample);
      if (ok) return true;
    }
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
    if (!Pipeline || !gst_element_query_duration(Pipeline, GST_FORMAT_TIME, &ns) || ns < 0) return -1;
    return int64_t(ns / GST_MSECOND);
  }

  std::vector<std::string> TakeWarnings() override {
    DrainBus();
    return std::exchange(Warnings, {});
  }

private:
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
        Fail(MessageText(message));
      } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_WARNING) {
        if (Warnings.size() < 100) Warnings.push_back(MessageText(message));
      } else if (Loop && !Failed) {
        // Start again from the top; a source that cannot seek stays on its last picture.
        if (!gst_element_seek_simple(Pipeline, GST_FORMAT_TIME,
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
    frame.Index = Count++;
    if (GST_VIDEO_INFO_FPS_N(&info) > 0 && GST_VIDEO_INFO_FPS_D(&info) > 0)
      Rate = double(GST_VIDEO_INFO_FPS_N(&info)) / double(GST_VIDEO_INFO_FPS_D(&info));
    const GstClockTime pts = GST_BUFFER_PTS(buffer);
    frame.TimestampMs = GST_CLOCK_TIME_IS_VALID(pts) ? pts / GST_MSECOND : 0;
    return true;
  }

  bool Loop;
  SourceFit Fit;
  GstElement *Pipeline = nullptr;
  GstElement *Sink = nullptr;
  GstBus *Bus = nullptr;
  GstSample *Pending = nullptr; // the first frame, kept from the opening wait
  bool Failed = false;
  bool ErrorTaken = false;
  bool Eos = false;
  std::string Error;
  std::vector<std::string> Warnings;
  double Rate = 0.0;
  uint64_t Count = 0;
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

std::unique_ptr<VideoSource> OpenGstSource(const SourceSpec &sourceSpec, SourceMode mode, std::string &error,
                                           const OpenOptions &options) {
  if (!EnsureGstreamer(error)) return nullptr;
  const bool loop = mode == SourceMode::Live;
  auto source = std::make_unique<GstSource>(mode, loop, options.Fit);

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
      std::error_code ec;
      if (!std::filesystem::is_regular_file(sourceSpec.Location, ec)) {
        error = "no such file: " + sourceSpec.Location;
        return nullptr;
      }
      if (IsStillImagePath(sourceSpec.Location)) {
        // One buffer holding the whole file, as some decoders (BMP) need; the window
        // keeps showing the picture.
        const char *head = loop ? "multifilesrc name=facetrack_src num-buffers=1 ! decodebin ! imagefreeze"
                                : "multifilesrc name=facetrack_src num-buffers=1 ! decodebin";
        if (!source->Build(head, nullptr, error)) return nullptr;
        std::string literal; // the name is a pattern to multifilesrc
        for (char c : sourceSpec.Location)
          literal += c == '%' ? std::string("%%") : std::string(1, c);
        GstElement *src = source->Element("facetrack_src");
        GstCaps *caps = gst_caps_from_string(CapsFor(sourceSpec.Location).c_str());
        g_object_set(src, "location", literal.c_str(), "caps", caps, nullptr);
        gst_caps_unref(caps);
        gst_object_unref(src);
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
    }
    if (!source->Build("uridecodebin name=facetrack_src", nullptr, error)) return nullptr;
    GstElement *src = source->Element("facetrack_src");
    GstCaps *video = gst_caps_from_string("video/x-raw(ANY)");
    g_object_set(src, "uri", uri.c_str(), "caps", video, "expose-all-streams", FALSE, nullptr);
    gst_caps_unref(video);
    gst_object_unref(src);
    break;
  }
  case SourceKind::Sequence: {
    const int first = FirstSequenceIndex(sourceSpec.Location);
    if (first < 0) {
      error = "no file matches " + sourceSpec.Location + " (tried numbers 0 to 10000)";
      return nullptr;
    }
    if (!source->Build("multifilesrc name=facetrack_src ! decodebin", nullptr, error)) return nullptr;
    GstElement *src = source->Element("facetrack_src");
    g_object_set(src, "location", sourceSpec.Location.c_str(), "index", first, "start-index", first, "loop",
                 loop, nullptr);
    const std::string caps = CapsFor(sourceSpec.Location);
    if (!caps.empty()) {
      GstCaps *c = gst_caps_from_string(caps.c_str());
      g_object_set(src, "caps", c, nullptr);
      gst_caps_unref(c);
    }
    gst_object_unref(src);
    break;
  }
  case SourceKind::Pipeline:
    if (!source->Build(sourceSpec.Location, nullptr, error)) return nullptr;
    break;
  default:
    error = "not a GStreamer source";
    return nullptr;
  }

  if (!source->Start(options, error)) return nullptr;
  return source;
}
