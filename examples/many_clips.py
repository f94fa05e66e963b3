#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Tracks many clips on a Dask cluster: one task per clip, one CSV per clip, a summary.

    python3 examples/many_clips.py --results out clip1.mp4 clip2.mp4 ...
    python3 examples/many_clips.py --scheduler tcp://host:8786 --results out --list clips.txt

Without --scheduler a LocalCluster runs on this machine (--workers N). A clip whose CSV is
already complete in the results folder is skipped, so a run that was stopped resumes. Every
worker needs the facetrack package importable and the clips at the same paths.
"""
import argparse
import csv
import os
import sys
import time
import uuid

COLUMNS = ["frame", "found", "x", "y", "radius", "score", "confidence", "state", "time_s"]


def csv_name(index, clip):
    base = "".join(c if c.isalnum() or c in "._-" else "_" for c in os.path.basename(clip))[:60]
    return "%04d-%s.csv" % (index, base)


def run_clip(clip, out_path, options):
    """Tracks one clip into out_path (written whole, then renamed); returns its summary row."""
    import warnings

    import facetrack

    started = time.monotonic()
    frames = with_face = 0
    folder = os.path.dirname(out_path) or "."
    # Made by hand, not by mkstemp: the CSV gets the umask's usual permissions, not 0600.
    part = os.path.join(folder, ".part-%s.csv" % uuid.uuid4().hex)
    fd = os.open(part, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666)
    status, message = "ok", ""
    try:
        with os.fdopen(fd, "w", newline="") as f, warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            out = csv.writer(f, lineterminator="\n")
            out.writerow(COLUMNS)
            results = facetrack.track(clip, **options)
            for r in results:
                frames += 1
                with_face += r.found
                out.writerow([r.frame, int(r.found), "" if r.x is None else r.x, "" if r.y is None else r.y,
                              "" if r.radius is None else r.radius, "%.17g" % r.score if r.found else "",
                              "%.3f" % r.confidence, r.state, "%.3f" % r.time])
            if caught:
                status, message = "incomplete", str(caught[-1].message)
        os.replace(part, out_path)
    except Exception as e:  # the clip failed: no CSV under its name, the reason in the summary
        if os.path.exists(part):
            os.unlink(part)
        status, message = "failed", "%s: %s" % (type(e).__name__, e)
    return {"clip": clip, "csv": os.path.basename(out_path) if status != "failed" else "", "frames": frames,
            "frames_with_face": with_face, "seconds": "%.3f" % (time.monotonic() - started), "status": status,
            "message": message}


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("clips", nargs="*", help="sources: files, image sequences, demo:N ...")
    p.add_argument("--list", help="a text file with one source per line")
    p.add_argument("--results", default="many-clips-results", help="folder for the CSVs and summary.csv")
    p.add_argument("--scheduler", help="address of a running Dask scheduler (default: a LocalCluster)")
    p.add_argument("--workers", type=int, default=2, help="LocalCluster workers (default 2)")
    p.add_argument("--mode", default="auto", choices=["auto", "track", "search"])
    p.add_argument("--radius", default=None, help="FROM..TO face radius in 352 x 288 rows")
    args = p.parse_args(argv)

    clips = list(args.clips)
    if args.list:
        with open(args.list) as f:
            clips += [line.strip() for line in f if line.strip() and not line.startswith("#")]
    if not clips:
        p.error("no clips given")
    options = {"mode": args.mode}
    if args.radius:
        lo, _, hi = args.radius.partition("..")
        options["radius"] = (int(lo), int(hi))
    os.makedirs(args.results, exist_ok=True)
    summary = os.path.join(args.results, "summary.csv")
    earlier = {}  # a skipped clip keeps what the run that tracked it wrote
    if os.path.exists(summary):
        with open(summary, newline="") as f:
            earlier = {(row["clip"], row["csv"]): row for row in csv.DictReader(f)}

    from dask.distributed import Client, LocalCluster

    cluster = None if args.scheduler else LocalCluster(n_workers=args.workers, threads_per_worker=1,
                                                       processes=True, dashboard_address=None)
    client = Client(args.scheduler or cluster)
    try:
        jobs, rows = [], []
        for i, clip in enumerate(clips, 1):
            path = os.path.join(os.path.abspath(args.results), csv_name(i, clip))
            if os.path.exists(path):  # complete: written whole and renamed
                row = dict(earlier.get((clip, os.path.basename(path)), {"clip": clip, "csv": os.path.basename(path)}))
                row["status"] = "skipped"
                rows.append(row)
                continue
            jobs.append(client.submit(run_clip, clip, path, options, pure=False))
        rows += client.gather(jobs)
    finally:
        client.close()
        if cluster:
            cluster.close()

    fields = ["clip", "csv", "frames", "frames_with_face", "seconds", "status", "message"]
    with open(summary, "w", newline="") as f:
        out = csv.DictWriter(f, fields, lineterminator="\n", extrasaction="ignore")
        out.writeheader()
        for row in rows:
            out.writerow(row)
    failed = sum(row["status"] == "failed" for row in rows)
    print("many_clips: %d clips, %d failed, summary in %s" % (len(rows), failed, summary))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
