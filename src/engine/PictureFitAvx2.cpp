// SPDX-License-Identifier: MIT
// Avx2 build of the picture fit's kernel; only called after a CPU check.
#include <immintrin.h>

#include <cstring>

#include "engine/PictureFit.h"

#pragma GCC push_options
#pragma GCC target("avx2")
namespace picturefit_avx2 {
#define PICTUREFIT_SHUFFLES 1 // SSSE3 and SSE4.1, which these sets include
#include "engine/PictureFitKernel.inc"
#undef PICTUREFIT_SHUFFLES
} // namespace picturefit_avx2
#pragma GCC pop_options

namespace picturefit {
PackedRowFn PackedRowAvx2() { return picturefit_avx2::PackedRow; }
YuvRowFn YuvRowAvx2() { return picturefit_avx2::YuvRow; }
} // namespace picturefit
