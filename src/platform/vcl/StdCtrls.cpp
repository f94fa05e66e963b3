// SPDX-License-Identifier: MIT
#include "platform/vcl/StdCtrls.h"

#include <QEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <algorithm>

// ---- TButton

TButton::TButton(TComponent *owner) : TWinControl(owner, new QPushButton) {
  auto *button = static_cast<QPushButton *>(Widget());
  button->setFocusPolicy(Qt::StrongFocus);
  QObject::connect(button, &QPushButton::clicked, [this] { CallEvent(this, OnClick); });
}

// Calls the handler directly; the Qt button emits no clicked signal, so OnClick runs once.
void TButton::Click() { CallEvent(this, OnClick); }

String TButton::GetCaption() const {
  auto *button = static_cast<QPushButton *>(Widget());
  return button ? button->text().toStdString() : String();
}

void TButton::SetCaption(String value) {
  if (auto *button = static_cast<QPushButton *>(Widget())) button->setText(QString::fromStdString(value));
}

// ---- TLabel

namespace {

// Has the owning label measure itself again when its font may have changed. Owner is null after
// Detach.
class LabelWidget : public QLabel {
public:
  explicit LabelWidget(TLabel *owner) : Owner(owner) {}
  void Detach() { Owner = nullptr; }

protected:
  void changeEvent(QEvent *event) override {
    QLabel::changeEvent(event);
    if (Owner && event->type() == QEvent::FontChange) Owner->AdjustBounds();
  }
  bool event(QEvent *event) override {
    // QLabel handles the event first, so the measuring sees the new state.
    const bool handled = QLabel::event(event);
    // A new parent may bring another font.
    if (Owner && event->type() == QEvent::ParentChange) Owner->AdjustBounds();
    return handled;
  }

private:
  TLabel *Owner;
};

} // namespace

TLabel::TLabel(TComponent *owner) : TControl(owner, new LabelWidget(this)) {
  auto *label = static_cast<QLabel *>(Widget());
  // Plain text shows tags literally and keeps the display in step with QFontMetrics, which
  // measures the raw characters. Zero margin and indent let the text fit the measured width
  // exactly.
  label->setTextFormat(Qt::PlainText);
  label->setMargin(0);
  label->setIndent(0);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // It may reach over a neighbour; clicks go to the neighbour.
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
}

// The widget must not call back into a label that is being destroyed.
TLabel::~TLabel() {
  if (auto *label = static_cast<LabelWidget *>(Widget())) label->Detach();
}

// Keeps the position and sets the width to the text's advance and the height to one line of the
// font; an empty caption has width 0. Adjusting stops a second entry if setGeometry leads back
// here through BoundsChanged.
void TLabel::AdjustBounds() {
  QWidget *w = Widget();
  if (!w || Adjusting) return;
  Adjusting = true;
  const QFontMetrics metrics(w->font());
  const QString text = static_cast<QLabel *>(w)->text();
  w->setGeometry(w->x(), w->y(), metrics.horizontalAdvance(text), metrics.height());
  Adjusting = false;
}

String TLabel::GetCaption() const {
  auto *label = static_cast<QLabel *>(Widget());
  return label ? label->text().toStdString() : String();
}

void TLabel::SetCaption(String value) {
  if (auto *label = static_cast<QLabel *>(Widget())) label->setText(QString::fromStdString(value));
  // Has to follow setText, since the text is read back from the widget.
  AdjustBounds();
}

// ---- TEdit

TEdit::TEdit(TComponent *owner) : TWinControl(owner, new QLineEdit) {
  Widget()->setFocusPolicy(Qt::StrongFocus);
}

String TEdit::GetText() const {
  auto *edit = static_cast<QLineEdit *>(Widget());
  return edit ? edit->text().toStdString() : String();
}

void TEdit::SetText(String value) {
  if (auto *edit = static_cast<QLineEdit *>(Widget())) edit->setText(QString::fromStdString(value));
}

// ---- TScrollBar

namespace {

class ScrollBarWidget : public QScrollBar {
public:
  ScrollBarWidget() : QScrollBar(Qt::Horizontal) {}

protected:
  // Qt's scroll bars step right on the Left key (their controls are inverted for the
  // wheel); the arrow keys here move the thumb the way they point.
  void keyPressEvent(QKeyEvent *event) override {
    const bool left = event->key() == Qt::Key_Left, right = event->key() == Qt::Key_Right;
    if ((left || right) && event->modifiers() == Qt::NoModifier) {
      // Left to right, Left gives true != false and subtracts, while Right gives false != false
      // and adds. In a right-to-left layout both turn round, because larger values then lie to the
      // left. Arrows with a modifier go to QScrollBar.
      triggerAction(left != isRightToLeft() ? SliderSingleStepSub : SliderSingleStepAdd);
      event->accept();
      return;
    }
    QScrollBar::keyPressEvent(event);
  }
};

} // namespace

TScrollBar::TScrollBar(TComponent *owner) : TWinControl(owner, new ScrollBarWidget) {
  auto *bar = static_cast<QScrollBar *>(Widget());
  bar->setFocusPolicy(Qt::StrongFocus);
  bar->setSingleStep(1);
  // The page step stays 1 whatever PageSize is; PageSize only shortens the range.
  bar->setPageStep(1);
  ApplyRange();
  QObject::connect(bar, &QScrollBar::valueChanged, [this] { CallEvent(this, OnChange); });
}

// A narrower range can push the current position back inside it, and that fires OnChange; SetMax
// and SetPageSize can do the same.
void TScrollBar::SetMin(int value) {
  Low = value;
  ApplyRange();
}

void TScrollBar::SetMax(int value) {
  High = value;
  ApplyRange();
}

void TScrollBar::SetPageSize(int value) {
  Page = std::max(value, 0);
  ApplyRange();
}

// With a page of P the position stops P - 1 short of Max, so the page ends at Max.
void TScrollBar::ApplyRange() {
  // Min 0, Max 100 and a page of 10 give positions 0 to 91; pages of 0 and 1 both allow 100. If
  // the upper end would fall below Low, the range shrinks to Low alone.
  if (auto *bar = static_cast<QScrollBar *>(Widget()))
    bar->setRange(Low, std::max(Low, High - std::max(Page - 1, 0)));
}

int TScrollBar::GetPosition() const {
  auto *bar = static_cast<QScrollBar *>(Widget());
  return bar ? bar->value() : 0;
}

void TScrollBar::SetPosition(int value) {
  // Qt clamps the value to the current range, so set Min, Max and PageSize first: 150 under the
  // default range becomes 100. Setting the value it already has fires no OnChange.
  if (auto *bar = static_cast<QScrollBar *>(Widget())) bar->setValue(value);
}
