// SPDX-License-Identifier: MIT
#pragma once
// One line of status in the free strip under the window's controls: the source, whether
// frames arrive and how fast, the last analysis time and the track. It lives beside the
// form: it reads the form's state on a timer of its own and never changes it.
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include <QObject>

class QLabel;
class QTimer;
class TForm1;

struct StatusFacts {
  std::string Source;                      // as the user named it
  bool Connected = false;                  // the capture driver has a source
  std::optional<double> FramesPerSecond;   // while frames arrive
  std::optional<long long> StalledSeconds; // no new frame for this long
  std::optional<double> AnalysisMs;        // the last analysis tick's time
  bool Tracking = false;
  bool LastTickFound = false;
  int X = 0, Y = 0, Radius = 0; // the ellipse the last tick found
  // With --mode for the window: the mode, the last tick's confidence and its faces.
  std::string Mode;
  std::optional<double> Confidence;
  int Faces = 0;
};

std::string StatusText(const StatusFacts &facts);

// Where it sits: below the second row of controls, right of the Skin Contour button.
constexpr int StatusLeft = 480, StatusTop = 634, StatusWidth = 596, StatusHeight = 30;
// Frames that stop for this long count as stalled.
constexpr double StatusStallSeconds = 2.0;

class StatusLine : public QObject {
public:
  using Clock = std::function<double()>; // seconds, steadily increasing

  // A label over `form`'s widget, refreshed every 500 ms; `clock` replaces the steady
  // clock in tests.
  explicit StatusLine(TForm1 *form, Clock clock = {});
  ~StatusLine() override;

  void Refresh();
  StatusFacts Facts();
  std::string Text() const;
  QLabel *Label() const { return View; }

protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  TForm1 *Form;
  Clock Now;
  QLabel *View;
  QTimer *Ticker;
  double Started;
  // New-frame counts seen at each refresh, for the rate over the last seconds.
  std::deque<std::pair<double, unsigned long long>> Samples;
  unsigned long long LastCount = 0;
  std::optional<double> LastFrameAt;
  double AnalysisStart = 0;
  unsigned long long BoxesAtStart = 0;
  std::optional<double> AnalysisMs;
};

// The status line of the program's window; the form's widget owns it.
StatusLine *AttachStatusLine(TForm1 *form);
