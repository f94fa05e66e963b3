#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# scripts/batch-many over three small clips: the parallel run's tracks equal one-by-one
# runs (timing columns aside), the summary counts every clip, and a resumed run skips the
# clips the job log lists as done; outputs asked of every clip land in each clip's folder;
# names with tabs and newlines stay whole; options batch mode refuses stop it at once.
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
# Another list or other options in the same folder would meet the old results under the
# clips' numbers: refused, the run left as it was.
printf '%s\n' 'demo:7' 'demo:12' 'demo:20' 'demo:16' >"$work/list2"
cp "$work/out/summary.csv" "$work/summary.before"
for other in "$work/list2 --radius 60..70" "$work/list --radius 60..70 --frames 5"; do
  rc=0
  # shellcheck disable=SC2086
  "$root/scripts/batch-many" --results "$work/out" $other 2>"$work/err" || rc=$?
  [ "$rc" = 2 ] || fail "a resume with '$other' exited $rc"
  grep -q "holds a run of other clips or options" "$work/err" || fail "refusal: $(cat "$work/err")"
done
cmp -s "$work/out/summary.csv" "$work/summary.before" || fail "a refused resume changed the summary"
[ "$(wc -l <"$work/out/clips.tsv")" = 3 ] || fail "a refused resume rewrote clips.tsv"

# Usage errors.
rc=0
"$root/scripts/batch-many" --results "$work/out2" "$work/list" --csv x.csv 2>/dev/null || rc=$?
[ "$rc" = 2 ] || fail "--csv accepted (exit $rc)"
rc=0
"$root/scripts/batch-many" --results "$work/out2" "$work/missing" 2>/dev/null || rc=$?
[ "$rc" = 2 ] || fail "missing list accepted (exit $rc)"
for usage in "--results" "-j" "-j 0% $work/list" "--jobs 00 $work/list"; do
  rc=0
  # shellcheck disable=SC2086 # the words are the arguments
  "$root/scripts/batch-many" $usage 2>/dev/null || rc=$?
  [ "$rc" = 2 ] || fail "batch-many $usage: exit $rc"
done

# With --faces a frame has a row per face: the summary counts frames, not rows. Two faces:
# the demo beside its mirror image.
"$FACETRACK" --batch --source demo:20 --csv /dev/null --video "$work/d20.mp4" 2>/dev/null
printf '%s\n' "gst:filesrc location=$work/d20.mp4 ! decodebin ! videoconvert ! tee name=t t. ! queue ! c.sink_0 t. ! queue ! videoflip method=horizontal-flip ! c.sink_1 compositor name=c sink_1::xpos=352 ! video/x-raw,width=704,height=288" >"$work/pair"
"$root/scripts/batch-many" --results "$work/faces" "$work/pair" --faces all --fit pad 2>"$work/err" ||
  fail "two faces: $(cat "$work/err")"
rows=$(tail -n +2 "$work/faces/0001-"*/track.csv | wc -l)
[ "$rows" -gt 30 ] || fail "two faces: $rows rows for 20 frames"
[ "$(sed -n 2p "$work/faces/summary.csv" | awk -F, '{ print $(NF - 3), $(NF - 2) }')" = "20 20" ] ||
  fail "two faces' summary: $(cat "$work/faces/summary.csv")"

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

# Names with a tab, a newline and a backslash, from a folder given by its relative name:
# clips.tsv keeps one clip a line, every clip's results stay in its own folder under
# --results and equal its one-by-one run, and the summary quotes the newline.
mkdir "$work/odd" "$work/cwd"
odd=($'new\nline.mp4' $'tab\tand\\t.mp4')
for i in 0 1; do
  "$FACETRACK" --batch --source "demo:$((6 + 3 * i))" --csv /dev/null --video "$work/odd/${odd[i]}" 2>/dev/null
done
(cd "$work/cwd" && "$root/scripts/batch-many" --results ../out5 ../odd --plot p.svg) 2>"$work/err" ||
  fail "names with a tab and a newline: $(cat "$work/err")"
[ -z "$(ls -A "$work/cwd")" ] || fail "files left where it ran: $(ls -A "$work/cwd")"
[ "$(ls "$work/out5" | tr '\n' ' ')" = "0001-new_line.mp4 0002-tab_and_t.mp4 clips.tsv joblog run.txt summary.csv " ] ||
  fail "results folder: $(ls "$work/out5")"
[ "$(wc -l <"$work/out5/clips.tsv")" = 2 ] || fail "clips.tsv: $(cat "$work/out5/clips.tsv")"
for i in 0 1; do
  folder=$work/out5/000$((i + 1))-$(printf %s "${odd[i]}" | tr -c 'A-Za-z0-9._-' _)
  [ "$(cat "$folder/status")" = 0 ] || fail "${odd[i]}: status $(cat "$folder/status")"
  [ -s "$folder/p.svg" ] || fail "${odd[i]}: no plot"
  "$FACETRACK" --batch --source "$work/odd/${odd[i]}" --csv "$work/one.csv" 2>/dev/null
  cmp <(cut -d, -f1-9 "$folder/track.csv") <(cut -d, -f1-9 "$work/one.csv") || fail "${odd[i]} differs from one run"
done
[ "$(sed -n 2,3p "$work/out5/summary.csv" | cut -d, -f1-3)" = "\"$work/cwd/../odd/new"$'\n'"line.mp4\",0001-new_line.mp4,6" ] ||
  fail "summary: $(cat "$work/out5/summary.csv")"

# Batch options batch mode refuses stop the run before any clip: exit 2, its reason, and
# no results folder.
while IFS='|' read -r options reason; do
  read -ra opts <<<"$options"
  rc=0
  "$root/scripts/batch-many" --results "$work/out6" "$work/two" "${opts[@]}" 2>"$work/err" || rc=$?
  [ "$rc" = 2 ] || fail "$options: exit $rc"
  grep -qF -- "$reason" "$work/err" || fail "$options: $(cat "$work/err")"
  [ ! -e "$work/out6" ] || fail "$options: results written"
done <<'CASES'
--bogus|unknown option '--bogus'
--radius 60..70 --mdoe auto|unknown option '--mdoe'
--frames 0|--frames must be at least 1
--mode fast|--mode takes track, search or auto
--video x.avi|'x.avi' must end in
--every|--every needs a value
CASES
echo "batch-many: all checks passed"
