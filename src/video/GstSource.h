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

// libav's decoders start a thread for every CPU of the machine, not of the CPUs a process
// may use (taskset, a container's cpuset): on two of fifteen CPUs their sixteen threads
// decode 720p slower than one. A process held to `allowed` of `online` CPUs gives a
// decoder as many threads, in batch mode one fewer (at least one), which the analysis of
// the frame before takes; 0 (libav chooses) when it may use them all.
int DecoderThreadsFor(int allowed, long online, bool batch);
