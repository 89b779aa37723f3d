#!/usr/bin/env python3
"""Turns a transport stream whose PAT and PMT stand before every keyframe
(as ffmpeg writes them) into one that sends them on their period only.

  periodic_tables.py IN OUT KEYFRAMES

The PAT, PMT and SDT packets right in front of each keyframe but the first
are left out, the continuity counters of those PIDs renumbered so the output
stays continuous; every other packet is kept byte for byte. Fails unless the
result has KEYFRAMES keyframes of which only the first has PAT and PMT right
before it, and PATs all through it (no gap longer than an eighth of it).
"""
import sys

PACKET = 188
SDT_PID = 0x11


def pid(p):
    return ((p[1] & 0x1F) << 8) | p[2]


def payload_start(p):
    return p[1] & 0x40 != 0


def has_payload(p):
    return p[3] & 0x10 != 0


def payload(p):
    at = 4
    if p[3] & 0x20:
        at += 1 + p[4]
    return p[at:]


def random_access(p):
    return p[3] & 0x20 != 0 and p[4] > 0 and p[5] & 0x40 != 0


def section(p):
    data = payload(p)
    return data[1 + data[0]:]  # past the pointer field


def pmt_pid(pat):
    s = section(pat)
    length = ((s[1] & 0x0F) << 8) | s[2]
    for at in range(8, 3 + length - 4, 4):
        program = (s[at] << 8) | s[at + 1]
        if program != 0:
            return ((s[at + 2] & 0x1F) << 8) | s[at + 3]
    raise SystemExit("periodic_tables: the PAT lists no program")


def video_pid(pmt):
    s = section(pmt)
    length = ((s[1] & 0x0F) << 8) | s[2]
    at = 12 + (((s[10] & 0x0F) << 8) | s[11])
    while at < 3 + length - 4:
        if s[at] in (0x1B, 0x24, 0x02):  # H.264, HEVC, MPEG-2 video
            return ((s[at + 1] & 0x1F) << 8) | s[at + 2]
        at += 5 + (((s[at + 3] & 0x0F) << 8) | s[at + 4])
    raise SystemExit("periodic_tables: the PMT lists no video stream")


def main():
    if len(sys.argv) != 4:
        raise SystemExit(__doc__)
    data = open(sys.argv[1], "rb").read()
    want = int(sys.argv[3])
    packets = [data[at:at + PACKET] for at in range(0, len(data) - PACKET + 1, PACKET)]
    pat = next(p for p in packets if pid(p) == 0)
    tables = {0, SDT_PID, pmt_pid(pat)}
    pmt = next(p for p in packets if pid(p) == pmt_pid(pat))
    video = video_pid(pmt)

    def keyframe(p):
        return pid(p) == video and payload_start(p) and random_access(p)

    keep = [True] * len(packets)
    first = True
    for i, p in enumerate(packets):
        if not keyframe(p):
            continue
        if first:
            first = False
            continue
        j = i - 1
        while j >= 0 and pid(packets[j]) in tables:
            keep[j] = False
            j -= 1

    out = []
    counter = {}
    for p, kept in zip(packets, keep):
        if not kept:
            continue
        if pid(p) in tables and has_payload(p):
            cc = counter.get(pid(p), p[3] & 0x0F)
            p = p[:3] + bytes([(p[3] & 0xF0) | cc]) + p[4:]
            counter[pid(p)] = (cc + 1) & 0x0F
        out.append(p)

    keyframes = [i for i, p in enumerate(out) if keyframe(p)]
    fronted = [i for i in keyframes if i > 0 and pid(out[i - 1]) == pmt_pid(pat)]
    if len(keyframes) != want or fronted != keyframes[:1]:
        raise SystemExit("periodic_tables: %d keyframes, %d with PAT+PMT before them; expected %d and 1"
                         % (len(keyframes), len(fronted), want))
    pats = [i for i, p in enumerate(out) if pid(p) == 0]
    if len(pats) < 8 or max(b - a for a, b in zip(pats, pats[1:] + [len(out)])) > len(out) // 8:
        raise SystemExit("periodic_tables: the PAT does not come on a period")
    open(sys.argv[2], "wb").write(b"".join(out))


if __name__ == "__main__":
    main()
