#!/usr/bin/env python3
"""Live pacing of tsrec under Wine at real time, beside ffmpeg -re on the same
stream in the same run: what a receiver sees.

  live_pacing.py WINE_RUN TSREC_EXE SECONDS NAME=FILE[:SCENARIO]...

For each stream: `tsrec record -o udp://127.0.0.1:PORT -t SECONDS` (paced by
the PCR, the default), the same with ?delay=250 (room for a source that comes
late) and with ?pacing=none, `-o rtp://...` (paced as UDP: its datagrams'
TS payload measured the same way, and how far its RTP timestamps stray from
the PCR at 90 kHz), `ffmpeg -re -i FILE -c copy -f mpegts udp://...`
on the file the simulator plays, and `tsrec record -o -` read by a pipe
reader. A UDP receiver stamps each datagram's arrival (the
kernel's receive time) and reads the PCR it carries; the pipe reader stamps
each read. Printed per run:
  spread    p99 - p1 of arrival minus PCR over the datagrams (or reads) that
            carry one: how much the delay a receiver sees varies
  max/10ms  the most datagrams that arrived within any 10 ms, beside the
            stream's mean per 10 ms (its rate alone gives that many)
  latency   median of arrival minus PCR, less its smallest value: a rough
            lower figure of what pacing adds (the offset itself is unknown)
  cpu       tsrec's CPU time (user + system, Wine's server included, and
            shown apart) over the run's wall time, in % of one core
The first second of each run is left out (Wine starting, the first batch).
tsrec's paced UDP and RTP runs also check that the receiver got every byte the
simulator delivered (its digest= file). Exit 1 if that check fails.
"""
import os
import socket
import subprocess
import sys
import threading
import time

# The simulator's digest, as the end-to-end tests compute it.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from ts_tool import fnv1a64  # noqa: E402

PACKET = 188
# Linux's SO_TIMESTAMPNS, which Python does not name on every version.
SO_TIMESTAMPNS = getattr(socket, "SO_TIMESTAMPNS", 35)
SETTLE_NS = 1_000_000_000


def pcrs(data, pid_holder):
    """(offset, pcr_ns) of each PCR on the paced PID in whole packets of data."""
    found = []
    for at in range(0, len(data) - PACKET + 1, PACKET):
        p = data[at:at + PACKET]
        if p[0] != 0x47 or not (p[3] & 0x20) or p[4] < 7 or not (p[5] & 0x10):
            continue
        pid = ((p[1] & 0x1F) << 8) | p[2]
        if pid_holder[0] is None:
            pid_holder[0] = pid
        if pid != pid_holder[0]:
            continue
        base = (p[6] << 25) | (p[7] << 17) | (p[8] << 9) | (p[9] << 1) | (p[10] >> 7)
        ticks = base * 300 + (((p[10] & 1) << 8) | p[11])
        found.append((at, ticks * 1000 // 27))
    return found


class UdpReceiver(threading.Thread):
    def __init__(self, rtp=False):
        super().__init__(daemon=True)
        self.rtp = rtp
        self.stamps = []  # RTP: (timestamp, pcr_ns) of the datagrams that carry a PCR
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 32 << 20)
        self.sock.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.port = self.sock.getsockname()[1]
        self.arrivals = []  # (arrival_ns, pcr_ns or None)
        self.data = []
        self.done = threading.Event()

    def run(self):
        pid = [None]
        self.sock.settimeout(0.5)
        while True:
            try:
                data, ancillary, _, _ = self.sock.recvmsg(65536, socket.CMSG_SPACE(16))
            except socket.timeout:
                if self.done.is_set():
                    return
                continue
            arrived = None
            for level, kind, value in ancillary:
                if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS:
                    seconds, nanoseconds = int.from_bytes(value[:8], "little"), int.from_bytes(value[8:16], "little")
                    arrived = seconds * 1_000_000_000 + nanoseconds
            if arrived is None:
                arrived = time.time_ns()
            stamp = None
            if self.rtp:
                stamp, data = int.from_bytes(data[4:8], "big"), data[12:]
            found = pcrs(data, pid)
            if stamp is not None and found:
                self.stamps.append((stamp, found[0][1]))
            self.arrivals.append((arrived, found[0][1] if found else None))
            self.data.append(data)


def rtp_drift(stamps):
    """How far the RTP timestamps stray from the PCR (both from the first), in ms."""
    if len(stamps) < 2:
        return "too few datagrams with a PCR to compare RTP timestamps"
    first_stamp, first_pcr = stamps[0]
    worst = max(abs(((stamp - first_stamp) & 0xFFFFFFFF) / 90.0 - (pcr - first_pcr) / 1e6) for stamp, pcr in stamps)
    return "RTP timestamps within %.3f ms of the PCR (%d datagrams with a PCR)" % (worst, len(stamps))


def percentile(values, share):
    values = sorted(values)
    return values[min(len(values) - 1, max(0, int(round(share * (len(values) - 1)))))]


def figures(arrivals, cpu=None, datagrams=True):
    """arrivals: (arrival_ns, pcr_ns or None) per datagram or read."""
    if not arrivals:
        return "nothing arrived"
    start = arrivals[0][0] + SETTLE_NS
    kept = [a for a in arrivals if a[0] >= start]
    delays = [a - p for a, p in kept if p is not None]
    if len(delays) < 10:
        return "too few PCRs arrived (%d)" % len(delays)
    spread = (percentile(delays, 0.99) - percentile(delays, 0.01)) / 1e6
    latency = (percentile(delays, 0.5) - min(delays)) / 1e6
    times = [a for a, _ in kept]
    most, j = 0, 0
    for i, t in enumerate(times):
        while times[j] <= t - 10_000_000:
            j += 1
        most = max(most, i - j + 1)
    mean = len(times) / max(1e-9, (times[-1] - times[0]) / 10_000_000)
    text = "spread %6.1f ms   " % spread
    text += "max/10ms %3d (mean %5.1f)   " % (most, mean) if datagrams else " " * 29
    text += "latency +%5.1f ms" % latency
    if cpu is not None:
        text += "   cpu %5.1f %% (Wine's server %4.1f)" % cpu
    return text


def wineserver_cpu(prefix):
    """Clock ticks of the wineserver(s) of this prefix."""
    total = 0
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/comm" % name) as f:
                if not f.read().startswith("wineserver"):
                    continue
            with open("/proc/%s/environ" % name, "rb") as f:
                if ("WINEPREFIX=" + prefix).encode() not in f.read().split(b"\0"):
                    continue
            with open("/proc/%s/stat" % name) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except OSError:
            continue
    return total


def run_tsrec(wine_run, tsrec, args, scenario, stdout=subprocess.DEVNULL):
    env = dict(os.environ, SIMENCODER_SCENARIO=scenario)
    return subprocess.Popen([wine_run, tsrec, "record", *args], env=env, stdout=stdout, stderr=subprocess.PIPE)


def finish(process, prefix, server_before, began):
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    wall = time.monotonic() - began
    server = (wineserver_cpu(prefix) - server_before) / os.sysconf("SC_CLK_TCK")
    err = process.stderr.read().decode(errors="replace")
    return (100.0 * (usage.ru_utime + usage.ru_stime + server) / wall, 100.0 * server / wall), err


def winpath(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def main(argv):
    if len(argv) < 4:
        print(__doc__, file=sys.stderr)
        return 2
    wine_run, tsrec, seconds = argv[0], argv[1], argv[2]
    build = os.path.dirname(os.path.dirname(os.path.abspath(tsrec)))
    prefix = os.path.join(build, "wineprefix")
    work = os.path.join(build, "bench-live")
    os.makedirs(work, exist_ok=True)
    ok = True
    for spec in argv[3:]:
        name, path = spec.split("=", 1)
        scenario = "" if name == "sample" else "file=" + winpath(path)
        print("%s (%s):" % (name, path))
        subprocess.run([wine_run, tsrec, "--version"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        digest = os.path.join(work, "digest-%s.txt" % name)
        for label, scheme, options, check in (("tsrec udp, paced", "udp", "", True),
                                              ("tsrec udp, ?delay=250", "udp", "?delay=250", False),
                                              ("tsrec udp, ?pacing=none", "udp", "?pacing=none", False),
                                              ("tsrec rtp, paced", "rtp", "", True)):
            receiver = UdpReceiver(rtp=scheme == "rtp")
            receiver.start()
            server_before, began = wineserver_cpu(prefix), time.monotonic()
            both = ";".join(s for s in (scenario, "digest=" + winpath(digest) if check else "") if s)
            process = run_tsrec(wine_run, tsrec, ["-o", "%s://127.0.0.1:%d%s" % (scheme, receiver.port, options),
                                                  "-t", seconds], both)
            cpu, err = finish(process, prefix, server_before, began)
            receiver.done.set()
            receiver.join()
            print("  %-24s %s" % (label, figures(receiver.arrivals, cpu)))
            for line in err.splitlines():
                if "pacing:" in line or "dropped" in line or "lost:" in line:
                    print("  %-24s   %s" % ("", line.strip()))
            if receiver.rtp:
                print("  %-24s   %s" % ("", rtp_drift(receiver.stamps)))
            if process.returncode != 0:
                print("  tsrec exited %d:\n%s" % (process.returncode, err))
                ok = False
            if check:
                got = fnv1a64(receiver.data)
                want = open(digest).read().strip() if os.path.exists(digest) else "(no digest)"
                same = got == want
                ok = ok and same
                print("  %-24s   received %s: %s" % ("", got, "every byte, as the simulator delivered"
                                                        if same else "DIFFERS from the simulator's " + want))

        receiver = UdpReceiver()
        receiver.start()
        ffmpeg = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-re", "-stream_loop", "-1", "-i", path,
                                 "-t", seconds, "-c", "copy", "-f", "mpegts",
                                 "udp://127.0.0.1:%d?pkt_size=1316" % receiver.port],
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        receiver.done.set()
        receiver.join()
        print("  %-24s %s" % ("ffmpeg -re udp", figures(receiver.arrivals)))
        if ffmpeg.returncode != 0:
            print("  ffmpeg exited %d: %s" % (ffmpeg.returncode, ffmpeg.stderr.decode(errors="replace")))

        server_before, began = wineserver_cpu(prefix), time.monotonic()
        process = run_tsrec(wine_run, tsrec, ["-o", "-", "-t", seconds], scenario, stdout=subprocess.PIPE)
        reads, pid, pending = [], [None], b""
        while True:
            chunk = os.read(process.stdout.fileno(), 1 << 16)
            if not chunk:
                break
            now = time.time_ns()
            whole = (len(pending) + len(chunk)) // PACKET * PACKET
            data = pending + chunk
            found = pcrs(data[:whole], pid)
            reads.extend((now, p) for _, p in found)
            if not found:
                reads.append((now, None))
            pending = data[whole:]
        cpu, err = finish(process, prefix, server_before, began)
        print("  %-24s %s" % ("tsrec -o -, a pipe reader", figures(reads, cpu, datagrams=False)))
        if process.returncode != 0:
            print("  tsrec exited %d:\n%s" % (process.returncode, err))
            ok = False
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
