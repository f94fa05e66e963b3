// SPDX-License-Identifier: MIT
#pragma once
// The state the analysis, the views and the tracker share, owned by the main window.
#include <algorithm>
#include <cstdint>

#include "platform/vcl/Graphics.h"

constexpr int PlaneColumns = 352;
constexpr int PlaneRows = 288;

// [column][row]: one column's cells are contiguous.
using BytePlane = uint8_t[PlaneColumns][PlaneRows];
using IntPlane = int32_t[PlaneColumns][PlaneRows];

struct WorkingState {
  WorkingState() = default;
  WorkingState(const WorkingState &) = delete;
  WorkingState &operator=(const WorkingState &) = delete;
  ~WorkingState() { ReleaseBitmaps(); }

  TBitmap *CurFrame = nullptr;
  TBitmap *PrevFrame = nullptr;
  TBitmap *ViewBmp = nullptr;
  TBitmap *ContourBmp = nullptr;

  BytePlane SkinMask{};
  IntPlane GrayLevel{};
  BytePlane SkinRegion{};
  BytePlane EdgeMask{};
  BytePlane MotionMask{};

  // ViewBmp's storage, kept between handler calls so that a tick does not allocate.
  TBitmap ViewStore;

  int32_t TrackX = 0;
  int32_t TrackY = 0;
  int32_t TrackRadius = 0;

  // CurFrame, PrevFrame, ContourBmp: new and empty, in that order.
  void MakeBitmaps() {
    CurFrame = new TBitmap;
    PrevFrame = new TBitmap;
    ContourBmp = new TBitmap;
  }
  // Releases and clears the three long-lived bitmaps; safe to call twice.
  void ReleaseBitmaps() {
    delete CurFrame;
    CurFrame = nullptr;
    delete PrevFrame;
    PrevFrame = nullptr;
    delete ContourBmp;
    ContourBmp = nullptr;
  }
  bool Released() const { return CurFrame == nullptr || PrevFrame == nullptr || ContourBmp == nullptr; }

  // The frame size all plane work uses: CurFrame's, clipped to the planes.
  int FrameWidth() const { return CurFrame ? std::min(CurFrame->Width(), PlaneColumns) : 0; }
  int FrameHeight() const { return CurFrame ? std::min(CurFrame->Height(), PlaneRows) : 0; }
};

// ViewBmp for the length of one handler call: a new, empty bitmap on entry, gone on the way
// out, also when the handler raises. Its pixel memory is recycled from call to call.
class ViewBmpScope {
public:
  explicit ViewBmpScope(WorkingState &ws) : Ws(ws) {
    Ws.ViewStore.Assign(nullptr);
    Ws.ViewBmp = &Ws.ViewStore;
  }
  ~ViewBmpScope() { Ws.ViewBmp = nullptr; }
  ViewBmpScope(const ViewBmpScope &) = delete;
  ViewBmpScope &operator=(const ViewBmpScope &) = delete;
  TBitmap &operator*() const { return *Ws.ViewBmp; }

private:
  WorkingState &Ws;
};
