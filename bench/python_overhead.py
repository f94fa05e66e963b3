#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Tracker.process() per frame from Python, on the frames BM_ApiProcess times in C++:
the first 50 demo frames at 352 x 288 or scaled to 1920 x 1080 by the nearest pixel, 200
frames from a fresh tracker, CPU time, the fastest of REPETITIONS runs.
Prints: python size=WxH process_ms=..."""
import os
import sys
import time

import numpy as np

import facetrack


def frames_at(w, h):
    base = [f for f, _ in facetrack.frames("demo:50")]
    ys = (np.arange(h) * 288) // h
    xs = (np.arange(w) * 352) // w
    return [np.ascontiguousarray(f[ys][:, xs]) for f in base]


def main():
    reps = int(os.environ.get("BENCH_REPETITIONS", "5"))
    for w, h in ((352, 288), (1920, 1080)):
        frames = frames_at(w, h)
        runs = []
        for _ in range(reps):
            t = facetrack.Tracker()
            start = time.process_time()
            for i in range(200):
                t.process(frames[i % len(frames)])
            runs.append((time.process_time() - start) / 200 * 1000)
        print("python size=%dx%d process_ms=%.4f" % (w, h, min(runs)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
