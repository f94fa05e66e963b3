// SPDX-License-Identifier: MIT
// Counts every global operator new while frames run through the batch engine: once its
// buffers are made, a frame must not allocate (the allocations of a fresh block and the page
// faults that zero it cost more than the kernels themselves). A binary of its own, since it
// replaces operator new for the whole program.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "batch/BatchOptions.h"
#include "batch/Csv.h"
#include "engine/Engine.h"
#include "simd/Isa.h"
#include "video/DemoScene.h"
#include "video/FrameBitmap.h"

namespace {
std::atomic<bool> Counting{false};
std::atomic<long> Allocations{0};
} // namespace

void *operator new(std::size_t size) {
  if (Counting.load(std::memory_order_relaxed)) Allocations.fetch_add(1, std::memory_order_relaxed);
  if (void *p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void *operator new[](std::size_t size) { return operator new(size); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
// The non-throwing forms too (std::stable_sort's buffer uses them), so that every block a
// replaced delete frees came from a replaced new.
void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
  if (Counting.load(std::memory_order_relaxed)) Allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}
void *operator new[](std::size_t size, const std::nothrow_t &tag) noexcept { return operator new(size, tag); }
void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { std::free(p); }

namespace {

struct CountedSpan {
  CountedSpan() {
    Allocations = 0;
    Counting = true;
  }
  ~CountedSpan() { Counting = false; }
  long Count() const { return Allocations.load(); }
};

TEST(AllocationCounter, SeesAnAllocationInsideItsSpan) {
  long allocations;
  {
    CountedSpan span;
    auto *v = new std::vector<int>(1000);
    allocations = span.Count();
    delete v;
  }
  EXPECT_EQ(allocations, 2);
}

class SteadyState : public ::testing::TestWithParam<Isa> {
protected:
  void SetUp() override {
    Previous = ActiveIsa();
    if (!UseIsa(GetParam())) GTEST_SKIP() << "this CPU lacks " << IsaName(GetParam());
  }
  void TearDown() override { UseIsa(Previous); }
  Isa Previous = Isa::Baseline;
};

std::vector<Isa> AllIsas() { return {Isa::Baseline, Isa::Avx2, Isa::Avx512}; }
std::string IsaLabel(const ::testing::TestParamInfo<Isa> &info) { return IsaName(info.param); }

// The face verifier is OpenCV's cascade, which allocates its own working images; it runs on
// a few frames only and stays out of this count.
BatchOptions WithoutVerifier(TrackMode mode) {
  BatchOptions options;
  options.Mode = mode;
  options.Verify = false;
  return options;
}

class SteadyFrames : public ::testing::TestWithParam<std::tuple<Isa, TrackMode>> {
protected:
  void SetUp() override {
    Previous = ActiveIsa();
    if (!UseIsa(std::get<0>(GetParam()))) GTEST_SKIP() << "this CPU lacks the instruction set";
  }
  void TearDown() override { UseIsa(Previous); }
  Isa Previous = Isa::Baseline;
};

TEST_P(SteadyFrames, BatchFramesAfterTheFirstFewAllocateNothing) {
  Engine run{WithoutVerifier(std::get<1>(GetParam()))};
  VideoFrame frame;
  TBitmap bitmap;
  uint64_t index = 0;
  auto next = [&] {
    RenderDemoFrame(index++, frame);
    CopyFrameToBitmap(frame, bitmap);
    return run.Process(bitmap);
  };
  // Frame 0 analyses, frame 1 searches, frames 2 and 3 are the first tracking steps: each
  // makes its buffers once (the step's picture and ViewBmp's storage trade buffers, so both
  // exist after two steps).
  for (int i = 0; i < 4; ++i)
    next();
  long allocations;
  int tracked = 0;
  {
    CountedSpan span;
    for (int i = 0; i < 40; ++i)
      tracked += next().Tracked;
    allocations = span.Count();
  }
  EXPECT_EQ(tracked, 40);
  EXPECT_EQ(allocations, 0);
}

TEST_P(SteadyState, SearchingAgainAfterTrackingAllocatesNothing) {
  // The ring search's own buffers: without the cascade, whose images OpenCV allocates.
  BatchOptions options;
  options.Verify = false;
  Engine run{options};
  VideoFrame frame;
  TBitmap bitmap;
  for (uint64_t i = 0; i < 3; ++i) {
    RenderDemoFrame(i, frame);
    CopyFrameToBitmap(frame, bitmap);
    run.Process(bitmap);
  }
  // The state is tracking; a lost face sends the run back to the whole-frame search, whose
  // buffers the first search made.
  WorkingState &ws = const_cast<WorkingState &>(run.State());
  long allocations;
  bool found;
  {
    CountedSpan span;
    found = InitialSearch(ws, 60, 75);
    SearchNearTrack(ws);
    allocations = span.Count();
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(allocations, 0);
}

INSTANTIATE_TEST_SUITE_P(EveryIsa, SteadyState, ::testing::ValuesIn(AllIsas()), IsaLabel);
INSTANTIATE_TEST_SUITE_P(EveryIsaAndMode, SteadyFrames,
                         ::testing::Combine(::testing::ValuesIn(AllIsas()),
                                            ::testing::Values(TrackMode::Track, TrackMode::Auto)),
                         [](const ::testing::TestParamInfo<std::tuple<Isa, TrackMode>> &info) {
                           return std::string(IsaName(std::get<0>(info.param))) +
                                  (std::get<1>(info.param) == TrackMode::Track ? "_track" : "_auto");
                         });

} // namespace
