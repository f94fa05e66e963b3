#pragma once
// Helpers of the fast-against-plain tests: states of a chosen frame size, random and
// structured planes, and a guard that runs a body once per instruction set this CPU has.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "analysis/WorkingState.h"
#include "simd/Isa.h"

namespace fast_test {

// Planes all zero, CurFrame of width x height.
inline std::unique_ptr<WorkingState> MakeState(int width, int height) {
  auto ws = std::make_unique<WorkingState>();
  ws->MakeBitmaps();
  ws->CurFrame->SetSize(width, height);
  return ws;
}

// Every plane cell (inside the frame or not) random: skin and edge with their densities,
// painted in square blocks so that equal sums, and so ties, are common.
inline void RandomRingPlanes(WorkingState &ws, unsigned seed, double skin, double edge, int block) {
  std::mt19937 gen(seed);
  std::bernoulli_distribution s(skin), e(edge);
  for (int bx = 0; bx < PlaneColumns; bx += block)
    for (int by = 0; by < PlaneRows; by += block) {
      const uint8_t sv = s(gen), ev = e(gen);
      for (int x = bx; x < bx + block && x < PlaneColumns; ++x)
        for (int y = by; y < by + block && y < PlaneRows; ++y) {
          ws.SkinRegion[x][y] = sv;
          ws.EdgeMask[x][y] = ev;
        }
    }
}

inline void FillRingPlanes(WorkingState &ws, uint8_t skin, uint8_t edge) {
  for (int x = 0; x < PlaneColumns; ++x)
    for (int y = 0; y < PlaneRows; ++y) {
      ws.SkinRegion[x][y] = skin;
      ws.EdgeMask[x][y] = edge;
    }
}

// Forces an instruction set for the scope; the one active before is back afterwards.
class IsaScope {
public:
  explicit IsaScope(Isa isa) : Before(ActiveIsa()) { EXPECT_TRUE(UseIsa(isa)); }
  ~IsaScope() { UseIsa(Before); }
  IsaScope(const IsaScope &) = delete;
  IsaScope &operator=(const IsaScope &) = delete;

private:
  Isa Before;
};

inline uint64_t Bits(double d) { return std::bit_cast<uint64_t>(d); }

} // namespace fast_test
