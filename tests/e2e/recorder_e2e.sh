#!/usr/bin/env bash
# End-to-end cases of tsrecorder.dll and simencoder.dll under Wine. Each case
# is a function case_NAME; the test is e2e.recorder.NAME:
#
#   recorder_e2e.sh --list                                  the cases, one a line
#   recorder_e2e.sh CASE BIN_FOLDER WORK_FOLDER OBJDUMP     runs one
#
# A new case is a function case_NAME here; CMake reads the list when it next
# configures (an edit of this file makes the next build do so).
# The host is foreign_host.exe (a C99 caller that loads the DLL itself); the
# encoder is simencoder.dll as scripts/wine-run registered it. Exit 0 passed,
# 1 failed, 77 skipped (a tool is missing).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=case_lib.sh
. "$here/case_lib.sh"
script_args() {
  [ $# -eq 3 ] || { echo "usage: recorder_e2e.sh CASE BIN_FOLDER WORK_FOLDER OBJDUMP" >&2; exit 2; }
  bin=$1
  work=$2/$case_name
  objdump=$3
  host=$bin/foreign_host.exe
}

# Wine takes its ANSI code page from the locale: Windows-1252, as the
# expected device name below is spelled, whatever the caller's locale.
export LC_ALL=C.UTF-8

# foreign_host ARGS... with SIMENCODER_SCENARIO=$scenario: $rc, out.txt (the
# library's lines, carriage returns removed) and err.txt (the host's and the
# simulator's reports).
scenario=""
run() {
  SIMENCODER_SCENARIO=$scenario timeout 120 "$wine_run" "$host" "$@" >out.raw 2>err.txt
  rc=$?
  tr -d '\r' <out.raw >out.txt
}
expect_rc() { [ "$rc" -eq "$1" ] || fail "exit code $rc, expected $1"; }
# Standard output must be exactly these lines.
expect_lines() {
  if [ $# -eq 0 ]; then : >expected.txt; else printf '%s\n' "$@" >expected.txt; fi
  diff -u expected.txt out.txt >diff.txt || fail "standard output differs: $(cat diff.txt)"
}
expect_err() { grep -qF -- "$1" err.txt || fail "standard error lacks: $1"; }

# The names in a DLL's export table, one a line, sorted.
exports() {
  "$objdump" -p "$1" | awk '/\[Ordinal\/Name Pointer\] Table/{f=1;next} f&&NF==0{exit} f{print $NF}' | sort
}
# A DLL may import only from the system, never from a MinGW runtime DLL.
expect_system_imports() {
  local imports
  imports=$("$objdump" -p "$1" | sed -n 's/^\tDLL Name: //p')
  [ -n "$imports" ] || fail "no imports read from $1"
  if printf '%s\n' "$imports" | grep -qiE 'libgcc|libstdc|libwinpthread|mingw'; then
    fail "$(basename "$1") imports a MinGW runtime DLL: $(echo $imports)"
  fi
}

case_exports() {
    [ -x "$objdump" ] || skip "no objdump for Windows binaries"
    exports "$bin/tsrecorder.dll" >tsrecorder.txt
    printf '%s\n' getEncodingSetting initRecorders printInfo setBatchLatency setConsoleLineCallback \
      setDeviceDiscoverCallback setDeviceRemovedCallback setEncodingSetting setMPEG2TSPacketCallback \
      setModeChangeCallback shutdownRecorders startCapture stopCapture \
      tsrCreateContext tsrDestroyContext tsrListDevices tsrGetDeviceInfo tsrOpenDevice tsrCloseDevice \
      tsrSetPacketCallback tsrSetBatchLatency tsrStartCapture tsrStopCapture tsrGetEncodingSetting \
      tsrSetEncodingSetting tsrPrintInfo | sort >expected.txt
    diff -u expected.txt tsrecorder.txt >diff.txt || fail "tsrecorder.dll exports differ: $(cat diff.txt)"
    # The eleven keep the ordinals they always had; later ones follow in the order they came.
    "$objdump" -p "$bin/tsrecorder.dll" |
      awk '/^Ordinal Base/{base=$NF} /\[Ordinal\/Name Pointer\] Table/{f=1;next} f&&NF==0{exit}
           f{gsub(/[][]/," "); print $NF, $1+base}' | sort >ordinals.txt
    printf '%s\n' "getEncodingSetting 1" "initRecorders 2" "printInfo 3" "setDeviceDiscoverCallback 4" \
      "setDeviceRemovedCallback 5" "setEncodingSetting 6" "setMPEG2TSPacketCallback 7" "setModeChangeCallback 8" \
      "shutdownRecorders 9" "startCapture 10" "stopCapture 11" "setBatchLatency 12" "setConsoleLineCallback 13" \
      "tsrCreateContext 14" "tsrDestroyContext 15" "tsrListDevices 16" "tsrGetDeviceInfo 17" "tsrOpenDevice 18" \
      "tsrCloseDevice 19" "tsrSetPacketCallback 20" "tsrSetBatchLatency 21" "tsrStartCapture 22" \
      "tsrStopCapture 23" "tsrGetEncodingSetting 24" "tsrSetEncodingSetting 25" "tsrPrintInfo 26" |
      sort >expected.txt
    diff -u expected.txt ordinals.txt >diff.txt || fail "tsrecorder.dll's export ordinals moved: $(cat diff.txt)"
    exports "$bin/simencoder.dll" >simencoder.txt
    printf '%s\n' DllCanUnloadNow DllGetClassObject DllRegisterServer DllUnregisterServer | sort >expected.txt
    diff -u expected.txt simencoder.txt >diff.txt || fail "simencoder.dll exports differ: $(cat diff.txt)"
    expect_system_imports "$bin/tsrecorder.dll"
    expect_system_imports "$bin/simencoder.dll"
}

case_calling-order() {
    # A name outside ASCII, several TS packets per notification, and the
    # simulator's digest of what it sent.
    digest=$(winpath digest.txt)
    scenario="names=Caf%C3%A9 Encoder;packets=7;digest=$digest"
    run calling-order "$digest" 3
    expect_rc 0
    expect_err "host: device: $(printf 'Caf\xe9 Encoder')"
    expect_lines \
      "Setting size: 40bytes" \
      "fps: 1697789296" \
      "New setting applied" \
      "Setting size: 40bytes" \
      "fps: 1697984624" \
      "Unable to set framerate: 1697790320" \
      "Setting size: 40bytes" \
      "fps: 1697984624" \
      "DisplayMode: 1080p25" \
      "Current encoding mode: H.264 720p25 1.2 Mbit/s" \
      "Destination Resolution: 1280x720" \
      "Fps: 50" \
      "Cabac: 0" \
      "Bitrate: 8000000" \
      "B-Frames: 0" \
      "Audio Samplingrate: 48000" \
      "Audio Bitrate: 128000" \
      "Audio Channels: 2"
}

case_latency() {
    # setBatchLatency(10) in the real DLL, on its real clocks: batches leave
    # as the device sends, and the stream stays whole.
    digest=$(winpath digest.txt)
    scenario="digest=$digest"
    run latency "$digest" 2
    expect_rc 0
    expect_err "host: latency: passed"
    expect_lines
}

case_reload() {
    # A host frees the DLL after a session and loads it again, its old base
    # taken; the SDK still holds the first copy's capture sink. The second
    # session must run whole, every byte delivered.
    digest=$(winpath digest.txt)
    scenario="digest=$digest"
    run reload "$digest" 1
    expect_rc 0
    expect_err "host: after FreeLibrary the DLL is still mapped"
    expect_err "host: reload: passed"
    expect_lines
}

case_no-encoder() {
    # A machine without the encoder's driver: nothing registered.
    WINE_RUN_BARE=1 run no-encoder
    expect_rc 0
    expect_lines \
      "-2147221164" \
      "S_OK0" \
      "REGDB_E_CLASSNOTREG-2147221164" \
      "CLASS_E_NOAGGREGATION-2147221232" \
      "E_NOINTERFACE-2147467262" \
      "E_POINTER-2147467261" \
      "Error initializing StreamingDrivers"
}

case_sta() {
    # The host's thread is a single-threaded apartment already: RPC_E_CHANGED_MODE.
    run sta
    expect_rc 0
    expect_lines "Initialization of COM failed - result = -2147417850"
}

case_bad-scenario() {
    # Each problem of the scenario is reported once; the rest applies (no device).
    scenario="devices=0;colour=red;packets=0"
    run no-device 2
    expect_rc 0
    [ "$(grep -c "SIMENCODER_SCENARIO: unknown key 'colour' ignored" err.txt)" -eq 1 ] || fail "the unknown key is not reported once"
    [ "$(grep -c "SIMENCODER_SCENARIO: bad value '0' for 'packets'" err.txt)" -eq 1 ] || fail "the bad value is not reported once"
    [ "$(grep -c 'SIMENCODER_SCENARIO' err.txt)" -eq 2 ] || fail "more than the two problems reported"
    expect_lines
}

case_removal() {
    # The attached device goes away; it answers start and stop with its failure.
    scenario="remove=1"
    run removal -2147024841
    expect_rc 0
    expect_lines
}

case_refused-start() {
    # The SDK refuses the notification sink, yet announces a device through
    # the sink it kept.
    scenario="fail=DiscoveryInstall;failoutput=1"
    run refused-start 1
    expect_rc 0
    expect_lines "Unable to install device notifications: -2147467259"
}

case_console-lines() {
    # A host's console-line callback gets every line, in order, and standard
    # output none; without one, standard output gets the same lines.
    scenario="fail=DiscoveryInstall;failcount=1"
    lines=("Unable to install device notifications: -2147467259" "Setting size: 40bytes" "fps: 1697789296"
      "Unable to set framerate: 305419896")
    run console-lines callback
    expect_rc 0
    expect_lines
    sed -n 's/^host: line: //p' err.txt | tr -d '\r' >callback.txt
    printf '%s\n' "${lines[@]}" >expected.txt
    diff -u expected.txt callback.txt >diff.txt || fail "the callback's lines differ: $(cat diff.txt)"
    run console-lines stdout
    expect_rc 0
    expect_lines "${lines[@]}"
}

case_reinit-capture() {
    # The first device's input query fails once: the first init attaches the
    # second device, the re-init during its capture the first.
    digest=$(winpath digest.txt)
    scenario="devices=2;fail=DeviceQueryInput;failcount=1;speed=fast;digest=$digest"
    run reinit-capture "$digest"
    expect_rc 0
    expect_err "host: device: Simulated Encoder 2"
    expect_err "host: device: Simulated Encoder"
    expect_lines
}

case_reinit-many() {
    # One TS packet per notification at full speed: many packets reach the
    # sink while each re-init ends its capture.
    digest=$(winpath digest.txt)
    scenario="speed=fast;packets=1;digest=$digest"
    run reinit-many "$digest" 200
    expect_rc 0
    expect_lines
}

case_failed-uninstall() {
    # Every removal of the notification sink fails, and the SDK keeps calling
    # the sinks it kept.
    scenario="fail=DiscoveryUninstall"
    run failed-uninstall 5
    expect_rc 0
    # The capture after shutdown may have had bytes dropped, and says so.
    grep -vxE 'Dropped [0-9]+ bytes of capture that arrived after shutdownRecorders; call stopCapture before shutdownRecorders to receive them' \
      out.txt >kept.txt || true
    mv kept.txt out.txt
    expect_lines "Unable to uninstall device notifications: -2147467259" \
      "Unable to uninstall device notifications: -2147467259" \
      "Unable to uninstall device notifications: -2147467259" \
      "Unable to uninstall device notifications: -2147467259" \
      "Unable to uninstall device notifications: -2147467259" \
      "Unable to uninstall device notifications: -2147467259"
}

case_record-10s() {
    command -v ffprobe >/dev/null && command -v ffmpeg >/dev/null || skip "ffmpeg is not installed"
    digest=$(winpath digest.txt)
    scenario="digest=$digest"
    run record "$(winpath capture.ts)" 10 "$digest"
    expect_rc 0
    [ -s capture.ts ] || fail "nothing recorded"
    # Streams by index (ffprobe lists them again under their program).
    ffprobe -v error -show_entries stream=index,codec_name -of csv=p=0 capture.ts >streams.txt 2>&1 ||
      fail "ffprobe cannot read the recording: $(cat streams.txt)"
    codecs=$(grep , streams.txt | sort -u | cut -d, -f2 | sort | tr '\n' ' ')
    [ "$codecs" = "aac h264 " ] || fail "streams are '$codecs', expected one aac and one h264: $(cat streams.txt)"
    # The simulator plays the sample in a loop at real time, pacing from its
    # first packet: a device that starts late or falls behind under load
    # delivers less than the 10 s asked, so the wall clock only bounds the
    # stream from above (the host's wall time from start to stop, plus what
    # completes the open frames at the stop). The digest shows the file is
    # all the device sent; its length in time must be what its bytes hold at
    # the sample's rate (a gap, a repeat or broken time stamps show there).
    duration=$(ffprobe -v error -show_entries format=duration -of csv=p=0 capture.ts 2>&1)
    wall=$(sed -n 's/^host: captured for \([0-9.]*\) s.*/\1/p' err.txt)
    [ -n "$wall" ] || fail "the host did not report how long it captured"
    sample=$here/../../sim/stream/sample.ts
    read -r sample_seconds sample_bytes < <(ffprobe -v error -show_entries format=duration,size -of csv=p=0:s=' ' "$sample")
    bytes=$(stat -c %s capture.ts)
    awk -v d="$duration" -v w="$wall" 'BEGIN { exit !(d >= 1 && d <= w + 0.5) }' ||
      fail "duration $duration s, expected 1 s to the $wall s captured + 0.5 s"
    awk -v d="$duration" -v b="$bytes" -v s="$sample_seconds" -v n="$sample_bytes" \
      'BEGIN { e = b * s / n; exit !(d >= e - 0.5 && d <= e + 0.5) }' ||
      fail "duration $duration s for $bytes bytes, expected $(awk -v b="$bytes" -v s="$sample_seconds" -v n="$sample_bytes" 'BEGIN { print b * s / n }') +- 0.5 s at the sample's rate"
    ffmpeg -nostdin -v error -i capture.ts -f null - >decode.txt 2>&1
    [ ! -s decode.txt ] || fail "ffmpeg finds errors in the recording: $(head -5 decode.txt)"
    if command -v tsreport >/dev/null; then
      tsreport -b capture.ts >report.txt 2>&1
      ! grep -qE 'discontinuity|CC error' report.txt || fail "continuity errors: $(grep -m3 -E 'discontinuity|CC error' report.txt)"
    fi
    echo "recorded $bytes bytes, $duration s in $wall s" >&2
}

run_cases "$@"
