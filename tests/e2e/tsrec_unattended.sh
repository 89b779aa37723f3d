#!/usr/bin/env bash
# End-to-end tests of unattended recording with tsrec.exe under Wine, against
# the simulated encoder: a device unplugged and plugged in again, a stall, a
# tsrec killed and started again with --continue, the status file read while
# it records, hls.js playing across a reconnect. Each case is a function
# case_NAME, the test e2e.tsrec.unattended.NAME:
#
#   tsrec_unattended.sh --list                          the cases, one a line (CMake reads it)
#   tsrec_unattended.sh CASE TSREC_EXE WORK_FOLDER      runs one
#
# A new case is a function case_NAME here; the next build reconfigures and
# has the test (docs/testing.md).
# Exit 0 passed, 1 failed, 77 skipped (a tool missing).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tsrec_lib.sh
. "$here/tsrec_lib.sh"

# Every case reads what it recorded with these.
script_needs() {
  need python3
  need ffmpeg
  need ffprobe
}
count_err() { grep -cF -- "$1" err.txt; }

# record SCENARIO ARGS...: tsrec record in the background ($pid), its
# standard error in err.txt; a failed check leaves nothing running.
record() {
  SIMENCODER_SCENARIO=$1 "$wine_run" "$tsrec" record "${@:2}" >out.txt 2>err.txt &
  pid=$!
  trap 'kill -INT "$pid" 2>/dev/null' EXIT
}
# Its exit code in $rc, once it ended by itself (-t); 90 s at most.
finished() {
  for _ in $(seq 900); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && { kill -KILL "$pid"; fail "still running after 90 s"; }
  wait "$pid"
  rc=$?
  trap - EXIT
}

# One line per status file read while PID runs: state, bytes, reconnects
# (python3 parses it, so a file that is no JSON fails the case).
watch_status() {
  local file=$1
  while kill -0 "$pid" 2>/dev/null; do
    [ -f "$file" ] && python3 -c '
import json, sys
s = json.load(open(sys.argv[1]))
print(s["state"], s["bytes"], s["reconnects"])' "$file" 2>>status-errors.txt
    sleep 0.2
  done >status-seen.txt
}

# PLAYLIST: one #EXT-X-ENDLIST at its end, N discontinuities ($2), every
# listed file there, numbers rising; ffmpeg reads it whole: every file, for
# as long as the entries say.
check_playlist() {
  local list=$1 breaks=$2 folder total pictures previous=-1 number
  folder=$(dirname "$list")
  [ "$(tail -1 "$list")" = "#EXT-X-ENDLIST" ] || fail "$list has no end tag: $(cat "$list")"
  [ "$(grep -c '^#EXT-X-ENDLIST' "$list")" -eq 1 ] || fail "$list has more than one end tag"
  [ "$(grep -c '^#EXT-X-DISCONTINUITY$' "$list")" -eq "$breaks" ] ||
    fail "$list has not $breaks discontinuities: $(cat "$list")"
  while read -r file; do
    [ -f "$folder/$file" ] || fail "$list lists $file, which is not there"
    number=$((10#$(printf '%s' "$file" | sed 's/.*-\([0-9]*\)\.ts$/\1/')))
    [ "$number" -gt "$previous" ] || fail "$list lists $file after number $previous"
    previous=$number
  done < <(grep -v '^#' "$list")
  total=$(sed -n 's/^#EXTINF:\([0-9.]*\),$/\1/p' "$list" | awk '{ t += $1 } END { printf "%.3f", t }')
  # Timestamps may jump at a break, so the pictures are counted: 25 a second.
  ffmpeg -nostdin -y -v error -i "$list" -map 0:v -c copy -f mpegts whole.ts 2>ffmpeg.txt ||
    fail "ffmpeg cannot read $list: $(cat ffmpeg.txt)"
  pictures=$(ffprobe -v error -count_packets -select_streams v -show_entries stream=nb_read_packets -of csv=p=0 whole.ts)
  awk -v p="$pictures" -v t="$total" 'BEGIN { exit !(p / 25 > t - 0.5 && p / 25 < t + 0.5) }' ||
    fail "ffmpeg read $pictures pictures of $list, its entries say $total s"
}

case_reconnect() {
    # Unplugged 3 s after the start, back 3 s later, as a new device object
    # with the settings it had before tsrec changed them:
    # with --reconnect the recording goes on into the same segments, which
    # keep counting; the playlist has one discontinuity; the segments hold
    # every byte the device delivered, both objects' (the digest goes on
    # over the replug); the summary counts one reconnect. The status file,
    # read while it records, says "recording" with bytes growing, then
    # "reconnecting", then counts the reconnect; the log has each line with
    # its time.
    record "remove=3;rearrive=3;digest=$PWD/digest.txt" -o live.m3u8 --segment 1 --reconnect --reconnect-delay 0.2 \
      --reconnect-timeout 30 --status status.json --log night.log --bitrate 4M -t 11
    watch_status status.json
    finished
    [ "$rc" -eq 0 ] || fail "exit code $rc"
    expect_err "tsrec: the encoder device was removed; the outputs stay open, waiting for Simulated Encoder to come back (--reconnect)"
    expect_err "tsrec: the encoder device is back after "
    expect_err "  reconnects:     1 (the last: the device was removed), "
    expect_err "  spans:          2: "
    # The device came back with its own settings: the one given is applied again.
    [ "$(count_err 'tsrec: settings applied: --bitrate 4000000')" -eq 2 ] ||
      fail "--bitrate was not applied at the start and again after the reconnect"
    check_playlist live.m3u8 1
    mapfile -t files < <(grep -v '^#' live.m3u8)
    [ "${files[*]}" = "$(ls live-*.ts | tr '\n' ' ' | sed 's/ $//')" ] || fail "the playlist lists ${files[*]}, the folder holds $(ls)"
    [ "$(ts_tool digest-less-copies "${files[@]}")" = "$(cat digest.txt)" ] ||
      fail "the segments are $(ts_tool digest-less-copies "${files[@]}"), the device delivered $(cat digest.txt)"
    [ ! -s status-errors.txt ] || fail "the status file was no JSON: $(cat status-errors.txt)"
    awk '$1 == "recording" && $3 == 0 { if (n++ && $2 > first) grew = 1; if (n == 1) first = $2 }
         END { exit !grew }' status-seen.txt || fail "no status said recording with bytes growing: $(cat status-seen.txt)"
    grep -q '^reconnecting ' status-seen.txt || fail "no status said reconnecting: $(cat status-seen.txt)"
    grep -q '^recording [0-9]* 1$' status-seen.txt || fail "no status counted the reconnect: $(cat status-seen.txt)"
    python3 -c '
import json, sys
s = json.load(open("status.json"))
assert s["state"] == "stopped" and s["exit_code"] == 0 and s["reconnects"] == 1, s
assert s["last_reason"] == "the device was removed" and s["device"] == "Simulated Encoder", s
assert s["free_bytes"] > 0 and s["output"].startswith("live-"), s' || fail "the last status: $(cat status.json)"
    grep -qE '^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8}\.[0-9]{3} tsrec: the encoder device is back after ' night.log ||
      fail "the log lacks the reconnect with its time: $(cat night.log)"
}

case_reconnect-file-udp() {
    # A single file goes on across a reconnect, every byte of both device
    # objects in it, the new stream's counters no stream error; UDP keeps
    # sending to its receiver, which gets every byte too.
    record "remove=2;rearrive=2;digest=$PWD/digest.txt" -o capture.ts --reconnect --reconnect-delay 0.2 -t 8
    finished
    [ "$rc" -eq 0 ] || fail "to a file: exit code $rc"
    expect_err "  reconnects:     1 "
    expect_err "  stream errors:  0"
    [ "$(ts_tool digest capture.ts)" = "$(cat digest.txt)" ] ||
      fail "the file is $(ts_tool digest capture.ts), the device delivered $(cat digest.txt)"
    ts_tool receive port.txt received.ts sizes.txt sent &
    receiver=$!
    for _ in $(seq 600); do [ -s port.txt ] && break; sleep 0.1; done
    [ -s port.txt ] || fail "the receiver did not start"
    record "remove=2;rearrive=2;digest=$PWD/digest-udp.txt" -o "udp://127.0.0.1:$(cat port.txt)" --reconnect \
      --reconnect-delay 0.2 -t 8
    finished
    touch sent
    wait "$receiver"
    [ "$rc" -eq 0 ] || fail "to UDP: exit code $rc"
    expect_err "  reconnects:     1 "
    [ "$(ts_tool digest received.ts)" = "$(cat digest-udp.txt)" ] ||
      fail "received $(ts_tool digest received.ts), the device delivered $(cat digest-udp.txt)"
}

case_reconnect-twin() {
    # Two units of one name; the second, chosen with --device Cam#2, is
    # unplugged and back: the reconnect waits for the unit the selector
    # names, so the segments hold that unit's bytes, both objects', and none
    # of its twin's.
    record "names=Cam,Cam;remove@2=2;rearrive@2=2;digest@1=$PWD/d1.txt;digest@2=$PWD/d2.txt" --device 'Cam#2' \
      -o live.m3u8 --segment 1 --reconnect --reconnect-delay 0.2 -t 8
    finished
    [ "$rc" -eq 0 ] || fail "exit code $rc"
    expect_err "  reconnects:     1 "
    expect_err "waiting for Cam (--device 'Cam#2') to come back (--reconnect)"
    check_playlist live.m3u8 1
    mapfile -t files < <(grep -v '^#' live.m3u8)
    [ "$(ts_tool digest-less-copies "${files[@]}")" = "$(cat d2.txt)" ] ||
      fail "the segments are $(ts_tool digest-less-copies "${files[@]}"), Cam#2 delivered $(cat d2.txt)"
    grep -q '^bytes=0 ' d1.txt || fail "the twin Cam#1 was captured: $(cat d1.txt)"
}

case_rearrive-without-reconnect() {
    # Without --reconnect, today's behaviour: the unplug ends the recording.
    record "remove=2;rearrive=1" -o live.m3u8 --segment 1 -t 30
    finished
    [ "$rc" -eq 1 ] || fail "exit code $rc, expected 1"
    expect_err "tsrec: the encoder device was removed; recording stopped"
    [ "$(count_err 'reconnect')" -eq 0 ] || fail "a recording without --reconnect speaks of reconnecting"
    check_playlist live.m3u8 0
}

case_stall() {
    # A 5 s stall 3 s in, with --stall-timeout 2 --reconnect: the capture is
    # started again once (the stall ends with the stop, as it often does for
    # a hung device) and the recording goes on; one that lasts its 5 s
    # whatever is done takes more tries, and the recording goes on all the
    # same; without --reconnect it ends, saying why.
    for ends in stop time; do
      record "stall=3;stallfor=5;stallends=$ends;digest=$PWD/digest-$ends.txt" -o "s-$ends.m3u8" --segment 1 \
        --stall-timeout 2 --reconnect -t 12
      finished
      [ "$rc" -eq 0 ] || fail "stallends=$ends: exit code $rc"
      expect_err "tsrec: no data from the encoder for 2 s (--stall-timeout); restarting the capture"
      expect_err "tsrec: data comes again after "
      expect_err "  reconnects:     1 (the last: the device stalled), "
      [ "$ends" = time ] || [ "$(count_err 'restarting the capture')" -eq 1 ] ||
        fail "the capture was restarted $(count_err 'restarting the capture') times"
      check_playlist "s-$ends.m3u8" 1
      mapfile -t files < <(grep -v '^#' "s-$ends.m3u8")
      [ "$(ts_tool digest-less-copies "${files[@]}")" = "$(cat "digest-$ends.txt")" ] ||
        fail "stallends=$ends: the segments are not what the device delivered"
      # After the stall, more than the seconds before it.
      after=$(awk '/^#EXT-X-DISCONTINUITY$/ { on = 1 } on && /^#EXTINF:/ { sub(/^#EXTINF:/, ""); t += $0 } END { print t + 0 }' "s-$ends.m3u8")
      awk -v a="$after" 'BEGIN { exit !(a >= 2) }' || fail "stallends=$ends: only $after s recorded after the stall"
    done
    record "stall=3;stallfor=5" -o plain.ts --stall-timeout 2 -t 20
    finished
    [ "$rc" -eq 1 ] || fail "without --reconnect: exit code $rc, expected 1"
    expect_err "tsrec: no data from the encoder for 2 s (--stall-timeout); recording stopped (--reconnect restarts the capture instead)"
}

case_continue() {
    # tsrec killed while it records HLS, then started again with --continue:
    # the numbers and the media sequence go on, one discontinuity marks the
    # restart, the file the killed run was writing is named and left out,
    # every listed file is there and ffmpeg reads the list whole.
    options=(-o live.m3u8 --segment 1 --hls-list-size 4 --hls-delete --continue)
    record "" "${options[@]}" -t 60
    six_entries() { [ -f live.m3u8 ] && [ "$(sed -n 's/^#EXT-X-MEDIA-SEQUENCE://p' live.m3u8)" -ge 2 ]; }
    for _ in $(seq 600); do six_entries && break; kill -0 "$pid" || break; sleep 0.1; done
    six_entries || fail "the playlist's media sequence did not reach 2: $(cat live.m3u8 2>/dev/null)"
    kill -KILL "$pid"
    wait "$pid" 2>/dev/null
    trap - EXIT
    cp live.m3u8 killed.m3u8
    sequence=$(sed -n 's/^#EXT-X-MEDIA-SEQUENCE://p' killed.m3u8)
    last=$(grep -v '^#' killed.m3u8 | tail -1)
    highest=$(ls live-*.ts | tail -1)
    record "" "${options[@]}" -t 5
    finished
    [ "$rc" -eq 0 ] || fail "the second run: exit code $rc"
    expect_err "tsrec: continuing live.m3u8: "
    expect_err ", media sequence $sequence, new segments from "
    if [ "$highest" != "$last" ]; then
      expect_err "tsrec: $highest, written when the earlier run ended, is not in the playlist and stays as it is"
      [ -f "$highest" ] || fail "$highest, which the killed run was writing, is gone"
    fi
    check_playlist live.m3u8 "$(grep -c '^#EXT-X-DISCONTINUITY$' live.m3u8)"
    breaks=$(( $(grep -c '^#EXT-X-DISCONTINUITY$' live.m3u8) + $(sed -n 's/^#EXT-X-DISCONTINUITY-SEQUENCE://p' live.m3u8 | head -1 | grep . || echo 0) ))
    [ "$breaks" -eq 1 ] || fail "the restart made $breaks discontinuities: $(cat live.m3u8)"
    [ "$(sed -n 's/^#EXT-X-MEDIA-SEQUENCE://p' live.m3u8)" -gt "$sequence" ] || fail "the media sequence did not go on: $(cat live.m3u8)"
    first_new=$(awk '/^#EXT-X-DISCONTINUITY$/ { getline; getline; print; exit }' live.m3u8)
    if [ -n "$first_new" ]; then
      [[ "$first_new" > "$highest" ]] || fail "the first new segment $first_new does not come after $highest"
    fi
}

case_reconnect-browser() {
    # hls.js in headless Chromium plays a recording across a reconnect: the
    # device unplugged 2 s in and back 3 s later; the page plays the
    # finished playlist past the discontinuity by 3 s.
    hls_page web
    record "remove=2;rearrive=3" -o web/live.m3u8 --segment 1 --reconnect --reconnect-delay 0.2 -t 12
    finished
    [ "$rc" -eq 0 ] || fail "exit code $rc"
    expect_err "  reconnects:     1 "
    check_playlist web/live.m3u8 1
    before=$(awk '/^#EXT-X-DISCONTINUITY$/ { exit } /^#EXTINF:/ { sub(/^#EXTINF:/, ""); t += $0 } END { printf "%.1f", t }' web/live.m3u8)
    python3 -u -m http.server --bind 127.0.0.1 --directory web 0 >http.txt 2>&1 &
    server=$!
    trap 'kill "$server" 2>/dev/null' EXIT
    for _ in $(seq 600); do
      port=$(sed -n 's/^Serving HTTP on 127.0.0.1 port \([0-9]*\).*/\1/p' http.txt)
      [ -n "$port" ] && break
      sleep 0.1
    done
    [ -n "$port" ] || fail "the HTTP server did not start: $(cat http.txt)"
    past=$(awk -v b="$before" 'BEGIN { printf "%.1f", b + 3 }')
    NODE_PATH=$modules timeout 150 node "$here/hls_browser/play.js" "$(command -v chromium)" \
      "http://127.0.0.1:$port/page.html" screenshot.png "$past" >browser.txt 2>&1 ||
      fail "the browser did not play past the break at $before s: $(cat browser.txt)"
    cat browser.txt
}

run_cases "$@"
