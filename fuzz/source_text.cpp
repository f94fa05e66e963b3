// SPDX-License-Identifier: MIT
// libFuzzer target: --source values. Whatever the parser accepts as an image sequence
// must be safe to hand to the file-name formatting; a file's name is the text unescaped.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "video/SourceText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  SourceSpec parsed;
  std::string error;
  if (!ParseSourceSpec(text, parsed, error)) {
    if (error.empty()) std::abort();       // a refusal always says why
    if (error.size() > 1000) std::abort(); // and never echoes a huge value whole
    return 0;
  }
  // A file's name, its %% read as %, is never longer than the text, and is the text without one.
  if (parsed.Kind == SourceKind::File && text.find("://") == std::string::npos &&
      (parsed.Location.size() > text.size() ||
       (text.find('%') == std::string::npos && parsed.Location != text)))
    std::abort();
  if (parsed.Kind == SourceKind::Sequence) {
    for (int index : {0, 7, 10000, 2147483647}) {
      const std::string name = SequenceFileName(parsed.Location, index);
      if (name.size() > parsed.Location.size() + 100) std::abort();
    }
  }
  return 0;
}
