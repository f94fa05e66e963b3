// SPDX-License-Identifier: MIT
// Avx512 build of the picture fit's kernel; only called after a CPU check.
#include <cstring>

#include "engine/PictureFit.h"

#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw")
namespace picturefit_avx512 {
#include "engine/PictureFitKernel.inc"
} // namespace picturefit_avx512
#pragma GCC pop_options

namespace picturefit {
PackedRowFn PackedRowAvx512() { return picturefit_avx512::PackedRow; }
YuvRowFn YuvRowAvx512() { return picturefit_avx512::YuvRow; }
} // namespace picturefit
