# SPDX-License-Identifier: MIT
import csv
import os
import subprocess

import pytest

BINARY = os.environ.get("FACETRACK_BINARY", "build/facetrack")
SOURCE_DIR = os.environ.get("FACETRACK_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))


def batch_rows(source, *extra, tmp):
    """Batch mode's rows for a source, as dicts."""
    out = os.path.join(tmp, "batch-%d.csv" % abs(hash((source,) + extra)))
    subprocess.run([BINARY, "--batch", "--source", source, "--csv", out, *extra], check=False,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(out) as f:
        return list(csv.DictReader(f))


@pytest.fixture
def batch(tmp_path):
    return lambda source, *extra: batch_rows(source, *extra, tmp=str(tmp_path))


def same_as_batch(result, row):
    """One result against one batch CSV row, to the bit where batch prints it so."""
    assert result.frame == int(row["frame"])
    assert int(result.found) == int(row["found"] or 0), row
    assert result.state == row["state"]
    assert "%.3f" % result.confidence == ("%.3f" % float(row["confidence"]) if row["confidence"] else "0.000")
    if result.found:
        assert (result.x, result.y, result.radius) == (int(row["x"]), int(row["y"]), int(row["radius"]))
        assert "%.17g" % result.score == row["score"]
    else:
        assert (result.x, result.y, result.radius) == (None, None, None)
