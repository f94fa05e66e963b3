#pragma once
// The batch command line, parsed without Qt or GStreamer (the fuzz target links it alone).
#include <string>
#include <vector>

#include "batch/BatchRun.h"

// Options after --batch (the program name and --batch itself excluded). Numbers go
// through the edit boxes' conversions. Raises BatchError with a message for the user.
BatchOptions ParseBatchOptions(const std::vector<std::string> &args);
TrackMode ParseTrackMode(const std::string &text);
FitMode ParseFitMode(const std::string &option, const std::string &text);
