"""Records through bindings/python on Linux, from the host library with the
simulated encoder inside (tsrecorder_simulated.so):
    python3 record.py BINDING_DIR LIBRARY record DIGEST   start/stop cycles, every byte hashed; settings
    python3 record.py BINDING_DIR LIBRARY events          removal and mode change reach Python
LIBRARY "default": no load(), so the first call loads the library by its
default name (found through LD_LIBRARY_PATH here).
The callbacks come from the simulator's threads, as the SDK's do on Windows."""
import gc
import sys
import threading
import time

failures = 0


def check(condition, what):
    global failures
    if not condition:
        print("FAIL " + what, file=sys.stderr)
        failures += 1
    return condition


def until(test, seconds, what):
    deadline = time.monotonic() + seconds
    while not test():
        if time.monotonic() > deadline:
            raise SystemExit("FAIL timed out after %d s waiting for %s" % (seconds, what))
        time.sleep(0.002)


def fnv1a64(data, value):
    for byte in data:
        value = ((value ^ byte) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return value


binding_dir, library, mode = sys.argv[1:4]
sys.path.insert(0, binding_dir)
import tsrecorder  # noqa: E402

if library != "default":
    tsrecorder.load(library)
found = []
tsrecorder.set_device_discover_callback(found.append)

if mode == "record":
    digest_path = sys.argv[4]
    batches = []
    lock = threading.Lock()

    def on_batch(batch):
        with lock:
            batches.append(batch)

    tsrecorder.set_mpeg2ts_packet_callback(on_batch)
    check(tsrecorder.init_recorders() is True, "init_recorders() started discovery")
    until(lambda: found, 20, "the device")
    check(found == ["Simulated Encoder"], "the device is %r" % found)

    received, value, hashed, out_of_sync, oversized = 0, 0xCBF29CE484222325, 0, 0, 0
    for cycle in range(10):
        start = len(batches)
        check(tsrecorder.start_capture() >= 0, "cycle %d: start_capture()" % cycle)
        # A new callback takes over mid-capture; the replaced one may still run.
        until(lambda: len(batches) >= start + 1, 20, "a batch in cycle %d" % cycle)
        tsrecorder.set_mpeg2ts_packet_callback(lambda batch: on_batch(batch))
        gc.collect()
        until(lambda: len(batches) >= start + 2, 20, "two batches in cycle %d" % cycle)
        check(tsrecorder.stop_capture() >= 0, "cycle %d: stop_capture()" % cycle)
        with lock:
            new = batches[hashed:]
            hashed = len(batches)
        for batch in new:
            check(type(batch) is bytes, "a batch is bytes")
            out_of_sync += sum(1 for i in range((188 - received % 188) % 188, len(batch), 188) if batch[i] != 0x47)
            oversized += len(batch) > 131071
            value = fnv1a64(batch, value)
            received += len(batch)
        with open(digest_path) as digest:
            line = digest.read().strip()
        check(line == "bytes=%d fnv1a64=%016x" % (received, value),
              "cycle %d: the simulator sent %s, received bytes=%d fnv1a64=%016x" % (cycle, line, received, value))
    check(out_of_sync == 0 and oversized == 0, "%d packets out of sync, %d batches too big" % (out_of_sync, oversized))

    before = tsrecorder.get_encoding_setting()
    wanted = tsrecorder.EncodingSetting(
        framerateCode=tsrecorder.FRAMERATE_30P if before.framerateCode == tsrecorder.FRAMERATE_50P
        else tsrecorder.FRAMERATE_50P,
        videoBitrate=6000000 if before.videoBitrate == 4000000 else 4000000, bFrames=1 - before.bFrames,
        audioBitrate=192000 if before.audioBitrate == 128000 else 128000, cabac=1 - before.cabac)
    check(tsrecorder.set_encoding_setting(wanted) is True, "set_encoding_setting() applied")
    after = tsrecorder.get_encoding_setting()
    check(bytes(after) == bytes(wanted), "read back %r, wrote %r" % (after, wanted))
    refused = tsrecorder.EncodingSetting.from_buffer_copy(bytes(after))
    refused.videoBitrate = 500000000
    check(tsrecorder.set_encoding_setting(refused) is False, "a refused bitrate is refused")
    check(bytes(tsrecorder.get_encoding_setting()) == bytes(after), "a refused write changes nothing")
    tsrecorder.shutdown_recorders()
    summary = "python: 10 cycles, %d bytes as the simulator sent them; settings round trip" % received
elif mode == "events":
    removed, modes = [], []
    tsrecorder.set_device_removed_callback(removed.append)
    tsrecorder.set_mode_change_callback(modes.append)
    check(tsrecorder.init_recorders() is True, "init_recorders() started discovery")
    until(lambda: found and removed and modes, 20, "the device, its removal and the mode change")
    check(found == ["Encoder Two"] and removed == ["Encoder Two"], "found %r, removed %r" % (found, removed))
    check(modes == [tsrecorder.DeviceMode.ENCODING], "mode changes %r" % modes)
    tsrecorder.shutdown_recorders()
    summary = "python: arrival, removal and mode change reached Python"
else:
    raise SystemExit("unknown mode " + mode)

print(summary if failures == 0 else "python: %d checks failed" % failures, file=sys.stderr)
sys.exit(0 if failures == 0 else 1)
