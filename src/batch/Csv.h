#pragma once
// The CSV batch mode writes: one row per frame.
#include <string>

#include "engine/Engine.h"

std::string CsvHeader();
std::string CsvRow(const EngineFrame &f);
