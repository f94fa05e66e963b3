// SPDX-License-Identifier: MIT
#pragma once
#include <string>
#include <vector>

// `facetrack --batch ...`: the arguments after --batch. Returns the exit code.
int BatchMain(const std::vector<std::string> &args);
