// SPDX-License-Identifier: MIT
#include "video/Sequence.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "video/SourceText.h"

namespace fs = std::filesystem;

namespace {

// The literal text before and after the number field of a file-name pattern.
bool SplitField(const std::string &name, std::string &before, std::string &after) {
  std::string *out = &before;
  bool field = false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] != '%') {
      *out += name[i];
    } else if (i + 1 < name.size() && name[i + 1] == '%') {
      *out += '%';
      ++i;
    } else {
      size_t j = i + 1;
      while (j < name.size() && name[j] != 'd')
        ++j;
      i = j;
      out = &after;
      field = true;
    }
  }
  return field;
}

} // namespace

std::vector<SequenceFile> ListSequence(const std::string &pattern, std::string *unreadable) {
  std::vector<SequenceFile> files;
  // The number may sit in a folder's name as well as a file's: the one component that
  // holds it is matched against the entries of the folder above it, however high the
  // numbers run; the components before it are literal.
  std::vector<std::string> parts;
  for (const fs::path &part : fs::path(pattern))
    parts.push_back(part.string());
  size_t field = 0;
  std::string before, after;
  while (field < parts.size()) {
    before.clear(), after.clear();
    if (SplitField(parts[field], before, after)) break;
    ++field;
  }
  if (field == parts.size()) return files;
  fs::path dir;
  for (size_t i = 0; i < field; ++i) {
    std::string literal, unused;
    SplitField(parts[i], literal, unused); // only %% in it: the literal name
    dir /= literal;
  }
  if (dir.empty()) dir = ".";
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    if (entry.size() <= before.size() + after.size() || entry.compare(0, before.size(), before) != 0 ||
        entry.compare(entry.size() - after.size(), after.size(), after) != 0)
      continue;
    const std::string digits = entry.substr(before.size(), entry.size() - before.size() - after.size());
    if (digits.size() > 9 ||
        !std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); }))
      continue;
    const int index = std::stoi(digits);
    const std::string path = SequenceFileName(pattern, index);
    // The width the pattern asks for must match too (0007 is not 07).
    size_t k = 0;
    std::string named;
    for (const fs::path &part : fs::path(path))
      if (k++ == field) named = part.string();
    std::error_code statError;
    if (named != entry) continue;
    const fs::file_status status = fs::status(path, statError);
    if (unreadable && unreadable->empty() &&
        (fs::is_fifo(status) || fs::is_character_file(status) || fs::is_block_file(status) ||
         fs::is_socket(status)))
      *unreadable = path;
    if (!fs::is_regular_file(status)) continue;
    files.push_back({index, path});
  }
  std::sort(files.begin(), files.end(),
            [](const SequenceFile &a, const SequenceFile &b) { return a.Index < b.Index; });
  return files;
}
