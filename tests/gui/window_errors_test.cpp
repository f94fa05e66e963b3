// SPDX-License-Identifier: MIT
// Bad numbers in the boxes and failing handlers: one error each time, the program goes on.
#include <QApplication>
#include <QMessageBox>
#include <stdexcept>

#include "window_fixture.h"

namespace {

// Puts text that is no number into the edit boxes, and throws from a button handler, to check that
// each failure ends as one report. A bad box raises its error only when a timer tick or the
// Tracking button reads it. The report goes to the App.OnException hook, which collects it in
// Errors, or to a message box when the hook is empty. The loops over boxes restore the good text,
// so one case cannot spoil the next.
const char *const NotInteger = " is not a valid integer value";
const char *const NotReal = " is not a valid floating point value";

} // namespace

TEST_F(MainWindow, BadNumberInAnAnalysisBoxGivesOneErrorPerTickUntilMended) {
  struct Case {
    TEdit *Edit;
    const char *Bad;
    const char *Message;
  };
  // Edit2 with "0,35" must give "'0,35' is not a valid floating point value": a comma is no
  // decimal point here. "1.5" is a number, yet Edit6 takes integers only.
  const Case cases[] = {
      {Form->Edit1, "abc", NotInteger}, {Form->Edit2, "0,35", NotReal},  {Form->Edit3, "", NotReal},
      {Form->Edit4, "x", NotReal},      {Form->Edit5, "0.3.5", NotReal}, {Form->Edit6, "1.5", NotInteger},
  };
  LoadStepFrame();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Edit->Name);
    const std::string good = c.Edit->Text;
    Errors.clear();
    Type(c.Edit, c.Bad);
    Form->Timer1->Tick();
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_EQ(Errors[0], "'" + std::string(c.Bad) + "'" + c.Message);
    Form->Timer1->Tick(); // the next tick reads the box again
    EXPECT_EQ(Errors.size(), 2u);
    Type(c.Edit, good);
    Form->Timer1->Tick();
    EXPECT_EQ(Errors.size(), 2u);
    EXPECT_EQ(Form->Image5->Picture->Bitmap()->Width(), 0); // ContourBmp is still empty
  }
}

TEST_F(MainWindow, BadRadiusLeavesTrackStateAndTrackingTimerAlone) {
  for (TEdit *edit : {Form->Edit7, Form->Edit8}) {
    SCOPED_TRACE(edit->Name);
    const std::string good = edit->Text;
    Errors.clear();
    // The second character is the letter O, not a zero, so the conversion must reject the whole
    // text rather than stop at 6.
    Type(edit, "6O");
    Click(Form->Button7);
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_EQ(Errors[0], std::string("'6O'") + NotInteger);
    EXPECT_EQ(Form->TrackX, 0);
    EXPECT_EQ(Form->TrackY, 0);
    EXPECT_EQ(Form->TrackRadius, 0);
    EXPECT_FALSE(Form->Timer2->Enabled());
    Type(edit, good);
  }
}

TEST_F(MainWindow, WhateverAHandlerThrowsIsReportedAndNeverLeavesTheHandler) {
  struct Case {
    const char *What;
    std::function<void()> Throw;
    const char *Message;
  };
  // The int 42 is neither a platform nor a standard exception, so no text can be taken from it and
  // the hook gets an empty message.
  const Case cases[] = {
      {"platform exception", [] { throw EConvertError("'q' is not a valid integer value"); },
       "'q' is not a valid integer value"},
      {"standard exception", [] { throw std::runtime_error("out of pixels"); }, "out of pixels"},
      {"anything else", [] { throw 42; }, ""},
  };
  auto *button = new TButton(Form);
  button->Parent = Form;
  button->SetBounds(1000, 640, 75, 25);
  TObject *sender = nullptr;
  // Replaces the fixture's hook to record the sender too, which must be the clicked button.
  App.OnException = [&](TObject *s, Exception *e) {
    sender = s;
    Errors.push_back(e->Message);
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.What);
    Errors.clear();
    button->OnClick = TNotifyEvent("Throw", [&c](TObject *) { c.Throw(); });
    Click(button);
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_EQ(Errors[0], c.Message);
    EXPECT_EQ(sender, button);
  }
}

TEST_F(MainWindow, ErrorBoxesNeverStackFurtherErrorsGoToStderr) {
  App.OnException = nullptr; // the real box
  // The box runs its own event loop, in which the 500 ms timer could fire and add errors. Calling
  // Tick by hand still works while it is disabled.
  Form->Timer1->Enabled = false;
  Type(Form->Edit1, "abc");
  // Stays -1 if the callback never gets as far as counting boxes.
  int boxesSeen = -1;
  QString title, text;
  QTimer whileOpen; // runs inside the box's own loop
  whileOpen.setSingleShot(true);
  QObject::connect(&whileOpen, &QTimer::timeout, [&] {
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    if (!box) return ADD_FAILURE() << "no box is open";
    title = box->windowTitle();
    text = box->text();
    // Edit1 is mended and Edit6 broken, so the nested error reads 'zz' and cannot be mistaken for
    // the first one, 'abc'.
    Type(Form->Edit6, "zz");
    Type(Form->Edit1, "15");
    Form->Timer1->Tick(); // raises while the box is open
    boxesSeen = 0;
    for (QWidget *w : QApplication::topLevelWidgets())
      if (qobject_cast<QMessageBox *>(w) && w->isVisible()) ++boxesSeen;
    // Ends the box's loop; until then the outer Tick does not return.
    box->accept();
  });
  whileOpen.start(0);
  testing::internal::CaptureStderr();
  Form->Timer1->Tick();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(boxesSeen, 1);
  EXPECT_EQ(title, "facetrack");
  EXPECT_EQ(text, "'abc' is not a valid integer value");
  EXPECT_NE(err.find("facetrack: 'zz' is not a valid integer value"), std::string::npos) << err;

  // Once it is closed, the next error has a box again.
  bool reopened = false;
  QTimer again;
  again.setSingleShot(true);
  QObject::connect(&again, &QTimer::timeout, [&] {
    if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
      reopened = box->text() == "'zz' is not a valid integer value";
      box->accept();
    }
  });
  // Edit6 still holds "zz" from the first callback, so this tick raises again.
  again.start(0);
  Form->Timer1->Tick();
  EXPECT_TRUE(reopened);
}
