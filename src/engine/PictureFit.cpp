// SPDX-License-Identifier: MIT
#include "engine/PictureFit.h"

#include <algorithm>

#include "analysis/WorkingState.h"
#include "simd/Isa.h"

namespace picturefit {
PackedRowFn PackedRowBaseline();
PackedRowFn PackedRowAvx2();
PackedRowFn PackedRowAvx512();
YuvRowFn YuvRowBaseline();
YuvRowFn YuvRowAvx2();
YuvRowFn YuvRowAvx512();

YuvRowFn YuvRowFor(int isa) { return ForIsa(Isa(isa), YuvRowBaseline(), YuvRowAvx2(), YuvRowAvx512()); }

PackedRowFn PackedRowFor(int isa) {
  return ForIsa(Isa(isa), PackedRowBaseline(), PackedRowAvx2(), PackedRowAvx512());
}
} // namespace picturefit

namespace {

// Destination cell i of `dstLength` covers source [start + i * len / dstLength, ...): the
// 1 or 2 source pixels at its middle, at most `most`.
void Sample(int srcStart, int srcLength, int dstLength, int most, std::vector<int> &first,
            std::vector<int> &count) {
  first.resize(dstLength);
  count.resize(dstLength);
  for (int i = 0; i < dstLength; ++i) {
    const int a = srcStart + int(int64_t(i) * srcLength / dstLength);
    const int b = std::max(a + 1, srcStart + int(int64_t(i + 1) * srcLength / dstLength));
    const int n = std::min(most, b - a);
    first[i] = std::min(a + (b - a - n) / 2, srcStart + srcLength - n);
    count[i] = n;
  }
}

// Limited-range YUV to BGR in 16.16 fixed point: 1.164 for luma; BT.709 1.793, 0.213 and
// 0.533, 2.113; BT.601 1.596, 0.392 and 0.813, 2.017 (YuvRow's order).
constexpr int32_t Bt709[5] = {76309, 117504, 13954, 34903, 138453};
constexpr int32_t Bt601[5] = {76309, 104597, 25675, 53279, 132201};

// The leading groups of eight columns whose loads stay inside rows `width` samples long
// (and chroma rows half that), with the shuffles that pick their samples.
void MakeGroups(FitPlan &plan, int width) {
  plan.GroupLuma.clear(), plan.GroupChroma.clear(), plan.GroupMasks.clear();
  const int chromaWidth = (width + 1) / 2;
  for (size_t g = 0; 8 * g + 8 <= plan.First.size(); ++g) {
    const size_t i = 8 * g;
    const int luma = plan.First[i], chroma = plan.Chroma[i];
    if (luma + 32 > width || chroma + 16 > chromaWidth || plan.Second[i + 7] - luma > 31 ||
        plan.Chroma[i + 7] - chroma > 15)
      break;
    uint8_t masks[48];
    std::fill(masks, masks + 48, uint8_t(0x80));
    for (int k = 0; k < 8; ++k) {
      const int pair[2] = {plan.First[i + k] - luma, plan.Second[i + k] - luma};
      for (int s = 0; s < 2; ++s)
        masks[(pair[s] < 16 ? 0 : 16) + 2 * k + s] = uint8_t(pair[s] % 16);
      masks[32 + k] = uint8_t(plan.Chroma[i + k] - chroma);
    }
    plan.GroupLuma.push_back(luma);
    plan.GroupChroma.push_back(chroma);
    plan.GroupMasks.insert(plan.GroupMasks.end(), masks, masks + 48);
  }
  plan.GroupsFor = width;
}

} // namespace

FitPlan MakeFitPlan(const FrameFit &fit) {
  FitPlan p;
  p.Fit = fit;
  // Reading a frame row costs the same for one pixel of it or two, so rows are what count:
  // where a picture row covers three frame rows or more, the one in the middle stands for them.
  Sample(fit.SrcY, fit.SrcHeight, fit.DstHeight, fit.SrcHeight >= 3 * fit.DstHeight ? 1 : 2, p.Row,
         p.RowCount);
  Sample(fit.SrcX, fit.SrcWidth, fit.DstWidth, 2, p.Column, p.ColumnCount);
  return p;
}

void FitPicture(const PixelPlanes &f, FitPlan &plan, TBitmap &picture) {
  if (picture.Width() != PlaneColumns || picture.Height() != PlaneRows)
    picture.SetSize(PlaneColumns, PlaneRows);
  const FrameFit &fit = plan.Fit;
  if (f.Kind == PixelPlanes::Layout::Packed && fit.Identity()) {
    for (int y = 0; y < PlaneRows; ++y) {
      const uint8_t *in = f.Data[0] + f.Stride[0] * y;
      uint8_t *out = picture.ScanLine(y);
      if (f.PixelBytes == 3 && f.B == 0 && f.R == 2) {
        std::copy(in, in + 3 * PlaneColumns, out);
        continue;
      }
      for (int x = 0; x < PlaneColumns; ++x, in += f.PixelBytes) {
        out[3 * x] = in[f.B];
        out[3 * x + 1] = in[f.G];
        out[3 * x + 2] = in[f.R];
      }
    }
    return;
  }
  const bool packed = f.Kind == PixelPlanes::Layout::Packed;
  const int bpp = packed ? f.PixelBytes : 1;
  if (plan.OffsetsFor != bpp || plan.First.size() != size_t(fit.DstWidth)) {
    plan.First.resize(fit.DstWidth);
    plan.Second.resize(fit.DstWidth);
    for (int i = 0; i < fit.DstWidth; ++i) {
      plan.First[i] = plan.Column[i] * bpp;
      plan.Second[i] = plan.First[i] + (plan.ColumnCount[i] - 1) * bpp;
    }
    plan.OffsetsFor = bpp;
    plan.GroupsFor = -1;
  }
  if (!packed && (plan.ChromaFor != f.Kind || plan.Chroma.size() != size_t(fit.DstWidth))) {
    plan.Chroma.resize(fit.DstWidth);
    for (int i = 0; i < fit.DstWidth; ++i) {
      const int cx = (plan.Column[i] + plan.ColumnCount[i] / 2) / 2; // the chroma cell under the middle
      plan.Chroma[i] = f.Kind == PixelPlanes::Layout::I420 ? cx : 2 * cx;
    }
    plan.ChromaFor = f.Kind;
    plan.GroupsFor = -1;
  }
  if (f.Kind == PixelPlanes::Layout::I420 && plan.GroupsFor != f.Width) MakeGroups(plan, f.Width);
  const int32_t *first = plan.First.data(), *second = plan.Second.data(), *chromaAt = plan.Chroma.data();
  const picturefit::PackedRowFn packedRow = picturefit::PackedRowFor(int(ActiveIsa()));
  const picturefit::YuvRowFn yuvRow = picturefit::YuvRowFor(int(ActiveIsa()));
  picturefit::YuvGroups groups;
  if (f.Kind == PixelPlanes::Layout::I420)
    groups = {int(plan.GroupLuma.size()), plan.GroupLuma.data(), plan.GroupChroma.data(),
              plan.GroupMasks.data()};
  const bool hd = f.Colours == PixelPlanes::Matrix::Bt709 ||
                  (f.Colours == PixelPlanes::Matrix::ByHeight && f.Height >= 720);
  for (int py = 0; py < PlaneRows; ++py) {
    uint8_t *out = picture.ScanLine(py);
    const int j = py - fit.DstY;
    if (j < 0 || j >= fit.DstHeight) {
      std::fill(out, out + 3 * PlaneColumns, uint8_t(0));
      continue;
    }
    std::fill(out, out + 3 * fit.DstX, uint8_t(0));
    std::fill(out + 3 * (fit.DstX + fit.DstWidth), out + 3 * PlaneColumns, uint8_t(0));
    const int y = plan.Row[j], ny = plan.RowCount[j];
    // A count of one repeats the row (and a column its pixel): the same rounded mean.
    const uint8_t *a = f.Data[0] + f.Stride[0] * y, *b = a + (ny - 1) * f.Stride[0];
    out += 3 * fit.DstX;
    if (packed) {
      packedRow(a, b, first, second, fit.DstWidth, f.PixelBytes, f.R, f.G, f.B, out);
      continue;
    }
    const int cy = (y + ny / 2) / 2; // the chroma row under the samples' middle
    const uint8_t *u = f.Data[1] + f.Stride[1] * cy;
    const uint8_t *v = f.Kind == PixelPlanes::Layout::I420 ? f.Data[2] + f.Stride[2] * cy : u + 1;
    yuvRow(a, b, u, v, first, second, chromaAt, fit.DstWidth, hd ? Bt709 : Bt601, groups, out);
    // The next picture row's frame rows lie rows apart, which the prefetchers do not
    // guess: ask for them while this row's are still arriving.
    if (j + 1 < fit.DstHeight) {
      const int y2 = plan.Row[j + 1], n2 = plan.RowCount[j + 1], cy2 = (y2 + n2 / 2) / 2;
      const int from = first[0], to = second[fit.DstWidth - 1];
      for (int r = 0; r < n2; ++r)
        for (int x = from; x <= to; x += 64)
          __builtin_prefetch(f.Data[0] + f.Stride[0] * (y2 + r) + x);
      const int cfrom = chromaAt[0], cto = chromaAt[fit.DstWidth - 1] + 1;
      for (int p = 1; p <= (f.Kind == PixelPlanes::Layout::I420 ? 2 : 1); ++p)
        for (int x = cfrom; x <= cto; x += 64)
          __builtin_prefetch(f.Data[p] + f.Stride[p] * cy2 + x);
    }
  }
}
