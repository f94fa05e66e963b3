# SPDX-License-Identifier: MIT
"""Find and follow a face, modelled as an upright ellipse, in video.

>>> import facetrack
>>> tracker = facetrack.Tracker()
>>> result = tracker.process(frame)            # a numpy uint8 (H, W, 3) BGR frame
>>> if result.found: print(result.x, result.y, result.radius)

>>> for result in facetrack.track("clip.mp4"):   # any source the program takes
...     print(result.as_dict())
"""
import operator as _operator
import threading as _threading
import warnings as _warnings

from ._facetrack import Result, SourceError, Tracker, _Source, __version__, default_options

__all__ = ["Tracker", "Result", "SourceError", "track", "frames", "default_options", "__version__"]

Tracker.__doc__ = """Tracker(*, mode="auto", min_confidence=0.5, lost_after=3, radius=None, fit="crop",
        motion_threshold=15, gradient_threshold=15, norm_r=(0.35, 0.57), norm_g=(0.28, 0.35),
        verify=True, faces=1)

Finds and follows a face in frames given one at a time, as facetrack's batch mode does.

mode: "auto" (follow the face, search again when in doubt), "track" (the window's ring
tracker) or "search" (the full search on every frame). min_confidence: a face is reported
only with this confidence or more (0..1). lost_after: frames without a face before the track
is lost. radius: (from, to) face radius in 352 x 288 rows that the search tries; None, the
mode's own as in batch mode: (20, 140) for auto mode with the verifier, (60, 75) for track
and search modes and auto with verify=False (set when the tracker is made). fit: how a
frame of another shape becomes 352 x 288: "crop", "squeeze" or "pad". The thresholds and
the skin ranges are the analysis's numbers. faces: how many faces a result lists at most
(result.faces, each with an id that stays with its face), or "all". A value of the wrong
type raises TypeError, a bad value ValueError, both naming the option.
Options may be changed between frames: tracker.min_confidence = 0.6.
"""


def process(self, frame, *, time=None, order="bgr"):
    """process(frame, *, time=None, order="bgr") -> Result

    One frame: a numpy uint8 array (H, W, 3) or (H, W, 4), any strides; order "bgr"
    (OpenCV's), "rgb", "bgra" or "rgba"; time in seconds (None: frame number / 25). The GIL
    is released while it runs. A frame of the wrong type or dtype raises TypeError, of the
    wrong shape or more than 16384 pixels a side ValueError.
    """
    return self._process(frame, time, order)


# Defined here so that a wrong or misspelt argument gets Python's own short TypeError.
Tracker.process = process
del process


class _Frames:
    """Iterator over a source's frames; see frames()."""

    def __init__(self, source, fit, stall_timeout, frames):
        if frames is not None:
            if isinstance(frames, bool) or not hasattr(type(frames), "__index__"):
                raise TypeError("frames: expected a whole number, got %r" % (frames,))
            if _operator.index(frames) < 1:
                raise ValueError("frames: must be a whole number of at least 1, got %r" % (frames,))
            frames = _operator.index(frames)
        self._source = _Source(source, fit=fit, stall_timeout=stall_timeout)
        self._text = source
        self._left = frames
        self._read = 0
        self._stopped = False
        self.error = ""
        self.lost = ""
        self.still = self._source.still
        self._lock = _threading.Lock()  # threads sharing the iterator take a frame each

    @property
    def frame_rate(self):
        """Frames a second: 30 for demo; for others known once a frame is read (0 before), as the
        stream announces it, and 25 for an image sequence, a Motion JPEG stream or a still."""
        return self._source.frame_rate

    def __iter__(self):
        return self

    def __next__(self):
        return self._take()

    def _take(self):
        # One frame under the lock; a warning names the line that called __next__ (its
        # own or track()'s).
        with self._lock:
            return self._next()

    def _next(self):
        if self._left is not None:
            if self._left == 0:
                if not self._stopped and self._read:
                    # Stopped by frames=N: a loss among the frames read still counts.
                    self._stopped = True
                    self.lost = self._source.lost
                    if self.lost:
                        _warnings.warn("the source was incomplete: " + self.lost, RuntimeWarning, stacklevel=4)
                raise StopIteration
        got = self._source.read()  # a KeyboardInterrupt while it waits leaves the iterator as it was
        if got is None:
            self._left = 0
            self._stopped = True  # told below, once
            self.error = self._source.error
            self.lost = self._source.lost
            if self.error:
                raise OSError("the source failed: " + self.error)
            if not self._read:  # batch mode fails such a source too
                raise OSError("source '%s' gave no frame at all%s" % (self._text, ": " + self.lost if self.lost else ""))
            if self.lost:
                _warnings.warn("the source was incomplete: " + self.lost, RuntimeWarning, stacklevel=4)
            raise StopIteration
        self._read += 1
        if self._left is not None:
            self._left -= 1
        return got


def frames(source, *, fit="crop", stall_timeout=10, frames=None):
    """Frames of any source the program takes, as (numpy BGR array (288, 352, 3), time in s).

    source: a video file or URI, an image sequence ("frames/%04d.png"), a picture, "demo"
    or "demo:N", "gst:PIPELINE" or "camera:N". At the call, a malformed source raises
    ValueError and one that cannot be opened (no such file or camera, a pipeline that cannot
    be built) facetrack.SourceError, an OSError. A file that opens but is empty or no video,
    and a source that gives no frame at all, raise OSError at the first next(); a source that
    fails midway raises OSError after its last frame. One that lost frames (a damaged
    picture, a stream shorter than announced) warns with RuntimeWarning, and the iterator's
    .lost says what.
    """
    return _Frames(source, fit, stall_timeout, frames)


class _Track:
    """Iterator of results over a source; see track()."""

    def __init__(self, source, frames_, stall_timeout, options):
        self.tracker = Tracker(**options)  # a bad option fails before the source opens
        self._frames = _Frames(source, self.tracker.fit, stall_timeout, frames_)
        self.tracker._search_first_frame(self._frames.still)
        self._lock = _threading.Lock()  # a frame and its result, in the stream's order

    @property
    def error(self):
        return self._frames.error

    @property
    def lost(self):
        return self._frames.lost

    def __iter__(self):
        return self

    def __next__(self):
        with self._lock:
            frame, time = self._frames._take()
            return self.tracker.process(frame, time=time)


def track(source, *, frames=None, stall_timeout=10, **options):
    """Results (facetrack.Result) for every frame of a source, as batch mode gives them.

    source: any text the program's --source takes ("clip.mp4", "frames/%04d.png", "demo",
    "gst:..."). frames=N stops after N frames. options: Tracker's keyword arguments.
    Errors as frames(), and a bad option raises at the call as Tracker() does.
    """
    return _Track(source, frames, stall_timeout, options)


def _tracker(options):
    return Tracker(**options)


def _result(state):
    result = Result.__new__(Result)
    result.__setstate__(state)
    return result


# Every pickle protocol rebuilds through these (0 and 1 cannot make a pybind11 instance on
# their own): a tracker from its options, a result from its fields.
Tracker.__reduce__ = lambda self: (_tracker, (self.__getstate__(),))
Result.__reduce__ = lambda self: (_result, (self.__getstate__(),))

for _cls in (Tracker, Result, SourceError):
    _cls.__module__ = "facetrack"
