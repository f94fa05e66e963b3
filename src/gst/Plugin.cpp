// SPDX-License-Identifier: MIT
// The plugin libgstfacetrack.so: one element, facetrack.
#include <gst/gst.h>

#include "gst/FacetrackElement.h"

#ifndef FACETRACK_VERSION
#define FACETRACK_VERSION "0"
#endif

// GStreamer runs this when it loads the plugin, and the FacetrackPluginInit result goes back
// unchanged, so a FALSE there fails the load.
static gboolean plugin_init(GstPlugin *plugin) { return FacetrackPluginInit(plugin); }

// GST_PLUGIN_DEFINE expands to code that uses PACKAGE.
#define PACKAGE "facetrack"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, facetrack,
                  "Face tracking from motion, skin colour and edges", plugin_init, FACETRACK_VERSION,
                  "MIT/X11", "facetrack", "none")
