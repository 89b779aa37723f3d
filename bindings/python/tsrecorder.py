"""Python binding of tsrecorder.dll (Windows x64), over ctypes.

Importing this module loads nothing: the DLL is loaded by the first call
that needs it, as "tsrecorder.dll" through Windows' DLL search (the folder
of python.exe and the system folders; since Python 3.8 not PATH), or from
the path given to load() beforehand.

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

import ctypes
import enum
import sys
import threading

__all__ = [
    "EncodingSetting", "DeviceMode", "load", "library",
    "FRAMERATE_24P", "FRAMERATE_25P", "FRAMERATE_30P", "FRAMERATE_50P", "FRAMERATE_60P",
    "E_DEVICE_NOT_CONNECTED",
    "set_device_discover_callback", "set_device_removed_callback", "set_mode_change_callback",
    "set_mpeg2ts_packet_callback", "init_recorders", "shutdown_recorders", "start_capture",
    "stop_capture", "get_encoding_setting", "set_encoding_setting", "print_info",
]

# Frame-rate codes of EncodingSetting.framerateCode ('e24p' ... 'e60p').
FRAMERATE_24P = 0x65323470
FRAMERATE_25P = 0x65323570
FRAMERATE_30P = 0x65333070
FRAMERATE_50P = 0x65353070
FRAMERATE_60P = 0x65363070

# start_capture() and stop_capture() without an attached device (0x8007048F).
E_DEVICE_NOT_CONNECTED = -2147023729


class DeviceMode(enum.IntEnum):
    """What the mode-change callback receives."""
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

    def __repr__(self):
        return ("EncodingSetting(framerateCode=0x%08X, videoBitrate=%d, bFrames=%d, audioBitrate=%d, cabac=%d)"
                % (self.framerateCode & 0xFFFFFFFF, self.videoBitrate, self.bFrames, self.audioBitrate,
                   self.cabac))


NameCallback = ctypes.CFUNCTYPE(None, ctypes.c_void_p)
ModeChangeCallback = ctypes.CFUNCTYPE(None, ctypes.c_int32)
TsPacketCallback = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_int32)

_lib = None
_lib_path = None
_gate = threading.Lock()


def load(path="tsrecorder.dll"):
    """Loads the library from `path` (once per process) and returns it."""
    global _lib, _lib_path
    with _gate:
        if _lib is not None:
            if path != _lib_path:
                raise RuntimeError("tsrecorder: %s is already loaded; load() takes one library per process"
                                   % _lib_path)
            return _lib
        try:
            # CDLL, not PyDLL: each call releases the GIL, which the SDK's
            # threads need to run the callbacks while stop_capture() waits.
            lib = ctypes.CDLL(path)
        except OSError as error:
            raise OSError("tsrecorder: cannot load %s (%s); pass its full path to load()" % (path, error)) from error
        for name, result, arguments in [
                ("setDeviceDiscoverCallback", None, [NameCallback]),
                ("setDeviceRemovedCallback", None, [NameCallback]),
                ("setModeChangeCallback", None, [ModeChangeCallback]),
                ("setMPEG2TSPacketCallback", None, [TsPacketCallback]),
                ("initRecorders", ctypes.c_int, []),
                ("shutdownRecorders", None, []),
                ("startCapture", ctypes.c_int32, []),
                ("stopCapture", ctypes.c_int32, []),
                ("getEncodingSetting", ctypes.POINTER(EncodingSetting), []),
                ("setEncodingSetting", ctypes.c_uint8, [ctypes.POINTER(EncodingSetting)]),
                ("printInfo", None, [])]:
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


# The ctypes callback objects the library holds now, referenced here: the
# library keeps only the function pointer, and ctypes frees the code of a
# collected callback object. Replaced ones stay referenced until the library
# can no longer be calling them (packet ones after a stop, all after shutdown).
_current = {}
_retired_device = []
_retired_packet = []


def _install(slot, setter, kind, native, retired):
    lib = library()  # before taking the lock: loading takes it too
    with _gate:
        getattr(lib, setter)(native if native is not None else kind())  # kind(): NULL
        old = _current.get(slot)
        if old is not None:
            retired.append(old)
        _current[slot] = native


def set_device_discover_callback(callback):
    """callback(name: str): the first device was attached. Runs on an SDK thread."""
    _install("discover", "setDeviceDiscoverCallback", NameCallback,
             NameCallback(_in_callback(lambda name: callback(_name(name)))) if callback else None, _retired_device)


def set_device_removed_callback(callback):
    """callback(name: str): a device was removed. Runs on an SDK thread."""
    _install("removed", "setDeviceRemovedCallback", NameCallback,
             NameCallback(_in_callback(lambda name: callback(_name(name)))) if callback else None, _retired_device)


def set_mode_change_callback(callback):
    """callback(mode: DeviceMode): a device changed mode. Runs on an SDK thread."""
    _install("mode", "setModeChangeCallback", ModeChangeCallback,
             ModeChangeCallback(_in_callback(lambda mode: callback(DeviceMode(mode)))) if callback else None,
             _retired_device)


def set_mpeg2ts_packet_callback(callback):
    """callback(batch: bytes): transport-stream bytes, copied, the callback's
    to keep. Runs on the SDK's delivery thread; calls never overlap."""
    _install("packet", "setMPEG2TSPacketCallback", TsPacketCallback,
             TsPacketCallback(_in_callback(lambda data, size: callback(ctypes.string_at(data, size) if size > 0 else b"")))
             if callback else None, _retired_packet)


def init_recorders():
    """Starts COM (multithreaded), Media Foundation and device discovery on
    the calling thread. True when discovery runs; False on failure (the
    library printed why)."""
    _refuse_inside_callback("init_recorders")
    return library().initRecorders() == 1


def shutdown_recorders():
    """Ends discovery; the last buffered bytes arrive before it returns."""
    _refuse_inside_callback("shutdown_recorders")
    library().shutdownRecorders()
    with _gate:
        del _retired_device[:]
        del _retired_packet[:]


def start_capture():
    """Starts capture; the device's HRESULT, negative on failure."""
    _refuse_inside_callback("start_capture")
    return library().startCapture()


def stop_capture():
    """Stops capture; every batch of it has arrived when this returns. The
    device's HRESULT."""
    _refuse_inside_callback("stop_capture")
    hr = library().stopCapture()
    with _gate:
        del _retired_packet[:]
    return hr


def get_encoding_setting():
    """A copy of the device's current settings (all zero with no device). The
    library's record is left as it is: there is no export to free it."""
    _refuse_inside_callback("get_encoding_setting")
    record = library().getEncodingSetting()
    if not record:
        raise MemoryError("tsrecorder: getEncodingSetting() returned no record")
    return EncodingSetting.from_buffer_copy(ctypes.string_at(record, ctypes.sizeof(EncodingSetting)))


def set_encoding_setting(setting):
    """Applies every value of `setting` (an EncodingSetting) or none. True
    when applied; False when the device refused one (the library printed
    which) or no device is attached."""
    if not isinstance(setting, EncodingSetting):
        raise TypeError("tsrecorder: set_encoding_setting takes an EncodingSetting, not %s" % type(setting).__name__)
    _refuse_inside_callback("set_encoding_setting")
    return library().setEncodingSetting(ctypes.byref(setting)) == 1


def print_info():
    """Prints the device report on the process's standard output."""
    _refuse_inside_callback("print_info")
    library().printInfo()
