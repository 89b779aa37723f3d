#!/usr/bin/env bash
# The Node.js binding, run for real: a Windows node.exe and koffi (from
# scripts/install-deps) under Wine, with bindings/node loading the build's
# tsrecorder.dll and the simulator registered in the build's prefix. Each
# case is a function case_NAME, the test bindings.node.NAME:
#
#   node_e2e.sh --list                          the cases, one a line (CMake reads it)
#   node_e2e.sh CASE BIN_DIR WORK [PROBE]       runs one; PROBE: binding_layout_probe.exe, for facts
#
# A new case is a function case_NAME that sets SIMENCODER_SCENARIO and calls
# node_check with check.js's arguments; the next build reconfigures and has
# the test. Exit 0 passed, 1 failed, 77 skipped.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../e2e/case_lib.sh
source "$here/../e2e/case_lib.sh"
# shellcheck source=../../scripts/lib/node-runtime.sh
source "$here/../../scripts/lib/node-runtime.sh"

script_args() {
  [ $# -ge 2 ] || { echo "usage: node_e2e.sh CASE BIN_DIR WORK [PROBE]" >&2; exit 2; }
  bin_dir=$1
  work=$2/$case_name
  probe=${3:-}
}

# Wine's ANSI code page follows the locale: Windows-1252 for the names below.
export LC_ALL=C.UTF-8
export NODE_SKIP_PLATFORM_CHECK=1 # Wine 8 reports a Windows version node 22 refuses
# A hang (a blocked callback, a leaked keep-alive) fails the case instead.
limit=60

# node.exe in the work folder (inside the build folder, so that wine-run
# picks the build's prefix, where the simulator is registered), and the
# runtime's modules on NODE_PATH.
node_runtime() {
  runtime=$(node_runtime_dir)
  [ -f "$runtime/.complete" ] ||
    fail "the Windows Node.js runtime is not in $runtime: run scripts/install-deps"
  ln -sf "$runtime/node/node.exe" node.exe
  export NODE_PATH
  NODE_PATH=$(winpath "$runtime/node_modules")
  digest=$(winpath "$work/digest.txt")
}

# node_check ARGS...: check.js's case $case_name with ARGS after the DLL,
# which must end in time, write nothing to standard error and reach its
# summary; out.txt is its standard output.
node_check() {
  # node.exe fails on a pipe as standard output or error (EBADF): files only.
  timeout -k 5 "$limit" "$wine_run" ./node.exe "$(winpath "$here/node/check.js")" "$case_name" \
    "$(winpath "$bin_dir/tsrecorder.dll")" "$@" >out.txt 2>err.txt
  local status=$?
  grep -v 'rundll32.exe: c0000135' err.txt >err.clean || true
  mv err.clean err.txt
  [ $status -ne 124 ] || fail "node.exe did not end within $limit s (hung)"
  [ $status -eq 0 ] || fail "node.exe exited with $status"
  if [ "$case_name" = lifecycle ]; then
    # The one warning expected: shutdownRecorders() stopped a running capture.
    local n
    n=$(grep -c 'TSRECORDER_CAPTURE_STOPPED' err.txt)
    [ "$n" -eq 1 ] || fail "shutdownRecorders() with a capture running warned $n times, not once"
    grep -v -e 'TSRECORDER_CAPTURE_STOPPED' -e 'node --trace-warnings' err.txt >err.clean || true
    mv err.clean err.txt
  fi
  [ -s err.txt ] && fail "node.exe wrote to standard error"
  grep -q "^node: " out.txt || fail "the script did not get to its summary"
  cat out.txt
}

fast_with_digest() {
  node_runtime
  export SIMENCODER_SCENARIO="speed=fast;digest=$digest"
  node_check "$digest"
}
case_cycles() { fast_with_digest; }
case_order() { fast_with_digest; }
case_lifecycle() { fast_with_digest; }

case_recording() {
  node_runtime
  export SIMENCODER_SCENARIO="speed=fast;digest=$digest;modechange=0.2;modecode=enco"
  node_check "$digest"
}

case_stream() {
  node_runtime
  export SIMENCODER_SCENARIO="digest=$digest" # real time
  limit=150
  node_check "$digest"
}

case_settings() {
  node_runtime
  export SIMENCODER_SCENARIO="speed=fast"
  node_check
  # printInfo() writes to the process's standard output, after what the
  # round trip applied (50 or 30 frames a second); the library's lines end
  # in CR LF there.
  tr -d '\r' <out.txt >lines.txt
  for line in 'DisplayMode: 1080p25' 'Fps: 50|Fps: 30' 'Bitrate: [46]000000' 'Audio Bitrate: 1(28|92)000'; do
    grep -qE "^($line)\$" lines.txt || fail "printInfo() printed no line like '$line'"
  done
  grep -q '^New setting applied$' lines.txt || fail "the library did not report the applied settings"
}

case_worker() {
  node_runtime
  export SIMENCODER_SCENARIO="speed=fast"
  node_check
}

case_devices() {
  # Twins, the second playing a test stream.
  test_stream periodic-tables.ts
  node_runtime
  export SIMENCODER_SCENARIO="speed=fast;names=Cam,Cam;file@2=$(winpath "$stream");digest@1=$(winpath "$work/device")1.txt;digest@2=$(winpath "$work/device")2.txt"
  node_check "$(winpath "$work/device")"
}

case_device-leaves() {
  node_runtime
  export SIMENCODER_SCENARIO="names=Cam,Cam;remove@2=1.5"
  node_check
}

case_esm() {
  # The package as npm lays it out in a project: bindings/node as
  # node_modules/tsrecorder beside koffi, imported by name from an ES module.
  node_runtime
  rm -rf node_modules && mkdir -p node_modules/tsrecorder
  cp "$here/../../bindings/node/"* node_modules/tsrecorder/
  for dependency in "$runtime/node_modules/"*; do ln -s "$dependency" node_modules/; done
  cp "$here/node/esm.mjs" .
  timeout -k 5 "$limit" "$wine_run" ./node.exe "$(winpath "$work/esm.mjs")" "$(winpath "$bin_dir/tsrecorder.dll")" \
    >out.txt 2>err.txt
  local status=$?
  [ $status -eq 0 ] || fail "the ES module import failed (exit $status): $(cat out.txt err.txt)"
  cat out.txt
}

case_removed() {
  node_runtime
  export SIMENCODER_SCENARIO="digest=$digest;remove=1.5"
  node_check "$digest"
}

case_other-removed() {
  node_runtime
  export SIMENCODER_SCENARIO="digest=$digest;devices=2;remove=1.5;removedevice=2"
  node_check "$digest"
}

case_exit() {
  # The guide's SIGINT handler (rec.stop(); process.exit(0)) 20 times, then
  # process.exit() during a pending stopCapture() and shutdownRecorders(), and
  # an uncaught exception during a pending stop: each exits, with its code,
  # within 2 s of the call.
  node_runtime
  export SIMENCODER_SCENARIO="speed=fast"
  local runs=() n=0 run shape code status ended took
  for _ in $(seq 20); do runs+=("sigint 0"); done
  runs+=("stopCapture 3" "shutdown 4" "throw 1")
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
}

case_facts() {
  # The fact table as the Windows build has it, without the line ends' CR.
  [ -n "$probe" ] || fail "no layout probe given"
  node_runtime
  "$wine_run" "$probe" >facts.crlf 2>probe.err || fail "layout_probe.exe failed: $(cat probe.err)"
  tr -d '\r' <facts.crlf >facts.txt
  TSRECORDER_DLL=$(winpath "$bin_dir/tsrecorder.dll")
  export TSRECORDER_DLL
  node_check "$(winpath "$work/facts.txt")"
}

case_events() {
  node_runtime
  export SIMENCODER_SCENARIO="names=Encoder %C3%9Cbung;remove=1;modechange=0.5;modecode=enco"
  node_check
}

run_cases "$@"
