// SPDX-License-Identifier: MIT
// libFuzzer target: the batch command line. Input: arguments separated by NUL bytes.
// Any input either parses or raises BatchError; nothing else may escape.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "batch/BatchOptions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<std::string> args(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0)
      args.emplace_back();
    else
      args.back() += char(data[i]);
  }
  try {
    const BatchOptions o = ParseBatchOptions(args);
    if (o.Source.empty() || o.Every < 1 || (o.Frames && *o.Frames < 1)) std::abort();
    if (o.RadiusTo < o.RadiusFrom || o.StallTimeoutS < 1) std::abort();
  } catch (const BatchError &e) {
    if (std::string(e.what()).size() > 1000) std::abort(); // a huge argument is cut when echoed
  }
  return 0;
}
