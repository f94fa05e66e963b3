// SPDX-License-Identifier: MIT
#pragma once
// Sources played by GStreamer: cameras, files, URIs, image sequences, pipelines.
#include <memory>
#include <string>
#include <vector>

#include "video/SourceText.h"
#include "video/VideoSource.h"

std::unique_ptr<VideoSource> OpenGstSource(const SourceSpec &sourceSpec, SourceMode mode, std::string &error,
                                           const OpenOptions &options);
std::vector<std::string> ListGstCameras();
