// SPDX-License-Identifier: MIT
#pragma once
// Output of a batch run, checked as it is written: the first failure ends the run with
// its reason, and no file is ever left half written under its own name.
#include <cstdio>
#include <string>
#include <vector>

#include "batch/BatchOptions.h"
#include "video/SourceText.h"

class QByteArray;
class QImage;

// Standard output was closed by its reader (a pipe into `head`): the run ends at once.
struct OutputClosed : BatchError {
  OutputClosed() : BatchError("standard output was closed") {}
};

// The CSV: standard output (path empty), flushed row by row, or FILE written as
// FILE.part (created exclusively, never through a symlink) and renamed to FILE by Finish.
// A run that breaks off keeps the whole rows written so far under FILE (Keep); with no
// row at all, FILE.part is removed and FILE is left as it was.
class CsvOutput {
public:
  // A FIFO waits at most `readerWaitMs` for its reader.
  explicit CsvOutput(const std::string &path, int readerWaitMs = 10000);
  ~CsvOutput();
  CsvOutput(const CsvOutput &) = delete;
  CsvOutput &operator=(const CsvOutput &) = delete;

  void Write(const std::string &text);
  void Finish();
  // After a failure: the whole rows so far take the final name. True when they did.
  bool Keep() noexcept;

private:
  [[noreturn]] void Failed(int error);
  std::string Path, Part;
  std::FILE *File = nullptr;
  size_t Whole = 0;   // bytes of whole rows written
  long long Rows = 0; // the header counts as one
};

// Throws when `path` is a FIFO, a device or a socket, which writing a whole file and
// renaming it into place would replace ("cannot write WHAT: it is a FIFO, not a file";
// `what` names the file, as "the plot 'P'").
void RefuseSpecialFile(const std::string &path, const std::string &what);

// Writes a PNG under a temporary name in the same folder and renames it, so that the
// file appears whole or not at all. Raises BatchError with the reason.
void SavePngFile(const QImage &image, const std::string &path);
// The same for bytes made already; `what` names the file in the message ("the plot 'P'").
void SaveFileWhole(const std::string &path, const QByteArray &bytes, const std::string &what);
QByteArray EncodePng(const QImage &image);

// The files a source reads: the file, a file:// URI's file, every member of a sequence,
// the location= files of a pipeline.
std::vector<std::string> SourceFiles(const SourceSpec &source);

// Refuses (BatchError) any output that is a file the source reads or another output:
// --csv (and its .part), --video, --plot, --out and the pictures it writes, compared by
// device and inode and, for files not yet written, by resolved path. Checked before
// anything is opened.
void RefuseOutputOverSource(const BatchOptions &options, const SourceSpec &source);
