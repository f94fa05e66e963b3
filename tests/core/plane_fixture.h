// SPDX-License-Identifier: MIT
#pragma once
// States of a chosen frame size and painted planes, shared by the tracker tests and the
// fast-against-plain tests.
#include <cstdint>
#include <memory>
#include <random>

#include "analysis/WorkingState.h"

namespace plane_test {

// Planes all zero, CurFrame of width x height (0 x 0 gives an empty frame).
inline std::unique_ptr<WorkingState> MakeState(int width, int height) {
  auto ws = std::make_unique<WorkingState>();
  ws->MakeBitmaps();
  ws->CurFrame->SetSize(width, height);
  return ws;
}

inline void FillPlanes(WorkingState &ws, uint8_t skin, uint8_t edge) {
  for (int x = 0; x < PlaneColumns; ++x)
    for (int y = 0; y < PlaneRows; ++y) {
      ws.SkinRegion[x][y] = skin;
      ws.EdgeMask[x][y] = edge;
    }
}

// Every plane cell (inside the frame or not) random: skin and edge with their densities,
// painted in square blocks of `block` cells so that equal sums, and so ties, are common.
inline void RandomPlanes(WorkingState &ws, unsigned seed, double skinDensity, double edgeDensity, int block) {
  std::mt19937 gen(seed);
  std::bernoulli_distribution skin(skinDensity), edge(edgeDensity);
  for (int bx = 0; bx < PlaneColumns; bx += block)
    for (int by = 0; by < PlaneRows; by += block) {
      const uint8_t s = skin(gen), e = edge(gen);
      for (int x = bx; x < bx + block && x < PlaneColumns; ++x)
        for (int y = by; y < by + block && y < PlaneRows; ++y) {
          ws.SkinRegion[x][y] = s;
          ws.EdgeMask[x][y] = e;
        }
    }
}

} // namespace plane_test
