// SPDX-License-Identifier: MIT
#pragma once
// Internals of the demo renderer shared by the per-instruction-set kernels: the noise hash
// taken apart by rows, and the table of kernels each set provides.
#include <cstdint>

#include "simd/Isa.h"
#include "video/VideoSource.h"

namespace demo {

// Colours as blue, green, red. Skin sits well inside the default skin box (normalised
// red 0.42, green 0.32); hair, eyes, mouth and background sit outside it.
constexpr double SkinB = 140, SkinG = 170, SkinR = 222;
constexpr int NoiseAmplitude = 4; // small enough never to reach the default motion threshold
constexpr int NoiseSpan = 2 * NoiseAmplitude + 1;
constexpr int W = SourceFrameWidth;

// A pixel's noise: three values 0..NoiseSpan - 1 from one hash of frame, row and column,
// h = Mix(index * 2^32 ^ y << 16 ^ x), as h % 9 | (h >> 16) % 9 << 8 | (h >> 32) % 9 << 16
// (blue, green, red).
constexpr uint64_t Golden = 0x9E3779B97F4A7C15ull, Mul1 = 0xBF58476D1CE4E5B9ull, Mul2 = 0x94D049BB133111EBull;

// The kernels take the hash apart by rows. With key = index * 2^32 + y * 2^16, the column
// only reaches the low 16 bits of u = key + x + Golden (x + 0x7C15 carries nowhere), and
// u >> 30 does not see it at all; so the first step gives v = Row + l * Mul1 with
// l = (0x7C15 + x) ^ Flip, a 16-bit number, and Row, Flip fixed for the row. Columns whose
// 0x7C15 + x share all but the low k bits (a group of 2^k lanes) share l's high part: each
// lane adds a per-row part ((its low bits ^ Flip's) * Mul1) to the group's.
constexpr uint32_t GoldenLow = uint32_t(Golden & 0xFFFF);
static_assert(GoldenLow + W + 64 <= 0x10000, "a column must not carry out of the low 16 bits");

struct NoiseRow {
  uint64_t Row;
  uint32_t Flip;
};

constexpr NoiseRow NoiseRowOf(uint64_t index, int y) {
  const uint64_t key = index * 0x100000000ull ^ (uint64_t(y) << 16);
  const uint64_t high = key + (Golden & ~0xFFFFull), shifted = high >> 30;
  return {(high ^ (shifted & ~0xFFFFull)) * Mul1, uint32_t(shifted & 0xFFFF)};
}

// The rest of the hash after its first multiply.
constexpr uint64_t Finish(uint64_t v) {
  v = (v ^ (v >> 27)) * Mul2;
  return v ^ (v >> 31);
}

// The three remainders in 16-bit lanes. Each 16-bit limb of h is congruent to its low byte
// plus 4 times its high byte (2^8 = 4 mod 9), q_k <= 1275; the limbs weigh 1, 7, 4, 1
// (2^16 = 7 mod 9), so h >> 16 i is congruent to R_i = q_i + 7 q_(i+1) + 4 q_(i+2) + q_(i+3),
// at most 16575, where R / 9 is R * 7282 >> 16.
constexpr int RemainderTop = 13 * 1275;
constexpr uint32_t NinthMul = 7282;

// Noise buffers have this many entries either side of the row: the kernels' groups start
// before column 0 and end after the last.
constexpr int NoiseMargin = 16;

// The hashes of a frame's rows as the baseline kernel keeps them: one row ahead, so that its
// integer units hash the next row while the vector unit finishes this one.
struct RowHashes {
  uint64_t Index;
  alignas(16) uint64_t Rows[2][NoiseMargin + SourceFrameWidth + NoiseMargin];
};

// The per-set kernels, all integer work or double arithmetic in the scalar code's order
// (no fused multiply-adds), so every set draws the same bytes.
struct DemoKernels {
  // Row y of frame hashes.Index (rows go 0, 1, 2, ... in order): noise[x] for columns
  // 0 .. W - 1 (up to NoiseMargin entries either side are written too, and the byte above
  // the three may hold anything), and the row's bytes, base[x] + noise[x] as three bytes a
  // pixel (no byte carries).
  void (*Row)(RowHashes &hashes, int y, const uint32_t *base, uint32_t *noise, uint8_t *row);
  // Pixels x0 .. x1 of a row in a flat colour: base + noise[x] (noise is read up to 15
  // entries past x1).
  void (*Flat)(uint32_t base, const uint32_t *noise, int x0, int x1, uint8_t *row);
  // Skin pixels x0 .. x1 of a row: channel c is Channel(Skin_c * (lit[x] - down), n_c).
  // lit and noise are read up to 15 entries past x1. Unclamped: every channel's
  // Skin_c * shade + n_c - 4 is known to lie within 0 .. 255 (exclusive), so Clamp only rounds.
  void (*Skin)(const double *lit, double down, const uint32_t *noise, int x0, int x1, uint8_t *row);
  void (*SkinUnclamped)(const double *lit, double down, const uint32_t *noise, int x0, int x1, uint8_t *row);
};

extern const DemoKernels KernelsBaseline, KernelsAvx2, KernelsAvx512;

// The kernels of a set; AVX-512 also needs DQ here, and falls back to AVX2 without it.
const DemoKernels &DemoKernelsFor(Isa isa);

} // namespace demo
