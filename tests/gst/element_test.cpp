// SPDX-License-Identifier: MIT
// The facetrack element through GStreamer's check library: frames pushed through a
// GstHarness, results read from its bus and compared with the batch engine on the same
// frames.
#include <cstdio>
#include <cstring>
#include <gst/check/gstharness.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "batch/Batch.h"
#include "gst/FacetrackElement.h"
#include "video/DemoScene.h"
#include "video/FrameBitmap.h"

namespace {

// 40 ms is one frame at the framerate=25/1 that CapsFor writes into the caps. Frame i is stamped i
// * FramePeriod, so frame 40 carries 1.6 s.
constexpr GstClockTime FramePeriod = 40 * GST_MSECOND;

// One "facetrack" message, copied out of its structure. X, Y and Radius are in pixels of the frame
// that was pushed; the fields ending in 352 are in the 352 x 288 picture that is analysed. The
// defaults are also what Harness::Push returns when no message came.
struct Result {
  guint64 Frame = 0;
  GstClockTime Timestamp = 0;
  bool Found = false, Tracking = false;
  int X = 0, Y = 0, Radius = 0, X352 = 0, Y352 = 0, Radius352 = 0;
  double Score = 0;
  double Confidence = 0;
  std::string State;
  struct Face {
    int Id, X352, Y352, Radius352;
  };
  std::vector<Face> Faces;
};

// Copies the fields out, so the result stays valid after the message that owns the structure is
// released. The checks are EXPECT and not ASSERT because an ASSERT can only return from a void
// function; the code after each one must therefore cope with a missing field.
Result ReadResult(const GstStructure *s) {
  Result r;
  // gst_structure_get writes a gboolean, which is as wide as an int, through the pointer. Passing
  // the address of a bool would overwrite its neighbours, so the values go through these locals.
  gboolean found = FALSE, tracking = FALSE;
  EXPECT_TRUE(gst_structure_has_name(s, "facetrack"));
  // The call returns FALSE as soon as a field is missing or has another type, so this one check
  // pins both the names and the types of the listed fields. The type after each name must match
  // the pointer that follows it, since the compiler can't check variadic arguments.
  EXPECT_TRUE(gst_structure_get(s, "frame", G_TYPE_UINT64, &r.Frame, "timestamp", G_TYPE_UINT64, &r.Timestamp,
                                "found", G_TYPE_BOOLEAN, &found, "x", G_TYPE_INT, &r.X, "y", G_TYPE_INT, &r.Y,
                                "radius", G_TYPE_INT, &r.Radius, "x352", G_TYPE_INT, &r.X352, "y352",
                                G_TYPE_INT, &r.Y352, "radius352", G_TYPE_INT, &r.Radius352, "score",
                                G_TYPE_DOUBLE, &r.Score, "tracking", G_TYPE_BOOLEAN, &tracking, nullptr));
  r.Found = found;
  r.Tracking = tracking;
  EXPECT_TRUE(gst_structure_get_double(s, "confidence", &r.Confidence));
  const char *state = gst_structure_get_string(s, "state");
  EXPECT_NE(state, nullptr);
  // The string belongs to the structure, so it is copied. The null test is needed because
  // EXPECT_NE lets the function run on, and a std::string can't be built from a null pointer.
  r.State = state ? state : "";
  const GValue *faces = gst_structure_get_value(s, "faces");
  EXPECT_NE(faces, nullptr);
  // The array functions require a value that holds an array, hence the second test. An empty array
  // is valid and leaves Faces empty.
  if (faces && GST_VALUE_HOLDS_ARRAY(faces))
    for (guint i = 0; i < gst_value_array_get_size(faces); ++i) {
      const GstStructure *f = gst_value_get_structure(gst_value_array_get_value(faces, i));
      Result::Face face{};
      EXPECT_TRUE(gst_structure_get(f, "id", G_TYPE_INT, &face.Id, "x352", G_TYPE_INT, &face.X352, "y352",
                                    G_TYPE_INT, &face.Y352, "radius352", G_TYPE_INT, &face.Radius352,
                                    nullptr));
      r.Faces.push_back(face);
    }
  return r;
}

// A demo frame as BGR 352 x 288.
void DemoBitmap(uint64_t index, TBitmap &bmp) {
  VideoFrame frame;
  RenderDemoFrame(index, frame);
  CopyFrameToBitmap(frame, bmp);
}

// Demo frame `index` in a packed RGB format, each picture pixel repeated `scale` times
// in both directions; x and alpha bytes hold 0x5a so a test can see them kept.
std::vector<uint8_t> DemoBytes(uint64_t index, GstVideoFormat format, int scale, GstVideoInfo &info) {
  TBitmap bmp;
  DemoBitmap(index, bmp);
  // `info` is an output as well: it receives the stride and component offsets of this format and
  // size, and callers hand it to PixelAt to read the frame that comes back.
  gst_video_info_set_format(&info, format, 352 * scale, 288 * scale);
  std::vector<uint8_t> bytes(GST_VIDEO_INFO_SIZE(&info), 0x5a);
  const int ps = GST_VIDEO_INFO_COMP_PSTRIDE(&info, 0), stride = GST_VIDEO_INFO_PLANE_STRIDE(&info, 0);
  // Byte positions of the colours inside one pixel. RGBx gives r, g, b = 0, 1, 2 and xBGR gives 3,
  // 2, 1, so the single loop below can write either order, with or without a fourth byte.
  const int r = GST_VIDEO_INFO_COMP_POFFSET(&info, GST_VIDEO_COMP_R);
  const int g = GST_VIDEO_INFO_COMP_POFFSET(&info, GST_VIDEO_COMP_G);
  const int b = GST_VIDEO_INFO_COMP_POFFSET(&info, GST_VIDEO_COMP_B);
  for (int y = 0; y < 288 * scale; ++y)
    for (int x = 0; x < 352 * scale; ++x) {
      // Integer division does the repeating: at scale 2, columns 0 and 1 both read bitmap column
      // 0, and columns 702 and 703 both read column 351.
      const uint8_t *src = bmp.ScanLine(y / scale) + 3 * (x / scale);
      uint8_t *p = bytes.data() + size_t(y) * stride + size_t(x) * ps;
      p[b] = src[0], p[g] = src[1], p[r] = src[2];
    }
  return bytes;
}

// The B, G, R bytes of pixel (x, y) of a packed frame.
struct Pixel {
  uint8_t B, G, R;
  bool operator==(const Pixel &o) const { return B == o.B && G == o.G && R == o.R; }
};
// `info` must describe the same format and size as `bytes`, as DemoBytes leaves it. x and y are
// not range checked.
Pixel PixelAt(const std::vector<uint8_t> &bytes, const GstVideoInfo &info, int x, int y) {
  const uint8_t *p = bytes.data() + size_t(y) * GST_VIDEO_INFO_PLANE_STRIDE(&info, 0) +
                     size_t(x) * GST_VIDEO_INFO_COMP_PSTRIDE(&info, 0);
  return {p[GST_VIDEO_INFO_COMP_POFFSET(&info, GST_VIDEO_COMP_B)],
          p[GST_VIDEO_INFO_COMP_POFFSET(&info, GST_VIDEO_COMP_G)],
          p[GST_VIDEO_INFO_COMP_POFFSET(&info, GST_VIDEO_COMP_R)]};
}

std::string CapsFor(GstVideoFormat format, int width, int height) {
  return std::string("video/x-raw,format=") + gst_video_format_to_string(format) +
         ",width=" + std::to_string(width) + ",height=" + std::to_string(height) + ",framerate=25/1";
}

// One element in a harness, its messages on a bus of our own.
class Harness {
public:
  // The bus is attached before the caps are set, so a message posted during negotiation is kept
  // too. The element takes its own reference to the bus; the one from gst_bus_new stays with this
  // class. The factory name resolves only because main registers the element before the tests run.
  explicit Harness(const std::string &caps) : H(gst_harness_new("facetrack")), Bus(gst_bus_new()) {
    gst_element_set_bus(H->element, Bus);
    gst_harness_set_src_caps_str(H, caps.c_str());
  }
  // The harness goes first, so the element is finished with the bus before our own reference to it
  // is dropped.
  ~Harness() {
    gst_harness_teardown(H);
    gst_object_unref(Bus);
  }
  // A copy would tear down the same harness and release the same bus a second time.
  Harness(const Harness &) = delete;
  Harness &operator=(const Harness &) = delete;

  GstElement *Element() const { return H->element; }
  GstHarness *Raw() const { return H; }
  void SetCaps(const std::string &caps) { gst_harness_set_src_caps_str(H, caps.c_str()); }

  // Pushes one frame; returns the frame's message and fills `out` with the bytes that
  // came out.
  Result Push(const std::vector<uint8_t> &bytes, GstClockTime pts, std::vector<uint8_t> *out = nullptr) {
    // The buffer gets a copy of the bytes, so whatever the element draws can't reach the caller's
    // vector, which tests later compare with the output.
    GstBuffer *in = gst_buffer_new_memdup(bytes.data(), bytes.size());
    GST_BUFFER_PTS(in) = pts;
    // The push takes over the reference to `in`, which must not be used afterwards. The pulled
    // buffer belongs to us and is released below, after its bytes have been copied into `out`.
    GstBuffer *result = gst_harness_push_and_pull(H, in);
    EXPECT_NE(result, nullptr);
    if (result && out) {
      out->resize(gst_buffer_get_size(result));
      gst_buffer_extract(result, 0, out->data(), out->size());
    }
    if (result) gst_buffer_unref(result);
    // Read after the pull, when the frame has gone through. Messages empties the bus, so the count
    // below covers just what was posted since the last drain: a frame with two messages fails as
    // surely as one with none.
    std::vector<Result> results = Messages();
    EXPECT_EQ(results.size(), 1u) << "one message per frame";
    return results.empty() ? Result{} : results.back();
  }

  // Empties the bus without waiting. Element messages are returned in the order they were posted,
  // warnings are only added to Warnings, and messages of other types are discarded by the filtered
  // pop. Push calls this itself, so a test needs it only when it pushes through Raw.
  std::vector<Result> Messages() {
    std::vector<Result> results;
    while (GstMessage *m =
               gst_bus_pop_filtered(Bus, GstMessageType(GST_MESSAGE_ELEMENT | GST_MESSAGE_WARNING))) {
      if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_WARNING)
        ++Warnings;
      else
        results.push_back(ReadResult(gst_message_get_structure(m)));
      gst_message_unref(m);
    }
    return results;
  }

  // flush-stop with TRUE resets the running time and drops the current segment, so a new time
  // segment has to follow before the next buffer. A failed ASSERT here leaves only this function,
  // and the calling test goes on.
  void Flush() {
    ASSERT_TRUE(gst_harness_push_event(H, gst_event_new_flush_start()));
    ASSERT_TRUE(gst_harness_push_event(H, gst_event_new_flush_stop(TRUE)));
    GstSegment segment;
    gst_segment_init(&segment, GST_FORMAT_TIME);
    ASSERT_TRUE(gst_harness_push_event(H, gst_event_new_segment(&segment)));
  }

  // Grows only while Messages drains the bus, so it is up to date after a Push.
  int Warnings = 0;

private:
  GstHarness *H;
  GstBus *Bus;
};

// Options go through the same argument parser as a command line, so the tests compare the element
// with what batch mode would be told in text. `extra` is appended after the source.
BatchOptions BatchDefaults(std::vector<std::string> extra = {}) {
  std::vector<std::string> args{"--source", "demo"};
  args.insert(args.end(), extra.begin(), extra.end());
  return ParseBatchOptions(args);
}

// Compares one message with the batch engine's result. Tracking carries state from frame to frame,
// so both sides must have seen the same pictures in the same order since they started. `frame`
// only labels a failure; after a restart it differs from the index, for example picture 40 with
// index 0.
void ExpectSameAsBatch(const Result &r, const EngineFrame &f, uint64_t frame) {
  SCOPED_TRACE("frame " + std::to_string(frame));
  EXPECT_EQ(r.Frame, guint64(f.Index));
  EXPECT_EQ(r.Found, f.Found);
  EXPECT_EQ(r.Tracking, f.HasTrack);
  EXPECT_EQ(r.State, TrackStateName(f.State));
  // Without a candidate the element must report 0, whatever the engine's Confidence field holds.
  EXPECT_EQ(r.Confidence, f.HasCandidate ? f.Confidence : 0.0);
  // Position and score are compared only for a found face, so a run in which nothing is found
  // passes here. Tests that depend on a face being found have to check that separately.
  if (f.Found) {
    EXPECT_EQ(r.X352, f.X);
    EXPECT_EQ(r.Y352, f.Y);
    EXPECT_EQ(r.Radius352, f.Radius);
    EXPECT_EQ(r.Score, f.Score); // the same double, not a close one
  }
}

// --- Same frames, same results ---------------------------------------------------------

class SameSizeFormats : public testing::TestWithParam<GstVideoFormat> {};

TEST_P(SameSizeFormats, DemoFramesGiveBatchResultsAndOverlay) {
  const GstVideoFormat format = GetParam();
  Harness h(CapsFor(format, 352, 288));
  // A second engine is fed the same bitmaps next to the element. Both start without history, so
  // their results have to agree from frame 0.
  Engine run(BatchDefaults());
  TBitmap bmp;
  int found = 0;
  for (uint64_t i = 0; i < 30; ++i) {
    GstVideoInfo info;
    const std::vector<uint8_t> in = DemoBytes(i, format, 1, info);
    std::vector<uint8_t> out;
    const Result r = h.Push(in, i * FramePeriod, &out);
    DemoBitmap(i, bmp);
    const EngineFrame f = run.Process(bmp);
    ExpectSameAsBatch(r, f, i);
    EXPECT_EQ(r.Timestamp, i * FramePeriod);
    if (r.Found) {
      ++found;
      EXPECT_EQ(r.X, r.X352); // same size: frame coordinates are the picture's
      EXPECT_EQ(r.Y, r.Y352);
      EXPECT_EQ(r.Radius, r.Radius352);
    }
    // The frame that leaves is batch mode's overlay, and x/alpha bytes are kept.
    ASSERT_EQ(out.size(), in.size());
    // Mismatches are counted and checked once per frame; a check per pixel could print 101376
    // failures for a single wrong frame.
    int differing = 0;
    for (int y = 0; y < 288; ++y)
      for (int x = 0; x < 352; ++x) {
        const uint8_t *o = run.Overlay().ScanLine(y) + 3 * x;
        differing += !(PixelAt(out, info, x, y) == Pixel{o[0], o[1], o[2]});
      }
    EXPECT_EQ(differing, 0) << "frame " << i;
    if (GST_VIDEO_INFO_COMP_PSTRIDE(&info, 0) == 4) {
      // The fourth byte is the one no colour component uses: 0 + 1 + 2 + 3 minus theirs.
      const int spare = 6 - GST_VIDEO_INFO_COMP_POFFSET(&info, GST_VIDEO_COMP_R) -
                        GST_VIDEO_INFO_COMP_POFFSET(&info, GST_VIDEO_COMP_G) -
                        GST_VIDEO_INFO_COMP_POFFSET(&info, GST_VIDEO_COMP_B);
      int changed = 0;
      // Stepping by 4 through the whole buffer stays on the spare byte because a row is 352 * 4 =
      // 1408 bytes with no padding.
      for (size_t k = size_t(spare); k < out.size(); k += 4)
        changed += out[k] != 0x5a;
      EXPECT_EQ(changed, 0);
    }
  }
  // Keeps the loop from passing with nothing found, since the position checks are skipped on such
  // frames. Up to five of the 30 frames may miss.
  EXPECT_GE(found, 25) << "the demo face is found and followed";
}

INSTANTIATE_TEST_SUITE_P(Formats, SameSizeFormats,
                         testing::Values(GST_VIDEO_FORMAT_BGR, GST_VIDEO_FORMAT_RGB, GST_VIDEO_FORMAT_RGBx,
                                         GST_VIDEO_FORMAT_xBGR, GST_VIDEO_FORMAT_ARGB),
                         [](const testing::TestParamInfo<GstVideoFormat> &i) {
                           return std::string(gst_video_format_to_string(i.param));
                         });

// --- Caps negotiation ------------------------------------------------------------------

struct CapsCase {
  GstVideoFormat Format;
  int Scale;
};

// Without this, GoogleTest would print a failing parameter as raw bytes. It finds the function by
// argument-dependent lookup, so it must stay in the namespace of CapsCase.
void PrintTo(const CapsCase &c, std::ostream *os) {
  *os << gst_video_format_to_string(c.Format) << " x" << c.Scale;
}

class Negotiation : public testing::TestWithParam<CapsCase> {};

TEST_P(Negotiation, AcceptsFormatAndSizeAndMapsTheFaceBack) {
  const CapsCase c = GetParam();
  const std::string caps = CapsFor(c.Format, 352 * c.Scale, 288 * c.Scale);
  Harness h(caps);
  Engine run(BatchDefaults());
  TBitmap bmp;
  for (uint64_t i = 0; i < 6; ++i) {
    GstVideoInfo info;
    std::vector<uint8_t> out;
    const std::vector<uint8_t> in = DemoBytes(i, c.Format, c.Scale, info);
    const Result r = h.Push(in, i * FramePeriod, &out);
    EXPECT_EQ(out.size(), in.size());
    DemoBitmap(i, bmp);
    const EngineFrame f = run.Process(bmp);
    if (c.Scale == 1) {
      ExpectSameAsBatch(r, f, i);
    } else {
      // Scaled down (bilinear, as the sources scale) the picture is close to the demo
      // frame but not equal to it: the same face, placed by the cascade within one of its
      // steps (8 px, a tenth in size); the same ellipse has nearly the same score.
      EXPECT_EQ(r.Found, f.Found) << "frame " << i;
      if (f.Found) {
        EXPECT_NEAR(r.X352, f.X, 8);
        EXPECT_NEAR(r.Y352, f.Y, 8);
        // The tolerance grows with the face: a batch radius of 70 allows 0.1 * 70 + 1 = 8 pixels
        // either way.
        EXPECT_NEAR(r.Radius352, f.Radius, 0.1 * f.Radius + 1);
        if (r.X352 == f.X && r.Y352 == f.Y && r.Radius352 == f.Radius) {
          EXPECT_NEAR(r.Score, f.Score, 0.05 * f.Score);
        }
      }
    }
    if (r.Found) {
      // Pixel centres map as (x + 0.5) * scale - 0.5. At scale 2 an X352 of 100 lands on 200.5;
      // the expected value here is 201, and the tolerance of 1 admits rounding to either 200 or
      // 201.
      EXPECT_NEAR(r.X, c.Scale * r.X352 + (c.Scale - 1), 1);
      EXPECT_NEAR(r.Y, c.Scale * r.Y352 + (c.Scale - 1), 1);
      // A radius is a length, so it scales without the half-pixel shift that positions need.
      EXPECT_EQ(r.Radius, c.Scale * r.Radius352);
    }
  }
  GstPad *src = gst_element_get_static_pad(h.Element(), "src");
  // The caps on the source pad must equal those set on the input, so the element hands frames on
  // in the format and size in which they came.
  GstCaps *current = gst_pad_get_current_caps(src);
  GstCaps *expected = gst_caps_from_string(caps.c_str());
  ASSERT_NE(current, nullptr);
  EXPECT_TRUE(gst_caps_is_equal(current, expected)) << gst_caps_to_string(current);
  gst_caps_unref(expected);
  gst_caps_unref(current);
  gst_object_unref(src);
}

INSTANTIATE_TEST_SUITE_P(Caps, Negotiation,
                         testing::Values(CapsCase{GST_VIDEO_FORMAT_BGR, 1}, CapsCase{GST_VIDEO_FORMAT_BGR, 2},
                                         CapsCase{GST_VIDEO_FORMAT_RGBx, 1},
                                         CapsCase{GST_VIDEO_FORMAT_RGBx, 2}),
                         [](const testing::TestParamInfo<CapsCase> &i) {
                           return std::string(gst_video_format_to_string(i.param.Format)) + "_" +
                                  std::to_string(352 * i.param.Scale) + "x" +
                                  std::to_string(288 * i.param.Scale);
                         });

TEST(Negotiation, RefusesFormatsItCannotDraw) {
  GstHarness *h = gst_harness_new("facetrack");
  // The size is one the other tests use with packed RGB, so the planar YUV format is what the
  // refusal is about. Only a query is made, with no frame pushed, which is why a bare harness
  // without caps or bus is enough.
  GstCaps *i420 = gst_caps_from_string("video/x-raw,format=I420,width=352,height=288,framerate=25/1");
  GstPad *sink = gst_element_get_static_pad(h->element, "sink");
  EXPECT_FALSE(gst_pad_query_accept_caps(sink, i420));
  gst_object_unref(sink);
  gst_caps_unref(i420);
  gst_harness_teardown(h);
}

TEST(Negotiation, WideFrameIsCroppedAndTheFaceLandsInTheCrop) {
  // 640 x 360: the centred 440 x 360 is analysed; a face there maps into columns 100..539.
  Harness h(CapsFor(GST_VIDEO_FORMAT_BGR, 640, 360));
  GstVideoInfo info;
  // The crop keeps the full height at the picture's aspect: 360 * 352 / 288 = 440 columns, and
  // (640 - 440) / 2 = 100 is the first of them.
  gst_video_info_set_format(&info, GST_VIDEO_FORMAT_BGR, 640, 360);
  int found = 0;
  for (uint64_t i = 0; i < 6; ++i) {
    // The demo frame stretched over the crop rectangle, grey beside it.
    TBitmap bmp;
    DemoBitmap(i, bmp);
    // The copy below picks the nearest source pixel by integer division and stays inside the
    // bitmap: row 359 reads 359 * 288 / 360 = 287, and column 539 reads 439 * 352 / 440 = 351.
    std::vector<uint8_t> bytes(GST_VIDEO_INFO_SIZE(&info), 128);
    for (int y = 0; y < 360; ++y)
      for (int x = 100; x < 540; ++x)
        std::memcpy(bytes.data() + size_t(y) * GST_VIDEO_INFO_PLANE_STRIDE(&info, 0) + 3 * x,
                    bmp.ScanLine(y * 288 / 360) + 3 * ((x - 100) * 352 / 440), 3);
    const Result r = h.Push(bytes, i * FramePeriod);
    if (!r.Found) continue;
    ++found;
    const DemoFace face = DemoFaceAt(i);
    // Auto mode's cascade places the cartoon face within a hit of its centre.
    EXPECT_NEAR(r.X352, face.CentreX, 15);
    EXPECT_NEAR(r.Y352, face.CentreY, 15);
    // The inverse of the crop, taken at pixel centres: X352 = 176 gives 100 + 176.5 * 1.25 - 0.5 =
    // 320.125. Y has the same factor, 360 / 288 = 1.25, but no offset, as the crop spans the full
    // height.
    EXPECT_NEAR(r.X, 100 + (r.X352 + 0.5) * 440 / 352 - 0.5, 1);
    EXPECT_NEAR(r.Y, (r.Y352 + 0.5) * 360 / 288 - 0.5, 1);
    EXPECT_NEAR(r.Radius, r.Radius352 * 1.25, 1);
  }
  EXPECT_GE(found, 4);
}

// --- Properties ------------------------------------------------------------------------

TEST(Properties, DefaultsGiveBatchDefaults) {
  GstElement *e = gst_element_factory_make("facetrack", nullptr);
  ASSERT_NE(e, nullptr);
  // The settings are read straight from a new element; no harness or frame is needed to turn them
  // into engine options.
  const EngineOptions element = FacetrackEngineOptions(FacetrackElementSettings(e));
  const BatchOptions batch = BatchDefaults();
  EXPECT_EQ(element.Values.MotionThreshold, batch.Values.MotionThreshold);
  EXPECT_EQ(element.Values.GradientThreshold, batch.Values.GradientThreshold);
  // long double equality: the same extended value StrToFloat("0.35") gives, not 0.35 widened.
  EXPECT_EQ(element.Values.NormRFrom, batch.Values.NormRFrom);
  EXPECT_EQ(element.Values.NormRTo, batch.Values.NormRTo);
  EXPECT_EQ(element.Values.NormGFrom, batch.Values.NormGFrom);
  EXPECT_EQ(element.Values.NormGTo, batch.Values.NormGTo);
  EXPECT_EQ(element.RadiusFrom, batch.RadiusFrom);
  EXPECT_EQ(element.RadiusTo, batch.RadiusTo);
  EXPECT_EQ(element.Mode, batch.Mode);
  EXPECT_EQ(element.MinConfidence, batch.MinConfidence);
  EXPECT_EQ(element.LostAfter, batch.LostAfter);
  gst_object_unref(e);
}

TEST(Properties, RadiusFollowsTheModeUntilSetAsBatchModesRadiusDoes) {
  struct Case {
    const char *Mode;
    int SetFrom; // 0: not set
    int From, To;
  };
  // The last case sets only the lower bound: the upper one must still come from the mode, giving
  // 30..75. Batch mode takes both ends in one option, so there the 75 is written out.
  for (const Case c : {Case{"auto", 0, 20, 140}, Case{"track", 0, 60, 75}, Case{"search", 0, 60, 75},
                       Case{"track", 30, 30, 75}}) {
    GstElement *e = gst_element_factory_make("facetrack", nullptr);
    ASSERT_NE(e, nullptr);
    // Set before the mode on purpose: the mode change that follows must not replace a bound
    // already set.
    if (c.SetFrom) g_object_set(e, "radius-from", c.SetFrom, nullptr);
    // Parses the text into the enum, so the element accepts the same mode names as the batch
    // option.
    gst_util_set_object_arg(G_OBJECT(e), "mode", c.Mode);
    const EngineOptions element = FacetrackEngineOptions(FacetrackElementSettings(e));
    std::vector<std::string> args{"--source", "demo", "--mode", c.Mode};
    if (c.SetFrom) args.insert(args.end(), {"--radius", std::to_string(c.SetFrom) + "..75"});
    const BatchOptions batch = ParseBatchOptions(args);
    EXPECT_EQ(element.RadiusFrom, c.From) << c.Mode;
    EXPECT_EQ(element.RadiusTo, c.To) << c.Mode;
    EXPECT_EQ(batch.RadiusFrom, c.From) << c.Mode;
    EXPECT_EQ(batch.RadiusTo, c.To) << c.Mode;
    gst_object_unref(e);
  }
}

TEST(Properties, TrackingPolicyFollowsBatchModeOptions) {
  const struct {
    const char *Mode;
    double MinConfidence;
    int LostAfter;
  } cases[] = {{"search", 0.45, 3}, {"track", 0.2, 1}, {"auto", 0.9, 2}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Mode);
    Harness h(CapsFor(GST_VIDEO_FORMAT_BGR, 352, 288));
    gst_util_set_object_arg(G_OBJECT(h.Element()), "mode", c.Mode);
    g_object_set(h.Element(), "min-confidence", c.MinConfidence, "lost-after", c.LostAfter, nullptr);
    char confidence[32];
    // The batch side gets the number as text: %g turns 0.45 into "0.45", which its parser reads
    // back.
    std::snprintf(confidence, sizeof confidence, "%g", c.MinConfidence);
    Engine run(BatchDefaults(
        {"--mode", c.Mode, "--min-confidence", confidence, "--lost-after", std::to_string(c.LostAfter)}));
    TBitmap bmp;
    for (uint64_t i = 0; i < 8; ++i) {
      GstVideoInfo info;
      const Result r = h.Push(DemoBytes(i, GST_VIDEO_FORMAT_BGR, 1, info), i * FramePeriod);
      DemoBitmap(i, bmp);
      ExpectSameAsBatch(r, run.Process(bmp), i);
    }
  }
}

TEST(Properties, SkinBoundMeansItsDecimalText) {
  const struct {
    double Value;
    const char *Text;
  } cases[] = {{0.35, "0.35"}, {0.3, "0.3"}, {0.1, "0.1"},   {0.57, "0.57"},
               {1.0, "1"},     {0.0, "0"},   {1e-5, "1e-05"}};
  GstElement *e = gst_element_factory_make("facetrack", nullptr);
  for (const auto &c : cases) {
    // The one element is reused, each value replacing the one before, and the settings are read
    // again after each change.
    g_object_set(e, "norm-g-to", c.Value, nullptr);
    EXPECT_EQ(DecimalText(c.Value), c.Text);
    EXPECT_EQ(FacetrackEngineOptions(FacetrackElementSettings(e)).Values.NormGTo, StrToFloat(c.Text))
        << c.Text;
  }
  // The point of going through the text: the widened double is another number.
  EXPECT_NE(StrToFloat("0.35"), (long double)0.35);
  gst_object_unref(e);
}

TEST(Properties, ChangedMidStreamApplyFromTheNextFrame) {
  Harness h(CapsFor(GST_VIDEO_FORMAT_BGR, 352, 288));
  Engine same(BatchDefaults());
  // The control: it keeps the old options throughout, so a difference from it after frame 6 proves
  // that the change had an effect and not merely that both sides ignored it.
  Engine unchanged(BatchDefaults());
  // The element is given only a new upper bound below. The 0.35 restates the lower bound it
  // already has; if that default changed, this text would have to change too.
  const BatchOptions changed = BatchDefaults({"--norm-r", "0.35..0.45", "--gradient-threshold", "40"});
  TBitmap bmp;
  int differs = 0;
  for (uint64_t i = 0; i < 12; ++i) {
    if (i == 6) {
      // Both sides change between frames 5 and 6, before frame 6 is pushed or processed. The same
      // engine goes on with its history, as the element is expected to.
      g_object_set(h.Element(), "norm-r-to", 0.45, "gradient-threshold", 40, nullptr);
      same.UpdateOptions(changed);
    }
    GstVideoInfo info;
    const Result r = h.Push(DemoBytes(i, GST_VIDEO_FORMAT_BGR, 1, info), i * FramePeriod);
    DemoBitmap(i, bmp);
    ExpectSameAsBatch(r, same.Process(bmp), i);
    const EngineFrame u = unchanged.Process(bmp);
    if (i >= 6) differs += u.Score != r.Score || u.X != r.X352 || u.Radius != r.Radius352;
  }
  EXPECT_GT(differs, 0) << "the change shows in the results";
}

TEST(Properties, ViewChangedMidStreamShowsOnTheNextFrame) {
  Harness h(CapsFor(GST_VIDEO_FORMAT_BGR, 352, 288));
  Engine run(BatchDefaults());
  TBitmap bmp;
  for (uint64_t i = 0; i < 4; ++i) {
    // Enum properties travel through the variadic call as int, hence the cast. Drawing is switched
    // off as well, so that no overlay covers the mask pixels compared below.
    if (i == 2) g_object_set(h.Element(), "view", int(FacetrackView::Edge), "draw", FALSE, nullptr);
    GstVideoInfo info;
    std::vector<uint8_t> out;
    const std::vector<uint8_t> in = DemoBytes(i, GST_VIDEO_FORMAT_BGR, 1, info);
    h.Push(in, i * FramePeriod, &out);
    DemoBitmap(i, bmp);
    run.Process(bmp);
    // The engine must process the first two frames as well, though their output isn't compared, so
    // that its history matches the element's.
    if (i < 2) continue;
    int wrong = 0;
    for (int y = 0; y < 288; ++y)
      for (int x = 0; x < 352; ++x) {
        // Masks are indexed column first, [x][y], unlike the bitmaps, which are read by row.
        const uint8_t v = run.State().EdgeMask[x][y] ? 255 : 0;
        wrong += !(PixelAt(out, info, x, y) == Pixel{v, v, v});
      }
    EXPECT_EQ(wrong, 0) << "frame " << i;
  }
}

TEST(Properties, DrawOffLeavesTheFrameAsItCame) {
  Harness h(CapsFor(GST_VIDEO_FORMAT_RGBx, 704, 576));
  g_object_set(h.Element(), "draw", FALSE, nullptr);
  for (uint64_t i = 0; i < 3; ++i) {
    GstVideoInfo info;
    std::vector<uint8_t> out;
    const std::vector<uint8_t> in = DemoBytes(i, GST_VIDEO_FORMAT_RGBx, 2, info);
    const Result r = h.Push(in, i * FramePeriod, &out);
    if (i >= 1) {
      EXPECT_TRUE(r.Found) << "frame " << i;
    }
    // Compared as a plain bool, so a failure doesn't print both buffers. This covers the x bytes
    // too, and frames in which a face was found but must not be drawn.
    EXPECT_TRUE(out == in) << "frame " << i;
  }
}

// A frame another branch still holds (a tee) is never written: the element draws on its
// own copy, and without drawing it passes the very pixels on, uncopied.
TEST(Properties, SharedFrameIsCopiedOnlyToBeDrawnOn) {
  for (const bool draw : {true, false}) {
    Harness h(CapsFor(GST_VIDEO_FORMAT_BGRx, 704, 576));
    g_object_set(h.Element(), "draw", gboolean(draw), nullptr);
    for (uint64_t i = 0; i < 3; ++i) {
      GstVideoInfo info;
      const std::vector<uint8_t> bytes = DemoBytes(i, GST_VIDEO_FORMAT_BGRx, 2, info);
      GstBuffer *in = gst_buffer_new_memdup(bytes.data(), bytes.size());
      GST_BUFFER_PTS(in) = i * FramePeriod;
      // The second reference makes the buffer shared and therefore not writable. The push consumes
      // the first; this one keeps the input alive for comparison. Harness::Push can't be used
      // here, because it makes and releases its buffers itself.
      GstBuffer *held = gst_buffer_ref(in);
      GstBuffer *out = gst_harness_push_and_pull(h.Raw(), in);
      ASSERT_NE(out, nullptr);
      const std::vector<Result> results = h.Messages();
      ASSERT_EQ(results.size(), 1u);
      const Result &r = results.back();
      GstMapInfo a, b;
      ASSERT_TRUE(gst_buffer_map(held, &a, GST_MAP_READ));
      ASSERT_TRUE(gst_buffer_map(out, &b, GST_MAP_READ));
      EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), a.data)) << "frame " << i << " draw " << draw;
      if (draw && r.Found) {
        EXPECT_FALSE(std::equal(bytes.begin(), bytes.end(), b.data)) << "frame " << i;
      }
      if (!draw) {
        // Equal addresses, not just equal contents, show that the frame was passed on without a
        // copy.
        EXPECT_EQ(a.data, b.data) << "frame " << i;
      }
      gst_buffer_unmap(held, &a);
      gst_buffer_unmap(out, &b);
      gst_buffer_unref(held);
      gst_buffer_unref(out);
      if (i >= 1) {
        EXPECT_TRUE(r.Found) << "frame " << i;
      }
    }
  }
}

TEST(Properties, SwappedRangeWarnsAndFindsNothing) {
  Harness h(CapsFor(GST_VIDEO_FORMAT_BGR, 352, 288));
  // 80..70 is an empty range. The element must still pass each frame on with its one message,
  // which Push checks, and report no face.
  g_object_set(h.Element(), "radius-from", 80, "radius-to", 70, nullptr);
  for (uint64_t i = 0; i < 3; ++i) {
    GstVideoInfo info;
    EXPECT_FALSE(h.Push(DemoBytes(i, GST_VIDEO_FORMAT_BGR, 1, info), i * FramePeriod).Found);
  }
  EXPECT_EQ(h.Warnings, 1) << "one warning, not one per frame";
}

// --- Restarts --------------------------------------------------------------------------

// After a restart the element counts from 0 and searches again, as a new batch run does.
void ExpectFreshRun(Harness &h, GstVideoFormat format, uint64_t first) {
  // Must be given pictures at 352 x 288, since the frames are made at scale 1. `first` picks the
  // pictures and timestamps, while the element's own count has to start at 0: with first = 40,
  // picture 42 is frame 2.
  Engine fresh(BatchDefaults());
  TBitmap bmp;
  for (uint64_t i = first; i < first + 4; ++i) {
    GstVideoInfo info;
    const Result r = h.Push(DemoBytes(i, format, 1, info), i * FramePeriod);
    DemoBitmap(i, bmp);
    const EngineFrame f = fresh.Process(bmp);
    ExpectSameAsBatch(r, f, i);
    EXPECT_EQ(r.Frame, i - first);
  }
}

TEST(Restart, FlushStartsTheAnalysisAgain) {
  Harness h(CapsFor(GST_VIDEO_FORMAT_BGR, 352, 288));
  // Gives the element a history and a frame count to forget; without it the check after the flush
  // would hold trivially.
  for (uint64_t i = 0; i < 5; ++i) {
    GstVideoInfo info;
    h.Push(DemoBytes(i, GST_VIDEO_FORMAT_BGR, 1, info), i * FramePeriod);
  }
  h.Flush();
  ExpectFreshRun(h, GST_VIDEO_FORMAT_BGR, 40);
}

TEST(Restart, CapsChangeStartsTheAnalysisAgain) {
  Harness h(CapsFor(GST_VIDEO_FORMAT_BGR, 704, 576));
  for (uint64_t i = 0; i < 5; ++i) {
    GstVideoInfo info;
    h.Push(DemoBytes(i, GST_VIDEO_FORMAT_BGR, 2, info), i * FramePeriod);
  }
  // Both the format and the size change, and the frames that follow are already 352 x 288, so the
  // results can again be compared exactly.
  h.SetCaps(CapsFor(GST_VIDEO_FORMAT_RGBx, 352, 288));
  ExpectFreshRun(h, GST_VIDEO_FORMAT_RGBx, 40);
}

TEST(Restart, FitChangeStartsTheAnalysisAgain) {
  Harness h(CapsFor(GST_VIDEO_FORMAT_BGR, 352, 288));
  for (uint64_t i = 0; i < 5; ++i) {
    GstVideoInfo info;
    h.Push(DemoBytes(i, GST_VIDEO_FORMAT_BGR, 1, info), i * FramePeriod);
  }
  // A 352 x 288 frame already has the picture's size and shape, so changing the fit shouldn't
  // alter the pixels analysed. That is why an engine with default options can still serve as the
  // reference.
  g_object_set(h.Element(), "fit", int(FitMode::Squeeze), nullptr);
  ExpectFreshRun(h, GST_VIDEO_FORMAT_BGR, 40);
}

TEST(Negotiation, EveryFitAnalysesAWideFrame) {
  for (FitMode fit : {FitMode::Crop, FitMode::Squeeze, FitMode::Pad}) {
    Harness h(CapsFor(GST_VIDEO_FORMAT_RGB, 640, 360));
    g_object_set(h.Element(), "fit", int(fit), nullptr);
    GstVideoInfo info;
    gst_video_info_set_format(&info, GST_VIDEO_FORMAT_RGB, 640, 360);
    const std::vector<uint8_t> grey(GST_VIDEO_INFO_SIZE(&info), 100);
    for (uint64_t i = 0; i < 3; ++i) {
      std::vector<uint8_t> out;
      const Result r = h.Push(grey, i * FramePeriod, &out);
      EXPECT_EQ(r.Frame, i);
      // Pad's black bars have edges of their own, which the search may score.
      if (fit != FitMode::Pad) {
        EXPECT_FALSE(r.Found) << "nothing to find in grey";
        // Drawing is still on here, so this also shows that nothing is drawn when nothing is
        // found.
        EXPECT_TRUE(out == grey);
      }
    }
  }
}

// --- Views -----------------------------------------------------------------------------

struct ViewCase {
  FacetrackView View;
  const char *Name;
};

void PrintTo(const ViewCase &c, std::ostream *os) { *os << c.Name; }

class Views : public testing::TestWithParam<ViewCase> {};

TEST_P(Views, ShowTheMaskOrContourPixels) {
  const FacetrackView view = GetParam().View;
  Harness h(CapsFor(GST_VIDEO_FORMAT_BGR, 352, 288));
  g_object_set(h.Element(), "view", int(view), "draw", FALSE, nullptr);
  Engine run(BatchDefaults());
  TBitmap bmp;
  for (uint64_t i = 0; i < 3; ++i) {
    GstVideoInfo info;
    std::vector<uint8_t> out;
    h.Push(DemoBytes(i, GST_VIDEO_FORMAT_BGR, 1, info), i * FramePeriod, &out);
    DemoBitmap(i, bmp);
    run.Process(bmp);
    const WorkingState &ws = run.State();
    // Contour falls through to EdgeMask only because the reference must bind to something; that
    // case reads the contour bitmap and leaves the plane alone.
    const BytePlane &plane = view == FacetrackView::Motion   ? ws.MotionMask
                             : view == FacetrackView::Region ? ws.SkinRegion
                                                             : ws.EdgeMask;
    int wrong = 0, set = 0;
    for (int y = 0; y < 288; ++y)
      for (int x = 0; x < 352; ++x) {
        Pixel want;
        if (view == FacetrackView::Contour) {
          const uint8_t *p = run.Contour().ScanLine(y) + 3 * x;
          want = {p[0], p[1], p[2]};
        } else {
          const uint8_t v = plane[x][y] ? 255 : 0;
          set += v != 0;
          want = {v, v, v};
        }
        wrong += !(PixelAt(out, info, x, y) == want);
      }
    EXPECT_EQ(wrong, 0) << "frame " << i;
    // An all-black output would match an all-black mask, so Region and Edge must have some cells
    // set. Contour doesn't count `set` at all, and for Motion an empty mask is accepted.
    if (view != FacetrackView::Contour && view != FacetrackView::Motion) {
      EXPECT_GT(set, 0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Masks, Views,
                         testing::Values(ViewCase{FacetrackView::Motion, "motion"},
                                         ViewCase{FacetrackView::Region, "region"},
                                         ViewCase{FacetrackView::Edge, "edge"},
                                         ViewCase{FacetrackView::Contour, "contour"}),
                         [](const testing::TestParamInfo<ViewCase> &i) { return std::string(i.param.Name); });

TEST(Views, MaskIsScaledUpOntoALargerFrame) {
  Harness h(CapsFor(GST_VIDEO_FORMAT_xRGB, 704, 576));
  g_object_set(h.Element(), "view", int(FacetrackView::Edge), "draw", FALSE, nullptr);
  Engine run(BatchDefaults());
  TBitmap bmp;
  for (uint64_t i = 0; i < 2; ++i) {
    GstVideoInfo info;
    std::vector<uint8_t> out;
    h.Push(DemoBytes(i, GST_VIDEO_FORMAT_xRGB, 2, info), i * FramePeriod, &out);
    DemoBitmap(i, bmp);
    run.Process(bmp);
    // Each mask cell fills a 2 x 2 block, white or black; the cells are the demo mask's
    // but for the few the scaled-down picture changes.
    int uneven = 0, grey = 0, differ = 0;
    for (int y = 0; y < 576; y += 2)
      for (int x = 0; x < 704; x += 2) {
        const Pixel p = PixelAt(out, info, x, y);
        uneven += !(PixelAt(out, info, x + 1, y) == p && PixelAt(out, info, x, y + 1) == p &&
                    PixelAt(out, info, x + 1, y + 1) == p);
        grey += !(p == Pixel{0, 0, 0} || p == Pixel{255, 255, 255});
        differ += (p.B == 255) != (run.State().EdgeMask[x / 2][y / 2] != 0);
      }
    EXPECT_EQ(uneven, 0) << "frame " << i;
    EXPECT_EQ(grey, 0) << "frame " << i;
    // Fewer than 1013 of the 101376 cells, about one percent, may differ. Testing p.B alone is
    // enough, since the grey count has already shown the pixels to be black or white.
    EXPECT_LT(differ, 352 * 288 / 100) << "frame " << i;
  }
}

} // namespace

// Stays outside the anonymous namespace: GstVideoFormat is a global C type, and GoogleTest looks
// for PrintTo in the namespace of the type it prints.
void PrintTo(GstVideoFormat format, std::ostream *os) { *os << gst_video_format_to_string(format); }

int main(int argc, char **argv) {
  // GStreamer must be initialised before the plugin can be registered, and the registration must
  // be done before the tests create the element by name. Both init calls remove the arguments they
  // recognise, so each sees what the other leaves.
  gst_init(&argc, &argv);
  // The element's own code, registered in-process: no plugin file or GST_PLUGIN_PATH.
  if (!gst_plugin_register_static(GST_VERSION_MAJOR, GST_VERSION_MINOR, "facetrack", "facetrack element",
                                  FacetrackPluginInit, "test", "unknown", "facetrack", "facetrack", "none")) {
    std::fprintf(stderr, "cannot register the facetrack element\n");
    return 1;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

// Two faces: the demo face at the left and its mirror image at the right.
TEST(Properties, FacesAllPutsEveryFaceWithItsIdInTheMessageAsBatchModeReportsThem) {
  TBitmap demo, two;
  // The face has to lie in the left half of this frame, columns 0 to 175, since only that half is
  // used. Column 176 then repeats column 175, and column 351 repeats column 0.
  DemoBitmap(450, demo);
  two.SetSize(352, 288);
  for (int y = 0; y < 288; ++y)
    for (int x = 0; x < 352; ++x)
      std::memcpy(two.ScanLine(y) + 3 * x, demo.ScanLine(y) + 3 * (x < 176 ? x : 351 - x), 3);
  std::vector<uint8_t> bytes(352 * 288 * 3);
  for (int y = 0; y < 288; ++y)
    std::memcpy(bytes.data() + 352 * 3 * y, two.ScanLine(y), 352 * 3);
  Harness h(CapsFor(GST_VIDEO_FORMAT_BGR, 352, 288));
  // 0 is the element's counterpart of batch mode's "--faces all".
  g_object_set(h.Element(), "faces", 0, nullptr);
  EngineOptions o = BatchDefaults({"--faces", "all"});
  Engine batch(o);
  size_t most = 0;
  // The same still picture is pushed 30 times, so the ids and the number of faces depend only on
  // how tracking builds up over the frames.
  for (int n = 0; n < 30; ++n) {
    const Result r = h.Push(bytes, n * FramePeriod);
    const EngineFrame f = batch.Process(two);
    const std::vector<ReportedFace> faces = ReportedFaces(f);
    // An ASSERT, because the loop below indexes both lists by the length of one.
    ASSERT_EQ(r.Faces.size(), faces.size()) << n;
    for (size_t i = 0; i < faces.size(); ++i) {
      EXPECT_EQ(r.Faces[i].Id, faces[i].Id) << n;
      EXPECT_EQ(r.Faces[i].X352, faces[i].X) << n;
      EXPECT_EQ(r.Faces[i].Y352, faces[i].Y) << n;
      EXPECT_EQ(r.Faces[i].Radius352, faces[i].Radius) << n;
    }
    if (r.Found) {
      ASSERT_FALSE(r.Faces.empty());
      EXPECT_EQ(r.Faces[0].X352, r.X352) << "the reported face first";
    }
    most = std::max(most, r.Faces.size());
  }
  // The largest count seen must be exactly 2. Early frames may report fewer, but a third face on
  // even one frame fails.
  EXPECT_EQ(most, 2u) << "both faces";
}
