// SPDX-License-Identifier: MIT
#pragma once
// A picture of the track over time: centre x, centre y and radius (and confidence where
// the run has one) against time, with the stretches without a face shaded.
#include <cmath>
#include <string>
#include <vector>

struct PlotPoint {
  double TimeS = 0.0;
  bool Found = false;
  int X = 0, Y = 0, Radius = 0;
  double Confidence = NAN; // NaN: the run reports none
  int Face = 0;            // with several faces a frame has a point per face, each its id
};

// True for .png and .svg.
bool IsPlotPath(const std::string &path);

// Writes the plot as PNG or SVG (by the extension); raises BatchError when it cannot.
// Works without a display.
void WritePlot(const std::vector<PlotPoint> &points, const std::string &path, const std::string &title);

// The series' names as the legend shows them.
extern const char *const PlotSeriesNames[4];
extern const char *const PlotNoFaceName;
