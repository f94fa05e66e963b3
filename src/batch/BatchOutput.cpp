#include "batch/BatchOutput.h"

#include <QImage>
#include <QImageWriter>
#include <QSaveFile>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "video/Sequence.h"

namespace fs = std::filesystem;

CsvOutput::CsvOutput(const std::string &path) : Path(path == "-" ? std::string() : path) {
  if (Path.empty()) {
    File = stdout;
    return;
  }
  // A device or a pipe (/dev/full, /dev/stdout, a FIFO) is written as it is.
  struct stat st;
  const bool special = stat(Path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
  Part = special ? Path : Path + ".part";
  File = std::fopen(Part.c_str(), "w");
  if (!File) throw BatchError("cannot write the CSV file '" + EchoText(Part) + "': " + std::strerror(errno));
}

CsvOutput::~CsvOutput() {
  if (File && File != stdout) {
    std::fclose(File);
    if (Part != Path) std::remove(Part.c_str());
  }
}

void CsvOutput::Failed(int error) {
  if (File == stdout && error == EPIPE) throw OutputClosed();
  const std::string where = File == stdout ? "standard output" : "'" + EchoText(Part) + "'";
  throw BatchError("writing the CSV to " + where + " failed: " + std::strerror(error));
}

void CsvOutput::Write(const std::string &text) {
  // Flushed row by row: a full disk or a closed pipe shows at the row that meets it.
  errno = 0;
  if (std::fputs(text.c_str(), File) == EOF || std::fflush(File) != 0) Failed(errno ? errno : EIO);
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

void SavePngFile(const QImage &image, const std::string &path) {
  QSaveFile file(QString::fromStdString(path));
  const auto fail = [&](const QString &why) {
    file.cancelWriting();
    throw BatchError("cannot write " + EchoText(path) + ": " + why.toStdString());
  };
  if (!file.open(QIODevice::WriteOnly)) fail(file.errorString());
  QImageWriter writer(&file, "PNG");
  if (!writer.write(image))
    fail(file.error() != QFileDevice::NoError ? file.errorString() : writer.errorString());
  if (!file.commit())
    throw BatchError("cannot write " + EchoText(path) + ": " + file.errorString().toStdString());
}

namespace {

bool SameFile(const std::string &a, const std::string &b) {
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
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

} // namespace

void RefuseOutputOverSource(const BatchOptions &options, const SourceSpec &source) {
  std::vector<std::string> files;
  if (source.Kind == SourceKind::File)
    files.push_back(source.Location);
  else if (source.Kind == SourceKind::Uri)
    files.push_back(FromFileUri(source.Location));
  else if (source.Kind == SourceKind::Sequence)
    for (const SequenceFile &f : ListSequence(source.Location))
      files.push_back(f.Path);
  static const std::regex picture(R"(\d{6}-(overlay|motion|region|edge|contour)\.png)");
  for (const std::string &file : files) {
    if (file.empty()) continue;
    if (!options.CsvPath.empty() && options.CsvPath != "-" &&
        (SameFile(options.CsvPath, file) || SameFile(options.CsvPath + ".part", file)))
      throw BatchError("--csv '" + EchoText(options.CsvPath) + "' is the source file '" + EchoText(file) +
                       "'; choose another name");
    if (!options.OutDir.empty() && std::regex_match(fs::path(file).filename().string(), picture) &&
        SameFile(options.OutDir,
                 fs::path(file).parent_path().empty() ? "." : fs::path(file).parent_path().string()))
      throw BatchError("--out '" + EchoText(options.OutDir) + "' would write over the source file '" +
                       EchoText(file) + "'; choose another folder");
  }
}
