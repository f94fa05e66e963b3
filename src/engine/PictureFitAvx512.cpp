// SPDX-License-Identifier: MIT
// Avx512 build of the picture fit's kernel; only called after a CPU check.
#include <immintrin.h>

#include <cstring>

#include "engine/PictureFit.h"

#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw")
namespace picturefit_avx512 {
#define PICTUREFIT_SHUFFLES 1 // SSSE3 and SSE4.1, which these sets include
#include "engine/PictureFitKernel.inc"
#undef PICTUREFIT_SHUFFLES
} // namespace picturefit_avx512
#pragma GCC pop_options

namespace picturefit {
PackedRowFn PackedRowAvx512() { return picturefit_avx512::PackedRow; }
YuvRowFn YuvRowAvx512() { return picturefit_avx512::YuvRow; }
} // namespace picturefit
