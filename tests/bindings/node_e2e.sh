#!/usr/bin/env bash
# One case of the Node.js binding, run for real: a Windows node.exe and koffi
# (from scripts/install-deps) under Wine, with bindings/node loading the
# build's tsrecorder.dll and the simulator registered in the build's prefix.
#   node_e2e.sh CASE BIN_DIR WORK [PROBE]
#   CASE: cycles | settings | events | order | lifecycle | worker | recording | stream | facts | removed |
#         other-removed | exit
#   PROBE: layout_probe.exe, for facts
set -uo pipefail
case_name=node.$1
bin_dir=$2
work=$3/$1
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../e2e/case_lib.sh
source "$here/../e2e/case_lib.sh"
# shellcheck source=../../scripts/lib/node-runtime.sh
source "$here/../../scripts/lib/node-runtime.sh"

runtime=$(node_runtime_dir)
[ -f "$runtime/.complete" ] ||
  fail "the Windows Node.js runtime is not in $runtime: run scripts/install-deps"

# Wine's ANSI code page follows the locale: Windows-1252 for the names below.
export LC_ALL=C.UTF-8

# node.exe appears inside the build folder, so that wine-run picks the
# build's prefix, where the simulator is registered.
ln -sf "$runtime/node/node.exe" node.exe
export NODE_SKIP_PLATFORM_CHECK=1   # Wine 8 reports a Windows version node 22 refuses
export NODE_PATH
NODE_PATH=$(winpath "$runtime/node_modules")

# A hang (a blocked callback, a leaked keep-alive) fails the case instead.
limit=60
digest=$(winpath "$work/digest.txt")
args=()
case "$1" in
  cycles | order | lifecycle)
    export SIMENCODER_SCENARIO="speed=fast;digest=$digest"
    args=("$digest") ;;
  recording)
    export SIMENCODER_SCENARIO="speed=fast;digest=$digest;modechange=0.2;modecode=enco"
    args=("$digest") ;;
  stream)
    export SIMENCODER_SCENARIO="digest=$digest"   # real time
    args=("$digest")
    limit=150 ;;
  settings | worker)
    export SIMENCODER_SCENARIO="speed=fast" ;;
  devices)
    # Twins, the second playing a test stream where ffmpeg made them.
    second=
    [ -f "${TSR_TEST_STREAMS:-}/periodic-tables.ts" ] && second="file@2=$(winpath "$TSR_TEST_STREAMS/periodic-tables.ts");"
    export SIMENCODER_SCENARIO="speed=fast;names=Cam,Cam;${second}digest@1=$(winpath "$work/device")1.txt;digest@2=$(winpath "$work/device")2.txt"
    args=("$(winpath "$work/device")") ;;
  device-leaves)
    export SIMENCODER_SCENARIO="names=Cam,Cam;remove@2=1.5" ;;
  esm)
    # The package as npm lays it out in a project: bindings/node as
    # node_modules/tsrecorder beside koffi, imported by name from an ES module.
    rm -rf node_modules && mkdir -p node_modules/tsrecorder
    cp "$here/../../bindings/node/"* node_modules/tsrecorder/
    for dependency in "$runtime/node_modules/"*; do ln -s "$dependency" node_modules/; done
    cp "$here/node/esm.mjs" .
    timeout -k 5 "$limit" "$wine_run" ./node.exe "$(winpath "$work/esm.mjs")" "$(winpath "$bin_dir/tsrecorder.dll")" \
      >out.txt 2>err.txt
    status=$?
    [ $status -eq 0 ] || fail "the ES module import failed (exit $status): $(cat out.txt err.txt)"
    cat out.txt
    exit 0 ;;
  removed)
    export SIMENCODER_SCENARIO="digest=$digest;remove=1.5"
    args=("$digest") ;;
  other-removed)
    export SIMENCODER_SCENARIO="digest=$digest;devices=2;remove=1.5;removedevice=2"
    args=("$digest") ;;
  exit)
    # The guide's SIGINT handler (rec.stop(); process.exit(0)) 20 times, then
    # process.exit() during a pending stopCapture() and shutdownRecorders(), and
    # an uncaught exception during a pending stop: each exits, with its code,
    # within 2 s of the call.
    export SIMENCODER_SCENARIO="speed=fast"
    runs=()
    for i in $(seq 20); do runs+=("sigint 0"); done
    runs+=("stopCapture 3" "shutdown 4" "throw 1")
    n=0
    for run in "${runs[@]}"; do
      read -r shape code <<<"$run"
      n=$((n + 1))
      rm -f mark.txt
      timeout -k 5 30 "$wine_run" ./node.exe "$(winpath "$here/node/check.js")" exit "$(winpath "$bin_dir/tsrecorder.dll")" \
        "$(winpath "$work/mark.txt")" "$shape" >out.txt 2>err.txt
      status=$?
      ended=$(date +%s%3N)
      [ $status -ne 124 ] || fail "run $n ($shape): node.exe did not exit within 30 s (hung)"
      [ -s mark.txt ] || fail "run $n ($shape): the script did not get to its exit (exit $status): $(cat err.txt)"
      took=$((ended - $(cat mark.txt)))
      [ $status -eq "$code" ] || fail "run $n ($shape): node.exe exited with $status, not $code: $(cat err.txt)"
      [ "$took" -le 2000 ] || fail "run $n ($shape): node.exe took $took ms to exit, over 2 s"
      echo "node: run $n ($shape) exited with $status in $took ms"
    done
    exit 0 ;;
  facts)
    # The fact table as the Windows build has it, without the line ends' CR.
    "$wine_run" "$4" >facts.crlf 2>probe.err || fail "layout_probe.exe failed: $(cat probe.err)"
    tr -d '\r' <facts.crlf >facts.txt
    TSRECORDER_DLL=$(winpath "$bin_dir/tsrecorder.dll")
    export TSRECORDER_DLL
    args=("$(winpath "$work/facts.txt")") ;;
  events)
    export SIMENCODER_SCENARIO="names=Encoder %C3%9Cbung;remove=1;modechange=0.5;modecode=enco" ;;
  *) fail "unknown case" ;;
esac

# node.exe fails on a pipe as standard output or error (EBADF): files only.
timeout -k 5 "$limit" "$wine_run" ./node.exe "$(winpath "$here/node/check.js")" "$1" \
  "$(winpath "$bin_dir/tsrecorder.dll")" "${args[@]}" >out.txt 2>err.txt
status=$?
grep -v 'rundll32.exe: c0000135' err.txt >err.clean || true
mv err.clean err.txt
[ $status -ne 124 ] || fail "node.exe did not end within $limit s (hung)"
[ $status -eq 0 ] || fail "node.exe exited with $status"
if [ "$1" = lifecycle ]; then
  # The one warning expected: shutdownRecorders() stopped a running capture.
  n=$(grep -c 'TSRECORDER_CAPTURE_STOPPED' err.txt)
  [ "$n" -eq 1 ] || fail "shutdownRecorders() with a capture running warned $n times, not once"
  grep -v -e 'TSRECORDER_CAPTURE_STOPPED' -e 'node --trace-warnings' err.txt >err.clean || true
  mv err.clean err.txt
fi
[ -s err.txt ] && fail "node.exe wrote to standard error"
grep -q "^node: " out.txt || fail "the script did not get to its summary"

if [ "$1" = settings ]; then
  # printInfo() writes to the process's standard output, after what the
  # round trip applied (50 or 30 frames a second); the library's lines end
  # in CR LF there.
  tr -d '\r' <out.txt >lines.txt
  for line in 'DisplayMode: 1080p25' 'Fps: 50|Fps: 30' 'Bitrate: [46]000000' 'Audio Bitrate: 1(28|92)000'; do
    grep -qE "^($line)\$" lines.txt || fail "printInfo() printed no line like '$line'"
  done
  grep -q '^New setting applied$' lines.txt || fail "the library did not report the applied settings"
fi
cat out.txt
