// SPDX-License-Identifier: MIT
#pragma once
// OpenCV's stump-based Haar face cascade, evaluated eight windows at a time by a kernel
// per instruction set. It finds exactly the boxes, in the same order and with the same
// weights, as cv::CascadeClassifier::detectMultiScale on one thread (the picture pyramid
// and integral pictures are made by the same OpenCV calls; only the windows' evaluation is
// our own), at a fraction of its cost where many windows pass many stages: near a face.
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "tracking/HaarKernel.h"

class HaarCascade {
public:
  // Reads a cascade file; false (and not ready) when it cannot be read or is not a
  // stump-based Haar cascade without tilted features, which is left to OpenCV.
  bool Load(const std::string &path);
  bool Ready() const { return !Stages.empty(); }

  // As detectMultiScale(gray, boxes, scaleFactor, minNeighbors, 0, minSize, maxSize) on
  // an 8-bit grey picture; with `weights`, as the overload with reject levels and
  // outputRejectLevels, each box's last stage sum in weights.
  void Detect(const cv::Mat &gray, std::vector<cv::Rect> &boxes, double scaleFactor, int minNeighbors,
              cv::Size minSize, cv::Size maxSize, std::vector<double> *weights = nullptr) const;

private:
  struct Rectangle {
    int X = 0, Y = 0, W = 0, H = 0;
    float Weight = 0;
  };
  struct Feature {
    Rectangle Rects[3];
  };
  struct StumpSource {
    int FeatureIdx = 0;
    float Threshold = 0, Left = 0, Right = 0;
  };
  // The stumps' corner offsets, for the integral pictures' row length: Plain for levels
  // whose windows are one column apart, Split for two (even columns first).
  void Layout(int stride) const;

  cv::Size Window;
  std::vector<Feature> Features;
  std::vector<StumpSource> Sources;
  std::vector<haarkernel::Stage> Stages;
  mutable std::vector<haarkernel::Stump> Plain, Split;
  mutable int Stride = 0;
  mutable cv::Mat SumBuffer, SquareBuffer, SplitBuffer, Scaled;
  // One row of windows: contrast, last stage sum, still passing, looked at, stage failed.
  struct RowState {
    std::vector<float> Norm;
    std::vector<double> Sum;
    std::vector<uint8_t> Alive, Valid;
    std::vector<int32_t> Stage;
  };
  mutable RowState Rows;
};
