// SPDX-License-Identifier: MIT
#include "tracking/AreaResize.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

namespace {

// Shrinks an 8-bit grey picture by area averaging, one axis after the other. Taps lists the
// weighted source cells of each output cell along an axis; a source row is averaged across into
// buf, then added with its row weight into sum, which is rounded into the output when the next
// output row's taps begin. This relies on the taps being ordered by output cell, then by source
// cell.
struct Tap {
  int Dst, Src;
  float Alpha;
};

// Which source cells each output cell averages and with what weights, as OpenCV lays them
// out: a partial first cell, whole ones, a partial last one.
void Taps(int ssize, int dsize, double scale, std::vector<Tap> &taps) {
  taps.clear();
  for (int d = 0; d < dsize; ++d) {
    const double f1 = d * scale, f2 = f1 + scale;
    const double cell = std::min(scale, ssize - f1);
    int s1 = int(std::ceil(f1)), s2 = int(std::floor(f2));
    // Keeps the last tap inside the source. For 5 cells into 2 (scale 2.5), output 0 takes cells
    // 0, 1, 2 at 0.4, 0.4, 0.2; output 1 spans 2.5 to 5, so s2 drops from 5 to 4 and cells 2, 3, 4
    // get 0.2, 0.4, 0.4.
    s2 = std::min(s2, ssize - 1);
    s1 = std::min(s1, s2);
    if (s1 - f1 > 1e-3) taps.push_back({d, s1 - 1, float((s1 - f1) / cell)});
    for (int s = s1; s < s2; ++s)
      taps.push_back({d, s, float(1.0 / cell)});
    if (f2 - s2 > 1e-3) taps.push_back({d, s2, float(std::min(std::min(f2 - s2, 1.), cell) / cell)});
  }
}

uint8_t Saturate(float v) {
  const long r = std::lrintf(v); // OpenCV's rounding: to nearest, ties to even
  return uint8_t(std::clamp(r, 0L, 255L));
}

} // namespace

void AreaResize(const cv::Mat &src, cv::Mat &dst, cv::Size size) {
  const cv::Size ssize = src.size();
  if (src.type() != CV_8UC1 || size.width <= 0 || size.height <= 0 || ssize.width <= 0 || ssize.height <= 0) {
    cv::resize(src, dst, size, 0, 0, cv::INTER_AREA);
    return;
  }
  const double invX = double(size.width) / ssize.width, invY = double(size.height) / ssize.height;
  const double scaleX = 1. / invX, scaleY = 1. / invY;
  const int wholeX = cv::saturate_cast<int>(scaleX), wholeY = cv::saturate_cast<int>(scaleY);
  const bool whole = std::abs(scaleX - wholeX) < DBL_EPSILON && std::abs(scaleY - wholeY) < DBL_EPSILON;
  if (scaleX < 1 || scaleY < 1 || whole) {
    cv::resize(src, dst, size, 0, 0, cv::INTER_AREA);
    return;
  }
  // Kept per thread so that repeated calls reuse the memory; the contents are rebuilt on each
  // call.
  thread_local std::vector<Tap> xtab, ytab;
  thread_local std::vector<int> xfirst;
  thread_local std::vector<float> buf, sum;
  Taps(ssize.width, size.width, scaleX, xtab);
  Taps(ssize.height, size.height, scaleY, ytab);
  // Output cell d's taps are xtab[xfirst[d]] up to xtab[xfirst[d + 1]].
  const int w = size.width;
  xfirst.assign(w + 1, 0);
  for (int d = 0, k = 0; d <= w; ++d) {
    while (k < int(xtab.size()) && xtab[k].Dst < d)
      ++k;
    xfirst[d] = k;
  }
  dst.create(size, CV_8UC1);
  buf.assign(w, 0.f);
  sum.assign(w, 0.f);
  int row = -1, prev = ytab.empty() ? 0 : ytab[0].Dst;
  for (const Tap &ty : ytab) {
    // Where two output rows share a source row, as row 2 when 5 rows become 2, its taps come one
    // after the other and buf still holds it.
    if (ty.Src != row) {
      // The source row's taps, each output cell's in order, as OpenCV adds them up.
      row = ty.Src;
      const uint8_t *s = src.ptr<uint8_t>(row);
      for (int d = 0; d < w; ++d) {
        float acc = 0.f;
        for (int k = xfirst[d]; k < xfirst[d + 1]; ++k)
          acc += float(s[xtab[k].Src]) * xtab[k].Alpha;
        buf[d] = acc;
      }
    }
    const float beta = ty.Alpha;
    float *__restrict out = sum.data();
    const float *__restrict in = buf.data();
    // The first tap of a new output row overwrites sum, so it needs no clearing between rows.
    if (ty.Dst != prev) {
      uint8_t *d = dst.ptr<uint8_t>(prev);
      for (int x = 0; x < w; ++x)
        d[x] = Saturate(out[x]);
      for (int x = 0; x < w; ++x)
        out[x] = beta * in[x];
      prev = ty.Dst;
    } else {
      for (int x = 0; x < w; ++x)
        out[x] += beta * in[x];
    }
  }
  // No later tap follows the last output row to trigger its store.
  uint8_t *d = dst.ptr<uint8_t>(prev);
  for (int x = 0; x < w; ++x)
    d[x] = Saturate(sum[x]);
}
