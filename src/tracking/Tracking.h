// SPDX-License-Identifier: MIT
#pragma once
// Face model (upright ellipse), its ring score, the initial search and the tracking step.
#include <vector>

#include "analysis/WorkingState.h"

constexpr double AspectDivisor = 1.3;
constexpr int TrackCentreReach = 20;
constexpr int TrackRadiusReach = 7;
constexpr int TrackRadiusCap = 140;
constexpr int TrackRadiusFloor = 60;

int HalfWidth(int r, int i);
int InteriorHalfWidth(int r);
// Callers keep centres inside the frame. RingScore is 0 for radii below 1.
int SampleValue(const WorkingState &ws, int x, int y);
double RingSum(const WorkingState &ws, int cx, int cy, int r);
double RingScore(const WorkingState &ws, int cx, int cy, int r);
// 0 for radii below 7 (no interior divisor).
double InteriorScore(const WorkingState &ws, int x, int y, int r);

// The column where the face's outline puts the centre of the face of radius r at (x, y):
// the middle between its cheek edges, which on a face turned a little lies beside the
// eyes, nose and mouth. Upright ellipses on row y with centres within 0.15 r of x
// and radii from r to a tenth larger are scored by their outline (skin just inside and
// not just outside, an edge near it); the best, nearest x on ties, gives the column. x
// itself where less than half the face is skin: there the skin says nothing of its outline.
int OutlineColumn(const WorkingState &ws, int x, int y, int r);

// Whole-frame search over radii lower..upper. Writes the best ellipse into the track
// state and returns true; with no candidate above 0 returns false and changes nothing.
bool InitialSearch(WorkingState &ws, int lower, int upper);          // fast
bool InitialSearchReference(WorkingState &ws, int lower, int upper); // plain

// Up to `count` distinct rings of a whole-frame search, strongest first: per centre the
// best radius, then the local maxima of that score, none within half a stronger ring's
// radius of it. The first is the ellipse InitialSearch finds unless scores tie.
struct RingPeak {
  int X = 0, Y = 0, Radius = 0;
  double Score = 0.0;
};
std::vector<RingPeak> RingPeaks(const WorkingState &ws, int lower, int upper, int count);

struct FoundEllipse {
  bool Found = false;
  int FoundX = 0, FoundY = 0, FoundRadius = 0;
  double FoundScore = 0.0, FoundRingScore = 0.0, FoundInteriorScore = 0.0;
  double PeakInterior = 0.0;
};

// The local search around the track state.
FoundEllipse SearchNearTrack(const WorkingState &ws);          // fast
FoundEllipse SearchNearTrackReference(const WorkingState &ws); // plain

// Inclusive ranges a tick searches; a range whose end lies below its start is empty.
struct TrackWindow {
  int RadiusFrom = 1, RadiusTo = 0;
  int ColumnFrom = 0, ColumnTo = -1;
  int RowFrom = 0, RowTo = -1;
  bool Empty() const { return RadiusTo < RadiusFrom || ColumnTo < ColumnFrom || RowTo < RowFrom; }
};
// Any track state is accepted: the ranges never overflow and always lie inside W x H.
TrackWindow TrackSearchWindow(int trackX, int trackY, int trackRadius, int W, int H);

// Feeds one candidate, in scan order, through a tick's choice: a new interior peak first
// re-weights the found candidate's ring score, then only a strictly greater combined
// score takes over.
inline void ChooseCandidate(FoundEllipse &found, int x, int y, int r, double ringScore,
                            double interiorScore) {
  if (interiorScore > found.PeakInterior) {
    found.PeakInterior = interiorScore;
    found.FoundScore = found.FoundRingScore * found.PeakInterior + found.FoundInteriorScore;
  }
  const double trackScore = ringScore * found.PeakInterior + interiorScore;
  if (trackScore > found.FoundScore) {
    found.Found = true;
    found.FoundScore = trackScore;
    found.FoundRingScore = ringScore;
    found.FoundInteriorScore = interiorScore;
    found.FoundX = x;
    found.FoundY = y;
    found.FoundRadius = r;
  }
}

// Blue outline with a plus-shaped brush; coordinates leaving the frame are mirrored.
void DrawTrackOutline(TBitmap &view, const FoundEllipse &found, int W, int H);
// Moves the track state on; nothing changes without a found ellipse.
void PredictTrack(WorkingState &ws, const FoundEllipse &found);

// One tracking tick: ViewBmp is made from newest, searched, drawn, predicted; the
// picture is left in `picture` (what Image6 shows) and ViewBmp is released. Returns the
// ellipse the tick found.
FoundEllipse TrackingStep(WorkingState &ws, const TBitmap *newest, TBitmap &picture);
