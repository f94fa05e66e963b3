// SPDX-License-Identifier: MIT
// libFuzzer target: the picture headers read before decoding (sizes, a GIF's pictures,
// whether a file is cut short or damaged, a JPEG's orientation, the type a signature
// names, a Motion JPEG stream's pictures). Reads stay within the bytes given (ASan) and the
// answers agree with one another.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "video/PictureHeader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  PictureSize s;
  const bool known = ReadPictureSize(data, size, s);
  if (known && (s.Width < 0 || s.Height < 0)) std::abort();
  const std::string large = PictureTooLarge(data, size, 8192);
  if (!large.empty() && (!known || (s.Width <= 8192 && s.Height <= 8192))) std::abort();
  const int64_t pictures = GifPictureCount(data, size);
  if (pictures < -1) std::abort();
  const std::string cut = PictureCutShort(data, size);
  // Without a size, only a file too short to hold one is cut short.
  if (!cut.empty() && !known && size >= 24) std::abort();
  const int orientation = JpegOrientation(data, size);
  if (orientation < 1 || orientation > 8) std::abort();
  const std::string type = PictureType(data, size);
  // Damage is told only of a PNG or JPEG that is not cut short.
  if (!PictureDamaged(data, size).empty() && (!cut.empty() || (!known && type != "image/jpeg"))) std::abort();
  if (!type.empty() && type.rfind("image/", 0) != 0) std::abort();
  (void)JpegHoldsMorePictures(data, size);
  // A walk of pictures one after another: each takes at least its start marker.
  const JpegStream stream = WalkJpegStream(data, size);
  if ((stream.Pictures + stream.BrokenAt.size()) * 2 > size ||
      !std::is_sorted(stream.BrokenAt.begin(), stream.BrokenAt.end()))
    std::abort();
  return 0;
}
