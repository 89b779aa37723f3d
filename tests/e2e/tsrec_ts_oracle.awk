# Counts, in `od -An -v -tx1 -w188` output of a transport stream, the packets
# with the transport error flag and the continuity-counter gaps per PID: an
# account of the file made without tsrec, to hold its summary against.
# The simulator's stream has no duplicate packets and no discontinuity
# indicators, so a counter that is not the previous one plus one is a gap.
BEGIN {
    for (i = 0; i < 256; i++) hex[sprintf("%02x", i)] = i
}
{
    if (NF != 188 || $1 != "47") { bad++; next }
    packets++
    b1 = hex[$2]; b3 = hex[$4]
    if (b1 >= 128) flagged++
    pid = (b1 % 32) * 256 + hex[$3]
    control = int(b3 / 16) % 4
    cc = b3 % 16
    if (pid == 8191 || control % 2 == 0) next
    if ((pid in last) && cc != (last[pid] + 1) % 16) gaps++
    last[pid] = cc
}
END { printf "packets=%d flagged=%d gaps=%d unsynced=%d\n", packets, flagged, gaps, bad }
