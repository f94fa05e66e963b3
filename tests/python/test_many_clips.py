# SPDX-License-Identifier: MIT
import csv
import os
import runpy
import subprocess
import sys

from conftest import BINARY, SOURCE_DIR, batch_rows


def test_many_clips_on_a_local_cluster_equals_one_by_one_runs_and_resumes(tmp_path):
    clips = []
    for i, frames in enumerate([12, 20, 8]):
        clip = str(tmp_path / ("clip%d.mp4" % i))
        subprocess.run([BINARY, "--batch", "--source", "demo:%d" % frames, "--csv", os.devnull, "--video", clip],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        clips.append(clip)
    results = tmp_path / "results"
    script = os.path.join(SOURCE_DIR, "examples", "many_clips.py")
    run = lambda: subprocess.run([sys.executable, script, "--workers", "2", "--results", str(results), *clips],
                                 capture_output=True, text=True, timeout=300)
    done = run()
    assert done.returncode == 0, done.stderr
    for i, clip in enumerate(clips):
        with open(results / ("%04d-clip%d.mp4.csv" % (i + 1, i))) as f:
            got = list(csv.DictReader(f))
        want = batch_rows(clip, tmp=str(tmp_path))
        assert len(got) == len(want) > 0
        for g, w in zip(got, want):
            for col in ("frame", "x", "y", "radius", "score", "state", "time_s"):
                assert g[col] == w[col], (clip, col, g, w)
            assert g["found"] == (w["found"] or "0")
    with open(results / "summary.csv") as f:
        first = list(csv.DictReader(f))
    assert [row["status"] for row in first] == ["ok"] * 3
    umask = os.umask(0)
    os.umask(umask)
    assert {os.stat(results / row["csv"]).st_mode & 0o777 for row in first} == {0o666 & ~umask}

    again = run()
    assert again.returncode == 0, again.stderr
    with open(results / "summary.csv") as f:
        skipped = list(csv.DictReader(f))
    assert [row["status"] for row in skipped] == ["skipped"] * 3
    keep = ("clip", "csv", "frames", "frames_with_face", "message")
    assert [[row[k] for k in keep] for row in skipped] == [[row[k] for k in keep] for row in first]


def test_a_clip_without_any_frame_is_recorded_as_failed(tmp_path):
    run_clip = runpy.run_path(os.path.join(SOURCE_DIR, "examples", "many_clips.py"))["run_clip"]
    row = run_clip("gst:videotestsrc num-buffers=0", str(tmp_path / "0001-empty.csv"), {})
    assert (row["status"], row["csv"], row["frames"]) == ("failed", "", 0)
    assert "gave no frame at all" in row["message"]
    assert os.listdir(tmp_path) == []
