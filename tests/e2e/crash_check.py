#!/usr/bin/env python3
"""What a tsrec killed at any moment may leave on disk, checked file by file.

  crash_check.py file FOLDER NAME OLD      NAME is the --force'd recording over OLD (a copy of
                                           the file it replaced): it is OLD as it was, or a
                                           new recording of whole packets; temporaries beside
                                           it hold whole packets
  crash_check.py segments FOLDER PREFIX [MADE]
                                           PREFIX-000.ts, ...: numbered from 0 without a gap,
                                           each file before the last whole packets starting
                                           with a PAT; MADE: the files of a run that ended in
                                           order, all whole (those after them a killed run's)
  crash_check.py hls FOLDER NAME           NAME.m3u8 and NAME-00000.ts, ... (with deletion):
                                           the playlist, where there is one, a whole list of
                                           this tool's (no end tag after a kill unless
                                           "ended" follows) naming, from its media sequence
                                           on, files that are there, whole and starting with
                                           a PAT; the files after it whole packets but for
                                           the end of one being written
  ... ended                                (last argument of file and hls) the run ended in
                                           order: nothing is being written, the file is the
                                           new recording, the playlist has its end tag and no
                                           temporary file is left

A kill can end a write between two pages of the system's cache, so the one
file being written at the moment of the kill may end in part of a packet;
every packet before that, and every other file, is whole. Prints one line
"ok: ..." and exits 0, or says what is wrong and exits 1.
"""
import os
import re
import sys
import urllib.parse

PACKET = 188


def fail(text):
    print("crash check: " + text)
    sys.exit(1)


def check_packets(path, being_written):
    data = open(path, "rb").read()
    whole = len(data) - len(data) % PACKET
    if whole != len(data) and not being_written:
        fail("%s: %d bytes, not whole packets, and it was not being written" % (path, len(data)))
    for at in range(0, whole, PACKET):
        if data[at] != 0x47:
            fail("%s: no sync byte at %d" % (path, at))
    return data


def starts_with_pat(path, data):
    if len(data) < PACKET or ((data[1] & 0x1F) << 8 | data[2]) != 0:
        fail("%s: does not start with a PAT" % path)


def temporaries(folder, name):
    return sorted(f for f in os.listdir(folder) if f.startswith(name + ".tsrec-tmp"))


def check_file(folder, name, old, ended):
    path = os.path.join(folder, name)
    if not os.path.exists(path):
        fail(name + " is gone: neither the old recording nor the new one is there")
    data = open(path, "rb").read()
    old_data = open(old, "rb").read()
    # A killed run's temporary file stays until the next run removes it.
    temps = temporaries(folder, name)
    for temp in temps:
        check_packets(os.path.join(folder, temp), True)
    if ended and temps:
        fail("temporaries left after a run that ended in order: " + " ".join(temps))
    if data == old_data:
        if ended:
            fail(name + " is still the old recording after a run that ended in order")
        return "%s is the old recording (%d temporaries beside it)" % (name, len(temps))
    check_packets(path, not ended)
    return "%s is a new recording of %d bytes (%d temporaries beside it)" % (name, len(data), len(temps))


def numbered(folder, pattern):
    files = {}
    for f in os.listdir(folder):
        m = pattern.fullmatch(f)
        if m:
            files[int(m.group(1))] = f
    return files


def check_segments(folder, prefix, made):
    """`made`: the files of a run that ended in order (None after a kill);
    those after them are a killed run's, and may end as it left them."""
    files = numbered(folder, re.compile(re.escape(prefix) + r"-(\d{3})\.ts"))
    if not files:
        return "no segment yet"
    if sorted(files) != list(range(len(files))):
        fail("the files are not numbered from 0 without a gap: %s" % sorted(files))
    if made is not None and len(files) < made:
        fail("%d files on disk of the %d made" % (len(files), made))
    last = max(files)
    for number, f in sorted(files.items()):
        path = os.path.join(folder, f)
        mine = made is None or number < made
        being_written = number == last and (made is None or not mine)
        data = check_packets(path, being_written)
        if number > 0 and mine and not (being_written and made is None):
            starts_with_pat(path, data)
    return "%d segments" % len(files)


def check_hls(folder, name, ended):
    playlist = os.path.join(folder, name + ".m3u8")
    files = numbered(folder, re.compile(re.escape(name) + r"-(\d{5})\.ts"))
    temps = temporaries(folder, name + ".m3u8")
    if ended and temps:
        fail("temporaries left after a run that ended in order: " + " ".join(temps))
    if not os.path.exists(playlist):
        if ended or sorted(files) not in ([], [0]):
            fail("no playlist beside %s" % sorted(files))
        return "no playlist yet"
    lines = open(playlist, "rb").read().decode("utf-8").split("\n")
    if lines[-1] != "":
        fail("the playlist does not end with a line break: half written?")
    lines = lines[:-1]
    if lines[:2] != ["#EXTM3U", "#EXT-X-VERSION:3"]:
        fail("the playlist starts %r" % lines[:2])
    target = sequence = None
    entries = []
    seconds = None
    end_tag = False
    for line in lines[2:]:
        if end_tag:
            fail("a line after #EXT-X-ENDLIST: " + line)
        if line.startswith("#EXT-X-TARGETDURATION:"):
            target = int(line.split(":")[1])
        elif line.startswith("#EXT-X-MEDIA-SEQUENCE:"):
            sequence = int(line.split(":")[1])
        elif line.startswith("#EXTINF:"):
            seconds = float(line[8:].rstrip(","))
        elif line == "#EXT-X-ENDLIST":
            end_tag = True
        elif line.startswith("#"):
            continue  # a tag of the continuation (#EXT-X-DISCONTINUITY)
        else:
            if seconds is None or seconds <= 0 or seconds > target + 0.5:
                fail("entry %s lasts %s s (target %s)" % (line, seconds, target))
            entries.append(urllib.parse.unquote(line))
            seconds = None
    if target is None or sequence is None or not entries:
        fail("the playlist lacks its target duration, media sequence or entries")
    if end_tag != ended:
        fail("the playlist %s an end tag" % ("lacks" if ended else "has, after a kill,"))
    for i, entry in enumerate(entries):
        if entry != "%s-%05d.ts" % (name, sequence + i):
            fail("entry %d is %s, not file %d" % (i, entry, sequence + i))
        path = os.path.join(folder, entry)
        if not os.path.exists(path):
            fail("the playlist names %s, which is not there" % entry)
        data = check_packets(path, False)
        if sequence + i > 0:
            starts_with_pat(path, data)
    # After the last listed: the one being written at the kill, and those an
    # earlier killed run got to, each as its run left it.
    later = sorted(n for n in files if n > sequence + len(entries) - 1)
    for n in later:
        check_packets(os.path.join(folder, files[n]), True)
    return "%d entries from %d, %d files on disk" % (len(entries), sequence, len(files))


def main(args):
    ended = bool(args) and args[-1] == "ended"
    if ended:
        args = args[:-1]
    if len(args) == 4 and args[0] == "file":
        print("ok: " + check_file(args[1], args[2], args[3], ended))
    elif len(args) in (3, 4) and args[0] == "segments":
        print("ok: " + check_segments(args[1], args[2], int(args[3]) if len(args) == 4 else None))
    elif len(args) == 3 and args[0] == "hls":
        print("ok: " + check_hls(args[1], args[2], ended))
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
