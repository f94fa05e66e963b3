// SPDX-License-Identifier: MIT
#include "video/OpenSource.h"

#include "video/DemoScene.h"
#include "video/GstSource.h"

// Routes on Kind alone and returns the chosen opener's result as is; only None fails here.
std::unique_ptr<VideoSource> OpenVideoSource(const SourceSpec &sourceSpec, SourceMode mode,
                                             std::string &error, const OpenOptions &options) {
  switch (sourceSpec.Kind) {
  case SourceKind::None:
    error = "no capture driver";
    return nullptr;
  // Takes neither error nor options, so error keeps its old text.
  case SourceKind::Demo:
    return OpenDemoSource(mode, sourceSpec.DemoFrames);
  // A newly added kind lands here unless given its own case.
  default:
    return OpenGstSource(sourceSpec, mode, error, options);
  }
}

std::vector<std::string> ListCameras() { return ListGstCameras(); }
