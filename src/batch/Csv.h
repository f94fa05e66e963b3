// SPDX-License-Identifier: MIT
#pragma once
// The CSV batch mode writes: one row per frame; with `faces` (--faces other than 1), one
// row per reported face with its id in a last column `face` (one row with found 0 for a
// frame without a face).
#include <string>

#include "engine/Engine.h"

std::string CsvHeader(bool faces = false);
std::string CsvRow(const EngineFrame &f, bool faces = false);
