// SPDX-License-Identifier: MIT
#include "video/PictureHeader.h"

#include <algorithm>
#include <cstring>

namespace {

uint32_t Be16(const uint8_t *p) { return uint32_t(p[0]) << 8 | p[1]; }
uint32_t Be32(const uint8_t *p) { return Be16(p) << 16 | Be16(p + 2); }
uint32_t Le16(const uint8_t *p) { return uint32_t(p[1]) << 8 | p[0]; }
uint32_t Le32(const uint8_t *p) { return Le16(p + 2) << 16 | Le16(p); }

bool Png(const uint8_t *d, size_t n, PictureSize &out) {
  static const uint8_t magic[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (n < 24 || std::memcmp(d, magic, 8) != 0 || std::memcmp(d + 12, "IHDR", 4) != 0) return false;
  out.Width = Be32(d + 16);
  out.Height = Be32(d + 20);
  return true;
}

// Markers that stand alone, with no length after them.
bool Lengthless(uint8_t marker) {
  return marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7);
}

// The frame header (SOFn) follows any number of other segments (EXIF, tables).
bool Jpeg(const uint8_t *d, size_t n, PictureSize &out) {
  if (n < 4 || d[0] != 0xFF || d[1] != 0xD8) return false;
  size_t at = 2;
  while (at + 4 <= n) {
    if (d[at] != 0xFF) return false;
    const uint8_t marker = d[at + 1];
    if (marker == 0xFF) { // fill byte
      ++at;
      continue;
    }
    if (Lengthless(marker)) {
      at += 2;
      continue;
    }
    const size_t length = Be16(d + at + 2);
    if (length < 2) return false;
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      if (at + 9 > n || length < 7) return false;
      out.Height = Be16(d + at + 5);
      out.Width = Be16(d + at + 7);
      return true;
    }
    if (marker == 0xD9 || marker == 0xDA) return false; // the end or the picture data, no frame header
    at += 2 + length;
  }
  return false;
}

bool Bmp(const uint8_t *d, size_t n, PictureSize &out) {
  if (n < 26 || d[0] != 'B' || d[1] != 'M') return false;
  const uint32_t header = Le32(d + 14);
  if (header == 12) { // the old OS/2 header: 16-bit sizes
    out.Width = Le16(d + 18);
    out.Height = Le16(d + 20);
    return true;
  }
  if (header < 40) return false;
  const int32_t w = int32_t(Le32(d + 18)), h = int32_t(Le32(d + 22));
  // Rows run top-down when the height is negative.
  out.Width = w < 0 ? -int64_t(w) : w;
  out.Height = h < 0 ? -int64_t(h) : h;
  return true;
}

bool Gif(const uint8_t *d, size_t n, PictureSize &out) {
  if (n < 10 || (std::memcmp(d, "GIF87a", 6) != 0 && std::memcmp(d, "GIF89a", 6) != 0)) return false;
  out.Width = Le16(d + 6);
  out.Height = Le16(d + 8);
  return true;
}

// Data after a picture's end (a phone's motion clip after a JPEG, padding) leaves the
// picture whole: its end is found by walking its structure, not at the file's last bytes.
// The offset just past the end chunk; 0 when the walk does not reach one.
size_t PngEnd(const uint8_t *d, size_t n) {
  size_t at = 8;
  while (at + 12 <= n) {
    const uint32_t length = Be32(d + at);
    if (length > 0x7FFFFFFFu) return 0;
    if (std::memcmp(d + at + 4, "IEND", 4) == 0) return at + 12;
    at += 12 + size_t(length);
  }
  return 0;
}

// From `at` in a scan's coded bytes to the next marker: 0xFF 0x00 is a coded 0xFF, 0xFF
// 0xD0..0xD7 a restart, 0xFF 0xFF a fill byte. `n` when the bytes end first.
size_t SkipCoded(const uint8_t *d, size_t n, size_t at) {
  for (;;) {
    const void *ff = at < n ? std::memchr(d + at, 0xFF, n - at) : nullptr;
    if (!ff) return n;
    at = size_t(static_cast<const uint8_t *>(ff) - d);
    if (at + 1 >= n) return n;
    const uint8_t next = d[at + 1];
    if (next != 0x00 && next != 0xFF && !(next >= 0xD0 && next <= 0xD7)) return at;
    at += next == 0xFF ? 1 : 2;
  }
}

// A JPEG walked from segment to segment, each scan's coded bytes to the marker after them,
// to the end marker; an embedded thumbnail's end lies inside a segment and is stepped
// over. `End` is the offset just past the end marker (0 when the walk does not reach
// one); `PastEnd`, that a segment's length runs past the last byte. With `resync`, bytes
// out of step are passed over to the next marker, as decoders resynchronise; without, they
// end the walk.
struct JpegWalk {
  size_t End = 0;
  bool PastEnd = false;
  bool NextPicture = false; // a start marker before the end: cut short, another picture after
  size_t Next = 0;          // where that marker is
};
JpegWalk WalkJpeg(const uint8_t *d, size_t n, bool resync) {
  size_t at = 2;
  while (at + 2 <= n) {
    if (d[at] != 0xFF) {
      const void *ff = resync ? std::memchr(d + at, 0xFF, n - at) : nullptr;
      if (!ff) return {};
      at = size_t(static_cast<const uint8_t *>(ff) - d);
      continue;
    }
    const uint8_t marker = d[at + 1];
    if (marker == 0xD9) return {at + 2, false};
    if (marker == 0xD8) return {0, false, true, at};
    if (marker == 0xFF) {
      ++at;
      continue;
    }
    if (Lengthless(marker) || (resync && marker == 0x00)) {
      at += 2;
      continue;
    }
    if (at + 4 > n) return {};
    const size_t length = Be16(d + at + 2);
    if (length < 2 && !resync) return {};
    if (at + 2 + length > n) return {0, true};
    at += 2 + std::max<size_t>(length, 2);
    if (marker == 0xDA) at = SkipCoded(d, n, at);
  }
  return {};
}

} // namespace

bool ReadPictureSize(const uint8_t *data, size_t size, PictureSize &out) {
  if (!data) return false;
  return Png(data, size, out) || Jpeg(data, size, out) || Bmp(data, size, out) || Gif(data, size, out);
}

std::string PictureTooLarge(const uint8_t *data, size_t size, int most) {
  PictureSize s;
  if (!ReadPictureSize(data, size, s) || (s.Width <= most && s.Height <= most)) return {};
  return "the pictures are " + std::to_string(s.Width) + " x " + std::to_string(s.Height) +
         ", larger than the " + std::to_string(most) + " x " + std::to_string(most) + " facetrack reads";
}

int64_t GifPictureCount(const uint8_t *d, size_t n) {
  PictureSize unused;
  if (!d || !Gif(d, n, unused) || n < 13) return -1;
  size_t at = 13;
  if (d[10] & 0x80) at += 3u << ((d[10] & 7) + 1); // the global colour table
  // Data sub-blocks: a length byte, that many bytes, until a zero length.
  const auto skipBlocks = [&]() {
    while (at < n && d[at] != 0)
      at += 1 + size_t(d[at]);
    if (at >= n) return false;
    ++at;
    return true;
  };
  int64_t pictures = 0;
  while (at < n) {
    const uint8_t block = d[at];
    if (block == 0x3B) return pictures; // the trailer
    if (block == 0x21) {                // an extension: label, then sub-blocks
      at += 2;
      if (!skipBlocks()) return -1;
    } else if (block == 0x2C) { // a picture: descriptor, local colour table, code size, data
      if (at + 10 > n) return -1;
      const uint8_t packed = d[at + 9];
      at += 10;
      if (packed & 0x80) at += 3u << ((packed & 7) + 1);
      at += 1;
      if (!skipBlocks()) return -1;
      ++pictures;
    } else {
      return -1;
    }
  }
  return -1; // no trailer: the file is cut short
}

std::string PictureCutShort(const uint8_t *d, size_t n) {
  static const std::string cut = "it is cut short";
  PictureSize size;
  if (!d) return {};
  if (!ReadPictureSize(d, n, size)) {
    // A signature and too few bytes for the size after it: the file stops there. (More
    // bytes that tell no size are a broken header, not a short file.)
    const std::string type = PictureType(d, n);
    const bool stops =
        (type == "image/png" && n < 24) || (type == "image/gif" && n < 10) || (type == "image/jpeg" && n < 4);
    return stops ? cut : std::string();
  }
  if (Png(d, n, size)) {
    static const uint8_t end[8] = {0, 0, 0, 0, 'I', 'E', 'N', 'D'};
    if (n >= 12 && std::memcmp(d + n - 12, end, 8) == 0) return {};
    return PngEnd(d, n) ? std::string() : cut;
  }
  if (Jpeg(d, n, size)) {
    // A picture stopped in the middle with a whole one after it ends in an end marker too.
    if (WalkJpeg(d, n, true).NextPicture) return cut;
    // The end marker, allowing for a few bytes of padding after it.
    for (size_t i = n - 1, seen = 0; i > 0 && seen < 64; --i, ++seen)
      if (d[i - 1] == 0xFF && d[i] == 0xD9) return {};
    return WalkJpeg(d, n, false).End ? std::string() : cut;
  }
  if (Gif(d, n, size)) return GifPictureCount(d, n) < 0 ? cut : std::string();
  // BMP: uncompressed rows must all be there.
  if (n < 34 || Le32(d + 14) < 40 || Le32(d + 30) != 0) return {};
  const uint64_t bits = Le16(d + 28);
  const uint64_t stride = (size.Width * bits + 31) / 32 * 4;
  const uint64_t need = uint64_t(Le32(d + 10)) + stride * uint64_t(size.Height);
  return bits > 0 && need > n ? cut : std::string();
}

namespace {
// The first of a JPEG's segments before its picture data for which `wanted(marker, body,
// end)` holds (body and end: where the segment's bytes after its length begin and end, the
// end cut to the bytes there are), as the offset of its marker; 0 when there is none.
template <typename Wanted> size_t FindHeaderSegment(const uint8_t *d, size_t n, Wanted wanted) {
  if (!d || n < 4 || d[0] != 0xFF || d[1] != 0xD8) return 0;
  size_t at = 2;
  while (at + 4 <= n && d[at] == 0xFF) {
    const uint8_t marker = d[at + 1];
    if (marker == 0xFF) {
      ++at;
      continue;
    }
    if (Lengthless(marker)) {
      at += 2;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) return 0; // the picture data
    const size_t length = Be16(d + at + 2);
    if (length < 2) return 0;
    if (wanted(marker, at + 4, std::min(n, at + 2 + length))) return at;
    at += 2 + length;
  }
  return 0;
}
} // namespace

bool JpegHoldsMorePictures(const uint8_t *d, size_t n) {
  // APP2 "MPF\0": the index of the pictures after this one (a gain map, a preview).
  return FindHeaderSegment(d, n, [&](uint8_t marker, size_t body, size_t end) {
           return marker == 0xE2 && end >= body + 4 && std::memcmp(d + body, "MPF\0", 4) == 0;
         }) != 0;
}

int JpegOrientation(const uint8_t *d, size_t n) {
  // APP1 "Exif\0\0", then a TIFF header (byte order, 42, the first directory's offset).
  const size_t at = FindHeaderSegment(d, n, [&](uint8_t marker, size_t body, size_t end) {
    return marker == 0xE1 && end >= body + 14 && std::memcmp(d + body, "Exif\0\0", 6) == 0;
  });
  if (at == 0) return 1;
  const size_t body = at + 4, end = std::min(n, at + 2 + size_t(Be16(d + at + 2)));
  const uint8_t *tiff = d + body + 6;
  const size_t size = end - body - 6;
  const bool big = tiff[0] == 'M' && tiff[1] == 'M';
  if (!big && !(tiff[0] == 'I' && tiff[1] == 'I')) return 1;
  const auto u16 = [&](size_t o) { return big ? Be16(tiff + o) : Le16(tiff + o); };
  const auto u32 = [&](size_t o) { return big ? Be32(tiff + o) : Le32(tiff + o); };
  if (u16(2) != 42) return 1;
  const size_t ifd = u32(4);
  if (ifd > size || size - ifd < 2) return 1;
  const size_t entries = u16(ifd);
  for (size_t e = 0; e < entries && ifd + 2 + 12 * (e + 1) <= size; ++e) {
    const size_t entry = ifd + 2 + 12 * e;
    if (u16(entry) != 0x0112) continue;
    // A SHORT, one of it, held in the entry itself.
    const uint32_t value = u16(entry + 2) == 3 && u32(entry + 4) == 1 ? u16(entry + 8) : 1;
    return value >= 1 && value <= 8 ? int(value) : 1;
  }
  return 1;
}

size_t PictureEnd(const uint8_t *d, size_t n) {
  PictureSize size;
  if (!d) return 0;
  if (Png(d, n, size)) return PngEnd(d, n);
  if (Jpeg(d, n, size)) return WalkJpeg(d, n, false).End;
  return 0;
}

std::string PictureDamaged(const uint8_t *d, size_t n) {
  PictureSize size;
  if (!d || !PictureCutShort(d, n).empty()) return {};
  static const std::string damaged = "it is damaged";
  // A chunk's length that does not lead from chunk to chunk to the end.
  if (Png(d, n, size)) return PngEnd(d, n) ? std::string() : damaged;
  // A segment's length past the end: decoders that parse their input as a stream
  // (jpegdec) wait for the rest of it and take the next files' bytes as its own. The frame
  // header may lie behind the broken segment: the signature is enough.
  if (n >= 4 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF)
    return WalkJpeg(d, n, true).PastEnd ? damaged : std::string();
  return {};
}

JpegStream WalkJpegStream(const uint8_t *d, size_t n) {
  JpegStream stream;
  const auto broken = [&] { stream.BrokenAt.push_back(stream.Pictures + stream.BrokenAt.size()); };
  const auto isStart = [&](size_t at) { return d[at] == 0xFF && d[at + 1] == 0xD8 && d[at + 2] == 0xFF; };
  size_t at = 0;
  while (d && at + 3 <= n) {
    // Bytes between pictures are padding, unless they hold a picture's scan and end, or
    // end as a picture does: a picture whose start was lost.
    if (!isStart(at)) {
      size_t next = at + 1;
      bool scan = false, end = false;
      while (next + 3 <= n && !isStart(next)) {
        if (d[next] == 0xFF && d[next + 1] == 0xDA) scan = true;
        if (scan && d[next] == 0xFF && d[next + 1] == 0xD9) end = true;
        ++next;
      }
      // Or they end as a picture does, zeros after it aside.
      size_t last = next + 3 > n ? n : next;
      while (last > at && d[last - 1] == 0)
        --last;
      if (end || (last >= at + 2 && d[last - 2] == 0xFF && d[last - 1] == 0xD9)) broken();
      if (next + 3 > n) break;
      at = next;
      continue;
    }
    const JpegWalk walk = WalkJpeg(d + at, n - at, false);
    if (walk.End) {
      ++stream.Pictures;
      at += walk.End;
    } else if (walk.NextPicture) {
      broken();
      at += walk.Next;
    } else {
      // A segment that runs past the file's end, or segments that lead nowhere with no
      // picture after them: the last one is cut short. Otherwise it is damaged.
      size_t next = at + 2;
      while (!walk.PastEnd && next + 3 <= n && !isStart(next))
        ++next;
      if (walk.PastEnd || next + 3 > n) {
        stream.LastCut = true;
        break;
      }
      broken();
      at = next;
    }
  }
  return stream;
}

std::string PictureType(const uint8_t *data, size_t size) {
  auto starts = [&](const char *magic, size_t n) { return size >= n && std::memcmp(data, magic, n) == 0; };
  if (starts("\x89PNG\r\n\x1a\n", 8)) return "image/png";
  if (starts("\xff\xd8\xff", 3)) return "image/jpeg";
  if (starts("GIF87a", 6) || starts("GIF89a", 6)) return "image/gif";
  if (starts("II*\0", 4) || starts("MM\0*", 4)) return "image/tiff";
  if (starts("BM", 2) && size >= 14) return "image/bmp";
  if (size >= 3 && data[0] == 'P' && data[1] >= '1' && data[1] <= '6' &&
      (data[2] == ' ' || data[2] == '\n' || data[2] == '\r' || data[2] == '\t'))
    return "image/x-portable-pixmap";
  return {};
}
