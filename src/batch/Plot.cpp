// SPDX-License-Identifier: MIT
#include "batch/Plot.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QSvgGenerator>
#include <algorithm>
#include <filesystem>
#include <memory>

#include "batch/BatchOptions.h"
#include "batch/BatchOutput.h"
#include "video/SourceText.h"

// Draws a run's points as a chart and saves it as PNG or SVG by the path's ending. WritePlot
// checks the path, makes sure a Qt application exists, sizes the picture and hands a QPainter to
// Paint, which works out the ranges and lets one Painter draw the panels and legends. The picture
// is built in memory and reaches the disk through SaveFileWhole. Points must come in time order,
// since the time axis, the shading and the frame step are read from their first, last and
// neighbouring entries.
const char *const PlotSeriesNames[4] = {"centre x", "centre y", "radius", "confidence"};
const char *const PlotNoFaceName = "no face";

namespace {

// Shares its index with PlotSeriesNames and the switch in Painter::Value: a reordered series has
// to move in all three.
const QColor SeriesColours[4] = {QColor(31, 119, 180), QColor(255, 127, 14), QColor(44, 160, 44),
                                 QColor(148, 103, 189)};
const QColor NoFaceShade(225, 225, 225);
constexpr int PlotWidth = 1000, PanelHeight = 300, ConfidenceHeight = 150;
// Top holds the title (y 24) and the first legend (y 44); Left holds the value labels and the
// upright axis label 50 pixels out.
constexpr int Left = 70, Right = 20, Top = 60, Gap = 45, Bottom = 50;

// Lower-cased and with its dot, so "track.PNG" gives ".png". The cast to unsigned char matters:
// tolower is undefined for a negative char.
std::string Extension(const std::string &path) {
  std::string ext = std::filesystem::path(path).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return ext;
}

// 1, 2 or 5 times a power of ten, giving about `count` steps over `span`.
double NiceStep(double span, int count) {
  // Written as a negation so that NaN lands here too, not only zero and negative spans.
  if (!(span > 0)) return 1;
  const double raw = span / count;
  const double p = std::pow(10.0, std::floor(std::log10(raw)));
  // A span of 352 with count 6 gives raw 58.7 and p 10: 10, 20 and 50 are too small, so the step
  // is 100.
  for (double m : {1.0, 2.0, 5.0, 10.0})
    if (raw <= m * p) return m * p;
  return 10 * p;
}

// As many decimals as the step needs to be whole (0.25 takes two).
QString Number(double v, double step) {
  int decimals = 0;
  // Each pass moves the step one decimal place until it is whole within a small tolerance; the
  // limit of 6 ends the loop for steps that never get there.
  for (double scaled = step;
       decimals < 6 && std::fabs(scaled - std::round(scaled)) > 1e-9 * std::max(1.0, scaled); scaled *= 10)
    ++decimals;
  return QString::number(v, 'f', decimals);
}

struct Axis {
  double From, To;
  double Step;
};

// Widens the range outwards to whole steps: 0 to 240 with count 6 becomes 0 to 250 in steps of 50.
// An empty range is given a length of 1 first, which keeps X and Y from dividing by zero.
Axis MakeAxis(double lo, double hi, int count) {
  if (!(hi > lo)) hi = lo + 1;
  const double step = NiceStep(hi - lo, count);
  return {std::floor(lo / step) * step, std::ceil(hi / step) * step, step};
}

class Painter {
public:
  Painter(QPainter &p, const std::vector<PlotPoint> &points, double t0, double t1)
      : P(p), Points(points), Time(MakeAxis(t0, t1, 10)) {}

  // One panel: shaded stretches without a face, grid, axes, the given series.
  void Panel(QRect area, Axis value, const QString &label, std::initializer_list<int> series) {
    P.save();
    P.setClipRect(area);
    for (size_t i = 0; i < Points.size();) {
      if (Points[i].Found) {
        ++i;
        continue;
      }
      // Neighbouring points without a face become one rectangle: with points at 0, 0.04 and 0.08 s
      // and only the last found, the shade runs from 0 to 0.08.
      size_t j = i;
      while (j < Points.size() && !Points[j].Found)
        ++j;
      // A frame covers the time up to the next frame.
      const double from = Points[i].TimeS, to = j < Points.size() ? Points[j].TimeS : End();
      const double x0 = X(area, from), x1 = X(area, to);
      // At least one pixel wide, or a single missed frame in a long run would vanish. The clip
      // cuts off a last stretch whose End() lies beyond the axis.
      P.fillRect(QRectF(x0, area.top(), std::max(x1 - x0, 1.0), area.height()), NoFaceShade);
      i = j;
    }
    P.restore();

    P.setPen(QPen(QColor(200, 200, 200), 0.6));
    // Half a step of slack, because the repeated addition drifts and could otherwise skip the last
    // line.
    for (double t = Time.From; t <= Time.To + Time.Step / 2; t += Time.Step)
      P.drawLine(QPointF(X(area, t), area.top()), QPointF(X(area, t), area.bottom()));
    for (double v = value.From; v <= value.To + value.Step / 2; v += value.Step)
      P.drawLine(QPointF(area.left(), Y(area, value, v)), QPointF(area.right(), Y(area, value, v)));

    P.setPen(QPen(Qt::black, 1));
    P.drawRect(area);
    const QFontMetrics fm = P.fontMetrics();
    for (double v = value.From; v <= value.To + value.Step / 2; v += value.Step) {
      const QString text = Number(v, value.Step);
      P.drawText(
          QPointF(area.left() - 6 - fm.horizontalAdvance(text), Y(area, value, v) + fm.ascent() / 2.0 - 1),
          text);
    }
    for (double t = Time.From; t <= Time.To + Time.Step / 2; t += Time.Step) {
      const QString text = Number(t, Time.Step);
      P.drawText(QPointF(X(area, t) - fm.horizontalAdvance(text) / 2.0, area.bottom() + fm.ascent() + 4),
                 text);
    }
    P.save();
    // Moves the origin beside the panel before turning, so the text is centred on the panel's
    // middle and reads upwards.
    P.translate(area.left() - 50, area.center().y());
    P.rotate(-90);
    P.drawText(QPointF(-fm.horizontalAdvance(label) / 2.0, 0), label);
    P.restore();

    P.save();
    // Two pixels wider than the panel, so a line running along its edge, such as confidence 1,
    // keeps its full width.
    P.setClipRect(area.adjusted(-2, -2, 2, 2));
    P.setRenderHint(QPainter::Antialiasing, true);
    // One line per face; a face's line breaks where it was not reported.
    std::vector<int> faces;
    for (const PlotPoint &pt : Points)
      if (std::find(faces.begin(), faces.end(), pt.Face) == faces.end()) faces.push_back(pt.Face);
    const double step = Step();
    for (int s : series)
      for (int face : faces) {
        // The colour follows the series, not the face: several faces share one colour per series.
        P.setPen(QPen(SeriesColours[s], 1.6));
        QPainterPath path;
        bool open = false;
        double last = 0;
        for (const PlotPoint &pt : Points) {
          if (pt.Face != face) continue;
          const double v = Value(pt, s);
          // A face with a non-zero id may simply have no point in a frame, so the gap in time is
          // what breaks its line. With a step of 0.04 s, points at 0.08 and 0.16 are 0.08 apart,
          // over the limit of 0.06, and are not joined. Face 0 breaks only at a point not found or
          // a NaN value.
          if (open && face != 0 && pt.TimeS - last > 1.5 * step + 1e-9) open = false;
          last = pt.TimeS;
          if (!pt.Found || std::isnan(v)) {
            open = false;
            continue;
          }
          const QPointF at(X(area, pt.TimeS), Y(area, value, v));
          if (open)
            path.lineTo(at);
          else {
            path.moveTo(at);
            path.addEllipse(at, 1.2, 1.2); // a lone frame still shows
            // addEllipse leaves the path's position on the circle; without this second move the
            // next lineTo would start there and not at the point.
            path.moveTo(at);
          }
          open = true;
        }
        P.drawPath(path);
      }
    P.restore();
  }

  void TimeLabel(QRect area) {
    const QString label = "time (s)";
    P.drawText(
        QPointF(area.center().x() - P.fontMetrics().horizontalAdvance(label) / 2.0, area.bottom() + 38),
        label);
  }

  // Swatches and names in a row from (x, y).
  void Legend(int x, int y, std::initializer_list<int> series) {
    const QFontMetrics fm = P.fontMetrics();
    auto entry = [&](const QString &name, const QColor &colour, bool box) {
      if (box)
        P.fillRect(QRect(x, y - 8, 18, 12), colour);
      else
        P.fillRect(QRect(x, y - 3, 18, 3), colour);
      P.setPen(Qt::black);
      P.drawText(QPointF(x + 24, y + fm.ascent() / 2.0 - 2), name);
      // Changes Legend's own x through the capture, so each entry starts where the one before
      // ended.
      x += 24 + fm.horizontalAdvance(name) + 22;
    };
    for (int s : series)
      entry(PlotSeriesNames[s], SeriesColours[s], false);
    entry(PlotNoFaceName, NoFaceShade.darker(105), true);
  }

private:
  double End() const { return Points.empty() ? 1 : Points.back().TimeS + Step(); }
  // The time between frames; with several faces a frame has several points.
  double Step() const {
    // Counts changes of time, not points: times 0, 0, 0.04, 0.04, 0.08 are three frames, giving
    // 0.08 / 2 = 0.04. A single frame has no spacing to measure and falls back to 0.04 s.
    size_t frames = 0;
    for (size_t i = 0; i < Points.size(); ++i)
      frames += i == 0 || Points[i].TimeS != Points[i - 1].TimeS;
    return frames > 1 ? (Points.back().TimeS - Points.front().TimeS) / double(frames - 1) : 0.04;
  }
  double X(QRect a, double t) const { return a.left() + (t - Time.From) / (Time.To - Time.From) * a.width(); }
  // Qt's y grows downwards, so values are taken off the bottom edge: 0.25 on a 0 to 1 axis 150
  // pixels high lies 37.5 above it.
  static double Y(QRect a, Axis v, double value) {
    return a.bottom() - (value - v.From) / (v.To - v.From) * a.height();
  }
  static double Value(const PlotPoint &p, int series) {
    switch (series) {
    case 0:
      return p.X;
    case 1:
      return p.Y;
    case 2:
      return p.Radius;
    default:
      return p.Confidence;
    }
  }

  QPainter &P;
  // Held by reference, like P: both must outlive the Painter.
  const std::vector<PlotPoint> &Points;
  // One time axis for both panels, which keeps their frames lined up.
  Axis Time;
};

void Paint(QPainter &p, QSize size, const std::vector<PlotPoint> &points, const std::string &title,
           bool confidence) {
  p.fillRect(QRect(QPoint(0, 0), size), Qt::white);
  QFont font("DejaVu Sans");
  font.setPixelSize(13);
  p.setFont(font);
  double t0 = 0, t1 = 1, lo = 0, hi = 1;
  bool any = false;
  for (const PlotPoint &pt : points) {
    if (!pt.Found) continue;
    const int v[3] = {pt.X, pt.Y, pt.Radius};
    for (int k = 0; k < 3; ++k) {
      // The first value replaces the starting 0 and 1 instead of being compared with them; points
      // not found are left out of the range.
      lo = any ? std::min(lo, double(v[k])) : v[k];
      hi = any ? std::max(hi, double(v[k])) : v[k];
      any = true;
    }
  }
  if (!any) lo = 0, hi = 352;
  // Keeps zero on the axis: values from 65 to 180 are drawn from 0, while a negative centre still
  // extends it downwards.
  lo = std::min(lo, 0.0);
  if (!points.empty()) {
    t0 = points.front().TimeS;
    // A lone point, or points all at one time, still get a range of a millisecond.
    t1 = std::max(points.back().TimeS, t0 + 1e-3);
  }
  Painter painter(p, points, t0, t1);
  QFont bold = font;
  bold.setPixelSize(15);
  bold.setBold(true);
  p.setFont(bold);
  p.setPen(Qt::black);
  p.drawText(QPointF(Left, 24), QString::fromStdString(title));
  p.setFont(font);
  painter.Legend(Left, 44, {0, 1, 2});
  const QRect top(Left, Top, size.width() - Left - Right, PanelHeight);
  painter.Panel(top, MakeAxis(lo, hi, 6), "pixels", {0, 1, 2});
  if (!confidence) {
    painter.TimeLabel(top);
    return;
  }
  const QRect bottom(Left, top.bottom() + Gap, top.width(), ConfidenceHeight);
  // A fixed axis, not one fitted to the data, so confidence has the same scale in every plot.
  painter.Panel(bottom, Axis{0, 1, 0.25}, PlotSeriesNames[3], {3});
  painter.Legend(Left, bottom.top() - 10 - 12, {3});
  painter.TimeLabel(bottom);
}

} // namespace

bool IsPlotPath(const std::string &path) {
  const std::string ext = Extension(path);
  return ext == ".png" || ext == ".svg";
}

void WritePlot(const std::vector<PlotPoint> &points, const std::string &path, const std::string &title) {
  if (!IsPlotPath(path)) throw BatchError("--plot: '" + EchoText(path) + "' must end in .png or .svg");
  // Text needs a GUI application; without a display Qt draws offscreen.
  std::unique_ptr<QGuiApplication> app;
  // An application that exists already is used as it is. One made here lasts until the function
  // returns, so it outlives the painters and images below.
  if (!QCoreApplication::instance()) {
    // Qt takes the options it reads out of argv, so they are laid out afresh every time.
    static int argc;
    // Static because QGuiApplication keeps referring to argc and argv for as long as it lives.
    static char name[] = "facetrack", platformOption[] = "-platform", offscreen[] = "offscreen";
    static char *argv[4];
    argc = 3;
    argv[0] = name, argv[1] = platformOption, argv[2] = offscreen, argv[3] = nullptr;
    // A batch run has no desktop session; Qt's note about its runtime folder is noise.
    static QtMessageHandler previous = nullptr;
    // The lambda has to convert to a plain function pointer and so cannot capture; that is why
    // `previous` is static. The filter is in place only while the application is constructed.
    previous =
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context, const QString &text) {
          if (!text.startsWith("QStandardPaths:") && previous) previous(type, context, text);
        });
    app = std::make_unique<QGuiApplication>(argc, argv);
    qInstallMessageHandler(previous);
  }
  // One point with a confidence is enough for the second panel: the height is then 605 pixels,
  // otherwise 410.
  const bool confidence =
      std::any_of(points.begin(), points.end(), [](const PlotPoint &p) { return !std::isnan(p.Confidence); });
  const QSize size(PlotWidth, Top + PanelHeight + Bottom + (confidence ? Gap + ConfidenceHeight : 0));
  if (Extension(path) == ".svg") {
    QBuffer svg;
    QSvgGenerator generator;
    generator.setOutputDevice(&svg);
    generator.setSize(size);
    generator.setViewBox(QRect(QPoint(0, 0), size));
    generator.setTitle(QString::fromStdString(title));
    generator.setDescription("facetrack: the face's centre and radius over time");
    {
      // The inner scope ends the painter, which completes the SVG, before the buffer is read.
      QPainter p(&generator);
      Paint(p, size, points, title, confidence);
    }
    // Written under a temporary name and renamed: a failed plot never replaces a good one.
    SaveFileWhole(path, svg.data(), "the plot '" + EchoText(path) + "'");
    return;
  }
  // A new QImage holds undefined pixels; the white fill at the start of Paint sets them all.
  QImage image(size, QImage::Format_RGB32);
  {
    QPainter p(&image);
    Paint(p, size, points, title, confidence);
  }
  SaveFileWhole(path, EncodePng(image), "the plot '" + EchoText(path) + "'");
}
