// SPDX-License-Identifier: MIT
#pragma once
// Any frame into the 352 x 288 BGR picture the analysis works on, by the geometry of a
// FrameFit: packed RGB in any byte order, or planar YUV (I420, NV12). Each picture pixel is
// the mean of at most 2 x 2 frame pixels at the middle of the area it covers, so a large
// frame costs what reading a few of its rows costs, and no frame pixel is read twice; a
// frame at most twice the picture's size is averaged whole, and a 352 x 288 packed frame
// is copied exactly.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/FrameFit.h"
#include "platform/vcl/Graphics.h"

struct PixelPlanes {
  enum class Layout { Packed, I420, Nv12 };
  Layout Kind = Layout::Packed;
  const uint8_t *Data[3] = {nullptr, nullptr, nullptr};
  std::ptrdiff_t Stride[3] = {0, 0, 0};
  int Width = 0, Height = 0;
  // Packed: bytes per pixel and where red, green and blue sit in a pixel.
  int PixelBytes = 3, R = 2, G = 1, B = 0;
  // YUV: limited range; the matrix as the stream tags it, or BT.709 from 720 rows up and
  // BT.601 below, as decoders tag them unless told otherwise.
  enum class Matrix { ByHeight, Bt601, Bt709 };
  Matrix Colours = Matrix::ByHeight;
};

// The rows and columns a fit samples, made once per frame size and fit.
struct FitPlan {
  FrameFit Fit;
  // Per destination row / column: the first frame row / column sampled and how many (1 or 2).
  std::vector<int> Row, RowCount, Column, ColumnCount;
  // Per destination column, the byte offsets in a row of its first and second sample (the
  // first again when there is one), for the pixel size they were made for.
  std::vector<int32_t> First, Second;
  int OffsetsFor = 0;
  // Per destination column, the chroma cell under its samples' middle (I420: in a chroma
  // row; NV12: the byte offset of its u in the interleaved row).
  std::vector<int32_t> Chroma;
  PixelPlanes::Layout ChromaFor = PixelPlanes::Layout::Packed;
  // I420 rows eight columns at a time (picturefit::YuvGroups), for frames this wide.
  std::vector<int32_t> GroupLuma, GroupChroma;
  std::vector<uint8_t> GroupMasks;
  int GroupsFor = -1;
};
FitPlan MakeFitPlan(const FrameFit &fit);

// Fills `picture` (made 352 x 288) from `frame`; outside the fit's destination it is black.
void FitPicture(const PixelPlanes &frame, FitPlan &plan, TBitmap &picture);

namespace picturefit {
// One picture row of a packed frame from frame rows a and b (PictureFitKernel.inc).
using PackedRowFn = void (*)(const uint8_t *a, const uint8_t *b, const int32_t *first, const int32_t *second,
                             int count, int pixelBytes, int r, int g, int bl, uint8_t *out);
PackedRowFn PackedRowFor(int isa);
// The leading columns of an I420 row whose samples eight at a time lie within 32 bytes of
// luma and 16 of each chroma row, all inside the rows: group g starts at Luma[g] and
// Chroma[g] and takes its samples by the byte shuffles at Masks + 48 g (luma from the 16
// bytes there, luma from the 16 after, chroma), as pairs of luma bytes and single chroma ones.
struct YuvGroups {
  int Count = 0;
  const int32_t *Luma = nullptr, *Chroma = nullptr;
  const uint8_t *Masks = nullptr;
};
// One picture row of a 4:2:0 frame (PictureFitKernel.inc).
using YuvRowFn = void (*)(const uint8_t *a, const uint8_t *b, const uint8_t *u, const uint8_t *v,
                          const int32_t *first, const int32_t *second, const int32_t *chroma, int count,
                          const int32_t *k, const YuvGroups &groups, uint8_t *out);
YuvRowFn YuvRowFor(int isa);
} // namespace picturefit
