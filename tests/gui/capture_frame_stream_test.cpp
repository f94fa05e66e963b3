// SPDX-License-Identifier: MIT
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

#include "capture/FrameStream.h"
#include "frame_format.h"
#include "platform/vcl/Graphics.h"

namespace {

// Checks how BuildFrameStream turns a capture format header and one VIDEOHDR into a BMP in memory:
// 14 bytes of file header, the 40-byte format header as it was given, then the pixels from offset
// 54. Most tests fill a buffer with Pattern, describe it with Header and compare the stream's
// bytes with it. Le32 and Le16 assemble the numbers byte by byte, so neither alignment nor the
// host's byte order matters. Before a TBitmap loads a stream, Position goes back to 0, because
// loading starts at the current position.
uint32_t Le32(const uint8_t *p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t Le16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }

// The i / 251 term keeps the bytes from repeating every 256: v[0] is 3, while v[256] is 1792 + 3 +
// 1, which is 4 in a byte. A copy shifted by 256 bytes therefore still fails the comparison.
std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i)
    v[i] = uint8_t(i * 7 + 3 + i / 251);
  return v;
}

// Points into `data` without copying it, so the vector must outlive the header and must not be
// resized meanwhile. A bytesUsed of 0 stands for a driver that left the field unset.
VIDEOHDR Header(std::vector<uint8_t> &data, DWORD bytesUsed) {
  VIDEOHDR h{};
  h.lpData = data.data();
  h.dwBufferLength = DWORD(data.size());
  h.dwBytesUsed = bytesUsed;
  return h;
}

// A row is 352 * 3 = 1056 bytes, already a multiple of 4, so no padding enters the product of
// 304128.
constexpr uint32_t FullFrame = 352 * 3 * 288;

} // namespace

TEST(FrameStream, Wraps352x288FrameIntoBmpWithDriverHeaderAtOffset14) {
  BITMAPINFOHEADER format = FrameFormat(352, 288, FullFrame);
  format.biXPelsPerMeter = 2835; // fields the wrapper does not interpret go through untouched
  format.biYPelsPerMeter = -7;
  format.biClrUsed = 0x01020304;
  format.biClrImportant = 9;
  std::vector<uint8_t> pixels = Pattern(FullFrame);
  const VIDEOHDR frame = Header(pixels, FullFrame);

  TMemoryStream stream;
  BuildFrameStream(format, frame, stream);

  ASSERT_EQ(stream.Size(), FullFrame + 54);
  const uint8_t *s = stream.Memory();
  EXPECT_EQ(s[0], 'B');
  EXPECT_EQ(s[1], 'M');
  // The file size field counts both headers too: 304128 + 54 = 304182.
  EXPECT_EQ(Le32(s + 2), FullFrame + 54);
  EXPECT_EQ(Le16(s + 6), 0);
  EXPECT_EQ(Le16(s + 8), 0);
  EXPECT_EQ(Le32(s + 10), 54u);
  // Compares all 40 bytes at once, so a change to any field set above shows up here.
  EXPECT_EQ(std::memcmp(s + 14, &format, 40), 0);
  EXPECT_EQ(Le32(s + 14 + 20), FullFrame); // biSizeImage, little-endian at its place
  EXPECT_EQ(std::memcmp(s + 54, pixels.data(), FullFrame), 0);

  TBitmap bmp;
  stream.Position = 0;
  bmp.LoadFromStream(stream);
  ASSERT_EQ(bmp.Width(), 352);
  ASSERT_EQ(bmp.Height(), 288);
  // Positive height: the first stored row is the bottom one.
  EXPECT_EQ(std::memcmp(bmp.ScanLine(287), pixels.data(), 352 * 3), 0);
  // The top row is stored last, from pixel offset 287 * 1056 = 303072.
  EXPECT_EQ(std::memcmp(bmp.ScanLine(0), pixels.data() + 287 * 352 * 3, 352 * 3), 0);
}

// The stream keeps its full size whatever the buffer holds. The bytes copied are the smaller of
// dwBufferLength and dwBytesUsed, with dwBytesUsed ignored when it is 0: a 400-byte buffer
// claiming 900 used gives 400 pixel bytes and 303728 zeros.
TEST(FrameStream, NeverReadsPastTheFrameBufferAndZeroesWhatItLacks) {
  struct Case {
    const char *what;
    size_t buffer; // bytes actually allocated and declared in dwBufferLength
    DWORD used;    // dwBytesUsed
    size_t copied; // pixel bytes expected from the buffer
  };
  const Case cases[] = {
      {"full buffer, bytes used unset", FullFrame, 0, FullFrame},
      {"full buffer, all bytes used", FullFrame, FullFrame, FullFrame},
      {"short buffer", 1000, 0, 1000},
      {"bytes used below the buffer", FullFrame, 500, 500},
      {"bytes used beyond the buffer", 400, 900, 400},
      {"empty buffer", 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> pixels =
        Pattern(c.buffer); // exactly the declared size: an overread shows under ASan
    TMemoryStream stream;
    BuildFrameStream(FrameFormat(352, 288, FullFrame), Header(pixels, c.used), stream);
    ASSERT_EQ(stream.Size(), FullFrame + 54);
    EXPECT_EQ(Le32(stream.Memory() + 2), FullFrame + 54);
    // data() of an empty vector may be null, which memcmp must not be given even for a length of
    // 0. The check on `zeros` below has the same reason.
    if (c.copied) {
      EXPECT_EQ(std::memcmp(stream.Memory() + 54, pixels.data(), c.copied), 0);
    }
    const std::vector<uint8_t> zeros(FullFrame - c.copied, 0);
    if (!zeros.empty()) {
      EXPECT_EQ(std::memcmp(stream.Memory() + 54 + c.copied, zeros.data(), zeros.size()), 0);
    }
  }
}

// lpData stays null while both lengths claim a full frame, so the lengths alone must not start a
// copy.
TEST(FrameStream, NullFrameDataGivesBlackPixels) {
  VIDEOHDR frame{};
  frame.dwBufferLength = FullFrame;
  frame.dwBytesUsed = FullFrame;
  TMemoryStream stream;
  BuildFrameStream(FrameFormat(352, 288, FullFrame), frame, stream);
  ASSERT_EQ(stream.Size(), FullFrame + 54);
  const std::vector<uint8_t> zeros(FullFrame, 0);
  EXPECT_EQ(std::memcmp(stream.Memory() + 54, zeros.data(), FullFrame), 0);
}

// Each row is rounded up to a multiple of 4 bytes, then multiplied by the absolute height: 5
// pixels of 24 bits take 15 bytes, padded to 16, and 4 rows give 64. A compressed frame has no
// size that follows from its shape.
TEST(FrameStream, ZeroImageSizeOfUncompressedFrameIsComputedFromItsShape) {
  struct Case {
    int width, height;
    uint16_t bits;
    uint32_t compression;
    uint32_t pixelBytes;
  };
  const Case cases[] = {
      {352, 288, 24, BI_RGB, FullFrame},
      {3, 2, 24, BI_RGB, 24},  // 9-byte rows padded to 12
      {5, -4, 24, BI_RGB, 64}, // top-down: rows count all the same
      {0, 288, 24, BI_RGB, 0},
      {7, 3, 8, BI_RGB, 24},
      {352, 288, 24, 1, 0}, // compressed: 0 stays 0
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " x " << c.bits << " compression "
                                    << c.compression);
    BITMAPINFOHEADER format = FrameFormat(c.width, c.height, 0, c.compression);
    // FrameFormat fills in 24 bits, so the depth of the case has to be set afterwards.
    format.biBitCount = c.bits;
    EXPECT_EQ(FramePixelBytes(format), c.pixelBytes);
    std::vector<uint8_t> pixels = Pattern(c.pixelBytes);
    TMemoryStream stream;
    BuildFrameStream(format, Header(pixels, 0), stream);
    // Nothing to copy still leaves the zero colour entry: 58 bytes, bfSize 54.
    EXPECT_EQ(stream.Size(), std::max<size_t>(c.pixelBytes + 54, 58));
    EXPECT_EQ(Le32(stream.Memory() + 2), c.pixelBytes + 54);
    EXPECT_EQ(Le32(stream.Memory() + 14 + 20), 0u); // the header itself is left as reported
    if (c.pixelBytes) {
      EXPECT_EQ(std::memcmp(stream.Memory() + 54, pixels.data(), c.pixelBytes), 0);
    }
  }
}

// The header in the stream still says 0 for biSizeImage, so the bitmap has to load without help
// from that field.
TEST(FrameStream, FrameWithZeroImageSizeLoadsIntoBitmap) {
  std::vector<uint8_t> pixels = Pattern(FullFrame);
  TMemoryStream stream;
  BuildFrameStream(FrameFormat(352, 288, 0), Header(pixels, FullFrame), stream);
  TBitmap bmp;
  stream.Position = 0;
  bmp.LoadFromStream(stream);
  EXPECT_EQ(bmp.Width(), 352);
  EXPECT_EQ(bmp.Height(), 288);
  EXPECT_EQ(std::memcmp(bmp.ScanLine(287), pixels.data(), 352 * 3), 0);
}

TEST(FrameStream, ReplacesWhatTheStreamHeldBefore) {
  TMemoryStream stream;
  // Longer than the new stream by 446 bytes and free of zeros, so both a leftover tail and an
  // uncleared gap would show.
  const std::vector<uint8_t> junk(FullFrame + 500, 0xAB);
  stream.Write(junk.data(), junk.size());
  std::vector<uint8_t> pixels = Pattern(100);
  BuildFrameStream(FrameFormat(352, 288, FullFrame), Header(pixels, 0), stream);
  ASSERT_EQ(stream.Size(), FullFrame + 54);
  // The first byte after the 100 copied pixels, then the last byte of the stream: both ends of the
  // zeroed part.
  EXPECT_EQ(stream.Memory()[54 + 100], 0);
  EXPECT_EQ(stream.Memory()[FullFrame + 53], 0);
}

// For uncompressed frames the claim is limited to the larger of the shape's size and the buffer's:
// 8 x 8 gives 24 * 8 = 192 bytes, and a 300-byte buffer raises that to 300. Without a limit,
// 0xFFFFFFFF + 54 would also wrap round to 53 in the 32-bit file size.
TEST(FrameStream, ClaimedImageSizeIsCappedByTheShapeAndTheBuffer) {
  struct Case {
    const char *what;
    uint32_t compression;
    size_t buffer;
    size_t pixelBytes; // what the stream carries
  };
  const Case cases[] = {
      {"8 x 8 claiming 4 GiB, 64-byte buffer: the shape's 192 bytes", BI_RGB, 64, 192},
      {"8 x 8 claiming 4 GiB, 300-byte buffer: the buffer's 300 bytes", BI_RGB, 300, 300},
      {"compressed, claiming 4 GiB: at most the uncompressed 192 bytes", 1, 64, 192},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> pixels = Pattern(c.buffer);
    TMemoryStream stream;
    BuildFrameStream(FrameFormat(8, 8, 0xFFFFFFFFu, c.compression), Header(pixels, 0), stream);
    ASSERT_EQ(stream.Size(), c.pixelBytes + 54);
    EXPECT_EQ(Le32(stream.Memory() + 2), c.pixelBytes + 54);
    // With a 64-byte buffer only the first 64 of the 192 bytes have a source to compare with.
    EXPECT_EQ(std::memcmp(stream.Memory() + 54, pixels.data(), std::min(c.buffer, c.pixelBytes)), 0);
  }
  // The capped stream still loads as the 8 x 8 picture it describes.
  std::vector<uint8_t> pixels = Pattern(64);
  TMemoryStream stream;
  BuildFrameStream(FrameFormat(8, 8, 0xFFFFFFFFu), Header(pixels, 0), stream);
  TBitmap bmp;
  stream.Position = 0;
  bmp.LoadFromStream(stream);
  EXPECT_EQ(bmp.Width(), 8);
  EXPECT_EQ(bmp.Height(), 8);
}
