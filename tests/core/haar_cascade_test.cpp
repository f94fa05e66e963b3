// SPDX-License-Identifier: MIT
// The cascade's own evaluation against OpenCV's on the same pictures and arguments: the
// same boxes in the same order, and the same weights, on every instruction set.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "simd/Isa.h"
#include "tracking/AreaResize.h"
#include "tracking/HaarCascade.h"
#include "tracking/Verifier.h"
#include "video/DemoScene.h"

namespace {

cv::Mat DemoGrey(uint64_t index) {
  VideoFrame frame;
  RenderDemoFrame(index, frame);
  cv::Mat bgr(frame.Height, frame.Width, CV_8UC3, frame.Pixels.data(), frame.Stride);
  cv::Mat grey;
  cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
  cv::equalizeHist(grey, grey);
  return grey;
}

// The pictures the verifier hands the cascade: whole demo frames at its search scales,
// crops around the face at its near and finer looks, and pictures with no face at all
// (noise turns most windows down at the first stage, a flat picture has no contrast).
std::vector<cv::Mat> Pictures() {
  std::vector<cv::Mat> out;
  for (uint64_t index : {1, 200, 450, 777}) {
    const cv::Mat grey = DemoGrey(index);
    const DemoFace face = DemoFaceAt(index);
    for (double scale : {0.2, 0.24, 0.31, 0.5}) {
      cv::Mat small;
      cv::resize(grey, small, cv::Size(), scale, scale, cv::INTER_AREA);
      out.push_back(small);
    }
    const int side = int(2.6 * face.Radius);
    cv::Rect crop(face.CentreX - side / 2, face.CentreY - side / 2, side, side);
    crop &= cv::Rect(0, 0, grey.cols, grey.rows);
    for (int target : {62, 74, 96}) {
      cv::Mat c;
      cv::resize(grey(crop), c, cv::Size(target, target * crop.height / crop.width), 0, 0, cv::INTER_AREA);
      out.push_back(c);
    }
  }
  cv::Mat noise(120, 150, CV_8UC1);
  cv::randu(noise, 0, 256);
  out.push_back(noise);
  out.push_back(cv::Mat(60, 60, CV_8UC1, cv::Scalar(128)));
  cv::Mat ramp(80, 97, CV_8UC1);
  for (int y = 0; y < ramp.rows; ++y)
    for (int x = 0; x < ramp.cols; ++x)
      ramp.at<uint8_t>(y, x) = uint8_t((x * 7 + y * 3) % 256);
  out.push_back(ramp);
  return out;
}

struct Call {
  const char *What;
  int MinNeighbors;
  int MinSide, MaxSide; // 0: no bound
  bool Weights;
};

// The verifier's calls: a search over a few levels, a narrow near look, a single level with
// every passing window and its weight, a size off the pyramid (the nearest level stands).
const Call Calls[] = {
    {"search", 3, 24, 0, false},     {"near", 3, 26, 34, false},           {"every window", 0, 24, 0, true},
    {"fine level", 0, 57, 57, true}, {"off the pyramid", 0, 30, 30, true},
};

} // namespace

TEST(HaarCascade, FindsWhatOpenCVFindsOnEveryInstructionSet) {
  const std::string path = FaceVerifier::DefaultCascade();
  cv::CascadeClassifier reference;
  HaarCascade own;
  if (path.empty() || !reference.load(path)) GTEST_SKIP() << "no cascade file";
  ASSERT_TRUE(own.Load(path));
  cv::setNumThreads(1);
  const Isa before = ActiveIsa();
  const std::vector<cv::Mat> pictures = Pictures();
  size_t found = 0;
  for (const Isa isa : AvailableIsas()) {
    ASSERT_TRUE(UseIsa(isa));
    for (size_t i = 0; i < pictures.size(); ++i)
      for (const Call &c : Calls) {
        SCOPED_TRACE(std::string(IsaName(isa)) + ", picture " + std::to_string(i) + ", " + c.What);
        const cv::Size minSize(c.MinSide, c.MinSide), maxSize(c.MaxSide, c.MaxSide);
        std::vector<cv::Rect> want, got;
        std::vector<int> levels;
        std::vector<double> wantWeights, gotWeights;
        if (c.Weights)
          reference.detectMultiScale(pictures[i], want, levels, wantWeights, 1.1, c.MinNeighbors, 0, minSize,
                                     maxSize, true);
        else
          reference.detectMultiScale(pictures[i], want, 1.1, c.MinNeighbors, 0, minSize, maxSize);
        own.Detect(pictures[i], got, 1.1, c.MinNeighbors, minSize, maxSize,
                   c.Weights ? &gotWeights : nullptr);
        ASSERT_EQ(got, want);
        ASSERT_EQ(gotWeights, wantWeights); // exact: the same sums in the same order
        found += got.size();
      }
  }
  UseIsa(before);
  EXPECT_GT(found, 100u) << "the pictures must hold faces for the comparison to mean much";
}

TEST(HaarCascade, RefusesWhatItCannotRunAndSmallPictures) {
  HaarCascade own;
  EXPECT_FALSE(own.Load("/nonexistent/cascade.xml"));
  EXPECT_FALSE(own.Ready());
  const std::string path = FaceVerifier::DefaultCascade();
  if (path.empty()) GTEST_SKIP() << "no cascade file";
  ASSERT_TRUE(own.Load(path));
  // Trees deeper than a stump and LBP features are left to OpenCV.
  const std::string dir = path.substr(0, path.rfind('/'));
  for (const std::string &other :
       {dir + "/haarcascade_frontalface_alt2.xml", dir + "/../lbpcascades/lbpcascade_frontalface.xml"}) {
    HaarCascade c;
    cv::CascadeClassifier reference;
    if (reference.load(other)) {
      EXPECT_FALSE(c.Load(other)) << other;
    }
  }
  std::vector<cv::Rect> boxes{cv::Rect(1, 2, 3, 4)};
  own.Detect(cv::Mat(20, 200, CV_8UC1, cv::Scalar(9)), boxes, 1.1, 3, cv::Size(), cv::Size());
  EXPECT_TRUE(boxes.empty()) << "a picture lower than the window";
  own.Detect(cv::Mat(40, 40, CV_8UC3, cv::Scalar(9)), boxes, 1.1, 3, cv::Size(), cv::Size());
  EXPECT_TRUE(boxes.empty()) << "not a grey picture";
}

TEST(AreaResize, ShrinksExactlyAsOpenCVDoes) {
  cv::setNumThreads(1);
  cv::RNG rng(7);
  // Sizes the verifier asks for (crops around faces scaled to the cascade's window), odd
  // ones, whole factors and enlargements (left to OpenCV), one row or column.
  const int sizes[][4] = {{258, 258, 62, 62},   {288, 352, 69, 84}, {100, 100, 74, 74}, {97, 131, 31, 40},
                          {64, 64, 32, 32},     {50, 40, 60, 44},   {1, 80, 1, 23},     {77, 1, 19, 1},
                          {300, 299, 299, 151}, {41, 33, 40, 32}};
  std::vector<std::array<int, 4>> cases;
  for (const auto &s : sizes)
    cases.push_back({s[0], s[1], s[2], s[3]});
  for (int i = 0; i < 40; ++i) { // and shrinks of any size
    const int h = rng.uniform(2, 300), w = rng.uniform(2, 360);
    cases.push_back({h, w, rng.uniform(1, h + 1), rng.uniform(1, w + 1)});
  }
  for (const auto &s : cases)
    for (int pattern = 0; pattern < 2; ++pattern) {
      cv::Mat src(s[0], s[1], CV_8UC1);
      if (pattern == 0) {
        rng.fill(src, cv::RNG::UNIFORM, 0, 256);
      } else {
        for (int y = 0; y < src.rows; ++y)
          for (int x = 0; x < src.cols; ++x)
            src.at<uint8_t>(y, x) = uint8_t((x * 37 + y * 11) % 256 > 127 ? 255 : 0); // rounding ties
      }
      cv::Mat want, got;
      cv::resize(src, want, cv::Size(s[3], s[2]), 0, 0, cv::INTER_AREA);
      AreaResize(src, got, cv::Size(s[3], s[2]));
      ASSERT_EQ(got.size(), want.size());
      EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0) << s[0] << "x" << s[1] << " to " << s[2] << "x" << s[3];
    }
}
