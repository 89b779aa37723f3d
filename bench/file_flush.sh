#!/usr/bin/env bash
# What flushing each file to the disk as it closes costs tsrec (scripts/bench
# runs it): a file and HLS with 1 s segments at the simulator's full speed,
# where the disk is the limit (MB written per second of the recording, and
# what the queue had to drop), and HLS with 0.5 s segments at real time
# (tsrec's CPU time), each flushed (the default) and with --no-flush.
#
#   file_flush.sh WINE_RUN TSREC_EXE SECONDS
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: file_flush.sh WINE_RUN TSREC_EXE SECONDS" >&2; exit 2; }
wine_run=$(realpath "$1")
tsrec=$(realpath "$2")
seconds=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# run SCENARIO ARGS...: prints "WRITTEN_MB DROPPED_MB CPU_S" of one recording.
run() {
  local scenario=$1
  shift
  rm -rf "$work/out" && mkdir "$work/out"
  (cd "$work/out" && SIMENCODER_SCENARIO=$scenario /usr/bin/time -f '%U %S' -o ../time.txt \
    "$wine_run" "$tsrec" record -t "$seconds" "$@" 2>../err.txt >/dev/null) || true
  awk -v t="$(cat "$work/time.txt" | tail -1)" '
    /^  written: / { w = $2 } /^  dropped: / { d = $2 }
    END { split(t, c, " "); printf "%d %d %.2f\n", w / 1e6, d / 1e6, c[1] + c[2] }' "$work/err.txt"
}

printf '%-34s %22s %22s\n' "" "flushed (default)" "--no-flush"
for kind in "file:-o f.ts" "HLS 1 s segments:-o l.m3u8 --segment 1 --hls-list-size 5 --hls-delete"; do
  name=${kind%%:*}
  # shellcheck disable=SC2086
  read -r w1 d1 _ < <(run speed=fast ${kind#*:})
  # shellcheck disable=SC2086
  read -r w2 d2 _ < <(run speed=fast ${kind#*:} --no-flush)
  printf '%-34s %10s MB/s %4s MB dropped %5s MB/s %4s MB dropped\n' "full speed, $name" \
    "$((w1 / seconds))" "$d1" "$((w2 / seconds))" "$d2"
done
read -r _ _ c1 < <(run "" -o l.m3u8 --segment 0.5 --hls-list-size 5 --hls-delete)
read -r _ _ c2 < <(run "" -o l.m3u8 --segment 0.5 --hls-list-size 5 --hls-delete --no-flush)
printf '%-34s %15s s CPU %17s s CPU\n' "real time, HLS 0.5 s segments" "$c1" "$c2"
