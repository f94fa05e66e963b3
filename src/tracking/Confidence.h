// SPDX-License-Identifier: MIT
#pragma once
// How much an ellipse looks like a face, from the planes of one pass: every cue is a
// handful of box sums over the skin mask and the grey plane. A frame scores only a few
// candidates, so the boxes are summed directly; tables over the whole frame cost more.
#include <cstdint>

#include "analysis/WorkingState.h"

// The cues, each about 0..1 or a contrast relative to the cheeks' grey (README, "Confidence").
struct FaceCues {
  double SkinInside = 0;  // skin-mask cells in the face's central box
  double SkinBeside = 0;  // skin-mask cells in the boxes left and right of the face
  double EyeBand = 0;     // how much darker the two eye boxes are than the cheek boxes
  double Bridge = 0;      // how much brighter the bridge between the eyes is than the eyes
  double MouthBand = 0;   // how much darker the mouth box is than the cheek boxes
  double EdgeSupport = 0; // ring points with an edge within one pixel (0 when not measured)
};

class FaceScorer {
public:
  // Takes the planes of the pass just run; call once per frame before anything else.
  void Use(const WorkingState &ws);

  FaceCues Cues(int x, int y, int r, bool withEdges = true) const;
  double Confidence(int x, int y, int r) const { return Combine(Cues(x, y, r)); }

  // The cues combined into [0, 1].
  static double Combine(const FaceCues &c);

private:
  enum class Plane { None, Skin, Gray }; // None counts the cells only
  // Sum over columns [x0, x1) and rows [y0, y1), clipped to the frame; count of cells inside.
  int64_t Box(Plane plane, int x0, int y0, int x1, int y1, int &cells) const;
  double Mean(Plane plane, double u0, double v0, double u1, double v1, int x, int y, double w, int r,
              int &cells) const;

  const WorkingState *Ws = nullptr;
  int W = 0, H = 0;
};

// The cue confidence joined with the verifier's verdict (README, "Confidence"): a face the
// verifier confirmed scores at least VerifiedFloor, one it refused at most RefusedScale
// times its cues.
constexpr double VerifiedFloor = 0.5;
constexpr double RefusedScale = 0.6;
double WithVerdict(double cues, bool verified);
