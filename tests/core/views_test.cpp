// SPDX-License-Identifier: MIT
#include <functional>
#include <gtest/gtest.h>
#include <memory>

#include "analysis/Analysis.h"

namespace {

// Mask views and the contour bitmap are drawn from small made-up pictures and read back pixel by
// pixel. Picture supplies the newest frame and StateWithCurFrame a state whose CurFrame size says
// how much counts as analysed; DrawPlaneView or CopyContourBackground then fills a bitmap. Where
// real masks or contours are needed, AnalysisPass runs on the same state, and the tests check what
// it changes and what it must leave alone.
std::unique_ptr<TBitmap> Picture(int w, int h, const std::function<TColor(int, int)> &at) {
  auto bmp = std::make_unique<TBitmap>();
  bmp->SetSize(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      bmp->Canvas->SetPixel(x, y, at(x, y));
  return bmp;
}

// A camera-like picture with no pure black or white in it.
TColor Raw(int x, int y) { return TColor(0x102030 + (x * 5 % 200 << 16) + (y * 3 % 200 << 8) + (x ^ y) % 7); }

// With a zero size CurFrame stays as MakeBitmaps left it, which stands for a state that has not
// analysed a frame yet.
std::unique_ptr<WorkingState> StateWithCurFrame(int w, int h) {
  auto ws = std::make_unique<WorkingState>();
  ws->MakeBitmaps();
  if (w > 0 && h > 0) ws->CurFrame->SetSize(w, h);
  return ws;
}

// Cell values 0, 1 and 2: any nonzero cell is drawn white.
void FillPattern(BytePlane &plane) {
  // Planes are indexed column first. The sum modulo 3 equals x modulo 3, so columns 0, 3, 6 are
  // black and the others white.
  for (int x = 0; x < PlaneColumns; ++x)
    for (int y = 0; y < PlaneRows; ++y)
      plane[x][y] = uint8_t((x * 7 + y * 3) % 3);
}

TColor MaskColour(const BytePlane &plane, int x, int y) { return plane[x][y] ? clWhite : clBlack; }

TEST(PlaneView, DrawsTheMaskOverACopyOfTheNewestFrame) {
  // newest vs CurFrame: same size, newest larger (raw frame shows beyond), newest
  // smaller (the picture keeps newest's size), and a CurFrame beyond the planes.
  struct Case {
    int CurW, CurH, NewW, NewH;
  };
  for (auto c : {Case{9, 7, 9, 7}, Case{9, 7, 14, 10}, Case{9, 7, 5, 4}, Case{9, 7, 14, 4},
                 Case{360, 300, 370, 290}}) {
    SCOPED_TRACE(::testing::Message()
                 << "CurFrame " << c.CurW << " x " << c.CurH << ", newest " << c.NewW << " x " << c.NewH);
    auto ws = StateWithCurFrame(c.CurW, c.CurH);
    FillPattern(ws->SkinRegion);
    auto newest = Picture(c.NewW, c.NewH, Raw);
    TBitmap out;
    DrawPlaneView(*ws, ws->SkinRegion, newest.get(), out);
    ASSERT_EQ(out.Width(), c.NewW);
    ASSERT_EQ(out.Height(), c.NewH);
    // The mask reaches only as far as both CurFrame and the planes do. For CurFrame 9 x 7 under a
    // newest frame of 14 x 10, pixel (8, 6) comes from the mask and (9, 6) from the raw frame.
    const int W = std::min(c.CurW, PlaneColumns), H = std::min(c.CurH, PlaneRows);
    // Wrong pixels are counted, so a broken case gives one failure and not thousands.
    int bad = 0;
    for (int y = 0; y < c.NewH; ++y)
      for (int x = 0; x < c.NewW; ++x) {
        const TColor want = x < W && y < H ? MaskColour(ws->SkinRegion, x, y) : Raw(x, y);
        bad += out.Canvas->GetPixel(x, y) != want;
      }
    EXPECT_EQ(bad, 0);
  }
}

TEST(PlaneView, BeforeAnyFrameWasAnalysedShowsTheNewestFrameUnchanged) {
  auto ws = StateWithCurFrame(0, 0);
  // The mask is filled on purpose: its white cells would show if the view used it before any
  // analysis.
  FillPattern(ws->MotionMask);
  auto newest = Picture(6, 4, Raw);
  TBitmap out;
  DrawPlaneView(*ws, ws->MotionMask, newest.get(), out);
  ASSERT_EQ(out.Width(), 6);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x)
      EXPECT_EQ(out.Canvas->GetPixel(x, y), Raw(x, y));

  // And before the first grab there is nothing to copy.
  DrawPlaneView(*ws, ws->MotionMask, nullptr, out);
  // `out` still held the 6 x 4 picture, so the call has to empty it and not just return.
  EXPECT_TRUE(out.Empty());
  TBitmap none;
  DrawPlaneView(*ws, ws->MotionMask, &none, out);
  EXPECT_TRUE(out.Empty());
}

TEST(PlaneView, IsASnapshotThatLaterPassesDoNotReach) {
  auto ws = StateWithCurFrame(0, 0);
  auto frame = Picture(8, 6, [](int x, int y) { return x < 4 ? TColor(0x7896C8) : TColor(0xC8201E) + y; });
  AnalysisValues v;
  // At threshold 0 even flat areas count as edges, so the whole interior turns white.
  v.GradientThreshold = 0;
  AnalysisPass(*ws, frame.get(), v);
  TBitmap out;
  DrawPlaneView(*ws, ws->EdgeMask, frame.get(), out);
  TBitmap kept;
  kept.Assign(&out);

  // The Gradien view: black on the frame's outermost ring, white inside at T = 0.
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) {
      const bool ring = x == 0 || y == 0 || x == 7 || y == 5;
      EXPECT_EQ(out.Canvas->GetPixel(x, y), ring ? clBlack : clWhite) << x << "," << y;
    }

  v.GradientThreshold = 192;
  AnalysisPass(*ws, frame.get(), v);
  // Shows that the second pass really changed the mask; otherwise the comparison below would prove
  // nothing.
  ASSERT_EQ(ws->EdgeMask[3][3], 0);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x)
      EXPECT_EQ(out.Canvas->GetPixel(x, y), kept.Canvas->GetPixel(x, y));
}

TEST(SkinContour, CopiesTheNewestFrameWhichThePassThenDrawsInside) {
  auto ws = StateWithCurFrame(0, 0);
  auto frame = Picture(7, 5, Raw);
  // The copy has to come before the pass, which draws only the interior and leaves the outermost
  // ring as it finds it.
  CopyContourBackground(*ws, frame.get());
  ASSERT_EQ(ws->ContourBmp->Width(), 7);
  ASSERT_EQ(ws->ContourBmp->Height(), 5);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x)
      EXPECT_EQ(ws->ContourBmp->Canvas->GetPixel(x, y), Raw(x, y));

  AnalysisPass(*ws, frame.get(), AnalysisValues{});
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) {
      const TColor got = ws->ContourBmp->Canvas->GetPixel(x, y);
      if (x == 0 || y == 0 || x == 6 || y == 4)
        EXPECT_EQ(got, Raw(x, y)) << "ring " << x << "," << y;
      else
        EXPECT_TRUE(got == clBlack || got == clWhite) << x << "," << y;
    }
}

TEST(SkinContour, CopyingAnEmptyFrameLeavesNothingToDrawOn) {
  for (bool null : {true, false}) {
    auto ws = StateWithCurFrame(0, 0);
    auto previous = Picture(4, 4, Raw);
    // Gives the contour bitmap a size first, so that the empty copy has something to clear.
    CopyContourBackground(*ws, previous.get());
    TBitmap empty;
    CopyContourBackground(*ws, null ? nullptr : &empty);
    EXPECT_TRUE(ws->ContourBmp->Empty());
    auto frame = Picture(6, 6, Raw);
    AnalysisValues v;
    v.GradientThreshold = 0;
    AnalysisPass(*ws, frame.get(), v); // contour pixels fall outside
    EXPECT_TRUE(ws->ContourBmp->Empty());
  }
}

} // namespace
