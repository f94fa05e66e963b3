// SPDX-License-Identifier: MIT
// The facetrack program's command line: --help, --source, refusals before any window.
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "video/DemoScene.h"

namespace {

// Runs the built program as a child process and judges it from outside, by exit code, output and a
// screenshot. Facetrack starts it and collects a ProgramRun, whose exit code stays -1 unless the
// program ended normally. Screenshot builds on that, passing the picture's path and delay through
// the environment and loading the saved file for the pixel checks.
struct ProgramRun {
  int ExitCode = -1;
  std::string Out, Err;
};

ProgramRun Facetrack(const QStringList &args, const QStringList &env = {}) {
  QProcess p;
  QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
  e.insert("QT_QPA_PLATFORM", "offscreen");
  // Only the first '=' splits an entry, so a value may hold more of them: "A=b=c" sets A to "b=c".
  // Entries go in last and can replace inherited ones, even the platform set above.
  for (const QString &kv : env)
    e.insert(kv.section('=', 0, 0), kv.section('=', 1));
  p.setProcessEnvironment(e);
  p.start(FACETRACK_BINARY, args);
  ProgramRun r;
  if (!p.waitForFinished(60000)) {
    // The second wait lets the killed child end before p is destroyed. The result then keeps its
    // -1 and empty texts, so the caller's exit code check fails too.
    p.kill();
    p.waitForFinished();
    ADD_FAILURE() << "facetrack did not end";
    return r;
  }
  // After a crash exitCode() has no valid meaning; -1 matches neither the 0 nor the 2 the tests
  // expect.
  r.ExitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  r.Out = p.readAllStandardOutput().toStdString();
  r.Err = p.readAllStandardError().toStdString();
  return r;
}

bool Contains(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

// The program on `source`, photographed after a short while; the capture window sits at
// Panel1's place, (8, 8) of the window.
QImage Screenshot(const QString &source, const QTemporaryDir &dir) {
  const QString shot = dir.filePath("shot.png");
  const ProgramRun r =
      Facetrack({"--source", source}, {"FACETRACK_SCREENSHOT=" + shot, "FACETRACK_SCREENSHOT_DELAY=800"});
  // A fatal ASSERT cannot be used in a function that returns a value, so the run goes on after a
  // failure; a missing file gives a null image, which callers must test before reading pixels.
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  return QImage(shot);
}

} // namespace

TEST(CommandLine, HelpExplainsTheSourcesAndExitsZero) {
  for (const char *option : {"--help", "-h"}) {
    const ProgramRun r = Facetrack({option});
    EXPECT_EQ(r.ExitCode, 0) << option;
    for (const char *part :
         {"--source SOURCE", "camera:N", "demo", "gst:PIPELINE", "%04d.png", "exit code 2"})
      EXPECT_TRUE(Contains(r.Out, part)) << part;
    EXPECT_EQ(r.Err, "");
  }
}

TEST(CommandLine, HelpAnywhereWinsInBatchModeTooAndListsTheExitCodes) {
  // On its own an unknown option ends with code 2; here --bogus follows --help and must cause
  // neither an error code nor a message.
  const ProgramRun r = Facetrack({"--batch", "--source", "demo:3", "--help", "--bogus"});
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.Err, "");
  for (const char *part : {"--stall-timeout S", "Exit codes:", "0  success", "1  the run failed",
                           "2  bad usage", "3  results written, but the source was incomplete"})
    EXPECT_TRUE(Contains(r.Out, part)) << part;
}

TEST(CommandLine, RefusesBadOptionsAndSourcesWithExitCode2BeforeAnyWindow) {
  QTemporaryDir dir;
  const std::string junk = dir.filePath("clip.avi").toStdString();
  std::ofstream(junk) << "not a video at all";
  // A FIFO with no writer, a PNG whose header claims 20000 x 20000, a file of audio only.
  const QString fifo = dir.filePath("fifo"), huge = dir.filePath("huge.png"), audio = dir.filePath("a.ogg");
  ASSERT_EQ(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
  const auto be32 = [](uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  };
  std::ofstream(huge.toStdString(), std::ios::binary) << "\x89PNG\r\n\x1a\n" + be32(13) + "IHDR" +
                                                             be32(20000) + be32(20000) +
                                                             std::string{8, 2, 0, 0, 0} + be32(0);
  ASSERT_EQ(
      std::system(("gst-launch-1.0 -q audiotestsrc num-buffers=20 ! audioconvert ! vorbisenc ! oggmux ! "
                   "filesink location=" +
                   audio.toStdString())
                      .c_str()),
      0);
  // A PNG cut in its picture data.
  const QString cut = dir.filePath("cut.png");
  QImage picture(64, 48, QImage::Format_RGB888);
  picture.fill(Qt::red);
  ASSERT_TRUE(picture.save(cut, "PNG"));
  ASSERT_EQ(truncate(cut.toLocal8Bit().constData(), 60), 0);
  struct Case {
    QStringList args;
    const char *message;
  };
  const Case cases[] = {
      {{"--frobnicate"}, "unknown option '--frobnicate'"},
      {{"somefile.avi"}, "unexpected argument 'somefile.avi'"},
      {{"--source"}, "--source needs a value"},
      {{"--mode", "sideways"}, "--mode takes track, search or auto"},
      {{"--faces=none"}, "--faces takes a number from 1 up or all"},
      {{"--mode"}, "--mode needs a value"},
      {{"--source", "camera:x"}, "camera:N needs a camera number"},
      {{"--source", "frames/%s.png"}, "one number field"},
      {{"--source", "/nonexistent/facetrack/clip.avi"}, "no such file: /nonexistent/facetrack/clip.avi"},
      {{"--source", "/nonexistent/facetrack/%04d.png"}, "no file matches"},
      {{"--source", "gst:nosuchelementanywhere"}, "cannot open the source 'gst:nosuchelementanywhere'"},
      {{"--source", QString::fromStdString(junk)}, "cannot open the source"},
      {{"--source", "camera:999"}, "no camera"},
      // Opening is bounded by the stall timeout (10 s) in the window too.
      {{"--source", fifo}, "the source did not open within 10 s"},
      {{"--source", huge}, "the pictures are 20000 x 20000, larger than the 8192 x 8192"},
      {{"--source", audio}, "it holds no video stream, only audio"},
      // Sources that end before any picture say so at once, not after 10 s of starting again.
      {{"--source", "gst:videotestsrc num-buffers=0"}, "the source ended without a picture"},
      {{"--source", cut}, "could not be read (it is cut short)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    const ProgramRun r = Facetrack(c.args);
    EXPECT_EQ(r.ExitCode, 2);
    EXPECT_TRUE(Contains(r.Err, c.message)) << r.Err;
    EXPECT_TRUE(Contains(r.Err, "facetrack: ")) << r.Err;
    EXPECT_EQ(r.Out, "");
  }
}

TEST(CommandLine, DemoSourceShowsTheSyntheticSceneInThePanel) {
  QTemporaryDir dir;
  const QImage shot = Screenshot("demo", dir);
  ASSERT_FALSE(shot.isNull());
  // Far from the face the scene is its still background, give or take its noise.
  VideoFrame scene;
  RenderDemoFrame(0, scene);
  // The program has moved on from frame 0 by the time of the shot, so only points on the still
  // background can be compared.
  for (auto [x, y] : {std::pair{5, 5}, {20, 270}, {340, 10}}) {
    const QRgb shown = shot.pixel(8 + x, 8 + y);
    // Pixels take three bytes in the order blue, green, red: x = 20 starts at byte 60 of its row.
    const uint8_t *p = scene.Row(y) + 3 * x;
    EXPECT_NEAR(qBlue(shown), p[0], 10) << x << "," << y;
    EXPECT_NEAR(qGreen(shown), p[1], 10) << x << "," << y;
    EXPECT_NEAR(qRed(shown), p[2], 10) << x << "," << y;
  }
}

TEST(CommandLine, PipelineSourceShowsItsPictureInThePanel) {
  QTemporaryDir dir;
  const QImage shot = Screenshot("gst:videotestsrc pattern=solid-color foreground-color=0xff2080e0", dir);
  ASSERT_FALSE(shot.isNull());
  // Window coordinates: two opposite corners of the 352 x 288 panel and its centre, 8 + 176 and 8
  // + 144, so a picture that leaves bars at those corners fails. Red 0x20 and blue 0xE0 lie far
  // apart, so swapped channels fail as well.
  for (auto [x, y] : {std::pair{8, 8}, {8 + 351, 8 + 287}, {184, 152}}) {
    const QRgb shown = shot.pixel(x, y);
    EXPECT_NEAR(qRed(shown), 0x20, 4);
    EXPECT_NEAR(qGreen(shown), 0x80, 4);
    EXPECT_NEAR(qBlue(shown), 0xE0, 4);
  }
}
