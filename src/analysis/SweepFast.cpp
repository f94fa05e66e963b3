// SPDX-License-Identifier: MIT
// Fast sweep, bit for bit the same as SweepReference (Analysis.cpp).
//
// The pass is computed row-major, the order the frame comes in, in stages over bands of
// 16 rows: per pixel motion, skin and grey level (exact integer arithmetic, see SweepFast.h);
// the 3 x 3 all-skin test; the region and the edge bit of each cell as the sweep would have
// left them (see RegionRow); the contour pixels. The four byte planes travel as bits of one
// flag byte and are transposed into the [column][row] planes in 16 x 16 tiles, a band at a time.
#include "analysis/SweepFast.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>

namespace sweepfast {
namespace {

// Largest v in -1..top with accept(v), for an accept that holds up to some point and not after.
template <class F> int LastAccepted(long double guess, int top, F accept) {
  int v = !(guess >= -1) ? -1 : !(guess <= top) ? top : int(std::floor(guess));
  while (v < top && accept(v + 1))
    ++v;
  while (v >= 0 && !accept(v))
    --v;
  return v;
}

// Smallest v in 0..top + 1 with accept(v), for an accept that fails up to some point and holds after.
template <class F> int FirstAccepted(long double guess, int top, F accept) {
  int v = !(guess >= 0) ? 0 : !(guess <= top + 1) ? top + 1 : int(std::ceil(guess));
  while (v > 0 && accept(v - 1))
    --v;
  while (v <= top && !accept(v))
    ++v;
  return v;
}

uint32_t Pack(int from, int to) { return from > to ? 0x00FF : uint32_t(from) | uint32_t(to) << 8; }

} // namespace

void BuildSkinTable(const AnalysisValues &values, uint32_t *table, int16_t (*ends)[4]) {
  for (int s = 0; s < SkinSums; ++s) {
    const int top = s < 255 ? s : 255;
    auto ratio = [s](int v) { return s != 0 ? static_cast<double>(v) / s : 0.0; };
    const int gTo =
        LastAccepted(values.NormGTo * s, top, [&](int v) { return !(values.NormGTo < ratio(v)); });
    const int gFrom =
        FirstAccepted(values.NormGFrom * s, top, [&](int v) { return !(ratio(v) < values.NormGFrom); });
    const int rTo =
        LastAccepted(values.NormRTo * s, top, [&](int v) { return !(values.NormRTo < ratio(v)); });
    const int rFrom =
        FirstAccepted(values.NormRFrom * s, top, [&](int v) { return values.NormRFrom <= ratio(v); });
    table[s] = Pack(gFrom, gTo) | Pack(rFrom, rTo) << 16;
    if (ends) {
      ends[s][0] = int16_t(gFrom);
      ends[s][1] = int16_t(gTo);
      ends[s][2] = int16_t(rFrom);
      ends[s][3] = int16_t(rTo);
    }
  }
}

bool FitSkinLines(const AnalysisValues &values, const int16_t (*ends)[4], SkinLines &lines, int shift) {
  const long double bounds[4] = {values.NormGFrom, values.NormGTo, values.NormRFrom, values.NormRTo};
  const int64_t unit = int64_t(1) << shift;
  for (int k = 0; k < 4; ++k) {
    const long double b = bounds[k];
    const int64_t nearest = b >= 0 && b <= 1 ? int64_t(std::llround(b * unit)) : 0;
    const bool from = k % 2 == 0;
    // The nearest slope first; a coarse unit may need one a step or two away.
    bool found = false;
    for (const int64_t step : {0, -1, 1, -2, 2}) {
      const int64_t K = nearest + step;
      if (K < 0 || K > unit) continue;
      int64_t lo = INT32_MIN, hi = INT32_MAX; // the C that keep every end
      for (int s = 1; s < SkinSums; ++s) {
        const int top = s < 255 ? s : 255, t = ends[s][k];
        const int64_t sk = s * K;
        if (from) {
          if (t <= top) hi = std::min(hi, t * unit - sk);
          if (t > 0) lo = std::max(lo, (t - 1) * unit - sk + 1);
        } else {
          if (t >= 0) lo = std::max(lo, t * unit - sk);
          if (t < top) hi = std::min(hi, (t + 1) * unit - sk - 1);
        }
      }
      if (lo > hi) continue;
      lines.K[k] = int32_t(K);
      lines.C[k] = int32_t(lo);
      found = true;
      break;
    }
    if (!found) return false;
  }
  lines.Shift = shift;
  lines.BlackIsSkin = ends[0][0] == 0 && ends[0][1] == 0 && ends[0][2] == 0 && ends[0][3] == 0;
  lines.BlackOnLines =
      (0 >= lines.C[0] && 0 <= lines.C[1] && 0 >= lines.C[2] && 0 <= lines.C[3]) == lines.BlackIsSkin;
  return true;
}

} // namespace sweepfast

namespace {

using namespace sweepfast;

bool TableForced = false;

// The fill runs ahead of the sweep and leaves stale cells; only the tables and the margins
// need to be right, and they are rewritten where read.
Scratch &TheScratch() {
  static thread_local std::unique_ptr<Scratch> scratch(new Scratch());
  return *scratch;
}

// The skin table depends on the four bounds only; a run of passes keeps them.
void SkinTableFor(const AnalysisValues &v, Scratch &s) {
  static thread_local bool valid = false;
  static thread_local unsigned char last[4][10];
  const long double bounds[4] = {v.NormRFrom, v.NormRTo, v.NormGFrom, v.NormGTo};
  unsigned char now[4][10];
  for (int k = 0; k < 4; ++k)
    std::memcpy(now[k], &bounds[k], 10); // the x87 value's 80 bits
  if (valid && std::memcmp(now, last, sizeof now) == 0) return;
  BuildSkinTable(v, s.SkinTable, s.SkinEnds);
  s.Fitted = FitSkinLines(v, s.SkinEnds, s.Lines);
  s.PairsFitted = FitSkinLines(v, s.SkinEnds, s.Pairs, PairShift);
  std::memcpy(last, now, sizeof now);
  valid = true;
}

struct BandTarget {
  WorkingState *ws;
  int W;
  StoreBandFn store;
};

void ToPlanes(void *context, const Scratch &s, int q0, int q1) {
  const BandTarget &t = *static_cast<BandTarget *>(context);
  t.store(*t.ws, s, t.W, q0, q1);
}

} // namespace

void sweepfast::ForceSkinTable(bool force) { TableForced = force; }

const SweepKernels &sweepfast::SweepKernelsFor(Isa isa) {
  static constexpr SweepKernels tables[] = {
      {Isa::Baseline, RowsBaseline, StoreBandBaseline},
      {Isa::Avx2, RowsAvx2, StoreBandAvx2},
      {Isa::Avx512, RowsAvx512, StoreBandAvx512},
  };
  return tables[static_cast<int>(isa)];
}

void Sweep(WorkingState &ws, const AnalysisValues &values) {
  if (ws.Released()) return;
  const int W = ws.FrameWidth(), H = ws.FrameHeight();
  if (W <= 0 || H <= 0) return;
  Scratch &s = TheScratch();
  SkinTableFor(values, s);
  s.Linear = s.Fitted && !TableForced;
  s.Paired = s.PairsFitted && !TableForced;
  const Job job{ws.CurFrame, ws.PrevFrame,           ws.ContourBmp,           W,
                H,           values.MotionThreshold, values.GradientThreshold};
  const SweepKernels &kernels = ActiveSweepKernels();
  BandTarget target{&ws, W, kernels.StoreBand};
  kernels.Rows(job, s, ToPlanes, &target);
}
