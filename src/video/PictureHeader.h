// SPDX-License-Identifier: MIT
#pragma once
// The size a picture file announces in its first bytes (PNG, JPEG, BMP, GIF), read
// before anything is decoded, so that a picture too large to read is refused without
// allocating it. Reads only within the bytes given.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct PictureSize {
  int64_t Width = 0, Height = 0;
};

// True with the size when the bytes start a PNG, JPEG, BMP or GIF whose header holds it;
// false for anything else (or a header cut short).
bool ReadPictureSize(const uint8_t *data, size_t size, PictureSize &out);

// "the pictures are W x H, larger than the 8192 x 8192 facetrack reads" when the bytes
// announce a picture wider or taller than `most`; empty otherwise.
std::string PictureTooLarge(const uint8_t *data, size_t size, int most);

// The number of pictures a GIF holds, counted from its blocks without decoding; -1 when
// the bytes are no GIF or its blocks run past the end.
int64_t GifPictureCount(const uint8_t *data, size_t size);

// "it is cut short" when the bytes start a PNG, JPEG, GIF or uncompressed BMP whose end is
// missing (a file cut by a full disk or a broken copy), which some decoders would give as
// a picture with its rest black; empty otherwise.
std::string PictureCutShort(const uint8_t *data, size_t size);

// Where a whole PNG or JPEG ends in its bytes: just past its end chunk or marker, found
// by walking its chunks or segments (bytes after it, such as a phone's motion clip or a
// second picture, are no part of it). 0 when there is no such end.
size_t PictureEnd(const uint8_t *data, size_t size);

// Whether a JPEG names pictures stored after it (a multi-picture index: a phone's gain map
// or preview), which make it one photo, not a stream of pictures.
bool JpegHoldsMorePictures(const uint8_t *data, size_t size);

// The JPEG pictures one after another in a Motion JPEG stream, walked by their segments
// (a picture's thumbnail is part of it): how many are whole, where those are that are
// damaged (cut short by the start of the next, segments that lead nowhere, or a scan and
// end whose start was lost), counted in pictures before them, and whether the last one has
// no end (after the others). Other bytes between pictures are passed over.
struct JpegStream {
  uint64_t Pictures = 0;
  std::vector<uint64_t> BrokenAt;
  bool LastCut = false;
};
JpegStream WalkJpegStream(const uint8_t *data, size_t size);

// "it is damaged" when a PNG's or JPEG's bytes, whole to their end, hold a chunk or
// segment whose length runs past that end: a decoder that parses its input as one stream
// would take the next pictures' bytes as the rest of it. Empty otherwise (and for a file
// cut short: PictureCutShort tells that).
std::string PictureDamaged(const uint8_t *data, size_t size);

// The EXIF orientation (1 to 8) a JPEG's bytes carry before its picture data: how its
// stored pixels are turned and mirrored from upright (a phone photo taken upright is
// stored on its side with 6 or 8). 1, upright, when the bytes name none.
int JpegOrientation(const uint8_t *data, size_t size);

// The media type the bytes' first signature names ("image/png", "image/jpeg", "image/bmp",
// "image/gif", "image/tiff", "image/x-portable-pixmap"); empty for none of them. A file's
// own bytes say what it is where its name's extension does not (a PNG saved as .jpg).
std::string PictureType(const uint8_t *data, size_t size);
