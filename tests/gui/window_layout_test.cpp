// The window as it opens: every component at its place with its default.
#include <QFontInfo>
#include <QFontMetrics>
#include <QTimer>
#include <algorithm>
#include <sstream>

#include "window_fixture.h"

namespace {

struct Row {
  const char *Name;
  const char *Kind;
  int Left, Top, Width, Height; // -1: not a control; labels take their width from their text
  const char *Settings;         // caption, text, or what the kind has instead
  bool Visible;
  const char *Binding;
  int Tab; // -1: not in the tab order
};

// The form description, in creation order.
const Row Description[] = {
    {"Image1", "TImage", 368, 8, 352, 288, "", false, "", -1},
    {"Image2", "TImage", 368, 8, 352, 288, "", true, "", -1},
    {"Image3", "TImage", 727, 8, 352, 288, "", true, "", -1},
    {"Label1", "TLabel", 168, 605, 59, 13, "Thershold M", true, "", -1},
    {"Label2", "TLabel", 168, 632, 56, 13, "NormR from", true, "", -1},
    {"Label3", "TLabel", 264, 632, 9, 13, "to", true, "", -1},
    {"Label4", "TLabel", 168, 648, 56, 13, "NormG from", true, "", -1},
    {"Label5", "TLabel", 264, 648, 9, 13, "to", true, "", -1},
    {"Image4", "TImage", 8, 304, 352, 288, "", true, "", -1},
    {"Image5", "TImage", 368, 304, 352, 288, "", true, "", -1},
    {"Image6", "TImage", 728, 304, 352, 288, "", true, "", -1},
    {"Label6", "TLabel", 480, 605, 58, 13, "Threshold G", true, "", -1},
    {"Label7", "TLabel", 792, 605, 56, 13, "Radius from", true, "", -1},
    {"Label8", "TLabel", 888, 605, 9, 13, "to", true, "", -1},
    {"Panel1", "TPanel", 8, 8, 352, 288, "Panel1", true, "", 0},
    {"Button1", "TButton", 8, 600, 75, 25, "Start", true, "Button1Click", 1},
    {"Button2", "TButton", 8, 632, 75, 25, "Exit", true, "Button2Click", 2},
    {"ScrollBar1", "TScrollBar", 232, 602, 121, 17, "0..255 page 0 at 15", true, "ScrollBar1Change", 3},
    {"Edit1", "TEdit", 360, 602, 33, 21, "15", true, "", 4},
    {"Edit2", "TEdit", 232, 630, 33, 21, "0.35", true, "", 5},
    {"Edit3", "TEdit", 280, 630, 33, 21, "0.57", true, "", 6},
    {"Edit4", "TEdit", 232, 646, 33, 21, "0.28", true, "", 7},
    {"Edit5", "TEdit", 280, 646, 33, 21, "0.35", true, "", 8},
    {"ScrollBar2", "TScrollBar", 544, 602, 121, 17, "0..255 page 0 at 15", true, "ScrollBar2Change", 9},
    {"Edit6", "TEdit", 672, 602, 33, 21, "15", true, "", 10},
    {"Button3", "TButton", 400, 632, 75, 25, "Skin Contour", true, "Button3Click", 11},
    {"Button4", "TButton", 88, 600, 75, 25, "Motion", true, "Button4Click", 12},
    {"Button5", "TButton", 88, 632, 75, 25, "Skin Seg", true, "Button5Click", 13},
    {"Button6", "TButton", 400, 600, 75, 25, "Gradien", true, "Button6Click", 14},
    {"Button7", "TButton", 712, 600, 75, 25, "Tracking", true, "Button7Click", 15},
    {"Edit7", "TEdit", 856, 602, 33, 21, "60", true, "", 16},
    {"Edit8", "TEdit", 904, 602, 33, 21, "75", true, "", 17},
    {"Timer1", "TTimer", -1, -1, -1, -1, "500 ms, enabled", false, "Button1Click", -1},
    {"Timer2", "TTimer", -1, -1, -1, -1, "500 ms, disabled", false, "Timer2Timer", -1},
};

std::string Settings(TComponent *c) {
  if (auto *label = dynamic_cast<TLabel *>(c)) return label->Caption();
  if (auto *button = dynamic_cast<TButton *>(c)) return button->Caption();
  if (auto *panel = dynamic_cast<TPanel *>(c)) return panel->Caption();
  if (auto *edit = dynamic_cast<TEdit *>(c)) return edit->Text();
  std::ostringstream out;
  if (auto *bar = dynamic_cast<TScrollBar *>(c))
    out << bar->Min() << ".." << bar->Max() << " page " << bar->PageSize() << " at " << bar->Position();
  if (auto *timer = dynamic_cast<TTimer *>(c))
    out << timer->Interval() << " ms, " << (timer->Enabled() ? "enabled" : "disabled");
  return out.str();
}

std::string Binding(TComponent *c) {
  if (auto *button = dynamic_cast<TButton *>(c)) return button->OnClick.Name();
  if (auto *bar = dynamic_cast<TScrollBar *>(c)) return bar->OnChange.Name();
  if (auto *timer = dynamic_cast<TTimer *>(c)) return timer->OnTimer.Name();
  return "";
}

} // namespace

TEST_F(MainWindow, ComponentsAreMadeInOrderWithTheirPlacesDefaultsBindingsAndTabOrder) {
  ASSERT_EQ(Form->ComponentCount(), static_cast<int>(std::size(Description)));
  for (int i = 0; i < Form->ComponentCount(); ++i) {
    const Row &row = Description[i];
    SCOPED_TRACE(row.Name);
    TComponent *c = Form->Components(i);
    EXPECT_EQ(c->Name, row.Name);
    EXPECT_EQ(c->ClassName(), row.Kind);
    EXPECT_EQ(Settings(c), row.Settings);
    EXPECT_EQ(Binding(c), row.Binding);
    auto *control = dynamic_cast<TControl *>(c);
    if (row.Left < 0) {
      EXPECT_EQ(control, nullptr);
      auto *timer = dynamic_cast<TTimer *>(c);
      ASSERT_NE(timer, nullptr);
      EXPECT_EQ(timer->Clock()->isActive(), timer->Enabled());
      EXPECT_EQ(timer->Clock()->interval(), timer->Interval());
      continue;
    }
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->Parent(), Form);
    EXPECT_EQ(control->Left(), row.Left);
    EXPECT_EQ(control->Top(), row.Top);
    if (auto *label = dynamic_cast<TLabel *>(c)) {
      // Sized to the caption in the window's font, so none is cut off.
      const QFontMetrics metrics(label->Widget()->font());
      EXPECT_EQ(label->Width(), metrics.horizontalAdvance(QString::fromStdString(label->Caption())));
      EXPECT_EQ(label->Height(), metrics.height());
    } else {
      EXPECT_EQ(control->Width(), row.Width);
      EXPECT_EQ(control->Height(), row.Height);
    }
    EXPECT_EQ(control->Visible(), row.Visible);
    EXPECT_EQ(control->Widget()->isVisible(), row.Visible);
    auto *win = dynamic_cast<TWinControl *>(c);
    EXPECT_EQ(win ? win->TabOrder() : -1, row.Tab);
  }
}

TEST_F(MainWindow, WindowHasItsCaptionPlaceSizeFontAndCreationHandler) {
  EXPECT_EQ(Form->Caption(), "Form1");
  EXPECT_EQ(Form->Widget()->windowTitle(), "Form1");
  EXPECT_EQ(Form->Left(), 36);
  EXPECT_EQ(Form->Top(), 46);
  EXPECT_EQ(Form->Width(), 1091);
  EXPECT_EQ(Form->Height(), 706);
  EXPECT_EQ(Form->Widget()->frameGeometry(), QRect(36, 46, 1091, 706));
  // The client area holds every control (Image3 ends at 1079, Edit4 at 667).
  EXPECT_GE(Form->ClientWidth(), 1079);
  EXPECT_GE(Form->ClientHeight(), 667);
  const QFontInfo font(Form->Widget()->font());
  EXPECT_EQ(font.family(), "DejaVu Sans");
  EXPECT_EQ(font.pixelSize(), 11);
  EXPECT_EQ(Form->OnCreate.Name(), "Timer");
  EXPECT_EQ(App.MainForm(), Form);
}

TEST_F(MainWindow, TabKeyVisitsTheControlsInTabOrder) {
  std::vector<std::string> visited;
  QWidget *start = Form->Button1->Widget();
  QWidget *w = start;
  do {
    for (int i = 0; i < Form->ComponentCount(); ++i) {
      auto *win = dynamic_cast<TWinControl *>(Form->Components(i));
      if (win && win->Widget() == w && (w->focusPolicy() & Qt::TabFocus)) visited.push_back(win->Name);
    }
    w = w->nextInFocusChain();
  } while (w != start && visited.size() < 40);
  const std::vector<std::string> expected = {
      "Button1", "Button2", "ScrollBar1", "Edit1",   "Edit2",   "Edit3",   "Edit4", "Edit5", "ScrollBar2",
      "Edit6",   "Button3", "Button4",    "Button5", "Button6", "Button7", "Edit7", "Edit8"};
  EXPECT_EQ(visited, expected);
}

TEST_F(MainWindow, LabelsAreDrawnAboveTheNeighboursTheyReachInto) {
  const QObjectList stack = Form->Widget()->children(); // bottom to top
  auto level = [&](QWidget *w) { return stack.indexOf(w); };
  for (TLabel *label : {Form->Label1, Form->Label2, Form->Label3, Form->Label4, Form->Label5, Form->Label6,
                        Form->Label7, Form->Label8}) {
    SCOPED_TRACE(label->Name);
    for (TControl *other : Form->Controls()) {
      if (other == label || !other->Widget()->isVisible()) continue;
      if (label->Widget()->geometry().intersects(other->Widget()->geometry())) {
        EXPECT_GT(level(label->Widget()), level(other->Widget())) << other->Name;
      }
    }
  }
}
