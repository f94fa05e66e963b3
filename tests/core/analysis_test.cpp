#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <sstream>
#include <vector>

#include "analysis/Analysis.h"

namespace {

struct Px {
  int R, G, B;
};

std::unique_ptr<TBitmap> MakeFrame(int w, int h, const std::function<Px(int, int)> &at) {
  auto bmp = std::make_unique<TBitmap>();
  bmp->SetSize(w, h);
  for (int y = 0; y < bmp->Height(); ++y)
    for (int x = 0; x < bmp->Width(); ++x) {
      const Px p = at(x, y);
      uint8_t *q = bmp->ScanLine(y) + 3 * x;
      q[0] = uint8_t(p.B);
      q[1] = uint8_t(p.G);
      q[2] = uint8_t(p.R);
    }
  return bmp;
}

std::unique_ptr<TBitmap> Solid(int w, int h, Px p) {
  return MakeFrame(w, h, [p](int, int) { return p; });
}

Px PixelOf(const TBitmap &bmp, int x, int y) {
  const uint8_t *q = bmp.ScanLine(y) + 3 * x;
  return {q[2], q[1], q[0]};
}

std::unique_ptr<WorkingState> NewState() {
  auto ws = std::make_unique<WorkingState>();
  ws->MakeBitmaps();
  return ws;
}

AnalysisValues Values(int m = 15, const char *rFrom = "0.35", const char *rTo = "0.57", const char *gFrom = "0.28",
                      const char *gTo = "0.35", int t = 15) {
  AnalysisValues v;
  v.MotionThreshold = m;
  v.NormRFrom = StrToFloat(rFrom);
  v.NormRTo = StrToFloat(rTo);
  v.NormGFrom = StrToFloat(gFrom);
  v.NormGTo = StrToFloat(gTo);
  v.GradientThreshold = t;
  return v;
}

bool SameBitmap(const TBitmap &a, const TBitmap &b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
  for (int y = 0; y < a.Height(); ++y)
    if (std::memcmp(a.ScanLine(y), b.ScanLine(y), 3 * size_t(a.Width())) != 0) return false;
  return true;
}

// Everything a pass may write, copied.
struct Snapshot {
  explicit Snapshot(const WorkingState &ws) {
    auto copy = [](auto &to, const auto &plane) {
      to.assign(&plane[0][0], &plane[0][0] + PlaneColumns * PlaneRows);
    };
    copy(Motion, ws.MotionMask);
    copy(Skin, ws.SkinMask);
    copy(Region, ws.SkinRegion);
    copy(Gray, ws.GrayLevel);
    copy(Edge, ws.EdgeMask);
    Cur.Assign(ws.CurFrame);
    Prev.Assign(ws.PrevFrame);
    Contour.Assign(ws.ContourBmp);
  }
  std::vector<uint8_t> Motion, Skin, Region, Edge;
  std::vector<int32_t> Gray;
  TBitmap Cur, Prev, Contour;
};

void ExpectUnchanged(const WorkingState &ws, const Snapshot &before) {
  const Snapshot now(ws);
  EXPECT_EQ(now.Motion, before.Motion);
  EXPECT_EQ(now.Skin, before.Skin);
  EXPECT_EQ(now.Region, before.Region);
  EXPECT_EQ(now.Gray, before.Gray);
  EXPECT_EQ(now.Edge, before.Edge);
  EXPECT_TRUE(SameBitmap(now.Cur, before.Cur));
  EXPECT_TRUE(SameBitmap(now.Prev, before.Prev));
  EXPECT_TRUE(SameBitmap(now.Contour, before.Contour));
}

// ---------------------------------------------------------------------------------------
// An independent model of one pass, written from the formulas rather than from the sweep:
// the weighted sums in exact integer arithmetic, the region and the contour from their
// closed forms (which fills survive the clearing that runs ahead of them).

using u128 = unsigned __int128;

// The double weights are multiples of 2^-56 and below 1, so the sums of byte multiples
// are exact integers in units of 2^-56.
u128 Units(double w) { return u128(std::ldexp(w, 56)); }

int RoundedWeightedSum(int r, int g, int b) {
  const u128 sum = Units(0.299) * unsigned(r) + Units(0.587) * unsigned(g) + Units(0.114) * unsigned(b);
  return int((sum + (u128(1) << 55)) >> 56); // + 0.5, truncate
}

struct Model {
  int W = 0, H = 0;
  std::vector<int> Motion, Skin, Region, Gray, Edge;
  std::vector<int> Contour; // -1 not written, 0 black, 1 white
  int &At(std::vector<int> &v, int x, int y) { return v[size_t(y) * W + x]; }
  int At(const std::vector<int> &v, int x, int y) const { return v[size_t(y) * W + x]; }
};

Model Predict(const TBitmap &cur, const TBitmap &prev, const AnalysisValues &v) {
  Model md;
  md.W = std::min(cur.Width(), PlaneColumns);
  md.H = std::min(cur.Height(), PlaneRows);
  const int W = md.W, H = md.H;
  const size_t n = size_t(W) * H;
  md.Motion.assign(n, 0);
  md.Skin.assign(n, 0);
  md.Region.assign(n, 0);
  md.Gray.assign(n, 0);
  md.Edge.assign(n, 0);
  md.Contour.assign(n, -1);

  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const Px p = PixelOf(cur, x, y);
      int m = 0;
      if (x < prev.Width() && y < prev.Height()) {
        const Px q = PixelOf(prev, x, y);
        m = RoundedWeightedSum(std::abs(p.R - q.R), std::abs(p.G - q.G), std::abs(p.B - q.B));
      }
      md.At(md.Motion, x, y) = v.MotionThreshold < m;
      const int s = p.R + p.G + p.B;
      const double r = s ? double(p.R) / s : 0.0;
      const double g = s ? double(p.G) / s : 0.0;
      md.At(md.Skin, x, y) = v.NormGFrom <= g && g <= v.NormGTo && v.NormRFrom <= r && r <= v.NormRTo;
      md.At(md.Gray, x, y) = RoundedWeightedSum(p.R, p.G, p.B);
    }

  auto passed = [&](int x, int y) { // the all-skin test at pixel (x, y)
    if (x < 2 || y < 2 || x >= W || y >= H) return false;
    for (int i = x - 2; i <= x; ++i)
      for (int j = y - 2; j <= y; ++j)
        if (!md.At(md.Skin, i, j)) return false;
    return true;
  };
  auto anyPassed = [&](int x0, int x1, int y) {
    for (int x = x0; x <= x1; ++x)
      if (passed(x, y)) return true;
    return false;
  };
  for (int q = 0; q < H; ++q)
    for (int p = 0; p < W; ++p)
      md.At(md.Region, p, q) = anyPassed(p, p + 3, q) || anyPassed(p - 1, p + 3, q + 1) ||
                               anyPassed(p - 1, p + 3, q + 2) || anyPassed(p - 1, p + 3, q + 3);

  for (int q = 1; q + 1 < H; ++q)
    for (int p = 1; p + 1 < W; ++p) {
      auto L = [&](int i, int j) { return md.At(md.Gray, p + i, q + j); };
      const int gv = L(-1, -1) + 2 * L(0, -1) + L(1, -1) - L(-1, 1) - 2 * L(0, 1) - L(1, 1);
      const int gh = L(1, -1) + 2 * L(1, 0) + L(1, 1) - L(-1, -1) - 2 * L(-1, 0) - L(-1, 1);
      const int e = (std::abs(gv) + std::abs(gh) + 4) / 8; // n / 8 + 0.5, truncated
      const int edge = v.GradientThreshold <= e;
      md.At(md.Edge, p, q) = edge;
      const bool seen = anyPassed(p, p + 3, q) || anyPassed(p - 1, p + 1, q + 1);
      md.At(md.Contour, p, q) = edge && seen;
    }
  return md;
}

// Compares the frame part of the planes and the contour pixels with the model;
// contour pixels the pass does not write must keep `contourBefore`.
void ExpectMatchesModel(const WorkingState &ws, const Model &md, const TBitmap &contourBefore) {
  int bad = 0;
  std::ostringstream first;
  auto check = [&](const char *what, int x, int y, long got, long want) {
    if (got == want) return;
    if (bad++ < 8) first << what << "(" << x << "," << y << ") = " << got << ", want " << want << "\n";
  };
  for (int y = 0; y < md.H; ++y)
    for (int x = 0; x < md.W; ++x) {
      check("MotionMask", x, y, ws.MotionMask[x][y], md.At(md.Motion, x, y));
      check("SkinMask", x, y, ws.SkinMask[x][y], md.At(md.Skin, x, y));
      check("SkinRegion", x, y, ws.SkinRegion[x][y], md.At(md.Region, x, y));
      check("GrayLevel", x, y, ws.GrayLevel[x][y], md.At(md.Gray, x, y));
      check("EdgeMask", x, y, ws.EdgeMask[x][y], md.At(md.Edge, x, y));
    }
  const TBitmap &c = *ws.ContourBmp;
  ASSERT_EQ(c.Width(), contourBefore.Width());
  ASSERT_EQ(c.Height(), contourBefore.Height());
  for (int y = 0; y < c.Height(); ++y)
    for (int x = 0; x < c.Width(); ++x) {
      const int written = x < md.W && y < md.H ? md.At(md.Contour, x, y) : -1;
      const TColor want = written < 0 ? contourBefore.Canvas->GetPixel(x, y) : written ? clWhite : clBlack;
      check("Contour", x, y, long(c.Canvas->GetPixel(x, y)), long(want));
    }
  EXPECT_EQ(bad, 0) << first.str();
}

// ---------------------------------------------------------------------------------------
// Both the program's pass and the plain reference sweep must match the model.

using PassFn = void (*)(WorkingState &, const TBitmap *, const AnalysisValues &);

void ReferencePass(WorkingState &ws, const TBitmap *newest, const AnalysisValues &v) {
  ws.PrevFrame->Assign(ws.CurFrame);
  ws.CurFrame->Assign(newest);
  SweepReference(ws, v);
}

struct PassKind {
  const char *Name;
  PassFn Run;
};
void PrintTo(const PassKind &k, std::ostream *os) { *os << k.Name; }

class AnalysisAgainstModel : public ::testing::TestWithParam<PassKind> {
protected:
  // Runs a pass on `frame` after `previous` and checks it against the model.
  void RunAndCheck(const TBitmap *previous, const TBitmap &frame, const AnalysisValues &v,
                   const TBitmap *contourBackground = nullptr) {
    auto ws = NewState();
    ws->CurFrame->Assign(previous);
    if (contourBackground) ws->ContourBmp->Assign(contourBackground);
    else ws->ContourBmp->Assign(&frame);
    const Snapshot before(*ws);
    GetParam().Run(*ws, &frame, v);
    ASSERT_TRUE(SameBitmap(*ws->CurFrame, frame));
    ASSERT_TRUE(SameBitmap(*ws->PrevFrame, before.Cur));
    ExpectMatchesModel(*ws, Predict(frame, before.Cur, v), before.Contour);
    // Cells beyond the frame keep what they held.
    const int W = std::min(frame.Width(), PlaneColumns), H = std::min(frame.Height(), PlaneRows);
    for (int x = 0; x < PlaneColumns; ++x)
      for (int y = 0; y < PlaneRows; ++y)
        if (x >= W || y >= H) {
          const size_t i = size_t(x) * PlaneRows + y;
          ASSERT_EQ(ws->MotionMask[x][y], before.Motion[i]);
          ASSERT_EQ(ws->SkinMask[x][y], before.Skin[i]);
          ASSERT_EQ(ws->SkinRegion[x][y], before.Region[i]);
          ASSERT_EQ(ws->GrayLevel[x][y], before.Gray[i]);
          ASSERT_EQ(ws->EdgeMask[x][y], before.Edge[i]);
        }
  }
};

// Colours that sit on the traps: weighted sums just under x.5 in exact arithmetic but
// at x.5 in double (or with 0.299L-style literals), exact halves, ratios equal to a
// bound, skin, black.
const Px kPalette[] = {
    {0, 12, 4},     {21, 25, 189}, {21, 63, 160}, {33, 227, 56}, {2, 10, 88},   {32, 12, 192},
    {70, 60, 70},   {57, 30, 13},  {28, 28, 44},  {70, 50, 80},  {200, 150, 120}, {190, 140, 110},
    {180, 130, 90}, {0, 0, 0},     {255, 255, 255}, {120, 120, 120}, {90, 60, 40},  {255, 0, 0},
};

TEST_P(AnalysisAgainstModel, AgreesBitForBitOnTrapColoursAndBlocks) {
  const AnalysisValues settings[] = {
      Values(),
      Values(0, "0.35", "0.57", "0.28", "0.35", 0),
      Values(-1, "0.3", "0.6", "0.25", "0.4", 1),
      Values(255, "0.35", "0.57", "0.35", "0.28", 191), // empty g box
      Values(3, "0.28", "0.35", "0.35", "0.57", 192),
      Values(15, "0", "1", "0", "1", 8),
  };
  std::mt19937 rng(20240611);
  auto pick = [&](int n) { return int(rng() % unsigned(n)); };
  const int nPal = int(std::size(kPalette));
  for (int round = 0; round < 24; ++round) {
    // Blocks of palette colours, so the all-skin test passes in places.
    const int w = 3 + pick(40), h = 3 + pick(30);
    const int bw = 1 + pick(6), bh = 1 + pick(6);
    std::vector<Px> cells(size_t((w / bw + 1) * (h / bh + 1)));
    for (auto &c : cells) c = kPalette[pick(nPal)];
    auto frame = MakeFrame(w, h, [&](int x, int y) {
      if (pick(10) == 0) return kPalette[pick(nPal)];
      return cells[size_t((y / bh) * (w / bw + 1) + x / bw)];
    });
    // Previous frame: same size, another size, or none.
    const int pw = round % 3 == 0 ? w : pick(50), ph = round % 3 == 0 ? h : pick(40);
    auto previous = MakeFrame(pw, ph, [&](int, int) { return kPalette[pick(nPal)]; });
    for (const auto &v : settings) {
      SCOPED_TRACE(::testing::Message() << "round " << round << " M " << v.MotionThreshold << " T "
                                        << v.GradientThreshold);
      RunAndCheck(previous.get(), *frame, v);
    }
  }
}

TEST_P(AnalysisAgainstModel, GreyLevelIsExactForEveryColour) {
  for (int r = 0; r < 256; ++r) {
    auto frame = MakeFrame(256, 256, [r](int x, int y) { return Px{r, y, x}; });
    auto ws = NewState();
    GetParam().Run(*ws, frame.get(), Values());
    int bad = 0;
    for (int y = 0; y < 256; ++y)
      for (int x = 0; x < 256; ++x) bad += ws->GrayLevel[x][y] != RoundedWeightedSum(r, y, x);
    ASSERT_EQ(bad, 0) << "R = " << r;
  }
}

INSTANTIATE_TEST_SUITE_P(Pass, AnalysisAgainstModel,
                         ::testing::Values(PassKind{"Program", AnalysisPass}, PassKind{"Reference", ReferencePass}),
                         [](const auto &info) { return std::string(info.param.Name); });

} // namespace
