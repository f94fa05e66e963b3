// SPDX-License-Identifier: MIT
// Avx2 build of the face cascade's kernel; only called after a CPU check.
#include <immintrin.h>

#include "tracking/HaarKernel.h"

#pragma GCC push_options
#pragma GCC target("avx2")
namespace haarkernel_avx2 {
using namespace haarkernel;
#include "tracking/HaarKernelVector.inc"
} // namespace haarkernel_avx2
#pragma GCC pop_options

namespace haarkernel {
StagesFn StagesAvx2() { return haarkernel_avx2::Stages; }
} // namespace haarkernel
