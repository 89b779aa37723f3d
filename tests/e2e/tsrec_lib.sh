# Shared by the end-to-end case scripts of tsrec.exe (tsrec_record.sh,
# tsrec_console.sh, tsrec_outputs.sh, tsrec_segments.sh, tsrec_unattended.sh,
# tsrec_devices.sh), which source it: how a case runs tsrec under Wine against the simulated encoder
# (simencoder.dll, registered by scripts/wine-run) and checks what it wrote.
# Their cases take TSREC_EXE and WORK_FOLDER after the case's name.
# shellcheck source=case_lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/case_lib.sh"
oracle=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/tsrec_ts_oracle.awk

# A script that needs tools for all its cases names them in script_needs.
script_args() {
  [ $# -eq 2 ] || { echo "usage: $(basename "$0") CASE TSREC_EXE WORK_FOLDER" >&2; exit 2; }
  tsrec=$1
  work=$2/$case_name
  if declare -F script_needs >/dev/null; then script_needs; fi
}

# tsrec [ARGS...] with SIMENCODER_SCENARIO=$scenario; sets $rc, and out.txt /
# err.txt hold its standard output (the library's) and error (tsrec's).
scenario=""
run() {
  SIMENCODER_SCENARIO=$scenario timeout 90 "$wine_run" "$tsrec" "$@" >out.txt 2>err.txt
  rc=$?
}
expect_rc() { [ "$rc" -eq "$1" ] || fail "exit code $rc, expected $1"; }
expect_err() { grep -qF -- "$1" err.txt || fail "standard error lacks: $1"; }
expect_out() { grep -qF -- "$1" out.txt || fail "standard output lacks: $1"; }
summary_value() { sed -n "s/^  $1: *\([0-9]*\).*/\1/p" err.txt | tail -1; }

# The summary's figures must be those of the file itself.
check_summary_against() {
  local file=$1 account
  account=$(od -An -v -tx1 -w188 "$file" | awk -f "$oracle")
  local size
  size=$(stat -c %s "$file")
  [ "$(summary_value 'written')" = "$size" ] || fail "summary says $(summary_value 'written') bytes written, file has $size"
  [ "$(summary_value 'TS packets')" = "$(echo "$account" | sed 's/.*packets=\([0-9]*\).*/\1/')" ] ||
    fail "summary's packet count differs from the file's: $account"
}

# ffprobe must read H.264 + AAC lasting from $2 to $3 seconds.
# check_stream FILE LEAST MOST [cut]: "cut" when the device went away
# mid-stream, so its last frame may be cut short and only that may not decode.
# The simulator plays by the wall clock, so a recording holds no more stream
# than the time it took; on a loaded machine it may hold much less, so LEAST
# only asks for a playable stream and the bytes are checked elsewhere; MOST
# allows a second for what the device sent before tsrec started its clock.
check_stream() {
  local file=$1 least=$2 most=$3 cut=${4:-}
  need ffprobe
  local codecs duration errors
  # Streams are listed once on their own and again under their program.
  codecs=$(ffprobe -v error -show_entries stream=index,codec_name -of csv=p=0 "$file" | sort -u |
    sed -n 's/^[0-9]*,//p' | sort | tr '\n' ' ')
  [ "$codecs" = "aac h264 " ] || fail "ffprobe finds streams '$codecs' in $file, not aac + h264"
  duration=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$file")
  awk -v d="$duration" -v l="$least" -v m="$most" 'BEGIN { exit !(d >= l && d <= m) }' ||
    fail "ffprobe says $file lasts $duration s, expected $least to $most s"
  errors=$(ffmpeg -nostdin -v error -i "$file" -f null - 2>&1)
  if [ "$cut" = cut ]; then
    # Everything but the very end decodes: one frame of each stream at most.
    [ "$(printf '%s\n' "$errors" | grep -c 'Error while decoding')" -le 2 ] ||
      fail "ffmpeg finds errors in $file beyond its cut end: $errors"
  else
    [ -z "$errors" ] || fail "ffmpeg finds errors in $file: $errors"
  fi
}

# The summary's length of a recording to $2 that -t $1 ended: never less than
# asked; later by as much as the machine's load delays the stop. $3: the
# device's label before "recorded" when several record at once.
expect_recorded() {
  local seconds head="tsrec: ${3:-}recorded "
  seconds=$(tr -d '\r' <err.txt | awk -v head="$head" -v tail=" s to $2" '
    index($0, head) == 1 && substr($0, length($0) - length(tail) + 1) == tail {
      split(substr($0, length(head) + 1), words, " "); print words[1] }')
  [ -n "$seconds" ] || fail "standard error lacks: ${head}... s to $2"
  awk -v s="$seconds" -v t="$1" 'BEGIN { exit !(s >= t) }' || fail "recorded $seconds s, less than the $1 s asked"
}

md5() { md5sum "$1" | cut -d' ' -f1; }
ts_tool() { python3 "$here/ts_tool.py" "$@"; }

# Tries COMMAND... every 0.1 s for up to SECONDS while PID runs; true once
# it succeeds. A case waits for what it checks, not for a guessed time.
while_running() {
  local pid=$1 tries=$(($2 * 10))
  shift 2
  for _ in $(seq "$tries"); do
    "$@" && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# Ctrl+C to a tsrec started in the background, then its exit code in $rc;
# one that is still running 30 s later fails the case.
interrupt() {
  kill -INT "$1" 2>/dev/null
  for _ in $(seq 300); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$1" 2>/dev/null && { kill -KILL "$1"; fail "still running 30 s after Ctrl+C"; }
  wait "$1"
  rc=$?
}

# hls_page FOLDER: the HLS page of docs/hls and hls.js in FOLDER (made), for
# headless Chromium to play what is served from there; sets $modules (the
# browser runtime's node_modules, for NODE_PATH). Skips the case without
# node, Chromium or the fetched runtime.
hls_page() {
  need node
  command -v chromium >/dev/null || skip "chromium is not installed (scripts/install-deps installs it)"
  # shellcheck source=../../scripts/lib/browser-runtime.sh
  . "$here/../../scripts/lib/browser-runtime.sh"
  modules=$(browser_runtime_dir)/node_modules
  [ -f "$(browser_runtime_dir)/.complete" ] ||
    skip "hls.js and puppeteer-core are not fetched (scripts/install-deps fetches them)"
  mkdir -p "$1"
  cp "$here/../../docs/hls/page.html" "$modules/hls.js/dist/hls.min.js" "$1"/ || fail "cannot copy the page and hls.js"
}
