#include "video/DemoScene.h"

#include <cmath>
#include <vector>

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

uint64_t Mix(uint64_t v) {
  v += 0x9E3779B97F4A7C15ull;
  v = (v ^ (v >> 30)) * 0xBF58476D1CE4E5B9ull;
  v = (v ^ (v >> 27)) * 0x94D049BB133111EBull;
  return v ^ (v >> 31);
}

uint8_t Clamp(double v) {
  if (v <= 0) return 0;
  if (v >= 255) return 255;
  return uint8_t(v + 0.5);
}

double Square(double v) { return v * v; }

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
  for (int y = 0; y < frame.Height; ++y) {
    uint8_t *row = frame.Row(y);
    const bool nearFace = y >= hairCy - hairB && y <= cy + b;
    for (int x = 0; x < frame.Width; ++x) {
      const double dx = x - cx, fx = dx / a, fy = (y - cy) / b;
      // Everything but the background lies within the hair's box.
      const bool near = nearFace && std::abs(dx) <= hairA;
      double B, G, R;
      if (near && fx * fx + fy * fy <= 1.0) {
        if (Square((std::abs(dx) - eyeDx) / eyeA) + Square((y - eyeY) / eyeB) <= 1.0) {
          B = EyeB, G = EyeG, R = EyeR;
        } else if (Square(dx / mouthA) + Square((y - mouthY) / mouthB) <= 1.0) {
          B = MouthB, G = MouthG, R = MouthR;
        } else {
          // Light from the upper left; scaling keeps the skin's chromaticity.
          const double shade = 1.0 - 0.06 * (fx + 1.0) - 0.04 * (fy + 1.0);
          B = SkinB * shade, G = SkinG * shade, R = SkinR * shade;
        }
      } else if (near && y < hairBottom && Square(dx / hairA) + Square((y - hairCy) / hairB) <= 1.0) {
        B = HairB, G = HairG, R = HairR;
      } else {
        const double v = weave[size_t(y) * SourceFrameWidth + x];
        B = BackB + v, G = BackG + v, R = BackR + v;
      }
      const uint64_t h = Mix(index * 0x100000000ull ^ (uint64_t(y) << 16) ^ uint64_t(x));
      const int span = 2 * NoiseAmplitude + 1;
      uint8_t *p = row + 3 * x;
      p[0] = Clamp(B + int(h % span) - NoiseAmplitude);
      p[1] = Clamp(G + int((h >> 16) % span) - NoiseAmplitude);
      p[2] = Clamp(R + int((h >> 32) % span) - NoiseAmplitude);
    }
  }
}

std::unique_ptr<VideoSource> OpenDemoSource(SourceMode mode, uint64_t frames) {
  return std::make_unique<DemoSource>(mode, frames);
}
