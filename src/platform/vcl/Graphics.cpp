// SPDX-License-Identifier: MIT
#include "platform/vcl/Graphics.h"

#include <cstring>
#include <string>
#include <utility>

#include "platform/vcl/SysUtils.h"

// Holds 24-bit pictures in one byte buffer and fills it from a size, another bitmap or a BMP
// stream. The canvas reaches single pixels through ScanLine, while SetSize, Assign, AssignSwapping
// and LoadFromStream replace the contents and then call Changed, which a TPicture passes on to its
// own OnChange. W, H, RowBytes and Pixels have to change together, because ScanLine computes
// addresses from them. Pointers from ScanLine should not be kept across such a replacement.
void TCanvas::SetPixel(int x, int y, TColor color) {
  if (x < 0 || y < 0 || x >= Owner.Width() || y >= Owner.Height()) return;
  uint8_t *p = Owner.ScanLine(y) + 3 * static_cast<size_t>(x);
  // Blue sits in the colour's third byte but comes first in memory: clBlue, 0xFF0000, is stored as
  // FF 00 00.
  p[0] = static_cast<uint8_t>(color >> 16);
  p[1] = static_cast<uint8_t>(color >> 8);
  p[2] = static_cast<uint8_t>(color);
}

TColor TCanvas::GetPixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= Owner.Width() || y >= Owner.Height()) return 0;
  const uint8_t *p = Owner.ScanLine(y) + 3 * static_cast<size_t>(x);
  return (TColor(p[0]) << 16) | (TColor(p[1]) << 8) | TColor(p[2]);
}

TBitmap::TBitmap() : Canvas(std::make_unique<TCanvas>(*this)) {}

// Rounds up to a multiple of 4: width 5 needs 15 bytes and gets 16, width 4 stays at 12, width 0
// gives 0.
static size_t RowBytesFor(int width) { return (static_cast<size_t>(width) * 3 + 3) & ~size_t(3); }

void TBitmap::SetSize(int width, int height) {
  if (width < 0 || height < 0 || width > MaxSide || height > MaxSide)
    throw Exception("Invalid bitmap size " + std::to_string(width) + " x " + std::to_string(height));
  // One zero side makes both zero, so 0 x 10 becomes 0 x 0.
  if (width == 0 || height == 0) width = height = 0;
  W = width;
  H = height;
  RowBytes = RowBytesFor(W);
  Pixels.assign(RowBytes * H, 0);
  Changed();
}

uint8_t *TBitmap::ScanLine(int y) {
  if (y < 0 || y >= H) throw Exception("Scan line index out of range");
  return Pixels.data() + RowBytes * y;
}

const uint8_t *TBitmap::ScanLine(int y) const { return const_cast<TBitmap *>(this)->ScanLine(y); }

// Canvas and OnChange stay with their own bitmap. Assigning a bitmap to itself returns without a
// notification.
void TBitmap::Assign(const TBitmap *source) {
  if (source == this) return;
  if (source == nullptr) {
    W = H = 0;
    RowBytes = 0;
    Pixels.clear();
  } else {
    W = source->W;
    H = source->H;
    RowBytes = source->RowBytes;
    Pixels = source->Pixels;
  }
  Changed();
}

// Canvas is not swapped, because each canvas holds a reference to the bitmap it was made for.
void TBitmap::AssignSwapping(TBitmap &source) {
  if (&source == this) return;
  std::swap(W, source.W);
  std::swap(H, source.H);
  std::swap(RowBytes, source.RowBytes);
  Pixels.swap(source.Pixels);
  Changed();
}

void TBitmap::Changed() {
  if (OnChange) OnChange();
}

namespace {

uint16_t Le16(const uint8_t *p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t *p) {
  // Each byte is widened before the shift; as an int, a top byte of 0x80 or more would run into
  // the sign bit.
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

[[noreturn]] void Bad(const std::string &why) { throw Exception("Bitmap image is not valid: " + why); }

} // namespace

// Checks and reads work on local variables, and the members change only once the pixels are
// complete, which is how a failed load leaves the old picture intact.
void TBitmap::LoadFromStream(TStream &stream) {
  const size_t start = stream.Position;
  // A position past the end counts as 0 bytes instead of wrapping round.
  const size_t avail = stream.Size() > start ? stream.Size() - start : 0;
  uint8_t head[54];
  if (avail < sizeof head || stream.Read(head, sizeof head) != sizeof head)
    Bad("stream too short for the headers");
  if (head[0] != 'B' || head[1] != 'M') Bad("missing BM signature");
  const uint32_t offBits = Le32(head + 10);
  const uint32_t infoSize = Le32(head + 14);
  const int32_t width = static_cast<int32_t>(Le32(head + 18));
  const int32_t height = static_cast<int32_t>(Le32(head + 22));
  const uint16_t planes = Le16(head + 26);
  const uint16_t bitCount = Le16(head + 28);
  const uint32_t compression = Le32(head + 30);
  if (infoSize < 40) Bad("unsupported info header size " + std::to_string(infoSize));
  if (planes != 1) Bad("plane count " + std::to_string(planes));
  if (bitCount != 24) Bad("unsupported depth of " + std::to_string(bitCount) + " bits");
  if (compression != 0) Bad("compressed images are not supported");
  if (width < 0) Bad("negative width " + std::to_string(width));
  if (height == INT32_MIN) Bad("height " + std::to_string(height) + " out of range");
  const bool topDown = height < 0;
  // A negative height marks top-down rows: -10 means 10 rows, first row on top. Widening comes
  // before the negation.
  const int64_t rows = topDown ? -int64_t(height) : int64_t(height);
  if (width > MaxSide || rows > MaxSide)
    Bad("size " + std::to_string(width) + " x " + std::to_string(rows) + " too large");
  // 64-bit: 14 + an info size near 4 GiB must not wrap round to a small number.
  if (uint64_t(offBits) < 14 + uint64_t(infoSize)) Bad("pixel offset inside the headers");
  const size_t stride = RowBytesFor(width);
  const uint64_t pixelBytes = uint64_t(stride) * uint64_t(rows);
  // The side limit alone is not enough: 16384 x 16384 passes it but needs 805306368 bytes, four
  // times this limit.
  if (pixelBytes > MaxPixelBytes)
    Bad("size " + std::to_string(width) + " x " + std::to_string(rows) + " too large");
  const uint64_t need = uint64_t(offBits) + pixelBytes;
  // Compared before the buffer is allocated, so a short stream with a large size in its header
  // costs no memory.
  if (need > avail) Bad("pixel data truncated");
  if (width == 0 || rows == 0) {
    // No pixels to read: an empty picture (and no copy from or to a null buffer).
    W = H = 0;
    RowBytes = 0;
    Pixels.clear();
    Changed();
    return;
  }

  std::vector<uint8_t> pixels(stride * rows);
  // The pixel offset counts from the file header, which need not be at the stream's beginning.
  stream.Position = start + offBits;
  if (stream.Read(pixels.data(), pixels.size()) != pixels.size()) Bad("pixel data truncated");
  // Turns bottom-up rows over: with 3 rows, output row 0 comes from input row 2.
  if (!topDown && rows > 1) {
    std::vector<uint8_t> flipped(pixels.size());
    for (int64_t y = 0; y < rows; ++y)
      std::memcpy(flipped.data() + stride * y, pixels.data() + stride * (rows - 1 - y), stride);
    pixels.swap(flipped);
  }
  W = width;
  H = static_cast<int>(rows);
  RowBytes = stride;
  Pixels.swap(pixels);
  Changed();
}

TBitmap *TPicture::Bitmap() {
  if (!Bmp) {
    Bmp = std::make_unique<TBitmap>();
    // OnChange is looked up at each call, so it may be set after the bitmap was made. The lambda
    // holds this picture's address, so the picture must not be moved.
    Bmp->OnChange = [this] {
      if (OnChange) OnChange();
    };
  }
  return Bmp.get();
}
