#!/usr/bin/env bash
# End-to-end cases of tsrec.exe under Wine, against the simulated encoder:
# record, info, check and settings: what tsrec records and reports from the
# device, what it finds in a recording, the settings it sets, the devices it
# finds, the streams it plays. Each case is a function case_NAME, the test
# e2e.tsrec.NAME:
#
#   tsrec_record.sh --list                          the cases, one a line (CMake reads it)
#   tsrec_record.sh CASE TSREC_EXE WORK_FOLDER      runs one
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

case_record() {
    run record -o capture.ts -t 3
    expect_rc 0
    expect_err "tsrec: device: Simulated Encoder"
    expect_err "  stream errors:  0"
    expect_recorded 3 capture.ts
    check_stream capture.ts 0.5 4
    check_summary_against capture.ts
}

case_damaged() {
    # drop=N leaves out every Nth TS packet; corrupt=N sets the transport
    # error flag on every Nth one.
    scenario="drop=97;corrupt=89"
    run record -o capture.ts -t 3
    grep -q "unknown key '\(drop\|corrupt\)'" err.txt && skip "the simulator has no drop= or corrupt= scenario key yet"
    expect_rc 0
    account=$(od -An -v -tx1 -w188 capture.ts | awk -f "$oracle")
    gaps=$(echo "$account" | sed 's/.*gaps=\([0-9]*\).*/\1/')
    flagged=$(echo "$account" | sed 's/.*flagged=\([0-9]*\).*/\1/')
    [ "$gaps" -gt 0 ] && [ "$flagged" -gt 0 ] || fail "the scenario damaged nothing: $account"
    expect_err "  stream errors:  $((gaps + flagged)) (sync losses 0, continuity errors $gaps, transport error flags $flagged)"
    check_summary_against capture.ts
}

case_check() {
    # tsrec check against the awk oracle's own count of what the simulator
    # damaged, then a clean file, a cut one, M2TS made by ffmpeg, and several
    # files with a missing one and one that is not a transport stream.
    scenario="drop=97;corrupt=89"
    run record -o damaged.ts -t 3
    expect_rc 0
    account=$(od -An -v -tx1 -w188 damaged.ts | awk -f "$oracle")
    gaps=$(echo "$account" | sed 's/.*gaps=\([0-9]*\).*/\1/')
    flagged=$(echo "$account" | sed 's/.*flagged=\([0-9]*\).*/\1/')
    [ "$gaps" -gt 0 ] && [ "$flagged" -gt 0 ] || fail "the scenario damaged nothing: $account"
    run check damaged.ts --json
    expect_rc 1
    expect_out "\"name\":\"Continuity_count_error\",\"priority\":1,\"count\":$gaps,"
    expect_out "\"name\":\"Transport_error\",\"priority\":2,\"count\":$flagged,"
    expect_out "\"errors\":{\"priority_1\":$gaps,\"priority_2\":$flagged}"
    scenario=""
    run record -o clean.ts -t 3
    expect_rc 0
    run check clean.ts
    expect_rc 0
    expect_out "  starts with PAT, PMT, keyframe"
    expect_out "  result      clean"
    head -c $(($(stat -c %s clean.ts) - 100)) clean.ts >cut.ts
    run check cut.ts
    expect_rc 1
    expect_out "    TS_sync_loss"
    expect_out "the file ends 88 bytes into a packet of 188"
    need ffmpeg
    ffmpeg -nostdin -v error -y -i clean.ts -c copy -f mpegts -mpegts_m2ts_mode 1 clean.m2ts ||
      fail "ffmpeg could not make an M2TS copy"
    run check clean.m2ts
    expect_rc 0
    expect_out "  format      M2TS, 192-byte packets"
    echo "not a stream" >notes.txt
    run check clean.ts missing.ts notes.txt cut.ts
    expect_rc 1
    expect_err "tsrec: cannot check missing.ts: no such file"
    expect_out "notes.txt"
    expect_out "  format      not a transport stream"
    [ "$(grep -c '^  result' out.txt)" = 3 ] || fail "not three reports for three readable files: $(cat out.txt)"
}

case_info() {
    run info
    expect_rc 0
    # The settings are those of the stream the simulator plays.
    expect_out "DisplayMode: 1080p25"
    expect_out "Current encoding mode: H.264 720p25 1.2 Mbit/s"
    expect_out "Destination Resolution: 1280x720"
    expect_out "Audio Channels: 2"
    expect_err "tsrec: device: Simulated Encoder"
    expect_err "  frame rate:     25 fps"
    expect_err "  video bitrate:  1200000 bit/s (1.2 Mbit/s)"
    expect_err "  B-frames:       on"
    expect_err "  entropy coding: CABAC"
    expect_err "  audio bitrate:  192000 bit/s (192 kbit/s)"
    # What info reports is what a recording holds.
    run record -o capture.ts -t 1
    expect_rc 0
    need ffprobe
    [ "$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height,r_frame_rate -of csv=p=0 capture.ts |
      head -1)" = "1280,720,25/1" ] || fail "the recording is not 1280x720 at 25 fps"
}

case_info-unreadable() {
    # A report that can't be written is a failure, not a silent success.
    timeout 90 "$wine_run" "$tsrec" info >/dev/full 2>err.txt
    rc=$?
    expect_rc 1
    expect_err "tsrec: cannot write the device report to standard output"
    # Settings that can't be read are not shown as values.
    scenario="fail=InputEncodingMode"
    run info
    expect_rc 1
    expect_err "tsrec: cannot read the encoder's settings (it has no current encoding mode)"
    ! grep -q "bit/s\|CAVLC\|B-frames:" err.txt || fail "info shows settings it did not read"
    expect_out "DisplayMode: 1080p25"
}

case_settings() {
    # The library prints as it applies them; its lines reach neither
    # standard output nor, without -v, standard error.
    run record -o capture.ts -t 1 --fps 50 --bitrate 8M --bframes off --cabac off --audio-bitrate 128k
    expect_rc 0
    expect_err "tsrec: settings applied: --bitrate 8000000 --fps 50 --bframes off --cabac off --audio-bitrate 128000"
    [ -s capture.ts ] || fail "nothing recorded"
    [ ! -s out.txt ] || fail "the library's lines reached standard output"
    ! grep -q "New setting applied\|Setting size" err.txt || fail "the library's lines shown without -v"
    run record -o verbose.ts -t 0.5 --fps 30 -v
    expect_rc 0
    expect_err "library: Setting size: 40bytes"
    expect_err "library: New setting applied"
    [ ! -s out.txt ] || fail "the library's lines reached standard output with -v"
}

case_quiet() {
    # -q: nothing but errors, for scripts.
    run record -o capture.ts -t 1 -q --fps 50
    expect_rc 0
    [ ! -s err.txt ] || fail "-q still printed something"
    [ ! -s out.txt ] || fail "standard output is not empty"
    [ -s capture.ts ] || fail "nothing recorded"
    run record -o refused.ts -t 1 -q --bitrate 50M
    expect_rc 1
    [ "$(grep -c '^tsrec: ' err.txt)" -eq 1 ] || fail "-q printed more than the error"
    expect_err "tsrec: the encoder refused --bitrate 50000000; nothing was recorded"
}

case_settings-failures() {
    # No option is blamed when no value was at fault, and nothing unread is
    # written back to the device.
    while IFS='|' read -r scenario args message; do
      # shellcheck disable=SC2086  # the arguments are split on purpose
      run record -o capture.ts -t 1 $args
      expect_rc 1
      expect_err "$message"
      ! grep -q "refused --" err.txt || fail "$scenario: an option was blamed"
      [ ! -e capture.ts ] || fail "$scenario: capture.ts was left behind"
    done <<'CASES'
fail=ModeGetInt|--fps 50|tsrec: cannot read the encoder's current video bitrate, entropy coding and audio bitrate, which would be written back
fail=ModeCreateCopy|--bitrate 8M|tsrec: the encoder's current settings could not be taken for changing; nothing was changed or recorded
fail=InputApply|--bitrate 8M|tsrec: the encoder took every value but failed to apply the settings --bitrate 8000000
CASES
    expect_err "  library: Unable to set new encoding mode!"
}

case_refused-setting() {
    # Refused before capturing; a file to be replaced stays as it was. With
    # several changes, the refused one is named.
    echo "earlier recording" >capture.ts
    before=$(md5 capture.ts)
    run record -o capture.ts -t 1 --force --bitrate 50M
    expect_rc 1
    expect_err "tsrec: the encoder refused --bitrate 50000000; nothing was recorded"
    expect_err "  library: Unable to set bitrate"
    [ "$(md5 capture.ts)" = "$before" ] || fail "the existing file was changed"
    run record -o new.ts -t 1 --fps 50 --audio-bitrate 100k
    expect_rc 1
    expect_err "tsrec: the encoder refused --audio-bitrate 100000; nothing was recorded"
    [ ! -e new.ts ] || fail "new.ts was left behind"
}

case_no-device() {
    scenario="devices=0"
    run record -o capture.ts --wait 1
    expect_rc 1
    expect_err "tsrec: no encoder device found within 1 s"
    [ ! -e capture.ts ] || fail "capture.ts was left behind"
    run info --wait 0.5
    expect_rc 1
    expect_err "tsrec: no encoder device found within 0.5 s"
}

case_no-sdk() {
    # A machine without the encoder's driver: nothing registered.
    WINE_RUN_BARE=1 run info
    expect_rc 1
    expect_err "tsrec: the encoder software is not installed (class not registered); install the device's driver"
    expect_err "  library: REGDB_E_CLASSNOTREG-2147221164"
    [ ! -s out.txt ] || fail "the library's lines reached standard output"
}

case_start-fails() {
    scenario="fail=InputStart"
    run record -o capture.ts -t 1
    expect_rc 1
    expect_err "tsrec: the encoder did not start capturing (HRESULT 0x80004005)"
    [ ! -e capture.ts ] || fail "capture.ts was left behind"
}

case_removed() {
    scenario="remove=2"
    run record -o capture.ts -t 60
    expect_rc 1
    expect_err "tsrec: the encoder device was removed; recording stopped"
    expect_err "  stream errors:  0"
    check_stream capture.ts 0.2 3 cut
    # The recording ended with the device's last data, not when tsrec was
    # sure (2 s of silence later). The device went 2 s after the simulator
    # started, before the capture began.
    seconds=$(sed -n 's/^tsrec: recorded \([0-9.]*\) s to .*/\1/p' err.txt)
    awk -v s="$seconds" 'BEGIN { exit !(s > 0 && s <= 2.6) }' || fail "recorded $seconds s; the device went at 2 s"
}

case_other-unit-removed() {
    # Two units of one model share a name; the one not recorded goes. The
    # recording goes on, says so once, and ends by Ctrl+C as usual. tsrec
    # tells only after 2 s more of data, which a loaded machine may take
    # longer to deliver, so the case waits for the note rather than a time.
    # (The removal comes 3 s after the simulator starts, well after the
    # library listens for removals.)
    SIMENCODER_SCENARIO="devices=2;names=Enc,Enc;remove=3;removedevice=2;removeresult=0" \
      "$wine_run" "$tsrec" record -o capture.ts -t 60 >out.txt 2>err.txt &
    pid=$!
    note="tsrec: a device named Enc was removed, but the one recorded is still streaming; recording goes on"
    while_running "$pid" 60 grep -qF "$note" err.txt
    interrupt "$pid"
    expect_rc 0
    expect_err "$note"
    [ "$(grep -cF "$note" err.txt)" -eq 1 ] || fail "the note was said more than once"
    ! grep -q "recording stopped" err.txt || fail "the recording was stopped"
    expect_err "tsrec: stopping (Ctrl+C again aborts)"
    check_summary_against capture.ts
    check_stream capture.ts 0.5 60
}

case_play-file() {
    # file= plays a stream of its own: long, irregular GOPs and tables on a
    # period. The recording starts with the file itself, runs on past the
    # splice as one continuous stream, and holds every byte the device
    # delivered. The simulator plays by the wall clock, so the recording is
    # stopped by Ctrl+C once it holds more than a pass, whatever the load.
    need python3
    need ffmpeg
    test_stream periodic-tables.ts
    size=$(stat -c %s "$stream")
    SIMENCODER_SCENARIO="file=$(winpath "$stream");digest=$PWD/digest.txt" "$wine_run" "$tsrec" record \
      -o capture.ts -t 90 >out.txt 2>err.txt &
    pid=$!
    past_the_splice() { [ "$(stat -c %s capture.ts 2>/dev/null || echo 0)" -ge $((size + 400000)) ]; }
    while_running "$pid" 80 past_the_splice || fail "the recording did not get past one pass of the file"
    interrupt "$pid"
    expect_rc 0
    grep -q "SIMENCODER_SCENARIO" err.txt && fail "the simulator did not take the scenario"
    cmp -n "$size" "$stream" capture.ts || fail "the recording does not start with the file"
    [ "$(ts_tool digest capture.ts)" = "$(cat digest.txt)" ] ||
      fail "recorded $(ts_tool digest capture.ts), the device delivered $(cat digest.txt)"
    account=$(od -An -v -tx1 -w188 capture.ts | awk -f "$oracle")
    case $account in *" gaps=0 "*) ;; *) fail "counters break in the recording: $account" ;; esac
    expect_err "  stream errors:  0"
    check_summary_against capture.ts
    # 9.6 s a pass; Ctrl+C came a little after the first.
    check_stream capture.ts 9.6 80

    # The device reports the format of the stream it plays.
    test_stream hd-20mbit.ts
    scenario="file=$(winpath "$stream")"
    run info
    expect_rc 0
    # About 18 Mbit/s of video, as measured from the stream the local x264 made.
    grep -qE "^Current encoding mode: H\.264 1080p25 1[789](\.[0-9])? Mbit/s" out.txt ||
      fail "the device does not report the stream's 1080p25 at about 18 Mbit/s"
    expect_out "Destination Resolution: 1920x1080"
    grep -q "SIMENCODER_SCENARIO" err.txt && fail "the simulator did not take the scenario"

    # A file that cannot be played is reported as a bad key is, and the
    # device plays its built-in sample: the recording starts with it. Stopped
    # once it holds a second of the sample, however slowly the device delivers.
    printf 'not a transport stream\n' >text.ts
    SIMENCODER_SCENARIO="file=$(winpath text.ts)" "$wine_run" "$tsrec" record -o sample.ts -t 90 >out.txt 2>err.txt &
    pid=$!
    a_second_of_it() { [ "$(stat -c %s sample.ts 2>/dev/null || echo 0)" -ge 200000 ]; }
    while_running "$pid" 80 a_second_of_it || fail "the recording did not reach a second of the sample"
    interrupt "$pid"
    expect_rc 0
    expect_err "simencoder: SIMENCODER_SCENARIO: cannot play '$(winpath text.ts)' (file): it is not an MPEG-2 transport stream: its first byte is 0x6E, not the sync byte 0x47; the built-in sample is played"
    cmp -n 200000 sample.ts "$here/../../sim/stream/sample.ts" || fail "the recording does not start with the built-in sample"
    check_stream sample.ts 0.5 80
}

run_cases "$@"
