#!/usr/bin/env python3
"""Makes a constant-rate transport stream (ffmpeg's -muxrate, padded with
null packets) last exactly as long as its content, so that looped it stays
at one rate across the splice.

  cbr_loop.py IN OUT SECONDS

ffmpeg's muxer runs a little past the content at the end (6.44 s of packets
for 6.4 s of frames at 20 Mbit/s): played in a loop by its PCR, that excess
would go out as a burst at each splice. Here just enough null packets are
left out, evenly spread, that the stream holds SECONDS at a whole number of
packets, and every PCR is set to its packet's position at that rate. PCRs
move earlier (or later by less than one packet's time), so no data arrives
later than before. Every other packet is kept byte for byte.
"""
import sys

PACKET = 188
NULL_PID = 0x1FFF


def pid(p):
    return ((p[1] & 0x1F) << 8) | p[2]


def pcr_at(p):
    """Offset of the PCR field in the packet, or None."""
    if p[3] & 0x20 and p[4] >= 7 and p[5] & 0x10:
        return 6
    return None


def read_pcr(p, at):
    b = p[at:at + 6]
    base = (b[0] << 25) | (b[1] << 17) | (b[2] << 9) | (b[3] << 1) | (b[4] >> 7)
    return base * 300 + (((b[4] & 1) << 8) | b[5])


def write_pcr(p, at, value):
    base, ext = divmod(value, 300)
    field = bytes([(base >> 25) & 0xFF, (base >> 17) & 0xFF, (base >> 9) & 0xFF, (base >> 1) & 0xFF,
                   ((base & 1) << 7) | 0x7E | (ext >> 8), ext & 0xFF])
    return p[:at] + field + p[at + 6:]


def main():
    if len(sys.argv) != 4:
        raise SystemExit(__doc__)
    data = open(sys.argv[1], "rb").read()
    seconds = float(sys.argv[3])
    packets = [data[at:at + PACKET] for at in range(0, len(data) - PACKET + 1, PACKET)]
    pcrs = [(i, read_pcr(p, pcr_at(p))) for i, p in enumerate(packets) if pcr_at(p) is not None]
    if len(pcrs) < 2:
        raise SystemExit("cbr_loop: fewer than two PCRs")
    (i0, t0), (i1, t1) = pcrs[0], pcrs[-1]
    rate = (i1 - i0) * PACKET * 8 * 27e6 / (t1 - t0)  # bit/s, as muxed
    target = int(seconds * rate / (PACKET * 8))
    nulls = [i for i, p in enumerate(packets) if pid(p) == NULL_PID]
    excess = len(packets) - target
    if excess < 0 or excess > len(nulls):
        raise SystemExit("cbr_loop: %d packets for %d at %.0f bit/s, and %d null packets to take out"
                         % (len(packets), target, rate, len(nulls)))
    drop = {nulls[k * len(nulls) // excess] for k in range(excess)} if excess else set()
    kept = [p for i, p in enumerate(packets) if i not in drop]

    # The first PCR stays; the rest follow at SECONDS per `target` packets.
    first = next(j for j, p in enumerate(kept) if pcr_at(p) is not None)
    out = []
    for j, p in enumerate(kept):
        at = pcr_at(p)
        if at is not None:
            p = write_pcr(p, at, t0 + round((j - first) * seconds * 27e6 / target))
        out.append(p)
    open(sys.argv[2], "wb").write(b"".join(out))


if __name__ == "__main__":
    main()
