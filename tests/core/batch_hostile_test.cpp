// SPDX-License-Identifier: MIT
// Hostile and broken inputs for batch mode, each with the exit code and the message the
// user gets, and what is left on disk.
#include <QImage>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Code is the exit status, or -1 when the shell did not exit by itself, which matches no code a
// test expects. Err holds the whole stderr text.
struct ProgramRun {
  int Code;
  std::string Err;
};

// The command goes to bash between single quotes, so it must not hold a single quote itself;
// double quotes and pipes pass through. The redirection stands outside the quotes and so gathers
// the stderr of every stage of a pipe. The file name depends on the process id alone, so runs
// within one process must follow each other.
ProgramRun RunShell(const std::string &command) {
  const std::string errFile =
      (fs::temp_directory_path() / ("facetrack-hostile-" + std::to_string(getpid()) + ".err")).string();
  const int status = std::system(("bash -c '" + command + "' 2>" + errFile).c_str());
  std::ifstream in(errFile);
  std::stringstream ss;
  ss << in.rdbuf();
  // The text is already in the stream by now, so the file can go before the result is built.
  fs::remove(errFile);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ss.str()};
}

ProgramRun RunProgram(const std::string &args) {
  return RunShell(std::string(FACETRACK_BINARY) + " " + args + " >/dev/null");
}

// A missing file gives an empty list, while a CSV with nothing but its header gives one line. The
// row checks rely on that difference to notice a file that was not written.
std::vector<std::string> Lines(const fs::path &file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

// Computes the checksum PNG chunks carry, one bit at a time. 0u - (c & 1u) is all ones when the
// low bit is set and zero otherwise, so the constant is mixed in without a branch. The start value
// of all ones and the final inversion both belong to the format.
uint32_t Crc32(const std::string &bytes) {
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    c ^= b;
    for (int k = 0; k < 8; ++k)
      c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

// Most significant byte first, as PNG stores its numbers: 20000 is 0x4E20 and becomes the bytes 00
// 00 4E 20.
std::string Be32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

// A 68-byte PNG whose header claims 20000 x 20000: decoding it whole would take 1.2 GB.
void WriteHugePng(const fs::path &path) {
  // The length field counts the data alone, but the checksum covers the type name as well.
  const auto chunk = [](const std::string &type, const std::string &data) {
    return Be32(uint32_t(data.size())) + type + data + Be32(Crc32(type + data));
  };
  // Width, height, then 8 bits a sample and colour type 2, which is RGB. At three bytes a pixel,
  // 20000 x 20000 x 3 gives the 1.2 GB.
  const std::string ihdr = Be32(20000) + Be32(20000) + std::string{8, 2, 0, 0, 0};
  const std::string idat = {0x78, char(0x9c), 0x63, 0, 0, 0, 1, 0, 1}; // a few bytes of zlib
  std::ofstream(path, std::ios::binary)
      << "\x89PNG\r\n\x1a\n" + chunk("IHDR", ihdr) + chunk("IDAT", idat) + chunk("IEND", "");
}

// Writes f0000.png, f0001.png and so on, each a flat 16 x 16 picture in which no face can be
// found. The red value is 20 * i, so count can be at most 13 before it passes 255.
void WriteSequence(const fs::path &dir, int count) {
  fs::create_directories(dir);
  for (int i = 0; i < count; ++i) {
    QImage img(16, 16, QImage::Format_RGB888);
    img.fill(QColor(20 * i, 100, 200));
    char name[32];
    std::snprintf(name, sizeof name, "f%04d.png", i);
    // A failed ASSERT leaves this helper but not its caller, so the suite's setup would carry on
    // and the tests would fail later.
    ASSERT_TRUE(img.save(QString::fromStdString((dir / name).string()), "PNG"));
  }
}

// A 50-frame AVI, then the same cut in half (its header still announces 50 frames).
void WriteHalfAvi(const fs::path &full, const fs::path &half) {
  gst_init(nullptr, nullptr);
  // The 50 buffers are the count the tests expect back from the whole file. JPEG frames do not
  // depend on each other, so those ahead of a cut still decode.
  const std::string description =
      "videotestsrc num-buffers=50 ! video/x-raw,width=64,height=48,framerate=25/1 ! jpegenc ! avimux ! "
      "filesink location=" +
      full.string();
  GstElement *pipeline = gst_parse_launch(description.c_str(), nullptr);
  ASSERT_NE(pipeline, nullptr);
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstBus *bus = gst_element_get_bus(pipeline);
  // Waits for the end of the stream or an error, 20 seconds at most. A null message means the time
  // ran out, and the ASSERT below then stops before the message is used.
  GstMessage *m =
      gst_bus_timed_pop_filtered(bus, 20 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(GST_MESSAGE_TYPE(m), GST_MESSAGE_EOS);
  gst_message_unref(m);
  gst_object_unref(bus);
  // Stopping the pipeline closes the output file, so the copy and the size below are taken from a
  // finished one.
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  fs::copy_file(full, half, fs::copy_options::overwrite_existing);
  // The cut takes the end of the file and leaves the header at its start, so the announced count
  // no longer fits what follows.
  fs::resize_file(half, fs::file_size(full) / 2);
}

// The inputs are built once and shared by the tests through Dir, so a test must leave them as they
// are and write under names of its own. The process id in the folder name keeps test processes
// running side by side apart.
class BatchHostile : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    Dir = fs::temp_directory_path() / ("facetrack-hostile-" + std::to_string(getpid()));
    fs::remove_all(Dir);
    WriteSequence(Dir / "seq", 6);
    WriteSequence(Dir / "gap", 6);
    // Two pictures still follow the missing one, so this is a hole in the sequence and not its
    // end: five rows are expected.
    fs::remove(Dir / "gap" / "f0003.png");
    WriteSequence(Dir / "damaged", 6);
    std::string bytes;
    {
      // The inner block closes the reader before the same file is opened for writing.
      std::ifstream in(Dir / "damaged" / "f0002.png", std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // The last 12 bytes of a PNG are its IEND chunk, so the 16th byte from the end lies in the
    // four checksum bytes of the chunk before it. The file keeps its length and its header.
    bytes[bytes.size() - 16] ^= 0x55; // inside the picture data: its checksum fails
    std::ofstream(Dir / "damaged" / "f0002.png", std::ios::binary) << bytes;
    fs::create_directories(Dir / "huge");
    WriteHugePng(Dir / "huge" / "f0000.png");
    WriteHalfAvi(Dir / "full.avi", Dir / "half.avi");
  }
  static void TearDownTestSuite() { fs::remove_all(Dir); }
  static fs::path Dir;
};
fs::path BatchHostile::Dir;

} // namespace

TEST_F(BatchHostile, EachCaseEndsWithItsExitCodeAndSaysWhy) {
  const std::string d = Dir.string();
  struct Case {
    std::string args;
    int code;
    std::string says;
    std::string csv; // CSV file the case writes, checked for its row count
    long rows;       // data rows expected in it; -1: no file at all (the source gave no frame)
  };
  const std::vector<Case> cases = {
      {"--batch --source demo:3 --help --bogus", 0, "", "", 0},
      {"--batch --source demo --motion-threshold nan", 2,
       "--motion-threshold: 'nan' is not a valid integer value", "", 0},
      {"--batch --source \"gst:videotestsrc num-buffers=0\" --csv " + d + "/none.csv", 1,
       "gave no frame at all", d + "/none.csv", -1},
      {"--batch --stall-timeout 1 --source \"gst:videotestsrc ! valve drop=true\" --csv " + d + "/stall0.csv",
       1, "failed after 0 frames: stalled: no frame for 1 s", d + "/stall0.csv", -1},
      {"--batch --stall-timeout 1 --csv " + d +
           "/stall3.csv --source \"gst:videotestsrc num-buffers=3 ! f. videotestsrc ! valve drop=true ! f. "
           "funnel name=f\"",
       1, "failed after 3 frames: stalled: no frame for 1 s", d + "/stall3.csv", 3},
      // Whole sources of plain pictures: nothing lost, and no face in them.
      {"--batch --source " + d + "/seq/f%04d.png --csv " + d + "/seq.csv", 0, "no face found in 6 frames",
       d + "/seq.csv", 6},
      {"--batch --source " + d + "/gap/f%04d.png --csv " + d + "/gap.csv", 3, "gap/f0003.png is missing",
       d + "/gap.csv", 5},
      {"--batch --source " + d + "/damaged/f%04d.png --csv " + d + "/damaged.csv", 3,
       "damaged/f0002.png could not be read", d + "/damaged.csv", 5},
      // Stopped by --frames: a loss among the frames read counts, one after them does not.
      {"--batch --frames 4 --source " + d + "/gap/f%04d.png --csv " + d + "/gap4.csv", 3,
       "was incomplete (4 frames read): " + d + "/gap/f0003.png is missing", d + "/gap4.csv", 4},
      {"--batch --frames 3 --source " + d + "/gap/f%04d.png --csv " + d + "/gap3.csv", 0,
       "no face found in 3 frames", d + "/gap3.csv", 3},
      {"--batch --frames 3 --source " + d + "/damaged/f%04d.png --csv " + d + "/damaged3.csv", 3,
       "damaged/f0002.png could not be read", d + "/damaged3.csv", 3},
      {"--batch --frames 2 --source " + d + "/damaged/f%04d.png --csv " + d + "/damaged2.csv", 0,
       "no face found in 2 frames", d + "/damaged2.csv", 2},
      {"--batch --source " + d + "/huge/f%04d.png --csv " + d + "/huge.csv", 1,
       "the pictures are 20000 x 20000, larger than the 8192 x 8192 facetrack reads", d + "/huge.csv", -1},
      {"--batch --source " + d + "/half.avi --csv " + d + "/half.csv", 3,
       "the file announces 50 frames, 25 came", d + "/half.csv", 25},
      {"--batch --source " + d + "/full.avi --csv " + d + "/full.csv", 0, "no face found in 50 frames",
       d + "/full.csv", 50},
      {"--batch --source \"gst:videotestsrc num-buffers=100000\" --csv /dev/full", 1,
       "writing the CSV to '/dev/full' failed: No space left on device", "", 0},
      {"--batch --source " + d + "/seq/f%04d.png --csv " + d + "/seq/f0001.png", 2,
       "is the source file '" + d + "/seq/f0001.png'", "", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args.substr(0, 300));
    const ProgramRun r = RunProgram(c.args);
    EXPECT_EQ(r.Code, c.code) << r.Err;
    if (c.says.empty())
      EXPECT_EQ(r.Err, "");
    else
      EXPECT_NE(r.Err.find(c.says), std::string::npos) << r.Err;
    if (!c.csv.empty()) {
      EXPECT_EQ(fs::exists(c.csv) ? long(Lines(c.csv).size()) - 1 : -1, c.rows); // the header, a row a frame
      EXPECT_FALSE(fs::exists(c.csv + ".part"));
    }
  }
  // The refused CSV left the source picture as it was.
  EXPECT_TRUE(QImage(QString::fromStdString(d + "/seq/f0001.png")).width() == 16);
}

// A failure can come before the pipeline plays, while the pictures before the damaged one
// are still on their way; many runs at once make that likely. None may lose them, and the
// frames' times go on past the restart.
TEST_F(BatchHostile, DamagedPictureLosesNoPictureBeforeItWhenManyRunAtOnce) {
  const std::string d = Dir.string();
  constexpr int runs = 24;
  const ProgramRun r = RunShell("for i in $(seq " + std::to_string(runs) + "); do " + FACETRACK_BINARY +
                                " --batch --source " + d + "/damaged/f%04d.png --csv " + d +
                                "/many$i.csv >/dev/null 2>" + d + "/many$i.err & done; wait");
  ASSERT_EQ(r.Code, 0) << r.Err;
  for (int i = 1; i <= runs; ++i) {
    SCOPED_TRACE("run " + std::to_string(i));
    const std::vector<std::string> lines = Lines(Dir / ("many" + std::to_string(i) + ".csv"));
    ASSERT_EQ(lines.size(), 6u); // the header and the five readable pictures
    std::vector<std::string> times;
    for (size_t k = 1; k < lines.size(); ++k)
      times.push_back(lines[k].substr(lines[k].rfind(',') + 1));
    EXPECT_EQ(times, (std::vector<std::string>{"0.000", "0.040", "0.080", "0.120", "0.160"}));
    // The damaged picture is named once, and not counted again among pictures that gave none.
    const std::vector<std::string> err = Lines(Dir / ("many" + std::to_string(i) + ".err"));
    ASSERT_FALSE(err.empty());
    EXPECT_NE(err.back().find("): " + d + "/damaged/f0002.png could not be read ("), std::string::npos)
        << err.back();
    EXPECT_EQ(err.back().find("gave no frame"), std::string::npos) << err.back();
  }
}

// The same for a stream that fails at its fourth frame: the three before it come first,
// however soon the failure does.
TEST_F(BatchHostile, EarlyFailureHandsOutTheFramesBeforeItWhenManyRunAtOnce) {
  const std::string d = Dir.string();
  constexpr int runs = 24;
  const ProgramRun r =
      RunShell("for i in $(seq " + std::to_string(runs) + "); do " + FACETRACK_BINARY +
               " --batch --source \"gst:videotestsrc num-buffers=20 ! identity error-after=4\" --csv " + d +
               "/early$i.csv >/dev/null 2>" + d + "/early$i.err & done; wait");
  ASSERT_EQ(r.Code, 0) << r.Err;
  for (int i = 1; i <= runs; ++i) {
    SCOPED_TRACE("run " + std::to_string(i));
    EXPECT_EQ(Lines(Dir / ("early" + std::to_string(i) + ".csv")).size(), 4u); // the header and three
    const std::vector<std::string> err = Lines(Dir / ("early" + std::to_string(i) + ".err"));
    ASSERT_FALSE(err.empty());
    EXPECT_NE(err.back().find("failed after 3 frames"), std::string::npos) << err.back();
  }
}

TEST_F(BatchHostile, CsvToAFullDiskEndsAtOnceWithTheReason) {
  // /dev/full takes the header into its buffer and fails the flush; an endless source
  // would hang the test if the failure were only seen at the end.
  const ProgramRun r = RunProgram("--batch --source gst:videotestsrc --csv /dev/full");
  EXPECT_EQ(r.Code, 1);
  EXPECT_NE(r.Err.find("No space left on device"), std::string::npos) << r.Err;
}

TEST_F(BatchHostile, ClosedPipeEndsTheRunAtOnce) {
  // With pipefail the program's own status counts, not just that of head. Once head has its two
  // lines it quits, and a later write meets a closed pipe; that has to end in code 0 without a
  // word.
  const ProgramRun r = RunShell("set -o pipefail; " + std::string(FACETRACK_BINARY) +
                                " --batch --source gst:videotestsrc | head -n 2 >/dev/null");
  EXPECT_EQ(r.Code, 0) << r.Err;
  EXPECT_EQ(r.Err, "");
}

TEST_F(BatchHostile, HugeArgumentsAreEchoedCutAt200Characters) {
  // The shell gets the whole command as one argument, which Linux limits to 128 KiB. 100000
  // characters stay below that, so the program really starts.
  const std::string huge(100000, 'x');
  // Covers an unknown option, a bad value and a bad source pattern, and the same unknown option
  // outside batch mode.
  for (const std::string &args : {"--batch --source demo --" + huge, "--batch --source demo --norm-r " + huge,
                                  "--source " + huge + "%q", "--" + huge}) {
    const ProgramRun r = RunProgram(args);
    EXPECT_EQ(r.Code, 2);
    EXPECT_LT(r.Err.size(), 600u) << r.Err.substr(0, 600);
    // Asking for 150 characters and not 200 leaves room for whatever else stands inside the cut
    // text.
    EXPECT_NE(r.Err.find(std::string(150, 'x') + "..."), std::string::npos) << r.Err.substr(0, 600);
  }
}

TEST_F(BatchHostile, FailedPictureLeavesNoPartialFileAndTheCsvAsItWas) {
  const fs::path out = Dir / "blocked";
  // A folder under the picture's name blocks the write even for root, whom file permissions would
  // not stop.
  fs::create_directories(out / "000000-overlay.png"); // a folder where the picture goes
  const fs::path csv = Dir / "keep.csv";
  // This content must survive: a failed run may not replace the results of an earlier one.
  std::ofstream(csv) << "old\n";
  const ProgramRun r = RunProgram("--batch --source demo:3 --csv " + csv.string() + " --out " + out.string());
  EXPECT_EQ(r.Code, 1);
  EXPECT_NE(r.Err.find("cannot write " + (out / "000000-overlay.png").string() + ": "), std::string::npos)
      << r.Err;
  EXPECT_EQ(Lines(csv), std::vector<std::string>{"old"});
  EXPECT_FALSE(fs::exists(csv.string() + ".part"));
  // The blocking folder has to be the sole entry left, which rules out a partial picture under any
  // name.
  std::vector<std::string> left;
  for (const auto &e : fs::directory_iterator(out))
    left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"000000-overlay.png"});
}
