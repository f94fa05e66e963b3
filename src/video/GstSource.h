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
// decode 720p slower than one. In batch mode a decoder gets one thread fewer than the CPUs
// the process may use (at least one), the CPU left over being the analysis's; a live
// source gives it as many as there are when that is fewer than the machine has, else 0
// (libav chooses).
int DecoderThreadsFor(int allowed, long online, bool batch);
