// SPDX-License-Identifier: MIT
// The window as it opens: what it is made of, and a layout the user can read and tab through.
#include <QFontInfo>
#include <QFontMetrics>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTimer>
#include <sstream>

#include "window_fixture.h"

namespace {

// Compares the freshly opened window with fixed expectations: its components, bounds, tab order,
// caption sizes and overlaps. The table of these rows is matched by index against the form's
// components, with Settings and Binding reducing each component to text that a row can hold.
// ControlOf leads from a Qt widget back to the form's control, which the tab test needs because Qt
// reports focus in widgets. Geometry is read from the real widgets, so the results also depend on
// the style and font in use.
struct Made {
  const char *Name;
  const char *Kind;
  const char *Settings; // caption, text, or what the kind has instead
  const char *Binding;
};

// In creation order.
const Made Components[] = {
    {"Image1", "TImage", "", ""},
    {"Image2", "TImage", "", ""},
    {"Image3", "TImage", "", ""},
    {"Label1", "TLabel", "Thershold M", ""},
    {"Label2", "TLabel", "NormR from", ""},
    {"Label3", "TLabel", "to", ""},
    {"Label4", "TLabel", "NormG from", ""},
    {"Label5", "TLabel", "to", ""},
    {"Image4", "TImage", "", ""},
    {"Image5", "TImage", "", ""},
    {"Image6", "TImage", "", ""},
    {"Label6", "TLabel", "Threshold G", ""},
    {"Label7", "TLabel", "Radius from", ""},
    {"Label8", "TLabel", "to", ""},
    {"Panel1", "TPanel", "Panel1", ""},
    {"Button1", "TButton", "Start", "Button1Click"},
    {"Button2", "TButton", "Exit", "Button2Click"},
    {"ScrollBar1", "TScrollBar", "0..255 page 0 at 15", "ScrollBar1Change"},
    {"Edit1", "TEdit", "15", ""},
    {"Edit2", "TEdit", "0.35", ""},
    {"Edit3", "TEdit", "0.57", ""},
    {"Edit4", "TEdit", "0.28", ""},
    {"Edit5", "TEdit", "0.35", ""},
    {"ScrollBar2", "TScrollBar", "0..255 page 0 at 15", "ScrollBar2Change"},
    {"Edit6", "TEdit", "15", ""},
    {"Button3", "TButton", "Skin Contour", "Button3Click"},
    {"Button4", "TButton", "Motion", "Button4Click"},
    {"Button5", "TButton", "Skin Seg", "Button5Click"},
    {"Button6", "TButton", "Gradien", "Button6Click"},
    {"Button7", "TButton", "Tracking", "Button7Click"},
    {"Edit7", "TEdit", "60", ""},
    {"Edit8", "TEdit", "75", ""},
    {"Timer1", "TTimer", "500 ms, enabled", "Button1Click"},
    {"Timer2", "TTimer", "500 ms, disabled", "Timer2Timer"},
};

// Tries the kinds in turn and returns the caption or text of the first match. Scroll bars and
// timers are written out instead, for example "0..255 page 0 at 15" or "500 ms, enabled". An image
// matches nothing and gives an empty string, as its table row expects.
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

// Gives the name stored with the component's event, not the function itself. Timer1 and Button1
// both give "Button1Click", which shows that they share a handler. Kinds without an event looked
// at here give an empty string.
std::string Binding(TComponent *c) {
  if (auto *button = dynamic_cast<TButton *>(c)) return button->OnClick.Name();
  if (auto *bar = dynamic_cast<TScrollBar *>(c)) return bar->OnChange.Name();
  if (auto *timer = dynamic_cast<TTimer *>(c)) return timer->OnTimer.Name();
  return "";
}

// The form's control whose widget that is, else null.
TControl *ControlOf(TForm *form, const QWidget *widget) {
  // Compares widget pointers, so a widget nested inside a control's own widget is not found.
  for (TControl *c : form->Controls())
    if (c->Widget() == widget) return c;
  return nullptr;
}

} // namespace

// Places read as places when they differ.
static void PrintTo(const QRect &r, std::ostream *os) {
  *os << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
}

TEST_F(MainWindow, ComponentsAreMadeInOrderWithTheirKindsDefaultsAndBindings) {
  // Has to stop the test on a mismatch: the loop runs to the form's count and would read past the
  // table if the form had more components than rows.
  ASSERT_EQ(Form->ComponentCount(), static_cast<int>(std::size(Components)));
  for (int i = 0; i < Form->ComponentCount(); ++i) {
    const Made &row = Components[i];
    SCOPED_TRACE(row.Name);
    TComponent *c = Form->Components(i);
    EXPECT_EQ(c->Name, row.Name);
    EXPECT_EQ(c->ClassName(), row.Kind);
    EXPECT_EQ(Settings(c), row.Settings);
    EXPECT_EQ(Binding(c), row.Binding);
    // A timer has no place in the window, so its QTimer is compared instead: it must run exactly
    // when Enabled says so, at the same interval.
    if (auto *timer = dynamic_cast<TTimer *>(c)) {
      EXPECT_EQ(timer->Clock()->isActive(), timer->Enabled());
      EXPECT_EQ(timer->Clock()->interval(), timer->Interval());
    } else {
      auto *control = dynamic_cast<TControl *>(c);
      ASSERT_NE(control, nullptr);
      // Panel1 is a sibling of the other controls, not a container for them, so all bounds share
      // the form's client coordinates.
      EXPECT_EQ(control->Parent(), Form);
    }
  }
}

TEST_F(MainWindow, WindowHasItsCaptionPlaceSizeFontAndCreationHandler) {
  EXPECT_EQ(Form->Caption(), "Form1");
  EXPECT_EQ(Form->Widget()->windowTitle(), "Form1");
  EXPECT_EQ(Form->Left(), 36);
  EXPECT_EQ(Form->Top(), 46);
  EXPECT_EQ(Form->Width(), 1091);
  EXPECT_EQ(Form->Height(), 706);
  // frameGeometry includes the window frame, so Width and Height are outer sizes and the client
  // area is smaller.
  EXPECT_EQ(Form->Widget()->frameGeometry(), QRect(36, 46, 1091, 706));
  // QFontInfo describes the font Qt really found, so a substitute for a missing font shows up
  // here.
  const QFontInfo font(Form->Widget()->font());
  EXPECT_EQ(font.family(), "DejaVu Sans");
  EXPECT_EQ(font.pixelSize(), 11);
  EXPECT_EQ(Form->OnCreate.Name(), "Timer");
  EXPECT_EQ(App.MainForm(), Form);
}

TEST_F(MainWindow, AnchorControlsKeepTheirPlaces) {
  const struct {
    TControl *Control;
    QRect Place;
  } anchors[] = {
      {Form->Panel1, {8, 8, 352, 288}},     {Form->Image2, {368, 8, 352, 288}},
      {Form->Image6, {728, 304, 352, 288}}, {Form->Button1, {8, 600, 75, 25}},
      {Form->Edit8, {904, 602, 33, 21}},
  };
  for (const auto &anchor : anchors)
    EXPECT_EQ(anchor.Control->Widget()->geometry(), anchor.Place) << anchor.Control->Name;
}

TEST_F(MainWindow, TabOrderRunsThroughTheControlsAndTheTabKeyFollowsIt) {
  const std::vector<std::string> order = {"Panel1",  "Button1", "Button2", "ScrollBar1", "Edit1", "Edit2",
                                          "Edit3",   "Edit4",   "Edit5",   "ScrollBar2", "Edit6", "Button3",
                                          "Button4", "Button5", "Button6", "Button7",    "Edit7", "Edit8"};
  for (size_t i = 0; i < order.size(); ++i) {
    auto *win = dynamic_cast<TWinControl *>(Form->FindComponent(order[i]));
    ASSERT_NE(win, nullptr) << order[i];
    EXPECT_EQ(win->TabOrder(), static_cast<int>(i)) << order[i];
  }

  std::vector<std::string> chain;
  // Qt's focus chain is a ring, so the walk ends on coming back to the form. It also passes
  // widgets that are no TWinControl of the form; ControlOf or the cast gives null for those and
  // they are left out.
  for (QWidget *w = Form->Widget()->nextInFocusChain(); w != Form->Widget(); w = w->nextInFocusChain())
    if (auto *win = dynamic_cast<TWinControl *>(ControlOf(Form, w))) chain.push_back(win->Name);
  EXPECT_EQ(chain, order);

  // The panel takes no keyboard focus: Tab skips it, and wraps round after the last box.
  std::vector<std::string> tabbed;
  Form->Button1->Widget()->setFocus();
  // Starting on Button1, 17 presses visit the 16 controls from Button2 to Edit8 and then reach
  // Button1 again.
  for (size_t i = 1; i < order.size(); ++i) {
    QTest::keyClick(Form->Widget()->focusWidget(), Qt::Key_Tab);
    const TControl *now = ControlOf(Form, Form->Widget()->focusWidget());
    // A focus widget that is no control of the form becomes "?", so the list comparison fails
    // readably instead of a null pointer being used.
    tabbed.push_back(now ? now->Name : "?");
  }
  // Drops Panel1, which is skipped, and Button1, where the walk starts and which returns only at
  // the end.
  std::vector<std::string> expected(order.begin() + 2, order.end());
  expected.push_back("Button1");
  EXPECT_EQ(tabbed, expected);
}

TEST_F(MainWindow, EveryCaptionFitsItsControl) {
  int checked = 0;
  for (TControl *c : Form->Controls()) {
    SCOPED_TRACE(c->Name);
    // Each control is measured in its own font, which need not be the form's.
    const QFontMetrics metrics(c->Widget()->font());
    auto advance = [&](const String &text) {
      return metrics.horizontalAdvance(QString::fromStdString(text));
    };
    if (auto *label = dynamic_cast<TLabel *>(c)) {
      EXPECT_GE(label->Width(), advance(label->Caption()));
      EXPECT_GE(label->Height(), metrics.height());
    } else if (auto *button = dynamic_cast<TButton *>(c)) {
      // The style draws the caption inside the frame, in the contents rectangle.
      auto *widget = static_cast<QPushButton *>(button->Widget());
      QStyleOptionButton option;
      option.initFrom(widget);
      option.text = widget->text();
      // The contents rectangle is smaller than the button by whatever the style uses for its
      // frame, so comparing with the button's full width would let clipped captions pass.
      const QRect inside = widget->style()->subElementRect(QStyle::SE_PushButtonContents, &option, widget);
      EXPECT_GE(inside.width(), advance(button->Caption()));
      EXPECT_GE(inside.height(), metrics.height());
    } else if (auto *panel = dynamic_cast<TPanel *>(c)) {
      EXPECT_GE(panel->Width(), advance(panel->Caption()));
      EXPECT_GE(panel->Height(), metrics.height());
    } else {
      // Edits, scroll bars and images have no caption and must not reach the counter.
      continue;
    }
    ++checked;
  }
  // Without this count the test would also pass if the casts matched nothing.
  EXPECT_EQ(checked, 8 + 7 + 1); // labels, buttons, the panel
}

TEST_F(MainWindow, ControlsLieInTheClientAreaAndOverlapOnlyWhereMeant) {
  const QRect client(0, 0, Form->ClientWidth(), Form->ClientHeight());
  const QObjectList stack = Form->Widget()->children(); // bottom to top
  const std::vector<TControl *> &controls = Form->Controls();
  std::vector<std::string> overlaps;
  int reaching = 0;
  for (size_t i = 0; i < controls.size(); ++i) {
    TControl *a = controls[i];
    SCOPED_TRACE(a->Name);
    EXPECT_TRUE(client.contains(a->Widget()->geometry()));
    // Image1 holds the camera frame; only the views drawn from it are shown.
    EXPECT_EQ(a->Widget()->isVisible(), a != Form->Image1);
    // Image1 has the same bounds as Image2 and would otherwise be listed as an overlap.
    if (!a->Widget()->isVisible()) continue;
    // Starting at i + 1 takes each pair once, with the earlier control of the list named first, as
    // in "Edit2/Edit4".
    for (size_t j = i + 1; j < controls.size(); ++j) {
      TControl *b = controls[j];
      if (!b->Widget()->isVisible() || !a->Widget()->geometry().intersects(b->Widget()->geometry())) continue;
      // With two labels a is chosen, so other is a label as well and the check for a null cast
      // below fails, as it should.
      auto *label = dynamic_cast<TLabel *>(a) ? a : dynamic_cast<TLabel *>(b) ? b : nullptr;
      if (!label) {
        overlaps.push_back(a->Name + "/" + b->Name);
        continue;
      }
      // A label may reach into a neighbour, drawn above it, never into another label.
      TControl *other = label == a ? b : a;
      ++reaching;
      EXPECT_EQ(dynamic_cast<TLabel *>(other), nullptr) << other->Name;
      // Later children are painted over earlier ones, so a higher index means the label's text
      // stays readable.
      EXPECT_GT(stack.indexOf(label->Widget()), stack.indexOf(other->Widget())) << other->Name;
    }
  }
  // The two rows of bounds are 16 pixels apart, their boxes 21 high.
  const std::vector<std::string> meant = {"Edit2/Edit4", "Edit3/Edit5"};
  // With 21 high boxes set 16 apart, the rows share 5 pixels. The comparison is exact: a new
  // overlap fails, and so does the loss of one of these two.
  EXPECT_EQ(overlaps, meant);
  // Shows that the stacking check above ran for at least one pair.
  EXPECT_GT(reaching, 0);
  // The hidden frame lies under the motion view.
  EXPECT_EQ(Form->Image1->Widget()->geometry(), Form->Image2->Widget()->geometry());
}
