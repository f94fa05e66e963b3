// SPDX-License-Identifier: MIT
#pragma once
// How a face is followed from frame to frame after the analysis pass: when to search the
// whole frame, when a tracking step is enough, when the cascade confirms or places the
// face, where a face that left at an edge is looked for, and when the track is lost.
#include <memory>
#include <vector>

#include "analysis/WorkingState.h"
#include "tracking/Confidence.h"
#include "tracking/Tracking.h"
#include "tracking/Verifier.h"

// track: search until found, then one tracking step per frame. search: the full search on
// every frame. auto: tracking steps while the face is held, the full search whenever the
// track is in doubt or lost.
enum class TrackMode { Track, Search, Auto };
// The tracker's state after a frame.
enum class TrackState { Searching, Tracking, Lost };
const char *TrackStateName(TrackState s);

// The policy's options; the engine's table of defaults fills them.
struct FollowOptions {
  TrackMode Mode = TrackMode::Auto;
  int RadiusFrom = 0, RadiusTo = 0;
  double MinConfidence = 0.0;
  int LostAfter = 1;             // frames without a reported face before the track is lost
  bool Verify = true;            // ask the face verifier where it is available (auto and search modes)
  bool SearchFirstFrame = false; // a one-frame source: search on frame 0 too
  int Faces = 1;                 // faces reported per frame at most; 0: every face found
};

// One reported face; its id stays with it from frame to frame while it is held.
struct ReportedFace {
  int Id = 0;
  int X = 0, Y = 0, Radius = 0;
  double Confidence = 0.0;
};

// What the policy decided on one frame.
struct FollowResult {
  bool Searched = false, Tracked = false; // which tracker step ran on this frame
  bool Found = false;                     // a face is reported
  int X = 0, Y = 0, Radius = 0;
  double Score = 0.0;
  bool HasCandidate = false; // an ellipse was weighed on this frame (Found: and reported)
  bool Verified = false;     // the verifier confirmed it (on this frame or recently)
  double Confidence = 0.0;
  TrackState State = TrackState::Searching;
  bool HasTrack = false;
  // The tracking step drew the reported ellipse into its picture already.
  bool StepPicture = false;
  int Id = 0;                  // of the reported face
  double FaceConfidence = 0.0; // of the reported face (Confidence: of the ellipse weighed)
  // With Faces other than 1, the other faces auto mode with the cascade holds, most
  // face-like first (only beside a reported face); empty otherwise, so that one face costs
  // no allocation.
  std::vector<ReportedFace> Others;
};

// Every reported face, the reported one first; empty when none.
std::vector<ReportedFace> ReportedFaces(const FollowResult &r);

class FollowPolicy {
public:
  explicit FollowPolicy(const FollowOptions &options);
  // Options for the frames still to come; what is held (track, verdicts) stays.
  void SetOptions(const FollowOptions &options);

  // One frame, after its analysis pass: the search or a tracking step, the cascade's
  // confirmations, and the reported face. `frame` is the frame just analysed; a tracking
  // step leaves its picture (the frame with its ellipse) in `stepPicture`.
  FollowResult Step(WorkingState &ws, long long index, const TBitmap &frame, TBitmap &stepPicture);

  // An ellipse weighed on one frame, before it is reported or not.
  struct Candidate;

private:
  Candidate SearchFrame(WorkingState &ws, int edge);
  Candidate FollowFrame(WorkingState &ws, const TBitmap &frame, TBitmap &stepPicture, int edge,
                        FollowResult &r, bool &atEdge, bool &followed);
  void SecondLook(WorkingState &ws, Candidate &c, FollowResult &r);
  void Report(const Candidate &c, long long index, FollowResult &r);
  // Where a whole-frame search in slices stands: the next slice, and the frames' shares
  // saved up for it.
  struct SweepState {
    size_t Next = 0;
    double Credit = 0;
    bool Started = false;
  };
  std::vector<FaceVerifier::Face> Sweep(const WorkingState &ws, SweepState &state, double budget);
  void Kept(const std::vector<FaceVerifier::Face> &faces);
  // With Faces other than 1: the other faces, held near where they were and taken from
  // the round's finds and a sweep of their own; then every reported face gets its id.
  void OtherFaces(WorkingState &ws, FollowResult &r);
  void Promote(WorkingState &ws, FollowResult &r);
  void AssignIds(FollowResult &r);
  // The edge a recently reported face sat at (-1 left, 1 right, 0 neither).
  int WatchedEdge(const WorkingState &ws, long long index) const;

  FollowOptions Options;
  FaceScorer Scorer;
  FaceVerifier Verifier;
  bool Verifying = false; // the verifier is loaded and asked in this mode
  bool Tracking = false;
  TrackState Held = TrackState::Searching;
  int Misses = 0;
  bool TrackVerified = false; // the held track's last verdict
  int SinceVerify = 0, VerifyFails = 0;
  // Where the last face was reported.
  int LastX = 0, LastY = 0, LastRadius = 0;
  long long LastReported = -1; // frame index, -1 before the first
  long long Now = 0;           // the frame being stepped
  int SinceConfirm = 0;        // frames the face was followed by its look since the cascade placed it
  // How far the cascade's finer look moved the face it last placed, for the reports.
  int FineDX = 0, FineDY = 0;
  double FollowFineX = 0, FollowFineY = 0;
  // The whole-frame search in slices (Sweep), for the frame size and range they were made
  // for; the debt is what costly slices spent beyond their frames' share.
  std::vector<FaceVerifier::Slice> Slices;
  SweepState Round, OthersRound;
  // What the round found on frame SweptAt, for the other faces.
  std::vector<FaceVerifier::Face> Swept;
  long long SweptAt = -1;
  long long FirstLookAt = -1; // the frame the round's first look ran on
  struct Other {
    FaceVerifier::Face At;
    double Confidence = 0;
    int Misses = 0;
    bool Seen = false; // found again near where a search found it
  };
  std::vector<Other> Others;
  // Found on this frame, from its second sighting on, through the reported face's gate.
  bool Reportable(const Other &o) const {
    return o.Misses == 0 && o.Seen && o.Confidence >= Options.MinConfidence;
  }
  // Faces reported lately, for the ids: where each was last and when.
  struct Known {
    int Id = 0;
    int X = 0, Y = 0, Radius = 0;
    long long Seen = 0;
    bool Taken = false; // on this frame
  };
  std::vector<Known> Recent;
  int NextId = 1;
  int SlicesW = 0, SlicesH = 0, SlicesLower = 0, SlicesUpper = 0;
};
