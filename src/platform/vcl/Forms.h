// SPDX-License-Identifier: MIT
#pragma once
// Top-level windows and the application object that runs them.
#include <QPointer>
#include <functional>
#include <memory>

#include "platform/vcl/Controls.h"

class QApplication;
class QEventLoop;

// The font of a form; its controls inherit it.
class TFont {
public:
  explicit TFont(QWidget *target);

private:
  String GetName() const { return FamilyName; }
  void SetName(String value);
  int GetHeight() const { return CharHeight; }
  void SetHeight(int value);
  void Apply();

  QPointer<QWidget> Target;
  String FamilyName;
  int CharHeight = -11;

public:
  // A family that is not installed falls back to DejaVu Sans.
  TProperty<TFont, String, &TFont::GetName, &TFont::SetName> Name{this};
  // Negative: character height in pixels (-11 is 8 point at 96 dpi).
  TProperty<TFont, int, &TFont::GetHeight, &TFont::SetHeight> Height{this};
};

// A top-level window. Left, Top, Width and Height are those of the outer frame; the client
// area is what the window manager's frame leaves of it (all of it when there is no frame).
class TForm : public TWinControl {
public:
  explicit TForm(TComponent *owner);
  ~TForm() override;
  String ClassName() const override { return "TForm"; }

  // Runs right after the constructor: links the tab order, then fires OnCreate.
  virtual void AfterConstruction();
  void Show();
  // Closes the window as its title bar would; the application's main form ends the loop.
  void Close();
  int ClientWidth() const;
  int ClientHeight() const;

  std::unique_ptr<TFont> Font;
  TNotifyEvent OnCreate;

protected:
  int GetLeft() const override;
  void SetLeft(int value) override;
  int GetTop() const override;
  void SetTop(int value) override;
  int GetWidth() const override;
  void SetWidth(int value) override;
  int GetHeight() const override;
  void SetHeight(int value) override;
  void SetVisible(bool value) override;

private:
  friend class TApplication;
  friend class FormWidget;
  String GetCaption() const;
  void SetCaption(String value);
  void FitFrame();
  void Closed();

  int OuterWidth = 0;
  int OuterHeight = 0;
  bool FrameFitted = false;
  // Clears the variable CreateForm stored this form in.
  std::function<void()> ClearReference;

public:
  TProperty<TForm, String, &TForm::GetCaption, &TForm::SetCaption> Caption{this};
};

using TExceptionEvent = std::function<void(TObject *sender, Exception *e)>;

class TApplication : public TComponent {
public:
  TApplication();
  ~TApplication() override;
  String ClassName() const override { return "TApplication"; }

  // Makes the Qt application unless one exists. Without any display to open windows on
  // it raises an Exception that says so.
  void Initialize();

  // Creates a form owned by the application and stores it in *reference before its
  // OnCreate runs; the first form becomes the main form. When the form is destroyed
  // the reference is cleared.
  template <class T> void CreateForm(T **reference) {
    T *form = new T(this);
    *reference = form;
    form->ClearReference = [reference, form] {
      if (*reference == form) *reference = nullptr;
    };
    form->AfterConstruction();
    if (!Main) Main = form;
  }

  // Shows the main form and dispatches events until Terminate.
  void Run();
  void Terminate();
  bool Terminated() const { return Stopped; }
  TForm *MainForm() const { return Main; }

  // The standard error box: the title, the exception's message, one OK button. While a
  // box is open, further messages go to stderr, so boxes never pile up.
  void ShowException(Exception *e) noexcept;
  // How many error boxes have opened so far: a tick that held one open is not its own time.
  unsigned long long ErrorBoxesShown() const noexcept;
  // What the guard does with an exception a handler raised: OnException when set, else
  // ShowException.
  void HandleException(TObject *sender, Exception &e);
  // Destroys the forms, then the Qt application if Initialize made it.
  void Done();

  TExceptionEvent OnException;
  String Title = "facetrack";

private:
  friend class TForm;
  std::unique_ptr<QApplication> OwnQt;
  TForm *Main = nullptr;
  bool Stopped = false;
  QEventLoop *Loop = nullptr;
};

// The program's application object.
extern TApplication *Application;
