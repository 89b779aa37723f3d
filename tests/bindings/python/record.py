"""Records through bindings/python on Linux, from the host library with the
simulated encoder inside (tsrecorder_simulated.so):
    python3 record.py BINDING_DIR LIBRARY record DIGEST   start/stop cycles, every byte hashed; settings
    python3 record.py BINDING_DIR LIBRARY events          removal and mode change reach Python
    python3 record.py BINDING_DIR LIBRARY recording DIGEST  the Recording: with, iteration, bounded queue, settings
    python3 record.py BINDING_DIR LIBRARY reconnect       init/shutdown in one thread, captures in another
    python3 record.py BINDING_DIR LIBRARY ending CASE DIGEST  how a Recording ends (host_check.sh's table of
                                                          cases, each with its scenario)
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

lib_arg = None if library == "default" else library
if lib_arg is not None:
    tsrecorder.load(lib_arg)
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
elif mode == "recording":
    digest_path = sys.argv[4]
    sent = 0  # what the recordings received, all told

    def digest_bytes():
        with open(digest_path) as digest:
            return int(digest.read().split()[0].split("=")[1])

    # Settings are checked as they are set: nothing out of range gets in.
    setting = tsrecorder.EncodingSetting(framerateCode=tsrecorder.FRAMERATE_25P, videoBitrate=4000000, bFrames=0,
                                         audioBitrate=128000, cabac=1)
    for field, value, error in [("bFrames", 256, ValueError), ("bFrames", "yes", TypeError), ("cabac", 2, ValueError),
                                ("videoBitrate", 2 ** 64 + 8000000, ValueError), ("audioBitrate", -2 ** 63 - 1, ValueError),
                                ("videoBitrate", 8e6, TypeError), ("framerateCode", (1 << 32) | tsrecorder.FRAMERATE_25P,
                                                                   ValueError),
                                ("framerateCode", 25, ValueError), ("framerateCode", True, TypeError)]:
        before = bytes(setting)
        try:
            setattr(setting, field, value)
            check(False, "EncodingSetting.%s = %r was accepted" % (field, value))
        except error:
            pass
        check(bytes(setting) == before, "EncodingSetting.%s = %r changed the record" % (field, value))
    setting.bFrames = True
    check(setting.bFrames == 1, "bFrames = True is 1")
    raw = bytearray(bytes(setting))
    raw[16] = 7   # bFrames, as a record built from bytes may hold it
    try:
        tsrecorder.set_encoding_setting(tsrecorder.EncodingSetting.from_buffer_copy(bytes(raw)))
        check(False, "set_encoding_setting() took bFrames 7")
    except ValueError:
        pass
    for settings, error in [({"bFrames": 256}, ValueError), ({"framerateCode": 25}, ValueError),
                            ({"nonsense": 1}, AttributeError), ("fast", TypeError)]:
        try:
            tsrecorder.Recording(lib_arg, settings=settings)
            check(False, "Recording(settings=%r) was accepted" % (settings,))
        except error:
            pass

    for latency in (-1, 2 ** 31, 1.5, True):
        try:
            tsrecorder.Recording(lib_arg, batch_latency_ms=latency)
            check(False, "Recording(batch_latency_ms=%r) was accepted" % (latency,))
        except ValueError:
            pass

    # A callable sink whose truth value is false is a sink; a non-callable is refused.
    class Sink:
        def __init__(self):
            self.batches = []

        def __len__(self):
            return len(self.batches)

        def __call__(self, batch):
            self.batches.append(batch)

    try:
        tsrecorder.set_mpeg2ts_packet_callback(b"not callable")
        check(False, "a non-callable packet callback was accepted")
    except TypeError:
        pass
    sink = Sink()
    tsrecorder.set_mpeg2ts_packet_callback(sink)
    found_event = threading.Event()
    tsrecorder.set_device_discover_callback(lambda name: found_event.set())
    check(tsrecorder.init_recorders(), "init_recorders()")
    check(found_event.wait(20), "the device")
    check(tsrecorder.start_capture() >= 0, "start_capture()")
    until(lambda: len(sink.batches) >= 1, 20, "a batch for a sink with len() 0")
    tsrecorder.stop_capture()
    tsrecorder.shutdown_recorders()
    sent += sum(len(b) for b in sink.batches)
    check(digest_bytes() == sent, "the empty-looking sink got every byte")

    # Iterated to its end once stopped: every byte, settings applied.
    value, received = 0xCBF29CE484222325, 0
    lines = []
    with tsrecorder.Recording(lib_arg, max_queue_bytes=64 << 20, on_console_line=lines.append,
                              settings={"framerateCode": tsrecorder.FRAMERATE_50P, "videoBitrate": 6000000}) as rec:
        check("New setting applied" in lines, "the library's lines reached on_console_line: %r" % lines)
        check(rec.device == "Simulated Encoder", "the device is %r" % rec.device)
        applied = tsrecorder.get_encoding_setting()
        check(applied.framerateCode == tsrecorder.FRAMERATE_50P and applied.videoBitrate == 6000000,
              "the Recording applied its settings: %r" % applied)
        try:
            tsrecorder.Recording(lib_arg).start()
            check(False, "a second Recording started")
        except RuntimeError as error:
            check("another Recording" in str(error), "a second Recording: %s" % error)
        for batch in rec:
            value = fnv1a64(batch, value)
            received += len(batch)
            if received > 1 << 20:
                rec.stop()
        check(rec.ended and rec.dropped_batches == 0, "ended, %d dropped" % rec.dropped_batches)
    sent += received
    check(digest_bytes() == sent, "a Recording iterated to its end: sent %d, received %d" % (digest_bytes(), sent))

    # Not read while the device runs on: the queue keeps to its bound and
    # counts what it drops; leaving the block stops and shuts down.
    bound = 256 * 1024
    drops = []
    with tsrecorder.Recording(lib_arg, max_queue_bytes=bound, on_drop=drops.append) as rec:
        until(lambda: rec.dropped_batches >= 5, 20, "drops from a full queue")
    delivered = 0
    for batch in rec:
        delivered += len(batch)
    check(rec.max_queued_bytes <= bound, "the queue held %d bytes, bound %d" % (rec.max_queued_bytes, bound))
    check(len(drops) == rec.dropped_batches and sum(len(b) for b in drops) == rec.dropped_bytes,
          "%d drops reported, %d counted" % (len(drops), rec.dropped_batches))
    check(delivered == rec.received_bytes - rec.dropped_bytes,
          "delivered %d = received %d - dropped %d" % (delivered, rec.received_bytes, rec.dropped_bytes))
    sent += rec.received_bytes
    check(digest_bytes() == sent, "everything sent reached the Recording: %d, %d" % (digest_bytes(), sent))

    # An exception inside the block: the capture is stopped and the recorder shut down.
    try:
        with tsrecorder.Recording(lib_arg, batch_latency_ms=20) as rec:
            until(lambda: rec.received_batches > 0, 20, "a batch")
            raise KeyError("an application error")
    except KeyError:
        pass
    check(rec.ended or rec.queued_bytes > 0, "the Recording ended")
    sent += rec.received_bytes
    check(digest_bytes() == sent, "the capture was stopped: every byte arrived")
    check(tsrecorder.Recording._active is None, "no Recording is left active")
    summary = "python: Recording with bounded queue (%d drops), settings checked, %d bytes" % (rec.dropped_batches, sent)
elif mode == "reconnect":
    # An application's reconnect loop: one thread starts and ends discovery,
    # another captures meanwhile. The module keeps the calls from overlapping.
    stop = threading.Event()
    attached = threading.Event()
    tsrecorder.set_device_discover_callback(lambda name: attached.set())
    tsrecorder.set_mpeg2ts_packet_callback(lambda batch: None)
    errors = []

    def capture():
        try:
            while not stop.is_set():
                tsrecorder.start_capture()
                tsrecorder.get_encoding_setting()
                tsrecorder.stop_capture()
        except BaseException as error:  # noqa: B902
            errors.append(error)

    worker = threading.Thread(target=capture)
    worker.start()
    try:
        for round_ in range(30):
            attached.clear()
            check(tsrecorder.init_recorders() is True, "round %d: init_recorders()" % round_)
            check(attached.wait(20), "round %d: the device" % round_)
            tsrecorder.shutdown_recorders()
    finally:
        stop.set()
        worker.join(30)
    check(not worker.is_alive() and not errors, "the capturing thread ended cleanly: %r" % errors)
    tsrecorder.stop_capture()
    summary = "python: 30 reconnects while another thread captured"
elif mode == "ending":
    case, digest_path = sys.argv[4:6]

    def digest():
        try:
            with open(digest_path) as text:
                return int(text.read().split()[0].split("=")[1])
        except FileNotFoundError:
            return 0

    def drain(rec, seconds=20):
        """Every batch until the iteration ends; (bytes, the exception it ended with)."""
        got, ended_by = 0, None
        box = {}

        def read():
            nonlocal got, ended_by
            try:
                for batch in rec:
                    got += len(batch)
            except BaseException as error:  # noqa: B902
                ended_by = error
            box["done"] = True

        reader = threading.Thread(target=read, daemon=True)
        reader.start()
        reader.join(seconds)
        if "done" not in box:
            raise SystemExit("FAIL the Recording's iteration did not end within %d s" % seconds)
        return got, ended_by

    if case == "callback-stop":
        # stop() from inside the mode callback ends the capture for real: the
        # last batch arrives, discovery is shut down, the next one starts.
        # (The device reports a mode change as its capture starts too; one
        # during start() makes start() fail, as it should, so the stop waits
        # for start() to have returned and a batch to have come: the
        # scenario's mode change.)
        started = threading.Event()
        rec = tsrecorder.Recording(lib_arg, max_queue_bytes=64 << 20,
                                   on_mode=lambda m: rec.stop() if started.is_set() and rec.received_batches
                                   else None)
        rec.start()
        started.set()
        got, ended_by = drain(rec)
        check(ended_by is None, "the iteration ended cleanly, not with %r" % (ended_by,))
        time.sleep(0.3)
        check(digest() == got and got > 0, "stopped from the callback: the simulator sent %d, %d arrived" % (digest(), got))
        check(tsrecorder.Recording._active is None, "the Recording let go of the library")
        with tsrecorder.Recording(lib_arg) as again:
            until(lambda: again.received_batches > 0, 20, "a batch of the next Recording")
        summary = "python: stop() from the mode callback ended the capture (%d bytes)" % got
    elif case == "stop-while-starting":
        # No device ever arrives; stop() from another thread ends start() at once.
        rec = tsrecorder.Recording(lib_arg, device_timeout=30)
        threading.Timer(0.3, rec.stop).start()
        began = time.monotonic()
        try:
            rec.start()
            check(False, "start() succeeded without a device")
        except RuntimeError as error:
            check("stopped" in str(error), "start() says it was stopped: %s" % error)
        check(time.monotonic() - began < 5, "start() took %.1f s to notice the stop" % (time.monotonic() - began))
        check(rec.ended and tsrecorder.Recording._active is None, "nothing is left running")
        summary = "python: a stop() while start() waited ended it"
    elif case == "removed":
        # The device leaves: the iteration ends with an error that names it.
        rec = tsrecorder.Recording(lib_arg, batch_latency_ms=50)
        rec.start()
        got, ended_by = drain(rec)
        check(isinstance(ended_by, tsrecorder.DeviceRemovedError) and "Simulated Encoder" in str(ended_by),
              "the iteration ended with %r" % (ended_by,))
        check(rec.error is ended_by and tsrecorder.Recording._active is None, "the Recording ended and let go")
        rec.stop()
        summary = "python: the device's removal ended its Recording: %s" % ended_by
    elif case == "other-removed":
        # Another device leaves: the Recording goes on.
        removed = []
        rec = tsrecorder.Recording(lib_arg, batch_latency_ms=50, on_removed=removed.append)
        rec.start()
        until(lambda: removed, 20, "the other device's removal")
        mark = rec.received_bytes
        until(lambda: rec.received_bytes > mark, 20, "a batch after the other device left")
        check(not rec.ended and rec.error is None, "the Recording still runs")
        rec.stop()
        got, ended_by = drain(rec)
        check(ended_by is None and rec.received_bytes == digest(), "every byte arrived: %d, %d"
              % (rec.received_bytes, digest()))
        summary = "python: the removal of %s left the Recording running" % removed
    elif case == "rules":
        # A Recording that starts while the previous one closes waits for it.
        first = tsrecorder.Recording(lib_arg).start()
        until(lambda: first.received_batches > 0, 20, "a batch")
        closing = threading.Thread(target=first.stop)
        closing.start()
        until(lambda: first._phase != "capturing", 20, "the close to begin")
        second = tsrecorder.Recording(lib_arg).start()
        check(first.ended or first._phase == "done", "the second Recording started once the first had closed")
        # Flat calls that would take the capture away are refused.
        for call, args in [("set_mpeg2ts_packet_callback", (print,)), ("stop_capture", ()), ("start_capture", ()),
                           ("shutdown_recorders", ()), ("init_recorders", ()), ("set_device_removed_callback", (None,))]:
            try:
                getattr(tsrecorder, call)(*args)
                check(False, "%s() during a Recording was taken" % call)
            except RuntimeError as error:
                check("Recording owns the capture" in str(error), "%s(): %s" % (call, error))
        second.stop()
        closing.join(20)
        tsrecorder.set_mpeg2ts_packet_callback(None)   # taken again: no Recording runs
        # Options out of range are refused as the Recording is made.
        for options, error in [({"device_timeout": float("nan")}, ValueError), ({"device_timeout": float("inf")}, ValueError),
                               ({"device_timeout": -1}, ValueError), ({"device_timeout": "5"}, TypeError),
                               ({"max_queue_bytes": 0}, ValueError)]:
            try:
                tsrecorder.Recording(lib_arg, **options)
                check(False, "Recording(%r) was accepted" % (options,))
            except error:
                pass
        # An exception in a callback is printed and the recording goes on.
        def failing(batch):
            raise ValueError("an application error in on_drop")
        with tsrecorder.Recording(lib_arg, max_queue_bytes=1, on_drop=failing) as rec:
            until(lambda: rec.dropped_batches >= 3, 20, "drops with an on_drop that raises")
        # asyncio: async with, async for, every byte of the capture.
        import asyncio

        async def record_async():
            got = 0
            async with tsrecorder.Recording(lib_arg, max_queue_bytes=64 << 20) as rec:
                async for batch in rec:
                    got += len(batch)
                    if got > 1 << 20:
                        await rec.stop_async()
            return got, rec.received_bytes

        before = digest()
        got, received = asyncio.run(asyncio.wait_for(record_async(), 30))
        check(got == received and digest() - before == got, "async for: %d bytes of %d, the simulator sent %d"
              % (got, received, digest() - before))
        summary = "python: a Recording waited for the close of the one before; flat calls refused; options checked; async for"
    else:
        raise SystemExit("unknown case " + case)
elif mode == "devices":
    # Two twins listed, opened as objects and recorded at once, each into its
    # own queue; each device's bytes hash to its own digest.
    case, digest_base = sys.argv[4:6]
    devices = tsrecorder.list_devices(at_least=2)
    check([(d.name, d.ordinal, d.twins, d.label) for d in devices] == [("Cam", 1, 2, "Cam#1"), ("Cam", 2, 2, "Cam#2")],
          "list_devices() gave %r" % devices)
    check(devices[0].id != devices[1].id and all(d.id > 0 for d in devices), "ids %r" % [d.id for d in devices])
    with tsrecorder.open_device(devices[0]) as first, tsrecorder.open_device(devices[1].id) as second:
        try:
            tsrecorder.open_device(devices[0])
            check(False, "a device open already opened again")
        except tsrecorder.TsrError as error:
            check(error.hresult == tsrecorder.E_BUSY and "open already" in str(error), "a second open: %s" % error)
        check(all(d.is_open for d in tsrecorder.list_devices()), "the list says both are open")
        if case == "both":
            hashes = {}

            def read(rec, key):
                value, got = 0xCBF29CE484222325, 0
                for batch in rec:
                    value = fnv1a64(batch, value)
                    got += len(batch)
                    if got > 1 << 20:
                        rec.stop()
                hashes[key] = (got, value)

            with first.record(max_queue_bytes=64 << 20) as a, second.record(max_queue_bytes=64 << 20) as b:
                readers = [threading.Thread(target=read, args=(a, 1)), threading.Thread(target=read, args=(b, 2))]
                for reader in readers:
                    reader.start()
                for reader in readers:
                    reader.join(60)
            for n in (1, 2):
                with open("%s%d.txt" % (digest_base, n)) as text:
                    sent = text.read().strip()
                got, value = hashes.get(n, (0, 0))
                check(sent == "bytes=%d fnv1a64=%016x" % (got, value),
                      "device %d: the simulator sent %s, its Recording got bytes=%d fnv1a64=%016x" % (n, sent, got, value))
            check(hashes.get(1) != hashes.get(2), "the two devices' streams differ")
            summary = "python: two devices recorded at once, each equal to its digest (%d and %d bytes)" % (
                hashes[1][0], hashes[2][0])
        elif case == "one-leaves":
            # The second twin leaves: its Recording ends with an error naming
            # "Cam#2"; the first one's goes on.
            with first.record(batch_latency_ms=50) as a, second.record(batch_latency_ms=50) as b:
                box = {}

                def read_b():
                    try:
                        for _ in b:
                            pass
                    except tsrecorder.DeviceRemovedError as error:
                        box["error"] = error

                reader = threading.Thread(target=read_b, daemon=True)
                reader.start()
                reader.join(20)
                check("error" in box and box["error"].device == "Cam#2", "the second twin's Recording ended with %r"
                      % box.get("error"))
                mark = a.received_bytes
                until(lambda: a.received_bytes > mark, 20, "a batch of the first twin after the second left")
                check(a.error is None and not a.ended, "the first twin's Recording goes on")
            summary = "python: the second twin left: %s; the first recorded on" % box.get("error")
        else:
            raise SystemExit("unknown case " + case)
    check(first._handle is None and second._handle is None, "leaving the with blocks closed both")
else:
    raise SystemExit("unknown mode " + mode)

print(summary if failures == 0 else "python: %d checks failed" % failures, file=sys.stderr)
sys.exit(0 if failures == 0 else 1)
