// SPDX-License-Identifier: MIT
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

#include "platform/vcl/Graphics.h"
#include "platform/vcl/SysUtils.h"

namespace {

// Stores v low byte first, the order BMP headers use, whatever the byte order of the host. The
// buffer must already hold at + 2 bytes, since nothing here grows it.
void Put16(std::vector<uint8_t> &b, size_t at, uint16_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
void Put32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    b[at + i] = uint8_t(v >> (8 * i));
}

// A BMP whose pixel (x, y) has blue x, green y, red 7, rows stored as `height` says.
std::vector<uint8_t> MakeBmp(int width, int height, uint16_t bits = 24, uint32_t compression = 0) {
  const int rows = height < 0 ? -height : height;
  // Rows are padded to a multiple of four bytes: width 3 gives (9 + 3) & ~3 = 12, width 1 gives (3
  // + 3) & ~3 = 4.
  const size_t stride = (size_t(width) * 3 + 3) & ~size_t(3);
  // The 54 bytes are the 14-byte file header and the 40-byte info header. A zero width or height
  // leaves just these.
  std::vector<uint8_t> b(54 + stride * rows, 0);
  b[0] = 'B';
  b[1] = 'M';
  Put32(b, 2, uint32_t(b.size()));
  Put32(b, 10, 54);
  Put32(b, 14, 40);
  Put32(b, 18, uint32_t(width));
  Put32(b, 22, uint32_t(height));
  Put16(b, 26, 1);
  // Only the header field follows bits; the pixels below stay three bytes each, so 8 or 32 gives a
  // header that does not match its data.
  Put16(b, 28, bits);
  Put32(b, 30, compression);
  Put32(b, 34, uint32_t(stride * rows));
  for (int y = 0; y < rows; ++y) {
    // A positive height stores the bottom row first: of 5 rows, y = 0 goes to stored row 4. A
    // negative height keeps y as it is.
    const int stored = height < 0 ? y : rows - 1 - y;
    for (int x = 0; x < width; ++x) {
      uint8_t *p = &b[54 + stride * stored + 3 * x];
      p[0] = uint8_t(x);
      p[1] = uint8_t(y);
      p[2] = 7;
    }
  }
  return b;
}

void Load(TBitmap &bmp, const std::vector<uint8_t> &bytes) {
  TMemoryStream s;
  s.Write(bytes.data(), bytes.size());
  // Writing leaves the position at the end, so without this the load would find no bytes.
  // Exceptions pass through to the caller.
  s.Position = 0;
  bmp.LoadFromStream(s);
}

} // namespace

TEST(Bitmap, LoadsBottomUpAndTopDownRowsAlike) {
  for (int h : {5, -5}) {
    TBitmap bmp;
    Load(bmp, MakeBmp(3, h)); // 9-byte rows padded to 12
    ASSERT_EQ(bmp.Width(), 3);
    ASSERT_EQ(bmp.Height(), 5);
    // TColor holds blue in the high byte and red in the low one, so pixel (2, 4) must read
    // 0x020407.
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 3; ++x)
        EXPECT_EQ(bmp.Canvas->GetPixel(x, y), (TColor(x) << 16) | (TColor(y) << 8) | 7u);
  }
}

TEST(Bitmap, RejectsMalformedImagesAndKeepsItsPicture) {
  auto truncated = MakeBmp(4, 4);
  // A 4 x 4 image takes 54 + 48 = 102 bytes; dropping one leaves the last stored row short.
  truncated.resize(truncated.size() - 1);
  auto badSig = MakeBmp(2, 2);
  badSig[0] = 'X';
  auto smallInfo = MakeBmp(2, 2);
  Put32(smallInfo, 14, 12);
  auto offInside = MakeBmp(2, 2);
  Put32(offInside, 10, 20);
  auto huge = MakeBmp(1, 1);
  Put32(huge, 18, 100000);
  auto hugeOffset = MakeBmp(1, 1);
  Put32(hugeOffset, 10, 0xFFFFFFF0u);
  auto negWidth = MakeBmp(1, 1);
  Put32(negWidth, 18, uint32_t(-4));
  const std::vector<std::vector<uint8_t>> bad = {
      {},        {'B', 'M'}, truncated, badSig,     MakeBmp(2, 2, 32), MakeBmp(2, 2, 8), MakeBmp(2, 2, 24, 1),
      smallInfo, offInside,  huge,      hugeOffset, negWidth};
  for (size_t i = 0; i < bad.size(); ++i) {
    TBitmap bmp;
    // A known picture is set up before each load, so that a load that fails halfway shows as a
    // changed size or pixel.
    bmp.SetSize(2, 1);
    bmp.Canvas->SetPixel(1, 0, 0x123456);
    EXPECT_THROW(Load(bmp, bad[i]), Exception) << "case " << i;
    EXPECT_EQ(bmp.Width(), 2);
    EXPECT_EQ(bmp.Canvas->GetPixel(1, 0), 0x123456u);
  }
}

TEST(Bitmap, CanvasIgnoresPointsOutsideAndWritesBgr) {
  TBitmap bmp;
  bmp.SetSize(2, 2);
  for (auto [x, y] : {std::pair{-1, 0}, {0, -1}, {2, 0}, {0, 2}})
    bmp.Canvas->SetPixel(x, y, clWhite);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x)
      EXPECT_EQ(bmp.Canvas->GetPixel(x, y), clBlack);
  bmp.Canvas->SetPixel(1, 1, clBlue);
  // Three bytes per pixel put x = 1 at offset 3 of its row.
  const uint8_t *p = bmp.ScanLine(1) + 3;
  EXPECT_EQ(p[0], 0xFF); // blue byte first
  EXPECT_EQ(p[1], 0);
  EXPECT_EQ(p[2], 0);
  TBitmap empty;
  empty.Canvas->SetPixel(0, 0, clWhite); // no pixels: nothing happens
  EXPECT_TRUE(empty.Empty());
}

TEST(Bitmap, AssignSwappingShowsTheSourceAndTellsOnlyTheTarget) {
  TBitmap source, target;
  source.SetSize(3, 2);
  source.Canvas->SetPixel(2, 1, 0xABCDEF);
  target.SetSize(5, 4);
  int told = 0, sourceTold = 0;
  // The handlers are attached after the setup, so sizing and painting are not counted, just the
  // swap.
  target.OnChange = [&] { ++told; };
  source.OnChange = [&] { ++sourceTold; };
  target.AssignSwapping(source);
  EXPECT_EQ(target.Width(), 3);
  EXPECT_EQ(target.Height(), 2);
  EXPECT_EQ(target.Canvas->GetPixel(2, 1), 0xABCDEFu);
  EXPECT_EQ(source.Width(), 5); // the target's old pixels
  EXPECT_EQ(told, 1);
  EXPECT_EQ(sourceTold, 0);
}

TEST(Bitmap, AssignIsAValueCopy) {
  TBitmap a, b;
  a.SetSize(3, 2);
  a.Canvas->SetPixel(2, 1, 0xABCDEF);
  b.Assign(&a);
  // Changing the source after the copy shows whether the two bitmaps share pixels: b would then
  // read 0.
  a.Canvas->SetPixel(2, 1, 0);
  EXPECT_EQ(b.Width(), 3);
  EXPECT_EQ(b.Height(), 2);
  EXPECT_EQ(b.Canvas->GetPixel(2, 1), 0xABCDEFu);
  TBitmap empty;
  b.Assign(&empty);
  EXPECT_TRUE(b.Empty());
}

TEST(Bitmap, ZeroWidthOrHeightLoadsAsAnEmptyPicture) {
  for (auto [w, h] : {std::pair{0, 5}, {5, 0}, {0, -5}, {0, 0}}) {
    TBitmap bmp;
    // The bitmap starts with pixels, so being empty afterwards proves that the load replaced them.
    bmp.SetSize(2, 2);
    Load(bmp, MakeBmp(w, h));
    EXPECT_TRUE(bmp.Empty()) << w << " x " << h;
  }
}

TEST(Bitmap, HeaderFieldsNearTheirLimitsAreRefusedWithAMessageThatNamesThem) {
  struct Case {
    std::vector<uint8_t> bytes;
    const char *says;
  };
  auto infoWrap = MakeBmp(1, 1); // 14 + 0xFFFFFFFF wraps to 13 in 32 bits
  Put32(infoWrap, 14, 0xFFFFFFFFu);
  auto minHeight = MakeBmp(1, 1);
  // This is INT_MIN as a signed height, whose negation does not fit in an int.
  Put32(minHeight, 22, 0x80000000u);
  auto tooManyBytes = MakeBmp(1, 1); // each side allowed, the whole too large
  Put32(tooManyBytes, 18, 16384);
  Put32(tooManyBytes, 22, 16384);
  auto negWidth = MakeBmp(1, 1);
  Put32(negWidth, 18, uint32_t(-4));
  const std::vector<Case> cases = {
      {infoWrap, "pixel offset inside the headers"},
      {minHeight, "height -2147483648 out of range"},
      {tooManyBytes, "size 16384 x 16384 too large"},
      {negWidth, "negative width -4"},
  };
  for (const Case &c : cases) {
    TBitmap bmp;
    try {
      Load(bmp, c.bytes);
      ADD_FAILURE() << "accepted: " << c.says;
    } catch (const Exception &e) {
      // Checking the text shows which test refused the header; an exception alone could come from
      // a different one.
      EXPECT_NE(e.Message.find(c.says), std::string::npos) << e.Message;
    }
  }
}
