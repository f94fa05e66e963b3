// SPDX-License-Identifier: MIT
// The accuracy harness's peer: OpenCV's frontal-face cascade on every frame of an image
// sequence, one detection per frame (the largest box), on the 352 x 288 frames batch mode
// sees. Prints frame,found,x,y,ms,side (box centre and side; ms: detection time, reading
// excluded).
//
//   haar_peer CASCADE_XML PATTERN   PATTERN: printf pattern of the frames, e.g. dir/%04d.png
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: haar_peer CASCADE_XML PATTERN\n");
    return 2;
  }
  // One thread, as facetrack runs, so that frames per second compare like with like.
  cv::setNumThreads(1);
  cv::CascadeClassifier cascade;
  if (!cascade.load(argv[1])) {
    std::fprintf(stderr, "haar_peer: cannot load %s\n", argv[1]);
    return 2;
  }
  std::printf("frame,found,x,y,ms,side\n");
  for (int n = 0;; ++n) {
    char path[4096];
    std::snprintf(path, sizeof path, argv[2], n);
    if (!std::filesystem::exists(path)) {
      if (n == 0) {
        std::fprintf(stderr, "haar_peer: no frame %s\n", path);
        return 1;
      }
      break;
    }
    cv::Mat image = cv::imread(path, cv::IMREAD_COLOR);
    if (image.empty()) {
      std::fprintf(stderr, "haar_peer: cannot read %s\n", path);
      return 1;
    }
    if (image.cols != 352 || image.rows != 288) cv::resize(image, image, cv::Size(352, 288));
    const auto start = std::chrono::steady_clock::now();
    cv::Mat gray;
    cv::cvtColor(image, gray, cv::COLOR_BGR2GRAY);
    cv::equalizeHist(gray, gray);
    std::vector<cv::Rect> faces;
    cascade.detectMultiScale(gray, faces);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const cv::Rect *best = nullptr;
    for (const cv::Rect &f : faces)
      if (!best || f.area() > best->area()) best = &f;
    if (best)
      std::printf("%d,1,%d,%d,%.3f,%d\n", n, best->x + best->width / 2, best->y + best->height / 2, ms,
                  best->width);
    else
      std::printf("%d,0,,,%.3f,\n", n, ms);
  }
  return 0;
}
