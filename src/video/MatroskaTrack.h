// SPDX-License-Identifier: MIT
#pragma once
// What a Matroska/WebM file's structure says of its pictures, read from the element
// headers only (never their pictures), so that a file's own layout can be checked
// against what a demuxer delivered.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// Reads n bytes at an offset of the file; false when they are not all there.
using ReadBytesAt = std::function<bool(uint64_t at, uint8_t *out, size_t n)>;

// What a whole Matroska/WebM file's structure says of its first video track.
struct MatroskaVideo {
  // When its last picture starts, in seconds from time 0: the latest time of a shown
  // picture that can be read. Matroska names no length per track, a file's sound may run
  // on past its pictures, and the last picture may last any time. 0 when unknown (and
  // for a file cut short).
  double LastPicture = 0;
  // The first stretch where the clusters' elements are damaged, so that a demuxer has to
  // pass over what follows there: from the time of the last block read before it to the
  // next cluster's time (To is -1 when no cluster follows, or its time is damaged too).
  // From is -1 when nothing is damaged.
  double DamagedFrom = -1, DamagedTo = -1;
};

// Reads the element headers of a Matroska/WebM file of `size` bytes (never its pictures);
// a file cut short is read up to its cut. All zero and -1 when the bytes are no Matroska,
// a size is unknown (a file still being written, or streamed), its head is damaged, or it
// holds no video track.
MatroskaVideo ReadMatroskaVideo(const ReadBytesAt &read, uint64_t size);

// The same of a file on disk, read through a small window (element headers lie close
// together, and a seek per header would cost a system call each). All zero and -1 when
// the file cannot be read.
MatroskaVideo ReadMatroskaFile(const std::string &path);
