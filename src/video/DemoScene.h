// SPDX-License-Identifier: MIT
#pragma once
// The demo camera: a synthetic, deterministic scene with a known face. A skin-tone
// ellipse with darker eyes, mouth and hair moves and changes size over a textured,
// still background; every frame carries a little noise. Frame n is the same picture on
// every run.
#include <cstdint>
#include <memory>

#include "video/VideoSource.h"

// The face of one frame in the tracker's terms: centre column and row, radius r. Its
// outline reaches r - 1 rows above and below the centre and (r - 1) / 1.3 columns to
// either side.
struct DemoFace {
  int CentreX = 0;
  int CentreY = 0;
  int Radius = 0;
};

// The scene's motion repeats after this many frames.
constexpr uint64_t DemoCycleFrames = 600;

DemoFace DemoFaceAt(uint64_t index);

// Frame `index` of the scene, 352 x 288.
void RenderDemoFrame(uint64_t index, VideoFrame &frame);

// Live: each poll gives the next frame (the scene advances one frame per preview
// period). Batch: frames 0 .. frames - 1, then the end (0 = one full cycle).
std::unique_ptr<VideoSource> OpenDemoSource(SourceMode mode, uint64_t frames = 0);
