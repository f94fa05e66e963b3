// SPDX-License-Identifier: MIT
#include "platform/vcl/ExtCtrls.h"

#include <QImage>
#include <QPainter>
#include <QTimer>
#include <QWidget>
#include <qdrawutil.h>

// ---- TPanel

namespace {

// Panel, image and timer are thin shells over Qt objects: setting a caption or changing a picture
// requests a repaint, and the paint handler later reads the current state. The image widget reads
// its pixels through a back pointer to its TImage, which has to be cut before that object's
// members go.
class PanelWidget : public QWidget {
public:
  QString Caption;

protected:
  void paintEvent(QPaintEvent *) override {
    QPainter painter(this);
    qDrawShadePanel(&painter, rect(), palette(), false, 1);
    painter.drawText(rect(), Qt::AlignCenter, Caption);
  }
};

class ImageWidget : public QWidget {
public:
  explicit ImageWidget(TImage *owner) : Owner(owner) {}
  void Detach() { Owner = nullptr; }

protected:
  void paintEvent(QPaintEvent *) override {
    if (!Owner) return;
    // Painting must not raise into Qt; a picture that cannot be painted stays blank.
    try {
      TBitmap *bitmap = Owner->Picture->Bitmap();
      if (bitmap->Empty()) return;
      // Wraps the rows without a copy; the bitmap cannot change while this paints.
      const QImage image(static_cast<const TBitmap *>(bitmap)->ScanLine(0), bitmap->Width(), bitmap->Height(),
                         static_cast<qsizetype>(bitmap->Stride()), QImage::Format_BGR888);
      QPainter painter(this);
      painter.drawImage(QPoint(0, 0), image);
    } catch (...) {
    }
  }

private:
  TImage *Owner;
};

} // namespace

TPanel::TPanel(TComponent *owner) : TWinControl(owner, new PanelWidget) {}

String TPanel::GetCaption() const {
  // Null once Qt has deleted the widget; the caption then reads as empty.
  auto *panel = static_cast<PanelWidget *>(Widget());
  return panel ? panel->Caption.toStdString() : String();
}

void TPanel::SetCaption(String value) {
  if (auto *panel = static_cast<PanelWidget *>(Widget())) {
    panel->Caption = QString::fromStdString(value);
    panel->update();
  }
}

// ---- TImage

TImage::TImage(TComponent *owner)
    : TControl(owner, new ImageWidget(this)), Picture(std::make_unique<TPicture>()) {
  // The callback captures a guarded pointer to the widget, so a picture change after the widget
  // has gone does nothing.
  QPointer<QWidget> view = Widget();
  Picture->OnChange = [view] {
    if (view) view->update();
  };
}

TImage::~TImage() {
  // Picture is destroyed before the TControl destructor deletes the widget, so a paint in between
  // would otherwise follow a dead pointer.
  if (auto *view = static_cast<ImageWidget *>(Widget())) view->Detach();
  Picture->OnChange = nullptr;
}

// ---- TTimer

TTimer::TTimer(TComponent *owner) : TComponent(owner), Runner(new QTimer) {
  // Deleting Runner in the destructor also ends this connection, so no tick reaches a destroyed
  // timer.
  QObject::connect(Runner, &QTimer::timeout, [this] { Tick(); });
  Update();
}

TTimer::~TTimer() { delete Runner; }

void TTimer::Tick() { CallEvent(this, OnTimer); }

void TTimer::SetEnabled(bool value) {
  On = value;
  Update();
}

void TTimer::SetInterval(int value) {
  Period = value;
  Update();
}

void TTimer::Update() {
  Runner->setInterval(Period);
  // A zero interval would make Qt fire on each pass of the event loop, so it counts as off.
  // Setting either property while running starts the period afresh.
  if (On && Period > 0)
    Runner->start(Period);
  else
    Runner->stop();
}
