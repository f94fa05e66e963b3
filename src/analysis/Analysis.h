// SPDX-License-Identifier: MIT
#pragma once
// The per-frame analysis pass and the mask views.
#include "analysis/WorkingState.h"
#include "platform/vcl/SysUtils.h"

// The six numbers of one pass, converted from the edit boxes' texts.
struct AnalysisValues {
  int MotionThreshold = 15;      // Edit1
  long double NormRFrom = 0.35L; // Edit2 (placeholder defaults; real ones come from StrToFloat)
  long double NormRTo = 0.57L;   // Edit3
  long double NormGFrom = 0.28L; // Edit4
  long double NormGTo = 0.35L;   // Edit5
  int GradientThreshold = 15;    // Edit6
};

// Converts in the order the pass first reads them (Edit1, Edit5, Edit4, Edit3, Edit2,
// Edit6), so the first bad box raises its EConvertError before anything changes.
AnalysisValues ConvertAnalysisValues(const String &edit1, const String &edit2, const String &edit3,
                                     const String &edit4, const String &edit5, const String &edit6);

// One pass: PrevFrame takes CurFrame, CurFrame takes newest, then the sweep fills the
// planes and the contour pixels. Showing ContourBmp is the caller's.
void AnalysisPass(WorkingState &ws, const TBitmap *newest, const AnalysisValues &values);

// The sweep alone over the current CurFrame/PrevFrame.
void Sweep(WorkingState &ws, const AnalysisValues &values);          // fast, used by the program
void SweepReference(WorkingState &ws, const AnalysisValues &values); // plain, the reference

// Plane view: a copy of newest with plane cells of the frame drawn white (set) or black.
// Fills `out`.
void DrawPlaneView(const WorkingState &ws, const BytePlane &plane, const TBitmap *newest, TBitmap &out);

// Skin Contour: ContourBmp takes a copy of newest.
void CopyContourBackground(WorkingState &ws, const TBitmap *newest);
