// Program entry: the command line first, then the window until it closes.
#include <QApplication>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

#include "Unit1.h"
#include "app/CommandLine.h"

namespace {

// FACETRACK_SCREENSHOT=file.png: after FACETRACK_SCREENSHOT_DELAY ms (default 2000) the
// window grabs itself into that file and closes as by its title bar. scripts/screenshot
// uses it to retake the README's picture.
void ArmScreenshot() {
  const QString path = qEnvironmentVariable("FACETRACK_SCREENSHOT");
  if (path.isEmpty()) return;
  bool ok = false;
  int delay = qEnvironmentVariableIntValue("FACETRACK_SCREENSHOT_DELAY", &ok);
  if (!ok || delay < 0) delay = 2000;
  QTimer::singleShot(delay, [path] {
    CallGuarded(nullptr, [&path] {
      TForm *form = Application->MainForm();
      if (!form || !form->Widget()) return;
      // An open error box would hold the loop after the close.
      if (QWidget *modal = QApplication::activeModalWidget()) modal->close();
      if (!form->Widget()->grab().save(path, "PNG"))
        std::fprintf(stderr, "facetrack: cannot write the screenshot %s\n", path.toLocal8Bit().constData());
      form->Widget()->close();
    });
  });
}

} // namespace

int main(int argc, char **argv) {
  const int handled = HandleCommandLine(argc, argv);
  if (handled >= 0) return handled;

  try {
    Application->Initialize();
    Application->CreateForm(&Form1);
    ArmScreenshot();
    Application->Run();
  } catch (Exception &exception) {
    Application->ShowException(&exception);
  } catch (...) {
    try {
      throw Exception("");
    } catch (Exception &exception) {
      Application->ShowException(&exception);
    }
  }
  // Windows go before the Qt application they live in.
  Application->Done();
  return 0;
}
