// SPDX-License-Identifier: MIT
#include "video/DemoScene.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "simd/Isa.h"
#include "video/DemoKernels.h"

namespace {

using namespace demo;

constexpr double Pi = 3.14159265358979323846;

// Colours as blue, green, red (the skin's is in DemoKernels.h).
constexpr double HairB = 52, HairG = 44, HairR = 42;
constexpr double EyeB = 70, EyeG = 55, EyeR = 50;
constexpr double MouthB = 80, MouthG = 70, MouthR = 160;
constexpr double BackB = 150, BackG = 135, BackR = 110;

uint8_t Clamp(double v) {
  if (v <= 0) return 0;
  if (v >= 255) return 255;
  return uint8_t(v + 0.5);
}

double Square(double v) { return v * v; }

// The noise hash whole, as the kernels take it apart (DemoKernels.h).
constexpr uint64_t Mix(uint64_t v) {
  v += Golden;
  v = (v ^ (v >> 30)) * Mul1;
  v = (v ^ (v >> 27)) * Mul2;
  return v ^ (v >> 31);
}

constexpr bool RowSplitHolds() {
  const uint64_t indices[] = {0, 1, 599, 600, 0xFFFFFFFFull, 0x100000000ull, 12345678901234ull, ~0ull};
  for (const uint64_t index : indices)
    for (const int y : {0, 1, 143, SourceFrameHeight - 1, 0xFFFF})
      for (int x = 0; x < W; ++x) {
        const NoiseRow r = NoiseRowOf(index, y);
        if (Finish(r.Row + uint64_t((GoldenLow + x) ^ r.Flip) * Mul1) !=
            Mix(index * 0x100000000ull ^ (uint64_t(y) << 16) ^ uint64_t(x)))
          return false;
      }
  return true;
}
static_assert(RowSplitHolds());

// R / 9 by multiply, for every R the kernels reach.
constexpr bool NinthByMultiplyHolds() {
  for (uint32_t r = 0; r <= RemainderTop; ++r)
    if ((r * NinthMul) >> 16 != r / 9) return false;
  return true;
}
static_assert(NinthByMultiplyHolds());

// Still background: a soft weave whose slopes stay below the default edge threshold.
// The same for every frame, so it is worked out once.
const std::vector<float> &Weave() {
  static const std::vector<float> weave = [] {
    std::vector<float> w(size_t(SourceFrameWidth) * SourceFrameHeight);
    for (int y = 0; y < SourceFrameHeight; ++y)
      for (int x = 0; x < SourceFrameWidth; ++x)
        w[size_t(y) * SourceFrameWidth + x] =
            float(12 * std::sin(x * 0.15 + 0.8 * std::sin(y * 0.07)) + 8 * std::sin(y * 0.21 + x * 0.05));
    return w;
  }();
  return weave;
}

// One channel of a pixel: the colour plus noise n in 0..NoiseSpan - 1, rounded and clamped.
uint8_t Channel(double colour, int n) { return Clamp(colour + n - NoiseAmplitude); }

// A colour whose channels are whole numbers 4..251 draws as base + noise, base its channels
// less 4, packed: (c + n) - 4 is exact and within 0..255, where Clamp keeps it.
constexpr bool Whole(double c) {
  return c == double(int(c)) && c >= NoiseAmplitude && c <= 255 - NoiseAmplitude;
}
constexpr uint32_t BaseOf(double b, double g, double r) {
  return uint32_t(b - NoiseAmplitude) | uint32_t(g - NoiseAmplitude) << 8 |
         uint32_t(r - NoiseAmplitude) << 16;
}
static_assert(Whole(HairB) && Whole(HairG) && Whole(HairR) && Whole(EyeB) && Whole(EyeG) && Whole(EyeR) &&
              Whole(MouthB) && Whole(MouthG) && Whole(MouthR));
constexpr uint32_t HairBase = BaseOf(HairB, HairG, HairR), EyeBase = BaseOf(EyeB, EyeG, EyeR),
                   MouthBase = BaseOf(MouthB, MouthG, MouthR);

// The background's channels as integers: Channel(colour, n) is base + n for every n, with
// base at most 255 - 8, packed as blue | green << 8 | red << 16. Pixels where that does not
// hold (none are expected) are listed and drawn the double way.
struct Background {
  std::vector<uint32_t> Base;
  std::vector<std::vector<int>> Odd; // per row, the columns drawn the double way
  bool AnyOdd = false;
};

const Background &TheBackground() {
  static const Background background = [] {
    const std::vector<float> &weave = Weave();
    Background bg;
    bg.Base.resize(weave.size());
    bg.Odd.resize(SourceFrameHeight);
    for (size_t i = 0; i < weave.size(); ++i) {
      const double v = weave[i];
      const double colours[3] = {BackB + v, BackG + v, BackR + v};
      bool exact = true;
      uint32_t packed = 0;
      for (int c = 0; c < 3; ++c) {
        const int base = int(std::floor(colours[c] + 0.5)) - NoiseAmplitude;
        exact = exact && base >= 0 && base <= 255 - (NoiseSpan - 1);
        for (int n = 0; n < NoiseSpan; ++n)
          exact = exact && Channel(colours[c], n) == base + n;
        packed |= uint32_t(exact ? base : 0) << (8 * c);
      }
      bg.Base[i] = exact ? packed : 0;
      if (!exact) {
        bg.Odd[i / SourceFrameWidth].push_back(int(i % SourceFrameWidth));
        bg.AnyOdd = true;
      }
    }
    return bg;
  }();
  return background;
}

// Largest d in lo..hi with accept(d), for an accept that holds from lo up to some point and
// not after; lo - 1 when it holds nowhere. The guess only saves steps.
template <class F> int LastAccepted(int lo, int hi, double guess, F accept) {
  int d = !(guess >= lo) ? lo - 1 : !(guess <= hi) ? hi : int(std::floor(guess));
  while (d < hi && accept(d + 1))
    ++d;
  while (d >= lo && !accept(d))
    --d;
  return d;
}

// Smallest d in lo..hi with accept(d), for an accept that fails up to some point and holds
// from there to hi; hi + 1 when it holds nowhere.
template <class F> int FirstAccepted(int lo, int hi, double guess, F accept) {
  int d = !(guess >= lo) ? lo : !(guess <= hi) ? hi + 1 : int(std::ceil(guess));
  while (d > lo && accept(d - 1))
    --d;
  while (d <= hi && !accept(d))
    ++d;
  return d;
}

class DemoSource : public VideoSource {
public:
  DemoSource(SourceMode mode, uint64_t frames) : Frames(frames ? frames : DemoCycleFrames) {
    OpenedMode = mode;
  }

  bool PollNewest(VideoFrame &frame) override {
    RenderDemoFrame(Next++, frame);
    return true;
  }
  bool ReadNext(VideoFrame &frame) override {
    if (OpenedMode == SourceMode::Batch && Next >= Frames) return false;
    RenderDemoFrame(Next++, frame);
    return true;
  }
  std::string TakeError() override { return {}; }
  bool Ended() const override { return OpenedMode == SourceMode::Batch && Next >= Frames; }
  double FrameRate() const override { return 30.0; } // the frames' timestamps step by 1/30 s

private:
  uint64_t Frames;
  uint64_t Next = 0;
};

} // namespace

const DemoKernels &demo::DemoKernelsFor(Isa isa) {
  static const DemoKernels *const tables[] = {&KernelsBaseline, &KernelsAvx2, &KernelsAvx512};
  // 64-bit lane products need DQ, which every CPU with the set's VBMI has; checked anyway.
  if (isa == Isa::Avx512 && !__builtin_cpu_supports("avx512dq")) isa = Isa::Avx2;
  return *tables[static_cast<int>(isa)];
}

DemoFace DemoFaceAt(uint64_t index) {
  const double t = 2 * Pi * double(index % DemoCycleFrames) / double(DemoCycleFrames);
  DemoFace face;
  face.CentreX = 176 + int(std::lround(56 * std::sin(t)));
  face.CentreY = 144 + int(std::lround(18 * std::sin(2 * t + 0.6)));
  face.Radius = 66 + int(std::lround(5 * std::sin(3 * t + 1.1)));
  return face;
}

// Every pixel is the background's colour, the face's (skin, eyes, mouth) or the hair's, plus
// its noise, rounded and clamped as Channel does. The rows are drawn by the active set's
// kernels: the noise, then base + noise for the background and the flat parts (whose colours
// are whole numbers, so the sum is exact), then the skin in doubles in the scalar order.
// The parts of a row are runs of columns: each part's test is monotone in the distance from
// the centre column, so its ends are found by a few exact tests from a guess.
void RenderDemoFrame(uint64_t index, VideoFrame &frame) {
  // Every pixel is written below: a frame of the right size is reused as it is.
  if (frame.Width != SourceFrameWidth || frame.Height != SourceFrameHeight)
    frame.Allocate(SourceFrameWidth, SourceFrameHeight);
  frame.Index = index;
  frame.TimestampMs = index * 1000 / 30;

  const DemoFace face = DemoFaceAt(index);
  const double cx = face.CentreX, cy = face.CentreY;
  const double b = face.Radius - 1; // vertical half-axis
  const double a = b / 1.3;         // horizontal half-axis
  const double eyeY = cy - 0.22 * b, eyeDx = 0.38 * a, eyeA = 0.16 * a, eyeB = 0.07 * b;
  const double mouthY = cy + 0.45 * b, mouthA = 0.30 * a, mouthB = 0.06 * b;
  const double hairCy = cy - 0.12 * b, hairA = 1.14 * a, hairB = 1.05 * b, hairBottom = cy - 0.35 * b;

  const std::vector<float> &weave = Weave();
  const Background &bg = TheBackground();
  const DemoKernels &kernels = DemoKernelsFor(ActiveIsa());

  // Columns of the hair's box: within reach (hairA) of the centre, as the tests below see
  // them (x0 .. x1, a column beyond on either side, bound the columns of the parts' tests).
  const int centre = face.CentreX;
  const int reach = hairA >= 0 ? int(std::floor(hairA)) : -1;
  const int x0 = std::max(0, int(std::ceil(cx - hairA)) - 1),
            x1 = std::min(W - 1, int(std::floor(cx + hairA)) + 1);
  const int boxL = std::max(x0, centre - reach), boxR = std::min(x1, centre + reach);

  // Per column of the box: the skin's light, 1 - 0.06 (Fx + 1); beyond it, zeros the skin
  // kernel may read but never uses.
  alignas(64) double lit[SourceFrameWidth + 16] = {};
  double litLow = 1, litHigh = 1;
  for (int x = boxL; x <= boxR; ++x) {
    lit[x] = 1.0 - 0.06 * ((x - cx) / a + 1.0);
    litLow = std::min(litLow, lit[x]), litHigh = std::max(litHigh, lit[x]);
  }

  // The parts' tests, by the distance d = |x - cx| from the centre column.
  auto inFace = [&](int d, double fy2) { return (d / a) * (d / a) + fy2 <= 1.0; };
  auto inEye = [&](int d, double eyeRow) { return Square((d - eyeDx) / eyeA) + eyeRow <= 1.0; };
  auto inMouth = [&](int d, double mouthRow) { return Square(d / mouthA) + mouthRow <= 1.0; };
  auto inHair = [&](int d, double hairRow) { return Square(d / hairA) + hairRow <= 1.0; };
  auto root = [](double v) { return v > 0 ? std::sqrt(v) : 0.0; };

  // The double way, for the background's odd pixels: every test per pixel.
  struct Column {
    double Fx, Eye, Mouth, Hair;
  };
  Column columns[SourceFrameWidth];
  if (bg.AnyOdd)
    for (int x = 0; x < W; ++x) {
      const double dx = x - cx;
      columns[x] = {dx / a, Square((std::abs(dx) - eyeDx) / eyeA), Square(dx / mouthA), Square(dx / hairA)};
    }

  alignas(64) uint32_t noiseStore[NoiseMargin + SourceFrameWidth + NoiseMargin] = {};
  uint32_t *const noise = noiseStore + NoiseMargin;
  RowHashes hashes;
  hashes.Index = index;
  for (int y = 0; y < frame.Height; ++y) {
    uint8_t *row = frame.Row(y);
    const size_t at = size_t(y) * SourceFrameWidth;
    const double fy = (y - cy) / b, eyeRow = Square((y - eyeY) / eyeB),
                 mouthRow = Square((y - mouthY) / mouthB), hairRow = Square((y - hairCy) / hairB);
    kernels.Row(hashes, y, &bg.Base[at], noise, row);
    if (y >= hairCy - hairB && y <= cy + b && boxL <= boxR) { // a row of the hair's box
      // The ends of the parts along d: face 0 .. face, eyes eye0 .. eye1 and mouth 0 .. mouth
      // within it, hair up to hair outside it.
      const double fy2 = fy * fy;
      const int faceEnd = LastAccepted(0, reach, a * root(1 - fy2), [&](int d) { return inFace(d, fy2); });
      int eye0 = 1, eye1 = 0, mouth = -1, hair = -1;
      if (faceEnd >= 0 && eyeRow <= 1.0) {
        const int left = std::clamp(int(std::floor(eyeDx)), 0, faceEnd),
                  right = std::clamp(int(std::ceil(eyeDx)), 0, faceEnd);
        const bool leftIn = inEye(left, eyeRow), rightIn = inEye(right, eyeRow);
        if (leftIn || rightIn) {
          const double halfWidth = eyeA * root(1 - eyeRow);
          eye0 = leftIn ? FirstAccepted(0, left, eyeDx - halfWidth, [&](int d) { return inEye(d, eyeRow); })
                        : right;
          eye1 = rightIn ? LastAccepted(right, faceEnd, eyeDx + halfWidth,
                                        [&](int d) { return inEye(d, eyeRow); })
                         : left;
        }
      }
      if (faceEnd >= 0 && mouthRow <= 1.0)
        mouth = LastAccepted(0, faceEnd, mouthA * root(1 - mouthRow),
                             [&](int d) { return inMouth(d, mouthRow); });
      if (y < hairBottom && hairRow <= 1.0)
        hair = LastAccepted(0, reach, hairA * root(1 - hairRow), [&](int d) { return inHair(d, hairRow); });
      auto partOf = [&](int d) {
        if (d <= faceEnd) return eye0 <= d && d <= eye1 ? EyeBase : d <= mouth ? MouthBase : 0u; // 0: skin
        return d <= hair ? HairBase : ~0u; // ~0: background
      };
      // Runs of one part between the ends, each on both sides of the centre column.
      int ends[] = {0, eye0, eye1 + 1, mouth + 1, faceEnd + 1, hair + 1, reach + 1};
      std::sort(std::begin(ends), std::end(ends));
      const double down = 0.04 * (fy + 1.0); // the shade's part from the row
      // Clamp only rounds where every skin channel, noise and all, stays well within 0 .. 255.
      const double darkest = std::min({SkinB, SkinG, SkinR}) * (litLow - down) - NoiseAmplitude,
                   brightest = std::max({SkinB, SkinG, SkinR}) * (litHigh - down) + NoiseAmplitude;
      const auto skinKernel =
          darkest > 1 && brightest < 254 && litLow - down > 0 ? kernels.SkinUnclamped : kernels.Skin;
      for (size_t k = 0; k + 1 < std::size(ends); ++k) {
        const int d0 = std::max(ends[k], 0), d1 = std::min(ends[k + 1], reach + 1) - 1; // d0 .. d1
        if (d0 > d1) continue;
        const uint32_t part = partOf(d0);
        if (part == ~0u) continue;
        const int sides[2][2] = {{std::max(centre + d0, boxL), std::min(centre + d1, boxR)},
                                 {std::max(centre - d1, boxL), std::min(centre - std::max(d0, 1), boxR)}};
        for (const auto &run : sides) {
          if (run[0] > run[1]) continue;
          if (part == 0)
            skinKernel(lit, down, noise, run[0], run[1], row);
          else
            kernels.Flat(part, noise, run[0], run[1], row);
        }
      }
    }

    if (bg.Odd[size_t(y)].empty()) continue;
    // Odd pixels of the background, every test the double way.
    for (const int x : bg.Odd[size_t(y)]) {
      const double dx = x - cx;
      // Everything but the background lies within the hair's box.
      const bool near = y >= hairCy - hairB && y <= cy + b && std::abs(dx) <= hairA;
      const Column &col = columns[x];
      double B, G, R;
      if (near && col.Fx * col.Fx + fy * fy <= 1.0) {
        if (col.Eye + eyeRow <= 1.0) {
          B = EyeB, G = EyeG, R = EyeR;
        } else if (col.Mouth + mouthRow <= 1.0) {
          B = MouthB, G = MouthG, R = MouthR;
        } else {
          // Light from the upper left; scaling keeps the skin's chromaticity.
          const double shade = 1.0 - 0.06 * (col.Fx + 1.0) - 0.04 * (fy + 1.0);
          B = SkinB * shade, G = SkinG * shade, R = SkinR * shade;
        }
      } else if (near && y < hairBottom && col.Hair + hairRow <= 1.0) {
        B = HairB, G = HairG, R = HairR;
      } else {
        const double v = weave[at + x];
        B = BackB + v, G = BackG + v, R = BackR + v;
      }
      uint8_t *p = row + 3 * x;
      const uint32_t n = noise[x];
      p[0] = Channel(B, n & 0xFF);
      p[1] = Channel(G, (n >> 8) & 0xFF);
      p[2] = Channel(R, (n >> 16) & 0xFF);
    }
  }
}

std::unique_ptr<VideoSource> OpenDemoSource(SourceMode mode, uint64_t frames) {
  return std::make_unique<DemoSource>(mode, frames);
}
