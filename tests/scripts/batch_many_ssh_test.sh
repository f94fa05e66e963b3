#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# scripts/batch-many --sshloginfile over an ssh server of its own (127.0.0.1 only, its own
# port, config and throwaway keys): clips named through a relative folder, one with a tab
# and one with a newline in its name, run by jobs that start in the home folder; every
# clip's track equals its one-by-one run. Needs $FACETRACK; skipped (77) without GNU
# parallel, or when sshd cannot run here (under CI=true that is a failure).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
: "${FACETRACK:?set FACETRACK to the facetrack binary}"
FACETRACK=$(realpath "$FACETRACK")
export FACETRACK
fail() { echo "FAIL: $*" >&2; exit 1; }
skip() { echo "$*: skipped"; exit 77; }
cannot_run() { if [ "${CI:-}" = true ]; then fail "$*"; else skip "$*"; fi; }
command -v parallel >/dev/null 2>&1 || skip "GNU parallel missing"
sshd=/usr/sbin/sshd
[ -x "$sshd" ] || cannot_run "no $sshd (Debian: openssh-server; scripts/deps --ssh installs it)"
for b in ssh ssh-keygen; do command -v "$b" >/dev/null 2>&1 || cannot_run "no $b (Debian: openssh-client)"; done

work=$(mktemp -d)
pid=""
stop() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  pid=""
}
trap 'stop; rm -rf "$work"' EXIT
trap 'exit 143' TERM INT HUP

ssh-keygen -q -t ed25519 -N '' -f "$work/host_key" </dev/null
ssh-keygen -q -t ed25519 -N '' -f "$work/client_key" </dev/null
cp "$work/client_key.pub" "$work/authorized_keys"
# The privilege separation folder sshd wants when it runs as root, as its service makes it.
# It stays: another run of this test (a second build's) may be using it, and /run is
# emptied at boot.
if [ "$(id -u)" = 0 ]; then mkdir -p -m 0755 /run/sshd; fi

# A free port is found by trying: sshd exits at once when its port is taken.
port="" tries=0
while [ -z "$port" ] && [ $tries -lt 5 ]; do
  tries=$((tries + 1))
  p=$((20000 + (RANDOM * 32768 + RANDOM) % 40000))
  cat >"$work/sshd_config" <<EOF
Port $p
ListenAddress 127.0.0.1
HostKey $work/host_key
PidFile $work/sshd.pid
AuthorizedKeysFile $work/authorized_keys
AllowUsers $(id -un)
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
UsePAM no
StrictModes no
UseDNS no
EOF
  "$sshd" -D -f "$work/sshd_config" -E "$work/sshd.log" </dev/null &
  pid=$!
  for _ in $(seq 50); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then port=$p; break; fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.2
  done
  [ -n "$port" ] || stop
done
[ -n "$port" ] || cannot_run "sshd does not start here: $(tail -3 "$work/sshd.log" 2>/dev/null)"

login="2/ssh -F /dev/null -p $port -i $work/client_key -o IdentitiesOnly=yes -o BatchMode=yes \
-o ConnectTimeout=10 -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR \
$(id -un)@127.0.0.1"
echo "$login" >"$work/logins"
${login#2/} true </dev/null || fail "ssh login to the test server: $(tail -5 "$work/sshd.log")"

# Three clips in a folder given by its relative name; the jobs start in the home folder.
mkdir "$work/clips"
names=(plain.mp4 $'tab\there.mp4' $'new\nline.mp4')
frames=(10 14 12)
for i in 0 1 2; do
  "$FACETRACK" --batch --source "demo:${frames[i]}" --csv /dev/null --video "$work/clips/${names[i]}" 2>/dev/null ||
    fail "making clip ${names[i]}"
done
# A sanitizer build's settings reach the jobs there as batch-many's own variables do.
for v in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS; do
  if [ -n "${!v:-}" ]; then export PARALLEL="${PARALLEL:-} --env $v"; fi
done
(cd "$work" && timeout 240 "$root/scripts/batch-many" --sshloginfile "$work/logins" --results out clips \
  --radius 60..70 </dev/null) 2>"$work/err" ||
  fail "batch-many over ssh: $(cat "$work/err" "$work"/out/*/log.txt 2>&1); sshd: $(tail -5 "$work/sshd.log")"

# The summary names the clips as sorted (the newline's name first), each in its folder.
expected='clip,folder,frames,frames_with_face,exit_status'
i=0
for k in 2 0 1; do
  i=$((i + 1))
  name=${names[k]}
  folder=$(printf '%s/out/%04d-%s' "$work" "$i" "$(printf %s "$name" | tr -c 'A-Za-z0-9._-' _)")
  [ "$(cat "$folder/status" 2>/dev/null)" = 0 ] || fail "$name: status $(cat "$folder/status" 2>&1), $(cat "$folder/log.txt" 2>&1)"
  "$FACETRACK" --batch --source "$work/clips/$name" --radius 60..70 --csv "$work/one.csv" 2>/dev/null
  cmp <(cut -d, -f1-9 "$folder/track.csv") <(cut -d, -f1-9 "$work/one.csv") || fail "$name differs from its one run"
  faces=$(awk -F, 'NR > 1 && $2 == 1' "$work/one.csv" | wc -l)
  clip=$work/clips/$name
  [[ $clip == *$'\n'* ]] && clip="\"$clip\""
  expected+=$'\n'"$clip,${folder##*/},${frames[k]},$faces,0"
done
got=$(cut -d, -f1-4,6 "$work/out/summary.csv")
[ "$got" = "$expected" ] || fail "summary: $got"
# Every job went through the server, none ran here.
hosts=$(awk -F'\t' 'NR > 1 { print $2 }' "$work/out/joblog")
[ "$(printf '%s\n' "$hosts" | grep -c .)" = 3 ] || fail "job log: $(cat "$work/out/joblog")"
! printf '%s\n' "$hosts" | grep -vqF "127.0.0.1" || fail "a job ran without ssh: $hosts"
[ "$(ls "$work/out" | tr "\n" " ")" = "0001-new_line.mp4 0002-plain.mp4 0003-tab_here.mp4 clips.tsv joblog run.txt summary.csv " ] ||
  fail "results folder: $(ls "$work/out")"
echo "batch-many over ssh: all checks passed"
