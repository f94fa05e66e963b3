#include "engine/PictureFit.h"

#include <algorithm>

#include "analysis/WorkingState.h"
#include "simd/Isa.h"

namespace picturefit {
SumRowsFn SumRowsBaseline();
SumRowsFn SumRowsAvx2();
SumRowsFn SumRowsAvx512();

SumRowsFn SumRowsFor(int isa) {
  switch (Isa(isa)) {
  case Isa::Avx512:
    return SumRowsAvx512();
  case Isa::Avx2:
    return SumRowsAvx2();
  default:
    return SumRowsBaseline();
  }
}
} // namespace picturefit

namespace {

// Destination cell i of `dstLength` covers source [start + i * len / dstLength, ...): the
// 1 or 2 source pixels at its middle.
void Sample(int srcStart, int srcLength, int dstLength, std::vector<int> &first, std::vector<int> &count) {
  first.resize(dstLength);
  count.resize(dstLength);
  for (int i = 0; i < dstLength; ++i) {
    const int a = srcStart + int(int64_t(i) * srcLength / dstLength);
    const int b = std::max(a + 1, srcStart + int(int64_t(i + 1) * srcLength / dstLength));
    const int n = std::min(2, b - a);
    first[i] = std::min(a + (b - a - n) / 2, srcStart + srcLength - n);
    count[i] = n;
  }
}

uint8_t Clamp(int v) { return uint8_t(std::clamp(v, 0, 255)); }

// Limited-range YUV to BGR in 16.16 fixed point: BT.709 for HD frames, BT.601 below, as
// decoders tag them unless told otherwise.
void YuvToBgr(int y, int u, int v, bool hd, uint8_t *out) {
  const int c = (y - 16) * 76309; // 1.164
  const int d = u - 128, e = v - 128;
  int r, g, b;
  if (hd) {
    r = c + 117504 * e;            // 1.793
    g = c - 13954 * d - 34903 * e; // 0.213, 0.533
    b = c + 138453 * d;            // 2.113
  } else {
    r = c + 104597 * e;            // 1.596
    g = c - 25675 * d - 53279 * e; // 0.392, 0.813
    b = c + 132201 * d;            // 2.017
  }
  out[0] = Clamp((b + 32768) >> 16);
  out[1] = Clamp((g + 32768) >> 16);
  out[2] = Clamp((r + 32768) >> 16);
}

} // namespace

FitPlan MakeFitPlan(const FrameFit &fit) {
  FitPlan p;
  p.Fit = fit;
  Sample(fit.SrcY, fit.SrcHeight, fit.DstHeight, p.Row, p.RowCount);
  Sample(fit.SrcX, fit.SrcWidth, fit.DstWidth, p.Column, p.ColumnCount);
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
  const picturefit::SumRowsFn sumRows = picturefit::SumRowsFor(int(ActiveIsa()));
  const bool packed = f.Kind == PixelPlanes::Layout::Packed;
  const int bpp = packed ? f.PixelBytes : 1;
  // Only the columns the fit samples are summed: from the first to the last one.
  const int x0 = plan.Column.front(), x1 = plan.Column.back() + plan.ColumnCount.back();
  const int n = (x1 - x0) * bpp;
  if (plan.Sums.size() != size_t(n + bpp) || plan.First.size() != size_t(fit.DstWidth)) {
    plan.Sums.assign(size_t(n + bpp), 0);
    plan.First.resize(fit.DstWidth);
    plan.Second.resize(fit.DstWidth);
    for (int i = 0; i < fit.DstWidth; ++i) {
      plan.First[i] = (plan.Column[i] - x0) * bpp;
      plan.Second[i] = plan.ColumnCount[i] == 2 ? plan.First[i] + bpp : n;
    }
  }
  uint16_t *sums = plan.Sums.data();
  const int32_t *first = plan.First.data(), *second = plan.Second.data();
  const bool hd = f.Height >= 720;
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
    const uint8_t *row = f.Data[0] + f.Stride[0] * y + std::ptrdiff_t(x0) * bpp;
    sumRows(row, ny == 2 ? row + f.Stride[0] : nullptr, n, sums);
    out += 3 * fit.DstX;
    if (packed) {
      const int R = f.R, G = f.G, B = f.B;
      for (int i = 0; i < fit.DstWidth; ++i, out += 3) {
        // Counts are 1 or 2 each way: the mean of 1, 2 or 4 by a shift, rounded half up.
        const unsigned shift = unsigned(ny - 1 + plan.ColumnCount[i] - 1), half = (1u << shift) >> 1;
        const uint16_t *s1 = sums + first[i], *s2 = sums + second[i];
        out[0] = uint8_t((unsigned(s1[B]) + s2[B] + half) >> shift);
        out[1] = uint8_t((unsigned(s1[G]) + s2[G] + half) >> shift);
        out[2] = uint8_t((unsigned(s1[R]) + s2[R] + half) >> shift);
      }
      continue;
    }
    const int cy = (y + ny / 2) / 2; // the chroma row under the samples' middle
    const uint8_t *chroma = f.Data[1] + f.Stride[1] * cy;
    const uint8_t *vrow = f.Kind == PixelPlanes::Layout::I420 ? f.Data[2] + f.Stride[2] * cy : nullptr;
    for (int i = 0; i < fit.DstWidth; ++i, out += 3) {
      const int x = plan.Column[i], nx = plan.ColumnCount[i];
      const unsigned shift = unsigned(ny - 1 + nx - 1), half = (1u << shift) >> 1;
      const unsigned ys = unsigned(sums[first[i]]) + sums[second[i]];
      const int cx = (x + nx / 2) / 2; // the chroma cell under the samples' middle
      const int u = vrow ? chroma[cx] : chroma[2 * cx], v = vrow ? vrow[cx] : chroma[2 * cx + 1];
      YuvToBgr(int((ys + half) >> shift), u, v, hd, out);
    }
  }
}
