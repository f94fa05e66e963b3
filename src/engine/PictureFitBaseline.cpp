// SPDX-License-Identifier: MIT
// Baseline build of the picture fit's kernel: SSE2, which every x86-64 has.
#include <cstring>

#include "engine/PictureFit.h"

#pragma GCC push_options
namespace picturefit_baseline {
#include "engine/PictureFitKernel.inc"
} // namespace picturefit_baseline
#pragma GCC pop_options

namespace picturefit {
PackedRowFn PackedRowBaseline() { return picturefit_baseline::PackedRow; }
YuvRowFn YuvRowBaseline() { return picturefit_baseline::YuvRow; }
} // namespace picturefit
