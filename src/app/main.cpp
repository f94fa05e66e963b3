// SPDX-License-Identifier: MIT
// Program entry: the command line first, then the window until it closes.
#include <QApplication>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

#include "StatusLine.h"
#include "Unit1.h"
#include "app/CommandLine.h"
#include "tracking/Verifier.h"

namespace {

// FACETRACK_SCREENSHOT_PRESS="MS:Button3,Button7;MS:Button4": clicks those buttons MS
// milliseconds after the start, so a screenshot can show the masks and the tracked face.
void ArmPresses() {
  const QString plan = qEnvironmentVariable("FACETRACK_SCREENSHOT_PRESS");
  for (const QString &step : plan.split(';', Qt::SkipEmptyParts)) {
    const QStringList parts = step.split(':');
    bool ok = false;
    const int at = parts.value(0).toInt(&ok);
    if (!ok || at < 0 || parts.size() != 2) {
      std::fprintf(stderr, "facetrack: ignoring FACETRACK_SCREENSHOT_PRESS step '%s'\n",
                   step.toLocal8Bit().constData());
      continue;
    }
    const QStringList names = parts[1].split(',', Qt::SkipEmptyParts);
    QTimer::singleShot(at, [names] {
      if (!Form1) return;
      for (const QString &name : names)
        if (auto *button = dynamic_cast<TButton *>(Form1->FindComponent(name.toStdString()))) button->Click();
    });
  }
}

// FACETRACK_SCREENSHOT=file.png: after FACETRACK_SCREENSHOT_DELAY ms (default 2000) the
// window grabs itself into that file and closes as by its title bar. scripts/screenshot
// uses it to retake the README's picture.
void ArmScreenshot() {
  const QString path = qEnvironmentVariable("FACETRACK_SCREENSHOT");
  if (path.isEmpty()) return;
  ArmPresses();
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
  // The verifier's crops are tiny and the machine is shared: one thread is the faster.
  FaceVerifier::OneThreadForTheProcess();
  const int handled = HandleCommandLine(argc, argv);
  if (handled >= 0) return handled;

  // An error that reaches this level (no display, a window that cannot be made) ends a
  // run that did not happen: scripts see exit code 1.
  int code = 0;
  try {
    Application->Initialize();
    Application->CreateForm(&Form1);
    AttachStatusLine(Form1);
    ArmScreenshot();
    Application->Run();
  } catch (Exception &exception) {
    code = 1;
    Application->ShowException(&exception);
  } catch (...) {
    code = 1;
    try {
      throw Exception("");
    } catch (Exception &exception) {
      Application->ShowException(&exception);
    }
  }
  // Windows go before the Qt application they live in.
  Application->Done();
  return code;
}
