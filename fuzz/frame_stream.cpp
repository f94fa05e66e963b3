// SPDX-License-Identifier: MIT
// libFuzzer target: a driver's frame header and buffer wrapped into a BMP, then read.
// Input: 40 bytes of BITMAPINFOHEADER, 4 bytes of dwBytesUsed, then the frame buffer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "capture/FrameStream.h"
#include "platform/vcl/Graphics.h"
#include "platform/vcl/SysUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 44) return 0;
  BITMAPINFOHEADER format;
  std::memcpy(&format, data, sizeof format);
  uint32_t used;
  std::memcpy(&used, data + 40, sizeof used);
  // The buffer is a copy of exactly its length, so any read past it shows.
  std::vector<uint8_t> buffer(data + 44, data + size);
  VIDEOHDR frame{};
  frame.lpData = buffer.empty() ? nullptr : buffer.data();
  frame.dwBufferLength = DWORD(buffer.size());
  frame.dwBytesUsed = used;

  // Streams up to the reader's limit (about 200 MB) are correct but slow to fuzz: the
  // cap itself is checked below on every size up to 4 MB.
  BITMAPINFOHEADER shapeOnly = format;
  shapeOnly.biSizeImage = 0;
  shapeOnly.biCompression = BI_RGB;
  if (std::min<uint64_t>(FramePixelBytes(format),
                         std::max<uint64_t>(FramePixelBytes(shapeOnly), buffer.size())) > (4u << 20))
    return 0;
  TMemoryStream stream;
  BuildFrameStream(format, frame, stream);
  // The stream never holds more than the shape or the buffer asks for (the 4 bytes past
  // the headers are the zero colour entry).
  BITMAPINFOHEADER shape = format;
  shape.biSizeImage = 0;
  shape.biCompression = BI_RGB;
  const uint64_t cap = std::max<uint64_t>(FramePixelBytes(shape), buffer.size());
  if (stream.Size() > std::max<uint64_t>(cap + FrameStreamHeaderBytes, 58)) std::abort();
  TBitmap bmp;
  stream.Position = 0;
  try {
    bmp.LoadFromStream(stream);
  } catch (const Exception &) {
  }
  return 0;
}
