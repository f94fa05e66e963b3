// SPDX-License-Identifier: MIT
// Scroll bars, edit boxes, images and the buttons of the views, driven as a user would.
#include <QImage>
#include <QPixmap>

#include "tracking/Verifier.h"
#include "video/DemoScene.h"
#include "video/FrameBitmap.h"
#include "window_fixture.h"

TEST_F(MainWindow, ScrollBarsStartAt15AndMirrorTheirEndsIntoTheirBoxes) {
  struct Case {
    TScrollBar *Bar;
    TEdit *Edit;
  };
  for (const Case &c : {Case{Form->ScrollBar1, Form->Edit1}, Case{Form->ScrollBar2, Form->Edit6}}) {
    SCOPED_TRACE(c.Bar->Name);
    EXPECT_EQ(c.Bar->Position(), 15);
    EXPECT_EQ(c.Edit->Text(), "15");
    Press(c.Bar, Qt::Key_End);
    EXPECT_EQ(c.Bar->Position(), 255);
    EXPECT_EQ(c.Edit->Text(), "255");
    Press(c.Bar, Qt::Key_Home);
    EXPECT_EQ(c.Bar->Position(), 0);
    EXPECT_EQ(c.Edit->Text(), "0");
    Press(c.Bar, Qt::Key_Right);
    EXPECT_EQ(c.Edit->Text(), "1");
  }
  // Each bar writes only its own box.
  EXPECT_EQ(Form->Edit1->Text(), "1");
  EXPECT_EQ(Form->Edit6->Text(), "1");
  EXPECT_TRUE(Errors.empty());
}

TEST_F(MainWindow, TypedGradientThresholdHoldsUntilTheScrollBarMoves) {
  LoadStepFrame(); // gradient value 17 at its inner cells of columns 2 and 3
  Type(Form->Edit6, "20");
  EXPECT_EQ(Form->ScrollBar2->Position(), 15); // typing does not move the bar
  Form->Timer1->Tick();
  EXPECT_EQ(Form->Edit6->Text(), "20");
  EXPECT_EQ(Form->EdgeMask[2][2], 0); // 17 does not reach 20

  Press(Form->ScrollBar2, Qt::Key_Left);
  EXPECT_EQ(Form->Edit6->Text(), "14");
  Form->Timer1->Tick();
  EXPECT_EQ(Form->EdgeMask[2][2], 1); // 17 reaches 14
  EXPECT_TRUE(Errors.empty());
}

TEST_F(MainWindow, StartButtonRunsATickLikeTimer1) {
  LoadStepFrame();
  Click(Form->Button1);
  ASSERT_NE(Form->CurFrame, nullptr);
  EXPECT_EQ(Form->CurFrame->Width(), 6);
  EXPECT_EQ(Form->CurFrame->Height(), 6);
  EXPECT_EQ(Form->EdgeMask[3][4], 1);
  EXPECT_TRUE(Errors.empty());
}

TEST_F(MainWindow, ViewButtonsDrawTheirPlaneIntoTheirImage) {
  LoadStepFrame();
  Form->Timer1->Tick();
  struct Case {
    TButton *Button;
    const BytePlane *Plane;
    TImage *Image;
  };
  for (const Case &c : {Case{Form->Button4, &Form->MotionMask, Form->Image2},
                        Case{Form->Button5, &Form->SkinRegion, Form->Image3},
                        Case{Form->Button6, &Form->EdgeMask, Form->Image4}}) {
    SCOPED_TRACE(c.Button->Caption());
    Click(c.Button);
    TBitmap *shown = c.Image->Picture->Bitmap();
    ASSERT_EQ(shown->Width(), 6);
    ASSERT_EQ(shown->Height(), 6);
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 6; ++x)
        EXPECT_EQ(shown->Canvas->GetPixel(x, y), (*c.Plane)[x][y] ? clWhite : clBlack) << x << "," << y;
    EXPECT_EQ(Form->ViewBmp, nullptr);
  }
  EXPECT_EQ(Form->Image4->Picture->Bitmap()->Canvas->GetPixel(2, 2), clWhite);
  EXPECT_TRUE(Errors.empty());
}

TEST_F(MainWindow, SkinContourSizesTheContourPictureShownFromTheNextTick) {
  LoadStepFrame();
  Click(Form->Button3);
  EXPECT_EQ(Form->ContourBmp->Width(), 6);
  EXPECT_TRUE(Form->Image5->Picture->Bitmap()->Empty());
  Form->Timer1->Tick();
  EXPECT_EQ(Form->Image5->Picture->Bitmap()->Width(), 6);
  EXPECT_EQ(Form->Image5->Picture->Bitmap()->Height(), 6);
  EXPECT_TRUE(Errors.empty());
}

TEST_F(MainWindow, ImageShowsItsPictureUnscaledFromTheTopLeft) {
  TBitmap picture;
  picture.SetSize(4, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x)
      picture.Canvas->SetPixel(x, y, x == 0 ? clBlue : 0x0000FF); // blue column, then red
  Form->Image2->Picture->Assign(&picture);
  const QImage shown = Form->Image2->Widget()->grab().toImage();
  ASSERT_EQ(shown.size(), QSize(352, 288));
  EXPECT_EQ(shown.pixel(0, 0), qRgb(0, 0, 255));
  EXPECT_EQ(shown.pixel(0, 2), qRgb(0, 0, 255));
  EXPECT_EQ(shown.pixel(3, 2), qRgb(255, 0, 0));
  // Beyond the picture the window shows through.
  const QRgb background = Form->Widget()->palette().color(QPalette::Window).rgb();
  EXPECT_EQ(shown.pixel(4, 0), background);
  EXPECT_EQ(shown.pixel(0, 3), background);
  EXPECT_EQ(shown.pixel(351, 287), background);
}

// With --mode auto the Tracking button runs the engine on the newest frame: the face is
// found without the radius boxes, drawn in the tracking picture, and its confidence kept
// for the status line. The window's own way is back once the mode is cleared.
TEST_F(MainWindow, TrackingInAutoModeFollowsTheFaceWithTheEngine) {
  EngineOptions follow;
  follow.Mode = TrackMode::Auto;
  SetWindowFollow(follow);
  VideoFrame demo;
  Click(Form->Button7);
  for (uint64_t n = 0; n < 6; ++n) {
    RenderDemoFrame(n, demo);
    CopyFrameToBitmap(demo, *Form->Image1->Picture->Bitmap());
    Form->Timer2Timer(nullptr);
  }
  SetWindowFollow(std::nullopt);
  EXPECT_TRUE(Form->Timer2->Enabled);
  ASSERT_TRUE(Form->LastFollow.has_value());
  const DemoFace face = DemoFaceAt(5);
  if (FaceVerifier::Built()) {
    EXPECT_TRUE(Form->LastFollow->Found);
    EXPECT_NEAR(Form->LastFollow->X, face.CentreX, 0.3 * face.Radius);
    EXPECT_NEAR(Form->LastFollow->Y, face.CentreY, 0.3 * face.Radius);
    EXPECT_TRUE(Form->LastTrackTick.Found);
    EXPECT_GE(Form->LastFollow->Confidence, 0.5);
  }
  EXPECT_EQ(Form->Image6->Picture->Bitmap()->Width(), 352);
  EXPECT_TRUE(Errors.empty());
}

// In auto mode the radius boxes show the range the engine searches, and what is typed
// there holds: the demo face (radius about 60) is found in 20..140 and not in 20..30; a
// range the engine cannot search starts nothing.
TEST_F(MainWindow, AutoModeSearchesTheRadiiTheBoxesShow) {
  EngineOptions follow;
  follow.Mode = TrackMode::Auto;
  follow.RadiusFrom = 20, follow.RadiusTo = 140;
  SetWindowFollow(follow);
  EXPECT_EQ(std::string(Form->Edit7->Text), "20");
  EXPECT_EQ(std::string(Form->Edit8->Text), "140");
  auto run = [&](const char *from, const char *to) {
    Form->Timer2->Enabled = false;
    Form->LastFollow.reset();
    Type(Form->Edit7, from);
    Type(Form->Edit8, to);
    Click(Form->Button7);
    VideoFrame demo;
    for (uint64_t n = 0; n < 4 && Form->Timer2->Enabled; ++n) {
      RenderDemoFrame(n, demo);
      CopyFrameToBitmap(demo, *Form->Image1->Picture->Bitmap());
      Form->Timer2Timer(nullptr);
    }
    return Form->LastFollow;
  };
  if (FaceVerifier::Built()) {
    EXPECT_TRUE(run("20", "140").value_or(EngineFrame{}).Found);
    EXPECT_FALSE(run("20", "30").value_or(EngineFrame{}).Found);
  }
  EXPECT_FALSE(run("75", "60").has_value()) << "swapped";
  EXPECT_FALSE(Form->Timer2->Enabled);
  SetWindowFollow(std::nullopt);
  EXPECT_TRUE(Errors.empty());
}
