// SPDX-License-Identifier: MIT
#include "capture/FrameStream.h"

#include <algorithm>
#include <cstring>

#include "platform/vcl/Graphics.h"

namespace {

// Wraps a grabbed frame's pixels in an in-memory BMP: the pixel size is worked out first, then the
// stream is cleared and sized, the headers are written and the pixels copied in behind them. The
// two small writers put the low byte first whatever the host's byte order, as BMP wants.
void Write16(TMemoryStream &s, uint16_t v) {
  const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
  s.Write(b, sizeof b);
}

void Write32(TMemoryStream &s, uint32_t v) {
  const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  s.Write(b, sizeof b);
}

} // namespace

uint32_t FramePixelBytes(const BITMAPINFOHEADER &format) {
  if (format.biSizeImage != 0 || format.biCompression != BI_RGB) return format.biSizeImage;
  // The bitmap format lets uncompressed pictures leave the size 0.
  const uint64_t width = format.biWidth < 0 ? 0 : uint64_t(format.biWidth);
  const uint64_t rows = format.biHeight < 0 ? uint64_t(-int64_t(format.biHeight)) : uint64_t(format.biHeight);
  // Rounds a row's bits up to whole 32-bit words: 5 pixels at 24 bits are 120 bits, (120 + 31) /
  // 32 = 4 words, 16 bytes.
  const uint64_t stride = (width * format.biBitCount + 31) / 32 * 4;
  const uint64_t bytes = stride * rows;
  // Header and pixels together must fit the 32-bit file size, so a larger picture gives 0.
  return bytes > UINT32_MAX - FrameStreamHeaderBytes ? 0 : uint32_t(bytes);
}

void BuildFrameStream(const BITMAPINFOHEADER &format, const VIDEOHDR &frame, TMemoryStream &stream) {
  BITMAPINFO streamInfo{};
  streamInfo.bmiHeader = format;
  size_t available = frame.lpData ? frame.dwBufferLength : 0;
  if (frame.dwBytesUsed != 0) available = std::min<size_t>(available, frame.dwBytesUsed);
  // A header may claim any size: never hold more than the picture's shape needs or the
  // buffer gives, whichever is more, nor more than the bitmap reader accepts.
  BITMAPINFOHEADER shape = format;
  shape.biSizeImage = 0;
  shape.biCompression = BI_RGB;
  const uint64_t useful = std::max<uint64_t>(FramePixelBytes(shape), available);
  const uint32_t pixelBytes =
      uint32_t(std::min({uint64_t(FramePixelBytes(format)), useful, TBitmap::MaxPixelBytes}));

  stream.SetSize(0);
  stream.SetSize(size_t(pixelBytes) + FrameStreamHeaderBytes);

  const uint16_t bfType = 0x4D42;
  const uint32_t bfSize = uint32_t(stream.Size());
  const uint16_t bfReserved1 = 0, bfReserved2 = 0;
  const uint32_t bfOffBits = FrameStreamHeaderBytes;
  stream.Position = 0;
  Write16(stream, bfType);
  Write32(stream, bfSize);
  Write16(stream, bfReserved1);
  Write16(stream, bfReserved2);
  Write32(stream, bfOffBits);
  // BITMAPINFO is 44 bytes, 4 more than the info header, so this write runs into the pixel area at
  // 54; the pixels must be copied after it.
  stream.Write(&streamInfo, sizeof streamInfo);

  const size_t copied = std::min<size_t>(pixelBytes, available);
  if (copied) std::memcpy(stream.Memory() + bfOffBits, frame.lpData, copied);
}
