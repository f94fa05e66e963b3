// SPDX-License-Identifier: MIT
#include "batch/BatchOutput.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <regex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "video/Sequence.h"
#include "video/VideoSource.h"

namespace fs = std::filesystem;

CsvOutput::CsvOutput(const std::string &path, int readerWaitMs) : Path(path == "-" ? std::string() : path) {
  if (Path.empty()) {
    File = stdout;
    return;
  }
  // A device or a pipe (/dev/full, /dev/stdout, a FIFO) is written as it is.
  struct stat st;
  const bool special = stat(Path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
  Part = special ? Path : Path + ".part";
  int fd = -1;
  if (special && S_ISFIFO(st.st_mode)) {
    // Opening a FIFO waits for a reader, for ever: waited for only so long.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(readerWaitMs);
    while ((fd = open(Part.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 && errno == ENXIO &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (fd < 0 && errno == ENXIO)
      throw BatchError("cannot write the CSV to the FIFO '" + EchoText(Part) +
                       "': nothing opened it for reading within " + DurationText(readerWaitMs));
    if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  } else if (special) {
    fd = open(Part.c_str(), O_WRONLY | O_CLOEXEC);
  } else {
    // Created afresh, never through a symlink or into another run's file: a .part left
    // by a killed run (or a link planted there) is removed, not followed.
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    fd = open(Part.c_str(), flags, 0666);
    if (fd < 0 && errno == EEXIST && unlink(Part.c_str()) == 0) fd = open(Part.c_str(), flags, 0666);
  }
  if (fd >= 0 && !(File = fdopen(fd, "w"))) close(fd);
  if (!File) throw BatchError("cannot write the CSV file '" + EchoText(Part) + "': " + std::strerror(errno));
}

CsvOutput::~CsvOutput() {
  if (File && File != stdout) {
    std::fclose(File);
    if (Part != Path) std::remove(Part.c_str());
  }
}

void CsvOutput::Failed(int error) {
  // A pipe closed by its reader (`| head`): the reader has all it wanted.
  if (error == EPIPE && (File == stdout || Part == Path)) throw OutputClosed();
  const std::string where = File == stdout ? "standard output" : "'" + EchoText(Part) + "'";
  throw BatchError("writing the CSV to " + where + " failed: " + std::strerror(error));
}

void CsvOutput::Write(const std::string &text) {
  // Flushed row by row: a full disk or a closed pipe shows at the row that meets it.
  errno = 0;
  if (std::fputs(text.c_str(), File) == EOF || std::fflush(File) != 0) Failed(errno ? errno : EIO);
  Whole += text.size();
  ++Rows;
}

void CsvOutput::Finish() {
  if (File == stdout) {
    errno = 0;
    if (std::fflush(File) != 0) Failed(errno ? errno : EIO);
    return;
  }
  errno = 0;
  // A regular file reaches the disk before it takes its name; devices and pipes cannot sync.
  if (std::fflush(File) != 0 || (Part != Path && fsync(fileno(File)) != 0)) Failed(errno ? errno : EIO);
  std::FILE *f = std::exchange(File, nullptr);
  if (std::fclose(f) != 0) {
    const int e = errno;
    if (Part != Path) std::remove(Part.c_str());
    throw BatchError("writing the CSV to '" + EchoText(Part) + "' failed: " + std::strerror(e));
  }
  if (Part != Path && std::rename(Part.c_str(), Path.c_str()) != 0) {
    const int e = errno;
    std::remove(Part.c_str());
    throw BatchError("cannot rename '" + EchoText(Part) + "' to '" + EchoText(Path) +
                     "': " + std::strerror(e));
  }
}

bool CsvOutput::Keep() noexcept {
  if (!File || File == stdout || Part == Path || Rows < 2) return false;
  // Only whole rows: a row cut by a full disk is taken off again.
  std::fflush(File);
  const int fd = fileno(File);
  const bool kept = ftruncate(fd, off_t(Whole)) == 0 && fsync(fd) == 0;
  std::FILE *f = std::exchange(File, nullptr);
  if (std::fclose(f) != 0 || !kept || std::rename(Part.c_str(), Path.c_str()) != 0) {
    std::remove(Part.c_str());
    return false;
  }
  return true;
}

QByteArray EncodePng(const QImage &image) {
  // Encoded in memory first: a write error met inside the encoder is told only as
  // "Unknown error" (with libpng's own line on stderr), the file's own as its cause.
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "PNG");
  if (!writer.write(image)) throw BatchError("cannot encode a PNG: " + writer.errorString().toStdString());
  return bytes;
}

void RefuseSpecialFile(const std::string &path, const std::string &what) {
  // The rename that puts a finished file in place would put a regular file where a FIFO
  // or a device was.
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  const char *kind = S_ISFIFO(st.st_mode)                         ? "a FIFO"
                     : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "a device"
                     : S_ISSOCK(st.st_mode)                       ? "a socket"
                                                                  : nullptr;
  if (kind) throw BatchError("cannot write " + what + ": it is " + kind + ", not a file");
}

void SaveFileWhole(const std::string &path, const QByteArray &bytes, const std::string &what) {
  RefuseSpecialFile(path, what);
  // A name of our own beside the file (QSaveFile tells a full disk as "Unknown error").
  static unsigned counter = 0;
  std::string temp;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    temp = path + ".tmp" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  const auto fail = [&](int error) {
    if (fd >= 0) close(fd), unlink(temp.c_str());
    throw BatchError("cannot write " + what + ": " + std::strerror(error));
  };
  if (fd < 0) fail(errno);
  for (qsizetype at = 0; at < bytes.size();) {
    const ssize_t n = write(fd, bytes.constData() + at, size_t(bytes.size() - at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail(n < 0 ? errno : EIO);
    at += n;
  }
  if (fsync(fd) != 0) fail(errno);
  const int closed = close(fd);
  fd = -1;
  if (closed != 0 || rename(temp.c_str(), path.c_str()) != 0) {
    const int error = errno;
    unlink(temp.c_str());
    throw BatchError("cannot write " + what + ": " + std::strerror(error));
  }
}

void SavePngFile(const QImage &image, const std::string &path) {
  SaveFileWhole(path, EncodePng(image), EchoText(path));
}

namespace {

// What a path names: its device and inode when it exists (symlinks followed), and its
// resolved path either way, so that files not yet written are compared too.
struct FileIdentity {
  bool Exists = false;
  dev_t Dev = 0;
  ino_t Ino = 0;
  std::string Resolved;
  bool Device = false; // /dev/null, a terminal: many may write there at once
};

FileIdentity IdentityOf(const std::string &path) {
  FileIdentity id;
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    id.Exists = true;
    id.Dev = st.st_dev;
    id.Ino = st.st_ino;
    id.Device = S_ISCHR(st.st_mode);
  }
  std::error_code ec;
  const fs::path resolved = fs::weakly_canonical(fs::absolute(path, ec), ec);
  id.Resolved = ec ? fs::absolute(path, ec).lexically_normal().string() : resolved.string();
  return id;
}

bool Same(const FileIdentity &a, const FileIdentity &b) {
  if (a.Exists && b.Exists) return a.Dev == b.Dev && a.Ino == b.Ino;
  return a.Resolved == b.Resolved;
}

std::string FromFileUri(const std::string &uri) {
  if (uri.rfind("file://", 0) != 0) return {};
  std::string path;
  for (size_t i = 7; i < uri.size(); ++i) {
    if (uri[i] == '%' && i + 2 < uri.size() && std::isxdigit((unsigned char)uri[i + 1]) &&
        std::isxdigit((unsigned char)uri[i + 2])) {
      path += char(std::stoi(uri.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      path += uri[i];
    }
  }
  return path;
}

// The files a pipeline description names with location=... (filesrc, multifilesrc and
// the like), quoted or not.
std::vector<std::string> PipelineLocations(const std::string &description) {
  std::vector<std::string> found;
  static const std::regex location(R"re((?:^|[\s!])location\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s!]+)))re");
  for (auto it = std::sregex_iterator(description.begin(), description.end(), location);
       it != std::sregex_iterator(); ++it) {
    const std::string value = (*it)[1].matched   ? (*it)[1].str()
                              : (*it)[2].matched ? (*it)[2].str()
                                                 : (*it)[3].str();
    found.push_back(value.rfind("file://", 0) == 0 ? FromFileUri(value) : value);
  }
  return found;
}

struct NamedOutput {
  std::string Option; // "--csv"
  std::string Path;
  FileIdentity Id;
};

} // namespace

std::vector<std::string> SourceFiles(const SourceSpec &source) {
  std::vector<std::string> files;
  if (source.Kind == SourceKind::File)
    files.push_back(source.Location);
  else if (source.Kind == SourceKind::Uri)
    files.push_back(FromFileUri(source.Location));
  else if (source.Kind == SourceKind::Sequence)
    for (const SequenceFile &f : ListSequence(source.Location))
      files.push_back(f.Path);
  else if (source.Kind == SourceKind::Pipeline)
    files = PipelineLocations(source.Location);
  files.erase(std::remove(files.begin(), files.end(), std::string()), files.end());
  return files;
}

void RefuseOutputOverSource(const BatchOptions &options, const SourceSpec &source) {
  std::vector<NamedOutput> outputs;
  const auto add = [&](const std::string &option, const std::string &path) {
    outputs.push_back({option, path, IdentityOf(path)});
  };
  if (!options.CsvPath.empty() && options.CsvPath != "-") {
    add("--csv", options.CsvPath);
    add("--csv", options.CsvPath + ".part");
  }
  if (!options.VideoPath.empty()) {
    add("--video", options.VideoPath);
    add("--video", options.VideoPath + ".part");
  }
  if (!options.PlotPath.empty()) add("--plot", options.PlotPath);
  const std::vector<std::string> inputs = SourceFiles(source);
  for (const std::string &file : inputs) {
    const FileIdentity in = IdentityOf(file);
    for (const NamedOutput &out : outputs)
      if (Same(out.Id, in))
        throw BatchError(out.Option + " '" + EchoText(out.Path) + "' is the source file '" + EchoText(file) +
                         "'; choose another name");
  }
  for (size_t i = 0; i < outputs.size(); ++i)
    for (size_t j = i + 1; j < outputs.size(); ++j)
      if (outputs[i].Option != outputs[j].Option && Same(outputs[i].Id, outputs[j].Id) &&
          !(outputs[i].Id.Device && outputs[j].Id.Device))
        throw BatchError(outputs[j].Option + " '" + EchoText(outputs[j].Path) + "' is also " +
                         outputs[i].Option + " '" + EchoText(outputs[i].Path) + "'; choose another name");
  if (options.OutDir.empty()) return;
  // --out writes NNNNNN-overlay.png and the like into its folder: no source file and no
  // other output may be one of them.
  static const std::regex picture(R"(\d{6}-(overlay|motion|region|edge|contour)\.png)");
  const FileIdentity outDir = IdentityOf(options.OutDir);
  const auto inOutDir = [&](const std::string &file) {
    const fs::path p(file);
    return std::regex_match(p.filename().string(), picture) &&
           Same(outDir, IdentityOf(p.parent_path().empty() ? "." : p.parent_path().string()));
  };
  for (const std::string &file : inputs) {
    if (Same(outDir, IdentityOf(file)))
      throw BatchError("--out '" + EchoText(options.OutDir) + "' is the source '" + EchoText(file) +
                       "'; choose another folder");
    if (inOutDir(file))
      throw BatchError("--out '" + EchoText(options.OutDir) + "' would write over the source file '" +
                       EchoText(file) + "'; choose another folder");
  }
  for (const NamedOutput &out : outputs)
    if (inOutDir(out.Path) || Same(outDir, out.Id))
      throw BatchError("--out '" + EchoText(options.OutDir) + "' would write over " + out.Option + " '" +
                       EchoText(out.Path) + "'; choose another folder");
}
