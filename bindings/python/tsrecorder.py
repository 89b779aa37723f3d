"""Python binding of tsrecorder.dll (Windows x64), over ctypes.

Importing this module loads nothing: the DLL is loaded by the first call
that needs it, from the path given to load() beforehand, else the file the
TSRECORDER_DLL environment variable names, else tsrecorder.dll beside this
module, else the release zip's bin/tsrecorder.dll (this module in
bindings/python/), else as "tsrecorder.dll" through Windows' DLL search (the
folder of python.exe and the system folders; since Python 3.8 not PATH).

    import tsrecorder
    tsrecorder.load(r"C:\\tsrecorder\\bin\\tsrecorder.dll")
    tsrecorder.set_device_discover_callback(lambda name: found.set())
    tsrecorder.set_mpeg2ts_packet_callback(lambda batch: queue.put(batch))
    ...

Callbacks run on the SDK's threads (the final batch on the thread calling
stop_capture(), shutdown_recorders() or init_recorders()), holding the GIL
while they run: keep them short and never call this module from inside
one; those three wait for the packet callback, so called from it they
never return. The calls into the library release the
GIL, so the SDK's threads can run their callbacks meanwhile. An exception
a callback raises is printed by ctypes and goes no further.
"""

import collections
import ctypes
import enum
import logging
import os
import sys
import threading
import time

__all__ = [
    "EncodingSetting", "DeviceMode", "load", "library",
    "FRAMERATE_24P", "FRAMERATE_25P", "FRAMERATE_30P", "FRAMERATE_50P", "FRAMERATE_60P",
    "E_DEVICE_NOT_CONNECTED",
    "set_device_discover_callback", "set_device_removed_callback", "set_mode_change_callback",
    "set_mpeg2ts_packet_callback", "init_recorders", "shutdown_recorders", "start_capture",
    "stop_capture", "get_encoding_setting", "set_encoding_setting", "print_info",
    "set_console_line_callback", "log_console_lines", "Recording", "DeviceRemovedError", "find_library",
    "E_DEVICE_GONE", "E_BUSY", "E_UNKNOWN_DEVICE", "E_INVALID_HANDLE", "E_BUFFER_TOO_SMALL", "E_IN_CALLBACK",
    "TsrError", "DeviceInfo", "Device", "DeviceRecording", "list_devices", "open_device", "on_device_event",
]

# Frame-rate codes of EncodingSetting.framerateCode ('e24p' ... 'e60p').
FRAMERATE_24P = 0x65323470
FRAMERATE_25P = 0x65323570
FRAMERATE_30P = 0x65333070
FRAMERATE_50P = 0x65353070
FRAMERATE_60P = 0x65363070

# start_capture() and stop_capture() without an attached device (0x8007048F).
E_DEVICE_NOT_CONNECTED = -2147023729

# The device interface's own HRESULTs (TSRECORDER_E_...), as signed numbers.
E_DEVICE_GONE = E_DEVICE_NOT_CONNECTED   # 0x8007048F: the device left
E_BUSY = -2147024726                     # 0x800700AA: open through another handle, or attached by the flat calls
E_UNKNOWN_DEVICE = -2147023728           # 0x80070490: no device has this id
E_INVALID_HANDLE = -2147024890           # 0x80070006: a closed or made-up handle
E_BUFFER_TOO_SMALL = -2147024774         # 0x8007007A
E_IN_CALLBACK = -2147023765              # 0x8007046B: a call that would wait, from inside a callback

# TsrEvent.kind
EVENT_ARRIVED, EVENT_REMOVED, EVENT_MODE_CHANGED = 1, 2, 3
# TsrDeviceInfo.flags
DEVICE_OPEN, DEVICE_GONE, DEVICE_ATTACHED = 0x1, 0x2, 0x4
DEVICE_NAME_SIZE = 256


class DeviceMode(enum.IntEnum):
    """What the mode-change callback receives (UNKNOWN: the device interface,
    until the SDK reports a mode)."""
    UNKNOWN = -1
    IDLE = 0
    ENCODING = 1
    STOPPING = 2
    OTHER = 3


class EncodingSetting(ctypes.Structure):
    """The library's settings record: 40 bytes, natural alignment, fields at
    offsets 0, 8, 16, 24 and 32 (ctypes aligns these types as the C compiler
    does)."""
    _fields_ = [
        ("framerateCode", ctypes.c_int32),  # a FRAMERATE_* code
        ("videoBitrate", ctypes.c_int64),   # bit/s
        ("bFrames", ctypes.c_uint8),        # 1 B-frames used, 0 not
        ("audioBitrate", ctypes.c_int64),   # bit/s
        ("cabac", ctypes.c_uint8),          # 1 CABAC, 0 CAVLC
    ]

    def __setattr__(self, name, value):
        check = _FIELD_CHECKS.get(name)
        if check is not None:
            check(name, value)
        elif not hasattr(type(self), name):
            raise AttributeError("tsrecorder: EncodingSetting has no field %r (its fields: %s)"
                                 % (name, ", ".join(_FIELD_CHECKS)))
        super().__setattr__(name, value)

    def check(self):
        """Raises TypeError or ValueError for a field that is not sound (a
        record read from the library or built from bytes is not checked as it
        is made)."""
        for name, check in _FIELD_CHECKS.items():
            check(name, getattr(self, name))

    def __repr__(self):
        return ("EncodingSetting(framerateCode=0x%08X, videoBitrate=%d, bFrames=%d, audioBitrate=%d, cabac=%d)"
                % (self.framerateCode & 0xFFFFFFFF, self.videoBitrate, self.bFrames, self.audioBitrate,
                   self.cabac))


_FRAMERATE_CODES = (FRAMERATE_24P, FRAMERATE_25P, FRAMERATE_30P, FRAMERATE_50P, FRAMERATE_60P)


def _check_framerate(name, value):
    if type(value) is not int:
        raise TypeError("tsrecorder: EncodingSetting.%s must be one of the FRAMERATE_* codes, not %r" % (name, value))
    if value not in _FRAMERATE_CODES:
        raise ValueError("tsrecorder: EncodingSetting.%s %#x is none of the FRAMERATE_* codes (FRAMERATE_24P, "
                         "_25P, _30P, _50P, _60P)" % (name, value))


def _check_bitrate(name, value):
    if type(value) is not int:
        raise TypeError("tsrecorder: EncodingSetting.%s must be an int (bit/s), not %r" % (name, value))
    if not -2 ** 63 <= value < 2 ** 63:
        raise ValueError("tsrecorder: EncodingSetting.%s %d does not fit the field's 64 bits" % (name, value))


def _check_flag(name, value):
    if not isinstance(value, int):
        raise TypeError("tsrecorder: EncodingSetting.%s must be True or False (or 1 or 0), not %r" % (name, value))
    if value not in (0, 1):
        raise ValueError("tsrecorder: EncodingSetting.%s must be True or False (or 1 or 0), not %d" % (name, value))


_FIELD_CHECKS = {
    "framerateCode": _check_framerate,
    "videoBitrate": _check_bitrate,
    "bFrames": _check_flag,
    "audioBitrate": _check_bitrate,
    "cabac": _check_flag,
}

NameCallback = ctypes.CFUNCTYPE(None, ctypes.c_void_p)
ModeChangeCallback = ctypes.CFUNCTYPE(None, ctypes.c_int32)
TsPacketCallback = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_int32)
# The device interface's records and callbacks (each callback with the user
# pointer last), as the header lays them out.
class TsrEvent(ctypes.Structure):
    _fields_ = [("size", ctypes.c_uint32), ("kind", ctypes.c_int32), ("device", ctypes.c_int32),
                ("mode", ctypes.c_int32), ("name", ctypes.c_char_p)]


class TsrDeviceInfo(ctypes.Structure):
    _fields_ = [("size", ctypes.c_uint32), ("id", ctypes.c_int32), ("name", ctypes.c_char * 256),
                ("nameOrdinal", ctypes.c_int32), ("nameCount", ctypes.c_int32), ("mode", ctypes.c_int32),
                ("flags", ctypes.c_uint32)]


TsrEventCallback = ctypes.CFUNCTYPE(None, ctypes.POINTER(TsrEvent), ctypes.c_void_p)
TsrPacketCallback = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_int32, ctypes.c_void_p)
TsrLineCallback = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p)

# Every export: its result and argument types. tests/bindings compares this
# table with the one the header gives.
_DECLARATIONS = {
    "setDeviceDiscoverCallback": (None, [NameCallback]),
    "setDeviceRemovedCallback": (None, [NameCallback]),
    "setModeChangeCallback": (None, [ModeChangeCallback]),
    "setMPEG2TSPacketCallback": (None, [TsPacketCallback]),
    "initRecorders": (ctypes.c_int, []),
    "shutdownRecorders": (None, []),
    "startCapture": (ctypes.c_int32, []),
    "stopCapture": (ctypes.c_int32, []),
    "getEncodingSetting": (ctypes.POINTER(EncodingSetting), []),
    "setEncodingSetting": (ctypes.c_uint8, [ctypes.POINTER(EncodingSetting)]),
    "printInfo": (None, []),
    "setBatchLatency": (ctypes.c_int, [ctypes.c_int32]),
    "setConsoleLineCallback": (None, [NameCallback]),
    # The device interface, declared as the header has it.
    "tsrCreateContext": (ctypes.c_int32, [TsrEventCallback, ctypes.c_void_p, ctypes.c_void_p]),
    "tsrDestroyContext": (ctypes.c_int32, [ctypes.c_void_p]),
    "tsrListDevices": (ctypes.c_int32, [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int32, ctypes.c_void_p]),
    "tsrGetDeviceInfo": (ctypes.c_int32, [ctypes.c_void_p, ctypes.c_int32, ctypes.POINTER(TsrDeviceInfo)]),
    "tsrOpenDevice": (ctypes.c_int32, [ctypes.c_void_p, ctypes.c_int32, ctypes.c_void_p]),
    "tsrCloseDevice": (ctypes.c_int32, [ctypes.c_void_p]),
    "tsrSetPacketCallback": (ctypes.c_int32, [ctypes.c_void_p, TsrPacketCallback, ctypes.c_void_p]),
    "tsrSetBatchLatency": (ctypes.c_int32, [ctypes.c_void_p, ctypes.c_int32]),
    "tsrStartCapture": (ctypes.c_int32, [ctypes.c_void_p]),
    "tsrStopCapture": (ctypes.c_int32, [ctypes.c_void_p]),
    "tsrGetEncodingSetting": (ctypes.c_int32, [ctypes.c_void_p, ctypes.POINTER(EncodingSetting)]),
    "tsrSetEncodingSetting": (ctypes.c_int32, [ctypes.c_void_p, ctypes.POINTER(EncodingSetting)]),
    "tsrPrintInfo": (ctypes.c_int32, [ctypes.c_void_p, TsrLineCallback, ctypes.c_void_p]),
}

_lib = None
_lib_path = None
_gate = threading.Lock()


def find_library():
    """Where load() looks when given no path: the file TSRECORDER_DLL names;
    tsrecorder.dll beside this module; the release zip's bin/tsrecorder.dll
    (this module in bindings/python/); else "tsrecorder.dll" for the system's
    DLL search."""
    named = os.environ.get("TSRECORDER_DLL")
    if named:
        if not os.path.isfile(named):
            raise OSError("tsrecorder: TSRECORDER_DLL names %s, which is not a file; point it at tsrecorder.dll "
                          "or unset it" % named)
        return named
    here = os.path.dirname(os.path.abspath(__file__))
    for candidate in (os.path.join(here, "tsrecorder.dll"), os.path.join(here, "..", "..", "bin", "tsrecorder.dll")):
        if os.path.isfile(candidate):
            return os.path.normpath(candidate)
    return "tsrecorder.dll"


def load(path=None):
    """Loads the library from `path` (once per process), or from where
    find_library() finds it, and returns it."""
    global _lib, _lib_path
    with _gate:
        if _lib is not None:
            if path is not None and path != _lib_path:
                raise RuntimeError("tsrecorder: %s is already loaded; load() takes one library per process"
                                   % _lib_path)
            return _lib
        if path is None:
            path = find_library()
        try:
            # CDLL, not PyDLL: each call releases the GIL, which the SDK's
            # threads need to run the callbacks while stop_capture() waits.
            lib = ctypes.CDLL(path)
        except OSError as error:
            raise OSError("tsrecorder: cannot load %s (%s); pass its full path to load(), or name it in "
                          "TSRECORDER_DLL" % (path, error)) from error
        for name, (result, arguments) in _DECLARATIONS.items():
            function = getattr(lib, name)
            function.restype = result
            function.argtypes = arguments
        _lib, _lib_path = lib, path
        return lib


def library():
    """The loaded library (loading it by its default name if need be)."""
    return _lib if _lib is not None else load()


# Device names are in the system ANSI code page ("mbcs" in Python's terms).
_NAME_ENCODING = "mbcs" if sys.platform == "win32" else "utf-8"


# Set while this thread runs one of the callbacks. The library must not be
# called from there: stop_capture(), shutdown_recorders() and
# init_recorders() would wait for the very callback that calls them.
_inside = threading.local()


def _refuse_inside_callback(call):
    if getattr(_inside, "callback", False):
        raise RuntimeError("tsrecorder.%s() was called from inside a tsrecorder callback, where it could wait "
                           "for that callback forever; signal a thread of your own instead" % call)


def _refuse_while_recording(call):
    # A Recording owns the callbacks and the capture from its start to its
    # end: a flat call would starve it or strand its capture.
    owner = Recording._active
    if owner is not None and not getattr(_inside, "recording", False):
        raise RuntimeError("tsrecorder.%s() was called while a Recording owns the capture; use the Recording's "
                           "own methods, or close it first" % call)


class _AsRecording:
    """Marks the calls a Recording makes itself, which the flat calls let through."""

    def __enter__(self):
        self.outer = getattr(_inside, "recording", False)
        _inside.recording = True

    def __exit__(self, *exc):
        _inside.recording = self.outer
        return False


def _in_callback(function):
    def run(*args):
        outer = getattr(_inside, "callback", False)
        _inside.callback = True
        try:
            function(*args)
        finally:
            _inside.callback = outer
    return run


def _name(pointer):
    return ctypes.string_at(pointer).decode(_NAME_ENCODING, "replace") if pointer else ""


# One ctypes callback per setter for the life of the process, dispatching to
# whatever Python function is current when the library calls it: the library
# keeps only the function pointer, ctypes frees the code of a collected
# callback object, and a call under way may still be running the replaced
# one. So a replacement swaps the Python function only, and nothing piles up
# however often callbacks are replaced.
_current = {}      # slot -> the ctypes callback handed to the library
_functions = {}    # slot -> the Python function it calls now, or None


def _install(slot, setter, kind, function, convert):
    lib = library()  # before taking the lock: loading takes it too
    with _gate:
        _functions[slot] = function
        if function is not None and slot not in _current:
            def dispatch(*args):
                current = _functions.get(slot)
                if current is not None:
                    current(*convert(*args))
            _current[slot] = kind(_in_callback(dispatch))
        # NULL while there is no function: the library skips that notification.
        getattr(lib, setter)(_current[slot] if function is not None else kind())


def _callable(setter, callback):
    # None, and only None, means "not interested": a callable whose truth
    # value is false (an empty sink with __len__) is still a callback.
    if callback is not None and not callable(callback):
        raise TypeError("tsrecorder.%s() takes a callable or None, not %s" % (setter, type(callback).__name__))
    return callback is not None


def set_device_discover_callback(callback):
    """callback(name: str): the first device was attached. Runs on an SDK thread."""
    _refuse_while_recording("set_device_discover_callback")
    _install("discover", "setDeviceDiscoverCallback", NameCallback,
             callback if _callable("set_device_discover_callback", callback) else None, lambda name: (_name(name),))


def set_device_removed_callback(callback):
    """callback(name: str): a device was removed. Runs on an SDK thread."""
    _refuse_while_recording("set_device_removed_callback")
    _install("removed", "setDeviceRemovedCallback", NameCallback,
             callback if _callable("set_device_removed_callback", callback) else None, lambda name: (_name(name),))


def set_mode_change_callback(callback):
    """callback(mode: DeviceMode): a device changed mode. Runs on an SDK thread."""
    _refuse_while_recording("set_mode_change_callback")
    _install("mode", "setModeChangeCallback", ModeChangeCallback,
             callback if _callable("set_mode_change_callback", callback) else None, lambda mode: (DeviceMode(mode),))


def set_mpeg2ts_packet_callback(callback):
    """callback(batch: bytes): transport-stream bytes, copied, the callback's
    to keep. Runs on the SDK's delivery thread; calls never overlap."""
    _refuse_while_recording("set_mpeg2ts_packet_callback")
    _install("packet", "setMPEG2TSPacketCallback", TsPacketCallback,
             callback if _callable("set_mpeg2ts_packet_callback", callback) else None,
             lambda data, size: (ctypes.string_at(data, size) if size > 0 else b"",))


# init_recorders() and shutdown_recorders() must overlap no other call but
# the setters: every call into the library other than a setter takes this
# lock. Re-entrant, so a signal handler on a thread inside a call can still
# stop a capture.
_calls = threading.RLock()


def init_recorders():
    """Starts COM (multithreaded), Media Foundation and device discovery on
    the calling thread. True when discovery runs; False on failure (the
    library printed why)."""
    _refuse_inside_callback("init_recorders")
    _refuse_while_recording("init_recorders")
    lib = library()
    with _calls:
        return lib.initRecorders() == 1


def shutdown_recorders():
    """Ends discovery; the last buffered bytes arrive before it returns."""
    _refuse_inside_callback("shutdown_recorders")
    _refuse_while_recording("shutdown_recorders")
    lib = library()
    with _calls:
        lib.shutdownRecorders()


def start_capture():
    """Starts capture; the device's HRESULT, negative on failure."""
    _refuse_inside_callback("start_capture")
    _refuse_while_recording("start_capture")
    lib = library()
    with _calls:
        return lib.startCapture()


def stop_capture():
    """Stops capture; every batch of it has arrived when this returns. The
    device's HRESULT."""
    _refuse_inside_callback("stop_capture")
    _refuse_while_recording("stop_capture")
    lib = library()
    with _calls:
        hr = lib.stopCapture()
    return hr


def get_encoding_setting():
    """A copy of the device's current settings (all zero with no device). The
    library's record is left as it is: there is no export to free it."""
    _refuse_inside_callback("get_encoding_setting")
    lib = library()
    with _calls:
        record = lib.getEncodingSetting()
    if not record:
        raise MemoryError("tsrecorder: getEncodingSetting() returned no record")
    return EncodingSetting.from_buffer_copy(ctypes.string_at(record, ctypes.sizeof(EncodingSetting)))


def set_encoding_setting(setting):
    """Applies every value of `setting` (an EncodingSetting) or none. True
    when applied; False when the device refused one (the library printed
    which) or no device is attached. A field that is not sound raises
    TypeError or ValueError, and nothing is written."""
    if not isinstance(setting, EncodingSetting):
        raise TypeError("tsrecorder: set_encoding_setting takes an EncodingSetting, not %s" % type(setting).__name__)
    setting.check()
    _refuse_inside_callback("set_encoding_setting")
    lib = library()
    with _calls:
        return lib.setEncodingSetting(ctypes.byref(setting)) == 1


def print_info():
    """Prints the device report on the process's standard output."""
    _refuse_inside_callback("print_info")
    lib = library()
    with _calls:
        lib.printInfo()


def set_batch_latency(milliseconds):
    """Bounds how long a byte waits in the library's batch buffer: 0 (the
    default) keeps full batches; N sends the held bytes at the first packet
    that finds the oldest of them N ms old. Checked only when a packet
    arrives. Any thread, any time, before or during a capture; takes effect
    at the next packet."""
    if isinstance(milliseconds, bool) or not isinstance(milliseconds, int):
        raise TypeError("tsrecorder: set_batch_latency takes an int, not %s" % type(milliseconds).__name__)
    if not 0 <= milliseconds <= 0x7FFFFFFF:
        raise ValueError("tsrecorder: the batch latency is 0 (full batches) or a number of milliseconds "
                         "up to 2147483647, not %d" % milliseconds)
    library().setBatchLatency(milliseconds)


def set_console_line_callback(callback):
    """callback(line: str): each console line of the library, without its
    line ending, instead of the process's standard output; None prints them
    there again. Runs on the thread that printed the line (a thread calling
    this module, or an SDK thread); calls never overlap. Once this returns,
    the earlier callback is no longer called."""
    _callable("set_console_line_callback", callback)
    lib = library()
    native = (NameCallback(_in_callback(lambda line: callback(_name(line)))) if callback is not None
              else None)
    with _gate:
        # The library waits for a line in delivery: the old one is done after this.
        lib.setConsoleLineCallback(native if native is not None else NameCallback())
        _current["console"] = native


def log_console_lines(logger=None, level=logging.INFO):
    """Sends the library's console lines to `logger` (by default the
    "tsrecorder" logger) at `level`, instead of standard output."""
    target = logger if logger is not None else logging.getLogger("tsrecorder")
    set_console_line_callback(lambda line: target.log(level, "%s", line))


class DeviceRemovedError(RuntimeError):
    """The Recording's device left; `device` is its name."""

    def __init__(self, device):
        super().__init__('tsrecorder: the device "%s" was removed; the recording ended (plug it in again and '
                         'start a new Recording)' % device)
        self.device = device


class Recording:
    """One recording: finds the device, applies `settings`, captures, and
    hands the batches over through a bounded queue. The device cannot be
    paused, so a batch that does not fit while the reader lags is dropped
    and counted (dropped_batches, dropped_bytes, on_drop).

        with tsrecorder.Recording(max_queue_bytes=8 << 20) as rec:
            for batch in rec:            # ends after rec.stop() once drained
                out.write(batch)
                if time.monotonic() > end:
                    rec.stop()

    Leaving the `with` block stops a capture still running, then shuts the
    recorder down. stop() may be called from any thread, and from inside
    the callbacks (on_removed, on_mode, on_drop, on_console_line): there it
    hands the stop to a thread of the module's own and returns None at
    once. When the device is removed, the recording ends by itself and the
    iteration raises DeviceRemovedError (naming the device) once the queue
    is drained. settings: an EncodingSetting or a dict of its fields to
    change (checked before anything is written). batch_latency_ms:
    set_batch_latency() for this recording, set back to 0 when it ends.
    on_console_line(line): the library's console lines while it runs,
    instead of standard output (log_console_lines() does it for good).
    on_removed(name), on_mode(DeviceMode) and on_drop(batch) run on the
    SDK's threads; an exception they raise is printed and goes no further.
    One Recording at a time: the library is process-wide. A Recording
    started while the previous one is still closing waits for it; while
    one runs, the flat calls that would take its capture away
    (set_mpeg2ts_packet_callback(), stop_capture(), ...) raise RuntimeError."""

    _active = None

    def __init__(self, library=None, max_queue_bytes=8 << 20, device_timeout=10.0, settings=None,
                 on_removed=None, on_mode=None, on_drop=None, batch_latency_ms=None, on_console_line=None):
        if type(max_queue_bytes) is not int or max_queue_bytes <= 0:
            raise ValueError("tsrecorder: Recording max_queue_bytes must be a positive int, not %r" % (max_queue_bytes,))
        if not isinstance(device_timeout, (int, float)) or isinstance(device_timeout, bool):
            raise TypeError("tsrecorder: Recording device_timeout must be a number of seconds, not %r"
                            % (device_timeout,))
        if not 0 < device_timeout < 1e9:   # also refuses nan and inf
            raise ValueError("tsrecorder: Recording device_timeout must be a positive, finite number of seconds, "
                             "not %r" % (device_timeout,))
        if settings is not None and not isinstance(settings, (dict, EncodingSetting)):
            raise TypeError("tsrecorder: Recording settings must be an EncodingSetting or a dict of its fields")
        if isinstance(settings, dict):
            probe = EncodingSetting(framerateCode=FRAMERATE_25P)
            for name, value in settings.items():
                setattr(probe, name, value)   # each field checked now, before anything starts
        elif settings is not None:
            settings.check()
        for name, callback in (("on_removed", on_removed), ("on_mode", on_mode), ("on_drop", on_drop),
                               ("on_console_line", on_console_line)):
            _callable("Recording(%s=...)" % name, callback)
        if batch_latency_ms is not None and (type(batch_latency_ms) is not int or
                                             not 0 <= batch_latency_ms <= 0x7FFFFFFF):
            raise ValueError("tsrecorder: Recording batch_latency_ms must be 0 (full batches) or a number of "
                             "milliseconds up to 2147483647, not %r" % (batch_latency_ms,))
        self._batch_latency_ms = batch_latency_ms
        self._on_console_line = on_console_line
        self._library = library
        self.max_queue_bytes = max_queue_bytes
        self.device_timeout = device_timeout
        self._settings = settings
        self._on_removed, self._on_mode, self._on_drop = on_removed, on_mode, on_drop
        self.device = None
        self.received_batches = self.received_bytes = 0
        self.dropped_batches = self.dropped_bytes = 0
        self.queued_bytes = self.max_queued_bytes = 0
        self._queue = collections.deque()
        self._ready = threading.Condition(threading.RLock())
        self._phase = "new"   # new, starting, capturing, stopping, done
        self._stop_asked = False   # stop() came while start() was still under way
        self._error = None    # what the iteration raises once drained (the device left)
        self._result = None

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def start(self):
        """Finds the device (within device_timeout seconds), applies the
        settings and starts the capture; raises RuntimeError with what went
        wrong, after shutting the recorder down again. Waits for a Recording
        that is still closing; a stop() made meanwhile makes it fail."""
        with _gate:
            if self._phase != "new":
                raise RuntimeError("tsrecorder: this Recording was started or stopped already; make a new one")
            self._phase = "starting"
        while True:
            with _gate:
                previous = Recording._active
                if previous is None:
                    Recording._active = self
                    break
                closing = previous._phase in ("stopping", "done")
            if not closing:
                with _gate:
                    self._phase = "new"
                raise RuntimeError("tsrecorder: another Recording is running; the library records one device "
                                   "per process: close it first")
            previous._wait_done()
        try:
            with _AsRecording():
                self._start()
        except BaseException:
            with _AsRecording():
                self._finish()
            raise
        return self

    def _check_stop_asked(self, step):
        with self._ready:
            if self._stop_asked:
                raise RuntimeError("tsrecorder: the Recording was stopped while it %s" % step)

    def _start(self):
        if self._library is not None:
            load(self._library)
        if self._on_console_line is not None:
            set_console_line_callback(self._reported(self._on_console_line))
        names = []
        set_device_discover_callback(lambda name: self._found(names, name))
        set_device_removed_callback(self._removed)
        set_mode_change_callback(self._reported(self._on_mode))
        set_mpeg2ts_packet_callback(self._arrive)
        if not init_recorders():
            raise RuntimeError("tsrecorder: init_recorders() failed (the library printed why): is the encoder "
                               "SDK installed?")
        deadline = time.monotonic() + self.device_timeout
        with self._ready:
            # Timed waits: this glibc's condition variables can miss a wakeup.
            while not names and not self._stop_asked and time.monotonic() < deadline:
                self._ready.wait(min(0.1, max(0.0, deadline - time.monotonic())))
        self._check_stop_asked("waited for its device")
        if not names:
            raise RuntimeError("tsrecorder: no encoder was attached within %g s; check that it is plugged in "
                               "and powered, or raise device_timeout" % self.device_timeout)
        self.device = names[0]
        if self._settings is not None:
            setting = self._settings
            if isinstance(setting, dict):
                setting = get_encoding_setting()
                for name, value in self._settings.items():
                    setattr(setting, name, value)
            if not set_encoding_setting(setting):
                raise RuntimeError("tsrecorder: the device refused the settings (the library printed which value)")
        if self._batch_latency_ms is not None:
            set_batch_latency(self._batch_latency_ms)
        self._check_stop_asked("started")
        hr = start_capture()
        with self._ready:
            self._phase = "capturing"   # so that a failure below stops the capture
            if hr < 0:
                raise RuntimeError("tsrecorder: start_capture() failed with HRESULT 0x%08X" % (hr & 0xFFFFFFFF))
        self._check_stop_asked("started its capture")

    def _found(self, names, name):
        with self._ready:
            names.append(name)
            self._ready.notify_all()

    @staticmethod
    def _reported(callback):
        # The application's callback: what it raises is printed, as ctypes
        # prints it, and the Recording's own work goes on.
        if callback is None:
            return None

        def run(*args):
            try:
                callback(*args)
            except Exception:   # noqa: B902 - reported, never passed into the SDK
                sys.excepthook(*sys.exc_info())
        return run

    def _removed(self, name):
        if self._on_removed is not None:
            self._reported(self._on_removed)(name)
        # The flat interface names devices only: the attached device is the
        # first of that name (twins cannot be told apart here).
        with self._ready:
            ours = self._phase == "capturing" and name == self.device and self._error is None
            if ours:
                self._error = DeviceRemovedError(name)
        if ours:
            self.stop()

    def _arrive(self, batch):
        with self._ready:
            if self._phase == "done":
                return
            self.received_batches += 1
            self.received_bytes += len(batch)
            # A batch larger than the whole bound still passes an empty queue.
            if self._queue and self.queued_bytes + len(batch) > self.max_queue_bytes:
                self.dropped_batches += 1
                self.dropped_bytes += len(batch)
                dropped = True
            else:
                self._queue.append(batch)
                self.queued_bytes += len(batch)
                self.max_queued_bytes = max(self.max_queued_bytes, self.queued_bytes)
                self._ready.notify_all()
                dropped = False
        if dropped and self._on_drop is not None:
            self._reported(self._on_drop)(batch)

    def get(self, timeout=None):
        """The next batch; None when `timeout` seconds passed without one, or
        when the recording has ended and every batch was read (see `ended`).
        Raises DeviceRemovedError, once every batch was read, when the device
        left."""
        deadline = None if timeout is None else time.monotonic() + timeout
        with self._ready:
            while not self._queue:
                if self._phase == "done":
                    if self._error is not None:
                        raise self._error
                    return None
                left = 0.1 if deadline is None else min(0.1, deadline - time.monotonic())
                if left <= 0:
                    return None
                # Timed waits: this glibc's condition variables can miss a wakeup.
                self._ready.wait(left)
            batch = self._queue.popleft()
            self.queued_bytes -= len(batch)
            return batch

    @property
    def ended(self):
        """True once the recording has stopped and every batch was read."""
        with self._ready:
            return self._phase == "done" and not self._queue

    @property
    def error(self):
        """The DeviceRemovedError that ended the recording, or None."""
        return self._error

    def __iter__(self):
        while True:
            batch = self.get()
            if batch is None:
                return
            yield batch

    # asyncio: `async with` starts (a DeviceRecording: started already) and
    # stops on a worker thread, `async for` waits for each batch there, so
    # the event loop never blocks on the device.
    async def __aenter__(self):
        import asyncio
        if self._phase == "new":
            await asyncio.get_running_loop().run_in_executor(None, self.start)
        return self

    async def __aexit__(self, *exc):
        await self.stop_async()
        return False

    async def stop_async(self):
        """stop() on a worker thread; its result."""
        import asyncio
        return await asyncio.get_running_loop().run_in_executor(None, self.stop)

    def __aiter__(self):
        return self

    async def __anext__(self):
        import asyncio
        loop = asyncio.get_running_loop()
        while True:
            with self._ready:
                if self._queue:
                    batch = self._queue.popleft()
                    self.queued_bytes -= len(batch)
                    return batch
            # Timed waits on the worker, so a cancelled task does not leave one for long.
            batch = await loop.run_in_executor(None, self.get, 0.1)
            if batch is not None:
                return batch
            if self.ended:
                if self._error is not None:
                    raise self._error
                raise StopAsyncIteration

    def _wait_done(self):
        with self._ready:
            while self._phase != "done":
                self._ready.wait(0.1)

    def stop(self):
        """Stops the capture (its final batches join the queue) and shuts the
        recorder down; iteration ends once the queue is drained. Returns
        stop_capture()'s HRESULT; calling it again returns the same. From
        inside a callback it hands the stop to a thread of the module's own
        and returns None; while start() is under way, start() fails."""
        with self._ready:
            phase = self._phase
            if phase == "new":
                self._phase, self._result = "done", 0
                self._ready.notify_all()
                return 0
            if phase == "starting":
                self._stop_asked = True
                self._ready.notify_all()
            elif phase == "capturing":
                self._phase = "stopping"
        if getattr(_inside, "callback", False):
            if phase == "capturing":
                threading.Thread(target=self._stop_on_own_thread, name="tsrecorder-stop", daemon=True).start()
            return None
        if phase == "capturing":
            with _AsRecording():
                return self._finish(capturing=True)
        self._wait_done()
        return self._result

    close = stop

    def _stop_on_own_thread(self):
        with _AsRecording():
            self._finish(capturing=True)

    def _finish(self, capturing=None):
        if capturing is None:
            with self._ready:
                capturing = self._phase in ("capturing", "stopping")
                self._phase = "stopping"
        hr = 0
        try:
            if capturing:
                hr = stop_capture()
            shutdown_recorders()
        finally:
            if self._batch_latency_ms is not None and _lib is not None:
                set_batch_latency(0)
            if self._on_console_line is not None and _lib is not None:
                set_console_line_callback(None)
            for setter in (set_mpeg2ts_packet_callback, set_device_discover_callback, set_device_removed_callback,
                           set_mode_change_callback):
                setter(None)
            with self._ready:
                self._phase = "done"
                self._result = hr
                self._ready.notify_all()
            with _gate:
                if Recording._active is self:
                    Recording._active = None
        return hr


# ---- The device interface: devices listed by id, each opened as an object ----

class TsrError(OSError):
    """A call of the device interface failed; `hresult` is its code (E_BUSY ...)."""

    def __init__(self, call, hresult, what=""):
        super().__init__("tsrecorder: %s failed with HRESULT 0x%08X%s" % (call, hresult & 0xFFFFFFFF, what))
        self.hresult = hresult


_HRESULT_WORDS = {
    E_BUSY: ": the device is open already (through another handle, or attached by the flat calls)",
    E_UNKNOWN_DEVICE: ": no device has this id now (it left, or never came)",
    E_DEVICE_GONE: ": the device left",
    E_IN_CALLBACK: ": called from inside a callback; call it from a thread of your own",
    E_INVALID_HANDLE: ": the handle is closed",
}


def _checked(call, hresult):
    if hresult < 0:
        raise TsrError(call, hresult, _HRESULT_WORDS.get(hresult, ""))
    return hresult


class DeviceInfo:
    """A device as the library lists it: `id` (one per arrival, never used
    again), `name`, `ordinal` among the devices of that name (1, 2, ... in
    arrival order) and `twins` (how many share it), `mode` (DeviceMode),
    `is_open`, `gone`. `label` is "NAME" or, for twins, "NAME#N"."""

    __slots__ = ("id", "name", "ordinal", "twins", "mode", "is_open", "gone")

    def __init__(self, raw):
        self.id = raw.id
        self.name = raw.name.decode("utf-8", "replace")
        self.ordinal, self.twins = raw.nameOrdinal, raw.nameCount
        try:
            self.mode = DeviceMode(raw.mode)
        except ValueError:
            self.mode = DeviceMode.OTHER
        self.is_open = bool(raw.flags & DEVICE_OPEN)
        self.gone = bool(raw.flags & DEVICE_GONE)

    @property
    def label(self):
        return self.name if self.twins <= 1 else "%s#%d" % (self.name, self.ordinal)

    def __repr__(self):
        return "DeviceInfo(id=%d, name=%r, ordinal=%d, twins=%d, mode=%s%s%s)" % (
            self.id, self.name, self.ordinal, self.twins, self.mode.name, ", open" if self.is_open else "",
            ", gone" if self.gone else "")


class _Context:
    """The module's one context: its discovery, its event callback, the
    devices open through it."""

    def __init__(self, lib):
        self.lib = lib
        self.lock = threading.Condition(threading.RLock())
        self.open = {}        # device id -> Device
        self.listeners = []   # on_device_event() callables
        self.event_native = TsrEventCallback(_in_callback(self._event))
        handle = ctypes.c_void_p()
        _checked("tsrCreateContext()", lib.tsrCreateContext(self.event_native, None, ctypes.byref(handle)))
        self.handle = handle

    def _event(self, event, user):
        kind, device, mode = event.contents.kind, event.contents.device, event.contents.mode
        name = event.contents.name.decode("utf-8", "replace") if event.contents.name else ""
        with self.lock:
            opened = self.open.get(device)
            listeners = list(self.listeners)
            self.lock.notify_all()
        if opened is not None:
            opened._event(kind, mode)
        for listener in listeners:
            try:
                listener(kind, device, name, mode)
            except Exception:   # noqa: B902 - reported, never passed into the SDK
                sys.excepthook(*sys.exc_info())

    def ids(self):
        count = ctypes.c_int32()
        while True:
            _checked("tsrListDevices()", self.lib.tsrListDevices(self.handle, None, 0, ctypes.byref(count)))
            ids = (ctypes.c_int32 * max(1, count.value))()
            hr = self.lib.tsrListDevices(self.handle, ids, len(ids), ctypes.byref(count))
            if hr != E_BUFFER_TOO_SMALL:   # another arrived meanwhile: ask again
                _checked("tsrListDevices()", hr)
                return list(ids[:count.value])

    def info(self, device_id):
        raw = TsrDeviceInfo()
        raw.size = ctypes.sizeof(TsrDeviceInfo)
        _checked("tsrGetDeviceInfo(%d)" % device_id,
                 self.lib.tsrGetDeviceInfo(self.handle, device_id, ctypes.byref(raw)))
        return DeviceInfo(raw)


_context = None


def _the_context():
    global _context
    lib = library()
    with _gate:
        if _context is None:
            _context = _Context(lib)
        return _context


def on_device_event(callback):
    """callback(kind, device_id, name, mode) for every arrival (EVENT_ARRIVED),
    removal (EVENT_REMOVED) and mode change (EVENT_MODE_CHANGED), on an SDK
    thread; from the first call of the device interface on. Returns a
    function that removes it."""
    _callable("on_device_event", callback)
    context = _the_context()
    with context.lock:
        context.listeners.append(callback)

    def remove():
        with context.lock:
            if callback in context.listeners:
                context.listeners.remove(callback)
    return remove


def list_devices(at_least=0, timeout=10.0):
    """The devices listed now, in arrival order, as DeviceInfo. Devices are
    announced shortly after the first call; with `at_least`, waits up to
    `timeout` seconds for that many (and returns what there is then)."""
    if type(at_least) is not int or at_least < 0:
        raise ValueError("tsrecorder: list_devices(at_least=) is a count of devices, not %r" % (at_least,))
    if not isinstance(timeout, (int, float)) or isinstance(timeout, bool) or not 0 <= timeout < 1e9:
        raise ValueError("tsrecorder: list_devices(timeout=) is a finite number of seconds, not %r" % (timeout,))
    _refuse_inside_callback("list_devices")
    context = _the_context()
    deadline = time.monotonic() + timeout
    while True:
        ids = context.ids()
        if len(ids) >= at_least or time.monotonic() >= deadline:
            break
        with context.lock:
            context.lock.wait(min(0.05, max(0.0, deadline - time.monotonic())))
    found = []
    for device_id in ids:
        try:
            found.append(context.info(device_id))
        except TsrError as error:
            if error.hresult != E_UNKNOWN_DEVICE:   # left since it was listed
                raise
    return found


def open_device(device):
    """Opens a device (a DeviceInfo or its id) and returns it as a Device, for
    `with`: leaving the block closes it. TsrError with E_BUSY when it is open
    already, E_UNKNOWN_DEVICE when it left."""
    device_id = device.id if isinstance(device, DeviceInfo) else device
    if type(device_id) is not int:
        raise TypeError("tsrecorder: open_device() takes a DeviceInfo or a device id, not %r" % (device,))
    _refuse_inside_callback("open_device")
    context = _the_context()
    info = context.info(device_id)
    handle = ctypes.c_void_p()
    _checked("tsrOpenDevice(%d)" % device_id, context.lib.tsrOpenDevice(context.handle, device_id, ctypes.byref(handle)))
    opened = Device(context, info, handle)
    with context.lock:
        context.open[device_id] = opened
    return opened


class Device:
    """An opened device: its settings, its report, its batch latency, and
    record() for a capture. Close it (or leave its `with` block); a device
    that left stays a valid object, its calls raising TsrError with
    E_DEVICE_GONE."""

    def __init__(self, context, info, handle):
        self._context, self.info, self._handle = context, info, handle
        self.id, self.name, self.label = info.id, info.name, info.label
        self._lock = threading.RLock()
        self._recording = None
        self._packet_native = None   # held until the handle is closed
        self.gone = False

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __repr__(self):
        return "Device(%d, %r%s)" % (self.id, self.label, ", closed" if self._handle is None else "")

    def _live(self, call):
        if self._handle is None:
            raise TsrError(call, E_INVALID_HANDLE, ": the Device is closed")
        return self._handle

    def _event(self, kind, mode):
        recording = self._recording
        if kind == EVENT_REMOVED:
            self.gone = True
            if recording is not None:
                recording._removed(self.label)
        elif kind == EVENT_MODE_CHANGED and recording is not None:
            try:
                recording._event_mode(DeviceMode(mode))
            except ValueError:
                recording._event_mode(DeviceMode.OTHER)

    def get_encoding_setting(self):
        setting = EncodingSetting(framerateCode=FRAMERATE_25P)
        _checked("tsrGetEncodingSetting()", self._context.lib.tsrGetEncodingSetting(
            self._live("tsrGetEncodingSetting()"), ctypes.byref(setting)))
        return setting

    def set_encoding_setting(self, setting):
        """Applies every value or none; TsrError with the device's HRESULT for a refused one."""
        if not isinstance(setting, EncodingSetting):
            raise TypeError("tsrecorder: set_encoding_setting takes an EncodingSetting, not %s"
                            % type(setting).__name__)
        setting.check()
        _checked("tsrSetEncodingSetting()", self._context.lib.tsrSetEncodingSetting(
            self._live("tsrSetEncodingSetting()"), ctypes.byref(setting)))

    def set_batch_latency(self, milliseconds):
        if isinstance(milliseconds, bool) or not isinstance(milliseconds, int):
            raise TypeError("tsrecorder: set_batch_latency takes an int, not %s" % type(milliseconds).__name__)
        if not 0 <= milliseconds <= 0x7FFFFFFF:
            raise ValueError("tsrecorder: the batch latency is 0 (full batches) or a number of milliseconds "
                             "up to 2147483647, not %d" % milliseconds)
        _checked("tsrSetBatchLatency()", self._context.lib.tsrSetBatchLatency(self._live("tsrSetBatchLatency()"),
                                                                              milliseconds))

    def report(self):
        """The device report's lines (what printInfo() prints)."""
        lines = []
        native = TsrLineCallback(lambda line, user: lines.append(_name_utf8(line)))
        _checked("tsrPrintInfo()", self._context.lib.tsrPrintInfo(self._live("tsrPrintInfo()"), native, None))
        return lines

    def record(self, max_queue_bytes=8 << 20, settings=None, on_mode=None, on_drop=None, batch_latency_ms=None):
        """A DeviceRecording of this device, started: with, iteration, stop()
        as Recording has them. One at a time per device."""
        recording = DeviceRecording(self, max_queue_bytes=max_queue_bytes, settings=settings, on_mode=on_mode,
                                    on_drop=on_drop, batch_latency_ms=batch_latency_ms)
        recording.start()
        return recording

    def close(self):
        """Stops a capture still running (its last batches join the queue),
        closes the handle. Calling it again does nothing. From inside a
        callback it hands the close to a thread of the module's own and
        returns at once."""
        if getattr(_inside, "callback", False):
            threading.Thread(target=self.close, name="tsrecorder-close", daemon=True).start()
            return
        with self._lock:
            recording = self._recording
        if recording is not None:
            recording.stop()
        with self._lock:
            if self._handle is None:
                return
            hr = self._context.lib.tsrCloseDevice(self._handle)
            self._handle = None
            self._packet_native = None
        with self._context.lock:
            self._context.open.pop(self.id, None)
        _checked("tsrCloseDevice()", hr)


def _name_utf8(pointer):
    return ctypes.string_at(pointer).decode("utf-8", "replace") if pointer else ""


class DeviceRecording(Recording):
    """A Recording of one opened Device: its own queue, callbacks and stop;
    several devices record at once, each into its own. When its device
    leaves, iteration raises DeviceRemovedError naming it ("NAME" or
    "NAME#N"); the removal of another device does not reach it."""

    def __init__(self, device, max_queue_bytes=8 << 20, settings=None, on_mode=None, on_drop=None,
                 batch_latency_ms=None):
        super().__init__(None, max_queue_bytes=max_queue_bytes, settings=settings, on_mode=on_mode,
                         on_drop=on_drop, batch_latency_ms=batch_latency_ms)
        self._device = device
        self.device = device.label

    def __enter__(self):
        if self._phase == "new":
            self.start()
        return self

    def start(self):
        with self._ready:
            if self._phase != "new":
                raise RuntimeError("tsrecorder: this Recording was started or stopped already; make a new one")
            self._phase = "starting"
        device = self._device
        with device._lock:
            if device._recording is not None and device._recording._phase != "done":
                self._phase = "done"
                raise RuntimeError("tsrecorder: %s records already; stop that Recording first" % device.label)
            device._recording = self
        try:
            handle = device._live("tsrStartCapture()")
            lib = device._context.lib
            if device._packet_native is None:
                # One native callback per handle for its life; its user pointer unused.
                device._packet_native = TsrPacketCallback(_in_callback(
                    lambda data, size, user: device._recording._arrive(
                        ctypes.string_at(data, size) if size > 0 else b"")))
                _checked("tsrSetPacketCallback()", lib.tsrSetPacketCallback(handle, device._packet_native, None))
            if self._settings is not None:
                setting = self._settings
                if isinstance(setting, dict):
                    setting = device.get_encoding_setting()
                    for name, value in self._settings.items():
                        setattr(setting, name, value)
                device.set_encoding_setting(setting)
            if self._batch_latency_ms is not None:
                device.set_batch_latency(self._batch_latency_ms)
            with self._ready:
                self._phase = "capturing"
            _checked("tsrStartCapture()", lib.tsrStartCapture(handle))
        except BaseException:
            with self._ready:
                self._phase = "stopping"
            self._finish(capturing=False)
            raise
        return self

    def _finish(self, capturing=None):
        if capturing is None:
            with self._ready:
                capturing = self._phase in ("capturing", "stopping")
                self._phase = "stopping"
        hr = 0
        device = self._device
        try:
            with device._lock:
                handle = device._handle
            if capturing and handle is not None:
                hr = device._context.lib.tsrStopCapture(handle)
                if self._batch_latency_ms is not None:
                    device._context.lib.tsrSetBatchLatency(handle, 0)
        finally:
            with self._ready:
                self._phase = "done"
                self._result = hr
                self._ready.notify_all()
        return hr

    def _removed(self, label):
        with self._ready:
            ours = self._phase == "capturing" and self._error is None
            if ours:
                self._error = DeviceRemovedError(label)
        if ours:
            self.stop()

    def _event_mode(self, mode):
        if self._on_mode is not None:
            self._reported(self._on_mode)(mode)

