"""Checks bindings/python on Linux:
    python3 check.py BINDING_DIR LAYOUT HOST_LIBRARY
LAYOUT is what layout_probe printed from the header. x64 Linux and x64
Windows align these ctypes field types alike, so the layout ctypes computes
here is the one it computes on Windows. The module must import without
loading any library; then every export through it, against the host build
of the library, which has no encoder."""
import ctypes
import gc
import sys

failures = 0


def check(condition, what):
    global failures
    if not condition:
        print("FAIL " + what, file=sys.stderr)
        failures += 1


def loaded_libraries():
    with open("/proc/self/maps") as maps:
        return {line.split()[-1] for line in maps if "tsrecorder" in line and "/" in line}


binding_dir, layout_path, host_library = sys.argv[1:4]
sys.path.insert(0, binding_dir)
import tsrecorder  # noqa: E402

check(tsrecorder._lib is None and not loaded_libraries(), "importing the module loaded a library")

with open(layout_path) as layout:
    lines = [line.split() for line in layout]
header = dict((words[0], int(words[1])) for words in lines)
widths = dict((words[0], int(words[2])) for words in lines if len(words) > 2)
Setting = tsrecorder.EncodingSetting
check(ctypes.sizeof(Setting) == header["size"], "sizeof(EncodingSetting) is %d" % ctypes.sizeof(Setting))
for field in ("framerateCode", "videoBitrate", "bFrames", "audioBitrate", "cabac"):
    offset = getattr(Setting, field).offset
    check(offset == header[field], "%s is at %d, the header has %d" % (field, offset, header[field]))
    width = getattr(Setting, field).size
    check(width == widths[field], "%s is %d bytes wide, the header's %d" % (field, width, widths[field]))
for rate in ("24P", "25P", "30P", "50P", "60P"):
    check(getattr(tsrecorder, "FRAMERATE_" + rate) == header["FRAMERATE_" + rate], "FRAMERATE_" + rate)
check(tsrecorder.E_DEVICE_NOT_CONNECTED == ctypes.c_int32(0x8007048F).value, "E_DEVICE_NOT_CONNECTED")

try:
    tsrecorder.set_encoding_setting({"framerateCode": 0})
    check(False, "set_encoding_setting() took a dict")
except TypeError:
    pass
check(tsrecorder._lib is None, "a refused argument loaded the library")

tsrecorder.load(host_library)
check(host_library in loaded_libraries(), "load() did not load %s" % host_library)
try:
    tsrecorder.load("/elsewhere/tsrecorder.so")
    check(False, "a second load() of another library was taken")
except RuntimeError:
    pass

# Every export, with no encoder present.
tsrecorder.set_device_discover_callback(lambda name: check(False, "a device appeared: " + name))
tsrecorder.set_device_removed_callback(lambda name: check(False, "a device was removed: " + name))
tsrecorder.set_mode_change_callback(lambda mode: check(False, "a mode changed: %s" % mode))
tsrecorder.set_mpeg2ts_packet_callback(lambda batch: check(False, "a batch arrived"))
gc.collect()
check(tsrecorder.start_capture() == tsrecorder.E_DEVICE_NOT_CONNECTED, "start_capture() without a device")
check(tsrecorder.stop_capture() == tsrecorder.E_DEVICE_NOT_CONNECTED, "stop_capture() without a device")
setting = tsrecorder.get_encoding_setting()
check(bytes(setting) == bytes(40), "get_encoding_setting() without a device: %r" % setting)
record = Setting(framerateCode=tsrecorder.FRAMERATE_50P, videoBitrate=0x0102030405060708, bFrames=1,
                 audioBitrate=-2, cabac=1)
raw = bytes(record)
check(int.from_bytes(raw[header["videoBitrate"]:header["videoBitrate"] + 8], "little") == 0x0102030405060708,
      "videoBitrate in the record's bytes")
check(raw[header["cabac"]] == 1 and raw[header["bFrames"]] == 1, "flags in the record's bytes")
check(tsrecorder.set_encoding_setting(record) is False, "set_encoding_setting() without a device")
tsrecorder.print_info()
for bad, error in [(-1, ValueError), (2 ** 31, ValueError), (1.5, TypeError), ("10", TypeError), (True, TypeError)]:
    try:
        tsrecorder.set_batch_latency(bad)
        check(False, "set_batch_latency(%r) raises %s" % (bad, error.__name__))
    except error:
        pass
tsrecorder.set_batch_latency(10)
check(tsrecorder.library().setBatchLatency(-1) == 0, "setBatchLatency(-1) is refused by the library")
tsrecorder.set_batch_latency(0)
check(tsrecorder.init_recorders() is False, "init_recorders() where no encoder is registered")
tsrecorder.shutdown_recorders()

# The console lines to a logger instead of standard output (fd 1).
import logging  # noqa: E402
import os  # noqa: E402
import tempfile  # noqa: E402


class Collect(logging.Handler):
    def __init__(self):
        super().__init__()
        self.lines = []

    def emit(self, record):
        self.lines.append(record.getMessage())


collected = Collect()
logger = logging.getLogger("tsrecorder.check")
logger.addHandler(collected)
logger.setLevel(logging.INFO)
logger.propagate = False
with tempfile.TemporaryFile() as out:
    sys.stdout.flush()
    saved = os.dup(1)
    os.dup2(out.fileno(), 1)
    try:
        tsrecorder.log_console_lines(logger)
        check(tsrecorder.init_recorders() is False, "init_recorders() with the lines logged")
        tsrecorder.set_console_line_callback(None)
    finally:
        os.dup2(saved, 1)
        os.close(saved)
    out.seek(0)
    check(out.read() == b"", "standard output got console lines while a logger took them")
check(collected.lines[0] == "-2147221164" and collected.lines[-1] == "Error initializing StreamingDrivers"
      and len(collected.lines) == 7, "the logger got %r" % collected.lines)
try:
    tsrecorder.set_console_line_callback("print")
    check(False, "set_console_line_callback() took a string")
except TypeError:
    pass

# Called from inside a callback, the library is refused, not entered. The
# registered ctypes function is run as the SDK would run it.
refused = []


def stop_from_callback(batch):
    try:
        tsrecorder.stop_capture()
    except RuntimeError as error:
        refused.append(str(error))


tsrecorder.set_mpeg2ts_packet_callback(stop_from_callback)
tsrecorder._current["packet"](None, 0)
check(len(refused) == 1 and "from inside a tsrecorder callback" in refused[0],
      "stop_capture() inside the packet callback is refused")
check(tsrecorder.stop_capture() == tsrecorder.E_DEVICE_NOT_CONNECTED, "stop_capture() after the callback")

for setter in ("set_device_discover_callback", "set_device_removed_callback", "set_mode_change_callback",
               "set_mpeg2ts_packet_callback"):
    getattr(tsrecorder, setter)(None)

print("python: all checks passed" if failures == 0 else "python: %d checks failed" % failures, file=sys.stderr)
sys.exit(0 if failures == 0 else 1)
