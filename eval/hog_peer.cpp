// SPDX-License-Identifier: MIT
// The accuracy harness's second peer: dlib's HOG frontal-face detector on every frame of
// an image sequence (the picture upsampled once, as dlib's own examples run it, so faces
// down to about 40 px wide are found), on the 352 x 288 frames batch mode sees. Prints
// frame,found,x,y,ms,side like haar_peer (the largest box; ms: detection time, reading
// excluded).
//
//   hog_peer PATTERN   PATTERN: printf pattern of the frames, e.g. dir/%04d.png
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/opencv.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: hog_peer PATTERN\n");
    return 2;
  }
  dlib::frontal_face_detector detector = dlib::get_frontal_face_detector();
  std::printf("frame,found,x,y,ms,side\n");
  for (int n = 0;; ++n) {
    char path[4096];
    std::snprintf(path, sizeof path, argv[1], n);
    if (!std::filesystem::exists(path)) {
      if (n == 0) {
        std::fprintf(stderr, "hog_peer: no frame %s\n", path);
        return 1;
      }
      break;
    }
    cv::Mat image = cv::imread(path, cv::IMREAD_COLOR);
    if (image.empty()) {
      std::fprintf(stderr, "hog_peer: cannot read %s\n", path);
      return 1;
    }
    if (image.cols != 352 || image.rows != 288) cv::resize(image, image, cv::Size(352, 288));
    const auto start = std::chrono::steady_clock::now();
    cv::Mat gray;
    cv::cvtColor(image, gray, cv::COLOR_BGR2GRAY);
    dlib::array2d<unsigned char> picture;
    dlib::assign_image(picture, dlib::cv_image<unsigned char>(gray));
    const std::vector<dlib::rectangle> faces = detector(picture, 1);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const dlib::rectangle *best = nullptr;
    for (const dlib::rectangle &f : faces)
      if (!best || f.area() > best->area()) best = &f;
    if (best)
      std::printf("%d,1,%ld,%ld,%.3f,%ld\n", n, (best->left() + best->right()) / 2,
                  (best->top() + best->bottom()) / 2, ms, long(best->width()));
    else
      std::printf("%d,0,,,%.3f,\n", n, ms);
  }
  return 0;
}
