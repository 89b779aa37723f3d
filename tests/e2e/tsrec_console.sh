#!/usr/bin/env bash
# End-to-end cases of tsrec.exe under Wine, against the simulated encoder: the
# command line and the console: usage errors, numbers, names as the console
# shows them, Ctrl+C. Each case is a function case_NAME, the test
# e2e.tsrec.NAME:
#
#   tsrec_console.sh --list                          the cases, one a line (CMake reads it)
#   tsrec_console.sh CASE TSREC_EXE WORK_FOLDER      runs one
#
# A new case is a function case_NAME in the script of its area, using the
# helpers of tsrec_lib.sh (run, expect_*, check_stream, ...); the next build
# reconfigures and has the test. A case that plays a stream of
# scripts/make-test-streams calls test_stream, and gets the fixture that makes it.
# Exit 0 passed, 1 failed, 77 skipped (a tool or simulator feature missing).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tsrec_lib.sh
. "$here/tsrec_lib.sh"

case_usage() {
    echo "earlier recording" >capture.ts
    before=$(md5 capture.ts)
    while IFS='|' read -r args message; do
      # shellcheck disable=SC2086  # the arguments are split on purpose
      run $args
      [ "$rc" -eq 2 ] || fail "'$args': exit code $rc, expected 2"
      expect_err "$message"
      [ "$(md5 capture.ts)" = "$before" ] || fail "'$args' changed the existing file"
    done <<'CASES'
record -o capture.ts --force --fps 29|tsrec: --fps: 29 is not one of 24, 25, 30, 50, 60
record --force -t 1|tsrec: record needs --output (-o) FILE: the file to write, - for standard output, udp://HOST:PORT, or NAME.m3u8 for HLS
record -o -t 2|tsrec: -o needs the file to write before -t: -o FILE, - for standard output, udp://HOST:PORT or NAME.m3u8
record -o capture.ts -f mpegts -t 1|tsrec: record does not take mpegts: -f is --force here (replace FILE), not ffmpeg's format option
record -o capture.ts -y -n -t 1|tsrec: -n (never overwrite) and --force (-y) contradict each other; give one of them
record -o capture.ts --force -t 1:60|tsrec: --time: 1:60 is not a duration: give seconds (10, 2.5, 90s), minutes (10m), hours (1.5h) or HH:MM:SS
record -o capture.ts -o b.ts --force -t 1|tsrec: --output is given 2 times; give it once
record -o capture.ts --force -t 0|tsrec: --time: 0 is out of range: more than 0, up to 10000000 seconds
record -o capture.ts --force --bframes yes|tsrec: --bframes: yes is not on or off
record -o capture.ts --force --bitrate 5G|tsrec: --bitrate: 5G is out of range: 1k to 1G bit/s
record -o capture.ts --force --bitrate 99999999999999999999|tsrec: --bitrate: 99999999999999999999 is out of range: 1k to 1G bit/s
record -o capture.ts --force --bitrate 0x10|tsrec: --bitrate: 0x10 is not a bitrate; write bit/s as 8000000, 8M, 1.5M or 192k
record -o capture.ts --force --audio-bitrate 2M|tsrec: --audio-bitrate: 2M is out of range: 1k to 1M bit/s
record -o capture.ts --force --latency 2.5|tsrec: --latency: 2.5 is not a whole number of milliseconds
stream -o capture.ts|tsrec: 'stream' is not a command; the commands are record, info, devices and check
info -o capture.ts|tsrec: info does not take -o capture.ts
record -o - --segment 2|tsrec: --segment writes files: give -o a file name with a counter, e.g. rec-%03d.ts
record -o udp://127.0.0.1:1234 --segment 2|tsrec: --segment writes files: give -o a file name with a counter
record -o capture.ts --force --segment 2|tsrec: --output: capture.ts has no counter: --segment needs one
record -o rec-%s.ts --segment 2|tsrec: --output: rec-%s.ts has %s: only one counter such as %d or %03d is allowed
record -o #live.m3u8|tsrec: --output: the playlist name #live.m3u8 starts with #, which would make its segments' lines tags
record -o capture.ts --hls-list-size 5|tsrec: --hls-list-size and --hls-delete go with an HLS playlist: -o NAME.m3u8
record -o live.m3u8 --hls-delete|tsrec: --hls-delete removes the segments that leave a list of --hls-list-size N: give N
record -o live.m3u8 --hls-list-size 5 --segment-wrap 5|tsrec: --segment-wrap 5 would reuse files the playlist still lists: give it more than --hls-list-size
record -o capture.ts --segment-wrap 5|tsrec: --segment-wrap numbers segments: give --segment SECONDS or -o NAME.m3u8
record -o live.m3u8 --hls-list-size -1|tsrec: --hls-list-size: -1 is out of range: 0 to 1000000
|tsrec: a command is required: record, info, devices or check
CASES
    run record -o '' -t 1
    expect_rc 2
    expect_err "tsrec: --output: the file name is empty; name the .ts file to write"
    run --version
    expect_rc 0
    expect_out "tsrec "
}

case_numbers() {
    # Bitrates as people write them reach the device as whole bit/s.
    run record -o capture.ts -t 0.5 --bitrate 1.5M --audio-bitrate 0.128M -v
    expect_rc 0
    expect_err "library: New setting applied"
    expect_err "--bitrate 1500000"
    expect_err "--audio-bitrate 128000"
    [ -s capture.ts ] || fail "nothing recorded"
}

case_device-names() {
    # The library hands names over in the ANSI code page; tsrec shows them
    # as UTF-8 on a pipe, and a console shows them right. Characters the
    # code page lacks are lost in the library (they read as '?').
    scenario="names=Kamera Übung 日本"
    # Wine takes the ANSI code page (1252 here) and the terminal's encoding
    # from the locale.
    export LC_ALL=C.UTF-8
    run info --wait 2
    expect_rc 0
    expect_err "tsrec: device: Kamera Übung "
    iconv -f UTF-8 -t UTF-8 err.txt >/dev/null 2>&1 || fail "standard error is not UTF-8"
    need script
    # A terminal makes Wine give tsrec a console; what the console shows
    # comes back as UTF-8 from the terminal.
    SIMENCODER_SCENARIO=$scenario timeout 90 script -qec "'$wine_run' '$tsrec' info --wait 2 >out.txt" /dev/null \
      </dev/null >console.txt 2>&1
    grep -qF "tsrec: device: Kamera Übung " console.txt || fail "the console shows: $(cat console.txt)"
    timeout 90 script -qec "'$wine_run' '$tsrec' record -o capture.ts --fps 'ü日'" /dev/null </dev/null >console.txt 2>&1
    grep -qF "tsrec: --fps: ü日 is not one of 24, 25, 30, 50, 60" console.txt ||
      fail "the console shows: $(cat console.txt)"
    [ ! -e capture.ts ] || fail "a usage error left capture.ts behind"
}

case_control-names() {
    # A device may report any name. Its control characters are shown
    # escaped, so that they neither steer the terminal nor start a forged
    # line: the name gives one line, with no raw control byte on standard
    # error (MinGW's text mode ends lines in CR LF).
    evil='Evil%1B%5B31mRED%0Aline2'
    shown='Evil\x1b[31mRED\nline2'
    one_escaped_line() {
      expect_err "$1"
      [ "$(grep -c 'Evil' err.txt)" -eq 1 ] && [ "$(grep -c 'line2' err.txt)" -eq 1 ] ||
        fail "the name is not on one line: $(od -c err.txt)"
      ! tr -d '\r\n' <err.txt | LC_ALL=C grep -aq '[[:cntrl:]]' || fail "a raw control byte on standard error: $(od -c err.txt)"
    }
    scenario="names=$evil"
    run info --wait 5
    expect_rc 0
    one_escaped_line "tsrec: device: $shown (the first one found)"
    # -v shows the library's lines as they come, escaped too.
    run record -v -o capture.ts -t 1 --fps 50
    expect_rc 0
    expect_err "library: New setting applied"
    one_escaped_line "tsrec: device: $shown (the first one found)"
    # Another device of that name goes during the recording. (It goes 3 s
    # after the simulator starts; the note comes at the next check, whenever
    # the recording began.)
    scenario="devices=2;names=Good,$evil;remove=3;removedevice=2;removeresult=0"
    run record -o capture2.ts -t 6
    expect_rc 0
    expect_err "tsrec: device: Good (the first one found)"
    one_escaped_line "tsrec: a device named $shown was removed; still recording from Good"
    # On a console the same: a terminal makes Wine give tsrec one, and what
    # it shows comes back from the terminal.
    need script
    SIMENCODER_SCENARIO="names=$evil" timeout 90 script -qec "'$wine_run' '$tsrec' info --wait 5 >out.txt" /dev/null \
      </dev/null >console.txt 2>&1
    grep -qF "tsrec: device: $shown (the first one found)" console.txt || fail "the console shows: $(cat -v console.txt)"
    ! grep -qF $'\e[31mRED' console.txt || fail "the console got the name's escape sequence: $(cat -v console.txt)"
}

case_narrow-console() {
    # In a 50-column terminal the progress line is redrawn in place, never
    # as wide as the console (which would wrap and scroll at each redraw).
    need script
    SIMENCODER_SCENARIO=$scenario timeout 90 script -qec \
      "stty cols 50 rows 20; '$wine_run' '$tsrec' record -o capture.ts -t 2" /dev/null </dev/null >console.txt 2>&1
    grep -q "tsrec: recorded [0-9.]* s to capture.ts" console.txt || fail "the console shows: $(cat -v console.txt)"
    # The redrawn lines, without the terminal's escape sequences.
    sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' console.txt | tr '\r' '\n' | grep -E '^(recording )?[0-9]+:[0-9]{2}  ' >progress.txt
    [ "$(wc -l <progress.txt)" -ge 3 ] || fail "no progress shown: $(cat -v console.txt)"
    awk 'length($0) > 49 { print; bad = 1 } END { exit bad }' progress.txt || fail "progress wider than the console"
}

case_ctrl-c() {
    # Recording until Ctrl+C (Wine turns SIGINT into the console's Ctrl+C).
    # The plain progress line every 5 s shows it is under way.
    "$wine_run" "$tsrec" record -o capture.ts >out.txt 2>err.txt &
    pid=$!
    while_running "$pid" 60 grep -q "^recording 0:05" err.txt
    grep -q "^recording 0:05" err.txt || { kill -KILL "$pid" 2>/dev/null; fail "no progress line within 60 s"; }
    interrupt "$pid"
    expect_rc 0
    expect_err "tsrec: stopping (Ctrl+C again aborts)"
    expect_err "  stream errors:  0"
    check_summary_against capture.ts
    # As long as tsrec says it recorded, at least the 5 s it showed.
    seconds=$(sed -n 's/^tsrec: recorded \([0-9.]*\) s to .*/\1/p' err.txt)
    awk -v s="$seconds" 'BEGIN { exit !(s >= 5) }' || fail "recorded $seconds s, less than the progress showed"
    check_stream capture.ts 0.5 "$(awk -v s="$seconds" 'BEGIN { print s + 1 }')"
}

run_cases "$@"
