// SPDX-License-Identifier: MIT
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/Analysis.h"

namespace {

// Channels are int, not bytes, so that the difference of two pixels can be negative before
// std::abs. Brace initialisers give R, G, B in that order, whereas the bitmap rows hold the bytes
// the other way round.
struct Px {
  int R, G, B;
};

// Calls `at` once per pixel, row by row from the top and left to right within a row. BlockFrame
// draws random numbers inside its callback, so changing this order would change the frames its
// seeds produce. A size of zero runs no iteration and gives an empty bitmap.
std::unique_ptr<TBitmap> MakeFrame(int w, int h, const std::function<Px(int, int)> &at) {
  auto bmp = std::make_unique<TBitmap>();
  bmp->SetSize(w, h);
  for (int y = 0; y < bmp->Height(); ++y)
    for (int x = 0; x < bmp->Width(); ++x) {
      const Px p = at(x, y);
      uint8_t *q = bmp->ScanLine(y) + 3 * x;
      // Three bytes per pixel, blue first. PixelOf reads them back in the same layout, so the two
      // must change together.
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

// The bitmaps have to exist before a test assigns to CurFrame or ContourBmp, so tests take their
// state from here rather than building a bare WorkingState.
std::unique_ptr<WorkingState> NewState() {
  auto ws = std::make_unique<WorkingState>();
  ws->MakeBitmaps();
  return ws;
}

// The ratio bounds come in as text and go through StrToFloat because a literal such as 0.35 would
// already be rounded to double, and several tests depend on the bits beyond that. The defaults are
// the settings most tests share; m and t are the motion and gradient thresholds.
AnalysisValues Values(int m = 15, const char *rFrom = "0.35", const char *rTo = "0.57",
                      const char *gFrom = "0.28", const char *gTo = "0.35", int t = 15) {
  AnalysisValues v;
  v.MotionThreshold = m;
  v.NormRFrom = StrToFloat(rFrom);
  v.NormRTo = StrToFloat(rTo);
  v.NormGFrom = StrToFloat(gFrom);
  v.NormGTo = StrToFloat(gTo);
  v.GradientThreshold = t;
  return v;
}

// Sizes are compared first, so the row loop can't read past the smaller bitmap. Only 3 * Width
// bytes of a row count; whatever padding follows them is ignored.
bool SameBitmap(const TBitmap &a, const TBitmap &b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
  for (int y = 0; y < a.Height(); ++y)
    if (std::memcmp(a.ScanLine(y), b.ScanLine(y), 3 * size_t(a.Width())) != 0) return false;
  return true;
}

// What earlier passes might have left, so that untouched and rewritten cells show.
void FillPlanesWithLeftovers(WorkingState &ws) {
  for (int x = 0; x < PlaneColumns; ++x)
    for (int y = 0; y < PlaneRows; ++y) {
      // A fixed hash of the cell position, with unsigned wrap-around, gives repeatable but
      // irregular contents. A different bit goes to each mask, so a value written to the wrong
      // plane is unlikely to match by luck.
      const unsigned h = unsigned(x) * 2654435761u ^ unsigned(y) * 40503u;
      ws.MotionMask[x][y] = h >> 3 & 1;
      ws.SkinMask[x][y] = h >> 5 & 1;
      ws.SkinRegion[x][y] = h >> 7 & 1;
      ws.EdgeMask[x][y] = h >> 9 & 1;
      ws.GrayLevel[x][y] = int(h >> 11 & 255);
    }
}

// Everything a pass may write, copied.
struct Snapshot {
  // The planes are indexed [x][y], so flattening them puts a whole column together: cell (x, y)
  // lands at x * PlaneRows + y. RunAndCheck uses that same formula to look cells up. The bitmaps
  // are held as separate copies because the pass replaces the contents of the originals.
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

// Takes a second snapshot so both sides have the same flat layout, and uses EXPECT throughout so
// that one differing plane doesn't hide the others.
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

// Adds half a unit (2^55) and shifts the fraction away, so halves go up. For {0, 12, 4} the
// decimal weights give 7.044 + 0.456 = 7.5, but the double weights add up to slightly less, so the
// result is 7. For {0, 1, 0} it is 0.587 + 0.5, which truncates to 1.
int RoundedWeightedSum(int r, int g, int b) {
  const u128 sum = Units(0.299) * unsigned(r) + Units(0.587) * unsigned(g) + Units(0.114) * unsigned(b);
  return int((sum + (u128(1) << 55)) >> 56); // + 0.5, truncate
}

// Expected planes for the part of the frame that fits. They are stored row by row (y * W + x),
// unlike the [x][y] planes of WorkingState, so go through At rather than comparing the vectors
// with a Snapshot.
struct Model {
  int W = 0, H = 0;
  std::vector<int> Motion, Skin, Region, Gray, Edge;
  std::vector<int> Contour; // -1 not written, 0 black, 1 white
  int &At(std::vector<int> &v, int x, int y) { return v[size_t(y) * W + x]; }
  int At(const std::vector<int> &v, int x, int y) const { return v[size_t(y) * W + x]; }
};

// Works in three steps that build on one another: the per-pixel values first, then the region from
// the finished skin mask, then edges and contour from the finished grey levels. Because nothing is
// computed on the fly as a sweep would, order effects have to be expressed in the formulas
// themselves.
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
  // Starts as "not written". Only the inner cells are overwritten below, so the outer ring stays
  // at -1 and is expected to keep its background.
  md.Contour.assign(n, -1);

  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const Px p = PixelOf(cur, x, y);
      // Stays 0 where the previous frame has no such pixel. The comparison with M still takes
      // place, so a negative M marks these pixels too.
      int m = 0;
      if (x < prev.Width() && y < prev.Height()) {
        const Px q = PixelOf(prev, x, y);
        m = RoundedWeightedSum(std::abs(p.R - q.R), std::abs(p.G - q.G), std::abs(p.B - q.B));
      }
      // Strictly greater: a motion value equal to M is not marked.
      md.At(md.Motion, x, y) = v.MotionThreshold < m;
      const int s = p.R + p.G + p.B;
      // Black has a sum of 0, and 0 / 0 would be NaN, which fails every comparison. Taking the
      // ratio as 0 lets black count as skin when both boxes contain 0.
      const double r = s ? double(p.R) / s : 0.0;
      const double g = s ? double(p.G) / s : 0.0;
      // Both ends are inclusive, and the double ratio is compared with the unrounded bound. A box
      // whose lower bound lies above its upper one accepts nothing.
      md.At(md.Skin, x, y) = v.NormGFrom <= g && g <= v.NormGTo && v.NormRFrom <= r && r <= v.NormRTo;
      md.At(md.Gray, x, y) = RoundedWeightedSum(p.R, p.G, p.B);
    }

  auto passed = [&](int x, int y) { // the all-skin test at pixel (x, y)
    // The 3 x 3 block has (x, y) as its bottom right corner, so it needs two columns to the left
    // and two rows above. Positions off the frame give false, which lets the callers below ask
    // about columns such as p - 1 or p + 3 without clipping.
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

  // The gradient needs all eight neighbours, so the outer ring gets no edge, and a frame narrower
  // or lower than three pixels runs no iteration here.
  for (int q = 1; q + 1 < H; ++q)
    for (int p = 1; p + 1 < W; ++p) {
      auto L = [&](int i, int j) { return md.At(md.Gray, p + i, q + j); };
      // Top row minus bottom row, then right column minus left column, the middle cell of each
      // counting twice.
      const int gv = L(-1, -1) + 2 * L(0, -1) + L(1, -1) - L(-1, 1) - 2 * L(0, 1) - L(1, 1);
      const int gh = L(1, -1) + 2 * L(1, 0) + L(1, 1) - L(-1, -1) - 2 * L(-1, 0) - L(-1, 1);
      // Integer form of rounding n / 8 with halves up: a sum of 4 gives 8 / 8 = 1, a sum of 2
      // gives 6 / 8 = 0. The largest possible sum is 6 * 255 = 1530, giving 1534 / 8 = 191.
      const int e = (std::abs(gv) + std::abs(gh) + 4) / 8; // n / 8 + 0.5, truncated
      // Here the threshold itself counts, unlike the motion test: T = 0 makes every inner cell an
      // edge, even in a flat picture.
      const int edge = v.GradientThreshold <= e;
      md.At(md.Edge, p, q) = edge;
      // Fewer passing pixels count than for the region: none from rows q + 2 and q + 3, and in row
      // q + 1 none beyond column p + 1. The contour thus reflects the region as it stood when the
      // sweep had got as far as (p + 1, q + 1), not its final state. Using md.Region here would
      // turn too many pixels white.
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
    // Counts each mismatch but describes only the first eight, so that a broken pass gives a
    // readable message instead of thousands of lines.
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
  // Differing sizes would make the pixel reads below meaningless, so this stops the helper. ASSERT
  // returns from this function only; the calling test carries on.
  ASSERT_EQ(c.Width(), contourBefore.Width());
  ASSERT_EQ(c.Height(), contourBefore.Height());
  for (int y = 0; y < c.Height(); ++y)
    for (int x = 0; x < c.Width(); ++x) {
      // The contour bitmap may be larger than the frame, and its pixels outside the modelled area
      // are treated like the unwritten ring.
      const int written = x < md.W && y < md.H ? md.At(md.Contour, x, y) : -1;
      const TColor want = written < 0 ? contourBefore.Canvas->GetPixel(x, y) : written ? clWhite : clBlack;
      check("Contour", x, y, long(c.Canvas->GetPixel(x, y)), long(want));
    }
  EXPECT_EQ(bad, 0) << first.str();
}

// ---------------------------------------------------------------------------------------
// Both the program's pass and the plain reference sweep must match the model.

using PassFn = void (*)(WorkingState &, const TBitmap *, const AnalysisValues &);

// SweepReference does not rotate the frames, so that is done here to give both passes the same
// interface. CurFrame must be saved to PrevFrame before it is overwritten; the other way round
// both would hold the newest frame and no motion could show.
void ReferencePass(WorkingState &ws, const TBitmap *newest, const AnalysisValues &v) {
  ws.PrevFrame->Assign(ws.CurFrame);
  ws.CurFrame->Assign(newest);
  SweepReference(ws, v);
}

struct PassKind {
  const char *Name;
  PassFn Run;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// PassKind. It makes failure messages show the name of the pass.
void PrintTo(const PassKind &k, std::ostream *os) { *os << k.Name; }

class AnalysisAgainstModel : public ::testing::TestWithParam<PassKind> {
protected:
  // Runs a pass on `frame` after `previous` and checks it against the model.
  void RunAndCheck(const TBitmap *previous, const TBitmap &frame, const AnalysisValues &v,
                   const TBitmap *contourBackground = nullptr) {
    // `previous` goes into CurFrame, not PrevFrame, because the pass itself moves CurFrame on to
    // PrevFrame before it takes in the new frame.
    auto ws = NewState();
    ws->CurFrame->Assign(previous);
    if (contourBackground)
      ws->ContourBmp->Assign(contourBackground);
    else
      ws->ContourBmp->Assign(&frame);
    FillPlanesWithLeftovers(*ws);
    // Must come after the leftovers and the contour background are in place and before the pass
    // runs, since it is the reference both for the previous frame and for whatever should stay
    // untouched.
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
          // Matches the column-by-column layout of Snapshot, not the row-by-row one of Model.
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
    {0, 12, 4},      {21, 25, 189},   {21, 63, 160},  {33, 227, 56}, {2, 10, 88},
    {32, 12, 192},   {70, 60, 70},    {57, 30, 13},   {28, 28, 44},  {70, 50, 80},
    {200, 150, 120}, {190, 140, 110}, {180, 130, 90}, {0, 0, 0},     {255, 255, 255},
    {120, 120, 120}, {90, 60, 40},    {255, 0, 0},    {30, 20, 10},
};

// Blocks of palette colours (so the all-skin test passes in places) with scattered noise.
std::unique_ptr<TBitmap> BlockFrame(int w, int h, std::mt19937 &rng) {
  // The raw generator with a modulo is used instead of a standard distribution, whose results may
  // differ between library implementations. n must be above 0.
  auto pick = [&](int n) { return int(rng() % unsigned(n)); };
  const int nPal = int(std::size(kPalette));
  const int bw = 1 + pick(6), bh = 1 + pick(6);
  // The extra column and row hold the partial blocks at the right and bottom. With w = 10 and bw =
  // 4 there are 10 / 4 + 1 = 3 columns, and x = 9 falls in column 2. This also leaves one cell
  // when w or h is 0.
  std::vector<Px> cells(size_t((w / bw + 1) * (h / bh + 1)));
  for (auto &c : cells)
    c = kPalette[pick(nPal)];
  return MakeFrame(w, h, [&](int x, int y) {
    // About one pixel in ten ignores its block, which breaks up all-skin areas and adds edges
    // within them.
    if (pick(10) == 0) return kPalette[pick(nPal)];
    return cells[size_t((y / bh) * (w / bw + 1) + x / bw)];
  });
}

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
  for (int round = 0; round < 24; ++round) {
    // Widths run from 3 to 42 and heights from 3 to 32, so there is at least one inner cell for
    // the gradient.
    const int w = 3 + pick(40), h = 3 + pick(30);
    auto frame = BlockFrame(w, h, rng);
    // Previous frame: same size, another size, or none.
    const int pw = round % 3 == 0 ? w : pick(50), ph = round % 3 == 0 ? h : pick(40);
    auto previous = BlockFrame(pw, ph, rng);
    for (const auto &v : settings) {
      SCOPED_TRACE(::testing::Message()
                   << "round " << round << " M " << v.MotionThreshold << " T " << v.GradientThreshold);
      RunAndCheck(previous.get(), *frame, v);
    }
  }
}

TEST_P(AnalysisAgainstModel, UsesOnlyThePartOfTheFrameThatFitsThePlanes) {
  struct Size {
    int W, H;
  };
  std::mt19937 rng(7);
  // Sizes equal to, above and just below 352 x 288, including frames that exceed it in one
  // direction only.
  for (auto s : {Size{352, 288}, Size{400, 300}, Size{353, 40}, Size{30, 289}, Size{351, 287}}) {
    SCOPED_TRACE(::testing::Message() << s.W << " x " << s.H);
    auto frame = BlockFrame(s.W, s.H, rng);
    // Wider but three rows shorter than the frame, so where the frame's bottom rows are in use
    // they have no previous pixel.
    auto previous = BlockFrame(s.W + 5, s.H - 3, rng);
    // Larger than the frame and neither black nor white, so a contour pixel written outside the
    // allowed area shows up.
    auto background = Solid(s.W + 2, s.H + 1, {1, 2, 3});
    RunAndCheck(previous.get(), *frame, Values(0, "0.35", "0.57", "0.28", "0.35", 3), background.get());
  }
}

TEST_P(AnalysisAgainstModel, GreyLevelIsExactForEveryColour) {
  auto ws = NewState();
  for (int r = 0; r < 256; ++r) {
    // Red is fixed per frame while y supplies green and x blue, so 256 frames of 65536 pixels
    // cover the full 24-bit colour range.
    auto frame = MakeFrame(256, 256, [r](int x, int y) { return Px{r, y, x}; });
    GetParam().Run(*ws, frame.get(), Values());
    int bad = 0;
    for (int y = 0; y < 256; ++y)
      for (int x = 0; x < 256; ++x)
        bad += ws->GrayLevel[x][y] != RoundedWeightedSum(r, y, x);
    // One assertion per frame on a count keeps the run short; checking each pixel with a macro
    // would mean over 16 million assertions.
    ASSERT_EQ(bad, 0) << "R = " << r;
  }
}

INSTANTIATE_TEST_SUITE_P(Pass, AnalysisAgainstModel,
                         ::testing::Values(PassKind{"Program", AnalysisPass},
                                           PassKind{"Reference", ReferencePass}),
                         [](const auto &info) { return std::string(info.param.Name); });

} // namespace

namespace {

// One pass of the program on `frame` after `previous`.
std::unique_ptr<WorkingState> PassOn(const TBitmap *previous, const TBitmap *frame, const AnalysisValues &v) {
  // Puts `previous` where the rotation will pick it up; null stands for no earlier frame.
  // ContourBmp is left as NewState made it, so tests that look at the contour set up their own
  // state and background.
  auto ws = NewState();
  ws->CurFrame->Assign(previous);
  AnalysisPass(*ws, frame, v);
  return ws;
}

// Sums whose exact value is just under x.5 (or exactly x.5) while a double sum, or the
// same weights written as long double literals, would land elsewhere.
TEST(AnalysisArithmetic, WeightedSumsRoundLikeTheExtendedSum) {
  struct Case {
    Px C;
    int Want;
    const char *Why;
  };
  const Case cases[] = {
      {{0, 12, 4}, 7, "7.49999999999999996: a double sum gives 7.5"},
      {{33, 227, 56}, 149, "149.4999999999999922: a double sum gives 149.5"},
      {{21, 25, 189}, 42, "42.49999999999999968: double and 0.299L-style weights give 43"},
      {{21, 63, 160}, 61, "61.4999999999999983: 0.299L-style weights give 62"},
      {{2, 10, 88}, 17, "exactly 16.5 rounds up, not to even"},
      {{32, 12, 192}, 39, "exactly 38.5 rounds up, not to even"},
      {{255, 255, 255}, 255, "254.99999999999998938"},
      {{0, 0, 0}, 0, "zero"},
      {{1, 0, 0}, 0, "0.299"},
      {{0, 1, 0}, 1, "0.587"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Why);
    // Grey level of the colour itself.
    auto one = Solid(1, 1, c.C);
    EXPECT_EQ(PassOn(nullptr, one.get(), Values())->GrayLevel[0][0], c.Want);

    // Motion value of the same channel differences, once rising and once falling:
    // marked with M one below it, not with M equal to it.
    auto cur = MakeFrame(2, 1, [&](int x, int) { return x == 0 ? c.C : Px{0, 0, 0}; });
    auto prev = MakeFrame(2, 1, [&](int x, int) { return x == 1 ? c.C : Px{0, 0, 0}; });
    for (int x = 0; x < 2; ++x) {
      // The two thresholds pin the value down exactly: for a wanted 7, M = 6 marks the pixel and M
      // = 7 doesn't, which no other motion value would satisfy. A wanted 0 uses M = -1.
      EXPECT_EQ(PassOn(prev.get(), cur.get(), Values(c.Want - 1))->MotionMask[x][0], 1) << "x " << x;
      EXPECT_EQ(PassOn(prev.get(), cur.get(), Values(c.Want))->MotionMask[x][0], 0) << "x " << x;
    }
  }
}

// The ratio is rounded to double; the bound keeps its extended value. Narrowing the bound
// to double would turn each "not skin" below into skin.
TEST(AnalysisArithmetic, RatiosAreComparedWithTheExtendedBounds) {
  struct Case {
    Px C;
    const char *RFrom, *RTo, *GFrom, *GTo;
    int Want;
    const char *Why;
  };
  // The colours are chosen so that a ratio equals a bound on paper: 70 / 200 = 0.35, 57 / 100 =
  // 0.57, 28 / 100 = 0.28. Which side the double falls on then depends on its rounding: below the
  // extended value for 0.35, above it for 0.28.
  const Case cases[] = {
      {{70, 60, 70}, "0.35", "0.57", "0.28", "0.35", 0, "r = 7/20 is below the extended 0.35"},
      {{70, 60, 70}, "0.3499", "0.57", "0.28", "0.35", 1, "same colour, lower bound a little lower"},
      {{57, 30, 13}, "0.35", "0.57", "0.28", "0.35", 1, "r = 0.57 is within the extended 0.57"},
      {{28, 28, 44}, "0.2", "0.28", "0.2", "0.3", 0, "r = 7/25 is above the extended 0.28"},
      {{28, 28, 44}, "0.2", "0.3", "0.2", "0.28", 0, "g = 7/25 is above the extended 0.28"},
      {{28, 28, 44}, "0.2", "0.3", "0.28", "0.3", 1, "g = 7/25 is within the extended 0.28"},
      {{70, 70, 60}, "0.3", "0.4", "0.35", "0.4", 0, "g = 7/20 is below the extended 0.35"},
      {{70, 70, 60}, "0.3", "0.4", "0.3", "0.35", 1, "g = 7/20 is within the extended 0.35"},
      {{64, 32, 32}, "0.5", "0.5", "0.25", "0.25", 1, "all four bounds are inclusive"},
      {{200, 150, 120}, "0.35", "0.57", "0.35", "0.28", 0, "an empty g box takes nothing"},
      {{0, 0, 0}, "0.35", "0.57", "0.28", "0.35", 0, "black has r = g = 0"},
      {{0, 0, 0}, "0", "0.57", "0", "0.35", 1, "black with boxes that reach 0"},
      {{0, 0, 0}, "-0.1", "0", "-1e-30", "0", 1, "black with boxes that end at 0"},
      {{0, 0, 0}, "0", "0.57", "1e-30", "0.35", 0, "black, g box just above 0"},
  };
  for (const auto &c : cases) {
    auto one = Solid(1, 1, c.C);
    auto ws = PassOn(nullptr, one.get(), Values(15, c.RFrom, c.RTo, c.GFrom, c.GTo));
    EXPECT_EQ(ws->SkinMask[0][0], c.Want) << c.Why;
  }
}

TEST(AnalysisArithmetic, GradientRoundsHalfUpAndStaysBelow192) {
  // Grey pixels (v, v, v) have grey level v. Centre (1, 1) of a 3 x 3 frame.
  struct Case {
    int TopRight, Right, Top; // grey levels; all other pixels 0
    int T;
    int Want;
    const char *Why;
  };
  // Cases come in pairs around a threshold. With Right = 2 the horizontal sum is 2 * 2 = 4 and e
  // is 1, so T = 1 marks the centre and T = 2 does not. With all three at 255 both directions give
  // 3 * 255 = 765, together 1530.
  const Case cases[] = {
      {0, 2, 0, 1, 1, "|Gh| = 4: e = 0.5 rounds to 1"},
      {0, 2, 0, 2, 0, "e = 1 does not reach 2"},
      {0, 6, 0, 2, 1, "|Gh| = 12: e = 1.5 rounds to 2"},
      {0, 6, 0, 3, 0, "e = 2"},
      {0, 1, 0, 1, 0, "|Gh| = 2: e = 0.25 rounds to 0"},
      {255, 255, 255, 191, 1, "the steepest corner: 1530 / 8 = 191.25"},
      {255, 255, 255, 192, 0, "no edge can reach 192"},
      {0, 0, 0, 0, 1, "a flat picture is all edge at T = 0"},
      {0, 0, 0, 1, 0, "flat"},
      {0, 0, 0, -5, 1, "negative T"},
  };
  for (const auto &c : cases) {
    auto frame = MakeFrame(3, 3, [&](int x, int y) {
      const int v = x == 2 && y == 0 ? c.TopRight : x == 2 && y == 1 ? c.Right : x == 1 && y == 0 ? c.Top : 0;
      return Px{v, v, v};
    });
    auto ws = PassOn(nullptr, frame.get(), Values(15, "0.35", "0.57", "0.28", "0.35", c.T));
    EXPECT_EQ(ws->EdgeMask[1][1], c.Want) << c.Why;
  }
}

TEST(AnalysisThresholds, MotionNeedsTheValueToExceedM) {
  // Pixels with m = 0, 1, 254, 255 (rising differences from a black frame).
  const Px diffs[] = {{0, 0, 0}, {0, 2, 0}, {254, 254, 254}, {255, 255, 255}};
  auto prev = Solid(4, 1, {0, 0, 0});
  auto cur = MakeFrame(4, 1, [&](int x, int) { return diffs[x]; });
  struct Case {
    int M;
    int Want[4];
  };
  // The last case is the smallest int, spelled as a subtraction because 2147483648 does not fit an
  // int literal. It would expose a comparison rewritten with arithmetic that overflows.
  const Case cases[] = {
      {255, {0, 0, 0, 0}}, {254, {0, 0, 0, 1}}, {1, {0, 0, 1, 1}},
      {0, {0, 1, 1, 1}},   {-1, {1, 1, 1, 1}},  {-2147483647 - 1, {1, 1, 1, 1}},
  };
  for (const auto &c : cases) {
    auto ws = PassOn(prev.get(), cur.get(), Values(c.M));
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(ws->MotionMask[x][0], c.Want[x]) << "M " << c.M << " x " << x;
  }
}

TEST(AnalysisMotion, APixelThePreviousFrameLacksHasNoMotion) {
  struct Case {
    int PW, PH;
  };
  // Current frame 6 x 5; the previous one differs at every pixel it has.
  auto cur = Solid(6, 5, {200, 200, 200});
  // Covers a previous frame that is empty, short in both directions, short in one only, larger,
  // and equal in size.
  for (auto c : {Case{0, 0}, Case{4, 3}, Case{6, 2}, Case{2, 5}, Case{9, 8}, Case{6, 5}}) {
    auto prev = Solid(c.PW, c.PH, {0, 0, 0});
    auto ws = PassOn(prev.get(), cur.get(), Values(0));
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 6; ++x)
        EXPECT_EQ(ws->MotionMask[x][y], x < c.PW && y < c.PH ? 1 : 0)
            << "previous " << c.PW << " x " << c.PH << " at " << x << "," << y;
    // Below every value, a negative M still marks them all.
    auto all = PassOn(prev.get(), cur.get(), Values(-1));
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 6; ++x)
        EXPECT_EQ(all->MotionMask[x][y], 1);
  }
}

const Px kSkin = {200, 150, 120}; // r 0.426, g 0.319
const Px kOther = {30, 60, 200};

TEST(AnalysisRegion, OnePassingPixelLeaves19CellsOfItsFill) {
  // Skin at columns 4..6, rows 3..5: the all-skin test passes at (6, 5) only.
  auto frame =
      MakeFrame(12, 10, [](int x, int y) { return x >= 4 && x <= 6 && y >= 3 && y <= 5 ? kSkin : kOther; });
  auto ws = PassOn(nullptr, frame.get(), Values());
  int set = 0;
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 12; ++x) {
      // From the single passing pixel (6, 5): columns 3 to 6 in its own row and 3 to 7 in rows 2
      // to 4. Cell (7, 5) completes the 5 x 4 box but must stay clear.
      const bool want = (y >= 2 && y <= 4 && x >= 3 && x <= 7) || (y == 5 && x >= 3 && x <= 6);
      EXPECT_EQ(ws->SkinRegion[x][y], want ? 1 : 0) << x << "," << y;
      set += ws->SkinRegion[x][y];
    }
  EXPECT_EQ(set, 19);
}

TEST(AnalysisRegion, SolidBlockRegionAndTheContourThatLagsBehindIt) {
  // Skin over columns a..b, rows c..d; T = 0 makes every inner cell an edge, so the
  // contour shows the region as the sweep saw it.
  const int a = 4, b = 9, c = 3, d = 7;
  auto frame =
      MakeFrame(16, 12, [&](int x, int y) { return x >= a && x <= b && y >= c && y <= d ? kSkin : kOther; });
  auto ws = NewState();
  ws->ContourBmp->Assign(frame.get());
  AnalysisPass(*ws, frame.get(), Values(15, "0.35", "0.57", "0.28", "0.35", 0));
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 16; ++x) {
      // The passing pixels are columns a + 2 to b and rows c + 2 to d, here 6 to 9 and 5 to 7.
      // Their fills join into rows 2 to 6 over columns 3 to 10, while row 7 ends at column 9.
      const bool region =
          (y >= c - 1 && y <= d - 1 && x >= a - 1 && x <= b + 1) || (y == d && x >= a - 1 && x <= b);
      EXPECT_EQ(ws->SkinRegion[x][y], region ? 1 : 0) << "region " << x << "," << y;
      if (x == 0 || y == 0 || x == 15 || y == 11) continue;
      // Row c + 1 lies above the first passing row, so it sees only pixels of the row below, up to
      // one column ahead: with passing columns 6 to 9 that gives columns 5 to 10, not 3 to 10.
      // From row c + 2 on, passing pixels in the row itself fill in the left part.
      const bool white = (y == c + 1 && x >= a + 1 && x <= b + 1) ||
                         (y >= c + 2 && y <= d - 1 && x >= a - 1 && x <= b + 1) ||
                         (y == d && x >= a - 1 && x <= b);
      EXPECT_EQ(ws->ContourBmp->Canvas->GetPixel(x, y), white ? clWhite : clBlack)
          << "contour " << x << "," << y;
    }
  // Rows c - 1 and c: edge and final region, yet drawn black.
  EXPECT_EQ(ws->EdgeMask[a][c - 1], 1);
  EXPECT_EQ(ws->SkinRegion[a][c - 1], 1);
  EXPECT_EQ(ws->ContourBmp->Canvas->GetPixel(a, c - 1), clBlack);
}

TEST(AnalysisBorders, EdgeMaskIsClearOnTheFrameRingAndTheContourRingIsKept) {
  auto frame = MakeFrame(7, 5, [](int x, int y) { return x * y % 3 ? kSkin : kOther; });
  auto ws = NewState();
  auto background = Solid(7, 5, {1, 2, 3}); // TColor 0x030201
  ws->ContourBmp->Assign(background.get());
  // Set to 1 beforehand so that a 0 on the ring proves the pass cleared it, and a 1 beyond the
  // frame proves it wrote nothing there.
  for (auto &column : ws->EdgeMask)
    for (auto &cell : column)
      cell = 1;
  AnalysisPass(*ws, frame.get(), Values(15, "0.35", "0.57", "0.28", "0.35", 0));
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) {
      const bool ring = x == 0 || y == 0 || x == 6 || y == 4;
      EXPECT_EQ(ws->EdgeMask[x][y], ring ? 0 : 1) << x << "," << y;
      if (ring)
        EXPECT_EQ(ws->ContourBmp->Canvas->GetPixel(x, y), TColor(0x030201)) << x << "," << y;
      else
        EXPECT_NE(ws->ContourBmp->Canvas->GetPixel(x, y), TColor(0x030201)) << x << "," << y;
    }
  EXPECT_EQ(ws->EdgeMask[7][1], 1) << "beyond the frame: untouched";
}

TEST(AnalysisSmallFrames, UnderThreeByThreeNeitherFillsNorFindsEdges) {
  struct Size {
    int W, H;
  };
  auto big = Solid(20, 20, kSkin);
  for (auto s : {Size{1, 1}, Size{2, 2}, Size{2, 10}, Size{10, 2}, Size{1, 5}}) {
    SCOPED_TRACE(::testing::Message() << s.W << " x " << s.H);
    // A big all-skin frame at T = 0 first sets region and edges nearly everywhere.
    auto ws = NewState();
    ws->ContourBmp->Assign(big.get());
    const AnalysisValues v = Values(15, "0.35", "0.57", "0.28", "0.35", 0);
    AnalysisPass(*ws, big.get(), v);
    ASSERT_EQ(ws->SkinRegion[1][1], 1);
    ASSERT_EQ(ws->EdgeMask[1][1], 1);
    // Taken between the two passes: the big frame has drawn its contour by now, and the small one
    // must leave that drawing as it is.
    TBitmap contour;
    contour.Assign(ws->ContourBmp);
    auto small = Solid(s.W, s.H, kSkin);
    AnalysisPass(*ws, small.get(), v);
    for (int x = 0; x < 20; ++x)
      for (int y = 0; y < 20; ++y) {
        const bool inside = x < s.W && y < s.H;
        if (inside) {
          EXPECT_EQ(ws->SkinMask[x][y], 1);
          EXPECT_EQ(ws->SkinRegion[x][y], 0) << x << "," << y;
          EXPECT_EQ(ws->EdgeMask[x][y], 0) << x << "," << y;
        } else if (x >= 1 && y >= 1 && x <= 18 && y <= 18) {
          EXPECT_EQ(ws->EdgeMask[x][y], 1) << "untouched " << x << "," << y;
        }
      }
    EXPECT_TRUE(SameBitmap(*ws->ContourBmp, contour)) << "no contour pixel written";
  }
}

TEST(AnalysisPassRotation, NoFrameYetEmptiesCurFrameAndSweepsNothing) {
  auto frame = Solid(5, 4, kSkin);
  auto ws = PassOn(nullptr, frame.get(), Values());
  const Snapshot before(*ws);
  // With M = -1 a sweep would mark every pixel it visits, so unchanged planes show that none took
  // place. The rotation still happens: the old frame moves to PrevFrame and CurFrame becomes
  // empty.
  AnalysisPass(*ws, nullptr, Values(-1));
  EXPECT_TRUE(ws->CurFrame->Empty());
  EXPECT_TRUE(SameBitmap(*ws->PrevFrame, *frame));
  const Snapshot after(*ws);
  EXPECT_EQ(after.Motion, before.Motion);
  EXPECT_EQ(after.Gray, before.Gray);
  EXPECT_EQ(after.Region, before.Region);
  // Then the next frame finds PrevFrame empty: no motion anywhere.
  AnalysisPass(*ws, frame.get(), Values(0));
  EXPECT_TRUE(ws->PrevFrame->Empty());
  EXPECT_EQ(ws->MotionMask[0][0], 0);
}

// All three entry points must cope with the null bitmaps that ReleaseBitmaps leaves. M = -1 would
// set MotionMask[0][0] if a sweep ran regardless.
TEST(AnalysisPassRotation, PassesAfterTheBitmapsAreReleasedDoNothing) {
  auto ws = NewState();
  ws->ReleaseBitmaps();
  auto frame = Solid(5, 4, kSkin);
  AnalysisPass(*ws, frame.get(), Values(-1));
  SweepReference(*ws, Values(-1));
  CopyContourBackground(*ws, frame.get());
  EXPECT_EQ(ws->CurFrame, nullptr);
  EXPECT_EQ(ws->MotionMask[0][0], 0);
}

TEST(AnalysisValuesConversion, ReadsEachBoxIntoItsValueKeepingExtendedBounds) {
  // The upper g bound is below the lower one on purpose: the conversion accepts an empty box and a
  // negative threshold without checking ranges.
  const AnalysisValues v = ConvertAnalysisValues("-3", "0.35", "0.57", "0.28", "0.1", "192");
  EXPECT_EQ(v.MotionThreshold, -3);
  EXPECT_EQ(v.NormRFrom, StrToFloat("0.35"));
  EXPECT_EQ(v.NormRTo, StrToFloat("0.57"));
  EXPECT_EQ(v.NormGFrom, StrToFloat("0.28"));
  EXPECT_EQ(v.NormGTo, StrToFloat("0.1"));
  EXPECT_EQ(v.GradientThreshold, 192);
  // The cast widens a literal that was already rounded to double, so equality would mean the bound
  // had lost its extra bits on the way.
  EXPECT_NE(v.NormRFrom, (long double)0.35) << "not narrowed to double";
}

TEST(AnalysisValuesConversion, TheFirstBadBoxInReadingOrderRaises) {
  // Reading order Edit1, Edit5, Edit4, Edit3, Edit2, Edit6; boxes before the bad one are good.
  struct Case {
    int GoodUpTo; // how many boxes, in reading order, hold numbers
    const char *Message;
  };
  const Case cases[] = {
      {0, "'x1' is not a valid integer value"},        {1, "'x5' is not a valid floating point value"},
      {2, "'x4' is not a valid floating point value"}, {3, "'x3' is not a valid floating point value"},
      {4, "'x2' is not a valid floating point value"}, {5, "'x6' is not a valid integer value"},
  };
  // Box numbers in the order they are converted. The arguments are passed in numeric order, so
  // with one good box it is the fifth argument, not the second, that raises.
  const int order[] = {1, 5, 4, 3, 2, 6};
  // Indexed by box number; entry 0 is a filler so that the numbers can be used directly.
  const char *good[] = {nullptr, "15", "0.35", "0.57", "0.28", "0.35", "15"};
  for (const auto &c : cases) {
    std::string text[7];
    for (int i = 1; i <= 6; ++i)
      text[i] = "x" + std::to_string(i);
    // Replaces the bad text of the first GoodUpTo boxes in reading order. The rest stay bad, so a
    // different reading order would name a different box in the message.
    for (int k = 0; k < c.GoodUpTo; ++k)
      text[order[k]] = good[order[k]];
    try {
      ConvertAnalysisValues(text[1], text[2], text[3], text[4], text[5], text[6]);
      ADD_FAILURE() << "no error with " << c.GoodUpTo << " good boxes";
    } catch (const EConvertError &e) {
      EXPECT_EQ(e.Message, c.Message);
    }
  }
}

TEST(AnalysisValuesConversion, ABadBoxConvertedFirstLeavesTheTickWithoutEffect) {
  // The tick as the window runs it: convert all six, then pass. Edit6 is the box the
  // sweep reaches last, after most of the frame.
  auto first = Solid(8, 6, kSkin);
  auto second = Solid(8, 6, kOther);
  auto ws = PassOn(nullptr, first.get(), Values());
  ws->ContourBmp->Assign(first.get());
  const Snapshot before(*ws);
  // First only the last box is bad, then the first and the last. In both cases the exception
  // leaves the block before AnalysisPass is reached. The second frame differs from the first, so a
  // pass that did run would alter the snapshot.
  for (const char *bad1 : {"15", "a"})
    EXPECT_THROW(
        {
          const AnalysisValues v = ConvertAnalysisValues(bad1, "0.35", "0.57", "0.28", "0.35", "1 5");
          AnalysisPass(*ws, second.get(), v);
        },
        EConvertError);
  ExpectUnchanged(*ws, before);
}

} // namespace
