# Types of tsrecorder.py, for mypy and editors: copy it beside the module.
# DeviceInfo and Device are made by the module (list_devices(), open_device()).
import ctypes
import enum
import logging
from typing import Any, AsyncIterator, Callable, Dict, Iterator, List, Optional, Type, Union
from types import TracebackType

FRAMERATE_24P: int
FRAMERATE_25P: int
FRAMERATE_30P: int
FRAMERATE_50P: int
FRAMERATE_60P: int

E_DEVICE_NOT_CONNECTED: int
E_DEVICE_GONE: int
E_BUSY: int
E_UNKNOWN_DEVICE: int
E_INVALID_HANDLE: int
E_BUFFER_TOO_SMALL: int
E_IN_CALLBACK: int
EVENT_ARRIVED: int
EVENT_REMOVED: int
EVENT_MODE_CHANGED: int
DEVICE_OPEN: int
DEVICE_GONE: int
DEVICE_ATTACHED: int
DEVICE_NAME_SIZE: int


class DeviceMode(enum.IntEnum):
    UNKNOWN: int
    IDLE: int
    ENCODING: int
    STOPPING: int
    OTHER: int


class EncodingSetting(ctypes.Structure):
    framerateCode: int
    videoBitrate: int
    bFrames: int
    audioBitrate: int
    cabac: int

    def __init__(self, framerateCode: int = ..., videoBitrate: int = ..., bFrames: int = ..., audioBitrate: int = ...,
                 cabac: int = ...) -> None: ...
    def check(self) -> None: ...


class TsrEvent(ctypes.Structure):
    size: int
    kind: int
    device: int
    mode: int
    name: Optional[bytes]


class TsrDeviceInfo(ctypes.Structure):
    size: int
    id: int
    name: bytes
    nameOrdinal: int
    nameCount: int
    mode: int
    flags: int


def find_library() -> str: ...
def load(path: Optional[str] = ...) -> ctypes.CDLL: ...
def library() -> ctypes.CDLL: ...

def set_device_discover_callback(callback: Optional[Callable[[str], Any]]) -> None: ...
def set_device_removed_callback(callback: Optional[Callable[[str], Any]]) -> None: ...
def set_mode_change_callback(callback: Optional[Callable[[DeviceMode], Any]]) -> None: ...
def set_mpeg2ts_packet_callback(callback: Optional[Callable[[bytes], Any]]) -> None: ...
def init_recorders() -> bool: ...
def shutdown_recorders() -> None: ...
def start_capture() -> int: ...
def stop_capture() -> int: ...
def get_encoding_setting() -> EncodingSetting: ...
def set_encoding_setting(setting: EncodingSetting) -> bool: ...
def print_info() -> None: ...
def set_batch_latency(milliseconds: int) -> None: ...
def set_console_line_callback(callback: Optional[Callable[[str], Any]]) -> None: ...
def log_console_lines(logger: Optional[logging.Logger] = ..., level: int = ...) -> None: ...


class DeviceRemovedError(RuntimeError):
    device: str
    def __init__(self, device: str) -> None: ...


Settings = Union[EncodingSetting, Dict[str, int]]


class Recording:
    device: Optional[str]
    max_queue_bytes: int
    device_timeout: float
    received_batches: int
    received_bytes: int
    dropped_batches: int
    dropped_bytes: int
    queued_bytes: int
    max_queued_bytes: int

    def __init__(self, library: Optional[str] = ..., max_queue_bytes: int = ..., device_timeout: float = ...,
                 settings: Optional[Settings] = ..., on_removed: Optional[Callable[[str], Any]] = ...,
                 on_mode: Optional[Callable[[DeviceMode], Any]] = ..., on_drop: Optional[Callable[[bytes], Any]] = ...,
                 batch_latency_ms: Optional[int] = ..., on_console_line: Optional[Callable[[str], Any]] = ...) -> None: ...
    def __enter__(self) -> "Recording": ...
    def __exit__(self, kind: Optional[Type[BaseException]], error: Optional[BaseException],
                 trace: Optional[TracebackType]) -> bool: ...
    def start(self) -> "Recording": ...
    def get(self, timeout: Optional[float] = ...) -> Optional[bytes]: ...
    @property
    def ended(self) -> bool: ...
    @property
    def error(self) -> Optional[DeviceRemovedError]: ...
    def __iter__(self) -> Iterator[bytes]: ...
    def stop(self) -> Optional[int]: ...
    def close(self) -> Optional[int]: ...
    async def __aenter__(self) -> "Recording": ...
    async def __aexit__(self, kind: Optional[Type[BaseException]], error: Optional[BaseException],
                        trace: Optional[TracebackType]) -> bool: ...
    async def stop_async(self) -> Optional[int]: ...
    def __aiter__(self) -> AsyncIterator[bytes]: ...
    async def __anext__(self) -> bytes: ...


class TsrError(OSError):
    hresult: int
    def __init__(self, call: str, hresult: int, what: str = ...) -> None: ...


class DeviceInfo:
    id: int
    name: str
    ordinal: int
    twins: int
    mode: DeviceMode
    is_open: bool
    gone: bool
    @property
    def label(self) -> str: ...


def on_device_event(callback: Callable[[int, int, str, int], Any]) -> Callable[[], None]: ...
def list_devices(at_least: int = ..., timeout: float = ...) -> List[DeviceInfo]: ...
def open_device(device: Union[DeviceInfo, int]) -> "Device": ...


class Device:
    id: int
    name: str
    label: str
    info: DeviceInfo
    gone: bool
    def __enter__(self) -> "Device": ...
    def __exit__(self, kind: Optional[Type[BaseException]], error: Optional[BaseException],
                 trace: Optional[TracebackType]) -> bool: ...
    def get_encoding_setting(self) -> EncodingSetting: ...
    def set_encoding_setting(self, setting: EncodingSetting) -> None: ...
    def set_batch_latency(self, milliseconds: int) -> None: ...
    def report(self) -> List[str]: ...
    def record(self, max_queue_bytes: int = ..., settings: Optional[Settings] = ...,
               on_mode: Optional[Callable[[DeviceMode], Any]] = ..., on_drop: Optional[Callable[[bytes], Any]] = ...,
               batch_latency_ms: Optional[int] = ...) -> "DeviceRecording": ...
    def close(self) -> None: ...


class DeviceRecording(Recording):
    def __init__(self, device: Device, max_queue_bytes: int = ..., settings: Optional[Settings] = ...,
                 on_mode: Optional[Callable[[DeviceMode], Any]] = ..., on_drop: Optional[Callable[[bytes], Any]] = ...,
                 batch_latency_ms: Optional[int] = ...) -> None: ...
    def __enter__(self) -> "DeviceRecording": ...
    def start(self) -> "DeviceRecording": ...
