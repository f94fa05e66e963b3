// SPDX-License-Identifier: MIT
#pragma once
// The inner loop of the face cascade: eight neighbouring windows through a run of stages,
// compiled once per instruction set. Plain types only, so that the kernel builds without
// OpenCV's headers.
#include <cstdint>

namespace haarkernel {

constexpr int Lanes = 8;

// One weak classifier: a feature of up to three weighted rectangles, each as the four
// corner offsets of its sum in the integral picture (from the window's corner), and the
// stump on its normalised value; leaves and stage thresholds are the cascade's floats,
// widened, as its sums are made in double.
struct Stump {
  int32_t Ofs[3][4];
  float Weight[3];
  float Threshold;
  double Left, Right;
};

struct Stage {
  int32_t First = 0, Count = 0;
  double Threshold = 0;
};

// Windows k < Lanes with their corners at `origin + k` in an integral picture of 32-bit
// sums (neighbouring windows one integer apart: a picture whose windows lie two columns
// apart is laid out even columns first), each feature scaled by norm[k], go through stages
// [first, last) while alive[k]: a window whose stage sum falls below the stage's threshold
// dies there (stage[k] = that stage); sum[k] holds the last sum it reached. Reads
// Lanes - 1 integers past the last window's.
using StagesFn = void (*)(const int32_t *origin, const float *norm, const Stump *stumps, const Stage *stages,
                          int first, int last, uint8_t *alive, int32_t *stage, double *sum);

StagesFn StagesBaseline();
StagesFn StagesAvx2();
StagesFn StagesAvx512();
StagesFn StagesFor(int isa);

} // namespace haarkernel
