// SPDX-License-Identifier: MIT
#include "platform/vcl/Controls.h"

#include <QWidget>
#include <algorithm>

// Keeps two separate relations between components: the owner's Owned list decides who deletes
// whom, while the parent's Children list decides where a widget sits. Destructors unlink a
// component from both, so neither list holds a dead pointer. The widget is held through a QPointer
// that turns null when Qt deletes it, which is why the methods test View before use.
void CallEvent(TObject *sender, const TNotifyEvent &event) noexcept {
  if (!event) return;
  // A copy: the handler may rebind the very event it runs from.
  CallGuarded(sender, [&sender, handler = event] { handler(sender); });
}

TComponent::TComponent(TComponent *owner) : OwnerComponent(owner) {
  if (OwnerComponent) OwnerComponent->Owned.push_back(this);
}

TComponent::~TComponent() {
  // Runs while Owned still exists, because each owned component erases itself from that list as it
  // dies.
  DestroyComponents();
  if (OwnerComponent) {
    auto &list = OwnerComponent->Owned;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
}

TComponent *TComponent::FindComponent(const String &name) const {
  for (TComponent *c : Owned)
    if (c->Name == name) return c;
  return nullptr;
}

void TComponent::DestroyComponents() {
  // Each destructor takes its component off the list.
  while (!Owned.empty())
    delete Owned.back();
}

TControl::TControl(TComponent *owner, QWidget *widget) : TComponent(owner), View(widget) {}

TControl::~TControl() {
  if (ParentControl) {
    auto &list = ParentControl->Children;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
  // Deleting the widget also deletes its child widgets; the QPointers of controls that outlive
  // this one then read null.
  DestroyWidget();
}

void TControl::DestroyWidget() {
  // Already gone when a parent widget took it down first.
  delete View.data();
  View = nullptr;
}

void TControl::SetParent(TWinControl *parent) {
  // Keeps the control's place in Children when the same parent is set again.
  if (parent == ParentControl) return;
  if (ParentControl) {
    auto &list = ParentControl->Children;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
  ParentControl = parent;
  if (ParentControl) ParentControl->Children.push_back(this);
  if (!View) return;
  // Qt's setParent moves the widget to (0, 0) and hides it, so the geometry is saved here and
  // visibility is applied again below.
  const QRect place = View->geometry();
  View->setParent(ParentControl ? ParentControl->Widget() : nullptr);
  View->setGeometry(place);
  // A control without a parent is never shown: it would become a window of its own.
  if (ParentControl) View->setVisible(Shown);
}

void TControl::SetBounds(int left, int top, int width, int height) {
  if (!View) return;
  View->setGeometry(left, top, std::max(width, 0), std::max(height, 0));
  BoundsChanged();
}

int TControl::GetLeft() const { return View ? View->x() : 0; }
int TControl::GetTop() const { return View ? View->y() : 0; }
int TControl::GetWidth() const { return View ? View->width() : 0; }
int TControl::GetHeight() const { return View ? View->height() : 0; }
void TControl::SetLeft(int value) { SetBounds(value, GetTop(), GetWidth(), GetHeight()); }
void TControl::SetTop(int value) { SetBounds(GetLeft(), value, GetWidth(), GetHeight()); }
void TControl::SetWidth(int value) { SetBounds(GetLeft(), GetTop(), value, GetHeight()); }
void TControl::SetHeight(int value) { SetBounds(GetLeft(), GetTop(), GetWidth(), value); }

bool TControl::GetVisible() const { return Shown; }

void TControl::SetVisible(bool value) {
  // Recorded even without a parent, so that SetParent can apply it later.
  Shown = value;
  if (View && ParentControl) View->setVisible(value);
}

TWinControl::TWinControl(TComponent *owner, QWidget *widget) : TControl(owner, widget) {}

// Must clear the links here: owned children are destroyed later, in the TComponent destructor,
// when Children no longer exists, and a set ParentControl would make them erase from it.
TWinControl::~TWinControl() {
  // Children that outlive this control lose their parent; Qt takes their widgets down.
  for (TControl *child : Children)
    child->ParentControl = nullptr;
  Children.clear();
}

HWND TWinControl::GetHandle() const {
  // A null or dead handle is replaced on the next ask, as long as the widget still exists.
  if (!IsWindow(WindowHandle) && Widget()) WindowHandle = RegisterWindow(Widget());
  return WindowHandle;
}

void TWinControl::ArrangeChildren() {
  std::vector<TWinControl *> order;
  for (TControl *child : Children)
    if (auto *win = dynamic_cast<TWinControl *>(child); win && win->Widget()) order.push_back(win);
  // Equal tab values keep their Children order: tabs 2, -1, 0, -1 become -1, -1, 0, 2.
  std::stable_sort(order.begin(), order.end(),
                   [](TWinControl *a, TWinControl *b) { return a->Tab < b->Tab; });
  for (size_t i = 1; i < order.size(); ++i)
    QWidget::setTabOrder(order[i - 1]->Widget(), order[i]->Widget());
  // Raised in Children order, so where two such controls overlap, the later one ends on top.
  for (TControl *child : Children)
    if (child->StaysOnTop() && child->Widget()) child->Widget()->raise();
}
