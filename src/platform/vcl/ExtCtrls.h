// SPDX-License-Identifier: MIT
#pragma once
// Panels, images and timers.
#include <memory>

#include "platform/vcl/Controls.h"
#include "platform/vcl/Graphics.h"

class QTimer;

// A raised frame with its caption in the middle; child windows may cover it.
class TPanel : public TWinControl {
public:
  explicit TPanel(TComponent *owner);
  String ClassName() const override { return "TPanel"; }

private:
  String GetCaption() const;
  void SetCaption(String value);

public:
  TProperty<TPanel, String, &TPanel::GetCaption, &TPanel::SetCaption> Caption{this};
};

// Shows its picture's bitmap at the bitmap's own size from the top-left corner, clipped
// to the image, never scaled; repaints whenever the picture changes.
class TImage : public TControl {
public:
  explicit TImage(TComponent *owner);
  ~TImage() override;
  String ClassName() const override { return "TImage"; }

  const std::unique_ptr<TPicture> Picture;
};

// Calls OnTimer every Interval ms while Enabled (and Interval > 0).
class TTimer : public TComponent {
public:
  explicit TTimer(TComponent *owner);
  ~TTimer() override;
  String ClassName() const override { return "TTimer"; }
  // What each expiry does: OnTimer, through the guard.
  void Tick();
  // The running Qt timer behind it.
  const QTimer *Clock() const { return Runner; }

  TNotifyEvent OnTimer;

private:
  bool GetEnabled() const { return On; }
  void SetEnabled(bool value);
  int GetInterval() const { return Period; }
  void SetInterval(int value);
  void Update();

  QTimer *Runner;
  bool On = true;
  int Period = 1000;

public:
  TProperty<TTimer, bool, &TTimer::GetEnabled, &TTimer::SetEnabled> Enabled{this};
  TProperty<TTimer, int, &TTimer::GetInterval, &TTimer::SetInterval> Interval{this};
};
