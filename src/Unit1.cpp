// SPDX-License-Identifier: MIT
#include "Unit1.h"

#include <concepts>
#include <cstdio>
#include <variant>

#include "analysis/Analysis.h"
#include "capture/Capture.h"
#include "engine/Defaults.h"
#include "tracking/Tracking.h"

// Builds the main window from a table of components and turns its button, scroll bar and timer
// events into analysis and tracking work. The constructor walks the table, makes each component,
// stores it in the form's field and binds its handler. From then on Timer1 repeats the analysis
// pass, while the Tracking button switches on Timer2, whose ticks follow the target. The handlers
// share the bitmaps and planes of the working state, so those that need them test Released()
// first. Thresholds and radii travel as text in the edit boxes and are converted when a handler
// needs them.
TForm1 *Form1 = nullptr;

// The lambda keeps a raw `this`, so the event must not be called after the form is gone.
TNotifyEvent TForm1::Method(const char *name, void (TForm1::*handler)(TObject *)) {
  return TNotifyEvent(name, [this, handler](TObject *sender) { (this->*handler)(sender); });
}

template <class T> T *TForm1::Make(const char *name) {
  T *component = new T(this);
  component->Name = name;
  return component;
}

template <class T> T *TForm1::Place(const char *name, int left, int top, int width, int height) {
  T *control = Make<T>(name);
  control->Parent = this;
  control->SetBounds(left, top, width, height);
  return control;
}

namespace {

// A pointer to member lets the constant table name a form's field before any form exists; the
// constructor applies it to `this`.
template <class T> using Member = T *TForm1::*;
// The field a row fills; its type is the component's kind.
using Field = std::variant<Member<TImage>, Member<TLabel>, Member<TPanel>, Member<TButton>,
                           Member<TScrollBar>, Member<TEdit>, Member<TTimer>>;

struct Range {
  int Max, PageSize, Position;
};

struct Clock {
  int Interval;
  bool Enabled;
};

// Rows are filled by position, so a field inserted in the middle shifts the values of every row
// after it. Defaults at the end let most rows stop early; Image1 spells them all out to reach
// Visible.
struct Row {
  Field Target;
  const char *Name;
  int Left, Top, Width, Height; // timers have no place
  const char *Text;             // a caption, or an edit's text
  int Tab;                      // -1: not in the tab order
  // OnClick, OnChange or OnTimer, bound under the name the form description gives it
  const char *Handler = nullptr;
  // Null leaves the component's event unset, and Handler is then not read.
  void (TForm1::*Code)(TObject *) = nullptr;
  Range Bar{};    // scroll bars
  Clock Timing{}; // timers
  bool Visible = true;
};

// Both scroll bars set a threshold.
constexpr Range Threshold{255, 0, 15};

// In creation order: the order of the form's components and, labels aside, of the stacking.
const Row Description[] = {
    {&TForm1::Image1, "Image1", 368, 8, 352, 288, "", -1, nullptr, nullptr, {}, {}, false},
    {&TForm1::Image2, "Image2", 368, 8, 352, 288, "", -1},
    {&TForm1::Image3, "Image3", 727, 8, 352, 288, "", -1},
    {&TForm1::Label1, "Label1", 168, 605, 59, 13, "Thershold M", -1},
    {&TForm1::Label2, "Label2", 168, 632, 56, 13, "NormR from", -1},
    {&TForm1::Label3, "Label3", 264, 632, 9, 13, "to", -1},
    {&TForm1::Label4, "Label4", 168, 648, 56, 13, "NormG from", -1},
    {&TForm1::Label5, "Label5", 264, 648, 9, 13, "to", -1},
    {&TForm1::Image4, "Image4", 8, 304, 352, 288, "", -1},
    {&TForm1::Image5, "Image5", 368, 304, 352, 288, "", -1},
    {&TForm1::Image6, "Image6", 728, 304, 352, 288, "", -1},
    {&TForm1::Label6, "Label6", 480, 605, 58, 13, "Threshold G", -1},
    {&TForm1::Label7, "Label7", 792, 605, 56, 13, "Radius from", -1},
    {&TForm1::Label8, "Label8", 888, 605, 9, 13, "to", -1},
    {&TForm1::Panel1, "Panel1", 8, 8, 352, 288, "Panel1", 0},
    {&TForm1::Button1, "Button1", 8, 600, 75, 25, "Start", 1, "Button1Click", &TForm1::Button1Click},
    {&TForm1::Button2, "Button2", 8, 632, 75, 25, "Exit", 2, "Button2Click", &TForm1::Button2Click},
    {&TForm1::ScrollBar1, "ScrollBar1", 232, 602, 121, 17, "", 3, "ScrollBar1Change",
     &TForm1::ScrollBar1Change, Threshold},
    {&TForm1::Edit1, "Edit1", 360, 602, 33, 21, "15", 4},
    {&TForm1::Edit2, "Edit2", 232, 630, 33, 21, "0.35", 5},
    {&TForm1::Edit3, "Edit3", 280, 630, 33, 21, "0.57", 6},
    {&TForm1::Edit4, "Edit4", 232, 646, 33, 21, "0.28", 7},
    {&TForm1::Edit5, "Edit5", 280, 646, 33, 21, "0.35", 8},
    {&TForm1::ScrollBar2, "ScrollBar2", 544, 602, 121, 17, "", 9, "ScrollBar2Change",
     &TForm1::ScrollBar2Change, Threshold},
    {&TForm1::Edit6, "Edit6", 672, 602, 33, 21, "15", 10},
    {&TForm1::Button3, "Button3", 400, 632, 75, 25, "Skin Contour", 11, "Button3Click",
     &TForm1::Button3Click},
    {&TForm1::Button4, "Button4", 88, 600, 75, 25, "Motion", 12, "Button4Click", &TForm1::Button4Click},
    {&TForm1::Button5, "Button5", 88, 632, 75, 25, "Skin Seg", 13, "Button5Click", &TForm1::Button5Click},
    {&TForm1::Button6, "Button6", 400, 600, 75, 25, "Gradien", 14, "Button6Click", &TForm1::Button6Click},
    {&TForm1::Button7, "Button7", 712, 600, 75, 25, "Tracking", 15, "Button7Click", &TForm1::Button7Click},
    {&TForm1::Edit7, "Edit7", 856, 602, 33, 21, "60", 16},
    {&TForm1::Edit8, "Edit8", 904, 602, 33, 21, "75", 17},
    {&TForm1::Timer1, "Timer1", 0, 0, 0, 0, "", -1, "Button1Click", &TForm1::Button1Click, {}, {500, true}},
    {&TForm1::Timer2, "Timer2", 0, 0, 0, 0, "", -1, "Timer2Timer", &TForm1::Timer2Timer, {}, {500, false}},
};

// These overloads also decide which kinds can have a handler: the constructor binds one only where
// EventOf(c) compiles, so a new kind with events needs its own overload here.
TNotifyEvent &EventOf(TButton *c) { return c->OnClick; }
TNotifyEvent &EventOf(TScrollBar *c) { return c->OnChange; }
TNotifyEvent &EventOf(TTimer *c) { return c->OnTimer; }

} // namespace

TForm1::TForm1(TComponent *Owner) : TForm(Owner) {
  Name = "Form1";
  Left = 36;
  Top = 46;
  Width = 1091;
  Height = 706;
  Caption = "Form1";
  Font->Name = "MS Sans Serif";
  Font->Height = -11;
  // Only bound here: the handler uses Panel1 and Image1, which the loop below has yet to make.
  OnCreate = Method("Timer", &TForm1::Timer);

  // T is deduced from the row's variant alternative, so each component kind gets its own instance
  // and the compile-time tests keep just the properties that kind has.
  auto make = [this]<class T>(const Row &row, Member<T> field) {
    T *c;
    if constexpr (std::derived_from<T, TControl>) {
      c = Place<T>(row.Name, row.Left, row.Top, row.Width, row.Height);
      c->Visible = row.Visible;
    } else {
      c = Make<T>(row.Name);
    }
    if constexpr (requires { c->Caption = row.Text; }) c->Caption = row.Text;
    if constexpr (requires { c->Text = row.Text; }) c->Text = row.Text;
    if constexpr (std::same_as<T, TScrollBar>) {
      // Max precedes Position so that the position is set against its own range.
      c->Max = row.Bar.Max;
      c->PageSize = row.Bar.PageSize;
      c->Position = row.Bar.Position;
    }
    if constexpr (std::same_as<T, TTimer>) {
      c->Enabled = row.Timing.Enabled;
      c->Interval = row.Timing.Interval;
    }
    // The table numbers these controls 0 to 17 in creation order, so each index equals the count
    // of such controls made before it. Keep that when adding a row.
    if constexpr (std::derived_from<T, TWinControl>) c->TabOrder = row.Tab;
    // Last, so that setting the defaults above runs no handler.
    if constexpr (requires { EventOf(c); })
      if (row.Code) EventOf(c) = Method(row.Handler, row.Code);
    // The field holds no usable pointer before this, so code run for one row must not touch a
    // component of a later row.
    this->*field = c;
  };
  for (const Row &row : Description)
    std::visit([&](auto field) { make(row, field); }, row.Target);

  // The radii follow the loop because they overwrite the table's 60 and 75 in Edit7 and Edit8 when
  // a mode was set before the window was made.
  MakeBitmaps();
  ShowFollowRadii();
}

// Exit releases the bitmaps, but Timer1 stays on and the window lingers until the loop
// ends: every handler that would touch them returns at once when they are gone.

void TForm1::Timer(TObject *) { SetUpCaptureWindow(Panel1, Image1->Picture->Bitmap()); }

// Runs for the Start button and for each Timer1 tick. Each run shifts the current frame to the
// previous one, so a click with no new picture since the last tick compares equal frames: every
// difference is 0 and, at threshold 15, the motion mask comes out empty.
void TForm1::Button1Click(TObject *) {
  if (Released()) return;
  ArmFrameCallback();
  // All six texts are converted before the pass, so a bad one throws while the frames and planes
  // are still unchanged.
  const AnalysisValues values =
      ConvertAnalysisValues(Edit1->Text, Edit2->Text, Edit3->Text, Edit4->Text, Edit5->Text, Edit6->Text);
  AnalysisPass(*this, Image1->Picture->Bitmap(), values);
  Image5->Picture->Assign(ContourBmp);
}

void TForm1::Button2Click(TObject *) {
  ReleaseBitmaps();
  Timer2->Enabled = false;
  Close();
}

// The analysis reads Edit1, not the bar, so a new position counts from the next pass. The copy
// goes one way: typing in the box does not move the bar.
void TForm1::ScrollBar1Change(TObject *) {
  char text[16];
  std::snprintf(text, sizeof text, "%i", static_cast<int>(ScrollBar1->Position));
  Edit1->Text = text;
}

void TForm1::ScrollBar2Change(TObject *) {
  char text[16];
  std::snprintf(text, sizeof text, "%i", static_cast<int>(ScrollBar2->Position));
  Edit6->Text = text;
}

// The sweep repaints only the interior of the contour bitmap, columns 1 to 350 and rows 1 to 286
// for a 352 x 288 frame, so after the next pass the copied picture remains just in the one-pixel
// border.
void TForm1::Button3Click(TObject *) {
  if (Released()) return;
  CopyContourBackground(*this, Image1->Picture->Bitmap());
}

// Draws a snapshot of the plane as it stands at the click. The target must take ViewBmp while
// `view` is still in scope.
void TForm1::ShowPlaneView(const BytePlane &plane, TImage *target) {
  if (Released()) return;
  ViewBmpScope view(*this);
  DrawPlaneView(*this, plane, Image1->Picture->Bitmap(), *ViewBmp);
  target->Picture->Assign(ViewBmp);
}

void TForm1::Button4Click(TObject *) { ShowPlaneView(MotionMask, Image2); }
// SkinRegion is grown from 3 x 3 blocks that are all skin, so isolated skin pixels away from such
// a block appear black.
void TForm1::Button5Click(TObject *) { ShowPlaneView(SkinRegion, Image3); }
void TForm1::Button6Click(TObject *) { ShowPlaneView(EdgeMask, Image4); }

namespace {
std::optional<EngineOptions> &WindowFollow() {
  static std::optional<EngineOptions> options;
  return options;
}
} // namespace

// Form1 may still be null here; the constructor then shows the radii itself.
void SetWindowFollow(std::optional<EngineOptions> options) {
  WindowFollow() = std::move(options);
  if (Form1) Form1->ShowFollowRadii();
}

// The radius boxes show the range the Tracking button searches: the mode's own.
void TForm1::ShowFollowRadii() {
  if (!WindowFollow() || !Edit7 || !Edit8) return;
  Edit7->Text = std::to_string(WindowFollow()->RadiusFrom);
  Edit8->Text = std::to_string(WindowFollow()->RadiusTo);
}

std::string WindowFollowName() {
  if (!WindowFollow()) return {};
  switch (WindowFollow()->Mode) {
  case TrackMode::Auto:
    return "auto";
  case TrackMode::Search:
    return "search";
  default:
    return "track";
  }
}

void TForm1::Button7Click(TObject *) {
  if (Released()) return;
  if (WindowFollow()) {
    // The engine searches by itself, from the next tick, on frames of its own pass, at
    // the radii the boxes hold; a bad box leaves the state alone, a range it cannot search
    // starts nothing (as the window's own search finds nothing).
    EngineOptions options = *WindowFollow();
    // `options` is a copy, so radii typed in the boxes do not alter the stored range.
    options.RadiusFrom = StrToInt(Edit7->Text);
    options.RadiusTo = StrToInt(Edit8->Text);
    // Equal bounds pass; 75 to 60 does not. Returning here leaves an earlier Follower and Timer2
    // as they were.
    if (options.RadiusTo < options.RadiusFrom || options.RadiusFrom < defaults::RadiusMin ||
        options.RadiusTo > defaults::RadiusMax)
      return;
    // A new engine starts without the old one's state, and clearing LastFollow keeps the old
    // result from being shown before the first new tick.
    Follower = std::make_unique<Engine>(options);
    LastFollow.reset();
    Timer2->Enabled = true;
    return;
  }
  // Both bounds before anything changes, so a bad box leaves the track state alone.
  const int lower = StrToInt(Edit7->Text);
  const int upper = StrToInt(Edit8->Text);
  // A failed search does not switch Timer2 off, so ticks already running go on.
  if (InitialSearch(*this, lower, upper)) Timer2->Enabled = true;
}

// Follower, once made, takes precedence over the window's own tracker. Both branches fill
// LastTrackTick, so its reader need not know which one ran.
void TForm1::Timer2Timer(TObject *) {
  if (Released()) return;
  if (Follower) {
    const EngineFrame f = Follower->Process(*Image1->Picture->Bitmap());
    LastFollow = f;
    // Reset first, so fields the engine result does not supply return to their defaults.
    LastTrackTick = {};
    LastTrackTick.Found = f.Found;
    LastTrackTick.FoundX = f.X, LastTrackTick.FoundY = f.Y, LastTrackTick.FoundRadius = f.Radius;
    Image6->Picture->Assign(&Follower->Overlay());
    return;
  }
  LastTrackTick = TrackingStep(*this, Image1->Picture->Bitmap(), *Image6->Picture->Bitmap());
}
