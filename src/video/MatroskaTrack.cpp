// SPDX-License-Identifier: MIT
#include "video/MatroskaTrack.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t EbmlHeader = 0x1A45DFA3, Segment = 0x18538067, Info = 0x1549A966,
                   TimestampScale = 0x2AD7B1, Tracks = 0x1654AE6B, TrackEntry = 0xAE, TrackNumber = 0xD7,
                   TrackType = 0x83, DefaultDuration = 0x23E383, Cluster = 0x1F43B675, Timestamp = 0xE7,
                   SimpleBlock = 0xA3, BlockGroup = 0xA0, Block = 0xA1, Cues = 0x1C53BB6B, Tags = 0x1254C367,
                   Chapters = 0x1043A770, Attachments = 0x1941A469, SeekHead = 0x114D9B74, Void = 0xEC;
constexpr uint64_t VideoTrack = 1;
// Bounds the walk of a file made of tiny elements; real files hold far fewer of a kind.
constexpr size_t MostElements = 4'000'000;

struct Element {
  uint32_t Id = 0;
  uint64_t Body = 0, End = 0;
};

// An element read: whole, damaged (its header is no valid one, or it runs past its
// parent), or of no known size (a file still being written, or more than is walked).
enum class Read { Whole, Damaged, Unknown };

class Walker {
public:
  Walker(const ReadBytesAt &read) : Bytes(read) {}

  // The element at `at`, wholly inside [at, to).
  Read At(uint64_t at, uint64_t to, Element &e) {
    uint8_t b[8];
    if (at >= to || !Bytes(at, b, 1)) return Read::Damaged;
    const int idLength = Leading(b[0]);
    if (idLength > 4 || to - at < uint64_t(idLength) || !Bytes(at, b, size_t(idLength))) return Read::Damaged;
    e.Id = 0;
    for (int i = 0; i < idLength; ++i)
      e.Id = e.Id << 8 | b[i];
    const uint64_t sizeAt = at + uint64_t(idLength);
    if (sizeAt >= to || !Bytes(sizeAt, b, 1)) return Read::Damaged;
    const int sizeLength = Leading(b[0]);
    if (sizeLength > 8 || to - sizeAt < uint64_t(sizeLength) || !Bytes(sizeAt, b, size_t(sizeLength)))
      return Read::Damaged;
    uint64_t size = b[0] & (0xFFu >> sizeLength);
    bool unknown = size == (0xFFu >> sizeLength);
    for (int i = 1; i < sizeLength; ++i) {
      size = size << 8 | b[i];
      unknown = unknown && b[i] == 0xFF;
    }
    e.Body = sizeAt + uint64_t(sizeLength);
    if (unknown || ++Walked > MostElements) return Read::Unknown;
    if (size > to - e.Body) return Read::Damaged;
    e.End = e.Body + size;
    return Read::Whole;
  }

  // An unsigned integer element's value (at most 8 bytes).
  bool Unsigned(const Element &e, uint64_t &value) {
    uint8_t b[8];
    const uint64_t n = e.End - e.Body;
    if (n > 8 || !Bytes(e.Body, b, size_t(n))) return false;
    value = 0;
    for (uint64_t i = 0; i < n; ++i)
      value = value << 8 | b[i];
    return true;
  }

  // True once more elements were walked than any real file holds.
  bool Spent() const { return Walked > MostElements; }

  // A block's track number, its time relative to its cluster's, whether it is shown, and
  // how many pictures its lacing packs into it.
  bool BlockHead(const Element &e, uint64_t &track, int &relative, bool &shown, int &frames) {
    uint8_t b[12];
    const uint64_t n = std::min<uint64_t>(e.End - e.Body, sizeof b);
    if (n < 4 || !Bytes(e.Body, b, size_t(n))) return false;
    const int length = Leading(b[0]);
    if (length > 8 || uint64_t(length) + 3 > n) return false;
    track = b[0] & (0xFFu >> length);
    for (int i = 1; i < length; ++i)
      track = track << 8 | b[i];
    relative = int16_t(uint16_t(b[length] << 8 | b[length + 1]));
    const uint8_t flags = b[length + 2];
    shown = !(flags & 0x08);
    frames = 1;
    if (flags & 0x06) {
      if (uint64_t(length) + 4 > n) return false;
      frames = b[length + 3] + 1;
    }
    return true;
  }

  // The next place in [from, to) where a whole element of the 4-byte `id` starts, its
  // first child a `first`: where a demuxer would pick up again after damage. `to` when
  // there is none.
  uint64_t Find(uint64_t from, uint64_t to, uint32_t id, uint32_t first) {
    uint8_t chunk[4096];
    const uint8_t want[4] = {uint8_t(id >> 24), uint8_t(id >> 16), uint8_t(id >> 8), uint8_t(id)};
    for (uint64_t at = from; at < to && to - at >= 4;) {
      const size_t n = size_t(std::min<uint64_t>(sizeof chunk, to - at));
      if (!Bytes(at, chunk, n)) return to;
      for (size_t i = 0; i + 4 <= n; ++i) {
        Element e, child;
        if (std::memcmp(chunk + i, want, 4) == 0 && At(at + i, to, e) == Read::Whole && e.Id == id &&
            At(e.Body, e.End, child) == Read::Whole && child.Id == first)
          return at + i;
        if (Walked > MostElements) return to;
      }
      at += n - 3; // an id may lie across the chunks' edge
    }
    return to;
  }

private:
  // The length of a variable-size integer, from its first byte's leading zeros (9: none set).
  static int Leading(uint8_t first) {
    int n = 1;
    for (uint8_t mask = 0x80; mask && !(first & mask); mask >>= 1)
      ++n;
    return n;
  }

  const ReadBytesAt &Bytes;
  size_t Walked = 0;
};

// A cluster's blocks: the latest start of the video track's shown pictures, the time of the
// last block read, and whether its elements are damaged.
struct ClusterRead {
  Read Result = Read::Whole;
  bool HasTime = false, HasVideo = false;
  double Base = 0, LastBlock = 0, LastPicture = 0;
};

ClusterRead WalkCluster(Walker &walk, const Element &cluster, uint64_t video, uint64_t scale,
                        uint64_t frameNs) {
  ClusterRead r;
  uint64_t base = 0;
  const auto take = [&](const Element &block) {
    uint64_t track = 0;
    int relative = 0, frames = 1;
    bool shown = true;
    if (!walk.BlockHead(block, track, relative, shown, frames)) return false;
    const double start = (double(base) + relative) * double(scale) / 1e9;
    r.LastBlock = start;
    if (track != video || !shown) return true;
    // Laced pictures follow one another at the track's rate.
    const double last = start + double(frameNs) * (frames - 1) / 1e9;
    r.LastPicture = r.HasVideo ? std::max(r.LastPicture, last) : last;
    r.HasVideo = true;
    return true;
  };
  // A block before the cluster's time, or one that cannot be read, is damage too.
  const auto damaged = [&] {
    r.Result = Read::Damaged;
    return r;
  };
  for (uint64_t at = cluster.Body; at < cluster.End;) {
    Element e;
    if ((r.Result = walk.At(at, cluster.End, e)) != Read::Whole) return r;
    at = e.End;
    if (e.Id == Timestamp) {
      if (r.HasTime || !walk.Unsigned(e, base)) return damaged();
      r.HasTime = true;
      r.Base = r.LastBlock = double(base) * double(scale) / 1e9;
    } else if (e.Id == SimpleBlock) {
      if (!r.HasTime || !take(e)) return damaged();
    } else if (e.Id == BlockGroup) {
      Element block;
      bool haveBlock = false;
      for (uint64_t in = e.Body; in < e.End;) {
        Element g;
        if ((r.Result = walk.At(in, e.End, g)) != Read::Whole) return r;
        in = g.End;
        if (g.Id == Block) {
          block = g;
          haveBlock = true;
        }
      }
      if (haveBlock && (!r.HasTime || !take(block))) return damaged();
    }
  }
  return r;
}

} // namespace

MatroskaVideo ReadMatroskaVideo(const ReadBytesAt &read, uint64_t size) {
  Walker walk(read);
  Element head, segment;
  if (walk.At(0, size, head) != Read::Whole || head.Id != EbmlHeader ||
      walk.At(head.End, UINT64_MAX, segment) != Read::Whole || segment.Id != Segment)
    return {};
  // A file cut short: its clusters up to the cut still say where they are damaged, but not
  // where the pictures were meant to end.
  const bool cut = segment.End > size;
  if (cut) segment.End = size;
  uint64_t scale = 1'000'000, video = 0, frameNs = 0;
  struct Piece {
    Element Cluster;
    bool AfterDamage; // found by looking for it past damage
  };
  std::vector<Piece> clusters;
  bool skipped = false, tail = false, cutPastPictures = false;
  for (uint64_t at = segment.Body; at < segment.End;) {
    Element e;
    Read read = walk.At(at, segment.End, e);
    // Only a cluster being written has no size yet; anything else without one is damage.
    if (read == Read::Unknown && (e.Id == Cluster || walk.Spent())) return {};
    if (read != Read::Whole) {
      // The walk picks up again where a demuxer would. Without a cluster past the damage,
      // it is the cut of a file cut short, or lies past the clusters read (in the index,
      // the tags: told, as damage after the last picture read).
      if (video == 0) return {};
      const uint64_t next = walk.Find(at + 1, segment.End, Cluster, Timestamp);
      if (next >= segment.End) {
        tail = true;
        // Cut in the index or the tags after the clusters: every picture is there.
        cutPastPictures = cut && (e.Id == Cues || e.Id == Tags || e.Id == Chapters || e.Id == Attachments ||
                                  e.Id == SeekHead || e.Id == Void);
        break;
      }
      skipped = true;
      at = next;
      continue;
    }
    at = e.End;
    if (e.Id == Cluster) {
      clusters.push_back({e, skipped});
      skipped = false;
    } else if (e.Id == Info) {
      for (uint64_t in = e.Body; in < e.End;) {
        Element c;
        if (walk.At(in, e.End, c) != Read::Whole) return {};
        in = c.End;
        if (c.Id == TimestampScale && (!walk.Unsigned(c, scale) || scale == 0)) return {};
      }
    } else if (e.Id == Tracks && video == 0) {
      for (uint64_t in = e.Body; in < e.End && video == 0;) {
        Element entry;
        if (walk.At(in, e.End, entry) != Read::Whole) return {};
        in = entry.End;
        if (entry.Id != TrackEntry) continue;
        uint64_t number = 0, type = 0, duration = 0;
        for (uint64_t t = entry.Body; t < entry.End;) {
          Element c;
          if (walk.At(t, entry.End, c) != Read::Whole) return {};
          t = c.End;
          if ((c.Id == TrackNumber && !walk.Unsigned(c, number)) ||
              (c.Id == TrackType && !walk.Unsigned(c, type)) ||
              (c.Id == DefaultDuration && !walk.Unsigned(c, duration)))
            return {};
        }
        if (type == VideoTrack && number > 0) {
          video = number;
          frameNs = duration;
        }
      }
    }
  }
  if (video == 0) return {};
  MatroskaVideo out;
  bool any = false, damaged = false;
  bool toCome = false; // the damaged stretch ends at the next cluster whose time is read
  double lastTime = 0; // of the last block or cluster read
  const auto damage = [&] {
    if (damaged) return;
    damaged = toCome = true;
    out.DamagedFrom = std::max(lastTime, 0.0);
  };
  for (const Piece &piece : clusters) {
    const ClusterRead c = WalkCluster(walk, piece.Cluster, video, scale, frameNs);
    if (c.Result == Read::Unknown) return {};
    if (piece.AfterDamage) damage();
    if (toCome && c.HasTime) {
      out.DamagedTo = c.Base;
      toCome = false;
    }
    if (c.HasVideo) {
      out.LastPicture = any ? std::max(out.LastPicture, c.LastPicture) : c.LastPicture;
      any = true;
    }
    if (c.HasTime) lastTime = c.LastBlock;
    if (c.Result == Read::Damaged) damage();
  }
  if (tail && !cut) damage();
  // Times of 64-bit ticks stay finite in a double; a block may lie before time 0, and a
  // cluster's time before the block read last.
  if ((cut && !cutPastPictures) || out.LastPicture < 0) out.LastPicture = 0;
  if (out.DamagedTo >= 0 && out.DamagedTo < out.DamagedFrom) out.DamagedTo = -1;
  return out;
}

MatroskaVideo ReadMatroskaFile(const std::string &path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat st;
  MatroskaVideo video;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    std::vector<uint8_t> window(16384);
    uint64_t from = 0, held = 0;
    video = ReadMatroskaVideo(
        [&](uint64_t at, uint8_t *out, size_t n) {
          if (n > window.size()) return false;
          if (at < from || at - from > held || n > held - (at - from)) {
            if (at > uint64_t(INT64_MAX)) return false;
            const ssize_t got = pread(fd, window.data(), window.size(), off_t(at));
            from = at;
            held = got > 0 ? uint64_t(got) : 0;
            if (n > held) return false;
          }
          std::memcpy(out, window.data() + (at - from), n);
          return true;
        },
        uint64_t(st.st_size));
  }
  close(fd);
  return video;
}
