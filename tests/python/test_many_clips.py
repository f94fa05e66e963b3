# SPDX-License-Identifier: MIT
import csv
import os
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
        assert [row["status"] for row in csv.DictReader(f)] == ["ok"] * 3

    again = run()
    assert again.returncode == 0, again.stderr
    with open(results / "summary.csv") as f:
        assert [row["status"] for row in csv.DictReader(f)] == ["skipped"] * 3
