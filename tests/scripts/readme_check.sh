#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the README's command blocks as a user would paste them, from another folder with
# FT naming the clone: shell blocks with bash -e, Python blocks with python3. Skipped: the
# window (it needs a display and stays open), the clone itself, and build lines (the test
# runs after the build; scripts/run --batch runs the built program).   readme_check.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$(cd "$1" && pwd) build=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/cwd" "$work/tmp"
# Blocks are runs of lines indented by four spaces, separated by anything else.
awk -v dir="$work" '
  /^    / { if (!inblock) { n++; inblock = 1 } print substr($0, 5) > (dir "/block" sprintf("%02d", n)); next }
  { inblock = 0 }' "$src/README.md"
ran=0
names=()
for block in "$work"/block*; do
  if grep -qE '^git clone|xvfb-run|scripts/run( --source.*)?$' "$block"; then continue; fi
  if grep -q '^import ' "$block"; then kind=python; else kind=shell; fi
  # scripts/run is deps, a build and the program: the program alone here. /tmp is this
  # run's own, so that files of another run (a CMake cache of another clone) do not count.
  grep -v '^\$FT/scripts/build' "$block" | sed 's|^\$FT/scripts/run |"$FACETRACK" |; s|/tmp/|'"$work"'/tmp/|g' \
    >"$block.run" || true
  [ -s "$block.run" ] || continue
  if [ "$kind" = python ]; then
    cmd=(python3 "$block.run")
  else
    # Reference lines such as "scripts/run [options]   installs ..." are not commands.
    grep -qE '^\S+ +\[|^\S+ {3,}[a-z]' "$block.run" && continue
    cmd=(bash -e "$block.run")
  fi
  if ! (cd "$work/cwd" && env HOME="$work/home" FT="$src" PATH="/usr/bin:$PATH" \
        PYTHONPATH="$build/python" FACETRACK="$build/facetrack" "${cmd[@]}") >"$block.out" 2>&1; then
    echo "readme_check: this block failed:" >&2
    sed 's/^/    /' "$block" >&2
    tail -20 "$block.out" >&2
    exit 1
  fi
  ran=$((ran + 1))
  names+=("$(head -1 "$block")")
done
printf 'readme_check: ran   %s\n' "${names[@]}"
echo "readme_check: $ran blocks ran as printed"
