// SPDX-License-Identifier: MIT
#pragma once
// The main window: its controls, the working state, and the event handlers.
#include <memory>
#include <optional>

#include "analysis/WorkingState.h"
#include "engine/Engine.h"
#include "platform/vcl/Controls.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/StdCtrls.h"
#include "tracking/Tracking.h"

class TForm1 : public TForm, public WorkingState {
public: // components, in the order of the form description
  TImage *Image1;
  TImage *Image2;
  TImage *Image3;
  TLabel *Label1;
  TLabel *Label2;
  TLabel *Label3;
  TLabel *Label4;
  TLabel *Label5;
  TImage *Image4;
  TImage *Image5;
  TImage *Image6;
  TLabel *Label6;
  TLabel *Label7;
  TLabel *Label8;
  TPanel *Panel1;
  TButton *Button1;
  TButton *Button2;
  TScrollBar *ScrollBar1;
  TEdit *Edit1;
  TEdit *Edit2;
  TEdit *Edit3;
  TEdit *Edit4;
  TEdit *Edit5;
  TScrollBar *ScrollBar2;
  TEdit *Edit6;
  TButton *Button3;
  TButton *Button4;
  TButton *Button5;
  TButton *Button6;
  TButton *Button7;
  TEdit *Edit7;
  TEdit *Edit8;
  TTimer *Timer1;
  TTimer *Timer2;

  void Button1Click(TObject *Sender);
  void Button2Click(TObject *Sender);
  void ScrollBar1Change(TObject *Sender);
  void ScrollBar2Change(TObject *Sender);
  void Button3Click(TObject *Sender);
  void Button4Click(TObject *Sender);
  void Button5Click(TObject *Sender);
  void Button6Click(TObject *Sender);
  void Button7Click(TObject *Sender);
  void Timer2Timer(TObject *Sender);
  void Timer(TObject *Sender);

  explicit TForm1(TComponent *Owner);

  // What the last tracking tick found; read by the status line, never by the handlers.
  FoundEllipse LastTrackTick;
  // With --mode for the window (SetWindowFollow), tracking ticks run the engine in that
  // mode on the newest frame instead of the window's search and tracker; its last result,
  // for the status line.
  std::optional<EngineFrame> LastFollow;
  void ShowFollowRadii();
  String ClassName() const override { return "TForm1"; }

private:
  TNotifyEvent Method(const char *name, void (TForm1::*handler)(TObject *));
  template <class T> T *Make(const char *name);
  template <class T> T *Place(const char *name, int left, int top, int width, int height);
  void ShowPlaneView(const BytePlane &plane, TImage *target);
  std::unique_ptr<Engine> Follower;
};

extern TForm1 *Form1;

// The window's way of following for windows made from now on: none (the default) keeps
// the window's own search and tracker; options make the Tracking button run the engine in
// their mode with their faces, every reported face drawn in the tracking picture, at the
// radii of the radius boxes, which show the options' range.
void SetWindowFollow(std::optional<EngineOptions> options);
// "auto", "search" or "track" as set; empty for the window's own way.
std::string WindowFollowName();
