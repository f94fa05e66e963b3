#pragma once
// Face model (upright ellipse), its ring score, the initial search and the tracking step.
#include "analysis/WorkingState.h"

constexpr double AspectDivisor = 1.3;
constexpr int TrackCentreReach = 20;
constexpr int TrackRadiusReach = 7;
constexpr int TrackRadiusCap = 140;
constexpr int TrackRadiusFloor = 60;

int HalfWidth(int r, int i);
int InteriorHalfWidth(int r);
int SampleValue(const WorkingState &ws, int x, int y);
double RingSum(const WorkingState &ws, int cx, int cy, int r);
double RingScore(const WorkingState &ws, int cx, int cy, int r);
// 0 for radii below 7 (no interior divisor).
double InteriorScore(const WorkingState &ws, int x, int y, int r);

// Whole-frame search over radii lower..upper. Writes the best ellipse into the track
// state and returns true; with no candidate above 0 returns false and changes nothing.
bool InitialSearch(WorkingState &ws, int lower, int upper);          // fast
bool InitialSearchReference(WorkingState &ws, int lower, int upper); // plain

struct FoundEllipse {
  bool Found = false;
  int FoundX = 0, FoundY = 0, FoundRadius = 0;
  double FoundScore = 0.0, FoundRingScore = 0.0, FoundInteriorScore = 0.0;
  double PeakInterior = 0.0;
};

// The local search around the track state.
FoundEllipse SearchNearTrack(const WorkingState &ws);          // fast
FoundEllipse SearchNearTrackReference(const WorkingState &ws); // plain

// Blue outline with a plus-shaped brush; coordinates leaving the frame are mirrored.
void DrawTrackOutline(TBitmap &view, const FoundEllipse &found, int W, int H);
// Moves the track state on; nothing changes without a found ellipse.
void PredictTrack(WorkingState &ws, const FoundEllipse &found);

// One tracking tick: ViewBmp is made from newest, searched, drawn, predicted; the
// picture is left in `picture` (what Image6 shows) and ViewBmp is released.
void TrackingStep(WorkingState &ws, const TBitmap *newest, TBitmap &picture);
