#!/usr/bin/env bash
# End-to-end tests of tsrec.exe under Wine, against the simulated encoder
# (simencoder.dll, registered by scripts/wine-run). One case per run:
#
#   tsrec_e2e.sh CASE TSREC_EXE WORK_FOLDER
#
# Exit 0 passed, 1 failed, 77 skipped (a tool or simulator feature missing).
set -uo pipefail
[ $# -eq 3 ] || { echo "usage: tsrec_e2e.sh CASE TSREC_EXE WORK_FOLDER" >&2; exit 2; }
case_name=$1
tsrec=$2
work=$3/$case_name
here=$(cd "$(dirname "$0")" && pwd)
oracle=$here/tsrec_ts_oracle.awk
# shellcheck source=case_lib.sh
. "$here/case_lib.sh"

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
# asked; later by as much as the machine's load delays the stop.
expect_recorded() {
  local seconds
  seconds=$(tr -d '\r' <err.txt | awk -v tail=" s to $2" '
    index($0, "tsrec: recorded ") == 1 && substr($0, length($0) - length(tail) + 1) == tail { print $3 }')
  [ -n "$seconds" ] || fail "standard error lacks: tsrec: recorded ... s to $2"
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

case $case_name in
  record)
    run record -o capture.ts -t 3
    expect_rc 0
    expect_err "tsrec: device: Simulated Encoder"
    expect_err "  stream errors:  0"
    expect_recorded 3 capture.ts
    check_stream capture.ts 0.5 4
    check_summary_against capture.ts
    ;;

  damaged)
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
    ;;

  check)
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
    ;;

  info)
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
    ;;

  settings)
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
    ;;

  quiet)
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
    ;;

  settings-failures)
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
    ;;

  info-unreadable)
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
    ;;

  refused-setting)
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
    ;;

  no-device)
    scenario="devices=0"
    run record -o capture.ts --wait 1
    expect_rc 1
    expect_err "tsrec: no encoder device found within 1 s"
    [ ! -e capture.ts ] || fail "capture.ts was left behind"
    run info --wait 0.5
    expect_rc 1
    expect_err "tsrec: no encoder device found within 0.5 s"
    ;;

  no-sdk)
    # A machine without the encoder's driver: nothing registered.
    WINE_RUN_BARE=1 run info
    expect_rc 1
    expect_err "tsrec: the encoder software is not installed (class not registered); install the device's driver"
    expect_err "  library: REGDB_E_CLASSNOTREG-2147221164"
    [ ! -s out.txt ] || fail "the library's lines reached standard output"
    ;;

  existing-file)
    echo "earlier recording" >capture.ts
    before=$(md5 capture.ts)
    run record -o capture.ts -t 1
    expect_rc 1
    expect_err "tsrec: capture.ts already exists; add --force to replace it"
    [ "$(md5 capture.ts)" = "$before" ] || fail "the existing file was changed"
    run record -o capture.ts -t 1 --force
    expect_rc 0
    [ "$(md5 capture.ts)" != "$before" ] || fail "--force did not replace the file"
    check_summary_against capture.ts
    ;;

  no-folder)
    run record -o missing/capture.ts -t 1
    expect_rc 1
    expect_err "tsrec: cannot write missing/capture.ts: "
    mkdir folder.ts
    run record -o folder.ts -t 1 --force
    expect_rc 1
    expect_err "tsrec: cannot write folder.ts: it is a folder"
    ;;

  disk-full)
    # Wine maps /dev/full to a device whose every write fails as a full disk.
    run record -o /dev/full --force -t 30
    expect_rc 1
    expect_err "tsrec: cannot write /dev/full: "
    expect_err "; recording stopped"
    expect_err "  not written:    "
    ;;

  start-fails)
    scenario="fail=InputStart"
    run record -o capture.ts -t 1
    expect_rc 1
    expect_err "tsrec: the encoder did not start capturing (HRESULT 0x80004005)"
    [ ! -e capture.ts ] || fail "capture.ts was left behind"
    ;;

  removed)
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
    ;;

  other-unit-removed)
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
    ;;

  usage)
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
stream -o capture.ts|tsrec: 'stream' is not a command; the commands are record, info and check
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
|tsrec: a command is required: record, info or check
CASES
    run record -o '' -t 1
    expect_rc 2
    expect_err "tsrec: --output: the file name is empty; name the .ts file to write"
    run --version
    expect_rc 0
    expect_out "tsrec "
    ;;

  numbers)
    # Bitrates as people write them reach the device as whole bit/s.
    run record -o capture.ts -t 0.5 --bitrate 1.5M --audio-bitrate 0.128M -v
    expect_rc 0
    expect_err "library: New setting applied"
    expect_err "--bitrate 1500000"
    expect_err "--audio-bitrate 128000"
    [ -s capture.ts ] || fail "nothing recorded"
    ;;

  device-names)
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
    ;;

  control-names)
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
    ;;

  narrow-console)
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
    ;;

  ctrl-c)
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
    ;;

  stdout)
    # The stream on a Unix pipe into ffprobe, with settings applied so the
    # library prints: nothing but the delivered bytes may reach the pipe.
    need ffprobe
    need python3
    SIMENCODER_SCENARIO="digest=$PWD/digest.txt" timeout 90 "$wine_run" "$tsrec" record -o - -t 3 --fps 50 \
      --bitrate 8M 2>err.txt | tee -p piped.ts |
      ffprobe -v error -show_entries stream=codec_name -of csv=p=0 - >probe.txt 2>&1
    rc=${PIPESTATUS[0]}
    expect_rc 0
    expect_err "tsrec: settings applied: --bitrate 8000000 --fps 50"
    expect_recorded 3 "standard output"
    [ "$(grep . probe.txt | sort -u | tr '\n' ' ')" = "aac h264 " ] || fail "ffprobe on the pipe read: $(cat probe.txt)"
    [ "$(ts_tool digest piped.ts)" = "$(cat digest.txt)" ] ||
      fail "the piped bytes ($(ts_tool digest piped.ts)) are not what the device delivered ($(cat digest.txt))"
    check_summary_against piped.ts
    ;;

  stdout-closed)
    # The player quits: the recording ends in order with exit 0 and one note.
    timeout 90 "$wine_run" "$tsrec" record -o - -t 30 2>err.txt | head -c 200000 >/dev/null
    rc=${PIPESTATUS[0]}
    expect_rc 0
    expect_err "tsrec: standard output was closed by its reader; recording stopped"
    expect_err "tsrec: recorded "
    [ "$(grep -c '^tsrec: ' err.txt)" -eq 3 ] || fail "more than the device, the note and the summary were said"
    ;;

  stalled-output)
    # A pipe nobody reads: when the final drain makes no progress tsrec says
    # what is waiting, and a second Ctrl+C aborts. The pipe holds only 4 KiB,
    # so even a slowed simulator fills it within the second recorded. The
    # pipe stays open until the case ends, however long a loaded machine
    # takes to start tsrec; the waits are bounded well within the ctest limit.
    need python3
    mkfifo unread
    python3 -c 'import fcntl, os, time
fd = os.open("unread", os.O_RDWR)
fcntl.fcntl(fd, fcntl.F_SETPIPE_SZ, 4096)
time.sleep(600)' </dev/null >/dev/null 2>&1 &
    reader=$!
    pid=""
    trap 'kill "$reader" ${pid:+"$pid"} 2>/dev/null' EXIT
    "$wine_run" "$tsrec" record -o - -t 1 >unread 2>err.txt &
    pid=$!
    while_running "$pid" 120 grep -q "the output has taken nothing for 5 s" err.txt
    expect_err "tsrec: the output has taken nothing for 5 s: "
    # -t ended it, so no Ctrl+C came yet.
    expect_err " bytes) waiting; Ctrl+C twice aborts, keeping what was written"
    # Ctrl+C until it ends: two that arrive together may count as one, and
    # the first only asks for the stop already under way.
    for _ in $(seq 60); do
      kill -INT "$pid" 2>/dev/null || break
      sleep 1
    done
    kill -0 "$pid" 2>/dev/null && { kill -KILL "$pid" "$reader"; fail "still running after Ctrl+C again and again"; }
    wait "$pid"
    rc=$?
    kill "$reader" 2>/dev/null
    expect_rc 1
    expect_err "tsrec: aborted; the reader has what was written so far"
    ;;

  udp)
    # To a receiver on the loopback address: whole packets within pkt_size,
    # every byte the device delivered; and ffmpeg reads the stream.
    need python3
    need ffmpeg
    need ss
    ts_tool receive port.txt received.ts sizes.txt sent &
    receiver=$!
    while_running "$receiver" 60 test -s port.txt || fail "the receiver did not start within 60 s"
    port=$(cat port.txt)
    scenario="digest=$PWD/digest.txt"
    run record -o "udp://127.0.0.1:$port?pkt_size=940" -t 10
    touch sent
    wait "$receiver"
    expect_rc 0
    expect_recorded 10 "udp://127.0.0.1:$port?pkt_size=940"
    awk '$1 % 188 != 0 || $1 > 940 || $1 == 0 { bad = 1 } END { exit bad }' sizes.txt ||
      fail "datagrams that are not whole packets within 940 bytes: $(sort -u sizes.txt | tr '\n' ' ')"
    [ "$(ts_tool digest received.ts)" = "$(cat digest.txt)" ] ||
      fail "received $(ts_tool digest received.ts), the device delivered $(cat digest.txt)"
    expect_err "  datagrams:      $(wc -l <sizes.txt) sent"

    port=$(python3 -c 'import socket; s = socket.socket(type=socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    # Probing kept short: the stream lasts 4 s at most, and on a loaded
    # machine tsrec may take seconds to start and the simulator deliver
    # less. ffmpeg ends after 1 s of stream, or when no datagram came for
    # 10 s, keeping what it read.
    timeout 90 ffmpeg -nostdin -v error -probesize 100000 -analyzeduration 500000 \
      -i "udp://127.0.0.1:$port?timeout=10000000" -t 1 -c copy -f mpegts -y via-ffmpeg.ts >ffmpeg.txt 2>&1 &
    listener=$!
    # tsrec starts once ffmpeg listens, however long a loaded machine takes.
    listening() { [ -n "$(ss -Hunl "sport = :$port")" ]; }
    while_running "$listener" 60 listening ||
      fail "ffmpeg did not listen on udp://127.0.0.1:$port within 60 s: $(cat ffmpeg.txt)"
    scenario=""
    run record -o "udp://127.0.0.1:$port" -t 4
    wait "$listener"
    expect_rc 0
    codecs=$(ffprobe -v error -show_entries stream=codec_name -of csv=p=0 via-ffmpeg.ts | grep . | sort -u | tr '\n' ' ')
    [ "$codecs" = "aac h264 " ] || fail "ffmpeg read '$codecs' from udp://127.0.0.1:$port: $(cat ffmpeg.txt)"
    ;;

  udp-errors)
    run record -o udp://no-such-host.invalid:1234 -t 1
    expect_rc 1
    expect_err "tsrec: cannot send to udp://no-such-host.invalid:1234: the host no-such-host.invalid was not found"
    grep -q "device:" err.txt && fail "the device was touched"
    [ "$(grep -c . err.txt)" -eq 1 ] || fail "more than one line"
    run record -o "udp://127.0.0.1:1234?pkt_size=1000" -t 1
    expect_rc 2
    expect_err "pkt_size must be a multiple of 188"
    ;;

  udp-outage)
    # The network goes away for 3 s mid-recording (the sender's interface
    # taken down, in network namespaces of the case's own): the recording
    # goes on, says when sending failed and when it worked again, and counts
    # what was lost; the receiver gets everything else.
    need ip
    need python3
    ns=tsrec$$
    ip netns add "${ns}s" 2>netns.txt || skip "network namespaces are not allowed here: $(tr '\n' ' ' <netns.txt)"
    prefix=$PWD/prefix
    cleanup() {
      WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1
      ip netns del "${ns}s" 2>/dev/null
      ip netns del "${ns}r" 2>/dev/null
    }
    trap cleanup EXIT
    ip netns add "${ns}r" || fail "cannot add a second network namespace"
    ip link add "${ns}a" type veth peer name "${ns}b" || fail "cannot add a veth pair"
    ip link set "${ns}a" netns "${ns}s" && ip link set "${ns}b" netns "${ns}r" &&
      ip -n "${ns}s" addr add 10.213.0.1/30 dev "${ns}a" && ip -n "${ns}r" addr add 10.213.0.2/30 dev "${ns}b" &&
      ip -n "${ns}s" link set lo up && ip -n "${ns}r" link set lo up &&
      ip -n "${ns}s" link set "${ns}a" up && ip -n "${ns}r" link set "${ns}b" up || fail "cannot set up the namespaces"
    # Wine's server makes the sockets, so tsrec gets one of its own, started
    # in the sending namespace, on a copy of the build's bare prefix with the
    # simulator registered there. (A copy of the registered prefix may lack
    # the registration: its server keeps registry changes in memory for a
    # while before it saves them.)
    "$wine_run" "$tsrec" --version >/dev/null 2>&1 || fail "tsrec --version failed"
    own_prefix "$tsrec" "$prefix"
    WINEPREFIX=$prefix ip netns exec "${ns}s" timeout 60 "$wine_run" regsvr32 /s "$(winpath "$(dirname "$tsrec")/simencoder.dll")" \
      >regsvr32.txt 2>&1 || fail "could not register the simulator in the case's prefix: $(cat regsvr32.txt)"

    ip netns exec "${ns}r" python3 "$here/ts_tool.py" receive port.txt received.ts sizes.txt sent 10.213.0.2 &
    receiver=$!
    for _ in $(seq 100); do [ -s port.txt ] && break; sleep 0.1; done
    url="udp://10.213.0.2:$(cat port.txt)"
    SIMENCODER_SCENARIO="" WINEPREFIX=$prefix ip netns exec "${ns}s" timeout 90 "$wine_run" "$tsrec" record -o "$url" -t 12 \
      >out.txt 2>err.txt &
    recorder=$!
    # Down once datagrams arrive, whatever time Wine took to start.
    for _ in $(seq 600); do [ "$(wc -l <sizes.txt 2>/dev/null || echo 0)" -ge 100 ] && break; sleep 0.1; done
    [ "$(wc -l <sizes.txt)" -ge 100 ] || fail "no datagrams arrived in 60 s"
    ip -n "${ns}s" link set "${ns}a" down
    sleep 3
    ip -n "${ns}s" link set "${ns}a" up
    wait "$recorder"
    rc=$?
    touch sent
    wait "$receiver"
    expect_rc 0
    expect_recorded 12 "$url"
    expect_err "tsrec: cannot send to $url: "
    expect_err "; the datagrams are dropped until sending works again (the recording goes on)"
    expect_err "tsrec: sending to $url works again after "
    grep -q 'system error' err.txt && fail "an error given by its number"
    lost=$(sed -n 's/^  lost: *\([0-9]*\) datagrams (\([0-9]*\) bytes) while sending failed, 1 outage of .*/\2/p' err.txt)
    [ -n "$lost" ] && [ "$lost" -gt 0 ] || fail "the summary counts no lost datagrams"
    # What arrived and what was lost make up what was recorded, but for a
    # datagram or two the system took as the link went down or up and then
    # dropped.
    received=$(stat -c %s received.ts)
    missing=$(($(summary_value written) - received - lost))
    [ "$missing" -ge 0 ] && [ "$missing" -le $((2 * 1316)) ] ||
      fail "received $received bytes and lost $lost, but $(summary_value written) were written"
    # And some of it came after the outage: more than the 100 datagrams before.
    [ "$(wc -l <sizes.txt)" -gt 200 ] || fail "only $(wc -l <sizes.txt) datagrams arrived"
    ;;

  segment)
    # Files of about 2 s: each starts with a PAT and a keyframe, decodes on
    # its own, and end to end they are what the device delivered. Cuts go
    # by the stream's time: 7 s of it make three files. A loaded machine
    # may deliver less in 7 s, so the recording is stopped by Ctrl+C once
    # the third file holds a keyframe's worth, and -t only bounds it.
    need python3
    need ffmpeg
    # A file left from an earlier series is refused before the device is
    # touched, even without -t: it would stop the recording hours in.
    echo "earlier series" >rec-003.ts
    run record -o 'rec-%03d.ts' --segment 2
    expect_rc 1
    expect_err "tsrec: rec-003.ts already exists; add --force to replace it"
    ! grep -q "device:" err.txt || fail "the device was touched"
    [ ! -e rec-000.ts ] || fail "rec-000.ts was left behind"
    rm rec-003.ts
    SIMENCODER_SCENARIO="digest=$PWD/digest.txt" "$wine_run" "$tsrec" record -o 'rec-%03d.ts' --segment 2 -t 60 \
      >out.txt 2>err.txt &
    pid=$!
    third_file_under_way() { [ "$(stat -c %s rec-002.ts 2>/dev/null || echo 0)" -ge 200000 ]; }
    while_running "$pid" 60 third_file_under_way
    interrupt "$pid"
    expect_rc 0
    mapfile -t files < <(ls rec-*.ts)
    [ "${#files[@]}" -ge 3 ] || fail "${#files[@]} files, expected at least 3"
    expect_err "tsrec: recorded "
    expect_err " s to rec-%03d.ts"
    expect_err "  files:          ${#files[@]}"
    for file in "${files[@]}"; do
      expect_err "    $file  $(stat -c %s "$file") bytes"
      problem=$(ts_tool segment-start "$file") || fail "$problem"
      errors=$(ffmpeg -nostdin -v error -i "$file" -f null - 2>&1)
      [ -z "$errors" ] || fail "ffmpeg finds errors in $file: $errors"
    done
    [ "$(ts_tool digest "${files[@]}")" = "$(cat digest.txt)" ] ||
      fail "the files end to end are $(ts_tool digest "${files[@]}"), the device delivered $(cat digest.txt)"
    ;;

  segment-tables)
    # Whatever the encoder's table rhythm, every file but the first starts
    # PAT, PMT, keyframe and decodes alone; end to end, less the copies of
    # the tables tsrec put in front, the files are what the device sent.
    # The stream with tables on a fixed period (in front of one keyframe in
    # four), then the built-in sample losing packets, PATs among them.
    # Stopped by Ctrl+C once a few files are made, whatever the load.
    need python3
    need ffmpeg
    test_stream periodic-tables.ts
    for source in "file=$(winpath "$stream")" "drop=50"; do
      rm -f rec-*.ts digest.txt
      SIMENCODER_SCENARIO="$source;digest=$PWD/digest.txt" "$wine_run" "$tsrec" record -o 'rec-%03d.ts' \
        --segment 2 -t 90 >out.txt 2>err.txt &
      pid=$!
      sixth_file_under_way() { [ "$(stat -c %s rec-005.ts 2>/dev/null || echo 0)" -ge 100000 ]; }
      while_running "$pid" 80 sixth_file_under_way || fail "$source: the recording did not reach six files"
      interrupt "$pid"
      expect_rc 0
      mapfile -t files < <(ls rec-*.ts)
      for file in "${files[@]:1}"; do
        problem=$(ts_tool clean-start "$file") || fail "$source: $problem"
      done
      # A stream losing packets has pictures that can't decode anywhere.
      for file in "${files[@]}"; do
        [ "$source" = drop=50 ] && break
        errors=$(ffmpeg -nostdin -v error -i "$file" -f null - 2>&1)
        [ -z "$errors" ] || fail "$source: ffmpeg finds errors in $file: $errors"
      done
      [ "$(ts_tool digest-less-copies "${files[@]}")" = "$(cat digest.txt)" ] ||
        fail "$source: the files less the copies are $(ts_tool digest-less-copies "${files[@]}"), the device delivered $(cat digest.txt)"
      # The periodic stream's tables stand in front of its first keyframe
      # only, so most of its files got copies, and the summary says so.
      [ "$source" = drop=50 ] || expect_err "  PAT/PMT copies: put at the start of "
      # The files hold what was written and the copies, which the summary counts.
      copies=$(sed -n 's/^  PAT\/PMT copies: .*; they add \([0-9]*\) bytes to those written.*/\1/p' err.txt)
      total=$(cat "${files[@]}" | wc -c)
      [ "$total" -eq $(($(summary_value written) + ${copies:-0})) ] ||
        fail "$source: the files hold $total bytes, the summary says $(summary_value written) written and ${copies:-no} bytes of copies"
    done
    ;;

  segment-times)
    # Cuts at the first keyframe at or after each multiple of 2 s of the
    # stream, counted from its start, as ffmpeg's segment muxer cuts: the
    # sample's 0.8 s GOPs give 2.4 and 1.6 s files, 2.0 on average. The
    # recording is stopped once 11 files are complete.
    need python3
    need ffmpeg
    SIMENCODER_SCENARIO="digest=$PWD/digest.txt" "$wine_run" "$tsrec" record -o 'rec-%03d.ts' --segment 2 -t 90 \
      >out.txt 2>err.txt &
    pid=$!
    twelfth_file_under_way() { [ "$(stat -c %s rec-011.ts 2>/dev/null || echo 0)" -ge 100000 ]; }
    while_running "$pid" 80 twelfth_file_under_way || fail "the recording did not reach 12 files"
    interrupt "$pid"
    expect_rc 0
    mapfile -t files < <(ls rec-*.ts)
    mapfile -t cuts < <(ts_tool cuts "${files[@]}")
    average=$(awk -v a="${cuts[1]}" -v b="${cuts[11]}" 'BEGIN { printf "%.3f", (b - a) / 10 }')
    awk -v m="$average" 'BEGIN { exit !(m >= 1.9 && m <= 2.1) }' ||
      fail "files 1 to 10 last $average s on average, not 2.0 (cuts at ${cuts[*]})"
    # ffmpeg's segment muxer on the same recording cuts at the same pictures.
    [ "$(ts_tool digest-less-copies "${files[@]}")" = "$(cat digest.txt)" ] || fail "the files are not the recording"
    cat "${files[@]}" >recording.ts
    mkdir ffmpeg
    ffmpeg -nostdin -v error -i recording.ts -map 0 -c copy -f segment -segment_time 2 'ffmpeg/ff-%03d.ts' ||
      fail "ffmpeg's segment muxer failed"
    mapfile -t theirs < <(ts_tool cuts ffmpeg/ff-*.ts)
    [ "${cuts[*]:1}" = "${theirs[*]:1}" ] ||
      fail "tsrec cuts at ${cuts[*]:1}, ffmpeg's segment muxer at ${theirs[*]:1}"
    ;;

  hls)
    # -o live.m3u8: segments beside a playlist rewritten as each closes.
    # While tsrec records, ffprobe reads the live playlist; once it ends in
    # order, ffmpeg plays the whole list without an error, for as long as
    # its entries say, and the segments end to end are the recording.
    need python3
    need ffmpeg
    SIMENCODER_SCENARIO="digest=$PWD/digest.txt" "$wine_run" "$tsrec" record -o live.m3u8 --segment 1 -t 90 \
      >out.txt 2>err.txt &
    pid=$!
    trap 'kill -INT "$pid" 2>/dev/null' EXIT  # a failed check leaves no recording running
    four_entries() { [ -f live.m3u8 ] && [ "$(grep -c '^#EXTINF:' live.m3u8)" -ge 4 ]; }
    while_running "$pid" 80 four_entries || fail "the playlist did not reach four entries"
    grep -q '^#EXT-X-ENDLIST' live.m3u8 && fail "a live playlist ends"
    codecs=$(timeout 60 ffprobe -v error -show_entries stream=codec_name -of csv=p=0 live.m3u8 | grep . | sort -u | tr '\n' ' ')
    [ "$codecs" = "aac h264 " ] || fail "ffprobe finds '$codecs' in the live playlist, not aac + h264"
    interrupt "$pid"
    expect_rc 0
    expect_err " s to live.m3u8"
    expect_err "  playlist:       live.m3u8 ("
    [ "$(head -1 live.m3u8)" = "#EXTM3U" ] || fail "the playlist does not start #EXTM3U"
    [ "$(tail -1 live.m3u8)" = "#EXT-X-ENDLIST" ] || fail "the playlist has no end tag"
    mapfile -t files < <(grep -v '^#' live.m3u8)
    [ "${files[*]}" = "$(ls live-*.ts | tr '\n' ' ' | sed 's/ $//')" ] || fail "the playlist lists ${files[*]}, the folder holds $(ls)"
    longest=$(sed -n 's/^#EXTINF:\([0-9.]*\),$/\1/p' live.m3u8 | sort -g | tail -1)
    total=$(sed -n 's/^#EXTINF:\([0-9.]*\),$/\1/p' live.m3u8 | awk '{ t += $1 } END { printf "%.3f", t }')
    target=$(sed -n 's/^#EXT-X-TARGETDURATION://p' live.m3u8)
    awk -v l="$longest" -v t="$target" 'BEGIN { exit !(t >= l && t < l + 1) }' ||
      fail "target duration $target, longest entry $longest"
    errors=$(ffmpeg -nostdin -v error -i live.m3u8 -f null - 2>&1)
    [ -z "$errors" ] || fail "ffmpeg finds errors in the playlist: $errors"
    duration=$(ffprobe -v error -show_entries format=duration -of csv=p=0 live.m3u8)
    awk -v d="$duration" -v t="$total" 'BEGIN { exit !(d > t - 0.5 && d < t + 0.5) }' ||
      fail "ffprobe says the playlist lasts $duration s, its entries $total s"
    [ "$(ts_tool digest-less-copies "${files[@]}")" = "$(cat digest.txt)" ] ||
      fail "the segments are $(ts_tool digest-less-copies "${files[@]}"), the device delivered $(cat digest.txt)"
    ;;

  hls-delete)
    # A list of two that deletes the segments leaving it, once no player can
    # want them: while it records, every file the list before the current
    # one named is still there (a player that just read that list may ask
    # for any of them). Files go only as a segment closes, which rewrites
    # the list first, so a check made while the list stays the same holds
    # however slowly this runs. The summary counts the files made and
    # deleted, and lists only those left, each at the size it has on disk.
    SIMENCODER_SCENARIO="digest=$PWD/digest.txt" "$wine_run" "$tsrec" record -o live.m3u8 --segment 1 \
      --hls-list-size 2 --hls-delete -t 90 >out.txt 2>err.txt &
    pid=$!
    trap 'kill -INT "$pid" 2>/dev/null' EXIT  # a failed check leaves no recording running
    sequence_of() { sed -n 's/^#EXT-X-MEDIA-SEQUENCE://p' "$1" 2>/dev/null; }
    declare -A named  # media sequence -> the files its list named
    checks=0
    earlier_ones_there() {
      local text sequence earlier missing="" file
      text=$(cat live.m3u8 2>/dev/null) || return 1
      sequence=$(sed -n 's/^#EXT-X-MEDIA-SEQUENCE://p' <<<"$text")
      [ -n "$sequence" ] || return 1
      named[$sequence]=$(grep -v '^#' <<<"$text" | tr '\n' ' ')
      earlier=${named[$((sequence - 1))]:-}
      [ -n "$earlier" ] || return 1
      for file in $earlier; do [ -e "$file" ] || missing+=" $file"; done
      [ "$(sequence_of live.m3u8)" = "$sequence" ] || return 1  # the list moved on meanwhile
      [ -z "$missing" ] || fail "the list at $sequence is in place, and the one before it named$missing, deleted already"
      checks=$((checks + 1))
      # Well past the first deletions (a segment stays about 3 s after it left).
      [ "$sequence" -ge 10 ] && [ "$checks" -ge 5 ]
    }
    while_running "$pid" 80 earlier_ones_there || fail "the playlist did not reach 10 entries gone ($checks checks)"
    interrupt "$pid"
    expect_rc 0
    left=$(sequence_of live.m3u8)
    mapfile -t files < <(ls live-*.ts)
    remain=${#files[@]}
    [ "$remain" -gt 2 ] && [ "$remain" -lt $((left + 2)) ] || fail "$remain segments on disk of $((left + 2)): ${files[*]}"
    expect_err "  files:          $((left + 2)) made, $((left + 2 - remain)) deleted after they left the playlist, $remain remain"
    expect_err "  kept for now:   $((remain - 2)) file"
    for file in "${files[@]}"; do expect_err "    $file  $(stat -c %s "$file") bytes"; done
    listed=$(sed -n '/^  files:/,$p' err.txt | grep -c '^    ')
    [ "$listed" -eq "$remain" ] || fail "the summary lists $listed files, $remain are left: $(cat err.txt)"
    ;;

  hls-browser)
    # A browser plays the playlist tsrec is writing: headless Chromium with
    # hls.js loads a page from a local HTTP server beside the playlist; the
    # video runs past 6 s while tsrec records, and a screenshot of it shows
    # a picture. The list keeps 6 segments and deletes older ones.
    need python3
    need ffmpeg
    need node
    command -v chromium >/dev/null || skip "chromium is not installed (scripts/install-deps installs it)"
    # shellcheck source=../../scripts/lib/browser-runtime.sh
    . "$here/../../scripts/lib/browser-runtime.sh"
    modules=$(browser_runtime_dir)/node_modules
    [ -f "$(browser_runtime_dir)/.complete" ] ||
      skip "hls.js and puppeteer-core are not fetched (scripts/install-deps fetches them)"
    mkdir web
    cp "$here/../../docs/hls/page.html" "$modules/hls.js/dist/hls.min.js" web/
    SIMENCODER_SCENARIO="digest=$PWD/digest.txt" "$wine_run" "$tsrec" record -o web/live.m3u8 --segment 1 \
      --hls-list-size 6 --hls-delete -t 120 >out.txt 2>err.txt &
    pid=$!
    python3 -u -m http.server --bind 127.0.0.1 --directory web 0 >http.txt 2>&1 &
    server=$!
    trap 'kill -INT "$pid" 2>/dev/null; kill "$server" 2>/dev/null' EXIT
    serving() { port=$(sed -n 's/^Serving HTTP on 127.0.0.1 port \([0-9]*\).*/\1/p' http.txt); [ -n "$port" ]; }
    while_running "$server" 60 serving || fail "the HTTP server did not start: $(cat http.txt)"
    two_entries() { [ -f web/live.m3u8 ] && [ "$(grep -c '^#EXTINF:' web/live.m3u8)" -ge 2 ]; }
    while_running "$pid" 80 two_entries || fail "the playlist did not reach two entries"
    NODE_PATH=$modules timeout 150 node "$here/hls_browser/play.js" "$(command -v chromium)" "http://127.0.0.1:$port/page.html" \
      screenshot.png 6 >browser.txt 2>&1 || fail "the browser did not play it: $(cat browser.txt)"
    cat browser.txt
    kill -0 "$pid" 2>/dev/null || fail "tsrec had ended before the browser was done"
    interrupt "$pid"
    expect_rc 0
    [ "$(grep -c '^#EXTINF:' web/live.m3u8)" -eq 6 ] || fail "the playlist lists not 6 segments: $(cat web/live.m3u8)"
    # Besides those listed, only those the summary keeps for players that
    # read an earlier list.
    kept=$(sed -n 's/^  kept for now: *\([0-9]*\).*/\1/p' err.txt)
    [ "$(ls web/live-*.ts | wc -l)" -eq $((6 + ${kept:-0})) ] ||
      fail "segments on disk: $(ls web), the summary keeps ${kept:-0} beside the 6 listed"
    errors=$(ffmpeg -nostdin -v error -i web/live.m3u8 -f null - 2>&1)
    [ -z "$errors" ] || fail "ffmpeg finds errors in the playlist: $errors"
    ;;

  force-keeps-old)
    # --force replaces the old file only once the first byte arrives.
    head -c 2000000 /dev/urandom >capture.ts
    before=$(md5 capture.ts)
    scenario="fail=PacketBytes"
    run record -o capture.ts -t 2 --force
    expect_rc 1
    expect_err "tsrec: the encoder sent no data"
    [ "$(md5 capture.ts)" = "$before" ] || fail "the old file was changed though nothing was recorded"
    [ "$(ls | grep -c tsrec-tmp)" -eq 0 ] || fail "a temporary file was left: $(ls)"
    ;;

  disk-full-small)
    # A 300 KiB file system that fills mid-recording: the summary gives the
    # bytes really in the file, a partial write included, and the packets.
    mkdir small
    mount -t tmpfs -o size=300k tmpfs small 2>/dev/null || skip "cannot mount a tmpfs here (needs root)"
    trap 'umount small 2>/dev/null' EXIT
    run record -o small/capture.ts -t 30
    expect_rc 1
    expect_err "tsrec: cannot write small/capture.ts: "
    size=$(stat -c %s small/capture.ts)
    expect_err "; recording stopped, the $size bytes before the error are in the file"
    check_summary_against small/capture.ts
    ;;

  play-file)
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
    ;;

  *)
    echo "unknown case $case_name" >&2
    exit 2
    ;;
esac
echo "PASS ($case_name)"
