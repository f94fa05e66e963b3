// SPDX-License-Identifier: MIT
// Avx512 build of the face cascade's kernel; only called after a CPU check.
#include <immintrin.h>

#include "tracking/HaarKernel.h"

#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw")
namespace haarkernel_avx512 {
using namespace haarkernel;
#include "tracking/HaarKernelVector.inc"
} // namespace haarkernel_avx512
#pragma GCC pop_options

namespace haarkernel {
StagesFn StagesAvx512() { return haarkernel_avx512::Stages; }
} // namespace haarkernel
