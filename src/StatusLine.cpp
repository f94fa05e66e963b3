// SPDX-License-Identifier: MIT
#include "StatusLine.h"

#include <QEvent>
#include <QLabel>
#include <QString>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "Unit1.h"
#include "capture/Capture.h"
#include "platform/vfw/Vfw.h"

namespace {

// Builds the one-line status text shown on the main form and keeps it current. A timer calls
// Refresh, which has Facts gather the capture state, the form's last tracking results and the
// measured analysis time, then StatusText turns those facts into text with no access to the form.
// The frame rate comes from a short history of frame counts, so it depends on Facts being called
// regularly. Analysis time is taken separately, by watching the form's own analysis timer.
double SteadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

constexpr int RefreshMs = 500;
constexpr double RateWindowSeconds = 2.0;

// A point for the decimals whatever the desktop's language (snprintf would follow the
// locale Qt sets from it).
std::string Fixed(double v, int decimals) { return QString::number(v, 'f', decimals).toStdString(); }

// Keeps the start and end of a long text, and the result is exactly most bytes long. With most =
// 48 it keeps 23 bytes, three dots and the last 22.
std::string Shorten(const std::string &text, size_t most) {
  if (text.size() <= most) return text;
  return text.substr(0, most / 2 - 1) + "..." + text.substr(text.size() - (most - most / 2 - 2));
}

} // namespace

// The connection states exclude one another in order of urgency: not connected, then stalled, then
// a rate, and waiting only when none of these is known.
std::string StatusText(const StatusFacts &facts) {
  char buf[96];
  std::string text = "Source: " + Shorten(facts.Source, 48);
  if (!facts.Connected)
    text += " | not connected";
  else if (facts.StalledSeconds)
    text += " | no frames since " + std::to_string(*facts.StalledSeconds) + " s";
  else if (facts.FramesPerSecond) {
    text += " | " + Fixed(*facts.FramesPerSecond, 1) + " frames/s";
  } else
    text += " | waiting for frames";
  if (facts.AnalysisMs) {
    text += " | analysis " + Fixed(*facts.AnalysisMs, 2) + " ms";
  } else {
    text += " | no analysis yet";
  }
  if (!facts.Tracking)
    text += " | not tracking";
  else if (!facts.LastTickFound)
    text += " | no ellipse on the last tick";
  else {
    std::snprintf(buf, sizeof buf, " | face at (%d, %d), radius %d", facts.X, facts.Y, facts.Radius);
    text += buf;
  }
  if (!facts.Mode.empty() && facts.Tracking) {
    text += " | " + facts.Mode;
    if (facts.Confidence) {
      text += ", confidence " + Fixed(*facts.Confidence, 2);
    }
    if (facts.Faces > 1) text += ", " + std::to_string(facts.Faces) + " faces";
  }
  return text;
}

StatusLine::StatusLine(TForm1 *form, Clock clock)
    : Form(form), Now(clock ? std::move(clock) : Clock(SteadySeconds)), Started(Now()) {
  View = new QLabel(form->Widget());
  View->setObjectName("StatusLine");
  View->setGeometry(StatusLeft, StatusTop, StatusWidth, StatusHeight);
  View->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  View->setWordWrap(true);
  View->setFrameShape(QFrame::NoFrame);
  View->setFocusPolicy(Qt::NoFocus);
  View->setTextInteractionFlags(Qt::NoTextInteraction);
  View->setTextFormat(Qt::PlainText);
  View->show();
  // The label belongs to the form's widget and this object to the label, so both go when the
  // form's widget is destroyed.
  setParent(View);
  // The analysis tick is timed from the event that starts it to the end of its handler;
  // a tick that held an error box open until it was closed keeps the last time.
  if (QTimer *analysis = const_cast<QTimer *>(form->Timer1->Clock())) {
    // The filter sees the timer event before the timer emits timeout. Qt runs slots in connection
    // order, so the slot below measures only handlers connected before it.
    analysis->installEventFilter(this);
    connect(analysis, &QTimer::timeout, this, [this] {
      if (!Application || Application->ErrorBoxesShown() == BoxesAtStart)
        AnalysisMs = (Now() - AnalysisStart) * 1000.0;
    });
  }
  Ticker = new QTimer(this);
  Ticker->setInterval(RefreshMs);
  connect(Ticker, &QTimer::timeout, this, [this] { Refresh(); });
  Ticker->start();
  Refresh();
}

StatusLine::~StatusLine() = default;

bool StatusLine::eventFilter(QObject *watched, QEvent *event) {
  if (event->type() == QEvent::Timer) {
    AnalysisStart = Now();
    BoxesAtStart = Application ? Application->ErrorBoxesShown() : 0;
  }
  return QObject::eventFilter(watched, event);
}

StatusFacts StatusLine::Facts() {
  const double now = Now();
  StatusFacts f;
  const CaptureStatus capture = CaptureState(CaptureWnd);
  const SourceSpec wanted = CaptureSource();
  f.Source = capture.Window && !capture.SourceName.empty() ? capture.SourceName
             : wanted.Kind == SourceKind::DefaultCamera    ? "first camera"
                                                           : wanted.Text;
  if (wanted.Kind == SourceKind::None) f.Source = "no capture driver";
  f.Connected = capture.Connected;
  if (capture.Frames != LastCount || (capture.Frames > 0 && !LastFrameAt)) LastFrameAt = now;
  // A falling count would give a negative rate across the restart, so the history starts afresh.
  if (capture.Frames < LastCount) Samples.clear(); // connected again
  LastCount = capture.Frames;
  Samples.emplace_back(now, capture.Frames);
  // Drops the oldest sample only while the next one still spans the window. With samples every 0.5
  // s from 0 to 2.5, the one at 0 goes and 0.5 stays; 60 frames since then give 60 / 2.0 = 30
  // frames/s.
  while (Samples.size() > 2 && now - Samples[1].first >= RateWindowSeconds)
    Samples.pop_front();
  // Before the first frame the wait counts from construction, so a source that never delivers is
  // also reported as stalled.
  const double since = now - LastFrameAt.value_or(Started);
  if (since >= StatusStallSeconds)
    f.StalledSeconds = static_cast<long long>(std::floor(since));
  else if (Samples.size() >= 2 && now > Samples.front().first && LastFrameAt)
    f.FramesPerSecond =
        double(Samples.back().second - Samples.front().second) / (now - Samples.front().first);
  f.AnalysisMs = AnalysisMs;
  f.Tracking = Form->Timer2->Enabled;
  f.LastTickFound = Form->LastTrackTick.Found;
  f.X = Form->LastTrackTick.FoundX;
  f.Y = Form->LastTrackTick.FoundY;
  f.Radius = Form->LastTrackTick.FoundRadius;
  if (const auto &follow = Form->LastFollow) {
    f.Mode = WindowFollowName();
    if (follow->HasCandidate) f.Confidence = follow->Confidence;
    // Others leaves out the followed face, hence the 1: two others make "3 faces".
    f.Faces = follow->Found ? 1 + int(follow->Others.size()) : 0;
  } else if (Form->Timer2->Enabled && !WindowFollowName().empty()) {
    f.Mode = WindowFollowName();
  }
  return f;
}

void StatusLine::Refresh() {
  const QString text = QString::fromStdString(StatusText(Facts()));
  // Setting the text only when it differs spares the label needless updates.
  if (View->text() != text) View->setText(text);
}

std::string StatusLine::Text() const { return View->text().toStdString(); }

// Returns null without a form or widget, since the constructor uses both unchecked. The label owns
// the result.
StatusLine *AttachStatusLine(TForm1 *form) {
  if (!form || !form->Widget()) return nullptr;
  return new StatusLine(form);
}
