// SPDX-License-Identifier: MIT
#include "platform/vcl/Classes.h"

#include <algorithm>
#include <cstring>

// Reads and writes share one Position over a byte vector, so bytes just written can be read back
// after Position is moved to their start.
size_t TMemoryStream::Read(void *buffer, size_t count) {
  if (count == 0 || Position >= Data.size()) return 0;
  const size_t n = std::min(count, Data.size() - Position);
  std::memcpy(buffer, Data.data() + Position, n);
  Position += n;
  return n;
}

size_t TMemoryStream::Write(const void *buffer, size_t count) {
  if (count == 0) return 0;
  // With 10 bytes held and Position 8, writing 4 grows the data to 12.
  if (Position + count > Data.size()) Data.resize(Position + count);
  std::memcpy(Data.data() + Position, buffer, count);
  Position += count;
  return count;
}

void TMemoryStream::SetSize(size_t size) {
  Data.resize(size);
  Position = std::min(Position, size);
}
