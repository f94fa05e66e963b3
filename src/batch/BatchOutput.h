#pragma once
// Output of a batch run, checked as it is written: the first failure ends the run with
// its reason, and no file is ever left half written under its own name.
#include <cstdio>
#include <string>

#include "batch/BatchOptions.h"
#include "video/SourceText.h"

class QImage;

// Standard output was closed by its reader (a pipe into `head`): the run ends at once.
struct OutputClosed : BatchError {
  OutputClosed() : BatchError("standard output was closed") {}
};

// The CSV: standard output (path empty), flushed row by row, or FILE written as
// FILE.part and renamed to FILE by Finish. Unfinished, FILE.part is removed and FILE is
// left as it was.
class CsvOutput {
public:
  explicit CsvOutput(const std::string &path);
  ~CsvOutput();
  CsvOutput(const CsvOutput &) = delete;
  CsvOutput &operator=(const CsvOutput &) = delete;

  void Write(const std::string &text);
  void Finish();

private:
  [[noreturn]] void Failed(int error);
  std::string Path, Part;
  std::FILE *File = nullptr;
};

// Writes a PNG under a temporary name in the same folder and renames it, so that the
// file appears whole or not at all. Raises BatchError with the reason.
void SavePngFile(const QImage &image, const std::string &path);

// Refuses (BatchError) any output that is the source itself or one of its files: the
// CSV file, and pictures --out would write over a sequence's files. Checked before
// anything is opened.
void RefuseOutputOverSource(const BatchOptions &options, const SourceSpec &source);
