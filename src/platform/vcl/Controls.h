// SPDX-License-Identifier: MIT
#pragma once
// Components and controls over Qt widgets: ownership, names, places, visibility, tab order,
// window handles, and the one guard every event handler is called through.
#include <QPointer>
#include <QWidget>
#include <functional>
#include <vector>

#include "platform/vcl/SysUtils.h"
#include "platform/winapi/Windows.h"

// A property: reads and writes go through the owner's getter and setter, so
// `Edit1->Text = "15"`, `String s = Edit1->Text` and `Edit1->Text()` all work.
template <class C, class T, T (C::*Get)() const, void (C::*Set)(T)> class TProperty {
public:
  explicit TProperty(C *owner) : Owner(owner) {}
  TProperty(const TProperty &) = delete;
  operator T() const { return (Owner->*Get)(); }
  T operator()() const { return (Owner->*Get)(); }
  TProperty &operator=(const T &value) {
    (Owner->*Set)(value);
    return *this;
  }
  TProperty &operator=(const TProperty &other) { return *this = other(); }

private:
  C *Owner;
};

template <class C, class T, T (C::*Get)() const> class TReadOnlyProperty {
public:
  explicit TReadOnlyProperty(C *owner) : Owner(owner) {}
  TReadOnlyProperty(const TReadOnlyProperty &) = delete;
  TReadOnlyProperty &operator=(const TReadOnlyProperty &) = delete;
  operator T() const { return (Owner->*Get)(); }
  T operator()() const { return (Owner->*Get)(); }

private:
  C *Owner;
};

class TObject {
public:
  virtual ~TObject() = default;
  virtual String ClassName() const { return "TObject"; }
};

// An event binding: the handler and the name it was bound under, as a form description
// names it ("Button1Click").
class TNotifyEvent {
public:
  TNotifyEvent() = default;
  TNotifyEvent(String name, std::function<void(TObject *)> code)
      : HandlerName(std::move(name)), Code(std::move(code)) {}
  explicit operator bool() const { return static_cast<bool>(Code); }
  void operator()(TObject *sender) const { Code(sender); }
  const String &Name() const { return HandlerName; }

private:
  String HandlerName;
  std::function<void(TObject *)> Code;
};

// Calls `call` and hands anything it throws to the application's exception handling.
// Every call from Qt into the program's handlers passes through here, so no exception
// ever unwinds through Qt's event loop.
void CallGuarded(TObject *sender, const std::function<void()> &call) noexcept;
// Calls the event through the guard; an unbound event does nothing.
void CallEvent(TObject *sender, const TNotifyEvent &event) noexcept;

// Owns the components made with it as owner and destroys them, last made first.
class TComponent : public TObject {
public:
  explicit TComponent(TComponent *owner);
  ~TComponent() override;
  TComponent(const TComponent &) = delete;
  TComponent &operator=(const TComponent &) = delete;
  String ClassName() const override { return "TComponent"; }

  TComponent *Owner() const { return OwnerComponent; }
  int ComponentCount() const { return static_cast<int>(Owned.size()); }
  TComponent *Components(int index) const { return Owned.at(static_cast<size_t>(index)); }
  // The owned component of that name, else null.
  TComponent *FindComponent(const String &name) const;
  void DestroyComponents();

  String Name;

private:
  TComponent *OwnerComponent;
  std::vector<TComponent *> Owned;
};

class TWinControl;

// A visual control: a QWidget placed in its parent's client area.
class TControl : public TComponent {
public:
  ~TControl() override;
  String ClassName() const override { return "TControl"; }

  QWidget *Widget() const { return View; }
  void SetBounds(int left, int top, int width, int height);
  // Captions drawn over their neighbours rather than under them (labels).
  virtual bool StaysOnTop() const { return false; }

protected:
  TControl(TComponent *owner, QWidget *widget);
  // For subclasses that must drop the widget before their own members go.
  void DestroyWidget();
  virtual void BoundsChanged() {}

  virtual int GetLeft() const;
  virtual void SetLeft(int value);
  virtual int GetTop() const;
  virtual void SetTop(int value);
  virtual int GetWidth() const;
  virtual void SetWidth(int value);
  virtual int GetHeight() const;
  virtual void SetHeight(int value);
  virtual bool GetVisible() const;
  virtual void SetVisible(bool value);
  TWinControl *GetParent() const { return ParentControl; }
  void SetParent(TWinControl *parent);

public:
  TProperty<TControl, int, &TControl::GetLeft, &TControl::SetLeft> Left{this};
  TProperty<TControl, int, &TControl::GetTop, &TControl::SetTop> Top{this};
  TProperty<TControl, int, &TControl::GetWidth, &TControl::SetWidth> Width{this};
  TProperty<TControl, int, &TControl::GetHeight, &TControl::SetHeight> Height{this};
  TProperty<TControl, bool, &TControl::GetVisible, &TControl::SetVisible> Visible{this};
  TProperty<TControl, TWinControl *, &TControl::GetParent, &TControl::SetParent> Parent{this};

private:
  friend class TWinControl;
  QPointer<QWidget> View;
  TWinControl *ParentControl = nullptr;
  bool Shown = true;
};

// A control that is a window of its own: it has a window handle and a place in the tab order.
class TWinControl : public TControl {
public:
  String ClassName() const override { return "TWinControl"; }
  // The child controls, in the order they were given this parent.
  const std::vector<TControl *> &Controls() const { return Children; }

protected:
  TWinControl(TComponent *owner, QWidget *widget);
  ~TWinControl() override;
  // Links the children's widgets into one focus chain ordered by TabOrder, and keeps
  // labels above their neighbours so that no caption is hidden.
  void ArrangeChildren();

private:
  friend class TControl;
  HWND GetHandle() const;
  int GetTabOrder() const { return Tab; }
  void SetTabOrder(int value) { Tab = value; }

  mutable HWND WindowHandle = nullptr;
  int Tab = -1;
  std::vector<TControl *> Children;

public:
  // Registered on first ask, so a child window always gets a live parent.
  TReadOnlyProperty<TWinControl, HWND, &TWinControl::GetHandle> Handle{this};
  TProperty<TWinControl, int, &TWinControl::GetTabOrder, &TWinControl::SetTabOrder> TabOrder{this};
};
