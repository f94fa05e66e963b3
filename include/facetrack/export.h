// SPDX-License-Identifier: MIT
#pragma once
// Marks what the shared library exports; everything else in it stays hidden.
#if defined(FACETRACK_BUILDING_LIBRARY)
#define FACETRACK_API __attribute__((visibility("default")))
#else
#define FACETRACK_API
#endif
