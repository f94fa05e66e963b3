// SPDX-License-Identifier: MIT
// The picture fit's row kernels against the plain arithmetic they stand for, on every
// instruction set this CPU has: packed frames of three and four bytes in several byte
// orders, and I420 and NV12 in both matrices, at sizes whose rows and columns end unevenly;
// and every set's picture the same as the plain build's, to the bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "engine/PictureFit.h"
#include "fast_test_support.h"

namespace {

using fast_test::IsaScope;

struct Frame {
  std::vector<uint8_t> Bytes;
  PixelPlanes Planes;
};

Frame Random(PixelPlanes::Layout kind, int w, int h, int pixelBytes, int r, int g, int b) {
  Frame f;
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  // Rows padded, and nothing after the last row's pixels: a read past them would be seen
  // by the sanitizers.
  const int stride0 = kind == PixelPlanes::Layout::Packed ? w * pixelBytes + 5 : w + 3;
  const int stride1 = kind == PixelPlanes::Layout::Nv12 ? 2 * cw + 1 : cw + 2;
  const size_t size0 =
      size_t(stride0) * (h - 1) + size_t(kind == PixelPlanes::Layout::Packed ? w * pixelBytes : w);
  const size_t size1 = size_t(stride1) * (ch - 1) + size_t(kind == PixelPlanes::Layout::Nv12 ? 2 * cw : cw);
  f.Bytes.resize(size0 + 2 * size1);
  std::mt19937 rng(uint32_t(w * 31 + h + pixelBytes));
  for (uint8_t &v : f.Bytes)
    v = uint8_t(rng());
  PixelPlanes &p = f.Planes;
  p.Kind = kind;
  p.Width = w, p.Height = h;
  p.PixelBytes = pixelBytes, p.R = r, p.G = g, p.B = b;
  p.Data[0] = f.Bytes.data();
  p.Stride[0] = stride0;
  p.Data[1] = f.Bytes.data() + size0;
  p.Data[2] = p.Data[1] + size1;
  p.Stride[1] = p.Stride[2] = stride1;
  return f;
}

uint8_t Clamp(int v) { return uint8_t(std::clamp(v, 0, 255)); }

// The picture pixel at (i, j) of the fit's destination as the fit's comment says it.
void Expected(const PixelPlanes &f, const FitPlan &plan, int i, int j, bool hd, uint8_t *out) {
  const int y0 = plan.Row[j], y1 = y0 + plan.RowCount[j] - 1;
  const int x0 = plan.Column[i], x1 = x0 + plan.ColumnCount[i] - 1;
  auto at = [&](int plane, int x, int y) { return int(f.Data[plane][f.Stride[plane] * y + x]); };
  if (f.Kind == PixelPlanes::Layout::Packed) {
    const int offsets[3] = {f.B, f.G, f.R};
    for (int c = 0; c < 3; ++c) {
      const int o = offsets[c], n = f.PixelBytes;
      out[c] = uint8_t((at(0, x0 * n + o, y0) + at(0, x1 * n + o, y0) + at(0, x0 * n + o, y1) +
                        at(0, x1 * n + o, y1) + 2) >>
                       2);
    }
    return;
  }
  const int luma = (at(0, x0, y0) + at(0, x1, y0) + at(0, x0, y1) + at(0, x1, y1) + 2) >> 2;
  const int cx = (x0 + plan.ColumnCount[i] / 2) / 2, cy = (y0 + plan.RowCount[j] / 2) / 2;
  const bool i420 = f.Kind == PixelPlanes::Layout::I420;
  const int u = i420 ? at(1, cx, cy) : at(1, 2 * cx, cy), v = i420 ? at(2, cx, cy) : at(1, 2 * cx + 1, cy);
  const double c = 1.164 * (luma - 16), d = u - 128, e = v - 128;
  const double rd = hd ? c + 1.793 * e : c + 1.596 * e;
  const double gd = hd ? c - 0.213 * d - 0.533 * e : c - 0.392 * d - 0.813 * e;
  const double bd = hd ? c + 2.113 * d : c + 2.017 * d;
  // The fit's 16.16 coefficients round these to within a hair of a level.
  out[0] = Clamp(int(std::floor(bd + 0.5)));
  out[1] = Clamp(int(std::floor(gd + 0.5)));
  out[2] = Clamp(int(std::floor(rd + 0.5)));
}

struct Case {
  const char *Name;
  PixelPlanes::Layout Kind;
  int PixelBytes, R, G, B;
  PixelPlanes::Matrix Colours;
};

TEST(PictureFit, RowKernelsGiveThePlainMeansOnEverySet) {
  const Case cases[] = {
      {"bgrx", PixelPlanes::Layout::Packed, 4, 2, 1, 0, PixelPlanes::Matrix::ByHeight},
      {"xrgb", PixelPlanes::Layout::Packed, 4, 1, 2, 3, PixelPlanes::Matrix::ByHeight},
      {"rgba", PixelPlanes::Layout::Packed, 4, 0, 1, 2, PixelPlanes::Matrix::ByHeight},
      {"bgr", PixelPlanes::Layout::Packed, 3, 2, 1, 0, PixelPlanes::Matrix::ByHeight},
      {"rgb", PixelPlanes::Layout::Packed, 3, 0, 1, 2, PixelPlanes::Matrix::ByHeight},
      {"i420", PixelPlanes::Layout::I420, 1, 0, 0, 0, PixelPlanes::Matrix::ByHeight},
      {"i420-601", PixelPlanes::Layout::I420, 1, 0, 0, 0, PixelPlanes::Matrix::Bt601},
      {"nv12", PixelPlanes::Layout::Nv12, 1, 0, 0, 0, PixelPlanes::Matrix::ByHeight},
      {"nv12-709", PixelPlanes::Layout::Nv12, 1, 0, 0, 0, PixelPlanes::Matrix::Bt709},
  };
  // 3000 x 800 padded: samples too far apart for the vector loads of eight columns.
  const int sizes[][2] = {{1920, 1080}, {1283, 721}, {705, 577}, {640, 480}, {3000, 800}};
  for (Isa isa : AvailableIsas()) {
    IsaScope scope(isa);
    for (const Case &c : cases)
      for (const auto &size : sizes)
        for (FitMode mode : {FitMode::Crop, FitMode::Pad}) {
          Frame frame = Random(c.Kind, size[0], size[1], c.PixelBytes, c.R, c.G, c.B);
          frame.Planes.Colours = c.Colours;
          const bool hd = c.Colours == PixelPlanes::Matrix::Bt709 ||
                          (c.Colours == PixelPlanes::Matrix::ByHeight && size[1] >= 720);
          FitPlan plan = MakeFitPlan(MakeFrameFit(size[0], size[1], 1, 1, mode));
          TBitmap picture, plain;
          FitPicture(frame.Planes, plan, picture);
          {
            IsaScope baseline(Isa::Baseline);
            FitPlan fresh = MakeFitPlan(plan.Fit);
            FitPicture(frame.Planes, fresh, plain);
          }
          const FrameFit &fit = plan.Fit;
          int unlike = 0;
          int wrong = 0, far = 0;
          for (int py = 0; py < PlaneRows; ++py)
            for (int px = 0; px < PlaneColumns; ++px) {
              const uint8_t *got = picture.ScanLine(py) + 3 * px;
              unlike += !std::equal(got, got + 3, plain.ScanLine(py) + 3 * px);
              uint8_t want[3] = {0, 0, 0};
              const int i = px - fit.DstX, j = py - fit.DstY;
              if (i >= 0 && i < fit.DstWidth && j >= 0 && j < fit.DstHeight)
                Expected(frame.Planes, plan, i, j, hd, want);
              for (int k = 0; k < 3; ++k) {
                const int diff = std::abs(int(got[k]) - int(want[k]));
                // Packed means are exact; YUV may differ by the coefficients' last level.
                if (diff > 0) ++wrong;
                if (diff > 1) ++far;
              }
            }
          const std::string where = std::string(IsaName(isa)) + " " + c.Name + " " + std::to_string(size[0]) +
                                    "x" + std::to_string(size[1]) + (mode == FitMode::Pad ? " pad" : " crop");
          EXPECT_EQ(unlike, 0) << where << ": pixels unlike the plain build's";
          if (c.Kind == PixelPlanes::Layout::Packed)
            EXPECT_EQ(wrong, 0) << where;
          else
            EXPECT_EQ(far, 0) << where << " (" << wrong << " off by one)";
        }
  }
}

} // namespace
