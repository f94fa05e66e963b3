// SPDX-License-Identifier: MIT
#pragma once
// Opens any source a SourceSpec names: the demo scene here, everything else through
// GStreamer.
#include <memory>
#include <string>
#include <vector>

#include "video/SourceText.h"
#include "video/VideoSource.h"

// Opens and starts a source. Null with a message when it cannot be opened (and, with a
// timeout, when it failed or gave no frame in time).
std::unique_ptr<VideoSource> OpenVideoSource(const SourceSpec &sourceSpec, SourceMode mode,
                                             std::string &error, const OpenOptions &options = {});

// Names of the cameras the system reports, in the order camera:N counts them.
std::vector<std::string> ListCameras();
