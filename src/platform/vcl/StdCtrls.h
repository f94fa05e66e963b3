// SPDX-License-Identifier: MIT
#pragma once
// Buttons, labels, edit boxes and scroll bars.
#include "platform/vcl/Controls.h"

class TButton : public TWinControl {
public:
  explicit TButton(TComponent *owner);
  String ClassName() const override { return "TButton"; }
  // What a click does: OnClick, through the guard.
  void Click();

  TNotifyEvent OnClick;

private:
  String GetCaption() const;
  void SetCaption(String value);

public:
  TProperty<TButton, String, &TButton::GetCaption, &TButton::SetCaption> Caption{this};
};

// A caption that sizes itself to its text, so no font clips it.
class TLabel : public TControl {
public:
  explicit TLabel(TComponent *owner);
  ~TLabel() override;
  String ClassName() const override { return "TLabel"; }
  bool StaysOnTop() const override { return true; }
  void AdjustBounds();

protected:
  void BoundsChanged() override { AdjustBounds(); }

private:
  String GetCaption() const;
  void SetCaption(String value);
  bool Adjusting = false;

public:
  TProperty<TLabel, String, &TLabel::GetCaption, &TLabel::SetCaption> Caption{this};
};

// One line of text; it accepts anything typed.
class TEdit : public TWinControl {
public:
  explicit TEdit(TComponent *owner);
  String ClassName() const override { return "TEdit"; }

private:
  String GetText() const;
  void SetText(String value);

public:
  TProperty<TEdit, String, &TEdit::GetText, &TEdit::SetText> Text{this};
};

// Horizontal. OnChange follows every change of Position, by the user or by the program.
class TScrollBar : public TWinControl {
public:
  explicit TScrollBar(TComponent *owner);
  String ClassName() const override { return "TScrollBar"; }

  TNotifyEvent OnChange;

private:
  int GetMin() const { return Low; }
  void SetMin(int value);
  int GetMax() const { return High; }
  void SetMax(int value);
  int GetPageSize() const { return Page; }
  void SetPageSize(int value);
  int GetPosition() const;
  void SetPosition(int value);
  void ApplyRange();

  int Low = 0;
  int High = 100;
  int Page = 0;

public:
  TProperty<TScrollBar, int, &TScrollBar::GetMin, &TScrollBar::SetMin> Min{this};
  TProperty<TScrollBar, int, &TScrollBar::GetMax, &TScrollBar::SetMax> Max{this};
  TProperty<TScrollBar, int, &TScrollBar::GetPageSize, &TScrollBar::SetPageSize> PageSize{this};
  TProperty<TScrollBar, int, &TScrollBar::GetPosition, &TScrollBar::SetPosition> Position{this};
};
