# SPDX-License-Identifier: MIT
import os
import pickle
import subprocess
import sys
import threading
import time
import warnings

import numpy as np
import pytest

import facetrack
from conftest import same_as_batch


def demo_frames(n):
    return [frame for frame, _ in facetrack.frames("demo:%d" % n)]


def test_version_and_defaults_come_from_the_library():
    assert facetrack.__version__.count(".") == 2
    t = facetrack.Tracker()
    assert t.options() == facetrack.default_options()
    assert t.radius == (20, 140) and t.mode == "auto" and t.fit == "crop"


@pytest.mark.parametrize("options, radius", [
    ({}, (20, 140)), ({"radius": None}, (20, 140)), ({"mode": "search"}, (60, 75)), ({"mode": "track"}, (60, 75)),
    ({"verify": False}, (60, 75)), ({"mode": "search", "radius": (30, 90)}, (30, 90))])
def test_without_a_radius_each_mode_takes_batch_modes_own(options, radius):
    assert facetrack.Tracker(**options).radius == radius
    assert next(iter(facetrack.track("demo:1", **options))).frame == 0


def test_track_gives_batch_modes_results(batch):
    rows = batch("demo:30")
    results = list(facetrack.track("demo:30"))
    assert len(results) == len(rows) == 30
    for r, row in zip(results, rows):
        same_as_batch(r, row)
    assert sum(r.found for r in results) > 20


@pytest.mark.parametrize("form", ["bgr", "rgb-reversed-view", "bgra", "padded-rows", "column-slice"])
def test_every_input_form_gives_batch_modes_results(batch, form):
    rows = batch("demo:20")
    tracker = facetrack.Tracker()
    for frame, row in zip(demo_frames(20), rows):
        if form == "bgr":
            r = tracker.process(frame)
        elif form == "rgb-reversed-view":
            r = tracker.process(frame[:, :, ::-1], order="rgb")  # negative channel stride
        elif form == "bgra":
            r = tracker.process(np.dstack([frame, np.full(frame.shape[:2], 255, np.uint8)]), order="bgra")
        elif form == "padded-rows":
            big = np.zeros((300, 400, 3), np.uint8)
            big[5:293, 20:372] = frame
            r = tracker.process(big[5:293, 20:372])
        else:
            wide = np.repeat(frame, 2, axis=1)  # every column twice: keep every other one
            r = tracker.process(wide[:, ::2])
        same_as_batch(r, row)


def test_image_sequence_gives_batch_modes_results(batch, tmp_path):
    subprocess.run(["gst-launch-1.0", "-q", "videotestsrc", "num-buffers=6", "pattern=ball", "!",
                    "video/x-raw,width=352,height=288", "!", "pngenc", "!", "multifilesink",
                    "location=%s/f%%04d.png" % tmp_path], check=True)
    pattern = str(tmp_path / "f%04d.png")
    rows = batch(pattern)
    results = list(facetrack.track(pattern))
    assert len(results) == len(rows) == 6
    for r, row in zip(results, rows):
        same_as_batch(r, row)


def test_lost_frames_warn_and_a_failed_source_raises(tmp_path):
    subprocess.run(["gst-launch-1.0", "-q", "videotestsrc", "num-buffers=4", "!", "video/x-raw,width=352,height=288",
                    "!", "pngenc", "!", "multifilesink", "location=%s/f%%04d.png" % tmp_path], check=True)
    os.unlink(tmp_path / "f0002.png")
    it = facetrack.track(str(tmp_path / "f%04d.png"))
    with pytest.warns(RuntimeWarning, match="incomplete"):
        list(it)
    assert it.lost
    # Stopped by frames=N, as batch mode's --frames: only a loss among the frames read counts.
    it = facetrack.track(str(tmp_path / "f%04d.png"), frames=3)
    with pytest.warns(RuntimeWarning, match="f0002.png is missing"):
        assert len(list(it)) == 3
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        it = facetrack.track(str(tmp_path / "f%04d.png"), frames=2)
        assert len(list(it)) == 2 and not it.lost
    # An iterator asked again after its end warns no second time.
    for frames in (None, 3):
        it = facetrack.track(str(tmp_path / "f%04d.png"), frames=frames)
        with pytest.warns(RuntimeWarning):
            list(it)
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            assert next(it, None) is None


def test_frames_option_stops_early():
    assert len(list(facetrack.track("demo", frames=7))) == 7


def test_the_frame_rate_is_known_once_a_frame_is_read(tmp_path):
    clip = str(tmp_path / "rate.mp4")
    subprocess.run(["gst-launch-1.0", "-q", "videotestsrc", "num-buffers=3", "!",
                    "video/x-raw,width=352,height=288,framerate=15/1", "!", "x264enc", "!", "mp4mux", "!",
                    "filesink", "location=" + clip], check=True)
    it = facetrack.frames(clip)
    next(it)
    assert it.frame_rate == 15
    assert facetrack.frames("demo").frame_rate == 30


@pytest.mark.parametrize("call, error, words", [
    (lambda t: t.process(np.zeros((288, 352, 3), np.float32)), TypeError, "uint8"),
    (lambda t: t.process([[1, 2, 3]]), TypeError, "numpy"),
    (lambda t: t.process(np.zeros((288, 352), np.uint8)), ValueError, "shape"),
    (lambda t: t.process(np.zeros((288, 352, 3), np.uint8), order="yuv"), ValueError, "order"),
    (lambda t: t.process(np.zeros((288, 352, 3), np.uint8), 1.0), TypeError, "^process.. takes 2 positional"),
    (lambda t: t.process(np.zeros((288, 352, 3), np.uint8), tim=1.0), TypeError, "unexpected keyword argument 'tim'$"),
    (lambda t: t.process(np.zeros((0, 352, 3), np.uint8)), ValueError, "width and height"),
    (lambda t: setattr(t, "radius", (75, 60)), ValueError, "radius"),
    (lambda t: facetrack.Tracker(min_confidence=2), ValueError, "min_confidence"),
    (lambda t: facetrack.Tracker(min_confidence=10**400), ValueError, "min_confidence"),
    (lambda t: facetrack.Tracker(norm_r=(10**400, 1)), ValueError, "norm_r"),
    (lambda t: facetrack.Tracker(norm_r=(0.5,)), ValueError, "norm_r"),
    (lambda t: facetrack.Tracker(fit="stretch"), ValueError, "fit"),
    (lambda t: facetrack.track("/no/such/clip.mp4"), OSError, "no such file"),
    (lambda t: facetrack.track("demo:0"), ValueError, "demo"),
    (lambda t: facetrack.track("demo:99999999999999999999"), ValueError, "at most 1000000000"),
    (lambda t: facetrack.track("demo\0:3"), ValueError, "embedded null character"),
    (lambda t: facetrack.track("demo", frames=0), ValueError, "frames"),
])
def test_bad_input_raises_naming_what_was_expected(call, error, words):
    with pytest.raises(error, match=words):
        call(facetrack.Tracker())


def test_options_change_between_frames():
    frames = demo_frames(10)
    t = facetrack.Tracker()
    first = [t.process(f) for f in frames[:5]]
    t.min_confidence = 1.0
    assert t.min_confidence == 1.0
    rest = [t.process(f) for f in frames[5:]]
    assert any(r.found for r in first) and not any(r.found for r in rest)
    t.reset()
    assert t.process(frames[0]).frame == 0


def test_masks_are_read_only_pictures_of_the_last_frame():
    t = facetrack.Tracker()
    for f in demo_frames(3):
        t.process(f)
    m = t.masks()
    assert set(m) == {"motion", "region", "edge", "contour", "overlay"}
    for name in ("motion", "region", "edge"):
        assert m[name].shape == (288, 352) and m[name].dtype == np.uint8
        assert set(np.unique(m[name])) <= {0, 255}
    assert m["contour"].shape == (288, 352, 3) and m["region"].any()
    with pytest.raises(ValueError):
        m["motion"][0, 0] = 1


def test_trackers_in_threads_give_the_sequential_results():
    frames = demo_frames(15)
    want = [r.as_dict() for r in map(facetrack.Tracker().process, frames)]
    got = [None, None]

    def run(i):
        t = facetrack.Tracker()
        got[i] = [t.process(f).as_dict() for f in frames]

    threads = [threading.Thread(target=run, args=(i,)) for i in range(2)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    assert got == [want, want]


def test_results_and_trackers_pickle():
    r = next(iter(facetrack.track("demo:3")))
    assert pickle.loads(pickle.dumps(r)).as_dict() == r.as_dict()
    t = facetrack.Tracker(radius=(40, 90), mode="search")
    assert pickle.loads(pickle.dumps(t)).options() == t.options()


def test_every_face_is_listed_with_an_id_that_stays():
    t = facetrack.Tracker(faces="all")
    ids = []
    for f in demo_frames(12):
        small = f[::2, ::2]  # two half-size faces side by side
        two = np.zeros_like(f)
        two[72:216, 0:176] = small
        two[72:216, 176:352] = small[:, ::-1]
        r = t.process(two)
        ids.append(sorted(face["id"] for face in r.faces))
        assert all(face["x"] is not None and 0 <= face["confidence"] <= 1 for face in r.faces)
    assert ids[-1] == [1, 2] and ids[-2] == [1, 2]
    assert pickle.loads(pickle.dumps(r)).as_dict() == r.as_dict()
    one = facetrack.Tracker().process(demo_frames(1)[0])
    assert len(one.faces) == int(one.found)  # faces=1 lists the reported face alone
    with pytest.raises(ValueError, match="faces"):
        facetrack.Tracker(faces=0)
    with pytest.raises(ValueError, match="faces"):
        facetrack.Tracker(faces=2**31)
    assert facetrack.Tracker(faces=5000).faces == 5000  # as many as batch mode takes


def test_one_tracker_shared_by_threads_processes_each_frame_once():
    frames = demo_frames(50)
    t = facetrack.Tracker()
    got = [[], []]
    done = threading.Event()
    failures = []  # an assert in a thread is no test failure by itself
    calls = [0]

    def run(i):
        try:
            got[i] = [t.process(f if i == 0 else f[:, :, ::-1], order="bgr" if i == 0 else "rgb") for f in frames]
        except Exception as e:
            failures.append(e)

    def meddle():  # every other call on the same tracker, while frames run
        try:
            while not done.is_set():
                m = t.masks()
                assert m["overlay"].shape == (288, 352, 3)
                assert pickle.loads(pickle.dumps(t)).options() == t.options()
                t.min_confidence = t.min_confidence
                calls[0] += 1
        except Exception as e:
            failures.append(e)

    threads = [threading.Thread(target=run, args=(i,)) for i in range(2)]
    other = threading.Thread(target=meddle)
    other.start()
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    done.set()
    other.join()
    assert failures == [] and calls[0] > 0
    assert sorted(r.frame for r in got[0] + got[1]) == list(range(100))
    assert [r.frame for r in got[0]] == sorted(r.frame for r in got[0])
    assert t.process(frames[0]).frame == 100


@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
def test_results_and_trackers_pickle_with_every_protocol(protocol):
    t = facetrack.Tracker(radius=(40, 90), mode="search", faces="all", verify=False)
    r = t.process(demo_frames(1)[0])
    assert pickle.loads(pickle.dumps(t, protocol=protocol)).options() == t.options()
    assert pickle.loads(pickle.dumps(r, protocol=protocol)).as_dict() == r.as_dict()


@pytest.mark.parametrize("cls, use", [
    (facetrack.Tracker, lambda t: t.process(np.zeros((288, 352, 3), np.uint8))),
    (facetrack.Tracker, lambda t: t.masks()),
    (facetrack.Tracker, lambda t: setattr(t, "faces", 2)),
    (facetrack.Tracker, lambda t: pickle.dumps(t)),
    (facetrack.Result, lambda r: r.as_dict()),
    (facetrack.Result, lambda r: r.x),
    (facetrack._Source, lambda s: s.read()),
])
def test_an_object_made_by_new_alone_raises_instead_of_reading_raw_memory(cls, use):
    with pytest.raises(TypeError, match="without __init__"):
        use(cls.__new__(cls))


@pytest.mark.parametrize("read", [facetrack.track, facetrack.frames])
def test_a_source_without_any_frame_fails_as_in_batch_mode(read):
    with pytest.raises(OSError, match="gave no frame at all"):
        list(read("gst:videotestsrc num-buffers=0"))


@pytest.mark.parametrize("shape", [(2**32 + 288, 352, 3), (2**31 + 5, 2, 3), (100000, 100000, 3), (288, 2**32 + 352, 4)])
def test_frames_too_large_for_the_library_are_refused_before_any_copy(shape):
    frame = np.broadcast_to(np.zeros((1, 1, shape[2]), np.uint8), shape)
    with pytest.raises(ValueError, match="^frame: width and height must lie between 1 and 16384, got "):
        facetrack.Tracker().process(frame)


@pytest.mark.parametrize("call, error, words", [
    (lambda: facetrack.Tracker(min_confidence="0.5"), TypeError, "^min_confidence: "),
    (lambda: facetrack.Tracker(lost_after=2.5), TypeError, "^lost_after: "),
    (lambda: facetrack.Tracker(lost_after=2**70), ValueError, "^lost_after: "),
    (lambda: facetrack.Tracker(mode=None), TypeError, "^mode: "),
    (lambda: facetrack.Tracker(verify="no"), TypeError, "^verify: "),
    (lambda: facetrack.Tracker(radius=(20.5, 140)), TypeError, "^radius: "),
    (lambda: facetrack.Tracker(faces=True), TypeError, "^faces: "),
    (lambda: facetrack.Tracker(radiu=(20, 140)), TypeError, "unexpected keyword argument 'radiu'"),
    (lambda: facetrack.track("demo:5", bogus=1), TypeError, "unexpected keyword argument 'bogus'"),
    (lambda: facetrack.track("demo:5", stall_timeout="9"), TypeError, "^stall_timeout: "),
    (lambda: facetrack.track("demo:5", stall_timeout=0), ValueError, "^stall_timeout: "),
    (lambda: setattr(facetrack.Tracker(), "min_confidence", "x"), TypeError, "^min_confidence: "),
    (lambda: setattr(facetrack.Tracker(), "lost_after", 1.5), TypeError, "^lost_after: "),
    (lambda: setattr(facetrack.Tracker(), "mode", 3), TypeError, "^mode: "),
    (lambda: setattr(facetrack.Tracker(), "mode", "fast"), ValueError, "^mode: "),
])
def test_a_badly_typed_option_raises_naming_it(call, error, words):
    with pytest.raises(error, match=words):
        call()


def test_numpy_numbers_are_options_and_the_keywords_show_in_help():
    t = facetrack.Tracker(faces=np.int64(3), lost_after=np.int32(4), min_confidence=np.float32(0.25),
                          radius=(np.int64(30), 100), verify=np.bool_(False))
    assert (t.faces, t.lost_after, t.min_confidence, t.radius, t.verify) == (3, 4, 0.25, (30, 100), False)
    t.faces = np.uint8(2)
    assert t.faces == 2
    assert "*, mode" in facetrack.Tracker.__init__.__doc__ and "faces" in facetrack.Tracker.__init__.__doc__


@pytest.mark.parametrize("reset", [False, True])
def test_masks_before_any_frame_are_black_pictures_of_the_frame_size(reset):
    t = facetrack.Tracker()
    if reset:
        t.process(demo_frames(1)[0])
        t.reset()
    m = t.masks()
    for name in ("contour", "overlay"):
        assert m[name].shape == (288, 352, 3) and not m[name].any()
    assert m["motion"].shape == (288, 352) and not m["motion"].any()


def test_ctrl_c_stops_a_wait_for_a_frame_and_the_iterator_reads_on(tmp_path):
    # A live source with a minute between frames, given two minutes to stall.
    script = tmp_path / "interrupted.py"
    script.write_text("""
import facetrack
it = facetrack.frames("gst:videotestsrc is-live=true ! video/x-raw,framerate=1/60", stall_timeout=120)
next(it)
try:
    print("waiting", flush=True)
    next(it)
except KeyboardInterrupt:
    print("interrupted", flush=True)
it2 = facetrack.track("demo:2")
print(len(list(it2)))
# And while a FIFO without a writer opens.
try:
    print("opening", flush=True)
    facetrack.frames(%r, stall_timeout=300)
except KeyboardInterrupt:
    print("interrupted opening", flush=True)
""" % str(tmp_path / "unwritten"))
    os.mkfifo(tmp_path / "unwritten")
    p = subprocess.Popen([sys.executable, str(script)], stdout=subprocess.PIPE, text=True, env=os.environ)
    out = ""
    for line in ("waiting\n", "opening\n"):
        while not out.endswith(line):
            out += p.stdout.readline() or "(end)"
            assert "(end)" not in out, out
        time.sleep(0.5)  # into the wait, most likely; a signal before it is caught all the same
        p.send_signal(2)
    out += p.communicate(timeout=60)[0]
    assert out == "waiting\ninterrupted\n2\nopening\ninterrupted opening\n" and p.returncode == 0


def test_a_fifo_whose_opening_was_stopped_gives_the_next_source_every_frame(tmp_path):
    # The stopped opening must not stay a reader of the FIFO, sharing the clip with the next.
    clip = tmp_path / "clip.mkv"
    subprocess.run(["gst-launch-1.0", "-q", "videotestsrc", "num-buffers=60", "!",
                    "video/x-raw,width=320,height=240,framerate=25/1", "!", "x264enc", "!", "matroskamux", "!",
                    "filesink", "location=%s" % clip], check=True)
    fifo = tmp_path / "f.mkv"
    os.mkfifo(fifo)
    script = tmp_path / "reopened.py"
    script.write_text("""
import facetrack
try:
    print("opening", flush=True)
    facetrack.frames(%r, stall_timeout=300)
except KeyboardInterrupt:
    print("interrupted", flush=True)
print(sum(1 for _ in facetrack.frames(%r, stall_timeout=60)))
""" % (str(fifo), str(fifo)))
    p = subprocess.Popen([sys.executable, str(script)], stdout=subprocess.PIPE, text=True, env=os.environ)
    assert p.stdout.readline() == "opening\n"
    time.sleep(0.5)
    p.send_signal(2)
    assert p.stdout.readline() == "interrupted\n"
    with open(fifo, "wb") as f:
        f.write(clip.read_bytes())
    assert p.communicate(timeout=60)[0] == "60\n" and p.returncode == 0


@pytest.mark.parametrize("moved", ["folder changed", "fifo renamed", "file in its place"])
def test_closing_a_silent_fifo_writes_into_no_other_file_and_waits_for_no_writer(tmp_path, moved):
    # The FIFO named by a relative path; before it is closed, the name means another file
    # (the current folder changed, or the FIFO renamed and a file put in its place) or
    # nothing. The writer holds it open, silent, until the test is done.
    clip = tmp_path / "clip.mkv"
    subprocess.run(["gst-launch-1.0", "-q", "videotestsrc", "num-buffers=50", "!",
                    "video/x-raw,width=320,height=240,framerate=25/1", "!", "x264enc", "!", "matroskamux", "!",
                    "filesink", "location=%s" % clip], check=True)
    (tmp_path / "other").mkdir()
    kept = os.urandom(5000)
    (tmp_path / "other" / "p.mkv").write_bytes(kept)
    os.mkfifo(tmp_path / "p.mkv")
    done = threading.Event()

    def writer():
        with open(tmp_path / "p.mkv", "wb", buffering=0) as f:
            f.write(clip.read_bytes()[:clip.stat().st_size // 2])
            done.wait(60)

    thread = threading.Thread(target=writer)
    thread.start()
    here = os.getcwd()
    try:
        os.chdir(tmp_path)
        it = facetrack.frames("p.mkv")
        next(it)
        if moved == "folder changed":
            os.chdir(tmp_path / "other")
        else:
            os.rename(tmp_path / "p.mkv", tmp_path / "old.mkv")
            if moved == "file in its place":
                (tmp_path / "p.mkv").write_bytes(kept)
        del it
        import gc
        gc.collect()
        # The close woke the reader itself: it did not wait for the writer to go.
        assert thread.is_alive()
    finally:
        os.chdir(here)
        done.set()
        thread.join()
    assert (tmp_path / "other" / "p.mkv").read_bytes() == kept
    if moved == "file in its place":
        assert (tmp_path / "p.mkv").read_bytes() == kept


def test_daemon_threads_inside_calls_let_the_interpreter_exit(tmp_path):
    # Threads still processing frames and reading a source when the program ends.
    script = tmp_path / "daemons.py"
    script.write_text("""
import threading, time, facetrack
frames = [f for f, _ in facetrack.frames("demo:5")]
t = facetrack.Tracker()
def work():
    while True:
        t.process(frames[0])
        t.masks()
def read():
    for r in facetrack.track("demo:100000"):
        pass
for target in (work, work, read):
    threading.Thread(target=target, daemon=True).start()
time.sleep(0.3)
print("main exits")
""")
    for _ in range(3):
        run = subprocess.run([sys.executable, str(script)], capture_output=True, text=True, timeout=60)
        assert (run.returncode, run.stdout) == (0, "main exits\n"), run.stderr



def test_sources_read_in_threads_from_a_fresh_interpreter_end(tmp_path):
    # The first frames the module makes come from several threads at once.
    script = tmp_path / "readers.py"
    script.write_text("""
import threading, facetrack
def run():
    for f, t in facetrack.frames("demo:20"):
        pass
threads = [threading.Thread(target=run) for _ in range(4)]
[t.start() for t in threads]
[t.join() for t in threads]
print("done")
""")
    for _ in range(3):
        run = subprocess.run([sys.executable, str(script)], capture_output=True, text=True, timeout=60)
        assert run.returncode == 0 and run.stdout.strip() == "done", run.stderr


def test_one_iterator_shared_by_threads_hands_each_frame_to_one_of_them():
    frames = facetrack.frames("demo:120")
    times = []

    def run():
        for _, time in frames:
            times.append(time)

    threads = [threading.Thread(target=run) for _ in range(4)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    assert len(times) == len(set(times)) == 120


def test_one_track_iterator_shared_by_threads_gives_the_results_of_one_thread():
    want = sorted((r.as_dict() for r in facetrack.track("demo:400")), key=lambda d: d["frame"])
    results = facetrack.track("demo:400")
    got = []

    def run():
        for r in results:
            got.append(r.as_dict())

    threads = [threading.Thread(target=run) for _ in range(16)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    assert sorted(got, key=lambda d: d["frame"]) == want


def test_an_incomplete_source_warns_at_the_callers_line(tmp_path):
    subprocess.run(["gst-launch-1.0", "-q", "videotestsrc", "num-buffers=4", "!", "video/x-raw,width=352,height=288",
                    "!", "pngenc", "!", "multifilesink", "location=%s/f%%04d.png" % tmp_path], check=True)
    os.unlink(tmp_path / "f0002.png")
    for read in (facetrack.track, facetrack.frames):
        with pytest.warns(RuntimeWarning, match="incomplete") as caught:
            for _ in read(str(tmp_path / "f%04d.png")):
                pass
        assert [w.filename for w in caught] == [__file__], read.__name__
