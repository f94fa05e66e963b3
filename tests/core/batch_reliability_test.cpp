// SPDX-License-Identifier: MIT
// What batch mode does to the files around it: no output over an input or another
// output, outputs whole or absent (failures, signals, closed pipes), no hang on any
// source, losses named, pictures refused from their header. Runs the built program.
#include <QImage>
#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <regex>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "video/MatroskaTrack.h"
#include "video/PictureHeader.h"

namespace fs = std::filesystem;

namespace {

// Code is -1 when the shell itself did not exit normally. With pipefail set in Shell, a failing
// stage anywhere in a pipe shows up here.
struct Outcome {
  int Code;
  std::string Err;
};

// Reads the bytes unchanged, so two results can be compared to prove a file was not touched. A
// missing file reads as empty.
std::string Slurp(const fs::path &file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// `timeout` turns a hang into a failure (124) instead of a stuck test.
Outcome Shell(const std::string &command) {
  const fs::path err = fs::temp_directory_path() / ("facetrack-reliab-" + std::to_string(getpid()) + ".err");
  const std::string script = "set -o pipefail; " + command;
  // Wraps the script in single quotes for the outer shell. A quote inside closes the string, adds
  // an escaped quote and opens it again, so a'b becomes 'a'\''b'. The closing quote is added where
  // the command is put together below.
  std::string quoted = "'";
  for (char c : script)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  const int status = std::system(("bash -c " + quoted + "' 2>" + err.string()).c_str());
  Outcome r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(err)};
  fs::remove(err);
  return r;
}

// -k: a run that ignores the stop signal (it ends after the frame in hand) is killed.
std::string Program() { return std::string("timeout -k 10 120 ") + FACETRACK_BINARY; }

// A file that does not exist counts 0 lines, which lets a test poll for one that is still to be
// created. A last line without a newline counts too.
size_t LineCount(const fs::path &file) {
  std::ifstream in(file);
  size_t n = 0;
  for (std::string line; std::getline(in, line);)
    ++n;
  return n;
}

// Frames the program reads back from a video it wrote; -1 when it cannot read it.
long FramesIn(const fs::path &video) {
  const fs::path csv = video.string() + ".check.csv";
  // The count comes from a full batch run over the video. A video that is cut short would end with
  // code 3, so it also reports -1 here and not a smaller number.
  const Outcome r = Shell(Program() + " --batch --source " + video.string() + " --csv " + csv.string());
  const long rows = r.Code == 0 ? long(LineCount(csv)) - 1 : -1;
  fs::remove(csv);
  return rows;
}

// The program makes its own test clip, so the setup already depends on a working --video. The path
// goes into the command unquoted and must not contain spaces.
void MakeClip(const fs::path &path, int frames) {
  const Outcome r = Shell(Program() + " --batch --source demo:" + std::to_string(frames) +
                          " --csv /dev/null --video " + path.string());
  ASSERT_EQ(r.Code, 0) << r.Err;
}

void MakePicture(const fs::path &path, int side, int seed, const char *format) {
  QImage img(side, side, QImage::Format_RGB888);
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x)
      img.setPixelColor(x, y, QColor((x * 37 + seed * 11) & 255, (y * 53 + x * seed) & 255, (x ^ y) & 255));
  ASSERT_TRUE(img.save(QString::fromStdString(path.string()), format));
}

void MakePng(const fs::path &path, int side, int seed) { MakePicture(path, side, seed, "PNG"); }

// Most significant byte first, as in PNG: 13 becomes 00 00 00 0D.
std::string Be32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

// A PNG whose header claims side x side over a few bytes of data.
std::string ClaimedPng(uint32_t side) {
  // The type name is joined to the data here, but the length written before it is 13, for the data
  // alone: 4 + 4 + 5 bytes.
  const std::string ihdr = "IHDR" + Be32(side) + Be32(side) + std::string{8, 2, 0, 0, 0};
  // The checksum fields are plain zeros and there is no picture data at all. That is enough for
  // the callers, which want just the claimed size to be read.
  return "\x89PNG\r\n\x1a\n" + Be32(13) + ihdr + Be32(0) + Be32(0) + "IEND" + Be32(0);
}

// A GIF of `pictures` 8 x 8 pictures, each coded as literal 3-bit codes with a clear code
// every two pixels, so that the code width never grows.
std::string Gif(int pictures) {
  std::string g = "GIF89a";
  g += std::string{8, 0, 8, 0, char(0x81), 0, 0};
  // Four colours of three bytes each, matching the pixel values 0 to 3 that the % 4 below
  // produces.
  g += std::string{0, 0, 0, char(255), char(255), char(255), char(255), 0, 0, 0, char(255), 0};
  for (int p = 0; p < pictures; ++p) {
    g += std::string{0x21, char(0xF9), 4, 0, 10, 0, 0, 0};
    // The closing 2 is the code size the pixel data starts from. It makes 4 the clear code and 5
    // the end code, and gives codes of three bits.
    g += std::string{0x2C, 0, 0, 0, 0, 8, 0, 8, 0, 0, 2};
    std::vector<int> codes;
    for (int i = 0; i < 64; i += 2)
      codes.insert(codes.end(), {4, (p + i / 4) % 4, (p + i / 4 + 1) % 4});
    codes.push_back(5);
    std::string data;
    uint32_t bits = 0;
    int n = 0;
    for (int c : codes) {
      // Codes fill each byte from its low end. The first three, 4, 0 and 1, give 4 + (1 << 6) = 68
      // as the first byte, with one bit left over. Fewer than 8 bits stay behind each time, so the
      // 32-bit store cannot overflow.
      bits |= uint32_t(c) << n, n += 3;
      for (; n >= 8; n -= 8, bits >>= 8)
        data += char(bits & 255);
    }
    // 97 codes of 3 bits are 291 bits, or 36 bytes and 3 bits, so a last byte padded with zeros is
    // needed.
    if (n) data += char(bits & 255);
    // The length has to fit in one byte, and the 37 bytes made here do. The zero after the data
    // closes the picture; it is built as a string of one character because a literal "\0" would
    // add nothing.
    g += char(data.size()) + data + std::string(1, '\0');
  }
  // The semicolon is the GIF trailer, the mark by which a reader knows that no picture follows.
  return g + ";";
}

// A port on 127.0.0.1 that nothing listens on: one the system just handed out, closed again.
int ClosedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr *>(&a), &size) != 0)
    return 1;
  close(fd);
  return ntohs(a.sin_port);
}

class BatchReliability : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    Dir = fs::temp_directory_path() / ("facetrack-reliab-" + std::to_string(getpid()));
    fs::remove_all(Dir);
    fs::create_directories(Dir / "seq");
    MakeClip(Dir / "s.mp4", 10);
    fs::create_symlink(Dir / "s.mp4", Dir / "link.mp4");
    MakePng(Dir / "photo.png", 64, 1);
    for (int i = 0; i < 8; ++i)
      MakePng(Dir / "seq" / (std::to_string(i) + ".png"), 64, i);
    fs::resize_file(Dir / "seq" / "4.png", fs::file_size(Dir / "seq" / "4.png") / 2);
    // Bytes after a picture's end (a phone's motion clip after a JPEG) leave it whole.
    for (const char *kind : {"png", "jpg"}) {
      const fs::path tail = Dir / (std::string("tail-") + kind);
      fs::create_directories(tail);
      for (int i = 0; i < 3; ++i)
        MakePicture(tail / (std::to_string(i) + "." + kind), 64, i, kind);
      std::ofstream(tail / (std::string("1.") + kind), std::ios::binary | std::ios::app)
          << std::string(300, 'x');
    }
    // A length that runs past the end of its picture, in the middle of a sequence.
    for (const char *kind : {"png", "jpg"}) {
      const fs::path damaged = Dir / (std::string("damaged-") + kind);
      fs::create_directories(damaged);
      for (int i = 0; i < 5; ++i)
        MakePicture(damaged / (std::to_string(i) + "." + kind), 64, i, kind);
      const fs::path broken = damaged / (std::string("2.") + kind);
      std::string bytes = Slurp(broken);
      if (std::string(kind) == "png")
        bytes.replace(bytes.find("IDAT") - 4, 4, Be32(1000000)); // the data's length
      else
        bytes.replace((bytes.find("\xFF\xDA") + bytes.size()) / 2, 4,
                      "\xFF\xA2\xFF\xF0"); // amid the coded data
      std::ofstream(broken, std::ios::binary | std::ios::trunc) << bytes;
    }
    // A JPEG whose EXIF length runs past its end, before its frame header; a JPEG stopped in
    // the middle with a whole one after it.
    for (const char *name : {"damaged-exif", "chained"}) {
      fs::create_directories(Dir / name);
      for (int i = 0; i < 5; ++i)
        MakePicture(Dir / name / (std::to_string(i) + ".jpg"), 64, i, "jpg");
    }
    // A missing number, then a picture cut short: told in that order.
    fs::create_directories(Dir / "order");
    for (int i : {0, 1, 3, 4, 5})
      MakePng(Dir / "order" / (std::to_string(i) + ".png"), 64, i);
    fs::resize_file(Dir / "order" / "4.png", fs::file_size(Dir / "order" / "4.png") / 2);
    // A picture whose data's checksum is wrong: its decoder stops without a word of its own.
    fs::create_directories(Dir / "crc");
    for (int i = 0; i < 4; ++i)
      MakePng(Dir / "crc" / (std::to_string(i) + ".png"), 64, i);
    std::string crc = Slurp(Dir / "crc" / "2.png");
    const size_t idat = crc.find("IDAT");
    crc[idat + 4 + size_t(uint8_t(crc[idat - 2])) * 256 + uint8_t(crc[idat - 1])] ^= 0x55;
    std::ofstream(Dir / "crc" / "2.png", std::ios::binary | std::ios::trunc) << crc;
    // Files that are no pictures among a sequence's pictures.
    fs::create_directories(Dir / "strangers");
    for (int i = 0; i < 4; ++i)
      MakePng(Dir / "strangers" / (std::to_string(i) + ".png"), 64, i);
    std::ofstream(Dir / "strangers" / "1.png", std::ios::trunc) << "";
    std::ofstream(Dir / "strangers" / "2.png", std::ios::trunc) << "notes, saved under a picture's name\n";
    const std::string whole = Slurp(Dir / "chained" / "3.jpg");
    std::ofstream(Dir / "damaged-exif" / "2.jpg", std::ios::binary | std::ios::trunc)
        << whole.substr(0, 2) + "\xFF\xE1\xFF\xF0" + "Exif" + whole.substr(2);
    std::ofstream(Dir / "chained" / "2.jpg", std::ios::binary | std::ios::trunc)
        << whole.substr(0, whole.size() / 2) + whole;
    std::ofstream(Dir / "cutphoto.jpg", std::ios::binary) << whole.substr(0, whole.size() / 2);
    for (const char *d : {"d10001", "d10002"}) {
      fs::create_directories(Dir / "high" / d);
      MakePng(Dir / "high" / d / "f.png", 32, 3);
    }
    std::ofstream(Dir / "huge.png", std::ios::binary) << ClaimedPng(20000);
    std::ofstream(Dir / "three.gif", std::ios::binary) << Gif(3);
    ASSERT_EQ(mkfifo((Dir / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((Dir / "fifo.mp4").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((Dir / "fifo.png").c_str(), 0600), 0);
    // A sequence with a FIFO among its pictures: reading it would wait for a writer.
    fs::create_directories(Dir / "fifoseq");
    MakePng(Dir / "fifoseq" / "0.png", 64, 1);
    MakePng(Dir / "fifoseq" / "2.png", 64, 2);
    ASSERT_EQ(mkfifo((Dir / "fifoseq" / "1.png").c_str(), 0600), 0);
  }
  static void TearDownTestSuite() { fs::remove_all(Dir); }
  static fs::path Dir;
};
fs::path BatchReliability::Dir;

} // namespace

TEST_F(BatchReliability, NoOutputIsAnInputOrAnotherOutput) {
  const std::string d = Dir.string();
  // Taken before the runs and compared after them: a refusal that came too late would show as
  // changed bytes.
  const std::string clip = Slurp(Dir / "s.mp4"), photo = Slurp(Dir / "photo.png");
  fs::create_directories(Dir / "out");
  const struct {
    std::string args, says;
  } cases[] = {
      {"--source " + d + "/s.mp4 --video " + d + "/s.mp4", "--video '" + d + "/s.mp4' is the source file"},
      {"--source " + d + "/link.mp4 --video " + d + "/s.mp4", "is the source file '" + d + "/link.mp4'"},
      {"--source file://" + d + "/s.mp4 --video " + d + "/link.mp4", "is the source file"},
      {"--source \"gst:filesrc location=" + d + "/s.mp4 ! decodebin\" --video " + d + "/s.mp4",
       "is the source file"},
      {"--source " + d + "/photo.png --plot " + d + "/photo.png",
       "--plot '" + d + "/photo.png' is the source"},
      {"--source " + d + "/seq/%d.png --plot " + d + "/seq/../seq/2.png", "is the source file"},
      {"--source demo:3 --csv " + d + "/x.svg --plot " + d + "/x.svg",
       "--plot '" + d + "/x.svg' is also --csv"},
      {"--source demo:3 --csv " + d + "/x.mp4 --video " + d + "/./x.mp4", "is also --csv"},
      {"--source demo:3 --out " + d + "/out --csv " + d + "/out/000000-edge.png",
       "would write over --csv '" + d + "/out/000000-edge.png'"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.args);
    const Outcome r = Shell(Program() + " --batch " + c.args);
    EXPECT_EQ(r.Code, 2) << r.Err;
    EXPECT_NE(r.Err.find(c.says), std::string::npos) << r.Err;
  }
  EXPECT_EQ(Slurp(Dir / "s.mp4"), clip);
  EXPECT_EQ(Slurp(Dir / "photo.png"), photo);
  // The refusal has to come before any output is created, so not even an empty file may appear.
  EXPECT_FALSE(fs::exists(Dir / "x.svg"));
  EXPECT_FALSE(fs::exists(Dir / "s.mp4.part"));
}

TEST_F(BatchReliability, EachHostileSourceOrOptionEndsWithItsExitCodeAndSaysWhy) {
  const std::string d = Dir.string();
  const std::string longName(100000, 'x');
  const struct {
    std::string args;
    int code;
    std::string says;
    long rows; // data rows in --csv d/out.csv, -1: no such file (nothing is written without a frame)
  } cases[] = {
      // Opening a FIFO waits for a writer: bounded by the stall timeout on every kind.
      {"--stall-timeout 1 --source " + d + "/fifo", 1, "stalled: the source did not open within 1 s", -1},
      {"--stall-timeout 1 --source file://" + d + "/fifo", 1, "did not open within 1 s", -1},
      {"--stall-timeout 1 --source \"gst:filesrc location=" + d + "/fifo ! decodebin\"", 1,
       "did not open within 1 s", -1},
      // A FIFO as the CSV waits for its reader only so long.
      {"--stall-timeout 1 --source demo:3 --csv " + d + "/fifo", 1,
       "cannot write the CSV to the FIFO '" + d + "/fifo': nothing opened it for reading within 1 s", -1},
      {"--stall-timeout 2147484 --source demo:3", 2, "--stall-timeout takes at most 86400 seconds", -1},
      {"--radius 0..0 --source demo:3", 2, "--radius takes radii from 1 to 1000, got 0..0", -1},
      {"--radius 1..100000 --source demo:3", 2, "--radius takes radii from 1 to 1000", -1},
      {"--radius -5..5 --source demo:3", 2, "--radius takes radii from 1 to 1000, got -5..5", -1},
      {"--radius 60.. --source demo:3", 2, "--radius takes a range FROM..TO, got '60..'", -1},
      {"--radius ..75 --source demo:3", 2, "--radius takes a range FROM..TO, got '..75'", -1},
      {"--radius 60..75..80 --source demo:3", 2, "--radius takes a range FROM..TO, got '60..75..80'", -1},
      {"--stall-timeout 99999999999999 --source demo:3", 2, "--stall-timeout takes at most 86400 seconds",
       -1},
      {"--source " + d + "/seq", 2, "is a folder, not a video file", -1},
      {"--source " + d + "/fifoseq/%d.png", 2,
       "'" + d + "/fifoseq/1.png' in the sequence is no picture file (a FIFO, a device or a socket)", -1},
      // The end of a GIF is seen; no stall after its last picture.
      {"--stall-timeout 30 --source " + d + "/three.gif", 0, "no face found in 3 frames", 3},
      // A picture cut short is named and skipped; the pictures after it are read.
      {"--source " + d + "/seq/%d.png", 3, "seq/4.png could not be read (it is cut short)", 7},
      // Stopped by --frames: the picture dropped on the way counts only among the frames read.
      {"--frames 5 --source " + d + "/seq/%d.png", 3, "seq/4.png could not be read (it is cut short)", 5},
      {"--frames 4 --source " + d + "/seq/%d.png", 0, "no face found in 4 frames", 4},
      {"--source " + d + "/high/d%d/f.png", 0, "no face found in 2 frames", 2},
      {"--source " + d + "/tail-png/%d.png", 0, "no face found in 3 frames", 3},
      // A damaged picture does not take the pictures after it down with it.
      {"--source " + d + "/damaged-png/%d.png", 3, "damaged-png/2.png could not be read (it is damaged)", 4},
      {"--source " + d + "/damaged-jpg/%d.jpg", 3, "damaged-jpg/2.jpg could not be read (it is damaged)", 4},
      {"--source " + d + "/damaged-exif/%d.jpg", 3, "damaged-exif/2.jpg could not be read (it is damaged)",
       4},
      {"--source " + d + "/chained/%d.jpg", 3, "chained/2.jpg could not be read (it is cut short)", 4},
      // A still cut short gives what of it decodes, and says so.
      {"--source " + d + "/cutphoto.jpg", 3, "cutphoto.jpg was read only in part (it is cut short)", 1},
      {"--source " + d + "/crc/%d.png", 3, "crc/2.png could not be read (the data could not be decoded)", 3},
      {"--source " + d + "/order/%d.png", 3,
       "order/2.png is missing; " + d + "/order/4.png could not be read (it is cut short)", 4},
      {"--source " + d + "/strangers/%d.png", 3,
       "strangers/1.png could not be read (it is empty); " + d +
           "/strangers/2.png could not be read (it is not a picture)",
       2},
      {"--source " + d + "/tail-jpg/%d.jpg", 0, "no face found in 3 frames", 3},
      {"--source " + d + "/huge.png", 1, "the pictures are 20000 x 20000, larger than the 8192 x 8192", -1},
      // A folder that cannot take the plot is said before the run, and nothing is written.
      {"--source demo:3 --plot " + d + "/missing/p.png", 1, "the folder '" + d + "/missing' does not exist",
       -1},
      {"--source demo:3 --plot " + d + "/" + longName + ".png", 1, std::string(150, 'x') + "...", -1},
      // A folder in the way of the video or the plot is said before the run too.
      {"--source demo:3 --video " + d + "/dir.mp4", 1,
       "--video '" + d + "/dir.mp4' is a folder; it takes a file name", -1},
      {"--source demo:3 --plot " + d + "/dir.png", 1,
       "--plot '" + d + "/dir.png' is a folder; it takes a file name", -1},
      // A finished video or plot is renamed into place, which would replace a FIFO.
      {"--source demo:3 --video " + d + "/fifo.mp4", 1,
       "cannot write the video '" + d + "/fifo.mp4': it is a FIFO, not a file", -1},
      {"--source demo:3 --plot " + d + "/fifo.png", 1,
       "cannot write --plot '" + d + "/fifo.png': it is a FIFO, not a file", -1},
      // Paths too long for the system are echoed cut, like any other text.
      {"--source demo:3 --csv " + d + "/" + longName + ".csv", 1, std::string(150, 'x') + "...", -1},
      {"--source demo:3 --video " + d + "/" + longName + ".mp4", 1, std::string(150, 'x') + "...", -1},
      {"--source demo:3 --out " + d + "/" + longName, 1, std::string(150, 'x') + "...", -1},
  };
  fs::create_directories(Dir / "dir.mp4");
  fs::create_directories(Dir / "dir.png");
  for (const auto &c : cases) {
    SCOPED_TRACE(c.args.substr(0, 300));
    fs::remove(Dir / "out.csv");
    const Outcome r = Shell(Program() + " --batch --csv " + d + "/out.csv " + c.args + " >/dev/null");
    EXPECT_EQ(r.Code, c.code) << r.Err.substr(0, 1000);
    EXPECT_NE(r.Err.find(c.says), std::string::npos) << r.Err.substr(0, 1000);
    EXPECT_LT(r.Err.size(), 1000u);
    EXPECT_EQ(fs::exists(Dir / "out.csv") ? long(LineCount(Dir / "out.csv")) - 1 : -1, c.rows);
    EXPECT_FALSE(fs::exists(Dir / "out.csv.part"));
  }
  EXPECT_TRUE(fs::is_fifo(Dir / "fifo.mp4"));
  EXPECT_TRUE(fs::is_fifo(Dir / "fifo.png"));
}

TEST_F(BatchReliability, ASourceWithNoFrameWritesNoOutputAndLeavesOldOnesAsTheyWere) {
  const std::string d = Dir.string();
  const struct {
    std::string source, says;
  } cases[] = {
      {"\"gst:videotestsrc num-buffers=0\"", "gave no frame at all"},
      {d + "/fifo", "stalled: the source did not open within 1 s"},
      {"\"gst:videotestsrc ! valve drop=true\"", "failed after 0 frames: stalled: no frame for 1 s"},
      {d + "/huge.png", "larger than the 8192 x 8192"},
  };
  fs::create_directories(Dir / "none");
  std::ofstream(Dir / "none" / "old.csv") << "old\n";
  std::ofstream(Dir / "none" / "old.png") << "old\n";
  for (const auto &c : cases) {
    SCOPED_TRACE(c.source);
    for (const std::string &csv : {d + "/none/old.csv", d + "/none/new.csv", std::string("-")}) {
      const fs::path out = Dir / "none" / "stdout.txt";
      const Outcome r = Shell(Program() + " --batch --stall-timeout 1 --source " + c.source + " --csv " +
                              csv + " --plot " + d + "/none/old.png --video " + d + "/none/v.mkv --out " + d +
                              "/none/pictures >" + out.string());
      EXPECT_EQ(r.Code, 1) << r.Err;
      EXPECT_NE(r.Err.find(c.says), std::string::npos) << r.Err;
      EXPECT_EQ(fs::file_size(out), 0u); // not even a header on standard output
      fs::remove(out);
      std::vector<std::string> left;
      for (const auto &e : fs::directory_iterator(Dir / "none"))
        left.push_back(e.path().filename().string());
      std::sort(left.begin(), left.end());
      EXPECT_EQ(left, (std::vector<std::string>{"old.csv", "old.png"}));
      EXPECT_EQ(Slurp(Dir / "none" / "old.csv"), "old\n");
      EXPECT_EQ(Slurp(Dir / "none" / "old.png"), "old\n");
    }
  }
}

// Where GStreamer says "missing a plug-in", "Internal data stream error" or the like, the
// cause is named.
TEST_F(BatchReliability, ASourceThatCannotBeReadIsToldByItsCause) {
  const std::string d = Dir.string();
  const Outcome made =
      Shell("gst-launch-1.0 -q audiotestsrc num-buffers=20 ! audioconvert ! vorbisenc ! oggmux ! "
            "filesink location=" +
            d + "/audio.ogg");
  ASSERT_EQ(made.Code, 0) << made.Err;
  fs::create_symlink(Dir / "loop-a", Dir / "loop-b");
  fs::create_symlink(Dir / "loop-b", Dir / "loop-a");
  // An MP4 writes its index last: cut in half, it has none.
  const Outcome clip =
      Shell("gst-launch-1.0 -q videotestsrc num-buffers=30 ! x264enc ! mp4mux ! filesink location=" + d +
            "/whole.mp4");
  ASSERT_EQ(clip.Code, 0) << clip.Err;
  fs::copy_file(Dir / "whole.mp4", Dir / "half.mp4");
  fs::resize_file(Dir / "half.mp4", fs::file_size(Dir / "whole.mp4") / 2);
  std::ofstream(Dir / "empty.jpg").close();
  QImage picture(64, 48, QImage::Format_RGB888);
  picture.fill(Qt::red);
  ASSERT_TRUE(picture.save(QString::fromStdString(d + "/cut.png"), "PNG"));
  fs::resize_file(Dir / "cut.png", 60);
  const std::string port = std::to_string(ClosedPort());
  const struct {
    std::string source;
    int code;
    std::string says;
  } cases[] = {
      {d + "/audio.ogg", 1, "it holds no video stream, only audio (audio/x-vorbis)"},
      {"file://" + d + "/audio.ogg", 1, "it holds no video stream, only audio (audio/x-vorbis)"},
      {"\"gst:filesrc location=" + d + "/audio.ogg ! decodebin\"", 1, "no video the pipeline could link"},
      {d + "/seq", 2, "'" + d + "/seq' is a folder, not a video file"},
      {"file://" + d + "/seq", 2, "'" + d + "/seq' is a folder, not a video file"},
      {"/dev/zero", 1, "'/dev/zero' is a device, and what it gives is no video or picture format"},
      {d + "/empty.jpg", 1, "'" + d + "/empty.jpg' is empty"},
      {d + "/half.mp4", 1,
       "'" + d + "/half.mp4' is an MP4 without its index: cut short, or still being written"},
      {d + "/cut.png", 1, "gave no frame at all: " + d + "/cut.png could not be read (it is cut short)"},
      {d + "/loop-a", 2, "Too many levels of symbolic links (a symbolic link loop)"},
      {"file://" + d + "/loop-a", 2, "Too many levels of symbolic links (a symbolic link loop)"},
      {"\"gst:filesrc location=" + d + "/loop-a ! decodebin\"", 2, "(Too many levels of symbolic links)"},
      {"rtsp://127.0.0.1:" + port + "/x", 1,
       "cannot connect to 127.0.0.1 port " + port + ": Connection refused"},
      {"http://127.0.0.1:" + port + "/x.mp4", 1,
       "cannot connect to 127.0.0.1 port " + port + ": Connection refused"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.source);
    fs::remove(Dir / "cause.csv");
    const Outcome r = Shell(Program() + " --batch --stall-timeout 5 --source " + c.source + " --csv " + d +
                            "/cause.csv >/dev/null");
    EXPECT_EQ(r.Code, c.code) << r.Err;
    EXPECT_NE(r.Err.find(c.says), std::string::npos) << r.Err;
    for (const char *vague : {"Internal data stream error", "nknown error", "missing a plug-in",
                              "Could not determine type", "Could not open resource"})
      EXPECT_EQ(r.Err.find(vague), std::string::npos) << r.Err;
    EXPECT_FALSE(fs::exists(Dir / "cause.csv"));
  }
}

// A server that takes the connection and never answers: the stall timeout ends the wait.
TEST_F(BatchReliability, ANetworkSourceThatNeverAnswersEndsWithinTheStallTimeout) {
  const int server = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  ASSERT_EQ(bind(server, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  ASSERT_EQ(listen(server, 8), 0); // the system completes the handshakes; nothing is read
  ASSERT_EQ(getsockname(server, reinterpret_cast<sockaddr *>(&a), &size), 0);
  const std::string port = std::to_string(ntohs(a.sin_port));
  for (const std::string &source :
       {"rtsp://127.0.0.1:" + port + "/x", "http://127.0.0.1:" + port + "/x.mp4"}) {
    SCOPED_TRACE(source);
    // A hang would end in `timeout`'s 124.
    const Outcome r = Shell(Program() + " --batch --stall-timeout 2 --source " + source + " >/dev/null");
    EXPECT_EQ(r.Code, 1) << r.Err;
    EXPECT_NE(r.Err.find("stalled: no frame for 2 s"), std::string::npos) << r.Err;
  }
  close(server);
}

// A disk that fills up: a tmpfs of its own in a user and mount namespace (unshare -rm),
// where no privilege is needed to mount one.
TEST_F(BatchReliability, AFullDiskLeavesEveryOutputWholeOrAbsentAndSaysSo) {
  if (Shell("unshare -rm true").Code != 0) GTEST_SKIP() << "unshare -rm is not allowed here";
  const fs::path disk = Dir / "disk";
  fs::create_directories(disk);
  const std::string k = disk.string(), d = Dir.string();
  const struct {
    std::string outputs, says;
    std::string kept; // the CSV outside the full disk keeps every row
  } cases[] = {
      {"--out " + k + "/pictures",
       "cannot write " + k + "/pictures/000000-overlay.png: No space left on device", ""},
      {"--plot " + k + "/old.png", "cannot write the plot '" + k + "/old.png': No space left on device",
       "keeps the 300 frames done"},
      {"--plot " + k + "/p.svg", "cannot write the plot '" + k + "/p.svg': No space left on device",
       "keeps the 300 frames done"},
      {"--video " + k + "/v.mp4", "writing the video '" + k + "/v.mp4' failed: No space left", "keeps the"},
      {"--csv " + k + "/rows.csv",
       "writing the CSV to '" + k + "/rows.csv.part' failed: No space left on device", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.outputs);
    fs::remove(Dir / "full.csv");
    // About 12 kB free: a few rows fit, no picture, plot or video does.
    const std::string script = "mount -t tmpfs -o size=256k tmpfs " + k + " && echo old >" + k +
                               "/old.png && head -c 245760 /dev/zero >" + k + "/filler && " + Program() +
                               " --batch --source demo:300 --csv " + d + "/full.csv " + c.outputs +
                               "; echo $? >" + d + "/full.code; ls -A " + k + " >" + d + "/full.ls; cat " +
                               k + "/old.png >" + d + "/full.old; tail -c 1 " + k + "/rows.csv >" + d +
                               "/full.tail 2>/dev/null; exit 0";
    const Outcome r = Shell("unshare -rm bash -c '" + script + "'");
    EXPECT_EQ(Slurp(Dir / "full.code"), "1\n") << r.Err;
    EXPECT_NE(r.Err.find(c.says), std::string::npos) << r.Err;
    EXPECT_EQ(r.Err.find("libpng"), std::string::npos) << r.Err;
    // Nothing but what was there, and a CSV of whole rows.
    const std::string left = Slurp(Dir / "full.ls");
    EXPECT_TRUE(left == "filler\nold.png\n" || left == "filler\nold.png\nrows.csv\n") << left;
    EXPECT_EQ(Slurp(Dir / "full.old"), "old\n");
    if (left.find("rows.csv") != std::string::npos) {
      EXPECT_EQ(Slurp(Dir / "full.tail"), "\n");
    }
    if (!c.kept.empty()) {
      EXPECT_NE(r.Err.find(c.kept), std::string::npos) << r.Err;
      EXPECT_GE(LineCount(Dir / "full.csv"), 2u);
    }
  }
}

// The picture's size may change at any frame; every fit goes on reading.
TEST_F(BatchReliability, AStreamWhoseSizeChangesMidRunIsReadWithEveryFit) {
  fs::create_directories(Dir / "sizes");
  for (int i = 0; i < 6; ++i) {
    // 16 bits a channel, 64 x 64 then 20 x 20 then 50 x 30.
    const int w = i < 2 ? 64 : i < 4 ? 20 : 50, h = i < 2 ? 64 : i < 4 ? 20 : 30;
    QImage img(w, h, QImage::Format_RGBA64);
    img.fill(QColor(40 * i, 100, 200));
    ASSERT_TRUE(img.save(QString::fromStdString((Dir / "sizes" / (std::to_string(i) + ".png")).string())));
    // And as 8-bit palette BMPs.
    QImage palette = img.convertToFormat(QImage::Format_Indexed8);
    ASSERT_TRUE(
        palette.save(QString::fromStdString((Dir / "sizes" / (std::to_string(i) + ".bmp")).string())));
  }
  const auto shrinking = [](const std::string &format) {
    return "\"gst:videotestsrc num-buffers=3 ! video/x-raw,format=" + format +
           ",width=64,height=48 ! c. videotestsrc num-buffers=3 ! video/x-raw,format=" + format +
           ",width=20,height=20 ! c. concat name=c\"";
  };
  const std::string sources[] = {shrinking("I420"),
                                 shrinking("ARGB64"),
                                 shrinking("NV12_64Z32"),
                                 shrinking("RGB8P"),
                                 (Dir / "sizes" / "%d.png").string(),
                                 (Dir / "sizes" / "%d.bmp").string()};
  for (const std::string &source : sources)
    for (const char *fit : {"crop", "squeeze", "pad"}) {
      SCOPED_TRACE(source + " " + fit);
      const Outcome r = Shell(Program() + " --batch --fit " + fit + " --source " + source +
                              " | tail -n +2 | wc -l | grep -qx 6");
      EXPECT_EQ(r.Code, 0) << r.Err;
    }
}

// A decoder passes over a picture it cannot decode without a word: the run counts what it
// lost, and a whole file with reordered pictures and an edit loses none, in any container
// and as a bare stream.
TEST_F(BatchReliability, PicturesADecoderPassedOverAreCountedAndWholeFilesLoseNone) {
  const std::string h264 = "x264enc bframes=2 key-int-max=30 ! ";
  const struct {
    std::string name, chain;
    bool damage;
  } clips[] = {{"b.mp4", h264 + "mp4mux", false},
               {"b.mov", h264 + "qtmux", false},
               {"b.mkv", h264 + "matroskamux", false},
               {"b.ts", h264 + "mpegtsmux", false},
               {"b.avi", h264 + "avimux", false},
               {"b.flv", h264 + "flvmux", false},
               {"b.h264", h264 + "video/x-h264,stream-format=byte-stream", false},
               {"vbr.h264", h264 + "video/x-h264,stream-format=byte-stream", false},
               {"j.mov", "jpegenc ! qtmux", false},
               {"j.avi", "jpegenc ! avimux", false},
               {"d.mp4", h264 + "mp4mux", true},
               {"d.mov", h264 + "qtmux", true},
               {"dg.mp4", h264 + "mp4mux", true},
               {"dj.mov", "jpegenc ! qtmux", true},
               {"dj.avi", "jpegenc ! avimux", true}};
  for (const auto &c : clips) {
    SCOPED_TRACE(c.name);
#ifdef __SANITIZE_ADDRESS__
    // LeakSanitizer's own tracer dies at exit on the threads of QuickTime's Motion JPEG
    // path (a thread-local block it cannot read), whatever the program did.
    if (c.name == "j.mov" || c.name == "dj.mov") continue;
#endif
    const fs::path clip = Dir / c.name;
    const std::string caps = "video/x-raw,width=320,height=240,framerate=25/1";
    // A bare stream's length is a guess from its bit rate: black, then noise, misleads it.
    const Outcome made =
        Shell(c.name == "vbr.h264"
                  ? "gst-launch-1.0 -q concat name=c ! " + c.chain + " ! filesink location=" + clip.string() +
                        " videotestsrc num-buffers=80 pattern=black ! " + caps +
                        " ! c. videotestsrc num-buffers=40 pattern=snow ! " + caps + " ! c."
                  : "gst-launch-1.0 -q videotestsrc num-buffers=120 pattern=ball ! " + caps + " ! " +
                        c.chain + " ! filesink location=" + clip.string());
    ASSERT_EQ(made.Code, 0) << made.Err;
    if (c.damage) {
      // Noise over the middle of the pictures (the index is at the end).
      std::fstream f(clip, std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(std::streamoff(fs::file_size(clip) / 2));
      uint32_t x = 1;
      for (int i = 0; i < 2000; ++i)
        f.put(char((x = x * 1103515245u + 12345u) >> 16));
    }
    const fs::path csv = Dir / "decoded.csv";
    // A pipeline of the user's own that names its decoder is watched too.
    const std::string source = c.name == "dg.mp4" ? "\"gst:filesrc location=" + clip.string() +
                                                        " ! qtdemux ! h264parse ! avdec_h264\""
                                                  : clip.string();
    const Outcome r = Shell(Program() + " --batch --source " + source + " --csv " + csv.string());
    const long rows = long(LineCount(csv)) - 1;
    if (!c.damage) {
      EXPECT_EQ(r.Code, 0) << r.Err;
      EXPECT_EQ(rows, 120);
      continue;
    }
    EXPECT_EQ(r.Code, 3) << r.Err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        r.Err, m, std::regex(R"((\d+) frames? could not be decoded \(the first at ([\d.]+) s\))")))
        << r.Err;
    EXPECT_EQ(rows + std::stol(m[1].str()), 120) << r.Err;
    EXPECT_GT(std::stod(m[2].str()), 0.0);
    EXPECT_LT(std::stod(m[2].str()), 4.8);
  }
  // Only a bare stream's length is a guess: a demuxer's stream cut short, even behind a
  // pipeline of the user's own, is still told.
  fs::copy_file(Dir / "b.mkv", Dir / "cut.mkv");
  fs::resize_file(Dir / "cut.mkv", fs::file_size(Dir / "b.mkv") / 2);
  const Outcome cut = Shell(Program() + " --batch --csv /dev/null --source \"gst:filesrc location=" +
                            (Dir / "cut.mkv").string() + " ! matroskademux ! decodebin\"");
  EXPECT_EQ(cut.Code, 3) << cut.Err;
  EXPECT_NE(cut.Err.find("the stream ended at"), std::string::npos) << cut.Err;
  // A clip's sound may run on after its pictures: the pictures' own track says their length.
  const fs::path sound = Dir / "sound.mp4";
  ASSERT_EQ(
      Shell(
          "gst-launch-1.0 -q videotestsrc num-buffers=50 ! video/x-raw,width=320,height=240,framerate=25/1 ! "
          "x264enc ! mp4mux name=m ! filesink location=" +
          sound.string() + " audiotestsrc num-buffers=200 ! audioconvert ! avenc_aac ! m.")
          .Code,
      0);
  const Outcome longer =
      Shell(Program() + " --batch --csv " + (Dir / "sound.csv").string() + " --source " + sound.string());
  EXPECT_EQ(longer.Code, 0) << longer.Err;
  EXPECT_EQ(LineCount(Dir / "sound.csv"), 51u);
}

// A Matroska demuxer passes over a damaged cluster's rest without a word, and Matroska
// names no length per track: the file's own elements say where the pictures end.
TEST_F(BatchReliability, AMatroskaFilesDamageIsToldAndItsSoundMayOutlastItsPictures) {
  const fs::path clip = Dir / "clusters.mkv", sound = Dir / "sound.webm";
  // A cluster from each picture it can start from, every two seconds.
  ASSERT_EQ(Shell("gst-launch-1.0 -q videotestsrc num-buffers=250 pattern=ball ! "
                  "video/x-raw,width=320,height=240,framerate=25/1 ! x264enc key-int-max=50 ! matroskamux ! "
                  "filesink location=" +
                  clip.string())
                .Code,
            0);
  ASSERT_EQ(
      Shell(
          "gst-launch-1.0 -q videotestsrc num-buffers=50 ! video/x-raw,width=320,height=240,framerate=25/1 ! "
          "vp8enc ! webmmux name=m ! filesink location=" +
          sound.string() + " audiotestsrc num-buffers=200 ! audioconvert ! vorbisenc ! m.")
          .Code,
      0);
  const fs::path damaged = Dir / "damaged.mkv", cut = Dir / "cut-clusters.mkv";
  {
    // One block past the middle, followed by another, made a byte longer than it is: the
    // demuxer takes up again at the next cluster.
    std::string bytes = Slurp(clip);
    const auto block = [&](size_t at) {
      return at + 4 <= bytes.size() && uint8_t(bytes[at]) == 0xA3 &&
             (uint8_t(bytes[at + 1]) & 0xC0) == 0x40 && uint8_t(bytes[at + 3]) == 0x81;
    };
    const auto length = [&](size_t at) {
      return size_t(uint8_t(bytes[at + 1]) & 0x3F) << 8 | uint8_t(bytes[at + 2]);
    };
    size_t at = bytes.size() / 2;
    while (at < bytes.size() && !(block(at) && block(at + 3 + length(at)) && length(at) + 1 < 0x3FFF))
      ++at;
    ASSERT_LT(at, bytes.size());
    const size_t longer = length(at) + 1;
    bytes[at + 1] = char(0x40 | longer >> 8);
    bytes[at + 2] = char(longer & 0xFF);
    std::ofstream(damaged, std::ios::binary) << bytes;
  }
  fs::copy_file(clip, cut);
  fs::resize_file(cut, fs::file_size(clip) / 2);
  const struct {
    fs::path source;
    int code;
    const char *says;
    long rows;
  } cases[] = {{clip, 0, "", 250},
               {sound, 0, "", 50},
               {damaged, 3, "the file is damaged from ", -1},
               {cut, 3, "the stream ended at", -1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.source.string());
    const fs::path csv = Dir / "matroska.csv";
    const Outcome r = Shell(Program() + " --batch --source " + c.source.string() + " --csv " + csv.string());
    EXPECT_EQ(r.Code, c.code) << r.Err;
    if (c.code == 0) {
      EXPECT_EQ(long(LineCount(csv)) - 1, c.rows) << r.Err;
      continue;
    }
    EXPECT_NE(r.Err.find(c.says), std::string::npos) << r.Err;
    EXPECT_LT(long(LineCount(csv)) - 1, 250);
  }
}

// A FIFO whose writer falls silent but holds it open: the stall, or a stop signal, ends
// the run at once instead of when the writer goes.
TEST_F(BatchReliability, AFifoWhoseWriterFallsSilentEndsTheRunAtOnce) {
  const fs::path clip = Dir / "streamed.mkv", fifo = Dir / "silent.mkv";
  ASSERT_EQ(
      Shell(
          "gst-launch-1.0 -q videotestsrc num-buffers=100 ! video/x-raw,width=320,height=240,framerate=25/1 "
          "! x264enc ! matroskamux ! filesink location=" +
          clip.string())
          .Code,
      0);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string half = std::to_string(fs::file_size(clip) / 2), part = (Dir / "silent.csv").string();
  // The writer outlasts the run's own time limit: a run that waits for it fails (124).
  // timeout passes a signal on once in the foreground (else to its whole group too: a second
  // signal, which ends the program at once).
  const std::string signalled = std::string("timeout --foreground -k 10 120 ") + FACETRACK_BINARY;
  const std::string writer = "(head -c " + half + " " + clip.string() + "; exec sleep 300) >" +
                             fifo.string() + " 2>/dev/null </dev/null & w=$!; ";
  const struct {
    std::string script;
    int code;
    const char *says;
  } cases[] = {
      {writer + Program() + " --batch --stall-timeout 1 --csv /dev/null --source " + fifo.string() +
           "; rc=$?; kill $w; exit $rc",
       1, "stalled: no frame for 1 s"},
      // Stopped once frames came (bounded: a slow build may take a while to its first).
      {writer + signalled + " --batch --stall-timeout 300 --csv " + part + " --source " + fifo.string() +
           " & f=$!; for i in $(seq 300); do [ \"$(wc -l <" + part +
           ".part 2>/dev/null)\" -ge 3 ] 2>/dev/null && "
           "break; sleep 0.1; done; kill -INT $f; wait $f; rc=$?; kill $w; exit $rc",
       130, "stopped by SIGINT after"},
      // Without a writer, the stop ends the wait for one.
      {signalled + " --batch --stall-timeout 300 --csv /dev/null --source " + fifo.string() +
           " & f=$!; sleep 1; kill -INT $f; wait $f",
       130, "stopped by SIGINT after 0 frames"},
      // A writer that comes and goes without a word.
      {"(sleep 0.5; : >" + fifo.string() + ") & " + Program() + " --batch --csv /dev/null --source " +
           fifo.string(),
       1, "gave nothing to read (its writer wrote nothing)"},
      // A writer that writes the clip once, come before the reader or after it, gives every
      // frame (the file's URI names the FIFO too).
      {"cat " + clip.string() + " >" + fifo.string() + " & sleep 0.5; " + Program() +
           " --batch --csv - --source " + fifo.string() + " | grep -c '^[0-9]' | grep -qx 100",
       0, ""},
      {"(sleep 1; exec cat " + clip.string() + " >" + fifo.string() + ") & " + Program() +
           " --batch --csv - --source file://" + fifo.string() + " | grep -c '^[0-9]' | grep -qx 100",
       0, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.script);
    const Outcome r = Shell(c.script);
    EXPECT_EQ(r.Code, c.code) << r.Err;
    EXPECT_NE(r.Err.find(c.says), std::string::npos) << r.Err;
  }
}

// A device whose read never returns (a terminal no one types into) ends within the stall
// timeout, and the end does not wait for it either.
TEST_F(BatchReliability, ASilentDeviceEndsTheRunWithinItsStallTimeout) {
  const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(grantpt(terminal), 0);
  ASSERT_EQ(unlockpt(terminal), 0);
  const Outcome r = Shell(Program() + " --batch --stall-timeout 1 --csv /dev/null --source " +
                          std::string(ptsname(terminal)));
  EXPECT_EQ(r.Code, 1) << r.Err;
  EXPECT_NE(r.Err.find("stalled"), std::string::npos) << r.Err;
  close(terminal);
}

TEST_F(BatchReliability, AClosedPipeEndsTheRunWithItsOutputsFinished) {
  // Both spellings of standard output have to behave alike.
  for (const std::string csv : {"-", "/dev/stdout"}) {
    SCOPED_TRACE(csv);
    const fs::path video = Dir / "piped.mp4";
    // No frame count is given, so it is the closed pipe that has to end the run; otherwise timeout
    // would turn it into 124.
    const Outcome r = Shell(Program() + " --batch --source demo --csv " + csv + " --video " + video.string() +
                            " | head -n 1 >/dev/null");
    EXPECT_EQ(r.Code, 0) << r.Err;
    // Reading the video back with code 0 shows that it was closed properly and not just left on
    // disk.
    EXPECT_GE(FramesIn(video), 1);
    EXPECT_FALSE(fs::exists(video.string() + ".part"));
    fs::remove(video);
  }
}

TEST_F(BatchReliability, AStopSignalKeepsTheRowsAndAPlayableVideo) {
  // Each container finishes its own way (mp4 and webm write their index at the end).
  const std::pair<int, const char *> cases[] = {
      {SIGINT, "mp4"}, {SIGTERM, "mp4"}, {SIGHUP, "mp4"}, {SIGTERM, "mkv"}, {SIGTERM, "webm"}};
  for (const auto &[signal, container] : cases) {
    SCOPED_TRACE(std::to_string(signal) + " " + container);
    const fs::path csv = Dir / "stopped.csv", video = Dir / (std::string("stopped.") + container),
                   err = Dir / "stopped.err";
    std::ofstream(csv) << "old\n";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      freopen(err.c_str(), "w", stderr);
      execl(FACETRACK_BINARY, FACETRACK_BINARY, "--batch", "--source", "gst:videotestsrc", "--csv",
            csv.c_str(), "--video", video.c_str(), (char *)nullptr);
      _exit(127);
    }
    // Until a few rows are written (bounded: a broken run must not hang the test).
    for (int i = 0; i < 600 && LineCount(csv.string() + ".part") < 5; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(child, signal);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
    const long rows = long(LineCount(csv)) - 1;
    EXPECT_GE(rows, 4);
    EXPECT_EQ(FramesIn(video), rows);
    EXPECT_NE(Slurp(err).find("'" + csv.string() + "' keeps the " + std::to_string(rows) + " frames done"),
              std::string::npos)
        << Slurp(err);
    EXPECT_FALSE(fs::exists(csv.string() + ".part"));
    EXPECT_FALSE(fs::exists(video.string() + ".part"));
    fs::remove(video);
  }
}

TEST_F(BatchReliability, ThePartFileIsNeverFollowedThroughASymlink) {
  const fs::path csv = Dir / "linked.csv", target = Dir / "target.txt";
  std::ofstream(target) << "keep\n";
  fs::create_symlink(target, csv.string() + ".part");
  const Outcome r = Shell(Program() + " --batch --source demo:3 --csv " + csv.string());
  EXPECT_EQ(r.Code, 0) << r.Err;
  EXPECT_EQ(Slurp(target), "keep\n");
  EXPECT_FALSE(fs::is_symlink(csv));
  EXPECT_EQ(LineCount(csv), 4u);
  // The video's part too.
  const fs::path video = Dir / "linked.mkv";
  fs::create_symlink(target, video.string() + ".part");
  const Outcome v = Shell(Program() + " --batch --source demo:3 --csv /dev/null --video " + video.string());
  EXPECT_EQ(v.Code, 0) << v.Err;
  EXPECT_EQ(Slurp(target), "keep\n");
  EXPECT_FALSE(fs::is_symlink(video));
  EXPECT_EQ(FramesIn(video), 3);
}

TEST_F(BatchReliability, AHugePictureIsRefusedBeforeItIsDecoded) {
  fs::create_directories(Dir / "hugeseq");
  fs::copy_file(Dir / "huge.png", Dir / "hugeseq" / "0.png", fs::copy_options::overwrite_existing);
  const std::string still = (Dir / "huge.png").string(), sequence = (Dir / "hugeseq" / "%d.png").string();
  const struct {
    bool window;
    std::string source;
    int code;
  } cases[] = {{false, still, 1}, {false, sequence, 1}, {true, still, 2}, {true, sequence, 2}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.window ? "window " : "batch ") + c.source);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      freopen("/dev/null", "w", stderr);
      freopen("/dev/null", "w", stdout);
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
      if (c.window)
        execl(FACETRACK_BINARY, FACETRACK_BINARY, "--source", c.source.c_str(), (char *)nullptr);
      else
        execl(FACETRACK_BINARY, FACETRACK_BINARY, "--batch", "--source", c.source.c_str(), (char *)nullptr);
      _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    ASSERT_EQ(wait4(child, &status, 0, &usage), child);
    EXPECT_EQ(WEXITSTATUS(status), c.code);
    // kB: decoding it would take 1.2 GB. AddressSanitizer's shadow memory and quarantine
    // add their own share, so a sanitizer build allows more.
#ifdef __SANITIZE_ADDRESS__
    constexpr long Most = 600 * 1024;
#else
    constexpr long Most = 150 * 1024;
#endif
    EXPECT_LT(usage.ru_maxrss, Most);
  }
}

// Crop, squeeze and pad read every raw format the converter makes.
TEST_F(BatchReliability, EveryRawFormatWithEveryFit) {
  // Nine formats with three fits make 27 runs of two frames each.
  for (const char *format :
       {"ARGB64", "RGBA64_LE", "Y444_16LE", "AYUV64", "r210", "NV12_64Z32", "RGB8P", "I420", "GRAY16_LE"})
    for (const char *fit : {"crop", "squeeze", "pad"}) {
      SCOPED_TRACE(std::string(format) + " " + fit);
      // The shell pipe does the checking: tail drops the header, wc counts the rows, and grep
      // succeeds on exactly 2. With pipefail the program has to succeed as well, so one exit code
      // covers both.
      const Outcome r = Shell(Program() + " --batch --fit " + fit +
                              " --source \"gst:videotestsrc num-buffers=2 ! video/x-raw,format=" + format +
                              ",width=64,height=48\" | tail -n +2 | wc -l | grep -qx 2");
      EXPECT_EQ(r.Code, 0) << r.Err;
    }
}

// Matroska files built element by element: where the pictures end, which blocks count,
// and what a damaged, cut or unsized file says.
TEST(MatroskaTrack, ThePicturesEndAndTheDamageComeFromTheElementHeaders) {
  const auto element = [](uint32_t id, const std::string &body, bool sized = true) {
    std::string e;
    for (int shift = id > 0xFFFFFF ? 24 : id > 0xFFFF ? 16 : id > 0xFF ? 8 : 0; shift >= 0; shift -= 8)
      e += char(id >> shift);
    e += char(0x01); // an 8-byte size
    for (int shift = 48; shift >= 0; shift -= 8)
      e += sized ? char(uint64_t(body.size()) >> shift) : char(0xFF);
    return e + body;
  };
  const auto number = [&](uint32_t id, uint64_t value) {
    std::string body;
    for (int shift = 56; shift >= 0; shift -= 8)
      body += char(value >> shift);
    return element(id, body);
  };
  // Track 1 is the video, at 40 ms a picture; track 2 the sound.
  const auto block = [](int track, int relative, uint8_t flags = 0x80, int laced = 0) {
    std::string b = {char(0x80 | track), char(relative >> 8), char(relative & 0xFF), char(flags)};
    if (flags & 0x06) b += char(laced);
    return b + "data";
  };
  const auto simple = [&](int track, int relative, uint8_t flags = 0x80, int laced = 0) {
    return element(0xA3, block(track, relative, flags, laced));
  };
  const auto cluster = [&](uint64_t time, const std::string &blocks, bool sized = true) {
    return element(0x1F43B675, number(0xE7, time) + blocks, sized);
  };
  const auto file = [&](const std::string &clusters) {
    const std::string tracks = element(
        0x1654AE6B, element(0xAE, number(0xD7, 2) + number(0x83, 2)) +
                        element(0xAE, number(0xD7, 1) + number(0x83, 1) + number(0x23E383, 40'000'000)));
    return element(0x1A45DFA3, number(0x4286, 1)) +
           element(0x18538067, element(0x1549A966, number(0x2AD7B1, 1'000'000)) + tracks + clusters);
  };
  const std::string first = cluster(0, simple(1, 0) + simple(1, 40) + simple(2, 0));
  const std::string last = cluster(240, simple(1, 0) + simple(2, 900));
  // A block whose size runs past its cluster.
  const std::string broken = std::string("\xA3\x01\x00\x00\x00\x00\x00\x10\x00", 9) + "data";
  const struct {
    const char *what;
    std::string bytes;
    double seconds, from, to;
    double cutFrom; // the damage still told with its last byte cut off
  } cases[] = {
      {"the latest picture's start, in any order, past the sound",
       file(first + cluster(80, simple(1, 0) + simple(1, 80) + simple(1, 40) + simple(2, 300)) + last), 0.24,
       -1, -1, -1},
      {"a picture in a block group", file(first + cluster(240, element(0xA0, element(0xA1, block(1, 0))))),
       0.24, -1, -1, -1},
      {"a hidden picture", file(first + cluster(240, simple(1, 0) + simple(1, 200, 0x08))), 0.24, -1, -1, -1},
      {"three pictures laced in one block", file(first + cluster(240, simple(1, 0, 0x82, 2))), 0.32, -1, -1,
       -1},
      {"damage inside a cluster", file(first + cluster(80, simple(1, 0) + broken) + last), 0.24, 0.08, 0.24,
       0.08},
      {"damage in the last cluster", file(first + cluster(80, simple(1, 20) + broken)), 0.1, 0.1, -1, -1},
      {"damage past the last cluster", file(first + cluster(80, simple(1, 0)) + std::string(8, '\0')), 0.08,
       0.08, -1, -1},
      {"a cluster of no known size", file(first + cluster(80, simple(1, 0), false)), 0, -1, -1, -1},
      {"no Matroska", "RIFF" + std::string(60, '\0'), 0, -1, -1, -1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const auto read = [&](uint64_t at, uint8_t *out, size_t n) {
      if (at > c.bytes.size() || n > c.bytes.size() - at) return false;
      std::memcpy(out, c.bytes.data() + at, n);
      return true;
    };
    const MatroskaVideo v = ReadMatroskaVideo(read, c.bytes.size());
    EXPECT_NEAR(v.LastPicture, c.seconds, 1e-9);
    EXPECT_NEAR(v.DamagedFrom, c.from, 1e-9);
    EXPECT_NEAR(v.DamagedTo, c.to, 1e-9);
    // Cut short, a file says nothing of where its pictures end; its clusters before the
    // cut still tell their damage.
    const MatroskaVideo cut = ReadMatroskaVideo(read, c.bytes.size() - 1);
    EXPECT_EQ(cut.LastPicture, 0);
    EXPECT_NEAR(cut.DamagedFrom, c.cutFrom, 1e-9);
  }
}

TEST(PictureHeader, SizesEndsAndCountsFromTheFirstBytes) {
  const auto bytes = [](const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); };
  const std::string bmp = std::string("BM") + std::string(8, '\0') + std::string{54, 0, 0, 0, 40, 0, 0, 0} +
                          std::string{char(0x20), 0x4E, 0, 0} +
                          std::string{char(0xE0), char(0xB1), char(0xFF), char(0xFF)} +
                          std::string{1, 0, 24, 0, 0, 0, 0, 0};
  const std::string jpeg =
      std::string{char(0xFF), char(0xD8), char(0xFF), char(0xE1), 0, 4,  1, 2, char(0xFF), char(0xC0), 0,
                  11,         8,          0x4E,       0x20,       0, 16, 1, 1, 0x11,       0};
  const struct {
    std::string name, data;
    int64_t width, height;
  } cases[] = {
      {"png", ClaimedPng(20000), 20000, 20000},
      {"bmp top-down", bmp, 20000, 20000},
      {"jpeg after an EXIF segment", jpeg, 16, 20000},
      {"gif", Gif(2), 8, 8},
      {"text", "hello, world", 0, 0},
      {"png cut in its header", ClaimedPng(20000).substr(0, 20), 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    PictureSize s;
    EXPECT_EQ(ReadPictureSize(bytes(c.data), c.data.size(), s), c.width > 0);
    EXPECT_EQ(s.Width, c.width);
    EXPECT_EQ(s.Height, c.height);
  }
  const std::string gif = Gif(3), huge20 = ClaimedPng(20000);
  EXPECT_EQ(GifPictureCount(bytes(gif), gif.size()), 3);
  EXPECT_EQ(GifPictureCount(bytes(gif), gif.size() - 1), -1);
  EXPECT_EQ(PictureCutShort(bytes(gif), gif.size() - 3), "it is cut short");
  EXPECT_EQ(PictureCutShort(bytes(gif), gif.size()), "");
  // Cut before the size: the signature alone, or a PNG in its header.
  EXPECT_EQ(PictureCutShort(bytes(gif), 6), "it is cut short");
  EXPECT_EQ(PictureCutShort(bytes(huge20), 8), "it is cut short");
  EXPECT_EQ(PictureCutShort(bytes(huge20), 20), "it is cut short");
  EXPECT_EQ(PictureCutShort(bytes(jpeg), 3), "it is cut short");
  EXPECT_EQ(PictureCutShort(bytes(bmp), 10), ""); // "BM" begins too much to tell
  std::string badHeader = huge20.substr(0, 33);
  badHeader.replace(12, 4, "XXXX"); // no IHDR where it belongs: broken, not short
  EXPECT_EQ(PictureCutShort(bytes(badHeader), badHeader.size()), "");
  EXPECT_EQ(PictureCutShort(bytes(std::string("hello, world")), 12), "");
  // A length past the end is damage (a cut file is told as cut, not as damaged).
  std::string longChunk = huge20;
  longChunk.replace(8, 4, Be32(1000));
  EXPECT_EQ(PictureDamaged(bytes(longChunk), longChunk.size()), "it is damaged");
  EXPECT_EQ(PictureDamaged(bytes(huge20), huge20.size()), "");
  EXPECT_EQ(PictureDamaged(bytes(huge20), huge20.size() - 1), "");
  // The end is found by the structure: data after it is no cut, a thumbnail's end is no end.
  const std::string tailed = huge20 + std::string(100, 'x');
  EXPECT_EQ(PictureCutShort(bytes(tailed), tailed.size()), "");
  EXPECT_EQ(PictureCutShort(bytes(tailed), huge20.size() - 1), "it is cut short");
  const std::string coded = std::string(40, 0x12) + "\xFF" + std::string(1, '\0') + std::string(40, 0x34) +
                            "\xFF\xD0" + std::string(40, 0x56);
  const std::string scan = std::string("\xFF\xD8\xFF\xE1", 4) + std::string{0, 8, 'E', 'x'} + "\xFF\xD9" +
                           std::string(2, '\0') + std::string("\xFF\xC0", 2) +
                           std::string{0, 11, 8, 0, 16, 0, 16, 1, 1, 0x11, 0} + std::string("\xFF\xDA", 2) +
                           std::string{0, 8, 1, 1, 0, 0, 63, 0} + coded;
  const std::string whole = scan + "\xFF\xD9" + std::string(200, 'x');
  PictureSize js;
  ASSERT_TRUE(ReadPictureSize(bytes(whole), whole.size(), js));
  EXPECT_EQ(PictureCutShort(bytes(whole), whole.size()), "");
  EXPECT_EQ(PictureCutShort(bytes(scan), scan.size()), "it is cut short");
  EXPECT_EQ(PictureCutShort(bytes(scan + std::string(200, 'x')), scan.size() + 200), "it is cut short");
  EXPECT_EQ(PictureDamaged(bytes(whole), whole.size()), "");
  EXPECT_EQ(PictureCutShort(bytes(scan.substr(0, 100) + whole), 100 + whole.size()), "it is cut short");
  const std::string brokenExif = std::string("\xFF\xD8\xFF\xE1\x7F\x00", 6) + "Exif" + whole.substr(2);
  EXPECT_EQ(PictureDamaged(bytes(brokenExif), brokenExif.size()), "it is damaged");
  // Out of step bytes are passed over; a stray marker's length past the end is damage.
  std::string stray = scan + "\xFF\xD9";
  stray.replace(scan.size() - 30, 4, "\x12\xFF\xA2\x7F");
  EXPECT_EQ(PictureDamaged(bytes(stray), stray.size()), "it is damaged");
  stray.replace(scan.size() - 30, 4, std::string("\xFF\xA2\x00\x04", 4));
  EXPECT_EQ(PictureDamaged(bytes(stray), stray.size()), "");
  EXPECT_EQ(PictureTooLarge(bytes(gif), gif.size(), 8192), "");
  const std::string huge = ClaimedPng(20000);
  EXPECT_EQ(PictureTooLarge(bytes(huge), huge.size(), 8192),
            "the pictures are 20000 x 20000, larger than the 8192 x 8192 facetrack reads");
}
