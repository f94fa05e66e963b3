#include "video/DemoScene.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "simd/Isa.h"

namespace {

constexpr double Pi = 3.14159265358979323846;

// Colours as blue, green, red. Skin sits well inside the default skin box (normalised
// red 0.42, green 0.32); hair, eyes, mouth and background sit outside it.
constexpr double SkinB = 140, SkinG = 170, SkinR = 222;
constexpr double HairB = 52, HairG = 44, HairR = 42;
constexpr double EyeB = 70, EyeG = 55, EyeR = 50;
constexpr double MouthB = 80, MouthG = 70, MouthR = 160;
constexpr double BackB = 150, BackG = 135, BackR = 110;
constexpr int NoiseAmplitude = 4; // small enough never to reach the default motion threshold

uint8_t Clamp(double v) {
  if (v <= 0) return 0;
  if (v >= 255) return 255;
  return uint8_t(v + 0.5);
}

double Square(double v) { return v * v; }

constexpr int NoiseSpan = 2 * NoiseAmplitude + 1;

// A pixel's noise: three values 0..NoiseSpan - 1 from one hash of frame, row and column,
// as blue | green << 8 | red << 16 (DemoNoise.inc works out whole rows the same way).
uint32_t NoiseAt(uint64_t index, int x, int y) {
  uint64_t v = index * 0x100000000ull ^ (uint64_t(y) << 16) ^ uint64_t(x);
  v += 0x9E3779B97F4A7C15ull;
  v = (v ^ (v >> 30)) * 0xBF58476D1CE4E5B9ull;
  v = (v ^ (v >> 27)) * 0x94D049BB133111EBull;
  const uint64_t h = v ^ (v >> 31);
  return uint32_t(h % NoiseSpan) | uint32_t((h >> 16) % NoiseSpan) << 8 |
         uint32_t((h >> 32) % NoiseSpan) << 16;
}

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

// The background's channels as integers: Channel(colour, n) is base + n for every n, with
// base at most 255 - 8, packed as blue | green << 8 | red << 16. Pixels where that does not
// hold (none are expected) are listed and drawn the double way.
struct Background {
  std::vector<uint32_t> Base;
  std::vector<std::vector<int>> Odd; // per row, the columns drawn the double way
};

const Background &TheBackground() {
  static const Background background = [] {
    const std::vector<float> &weave = Weave();
    Background bg;
    // Rows end in a pad so that the kernels may work in whole vectors.
    bg.Base.resize(weave.size() + 64);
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
      if (!exact) bg.Odd[i / SourceFrameWidth].push_back(int(i % SourceFrameWidth));
    }
    return bg;
  }();
  return background;
}

} // namespace

#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512dq,avx512vl,avx512vbmi")
namespace demo_avx512 {
constexpr int VB = 64;
#include "video/DemoNoise.inc"
} // namespace demo_avx512
#pragma GCC pop_options

namespace {

using PackedRowFn = void (*)(uint64_t key, int width, const uint32_t *base, uint32_t *noise, uint8_t *row);

// Integer work only, so every set draws the same bytes.
PackedRowFn PackedRowFor(Isa isa) {
  switch (isa) {
  case Isa::Avx512:
    // 64-bit lane products need DQ, which every CPU with the set's VBMI has; checked anyway.
    if (SourceFrameWidth % 16 == 0 && __builtin_cpu_supports("avx512dq")) return demo_avx512::PackedRow;
    [[fallthrough]];
  default:
    // Without AVX-512 DQ, 64-bit lane products are emulated and lose to plain code.
    return [](uint64_t key, int width, const uint32_t *base, uint32_t *noise, uint8_t *row) {
      const uint64_t index = key >> 32;
      const int y = int((key >> 16) & 0xFFFF);
      for (int x = 0; x < width; ++x) {
        noise[x] = NoiseAt(index, x, y);
        const uint32_t v = base[x] + noise[x];
        row[3 * x] = uint8_t(v);
        row[3 * x + 1] = uint8_t(v >> 8);
        row[3 * x + 2] = uint8_t(v >> 16);
      }
    };
  }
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

DemoFace DemoFaceAt(uint64_t index) {
  const double t = 2 * Pi * double(index % DemoCycleFrames) / double(DemoCycleFrames);
  DemoFace face;
  face.CentreX = 176 + int(std::lround(56 * std::sin(t)));
  face.CentreY = 144 + int(std::lround(18 * std::sin(2 * t + 0.6)));
  face.Radius = 66 + int(std::lround(5 * std::sin(3 * t + 1.1)));
  return face;
}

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
  const PackedRowFn packedRow = PackedRowFor(ActiveIsa());
  const int W = frame.Width;
  // The parts of the ellipse tests that depend on the column only, for the hair's box.
  const int x0 = std::max(0, int(std::ceil(cx - hairA)) - 1),
            x1 = std::min(W - 1, int(std::floor(cx + hairA)) + 1);
  struct Column {
    double Fx, Eye, Mouth, Hair;
  };
  Column columns[SourceFrameWidth];
  for (int x = x0; x <= x1; ++x) {
    const double dx = x - cx;
    columns[x] = {dx / a, Square((std::abs(dx) - eyeDx) / eyeA), Square(dx / mouthA), Square(dx / hairA)};
  }
  alignas(64) uint32_t noise[SourceFrameWidth + 64];
  for (int y = 0; y < frame.Height; ++y) {
    uint8_t *row = frame.Row(y);
    const size_t at = size_t(y) * SourceFrameWidth;
    // The background everywhere first, then the few pixels the double way.
    packedRow(index * 0x100000000ull ^ (uint64_t(y) << 16), W, &bg.Base[at], noise, row);
    const double fy = (y - cy) / b, eyeRow = Square((y - eyeY) / eyeB),
                 mouthRow = Square((y - mouthY) / mouthB), hairRow = Square((y - hairCy) / hairB);
    auto drawExactly = [&](int x) {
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
      p[2] = Channel(R, n >> 16);
    };
    if (y >= hairCy - hairB && y <= cy + b)
      for (int x = x0; x <= x1; ++x)
        if (std::abs(x - cx) <= hairA) drawExactly(x);
    for (const int x : bg.Odd[size_t(y)]) {
      if (x < x0 || x > x1) {
        const double dx = x - cx;
        columns[x] = {dx / a, Square((std::abs(dx) - eyeDx) / eyeA), Square(dx / mouthA), Square(dx / hairA)};
      }
      drawExactly(x);
    }
  }
}

std::unique_ptr<VideoSource> OpenDemoSource(SourceMode mode, uint64_t frames) {
  return std::make_unique<DemoSource>(mode, frames);
}
