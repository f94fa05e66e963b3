# SPDX-License-Identifier: MIT
"""Find and follow a face, modelled as an upright ellipse, in video."""
from typing import Any, Dict, Iterator, List, Literal, Optional, SupportsFloat, SupportsIndex, Tuple, Union

import numpy as np
import numpy.typing as npt

__version__: str

# Names for type checkers only: the module itself has no Mode, FitName or Order.
Mode = Literal["auto", "track", "search"]
FitName = Literal["crop", "squeeze", "pad"]
Order = Literal["bgr", "rgb", "bgra", "rgba"]

class SourceError(OSError):
    """A source that cannot be opened."""

class Result:
    """What the tracker reports for one frame."""
    @property
    def frame(self) -> int: ...
    @property
    def time(self) -> float: ...
    @property
    def found(self) -> bool: ...
    @property
    def x(self) -> Optional[int]: ...
    @property
    def y(self) -> Optional[int]: ...
    @property
    def radius(self) -> Optional[int]: ...
    @property
    def score(self) -> float: ...
    @property
    def confidence(self) -> float: ...
    @property
    def state(self) -> Literal["searching", "tracking", "lost"]: ...
    @property
    def faces(self) -> List[Dict[str, Any]]:
        """Every reported face: id, x, y, radius, confidence; the reported one first."""
    def as_dict(self) -> Dict[str, Any]: ...

class Tracker:
    """Finds and follows a face in frames given one at a time."""
    mode: Mode
    min_confidence: float
    lost_after: int
    radius: Tuple[int, int]
    fit: FitName
    motion_threshold: int
    gradient_threshold: int
    norm_r: Tuple[float, float]
    norm_g: Tuple[float, float]
    verify: bool
    faces: Union[int, Literal["all"]]
    def __init__(
        self,
        *,
        mode: Mode = "auto",
        min_confidence: SupportsFloat = 0.5,
        lost_after: SupportsIndex = 3,
        radius: Optional[Tuple[SupportsIndex, SupportsIndex]] = None,
        fit: FitName = "crop",
        motion_threshold: SupportsIndex = 15,
        gradient_threshold: SupportsIndex = 15,
        norm_r: Tuple[SupportsFloat, SupportsFloat] = (0.35, 0.57),
        norm_g: Tuple[SupportsFloat, SupportsFloat] = (0.28, 0.35),
        verify: bool = True,
        faces: Union[SupportsIndex, Literal["all"]] = 1,
    ) -> None:
        """A value of the wrong type raises TypeError, a bad value ValueError, both naming the option."""
    def process(self, frame: npt.NDArray[np.uint8], *, time: Optional[float] = None, order: Order = "bgr") -> Result:
        """One frame (H, W, 3) or (H, W, 4) uint8, any strides; the GIL is released while it runs."""
    def masks(self) -> Dict[str, npt.NDArray[np.uint8]]:
        """motion, region, edge (288, 352) and contour, overlay (288, 352, 3) of the last frame, read-only;
        all black before the first frame and after reset()."""
    def reset(self) -> None: ...
    def options(self) -> Dict[str, Any]: ...

class _Frames(Iterator[Tuple[npt.NDArray[np.uint8], float]]):
    error: str
    lost: str
    still: bool
    @property
    def frame_rate(self) -> float:
        """30 for demo; for others known once a frame is read (0 before); 25 for sequences,
        Motion JPEG streams and stills."""
    def __next__(self) -> Tuple[npt.NDArray[np.uint8], float]: ...

class _Track(Iterator[Result]):
    tracker: Tracker
    @property
    def error(self) -> str: ...
    @property
    def lost(self) -> str: ...
    def __next__(self) -> Result: ...

def default_options() -> Dict[str, Any]: ...
def frames(
    source: str, *, fit: FitName = "crop", stall_timeout: SupportsIndex = 10, frames: Optional[SupportsIndex] = None
) -> _Frames: ...
def track(
    source: str, *, frames: Optional[SupportsIndex] = None, stall_timeout: SupportsIndex = 10, **options: Any
) -> _Track: ...
