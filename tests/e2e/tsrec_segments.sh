#!/usr/bin/env bash
# End-to-end cases of tsrec.exe under Wine, against the simulated encoder:
# segments and HLS: the cut files, their tables and times, the playlist,
# deletion, a browser playing it. Each case is a function case_NAME, the test
# e2e.tsrec.NAME:
#
#   tsrec_segments.sh --list                          the cases, one a line (CMake reads it)
#   tsrec_segments.sh CASE TSREC_EXE WORK_FOLDER      runs one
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

case_segment() {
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
}

case_segment-tables() {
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
}

case_segment-times() {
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
}

case_hls() {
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
}

case_hls-target() {
    # The periodic-tables stream's GOPs of 2.0, 3.2, 2.4 and 2.0 s into HLS
    # with the default 2 s segments: the first playlist's target duration
    # (2 s plus the 2 s GOP seen, less a frame: 4) stays to the last one,
    # and no segment is longer, the 3.2 s GOP's included. Every playlist
    # written is looked at while it records.
    need python3
    need ffmpeg
    test_stream periodic-tables.ts
    SIMENCODER_SCENARIO="file=$(winpath "$stream")" "$wine_run" "$tsrec" record -o live.m3u8 -t 90 \
      >out.txt 2>err.txt &
    pid=$!
    trap 'kill -INT "$pid" 2>/dev/null' EXIT  # a failed check leaves no recording running
    : >targets.txt
    six_entries() {
      local text
      text=$(cat live.m3u8 2>/dev/null) || return 1
      sed -n 's/^#EXT-X-TARGETDURATION://p' <<<"$text" >>targets.txt
      [ "$(grep -c '^#EXTINF:' <<<"$text")" -ge 6 ]
    }
    while_running "$pid" 80 six_entries || fail "the playlist did not reach six entries"
    interrupt "$pid"
    expect_rc 0
    sed -n 's/^#EXT-X-TARGETDURATION://p' live.m3u8 >>targets.txt
    [ "$(sort -u targets.txt | tr '\n' ' ')" = "4 " ] ||
      fail "target durations $(sort -u targets.txt | tr '\n' ' ')from the first playlist to the last, expected 4 throughout"
    sed -n 's/^#EXTINF:\([0-9.]*\),$/\1/p' live.m3u8 >extinf.txt
    awk '$1 > 4 { bad = 1 } $1 > 3 { long = 1 } END { exit bad || !long }' extinf.txt ||
      fail "segments of $(tr '\n' ' ' <extinf.txt)s: one is longer than 4 s, or none holds the 3.2 s GOP"
    grep -q '^#EXT-X-INDEPENDENT-SEGMENTS' live.m3u8 || fail "a segment was cut away from a keyframe: $(cat live.m3u8)"
    ! grep -q "warning:" err.txt || fail "a warning: $(grep warning: err.txt)"
    errors=$(ffmpeg -nostdin -v error -i live.m3u8 -f null - 2>&1)
    [ -z "$errors" ] || fail "ffmpeg finds errors in the playlist: $errors"
}

case_hls-jump() {
    # A stream whose timestamps jump 46.8 s on at 9.6 s (three passes of the
    # built-in sample, then three more shifted, made here; the PCR runs on,
    # so it plays in real time): the segment at the jump starts there,
    # after #EXT-X-DISCONTINUITY; once it left the list of two,
    # #EXT-X-DISCONTINUITY-SEQUENCE:1 counts it. Every #EXTINF of every
    # playlist is within 0.05 s of its segment's pictures, none counts the
    # jump, and ffmpeg reads the list across it. The list of two 2 s
    # segments is warned of, with the size that holds three target
    # durations (3 s each: 5).
    need python3
    need ffmpeg
    ts_tool time-jump "$here/../../sim/stream/sample.ts" jump.ts 3 3 46.8
    SIMENCODER_SCENARIO="file=$(winpath jump.ts)" "$wine_run" "$tsrec" record -o live.m3u8 --hls-list-size 2 \
      -t 90 >out.txt 2>err.txt &
    pid=$!
    trap 'kill -INT "$pid" 2>/dev/null' EXIT  # a failed check leaves no recording running
    n=0
    # Each playlist is kept, for all their entries are measured later.
    jump_left() {
      local text
      text=$(cat live.m3u8 2>/dev/null) || return 1
      n=$((n + 1))
      printf '%s\n' "$text" >"list-$(printf %05d $n).m3u8"
      grep -q '^#EXT-X-DISCONTINUITY-SEQUENCE:1$' <<<"$text"
    }
    while_running "$pid" 80 jump_left || fail "the discontinuity did not leave the list: $(cat live.m3u8)"
    interrupt "$pid"
    expect_rc 0
    expect_err "warning: --hls-list-size 2 keeps about 4 s of 2 s segments, less than the three target durations of 3 s (9 s) a live playlist must last, or players stall at its end; --hls-list-size 5 or more holds them"
    # Every segment listed in any playlist, with its length there.
    cat list-*.m3u8 live.m3u8 | awk '/^#EXTINF:/ { sub(/^#EXTINF:/, ""); sub(/,$/, ""); t = $0; next }
      /^[^#]/ && t != "" { print $0, t; t = "" }' | sort -u >entries.txt
    [ "$(wc -l <entries.txt)" -ge 6 ] || fail "only $(wc -l <entries.txt) segments listed: $(cat entries.txt)"
    while read -r file listed; do
      [ -f "$file" ] || fail "$file, listed, is not there"
      media=$(ts_tool media-seconds "$file")
      awk -v l="$listed" -v m="$media" 'BEGIN { d = l - m; exit !(d < 0.05 && d > -0.05 && l <= 3) }' ||
        fail "$file is listed as $listed s, its pictures play $media s"
    done <entries.txt
    # The first playlist with the tag: the segment after it starts with the
    # first picture after the jump, the one before ends before it.
    tagged=$(grep -l '^#EXT-X-DISCONTINUITY$' list-*.m3u8 | head -1)
    [ -n "$tagged" ] || fail "no playlist has #EXT-X-DISCONTINUITY"
    [ "$(grep -c '^#EXT-X-DISCONTINUITY$' "$tagged")" -eq 1 ] || fail "more than one discontinuity: $(cat "$tagged")"
    after=$(sed -n '/^#EXT-X-DISCONTINUITY$/,$p' "$tagged" | grep -m1 -v '^#')
    before=$(sed -n '/^#EXT-X-DISCONTINUITY$/q;p' "$tagged" | grep -v '^#' | tail -1)
    [ -n "$before" ] || fail "the jump's segment is the first listed: $(cat "$tagged")"
    first=$(ts_tool cuts live-00000.ts)
    at=$(ts_tool cuts "$after")
    awk -v a="$at" -v f="$first" 'BEGIN { exit !(a - f > 56.3 && a - f < 56.5) }' ||
      fail "$after, after the discontinuity, starts at $at s, the recording at $first s: not at the jump (9.6 + 46.8 s on)"
    ! grep -q '^#EXT-X-DISCONTINUITY$' live.m3u8 || fail "the discontinuity is still listed: $(cat live.m3u8)"
    errors=$(ffmpeg -nostdin -v error -i live.m3u8 -f null - 2>&1)
    [ -z "$errors" ] || fail "ffmpeg finds errors in the playlist: $errors"
    # ffmpeg across the jump: a list of all the segments, from the first one.
    { sed -n '1,/^#EXT-X-MEDIA-SEQUENCE/p' live.m3u8 | sed 's/^#EXT-X-MEDIA-SEQUENCE:.*/#EXT-X-MEDIA-SEQUENCE:0/'
      for file in $(ls live-*.ts); do
        [ "$file" = "$after" ] && echo '#EXT-X-DISCONTINUITY'
        echo "#EXTINF:$(awk -v f="$file" '$1 == f { print $2; exit }' entries.txt),"
        echo "$file"
      done
      echo '#EXT-X-ENDLIST'; } >all.m3u8
    errors=$(ffmpeg -nostdin -v error -i all.m3u8 -f null - 2>&1)
    [ -z "$errors" ] || fail "ffmpeg finds errors across the jump: $errors"
}

case_hls-jump-browser() {
    # hls.js in headless Chromium plays across a timestamp jump: the stream
    # of hls-jump (+46.8 s at 9.6 s, then six passes so the stream lasts
    # past the playing), the browser started before the jump and the video
    # run on to 13 s, 3.4 s past it, with a picture on the screen.
    need python3
    need ffmpeg
    hls_page web
    ts_tool time-jump "$here/../../sim/stream/sample.ts" jump.ts 3 6 46.8
    SIMENCODER_SCENARIO="file=$(winpath jump.ts)" "$wine_run" "$tsrec" record -o web/live.m3u8 -t 120 \
      >out.txt 2>err.txt &
    pid=$!
    python3 -u -m http.server --bind 127.0.0.1 --directory web 0 >http.txt 2>&1 &
    server=$!
    trap 'kill -INT "$pid" 2>/dev/null; kill "$server" 2>/dev/null' EXIT
    serving() { port=$(sed -n 's/^Serving HTTP on 127.0.0.1 port \([0-9]*\).*/\1/p' http.txt); [ -n "$port" ]; }
    while_running "$server" 60 serving || fail "the HTTP server did not start: $(cat http.txt)"
    two_entries() { [ -f web/live.m3u8 ] && [ "$(grep -c '^#EXTINF:' web/live.m3u8)" -ge 2 ]; }
    while_running "$pid" 80 two_entries || fail "the playlist did not reach two entries"
    ! grep -q '^#EXT-X-DISCONTINUITY$' web/live.m3u8 || fail "the jump came before the browser started"
    NODE_PATH=$modules timeout 150 node "$here/hls_browser/play.js" "$(command -v chromium)" "http://127.0.0.1:$port/page.html" \
      screenshot.png 13 >browser.txt 2>&1 || fail "the browser did not play across the jump: $(cat browser.txt)"
    grep -q '^#EXT-X-DISCONTINUITY$' web/live.m3u8 || fail "no discontinuity in the playlist: $(cat web/live.m3u8)"
    interrupt "$pid"
    expect_rc 0
}

case_hls-delete() {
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
}

case_hls-browser() {
    # A browser plays the playlist tsrec is writing: headless Chromium with
    # hls.js loads a page from a local HTTP server beside the playlist; the
    # video runs past 6 s while tsrec records, and a screenshot of it shows
    # a picture. The list keeps 6 segments and deletes older ones. Each
    # segment is dated (#EXT-X-PROGRAM-DATE-TIME): hls.js reports the date
    # of the fragment it plays, and the dates follow the durations.
    need python3
    need ffmpeg
    hls_page web
    started=$(date +%s)
    SIMENCODER_SCENARIO="digest=$PWD/digest.txt" "$wine_run" "$tsrec" record -o web/live.m3u8 --segment 1 \
      --hls-list-size 6 --hls-delete --hls-program-date-time -t 120 >out.txt 2>err.txt &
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
    playing=$(sed -n 's/^program date time of the fragment playing: //p' browser.txt)
    [ -n "$playing" ] || fail "hls.js reported no program date time"
    python3 - "$playing" "$started" "$(date +%s)" <<'PY' || fail "hls.js reported $playing, not a time of this recording"
import datetime, sys
t = datetime.datetime.strptime(sys.argv[1], "%Y-%m-%dT%H:%M:%S.%fZ").replace(tzinfo=datetime.timezone.utc).timestamp()
sys.exit(0 if int(sys.argv[2]) - 1 <= t <= int(sys.argv[3]) else 1)
PY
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
    # Every entry dated, each date its predecessor's plus its length.
    python3 - web/live.m3u8 <<'PY' || fail "the playlist's dates do not follow its durations: $(cat web/live.m3u8)"
import datetime, sys
dates, lengths = [], []
for line in open(sys.argv[1]):
    if line.startswith("#EXT-X-PROGRAM-DATE-TIME:"):
        text = line.split(":", 1)[1].strip()
        dates.append(datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%S.%fZ").timestamp())
    elif line.startswith("#EXTINF:"):
        lengths.append(float(line[8:].split(",")[0]))
ok = len(dates) == len(lengths) == 6 and all(
    abs(dates[i + 1] - dates[i] - lengths[i]) <= 0.0015 for i in range(len(dates) - 1))
sys.exit(0 if ok else 1)
PY
}

run_cases "$@"
