#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every source file names its licence in its first lines.   spdx_check.sh SOURCE_DIR
set -euo pipefail
cd "$1"
git rev-parse --git-dir >/dev/null 2>&1 || { echo "spdx_check: not a git checkout, nothing to check"; exit 77; }
missing=0
while IFS= read -r f; do
  case $f in
  *.cpp | *.h | *.inc | *.in | *.py | *.pyi | *.sh | */CMakeLists.txt | CMakeLists.txt | scripts/* | .ci/*) ;;
  *) continue ;;
  esac
  [ -L "$f" ] && continue
  if ! head -n 3 "$f" | grep -q 'SPDX-License-Identifier: MIT'; then
    echo "spdx_check: $f has no SPDX line" >&2
    missing=$((missing + 1))
  fi
done < <(git ls-files)
[ "$missing" -eq 0 ] || exit 1
echo "spdx_check: every source file names its licence"
