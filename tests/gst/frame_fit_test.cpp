// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <set>
#include <utility>

#include "engine/FrameFit.h"
#include "platform/vcl/Graphics.h"
#include "tracking/Tracking.h"

namespace {

// Tests the mapping between a source frame and the 352 x 288 picture. The table fixes the source
// and destination rectangles that MakeFrameFit returns for crop, squeeze and pad; the single tests
// then use such a fit to convert points both ways and to draw an outline. For the outline, the
// pixels reported by DrawOutlineOnFrame are gathered in a set and compared with those
// DrawTrackOutline paints into a bitmap, or with extents worked out by hand.
struct FitCase {
  const char *Name;
  int Width, Height, ParN, ParD;
  FitMode Mode;
  int SrcX, SrcY, SrcWidth, SrcHeight, DstX, DstY, DstWidth, DstHeight;
};

// GoogleTest finds this overload through the namespace of FitCase, so it must stay beside the
// struct; without it a failing case is printed as raw bytes.
void PrintTo(const FitCase &c, std::ostream *os) { *os << c.Name; }

class FrameFitTable : public testing::TestWithParam<FitCase> {};

TEST_P(FrameFitTable, GivesTheSourceAndDestinationRectangles) {
  const FitCase &c = GetParam();
  const FrameFit f = MakeFrameFit(c.Width, c.Height, c.ParN, c.ParD, c.Mode);
  EXPECT_EQ(f.SrcX, c.SrcX);
  EXPECT_EQ(f.SrcY, c.SrcY);
  EXPECT_EQ(f.SrcWidth, c.SrcWidth);
  EXPECT_EQ(f.SrcHeight, c.SrcHeight);
  EXPECT_EQ(f.DstX, c.DstX);
  EXPECT_EQ(f.DstY, c.DstY);
  EXPECT_EQ(f.DstWidth, c.DstWidth);
  EXPECT_EQ(f.DstHeight, c.DstHeight);
}

// Padding keeps the whole source and shrinks the destination: 640 x 360 at width 352 is 352 * 360
// / 640 = 198 rows high, leaving (288 - 198) / 2 = 45 rows above. With 2:1 pixels, 99.99 shown
// columns a side are 49.99 stored ones, cut to 49, and 320 - 98 = 222 remain.
const FitCase FitCases[] = {
    {"SameSizeIsWhole", 352, 288, 1, 1, FitMode::Crop, 0, 0, 352, 288, 0, 0, 352, 288},
    {"DoubleSizeIsWhole", 704, 576, 1, 1, FitMode::Crop, 0, 0, 704, 576, 0, 0, 352, 288},
    // (11/9 * 360 - 640) / 2 is -99.99999999999997 in doubles: 99 columns each side go,
    // as aspectratiocrop takes them (it leaves 442 columns too).
    {"WideCropsTheSides", 640, 360, 1, 1, FitMode::Crop, 99, 0, 442, 360, 0, 0, 352, 288},
    // (288/352 * 480 - 640) / 2 = -123.6: truncated to 123 rows at top and bottom.
    {"TallCropsTopAndBottom", 480, 640, 1, 1, FitMode::Crop, 0, 123, 480, 394, 0, 0, 352, 288},
    // 320 x 360 with pixels 2:1 wide shows as 640 x 360.
    {"PixelAspectCounts", 320, 360, 2, 1, FitMode::Crop, 49, 0, 222, 360, 0, 0, 352, 288},
    {"SqueezeTakesAll", 640, 360, 1, 1, FitMode::Squeeze, 0, 0, 640, 360, 0, 0, 352, 288},
    {"PadWideGetsBars", 640, 360, 1, 1, FitMode::Pad, 0, 0, 640, 360, 0, 45, 352, 198},
    {"PadTallGetsBars", 360, 640, 1, 1, FitMode::Pad, 0, 0, 360, 640, 95, 0, 162, 288},
};

// Name becomes part of the test's name, so it has to be unique in the table and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Fits, FrameFitTable, testing::ValuesIn(FitCases),
                         [](const testing::TestParamInfo<FitCase> &i) { return std::string(i.param.Name); });

TEST(FrameFit, SameSizeMapsOneToOne) {
  const FrameFit f = MakeFrameFit(352, 288, 1, 1, FitMode::Crop);
  EXPECT_TRUE(f.Identity());
  // 351 lies past the last row, 287: FrameY must still carry on one to one there, while PictureAt
  // gets clamped coordinates.
  for (int v : {0, 1, 100, 287, 351}) {
    EXPECT_EQ(f.FrameX(v), v);
    EXPECT_EQ(f.FrameY(v), v);
    EXPECT_EQ(f.FrameLength(v), v);
    int x = -1, y = -1;
    ASSERT_TRUE(f.PictureAt(std::min(v, 351), std::min(v, 287), x, y));
    EXPECT_EQ(x, std::min(v, 351));
    EXPECT_EQ(y, std::min(v, 287));
  }
}

TEST(FrameFit, CroppedFrameMapsIntoTheCrop) {
  const FrameFit f = MakeFrameFit(640, 360, 1, 1, FitMode::Crop); // 442 x 360 from column 99
  EXPECT_FALSE(f.Identity());
  EXPECT_EQ(f.FrameX(0), 99);
  EXPECT_EQ(f.FrameX(351), 540);
  EXPECT_EQ(f.FrameY(0), 0);
  EXPECT_EQ(f.FrameY(287), 359);
  EXPECT_EQ(f.FrameLength(60), 75); // 60 * 360 / 288
  int x, y;
  // The crop covers columns 99 to 99 + 442 - 1 = 540, so 98 and 541 are the nearest columns
  // outside it.
  EXPECT_FALSE(f.PictureAt(98, 10, x, y));
  EXPECT_FALSE(f.PictureAt(541, 10, x, y));
  ASSERT_TRUE(f.PictureAt(99, 0, x, y));
  EXPECT_EQ(x, 0);
  ASSERT_TRUE(f.PictureAt(540, 359, x, y));
  EXPECT_EQ(x, 351);
  EXPECT_EQ(y, 287);
}

// A set drops the order of the callbacks and any pixel reported twice, so only the final shape
// counts.
std::set<std::pair<int, int>> OutlinePixels(const FrameFit &fit, int x, int y, int r) {
  std::set<std::pair<int, int>> px;
  DrawOutlineOnFrame(fit, x, y, r, [&](int fx, int fy) { px.insert({fx, fy}); });
  return px;
}

TEST(FrameOutline, SameSizeSetsExactlyTheTrackersPixels) {
  const FrameFit fit = MakeFrameFit(352, 288, 1, 1, FitMode::Crop);
  // Centre, near every edge (mirrored brush), a radius beyond the frame, the smallest.
  const int cases[][3] = {{176, 144, 60}, {3, 5, 70},  {350, 286, 75},
                          {0, 144, 140},  {176, 0, 1}, {100, 100, 2}};
  for (const auto &c : cases) {
    // A new bitmap for each case keeps earlier outlines out of the expected pixels.
    TBitmap bmp;
    bmp.SetSize(352, 288);
    FoundEllipse found;
    found.Found = true;
    found.FoundX = c[0], found.FoundY = c[1], found.FoundRadius = c[2];
    DrawTrackOutline(bmp, found, 352, 288);
    std::set<std::pair<int, int>> expected;
    for (int y = 0; y < 288; ++y)
      for (int x = 0; x < 352; ++x)
        if (bmp.ScanLine(y)[3 * x] == 255) expected.insert({x, y});
    EXPECT_EQ(OutlinePixels(fit, c[0], c[1], c[2]), expected) << c[0] << "," << c[1] << " r " << c[2];
  }
}

TEST(FrameOutline, LargerFrameGetsTheEllipseAtItsScale) {
  const FrameFit fit = MakeFrameFit(704, 576, 1, 1, FitMode::Crop);
  const auto px = OutlinePixels(fit, 176, 144, 60);
  const int cx = fit.FrameX(176), cy = fit.FrameY(144);
  // Starting at the centre makes an empty outline give extents of 0, which fail the checks below.
  int top = cy, bottom = cy, left = cx, right = cx;
  for (const auto &[x, y] : px) {
    top = std::min(top, y), bottom = std::max(bottom, y);
    left = std::min(left, x), right = std::max(right, x);
  }
  // Rows reach 2 * 59 (plus a 2-pixel brush) from the centre; columns 2 * 59 / 1.3.
  EXPECT_NEAR(cy - top, 118 + 2, 1);
  EXPECT_NEAR(bottom - cy, 118 + 2, 1);
  EXPECT_NEAR(cx - left, 91 + 2, 1);
  EXPECT_NEAR(right - cx, 91 + 2, 1);
}

TEST(FrameOutline, NoRadiusDrawsNothing) {
  EXPECT_TRUE(OutlinePixels(MakeFrameFit(352, 288, 1, 1, FitMode::Crop), 100, 100, 0).empty());
}

} // namespace
