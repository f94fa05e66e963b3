// SPDX-License-Identifier: MIT
#include <QColor>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>

#include "engine/PictureFit.h"
#include "simd/Isa.h"
#include "video/DemoScene.h"
#include "video/OpenSource.h"

namespace {

// Source texts are parsed into specs, opened in batch or live mode, and the frames, endings and
// error messages that come out are checked. Text passes through ParseSourceSpec to
// OpenVideoSource; batch tests then draw frames with ReadNext and live tests with PollNewest, and
// Pixel, Near and Skin judge the colours. The demo scene is also tested directly through
// RenderDemoFrame and DemoFaceAt, without a source. Tests that need media write it into a
// temporary directory declared before the source, so the files are there until the source is gone.
SourceSpec ParsedSource(const std::string &text) {
  SourceSpec sourceSpec;
  std::string error;
  EXPECT_TRUE(ParseSourceSpec(text, sourceSpec, error)) << text << ": " << error;
  return sourceSpec;
}

// A text that does not parse is recorded as a failure by ParsedSource and its spec is still passed
// on, so `error` carries what opening said, not what parsing said.
std::unique_ptr<VideoSource> Open(const std::string &text, SourceMode mode, std::string &error,
                                  int timeoutMs = 10000) {
  OpenOptions options;
  options.FirstFrameTimeoutMs = timeoutMs;
  return OpenVideoSource(ParsedSource(text), mode, error, options);
}

// Reads a batch source to its end; the frames it gave.
int ReadAll(VideoSource &source) {
  VideoFrame f;
  int n = 0;
  while (source.ReadNext(f))
    ++n;
  return n;
}

// Polls a live source until `count` frames came or 20 s passed.
std::vector<VideoFrame> PollFrames(VideoSource &source, size_t count) {
  std::vector<VideoFrame> frames;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // When time runs out the result is shorter than `count`, so callers check the size before they
  // index into it.
  while (frames.size() < count && std::chrono::steady_clock::now() < deadline) {
    // A new frame each turn, because the last one may have been moved into the result.
    VideoFrame f;
    if (source.PollNewest(f))
      frames.push_back(std::move(f));
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return frames;
}

// Blue, green, red of pixel (x, y).
std::array<int, 3> Pixel(const VideoFrame &f, int x, int y) {
  // Pixels are three bytes wide in blue, green, red order: x = 351 starts at byte 1053 of a
  // 1056-byte row.
  const uint8_t *p = f.Row(y) + 3 * x;
  return {p[0], p[1], p[2]};
}

// The tolerance is inclusive and holds for each channel alone: with 4, an expected 0xE0 (224)
// accepts 220 to 228.
bool Near(const std::array<int, 3> &a, const std::array<int, 3> &b, int tolerance) {
  for (int i = 0; i < 3; ++i)
    if (std::abs(a[i] - b[i]) > tolerance) return false;
  return true;
}

// Normalised red and green inside the window's default skin box.
bool Skin(const std::array<int, 3> &bgr) {
  // Kept in double so the shares below are not integer divisions. A black pixel gives 0/0, which
  // is NaN, fails each comparison and counts as not skin. For {120, 150, 200} the sum is 470, red
  // is 0.43 and green 0.32, which is skin.
  const double s = bgr[0] + bgr[1] + bgr[2];
  const double r = bgr[2] / s, g = bgr[1] / s;
  return 0.35 <= r && r <= 0.57 && 0.28 <= g && g <= 0.35;
}

// Runs a GStreamer pipeline to its end.
bool RunPipeline(const std::string &description) {
  // Calling this again after the first time does nothing, so the helper need not know whether a
  // source has already started GStreamer.
  gst_init(nullptr, nullptr);
  GError *err = nullptr;
  GstElement *pipeline = gst_parse_launch(description.c_str(), &err);
  // The parser can report an error and still return a partly built pipeline, so both are released
  // here.
  if (err) {
    ADD_FAILURE() << err->message;
    g_error_free(err);
    if (pipeline) gst_object_unref(pipeline);
    return false;
  }
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstBus *bus = gst_element_get_bus(pipeline);
  // A null message means 20 s went by without an end or an error, and counts as failure. Waiting
  // for the end matters because a muxer completes its file only then.
  GstMessage *end =
      gst_bus_timed_pop_filtered(bus, 20 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  const bool ok = end && GST_MESSAGE_TYPE(end) == GST_MESSAGE_EOS;
  if (end) gst_message_unref(end);
  gst_object_unref(bus);
  // An element must be back in the NULL state before its last reference goes; this also makes the
  // file sink close its file.
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  return ok;
}

// Solid-colour PNGs name%02d.png numbered from `first`, one colour each.
std::string WriteSequence(const QTemporaryDir &dir, int first, const std::vector<QColor> &colours) {
  for (size_t i = 0; i < colours.size(); ++i) {
    QImage image(64, 48, QImage::Format_RGB888);
    image.fill(colours[i]);
    // With `first` = 3 and four colours the files are shot03.png to shot06.png.
    const QString name = dir.filePath(QString::asprintf("shot%02d.png", first + int(i)));
    EXPECT_TRUE(image.save(name));
  }
  // The pattern is returned with its %02d still in it, since that is what makes the parser see a
  // sequence.
  return dir.filePath("shot%02d.png").toStdString();
}

} // namespace

TEST(SourceSpec, ParsesEveryKindOfSource) {
  struct Case {
    const char *text;
    SourceKind kind;
    int camera;
    uint64_t demoFrames;
    const char *location;
  };
  const Case cases[] = {
      {"demo", SourceKind::Demo, 0, 0, ""},
      {"demo:120", SourceKind::Demo, 0, 120, ""},
      {"camera", SourceKind::Camera, 0, 0, ""},
      {"camera:2", SourceKind::Camera, 2, 0, ""},
      {"gst:videotestsrc ! videoflip", SourceKind::Pipeline, 0, 0, "videotestsrc ! videoflip"},
      {"file:///tmp/clip.mp4", SourceKind::Uri, 0, 0, "file:///tmp/clip.mp4"},
      // A still's URI on this machine is its path.
      {"file:///no/such/photo.png", SourceKind::File, 0, 0, "/no/such/photo.png"},
      {"file:///no/a%20b%2Ejpg", SourceKind::File, 0, 0, "/no/a b.jpg"},
      {"file://localhost/no/x.JPG", SourceKind::File, 0, 0, "/no/x.JPG"},
      {"FILE://LocalHost/no/x.png", SourceKind::File, 0, 0, "/no/x.png"},
      {"file://host/no/x.png", SourceKind::Uri, 0, 0, "file://host/no/x.png"},
      {"file:///no/x.png?size=2", SourceKind::Uri, 0, 0, "file:///no/x.png?size=2"},
      {"file:///no/%00.png", SourceKind::Uri, 0, 0, "file:///no/%00.png"},
      {"file:///no/%zz.png", SourceKind::Uri, 0, 0, "file:///no/%zz.png"},
      {"rtsp://host/stream", SourceKind::Uri, 0, 0, "rtsp://host/stream"},
      {"clip.mp4", SourceKind::File, 0, 0, "clip.mp4"},
      {"/videos/my demo.webm", SourceKind::File, 0, 0, "/videos/my demo.webm"},
      {"frames/%04d.png", SourceKind::Sequence, 0, 0, "frames/%04d.png"},
      {"shot%d.jpg", SourceKind::Sequence, 0, 0, "shot%d.jpg"},
      {"100%%/shot%03d.png", SourceKind::Sequence, 0, 0, "100%%/shot%03d.png"},
      // Any file's name is written so: %% for a percent sign.
      {"100%%.mp4", SourceKind::File, 0, 0, "100%.mp4"},
      {"a%%%%b%%d.png", SourceKind::File, 0, 0, "a%%b%d.png"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    SourceSpec sourceSpec;
    std::string error;
    ASSERT_TRUE(ParseSourceSpec(c.text, sourceSpec, error)) << error;
    EXPECT_EQ(sourceSpec.Kind, c.kind);
    EXPECT_EQ(sourceSpec.Text, c.text);
    EXPECT_EQ(sourceSpec.CameraIndex, c.camera);
    EXPECT_EQ(sourceSpec.DemoFrames, c.demoFrames);
    if (*c.location) {
      EXPECT_EQ(sourceSpec.Location, c.location);
    }
  }
}

// The texts cover an absent, non-numeric or negative number, a zero count, a pipeline of nothing
// but blanks, and patterns without exactly one decimal slot or with an outsized field width such
// as 555.
TEST(SourceSpec, RefusesMalformedSourcesWithAMessage) {
  for (const char *text :
       {"", "camera:", "camera:x", "camera:-1", "demo:0", "demo:ten", "gst:", "gst:  ", "frames/%s.png",
        "frames/%04d_%04d.png", "frames/%x.png", "50%", "f%555d.png", "f%0100d.png"}) {
    SCOPED_TRACE(text);
    SourceSpec sourceSpec;
    std::string error;
    EXPECT_FALSE(ParseSourceSpec(text, sourceSpec, error));
    EXPECT_FALSE(error.empty());
  }
}

TEST(DemoCamera, RendersTheSameFrameForTheSameIndex) {
  // Three separate frames, so that equal bytes in `a` and `b` come from two renderings and not
  // from one shared buffer.
  VideoFrame a, b, c;
  RenderDemoFrame(37, a);
  RenderDemoFrame(37, b);
  RenderDemoFrame(38, c);
  ASSERT_EQ(a.Width, 352);
  ASSERT_EQ(a.Height, 288);
  EXPECT_EQ(a.Stride, 352u * 3);
  EXPECT_EQ(a.Pixels, b.Pixels);
  EXPECT_NE(a.Pixels, c.Pixels);
  EXPECT_EQ(a.Index, 37u);
}

// The scene is part of the program's recorded results (batch CSVs of demo runs): a full
// cycle of frames, hashed, must stay the scene the first renderer drew, on every path.
TEST(DemoCamera, FramesOfAWholeCycleKeepTheirRecordedBytesOnEveryInstructionSet) {
  // The instruction set stays chosen after the loop, so the earlier one is noted here and put back
  // at the end for the tests that follow.
  const Isa previous = ActiveIsa();
  for (const Isa isa : AvailableIsas()) {
    ASSERT_TRUE(UseIsa(isa));
    VideoFrame f;
    uint64_t hash = 1469598103934665603ull; // FNV-1a over 8-byte words (rows are 1056 bytes)
    for (uint64_t i = 0; i < DemoCycleFrames; ++i) {
      RenderDemoFrame(i, f);
      for (int y = 0; y < f.Height; ++y)
        for (int x = 0; x + 8 <= 3 * f.Width; x += 8) {
          uint64_t word;
          // Copying avoids an unaligned or wrongly typed read. The word takes the machine's byte
          // order, and so does the recorded hash. A row is 132 whole words, so no bytes are left
          // over.
          std::memcpy(&word, f.Row(y) + x, 8);
          hash = (hash ^ word) * 1099511628211ull;
        }
    }
    EXPECT_EQ(hash, 0xf935244cdd691ca3ull) << IsaName(isa);
  }
  UseIsa(previous);
}

TEST(DemoCamera, FaceMovesAndChangesSizeWithinTheFrameAndTheDefaultRadiusRange) {
  // The minima start above and the maxima at or below what a 352 x 288 frame can hold, so the
  // first face replaces them.
  int minX = 1000, maxX = 0, minY = 1000, maxY = 0, minR = 1000, maxR = 0;
  for (uint64_t i = 0; i < DemoCycleFrames; ++i) {
    const DemoFace f = DemoFaceAt(i);
    minX = std::min(minX, f.CentreX), maxX = std::max(maxX, f.CentreX);
    minY = std::min(minY, f.CentreY), maxY = std::max(maxY, f.CentreY);
    minR = std::min(minR, f.Radius), maxR = std::max(maxR, f.Radius);
    // The whole outline stays inside the frame.
    const int halfWidth = int((f.Radius - 1) / 1.3 + 0.5);
    ASSERT_GT(f.CentreX - halfWidth, 0);
    ASSERT_LT(f.CentreX + halfWidth, 352);
    ASSERT_GT(f.CentreY - (f.Radius - 1), 0);
    ASSERT_LT(f.CentreY + (f.Radius - 1), 288);
    if (i > 0) { // slow enough for a tracker that looks 20 pixels around
      const DemoFace p = DemoFaceAt(i - 1);
      ASSERT_LE(std::abs(f.CentreX - p.CentreX), 1);
      ASSERT_LE(std::abs(f.CentreY - p.CentreY), 1);
    }
  }
  EXPECT_GE(maxX - minX, 80);
  EXPECT_GE(maxY - minY, 20);
  EXPECT_GE(maxR - minR, 6);
  EXPECT_GE(minR, 60);
  EXPECT_LE(maxR, 75);
  // The scene repeats after DemoCycleFrames, so an index beyond the cycle gives the face of its
  // remainder.
  EXPECT_EQ(DemoFaceAt(5).CentreX, DemoFaceAt(5 + DemoCycleFrames).CentreX);
}

TEST(DemoCamera, FaceIsSkinInsideItsOutlineAndBackgroundIsNot) {
  for (uint64_t index : {0, 100, 250, 420}) {
    SCOPED_TRACE(index);
    VideoFrame f;
    RenderDemoFrame(index, f);
    const DemoFace face = DemoFaceAt(index);
    // The outline is Radius - 1 high from its centre and narrower by 1.3: a radius of 61 gives 60
    // / 1.3 = 46.2, rounded to 46.
    const int halfWidth = int((face.Radius - 1) / 1.3 + 0.5);
    EXPECT_TRUE(Skin(Pixel(f, face.CentreX, face.CentreY)));
    // The probes lie 3 pixels to either side of the outline. With a half width of 46 they are 43
    // and 49 from the centre; vertically, Radius - 4 is inside and Radius + 2 outside.
    EXPECT_TRUE(Skin(Pixel(f, face.CentreX - halfWidth + 3, face.CentreY)));
    EXPECT_TRUE(Skin(Pixel(f, face.CentreX + halfWidth - 3, face.CentreY)));
    EXPECT_TRUE(Skin(Pixel(f, face.CentreX, face.CentreY + face.Radius - 4)));
    EXPECT_FALSE(Skin(Pixel(f, face.CentreX - halfWidth - 3, face.CentreY)));
    EXPECT_FALSE(Skin(Pixel(f, face.CentreX + halfWidth + 3, face.CentreY)));
    EXPECT_FALSE(Skin(Pixel(f, face.CentreX, face.CentreY - face.Radius - 2))); // hair
    EXPECT_FALSE(Skin(Pixel(f, face.CentreX, face.CentreY + face.Radius + 2)));
    EXPECT_FALSE(Skin(Pixel(f, 2, 2)));
  }
}

TEST(DemoCamera, BatchModeEndsAfterItsFramesAndLiveModeGoesOn) {
  std::string error;
  auto batch = Open("demo:5", SourceMode::Batch, error);
  ASSERT_TRUE(batch) << error;
  VideoFrame f;
  for (uint64_t i = 0; i < 5; ++i) {
    ASSERT_TRUE(batch->ReadNext(f));
    EXPECT_EQ(f.Index, i);
  }
  // A normal end is a failed read together with Ended() and an empty error; a failure leaves
  // Ended() false instead.
  EXPECT_FALSE(batch->ReadNext(f));
  EXPECT_TRUE(batch->Ended());
  EXPECT_EQ(batch->TakeError(), "");

  auto live = Open("demo", SourceMode::Live, error);
  for (uint64_t i = 0; i < 3; ++i) {
    // No sleep is needed between polls here: the live demo is expected to have the next frame
    // ready each time, with no index skipped.
    ASSERT_TRUE(live->PollNewest(f));
    EXPECT_EQ(f.Index, i);
  }
  EXPECT_FALSE(live->Ended());
}

TEST(GstSource, BatchReadsEveryFrameOfAPipelineAs352x288BgrThenEnds) {
  std::string error;
  // Solid colour 0xAARRGGBB: red 0x20, green 0x80, blue 0xE0.
  auto source = Open("gst:videotestsrc num-buffers=7 pattern=solid-color foreground-color=0xff2080e0 ! "
                     "video/x-raw,width=160,height=120",
                     SourceMode::Batch, error);
  ASSERT_TRUE(source) << error;
  VideoFrame f;
  for (uint64_t i = 0; i < 7; ++i) {
    ASSERT_TRUE(source->ReadNext(f)) << "frame " << i << ": " << source->TakeError();
    EXPECT_EQ(f.Index, i);
    EXPECT_EQ(f.Width, 352);
    EXPECT_EQ(f.Height, 288);
    EXPECT_EQ(f.Stride, 352u * 3);
    // The colour was given as red, green, blue and is read back in reverse. The tolerance leaves
    // room for rounding in colour conversion.
    EXPECT_TRUE(Near(Pixel(f, 0, 0), {0xE0, 0x80, 0x20}, 4));
    // The far corner is checked because 160 x 120 is wider in shape than 352 x 288 (1.33 to 1.22),
    // so bars added to fit it would show there.
    EXPECT_TRUE(Near(Pixel(f, 351, 287), {0xE0, 0x80, 0x20}, 4));
  }
  EXPECT_FALSE(source->ReadNext(f));
  EXPECT_TRUE(source->Ended());
  EXPECT_EQ(source->TakeError(), "");
}

// Large 4:2:0 frames skip GStreamer's scaler and converter and are fitted by the engine;
// the picture is the one GStreamer's path makes of the same frames converted to packed BGR
// first (which keeps that path), up to the two scalers' filters and rounding, in every fit
// and for both layouts: the same crop, the same bars, the same colours.
TEST(GstSource, LargeYuvFramesAreFittedAsGStreamersScalerFitsThem) {
  const std::string frame =
      "gst:videotestsrc num-buffers=2 pattern=colors ! video/x-raw,width=1920,height=1080,format=";
  for (FitMode fit : {FitMode::Crop, FitMode::Pad, FitMode::Squeeze})
    for (const char *format : {"I420", "NV12"}) {
      auto first = [&](const std::string &text) {
        OpenOptions options;
        options.FirstFrameTimeoutMs = 10000;
        options.Fit = fit;
        std::string error;
        auto source = OpenVideoSource(ParsedSource(text), SourceMode::Batch, error, options);
        VideoFrame f;
        EXPECT_TRUE(source && source->ReadNext(f)) << text << ": " << error;
        return f;
      };
      const VideoFrame direct = first(frame + format),
                       scaled = first(frame + format + " ! videoconvert ! video/x-raw,format=BGR");
      ASSERT_EQ(direct.Width, 352);
      ASSERT_EQ(scaled.Width, 352);
      ASSERT_EQ(direct.Height, 288);
      long long sum = 0, far = 0;
      for (int y = 0; y < 288; ++y)
        for (int x = 0; x < 352; ++x)
          for (int c = 0; c < 3; ++c) {
            const int d = std::abs(int(direct.Row(y)[3 * x + c]) - int(scaled.Row(y)[3 * x + c]));
            sum += d;
            far += d > 40;
          }
      const double mean = double(sum) / (352 * 288 * 3);
      // The bars' edges fall between pixels differently; the bars themselves agree.
      EXPECT_LT(mean, 4.0) << format << " fit " << int(fit);
      EXPECT_LT(far, 352 * 288 * 3 / 50) << format << " fit " << int(fit);
      // Not the same picture to the bit: the frame did not take GStreamer's path.
      EXPECT_GT(sum, 0) << format << " fit " << int(fit);
    }
}

// A picture's own bytes say what it is: a PNG saved as .jpg, a JPEG saved as .png, a BMP
// without its extension and TIFFs (under their own name too, and saved as .png) are read,
// alone and as a sequence, in their colour; a clip saved as .jpg is read as a clip.
TEST(StillPictures, AreReadByWhatTheyHoldNotByTheirName) {
  QTemporaryDir dir;
  struct Case {
    const char *Format, *Name;
  };
  for (const Case &c : {Case{"PNG", "shot%02d.jpg"}, Case{"JPG", "shot%02d.png"}, Case{"BMP", "shot%02d.dat"},
                        Case{"TIFF", "shot%02d.tif"}, Case{"TIFF", "tiff%02d.png"}}) {
    SCOPED_TRACE(c.Name);
    for (int i = 0; i < 2; ++i) {
      const QString path = dir.filePath(QString::asprintf(c.Name, i));
      if (std::string(c.Format) == "TIFF") { // Qt may not write TIFF; GStreamer's libav does
        ASSERT_TRUE(
            RunPipeline("videotestsrc num-buffers=1 pattern=solid-color foreground-color=0xff2080e0 ! "
                        "video/x-raw,width=64,height=48,format=RGB ! avenc_tiff ! filesink location=\"" +
                        path.toStdString() + "\""));
        continue;
      }
      QImage image(64, 48, QImage::Format_RGB888);
      image.fill(QColor(0x20, 0x80, 0xE0));
      ASSERT_TRUE(image.save(path, c.Format));
    }
    const std::string pattern = dir.filePath(c.Name).toStdString();
    char first[512];
    std::snprintf(first, sizeof first, pattern.c_str(), 0);
    for (const std::string &text : {std::string(first), pattern}) {
      std::string error;
      auto source = Open(text, SourceMode::Batch, error);
      ASSERT_TRUE(source) << text << ": " << error;
      VideoFrame f;
      ASSERT_TRUE(source->ReadNext(f)) << text << ": " << source->TakeError();
      EXPECT_TRUE(Near(Pixel(f, 176, 144), {0xE0, 0x80, 0x20}, 6)) << text;
    }
  }
  // And a clip saved under a picture's name is read as the clip, every frame.
  const std::string clip = dir.filePath("clip.jpg").toStdString();
  ASSERT_TRUE(RunPipeline("videotestsrc num-buffers=5 ! video/x-raw,width=64,height=48 ! x264enc ! mp4mux ! "
                          "filesink location=\"" +
                          clip + "\""));
  std::string error;
  auto source = Open(clip, SourceMode::Batch, error);
  ASSERT_TRUE(source) << error;
  EXPECT_EQ(ReadAll(*source), 5) << source->TakeError();
}

// Batch mode fits large frames ahead, on a streaming thread: every frame is still the fit
// of its own decoded frame, in order (a moving ball, so that neighbours differ), to the bit.
TEST(GstSource, FramesFittedAheadComeInOrderAsTheFitMakesThem) {
  const std::string frames =
      "videotestsrc num-buffers=12 pattern=ball ! video/x-raw,width=1920,height=1080,format=I420";
  gst_init(nullptr, nullptr);
  GError *err = nullptr;
  GstElement *pipeline = gst_parse_launch((frames + " ! appsink name=s sync=false").c_str(), &err);
  ASSERT_TRUE(pipeline && !err);
  GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "s");
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  std::vector<std::vector<uint8_t>> want; // each fitted picture's rows
  FitPlan plan = MakeFitPlan(MakeFrameFit(1920, 1080, 1, 1, FitMode::Crop));
  while (GstSample *sample = gst_app_sink_pull_sample(GST_APP_SINK(sink))) {
    GstVideoInfo info;
    ASSERT_TRUE(gst_video_info_from_caps(&info, gst_sample_get_caps(sample)));
    GstVideoFrame in;
    ASSERT_TRUE(gst_video_frame_map(&in, &info, gst_sample_get_buffer(sample), GST_MAP_READ));
    PixelPlanes planes;
    planes.Kind = PixelPlanes::Layout::I420;
    for (int i = 0; i < 3; ++i) {
      planes.Data[i] = static_cast<const uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(&in, i));
      planes.Stride[i] = GST_VIDEO_FRAME_PLANE_STRIDE(&in, i);
    }
    planes.Width = 1920, planes.Height = 1080;
    planes.Colours = GST_VIDEO_INFO_COLORIMETRY(&info).matrix == GST_VIDEO_COLOR_MATRIX_BT709
                         ? PixelPlanes::Matrix::Bt709
                         : PixelPlanes::Matrix::Bt601;
    TBitmap picture;
    FitPicture(planes, plan, picture);
    gst_video_frame_unmap(&in);
    want.emplace_back();
    for (int y = 0; y < 288; ++y)
      want.back().insert(want.back().end(), picture.ScanLine(y), picture.ScanLine(y) + 352 * 3);
    gst_sample_unref(sample);
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(sink);
  gst_object_unref(pipeline);
  ASSERT_EQ(want.size(), 12u);

  std::string error;
  auto source = OpenVideoSource(ParsedSource("gst:" + frames), SourceMode::Batch, error);
  ASSERT_TRUE(source) << error;
  // A slow reader: several frames are fitted ahead and wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  VideoFrame f;
  for (size_t n = 0; n < want.size(); ++n) {
    ASSERT_TRUE(source->ReadNext(f)) << n << ": " << source->TakeError();
    ASSERT_EQ(f.Width, 352);
    ASSERT_EQ(f.Height, 288);
    int differ = 0;
    for (int y = 0; y < 288; ++y)
      differ += std::memcmp(f.Row(y), want[n].data() + 352 * 3 * y, 352 * 3) != 0;
    EXPECT_EQ(differ, 0) << "frame " << n;
  }
  EXPECT_FALSE(source->ReadNext(f));
}

// A stream whose size and format change midway, starting large (the engine's fit) or small
// (GStreamer's): every frame comes, as a 352 x 288 picture, and the stream ends cleanly.
TEST(GstSource, SizeAndFormatChangesMidwayKeepEveryFrame) {
  auto part = [](const char *caps) {
    return std::string("videotestsrc num-buffers=3 ! video/x-raw,") + caps + " ! c. ";
  };
  const std::string large = part("width=1920,height=1080,format=I420"),
                    small = part("width=320,height=240,format=I420"),
                    nv12 = part("width=1280,height=720,format=NV12"),
                    bgr = part("width=640,height=480,format=BGR");
  // A portrait after a landscape: the cropper's last crop is wider than the new picture.
  const std::string wide = part("width=640,height=200,format=I420"),
                    tall = part("width=200,height=640,format=I420");
  const std::pair<std::string, uint64_t> cases[] = {
      {large + small + nv12 + bgr, 12}, {small + large + nv12, 9}, {wide + tall + wide, 9}, {tall + wide, 6}};
  for (const auto &[parts, count] : cases) {
    std::string error;
    auto source = Open("gst:" + parts + "concat name=c", SourceMode::Batch, error);
    ASSERT_TRUE(source) << error;
    VideoFrame f;
    uint64_t frames = 0;
    while (source->ReadNext(f)) {
      ++frames;
      EXPECT_EQ(f.Width, 352);
      EXPECT_EQ(f.Height, 288);
    }
    EXPECT_EQ(source->TakeError(), "") << parts;
    EXPECT_TRUE(source->Ended()) << parts;
    EXPECT_EQ(frames, count) << parts;
  }
  // Photos of a sequence, landscape and portrait by turns, each cropped to its own centre.
  QTemporaryDir dir;
  const QSize shapes[] = {{640, 200}, {200, 640}, {640, 200}, {300, 300}};
  for (size_t i = 0; i < std::size(shapes); ++i) {
    QImage half(shapes[i], QImage::Format_RGB888);
    half.fill(Qt::black);
    for (int y = 0; y < half.height(); ++y)
      for (int x = 0; x < half.width() / 2; ++x)
        half.setPixelColor(x, y, Qt::white);
    ASSERT_TRUE(half.save(dir.filePath(QString("%1.jpg").arg(i)), "JPG", 95));
  }
  std::string error;
  auto sequence = Open(dir.filePath("%d.jpg").toStdString(), SourceMode::Batch, error);
  ASSERT_TRUE(sequence) << error;
  VideoFrame f;
  for (size_t i = 0; i < std::size(shapes); ++i) {
    ASSERT_TRUE(sequence->ReadNext(f)) << i << ": " << sequence->TakeError();
    EXPECT_TRUE(Near(Pixel(f, 88, 144), {255, 255, 255}, 40)) << i;
    EXPECT_TRUE(Near(Pixel(f, 264, 144), {0, 0, 0}, 40)) << i;
  }
  EXPECT_FALSE(sequence->ReadNext(f));
  EXPECT_EQ(sequence->Lost(), "");
}

TEST(GstSource, LiveModeHandsOutTheNewestFrameWithoutWaiting) {
  std::string error;
  auto source = Open("gst:videotestsrc is-live=true ! video/x-raw,framerate=60/1", SourceMode::Live, error);
  ASSERT_TRUE(source) << error;
  const std::vector<VideoFrame> frames = PollFrames(*source, 4);
  ASSERT_EQ(frames.size(), 4u);
  // Indices must rise but may jump, since frames that arrive between two polls can be passed over.
  for (size_t i = 1; i < frames.size(); ++i)
    EXPECT_GT(frames[i].Index, frames[i - 1].Index);
  EXPECT_EQ(frames[0].Width, 352);
  EXPECT_EQ(frames[0].Height, 288);
}

TEST(GstSource, SourcesThatCannotPlayAreRefusedWithAMessage) {
  const char *cases[] = {
      "gst:nosuchelementanywhere",
      "gst:videotestsrc ! video/x-raw,format=NOSUCHFORMAT",
      "gst:filesrc location=/nonexistent/facetrack/clip.avi ! decodebin",
      "/nonexistent/facetrack/clip.avi",
      "/nonexistent/facetrack/shot%04d.png",
      "camera:999",
  };
  for (const char *text : cases) {
    SCOPED_TRACE(text);
    std::string error;
    EXPECT_FALSE(Open(text, SourceMode::Live, error, 5000));
    EXPECT_FALSE(error.empty());
  }
  // A pipeline's reader that cannot find its file names it.
  std::string error;
  EXPECT_FALSE(
      Open("gst:filesrc location=/nonexistent/facetrack/clip.avi ! decodebin", SourceMode::Batch, error));
  EXPECT_NE(error.find("/nonexistent/facetrack/clip.avi"), std::string::npos) << error;
  // A pattern that matches nothing, where a file has its very name, says how to name that.
  QTemporaryDir dir;
  const std::string literal = dir.filePath("take%d.mkv").toStdString();
  QFile(QString::fromStdString(literal)).open(QIODevice::WriteOnly);
  EXPECT_FALSE(Open(literal, SourceMode::Batch, error, 5000));
  EXPECT_NE(
      error.find("(for the file of that name, write " + dir.filePath("take%%d.mkv").toStdString() + ")"),
      std::string::npos)
      << error;
  // A pipeline of sound is told as one that gives no video.
  EXPECT_FALSE(Open("gst:audiotestsrc num-buffers=3", SourceMode::Batch, error, 5000));
  EXPECT_NE(error.find("(the pipeline gives no raw video at its end)"), std::string::npos) << error;
}

TEST(GstSource, ImageSequenceStartsAtItsFirstFileAndPlaysInOrder) {
  QTemporaryDir dir;
  const std::vector<QColor> colours = {Qt::red, Qt::green, Qt::blue, Qt::white};
  // Numbering starts at 3, so the source has to look for the first existing file rather than
  // assume 0.
  const std::string pattern = WriteSequence(dir, 3, colours);
  std::string error;
  auto source = Open(pattern, SourceMode::Batch, error);
  ASSERT_TRUE(source) << error;
  const std::array<int, 3> bgr[] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {255, 255, 255}};
  VideoFrame f;
  for (const auto &expected : bgr) {
    ASSERT_TRUE(source->ReadNext(f)) << source->TakeError();
    EXPECT_TRUE(Near(Pixel(f, 176, 144), expected, 3));
  }
  EXPECT_FALSE(source->ReadNext(f));
  EXPECT_TRUE(source->Ended());
}

TEST(GstSource, LiveImageSequenceStartsAgainAtItsEnd) {
  QTemporaryDir dir;
  const std::string pattern = WriteSequence(dir, 0, {Qt::red, Qt::blue});
  std::string error;
  auto source = Open(pattern, SourceMode::Live, error);
  ASSERT_TRUE(source) << error;
  // Six pictures out of two files: it came round again (and again).
  const std::vector<VideoFrame> frames = PollFrames(*source, 6);
  ASSERT_EQ(frames.size(), 6u) << source->TakeError();
  // Either colour is accepted in any place, because a live source may skip pictures between polls
  // and strict alternation is not promised.
  for (const VideoFrame &f : frames)
    EXPECT_TRUE(Near(Pixel(f, 10, 10), {0, 0, 255}, 3) || Near(Pixel(f, 10, 10), {255, 0, 0}, 3));
  EXPECT_EQ(source->TakeError(), "");
}

TEST(GstSource, VideoFilePlaysThroughInBatchAndLoopsLive) {
  QTemporaryDir dir;
  const std::string path = dir.filePath("clip.avi").toStdString();
  ASSERT_TRUE(RunPipeline("videotestsrc num-buffers=8 ! video/x-raw,width=320,height=240,framerate=30/1 ! "
                          "jpegenc ! avimux ! filesink location=" +
                          path));
  std::string error;
  auto batch = Open(path, SourceMode::Batch, error);
  ASSERT_TRUE(batch) << error;
  EXPECT_EQ(ReadAll(*batch), 8);
  EXPECT_TRUE(batch->Ended());
  EXPECT_EQ(batch->TakeError(), "");

  auto live = Open(path, SourceMode::Live, error);
  ASSERT_TRUE(live) << error;
  EXPECT_EQ(PollFrames(*live, 12).size(), 12u) << live->TakeError();
  EXPECT_EQ(live->TakeError(), "");
}

TEST(GstSource, ClipsFilmedOnTheirSideAreStoodUprightByTheirMatrix) {
  QTemporaryDir dir;
  // Left half white, right half black; the matrix says how far to turn it.
  const struct {
    int width, height; // the large one takes the engine's own fit
    std::string matrix;
    bool uri;
    QPoint white, black;    // in the 352 x 288 frame
    bool quickTime = false; // an old QuickTime file: no type box first
  } cases[] = {
      {320, 240, "", false, {88, 144}, {264, 144}},
      {320, 240, "0 1 -1 0", false, {176, 72}, {176, 216}},
      {320, 240, "-1 0 0 -1", true, {264, 144}, {88, 144}},
      {1280, 720, "0 -1 1 0", false, {176, 216}, {176, 72}},
      {1280, 720, "0 1 -1 0", true, {176, 72}, {176, 216}},
      {320, 240, "0 1 1 0", false, {88, 144}, {264, 144}}, // mirrored: left as stored
      {320, 240, "0 1 -1 0", false, {176, 72}, {176, 216}, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " " + c.matrix);
    const std::string png = dir.filePath("half.png").toStdString();
    QImage half(c.width, c.height, QImage::Format_RGB888);
    half.fill(Qt::black);
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width / 2; ++x)
        half.setPixelColor(x, y, Qt::white);
    ASSERT_TRUE(half.save(QString::fromStdString(png)));
    const std::string path = dir.filePath("side.mp4").toStdString();
    ASSERT_TRUE(RunPipeline("multifilesrc location=" + png +
                            " num-buffers=3 caps=image/png,framerate=25/1 ! pngdec ! videoconvert ! "
                            "video/x-raw,format=I420 ! x264enc ! mp4mux ! filesink location=" +
                            path));
    if (!c.matrix.empty()) {
      std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(file)), {});
      const size_t tkhd = bytes.find("tkhd");
      ASSERT_NE(tkhd, std::string::npos);
      std::istringstream numbers(c.matrix);
      if (c.quickTime) {
        file.seekp(4);
        file.write("wide", 4);
      }
      file.seekp(std::streamoff(tkhd + 44));
      for (int i = 0, v = 0; i < 4 && numbers >> v; ++i) {
        if (i == 2) file.seekp(std::streamoff(tkhd + 44 + 12));
        const uint32_t fixed = uint32_t(v * 0x10000);
        const char be[4] = {char(fixed >> 24), char(fixed >> 16), char(fixed >> 8), char(fixed)};
        file.write(be, 4);
      }
    }
    std::string error;
    auto source = Open(c.uri ? "file://" + path : path, SourceMode::Batch, error);
    ASSERT_TRUE(source) << error;
    VideoFrame f;
    ASSERT_TRUE(source->ReadNext(f)) << source->TakeError();
    EXPECT_TRUE(Near(Pixel(f, c.white.x(), c.white.y()), {255, 255, 255}, 40));
    EXPECT_TRUE(Near(Pixel(f, c.black.x(), c.black.y()), {0, 0, 0}, 40));
    EXPECT_EQ(ReadAll(*source), 2);
    EXPECT_EQ(source->TakeError(), "");
  }
}

TEST(GstSource, PhotosStoredOnTheirSideAreStoodUprightByTheirExifOrientation) {
  QTemporaryDir dir;
  // Left half white, right half black, as a JPEG of `width` x `height`.
  const auto halfJpeg = [&](int width, int height) {
    QImage half(width, height, QImage::Format_RGB888);
    half.fill(Qt::black);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width / 2; ++x)
        half.setPixelColor(x, y, Qt::white);
    const std::string path = dir.filePath("plain.jpg").toStdString();
    EXPECT_TRUE(half.save(QString::fromStdString(path), "JPG", 95));
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  const std::string jpeg = halfJpeg(320, 240);
  const auto segment = [](char marker, const std::string &body) {
    return std::string{char(0xFF), marker, char((body.size() + 2) >> 8), char(body.size() + 2)} + body;
  };
  // EXIF with one entry, the orientation, in an APP1 segment after the start marker; a
  // large colour profile (APP2) may come before it.
  const auto withOrientation = [&](const std::string &picture, int orientation, bool bigEndian,
                                   size_t profile = 0) {
    const auto u16 = [&](int v) {
      return bigEndian ? std::string{char(v >> 8), char(v)} : std::string{char(v), char(v >> 8)};
    };
    const auto u32 = [&](int v) { return bigEndian ? u16(0) + u16(v) : u16(v) + u16(0); };
    const std::string tiff = std::string(bigEndian ? "MM" : "II") + u16(42) + u32(8) + u16(1) + u16(0x0112) +
                             u16(3) + u32(1) + u16(orientation) + u16(0) + u32(0);
    return picture.substr(0, 2) + (profile ? segment(char(0xE2), std::string(profile, 'p')) : "") +
           segment(char(0xE1), std::string("Exif\0\0", 6) + tiff) + picture.substr(2);
  };
  enum Kind { Plain, SecondPictureAfter, Empty, BehindAProfile };
  // Where the white half lands in the 352 x 288 frame for each orientation.
  const QPoint left{88, 144}, right{264, 144}, top{176, 72}, bottom{176, 216};
  const struct {
    int orientation;
    Kind kind;
    QPoint white, black;
  } pictures[] = {
      {1, Plain, left, right},
      {6, SecondPictureAfter, top, bottom}, // a gain map or a motion clip after the end
      {1, Plain, left, right},
      {6, Plain, top, bottom},
      {3, Empty, {}, {}},
      {8, Plain, bottom, top},
      {3, BehindAProfile, right, left},
      {2, Plain, right, left}, // mirrored
  };
  for (size_t i = 0; i < std::size(pictures); ++i) {
    const auto &p = pictures[i];
    std::string bytes =
        withOrientation(jpeg, p.orientation, i % 2 == 0, p.kind == BehindAProfile ? 20000 : 0);
    if (p.kind == SecondPictureAfter) bytes += jpeg;
    if (p.kind == Empty) bytes.clear();
    std::ofstream(dir.filePath(QString("s%1.jpg").arg(i)).toStdString(), std::ios::binary) << bytes;
  }
  std::string error;
  auto sequence = Open(dir.filePath("s%d.jpg").toStdString(), SourceMode::Batch, error);
  ASSERT_TRUE(sequence) << error;
  VideoFrame f;
  for (size_t i = 0; i < std::size(pictures); ++i) {
    const auto &p = pictures[i];
    if (p.kind == Empty) continue;
    SCOPED_TRACE("picture " + std::to_string(i));
    ASSERT_TRUE(sequence->ReadNext(f)) << sequence->TakeError();
    EXPECT_TRUE(Near(Pixel(f, p.white.x(), p.white.y()), {255, 255, 255}, 40));
    EXPECT_TRUE(Near(Pixel(f, p.black.x(), p.black.y()), {0, 0, 0}, 40));
  }
  EXPECT_FALSE(sequence->ReadNext(f));
  EXPECT_EQ(sequence->TakeError(), "");
  EXPECT_NE(sequence->Lost().find("s4.jpg could not be read (it is empty)"), std::string::npos)
      << sequence->Lost();

  // Stills: in batch mode and in the window's; one whose EXIF lies behind a large colour
  // profile; one wider than 2:1 (turned, its shape changes the most); one with a second
  // picture after its end, which is no frame of its own.
  std::ofstream(dir.filePath("behind.jpg").toStdString(), std::ios::binary)
      << withOrientation(jpeg, 6, true, 20000);
  std::ofstream(dir.filePath("wide.jpg").toStdString(), std::ios::binary)
      << withOrientation(halfJpeg(640, 280), 6, false);
  const std::string turned = withOrientation(jpeg, 6, true);
  std::ofstream(dir.filePath("fill.jpg").toStdString(), std::ios::binary)
      << turned.substr(0, 2) + "\xFF" + turned.substr(2); // a fill byte before the EXIF
  for (const char *name : {"s1.jpg", "behind.jpg", "wide.jpg", "fill.jpg"})
    for (const SourceMode mode : {SourceMode::Batch, SourceMode::Live}) {
      SCOPED_TRACE(std::string(name) + (mode == SourceMode::Batch ? " batch" : " live"));
      auto still = Open(dir.filePath(name).toStdString(), mode, error);
      ASSERT_TRUE(still) << error;
      VideoFrame frame;
      if (mode == SourceMode::Batch) {
        ASSERT_TRUE(still->ReadNext(frame)) << still->TakeError();
        EXPECT_FALSE(still->ReadNext(f));
      } else {
        std::vector<VideoFrame> polled = PollFrames(*still, 1);
        ASSERT_EQ(polled.size(), 1u) << still->TakeError();
        frame = std::move(polled[0]);
      }
      EXPECT_TRUE(Near(Pixel(frame, top.x(), top.y()), {255, 255, 255}, 40));
      EXPECT_TRUE(Near(Pixel(frame, bottom.x(), bottom.y()), {0, 0, 0}, 40));
    }
}

TEST(GstSource, FailureWhilePlayingEndsBatchAndIsHandedOutOnce) {
  std::string error;
  auto source = Open("gst:videotestsrc num-buffers=20 ! identity error-after=4", SourceMode::Batch, error);
  ASSERT_TRUE(source) << error;
  EXPECT_LE(ReadAll(*source), 4);
  EXPECT_FALSE(source->Ended());
  EXPECT_NE(source->TakeError(), "");
  EXPECT_EQ(source->TakeError(), "");
}

TEST(StallWatch, TellsOncePerStallAndAgainOnlyAfterFramesFlowed) {
  using namespace std::chrono_literals;
  // Times are passed in by hand, so the test covers a minute without waiting.
  const auto t0 = StallWatch::Clock::time_point{};
  StallWatch watch(10s, t0);
  EXPECT_FALSE(watch.Check(t0 + 9s)); // before the first frame the clock runs too
  // The limit is inclusive: exactly 10 s without a frame is already a stall.
  EXPECT_TRUE(watch.Check(t0 + 10s));
  EXPECT_FALSE(watch.Check(t0 + 30s)); // still the same stall
  // A frame restarts the clock and arms the watch again, so the next stall is due at 31 + 10 = 41
  // s.
  watch.Frame(t0 + 31s);
  EXPECT_FALSE(watch.Check(t0 + 40s));
  EXPECT_TRUE(watch.Check(t0 + 41s)); // a new stall after frames flowed
  EXPECT_FALSE(watch.Check(t0 + 60s));
}

TEST(GstSource, BatchReadGivesUpOnAStalledSourceWithAMessage) {
  OpenOptions options;
  options.StallTimeoutMs = 300;
  std::string error;
  SourceSpec parsed;
  // The valve drops each buffer, so no frame arrives. Batch opening must still succeed, and the
  // stall shows at the first read.
  ASSERT_TRUE(ParseSourceSpec("gst:videotestsrc ! valve drop=true", parsed, error));
  auto source = OpenVideoSource(parsed, SourceMode::Batch, error, options);
  ASSERT_TRUE(source) << error;
  VideoFrame frame;
  EXPECT_FALSE(source->ReadNext(frame));
  EXPECT_FALSE(source->Ended());
  EXPECT_EQ(source->TakeError(), "stalled: no frame for 300 ms");
}

// The window shares the batch pipeline's fit: a picture that shrinks mid-run (here from
// 64 x 48 red to 20 x 20 blue, 16 bits a channel) keeps coming with every fit.
TEST(GstSource, LiveFramesKeepComingWhenTheStreamShrinksMidRunWithEveryFit) {
  const std::string part = "videotestsrc num-buffers=4 pattern=solid-color foreground-color=";
  const std::string caps = " ! video/x-raw,format=ARGB64,framerate=30/1,";
  const std::string text = "gst:" + part + "0xffff0000" + caps + "width=64,height=48 ! c. " + part +
                           "0xff0000ff" + caps + "width=20,height=20 ! c. concat name=c";
  for (const FitMode fit : {FitMode::Crop, FitMode::Squeeze, FitMode::Pad}) {
    SCOPED_TRACE(int(fit));
    OpenOptions options;
    options.FirstFrameTimeoutMs = 10000;
    options.Fit = fit;
    std::string error;
    auto source = OpenVideoSource(ParsedSource(text), SourceMode::Live, error, options);
    ASSERT_TRUE(source) << error;
    bool red = false, blue = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!(red && blue) && std::chrono::steady_clock::now() < deadline) {
      VideoFrame f;
      if (!source->PollNewest(f)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      ASSERT_EQ(f.Width, 352);
      ASSERT_EQ(f.Height, 288);
      red = red || Near(Pixel(f, 176, 144), {0, 0, 255}, 4);
      blue = blue || Near(Pixel(f, 176, 144), {255, 0, 0}, 4);
    }
    EXPECT_TRUE(red && blue) << source->TakeError();
    EXPECT_EQ(source->TakeError(), "");
  }
}
