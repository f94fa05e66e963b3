// SPDX-License-Identifier: MIT
// Baseline build of the face cascade's kernel: SSE2, which every x86-64 has.
#include <emmintrin.h>

#include "tracking/HaarKernel.h"

#pragma GCC push_options
namespace haarkernel_baseline {
using namespace haarkernel;
#include "tracking/HaarKernel.inc"
} // namespace haarkernel_baseline
#pragma GCC pop_options

namespace haarkernel {
StagesFn StagesBaseline() { return haarkernel_baseline::Stages; }
} // namespace haarkernel
