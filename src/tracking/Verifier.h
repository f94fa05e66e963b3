// SPDX-License-Identifier: MIT
#pragma once
// A second opinion on a face candidate: OpenCV's frontal-face cascade run only on the
// candidate's region (a crop around the ellipse scaled to a fixed size, a narrow range of
// face sizes), so it costs a fraction of a whole-frame detection. Without OpenCV at build
// time, or without the cascade file at run time, it is not available and says so.
#include <memory>
#include <string>
#include <vector>

#include "analysis/WorkingState.h"

class FaceVerifier {
public:
  FaceVerifier();
  ~FaceVerifier();
  FaceVerifier(const FaceVerifier &) = delete;
  FaceVerifier &operator=(const FaceVerifier &) = delete;

  // Built with OpenCV's object detection.
  static bool Built();
  // The cascade file found at configure time (empty without OpenCV).
  static std::string DefaultCascade();
  // OpenCV on one thread and without OpenCL for the whole process: for our own programs'
  // start only. The verifier never calls it, as a host program's OpenCV is its own. Results
  // do not depend on it with our own kernels (the default cascade); OpenCV's classifier,
  // for a cascade they cannot run, may list equal-sized faces in another order on threads.
  static void OneThreadForTheProcess();

  // Loads a cascade; false when it cannot be read or the verifier was not built.
  bool Load(const std::string &cascadePath = DefaultCascade());
  bool Ready() const;

  // Whether the cascade finds a face of about the ellipse's size centred near (x, y), in
  // the grey plane of the pass just run.
  bool Verify(const WorkingState &ws, int x, int y, int r) const;

  // The faces the cascade finds in the grey plane of the pass just run whose ellipse
  // radius lies in [lower, upper]: over the whole frame, or only near (nearX, nearY) when
  // nearR > 0 (centres within about 0.8 radii, radii within a fifth of nearR). A face
  // cut by the left or right edge can still be found. Ellipses come back as centre and
  // vertical radius, clamped to the range; largest first.
  struct Face {
    int X = 0, Y = 0, Radius = 0;
  };
  std::vector<Face> Locate(const WorkingState &ws, int lower, int upper, int nearX = 0, int nearY = 0,
                           int nearR = 0) const;
  // As Locate over the whole frame, for one slice of Schedule: its boxes only, the radii
  // clamped to the whole range rangeLower..rangeUpper.
  struct Slice;
  std::vector<Face> LocateBand(const WorkingState &ws, const Slice &slice, int rangeLower,
                               int rangeUpper) const;
  // A whole-frame search over a wide radius range cut into slices, bands of radii a
  // factor 1.3 apart, the bands nearest 60..75 first, each with its cost in whole-frame
  // searches over 60..75 (small faces cost most: their picture is scaled down least).
  struct Slice {
    int Lower = 0, Upper = 0;
    double SideMin = 0, SideMax = 0; // its boxes' sides in frame pixels
    double Cost = 0;
  };
  static std::vector<Slice> Schedule(int W, int H, int lower, int upper);
  // What one whole-frame Locate over lower..upper costs, in Schedule's unit.
  static double SearchCost(int W, int H, int lower, int upper);

  // Moves a face found by a search or by its look to where the cascade, looking again with
  // half the search's step around it at the same size, places its centre (radius
  // unchanged); false, `face` unchanged, when it finds none there or the box is not all in
  // the picture.
  bool Refine(const WorkingState &ws, Face &face) const;

  // Between cascade runs a face is followed by its look: Remember keeps the patch of the
  // grey plane a face covers (a whole face only), Follow finds it again within a third of
  // its width of where it was, by normalised correlation, and moves `face` there (radius
  // unchanged); false when nothing there matches well.
  void Remember(const WorkingState &ws, const Face &face);
  // `fineX`, `fineY`, when given: how far the match's peak, fitted between pixels, lies
  // from the whole-pixel centre `face` gets.
  bool Follow(const WorkingState &ws, Face &face, double *fineX = nullptr, double *fineY = nullptr) const;

  // A face of such a radius cut by the left (or right) edge, up to about half of it out of
  // the picture: at most one, its centre inside the frame. Costs a few narrow detections,
  // so it is for where a face is expected at that edge; nearR > 0 narrows the sizes to
  // about that radius and the rows to about nearY, as Locate's.
  std::vector<Face> LocateAtEdge(const WorkingState &ws, int lower, int upper, bool right, int nearY = 0,
                                 int nearR = 0) const;

private:
  struct Impl;
  std::vector<Face> LocateIn(const WorkingState &ws, int lower, int upper, int nearX, int nearY, int nearR,
                             int clampLower, int clampUpper, double sideMin = 0, double sideMax = 0) const;
  std::unique_ptr<Impl> P;
};
