// SPDX-License-Identifier: MIT
#pragma once
// facetrack: finds and follows a face, modelled as an upright ellipse, in video.
//
//   facetrack::Source source("clip.mp4");
//   facetrack::Tracker tracker;
//   facetrack::SourceFrame frame;
//   while (source.read(frame)) {
//     const facetrack::Result r = tracker.process(frame.view(), frame.time);
//     if (r.found) std::printf("%lld %d %d %d\n", r.frame, r.face.x, r.face.y, r.face.radius);
//   }
#include "facetrack/frame.h"
#include "facetrack/options.h"
#include "facetrack/source.h"
#include "facetrack/tracker.h"
#include "facetrack/version.h"
