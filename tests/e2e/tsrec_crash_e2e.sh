#!/usr/bin/env bash
# tsrec.exe killed (SIGKILL to its Wine process: no handler runs, as in a
# crash or a kill from Task Manager) at random moments, recording to a file
# that --force replaces, to segments and to HLS with deletion, a few times
# each; after every kill each file and playlist on disk is checked
# (crash_check.py says what may be left), then a run that ends in order
# takes over what the kills left.
#
#   tsrec_crash_e2e.sh TSREC_EXE WORK_FOLDER [KILLS]
#
# The three kinds run at once, each in its folder; KILLS (default 2) kills
# per kind. CRASH_SEED=N repeats a run's moments (the seed is printed).
# Exit 0 passed, 1 failed, 77 skipped.
set -uo pipefail
[ $# -ge 2 ] || { echo "usage: tsrec_crash_e2e.sh TSREC_EXE WORK_FOLDER [KILLS]" >&2; exit 2; }
case_name=crash
tsrec=$1
work=$2/crash
kills=${3:-2}
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=case_lib.sh
. "$here/case_lib.sh"
need python3
check() { python3 "$here/crash_check.py" "$@"; }

seed=${CRASH_SEED:-$((RANDOM * 32768 + RANDOM))}
echo "crash moments from CRASH_SEED=$seed"
RANDOM=$seed

# kind NAME ARGS...: the options of each kind.
declare -A options=(
  [file]="-o capture.ts --force"
  [segments]="-o d-%03d.ts --segment 1"
  [hls]="-o live.m3u8 --segment 0.5 --hls-list-size 1 --hls-delete"
)
# What is checked after a kill of each kind ("ended" is added after the run in order).
declare -A checked=(
  [file]="file . capture.ts old.ts"
  [segments]="segments . d"
  [hls]="hls . live"
)

# One kind's kills in its folder; its log says what each check found.
# $2...: the kill moments in tenths of a second after the start.
kind() {
  local name=$1 moment pid n=0
  shift
  mkdir -p "$name" && cd "$name" || return 1
  if [ "$name" = file ]; then
    # An earlier recording that --force replaces: there until the new one has its first bytes.
    python3 -c 'import os, sys; sys.stdout.buffer.write(b"".join(b"G" + os.urandom(187) for _ in range(50)))' >old.ts
    cp old.ts capture.ts
  fi
  for moment in "$@"; do
    n=$((n + 1))
    # Options are word-split on purpose: none holds a space.
    # shellcheck disable=SC2086
    "$wine_run" "$tsrec" record ${options[$name]} >"out$n.txt" 2>"err$n.txt" &
    pid=$!
    sleep "$((moment / 10)).$((moment % 10))"
    kill -KILL "$pid" 2>/dev/null || { echo "run $n ended before its kill: $(cat "err$n.txt")"; return 1; }
    wait "$pid" 2>/dev/null
    # Files after the kill, then what the check finds.
    echo "kill $n at $((moment / 10)).$((moment % 10)) s: $(ls | grep -v '\.txt$' | tr '\n' ' ')"
    # shellcheck disable=SC2086
    check ${checked[$name]} || return 1
    # Later kills go over what this one left, as a restart would; --force
    # lets them.
    [ "$name" = file ] || options[$name]="${options[$name]% --force} --force"
  done
  # A run that ends in order takes over what the kills left.
  # shellcheck disable=SC2086
  "$wine_run" "$tsrec" record ${options[$name]% --force} --force -t 2 >out-end.txt 2>err-end.txt ||
    { echo "the run in order after the kills failed: $(cat err-end.txt)"; return 1; }
  echo "run in order: $(ls | grep -v '\.txt$' | tr '\n' ' ')"
  local last="" number later=0
  if [ "$name" = segments ]; then
    made=$(sed -n 's/^  files: *\([0-9]*\).*/\1/p' err-end.txt)
    check segments . d "$made" || return 1
    last=$((made - 1))
  else
    # shellcheck disable=SC2086
    check ${checked[$name]} ended || return 1
    [ "$name" = hls ] && last=$(grep -v '^#' live.m3u8 | tail -1 | tr -dc '0-9')
  fi
  # Files a killed run got to beyond this one's last are named in a warning.
  if [ -n "$last" ]; then
    for number in $(ls | sed -n 's/^\(d\|live\)-\([0-9]*\)\.ts$/\2/p'); do
      [ $((10#$number)) -gt $((10#$last)) ] && later=$((later + 1))
    done
    if [ "$later" -gt 0 ] && ! grep -q "of an earlier recording, .* still there after this one's" err-end.txt; then
      echo "$later files of the killed runs after this one's last, and no warning names them: $(cat err-end.txt)"
      return 1
    fi
    echo "files of the killed runs after this one's: $later"
  fi
}

# Moments from FROM to 6 s after the start, in tenths: Wine takes about a
# second to start tsrec, the first batch of a file comes some 0.65 s
# later, and HLS deletes its first segment some 3 s into the stream. The
# first kill of a file comes early, where the old recording may still be
# all there is.
# Drawn here, in this shell: a subshell would draw its own.
declare -A from=([file]=5 [segments]=10 [hls]=15) first=([file]=20 [segments]=60 [hls]=60) moments
for name in file segments hls; do
  moments[$name]=$((from[$name] + RANDOM % (first[$name] - from[$name] + 1)))
  for _ in $(seq 2 "$kills"); do moments[$name]+=" $((from[$name] + RANDOM % (61 - from[$name])))"; done
done
declare -A pids
for name in file segments hls; do
  # shellcheck disable=SC2086
  (kind "$name" ${moments[$name]} >"$name.log" 2>&1) &
  pids[$name]=$!
done
failed=""
for name in file segments hls; do
  wait "${pids[$name]}" || failed+=" $name"
  sed "s/^/$name: /" "$name.log"
done
[ -z "$failed" ] || fail "what a kill left is not what it may be:$failed (CRASH_SEED=$seed)"
echo "passed"
