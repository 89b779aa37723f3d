#!/usr/bin/env python3
"""Helpers for tsrec's end-to-end cases, on the Linux side of Wine.

  ts_tool.py digest FILE...            "bytes=N fnv1a64=HEX" of the files end to end,
                                       as the simulator's digest= writes it
  ts_tool.py segment-start FILE        checks that a PAT comes before the first packet
                                       of the PMT's video PID, and that packet is a
                                       random-access point
  ts_tool.py digest-less-copies FILE...
                                       the digest of segments end to end, less the copies
                                       of PAT and PMT at the start of a file: packets byte
                                       for byte like the latest one before them on their PID
  ts_tool.py clean-start FILE          checks that FILE starts PAT, PMT, then the keyframe:
                                       a random-access point on the PMT's video PID
  ts_tool.py cuts FILE...              the PTS of each file's first picture, in seconds,
                                       one a line
  ts_tool.py rtp RECEIVED SIZES PAYLOAD
                                       takes the RTP datagrams that receive wrote apart:
                                       their TS payload into PAYLOAD, and checks each header
                                       (version 2, payload type 33, sequence numbers one on
                                       from the last, one SSRC) and that the timestamps of
                                       the datagrams starting with a PCR follow the PCR at
                                       90 kHz within 2 ms; prints what it found
  ts_tool.py time-jump SAMPLE OUT BEFORE AFTER SECONDS
                                       writes BEFORE + AFTER passes of SAMPLE (a stream that
                                       loops cleanly) to OUT as one stream, the video and audio
                                       timestamps (PTS, DTS) of the last AFTER passes SECONDS
                                       later; the PCR runs on, so it plays in real time
  ts_tool.py media-seconds FILE...     how long each file's pictures play: from the earliest
                                       PTS to the latest, plus a frame, one a line
  ts_tool.py receive PORTFILE OUT SIZES DONEFILE [ADDRESS]
                                       receives UDP datagrams on ADDRESS (127.0.0.1 unless
                                       given; a free port, written to PORTFILE) into OUT,
                                       their sizes one a line into SIZES; ends once DONEFILE
                                       exists (the sender has finished) and what it sent is
                                       read, or 120 s after starting
"""
import os
import socket
import sys
import time

PACKET = 188


def fnv1a64(chunks):
    h = 0xCBF29CE484222325
    size = 0
    for data in chunks:
        size += len(data)
        for b in data:
            h = ((h ^ b) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return "bytes=%d fnv1a64=%016x" % (size, h)


def packets(data):
    for at in range(0, len(data) - PACKET + 1, PACKET):
        yield data[at:at + PACKET]


def pid(p):
    return ((p[1] & 0x1F) << 8) | p[2]


def payload(p):
    control = (p[3] >> 4) & 3
    if not control & 1:
        return b""
    at = 4 + (1 + p[4] if control & 2 else 0)
    return p[at:]


def section(p):
    data = payload(p)
    if not (p[1] & 0x40) or not data:
        return b""
    return data[1 + data[0]:]


def segment_start(path):
    data = open(path, "rb").read()
    pmt_pid = video_pid = None
    seen_pat = False
    for p in packets(data):
        if p[0] != 0x47:
            return "lost sync"
        if pid(p) == 0 and p[1] & 0x40:
            seen_pat = True
            s = section(p)
            if len(s) >= 16:
                pmt_pid = ((s[10] & 0x1F) << 8) | s[11]
        elif pmt_pid is not None and pid(p) == pmt_pid and p[1] & 0x40:
            s = section(p)
            end = 3 + (((s[1] & 0x0F) << 8) | s[2]) - 4
            at = 12 + (((s[10] & 0x0F) << 8) | s[11])
            while at + 5 <= end:
                if s[at] in (0x01, 0x02, 0x1B, 0x24):
                    video_pid = ((s[at + 1] & 0x1F) << 8) | s[at + 2]
                    break
                at += 5 + (((s[at + 3] & 0x0F) << 8) | s[at + 4])
        elif video_pid is not None and pid(p) == video_pid:
            if not seen_pat:
                return "no PAT before the first video packet"
            random_access = (p[3] & 0x20) and p[4] > 0 and (p[5] & 0x40)
            return "" if random_access else "the first video packet is not a random-access point"
    return "no video packet after PAT and PMT"


def tables(p, pmt_pid, video_pid):
    """Reads the PMT PID from a PAT packet, or the video PID from a PMT."""
    s = section(p)
    if pid(p) == 0 and len(s) >= 16:
        return ((s[10] & 0x1F) << 8) | s[11], video_pid
    if pmt_pid is not None and pid(p) == pmt_pid and len(s) >= 12:
        end = 3 + (((s[1] & 0x0F) << 8) | s[2]) - 4
        at = 12 + (((s[10] & 0x0F) << 8) | s[11])
        while at + 5 <= end:
            if s[at] in (0x01, 0x02, 0x1B, 0x24):
                return pmt_pid, ((s[at + 1] & 0x1F) << 8) | s[at + 2]
            at += 5 + (((s[at + 3] & 0x0F) << 8) | s[at + 4])
    return pmt_pid, video_pid


def without_copies(paths):
    latest = {}
    pmt_pid = None
    for n, path in enumerate(paths):
        data = open(path, "rb").read()
        start = True
        for at in range(0, len(data), PACKET):
            p = data[at:at + PACKET]
            if start and n > 0 and pid(p) in (0, pmt_pid) and latest.get(pid(p)) == p:
                continue
            start = False
            if len(p) == PACKET and p[0] == 0x47:
                latest[pid(p)] = p
                pmt_pid, _ = tables(p, pmt_pid, None)
            yield p


def clean_start(path):
    data = open(path, "rb").read()
    pmt_pid = video_pid = None
    stage = "PAT"
    for p in packets(data):
        if p[0] != 0x47:
            return "lost sync"
        if pid(p) == 0 and stage in ("PAT", "PMT"):
            stage = "PMT"
        elif stage == "PMT" and pid(p) == pmt_pid:
            stage = "keyframe"
        elif stage == "keyframe" and pid(p) == pmt_pid:
            pass
        elif stage == "keyframe" and pid(p) == video_pid:
            random_access = (p[3] & 0x20) and p[4] > 0 and (p[5] & 0x40)
            return "" if random_access else "the first video packet is not a random-access point"
        else:
            return "packet %d (PID 0x%x) comes before the %s" % (data.find(p) // PACKET, pid(p), stage)
        pmt_pid, video_pid = tables(p, pmt_pid, video_pid)
    return "no keyframe after PAT and PMT"


def first_pts(path):
    data = open(path, "rb").read()
    pmt_pid = video_pid = None
    for p in packets(data):
        pmt_pid, video_pid = tables(p, pmt_pid, video_pid)
        if video_pid is not None and pid(p) == video_pid and p[1] & 0x40:
            pes = payload(p)
            if pes[:3] == b"\0\0\1" and len(pes) >= 14 and pes[7] & 0x80:
                t = pes[9:14]
                ticks = ((t[0] >> 1) & 7) << 30 | t[1] << 22 | (t[2] >> 1) << 15 | t[3] << 7 | t[4] >> 1
                return ticks / 90000.0
    return None


def pcr_ticks(p):
    """The PCR base (90 kHz ticks) of a packet, or None."""
    if not (p[3] & 0x20) or p[4] < 7 or not (p[5] & 0x10):
        return None
    return (p[6] << 25) | (p[7] << 17) | (p[8] << 9) | (p[9] << 1) | (p[10] >> 7)


def rtp(received_path, sizes_path, payload_path):
    data = open(received_path, "rb").read()
    sizes = [int(line) for line in open(sizes_path)]
    problems = []
    at = 0
    ssrc = sequence = None
    timed = []
    with open(payload_path, "wb") as payload:
        for i, size in enumerate(sizes):
            d = data[at:at + size]
            at += size
            if size <= 12 or (size - 12) % PACKET:
                problems.append("datagram %d: %d bytes, not a header and whole TS packets" % (i, size))
                continue
            if d[0] != 0x80 or d[1] != 33:
                problems.append("datagram %d: header starts %02x %02x, not 80 21" % (i, d[0], d[1]))
            number = (d[2] << 8) | d[3]
            if sequence is not None and number != (sequence + 1) & 0xFFFF:
                problems.append("datagram %d: sequence number %d after %d" % (i, number, sequence))
            sequence = number
            source = int.from_bytes(d[8:12], "big")
            if ssrc is not None and source != ssrc:
                problems.append("datagram %d: SSRC %08x after %08x" % (i, source, ssrc))
            ssrc = source
            payload.write(d[12:])
            pcr = pcr_ticks(d[12:12 + PACKET])
            if pcr is not None:
                timed.append((int.from_bytes(d[4:8], "big"), pcr))
    if at != len(data):
        problems.append("the sizes do not add up to what was received")
    worst = 0
    for stamp, pcr in timed[1:]:
        drift = ((stamp - timed[0][0]) & 0xFFFFFFFF) - ((pcr - timed[0][1]) % (1 << 33))
        worst = max(worst, abs(drift))
    if len(timed) < 2:
        problems.append("fewer than two datagrams start with a PCR")
    elif worst > 180:
        problems.append("timestamps stray from the PCR by up to %.1f ms" % (worst / 90.0))
    print("%d datagrams, %d timed by a PCR, timestamps within %.2f ms of the PCR" % (len(sizes), len(timed), worst / 90.0))
    for problem in problems[:10]:
        print(problem)
    return 1 if problems else 0


def receive(port_file, out_path, sizes_path, done_path, address="127.0.0.1"):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16 << 20)
    s.bind((address, 0))
    with open(port_file + ".tmp", "w") as f:
        f.write("%d\n" % s.getsockname()[1])
    os.rename(port_file + ".tmp", port_file)
    start = time.monotonic()
    # No pause in the stream means it ended: only the sender's end does,
    # however slowly a loaded machine runs it. Datagrams sent before that
    # wait in the socket's buffer.
    with open(out_path, "wb") as out, open(sizes_path, "w") as sizes:
        while time.monotonic() - start < 120:
            done = os.path.exists(done_path)
            s.settimeout(0.2 if done else 1)
            try:
                data = s.recv(65536)
            except socket.timeout:
                if done:
                    break
                continue
            out.write(data)
            sizes.write("%d\n" % len(data))
            # Others watch the count grow.
            sizes.flush()


def pes_times(p):
    """The offsets in p of its PES header's PTS and DTS fields (None when absent)."""
    if not p[1] & 0x40:
        return None, None
    control = (p[3] >> 4) & 3
    if not control & 1:
        return None, None
    at = 4 + (1 + p[4] if control & 2 else 0)
    if p[at:at + 3] != b"\0\0\1" or at + 19 > PACKET:
        return None, None
    flags = p[at + 7]
    return (at + 9 if flags & 0x80 else None), (at + 14 if flags & 0xC0 == 0xC0 else None)


def read_stamp(p, at):
    t = p[at:at + 5]
    return ((t[0] >> 1) & 7) << 30 | t[1] << 22 | (t[2] >> 1) << 15 | t[3] << 7 | t[4] >> 1


def write_stamp(p, at, ticks):
    ticks %= 1 << 33
    p[at] = (p[at] & 0xF0) | ((ticks >> 29) & 0x0E) | 1
    p[at + 1] = (ticks >> 22) & 0xFF
    p[at + 2] = ((ticks >> 14) & 0xFE) | 1
    p[at + 3] = (ticks >> 7) & 0xFF
    p[at + 4] = ((ticks << 1) & 0xFE) | 1


def pcr_at(p):
    if (p[3] >> 4) & 2 and p[4] >= 7 and p[5] & 0x10:
        return 6
    return None


def time_jump(sample, out, before, after, seconds):
    data = open(sample, "rb").read()
    # One pass lasts as long as its longest PID's timestamps: their span plus
    # their shortest step, as the simulator loops it.
    by_pid = {}
    for p in packets(data):
        for kind, at in enumerate(pes_times(p)):
            if at is not None:
                by_pid.setdefault((pid(p), kind), []).append(read_stamp(p, at))
    loop = 0
    for stamps in by_pid.values():
        stamps.sort()
        steps = [b - a for a, b in zip(stamps, stamps[1:]) if b > a]
        if steps:
            loop = max(loop, stamps[-1] - stamps[0] + min(steps))
    jump = round(seconds * 90000)
    counters = {}
    with open(out, "wb") as f:
        for n in range(before + after):
            shift = n * loop + (jump if n >= before else 0)
            for packet in packets(data):
                p = bytearray(packet)
                key = pid(p)
                if (p[3] >> 4) & 1:  # a payload: the continuity counter runs on across passes
                    counters[key] = (counters.get(key, -1) + 1) % 16
                    p[3] = (p[3] & 0xF0) | counters[key]
                for at in pes_times(p):
                    if at is not None:
                        write_stamp(p, at, read_stamp(p, at) + shift)
                at = pcr_at(p)
                if at is not None:
                    b = p[at:at + 6]
                    base = b[0] << 25 | b[1] << 17 | b[2] << 9 | b[3] << 1 | b[4] >> 7
                    base = (base + n * loop) % (1 << 33)
                    p[at:at + 5] = bytes([base >> 25 & 0xFF, base >> 17 & 0xFF, base >> 9 & 0xFF, base >> 1 & 0xFF,
                                          (base & 1) << 7 | (b[4] & 0x7F)])
                f.write(p)


def media_seconds(path):
    data = open(path, "rb").read()
    pmt_pid = video_pid = None
    stamps = []
    for p in packets(data):
        pmt_pid, video_pid = tables(p, pmt_pid, video_pid)
        if video_pid is not None and pid(p) == video_pid:
            at = pes_times(p)[0]
            if at is not None:
                stamps.append(read_stamp(p, at))
    if not stamps:
        return None
    stamps.sort()
    steps = [b - a for a, b in zip(stamps, stamps[1:]) if b > a]
    return (stamps[-1] - stamps[0] + (min(steps) if steps else 0)) / 90000.0


def main(args):
    if len(args) >= 2 and args[0] == "digest":
        print(fnv1a64(open(path, "rb").read() for path in args[1:]))
        return 0
    if len(args) >= 2 and args[0] == "digest-less-copies":
        print(fnv1a64(without_copies(args[1:])))
        return 0
    if len(args) == 2 and args[0] == "clean-start":
        problem = clean_start(args[1])
        if problem:
            print("%s: %s" % (args[1], problem))
            return 1
        return 0
    if len(args) >= 2 and args[0] == "cuts":
        for path in args[1:]:
            t = first_pts(path)
            print("none" if t is None else "%.3f" % t)
        return 0
    if len(args) == 2 and args[0] == "segment-start":
        problem = segment_start(args[1])
        if problem:
            print("%s: %s" % (args[1], problem))
            return 1
        return 0
    if len(args) == 4 and args[0] == "rtp":
        return rtp(*args[1:])
    if len(args) == 6 and args[0] == "time-jump":
        time_jump(args[1], args[2], int(args[3]), int(args[4]), float(args[5]))
        return 0
    if len(args) >= 2 and args[0] == "media-seconds":
        for path in args[1:]:
            t = media_seconds(path)
            print("none" if t is None else "%.6f" % t)
        return 0
    if len(args) in (5, 6) and args[0] == "receive":
        receive(*args[1:])
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
