#include "Unit1.h"

#include <cstdio>

#include "analysis/Analysis.h"
#include "capture/Capture.h"
#include "tracking/Tracking.h"

TForm1 *Form1 = nullptr;

TNotifyEvent TForm1::Method(const char *name, void (TForm1::*handler)(TObject *)) {
  return TNotifyEvent(name, [this, handler](TObject *sender) { (this->*handler)(sender); });
}

template <class T> T *TForm1::Make(const char *name) {
  T *component = new T(this);
  component->Name = name;
  return component;
}

template <class T> T *TForm1::Place(const char *name, int left, int top, int width, int height) {
  T *control = Make<T>(name);
  control->Parent = this;
  control->SetBounds(left, top, width, height);
  return control;
}

TForm1::TForm1(TComponent *Owner) : TForm(Owner) {
  Name = "Form1";
  Left = 36;
  Top = 46;
  Width = 1091;
  Height = 706;
  Caption = "Form1";
  Font->Name = "MS Sans Serif";
  Font->Height = -11;
  OnCreate = Method("Timer", &TForm1::Timer);

  Image1 = Place<TImage>("Image1", 368, 8, 352, 288);
  Image1->Visible = false;
  Image2 = Place<TImage>("Image2", 368, 8, 352, 288);
  Image3 = Place<TImage>("Image3", 727, 8, 352, 288);
  Label1 = Place<TLabel>("Label1", 168, 605, 59, 13);
  Label1->Caption = "Thershold M";
  Label2 = Place<TLabel>("Label2", 168, 632, 56, 13);
  Label2->Caption = "NormR from";
  Label3 = Place<TLabel>("Label3", 264, 632, 9, 13);
  Label3->Caption = "to";
  Label4 = Place<TLabel>("Label4", 168, 648, 56, 13);
  Label4->Caption = "NormG from";
  Label5 = Place<TLabel>("Label5", 264, 648, 9, 13);
  Label5->Caption = "to";
  Image4 = Place<TImage>("Image4", 8, 304, 352, 288);
  Image5 = Place<TImage>("Image5", 368, 304, 352, 288);
  Image6 = Place<TImage>("Image6", 728, 304, 352, 288);
  Label6 = Place<TLabel>("Label6", 480, 605, 58, 13);
  Label6->Caption = "Threshold G";
  Label7 = Place<TLabel>("Label7", 792, 605, 56, 13);
  Label7->Caption = "Radius from";
  Label8 = Place<TLabel>("Label8", 888, 605, 9, 13);
  Label8->Caption = "to";
  Panel1 = Place<TPanel>("Panel1", 8, 8, 352, 288);
  Panel1->Caption = "Panel1";
  Panel1->TabOrder = 0;
  Button1 = Place<TButton>("Button1", 8, 600, 75, 25);
  Button1->Caption = "Start";
  Button1->TabOrder = 1;
  Button1->OnClick = Method("Button1Click", &TForm1::Button1Click);
  Button2 = Place<TButton>("Button2", 8, 632, 75, 25);
  Button2->Caption = "Exit";
  Button2->TabOrder = 2;
  Button2->OnClick = Method("Button2Click", &TForm1::Button2Click);
  ScrollBar1 = Place<TScrollBar>("ScrollBar1", 232, 602, 121, 17);
  ScrollBar1->Max = 255;
  ScrollBar1->PageSize = 0;
  ScrollBar1->Position = 15;
  ScrollBar1->TabOrder = 3;
  ScrollBar1->OnChange = Method("ScrollBar1Change", &TForm1::ScrollBar1Change);
  Edit1 = Place<TEdit>("Edit1", 360, 602, 33, 21);
  Edit1->TabOrder = 4;
  Edit1->Text = "15";
  Edit2 = Place<TEdit>("Edit2", 232, 630, 33, 21);
  Edit2->TabOrder = 5;
  Edit2->Text = "0.35";
  Edit3 = Place<TEdit>("Edit3", 280, 630, 33, 21);
  Edit3->TabOrder = 6;
  Edit3->Text = "0.57";
  Edit4 = Place<TEdit>("Edit4", 232, 646, 33, 21);
  Edit4->TabOrder = 7;
  Edit4->Text = "0.28";
  Edit5 = Place<TEdit>("Edit5", 280, 646, 33, 21);
  Edit5->TabOrder = 8;
  Edit5->Text = "0.35";
  ScrollBar2 = Place<TScrollBar>("ScrollBar2", 544, 602, 121, 17);
  ScrollBar2->Max = 255;
  ScrollBar2->PageSize = 0;
  ScrollBar2->Position = 15;
  ScrollBar2->TabOrder = 9;
  ScrollBar2->OnChange = Method("ScrollBar2Change", &TForm1::ScrollBar2Change);
  Edit6 = Place<TEdit>("Edit6", 672, 602, 33, 21);
  Edit6->TabOrder = 10;
  Edit6->Text = "15";
  Button3 = Place<TButton>("Button3", 400, 632, 75, 25);
  Button3->Caption = "Skin Contour";
  Button3->TabOrder = 11;
  Button3->OnClick = Method("Button3Click", &TForm1::Button3Click);
  Button4 = Place<TButton>("Button4", 88, 600, 75, 25);
  Button4->Caption = "Motion";
  Button4->TabOrder = 12;
  Button4->OnClick = Method("Button4Click", &TForm1::Button4Click);
  Button5 = Place<TButton>("Button5", 88, 632, 75, 25);
  Button5->Caption = "Skin Seg";
  Button5->TabOrder = 13;
  Button5->OnClick = Method("Button5Click", &TForm1::Button5Click);
  Button6 = Place<TButton>("Button6", 400, 600, 75, 25);
  Button6->Caption = "Gradien";
  Button6->TabOrder = 14;
  Button6->OnClick = Method("Button6Click", &TForm1::Button6Click);
  Button7 = Place<TButton>("Button7", 712, 600, 75, 25);
  Button7->Caption = "Tracking";
  Button7->TabOrder = 15;
  Button7->OnClick = Method("Button7Click", &TForm1::Button7Click);
  Edit7 = Place<TEdit>("Edit7", 856, 602, 33, 21);
  Edit7->TabOrder = 16;
  Edit7->Text = "60";
  Edit8 = Place<TEdit>("Edit8", 904, 602, 33, 21);
  Edit8->TabOrder = 17;
  Edit8->Text = "75";
  Timer1 = Make<TTimer>("Timer1");
  Timer1->Interval = 500;
  Timer1->OnTimer = Method("Button1Click", &TForm1::Button1Click);
  Timer2 = Make<TTimer>("Timer2");
  Timer2->Enabled = false;
  Timer2->Interval = 500;
  Timer2->OnTimer = Method("Timer2Timer", &TForm1::Timer2Timer);

  MakeBitmaps();
}

// Exit releases the bitmaps, but Timer1 stays on and the window lingers until the loop
// ends: every handler that would touch them returns at once when they are gone.

void TForm1::Timer(TObject *) { SetUpCaptureWindow(Panel1); }

void TForm1::Button1Click(TObject *) {
  if (Released()) return;
  ArmFrameCallback();
  const AnalysisValues values =
      ConvertAnalysisValues(Edit1->Text, Edit2->Text, Edit3->Text, Edit4->Text, Edit5->Text, Edit6->Text);
  AnalysisPass(*this, Image1->Picture->Bitmap(), values);
  Image5->Picture->Assign(ContourBmp);
}

void TForm1::Button2Click(TObject *) {
  ReleaseBitmaps();
  Timer2->Enabled = false;
  Close();
}

void TForm1::ScrollBar1Change(TObject *) {
  char text[16];
  std::snprintf(text, sizeof text, "%i", static_cast<int>(ScrollBar1->Position));
  Edit1->Text = text;
}

void TForm1::ScrollBar2Change(TObject *) {
  char text[16];
  std::snprintf(text, sizeof text, "%i", static_cast<int>(ScrollBar2->Position));
  Edit6->Text = text;
}

void TForm1::Button3Click(TObject *) {
  if (Released()) return;
  CopyContourBackground(*this, Image1->Picture->Bitmap());
}

void TForm1::ShowPlaneView(const BytePlane &plane, TImage *target) {
  if (Released()) return;
  ViewBmpScope view(*this);
  DrawPlaneView(*this, plane, Image1->Picture->Bitmap(), *ViewBmp);
  target->Picture->Assign(ViewBmp);
}

void TForm1::Button4Click(TObject *) { ShowPlaneView(MotionMask, Image2); }
void TForm1::Button5Click(TObject *) { ShowPlaneView(SkinRegion, Image3); }
void TForm1::Button6Click(TObject *) { ShowPlaneView(EdgeMask, Image4); }

void TForm1::Button7Click(TObject *) {
  if (Released()) return;
  // Both bounds before anything changes, so a bad box leaves the track state alone.
  const int lower = StrToInt(Edit7->Text);
  const int upper = StrToInt(Edit8->Text);
  if (InitialSearch(*this, lower, upper)) Timer2->Enabled = true;
}

void TForm1::Timer2Timer(TObject *) {
  if (Released()) return;
  LastTrackTick = TrackingStep(*this, Image1->Picture->Bitmap(), *Image6->Picture->Bitmap());
}
