// SPDX-License-Identifier: MIT
#pragma once
// Helpers of the fast-against-plain tests: states of a chosen frame size, random and
// structured planes, and a guard that runs a body once per instruction set this CPU has.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <vector>

#include "analysis/WorkingState.h"
#include "plane_fixture.h"
#include "simd/Isa.h"

namespace fast_test {

using plane_test::FillPlanes;
using plane_test::MakeState;
using plane_test::RandomPlanes;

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
