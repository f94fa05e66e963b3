// SPDX-License-Identifier: MIT
#pragma once
// How a source of another shape becomes the 352 x 288 picture: cut to 352:288 around its
// centre, stretched, or scaled whole with black bars. Every source and front end shares it.
enum class FitMode { Crop, Squeeze, Pad };
