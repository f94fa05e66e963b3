// SPDX-License-Identifier: MIT
// Reference and fast versions of the three hot kernels at the program's sizes, one
// thread, on frames of the demo camera: the analysis sweep (with an OpenCV pipeline
// computing the same kinds of masks as a peer, and once more on a noisy scene), the
// initial search over radii 60..75 and one tracking step at TrackRadius 60; then the demo
// renderer, one whole batch frame and batch mode's loop.
#include <benchmark/benchmark.h>
#include <facetrack/facetrack.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "analysis/Analysis.h"
#include "batch/BatchOptions.h"
#include "batch/Csv.h"
#include "engine/Engine.h"
#include "engine/PictureFit.h"
#include "simd/Isa.h"
#include "tracking/Tracking.h"
#include "tracking/Verifier.h"
#include "video/DemoScene.h"
#include "video/FrameBitmap.h"

#if FACETRACK_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif
#if FACETRACK_HAVE_OPENCV && FACETRACK_HAVE_CASCADE
#include <opencv2/objdetect.hpp>

#include "tracking/HaarCascade.h"
#endif

namespace {

constexpr int W = 352, H = 288;

// The main scene is the program's demo camera (a skin-tone face with eyes, mouth and hair
// over a textured background, a little noise): two consecutive frames, the face moving.
void DemoFrame(TBitmap &bmp, uint64_t index) {
  VideoFrame frame;
  RenderDemoFrame(index, frame);
  CopyFrameToBitmap(frame, bmp);
}

// A harder scene for the sweep: heavy independent noise in both frames (so that most pixels
// need their motion value), a textured background and a skin-coloured ellipse.
void PaintNoisyScene(TBitmap &bmp, int faceX, unsigned seed) {
  bmp.SetSize(W, H);
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> noise(-10, 10);
  for (int y = 0; y < H; ++y) {
    uint8_t *line = bmp.ScanLine(y);
    for (int x = 0; x < W; ++x) {
      int b = 70 + x / 8, g = 90 + y / 6, r = 60 + (x + y) / 12;
      if ((x / 11 + y / 13) % 3 == 0) {
        b += 25;
        g += 15;
      }
      const double dx = (x - faceX) / 50.0, dy = (y - 140) / 65.0;
      if (dx * dx + dy * dy <= 1.0) {
        b = 120;
        g = 150;
        r = 215;
        if ((x / 7 + y / 9) % 5 == 0) g -= 30;
      }
      line[3 * x] = uint8_t(std::clamp(b + noise(gen), 0, 255));
      line[3 * x + 1] = uint8_t(std::clamp(g + noise(gen), 0, 255));
      line[3 * x + 2] = uint8_t(std::clamp(r + noise(gen), 0, 255));
    }
  }
}

constexpr uint64_t SceneFrame = 100;

struct Scene {
  WorkingState ws;
  AnalysisValues values;
  explicit Scene(bool noisy) {
    ws.MakeBitmaps();
    if (noisy) {
      PaintNoisyScene(*ws.PrevFrame, 168, 1);
      PaintNoisyScene(*ws.CurFrame, 170, 2);
    } else {
      DemoFrame(*ws.PrevFrame, SceneFrame);
      DemoFrame(*ws.CurFrame, SceneFrame + 1);
    }
    ws.ContourBmp->Assign(ws.CurFrame); // Skin Contour pressed: every contour pixel is written
    SweepReference(ws, values);
  }
};

// On the heap, as the program keeps its working state inside the window object: the plain
// sweep's strided plane accesses are sensitive to where the planes lie.
Scene &TheScene() {
  static Scene *scene = new Scene(false);
  return *scene;
}

Scene &NoisyScene() {
  static Scene *scene = new Scene(true);
  return *scene;
}

void BM_AnalysisReference(benchmark::State &state) {
  Scene &s = TheScene();
  for (auto _ : state)
    SweepReference(s.ws, s.values);
}

void BM_AnalysisFast(benchmark::State &state) {
  Scene &s = TheScene();
  for (auto _ : state)
    Sweep(s.ws, s.values);
  state.SetLabel(IsaName(ActiveIsa()));
}

void BM_NoisyAnalysisReference(benchmark::State &state) {
  Scene &s = NoisyScene();
  for (auto _ : state)
    SweepReference(s.ws, s.values);
}

void BM_NoisyAnalysisFast(benchmark::State &state) {
  Scene &s = NoisyScene();
  for (auto _ : state)
    Sweep(s.ws, s.values);
  state.SetLabel(IsaName(ActiveIsa()));
}

void BM_SearchReference(benchmark::State &state) {
  Scene &s = TheScene();
  for (auto _ : state)
    benchmark::DoNotOptimize(InitialSearchReference(s.ws, 60, 75));
}

void BM_SearchFast(benchmark::State &state) {
  Scene &s = TheScene();
  for (auto _ : state)
    benchmark::DoNotOptimize(InitialSearch(s.ws, 60, 75));
  state.SetLabel(IsaName(ActiveIsa()));
}

// The track where the demo face is, at the default TrackRadius of 60.
void SetTrack(WorkingState &ws) {
  const DemoFace face = DemoFaceAt(SceneFrame + 1);
  ws.TrackX = face.CentreX;
  ws.TrackY = face.CentreY;
  ws.TrackRadius = 60;
}

void BM_TrackingReference(benchmark::State &state) {
  Scene &s = TheScene();
  SetTrack(s.ws);
  for (auto _ : state)
    benchmark::DoNotOptimize(SearchNearTrackReference(s.ws));
}

void BM_TrackingFast(benchmark::State &state) {
  Scene &s = TheScene();
  SetTrack(s.ws);
  for (auto _ : state)
    benchmark::DoNotOptimize(SearchNearTrack(s.ws));
  state.SetLabel(IsaName(ActiveIsa()));
}

// The search's candidates: the strongest distinct rings instead of the single best.
void BM_RingPeaks(benchmark::State &state) {
  Scene &s = TheScene();
  for (auto _ : state)
    benchmark::DoNotOptimize(RingPeaks(s.ws, 60, 75, 8));
  state.SetLabel(IsaName(ActiveIsa()));
}

// One verification: the cascade on the demo face's region only (what a search frame pays
// per candidate and a tracking frame every few frames).
void BM_Verifier(benchmark::State &state) {
  Scene &s = TheScene();
  FaceVerifier verifier;
  if (!verifier.Load()) {
    state.SkipWithError("face verifier not built or cascade missing");
    return;
  }
  const DemoFace face = DemoFaceAt(SceneFrame + 1);
  bool ok = false;
  for (auto _ : state)
    benchmark::DoNotOptimize(ok = verifier.Verify(s.ws, face.CentreX, face.CentreY, face.Radius));
  state.SetLabel(ok ? "confirmed" : "refused");
}

// The cascade over the whole frame at the default radius range's face sizes: what auto
// mode pays on a frame without a held face.
void BM_Locate(benchmark::State &state) {
  Scene &s = TheScene();
  FaceVerifier verifier;
  if (!verifier.Load()) {
    state.SkipWithError("face verifier not built or cascade missing");
    return;
  }
  size_t faces = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(faces = verifier.Locate(s.ws, 60, 75).size());
  state.SetLabel(std::to_string(faces) + " faces");
}

// The demo camera's renderer alone, frame after frame into one reused picture.
void BM_Demo(benchmark::State &state) {
  VideoFrame frame;
  uint64_t index = 0;
  for (auto _ : state) {
    RenderDemoFrame(index++, frame);
    benchmark::DoNotOptimize(frame.Pixels.data());
  }
}

// One whole batch frame as Engine does it (contour background, analysis pass, tracking
// step, overlay) on consecutive demo frames, the run and its buffers reused. Drawing the
// next frame is left out of the time. Track mode is the tracker alone; auto mode adds the
// confidence cues and, where it is built, the verifier every few frames.
void FrameIn(benchmark::State &state, TrackMode mode) {
  BatchOptions options;
  options.Mode = mode;
  Engine run{options};
  VideoFrame frame;
  TBitmap bitmap;
  uint64_t index = 0;
  int searches = 0;
  for (auto _ : state) {
    state.PauseTiming();
    RenderDemoFrame(index++, frame);
    CopyFrameToBitmap(frame, bitmap);
    state.ResumeTiming();
    searches += run.Process(bitmap).Searched;
  }
  state.SetLabel(std::string(IsaName(ActiveIsa())) + " searches=" + std::to_string(searches));
}
void BM_Frame(benchmark::State &state) { FrameIn(state, TrackMode::Track); }
void BM_FrameAuto(benchmark::State &state) { FrameIn(state, TrackMode::Auto); }

// Batch mode's loop without its files: render, copy, process, format the CSV row.
void BM_Batch(benchmark::State &state) {
  Engine run{BatchOptions{}};
  VideoFrame frame;
  TBitmap bitmap;
  uint64_t index = 0;
  for (auto _ : state) {
    RenderDemoFrame(index++, frame);
    CopyFrameToBitmap(frame, bitmap);
    benchmark::DoNotOptimize(CsvRow(run.Process(bitmap)));
  }
  state.SetLabel(IsaName(ActiveIsa()));
}

// The library's Tracker::process per frame, what the Python module's overhead is measured
// against (bench/python_overhead.py uses the same frames): the first 50 demo frames, at
// 352 x 288 or scaled to W x H by the nearest pixel, 200 frames from a fresh tracker.
void BM_ApiProcess(benchmark::State &state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  std::vector<std::vector<uint8_t>> frames(50);
  VideoFrame frame;
  for (size_t k = 0; k < frames.size(); ++k) {
    RenderDemoFrame(k, frame);
    frames[k].resize(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        std::memcpy(&frames[k][(size_t(y) * w + x) * 3], frame.Row(y * H / h) + 3 * (x * W / w), 3);
  }
  facetrack::Tracker tracker;
  size_t i = 0;
  for (auto _ : state) {
    const facetrack::Result r = tracker.process(
        facetrack::FrameView::packed(frames[i++ % frames.size()].data(), w, h, facetrack::PixelFormat::bgr));
    benchmark::DoNotOptimize(r.found);
  }
  state.SetLabel(IsaName(ActiveIsa()));
}

// Fits the frame to the picture, cropped, once per iteration.
void TimeFit(benchmark::State &state, const PixelPlanes &planes, int w, int h) {
  FitPlan plan = MakeFitPlan(MakeFrameFit(w, h, 1, 1, FitMode::Crop));
  TBitmap picture;
  for (auto _ : state) {
    FitPicture(planes, plan, picture);
    benchmark::DoNotOptimize(picture.ScanLine(0));
  }
  state.SetLabel(IsaName(ActiveIsa()));
}

// The picture fit alone: a W x H BGRx frame (the element's usual format) into 352 x 288.
void BM_Fit(benchmark::State &state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  std::vector<uint8_t> pixels(size_t(w) * h * 4);
  std::mt19937 rng(7);
  for (uint8_t &p : pixels)
    p = uint8_t(rng());
  PixelPlanes planes;
  planes.Data[0] = pixels.data();
  planes.Stride[0] = std::ptrdiff_t(w) * 4;
  planes.Width = w, planes.Height = h, planes.PixelBytes = 4;
  TimeFit(state, planes, w, h);
}

// The same for an I420 frame, as batch mode fits a large decoded one.
void BM_FitI420(benchmark::State &state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  std::vector<uint8_t> pixels(size_t(w) * h * 3 / 2);
  std::mt19937 rng(7);
  for (uint8_t &p : pixels)
    p = uint8_t(rng());
  PixelPlanes planes;
  planes.Kind = PixelPlanes::Layout::I420;
  planes.Data[0] = pixels.data();
  planes.Data[1] = pixels.data() + size_t(w) * h;
  planes.Data[2] = planes.Data[1] + size_t(w / 2) * (h / 2);
  planes.Stride[0] = w, planes.Stride[1] = planes.Stride[2] = w / 2;
  planes.Width = w, planes.Height = h;
  TimeFit(state, planes, w, h);
}

#if FACETRACK_HAVE_OPENCV
// Same kinds of masks, the usual OpenCV way: absdiff and a weighted sum for motion, grey
// level and Sobel for edges, inRange on normalised colour for skin, erode and dilate for
// the region, and the contour as edges inside the region.
void BM_AnalysisOpenCV(benchmark::State &state) {
  cv::setNumThreads(0);
  Scene &s = TheScene();
  const cv::Mat cur(H, W, CV_8UC3, s.ws.CurFrame->ScanLine(0), s.ws.CurFrame->Stride());
  const cv::Mat prev(H, W, CV_8UC3, s.ws.PrevFrame->ScanLine(0), s.ws.PrevFrame->Stride());
  cv::Mat diff, motionValue, motion, gray, gx, gy, ax, ay, grad, edge, channels[3], fb, fg, fr, sum, r, g,
      inR, inG, skin, region, contour;
  const cv::Mat k3 = cv::getStructuringElement(cv::MORPH_RECT, {3, 3});
  const cv::Mat k5 = cv::getStructuringElement(cv::MORPH_RECT, {5, 5});
  for (auto _ : state) {
    cv::absdiff(cur, prev, diff);
    cv::cvtColor(diff, motionValue, cv::COLOR_BGR2GRAY);
    cv::threshold(motionValue, motion, 15, 1, cv::THRESH_BINARY);
    cv::cvtColor(cur, gray, cv::COLOR_BGR2GRAY);
    cv::Sobel(gray, gx, CV_16S, 1, 0);
    cv::Sobel(gray, gy, CV_16S, 0, 1);
    cv::convertScaleAbs(gx, ax, 0.125);
    cv::convertScaleAbs(gy, ay, 0.125);
    cv::add(ax, ay, grad);
    cv::threshold(grad, edge, 14, 1, cv::THRESH_BINARY);
    cv::split(cur, channels);
    channels[0].convertTo(fb, CV_32F);
    channels[1].convertTo(fg, CV_32F);
    channels[2].convertTo(fr, CV_32F);
    sum = fb + fg + fr;
    cv::divide(fr, sum, r);
    cv::divide(fg, sum, g);
    cv::inRange(r, 0.35, 0.57, inR);
    cv::inRange(g, 0.28, 0.35, inG);
    cv::bitwise_and(inR, inG, skin);
    cv::erode(skin, region, k3);
    cv::dilate(region, region, k5);
    cv::bitwise_and(edge, region, contour);
    benchmark::DoNotOptimize(contour.data);
  }
}
BENCHMARK(BM_AnalysisOpenCV)->Unit(benchmark::kMillisecond);
#endif

#if FACETRACK_HAVE_OPENCV && FACETRACK_HAVE_CASCADE
// The face cascade where it costs most, near a face: the demo face's surroundings scaled
// so that its smallest box fills the cascade's window, faces 0.85 to 1.2 times its size
// (auto mode's look near a held face), by OpenCV and by our own kernels; the same boxes.
cv::Mat NearFace() {
  VideoFrame frame;
  RenderDemoFrame(SceneFrame, frame);
  const cv::Mat bgr(frame.Height, frame.Width, CV_8UC3, frame.Pixels.data(), frame.Stride);
  cv::Mat grey, small;
  cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
  const DemoFace face = DemoFaceAt(SceneFrame);
  const double side = face.Radius / 0.52, reach = 0.9 * 1.2 * side;
  cv::Rect around(int(face.CentreX - reach), int(face.CentreY - reach), int(2 * reach), int(2 * reach));
  around &= cv::Rect(0, 0, grey.cols, grey.rows);
  cv::resize(grey(around), small, cv::Size(), 24 / (0.85 * side), 24 / (0.85 * side), cv::INTER_AREA);
  cv::equalizeHist(small, small);
  return small;
}

void BM_CascadeOpenCV(benchmark::State &state) {
  cv::CascadeClassifier cascade;
  if (!cascade.load(FaceVerifier::DefaultCascade())) {
    state.SkipWithError("no cascade file");
    return;
  }
  cv::setNumThreads(1);
  const cv::Mat small = NearFace();
  std::vector<cv::Rect> boxes;
  for (auto _ : state)
    cascade.detectMultiScale(small, boxes, 1.1, 3, 0, cv::Size(24, 24), cv::Size(34, 34));
  state.SetLabel(std::to_string(boxes.size()) + " faces");
}

void BM_CascadeOwn(benchmark::State &state) {
  HaarCascade cascade;
  if (!cascade.Load(FaceVerifier::DefaultCascade())) {
    state.SkipWithError("no cascade file");
    return;
  }
  const cv::Mat small = NearFace();
  std::vector<cv::Rect> boxes;
  for (auto _ : state)
    cascade.Detect(small, boxes, 1.1, 3, cv::Size(24, 24), cv::Size(34, 34));
  state.SetLabel(std::string(IsaName(ActiveIsa())) + ", " + std::to_string(boxes.size()) + " faces");
}
BENCHMARK(BM_CascadeOpenCV)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CascadeOwn)->Unit(benchmark::kMillisecond);
#endif

BENCHMARK(BM_AnalysisReference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnalysisFast)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NoisyAnalysisReference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NoisyAnalysisFast)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchReference)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SearchFast)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrackingReference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrackingFast)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RingPeaks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Verifier)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Locate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Demo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Frame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameAuto)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Batch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fit)->Args({1920, 1080})->Args({1280, 720})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FitI420)->Args({1920, 1080})->Args({1280, 720})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApiProcess)
    ->Args({352, 288})
    ->Args({1920, 1080})
    ->Iterations(200)
    ->Unit(benchmark::kMillisecond);

} // namespace

// The fast kernels run on the set FACETRACK_ISA names (the best one when unset);
// scripts/bench runs this once per set the CPU has.
int main(int argc, char **argv) {
  std::string isaError;
  if (!ApplyIsaEnvironment(isaError)) {
    std::fprintf(stderr, "facetrack_bench: %s\n", isaError.c_str());
    return 2;
  }
#if !FACETRACK_HAVE_OPENCV
  std::fprintf(stderr, "facetrack_bench: built without OpenCV, no peer comparison\n");
#endif
  benchmark::AddCustomContext("isa", IsaName(ActiveIsa()));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
