#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The scripts that take long (a build, a download, minutes of runs) answer --help at once
# and refuse what they do not take, before any of it; a failed screenshot keeps the old
# picture.   script_manners_check.sh SOURCE_DIR
set -euo pipefail
cd "$1"
fail() { echo "script_manners: $*" >&2; exit 1; }
for s in scripts/eval scripts/bench scripts/screenshot scripts/batch-many scripts/fuzz; do
  # A build or run would take far longer than this; its first lines say so on stderr.
  out=$(timeout 20 "$s" --help 2>&1) || fail "$s --help exited $?"
  grep -q 'Usage' <<<"$out" || fail "$s --help shows no usage: $out"
done
for s in scripts/eval scripts/bench; do
  rc=0
  timeout 20 "$s" --frobnicate >/dev/null 2>&1 || rc=$?
  [ "$rc" = 2 ] || fail "$s --frobnicate exited $rc, not 2"
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo keep >"$work/old.png"
rc=0
scripts/screenshot "$work/old.png" --source "$work/no-such-clip.mp4" >/dev/null 2>&1 || rc=$?
[ "$rc" != 0 ] || fail "a screenshot of a missing source succeeded"
[ "$(cat "$work/old.png")" = keep ] || fail "a failed screenshot lost the picture it would replace"
[ -z "$(ls -A "$work" | grep -v '^old.png$')" ] || fail "a failed screenshot left $(ls -A "$work")"
echo "script_manners: --help, refusals and a failed screenshot as they should be"
