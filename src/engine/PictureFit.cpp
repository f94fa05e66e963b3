#include "engine/PictureFit.h"

#include <algorithm>
#include <vector>

#include "analysis/WorkingState.h"

namespace {

// Source pixels [From[i], To[i]) shown in picture column (or row) i of the destination.
struct Spans {
  std::vector<int> From, To;
};

Spans MakeSpans(int srcStart, int srcLength, int dstLength) {
  Spans s;
  s.From.resize(dstLength);
  s.To.resize(dstLength);
  for (int i = 0; i < dstLength; ++i) {
    int a = srcStart + int(int64_t(i) * srcLength / dstLength);
    int b = srcStart + int(int64_t(i + 1) * srcLength / dstLength);
    if (b <= a) b = a + 1; // enlarging: the nearest pixel
    s.From[i] = a;
    s.To[i] = std::min(b, srcStart + srcLength);
    if (s.From[i] >= s.To[i]) s.From[i] = s.To[i] - 1;
  }
  return s;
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

void FitPicture(const PixelPlanes &f, const FrameFit &fit, TBitmap &picture) {
  if (picture.Width() != PlaneColumns || picture.Height() != PlaneRows)
    picture.SetSize(PlaneColumns, PlaneRows);
  if (f.Kind == PixelPlanes::Layout::Packed && fit.Identity()) {
    for (int y = 0; y < PlaneRows; ++y) {
      const uint8_t *in = f.Data[0] + f.Stride[0] * y;
      uint8_t *out = picture.ScanLine(y);
      for (int x = 0; x < PlaneColumns; ++x, in += f.PixelBytes) {
        out[3 * x] = in[f.B];
        out[3 * x + 1] = in[f.G];
        out[3 * x + 2] = in[f.R];
      }
    }
    return;
  }
  const Spans cols = MakeSpans(fit.SrcX, fit.SrcWidth, fit.DstWidth);
  const Spans rows = MakeSpans(fit.SrcY, fit.SrcHeight, fit.DstHeight);
  const bool hd = f.Height >= 720;
  for (int py = 0; py < PlaneRows; ++py) {
    uint8_t *out = picture.ScanLine(py);
    std::fill(out, out + 3 * PlaneColumns, uint8_t(0));
    const int j = py - fit.DstY;
    if (j < 0 || j >= fit.DstHeight) continue;
    const int y0 = rows.From[j], y1 = rows.To[j];
    for (int i = 0; i < fit.DstWidth; ++i) {
      const int x0 = cols.From[i], x1 = cols.To[i];
      uint8_t *px = out + 3 * (fit.DstX + i);
      if (f.Kind == PixelPlanes::Layout::Packed) {
        uint32_t r = 0, g = 0, b = 0;
        for (int y = y0; y < y1; ++y) {
          const uint8_t *in = f.Data[0] + f.Stride[0] * y + std::ptrdiff_t(x0) * f.PixelBytes;
          for (int x = x0; x < x1; ++x, in += f.PixelBytes)
            r += in[f.R], g += in[f.G], b += in[f.B];
        }
        const uint32_t n = uint32_t(y1 - y0) * uint32_t(x1 - x0);
        px[0] = uint8_t((b + n / 2) / n);
        px[1] = uint8_t((g + n / 2) / n);
        px[2] = uint8_t((r + n / 2) / n);
        continue;
      }
      uint32_t ys = 0;
      for (int y = y0; y < y1; ++y) {
        const uint8_t *in = f.Data[0] + f.Stride[0] * y;
        for (int x = x0; x < x1; ++x)
          ys += in[x];
      }
      // Chroma is halved both ways: the chroma cells under the same area.
      const int cx0 = x0 / 2, cx1 = std::max(cx0 + 1, (x1 + 1) / 2);
      const int cy0 = y0 / 2, cy1 = std::max(cy0 + 1, (y1 + 1) / 2);
      uint32_t us = 0, vs = 0;
      for (int y = cy0; y < cy1; ++y) {
        if (f.Kind == PixelPlanes::Layout::I420) {
          const uint8_t *u = f.Data[1] + f.Stride[1] * y, *v = f.Data[2] + f.Stride[2] * y;
          for (int x = cx0; x < cx1; ++x)
            us += u[x], vs += v[x];
        } else {
          const uint8_t *uv = f.Data[1] + f.Stride[1] * y;
          for (int x = cx0; x < cx1; ++x)
            us += uv[2 * x], vs += uv[2 * x + 1];
        }
      }
      const uint32_t n = uint32_t(y1 - y0) * uint32_t(x1 - x0);
      const uint32_t cn = uint32_t(cy1 - cy0) * uint32_t(cx1 - cx0);
      YuvToBgr(int((ys + n / 2) / n), int((us + cn / 2) / cn), int((vs + cn / 2) / cn), hd, px);
    }
  }
}
