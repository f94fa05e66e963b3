// SPDX-License-Identifier: MIT
#include "tracking/FollowPolicy.h"

#include <algorithm>
#include <cmath>
#include <vector>

const char *TrackStateName(TrackState s) {
  switch (s) {
  case TrackState::Tracking:
    return "tracking";
  case TrackState::Lost:
    return "lost";
  default:
    return "searching";
  }
}

struct FollowPolicy::Candidate {
  bool Any = false;
  int X = 0, Y = 0, Radius = 0;
  double Score = 0.0, Confidence = 0.0;
  bool Verified = false;
  bool Placed = false; // by the cascade
};

namespace {

using Candidate = FollowPolicy::Candidate;

// Distinct rings the search weighs, and how many of the most face-like the verifier sees.
constexpr int SearchPeaks = 8;
constexpr int VerifyPeaks = 4;
// Below this cue confidence a ring is not worth the verifier's time.
constexpr double VerifyFloor = 0.15;
// Search mode's tracking frames ask the verifier every this many frames, or when the cues
// fall below CueDoubt; a held track loses its confirmation after VerifyStrikes refusals (in
// auto mode, frames the cascade missed) in a row.
constexpr int VerifyEvery = 5;
constexpr double CueDoubt = 0.5;
constexpr int VerifyStrikes = 2;
// Auto mode with the cascade follows a face by its look for this many frames after the
// cascade placed it, then asks the cascade again.
constexpr int FollowFrames = 2;
// The reported face is placed by the cascade's finer look (FaceVerifier::Refine) from this
// radius up; below, the search's step is 7 px or less already, and the look costs as much
// as for a large face on frames that small faces' whole-frame looks make dear already.
constexpr int RefineFrom = 44;
// A face that left at an edge is looked for there for this many frames after it was last
// reported; near means its centre within one radius of that edge.
constexpr int EdgeWatch = 30;
// A search frame over a wide radius range spends about as much as one whole-frame search
// over 60..75 did (FaceVerifier::Schedule's unit), on average.
constexpr double SliceBudget = 1.0;
// Looking for every face is asked for, and costs more: its own round goes this much faster.
constexpr double OthersBudget = 4.0;
// Two ellipses whose centres lie within this many of the larger radius are one face.
constexpr double SameFaceReach = 0.8;

// The full search with a verifier: the strongest distinct rings are weighed with the cues,
// the most face-like few go to the verifier, and the first it confirms wins; without a
// confirmation, the best by the cues. The winner becomes the track state.
Candidate SearchVerified(WorkingState &ws, const FaceScorer &scorer, const FaceVerifier &verifier,
                         const FollowOptions &o) {
  Candidate c;
  const std::vector<RingPeak> peaks = RingPeaks(ws, o.RadiusFrom, o.RadiusTo, SearchPeaks);
  if (peaks.empty()) return c;
  std::vector<double> cues(peaks.size());
  std::vector<size_t> order(peaks.size());
  for (size_t i = 0; i < peaks.size(); ++i) {
    cues[i] = scorer.Confidence(peaks[i].X, peaks[i].Y, peaks[i].Radius);
    order[i] = i;
  }
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return cues[a] > cues[b]; });
  size_t pick = order[0];
  bool verified = false;
  for (size_t k = 0; k < order.size() && int(k) < VerifyPeaks && cues[order[k]] >= VerifyFloor; ++k) {
    const RingPeak &p = peaks[order[k]];
    if (verifier.Verify(ws, p.X, p.Y, p.Radius)) {
      pick = order[k];
      verified = true;
      break;
    }
  }
  const RingPeak &p = peaks[pick];
  c.Any = true;
  c.X = ws.TrackX = p.X;
  c.Y = ws.TrackY = p.Y;
  c.Radius = ws.TrackRadius = p.Radius;
  c.Score = p.Score;
  c.Verified = verified;
  c.Confidence = WithVerdict(cues[pick], verified);
  return c;
}

// A face the cascade placed, as a confirmed candidate; it becomes the track state.
Candidate Placed(WorkingState &ws, const FaceScorer &scorer, const FaceVerifier::Face &face) {
  Candidate c;
  c.Any = true;
  c.X = ws.TrackX = face.X;
  c.Y = ws.TrackY = face.Y;
  c.Radius = ws.TrackRadius = face.Radius;
  c.Score = RingScore(ws, c.X, c.Y, c.Radius);
  c.Verified = c.Placed = true;
  c.Confidence = WithVerdict(scorer.Confidence(c.X, c.Y, c.Radius), true);
  return c;
}

// Auto mode's search with a verifier: the cascade over the whole frame at the sizes the
// radius range allows (`faces`: what it found; a wide range is searched a slice per frame) (the strongest
// ring is not always the face: hats and hair make stronger ones). Of several faces the most face-like by the
// cues wins. A face that left at an edge is expected back there, at about the row and radius it had: `edge`
// -1 left, 1 right, 0 neither.
Candidate LocateFace(WorkingState &ws, const FaceScorer &scorer, const FaceVerifier &verifier,
                     const FollowOptions &o, std::vector<FaceVerifier::Face> faces, int edge, int edgeY,
                     int edgeRadius) {
  if (faces.empty() && edge)
    faces = verifier.LocateAtEdge(ws, o.RadiusFrom, o.RadiusTo, edge > 0, edgeY, edgeRadius);
  if (faces.empty()) return {};
  size_t best = 0;
  double bestCues = -1;
  for (size_t i = 0; i < faces.size(); ++i) {
    const double cues = scorer.Confidence(faces[i].X, faces[i].Y, faces[i].Radius);
    if (cues > bestCues) best = i, bestCues = cues;
  }
  return Placed(ws, scorer, faces[best]);
}

// Two ellipses are the same face when their centres lie within most of the larger radius.
bool SameFace(int x1, int y1, int r1, int x2, int y2, int r2) {
  return std::hypot(x1 - x2, y1 - y2) < SameFaceReach * std::max(r1, r2);
}

// The full ring search; its best ellipse becomes the track state, as the window's search does.
Candidate Search(WorkingState &ws, const FaceScorer &scorer, const FollowOptions &o) {
  Candidate c;
  if (!InitialSearch(ws, o.RadiusFrom, o.RadiusTo)) return c;
  c.Any = true;
  c.X = ws.TrackX;
  c.Y = ws.TrackY;
  c.Radius = ws.TrackRadius;
  c.Score = RingScore(ws, c.X, c.Y, c.Radius);
  c.Confidence = scorer.Confidence(c.X, c.Y, c.Radius);
  return c;
}

} // namespace

FollowPolicy::FollowPolicy(const FollowOptions &options) { SetOptions(options); }

void FollowPolicy::SetOptions(const FollowOptions &options) {
  Options = options;
  // Track mode keeps the window's way: the ring tracker alone. The cascade loads once.
  Verifying = Options.Verify && Options.Mode != TrackMode::Track && (Verifier.Ready() || Verifier.Load());
}

// A range the whole-frame search covers at about the cost of 60..75 is searched whole on
// every frame, as it always was. A wider one is searched a band of sizes at a time, bands
// in turn, and a costly band (small faces) waits for the frames before it to save up for
// it, so that search frames cost on average what one search over 60..75 does; a face is
// found within one round of the bands (about 30 frames for 20..140).
std::vector<FaceVerifier::Face> FollowPolicy::Sweep(const WorkingState &ws, SweepState &state,
                                                    double budget) {
  const int W = ws.FrameWidth(), H = ws.FrameHeight();
  if (W != SlicesW || H != SlicesH || Options.RadiusFrom != SlicesLower || Options.RadiusTo != SlicesUpper) {
    Slices = FaceVerifier::Schedule(W, H, Options.RadiusFrom, Options.RadiusTo);
    SlicesW = W, SlicesH = H, SlicesLower = Options.RadiusFrom, SlicesUpper = Options.RadiusTo;
    Round = OthersRound = SweepState{};
  }
  // A still picture has no later frame: the whole range at once.
  if (Slices.size() <= 1 || Options.SearchFirstFrame)
    return Verifier.Locate(ws, Options.RadiusFrom, Options.RadiusTo);
  std::vector<FaceVerifier::Face> faces;
  // The first search frame looks at every size, so that a face in view from the start is
  // found at once whatever its size: the round's bands from the desk sizes up, then, when
  // they hold no face or every face is asked for, the smaller sizes in one piece (there a
  // band costs as much as the piece, and a face at a band's edge was reported too large).
  // The frames after pay for the look before the round begins; then each frame adds its
  // share and a slice runs once the savings pay for it, so that no run of frames spends
  // more than its shares.
  if (!state.Started) {
    state.Started = true;
    state.Next = 0;
    state.Credit = budget;
    // The other faces' round starts from the round's look when that was on this frame.
    if (&state == &OthersRound && FirstLookAt == Now) return faces;
    const int lower = Options.RadiusFrom, upper = Options.RadiusTo;
    const int mid = std::clamp(Slices[0].Lower, lower, upper);
    auto add = [&](const std::vector<FaceVerifier::Face> &found) {
      for (const FaceVerifier::Face &f : found)
        if (std::none_of(faces.begin(), faces.end(), [&](const FaceVerifier::Face &g) {
              return SameFace(f.X, f.Y, f.Radius, g.X, g.Y, g.Radius);
            }))
          faces.push_back(f);
    };
    for (const FaceVerifier::Slice &sl : Slices)
      if (sl.Lower >= mid && (faces.empty() || Options.Faces != 1)) {
        add(Verifier.LocateBand(ws, sl, lower, upper));
        state.Credit -= sl.Cost;
      }
    const size_t deskSized = faces.size();
    if (mid > lower && (faces.empty() || Options.Faces != 1)) {
      add(Verifier.LocateBand(ws, {lower, mid}, lower, upper));
      state.Credit -= FaceVerifier::SearchCost(W, H, lower, mid);
    }
    if (&state == &Round) {
      FirstLookAt = Now, Kept(faces);
      // The face reported first is the one a run for one face reports: of the desk sizes
      // when they hold one; the smaller ones are kept for the other faces.
      if (deskSized > 0) faces.resize(deskSized);
    }
    return faces;
  }
  state.Credit += budget;
  // A face reported lately is expected back at about its size: its band is searched on
  // every frame for a while, ahead of the round, from the same savings.
  if (&state == &Round && LastReported >= 0 && Now - LastReported <= EdgeWatch)
    for (const FaceVerifier::Slice &sl : Slices)
      if (sl.Lower <= LastRadius && LastRadius <= sl.Upper) {
        faces = Verifier.LocateBand(ws, sl, Options.RadiusFrom, Options.RadiusTo);
        state.Credit -= sl.Cost;
        if (!faces.empty()) {
          if (&state == &Round) Kept(faces);
          return faces;
        }
        break;
      }
  for (size_t n = 0; n < Slices.size() && faces.empty(); ++n) {
    const FaceVerifier::Slice &sl = Slices[state.Next];
    if (sl.Cost > state.Credit) break;
    faces = Verifier.LocateBand(ws, sl, Options.RadiusFrom, Options.RadiusTo);
    state.Credit -= sl.Cost;
    state.Next = (state.Next + 1) % Slices.size();
  }
  if (&state == &Round) Kept(faces);
  return faces;
}

// With Faces other than 1, what the round found on this frame besides the face it reports
// is kept for the other faces.
void FollowPolicy::Kept(const std::vector<FaceVerifier::Face> &faces) {
  if (Options.Faces == 1 || faces.empty()) return;
  Swept = faces;
  SweptAt = Now;
}

void FollowPolicy::OtherFaces(WorkingState &ws, FollowResult &r) {
  const bool locating = Verifying && Options.Mode == TrackMode::Auto;
  if (Options.Faces == 1 || !locating) {
    Others.clear();
    return;
  }
  auto taken = [&](const FaceVerifier::Face &f, const Other *self) {
    if (r.Found && SameFace(f.X, f.Y, f.Radius, r.X, r.Y, r.Radius)) return true;
    for (const Other &o : Others)
      if (&o != self && SameFace(f.X, f.Y, f.Radius, o.At.X, o.At.Y, o.At.Radius)) return true;
    return false;
  };
  // The held ones, near where they were, at about their size.
  const auto lookAgain = [&] {
    for (Other &o : Others) {
      const auto near =
          Verifier.Locate(ws, Options.RadiusFrom, Options.RadiusTo, o.At.X, o.At.Y, o.At.Radius);
      const FaceVerifier::Face *best = nullptr;
      for (const FaceVerifier::Face &f : near)
        if (!best || std::hypot(f.X - o.At.X, f.Y - o.At.Y) < std::hypot(best->X - o.At.X, best->Y - o.At.Y))
          best = &f;
      if (best) {
        o.At = *best, o.Misses = 0, o.Seen = true;
        o.Confidence = WithVerdict(Scorer.Confidence(o.At.X, o.At.Y, o.At.Radius), true);
      } else {
        ++o.Misses;
      }
    }
    std::erase_if(Others, [&](const Other &o) { return o.Misses >= Options.LostAfter || taken(o.At, &o); });
  };
  lookAgain();
  // New ones from what the round found on this frame and from a sweep of their own.
  auto add = [&](const std::vector<FaceVerifier::Face> &found) {
    for (const FaceVerifier::Face &f : found)
      if (!taken(f, nullptr))
        Others.push_back({f, WithVerdict(Scorer.Confidence(f.X, f.Y, f.Radius), true), 0});
  };
  if (SweptAt == Now) add(Swept);
  add(Sweep(ws, OthersRound, OthersBudget));
  // A still picture has no next frame: the look that frame would give, on the same picture,
  // sights its faces a second time (what a still is not found at again is dropped).
  if (Options.SearchFirstFrame) {
    for (Other &o : Others)
      if (!o.Seen) o.Misses = Options.LostAfter - 1;
    lookAgain();
  }
  if (!r.Found) Promote(ws, r);
  if (!r.Found) return;
  for (const Other &o : Others)
    // A search's lone false box seldom comes back: from the second sighting on.
    if (Reportable(o)) r.Others.push_back({0, o.At.X, o.At.Y, o.At.Radius, o.Confidence});
  std::stable_sort(r.Others.begin(), r.Others.end(),
                   [](const ReportedFace &a, const ReportedFace &b) { return a.Confidence > b.Confidence; });
  if (Options.Faces > 0 && int(r.Others.size()) > Options.Faces - 1) r.Others.resize(Options.Faces - 1);
}

// The reported face is gone but another is held, found again on this frame: the track
// goes on with the most face-like of them, so that asking for more faces never reports
// fewer than asking for one would.
void FollowPolicy::Promote(WorkingState &ws, FollowResult &r) {
  const Other *best = nullptr;
  for (const Other &o : Others)
    if (Reportable(o) && (!best || o.Confidence > best->Confidence)) best = &o;
  if (!best) return;
  const Candidate c = Placed(ws, Scorer, best->At);
  Verifier.Remember(ws, {c.X, c.Y, c.Radius});
  SinceConfirm = 0, FineDX = FineDY = 0;
  TrackVerified = true, VerifyFails = 0;
  Others.erase(Others.begin() + (best - Others.data()));
  Report(c, Now, r);
  if (r.Found) r.FaceConfidence = r.Confidence;
}

// Each reported face takes the id of the face reported lately nearest to it, if it is the
// same face; else a new one. A face not reported for longer than the track is kept is
// forgotten, so one that comes back later gets a new id.
void FollowPolicy::AssignIds(FollowResult &r) {
  for (Known &k : Recent)
    k.Taken = false;
  auto assign = [&](int x, int y, int radius) {
    Known *best = nullptr;
    for (Known &k : Recent)
      if (!k.Taken && SameFace(x, y, radius, k.X, k.Y, k.Radius) &&
          (!best || std::hypot(x - k.X, y - k.Y) < std::hypot(x - best->X, y - best->Y)))
        best = &k;
    if (!best) {
      Recent.push_back({NextId++, 0, 0, 0, 0, false});
      best = &Recent.back();
    }
    *best = {best->Id, x, y, radius, Now, true};
    return best->Id;
  };
  if (r.Found) r.Id = assign(r.X, r.Y, r.Radius);
  for (ReportedFace &f : r.Others)
    f.Id = assign(f.X, f.Y, f.Radius);
  std::erase_if(Recent, [&](const Known &k) { return Now - k.Seen >= Options.LostAfter; });
}

std::vector<ReportedFace> ReportedFaces(const FollowResult &r) {
  std::vector<ReportedFace> faces;
  if (!r.Found) return faces;
  faces.push_back({r.Id, r.X, r.Y, r.Radius, r.FaceConfidence});
  faces.insert(faces.end(), r.Others.begin(), r.Others.end());
  return faces;
}

int FollowPolicy::WatchedEdge(const WorkingState &ws, long long index) const {
  if (LastReported < 0 || index - LastReported > EdgeWatch) return 0;
  int edge = 0;
  if (LastX < LastRadius) edge = -1;
  if (LastX >= ws.FrameWidth() - LastRadius) edge = 1;
  return edge;
}

FollowPolicy::Candidate FollowPolicy::SearchFrame(WorkingState &ws, int edge) {
  const bool locating = Verifying && Options.Mode == TrackMode::Auto;
  Candidate c;
  if (locating)
    c = LocateFace(ws, Scorer, Verifier, Options, Sweep(ws, Round, SliceBudget), edge, LastY, LastRadius);
  else
    c = Verifying ? SearchVerified(ws, Scorer, Verifier, Options) : Search(ws, Scorer, Options);
  if (Verifying) TrackVerified = c.Verified, SinceVerify = 0, VerifyFails = 0;
  // Track mode searches until the search finds anything, then only steps.
  if (c.Any && Options.Mode == TrackMode::Track) Tracking = true;
  return c;
}

// With the cascade, auto mode looks for the face near where it was last reported, at
// about its size; the ring tracker takes over only where the cascade misses (a face turned
// or cut by the edge), carried by the last confirmation for a frame or two.
FollowPolicy::Candidate FollowPolicy::FollowFrame(WorkingState &ws, const TBitmap &frame,
                                                  TBitmap &stepPicture, int edge, FollowResult &r,
                                                  bool &atEdge, bool &followed) {
  const bool locating = Verifying && Options.Mode == TrackMode::Auto;
  Candidate c;
  std::vector<FaceVerifier::Face> near;
  FaceVerifier::Face moved;
  if (locating && SinceConfirm < FollowFrames && Verifier.Follow(ws, moved, &FollowFineX, &FollowFineY)) {
    // Between cascade runs the face's look is followed; the cascade checks every few frames.
    near.push_back(moved);
    followed = true;
    ++SinceConfirm;
  } else if (locating) {
    near = Verifier.Locate(ws, Options.RadiusFrom, Options.RadiusTo, LastX, LastY, LastRadius);
    if (near.empty() && edge) {
      near = Verifier.LocateAtEdge(ws, Options.RadiusFrom, Options.RadiusTo, edge > 0, LastY, LastRadius);
      atEdge = true;
    }
  }
  if (!near.empty()) {
    const FaceVerifier::Face *best = &near[0];
    for (const FaceVerifier::Face &face : near)
      if (std::hypot(face.X - LastX, face.Y - LastY) < std::hypot(best->X - LastX, best->Y - LastY))
        best = &face;
    c = Placed(ws, Scorer, *best);
    TrackVerified = true, VerifyFails = 0;
    return c;
  }
  const FoundEllipse found = TrackingStep(ws, &frame, stepPicture);
  r.StepPicture = found.Found;
  if (found.Found) {
    c.Any = true;
    c.X = found.FoundX;
    c.Y = found.FoundY;
    c.Radius = found.FoundRadius;
    c.Score = found.FoundScore;
    c.Confidence = Scorer.Confidence(c.X, c.Y, c.Radius);
  }
  if (locating) {
    if (++VerifyFails >= VerifyStrikes) TrackVerified = false;
    c.Verified = c.Any && TrackVerified;
    c.Confidence = WithVerdict(c.Confidence, c.Verified);
  } else if (Verifying && c.Any) {
    // Every few frames, or when the cues fall, ask the verifier again.
    if (++SinceVerify >= VerifyEvery || c.Confidence < CueDoubt) {
      SinceVerify = 0;
      if (Verifier.Verify(ws, c.X, c.Y, c.Radius))
        TrackVerified = true, VerifyFails = 0;
      else if (++VerifyFails >= VerifyStrikes)
        TrackVerified = false;
    }
    c.Verified = TrackVerified;
    c.Confidence = WithVerdict(c.Confidence, c.Verified);
  }
  return c;
}

// In doubt, auto mode searches the same frame again and keeps the better face.
void FollowPolicy::SecondLook(WorkingState &ws, Candidate &c, FollowResult &r) {
  const int tx = ws.TrackX, ty = ws.TrackY, tr = ws.TrackRadius;
  const bool heldVerdict = TrackVerified;
  const bool locating = Verifying && Options.Mode == TrackMode::Auto;
  const Candidate s = locating
                          ? LocateFace(ws, Scorer, Verifier, Options, Sweep(ws, Round, SliceBudget), 0, 0, 0)
                          : Search(ws, Scorer, Options);
  r.Searched = true;
  if (s.Any && s.Confidence >= Options.MinConfidence && (!c.Any || s.Confidence > c.Confidence)) {
    c = s;
    r.Tracked = false;
    r.StepPicture = false;
    TrackVerified = s.Verified, SinceVerify = 0, VerifyFails = 0;
  } else {
    TrackVerified = heldVerdict;
    ws.TrackX = tx, ws.TrackY = ty, ws.TrackRadius = tr;
  }
}

void FollowPolicy::Report(const Candidate &c, long long index, FollowResult &r) {
  r.HasCandidate = c.Any;
  r.Verified = c.Any && c.Verified;
  r.Confidence = c.Confidence;
  r.Found = c.Any && c.Confidence >= Options.MinConfidence;
  if (r.Found) {
    r.X = c.X;
    r.Y = c.Y;
    r.Radius = c.Radius;
    r.Score = c.Score;
    Misses = 0;
    LastX = r.X, LastY = r.Y, LastRadius = r.Radius, LastReported = index;
    Held = TrackState::Tracking;
    if (Options.Mode != TrackMode::Track) Tracking = true;
  } else if (Held == TrackState::Tracking && ++Misses >= Options.LostAfter) {
    Held = TrackState::Lost;
    if (Options.Mode != TrackMode::Track) Tracking = false;
  }
}

FollowResult FollowPolicy::Step(WorkingState &ws, long long index, const TBitmap &frame,
                                TBitmap &stepPicture) {
  FollowResult r;
  Now = index;
  // The cascade needs no previous frame, so auto mode with it looks at the first one too.
  const bool locating = Verifying && Options.Mode == TrackMode::Auto;
  if (index >= 1 || Options.SearchFirstFrame || locating) {
    // The edge a recently reported face sat at, where it may be leaving or coming back.
    const int edge = locating ? WatchedEdge(ws, index) : 0;
    Scorer.Use(ws);
    const bool step = Options.Mode == TrackMode::Track  ? Tracking
                      : Options.Mode == TrackMode::Auto ? Tracking && Held == TrackState::Tracking
                                                        : false;
    Candidate c;
    bool followed = false; // this frame's face was followed by its look, not placed by the cascade
    if (!step) {
      r.Searched = true;
      c = SearchFrame(ws, edge);
    } else {
      r.Tracked = true;
      bool atEdge = false; // the face was looked for at the edge it sat at
      c = FollowFrame(ws, frame, stepPicture, edge, r, atEdge, followed);
      // Not for a face leaving at an edge, which was just looked for there (once it is
      // lost, every frame is searched).
      if (Options.Mode == TrackMode::Auto && !atEdge && (!c.Any || c.Confidence < Options.MinConfidence))
        SecondLook(ws, c, r);
    }
    if (locating && c.Placed && !followed) {
      Verifier.Remember(ws, {c.X, c.Y, c.Radius});
      SinceConfirm = 0;
      // The cascade's finer look, for the reports only: the track goes on from the
      // search's face, so where the face is followed and found stays as it was.
      FineDX = FineDY = 0;
      FaceVerifier::Face fine{c.X, c.Y, c.Radius};
      // The box sits on the eyes, nose and mouth; the face's middle lies between its cheek
      // edges, off the features on a face turned a little: the outline places it across.
      if (c.Radius >= RefineFrom && Verifier.Refine(ws, fine))
        FineDX = OutlineColumn(ws, fine.X, fine.Y, fine.Radius) - c.X, FineDY = fine.Y - c.Y;
    }
    Report(c, index, r);
    // The frames that follow a face by its look are placed from its box: they carry its
    // correction, and their own match's place between pixels.
    if (r.Found && c.Placed && (!followed || r.Tracked)) {
      const double dx = FineDX + (followed ? FollowFineX : 0), dy = FineDY + (followed ? FollowFineY : 0);
      r.X = std::clamp(int(std::lround(r.X + dx)), 0, ws.FrameWidth() - 1);
      r.Y = std::clamp(int(std::lround(r.Y + dy)), 0, ws.FrameHeight() - 1);
    }
    if (r.Found) r.FaceConfidence = r.Confidence;
    OtherFaces(ws, r);
  }
  AssignIds(r);
  r.State = Held;
  r.HasTrack = Tracking && Held != TrackState::Lost;
  return r;
}
