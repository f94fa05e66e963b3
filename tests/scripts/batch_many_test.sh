#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# scripts/batch-many over three small clips: the parallel run's tracks equal one-by-one
# runs (timing columns aside), the summary counts every clip, and a resumed run skips the
# clips the job log lists as done; outputs asked of every clip land in each clip's folder.
# Needs $FACETRACK; skipped (77) without GNU parallel.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
: "${FACETRACK:?set FACETRACK to the facetrack binary}"
command -v parallel >/dev/null 2>&1 || { echo "GNU parallel missing: skipped"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

printf '%s\n' '# three clips' 'demo:12' '' 'demo:20' 'demo:16' >"$work/list"
"$root/scripts/batch-many" --results "$work/out" -j 3 "$work/list" --radius 60..70 2>"$work/err" ||
  fail "parallel run: $(cat "$work/err")"

# Every clip equals its one-by-one run, timing columns aside; the summary's face counts are
# those runs' own.
expected='clip,folder,frames,frames_with_face,exit_status'
i=0
for clip in demo:12 demo:20 demo:16; do
  i=$((i + 1))
  folder=$(printf '%s/out/%04d-demo_%s' "$work" "$i" "${clip#demo:}")
  [ -f "$folder/track.csv" ] || fail "no track for $clip in $folder"
  [ "$(cat "$folder/status")" = 0 ] || fail "$clip status $(cat "$folder/status")"
  "$FACETRACK" --batch --source "$clip" --radius 60..70 --csv "$work/one.csv" 2>/dev/null
  cmp <(cut -d, -f1-9 "$folder/track.csv") <(cut -d, -f1-9 "$work/one.csv") || fail "$clip differs from one run"
  faces=$(awk -F, 'NR > 1 && $2 == 1' "$work/one.csv" | wc -l)
  [ "$faces" -gt 0 ] || fail "$clip: no face in its one-by-one run"
  expected+=$'\n'"$clip,${folder##*/},${clip#demo:},$faces,0"
done
got=$(cut -d, -f1-4,6 "$work/out/summary.csv")
[ "$got" = "$expected" ] || fail "summary: $got"
awk -F, 'NR > 1 && !($5 > 0) { exit 1 }' "$work/out/summary.csv" || fail "frames per second missing"

# An interrupted run: the second clip never finished (its job log line and folder gone).
awk -F'\t' 'NR == 1 || $1 != 2' "$work/out/joblog" >"$work/joblog" && mv "$work/joblog" "$work/out/joblog"
rm -rf "$work/out/0002-demo_20"
touch "$work/out/0001-demo_12/untouched"
before=$(stat -c %Y.%i "$work/out/0001-demo_12/track.csv" "$work/out/0003-demo_16/track.csv")
sleep 1
"$root/scripts/batch-many" --results "$work/out" "$work/list" --radius 60..70 2>"$work/err" ||
  fail "resumed run: $(cat "$work/err")"
after=$(stat -c %Y.%i "$work/out/0001-demo_12/track.csv" "$work/out/0003-demo_16/track.csv")
[ "$before" = "$after" ] || fail "the resumed run redid finished clips"
[ -f "$work/out/0001-demo_12/untouched" ] || fail "a finished clip's folder was rewritten"
[ -f "$work/out/0002-demo_20/track.csv" ] || fail "the unfinished clip did not run"
[ "$(cut -d, -f1-4,6 "$work/out/summary.csv")" = "$expected" ] || fail "summary after resuming"
[ "$(awk -F'\t' 'NR > 1' "$work/out/joblog" | wc -l)" = 3 ] || fail "job log lines"

# Usage errors.
rc=0
"$root/scripts/batch-many" --results "$work/out2" "$work/list" --csv x.csv 2>/dev/null || rc=$?
[ "$rc" = 2 ] || fail "--csv accepted (exit $rc)"
rc=0
"$root/scripts/batch-many" --results "$work/out2" "$work/missing" 2>/dev/null || rc=$?
[ "$rc" = 2 ] || fail "missing list accepted (exit $rc)"

# A clip that fails shows in the summary and in the exit code.
printf '%s\n' 'demo:5' "$work/no-such-clip.mp4" >"$work/bad"
rc=0
"$root/scripts/batch-many" --results "$work/out3" "$work/bad" 2>/dev/null || rc=$?
[ "$rc" = 1 ] || fail "a failed clip gave exit $rc"
[ "$(cut -d, -f6 "$work/out3/summary.csv" | tail -n +2 | tr '\n' ' ')" = "0 2 " ] || fail "failed clip's status"
# Outputs asked of every clip: each clip writes its own plot into its own folder, none
# is written where the command ran, and none overwrites another clip's.
printf '%s\n' 'demo:6' 'demo:9' >"$work/two"
mkdir "$work/here"
(cd "$work/here" && "$root/scripts/batch-many" --results "$work/out4" "$work/two" --plot p.svg) 2>"$work/err" ||
  fail "two clips with --plot: $(cat "$work/err")"
for f in "$work/out4/0001-demo_6/p.svg" "$work/out4/0002-demo_9/p.svg"; do [ -s "$f" ] || fail "no plot $f"; done
! cmp -s "$work/out4/0001-demo_6/p.svg" "$work/out4/0002-demo_9/p.svg" || fail "both clips have the same plot"
[ -z "$(ls -A "$work/here")" ] || fail "files left where it ran: $(ls -A "$work/here")"
echo "batch-many: all checks passed"
