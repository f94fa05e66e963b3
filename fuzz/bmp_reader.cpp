// SPDX-License-Identifier: MIT
// libFuzzer target: the bitmap reader every grabbed frame passes through.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/vcl/Graphics.h"
#include "platform/vcl/SysUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  TMemoryStream stream;
  stream.Write(data, size);
  stream.Position = 0;
  TBitmap bmp;
  try {
    bmp.LoadFromStream(stream);
  } catch (const Exception &) {
    return 0; // refused with a message: what the reader must do with bad bytes
  }
  // What loaded must be readable to its last byte and no larger than the input allows.
  if (uint64_t(bmp.Stride()) * uint64_t(bmp.Height()) > size) std::abort();
  unsigned sum = 0;
  for (int y = 0; y < bmp.Height(); ++y)
    for (size_t x = 0; x < size_t(bmp.Width()) * 3; ++x)
      sum += bmp.ScanLine(y)[x];
  return sum == 0xFFFFFFFFu; // keeps the reads from being optimised away
}
