// SPDX-License-Identifier: MIT
// libFuzzer target: a Matroska file's video end, walked from its element headers. Reads
// stay within the bytes given (ASan) and the answers are times in order.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "video/MatroskaTrack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const ReadBytesAt read = [&](uint64_t at, uint8_t *out, size_t n) {
    if (at > size || n > size - at) return false;
    std::memcpy(out, data + at, n);
    return true;
  };
  const MatroskaVideo v = ReadMatroskaVideo(read, size);
  if (!std::isfinite(v.LastPicture) || v.LastPicture < 0) std::abort();
  // A stretch starts at a time, and ends later or at an unknown time.
  if (!std::isfinite(v.DamagedFrom) || !std::isfinite(v.DamagedTo) ||
      (v.DamagedFrom < 0 && v.DamagedFrom != -1) || (v.DamagedFrom < 0 && v.DamagedTo != -1) ||
      (v.DamagedTo >= 0 && v.DamagedTo < v.DamagedFrom))
    std::abort();
  return 0;
}
