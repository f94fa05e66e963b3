// SPDX-License-Identifier: MIT
#pragma once
// OpenCV's area-averaging shrink (cv::resize with INTER_AREA) of an 8-bit grey picture,
// to the bit, faster: each output pixel's source taps are summed in a register in the
// same order and rounding, a source row's taps are made once where two output rows share
// it, and the rows are combined over whole vectors. Only the general shrink is done here
// (both ways at least 1, not both whole factors); anything else is left to OpenCV.
#include <opencv2/core.hpp>

// Scales `src` to `size` as cv::resize(src, dst, size, 0, 0, cv::INTER_AREA) does.
void AreaResize(const cv::Mat &src, cv::Mat &dst, cv::Size size);
