#!/usr/bin/env bash
# End-to-end cases of tsrec.exe under Wine, against the simulated encoder:
# outputs: files (existing, missing folder, disk full, --force), standard
# output, UDP. Each case is a function case_NAME, the test e2e.tsrec.NAME:
#
#   tsrec_outputs.sh --list                          the cases, one a line (CMake reads it)
#   tsrec_outputs.sh CASE TSREC_EXE WORK_FOLDER      runs one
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

case_existing-file() {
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
}

case_no-folder() {
    run record -o missing/capture.ts -t 1
    expect_rc 1
    expect_err "tsrec: cannot write missing/capture.ts: "
    mkdir folder.ts
    run record -o folder.ts -t 1 --force
    expect_rc 1
    expect_err "tsrec: cannot write folder.ts: it is a folder"
}

case_disk-full() {
    # Wine maps /dev/full to a device whose every write fails as a full disk.
    run record -o /dev/full --force -t 30
    expect_rc 1
    expect_err "tsrec: cannot write /dev/full: "
    expect_err "; recording stopped"
    expect_err "  not written:    "
}

case_disk-full-small() {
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
}

case_force-keeps-old() {
    # --force replaces the old file only once the first byte arrives.
    head -c 2000000 /dev/urandom >capture.ts
    before=$(md5 capture.ts)
    scenario="fail=PacketBytes"
    run record -o capture.ts -t 2 --force
    expect_rc 1
    expect_err "tsrec: the encoder sent no data"
    [ "$(md5 capture.ts)" = "$before" ] || fail "the old file was changed though nothing was recorded"
    [ "$(ls | grep -c tsrec-tmp)" -eq 0 ] || fail "a temporary file was left: $(ls)"
}

case_stdout() {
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
}

case_stdout-closed() {
    # The player quits: the recording ends in order with exit 0 and one note.
    timeout 90 "$wine_run" "$tsrec" record -o - -t 30 2>err.txt | head -c 200000 >/dev/null
    rc=${PIPESTATUS[0]}
    expect_rc 0
    expect_err "tsrec: standard output was closed by its reader; recording stopped"
    expect_err "tsrec: recorded "
    [ "$(grep -c '^tsrec: ' err.txt)" -eq 3 ] || fail "more than the device, the note and the summary were said"
}

case_stalled-output() {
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
}

# A free UDP port of the loopback address, and whether something listens on $port.
free_port() {
    python3 -c 'import socket; s = socket.socket(type=socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
listening() { [ -n "$(ss -Hunl "sport = :$port")" ]; }

# receive_recording URL_FORMAT SECONDS: records SECONDS to URL_FORMAT (%d the
# port) of ts_tool's receiver; its datagrams in received.bin, their sizes in
# sizes.txt, the device's digest in digest.txt, the URL in $url.
receive_recording() {
    ts_tool receive port.txt received.bin sizes.txt sent &
    local receiver=$!
    while_running "$receiver" 60 test -s port.txt || fail "the receiver did not start within 60 s"
    # shellcheck disable=SC2059
    url=$(printf "$1" "$(cat port.txt)")
    scenario="digest=$PWD/digest.txt"
    run record -o "$url" -t "$2"
    touch sent
    wait "$receiver"
    expect_rc 0
}

# ffmpeg_reads SCHEME: ffmpeg listens on SCHEME://127.0.0.1:PORT, tsrec sends
# it 4 s, and ffmpeg's copy holds H.264 and AAC. Probing is kept short: on a
# loaded machine tsrec may take seconds to start and the simulator deliver
# less. ffmpeg ends after 1 s of stream, or when no datagram came for 10 s,
# keeping what it read.
ffmpeg_reads() {
    port=$(free_port)
    timeout 90 ffmpeg -nostdin -v error -probesize 100000 -analyzeduration 500000 \
      -i "$1://127.0.0.1:$port?timeout=10000000" -t 1 -c copy -f mpegts -y via-ffmpeg.ts >ffmpeg.txt 2>&1 &
    local listener=$!
    # tsrec starts once ffmpeg listens, however long a loaded machine takes.
    while_running "$listener" 60 listening ||
      fail "ffmpeg did not listen on $1://127.0.0.1:$port within 60 s: $(cat ffmpeg.txt)"
    scenario=""
    run record -o "$1://127.0.0.1:$port" -t 4
    wait "$listener"
    expect_rc 0
    local codecs
    codecs=$(ffprobe -v error -show_entries stream=codec_name -of csv=p=0 via-ffmpeg.ts | grep . | sort -u | tr '\n' ' ')
    [ "$codecs" = "aac h264 " ] || fail "ffmpeg read '$codecs' from $1://127.0.0.1:$port: $(cat ffmpeg.txt)"
}

case_udp() {
    # To a receiver on the loopback address: whole packets within pkt_size,
    # every byte the device delivered; and ffmpeg reads the stream.
    need python3
    need ffmpeg
    need ss
    receive_recording "udp://127.0.0.1:%d?pkt_size=940" 10
    expect_recorded 10 "$url"
    awk '$1 % 188 != 0 || $1 > 940 || $1 == 0 { bad = 1 } END { exit bad }' sizes.txt ||
      fail "datagrams that are not whole packets within 940 bytes: $(sort -u sizes.txt | tr '\n' ' ')"
    [ "$(ts_tool digest received.bin)" = "$(cat digest.txt)" ] ||
      fail "received $(ts_tool digest received.bin), the device delivered $(cat digest.txt)"
    expect_err "  datagrams:      $(wc -l <sizes.txt) sent"
    ffmpeg_reads udp
}

case_rtp() {
    # rtp:// to a receiver on the loopback address (each header checked,
    # the timestamps against the PCR, the payload every byte the device
    # delivered), to GStreamer's RTP depayloader (byte for byte too) and to
    # ffmpeg, which reads the stream.
    need python3
    need ffmpeg
    need ss
    need gst-launch-1.0
    receive_recording "rtp://127.0.0.1:%d" 4
    expect_err "  rtp:            payload type 33, SSRC 0x"
    ts_tool rtp received.bin sizes.txt payload.ts >rtp.txt || fail "the RTP datagrams are wrong: $(cat rtp.txt)"
    cat rtp.txt
    [ "$(ts_tool digest payload.ts)" = "$(cat digest.txt)" ] ||
      fail "received $(ts_tool digest payload.ts), the device delivered $(cat digest.txt)"

    port=$(free_port)
    gst-launch-1.0 -q -e udpsrc address=127.0.0.1 port="$port" \
      caps='application/x-rtp,media=video,clock-rate=90000,encoding-name=MP2T,payload=33' ! \
      rtpmp2tdepay ! filesink location=via-gst.ts >gst.txt 2>&1 &
    gst=$!
    while_running "$gst" 60 listening || fail "GStreamer did not listen on port $port within 60 s: $(cat gst.txt)"
    run record -o "rtp://127.0.0.1:$port" -t 3
    expect_rc 0
    sleep 0.5
    kill -INT "$gst"
    wait "$gst"
    [ "$(ts_tool digest via-gst.ts)" = "$(cat digest.txt)" ] ||
      fail "GStreamer depayloaded $(ts_tool digest via-gst.ts), the device delivered $(cat digest.txt): $(cat gst.txt)"
    ffmpeg_reads rtp
}

case_udp-errors() {
    run record -o udp://no-such-host.invalid:1234 -t 1
    expect_rc 1
    expect_err "tsrec: cannot send to udp://no-such-host.invalid:1234: the host no-such-host.invalid was not found"
    grep -q "device:" err.txt && fail "the device was touched"
    [ "$(grep -c . err.txt)" -eq 1 ] || fail "more than one line"
    # A source address this machine does not have (Wine takes the bind and
    # would send from 127.0.0.1): refused before the device is touched.
    run record -o "udp://127.0.0.1:9?localaddr=10.255.255.1" -t 1
    expect_rc 1
    expect_err "tsrec: cannot send to udp://127.0.0.1:9?localaddr=10.255.255.1: cannot send from 10.255.255.1"
    grep -q "device:" err.txt && fail "the device was touched"
    run record -o "udp://127.0.0.1:1234?pkt_size=1000" -t 1
    expect_rc 2
    expect_err "pkt_size must be a multiple of 188"
}

case_udp-outage() {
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
}

run_cases "$@"
