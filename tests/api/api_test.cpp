// SPDX-License-Identifier: MIT
// The public API against the engine batch mode runs: the same frames must give the same
// results, whatever form the caller's pixels come in.
#include <facetrack/facetrack.h>
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "batch/BatchOptions.h"
#include "engine/Engine.h"
#include "video/DemoScene.h"
#include "video/FrameBitmap.h"

#ifdef FACETRACK_HAVE_VERIFIER
#include <opencv2/core.hpp>
#include <opencv2/core/ocl.hpp>
#endif

namespace {

using facetrack::FrameView;
using facetrack::PixelFormat;

// Demo frames as batch mode reads them.
std::vector<VideoFrame> DemoFrames(int count) {
  // Each picture is made from its index alone, and the tests count on equal indexes giving equal
  // pictures, whether rendered here or by a source.
  std::vector<VideoFrame> frames(count);
  for (int i = 0; i < count; ++i)
    RenderDemoFrame(uint64_t(i), frames[i]);
  return frames;
}

// The reference side of the comparisons. The engine carries state from one frame to the next, so
// each tracker under test needs an EngineRun of its own, fed the same frames in the same order.
struct EngineRun {
  explicit EngineRun(const EngineOptions &o = ParseBatchOptions({"--source", "demo"})) : Run(o) {}
  EngineFrame Process(const VideoFrame &v) {
    CopyFrameToBitmap(v, Bmp);
    return Run.Process(Bmp);
  }
  Engine Run;
  TBitmap Bmp;
};

// Compares exactly, floating-point values included. An ASSERT that fails here returns from this
// helper only; the calling test carries on with its next frame.
void ExpectSame(const facetrack::Result &r, const EngineFrame &f) {
  // The frame numbers come first: if the two sides are out of step, comparing the rest means
  // nothing.
  ASSERT_EQ(r.frame, f.Index);
  EXPECT_EQ(r.ran, f.Searched || f.Tracked) << "frame " << f.Index;
  ASSERT_EQ(r.found, f.Found) << "frame " << f.Index;
  // States other than Tracking and Lost count as searching.
  EXPECT_EQ(r.state, f.State == TrackState::Tracking ? facetrack::State::tracking
                     : f.State == TrackState::Lost   ? facetrack::State::lost
                                                     : facetrack::State::searching);
  // Checked before the return for frames without a face, since a candidate can have a confidence
  // without being reported as found. With no candidate at all the result must say 0.
  EXPECT_EQ(r.confidence, f.HasCandidate ? f.Confidence : 0.0);
  if (!f.Found) return;
  // The fields ending in 352 are in the engine's 352 x 288 picture, so they match it directly
  // whatever size the caller's frame had.
  EXPECT_EQ(r.face.x352, f.X);
  EXPECT_EQ(r.face.y352, f.Y);
  EXPECT_EQ(r.face.radius352, f.Radius);
  EXPECT_EQ(r.score, f.Score);
  // Holds for trackers that list a single face; the test with two faces compares its lists itself.
  ASSERT_EQ(r.faces.size(), 1u);
}

// The frame's pixels in another byte order, rows `stride` apart.
std::vector<uint8_t> Repack(const VideoFrame &v, int bpp, int r, int g, int b, size_t stride) {
  // Row padding and the fourth byte of 4-byte pixels keep this non-zero filler, so a reader that
  // took them for colour would get different results.
  std::vector<uint8_t> out(stride * size_t(v.Height), 0x5a);
  for (int y = 0; y < v.Height; ++y)
    for (int x = 0; x < v.Width; ++x) {
      const uint8_t *p = v.Row(y) + 3 * x;
      uint8_t *q = out.data() + stride * size_t(y) + size_t(x) * bpp;
      // r, g and b are byte offsets inside the output pixel. With 1, 2, 3 (argb), red goes to
      // q[1], green to q[2], blue to q[3], and q[0] keeps the filler.
      q[b] = p[0], q[g] = p[1], q[r] = p[2];
    }
  return out;
}

TEST(Version, LibraryAndHeadersAgree) { EXPECT_STREQ(facetrack::version(), FACETRACK_VERSION_STRING); }

TEST(Options, DefaultsAreBatchModesDefaults) {
  const facetrack::Options o;
  // Only the source is named, so every other value is the one the command line falls back to.
  const BatchOptions batch = ParseBatchOptions({"--source", "demo"});
  EXPECT_EQ(o.mode, facetrack::Mode::automatic);
  EXPECT_EQ(o.motion_threshold, batch.Values.MotionThreshold);
  EXPECT_EQ(o.gradient_threshold, batch.Values.GradientThreshold);
  EXPECT_EQ(o.radius.from, batch.RadiusFrom);
  EXPECT_EQ(o.radius.to, batch.RadiusTo);
  EXPECT_EQ(o.min_confidence, batch.MinConfidence);
  EXPECT_EQ(o.lost_after, batch.LostAfter);
  EXPECT_EQ(o.verify, batch.Verify);
  EXPECT_EQ(o.faces, batch.Faces);
  EXPECT_EQ(o.fit, facetrack::Fit::crop);
  EXPECT_NO_THROW(o.validate());
  // Without --radius each mode takes its own range.
  for (const auto &[mode, verify, args] :
       {std::tuple{facetrack::Mode::automatic, true, std::vector<std::string>{}},
        std::tuple{facetrack::Mode::automatic, false, std::vector<std::string>{"--verify", "off"}},
        std::tuple{facetrack::Mode::search, true, std::vector<std::string>{"--mode", "search"}},
        std::tuple{facetrack::Mode::track, true, std::vector<std::string>{"--mode", "track"}}}) {
    // The extra arguments follow the source, so each case differs from the plain command line only
    // in what its tuple names.
    std::vector<std::string> all = {"--source", "demo"};
    all.insert(all.end(), args.begin(), args.end());
    const BatchOptions b = ParseBatchOptions(all);
    const facetrack::Range<int> r = facetrack::default_radius(mode, verify);
    EXPECT_EQ(r.from, b.RadiusFrom) << int(mode) << verify;
    EXPECT_EQ(r.to, b.RadiusTo) << int(mode) << verify;
  }
}

// Each case spoils one field of otherwise default options. The constructor must throw, and the
// message must contain the field's name, which shows that this field and not another caused the
// refusal.
TEST(Options, BadValuesAreRefusedByName) {
  struct Case {
    const char *Name;
    void (*Spoil)(facetrack::Options &);
  } cases[] = {
      {"norm_r",
       [](facetrack::Options &o) {
         // Each end is an acceptable number; the range is bad because it runs backwards.
         o.norm_r = {0.57, 0.35};
       }},
      {"norm_g", [](facetrack::Options &o) { o.norm_g.to = 1.5; }},
      {"norm_r", [](facetrack::Options &o) { o.norm_r.from = std::nan(""); }},
      {"radius",
       [](facetrack::Options &o) {
         o.radius = {75, 60};
       }},
      {"radius", [](facetrack::Options &o) { o.radius.from = 0; }},
      {"radius", [](facetrack::Options &o) { o.radius.to = 1001; }},
      {"min_confidence", [](facetrack::Options &o) { o.min_confidence = 1.5; }},
      {"lost_after", [](facetrack::Options &o) { o.lost_after = 0; }},
      {"faces", [](facetrack::Options &o) { o.faces = -1; }},
      {"mode", [](facetrack::Options &o) { o.mode = facetrack::Mode(7); }},
  };
  for (const Case &c : cases) {
    // Made anew for each case, so that an earlier case's bad value cannot cause the refusal.
    facetrack::Options o;
    c.Spoil(o);
    try {
      facetrack::Tracker t(o);
      // Reached only when the constructor accepted the value. It records the failure without
      // leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << c.Name << " accepted";
    } catch (const std::invalid_argument &e) {
      EXPECT_NE(std::string(e.what()).find(c.Name), std::string::npos) << e.what();
    }
  }
}

// Every packed layout of the same pixels, top-down or bottom-up, gives batch mode's results.
TEST(Tracker, EveryPackedFormGivesBatchModesResults) {
  const std::vector<VideoFrame> frames = DemoFrames(30);
  // R, G and B are the byte offsets of the colours within a pixel of Bpp bytes, as Repack takes
  // them.
  struct Form {
    PixelFormat Format;
    int Bpp, R, G, B;
    bool BottomUp;
  } forms[] = {{PixelFormat::bgr, 3, 2, 1, 0, false},
               {PixelFormat::rgb, 3, 0, 1, 2, true},
               {PixelFormat::bgra, 4, 2, 1, 0, false},
               {PixelFormat::argb, 4, 1, 2, 3, false},
               {PixelFormat::xbgr, 4, 3, 2, 1, true}};
  // The planes of i420 are stored apart, so it has no single pixel size and reports 0, like a
  // format that does not exist.
  EXPECT_EQ(facetrack::bytes_per_pixel(PixelFormat::i420), 0);
  EXPECT_EQ(facetrack::bytes_per_pixel(PixelFormat(99)), 0) << "an unknown format";
  for (const Form &form : forms) {
    SCOPED_TRACE(int(form.Format));
    EXPECT_EQ(facetrack::bytes_per_pixel(form.Format), form.Bpp);
    // Both sides start afresh for each form, since tracking state left from the previous form
    // would change the results.
    EngineRun batch;
    facetrack::Tracker tracker;
    int found = 0;
    for (const VideoFrame &v : frames) {
      // Eight bytes more than the pixels need: 352 * 3 + 8 = 1064 for 3-byte forms, 352 * 4 + 8 =
      // 1416 for 4-byte ones. Code that stepped by the width instead of the stride would drift
      // further off with every row.
      const size_t stride = size_t(v.Width) * form.Bpp + 8;
      const std::vector<uint8_t> px = Repack(v, form.Bpp, form.R, form.G, form.B, stride);
      FrameView view = FrameView::packed(px.data(), v.Width, v.Height, form.Format, std::ptrdiff_t(stride));
      if (form.BottomUp) {
        // The same picture stored last row first, read through a negative stride.
        std::vector<uint8_t> flipped(px.size());
        for (int y = 0; y < v.Height; ++y)
          std::memcpy(&flipped[stride * size_t(v.Height - 1 - y)], &px[stride * size_t(y)], stride);
        // The view starts at the last stored row, which is the top of the picture. Row y lies y
        // strides before it, so row 287 is at flipped[0].
        view = FrameView::packed(&flipped[stride * size_t(v.Height - 1)], v.Width, v.Height, form.Format,
                                 -std::ptrdiff_t(stride));
        // Processed inside this block because the view points into flipped, which is gone when the
        // block ends.
        const facetrack::Result r = tracker.process(view);
        ExpectSame(r, batch.Process(v));
        found += r.found;
        continue;
      }
      const facetrack::Result r = tracker.process(view);
      ExpectSame(r, batch.Process(v));
      found += r.found;
    }
    // Two runs that find nothing would also agree, so more than 20 of the 30 frames must show a
    // face.
    EXPECT_GT(found, 20);
  }
}

// A frame twice the size, each pixel doubled, averages back to the same picture: the same
// results, at twice the coordinates.
TEST(Tracker, LargerFramesAreFittedAndResultsMappedBack) {
  const std::vector<VideoFrame> frames = DemoFrames(20);
  EngineRun batch;
  facetrack::Tracker tracker;
  for (const VideoFrame &v : frames) {
    std::vector<uint8_t> big(size_t(704) * 576 * 3);
    // Integer halving gives each source pixel a 2 x 2 block: columns 10 and 11 both take column 5,
    // and rows go the same way.
    for (int y = 0; y < 576; ++y)
      for (int x = 0; x < 704; ++x)
        std::memcpy(&big[(size_t(y) * 704 + x) * 3], v.Row(y / 2) + 3 * (x / 2), 3);
    // No stride is given, as the rows follow each other without padding, 704 * 3 = 2112 bytes
    // apart.
    const facetrack::Result r = tracker.process(FrameView::packed(big.data(), 704, 576, PixelFormat::bgr));
    const EngineFrame f = batch.Process(v);
    ExpectSame(r, f);
    if (r.found) {
      // One small pixel covers two large ones (column 100 becomes 200 and 201), so a centre may
      // differ by 1. The radius is a length and must double exactly.
      EXPECT_NEAR(r.face.x, 2 * f.X, 1);
      EXPECT_NEAR(r.face.y, 2 * f.Y, 1);
      EXPECT_EQ(r.face.radius, 2 * f.Radius);
    }
  }
}

// YUV as decoders give it: the face is found where the BGR frames put it.
TEST(Tracker, I420AndNv12FramesFindTheSameFace) {
  const std::vector<VideoFrame> frames = DemoFrames(20);
  for (PixelFormat format : {PixelFormat::i420, PixelFormat::nv12}) {
    EngineRun batch;
    facetrack::Tracker tracker;
    int compared = 0;
    for (const VideoFrame &v : frames) {
      const int W = v.Width, H = v.Height;
      // Chroma has half the width and height. For 352 x 288, U and V hold 176 * 144 = 25344 bytes
      // each, and UV holds both, 50688 bytes in rows of 352.
      std::vector<uint8_t> Y(size_t(W) * H), U(size_t(W / 2) * (H / 2)), V(U.size()), UV(size_t(W) * (H / 2));
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
          const uint8_t *p = v.Row(y) + 3 * x;
          const double b = p[0], g = p[1], r = p[2];
          // Video-range luma: black gives 16 and white 235. The added 0.5 rounds, since the cast
          // cuts the fraction off.
          Y[size_t(y) * W + x] = uint8_t(16 + 0.257 * r + 0.504 * g + 0.098 * b + 0.5);
          // Chroma comes from the top-left pixel of each 2 x 2 block, without averaging the other
          // three.
          if (x % 2 || y % 2) continue;
          const size_t c = size_t(y / 2) * (W / 2) + x / 2;
          U[c] = uint8_t(128 - 0.148 * r - 0.291 * g + 0.439 * b + 0.5);
          V[c] = uint8_t(128 + 0.439 * r - 0.368 * g - 0.071 * b + 0.5);
          // nv12 keeps U and V side by side. For x = 4, y = 2 the planar index c is 1 * 176 + 2 =
          // 178, and the pair goes to bytes 356 and 357 of UV.
          UV[size_t(y / 2) * W + x] = U[c], UV[size_t(y / 2) * W + x + 1] = V[c];
        }
      const FrameView view = format == PixelFormat::i420
                                 ? FrameView::i420(Y.data(), W, U.data(), W / 2, V.data(), W / 2, W, H)
                                 : FrameView::nv12(Y.data(), W, UV.data(), W, W, H);
      const facetrack::Result r = tracker.process(view);
      const EngineFrame f = batch.Process(v);
      // The conversion changes the colours slightly, so the two sides may disagree on whether a
      // frame has a face. Places are compared, with some tolerance, only where both found one.
      if (r.found && f.Found) {
        ++compared;
        EXPECT_NEAR(r.face.x, f.X, 6);
        EXPECT_NEAR(r.face.y, f.Y, 6);
        EXPECT_NEAR(r.face.radius, f.Radius, 8);
      }
    }
    // Keeps the test from passing on too few comparisons: more than 12 of the 20 frames must have
    // been compared.
    EXPECT_GT(compared, 12) << int(format);
  }
}

TEST(Tracker, UnreadableFramesAreRefusedAndLeaveTheTrackerAsItWas) {
  const std::vector<VideoFrame> frames = DemoFrames(2);
  facetrack::Tracker tracker;
  // A good frame first, so that the tracker has a state and a frame count that a refusal could
  // disturb.
  tracker.process(FrameView::packed(frames[0].Pixels.data(), 352, 288, PixelFormat::bgr, 352 * 3));
  // Four bytes stand behind views that claim whole pictures, so a refusal has to come from the
  // description alone, before pixels are read.
  const uint8_t pixel[4] = {};
  // In order: no data, no width, a stride of 1056 where 352 bgra pixels need 1408, a width of
  // 20000, an odd width for i420, nv12 without its chroma plane, and an unknown format.
  const FrameView bad[] = {
      FrameView::packed(nullptr, 352, 288, PixelFormat::bgr),
      FrameView::packed(pixel, 0, 288, PixelFormat::bgr),
      FrameView::packed(pixel, 352, 288, PixelFormat::bgra, 352 * 3),
      FrameView::packed(pixel, 20000, 10, PixelFormat::bgr),
      FrameView::i420(pixel, 351, pixel, 176, pixel, 176, 351, 288),
      FrameView::nv12(pixel, 352, nullptr, 352, 352, 288),
      FrameView::packed(pixel, 1, 1, PixelFormat(99), 4),
  };
  for (const FrameView &v : bad)
    EXPECT_THROW(tracker.process(v), std::invalid_argument);
  // The first good frame was number 0. Getting 1 here shows that the seven refused frames were not
  // counted.
  EXPECT_EQ(
      tracker.process(FrameView::packed(frames[1].Pixels.data(), 352, 288, PixelFormat::bgr, 352 * 3)).frame,
      1);
}

// Before a frame: every mask clear, both pictures black, 352 x 288.
void ExpectNothingSeen(const facetrack::Tracker &tracker) {
  for (const facetrack::MaskView &m : {tracker.motion_mask(), tracker.region_mask(), tracker.edge_mask()}) {
    ASSERT_EQ(m.width, 352);
    ASSERT_EQ(m.height, 288);
    for (int x = 0; x < 352; ++x)
      for (int y = 0; y < 288; ++y)
        ASSERT_EQ(m.at(x, y), 0);
  }
  for (const facetrack::ImageView &p : {tracker.contour(), tracker.overlay()}) {
    // The pictures must have readable memory even before the first frame, not a null pointer.
    ASSERT_NE(p.data, nullptr);
    ASSERT_EQ(p.width, 352);
    ASSERT_EQ(p.height, 288);
    for (int y = 0; y < 288; ++y)
      for (int x = 0; x < 352 * 3; ++x)
        ASSERT_EQ(p.data[p.stride * y + x], 0);
  }
}

// Options changed between frames reach the engine as batch mode's UpdateOptions; the masks
// and pictures are the engine's own; reset starts a new stream.
TEST(Tracker, OptionsMasksPicturesAndReset) {
  const std::vector<VideoFrame> frames = DemoFrames(24);
  EngineRun batch;
  facetrack::Tracker tracker;
  ExpectNothingSeen(tracker);
  for (size_t i = 0; i < frames.size(); ++i) {
    const VideoFrame &v = frames[i];
    // The change comes halfway, so twelve frames run under the old options and twelve under the
    // new, on a state the old ones built up.
    if (i == 12) {
      facetrack::Options o = tracker.options();
      o.min_confidence = 0.9;
      o.norm_r = {0.35, 0.45};
      tracker.set_options(o);
      // These options are parsed from scratch, so both changed values have to be named; the others
      // fall back to the same defaults the tracker started with.
      BatchOptions b =
          ParseBatchOptions({"--source", "demo", "--min-confidence", "0.9", "--norm-r", "0.35..0.45"});
      batch.Run.UpdateOptions(b);
    }
    ExpectSame(tracker.process(
                   FrameView::packed(v.Pixels.data(), 352, 288, PixelFormat::bgr, std::ptrdiff_t(v.Stride))),
               batch.Process(v));
  }
  // Read after the loop, so the masks and pictures compared are those both sides hold after the
  // last frame.
  const WorkingState &ws = batch.Run.State();
  const facetrack::MaskView motion = tracker.motion_mask(), region = tracker.region_mask(),
                            edge = tracker.edge_mask();
  for (int x = 0; x < 352; ++x)
    for (int y = 0; y < 288; ++y) {
      // The engine's masks are indexed column first, [x][y], the reverse of the pictures' row
      // order.
      ASSERT_EQ(motion.at(x, y), ws.MotionMask[x][y]);
      ASSERT_EQ(region.at(x, y), ws.SkinRegion[x][y]);
      ASSERT_EQ(edge.at(x, y), ws.EdgeMask[x][y]);
    }
  for (const auto &[view, bmp] : {std::pair{tracker.overlay(), &batch.Run.Overlay()},
                                  std::pair{tracker.contour(), &batch.Run.Contour()}}) {
    ASSERT_EQ(view.width, 352);
    ASSERT_EQ(view.height, 288);
    // Only the 1056 pixel bytes of each row are compared, since the two sides may pad their rows
    // differently.
    for (int y = 0; y < 288; ++y)
      ASSERT_EQ(std::memcmp(view.data + view.stride * y, bmp->ScanLine(y), 352 * 3), 0);
  }

  tracker.reset();
  ExpectNothingSeen(tracker);
  // The comparison engine is built with the changed values: reset clears the stream's state but
  // keeps the options. ExpectSame also checks that frame numbers begin at 0 again.
  EngineRun fresh(
      ParseBatchOptions({"--source", "demo", "--min-confidence", "0.9", "--norm-r", "0.35..0.45"}));
  for (int i = 0; i < 3; ++i)
    ExpectSame(tracker.process(FrameView::packed(frames[i].Pixels.data(), 352, 288, PixelFormat::bgr,
                                                 std::ptrdiff_t(frames[i].Stride))),
               fresh.Process(frames[i]));
}

// The library lives in a host's process: its OpenCV settings are the host's.
TEST(Tracker, LeavesTheProcesssOpenCvSettingsAlone) {
#ifdef FACETRACK_HAVE_VERIFIER
  // Saved so that the test can put the thread count back for the tests that run after it in this
  // process.
  const int threads = cv::getNumThreads();
  const bool opencl = cv::ocl::useOpenCL();
  cv::setNumThreads(3);
  {
    facetrack::Tracker tracker; // auto mode with the verifier
    // With the verifier off, OpenCV might not be used and the checks below would prove nothing.
    ASSERT_TRUE(tracker.options().verify);
    bool found = false;
    for (const VideoFrame &v : DemoFrames(8))
      found |= tracker
                   .process(FrameView::packed(v.Pixels.data(), 352, 288, PixelFormat::bgr,
                                              std::ptrdiff_t(v.Stride)))
                   .found;
    EXPECT_TRUE(found) << "the verifier ran";
  }
  // Checked after the tracker's block has closed, so its construction, its frames and its
  // destruction are all covered.
  EXPECT_EQ(cv::getNumThreads(), 3);
  EXPECT_EQ(cv::ocl::useOpenCL(), opencl);
  cv::setNumThreads(threads);
#else
  GTEST_SKIP() << "built without the face verifier";
#endif
}

TEST(Source, ReadsWhatBatchModeReadsAndRefusesWhatItCannotOpen) {
  facetrack::Source source("demo:5");
  EXPECT_FALSE(source.still());
  const std::vector<VideoFrame> want = DemoFrames(5);
  facetrack::SourceFrame frame;
  int n = 0;
  while (source.read(frame)) {
    // Stops the test before want[n] would be read past its end, should the source deliver too many
    // frames.
    ASSERT_LT(n, 5);
    EXPECT_EQ(frame.index, n);
    ASSERT_EQ(frame.width, 352);
    for (int y = 0; y < 288; ++y)
      ASSERT_EQ(std::memcmp(frame.pixels.get() + frame.stride * y, want[n].Row(y), 352 * 3), 0);
    ++n;
  }
  // read also returns false on a failure, so the count, the empty error and the empty loss report
  // together show a proper end.
  EXPECT_EQ(n, 5);
  EXPECT_EQ(source.error(), "");
  EXPECT_EQ(source.lost(), "");

  // A wait the caller stops takes no frame: the next read has the next one.
  facetrack::Source live("gst:videotestsrc is-live=true ! video/x-raw,framerate=5/1");
  ASSERT_TRUE(live.read(frame));
  EXPECT_EQ(frame.index, 0);
  int asks = 0;
  // The first ask answers true (1 < 2) and the second false (2 < 2), which ends the wait. At 5
  // frames a second pictures are 200 ms apart, which leaves time for both asks.
  EXPECT_FALSE(live.read(frame, [&] { return ++asks < 2; }));
  EXPECT_EQ(asks, 2);
  // A wait the caller stops is not a failure of the source.
  EXPECT_EQ(live.error(), "");
  ASSERT_TRUE(live.read(frame, [] { return true; }));
  EXPECT_EQ(frame.index, 1);
  // An exception from the caller's function comes out of read unchanged. The next read must then
  // give frame 2, so the interrupted wait lost no frame.
  EXPECT_THROW(live.read(frame, []() -> bool { throw std::runtime_error("stop"); }), std::runtime_error);
  ASSERT_TRUE(live.read(frame));
  EXPECT_EQ(frame.index, 2);

  // An opening the caller stops: a FIFO that no writer opens.
  const std::string fifo = ::testing::TempDir() + "facetrack-api-fifo-" + std::to_string(getpid());
  // The process id in the name keeps test runs going on at the same time from sharing a FIFO.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  int opening = 0;
  try {
    facetrack::Source waiting(fifo, facetrack::SourceOptions(), [&] { return ++opening < 3; });
    ADD_FAILURE() << "opened";
  } catch (const facetrack::SourceError &e) {
    EXPECT_NE(std::string(e.what()).find("stopped while it opened"), std::string::npos) << e.what();
  }
  // Asked three times (1 < 3 and 2 < 3 go on, 3 < 3 stops) and not again after the refusal.
  EXPECT_EQ(opening, 3);

  // One stopped inside a pipeline's own opening, which then goes on: its writer comes after
  // the source was given up. What the pipeline then calls must find its source still there.
  opening = 0;
  try {
    facetrack::Source waiting("gst:filesrc location=" + fifo + " ! decodebin", facetrack::SourceOptions(),
                              [&] { return ++opening < 3; });
    ADD_FAILURE() << "opened";
  } catch (const facetrack::SourceError &) {
  }
  {
    // A small raw video stream: a text header, then ten 4:2:0 pictures of 64 * 48 * 3 / 2 = 4608
    // bytes, each after its own FRAME line.
    std::string y4m = "YUV4MPEG2 W64 H48 F25:1 Ip A1:1 C420jpeg\n";
    for (int i = 0; i < 10; ++i)
      y4m += "FRAME\n" + std::string(64 * 48 * 3 / 2, char(16 + i));
    // The pipeline's reader opens the FIFO once to ask whether it can seek, closes it and
    // opens it again: the writer waits for the second opening. The opening then ends, and
    // the given-up source may be taken down before the pictures reach it: they may find no
    // reader.
    const auto old = signal(SIGPIPE, SIG_IGN);
    // Opening a FIFO for writing blocks until a reader has it open, so getting past this line
    // shows that the given-up pipeline is still opening its file.
    const int writer = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    usleep(300000);
    (void)!write(writer, y4m.data(), y4m.size());
    // Closing the only writer is what gives the reader its end of stream.
    close(writer);
    signal(SIGPIPE, old);
  }
  // Given time to run: it reads the stream to its end and is taken down.
  usleep(500000);
  unlink(fifo.c_str());

  // A source text that is wrong in itself throws invalid_argument; a well-formed one that cannot
  // be opened throws SourceError.
  EXPECT_THROW(facetrack::Source("demo:0"), std::invalid_argument);
  EXPECT_THROW(facetrack::Source(""), std::invalid_argument);
  EXPECT_THROW(facetrack::Source("/no/such/clip.mp4"), facetrack::SourceError);
  for (const auto &[stall, frames, fit] :
       {std::tuple{0, 300LL, facetrack::Fit::crop}, std::tuple{86401, 300LL, facetrack::Fit::crop},
        std::tuple{10, 0LL, facetrack::Fit::crop}, std::tuple{10, 300LL, facetrack::Fit(9)}}) {
    // Each tuple spoils one option and keeps the others usable, and demo:3 is a good source, so
    // the refusal comes from that option.
    facetrack::SourceOptions o;
    o.stall_timeout_s = stall, o.demo_frames = frames, o.fit = fit;
    EXPECT_THROW(facetrack::Source("demo:3", o), std::invalid_argument)
        << stall << " " << frames << " " << int(fit);
  }
}

} // namespace

// Two faces: the demo face at the left and its mirror image at the right. With faces 0 the
// result lists both, with batch mode's ids, places and confidences, the reported one first.
TEST(Tracker, FacesListsEveryFaceWithItsIdAsBatchModeDoes) {
  // One picture is fed 30 times, so the faces stay where they are throughout.
  VideoFrame demo;
  RenderDemoFrame(450, demo);
  VideoFrame two = demo;
  // Columns mirror about the middle: 351 takes column 0 and 176 takes 175. Reading from demo keeps
  // the source pixels unchanged while two is overwritten.
  for (int y = 0; y < two.Height; ++y)
    for (int x = two.Width / 2; x < two.Width; ++x)
      std::memcpy(two.Row(y) + 3 * x, demo.Row(y) + 3 * (two.Width - 1 - x), 3);
  facetrack::Options o;
  o.faces = 0;
  facetrack::Tracker tracker(o);
  EngineRun batch(ParseBatchOptions({"--source", "demo", "--faces", "all"}));
  size_t most = 0;
  for (int n = 0; n < 30; ++n) {
    const EngineFrame f = batch.Process(two);
    const std::vector<ReportedFace> faces = ReportedFaces(f);
    const facetrack::Result r =
        tracker.process(FrameView::packed(two.Row(0), two.Width, two.Height, PixelFormat::bgr, two.Stride));
    // The sizes must agree before the loop indexes both lists with the same i. Comparing by
    // position also checks the order.
    ASSERT_EQ(r.faces.size(), faces.size()) << n;
    for (size_t i = 0; i < faces.size(); ++i) {
      EXPECT_EQ(r.faces[i].id, faces[i].Id) << n;
      EXPECT_EQ(r.faces[i].x352, faces[i].X) << n;
      EXPECT_EQ(r.faces[i].y352, faces[i].Y) << n;
      EXPECT_EQ(r.faces[i].radius352, faces[i].Radius) << n;
      EXPECT_EQ(r.faces[i].confidence, faces[i].Confidence) << n;
    }
    if (r.found) {
      EXPECT_EQ(r.face.id, r.faces.at(0).id);
    }
    most = std::max(most, r.faces.size());
  }
  // The largest count over all frames: both faces were listed together at least once, and no frame
  // listed a third.
  EXPECT_EQ(most, 2u) << "both faces";
}
