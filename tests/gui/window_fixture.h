// SPDX-License-Identifier: MIT
#pragma once
// The main window made as the program makes it, by an application object of the test's
// own, with handler errors collected instead of shown in a box.
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "Unit1.h"
#include "platform/vfw/Vfw.h"

class MainWindow : public ::testing::Test {
protected:
  void SetUp() override {
    SetCaptureSource(Source());
    Saved = Application;
    Application = &App;
    App.Initialize();
    App.OnException = [this](TObject *, Exception *e) { Errors.push_back(e->Message); };
    App.CreateForm(&Form1);
    Form = Form1;
    Form->Show();
  }

  void TearDown() override {
    App.Done();
    Application = Saved;
    SetCaptureSource(SourceSpec{});
  }

  // What capture driver 0 is while the window lives: by default nothing, so that no test
  // opens a camera of the machine.
  virtual SourceSpec Source() {
    SourceSpec none;
    none.Kind = SourceKind::None;
    return none;
  }

  static void Click(TButton *button) { QTest::mouseClick(button->Widget(), Qt::LeftButton); }

  // Replaces the box's text as a user would: select all, type.
  static void Type(TEdit *edit, const std::string &text) {
    QTest::keyClick(edit->Widget(), Qt::Key_A, Qt::ControlModifier);
    if (text.empty())
      QTest::keyClick(edit->Widget(), Qt::Key_Backspace);
    else
      QTest::keyClicks(edit->Widget(), QString::fromStdString(text));
  }

  static void Press(TScrollBar *bar, Qt::Key key) { QTest::keyClick(bar->Widget(), key); }

  // A grey frame in Image1: columns 0-2 at 100, 3-5 at 134. Its only edges are the
  // columns 2 and 3 of the inner rows, with gradient value 17.
  void LoadStepFrame() {
    TBitmap *frame = Form->Image1->Picture->Bitmap();
    frame->SetSize(6, 6);
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 6; ++x) {
        uint8_t *p = frame->ScanLine(y) + 3 * x;
        p[0] = p[1] = p[2] = x < 3 ? 100 : 134;
      }
  }

  // Runs the loop; fails if nothing ends it.
  void RunUntilTerminated() {
    bool stuck = false;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
      stuck = true;
      App.Terminate();
    });
    watchdog.start(20000);
    App.Run();
    EXPECT_FALSE(stuck) << "the loop did not end";
  }

  TApplication App;
  TForm1 *Form = nullptr;
  std::vector<String> Errors;
  TApplication *Saved = nullptr;
};
