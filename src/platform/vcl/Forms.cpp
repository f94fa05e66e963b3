// SPDX-License-Identifier: MIT
#include "platform/vcl/Forms.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFont>
#include <QMessageBox>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <string>

#ifdef FACETRACK_HAVE_XCB
#include <xcb/xcb.h>
#endif

namespace {

// Runs top-level windows and their application object over Qt. Initialize makes the QApplication
// after checking that a display can be reached, CreateForm builds forms owned by the application,
// Run shows the main form and loops, and closing that form reaches Terminate through FormWidget
// and Closed. Exceptions from handlers travel from CallGuarded to HandleException, then to
// OnException or an error box, with stderr as the last resort.
TApplication DefaultApplication;

// Process-wide: a box raised by any application object counts.
bool ErrorBoxOpen = false;
unsigned long long ErrorBoxes = 0;

void ReportToStderr(const String &title, const String &message) noexcept {
  std::fprintf(stderr, "%s: %s\n", title.c_str(), message.c_str());
  std::fflush(stderr);
}

// The cast also fails for a plain QCoreApplication, which cannot show widgets, so messages then go
// to stderr.
bool GuiRunning() { return qobject_cast<QApplication *>(QCoreApplication::instance()) != nullptr; }

const char *const VirtualDisplayHint =
    "Without a desktop, run it on a virtual display: xvfb-run -a scripts/run";

// Qt's xcb plugin aborts the process when it cannot connect, so an X display that is set
// but dead (a stale DISPLAY) is tried here first, where it can still be reported.
bool XcbPlatformChosen() {
  const QString chosen = qEnvironmentVariable("QT_QPA_PLATFORM");
  // With no platform named, xcb is expected only when DISPLAY is set and WAYLAND_DISPLAY is not.
  if (chosen.isEmpty())
    return !qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
  // "xcb", "xcb:option=...", or a list "xcb;wayland" whose first entry is tried first.
  return chosen.section(';', 0, 0).section(':', 0, 0).trimmed() == "xcb";
}

bool XDisplayOpens() {
#ifdef FACETRACK_HAVE_XCB
  // xcb_connect returns a connection object even on failure, so the error has to be asked for and
  // the object released in both cases.
  xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
  const bool opens = xcb_connection_has_error(connection) == 0;
  xcb_disconnect(connection);
  return opens;
#else
  return true; // no probe built: Qt reports it
#endif
}

} // namespace

TApplication *Application = &DefaultApplication;

namespace {

void Handle(TObject *sender, Exception &e) noexcept {
  try {
    // Returning here skips the stderr line below, which is reached only when Application is null
    // or the handling threw.
    if (Application) return Application->HandleException(sender, e);
  } catch (...) {
    // The handling itself failed: the message still gets out, and the loop goes on.
  }
  ReportToStderr("facetrack", e.Message);
}

} // namespace

void CallGuarded(TObject *sender, const std::function<void()> &call) noexcept {
  try {
    call();
  } catch (Exception &e) {
    Handle(sender, e);
  } catch (const std::exception &e) {
    // The wrapper lives only for this call, so a handler must not keep the pointer it is given.
    Exception wrapped(e.what());
    Handle(sender, wrapped);
  } catch (...) {
    Exception wrapped("");
    Handle(sender, wrapped);
  }
}

// ---- TFont

TFont::TFont(QWidget *target) : Target(target) {}

void TFont::SetName(String value) {
  FamilyName = std::move(value);
  Apply();
}

void TFont::SetHeight(int value) {
  CharHeight = value;
  Apply();
}

// Starts from the widget's present font, so weight and style stay as they are. Name and height are
// applied together: setting only the name also applies the default height of -11, giving 11
// pixels.
void TFont::Apply() {
  if (!Target) return;
  QFont font = Target->font();
  QStringList families;
  if (!FamilyName.empty()) families << QString::fromStdString(FamilyName);
  families << QStringLiteral("DejaVu Sans") << QStringLiteral("Sans Serif");
  font.setFamilies(families);
  // A positive height (cell height) is not used by the program; it is taken as is.
  if (CharHeight != 0) font.setPixelSize(CharHeight < 0 ? -CharHeight : CharHeight);
  Target->setFont(font);
}

// ---- TForm

class FormWidget : public QWidget {
public:
  explicit FormWidget(TForm *owner) : Owner(owner) {}
  // Cuts the link to the form, so that events arriving while the form is being destroyed no longer
  // call into it.
  void Detach() { Owner = nullptr; }

protected:
  void closeEvent(QCloseEvent *event) override {
    event->accept();
    if (Owner) Owner->Closed();
  }
  bool event(QEvent *event) override {
    // The frame's size is known only once the window manager has framed the window.
    if (Owner && (event->type() == QEvent::Show || event->type() == QEvent::Move)) Owner->FitFrame();
    return QWidget::event(event);
  }

private:
  TForm *Owner;
};

// The widget only stores the form pointer here, as the form is not yet built. The form starts
// hidden until Show.
TForm::TForm(TComponent *owner)
    : TWinControl(owner, new FormWidget(this)), Font(std::make_unique<TFont>(Widget())) {
  TControl::SetVisible(false);
}

// Detaching comes first, then the owned components go while the form's own members still exist.
// Clearing Main and the CreateForm variable last leaves neither pointing at a dead form.
TForm::~TForm() {
  if (auto *w = dynamic_cast<FormWidget *>(Widget())) w->Detach();
  DestroyComponents();
  if (auto *app = dynamic_cast<TApplication *>(Owner()); app && app->Main == this) app->Main = nullptr;
  if (ClearReference) ClearReference();
}

void TForm::AfterConstruction() {
  ArrangeChildren();
  // CreateForm sets Main only after this returns, so MainForm() is still null during the first
  // form's OnCreate.
  CallEvent(this, OnCreate);
}

void TForm::Show() { SetVisible(true); }

void TForm::Close() {
  if (Widget()) Widget()->close();
}

void TForm::Closed() {
  if (auto *app = dynamic_cast<TApplication *>(Owner()); app && app->Main == this) app->Terminate();
}

int TForm::ClientWidth() const { return Widget() ? Widget()->width() : 0; }
int TForm::ClientHeight() const { return Widget() ? Widget()->height() : 0; }

String TForm::GetCaption() const { return Widget() ? Widget()->windowTitle().toStdString() : String(); }
void TForm::SetCaption(String value) {
  if (Widget()) Widget()->setWindowTitle(QString::fromStdString(value));
}

int TForm::GetLeft() const { return Widget() ? Widget()->frameGeometry().x() : 0; }
int TForm::GetTop() const { return Widget() ? Widget()->frameGeometry().y() : 0; }
void TForm::SetLeft(int value) {
  if (Widget()) Widget()->move(value, GetTop());
}
void TForm::SetTop(int value) {
  if (Widget()) Widget()->move(GetLeft(), value);
}

// Returns the outer size last asked for, not the live one; ClientWidth follows the widget itself.
int TForm::GetWidth() const { return OuterWidth; }
int TForm::GetHeight() const { return OuterHeight; }
void TForm::SetWidth(int value) {
  OuterWidth = std::max(value, 0);
  FitFrame();
}
void TForm::SetHeight(int value) {
  OuterHeight = std::max(value, 0);
  FitFrame();
}

// Turns the outer size into a client size by subtracting what the frame adds. For an outer size of
// 400 x 300 and a frame adding 8 x 30, the client becomes 392 x 270. Before the window is framed
// the difference is zero and the client takes the whole size, so Show and Move events call this
// again.
void TForm::FitFrame() {
  QWidget *w = Widget();
  if (!w || FrameFitted) return;
  const QSize frame = w->frameGeometry().size() - w->size();
  const QSize client(std::max(OuterWidth - frame.width(), 0), std::max(OuterHeight - frame.height(), 0));
  if (w->size() != client) w->resize(client);
  // Once a real frame has been taken into account the user may resize freely.
  if (frame != QSize(0, 0) && w->isVisible()) FrameFitted = true;
}

void TForm::SetVisible(bool value) {
  TControl::SetVisible(value);
  if (Widget()) Widget()->setVisible(value);
}

// ---- TApplication

TApplication::TApplication() : TComponent(nullptr) {}

// Done runs while this object is still a TApplication, so each form's destructor can cast its
// owner and clear Main.
TApplication::~TApplication() { Done(); }

void TApplication::Initialize() {
  if (!QCoreApplication::instance()) {
    const bool platformChosen = !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
    if (!platformChosen && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
      throw Exception(
          std::string("No display to open the window on: DISPLAY and WAYLAND_DISPLAY are not set. ") +
          VirtualDisplayHint);
    // Reached with QT_QPA_PLATFORM=xcb and no DISPLAY too, since a named platform passes the check
    // above; hence the two wordings.
    if (XcbPlatformChosen() && !XDisplayOpens())
      throw Exception("No display to open the window on: " +
                      (qEnvironmentVariableIsEmpty("DISPLAY")
                           ? std::string("DISPLAY is not set. ")
                           : "the X display '" + qEnvironmentVariable("DISPLAY").toStdString() +
                                 "' (DISPLAY) cannot be opened. ") +
                      VirtualDisplayHint);
    // Our own command line is handled before this; Qt gets the program name only.
    static int argc = 1;
    // QApplication keeps using argc and argv for its whole life, so they are static.
    static char name[] = "facetrack";
    static char *argv[] = {name, nullptr};
    OwnQt = std::make_unique<QApplication>(argc, argv);
    QCoreApplication::setApplicationName(QString::fromStdString(Title));
  }
  // Only closing the main form ends the program.
  QGuiApplication::setQuitOnLastWindowClosed(false);
}

void TApplication::Run() {
  if (!GuiRunning()) throw Exception("The application is not initialised");
  if (Main) Main->Show();
  // A Terminate during OnCreate or Show finds no loop to quit and leaves only this flag, so the
  // loop must not start.
  if (Stopped) return;
  QEventLoop loop;
  Loop = &loop;
  loop.exec();
  Loop = nullptr;
}

void TApplication::Terminate() {
  Stopped = true;
  if (Loop) Loop->quit();
}

void TApplication::ShowException(Exception *e) noexcept {
  const String message = e ? e->Message : String();
  if (ErrorBoxOpen || !GuiRunning()) {
    ReportToStderr(Title, message);
    return;
  }
  // Set before exec, whose nested event loop keeps delivering timers and events: a handler failing
  // meanwhile is reported on stderr.
  ErrorBoxOpen = true;
  ++ErrorBoxes;
  try {
    QWidget *over = Main && Main->Widget() && Main->Widget()->isVisible() ? Main->Widget() : nullptr;
    QMessageBox box(QMessageBox::Critical, QString::fromStdString(Title), QString::fromStdString(message),
                    QMessageBox::Ok, over);
    box.exec();
  } catch (...) {
    ReportToStderr(Title, message);
  }
  ErrorBoxOpen = false;
}

unsigned long long TApplication::ErrorBoxesShown() const noexcept { return ErrorBoxes; }

void TApplication::HandleException(TObject *sender, Exception &e) {
  if (OnException)
    OnException(sender, &e);
  else
    ShowException(&e);
}

// Widgets must be gone before their QApplication, so the forms are destroyed first. OwnQt is empty
// when Initialize found an existing application, which is then left alone.
void TApplication::Done() {
  DestroyComponents();
  Main = nullptr;
  OwnQt.reset();
}
