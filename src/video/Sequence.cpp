#include "video/Sequence.h"

#include <algorithm>
#include <cctype>
#include <climits>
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

std::vector<SequenceFile> ListSequence(const std::string &pattern) {
  std::vector<SequenceFile> files;
  const fs::path p(pattern);
  const std::string name = p.filename().string();
  std::string before, after;
  std::error_code ec;
  if (p.parent_path().string().find('%') != std::string::npos || !SplitField(name, before, after)) {
    // The number sits in a folder name: look at the numbers one by one.
    for (int i = 0; i <= 10000; ++i)
      if (fs::is_regular_file(SequenceFileName(pattern, i), ec))
        files.push_back({i, SequenceFileName(pattern, i)});
    return files;
  }
  const fs::path dir = p.parent_path().empty() ? fs::path(".") : p.parent_path();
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
    if (fs::path(path).filename() != entry || !fs::is_regular_file(path, ec)) continue;
    files.push_back({index, path});
  }
  std::sort(files.begin(), files.end(),
            [](const SequenceFile &a, const SequenceFile &b) { return a.Index < b.Index; });
  return files;
}
